// TFFmpeg: one conversion task of the encoder component. It holds a
// transcoding engine and owns a decoder component per input, copies of the
// option records it was built from, and the I/O of the application streams it
// reads or writes. The engine stays behind this class: its events and log
// lines name the task as their sender, and the component reaches it only
// through the methods below.
//
// A task is built at once (AddTask, AddInput, SetOutput), or kept as its
// description (AddTaskDescription) until it is about to run: such a task has
// no engine while it waits; the thread that runs it builds the engine, opens
// its files and runs it, and once the run has ended the engine goes and the
// task keeps what its end told (finished, the message, the decode errors).
//
// Threads: built on the thread that adds the task (the main thread), or, for
// a described task, on the thread that runs it; while it runs, the engine
// belongs to its conversion thread. Run control (Stop, Pause, Resume), the
// intervals, time-outs and post hooks may be used from any thread; the option
// records and decoders are the builder's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/encoder/encoder_events.h"
#include "mevolt/encoder/memory_io.h"
#include "mevolt/encoder/task_options.h"
#include "mevolt/runtime/task_callbacks.h"

namespace mevolt {

class TCustomFFmpeg;
class TGoalRun;
class TTemporaryFile;

class TFFmpeg : public TObject {
 public:
  explicit TFFmpeg(TObject* AParent = nullptr);
  // Builds a described task on the thread that runs it: creates the engine
  // (CreateEngine) and opens the task's files. The message of the first
  // failure; empty when the task is built.
  using TTaskBuilder = std::function<std::string(TFFmpeg& ATask)>;
  // A task kept as ADescription until it runs; ABuilder builds it then.
  TFFmpeg(TObject* AParent, TTaskDescription ADescription, TTaskBuilder ABuilder);
  ~TFFmpeg() override;

  TFFmpeg(const TFFmpeg&) = delete;
  TFFmpeg& operator=(const TFFmpeg&) = delete;

  // The encoder component that created the task; borrowed, may be null.
  TObject* Parent() const { return FParent; }

  // ---- Building (the builder's thread) ----
  // Whether the task was added as a description; null for one built at once.
  const TTaskDescription* Description() const { return FDescription.get(); }
  // A described task's engine, with the settings and callbacks given to the
  // task so far; the builder's first step. Nothing for a task built at once.
  void CreateEngine();
  // Builds the engine's option table; once, before the first file is opened.
  void BuildOptionTable();
  // Opens an input with its option text and presets: the new input's index,
  // or a negative code with LastErrMsg set. Engine errors raise.
  int OpenInput(const std::string& AFileName, const std::string& AOptions, const std::string& APresets);
  // Opens the output with its streams: the new output's index, or a negative
  // result with LastErrMsg set. Engine errors raise; a failed opening leaves
  // neither the output's records nor a file behind.
  int OpenOutput(const std::string& AFileName, const std::string& AOptions, bool AJoin,
                 const std::string& APresets);
  // Why the last failing step failed; the owner clears it before a step.
  std::string LastErrMsg() const;
  void ClearLastErrMsg();
  bool HaltOnInvalidOption() const;
  void SetHaltOnInvalidOption(bool AValue);
  // Called before stream information is probed for an input; set before the
  // first input is opened. The task is the sender.
  void SetOnBeforeFindStreamInfo(TFFBeforeFindStreamInfoEvent AEvent);
  int32_t InputCount() const;
  int32_t OutputCount() const;
  // The demuxer of input AIndex, which the task's decoders borrow; null for
  // an index out of range. It lives until the task's files are released.
  AVFormatContext* InputContext(int AIndex) const;
  // The task in a message to another task: "in.mp4" into "out.mkv".
  std::string TaskText() const;
  // Opens decoders and encoders and writes the headers once per task; false
  // with LastErrMsg set when that failed.
  bool InitTranscodeOnce();
  // Filter commands may come from any thread; they are applied between two
  // steps of the run. The result says whether the command was accepted.
  bool SendFilterCommand(const std::string& ATarget, const std::string& ACmd, const std::string& AArg, int AFlags);
  bool QueueFilterCommand(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                          double ATime, int AFlags);

