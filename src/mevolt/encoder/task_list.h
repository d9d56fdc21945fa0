// TFFmpegList: the encoder's ordered list of tasks. A slot whose task was
// released stays in place, empty, so that the other tasks keep their indexes.
//
// Threads: the list changes shape (Add, Delete, Exchange, Clear) on the
// owner's thread while no batch works; slots are emptied by the release of a
// finished task on a termination thread, and read by the relays on
// conversion threads. FLock guards FList and is held only to read or change
// it: tasks are stopped, waited for and freed outside it.
//
// A task is shared: whoever works on it outside the lock holds a reference,
// so a task released meanwhile is freed when the last holder lets it go.
// Never let the last reference go on the task's own conversion thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "mevolt/encoder/task.h"

namespace mevolt {

using TFFmpegRef = std::shared_ptr<TFFmpeg>;

class TFFmpegList {
 public:
  TFFmpegList() = default;
  ~TFFmpegList() { Clear(); }
  TFFmpegList(const TFFmpegList&) = delete;
  TFFmpegList& operator=(const TFFmpegList&) = delete;

  int Add(TFFmpegRef ATask);
  // The task in a slot, or null when the slot is empty or out of range.
  TFFmpegRef Items(int AIndex) const;
  TFFmpeg* Get(int AIndex) const { return Items(AIndex).get(); }
  int IndexOf(const TObject* ATask) const;
  int Count() const;
  // Removes the entry; the task is freed once nobody holds it.
  void Delete(int AIndex);
  void Exchange(int AIndex1, int AIndex2);
  // Empties the slot; returns its task so that the caller frees it outside
  // any lock of its own.
  TFFmpegRef Release(int AIndex);
  // Frees every task and empties the list.
  void Clear();
  // Every task at the moment of the call.
  std::vector<TFFmpegRef> Snapshot() const;

  // Bulk operations over every task.
  void PauseAll();
  void ResumeAll();
  void StopOrTerminateAll(bool AWaitForStop);
  void SetPostHook(TPostHook AHook, bool AOn);
  void SetPreviewInterval(int64_t AValue);
  void SetReportInterval(int64_t AValue);
  void SetReadTimeout(int32_t AValue);
  void SetWriteTimeout(int32_t AValue);

 private:
  void ForEach(const std::function<void(TFFmpeg&)>& AAction) const;

  // Every slot's index by its task, so that a task's events find their slot
  // at once however long the list is. Guarded by FLock with FList.
  void Renumber(size_t AFrom);

  mutable std::mutex FLock;
  std::vector<TFFmpegRef> FList;  // guarded by FLock
  std::unordered_map<const TObject*, int> FIndex;  // guarded by FLock
};

}  // namespace mevolt
