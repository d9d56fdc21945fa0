#include "mevolt/encoder/task.h"

#include "mevolt/encoder/goal_run.h"
#include "mevolt/engine/engine.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/main_thread.h"

namespace mevolt {

namespace {

template <typename T>
void GrowTo(std::vector<std::unique_ptr<T>>& AList, int AIndex) {
  if (AIndex >= static_cast<int>(AList.size())) AList.resize(AIndex + 1);
}

}  // namespace

// The engine of a task: it names the task as the sender of its events and log
// lines, and asks the task for the files it serves and for the depth of the
// hook bitmaps that an option sets. A task with a goal runs the goal's
// passes in place of the engine's own encode; the engine then only holds the
// opened files that describe the task.
class TTaskEngine final : public TCustomFFmpeg, private TGoalHost {
 public:
  explicit TTaskEngine(TFFmpeg& ATask) : TCustomFFmpeg(&ATask), FTask(ATask) {}
  void SetVideoHookBitsPixel(int32_t AValue) override { FTask.SetVideoHookBitsPixel(AValue); }

 protected:
  AVIOContext* OpenCustomIO(const std::string& AFileName, bool AWrite) override {
    return FTask.OpenCustomIO(AFileName, AWrite);
  }

  void transcode() override {
    if (!FTask.FGoal) return TCustomFFmpeg::transcode();
    const TGoalTask task = DescribeTask();
    const bool finished = FTask.FGoal->Run(task, *this) && !StopRequested();
    end_own_work(finished, FTask.FGoal->DecodeErrors());
  }

 private:
  // ---- TGoalHost ----
  bool StopRequested() const override { return TCustomFFmpeg::StopRequested(); }
  void WaitWhilePaused() override { wait_while_paused(); }
  TObject* Sender() const override { return &FTask; }
  void Report(const TPassProgress& AProgress) override {
    if (const TFFProgressEvent& report = progress_event())
      report(&FTask, AProgress.Last ? -1 : 0, AProgress.FrameNumber, AProgress.FPS, AProgress.Quality,
                  AProgress.BitRate, AProgress.CurrentSize, AProgress.CurrentDuration, AProgress.TotalDuration);
  }

  // The task as its records and its opened files tell it.
  TGoalTask DescribeTask() const {
    std::vector<TPassInput> inputs;
    for (int i = 0; i < Fnb_input_files(); i++) {
      const TInputOptions* options = FTask.InputOptions(i);
      const AVFormatContext* ic = InputContext(i);
      TPassInput input;
      input.FileName = options && !options->FileName.empty() ? options->FileName : ic && ic->url ? ic->url : "";
      // An application's stream is read once: a goal's passes cannot read it again.
      if (FTask.ServesStream(input.FileName)) return DescribeGoalTask(*this, {});
      if (options) {
        input.Options = options->Options;
        input.Presets = options->Presets;
      }
      inputs.push_back(input);
    }
    TGoalTask task = DescribeGoalTask(*this, std::move(inputs));
    task.Options = FTask.FGoalOptions;
    if (const TOutputOptions* output = FTask.OutputOptions(0)) {
      task.Presets = output->Presets;
      task.Join = output->Join;
    }
    task.OutputName = FTask.OutputFileName(0);
    task.PartName = FTask.PartFileName(0);
    return task;
  }

