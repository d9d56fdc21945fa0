/*
 * Checks that a running QCoreApplication event loop serves a worker thread's CallInMainThread
 * calls once the Qt hand-off is installed, and that it delivers the worker's log message on the
 * main thread as well. The worker ends the loop with a queued exit after its last call. A timer
 * exits with code 1 if that never happens.
 */
#include "mevolt/qt/main_thread_qt.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <thread>

#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/main_thread.h"

namespace mevolt {
namespace {

TEST(QtMainThreadHandoff, TheEventLoopServesAWorkersCalls) {
  int argc = 1;
  char name[] = "handoff";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  InstallQtMainThreadHandoff();

  TRERuvade logger;
  std::vector<uint32_t> handled_on;
  logger.SetOnLog([&](TObject*, int32_t, TLogLevel, const std::string&) { handled_on.push_back(CurrentThreadID()); });

  std::vector<uint32_t> ran_on;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) CallInMainThread([&] { ran_on.push_back(CurrentThreadID()); });
    logger.Log(nullptr, llInfo, "from the worker");
    done = true;
    // Queued, so the exit runs inside exec() on the main thread, and the exit code is the 0 that
    // the check below expects.
    QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  });
  // A hang ends the loop with a failure code instead of blocking the test.
  QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(app.exec(), 0);
  // WaitInMainThread serves queued calls while it waits, so a worker still blocked inside
  // CallInMainThread can finish before the join.
  WaitInMainThread([&] { return done.load(); });
  worker.join();

  ASSERT_EQ(ran_on.size(), 100u);
  for (uint32_t id : ran_on) EXPECT_EQ(id, CurrentThreadID());
  ASSERT_EQ(handled_on.size(), 1u);
  EXPECT_EQ(handled_on[0], CurrentThreadID());
  RemoveQtMainThreadHandoff();
}

}  // namespace
}  // namespace mevolt
