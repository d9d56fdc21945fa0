// A manual-reset event: once set it stays set, releasing every waiter, until
// it is reset. The engine's run, termination and pause controls are such
// events; any thread may set, reset or wait on one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace mevolt {

class TManualResetEvent {
 public:
  explicit TManualResetEvent(bool ASignalled = true) : FSignalled(ASignalled) {}
  TManualResetEvent(const TManualResetEvent&) = delete;
  TManualResetEvent& operator=(const TManualResetEvent&) = delete;

  void Set() {
    {
      std::lock_guard lock(FLock);
      FSignalled = true;
    }
    FChanged.notify_all();
  }
  void Reset() {
    std::lock_guard lock(FLock);
    FSignalled = false;
  }
  bool IsSet() const {
    std::lock_guard lock(FLock);
    return FSignalled;
  }
  // Blocks until the event is set.
  void Wait() {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FSignalled; });
  }
  // True when the event was set within ATimeout.
  bool WaitFor(std::chrono::milliseconds ATimeout) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, ATimeout, [this] { return FSignalled; });
  }

 private:
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  bool FSignalled;  // guarded by FLock
};

}  // namespace mevolt
