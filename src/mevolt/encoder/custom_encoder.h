// The encoder component: an ordered list of conversion tasks, each with one
// or more inputs and one output, run one after another or N at a time.
//
//   TZADidaror enc;
//   enc.LoadAVLib(folder);
//   int t = enc.AddTask("in.mp4", "-ss 2");       // negative: see LastErrMsg()
//   enc.SetOutput(t, "out.mkv", "-c copy");
//   enc.SetOnTerminate([](TObject*, const TTerminateInfo& i) { ... });
//   enc.Start(2);      // 0: on the calling thread, returning at the batch's end
//
// Building tasks (AddTask, AddInput, SetOutput, Exchange, RemoveTask) raises
// EMevoltError "Cannot %s while working." once a batch is started, until
// ClearTasks after its end. A batch ends with one OnTerminate per task and a
// final one whose TaskIndex is -1.
//
// Many tasks. AddTask opens the task's input at once and SetOutput its
// output; a task given whole with AddTaskDescription is only checked (its
// names against the other tasks') and kept as its description until it is
// about to run: the thread that runs it opens its files and builds its engine,
// and the engine goes once the run has ended, so that a batch's memory grows
// with the tasks running, not with the tasks waiting. A failure to open is
// then the task's ending (Exception, with the message AddTask or SetOutput
// would have left in LastErrMsg).
//
//   enc.StartOpenBatch(2);             // the batch runs while tasks come
//   for (...) enc.AddTaskDescription(description);   // each may start at once
//   enc.CloseBatch();                  // the batch-end notice follows the last task
//
// A clash of names always refuses the later task (its output is an earlier
// task's input or output, or its input an earlier task's output), so a task
// that was accepted can start at once: no later task can make it wrong.
//
// Threads. The component is built and driven from the main thread. With
// TriggerEventInMainThread (the default) OnProgress, OnPreviewBitmap,
// OnBeforeFindStreamInfo and OnTerminate run on the main thread while the
// reporting thread waits: the main thread must serve its queue (an event
// loop, WaitInMainThread, or Stop(true), which serves it while it waits).
// The hooks run on the conversion threads. Each kind of event has its own
// lock, so two handlers of one kind never run at the same time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/encoder/encoder_events.h"
#include "mevolt/encoder/final_names.h"
#include "mevolt/encoder/memory_io.h"
#include "mevolt/encoder/task_list.h"
#include "mevolt/encoder/task_options.h"
#include "mevolt/runtime/loader.h"

namespace mevolt {

class TCustomEncoder;

// A handler slot that any thread may read while the owner replaces it.
template <typename T>
class THandler {
 public:
  void Set(T AValue) {
    std::lock_guard lock(FLock);
    FValue = std::move(AValue);
  }
  T Get() const {
    std::lock_guard lock(FLock);
    return FValue;
  }
  bool Assigned() const {
    std::lock_guard lock(FLock);
    return static_cast<bool>(FValue);
  }

 private:
  mutable std::mutex FLock;
  T FValue;
};

// The lock of one kind of event. A relay may give up waiting for it (its task
// is being stopped), which a plain mutex cannot offer.
class TEventLock {
 public:
  // Takes the lock; false when AGiveUp held before it could be taken (it is
  // looked at every few milliseconds while waiting).
  bool Lock(const std::function<bool()>& AGiveUp);
  void Unlock();

 private:
  std::mutex FLock;
  std::condition_variable FReleased;
  bool FBusy = false;  // guarded by FLock
};

// Progress reports on their way to the main thread. A report is posted and
// the conversion goes on; one that arrives while the task's previous report
// is still waiting replaces it, so a busy main thread never holds a task up
// and never falls behind. Reports and the task's end notice arrive in order.
struct TProgressMailbox {
  std::mutex Lock;
  TCustomEncoder* Owner = nullptr;  // null once the component is gone; guarded by Lock
  std::vector<std::pair<const TObject*, TProgressInfo>> Pending;  // one per task; guarded by Lock
};

// Counts the termination notices being delivered; the batch-end notice waits
// until none is.
class TNoticeGate {
 public:
  void Enter();
  void Leave();
  bool Open() const;
  // Waits until no notice is being delivered; on the main thread the
  // main-thread queue is served meanwhile.
  void WaitOpen() const;