  // ---- Callbacks, set before the run starts ----
  // A hook is active while its callback is set. While converting, only a
  // hook itself may change them.
  TFrameHooks FrameHooks() const;
  void SetFrameHooks(const TFrameHooks& AHooks);
  void SetOnProgress(TFFProgressEvent AEvent);
  void SetOnTerminate(TFFNotifyEvent AEvent);
  void SetOnPreviewBitmap(TFFPreviewBitmapEvent AEvent);
  // Intervals in microseconds; time-outs in milliseconds. Any thread.
  int64_t ReportInterval() const;
  void SetReportInterval(int64_t AValue);
  int64_t PreviewInterval() const;
  void SetPreviewInterval(int64_t AValue);
  int32_t ReadTimeout() const;
  void SetReadTimeout(int32_t AValue);
  int32_t WriteTimeout() const;
  void SetWriteTimeout(int32_t AValue);
  // Output post-processing (preview window, preview bitmaps). Any thread.
  TPostHooks PostHooks() const;
  void SetPostHooks(TPostHooks AValue);
  // Adds and removes post hooks in one step.
  void ChangePostHooks(TPostHooks AAdd, TPostHooks ARemove);

  // ---- The run ----
  // Runs the conversion once, on a thread of its own or on the caller's; a
  // described task is built there first (a failure ends it at once, its
  // message as its fatal message).
  void StartConvert(bool AUseThread, TThreadPriority APriority = tpNormal);
  // Asks the run to end (trailers are still written); with AWaitForStop it
  // returns once the run has ended, serving the main-thread queue meanwhile.
  void Stop(bool AWaitForStop);
  void Pause();
  void Resume();
  // Stops a running task, or ends one that never ran with its end notice.
  void StopOrTerminate(bool AWaitForStop);
  // Whether the run was asked to stop (any thread).
  bool StopRequested() const;
  bool Converting() const;
  bool Finished() const;
  bool Terminated() const;
  bool FatalException() const;
  std::string FatalMessage() const;
  // -1 never started, 0 running, 1 paused (any thread).
  int32_t Suspended() const;
  // Parts of the inputs the output lacks: packets or pictures the decoders
  // refused, and failed reads that ended an input early.
  int64_t DecodeErrorCount() const;
  // How long the output should last by what its inputs declare, and how far
  // it reached; microseconds, -1 when not known (read after the run).
  int64_t ExpectedOutputDuration() const;
  int64_t OutputDurationReached() const;
  // Releases the opened files of a task that never ran (a run releases its
  // own at its end). An output that received no data is removed.
  void ReleaseFiles();

  // ---- Handlers on the main thread ----
  // Counts this task's event handlers running on the main thread right now
  // (the relays enter and leave). A stop on the main thread with such a
  // handler below it on the stack cannot wait for this task, which waits for
  // that handler.
  void EnterMainThreadCall() { FMainThreadCalls++; }
  void LeaveMainThreadCall() { FMainThreadCalls--; }
  bool InMainThreadCall() const { return FMainThreadCalls > 0; }

  // ---- Inputs and their records ----

  // The decoder component of input AIndex, created on first use.
  TFFDecoder* GetDecoder(int AIndex);
  // Copies of the records; null where none was given.
  const TInputOptions* InputOptions(int AIndex) const;
  const TOutputOptions* OutputOptions(int AIndex) const;
  void SetInputOptions(int AIndex, const TInputOptions& AOptions);
  void SetOutputOptions(int AIndex, const TOutputOptions& AOptions);
  void ResetInputOptions(int AIndex);
  void ResetOutputOptions(int AIndex);
  // The decoders stop describing the inputs (the engine is about to close them).
  void DetachDecoders();

  // Bits per pixel of the video hook bitmaps (option VideoHookBitsPixel or
  // the output record): 8, 15, 16, 24 or 32 (EMevoltError "Invalid BitsPixel
  // %d" otherwise); the picture converters of the hooks take it.
  void SetVideoHookBitsPixel(int32_t AValue);
  int32_t VideoHookBitsPixel() const { return FVideoHookBitsPixel; }

  // Serves AFileName (a "memory:%d:%s" name) from AStream from now on.
  void RegisterStream(const std::string& AFileName, TStream* AStream);
  bool ServesStream(const std::string& AFileName) const { return FStreams.count(AFileName) > 0; }

