// The files a batch's tasks read and write, for the checks made against the
// final names before anything runs: two tasks with one output, an output that
// another task reads, an input that another task writes. Each name is made
// local and canonical once, when its task is added, and kept in hash tables
// by canonical path and, for a file that exists, by device and inode (a hard
// link is another name of the same file), so that a check costs one look-up
// however long the list is. Private to the encoder component.
//
// Threads: any; one lock guards the tables, held only for a look-up or a
// change (the end of an auto-released task removes its files on the thread
// that releases it).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mevolt {

class TFFmpeg;

// The local file a name denotes: absolute, normalised, its links resolved as
// far as they exist, and the identity of the file when there is one.
struct TLocalFile {
  std::filesystem::path Path;  // empty: no file of this machine
  bool Exists = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  bool Empty() const { return Path.empty(); }
};

class TFinalNames {
 public:
  enum TRole { frInput, frOutput };

  // The local file behind AName; empty for what is no file of this machine
  // (another protocol, a pipe, the null device). AServed: the name is an
  // application stream of its task. The canonical form of each folder is
  // asked of the system once and remembered while the folder exists.
  TLocalFile Resolve(const std::string& AName, bool AServed = false);

  // Records AFile as an input or the output of ATask.
  void Add(const TFFmpeg* ATask, TRole ARole, const TLocalFile& AFile);
  // The tasks (other than AExcept) that have AFile in ARole, in no order.
  std::vector<const TFFmpeg*> Holders(const TLocalFile& AFile, TRole ARole, const TFFmpeg* AExcept = nullptr) const;
  // Forgets every file of ATask.
  void Remove(const TFFmpeg* ATask);
  void Clear();

 private:
  // The tasks that have a file in one role, each with how many times.
  using THolders = std::unordered_map<const TFFmpeg*, int>;
  struct TInodeHash {
    size_t operator()(const std::pair<dev_t, ino_t>& AKey) const {
      return std::hash<uint64_t>()(static_cast<uint64_t>(AKey.first) * 0x9E3779B97F4A7C15ull ^ AKey.second);
    }
  };
  static void Collect(const THolders* AHolders, const TFFmpeg* AExcept, std::vector<const TFFmpeg*>& AList);
  static void Drop(THolders& AHolders, const TFFmpeg* ATask);

  mutable std::mutex FLock;
  // By role: canonical path -> holders, and device and inode -> holders.
  std::array<std::unordered_map<std::string, THolders>, 2> FByPath;
  std::array<std::unordered_map<std::pair<dev_t, ino_t>, THolders, TInodeHash>, 2> FByInode;
  // The files each task added, with their role, so that its removal finds them.
  std::unordered_map<const TFFmpeg*, std::vector<std::pair<TRole, TLocalFile>>> FOfTask;
  // Folder as named -> its canonical form, for folders that exist.
  std::unordered_map<std::string, std::filesystem::path> FFolders;
};

}  // namespace mevolt
