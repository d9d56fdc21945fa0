/*
 * Holds one process-wide preview window factory behind a mutex, and makes each window by calling a
 * copy of it taken under the lock.
 */
#include "mevolt/runtime/preview_window.h"

#include <mutex>

namespace mevolt {
namespace {

struct TPreviewFactoryState {
  std::mutex Lock;  // guards Factory; never held while a window is made
  TPreviewWindowFactory Factory;
};

TPreviewFactoryState& State() {
  static TPreviewFactoryState state;
  return state;
}

}  // namespace

void SetPreviewWindowFactory(TPreviewWindowFactory AFactory) {
  std::lock_guard lock(State().Lock);
  State().Factory = std::move(AFactory);
}

std::unique_ptr<TPreviewWindow> CreatePreviewWindow() {
  TPreviewWindowFactory factory;
  {
    std::lock_guard lock(State().Lock);
    factory = State().Factory;
  }
  // The copy runs unlocked, so a factory may replace or remove the factory without deadlock; an
  // empty one gives null.
  return factory ? factory() : nullptr;
}

}  // namespace mevolt