 private:
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  int FInFlight = 0;  // guarded by FLock
};

// Delivers one termination notice on a short-lived thread of its own, then
// releases the task when the encoder auto-releases tasks.
class TDoTerminateThread {
 public:
  // The thread reads the handler when it delivers, so that handlers detached
  // meanwhile are not called.
  TDoTerminateThread(TCustomEncoder* ASender, bool ACheckThreadTerminated, TNoticeGate* AThreadTerminated,
                     const TTerminateInfo& ATerminateInfo, uint32_t ABatchNumber);
  ~TDoTerminateThread();
  bool Done() const { return FDone; }

 private:
  void Execute();

  TCustomEncoder* FSender;  // borrowed: the component waits for this thread before it goes
  TTerminateInfo FTerminateInfo;
  TNoticeGate* FThreadTerminated;  // the component's gate
  bool FCheckThreadTerminated;
  uint32_t FBatchNumber;
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

class TCustomEncoder : public TFFBaseComponent {
 public:
  explicit TCustomEncoder(TObject* AOwner = nullptr);
  ~TCustomEncoder() override;
  TCustomEncoder(const TCustomEncoder&) = delete;
  TCustomEncoder& operator=(const TCustomEncoder&) = delete;

  // ---- Codec libraries (custom_encoder.cpp) ----
  bool LoadAVLib(const TPathFileName& APath);
  bool AVLibLoaded() const;
  void UnloadAVLib();

