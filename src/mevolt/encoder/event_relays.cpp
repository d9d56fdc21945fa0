// Relays of the engines' callbacks to the component's events, each tagged
// with the task's index and serialised by the lock of its kind.
//
// A relay runs on the thread that raises it (a conversion thread, or the
// thread opening an input). Progress reports for the main thread are posted
// there (TProgressMailbox): the conversion does not wait for them. Preview
// pictures and the stream-information event wait for the main thread, since
// what they hand over is only valid during the call; they hold no lock while
// they wait (the main thread runs one handler at a time anyway, and a handler
// that stops the batch and waits must not find another task stuck on that
// lock). Handlers run on the raising thread hold the lock of their kind; a
// relay whose task is asked to stop gives up waiting for the lock and drops
// its event, so that a handler that stops the batch and waits cannot be
// blocked by it.
#include <algorithm>
#include <chrono>

#include "mevolt/encoder/custom_encoder.h"
#include "mevolt/runtime/main_thread.h"

namespace mevolt {

namespace {

// Holds ALock unless the sending task is asked to stop first.
class TRelayLock {
 public:
  TRelayLock(TEventLock& ALock, TObject* Sender) : FLock(ALock) {
    auto* task = dynamic_cast<TFFmpeg*>(Sender);
    FOwns = FLock.Lock([task] { return task && task->StopRequested(); });
  }
  ~TRelayLock() {
    if (FOwns) FLock.Unlock();
  }
  TRelayLock(const TRelayLock&) = delete;
  TRelayLock& operator=(const TRelayLock&) = delete;
  bool Owns() const { return FOwns; }

 private:
  TEventLock& FLock;
  bool FOwns = false;
};

// Counts a handler of the sending task running on the main thread.
class TMainThreadCall {
 public:
  explicit TMainThreadCall(TObject* Sender) : FTask(dynamic_cast<TFFmpeg*>(Sender)) {
    if (FTask) FTask->EnterMainThreadCall();
  }
  ~TMainThreadCall() {
    if (FTask) FTask->LeaveMainThreadCall();
  }
  TMainThreadCall(const TMainThreadCall&) = delete;
  TMainThreadCall& operator=(const TMainThreadCall&) = delete;

