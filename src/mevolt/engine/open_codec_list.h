// The streams whose decoder or encoder is currently open, so that the end of a
// run can close whatever is still open whatever way the run ended.
//
// Every list of every engine is changed under one process-wide mutex: closing
// codecs at the end of one engine's run may overlap with another engine's run.
#pragma once

#include <list>
#include <mutex>

namespace mevolt {

// The one mutex of all open-codec lists.
std::mutex& OpenCodecListMutex();

template <typename T>
class TOpenCodecList {
 public:
  // Newest first.
  void Add(T* AItem) {
    std::lock_guard lock(OpenCodecListMutex());
    FItems.push_front(AItem);
  }
  // Removes the first entry of AItem; an item that is not listed is ignored.
  void Remove(T* AItem) {
    std::lock_guard lock(OpenCodecListMutex());
    for (auto it = FItems.begin(); it != FItems.end(); ++it) {
      if (*it == AItem) {
        FItems.erase(it);
        return;
      }
    }
  }
  // Empties the list, handing every item to ARelease under the mutex.
  template <typename F>
  void ReleaseAll(F&& ARelease) {
    std::lock_guard lock(OpenCodecListMutex());
    for (T* item : FItems) ARelease(item);
    FItems.clear();
  }
  size_t Count() const {
    std::lock_guard lock(OpenCodecListMutex());
    return FItems.size();
  }

 private:
  std::list<T*> FItems;  // borrowed records, guarded by OpenCodecListMutex()
};

}  // namespace mevolt