  // ---- Building tasks (task_building.cpp) ----
  // The task's index, or a negative value with LastErrMsg.
  int32_t AddTask(const std::string& AFileName, TInputOptions* AOptions = nullptr);
  int32_t AddTask(const std::string& AFileName, const std::string& AOptions,
                  const std::string& APresets = std::string());
  // From an application stream: its name is MemoryFileName(AStream, APrivateData).
  int32_t AddTask(TStream* AStream, const std::string& APrivateData, TInputOptions* AOptions);
  int32_t AddTask(TStream* AStream, const std::string& APrivateData, const std::string& AOptions,
                  const std::string& APresets = std::string());
  // A task without an input file, for an output fed only by the sources of
  // its own filter graph (-lavfi or -filter_complex in the options that
  // SetOutput gets). The task's index, or a negative value with LastErrMsg.
  int32_t AddTaskWithoutInput();
  // The input's index within the task, or negative.
  int32_t AddInput(int32_t ATaskIndex, const std::string& AFileName, TInputOptions* AOptions = nullptr);
  int32_t AddInput(int32_t ATaskIndex, const std::string& AFileName, const std::string& AOptions,
                   const std::string& APresets = std::string());
  int32_t AddInput(int32_t ATaskIndex, TStream* AStream, const std::string& APrivateData,
                   TInputOptions* AOptions);
  int32_t AddInput(int32_t ATaskIndex, TStream* AStream, const std::string& APrivateData,
                   const std::string& AOptions, const std::string& APresets = std::string());
  // A whole task, kept as its description until it is about to run (see the
  // top of this file). The names are checked as AddTask, AddInput and
  // SetOutput check them (against every task of the list, the output's
  // folder); the files are opened, and the options read, when the task runs.
  // The task's index, or a negative value with LastErrMsg. Also while an open
  // batch works (StartOpenBatch), where the task starts as soon as a thread
  // is free (the heaviest first).
  int32_t AddTaskDescription(const TTaskDescription& ADescription);
  // The final names a task stands for besides its own files (a conversion in
  // pieces, whose join writes AOutput from AInputs): checked as
  // AddTaskDescription checks a new task's, the message in LastErrMsg and
  // false when one clashes with another task of the list; then held for task
  // ATaskIndex, so that the tasks added after it are checked against them.
  bool ClaimFinalNames(int32_t ATaskIndex, const std::vector<std::string>& AInputs, const std::string& AOutput);
  // The refusal that a task reading AInputs and writing AOutput would meet
  // from the tasks of the list (two tasks with one output, an output that
  // another task reads, an input that another task writes), also in
  // LastErrMsg; empty when there is none. Nothing is added or held.
  std::string CheckFinalNames(const std::vector<std::string>& AInputs, const std::string& AOutput);
  // The output's index, or negative. The text form takes the hook words
  // ("-VideoInputHook", "-Join", in any letter case) from the option text.
  int32_t SetOutput(int32_t ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions = nullptr);
  int32_t SetOutput(int32_t ATaskIndex, const std::string& AFileName, const std::string& AOptions,
                    const std::string& APresets = std::string());
  int32_t SetOutput(int32_t ATaskIndex, TStream* AStream, const std::string& APrivateData,
                    TOutputOptions* AOptions);
  int32_t SetOutput(int32_t ATaskIndex, TStream* AStream, const std::string& APrivateData,
                    const std::string& AOptions, const std::string& APresets = std::string());
  // A conversion that runs as tasks of its own (cut into pieces, joined
  // into its output afterwards) is checked first as the one task it stands
  // for: AddTask and SetOutput are made with its input and its final output
  // against the tasks of the list, with every check and message they have
  // (-n and an existing output, an output that is an input of its own or of
  // another task, two tasks with one output, a task reading what another
  // writes, the output's folder); then the task goes again. The message of
  // the first refusal; empty when the conversion may run. Creates no file.
  std::string CheckAsOneTask(TInputOptions AInput, TOutputOptions AOutput);
  bool InitTask(int32_t ATaskIndex);
  bool SendFilterCommand(int32_t ATaskIndex, const std::string& ATarget, const std::string& ACmd,
                         const std::string& AArg, int AFlags);
  bool QueueFilterCommand(int32_t ATaskIndex, const std::string& ATarget, const std::string& ACmd,
                          const std::string& AArg, int AFlags, double APts);
  void ClearTasks();
  void Exchange(int32_t ATaskIndex1, int32_t ATaskIndex2);
  void RemoveTask(int32_t ATaskIndex);
  int32_t GetTaskIndex(const TObject* AFFmpeg) const { return FFFmpegList.IndexOf(AFFmpeg); }
  // The task in a slot; null when the slot is empty. Borrowed: valid until
  // the task is removed, cleared or auto-released.
  TFFmpeg* Tasks(int32_t ATaskIndex) const { return FFFmpegList.Get(ATaskIndex); }
  int32_t TasksCount() const { return FFFmpegList.Count(); }

  // ---- The batch (batch.cpp) ----
  // AThreadCount > 0: up to that many tasks at once, each on a thread of its
  // own, returning at once. 0 or less: one after another on this thread,
  // returning after the batch-end notice.
  void Start(int32_t AThreadCount);
  // Starts the batch with the tasks of the list so far, up to AThreadCount
  // (at least 1) at once, and keeps it open: AddTaskDescription adds tasks
  // while it works, until CloseBatch. The batch-end notice comes once it is
  // closed and its last task has ended. Stop closes it as well.
  void StartOpenBatch(int32_t AThreadCount);
  // How many tasks of a batch started on threads run at once from now on (at
  // least 1): more start at once when it grows; when it shrinks, the tasks
  // under way go on and no new one starts until fewer run.
  void SetBatchThreadCount(int32_t AThreadCount);
  void CloseBatch();
  bool BatchOpen() const;
  void Pause();
  void Resume();
  // No further task starts; every task not ended yet is asked to end. With
  // AWaitForStop it returns once they have (serving the main-thread queue).
  void Stop(bool AWaitForStop);
  bool Working() const { return FWorking; }
  bool Paused() const { return FPaused; }
  bool Terminated() const { return FTerminated; }

