// The callbacks and run settings of one conversion task, as its engine raises
// and takes them. The task class of the encoder component hands them on. They
// live below both: the engine includes nothing of the encoder component, and
// a client of the task needs none of the engine's headers.
#pragma once

#include <cstdint>
#include <functional>

#include "mevolt/runtime/base_component.h"
#include "mevolt/runtime/bitmap.h"
#include "mevolt/runtime/lav.h"

namespace mevolt {

// Per-task callbacks; the first argument is always the sending task.
using TFFAudioHookEvent = std::function<void(TObject* Sender, int64_t APTS, AVFrame* AFrame, int32_t ASize,
                                             int32_t ASampleRate, int32_t AChannels, int32_t ASampleFormat)>;
using TFFFrameHookEvent = std::function<void(TObject* Sender, AVFrame* APicture, int32_t APixFmt,
                                             int32_t AFrameNumber, int32_t AWidth, int32_t AHeight, int64_t APTS)>;
using TFFProgressEvent =
    std::function<void(TObject* Sender, int32_t AFileIndex, int32_t AFrameNumber, int32_t AFPS, float AQuality,
                       float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration)>;
using TFFNotifyEvent = std::function<void(TObject* Sender)>;
using TFFVideoHookEvent = std::function<void(TObject* Sender, TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS,
                                             bool& AUpdate, bool& AStopHook)>;
using TFFPreviewBitmapEvent =
    std::function<void(TObject* Sender, TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS)>;
using TFFBeforeFindStreamInfoEvent = std::function<void(TObject* Sender, AVFormatContext* AFormatContext)>;

// The frame hooks of a task; a hook is active while its callback is set.
struct TFrameHooks {
  TFFAudioHookEvent InputAudio, OutputAudio;
  TFFVideoHookEvent InputVideo, OutputVideo;
  TFFFrameHookEvent InputFrame, OutputFrame;
};

// Output post-processing a task owner may ask for, as bits of a set.
enum TPostHook : uint32_t { phPreview = 1, phBitmap = 2, phHBITMAP = 4 };
using TPostHooks = uint32_t;

// Priority of a conversion thread. On this platform only the lower ones take
// effect (a thread may lower its own priority, not raise it).
enum TThreadPriority : int { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

}  // namespace mevolt
