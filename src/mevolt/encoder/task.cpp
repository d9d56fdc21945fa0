#include "mevolt/encoder/task.h"

#include "mevolt/encoder/goal_run.h"
#include "mevolt/engine/engine.h"
#include "mevolt/runtime/logger.h"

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

TFFmpeg::TFFmpeg(TObject* AParent) : FParent(AParent), FEngine(std::make_unique<TTaskEngine>(*this)) {}

TFFmpeg::~TFFmpeg() {
  // The run ends (trailers written) before anything it uses goes away; only
  // then may its callbacks change without a race.
  FEngine->Stop(true);
  FEngine->JoinRunThreads();
  FEngine->ClearCallbacks();
  DetachDecoders();
  // The format contexts point at FStreamIO: they are closed before it is freed.
  try {
    FEngine->release_engine_records();
  } catch (...) {
  }
  DiscardParts();
  FEngine.reset();
}

// ---- Building ----

void TFFmpeg::BuildOptionTable() { FEngine->BuildOptionTable(); }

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
  return WithFileOptions(*FEngine, [&](TFileOptionContext* o) {
    return FEngine->OpenInputFile(o, AOptions, AFileName, APresets);
  });
}

int TFFmpeg::OpenOutput(const std::string& AFileName, const std::string& AOptions, bool AJoin,
                        const std::string& APresets) {
  return WithFileOptions(*FEngine, [&](TFileOptionContext* o) {
    return FEngine->OpenOutputFile(o, AOptions, AJoin, AFileName, APresets);
  });
}

const std::string& TFFmpeg::LastErrMsg() const { return FEngine->LastErrMsg(); }
void TFFmpeg::ClearLastErrMsg() { FEngine->ClearLastErrMsg(); }
bool TFFmpeg::HaltOnInvalidOption() const { return FEngine->HaltOnInvalidOption(); }
void TFFmpeg::SetHaltOnInvalidOption(bool AValue) { FEngine->SetHaltOnInvalidOption(AValue); }
void TFFmpeg::SetOnBeforeFindStreamInfo(TFFBeforeFindStreamInfoEvent AEvent) {
  FEngine->SetOnBeforeFindStreamInfo(std::move(AEvent));
}
int32_t TFFmpeg::InputCount() const { return FEngine->Fnb_input_files(); }
int32_t TFFmpeg::OutputCount() const { return FEngine->Fnb_output_files(); }
AVFormatContext* TFFmpeg::InputContext(int AIndex) const { return FEngine->InputContext(AIndex); }
std::string TFFmpeg::TaskText() const { return FEngine->TaskText(); }
bool TFFmpeg::InitTranscodeOnce() {
  ClaimOutputParts();
  return FEngine->init_transcode_once();
}

bool TFFmpeg::SendFilterCommand(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                                int AFlags) {
  return FEngine->send_filter_command(ATarget, ACmd, AArg, AFlags);
}

bool TFFmpeg::QueueFilterCommand(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                                 double ATime, int AFlags) {
  return FEngine->queue_filter_command(ATarget, ACmd, AArg, ATime, AFlags);
}

// ---- Callbacks and settings ----

TFrameHooks TFFmpeg::FrameHooks() const { return FEngine->FrameHooks(); }
void TFFmpeg::SetFrameHooks(const TFrameHooks& AHooks) { FEngine->SetFrameHooks(AHooks); }
void TFFmpeg::SetOnProgress(TFFProgressEvent AEvent) { FEngine->SetOnProgress(std::move(AEvent)); }
void TFFmpeg::SetOnTerminate(TFFNotifyEvent AEvent) { FEngine->SetOnTerminate(std::move(AEvent)); }
void TFFmpeg::SetOnPreviewBitmap(TFFPreviewBitmapEvent AEvent) { FEngine->SetOnPreviewBitmap(std::move(AEvent)); }
int64_t TFFmpeg::ReportInterval() const { return FEngine->ReportInterval(); }
void TFFmpeg::SetReportInterval(int64_t AValue) { FEngine->SetReportInterval(AValue); }
int64_t TFFmpeg::PreviewInterval() const { return FEngine->PreviewInterval(); }
void TFFmpeg::SetPreviewInterval(int64_t AValue) { FEngine->SetPreviewInterval(AValue); }
int32_t TFFmpeg::ReadTimeout() const { return FEngine->ReadTimeout(); }
void TFFmpeg::SetReadTimeout(int32_t AValue) { FEngine->SetReadTimeout(AValue); }
int32_t TFFmpeg::WriteTimeout() const { return FEngine->WriteTimeout(); }
void TFFmpeg::SetWriteTimeout(int32_t AValue) { FEngine->SetWriteTimeout(AValue); }
TPostHooks TFFmpeg::PostHooks() const { return FEngine->PostHooks(); }
void TFFmpeg::SetPostHooks(TPostHooks AValue) { FEngine->SetPostHooks(AValue); }
void TFFmpeg::ChangePostHooks(TPostHooks AAdd, TPostHooks ARemove) { FEngine->ChangePostHooks(AAdd, ARemove); }

// ---- The run ----

void TFFmpeg::StartConvert(bool AUseThread, TThreadPriority APriority) {
  ClaimOutputParts();
  FEngine->StartConvert(AUseThread, APriority);
}
void TFFmpeg::Stop(bool AWaitForStop) { FEngine->Stop(AWaitForStop); }
void TFFmpeg::Pause() { FEngine->Pause(); }
void TFFmpeg::Resume() { FEngine->Resume(); }
void TFFmpeg::StopOrTerminate(bool AWaitForStop) { FEngine->StopOrTerminate(AWaitForStop); }
bool TFFmpeg::StopRequested() const { return FEngine->StopRequested(); }
bool TFFmpeg::Converting() const { return FEngine->Converting(); }
bool TFFmpeg::Finished() const { return FEngine->Finished(); }
bool TFFmpeg::Terminated() const { return FEngine->Terminated(); }
bool TFFmpeg::FatalException() const { return FEngine->FatalException(); }
const std::string& TFFmpeg::FatalMessage() const { return FEngine->FatalMessage(); }
int32_t TFFmpeg::Suspended() const { return FEngine->Suspended(); }
int64_t TFFmpeg::DecodeErrorCount() const { return FEngine->DecodeErrorCount(); }
void TFFmpeg::ReleaseFiles() { FEngine->release_engine_records(); }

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
  return AIndex >= 0 && AIndex < static_cast<int>(FInputOptions.size()) ? FInputOptions[AIndex].get() : nullptr;
}

const TOutputOptions* TFFmpeg::OutputOptions(int AIndex) const {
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
  FEngine->set_hook_bits_pixel(AValue);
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
