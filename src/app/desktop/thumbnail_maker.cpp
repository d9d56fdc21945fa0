#include "app/desktop/thumbnail_maker.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <exception>

#include "app/common/decoder_step.h"
#include "mevolt/decoder.h"
#include "mevolt/logger.h"

namespace quorvane {
namespace {

using mevolt::TFFDecoder;

// How far into a file the picture is taken: a tenth of it, at most this far.
// The very first picture of many videos is black or a title.
constexpr int64_t kFarthestTarget = 10 * 1000000;
// Pictures decoded after a seek before the nearest one is taken: a seek lands
// on the key frame before the target, and a long GOP must not stall the list.
constexpr int kMostPicturesAfterSeek = 250;
// A file that gives nothing for this long is given up (milliseconds).
constexpr int kReadTimeout = 10000;
// Wider pictures are cut to this many heights: a strip would fill the column.
constexpr int kWidestAspect = 4;

// Decodes forward to the first picture at or after ATarget; the last one
// decoded when the file ends first. False without any picture.
bool DecodeTo(TFFDecoder& ADecoder, int64_t ATarget, const std::atomic<bool>& ACancel) {
  bool any = false;
  for (int i = 0; i < kMostPicturesAfterSeek && !ACancel; ++i) {
    if (!DecoderStep([&] { return ADecoder.Decode(-1); })) return any;
    any = true;
    const int64_t pts = ADecoder.FrameInfo().PTS;
    if (pts == AV_NOPTS_VALUE || pts >= ATarget) return true;
  }
  return any && !ACancel;
}

// The current picture, scaled to AHeight with the stream's pixel aspect.
QImage ScaledPicture(TFFDecoder& ADecoder, int AHeight) {
  mevolt::TBitmap bitmap;
  if (!DecoderStep([&] { return ADecoder.CopyToBitmap(bitmap); }) || bitmap.Empty()) return {};
  const QImage::Format format =
      bitmap.BitsPixel() == 32 ? QImage::Format_RGB32 : static_cast<QImage::Format>(bitmap.QImageFormat());
  if (format == QImage::Format_Invalid || bitmap.BitsPixel() == 8) return {};
  const QImage whole(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.BytesPerLine(), format);
  double aspect = static_cast<double>(bitmap.Width()) / bitmap.Height();
  const AVRational sar = ADecoder.VideoStreamInfos(ADecoder.FrameInfo().StreamIndex).SAR;
  if (sar.num > 0 && sar.den > 0) aspect = aspect * sar.num / sar.den;
  const int width = std::clamp(static_cast<int>(std::lround(AHeight * aspect)), 1, AHeight * kWidestAspect);
  QImage picture = whole.scaled(width, AHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
  // At the picture's own size the bitmap's pixels come back themselves, and
  // the bitmap is gone once this returns.
  if (picture.constBits() == whole.constBits()) picture = picture.copy();
  return picture;
}

}  // namespace

// The worker's decoder; the window cancels its blocking reads from the main
// thread.
class TThumbnailDecoder : public TFFDecoder {
 public:
  using TFFDecoder::CancelRead;
};

QImage MakeThumbnail(TFFDecoder& ADecoder, const QString& AFileName, int AHeight, const std::atomic<bool>& ACancel) {
  const std::string name = AFileName.toStdString();
  const auto load = [&] { return DecoderStep([&] { return ADecoder.AVLibLoaded() && ADecoder.LoadFile(name); }); };
  if (AHeight <= 0 || ACancel || !load()) return {};
  QImage picture;
  if (ADecoder.VideoStreamCount() > 0) {
    const int64_t duration = ADecoder.FileStreamInfo().Duration;
    const int64_t target = duration > 0 ? std::min(duration / 10, kFarthestTarget) : 0;
    bool found = false;
    if (target > 0) {
      found = DecoderStep([&] { return ADecoder.Seek(target, {}) || ADecoder.Seek(target, {mevolt::sfBackward}); }) &&
              DecodeTo(ADecoder, target, ACancel);
      // A file whose seek fails or leads nowhere still has its first picture:
      // read it from a fresh start.
      if (!found && !ACancel) {
        DecoderStep([&] {
          ADecoder.CloseFile();
          return true;
        });
        if (!load()) return {};
      }
    }
    if (!found && !ACancel) found = DecoderStep([&] { return ADecoder.Decode(-1); });
    if (found && !ACancel) picture = ScaledPicture(ADecoder, AHeight);
  }
  DecoderStep([&] {
    ADecoder.CloseFile();
    return true;
  });
  return ACancel ? QImage() : picture;
}

TThumbnailMaker::TThumbnailMaker(int AHeight, QObject* AParent) : QObject(AParent), FHeight(AHeight) {
  FWorker = std::thread([this] { Run(); });
}

TThumbnailMaker::~TThumbnailMaker() {
  {
    std::lock_guard lock(FMutex);
    FStop = true;
    FQueue.clear();
    ++FGeneration;
    FCancel = true;
    if (FDecoder) FDecoder->CancelRead();
  }
  FWake.notify_all();
  // The decoder may log while it stops, and the log is handed to this thread.
  mevolt::WaitInMainThread([this] {
    std::lock_guard lock(FMutex);
    return FWorkerDone;
  });
  FWorker.join();
}

void TThumbnailMaker::Request(const QString& AFileName) {
  {
    std::lock_guard lock(FMutex);
    FQueue.push_back({AFileName, FGeneration});
  }
  ++FPending;
  FWake.notify_one();
}

void TThumbnailMaker::Clear() {
  std::lock_guard lock(FMutex);
  FQueue.clear();
  ++FGeneration;
  FCancel = true;
  if (FDecoder) FDecoder->CancelRead();
  FPending = 0;
}

void TThumbnailMaker::Run() {
  {
    TThumbnailDecoder decoder;
    // Nothing of this decoder may wait for the main thread: the main thread
    // may itself be waiting for this one to stop.
    decoder.SetTriggerEventInMainThread(false);
    decoder.SetReadTimeout(kReadTimeout);
    decoder.SetBitmapBitsPixel(32);
    {
      std::lock_guard lock(FMutex);
      FDecoder = &decoder;
    }
    for (;;) {
      TRequest request;
      {
        std::unique_lock lock(FMutex);
        FWake.wait(lock, [this] { return FStop || !FQueue.empty(); });
        if (FStop) break;
        request = std::move(FQueue.front());
        FQueue.pop_front();
        FCancel = false;
      }
      const QImage picture = MakeThumbnail(decoder, request.FileName, FHeight, FCancel);
      QMetaObject::invokeMethod(
          this, [this, request, picture] { Deliver(request.FileName, picture, request.Generation); },
          Qt::QueuedConnection);
    }
    std::lock_guard lock(FMutex);
    FDecoder = nullptr;
  }
  std::lock_guard lock(FMutex);
  FWorkerDone = true;
}

void TThumbnailMaker::Deliver(const QString& AFileName, const QImage& APicture, quint64 AGeneration) {
  {
    std::lock_guard lock(FMutex);
    if (AGeneration != FGeneration) return;
  }
  --FPending;
  emit ThumbnailMade(AFileName, APicture);
}

}  // namespace quorvane