  // ---- Properties (custom_encoder.cpp) ----
  // Messages of failed calls: the builder's thread only.
  const std::string& LastErrMsg() const { return FLastErrMsg; }
  void* UserData() const { return FData; }
  void SetUserData(void* AValue) { FData = AValue; }
  bool AutoReleaseTask() const { return FAutoReleaseTask; }
  void SetAutoReleaseTask(bool AValue) { FAutoReleaseTask = AValue; }
  bool HaltOnInvalidOption() const { return FHaltOnInvalidOption; }
  void SetHaltOnInvalidOption(bool AValue) { FHaltOnInvalidOption = AValue; }
  bool Preview() const { return FPreview; }
  void SetPreview(bool AValue);
  bool PreviewBitmap() const { return FPreviewBitmap; }
  void SetPreviewBitmap(bool AValue);
  int32_t PreviewInterval() const { return FPreviewInterval; }
  void SetPreviewInterval(int32_t AValue);  // milliseconds; below 10 is 10
  int32_t ProgressInterval() const { return FProgressInterval; }
  void SetProgressInterval(int32_t AValue);  // milliseconds; below 10 is 10
  TThreadPriority ThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(TThreadPriority AValue) { FThreadPriority = AValue; }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread = AValue; }
  void SetReadTimeout(int32_t AValue) override;
  void SetWriteTimeout(int32_t AValue) override;
  TFFDecoder& Decoder() { return *FDecoder; }

  // ---- Events ----
  void SetOnProgress(TEncProgressEvent AValue) { FOnProgress.Set(std::move(AValue)); }
  void SetOnPreviewBitmap(TEncPreviewBitmapEvent AValue) { FOnPreviewBitmap.Set(std::move(AValue)); }
  void SetOnTerminate(TTerminateEvent AValue) { FOnTerminate.Set(std::move(AValue)); }
  void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent AValue) { FOnBeforeFindStreamInfo.Set(std::move(AValue)); }
  void SetOnAudioInputHook(TEncAudioHookEvent AValue) { FOnAudioInputHook.Set(std::move(AValue)); }
  void SetOnAudioOutputHook(TEncAudioHookEvent AValue) { FOnAudioOutputHook.Set(std::move(AValue)); }
  void SetOnVideoInputHook(TEncVideoHookEvent AValue) { FOnVideoInputHook.Set(std::move(AValue)); }
  void SetOnVideoOutputHook(TEncVideoHookEvent AValue) { FOnVideoOutputHook.Set(std::move(AValue)); }
  void SetOnFrameInputHook(TEncFrameHookEvent AValue) { FOnFrameInputHook.Set(std::move(AValue)); }
  void SetOnFrameOutputHook(TEncFrameHookEvent AValue) { FOnFrameOutputHook.Set(std::move(AValue)); }
  // Detaches every handler (before the component goes, or a window closes).
  void ClearEventHandlers();

  // The option text as the option layer reads it: the hook words written as
  // in the option table ("-VideoInputHook", "-Join"), trimmed.
  static std::string NormalizeHookOptions(const std::string& AOptions);
  // The record the text form of SetOutput builds from an option text.
  static TOutputOptions OutputOptionsFromText(const std::string& AOptions, const std::string& APresets);

 private:
  friend class TDoTerminateThread;