  // ---- The output file (output_files.cpp) ----
  // A task writes its output under a hidden temporary name beside the final
  // one (".NAME.part-PID.EXT"), created when the run starts; when the run has
  // ended, SettleOutput gives a finished output its final name, keeps a
  // stopped task's part as "NAME.partial.EXT" and removes a failed one.
  // Outputs that are no local regular file (a device, a pipe, a protocol, a
  // muxer writing files of its own) are written under their own name.
  //
  // Whether the folder of the output AFileName can take the file (it exists
  // and may be written, and the name is no folder): the message of what
  // opening the file would say, empty when it can. Nothing is created.
  std::string OutputFolderRefusal(const std::string& AFileName) const;
  // Plans the temporary name of output AIndex, just opened as AFileName.
  void PlanOutputFile(int AIndex, const std::string& AFileName);
  // After the run (on the thread that ends the task): the message when a
  // finished output could not be given its final name (the task then failed),
  // empty otherwise. AStarted: the run began; a task stopped before its turn
  // keeps nothing (an early InitTask may have written a header).
  std::string SettleOutput(bool AStarted);
  // The name of output AIndex as given; empty when there is none.
  std::string OutputFileName(int AIndex = 0) const;
  // The temporary name written while the task runs; empty when the output
  // is written under its own name.
  std::string PartFileName(int AIndex = 0) const;
  // Where a stopped task's partial output was kept (the first output's when
  // the task has several); empty when nothing was.
  std::string PartialFileName() const;
  // AText with every temporary name in it replaced by its output's name (a
  // library's message names the file it writes).
  std::string WithFinalNames(std::string AText) const;
  // A caption for the task in messages of other tasks ("task 3"); by default
  // "task N" with N its place in the list, counted from 1.
  void SetCaption(const std::string& AValue) { FCaption = AValue; }
  const std::string& Caption() const { return FCaption; }

  // ---- A goal for the output (goal_run.h) ----
  // The output's size limit or quality target, with the option text its
  // engine read: the run then makes the goal's passes in place of one
  // encode. A task built at once is given both once its output is open; a
  // described task its goal when it is added (on the owner's thread, before
  // anyone else sees the task), and the option text by its builder.
  void SetGoal(const TOutputGoal& AGoal, const std::string& AOptions);
  void SetGoalOptions(const std::string& AOptions) { FGoalOptions = AOptions; }
  bool HasGoal() const { return FGoal != nullptr; }
  // The stage of a report being made (the conversion thread's relay).
  void FillGoalProgress(TProgressInfo& AInfo) const;
  // What the goal's run reached; empty without a goal. After the run.
  TGoalOutcome GoalOutcome() const;

 private:
  friend class TTaskEngine;
  friend struct TCustomFFmpegTestAccess;

  // The engine, shared for the length of a call: a described task's engine
  // comes and goes while others call in. Null while it has none.
  std::shared_ptr<TCustomFFmpeg> Engine() const;
  // A described task's run, on the thread that runs it: build, run, then
  // give the engine up.
  void RunDescribed(bool AUseThread, TThreadPriority APriority);
  // Ends a described task that did not run: stopped before its run (AFailure
  // empty) or not built (AFailure says why). Its end notice follows.
  void EndWithoutRun(const std::string& AFailure);
  // Keeps what the run's end told and lets the engine go.
  void DropEngine();
  // Waits until a described task's thread has done its work, serving the
  // main-thread queue meanwhile when called there.
  void WaitRunThread();
  // The last step of a described task's thread (or of its run on the
  // caller's thread): the task has ended; the thread is joined later.
  void EndRunThread();

  // An I/O context for AFileName when the task serves that name from an
  // application stream (kept until the engine's files are released), else
  // null: the engine asks before it opens a file.
  AVIOContext* OpenCustomIO(const std::string& AFileName, bool AWrite);

