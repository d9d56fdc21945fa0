// The run of a task whose output has a goal (output_goal.h): in place of the
// one encode of an ordinary task, the passes that get the output to its
// size limit or its quality target, all of them on the task's conversion
// thread and under its name:
//
//   1. Refusals: what the goal cannot go with (a copied video, an output that
//      is not a file, an encoder without a quality scale), before anything
//      is encoded.
//   2. Measures: the output's length after -ss, -t and -to; its picture size
//      and frame rate after its own filters (a second of pictures); the
//      bytes of everything but the video (the sound, subtitles, the
//      container's header and index, encoded into a counter, written nowhere).
//   3. A quality target: the search over samples (quality_search.h).
//   4. A size limit: the rate (size_target.h), refused with a sentence and a
//      limit that would work when it cannot be met; then the first pass of
//      two where the encoder has them.
//   5. The encode of the output into the task's temporary file, checked
//      when it has ended: over the limit, it is encoded again at a rate
//      lowered by the measured excess, at most kMostEncodes times in all; an
//      output still over the limit fails the task and is never named.
//   6. With VerifyQuality, the whole output scored against the source.
//
// The first passes' statistics go to a folder of their own among the
// system's temporary files, removed when the run ends; sample encodes and
// measures are kept in memory. Nothing else is written but the output's
// temporary file, which the task names once the run has finished.
//
// Threads: Run on the conversion thread; FillProgress there too (from the
// progress relay); Outcome and the figures after the run, by the thread
// that ends the task.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "mevolt/encoder/encoder_events.h"
#include "mevolt/encoder/output_goal.h"
#include "mevolt/encoder/pass_engine.h"

namespace mevolt {

class TCustomFFmpeg;
struct TOutputEstimate;

// What a goal run needs of the task it runs for.
class TGoalHost : public TPassControl {
 public:
  // The task: the passes' lines and events name it.
  virtual TObject* Sender() const = 0;
  // A report of the run as a whole, as the task's own would be.
  virtual void Report(const TPassProgress& AProgress) = 0;
};

// The task as its goal run sees it, gathered when the run starts.
struct TGoalTask {
  std::vector<TPassInput> Inputs;
  std::string Options, Presets;  // the output's, as its engine read them
  std::string OutputName;        // its final name, for messages
  std::string PartName;          // the file the encodes write; empty: the output is no local file
  std::string Muxer;             // the output's container
  bool Join = false;
  // The output's first video and sound streams: their encoders (empty for
  // a copy), and where the video comes from (input, stream index there).
  bool HasVideo = false, HasSound = false;
  std::string VideoEncoder, SoundEncoder;
  int VideoInput = 0, VideoStream = 0;
  int VideoOutput = 0;  // the video's place among the output's streams
  int64_t SourceDuration = -1;  // of the video's input (or the first), microseconds; -1: not known
  TFrameHooks Hooks;
  TPostHooks PostHooks = 0;
};

class TGoalRun {
 public:
  explicit TGoalRun(const TOutputGoal& AGoal) : FGoal(AGoal) {}
  const TOutputGoal& Goal() const { return FGoal; }

  // Runs the passes; the output is then in ATask.PartName, holding to the
  // goal. False when the task was asked to stop (what the last encode wrote
  // is in the part file, if anything). Raises std::runtime_error with a
  // sentence naming the output when the goal cannot be met or a pass failed.
  bool Run(const TGoalTask& ATask, TGoalHost& AHost);

  // The estimate of the task's output (estimate.h): the measures and samples
  // of a run, without encoding the output. False with AEstimate.Error.
  bool Estimate(const TGoalTask& ATask, TGoalHost& AHost, TOutputEstimate& AEstimate);

  // The stage of the report being made (the conversion thread).
  void FillProgress(TProgressInfo& AInfo) const;
  // After the run.
  TGoalOutcome Outcome() const;
  int64_t DecodeErrors() const { return FDecodeErrors; }

 private:
  struct TRun;  // the state of one run (goal_run.cpp)

  TOutputGoal FGoal;
  // Written by the conversion thread, read by the relay on that thread and
  // by whoever reads the outcome after the run.
  std::atomic<int32_t> FStage{gsNone};
  std::atomic<int32_t> FPass{0};
  mutable std::mutex FLock;  // guards FOutcome
  TGoalOutcome FOutcome;
  int64_t FDecodeErrors = 0;
};

// The task as an engine with its files opened tells it (container, streams,
// encoders, the video's source and its length), AInputs its inputs as given.
TGoalTask DescribeGoalTask(const TCustomFFmpeg& AEngine, std::vector<TPassInput> AInputs);

// The output's length in microseconds after the -ss, -t and -to of its
// input (AInputOptions) and of the output (AOutputOptions), from the
// input's ASourceDuration; -1 when it cannot be told. AStart receives where
// the output begins in the input, in seconds as -ss takes them.
int64_t OutputWindow(int64_t ASourceDuration, const std::string& AInputOptions, const std::string& AOutputOptions,
                     double& AStart);

}  // namespace mevolt
