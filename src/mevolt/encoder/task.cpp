#include "mevolt/encoder/task.h"

#include "mevolt/runtime/logger.h"

namespace mevolt {

namespace {

template <typename T>
void GrowTo(std::vector<std::unique_ptr<T>>& AList, int AIndex) {
  if (AIndex >= static_cast<int>(AList.size())) AList.resize(AIndex + 1);
}

}  // namespace

TFFmpeg::TFFmpeg(TObject* AParent) : FParent(AParent) {}

TFFmpeg::~TFFmpeg() {
  if (TFFNotifyEvent on_destroy = TakeOnDestroy()) on_destroy(this);
  // The run ends (trailers written) before anything it uses goes away; only
  // then may its callbacks change without a race.
  Stop(true);
  JoinRunThreads();
  ClearCallbacks();
  DetachDecoders();
  // The format contexts point at FStreamIO: they are closed before it is freed.
  try {
    release_engine_records();
  } catch (...) {
  }
  DiscardParts();
}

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
  set_hook_bits_pixel(AValue);
  FVideoHookBitsPixel = AValue;
}

void TFFmpeg::RegisterStream(const std::string& AFileName, TStream* AStream) { FStreams[AFileName] = AStream; }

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
