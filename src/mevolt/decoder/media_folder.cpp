#include "mevolt/decoder/media_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "mevolt/runtime/format.h"
#include "mevolt/runtime/lav.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace fs = std::filesystem;

bool IsReadableMedia(const std::string& AFileName, std::string* AReason, TMediaFacts* AFacts) {
  auto fail = [AReason](const std::string& AText) {
    if (AReason) *AReason = AText;
    return false;
  };
  if (!lav::avformat_open_input) return fail("the codec libraries are not loaded");
  AVFormatContext* opened = nullptr;
  int ret = lav::avformat_open_input(&opened, AFileName.c_str(), nullptr, nullptr);
  if (ret < 0) return fail(ErrorToText(ret));
  lav::InputContextPtr context(opened);
  ret = lav::avformat_find_stream_info(context.get(), nullptr);
  if (ret < 0) return fail(ErrorToText(ret));
  TMediaFacts facts;
  bool media = false;
  for (unsigned i = 0; i < context->nb_streams; i++) {
    const AVMediaType type = context->streams[i]->codecpar->codec_type;
    media = media || type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO;
    facts.HasAudio = facts.HasAudio || type == AVMEDIA_TYPE_AUDIO;
  }
  if (context->duration != AV_NOPTS_VALUE) facts.Duration = context->duration;
  if (AFacts) *AFacts = facts;
  return media ? true : fail("it holds no audio or video");
}

