#include "mevolt/runtime/main_thread.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace mevolt {

namespace {

// How often a waiting main thread looks at its predicate when nothing is queued.
constexpr std::chrono::milliseconds kPollInterval{2};

// One queued call and its outcome.
struct TQueuedCall {
  std::function<void()> Call;
  // Nobody waits for a posted call: its exception is dropped.
  bool Posted = false;
  // Written by the main thread under TMainQueue::Lock, read by the queuing thread.
  bool Done = false;
  std::exception_ptr Error;
};

struct TMainQueue {
  std::mutex Lock;
  // Signalled when a call is queued (wakes a main thread in WaitInMainThread).
  std::condition_variable Queued;
  // Signalled when a call has run (wakes the threads that queued calls).
  std::condition_variable Finished;
  // Guarded by Lock: calls not yet taken by the main thread, oldest first.
  std::deque<std::shared_ptr<TQueuedCall>> Calls;

  // Guards Wakeup; the hook is called under it so that removing the hook
  // waits for a wake-up in flight (the Qt side frees its receiver afterwards).
  std::mutex WakeupLock;
  std::function<void()> Wakeup;
};

// Never destroyed: workers may still hand calls over while the program ends.
TMainQueue& Queue() {
  static TMainQueue* queue = new TMainQueue;
  return *queue;
}

// The kernel thread id of the main thread; 0 means "the thread that started
// the process", whose id is the process id.
std::atomic<uint32_t> g_main_thread{0};

// Runs the oldest queued call; false when the queue was empty.
bool RunOneQueuedCall() {
  TMainQueue& q = Queue();
  std::shared_ptr<TQueuedCall> item;
  {
    std::lock_guard lock(q.Lock);
    if (q.Calls.empty()) return false;
    item = std::move(q.Calls.front());
    q.Calls.pop_front();
  }
  std::exception_ptr error;
  try {
    item->Call();
  } catch (...) {
    error = std::current_exception();
  }
  if (item->Posted) return true;
  {
    // The waiting thread gets the last references to the call and its
    // exception: nothing of them is released here once it may run on.
    std::lock_guard lock(q.Lock);
    item->Error = std::move(error);
    item->Done = true;
    item.reset();
  }
  q.Finished.notify_all();
  return true;
}

void Enqueue(const std::shared_ptr<TQueuedCall>& AItem) {
  TMainQueue& q = Queue();
  {
    std::lock_guard lock(q.Lock);
    q.Calls.push_back(AItem);
  }
  q.Queued.notify_all();
  std::lock_guard lock(q.WakeupLock);
  if (q.Wakeup) q.Wakeup();
}

}  // namespace

uint32_t CurrentThreadID() {
  // The id never changes for a thread; ask the kernel once.
  thread_local const uint32_t id = static_cast<uint32_t>(gettid());
  return id;
}

bool IsMainThread() {
  uint32_t main_id = g_main_thread.load(std::memory_order_relaxed);
  if (main_id == 0) main_id = static_cast<uint32_t>(getpid());
  return CurrentThreadID() == main_id;
}

void SetMainThread() { g_main_thread.store(CurrentThreadID()); }

void CallInMainThread(const std::function<void()>& ACall) {
  if (IsMainThread()) {
    ACall();
    return;
  }
  auto item = std::make_shared<TQueuedCall>();
  item->Call = ACall;
  Enqueue(item);
  TMainQueue& q = Queue();
  std::unique_lock lock(q.Lock);
  q.Finished.wait(lock, [&] { return item->Done; });
  if (item->Error) std::rethrow_exception(item->Error);
}

void PostToMainThread(std::function<void()> ACall) {
  auto item = std::make_shared<TQueuedCall>();
  item->Call = std::move(ACall);
  item->Posted = true;
  Enqueue(item);
}

int DrainMainThreadQueue() {
  if (!IsMainThread()) return 0;
  int count = 0;
  while (RunOneQueuedCall()) ++count;
  return count;
}

bool WaitInMainThread(const std::function<bool()>& APredicate, std::chrono::milliseconds ATimeout) {
  using Clock = std::chrono::steady_clock;
  const bool forever = ATimeout == std::chrono::milliseconds::max();
  const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + ATimeout;
  const bool serve = IsMainThread();
  TMainQueue& q = Queue();
  for (;;) {
    if (APredicate()) return true;
    if (serve && RunOneQueuedCall()) continue;
    Clock::time_point now = Clock::now();
    if (!forever && now >= deadline) return false;
    Clock::time_point until = now + kPollInterval;
    if (until > deadline) until = deadline;
    if (serve) {
      // Sleep until a call arrives or the poll interval has passed.
      std::unique_lock lock(q.Lock);
      q.Queued.wait_until(lock, until, [&] { return !q.Calls.empty(); });
    } else {
      std::this_thread::sleep_until(until);
    }
  }
}

void SetMainThreadWakeup(std::function<void()> AWakeup) {
  TMainQueue& q = Queue();
  std::lock_guard lock(q.WakeupLock);
  q.Wakeup = std::move(AWakeup);
}

}  // namespace mevolt