  TFFmpeg& FTask;  // holds this engine
};

TFFmpeg::TFFmpeg(TObject* AParent) : FParent(AParent), FEngine(std::make_shared<TTaskEngine>(*this)) {}

TFFmpeg::TFFmpeg(TObject* AParent, TTaskDescription ADescription, TTaskBuilder ABuilder)
    : FParent(AParent),
      FDescription(std::make_unique<const TTaskDescription>(std::move(ADescription))),
      FBuilder(std::move(ABuilder)) {}

TFFmpeg::~TFFmpeg() {
  if (FDescription) {
    // A described task's thread builds, runs and lets its engine go: it is
    // asked to stop and waited for, and takes everything of the run with it.
    Stop(true);
    WaitRunThread();
    if (FRunThread.joinable()) FRunThread.join();
  }
  std::shared_ptr<TCustomFFmpeg> engine = Engine();
  if (!engine) {
    DiscardParts();
    return;
  }
  // The run ends (trailers written) before anything it uses goes away; only
  // then may its callbacks change without a race.
  engine->Stop(true);
  engine->JoinRunThreads();
  engine->ClearCallbacks();
  DetachDecoders();
  // The format contexts point at FStreamIO: they are closed before it is freed.
  try {
    engine->release_engine_records();
  } catch (...) {
  }
  DiscardParts();
  {
    std::lock_guard lock(FEngineLock);
    FEngine.reset();
  }
}

std::shared_ptr<TCustomFFmpeg> TFFmpeg::Engine() const {
  std::lock_guard lock(FEngineLock);
  return FEngine;
}

void TFFmpeg::CreateEngine() {
  if (!FDescription) return;
  auto engine = std::make_shared<TTaskEngine>(*this);
  std::lock_guard lock(FEngineLock);
  engine->SetReportInterval(FPending.ReportInterval);
  engine->SetPreviewInterval(FPending.PreviewInterval);
  engine->SetReadTimeout(FPending.ReadTimeout);
  engine->SetWriteTimeout(FPending.WriteTimeout);
  engine->SetPostHooks(FPending.PostHooks);
  engine->SetHaltOnInvalidOption(FPending.HaltOnInvalidOption);
  engine->SetFrameHooks(FPending.FrameHooks);
  engine->SetOnProgress(FPending.OnProgress);
  engine->SetOnTerminate(FPending.OnTerminate);
  engine->SetOnPreviewBitmap(FPending.OnPreviewBitmap);
  engine->set_hook_bits_pixel(FVideoHookBitsPixel);
  // A stop asked before the engine existed interrupts the opening of its files.
  if (FStopRequested) engine->Stop(false);
  FEngine = std::move(engine);
}

// ---- A described task's run ----

void TFFmpeg::RunDescribed(bool AUseThread, TThreadPriority APriority) {
  std::string failure;
  try {
    failure = FBuilder(*this);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  std::shared_ptr<TCustomFFmpeg> engine = Engine();
  // Its temporary files are made, and marked as ours, before the run writes.
  if (failure.empty() && engine && !FStopRequested) ClaimOutputParts();
  bool run = false;
  {
    std::lock_guard lock(FRunLock);
    run = failure.empty() && engine && !FStopRequested;
    // Started under the lock: a stop or a pause that came while the task was
    // being built reaches the run, and one that comes now finds it started.
    if (run && AUseThread) {
      engine->StartConvert(true, APriority);
      if (FPauseRequested) engine->Pause();
    }
    FStartingHere = run && !AUseThread;
  }
  if (!run) {
    EndWithoutRun(FStopRequested ? std::string() : failure.empty() ? "The task could not be built." : failure);
  } else if (AUseThread) {
    // The run, with its end notice, on the engine's own thread.
    engine->JoinRunThreads();
  } else {
    // A sequential batch runs it here, its end notice on this thread.
    engine->StartConvert(false, APriority);
  }
  DropEngine();
}

void TFFmpeg::EndWithoutRun(const std::string& AFailure) {
  // The engine never ran: its opened files go with it, before the decoders'
  // borrowed inputs could be read again.
  DetachDecoders();
  std::shared_ptr<TCustomFFmpeg> engine;
  TFFNotifyEvent notify;
  {
    std::lock_guard lock(FEngineLock);
    engine = std::move(FEngine);
    FOutcome = TOutcome();
    FOutcome.Terminated = true;
    FOutcome.FatalException = !AFailure.empty();
    FOutcome.FatalMessage = AFailure;
    FOutcome.LastErrMsg = AFailure;
    notify = FPending.OnTerminate;
  }
  if (engine) {
    engine->ClearCallbacks();
    try {
      engine->release_engine_records();
    } catch (const std::exception& e) {
      GlobalLogger().Log(this, llError, "%s", e.what());
    }
    engine.reset();
  }
  if (!AFailure.empty()) GlobalLogger().Log(this, llQuiet, AFailure);
  if (notify) notify(this);
}

void TFFmpeg::DropEngine() {
  std::shared_ptr<TCustomFFmpeg> engine;
  {
    std::lock_guard lock(FEngineLock);
    if (!FEngine) return;
    engine = std::move(FEngine);
    FOutcome.Finished = engine->Finished();
    FOutcome.FatalException = engine->FatalException();
    FOutcome.FatalMessage = engine->FatalMessage();
    FOutcome.Terminated = engine->Terminated();
    FOutcome.Suspended = engine->Suspended();
    FOutcome.DecodeErrors = engine->DecodeErrorCount();
    FOutcome.ExpectedDuration = engine->ExpectedOutputDuration();
    FOutcome.DurationReached = engine->OutputDurationReached();
    FOutcome.LastErrMsg = engine->LastErrMsg();
  }
  // The run has ended and released its files; what is left of the engine
  // (its option table, its converters) goes now, not with the batch.
  engine->JoinRunThreads();
  engine->ClearCallbacks();
}

namespace {

// The threads of described tasks that have done their work, each joined by
// the next one to end: a batch of thousands of tasks keeps no thousands of
// ended threads (and their stacks) until its tasks go.
class TEndedThreads {
 public:
  // A thread's last step, with its own thread object (empty on the caller's
  // thread of a sequential batch).
  void Leave(std::thread ASelf) {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(FLock);
      ended.swap(FEnded);
      if (ASelf.joinable()) FEnded.push_back(std::move(ASelf));
    }
    for (std::thread& t : ended) t.join();
  }
  ~TEndedThreads() {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(FLock);
      ended.swap(FEnded);
    }
    for (std::thread& t : ended) t.join();
  }

 private:
  std::mutex FLock;
  std::vector<std::thread> FEnded;  // guarded by FLock
};

TEndedThreads& EndedThreads() {
  static TEndedThreads threads;
  return threads;
}

}  // namespace