namespace {

// A walk asks whether to stop at most this often while it lists a folder.
constexpr size_t kEntriesBetweenStopChecks = 256;

std::pair<uint64_t, uint64_t> Identity(const struct stat& AInfo) {
  return {static_cast<uint64_t>(AInfo.st_dev), static_cast<uint64_t>(AInfo.st_ino)};
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

TFolderWalk::TFolderWalk(const std::string& AFolder, const std::string& AExclude, std::function<bool()> AStopped)
    : FAskStop(std::move(AStopped)) {
  struct stat info {};
  // The excluded folder is known by what it is, whatever the spelling.
  if (!AExclude.empty() && stat(AExclude.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    FExclude = Identity(info);
    FHasExclude = true;
  }
  // The folder named by the caller is walked even when it is a link.
  if (stat(AFolder.c_str(), &info) != 0) {
    FProblems.push_back(AFolder + ": " + std::strerror(errno));
    return;
  }
  // The root is walked even when it is the excluded folder (outputs written
  // into the source folder itself): only folders below it are left out.
  FEntered.insert(Identity(info));
  Enter(AFolder);
}

bool TFolderWalk::AskStopped() {
  if (!FStopped && FAskStop && FAskStop()) {
    FStopped = true;
    FLevels.clear();
  }
  return FStopped;
}

void TFolderWalk::Enter(const std::string& APath) {
  std::unique_ptr<DIR, DirCloser> folder(opendir(APath.c_str()));
  // A folder the system does not let us list is said, with its reason.
  if (!folder) {
    FProblems.push_back(APath + ": " + std::strerror(errno));
    return;
  }
  TLevel level;
  level.Path = APath;
  const std::string prefix = APath.empty() || APath.back() == '/' ? APath : APath + "/";
  for (size_t count = 1;; count++) {
    if (count % kEntriesBetweenStopChecks == 0 && AskStopped()) return;
    errno = 0;
    const dirent* item = readdir(folder.get());
    if (!item) {
      if (errno != 0) FProblems.push_back(APath + ": " + std::strerror(errno));
      break;
    }
    const std::string name = item->d_name;
    if (name.empty() || name[0] == '.') continue;
    const std::string path = prefix + name;
    struct stat info {};
    bool folder_entry = item->d_type == DT_DIR;
    bool file_entry = item->d_type == DT_REG;
    if (item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) {
      if (lstat(path.c_str(), &info) != 0) continue;
      if (S_ISLNK(info.st_mode)) {
        // A link: to a file it is the file; to a folder it is not followed.
        if (stat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
          FLinksLeftOut.push_back(path);
          continue;
        }
      }
      folder_entry = S_ISDIR(info.st_mode);
      file_entry = S_ISREG(info.st_mode);
    }
    if (folder_entry)
      level.Entries.push_back({name + "/", true});
    else if (file_entry)
      level.Entries.push_back({name, false});
  }
  std::sort(level.Entries.begin(), level.Entries.end(),
            [](const TEntry& a, const TEntry& b) { return a.Key < b.Key; });
  FLevels.push_back(std::move(level));
}

bool TFolderWalk::Next(std::string& AFile) {
  while (!FLevels.empty()) {
    if (AskStopped()) return false;
    TLevel& level = FLevels.back();
    if (level.Next >= level.Entries.size()) {
      FLevels.pop_back();
      continue;
    }
    const TEntry entry = level.Entries[level.Next++];
    const std::string prefix = level.Path.empty() || level.Path.back() == '/' ? level.Path : level.Path + "/";
    if (!entry.Folder) {
      AFile = prefix + entry.Key;
      return true;
    }
    const std::string path = prefix + entry.Key.substr(0, entry.Key.size() - 1);
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (FHasExclude && Identity(info) == FExclude) continue;
    // Never into a folder already walked.
    if (!FEntered.insert(Identity(info)).second) continue;
    Enter(path);
  }
  return false;
}

std::vector<std::string> FilesBelow(const std::string& AFolder, const std::string& AExclude,
                                    std::vector<std::string>* AProblems, const std::function<bool()>& AStopped,
                                    std::vector<std::string>* ALinks) {
  std::vector<std::string> files;
  TFolderWalk walk(AFolder, AExclude, AStopped);
  for (std::string file; walk.Next(file);) files.push_back(file);
  if (AProblems) {
    *AProblems = walk.Problems();
    std::sort(AProblems->begin(), AProblems->end());
  }
  if (ALinks) *ALinks = walk.LinksLeftOut();
  return files;
}

std::string LinksLeftOutLine(size_t ACount) {
  if (ACount == 0) return {};
  return ACount == 1 ? "left out 1 link to a folder: links to folders are not followed"
                     : Format("left out %d links to folders: links to folders are not followed", static_cast<int>(ACount));
}

TFolderScan SortReadable(const std::vector<std::string>& AFiles) {
  TFolderScan scan;
  for (const std::string& file : AFiles) {
    // Not media is one thing; a file the system does not let us read is another.
    if (access(file.c_str(), R_OK) != 0) {
      scan.Refused.push_back(file + ": " + std::strerror(errno));
      continue;
    }
    (IsReadableMedia(file) ? scan.Media : scan.Skipped).push_back(file);
  }
  return scan;
}

std::string MirroredFolder(const std::string& ASource, const std::string& ASourceRoot, const std::string& AOutputRoot) {
  const fs::path relative = fs::path(ASource).parent_path().lexically_relative(ASourceRoot);
  // A source outside the root (or the root itself) lands in the output root.
  if (relative.empty() || relative == "." || *relative.begin() == "..") return fs::path(AOutputRoot).string();
  return (fs::path(AOutputRoot) / relative).lexically_normal().string();
}

TFileStamp FileStampOf(const std::string& AFileName) {
  struct stat info {};
  if (stat(AFileName.c_str(), &info) != 0) return {};
  return {static_cast<int64_t>(info.st_size),
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

TFolderWatch::TFolderWatch(std::string AFolder, std::chrono::milliseconds ASettle, std::string AExclude,
                           std::function<bool()> AStopped)
    : FFolder(std::move(AFolder)), FSettle(ASettle), FExclude(std::move(AExclude)), FStopped(std::move(AStopped)) {}

std::vector<std::string> TFolderWatch::Poll(const std::function<bool(const std::string&)>& AIgnore,
                                            TClock::time_point ANow) {
  std::vector<std::string> settled;
  std::map<std::string, TSeen> seen;
  std::vector<std::string> problems, links;
  const std::vector<std::string> files = FilesBelow(FFolder, FExclude, &problems, FStopped, &links);
  // A listing cut short by a stop tells nothing of the files it did not reach.
  if (FStopped && FStopped()) return settled;
  for (const std::string& file : files) {
    if (AIgnore && AIgnore(file)) continue;
    const TFileStamp stamp = FileStampOf(file);
    if (stamp.Size < 0) continue;
    auto known = FSeen.find(file);
    TSeen entry = known != FSeen.end() ? known->second : TSeen{stamp, ANow, false};
    if (!(entry.Stamp == stamp)) entry = {stamp, ANow, false};
    if (!entry.GivenOut && ANow - entry.Since >= FSettle) {
      entry.GivenOut = true;
      settled.push_back(file);
    }
    seen.emplace(file, entry);
  }
  // A file that went away and comes back is a new arrival.
  FSeen = std::move(seen);
  // Each problem is told once, while it lasts.
  FNewProblems.clear();
  std::set<std::string> lasting(problems.begin(), problems.end());
  for (const std::string& problem : lasting)
    if (!FProblems.count(problem)) FNewProblems.push_back(problem);
  FProblems = std::move(lasting);
  FNewLinks.clear();
  std::set<std::string> met(links.begin(), links.end());
  for (const std::string& link : met)
    if (!FLinks.count(link)) FNewLinks.push_back(link);
  FLinks = std::move(met);
  return settled;
}

}  // namespace mevolt