  TObject* FParent;  // borrowed
  std::atomic<int> FMainThreadCalls{0};
  std::vector<std::unique_ptr<TFFDecoder>> FDecoders;
  std::vector<std::unique_ptr<TInputOptions>> FInputOptions;
  std::vector<std::unique_ptr<TOutputOptions>> FOutputOptions;
  int32_t FVideoHookBitsPixel = 32;
  std::map<std::string, TStream*> FStreams;  // borrowed from the application
  // The I/O contexts handed to the engine; freed only after the engine's
  // records, which point at them, are gone.
  std::vector<std::unique_ptr<TStreamIO>> FStreamIO;
  // The output files by index; written by the builder, then by the thread
  // that ends the task (SettleOutput), read by the owner after the end notice.
  struct TOutputFileNames {
    std::string FileName;         // as given
    std::filesystem::path Final;  // the local file the name denotes
    std::filesystem::path Part;   // written until the run's end; empty: none
    std::string PartialName;      // a stopped task's kept part
    // The temporary file made and marked as ours when the run starts
    // (temporary_files.h); released when the output is settled.
    std::shared_ptr<TTemporaryFile> Claim;
  };
  std::vector<TOutputFileNames> FOutputFiles;
  bool FOutputsSettled = false;
  // Removes the temporary files of outputs never settled (a task released
  // after an early start, without its end).
  void DiscardParts();
  // Before the run writes anything: makes each output's temporary file,
  // marked as this process's own (another name when a file of the planned
  // one is there already, which stays as it is).
  void ClaimOutputParts();
  std::string FCaption;
  // The output's goal and the option text its passes start from; null
  // without one. Set before the task runs (FGoalOptions of a described task
  // by its builder, on the thread that then runs it); used by the run, which
  // ends before the engine goes, and read by the task's end notice.
  std::unique_ptr<TGoalRun> FGoal;
  std::string FGoalOptions;

  // ---- A described task ----
  std::unique_ptr<const TTaskDescription> FDescription;  // null: built at once
  TTaskBuilder FBuilder;
  // What is given to a described task before it has an engine, and taken
  // into the engine when it is created. Guarded by FEngineLock.
  struct TPendingSettings {
    int64_t ReportInterval = 500000;
    int64_t PreviewInterval = 100000;
    int32_t ReadTimeout = 30000;
    int32_t WriteTimeout = 30000;
    TPostHooks PostHooks = 0;
    bool HaltOnInvalidOption = true;
    TFrameHooks FrameHooks;
    TFFProgressEvent OnProgress;
    TFFNotifyEvent OnTerminate;
    TFFPreviewBitmapEvent OnPreviewBitmap;
  } FPending;
  // What a described task keeps of its run once its engine is gone.
  // Guarded by FEngineLock.
  struct TOutcome {
    bool Finished = false;
    bool FatalException = false;
    bool Terminated = false;
    int32_t Suspended = -1;
    int64_t DecodeErrors = 0;
    int64_t ExpectedDuration = -1;  // as the engine gives them, for the verdict
    int64_t DurationReached = -1;
    std::string FatalMessage;
    std::string LastErrMsg;
  } FOutcome;
  // The run of a described task: waiting, on its way (built, then run),
  // ended. Guarded by FRunLock, which StartConvert, Stop, Pause and Resume
  // hold to decide; the engine is started under it, so that a stop or a
  // pause asked while the task was being built reaches the run.
  enum TRunState { rsWaiting, rsUnderWay, rsEnded };
  std::mutex FRunLock;
  std::condition_variable FRunChanged;
  TRunState FRunState = rsWaiting;
  bool FPauseRequested = false;
  bool FStartingHere = false;  // run on the thread that started it (a sequential batch)
  bool FRunThreadDone = true;
  // Also read without the lock, by the run's own thread.
  std::atomic<bool> FStopRequested{false};
  // The thread that builds the task (and runs it in a sequential batch).
  std::atomic<uint32_t> FRunner{0};
  // Builds and waits for the run; hands itself over to be joined as it ends.
  std::thread FRunThread;

  // Guards FEngine of a described task (set when it is built, reset after
  // its run); a task built at once keeps its engine from start to end.
  mutable std::mutex FEngineLock;
  // Last, so that it goes first: its files point at FStreamIO, and its run
  // calls back into the task.
  std::shared_ptr<TCustomFFmpeg> FEngine;
};

}  // namespace mevolt