void TFFmpeg::EndRunThread() {
  std::thread self;
  {
    std::lock_guard lock(FRunLock);
    FRunState = rsEnded;
    FRunThreadDone = true;
    if (FRunThread.get_id() == std::this_thread::get_id()) self = std::move(FRunThread);
    FRunChanged.notify_all();
  }
  // The task may be gone from here on.
  EndedThreads().Leave(std::move(self));
}

void TFFmpeg::WaitRunThread() {
  auto done = [this] {
    std::lock_guard lock(FRunLock);
    return FRunThreadDone;
  };
  if (IsMainThread()) {
    WaitInMainThread(done);
    return;
  }
  std::unique_lock lock(FRunLock);
  FRunChanged.wait(lock, [this] { return FRunThreadDone; });
}

// ---- Building ----

void TFFmpeg::BuildOptionTable() { Engine()->BuildOptionTable(); }

namespace {

// Opens one file of the task inside a fresh option context of its own.
template <typename F>
int WithFileOptions(TCustomFFmpeg& AEngine, F&& AOpen) {
  TFileOptionContext o;
  AEngine.InitFileOptions(&o);
  int ret;
  try {
    ret = AOpen(&o);
  } catch (...) {
    AEngine.ReleaseFileOptions(&o);
    throw;
  }
  AEngine.ReleaseFileOptions(&o);
  return ret;
}

}  // namespace

int TFFmpeg::OpenInput(const std::string& AFileName, const std::string& AOptions, const std::string& APresets) {
  const std::shared_ptr<TCustomFFmpeg> engine = Engine();
  return WithFileOptions(*engine, [&](TFileOptionContext* o) {
    return engine->OpenInputFile(o, AOptions, AFileName, APresets);
  });
}

int TFFmpeg::OpenOutput(const std::string& AFileName, const std::string& AOptions, bool AJoin,
                        const std::string& APresets) {
  const std::shared_ptr<TCustomFFmpeg> engine = Engine();
  return WithFileOptions(*engine, [&](TFileOptionContext* o) {
    return engine->OpenOutputFile(o, AOptions, AJoin, AFileName, APresets);
  });
}

