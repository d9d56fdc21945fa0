/*
 * Tests the main-thread hand-off without an event loop. The thread running the tests counts as the
 * main thread. A worker's CallInMainThread blocks until the main thread serves it in
 * WaitInMainThread or DrainMainThreadQueue, while PostToMainThread only queues, and a wakeup hook
 * fires for each queued call. A parameterised stress test has four workers send thousands of calls
 * and log messages while the main thread logs too. It checks the order within each thread, that no
 * two handlers overlap and, when asked for, that every handler runs on the main thread.
 */
#include "mevolt/runtime/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mevolt/runtime/logger.h"

namespace mevolt {
namespace {

using namespace std::chrono_literals;

TEST(MainThread, TheTestRunnerThreadIsTheMainThread) {
  EXPECT_TRUE(IsMainThread());
  bool other = true;
  std::thread([&] { other = IsMainThread(); }).join();
  EXPECT_FALSE(other);
}

TEST(MainThread, ACallOnTheMainThreadRunsAtOnce) {
  int runs = 0;
  CallInMainThread([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  // Nothing was queued: a call made on the main thread runs at once, so the drain finds 0 calls.
  EXPECT_EQ(DrainMainThreadQueue(), 0);
}

TEST(MainThread, AWorkersCallRunsOnTheMainThreadAndPassesItsExceptionBack) {
  uint32_t ran_on = 0;
  std::string error;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    CallInMainThread([&] { ran_on = CurrentThreadID(); });
    try {
      // The exception thrown while this runs on the main thread comes back out of the worker's
      // call, so the worker's own catch sees it.
      CallInMainThread([] { throw std::runtime_error("failed in main"); });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    done = true;
  });
  ASSERT_TRUE(WaitInMainThread([&] { return done.load(); }, 10s));
  worker.join();
  EXPECT_EQ(ran_on, CurrentThreadID());
  EXPECT_EQ(error, "failed in main");
}

TEST(MainThread, PostedCallsRunAtTheNextDrainInOrder) {
  std::vector<int> order;
  std::thread([&] {
    for (int i = 0; i < 3; ++i) PostToMainThread([&order, i] { order.push_back(i); });
  }).join();
  // A post from the main thread is queued too, not run at once; the drain drops its exception, and
  // the count of 4 includes it with the worker's three.
  PostToMainThread([] { throw std::runtime_error("nobody listens"); });
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(DrainMainThreadQueue(), 4);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(MainThread, WaitGivesUpAfterTheTimeout) {
  auto start = std::chrono::steady_clock::now();
  // With a predicate that never holds, the wait returns false only after the whole 30 ms has
  // passed.
  EXPECT_FALSE(WaitInMainThread([] { return false; }, 30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  bool other = true;
  std::thread([&] { other = WaitInMainThread([] { return false; }, 10ms); }).join();
  EXPECT_FALSE(other);
}

TEST(MainThread, TheWakeupHookIsCalledForEveryQueuedCall) {
  std::atomic<int> wakeups{0};
  SetMainThreadWakeup([&] { ++wakeups; });
  std::atomic<bool> done{false};
  std::thread worker([&] {
    CallInMainThread([] {});
    PostToMainThread([] {});
    done = true;
  });
  ASSERT_TRUE(WaitInMainThread([&] { return done.load(); }, 10s));
  worker.join();
  SetMainThreadWakeup(nullptr);
  DrainMainThreadQueue();
  // One wakeup for the blocking call and one for the posted one; the hook is cleared before the
  // remaining post is drained.
  EXPECT_EQ(wakeups, 2);
}

// Workers hand calls and log messages to the main thread while it logs
// itself; every call and message must arrive, each thread's in its order.
class MainThreadStress : public ::testing::TestWithParam<bool> {};

TEST_P(MainThreadStress, EverythingArrivesInOrderWithoutDeadlock) {
  const bool trigger_in_main = GetParam();
  constexpr int kWorkers = 4;
  constexpr int kCount = 2000;
  const uint32_t main_id = CurrentThreadID();

  TRERuvade logger;
  logger.SetTriggerEventInMainThread(trigger_in_main);
  std::mutex received_lock;
  std::vector<std::vector<int>> logged(kWorkers + 1);
  std::atomic<int> in_handler{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> off_main{false};
  logger.SetOnLog([&](TObject*, int32_t, TLogLevel, const std::string& AMsg) {
    // A nonzero count before this handler's own increment means another handler is still running,
    // so deliveries overlapped.
    if (in_handler.fetch_add(1) != 0) overlapped = true;
    if (trigger_in_main && CurrentThreadID() != main_id) off_main = true;
    int worker = 0, index = 0;
    // Each message carries its sender (0 for the main thread, workers from 1) and its index, and
    // the handler files the index under that sender.
    sscanf(AMsg.c_str(), "%d %d", &worker, &index);
    {
      std::lock_guard lock(received_lock);
      logged[worker].push_back(index);
    }
    in_handler.fetch_sub(1);
  });

  // Only the main thread touches `calls`: the hand-off is what protects it.
  std::vector<std::vector<int>> calls(kWorkers);
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kCount; ++i) {
        CallInMainThread([&calls, w, i] { calls[w].push_back(i); });
        logger.Log(nullptr, llInfo, "%d %d", w + 1, i);
      }
      ++finished;
    });
  }
  int own = 0;
  ASSERT_TRUE(WaitInMainThread(
      [&] {
        // The main thread logs one message of its own on each check of the predicate, counted by
        // own, so its messages interleave with the workers' while it serves their calls.
        logger.Log(nullptr, llInfo, "%d %d", 0, own++);
        return finished.load() == kWorkers;
      },
      120s));
  for (std::thread& t : workers) t.join();
  // Runs whatever is still queued for the main thread before the results are read.
  DrainMainThreadQueue();

  std::vector<int> expected(kCount);
  for (int i = 0; i < kCount; ++i) expected[i] = i;
  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(calls[w], expected) << "calls of worker " << w;
    EXPECT_EQ(logged[w + 1], expected) << "messages of worker " << w;
  }
  // The main thread's count is only known after the wait, so its expected sequence is built from
  // own.
  std::vector<int> expected_own(own);
  for (int i = 0; i < own; ++i) expected_own[i] = i;
  EXPECT_EQ(logged[0], expected_own);
  EXPECT_FALSE(overlapped) << "two messages were delivered at once";
  EXPECT_FALSE(off_main) << "a message was delivered off the main thread";
}

INSTANTIATE_TEST_SUITE_P(HandOff, MainThreadStress, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "InMainThread" : "OnLoggingThread"; });

}  // namespace
}  // namespace mevolt
