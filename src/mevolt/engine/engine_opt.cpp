/*
 * Holds the engine's construction, its error path and its interrupt callbacks. The constructor
 * points both library interrupt callbacks at this object, which lets the static callbacks stop a
 * blocking read or write that outlasts its timeout. RaiseEngineError records, logs and throws an
 * engine error. UpdateTotalDuration folds input, output and join durations into the progress
 * total.
 */
#include "mevolt/engine/engine_opt.h"

#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"

namespace mevolt {

TCustomFFmpegOpt::TCustomFFmpegOpt(TObject* ASender) : FSender(ASender ? ASender : this) {
  // opaque is this, so each static callback can cast ctx back to the engine.
  FReadCallback.callback = &TCustomFFmpegOpt::read_interrupt_cb;
  FReadCallback.opaque = this;
  FWriteCallback.callback = &TCustomFFmpegOpt::write_interrupt_cb;
  FWriteCallback.opaque = this;
}

TCustomFFmpegOpt::~TCustomFFmpegOpt() = default;

void TCustomFFmpegOpt::RaiseEngineError(const std::string& AText) {
  FLastErrMsg = AText;
  GlobalLogger().Log(FSender, llFatal, AText);
  throw FFmpegException(AText);
}

int TCustomFFmpegOpt::read_interrupt_cb(void* ctx) {
  auto* self = static_cast<TCustomFFmpegOpt*>(ctx);
  if (self->FBroken) {
    GlobalLogger().Log(self->FSender, llInfo, "reading/writing broken");
    return 1;
  }
  const int64_t last = self->FLastRead;
  const int32_t timeout = self->FReadTimeout;
  // INT64_MAX means no read is in progress; a timeout of 0 or less disables the limit.
  if (last == INT64_MAX || timeout <= 0) return 0;
  // The timeout is in milliseconds and the clock in microseconds, so 30000 ms becomes 30,000,000
  // µs.
  if (lav::av_gettime_relative() - last > int64_t(timeout) * 1000) {
    GlobalLogger().Log(self->FSender, llInfo, "connecting/reading timeout");
    return 1;
  }
  return 0;
}

int TCustomFFmpegOpt::write_interrupt_cb(void* ctx) {
  auto* self = static_cast<TCustomFFmpegOpt*>(ctx);
  const int64_t last = self->FLastWrite;
  const int32_t timeout = self->FWriteTimeout;
  if (last == INT64_MAX || timeout <= 0) return 0;
  if (lav::av_gettime_relative() - last > int64_t(timeout) * 1000) {
    GlobalLogger().Log(self->FSender, llInfo, "connecting/writing timeout");
    return 1;
  }
  return 0;
}

void TCustomFFmpegOpt::UpdateTotalDuration(TDurationEvent AEvent, int64_t AValue) {
  switch (AEvent) {
    case TDurationEvent::InputOpened:
      if (AValue > FInputDuration) FInputDuration = AValue;
      break;
    case TDurationEvent::OutputLimited:
      if (AValue > FOutputDuration) FOutputDuration = AValue;
      break;
    case TDurationEvent::InputsJoined: {
      int64_t total = 0;
      for (const auto& f : Finput_files)
        if (f->ctx->duration != AV_NOPTS_VALUE && f->ctx->duration > 0) total += f->ctx->duration;
      // For example, inputs of 10 s and 20 s add up to 30,000,000 µs; with no positive durations
      // the total stays -1.
      FOutputDuration = total == 0 ? -1 : total;
      break;
    }
    case TDurationEvent::RunStarting:
      // A run without -t counts towards the longest input.
      if (FOutputDuration < 0) FOutputDuration = FInputDuration;
      break;
  }
}

}  // namespace mevolt
