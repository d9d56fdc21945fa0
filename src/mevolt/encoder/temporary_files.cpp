#include "mevolt/encoder/temporary_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace mevolt {

namespace fs = std::filesystem;

namespace {

// The first line of every mark; what follows names the marked file.
constexpr const char* kMarkTitle = "mevolt temporary file";
constexpr const char* kMarkSuffix = ".owner";
// A mark is a few dozen bytes: anything larger is somebody else's file.
constexpr off_t kLargestMark = 4096;

fs::path MarkOf(const fs::path& AFile) { return fs::path(AFile.string() + kMarkSuffix); }

std::string HostName() {
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  return host[0] ? host : "localhost";
}

// What a mark says of the file it marks; without one, that its file is
// being made (device and inode 0).
std::string MarkText(const std::optional<struct stat>& AFile) {
  char text[512];
  std::snprintf(text, sizeof(text), "%s\n%llu %llu\n%s %ld\n", kMarkTitle,
                static_cast<unsigned long long>(AFile ? AFile->st_dev : 0),
                static_cast<unsigned long long>(AFile ? AFile->st_ino : 0), HostName().c_str(),
                static_cast<long>(getpid()));
  return text;
}

// What the open file AFd is: a mark of this program's that names AFile (as
// lstat describes it), one whose file was still being made when its run
// ended, or neither.
enum TMarkOf { moNeither, moFile, moMaking };
TMarkOf WhatMarks(int AFd, const struct stat& AFile) {
  struct stat mark {};
  if (fstat(AFd, &mark) != 0 || !S_ISREG(mark.st_mode) || mark.st_size > kLargestMark) return moNeither;
  std::string text(static_cast<size_t>(mark.st_size), '\0');
  if (pread(AFd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return moNeither;
  unsigned long long dev = 0, ino = 0;
  char title[64] = {};
  if (std::sscanf(text.c_str(), "%63[^\n]\n%llu %llu", title, &dev, &ino) != 3 || std::strcmp(title, kMarkTitle) != 0)
    return moNeither;
  if (dev == 0 && ino == 0) return moMaking;
  return dev == AFile.st_dev && ino == AFile.st_ino ? moFile : moNeither;
}

bool MarksFile(int AFd, const struct stat& AFile) { return WhatMarks(AFd, AFile) == moFile; }

// Whether AFile, beside a mark (AMarkFd) whose run ended while it made the
// file, is that file: empty, and made after the mark was written.
bool MadeUnderMark(int AMarkFd, const struct stat& AFile) {
  struct stat mark {};
  if (fstat(AMarkFd, &mark) != 0 || AFile.st_size != 0) return false;
  return AFile.st_mtim.tv_sec > mark.st_mtim.tv_sec ||
         (AFile.st_mtim.tv_sec == mark.st_mtim.tv_sec && AFile.st_mtim.tv_nsec >= mark.st_mtim.tv_nsec);
}

// Whether the open file AFd is a mark of this program's at all.
bool IsMark(int AFd) {
  struct stat mark {};
  if (fstat(AFd, &mark) != 0 || !S_ISREG(mark.st_mode) || mark.st_size > kLargestMark) return false;
  char title[64] = {};
  const ssize_t n = pread(AFd, title, sizeof(title) - 1, 0);
  return n > 0 && std::strncmp(title, kMarkTitle, std::strlen(kMarkTitle)) == 0 &&
         title[std::strlen(kMarkTitle)] == '\n';
}

// Removes the temporary file that the mark AMark names, and the mark, when
// no one holds the mark; a mark alone when the file it names became AFinal
// (a run killed between the rename and the mark's removal). Anything not
// exactly so is left as it is.
void RemoveIfLeft(const fs::path& AMark, const fs::path& AFinal) {
  const int fd = open(AMark.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  struct stat locked {}, current {};
  // Held by its writer: the file is being written.
  if (!IsMark(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &locked) != 0 ||
      lstat(AMark.c_str(), &current) != 0 || locked.st_ino != current.st_ino || locked.st_dev != current.st_dev) {
    close(fd);
    return;
  }
  const std::string mark_name = AMark.string();
  const fs::path file = mark_name.substr(0, mark_name.size() - std::strlen(kMarkSuffix));
  struct stat marked {}, final {};
  const bool file_there = lstat(file.c_str(), &marked) == 0;
  const TMarkOf mark_of = file_there && S_ISREG(marked.st_mode) ? WhatMarks(fd, marked) : moNeither;
  if (mark_of == moFile || (mark_of == moMaking && MadeUnderMark(fd, marked))) {
    unlink(file.c_str());
    unlink(AMark.c_str());
  } else if (!file_there && WhatMarks(fd, marked) == moMaking) {
    // Its run ended before it made the file.
    unlink(AMark.c_str());
  } else if (lstat(AFinal.c_str(), &final) == 0 && MarksFile(fd, final)) {
    unlink(AMark.c_str());
  }
  close(fd);
}

// The marks in AFolder, as a listing of it shows them. A batch writes
// thousands of outputs into one folder: it is listed once a minute at most,
// not once per output, which would cost the square of the outputs; a run
// killed meanwhile leaves marks that the next listing finds. AFresh: whether
// this call listed it. Any thread.
std::vector<fs::path> MarksIn(const fs::path& AFolder, bool& AFresh) {
  constexpr std::chrono::minutes kListedFor{1};
  struct TListing {
    std::chrono::steady_clock::time_point Listed;
    std::vector<fs::path> Marks;
  };
  static std::mutex lock;
  static std::unordered_map<std::string, TListing> listings;
  const auto now = std::chrono::steady_clock::now();
  const std::string end = std::string(kMarkSuffix);
  std::lock_guard guard(lock);
  TListing& listing = listings[AFolder.string()];
  AFresh = listing.Listed.time_since_epoch().count() == 0 || now - listing.Listed > kListedFor;
  if (AFresh) {
    listing = TListing{now, {}};
    std::error_code ec;
    for (fs::directory_iterator it(AFolder, ec), last; !ec && it != last; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() > end.size() && name[0] == '.' && name.find(".part-") != std::string::npos &&
          name.compare(name.size() - end.size(), end.size(), end) == 0)
        listing.Marks.push_back(it->path());
    }
  }
  return listing.Marks;
}

// The final name whose temporary the mark AMark marks
// (".NAME.part-TAG.EXT.owner" -> "NAME.EXT"); empty when it is not so named.
fs::path FinalOf(const fs::path& AMark) {
  std::string name = AMark.filename().string();
  name.resize(name.size() - std::strlen(kMarkSuffix));
  const size_t part = name.rfind(".part-");
  const size_t ext = name.rfind('.');
  if (part == std::string::npos || part < 2 || ext <= part) return {};
  return AMark.parent_path() / (name.substr(1, part - 1) + name.substr(ext));
}

}  // namespace

fs::path TemporaryNameFor(const fs::path& AFinal, const std::string& ATag) {
  return AFinal.parent_path() / ("." + AFinal.stem().string() + ".part-" + ATag + AFinal.extension().string());
}

TTemporaryFile::~TTemporaryFile() { Release(); }

bool TTemporaryFile::Claim(const fs::path& AFile, std::string& AError) {
  Release();
  // The mark comes first, held and saying that its file is being made: a
  // run killed at any moment leaves a file that a mark names, or a mark
  // alone, never a temporary that nothing shows to be ours.
  const fs::path mark_path = MarkOf(AFile);
  const std::string making = MarkText(std::nullopt);
  // Written and locked before it takes its name, where the file system
  // allows: no one ever finds the mark empty, not even after a kill.
  int mark = open(mark_path.parent_path().empty() ? "." : mark_path.parent_path().c_str(),
                  O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (mark >= 0) {
    char self[64];
    std::snprintf(self, sizeof(self), "/proc/self/fd/%d", mark);
    if (flock(mark, LOCK_EX | LOCK_NB) != 0 ||
        write(mark, making.data(), making.size()) != static_cast<ssize_t>(making.size()) ||
        linkat(AT_FDCWD, self, AT_FDCWD, mark_path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      const int code = errno;
      close(mark);
      AError = mark_path.string() + ": " + std::strerror(code);
      errno = code;
      return false;
    }
  } else {
    mark = open(mark_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (mark < 0 || flock(mark, LOCK_EX | LOCK_NB) != 0 ||
        write(mark, making.data(), making.size()) != static_cast<ssize_t>(making.size())) {
      const int code = errno;
      if (mark >= 0) {
        unlink(mark_path.c_str());
        close(mark);
      }
      AError = mark_path.string() + ": " + std::strerror(code);
      errno = code;
      return false;
    }
  }
  const int file = open(AFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  struct stat made {};
  const std::string text = file >= 0 && fstat(file, &made) == 0 ? MarkText(made) : std::string();
  // Written over the first text in one go, never cut (it is never shorter).
  if (text.size() < making.size() ||
      pwrite(mark, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    const int code = errno;
    if (file >= 0) {
      close(file);
      unlink(AFile.c_str());
    }
    unlink(mark_path.c_str());
    close(mark);
    AError = AFile.string() + ": " + std::strerror(code);
    errno = code;
    return false;
  }
  close(file);
  FPath = AFile;
  FMarkFd = mark;
  return true;
}

bool TTemporaryFile::ClaimFor(const fs::path& AFinal, const std::string& ATag, std::string& AError) {
  for (int n = 1; n <= 100; n++) {
    const std::string tag = n == 1 ? ATag : ATag + "-" + std::to_string(n);
    if (Claim(TemporaryNameFor(AFinal, tag), AError)) return true;
    // A file of that name that is not ours stays as it is; the next name is tried.
    if (errno != EEXIST) return false;
  }
  return false;
}

void TTemporaryFile::Release() {
  if (FMarkFd < 0) return;
  // Removed before the lock goes, so that no one finds the mark unheld.
  unlink(MarkOf(FPath).c_str());
  close(FMarkFd);
  FMarkFd = -1;
}

void RemoveLeftTemporaries(const fs::path& AFinal) {
  const std::string prefix = "." + AFinal.stem().string() + ".part-";
  const std::string end = AFinal.extension().string() + kMarkSuffix;
  bool fresh = false;
  for (const fs::path& mark : MarksIn(AFinal.parent_path(), fresh)) {
    const std::string name = mark.filename().string();
    if (name.size() > prefix.size() + end.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - end.size(), end.size(), end) == 0)
      RemoveIfLeft(mark, AFinal);
    // A new listing also takes what killed runs left of the folder's other
    // outputs: a task a resumed batch skips as done may have left its mark
    // between the rename and the mark's removal, and is not written again.
    else if (fresh)
      if (const fs::path final = FinalOf(mark); !final.empty()) RemoveIfLeft(mark, final);
  }
}

}  // namespace mevolt
