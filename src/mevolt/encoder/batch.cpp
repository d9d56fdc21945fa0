// The batch: starting tasks one after another or N at a time, pausing,
// resuming and stopping them, and the bookkeeping at the end of each task
// with its termination notice and the batch-end notice.
//
// Threads. Start, Pause, Resume, Stop and CloseBatch run on the owner's
// thread. A task's end (DoTerminate) runs on its conversion thread, on the
// thread of a sequential batch, on the engine's termination thread for a task
// ended without having run, or on the thread of a described task that was
// stopped or could not be built before its run. Notices are delivered on threads of their own (or
// directly by a sequential batch), never under FTerminateLock.
#include <algorithm>

#include "mevolt/encoder/custom_encoder.h"
#include "mevolt/encoder/task_ending.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/format.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/main_thread.h"

namespace mevolt {

namespace {

// The notice that the whole batch has ended.
TTerminateInfo BatchEndInfo() {
  TTerminateInfo info;
  info.TaskIndex = -1;
  info.Finished = true;
  return info;
}

}  // namespace

void TCustomEncoder::Start(int32_t AThreadCount) { DoStart(AThreadCount, false); }

void TCustomEncoder::StartOpenBatch(int32_t AThreadCount) { DoStart(std::max(1, AThreadCount), true); }

bool TCustomEncoder::BatchOpen() const {
  std::lock_guard lock(FTerminateLock);
  return FBatchOpen;
}

void TCustomEncoder::DoStart(int32_t AThreadCount, bool AOpen) {
  CheckWorking("StartTask");
  std::unique_lock lock(FTerminateLock);
  FCompleteTasks = 0;
  FPendingTasks.clear();
  for (int32_t i = 0; i < TasksCount(); i++) Enqueue(i);
  FRunningTasks.clear();
  FThreadCount = AThreadCount;
  FBatchOpen = AOpen;
  FOpenedBatch = AOpen;
  FTerminated = false;
  FThreadMode = AThreadCount > 0;
  FWorking = true;
  FPaused = false;
  FRunnerThread = CurrentThreadID();

  if (FPendingTasks.empty() && !FBatchOpen) {
    // Nothing to run: the batch is over at once, and says so, so that it
    // can be cleared and whoever waits for its end is not left waiting.
    FTerminated = true;
    lock.unlock();
    const TTerminateInfo batch_end = BatchEndInfo();
    if (FThreadMode) {
      if (FOnTerminate.Assigned()) QueueNotice(batch_end, true);
    } else {
      FThreadTerminated.WaitOpen();
      DeliverTerminate(batch_end);
    }
    return;
  }

  if (FThreadMode) {
    // A task that cannot start ends at once and starts the next one itself.
    std::vector<TFFmpegRef> started;
    while (!FPendingTasks.empty() && static_cast<int32_t>(FRunningTasks.size()) < FThreadCount)
      started.push_back(StartNextTask());
    lock.unlock();
    return;
  }

  lock.unlock();
  for (;;) {
    TFFmpegRef task;
    {
      std::lock_guard pick(FTerminateLock);
      task = TakeNextTask();
    }
    if (!task) break;
    // The whole conversion runs here; its end notice comes on this thread.
    task->StartConvert(false, FThreadPriority);
    // A task ended inside its own run cannot be freed there: it is freed now.
    if (FAutoReleaseTask) {
      const int index = GetTaskIndex(task.get());
      if (index >= 0) FFFmpegList.Release(index);
    }
  }
}

void TCustomEncoder::SetBatchThreadCount(int32_t AThreadCount) {
  std::vector<TFFmpegRef> started;  // let go after the lock
  std::lock_guard lock(FTerminateLock);
  if (!FWorking || !FThreadMode) return;
  FThreadCount = std::max(1, AThreadCount);
  while (!FPendingTasks.empty() && static_cast<int32_t>(FRunningTasks.size()) < FThreadCount)
    started.push_back(StartNextTask());
}

void TCustomEncoder::CloseBatch() {
  std::unique_lock lock(FTerminateLock);
  if (!FBatchOpen) return;
  FBatchOpen = false;
  // The last task may have ended before: the batch ends now.
  if (FTerminated || !BatchOver()) return;
  FTerminated = true;
  lock.unlock();
  if (FOnTerminate.Assigned()) QueueNotice(BatchEndInfo(), true);
}

void TCustomEncoder::Enqueue(int32_t AIndex) {
  const TFFmpeg* task = FFFmpegList.Get(AIndex);
  const int64_t weight = task && task->Description() ? task->Description()->Weight : 0;
  FPendingTasks.emplace(-weight, AIndex);
}

bool TCustomEncoder::BatchOver() const {
  return FWorking && !FBatchOpen && FPendingTasks.empty() && FCompleteTasks >= TasksCount();
}

TFFmpegRef TCustomEncoder::TakeNextTask() {
  while (!FPendingTasks.empty()) {
    const int32_t index = FPendingTasks.begin()->second;
    FPendingTasks.erase(FPendingTasks.begin());
    if (TFFmpegRef task = FFFmpegList.Items(index)) return task;
  }
  return nullptr;
}

TFFmpegRef TCustomEncoder::StartNextTask() {
  std::lock_guard lock(FTerminateLock);
  TFFmpegRef task = TakeNextTask();
  if (!task) return nullptr;
  // Counted first: starting a task may end it at once and start the next.
  FRunningTasks.insert(task.get());
  task->StartConvert(true, FThreadPriority);
  // A batch paused meanwhile pauses the newcomer as well.
  if (FPaused) task->Pause();
  // The caller lets the reference go outside the lock.
  return task;
}

void TCustomEncoder::DoTerminate(TObject* Sender) {
  auto* task = static_cast<TFFmpeg*>(Sender);
  // The engine has closed its inputs: the decoders no longer describe them.
  task->DetachDecoders();
  // Read on the thread that ends the task, after its run (if any) is over.
  const bool started = task->Suspended() >= 0;
  const int64_t decode_errors = task->DecodeErrorCount();
  const int64_t expected = task->ExpectedOutputDuration();
  const int64_t reached = task->OutputDurationReached();
  if (!started) {
    // A task that never ran still holds its opened inputs.
    try {
      task->ReleaseFiles();
    } catch (const std::exception& e) {
      GlobalLogger().Log(this, llError, "%s", e.what());
    }
  }
  std::vector<TFFmpegRef> next;  // let go after the locks
  {
    // Its conversion is over: its thread's place goes to the next task
    // waiting, so that the disk's wait for this output (below) overlaps the
    // next conversion instead of holding a place of the batch.
    std::lock_guard lock(FTerminateLock);
    if (FRunningTasks.erase(task) > 0 && FThreadMode)
      while (!FPendingTasks.empty() && static_cast<int32_t>(FRunningTasks.size()) < FThreadCount)
        next.push_back(StartNextTask());
  }
  // The run has closed its files: the output takes its final name now, before
  // anyone hears that the task finished, or goes.
  task->SettleOutput(started);

  bool deliver_here = false;
  bool batch_end_here = false;
  TTerminateInfo info;
  {
    std::lock_guard lock(FTerminateLock);
    info.TaskIndex = GetTaskIndex(task);
    info.Finished = task->Finished();
    info.Exception = task->FatalException();
    info.ExceptionMsg = task->WithFinalNames(task->FatalMessage());
    info.Started = started;
    info.DecodeErrors = decode_errors;
    info.PartialFileName = task->PartialFileName();
    info.Goal = task->GoalOutcome();
    info.ExpectedDuration = expected;
    info.OutputDuration = reached;
    JudgeEnding(info);
    // A sequential batch delivers on its own thread, in order; every other
    // ending goes through a notice thread, which may also release the task.
    const bool sequential_here = !FThreadMode && FWorking && CurrentThreadID() == FRunnerThread;
    if (sequential_here)
      deliver_here = true;
    else if (FOnTerminate.Assigned() || FAutoReleaseTask)
      QueueNotice(info, false);

    FCompleteTasks++;
    if (!FTerminated && BatchOver()) {
      FTerminated = true;
      if (sequential_here)
        batch_end_here = true;
      else if (FOnTerminate.Assigned())
        QueueNotice(BatchEndInfo(), true);
    }
  }

  if (deliver_here) DeliverTerminate(info);
  if (batch_end_here) {
    FThreadTerminated.WaitOpen();
    DeliverTerminate(BatchEndInfo());
  }
}

void TCustomEncoder::QueueNotice(const TTerminateInfo& AInfo, bool ACheckThreadTerminated) {
  // Counted before the thread exists, so that a batch-end notice queued
  // right after cannot overtake it.
  if (!ACheckThreadTerminated) FThreadTerminated.Enter();
  ReapNoticeThreads(false);
  auto thread = std::make_unique<TDoTerminateThread>(this, ACheckThreadTerminated, &FThreadTerminated, AInfo,
                                                     FBatchNumber);
  std::lock_guard lock(FNoticeLock);
  FNoticeThreads.push_back(std::move(thread));
}

void TCustomEncoder::DeliverTerminate(const TTerminateInfo& AInfo) {
  if (!FOnTerminate.Assigned()) return;
  // The handler is read where it is called: a client that clears its handlers
  // on the main thread (its window closing) is not called while a notice
  // waits for its turn there.
  CallHandler([&] {
    if (TTerminateEvent handler = FOnTerminate.Get()) handler(this, AInfo);
  });
}

void TCustomEncoder::AutoRelease(int32_t ATaskIndex, uint32_t ABatchNumber) {
  TFFmpegRef task;
  {
    std::lock_guard lock(FTerminateLock);
    if (ABatchNumber != FBatchNumber) return;
    task = FFFmpegList.Release(ATaskIndex);
    // An empty slot clashes with nothing.
    FFinalNames.Remove(task.get());
  }
  // Freed here, on the notice thread: it waits for the conversion thread's last steps.
}

void TCustomEncoder::CallHandler(const std::function<void()>& ACall) {
  if (FTriggerEventInMainThread && !IsMainThread())
    CallInMainThread(ACall);
  else
    ACall();
}

void TCustomEncoder::Pause() {
  std::lock_guard lock(FTerminateLock);
  if (!FWorking || FPaused) return;
  FFFmpegList.PauseAll();
  FPaused = true;
}

void TCustomEncoder::Resume() {
  std::lock_guard lock(FTerminateLock);
  if (!FWorking || !FPaused) return;
  FFFmpegList.ResumeAll();
  FPaused = false;
}

void TCustomEncoder::Stop(bool AWaitForStop) {
  bool over = false;
  {
    std::lock_guard lock(FTerminateLock);
    FPendingTasks.clear();
    // Nothing more comes; an open batch whose tasks have all ended is over.
    FBatchOpen = false;
    over = !FTerminated && BatchOver();
    if (over) FTerminated = true;
  }
  if (over && FOnTerminate.Assigned()) QueueNotice(BatchEndInfo(), true);
  if (!FWorking) return;
  // Waiting happens outside the lock: the tasks' ends take it. On the main
  // thread a task whose handler is running there is not waited for: this
  // stop comes from inside that handler, which the task waits for.
  const bool main = IsMainThread();
  for (const TFFmpegRef& t : FFFmpegList.Snapshot())
    t->StopOrTerminate(AWaitForStop && !(main && t->InMainThreadCall()));
}

}  // namespace mevolt