std::string TFFmpeg::LastErrMsg() const {
  std::lock_guard lock(FEngineLock);
  return FEngine ? FEngine->LastErrMsg() : FOutcome.LastErrMsg;
}

void TFFmpeg::ClearLastErrMsg() {
  std::lock_guard lock(FEngineLock);
  if (FEngine) FEngine->ClearLastErrMsg();
  FOutcome.LastErrMsg.clear();
}

bool TFFmpeg::HaltOnInvalidOption() const {
  std::lock_guard lock(FEngineLock);
  return FEngine ? FEngine->HaltOnInvalidOption() : FPending.HaltOnInvalidOption;
}

void TFFmpeg::SetHaltOnInvalidOption(bool AValue) {
  std::lock_guard lock(FEngineLock);
  FPending.HaltOnInvalidOption = AValue;
  if (FEngine) FEngine->SetHaltOnInvalidOption(AValue);
}

void TFFmpeg::SetOnBeforeFindStreamInfo(TFFBeforeFindStreamInfoEvent AEvent) {
  Engine()->SetOnBeforeFindStreamInfo(std::move(AEvent));
}

int32_t TFFmpeg::InputCount() const {
  if (FDescription) return static_cast<int32_t>(FDescription->Inputs.size());
  return FEngine->Fnb_input_files();
}

int32_t TFFmpeg::OutputCount() const { return FDescription ? 1 : FEngine->Fnb_output_files(); }

AVFormatContext* TFFmpeg::InputContext(int AIndex) const {
  const std::shared_ptr<TCustomFFmpeg> engine = Engine();
  return engine ? engine->InputContext(AIndex) : nullptr;
}

std::string TFFmpeg::TaskText() const {
  if (!FDescription) return FEngine->TaskText();
  // As the engine tells it, from the names the task was described with.
  std::string text;
  for (const TInputOptions& input : FDescription->Inputs)
    text += (text.empty() ? "\"" : ", \"") + input.FileName + "\"";
  return text + " into \"" + FDescription->Output.FileName + "\"";
}

bool TFFmpeg::InitTranscodeOnce() {
  const std::shared_ptr<TCustomFFmpeg> engine = Engine();
  if (!engine) return false;
  ClaimOutputParts();
  return engine->init_transcode_once();
}

bool TFFmpeg::SendFilterCommand(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                                int AFlags) {
  const std::shared_ptr<TCustomFFmpeg> engine = Engine();
  return engine && engine->send_filter_command(ATarget, ACmd, AArg, AFlags);
}

bool TFFmpeg::QueueFilterCommand(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                                 double ATime, int AFlags) {
  const std::shared_ptr<TCustomFFmpeg> engine = Engine();
  return engine && engine->queue_filter_command(ATarget, ACmd, AArg, ATime, AFlags);
}

// ---- Callbacks and settings ----
// A described task keeps what it is given until its engine is created.

TFrameHooks TFFmpeg::FrameHooks() const {
  std::lock_guard lock(FEngineLock);
  return FEngine ? FEngine->FrameHooks() : FPending.FrameHooks;
}

void TFFmpeg::SetFrameHooks(const TFrameHooks& AHooks) {
  std::lock_guard lock(FEngineLock);
  if (FEngine)
    FEngine->SetFrameHooks(AHooks);
  else
    FPending.FrameHooks = AHooks;
}

void TFFmpeg::SetOnProgress(TFFProgressEvent AEvent) {
  std::lock_guard lock(FEngineLock);
  if (FEngine)
    FEngine->SetOnProgress(std::move(AEvent));
  else
    FPending.OnProgress = std::move(AEvent);
}

void TFFmpeg::SetOnTerminate(TFFNotifyEvent AEvent) {
  std::lock_guard lock(FEngineLock);
  // Also the notice of a described task that ends without its engine.
  FPending.OnTerminate = AEvent;
  if (FEngine) FEngine->SetOnTerminate(std::move(AEvent));
}

