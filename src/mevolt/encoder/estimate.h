// What a conversion will make and cost before it runs: the output's size and
// the time its encode takes on this machine, from sample encodes; and for a
// batch, whether its outputs fit in the free space of the folders they go
// to. Nothing is written: the samples are encoded into counters and memory.
//
// How each kind of conversion is estimated:
// - an ordinary one: a few samples across the output (as for a quality
//   search, quality_search.h) encoded with its own options, sound
//   included; the output's bytes and time per second of media scaled to
//   its length;
// - one with a size limit: what the limit's plan aims at (a little under the
//   limit; a limit the plan refuses is the estimate's error, with its
//   sentence), and the time of a sample at the planned rate, counting both
//   passes;
// - one with a quality target: the search itself, on its samples; the size
//   at the value it settles on, and the time of the search and the encode.
//
//   TEstimator estimator;
//   TOutputEstimate estimate;
//   if (!estimator.Estimate(input, output, estimate)) ... estimate.Error
//
// Threads: Estimate runs on the calling thread (a worker: it takes a few
// seconds of encoding); Stop from any thread ends it early.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mevolt/encoder/pass_engine.h"
#include "mevolt/encoder/task_options.h"

namespace mevolt {

struct TOutputEstimate {
  int64_t Size = -1;     // bytes, about; -1 when not known
  double Seconds = -1;   // of encoding on this machine (wall time, as now loaded), about
  bool Limited = false;  // Size is what a size limit aims at
  std::string Error;     // why there is no estimate, naming the output
};

class TEstimator : public TObject, private TPassControl {
 public:
  // AInputs and AOutput: the task's records as its SetOutput and AddTask
  // would take them (AOutput.FileName is the output's final name, whose
  // extension or -f names the container). False with AEstimate.Error.
  bool Estimate(const std::vector<TInputOptions>& AInputs, const TOutputOptions& AOutput, TOutputEstimate& AEstimate);
  void Stop() { FStopped = true; }
  bool Stopped() const { return FStopped; }
  // What the estimate's passes name as the sender of their lines and
  // events (borrowed; set before Estimate); this estimator by default.
  void SetSender(TObject* AValue) { FSender = AValue; }

 private:
  bool StopRequested() const override { return FStopped; }
  void WaitWhilePaused() override {}

  std::atomic<bool> FStopped{false};
  TObject* FSender = this;
};

// The space a batch's outputs need against what their folders have free,
// one entry per file system.
struct TSpaceNeed {
  std::string Folder;   // the first output folder on that file system, as given
  int64_t Needed = 0;   // bytes: the estimates of the outputs that go there
  int64_t Free = -1;    // bytes the user may still write there; -1 when not known
  bool Fits() const { return Free < 0 || Needed <= Free; }
};

// What a folder has free for the user, bytes; -1 when it cannot be told.
using TFreeSpace = std::function<int64_t(const std::string& AFolder)>;
int64_t FolderFreeSpace(const std::string& AFolder);

// AOutputs: (output's final name, its estimated size). A folder that does
// not exist yet is counted on the nearest one that does. AFreeSpace: where
// the free space is read (FolderFreeSpace unless given).
std::vector<TSpaceNeed> SpaceNeeds(const std::vector<std::pair<std::string, int64_t>>& AOutputs,
                                   const TFreeSpace& AFreeSpace = {});
// Whether every file system has room.
bool SpaceSuffices(const std::vector<TSpaceNeed>& ANeeds);
// One sentence per file system without room: "the outputs need about 4.20 GB
// in /media/usb, which has 3.10 GB free".
std::vector<std::string> SpaceShortfalls(const std::vector<TSpaceNeed>& ANeeds);

}  // namespace mevolt