  // ---- Building (task_building.cpp) ----
  void CheckWorking(const char* AOperation) const;
  // The message (also left in FLastErrMsg) when AFile, named AFileName, as
  // the output of ATask, is a file another task of the list reads or writes;
  // empty otherwise.
  std::string OutputOfAnotherTask(const TFFmpeg* ATask, const std::string& AFileName, const TLocalFile& AFile);
  // The message (also left in FLastErrMsg) when AFile, named AFileName, as an
  // input of ATask (null while it is being added), is the output of a task
  // of the list; empty otherwise.
  std::string InputOfAnotherTask(const TFFmpeg* ATask, const std::string& AFileName, const TLocalFile& AFile);
  // The checks of a new task's final names, and the folder of its output;
  // the refusal's message (also in FLastErrMsg), empty when there is none.
  // AFiles receives the local files of AInputs and then of AOutput.
  std::string FinalNamesRefusal(const TFFmpeg* ATask, const std::vector<std::string>& AInputs,
                                const std::string& AOutput, std::vector<TLocalFile>& AFiles);
  // Builds a described task on the thread that runs it; the message of a
  // failure, empty when built.
  std::string BuildDescribedTask(TFFmpeg& ATask);
  // The task as messages name it: its caption, or "task N" counted from 1.
  std::string TaskCaption(int32_t ATaskIndex) const;
  // AWithInput false: no input is opened (AddTaskWithoutInput).
  int32_t DoAddTask(const std::string& AFileName, TInputOptions* AOptions, TStream* AStream, bool AWithInput = true);
  int32_t DoAddInput(int32_t ATaskIndex, const std::string& AFileName, TInputOptions* AOptions,
                     TStream* AStream);
  int32_t DoSetOutput(int32_t ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions,
                      TStream* AStream);
  // The component's settings and its relays of the preview and of the
  // opening; a task built at once also gets its option table.
  void ConfigureTask(TFFmpeg& ATask);
  void RouteOpening(TFFmpeg& ATask);
  // Routes the task's progress and end to the component.
  void RouteEvents(TFFmpeg& ATask);
  // False, with the message, for a task given whole (AddTaskDescription),
  // which takes no other input or output.
  bool Whole(const TFFmpeg& ATask, int32_t ATaskIndex);
  void CopyTaskSettings(TFFmpeg& ATask);
  int OpenTaskInput(TFFmpeg& ATask, const std::string& AFileName, int AIndex, TInputOptions* AOptions);
  void RouteHooks(TFFmpeg& ATask, const TOutputOptions& AOptions);
  TFFmpegRef TaskOrReleased(int32_t ATaskIndex);

  // ---- The batch (batch.cpp) ----
  void DoStart(int32_t AThreadCount, bool AOpen);
  // Under FTerminateLock: the next task to start, or null when none is pending.
  TFFmpegRef TakeNextTask();
  TFFmpegRef StartNextTask();
  // Under FTerminateLock: puts task AIndex among those waiting to start.
  void Enqueue(int32_t AIndex);
  // Under FTerminateLock: whether the batch is over (every task ended and
  // nothing more to come).
  bool BatchOver() const;
  void DoTerminate(TObject* Sender);
  void QueueNotice(const TTerminateInfo& AInfo, bool ACheckThreadTerminated);
  void DeliverTerminate(const TTerminateInfo& AInfo);
  void AutoRelease(int32_t ATaskIndex, uint32_t ABatchNumber);
  void ReapNoticeThreads(bool AWaitAll);

  // ---- Relays (event_relays.cpp); each on the thread that raises it ----
  void RelayProgress(TObject* Sender, int32_t AFileIndex, int32_t AFrameNumber, int32_t AFPS, float AQuality,
                     float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration);
  void RelayPreviewBitmap(TObject* Sender, TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS);
  void RelayBeforeFindStreamInfo(TObject* Sender, AVFormatContext* AFormatContext);
  void RelayAudioHook(const THandler<TEncAudioHookEvent>& AHandler, TObject* Sender, int64_t APTS, AVFrame* AFrame,
                      int32_t ASize, int32_t ASampleRate, int32_t AChannels, int32_t ASampleFormat);
  void RelayVideoHook(const THandler<TEncVideoHookEvent>& AHandler, TObject* Sender, TBitmap* ABitmap,
                      int32_t AFrameNumber, int64_t APTS, bool& AUpdate, bool& AStopHook);
  void RelayFrameHook(const THandler<TEncFrameHookEvent>& AHandler, TObject* Sender, AVFrame* APicture,
                      int32_t APixFmt, int32_t AFrameNumber, int32_t AWidth, int32_t AHeight, int64_t APTS);
  void PostProgress(TObject* Sender, const TProgressInfo& AInfo);
  // Runs ACall on the main thread when events go there, else right here.
  void CallHandler(const std::function<void()>& ACall);

