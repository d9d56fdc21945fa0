// Frame hooks and the preview: the task owner's look at (and hand on) the
// pictures of a conversion.
//
// Threads: every hook and preview runs on the conversion thread, which waits
// for the handler. The post-hook set is changed by the owner on any thread
// under the process-wide post-hook lock; the conversion thread takes the same
// lock only to read or trim the set, never while it calls out (the preview
// window and the preview bitmap wait for the main thread, which may itself be
// waiting for that lock in SetPostHooks).
//
// Pictures: a hooked picture has a buffer of its own before anything writes
// into it (a bitmap the handler left unchanged writes nothing). Filter queues,
// encoders with delayed output and the kept last picture hold references to
// the buffers they were given, so a hook never writes into memory that one of
// them still reads, and no buffer is reused under them.
#include <exception>
#include <mutex>

#include "mevolt/engine/engine.h"
#include "mevolt/runtime/logger.h"

namespace mevolt {

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// Guards the post-hook sets of every engine.
std::mutex& PostHookLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void TCustomFFmpeg::SetPostHooks(TPostHooks AValue) {
  std::lock_guard lock(PostHookLock());
  FPostHooks = AValue;
  FPostHooksChanged = true;
}

void TCustomFFmpeg::ChangePostHooks(TPostHooks AAdd, TPostHooks ARemove) {
  std::lock_guard lock(PostHookLock());
  FPostHooks = (FPostHooks | AAdd) & ~ARemove;
  FPostHooksChanged = true;
}

void TCustomFFmpeg::set_hook_bits_pixel(int32_t ABits) {
  FInputVideoHook.SetBitsPixel(ABits);
  FOutputVideoHook.Converter.SetBitsPixel(ABits);
}

void TCustomFFmpeg::reset_post_hook_context() {
  FOutputVideoHook.Previewer.reset();
  FOutputVideoHook.preview_last_time = 0;
  FOutputVideoHook.preview_cur_time = 0;
  Fhook_frame.reset();
}

bool TCustomFFmpeg::run_bitmap_hook(TFFVideoHookEvent& AHook, TFormatConverter& AConverter, AVFrame* picture,
                                    int64_t APTS, int32_t AFrameNumber) {
  const auto fmt = static_cast<AVPixelFormat>(picture->format);
  if (!AConverter.PictureToRGB(picture->data, picture->linesize, fmt, picture->width, picture->height)) {
    GlobalLogger().Log(FSender, llError, AConverter.LastErrMsg());
    AHook = nullptr;
    return false;
  }
  bool valid = true;
  bool update = true;
  bool stop = false;
  try {
    AHook(FSender, &AConverter.Bitmap(), AFrameNumber, APTS, update, stop);
  } catch (const std::exception& e) {
    GlobalLogger().Log(FSender, llError, std::string("Error occurs VideoHook event: ") + e.what());
    update = false;
  }
  // A bitmap the handler left as it was leaves the picture exactly as it was:
  // no conversion back, and no copy of the picture.
  if (update && AConverter.BitmapChanged()) {
    AConverter.BitmapToRGB();
    if (lav::av_frame_make_writable(picture) < 0) {
      GlobalLogger().Log(FSender, llError, "hook buf malloc error.");
    } else if (!AConverter.RGBToPicture(picture->data, picture->linesize, fmt, picture->width, picture->height)) {
      GlobalLogger().Log(FSender, llError, AConverter.LastErrMsg());
      stop = true;
    }
  } else if (!update && FPostHooks != 0) {
    // The handler may have drawn without asking for it: the preview must
    // convert the picture again.
    valid = false;
  }
  if (stop) AHook = nullptr;
  return valid;
}

void TCustomFFmpeg::pre_process_video_frame(TInputStream* ist, AVFrame* picture) {
  ist->frame_number++;
  if (!FOnInputFrameHook && !FOnInputVideoHook) return;
  const int64_t pts = ist->pts;
  if (FOnInputFrameHook) {
    if (lav::av_frame_make_writable(picture) < 0) {
      GlobalLogger().Log(FSender, llError, "memory malloc error in pre_process_video_frame().");
      return;
    }
    FOnInputFrameHook(FSender, picture, picture->format, ist->frame_number, picture->width, picture->height, pts);
  }
  if (FOnInputVideoHook) run_bitmap_hook(FOnInputVideoHook, FInputVideoHook, picture, pts, ist->frame_number);
}

AVFrame* TCustomFFmpeg::run_output_hooks(TOutputStream* ost, AVFrame* APicture, AVFrame* AHooked) {
  const int32_t number = ost->frame_number + 1;
  const int64_t pts = APicture->pts == AV_NOPTS_VALUE
                          ? AV_NOPTS_VALUE
                          : lav::av_rescale_q(APicture->pts, ost->enc_ctx->time_base, kMicroseconds);
  AVFrame* picture = APicture;
  bool bitmap_valid = false;
  if (FOnOutputVideoHook || FOnOutputFrameHook) {
    // A new reference: what the hooks change is copied away from APicture
    // (av_frame_make_writable) before it is written.
    lav::av_frame_unref(AHooked);
    if (lav::av_frame_ref(AHooked, APicture) < 0) {
      GlobalLogger().Log(FSender, llError, "hook buf malloc error.");
    } else {
      picture = AHooked;
      if (FOnOutputVideoHook)
        bitmap_valid = run_bitmap_hook(FOnOutputVideoHook, FOutputVideoHook.Converter, picture, pts, number);
      if (FOnOutputFrameHook) {
        if (lav::av_frame_make_writable(picture) < 0)
          GlobalLogger().Log(FSender, llError, "hook buf malloc error.");
        else
          FOnOutputFrameHook(FSender, picture, picture->format, number, picture->width, picture->height, pts);
      }
    }
  }
  if (FPostHooks != 0 || FOutputVideoHook.Previewer) run_post_hooks(picture, bitmap_valid, pts, number);
  return picture;
}

void TCustomFFmpeg::run_post_hooks(AVFrame* picture, bool bitmap_valid, int64_t APTS, int32_t AFrameNumber) {
  TPostHookContext& c = FOutputVideoHook;
  TPostHooks post;
  bool changed;
  {
    std::lock_guard lock(PostHookLock());
    post = FPostHooks;
    changed = FPostHooksChanged;
  }
  // The preview bitmap takes precedence: one post hook is served per picture.
  TPostHook served;
  if ((post & phBitmap) && FOnPreviewBitmap)
    served = phBitmap;
  else if (post & phPreview)
    served = phPreview;
  else {
    c.Previewer.reset();
    return;
  }
  const int64_t now = lav::av_gettime_relative();
  c.preview_cur_time = now;
  if (now - c.preview_last_time <= FPreviewInterval) return;
  {
    std::lock_guard lock(PostHookLock());
    FPostHooksChanged = false;
  }

  // The output video hook's bitmap shows this picture unless the set changed since.
  bool ok = (bitmap_valid && !changed) ||
            c.Converter.PictureToRGB(picture->data, picture->linesize, static_cast<AVPixelFormat>(picture->format),
                                     picture->width, picture->height);
  if (!ok) {
    GlobalLogger().Log(FSender, llError, c.Converter.LastErrMsg());
  } else if (served == phBitmap) {
    FOnPreviewBitmap(FSender, &c.Converter.Bitmap(), AFrameNumber, APTS);
  } else {
    if (!c.Previewer && !(c.Previewer = CreatePreviewWindow()))
      GlobalLogger().Log(FSender, llWarning, "No preview window can be shown: there is no display.");
    ok = c.Previewer && c.Previewer->PaintFrame(&c.Converter.Bitmap(), AFrameNumber, APTS);
  }
  c.preview_last_time = c.preview_cur_time;
  if (ok) return;
  {
    std::lock_guard lock(PostHookLock());
    FPostHooks = FPostHooks & ~TPostHooks(served);
  }
  if (served == phPreview) c.Previewer.reset();
}

}  // namespace mevolt
