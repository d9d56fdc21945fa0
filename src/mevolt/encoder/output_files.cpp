// Writing a task's output files: the checks of a new output's folder, the
// temporary name the run writes under, and what becomes of that file when
// the run has ended (its final name, a kept part, or nothing).
//
// Threads: PlanOutputFile runs on the builder's thread before the run;
// SettleOutput on the thread that ends the task, after the run has closed
// its files; the names are read by the owner after the end notice.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mevolt/encoder/output_paths.h"
#include "mevolt/encoder/task.h"
#include "mevolt/encoder/temporary_files.h"
#include "mevolt/engine/engine.h"
#include "mevolt/runtime/format.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace fs = std::filesystem;

std::filesystem::path LocalFilePath(const TFFmpeg& ATask, const std::string& AName) {
  if (AName.empty() || AName == "-" || ATask.ServesStream(AName)) return {};
  const std::string lib_name = FileNameToLib(AName);
  const char* proto = lav::avio_find_protocol_name(lib_name.c_str());
  if (!proto || std::strcmp(proto, "file") != 0) return {};
  std::error_code ec;
  // Absolute first: a bare name's folder is the current one.
  const fs::path path = fs::weakly_canonical(
      fs::absolute(fs::u8path(lib_name.compare(0, 5, "file:") == 0 ? lib_name.substr(5) : lib_name), ec), ec);
  if (ec || path == "/dev/null") return {};
  return path;
}

bool SameFile(const fs::path& A, const fs::path& B) {
  if (A.empty() || B.empty()) return false;
  if (A == B) return true;
  // Two spellings of one existing file (a hard link).
  std::error_code ec;
  return fs::equivalent(A, B, ec) && !ec;
}

