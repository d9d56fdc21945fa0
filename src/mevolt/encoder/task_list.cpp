/*
 * Keeps the encoder's tasks in a vector of shared references, plus a map from each task's address
 * to its slot index, both guarded by one mutex. Add, Delete and Exchange update the map along with
 * the vector. Release empties a slot in place and drops its map entry. Delete and Clear move tasks
 * out under the lock and drop them only after unlocking. Bulk operations copy the non-empty slots
 * through Snapshot, then call each task with no lock held.
 */
#include "mevolt/encoder/task_list.h"

#include <utility>

namespace mevolt {

int TFFmpegList::Add(TFFmpegRef ATask) {
  std::lock_guard lock(FLock);
  const int index = static_cast<int>(FList.size());
  // A null task still takes a slot but gets no map entry, so IndexOf never finds it.
  if (ATask) FIndex[ATask.get()] = index;
  FList.push_back(std::move(ATask));
  return index;
}

// Takes no lock itself; Delete calls it while holding FLock. For example, after erasing slot 2 of
// five, the tasks from slots 3 and 4 move to 2 and 3, and their map entries are rewritten to
// match.
void TFFmpegList::Renumber(size_t AFrom) {
  for (size_t i = AFrom; i < FList.size(); i++)
    if (FList[i]) FIndex[FList[i].get()] = static_cast<int>(i);
}

TFFmpegRef TFFmpegList::Items(int AIndex) const {
  std::lock_guard lock(FLock);
  if (AIndex < 0 || AIndex >= static_cast<int>(FList.size())) return nullptr;
  return FList[AIndex];
}

int TFFmpegList::IndexOf(const TObject* ATask) const {
  // A null pointer returns -1 at once, without taking the lock.
  if (!ATask) return -1;
  std::lock_guard lock(FLock);
  const auto it = FIndex.find(ATask);
  return it != FIndex.end() ? it->second : -1;
}

int TFFmpegList::Count() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(FList.size());
}

void TFFmpegList::Delete(int AIndex) {
  TFFmpegRef task;
  {
    std::lock_guard lock(FLock);
    if (AIndex < 0 || AIndex >= static_cast<int>(FList.size())) return;
    // Moved into a variable declared outside the block, so the last reference drops after the
    // lock_guard has unlocked.
    task = std::move(FList[AIndex]);
    if (task) FIndex.erase(task.get());
    FList.erase(FList.begin() + AIndex);
    Renumber(AIndex);
  }
  // Freed here, outside the lock: its destructor stops and waits for it.
}

void TFFmpegList::Exchange(int AIndex1, int AIndex2) {
  std::lock_guard lock(FLock);
  const int n = static_cast<int>(FList.size());
  if (AIndex1 < 0 || AIndex1 >= n || AIndex2 < 0 || AIndex2 >= n) return;
  std::swap(FList[AIndex1], FList[AIndex2]);
  if (FList[AIndex1]) FIndex[FList[AIndex1].get()] = AIndex1;
  if (FList[AIndex2]) FIndex[FList[AIndex2].get()] = AIndex2;
}

TFFmpegRef TFFmpegList::Release(int AIndex) {
  std::lock_guard lock(FLock);
  if (AIndex < 0 || AIndex >= static_cast<int>(FList.size())) return nullptr;
  if (FList[AIndex]) FIndex.erase(FList[AIndex].get());
  // The slot stays in place but is now null, so Count and every other index are unchanged.
  return std::move(FList[AIndex]);
}

void TFFmpegList::Clear() {
  std::vector<TFFmpegRef> tasks;
  {
    std::lock_guard lock(FLock);
    tasks.swap(FList);
    FIndex.clear();
  }
  // One at a time, in list order, outside the lock.
  for (TFFmpegRef& t : tasks) t.reset();
}

std::vector<TFFmpegRef> TFFmpegList::Snapshot() const {
  std::lock_guard lock(FLock);
  std::vector<TFFmpegRef> tasks;
  // Empty slots are skipped, so ForEach never dereferences a null task.
  for (const TFFmpegRef& t : FList)
    if (t) tasks.push_back(t);
  return tasks;
}

void TFFmpegList::ForEach(const std::function<void(TFFmpeg&)>& AAction) const {
  // The references keep every task alive while the action runs on it, even
  // when its slot is released meanwhile.
  for (const TFFmpegRef& t : Snapshot()) AAction(*t);
}

void TFFmpegList::PauseAll() {
  ForEach([](TFFmpeg& t) { t.Pause(); });
}

void TFFmpegList::ResumeAll() {
  ForEach([](TFFmpeg& t) { t.Resume(); });
}

void TFFmpegList::StopOrTerminateAll(bool AWaitForStop) {
  ForEach([AWaitForStop](TFFmpeg& t) { t.StopOrTerminate(AWaitForStop); });
}

void TFFmpegList::SetPostHook(TPostHook AHook, bool AOn) {
  ForEach([AHook, AOn](TFFmpeg& t) {
    t.ChangePostHooks(AOn ? TPostHooks(AHook) : 0u, AOn ? 0u : TPostHooks(AHook));
  });
}

void TFFmpegList::SetPreviewInterval(int64_t AValue) {
  ForEach([AValue](TFFmpeg& t) { t.SetPreviewInterval(AValue); });
}

void TFFmpegList::SetReportInterval(int64_t AValue) {
  ForEach([AValue](TFFmpeg& t) { t.SetReportInterval(AValue); });
}

void TFFmpegList::SetReadTimeout(int32_t AValue) {
  ForEach([AValue](TFFmpeg& t) { t.SetReadTimeout(AValue); });
}

void TFFmpegList::SetWriteTimeout(int32_t AValue) {
  ForEach([AValue](TFFmpeg& t) { t.SetWriteTimeout(AValue); });
}

}  // namespace mevolt