void TFFmpeg::SetOnPreviewBitmap(TFFPreviewBitmapEvent AEvent) {
  std::lock_guard lock(FEngineLock);
  if (FEngine)
    FEngine->SetOnPreviewBitmap(std::move(AEvent));
  else
    FPending.OnPreviewBitmap = std::move(AEvent);
}

int64_t TFFmpeg::ReportInterval() const {
  std::lock_guard lock(FEngineLock);
  return FEngine ? FEngine->ReportInterval() : FPending.ReportInterval;
}

void TFFmpeg::SetReportInterval(int64_t AValue) {
  std::lock_guard lock(FEngineLock);
  FPending.ReportInterval = AValue;
  if (FEngine) FEngine->SetReportInterval(AValue);
}

int64_t TFFmpeg::PreviewInterval() const {
  std::lock_guard lock(FEngineLock);
  return FEngine ? FEngine->PreviewInterval() : FPending.PreviewInterval;
}

void TFFmpeg::SetPreviewInterval(int64_t AValue) {
  std::lock_guard lock(FEngineLock);
  FPending.PreviewInterval = AValue;
  if (FEngine) FEngine->SetPreviewInterval(AValue);
}

int32_t TFFmpeg::ReadTimeout() const {
  std::lock_guard lock(FEngineLock);
  return FEngine ? FEngine->ReadTimeout() : FPending.ReadTimeout;
}

void TFFmpeg::SetReadTimeout(int32_t AValue) {
  std::lock_guard lock(FEngineLock);
  FPending.ReadTimeout = AValue;
  if (FEngine) FEngine->SetReadTimeout(AValue);
}

int32_t TFFmpeg::WriteTimeout() const {
  std::lock_guard lock(FEngineLock);
  return FEngine ? FEngine->WriteTimeout() : FPending.WriteTimeout;
}

void TFFmpeg::SetWriteTimeout(int32_t AValue) {
  std::lock_guard lock(FEngineLock);
  FPending.WriteTimeout = AValue;
  if (FEngine) FEngine->SetWriteTimeout(AValue);
}

TPostHooks TFFmpeg::PostHooks() const {
  std::lock_guard lock(FEngineLock);
  return FEngine ? FEngine->PostHooks() : FPending.PostHooks;
}

void TFFmpeg::SetPostHooks(TPostHooks AValue) {
  std::lock_guard lock(FEngineLock);
  FPending.PostHooks = AValue;
  if (FEngine) FEngine->SetPostHooks(AValue);
}

void TFFmpeg::ChangePostHooks(TPostHooks AAdd, TPostHooks ARemove) {
  std::lock_guard lock(FEngineLock);
  FPending.PostHooks = (FPending.PostHooks | AAdd) & ~ARemove;
  if (FEngine) FEngine->ChangePostHooks(AAdd, ARemove);
}

// ---- The run ----

void TFFmpeg::StartConvert(bool AUseThread, TThreadPriority APriority) {
  if (!FDescription) {
    ClaimOutputParts();
    FEngine->StartConvert(AUseThread, APriority);
    return;
  }
  auto body = [this, AUseThread, APriority] {
    FRunner = CurrentThreadID();
    RunDescribed(AUseThread, APriority);
    EndRunThread();
  };
  {
    std::lock_guard lock(FRunLock);
    // A task runs at most once.
    if (FRunState != rsWaiting) return;
    FRunState = rsUnderWay;
    FRunThreadDone = false;
    // Made under the lock, so that whoever waits for the thread finds it made.
    if (AUseThread) {
      FRunThread = std::thread(body);
      return;
    }
  }
  body();
}

