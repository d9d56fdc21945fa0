// The encoder component: construction, properties, the codec libraries and
// the termination notices' threads.
#include "mevolt/encoder/custom_encoder.h"

#include <algorithm>
#include <chrono>

#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/main_thread.h"

namespace mevolt {

namespace {

// Floor for both intervals; the setters then multiply by 1000 for the task list, so asking for 5
// ms stores 10 and sends 10000.
constexpr int32_t kMinInterval = 10;  // milliseconds

}  // namespace

// ---- TEventLock ----

bool TEventLock::Lock(const std::function<bool()>& AGiveUp) {
  // The wait is timed rather than plain so that AGiveUp is looked at every 20 ms even when no
  // Unlock comes; the loop also absorbs spurious wakeups.
  std::unique_lock lock(FLock);
  while (FBusy) {
    if (AGiveUp()) return false;
    FReleased.wait_for(lock, std::chrono::milliseconds(20));
  }
  FBusy = true;
  return true;
}

void TEventLock::Unlock() {
  {
    std::lock_guard lock(FLock);
    FBusy = false;
  }
  // Notified after the mutex is released, so the woken waiter can take it at once; one waiter is
  // enough because only one can set FBusy.
  FReleased.notify_one();
}

// ---- TNoticeGate ----

void TNoticeGate::Enter() {
  std::lock_guard lock(FLock);
  FInFlight++;
}

void TNoticeGate::Leave() {
  {
    std::lock_guard lock(FLock);
    FInFlight--;
  }
  // Every waiter is woken, since several may be in WaitOpen and each checks the count itself.
  FChanged.notify_all();
}

bool TNoticeGate::Open() const {
  std::lock_guard lock(FLock);
  return FInFlight == 0;
}

void TNoticeGate::WaitOpen() const {
  // A plain blocking wait on the main thread could deadlock if a notice being delivered waits for
  // the main thread to run its handler, so the queue is served while Open() is polled.
  if (IsMainThread()) {
    WaitInMainThread([this] { return Open(); });
    return;
  }
  std::unique_lock lock(FLock);
  FChanged.wait(lock, [this] { return FInFlight == 0; });
}

// ---- TDoTerminateThread ----

TDoTerminateThread::TDoTerminateThread(TCustomEncoder* ASender, bool ACheckThreadTerminated,
                                       TNoticeGate* AThreadTerminated, const TTerminateInfo& ATerminateInfo,
                                       uint32_t ABatchNumber)
    : FSender(ASender),
      FTerminateInfo(ATerminateInfo),
      FThreadTerminated(AThreadTerminated),
      FCheckThreadTerminated(ACheckThreadTerminated),
      FBatchNumber(ABatchNumber) {
  // Started in the body, after every member is initialised, so Execute never sees an unset field.
  FThread = std::thread([this] { Execute(); });
}

TDoTerminateThread::~TDoTerminateThread() {
  if (FThread.joinable()) FThread.join();
}

void TDoTerminateThread::Execute() {
  try {
    // The batch-end notice follows every task's own.
    if (FCheckThreadTerminated) FThreadTerminated->WaitOpen();
    FSender->DeliverTerminate(FTerminateInfo);
    // A TaskIndex of -1 marks the batch-end notice, which has no task to release; the batch number
    // lets a notice from a batch cleared since then release nothing.
    if (FTerminateInfo.TaskIndex >= 0 && FSender->FAutoReleaseTask)
      FSender->AutoRelease(FTerminateInfo.TaskIndex, FBatchNumber);
  } catch (const std::exception& e) {
    // An exception escaping a thread function would call std::terminate, so every exception is
    // caught and logged, and the gate and FDone below are still reached.
    GlobalLogger().Log(FSender, llError, e.what());
  } catch (...) {
  }
  // A task's notice was counted by the gate when it was queued.
  if (!FCheckThreadTerminated) FThreadTerminated->Leave();
  // Set last, after Leave, so ReapNoticeThreads destroys a thread only once it has updated the
  // gate.
  FDone = true;
}

// ---- TCustomEncoder ----

TCustomEncoder::TCustomEncoder(TObject* AOwner)
    : FProgressMailbox(std::make_shared<TProgressMailbox>()), FDecoder(std::make_unique<TFFDecoder>(this)) {
  FProgressMailbox->Owner = this;
}

TCustomEncoder::~TCustomEncoder() {
  ClearEventHandlers();
  {
    // Nulled under the mailbox lock, so a report posted earlier that runs after the component is
    // gone finds no owner and is dropped.
    std::lock_guard lock(FProgressMailbox->Lock);
    FProgressMailbox->Owner = nullptr;
    FProgressMailbox->Pending.clear();
  }
  {
    // Emptying the pending set and closing the batch means no further task starts while the
    // running ones are stopped below.
    std::lock_guard lock(FTerminateLock);
    FPendingTasks.clear();
    FBatchOpen = false;
  }
  // Running tasks end (trailers written) and every notice thread finishes
  // before the tasks and the component go.
  for (const TFFmpegRef& t : FFFmpegList.Snapshot()) t->Stop(true);
  ReapNoticeThreads(true);
  FFFmpegList.Clear();
  FDecoder.reset();
}

bool TCustomEncoder::LoadAVLib(const TPathFileName& APath) {
  GlobalLoader().SetLibraryPath(APath);
  // On failure the loader's message is kept in FLastErrMsg for the caller.
  if (!GlobalLoader().Load(EncoderLibraries)) {
    FLastErrMsg = GlobalLoader().LastErrMsg();
    return false;
  }
  // The hardware library is optional.
  if (!GlobalLoader().Load(libMFX)) GlobalLogger().Log(this, llWarning, GlobalLoader().LastErrMsg());
  return true;
}

bool TCustomEncoder::AVLibLoaded() const { return GlobalLoader().Loaded(EncoderLibraries); }

void TCustomEncoder::UnloadAVLib() { GlobalLoader().Unload(EncoderLibraries); }

void TCustomEncoder::SetPreview(bool AValue) {
  FPreview = AValue;
  FFFmpegList.SetPostHook(phPreview, AValue);
}

void TCustomEncoder::SetPreviewBitmap(bool AValue) {
  FPreviewBitmap = AValue;
  FFFmpegList.SetPostHook(phBitmap, AValue);
}

void TCustomEncoder::SetPreviewInterval(int32_t AValue) {
  FPreviewInterval = std::max(AValue, kMinInterval);
  FFFmpegList.SetPreviewInterval(int64_t(FPreviewInterval) * 1000);
}

void TCustomEncoder::SetProgressInterval(int32_t AValue) {
  FProgressInterval = std::max(AValue, kMinInterval);
  FFFmpegList.SetReportInterval(int64_t(FProgressInterval) * 1000);
}

void TCustomEncoder::SetReadTimeout(int32_t AValue) {
  // The base keeps the value for tasks built later; the list passes it on to the tasks it already
  // holds.
  TFFBaseComponent::SetReadTimeout(AValue);
  FFFmpegList.SetReadTimeout(AValue);
}

void TCustomEncoder::SetWriteTimeout(int32_t AValue) {
  TFFBaseComponent::SetWriteTimeout(AValue);
  FFFmpegList.SetWriteTimeout(AValue);
}

void TCustomEncoder::ClearEventHandlers() {
  FOnProgress.Set(nullptr);
  FOnPreviewBitmap.Set(nullptr);
  FOnTerminate.Set(nullptr);
  FOnBeforeFindStreamInfo.Set(nullptr);
  FOnAudioInputHook.Set(nullptr);
  FOnAudioOutputHook.Set(nullptr);
  FOnVideoInputHook.Set(nullptr);
  FOnVideoOutputHook.Set(nullptr);
  FOnFrameInputHook.Set(nullptr);
  FOnFrameOutputHook.Set(nullptr);
}

void TCustomEncoder::ReapNoticeThreads(bool AWaitAll) {
  if (AWaitAll) {
    auto all_done = [this] {
      std::lock_guard lock(FNoticeLock);
      for (const auto& t : FNoticeThreads)
        if (!t->Done()) return false;
      return true;
    };
    // A notice may be waiting for the main thread to run its handler.
    WaitInMainThread(all_done);
  }
  // Finished threads are moved out under the lock and destroyed outside it, because each
  // destructor joins its thread.
  std::list<std::unique_ptr<TDoTerminateThread>> finished;
  {
    std::lock_guard lock(FNoticeLock);
    for (auto it = FNoticeThreads.begin(); it != FNoticeThreads.end();) {
      if ((*it)->Done()) {
        finished.push_back(std::move(*it));
        it = FNoticeThreads.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock; each has finished its work.
  finished.clear();
}

}  // namespace mevolt
