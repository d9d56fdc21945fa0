#include "mevolt/decoder/media_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "mevolt/runtime/text_routines.h"
#include "mevolt/runtime/lav.h"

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

void CollectFiles(const fs::path& AFolder, const fs::path& AExclude, std::vector<std::string>& AFiles,
                  std::vector<std::string>* AProblems) {
  std::error_code ec;
  fs::directory_iterator it(AFolder, ec), end;
  // A folder the system does not let us list is said, with its reason.
  if (ec) {
    if (AProblems) AProblems->push_back(AFolder.string() + ": " + ec.message());
    return;
  }
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.filename().string().rfind('.', 0) == 0) continue;
    std::error_code kind_ec;
    if (it->is_directory(kind_ec)) {
      if (AExclude.empty() || fs::weakly_canonical(path, kind_ec) != AExclude)
        CollectFiles(path, AExclude, AFiles, AProblems);
    } else if (it->is_regular_file(kind_ec)) {
      AFiles.push_back(path.string());
    }
  }
  if (ec && AProblems) AProblems->push_back(AFolder.string() + ": " + ec.message());
}

}  // namespace

std::vector<std::string> FilesBelow(const std::string& AFolder, const std::string& AExclude,
                                    std::vector<std::string>* AProblems) {
  std::vector<std::string> files;
  std::error_code ec;
  const fs::path exclude = AExclude.empty() ? fs::path() : fs::weakly_canonical(AExclude, ec);
  CollectFiles(AFolder, exclude, files, AProblems);
  std::sort(files.begin(), files.end());
  if (AProblems) std::sort(AProblems->begin(), AProblems->end());
  return files;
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

TFolderWatch::TFolderWatch(std::string AFolder, std::chrono::milliseconds ASettle, std::string AExclude)
    : FFolder(std::move(AFolder)), FSettle(ASettle), FExclude(std::move(AExclude)) {}

std::vector<std::string> TFolderWatch::Poll(const std::function<bool(const std::string&)>& AIgnore,
                                            TClock::time_point ANow) {
  std::vector<std::string> settled;
  std::map<std::string, TSeen> seen;
  std::vector<std::string> problems;
  for (const std::string& file : FilesBelow(FFolder, FExclude, &problems)) {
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
  return settled;
}

}  // namespace mevolt