void TFFmpeg::Stop(bool AWaitForStop) {
  if (!FDescription) {
    FEngine->Stop(AWaitForStop);
    return;
  }
  bool starting_here = false;
  {
    std::lock_guard lock(FRunLock);
    // A task that never started has nothing to stop (StopOrTerminate ends it).
    if (FRunState != rsUnderWay) return;
    FStopRequested = true;
    starting_here = FStartingHere;
  }
  // Interrupts the opening of its files, or stops its run.
  if (const std::shared_ptr<TCustomFFmpeg> engine = Engine()) {
    // A run started on the building thread itself clears a stop given just
    // before it: the stop waits the moment until the run is under way.
    if (starting_here)
      while (!engine->Converting() && !engine->Terminated() && Engine()) std::this_thread::yield();
    engine->Stop(false);
  }
  if (!AWaitForStop) return;
  // A handler of the task's own run that stops it cannot wait for its end.
  const std::shared_ptr<TCustomFFmpeg> engine = Engine();
  const uint32_t self = CurrentThreadID();
  if (self == FRunner || (engine && engine->ThreadID() == self)) return;
  WaitRunThread();
}

void TFFmpeg::Pause() {
  if (!FDescription) {
    FEngine->Pause();
    return;
  }
  std::lock_guard lock(FRunLock);
  // One that is being built pauses as its run starts.
  FPauseRequested = true;
  if (const std::shared_ptr<TCustomFFmpeg> engine = Engine()) engine->Pause();
}

void TFFmpeg::Resume() {
  if (!FDescription) {
    FEngine->Resume();
    return;
  }
  std::lock_guard lock(FRunLock);
  FPauseRequested = false;
  if (const std::shared_ptr<TCustomFFmpeg> engine = Engine()) engine->Resume();
}

void TFFmpeg::StopOrTerminate(bool AWaitForStop) {
  if (!FDescription) {
    FEngine->StopOrTerminate(AWaitForStop);
    return;
  }
  {
    std::lock_guard lock(FRunLock);
    if (FRunState == rsEnded) return;
    if (FRunState == rsWaiting) {
      // Never started: it ends now, its end notice on a thread of its own
      // (the caller may hold what the notice's handler takes).
      FRunState = rsUnderWay;
      FStopRequested = true;
      FRunThreadDone = false;
      FRunThread = std::thread([this] {
        EndWithoutRun(std::string());
        EndRunThread();
      });
      if (!AWaitForStop) return;
    }
  }
  Stop(AWaitForStop);
}

bool TFFmpeg::StopRequested() const {
  if (!FDescription) return FEngine->StopRequested();
  const std::shared_ptr<TCustomFFmpeg> engine = Engine();
  return engine ? engine->StopRequested() : FStopRequested.load();
}

bool TFFmpeg::Converting() const {
  const std::shared_ptr<TCustomFFmpeg> engine = Engine();
  return engine && engine->Converting();
}

bool TFFmpeg::Finished() const {
  std::lock_guard lock(FEngineLock);
  return FEngine ? FEngine->Finished() : FOutcome.Finished;
}

bool TFFmpeg::Terminated() const {
  std::lock_guard lock(FEngineLock);
  return FEngine ? FEngine->Terminated() : FOutcome.Terminated;
}

bool TFFmpeg::FatalException() const {
  std::lock_guard lock(FEngineLock);
  return FEngine ? FEngine->FatalException() : FOutcome.FatalException;
}

std::string TFFmpeg::FatalMessage() const {
  std::lock_guard lock(FEngineLock);
  return FEngine ? FEngine->FatalMessage() : FOutcome.FatalMessage;
}

int32_t TFFmpeg::Suspended() const {
  std::lock_guard lock(FEngineLock);
  return FEngine ? FEngine->Suspended() : FOutcome.Suspended;
}

int64_t TFFmpeg::DecodeErrorCount() const {
  std::lock_guard lock(FEngineLock);
  return FEngine ? FEngine->DecodeErrorCount() : FOutcome.DecodeErrors;
}

int64_t TFFmpeg::ExpectedOutputDuration() const {
  std::lock_guard lock(FEngineLock);
  return FEngine ? FEngine->ExpectedOutputDuration() : FOutcome.ExpectedDuration;
}

int64_t TFFmpeg::OutputDurationReached() const {
  std::lock_guard lock(FEngineLock);
  return FEngine ? FEngine->OutputDurationReached() : FOutcome.DurationReached;
}

