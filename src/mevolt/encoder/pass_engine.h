// One run of a transcoding engine on the calling thread, for the passes that
// a task with a goal makes on the way to its output (sound measures, sample
// encodes, quality measures, first passes, the encodes of the output) and
// for estimates. A pass names the task it works for as the sender of its
// lines and events, so that the log says whose pass it is.
//
// A pass may read and write application streams (memory:... names): sample
// encodes and measures write nothing to the disk, and a TCountingStream takes
// an output whose bytes only need counting.
//
//   TPass pass(task, &control);
//   pass.AddInput({"in.mp4", "-ss 10 -t 3"});
//   TMemoryStream sample;
//   pass.SetOutput(pass.Serve(&sample, "sample"), "-c:v libx264 -crf 23 -an -f matroska");
//   const TPassResult result = pass.Run();
//
// Threads: built and run on one thread; TPassControl is asked on that thread
// at each progress report (every 100 ms of the run), so a stop or a pause of
// the task reaches the pass within that time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mevolt/encoder/memory_io.h"
#include "mevolt/runtime/task_callbacks.h"

namespace mevolt {

// What a pass asks of the run it belongs to.
class TPassControl {
 public:
  virtual ~TPassControl() = default;
  // Whether the run was asked to stop: the pass ends early (trailers written).
  virtual bool StopRequested() const = 0;
  // Returns once the run is not paused; the pass waits meanwhile.
  virtual void WaitWhilePaused() = 0;
};

// A stream that keeps nothing and counts the bytes of the file that would be
// written: the highest position a write reached. It cannot be read back.
class TCountingStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return -1; }
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, int AOrigin) override;
  int64_t Size() override { return FSize; }

 private:
  int64_t FPosition = 0;
  int64_t FSize = 0;
};

struct TPassInput {
  std::string FileName;
  std::string Options;
  std::string Presets;
};

// A pass's report, as the engine gives it.
struct TPassProgress {
  int32_t FrameNumber = -1;
  int32_t FPS = -1;
  float Quality = -1;
  float BitRate = -1;
  int64_t CurrentSize = 0;
  int64_t CurrentDuration = 0;  // microseconds of media converted
  int64_t TotalDuration = -1;
  bool Last = false;            // the run's final report
};

struct TPassResult {
  bool Finished = false;  // ran to its end, every trailer written
  bool Stopped = false;   // the run was asked to stop
  std::string Error;      // why it failed; empty when it finished or was stopped
  int64_t Size = 0;       // bytes written, by the last report
  int64_t Duration = 0;   // microseconds of media converted, by the last report
  int64_t Frames = 0;     // pictures encoded, by the last report
  int64_t DecodeErrors = 0;
  std::chrono::duration<double> Elapsed{0};  // wall time of the run
};

class TPassEngine;
class TCustomFFmpeg;

class TPass {
 public:
  // ASender: the task the pass works for (its lines and events name it).
  // AControl: borrowed, may be null (nothing stops or pauses the pass).
  TPass(TObject* ASender, TPassControl* AControl);
  ~TPass();
  TPass(const TPass&) = delete;
  TPass& operator=(const TPass&) = delete;

  void AddInput(const TPassInput& AInput);
  // AFileName: a file, or a name from Serve().
  void SetOutput(const std::string& AFileName, const std::string& AOptions, const std::string& APresets = "");
  // The name under which the pass reads or writes AStream (borrowed: it must
  // outlive the pass).
  std::string Serve(TStream* AStream, const std::string& APrivateData);
  void SetFrameHooks(const TFrameHooks& AHooks);
  void SetPostHooks(TPostHooks AHooks);
  void SetOnProgress(std::function<void(const TPassProgress&)> AEvent);

  // Opens the files and runs to the end; never raises. A pass asked to stop
  // before it starts does not run (Stopped).
  TPassResult Run();
  // Opens the files and hands the engine to AInspect without running it
  // (what its options make of the output: streams, encoders, container).
  // False with AError when the files cannot be opened; never raises.
  bool Inspect(const std::function<void(const TCustomFFmpeg&)>& AInspect, std::string& AError);

 private:
  // The engine with the files opened; null with AError when they cannot be.
  std::unique_ptr<TPassEngine> Open(std::string& AError);

  TObject* FSender;
  TPassControl* FControl;
  std::vector<TPassInput> FInputs;
  std::string FOutput, FOutputOptions, FOutputPresets;
  std::vector<std::pair<std::string, TStream*>> FStreams;
  TFrameHooks FHooks;
  TPostHooks FPostHooks = 0;
  std::function<void(const TPassProgress&)> FOnProgress;
};

}  // namespace mevolt
