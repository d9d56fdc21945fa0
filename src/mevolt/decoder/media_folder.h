// Folders of media files: the files below a folder that the libraries can
// read, the folder an output takes to mirror its source's place in a tree,
// and a watch that tells when a file arriving in a folder has stopped
// changing.
//
// Used by mevolt-convert's folder modes and by the application's folder drop
// and watch folder. Nothing here is tied to a thread: each object is used by
// one thread at a time, the caller's.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mevolt {

// What the look at a readable file tells of it, for planning a batch.
struct TMediaFacts {
  int64_t Duration = -1;  // microseconds, the container's; -1 when it does not say
  bool HasAudio = false;
};

// True when the libraries open the file, find its streams and at least one of
// them is audio or video. Needs the libraries loaded. AReason (optional)
// receives why not; AFacts (optional) what was found.
bool IsReadableMedia(const std::string& AFileName, std::string* AReason = nullptr, TMediaFacts* AFacts = nullptr);

// Walks the tree below a folder one file at a time, in path order, holding
// only the listings of the folders on the way down, never the whole tree.
// Names that begin with a dot (hidden files and folders, the temporary
// outputs of a batch, its state folder) are left out, and so is AExclude and
// what lies below it (an output folder inside the source tree). A link to a
// file counts as the file; a link to a folder is not followed, since it may
// lead back up the tree (a walk without end) or out of it, and what it leads
// to would be converted under another name or land where nobody asked; a
// folder reached twice all the same (a mount of the tree inside itself) is
// entered once. Pipes, sockets and devices are left alone. AStopped
// (optional) is asked between entries: once it says yes the walk ends.
class TFolderWalk {
 public:
  explicit TFolderWalk(const std::string& AFolder, const std::string& AExclude = std::string(),
                       std::function<bool()> AStopped = nullptr);
  // The next regular file; false at the end of the walk or after a stop.
  bool Next(std::string& AFile);
  bool Stopped() const { return FStopped; }
  // "FOLDER: reason" for each folder the system did not let us list, in the
  // order met.
  const std::vector<std::string>& Problems() const { return FProblems; }
  // The links to folders met and not followed, in the order met.
  const std::vector<std::string>& LinksLeftOut() const { return FLinksLeftOut; }

 private:
  struct TEntry {
    std::string Key;  // the name, with "/" after a folder's so that the walk goes in path order
    bool Folder = false;
  };
  struct TLevel {
    std::string Path;
    std::vector<TEntry> Entries;
    size_t Next = 0;
  };
  void Enter(const std::string& APath);
  bool AskStopped();
  std::function<bool()> FAskStop;
  std::vector<TLevel> FLevels;
  std::set<std::pair<uint64_t, uint64_t>> FEntered;  // device and inode of each folder entered
  std::pair<uint64_t, uint64_t> FExclude{0, 0};
  bool FHasExclude = false;
  bool FStopped = false;
  std::vector<std::string> FProblems;
  std::vector<std::string> FLinksLeftOut;
};

// Every regular file below AFolder, as TFolderWalk gives them, in one list.
// AProblems (optional) receives "FOLDER: reason" for each folder the system
// does not let us list, sorted; ALinks (optional) the links to folders left
// out.
std::vector<std::string> FilesBelow(const std::string& AFolder, const std::string& AExclude = std::string(),
                                    std::vector<std::string>* AProblems = nullptr,
                                    const std::function<bool()>& AStopped = nullptr,
                                    std::vector<std::string>* ALinks = nullptr);

// The line that tells how many links to folders a walk left out; empty for none.
std::string LinksLeftOutLine(size_t ACount);

struct TFolderScan {
  std::vector<std::string> Media;    // readable, in path order
  std::vector<std::string> Skipped;  // files the libraries cannot read
  std::vector<std::string> Refused;  // "FILE: reason": files the system does not let us read
};
// The files of AFiles sorted into readable and unreadable ones.
TFolderScan SortReadable(const std::vector<std::string>& AFiles);

// The folder that mirrors ASource's folder below AOutputRoot, ASource lying
// below ASourceRoot: "in/a/b/x.avi" with roots "in" and "out" gives "out/a/b".
std::string MirroredFolder(const std::string& ASource, const std::string& ASourceRoot, const std::string& AOutputRoot);

// What tells that a file changed: its size and modification time.
struct TFileStamp {
  int64_t Size = -1;  // -1: the file is not there
  int64_t ModifiedNs = 0;
  bool operator==(const TFileStamp&) const = default;
};
TFileStamp FileStampOf(const std::string& AFileName);

// Watches a folder by listing it now and then. A file is settled once its
// stamp has stayed the same for the settle time; each settled file is given
// out once, and again only after it has changed and settled anew. Files
// already there when the watch starts count as arriving then.
class TFolderWatch {
 public:
  using TClock = std::chrono::steady_clock;
  // AStopped (optional) ends a listing that is under way.
  TFolderWatch(std::string AFolder, std::chrono::milliseconds ASettle, std::string AExclude = std::string(),
               std::function<bool()> AStopped = nullptr);
  const std::string& Folder() const { return FFolder; }
  // How often to poll: a quarter of the settle time, within 0.1 s and 1 s.
  std::chrono::milliseconds PollInterval() const {
    return std::clamp(FSettle / 4, std::chrono::milliseconds(100), std::chrono::milliseconds(1000));
  }
  // Lists the tree; the files that settled since the last call, in path order.
  // AIgnore (optional) leaves out files the caller wrote itself.
  std::vector<std::string> Poll(const std::function<bool(const std::string&)>& AIgnore = nullptr,
                                TClock::time_point ANow = TClock::now());
  // The folders ("FOLDER: reason") the last Poll could not list and the one
  // before could.
  const std::vector<std::string>& NewProblems() const { return FNewProblems; }
  // The links to folders the last Poll left out and the one before did not meet.
  const std::vector<std::string>& NewLinksLeftOut() const { return FNewLinks; }

 private:
  struct TSeen {
    TFileStamp Stamp;
    TClock::time_point Since;
    bool GivenOut = false;
  };
  std::string FFolder;
  std::chrono::milliseconds FSettle;
  std::string FExclude;
  std::function<bool()> FStopped;
  std::map<std::string, TSeen> FSeen;
  std::set<std::string> FProblems;
  std::vector<std::string> FNewProblems;
  std::set<std::string> FLinks;
  std::vector<std::string> FNewLinks;
};

}  // namespace mevolt