void TFFmpeg::ReleaseFiles() {
  if (const std::shared_ptr<TCustomFFmpeg> engine = Engine()) engine->release_engine_records();
}

// ---- Inputs and their records ----

TFFDecoder* TFFmpeg::GetDecoder(int AIndex) {
  if (AIndex < 0) return nullptr;
  GrowTo(FDecoders, AIndex);
  if (!FDecoders[AIndex]) FDecoders[AIndex] = std::make_unique<TFFDecoder>(this);
  return FDecoders[AIndex].get();
}

void TFFmpeg::DetachDecoders() {
  for (auto& d : FDecoders)
    if (d && d->FileHandle()) d->SetFileHandle(nullptr);
}

const TInputOptions* TFFmpeg::InputOptions(int AIndex) const {
  // A described task's records are its description's, which never change.
  if (FDescription)
    return AIndex >= 0 && AIndex < static_cast<int>(FDescription->Inputs.size()) ? &FDescription->Inputs[AIndex]
                                                                                  : nullptr;
  return AIndex >= 0 && AIndex < static_cast<int>(FInputOptions.size()) ? FInputOptions[AIndex].get() : nullptr;
}

const TOutputOptions* TFFmpeg::OutputOptions(int AIndex) const {
  if (FDescription) return AIndex == 0 ? &FDescription->Output : nullptr;
  return AIndex >= 0 && AIndex < static_cast<int>(FOutputOptions.size()) ? FOutputOptions[AIndex].get() : nullptr;
}

void TFFmpeg::SetInputOptions(int AIndex, const TInputOptions& AOptions) {
  GrowTo(FInputOptions, AIndex);
  FInputOptions[AIndex] = std::make_unique<TInputOptions>(AOptions);
}

void TFFmpeg::SetOutputOptions(int AIndex, const TOutputOptions& AOptions) {
  GrowTo(FOutputOptions, AIndex);
  FOutputOptions[AIndex] = std::make_unique<TOutputOptions>(AOptions);
}

void TFFmpeg::ResetInputOptions(int AIndex) {
  GrowTo(FInputOptions, AIndex);
  if (FInputOptions[AIndex]) *FInputOptions[AIndex] = TInputOptions();
}

void TFFmpeg::ResetOutputOptions(int AIndex) {
  GrowTo(FOutputOptions, AIndex);
  if (FOutputOptions[AIndex]) *FOutputOptions[AIndex] = TOutputOptions();
}

void TFFmpeg::SetVideoHookBitsPixel(int32_t AValue) {
  // A described task's engine takes it when it is created.
  if (const std::shared_ptr<TCustomFFmpeg> engine = Engine()) engine->set_hook_bits_pixel(AValue);
  FVideoHookBitsPixel = AValue;
}

void TFFmpeg::RegisterStream(const std::string& AFileName, TStream* AStream) { FStreams[AFileName] = AStream; }

// ---- A goal for the output ----

void TFFmpeg::SetGoal(const TOutputGoal& AGoal, const std::string& AOptions) {
  FGoal = AGoal.Any() ? std::make_unique<TGoalRun>(AGoal) : nullptr;
  FGoalOptions = AOptions;
}

void TFFmpeg::FillGoalProgress(TProgressInfo& AInfo) const {
  if (FGoal) FGoal->FillProgress(AInfo);
}

TGoalOutcome TFFmpeg::GoalOutcome() const { return FGoal ? FGoal->Outcome() : TGoalOutcome(); }

AVIOContext* TFFmpeg::OpenCustomIO(const std::string& AFileName, bool AWrite) {
  auto it = FStreams.find(AFileName);
  if (it == FStreams.end()) return nullptr;
  auto io = std::make_unique<TStreamIO>(it->second, AWrite);
  AVIOContext* ctx = io->Context();
  if (!ctx) {
    GlobalLogger().Log(this, llError, "Cannot create the I/O context of %s", AFileName);
    return nullptr;
  }
  FStreamIO.push_back(std::move(io));
  return ctx;
}

}  // namespace mevolt
