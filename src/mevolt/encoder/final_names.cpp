#include "mevolt/encoder/final_names.h"

#include <sys/stat.h>

#include <cstring>

#include "mevolt/runtime/lav.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace fs = std::filesystem;

TLocalFile TFinalNames::Resolve(const std::string& AName, bool AServed) {
  TLocalFile file;
  if (AName.empty() || AName == "-" || AServed) return file;
  const std::string lib_name = FileNameToLib(AName);
  const char* proto = lav::avio_find_protocol_name(lib_name.c_str());
  if (!proto || std::strcmp(proto, "file") != 0) return file;
  std::error_code ec;
  // Absolute first: a bare name's folder is the current one.
  const fs::path absolute =
      fs::absolute(fs::u8path(lib_name.compare(0, 5, "file:") == 0 ? lib_name.substr(5) : lib_name), ec);
  if (ec) return file;
  const fs::path name = absolute.filename();
  fs::path path;
  if (name.empty() || name == "." || name == "..") {
    path = fs::weakly_canonical(absolute, ec);
  } else {
    // The folder's canonical form is the costly part (a look at every
    // component): the many files of one folder share it.
    const std::string folder = absolute.parent_path().string();
    fs::path canonical;
    {
      std::lock_guard lock(FLock);
      if (auto known = FFolders.find(folder); known != FFolders.end()) canonical = known->second;
    }
    if (canonical.empty()) {
      canonical = fs::weakly_canonical(absolute.parent_path(), ec);
      if (ec) return file;
      // A folder still to be made could yet be made a link: only one that
      // exists is remembered.
      if (fs::is_directory(canonical, ec)) {
        std::lock_guard lock(FLock);
        FFolders.emplace(folder, canonical);
      }
      ec.clear();
    }
    path = canonical / name;
    // The name itself may be a link, to be followed as far as it leads.
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) path = fs::weakly_canonical(path, ec);
  }
  if (ec || path == "/dev/null") return file;
  file.Path = path;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    file.Exists = true;
    file.Device = info.st_dev;
    file.Inode = info.st_ino;
  }
  return file;
}

void TFinalNames::Add(const TFFmpeg* ATask, TRole ARole, const TLocalFile& AFile) {
  if (AFile.Empty()) return;
  std::lock_guard lock(FLock);
  FByPath[ARole][AFile.Path.string()][ATask]++;
  if (AFile.Exists) FByInode[ARole][{AFile.Device, AFile.Inode}][ATask]++;
  FOfTask[ATask].emplace_back(ARole, AFile);
}

void TFinalNames::Collect(const THolders* AHolders, const TFFmpeg* AExcept, std::vector<const TFFmpeg*>& AList) {
  if (!AHolders) return;
  for (const auto& [task, count] : *AHolders)
    if (task != AExcept) AList.push_back(task);
}

std::vector<const TFFmpeg*> TFinalNames::Holders(const TLocalFile& AFile, TRole ARole, const TFFmpeg* AExcept) const {
  std::vector<const TFFmpeg*> holders;
  if (AFile.Empty()) return holders;
  std::lock_guard lock(FLock);
  const auto& by_path = FByPath[ARole];
  if (auto it = by_path.find(AFile.Path.string()); it != by_path.end()) Collect(&it->second, AExcept, holders);
  // Another name of the same file: a hard link, or a spelling the folders
  // did not tell apart.
  if (AFile.Exists) {
    const auto& by_inode = FByInode[ARole];
    if (auto it = by_inode.find({AFile.Device, AFile.Inode}); it != by_inode.end())
      Collect(&it->second, AExcept, holders);
  }
  return holders;
}

void TFinalNames::Drop(THolders& AHolders, const TFFmpeg* ATask) {
  auto it = AHolders.find(ATask);
  if (it != AHolders.end() && --it->second <= 0) AHolders.erase(it);
}

void TFinalNames::Remove(const TFFmpeg* ATask) {
  std::lock_guard lock(FLock);
  auto files = FOfTask.find(ATask);
  if (files == FOfTask.end()) return;
  for (const auto& [role, file] : files->second) {
    auto& by_path = FByPath[role];
    if (auto it = by_path.find(file.Path.string()); it != by_path.end()) {
      Drop(it->second, ATask);
      if (it->second.empty()) by_path.erase(it);
    }
    if (!file.Exists) continue;
    auto& by_inode = FByInode[role];
    if (auto it = by_inode.find({file.Device, file.Inode}); it != by_inode.end()) {
      Drop(it->second, ATask);
      if (it->second.empty()) by_inode.erase(it);
    }
  }
  FOfTask.erase(files);
}

void TFinalNames::Clear() {
  std::lock_guard lock(FLock);
  for (auto& map : FByPath) map.clear();
  for (auto& map : FByInode) map.clear();
  FOfTask.clear();
  FFolders.clear();
}

}  // namespace mevolt