 private:
  TFFmpeg* FTask;
};

}  // namespace

void TCustomEncoder::RelayProgress(TObject* Sender, int32_t AFileIndex, int32_t AFrameNumber, int32_t AFPS,
                                   float AQuality, float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                                   int64_t ATotalDuration) {
  if (!FOnProgress.Assigned()) return;
  TProgressInfo info{GetTaskIndex(Sender), AFileIndex,   AFrameNumber,     AFPS,          AQuality,
                     ABitRate,             ACurrentSize, ACurrentDuration, ATotalDuration};
  if (const auto* task = dynamic_cast<const TFFmpeg*>(Sender)) task->FillGoalProgress(info);
  if (FTriggerEventInMainThread && !IsMainThread()) {
    PostProgress(Sender, info);
    return;
  }
  TRelayLock lock(FProgressLock, Sender);
  if (!lock.Owns()) return;
  if (TEncProgressEvent handler = FOnProgress.Get()) handler(this, &info);
}

void TCustomEncoder::PostProgress(TObject* Sender, const TProgressInfo& AInfo) {
  const std::shared_ptr<TProgressMailbox> mailbox = FProgressMailbox;
  {
    std::lock_guard lock(mailbox->Lock);
    for (auto& [task, info] : mailbox->Pending) {
      if (task != Sender) continue;
      info = AInfo;  // the waiting report is overtaken by this one
      return;
    }
    mailbox->Pending.emplace_back(Sender, AInfo);
  }
  PostToMainThread([mailbox, Sender] {
    TCustomEncoder* owner = nullptr;
    TProgressInfo info;
    {
      std::lock_guard lock(mailbox->Lock);
      auto it = std::find_if(mailbox->Pending.begin(), mailbox->Pending.end(),
                             [Sender](const auto& p) { return p.first == Sender; });
      if (it == mailbox->Pending.end()) return;
      info = it->second;
      mailbox->Pending.erase(it);
      owner = mailbox->Owner;
    }
    // The component lives on the main thread: present now, it stays for the call.
    if (!owner) return;
    TMainThreadCall running(Sender);
    if (TEncProgressEvent handler = owner->FOnProgress.Get()) handler(owner, &info);
  });
}

void TCustomEncoder::RelayPreviewBitmap(TObject* Sender, TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS) {
  if (!FOnPreviewBitmap.Assigned()) return;
  const TPreviewInfo info{GetTaskIndex(Sender), ABitmap, AFrameNumber, APTS};
  if (FTriggerEventInMainThread && !IsMainThread()) {
    CallInMainThread([this, &info, Sender] {
      TMainThreadCall running(Sender);
      if (TEncPreviewBitmapEvent handler = FOnPreviewBitmap.Get()) handler(this, info);
    });
    return;
  }
  TRelayLock lock(FPreviewLock, Sender);
  if (!lock.Owns()) return;
  if (TEncPreviewBitmapEvent handler = FOnPreviewBitmap.Get()) handler(this, info);
}

void TCustomEncoder::RelayBeforeFindStreamInfo(TObject* Sender, AVFormatContext* AFormatContext) {
  if (!FOnBeforeFindStreamInfo.Assigned()) return;
  // The task is the sender: it may not be in the list yet.
  if (FTriggerEventInMainThread && !IsMainThread()) {
    CallInMainThread([this, Sender, AFormatContext] {
      TMainThreadCall running(Sender);
      if (TBeforeFindStreamInfoEvent handler = FOnBeforeFindStreamInfo.Get()) handler(Sender, AFormatContext);
    });
    return;
  }
  TRelayLock lock(FFindStreamLock, Sender);
  if (!lock.Owns()) return;
  if (TBeforeFindStreamInfoEvent handler = FOnBeforeFindStreamInfo.Get()) handler(Sender, AFormatContext);
}

void TCustomEncoder::RelayAudioHook(const THandler<TEncAudioHookEvent>& AHandler, TObject* Sender, int64_t APTS,
                                    AVFrame* AFrame, int32_t ASize, int32_t ASampleRate, int32_t AChannels,
                                    int32_t ASampleFormat) {
  TEncAudioHookEvent handler = AHandler.Get();
  if (!handler) return;
  TRelayLock lock(FAudioHookLock, Sender);
  if (!lock.Owns()) return;
  handler(this, GetTaskIndex(Sender), APTS, AFrame, ASize, ASampleRate, AChannels, ASampleFormat);
}

void TCustomEncoder::RelayVideoHook(const THandler<TEncVideoHookEvent>& AHandler, TObject* Sender,
                                    TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS, bool& AUpdate,
                                    bool& AStopHook) {
  TEncVideoHookEvent handler = AHandler.Get();
  if (!handler) return;
  TRelayLock lock(FVideoHookLock, Sender);
  if (!lock.Owns()) return;
  THookInfo info{GetTaskIndex(Sender), ABitmap, AFrameNumber, APTS, AUpdate, AStopHook};
  handler(this, &info);
  AUpdate = info.Update;
  AStopHook = info.StopHook;
}

void TCustomEncoder::RelayFrameHook(const THandler<TEncFrameHookEvent>& AHandler, TObject* Sender,
                                    AVFrame* APicture, int32_t APixFmt, int32_t AFrameNumber, int32_t AWidth,
                                    int32_t AHeight, int64_t APTS) {
  TEncFrameHookEvent handler = AHandler.Get();
  if (!handler) return;
  TRelayLock lock(FFrameHookLock, Sender);
  if (!lock.Owns()) return;
  TFrameHookInfo info{GetTaskIndex(Sender), AFrameNumber, APicture, APixFmt, AWidth, AHeight, APTS};
  handler(this, &info);
}

}  // namespace mevolt