  // Settings and messages: the owner's thread.
  std::string FLastErrMsg;
  void* FData = nullptr;
  std::atomic<bool> FAutoReleaseTask{false};
  bool FHaltOnInvalidOption = true;
  bool FPreview = false;
  bool FPreviewBitmap = false;
  int32_t FPreviewInterval = 100;
  int32_t FProgressInterval = 500;
  std::atomic<TThreadPriority> FThreadPriority{tpNormal};
  std::atomic<bool> FTriggerEventInMainThread{true};

  THandler<TEncProgressEvent> FOnProgress;
  THandler<TEncPreviewBitmapEvent> FOnPreviewBitmap;
  THandler<TTerminateEvent> FOnTerminate;
  THandler<TBeforeFindStreamInfoEvent> FOnBeforeFindStreamInfo;
  THandler<TEncAudioHookEvent> FOnAudioInputHook;
  THandler<TEncAudioHookEvent> FOnAudioOutputHook;
  THandler<TEncVideoHookEvent> FOnVideoInputHook;
  THandler<TEncVideoHookEvent> FOnVideoOutputHook;
  THandler<TEncFrameHookEvent> FOnFrameInputHook;
  THandler<TEncFrameHookEvent> FOnFrameOutputHook;

  // One lock per kind of event: a handler of that kind runs under it. Taken
  // by the relays only, never by the main thread's own calls.
  TEventLock FAudioHookLock;
  TEventLock FPreviewLock;
  TEventLock FProgressLock;
  TEventLock FVideoHookLock;
  TEventLock FFrameHookLock;
  TEventLock FFindStreamLock;
  // Guards the batch bookkeeping below; held briefly by Start, Stop and the
  // end of every task (recursive: ending a task may start one that ends at
  // once on the same thread).
  mutable std::recursive_mutex FTerminateLock;

  // Shared with the posted reports, which may run after the component is gone.
  std::shared_ptr<TProgressMailbox> FProgressMailbox;
  // Open while no termination notice is being delivered.
  TNoticeGate FThreadTerminated;
  // The notice threads not yet joined; guarded by FNoticeLock.
  std::mutex FNoticeLock;
  std::list<std::unique_ptr<TDoTerminateThread>> FNoticeThreads;

  std::unique_ptr<TFFDecoder> FDecoder;
  TFFmpegList FFFmpegList;
  // Every task's files, for the checks against the final names.
  TFinalNames FFinalNames;

  // Batch bookkeeping, guarded by FTerminateLock.
  int32_t FCompleteTasks = 0;
  // The tasks not started yet, heaviest first, then in the list's order:
  // (minus the weight, index).
  std::set<std::pair<int64_t, int32_t>> FPendingTasks;
  // The tasks started and not ended yet, and how many may run at once.
  std::unordered_set<const TFFmpeg*> FRunningTasks;
  int32_t FThreadCount = 0;
  // More tasks may come (StartOpenBatch until CloseBatch or Stop).
  bool FBatchOpen = false;
  bool FOpenedBatch = false;  // the batch was started open
  bool FThreadMode = false;
  uint32_t FRunnerThread = 0;  // the thread running a sequential batch
  // Counts ClearTasks calls: a late notice of a cleared batch releases nothing.
  uint32_t FBatchNumber = 0;
  // Read without the lock by any thread.
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FWorking{false};
  std::atomic<bool> FPaused{false};
};

// The component as an application places it.
class TZADidaror : public TCustomEncoder {
 public:
  explicit TZADidaror(TObject* AOwner = nullptr) : TCustomEncoder(AOwner) {}
};

}  // namespace mevolt
