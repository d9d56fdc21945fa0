#include "mevolt/qt/main_thread_qt.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <atomic>

#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/main_thread.h"

namespace mevolt {

namespace {

// Lives on the main thread, as a child of the application object; queued
// invocations addressed to it run in the main thread's event loop.
class TMainThreadPump : public QObject {
 public:
  explicit TMainThreadPump(QObject* AParent) : QObject(AParent) {}

  ~TMainThreadPump() override {
    // Waits for a wake-up in flight, so no worker still addresses this object.
    SetMainThreadWakeup(nullptr);
  }

  // Any thread: asks the event loop for one drain. Calls queued while a drain
  // is already asked for are served by that drain.
  void Wake() {
    if (FDrainAsked.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
  }

 private:
  // Main thread.
  void Drain() {
    // Cleared before draining: a call queued from now on asks for a new drain.
    FDrainAsked = false;
    DrainMainThreadQueue();
  }

  std::atomic<bool> FDrainAsked{false};
};

// Main thread only.
QPointer<TMainThreadPump> g_pump;

}  // namespace

void InstallQtMainThreadHandoff() {
  QCoreApplication* app = QCoreApplication::instance();
  MEVOLT_ASSERT(app && IsMainThread());
  if (g_pump) return;
  TMainThreadPump* pump = new TMainThreadPump(app);
  g_pump = pump;
  SetMainThreadWakeup([pump] { pump->Wake(); });
  pump->Wake();
}

void RemoveQtMainThreadHandoff() {
  MEVOLT_ASSERT(IsMainThread());
  delete g_pump.data();
}

}  // namespace mevolt