namespace {

// Renames without replacing an existing file; errno set on failure.
bool RenameNoReplace(const fs::path& AFrom, const fs::path& ATo) {
  return renameat2(AT_FDCWD, AFrom.c_str(), AT_FDCWD, ATo.c_str(), RENAME_NOREPLACE) == 0;
}

// The name under which the N-th kept part of AFinal is kept (from 1):
// "NAME.partial.EXT", then "NAME.partial-2.EXT"...
fs::path KeptPartName(const fs::path& AFinal, int AN) {
  return AFinal.parent_path() /
         (AFinal.stem().string() + (AN == 1 ? ".partial" : ".partial-" + std::to_string(AN)) + AFinal.extension().string());
}
constexpr int kMaxKeptParts = 99;

// A kept part carries the final name it was written for, by which a later
// whole output knows it as its own.
constexpr const char* kPartialOfAttribute = "user.mevolt.partial-of";

void MarkKeptPart(const fs::path& AKept, const fs::path& AFinal) {
  const std::string final = AFinal.string();
  setxattr(AKept.c_str(), kPartialOfAttribute, final.data(), final.size(), 0);
}

// Once AFinal is whole, the parts that stopped runs kept of it go: files of
// a kept part's name that carry AFinal's mark, and nothing else (a file of
// that name the user made, or one kept where no marks are possible, stays).
void RemoveOwnKeptParts(const fs::path& AFinal) {
  const std::string final = AFinal.string();
  std::string mark(final.size() + 1, '\0');
  for (int n = 1; n <= kMaxKeptParts; n++) {
    const fs::path kept = KeptPartName(AFinal, n);
    const ssize_t got = lgetxattr(kept.c_str(), kPartialOfAttribute, mark.data(), mark.size());
    struct stat info {};
    if (got != static_cast<ssize_t>(final.size()) || mark.compare(0, final.size(), final) != 0 ||
        lstat(kept.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      continue;
    std::error_code ec;
    fs::remove(kept, ec);
  }
}

// Puts a finished file's data, and the folder entry naming it, on the disk.
void SyncFile(const fs::path& APath) {
  const int fd = open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

std::string TFFmpeg::OutputFolderRefusal(const std::string& AFileName) const {
  const fs::path path = LocalFilePath(*this, AFileName);
  if (path.empty()) return "";
  std::error_code ec;
  const fs::path folder = path.parent_path();
  const fs::file_status folder_status = fs::status(folder, ec);
  int code = 0;
  if (!fs::exists(folder_status))
    code = ENOENT;
  else if (!fs::is_directory(folder_status))
    code = ENOTDIR;
  else if (access(folder.c_str(), W_OK | X_OK) != 0)
    code = errno;
  // A folder's name with no container to guess is told as such by the opening.
  else if (fs::is_directory(path, ec) && lav::av_guess_format(nullptr, path.c_str(), nullptr))
    code = EISDIR;
  return code != 0 ? ErrorToText(AFileName, AVERROR(code)) : "";
}

void TFFmpeg::PlanOutputFile(int AIndex, const std::string& AFileName) {
  if (AIndex < 0) return;
  if (AIndex >= static_cast<int>(FOutputFiles.size())) FOutputFiles.resize(AIndex + 1);
  TOutputFileNames& names = FOutputFiles[AIndex];
  names = TOutputFileNames{AFileName, LocalFilePath(*this, AFileName), {}, {}, {}};
  if (names.Final.empty()) return;
  // A device, a pipe or a socket is written as it is: a rename would replace it.
  std::error_code ec;
  const fs::file_status status = fs::status(names.Final, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) return;
  // Hidden, beside the final file, so that the rename stays on one file system.
  const fs::path part = TemporaryNameFor(names.Final, std::to_string(getpid()));
  if (!Engine()->SetOutputPartName(AIndex, part.string())) return;
  names.Part = part;
  // A run killed before its end leaves its temporary file behind: those
  // that carry our mark are removed when the same output is written again.
  RemoveLeftTemporaries(names.Final);
}

void TFFmpeg::ClaimOutputParts() {
  if (FOutputsSettled) return;
  for (size_t i = 0; i < FOutputFiles.size(); i++) {
    TOutputFileNames& names = FOutputFiles[i];
    if (names.Part.empty() || names.Claim) continue;
    auto claim = std::make_shared<TTemporaryFile>();
    std::string error;
    // Unmarked, the file is still written; only never recognised afterwards.
    if (!claim->ClaimFor(names.Final, std::to_string(getpid()), error)) {
      GlobalLogger().Log(this, llWarning, "%s: the temporary file cannot be marked as ours: %s", names.FileName, error);
      continue;
    }
    if (claim->Path() != names.Part && Engine()->SetOutputPartName(static_cast<int>(i), claim->Path().string()))
      names.Part = claim->Path();
    names.Claim = std::move(claim);
  }
}

std::string TFFmpeg::OutputFileName(int AIndex) const {
  return AIndex >= 0 && AIndex < static_cast<int>(FOutputFiles.size()) ? FOutputFiles[AIndex].FileName : "";
}

std::string TFFmpeg::PartFileName(int AIndex) const {
  return AIndex >= 0 && AIndex < static_cast<int>(FOutputFiles.size()) ? FOutputFiles[AIndex].Part.string() : "";
}

std::string TFFmpeg::PartialFileName() const {
  for (const TOutputFileNames& names : FOutputFiles)
    if (!names.PartialName.empty()) return names.PartialName;
  return "";
}

std::string TFFmpeg::WithFinalNames(std::string AText) const {
  for (const TOutputFileNames& names : FOutputFiles) {
    if (names.Part.empty()) continue;
    const std::string part = names.Part.string();
    for (size_t at = AText.find(part); at != std::string::npos; at = AText.find(part, at + names.FileName.size()))
      AText.replace(at, part.size(), names.FileName);
  }
  return AText;
}

std::string TFFmpeg::SettleOutput(bool AStarted) {
  if (FOutputsSettled) return "";
  FOutputsSettled = true;
  const bool finished = Finished();
  const bool stopped = AStarted && !finished && !FatalException();
  // A described task that never ran has no engine, and nothing to settle.
  const std::shared_ptr<TCustomFFmpeg> engine = Engine();
  std::string failure;
  for (TOutputFileNames& names : FOutputFiles) {
    if (names.Part.empty()) continue;
    std::error_code ec;
    const fs::file_status status = fs::status(names.Part, ec);
    // The run ended before it created the file (stopped before its turn, or
    // failed while starting).
    if (!fs::exists(status)) continue;
    if (finished && failure.empty()) {
      SyncFile(names.Part);
      // The new file keeps the access rights of the one it replaces.
      struct stat old_file {};
      if (stat(names.Final.c_str(), &old_file) == 0) chmod(names.Part.c_str(), old_file.st_mode & 07777);
      const bool renamed = engine && engine->NoFileOverwrite() ? RenameNoReplace(names.Part, names.Final)
                                             : std::rename(names.Part.c_str(), names.Final.c_str()) == 0;
      if (renamed) {
        SyncFile(names.Final.parent_path());
        RemoveOwnKeptParts(names.Final);
        continue;
      }
      const int code = errno;
      failure = code == EEXIST ? Format("File \"%s\" already exists and is left as it is.", names.FileName)
                               : Format("%s: the finished output cannot be given its name: %s", names.FileName,
                                        std::strerror(code));
    } else if (stopped && fs::file_size(names.Part, ec) > 0 && !ec) {
      // What a stopped run wrote is kept (its trailer was written), under a
      // name that says it is not the whole output.
      for (int n = 1; n <= kMaxKeptParts; n++) {
        const fs::path kept = KeptPartName(names.Final, n);
        if (RenameNoReplace(names.Part, kept)) {
          names.PartialName = kept.string();
          MarkKeptPart(kept, names.Final);
          break;
        }
        if (errno != EEXIST) break;
      }
      if (!names.PartialName.empty()) continue;
      GlobalLogger().Log(this, llError, "%s: the part written before the stop cannot be kept: %s", names.FileName,
                         std::strerror(errno));
    }
    fs::remove(names.Part, ec);
  }
  if (!failure.empty()) {
    // The task failed: the parts of its other outputs go as well.
    for (TOutputFileNames& names : FOutputFiles) {
      std::error_code ec;
      if (!names.Part.empty()) fs::remove(names.Part, ec);
    }
    if (engine) engine->FailAfterRun(failure);
  }
  // The temporary files are named, kept or gone: their marks go.
  for (TOutputFileNames& names : FOutputFiles) names.Claim.reset();
  return failure;
}

void TFFmpeg::DiscardParts() {
  if (FOutputsSettled) return;
  for (TOutputFileNames& names : FOutputFiles) {
    std::error_code ec;
    if (!names.Part.empty()) fs::remove(names.Part, ec);
    names.Claim.reset();
  }
}

}  // namespace mevolt
