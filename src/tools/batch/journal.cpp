/*
 * Keeps each task's outcome as a small file of key=value lines in the state folder, one file per
 * task number, per task part or per source path. The public Read, Write and Remove overloads only
 * turn their key into a file name and hand it to ReadEntry, WriteEntry or std::remove, so every
 * kind of entry shares one format. WriteEntry escapes each value onto one line, and FUnsynced
 * records whether a write skipped the disk wait, which Sync later settles with one flush.
 * TaskIsDone compares a read entry with a task and with the output's size on disk.
 */
#include "batch/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "mevolt/runtime.h"

namespace mevolt::tools {

namespace fs = std::filesystem;

namespace {

// Values stay on one line: a message may hold line breaks.
std::string Escape(const std::string& AText) {
  // The backslash is doubled before the line breaks are replaced, so a message that already holds
  // a backslash followed by n reads back as those two characters and not as a line break.
  std::string out;
  for (char c : AText) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// Reverses Escape: a backslash followed by n or r gives that line break, followed by any other
// character gives that character, and a lone backslash at the very end stays as it is.
std::string Unescape(const std::string& AText) {
  std::string out;
  for (size_t i = 0; i < AText.size(); i++) {
    if (AText[i] != '\\' || i + 1 == AText.size()) {
      out += AText[i];
      continue;
    }
    const char c = AText[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

}  // namespace

std::string DefaultStateFolder(const std::string& ABatchFile) {
  // Made absolute, so a relative batch path names one folder: "jobs/list.txt" run from /work gives
  // "/work/jobs/list.txt.state".
  return fs::absolute(fs::path(ABatchFile)).string() + ".state";
}

bool TJournal::Prepare(std::string& AMessage) const {
  std::error_code ec;
  fs::create_directories(FFolder, ec);
  // The error-code form reports a failure in AMessage instead of throwing; is_directory also
  // rejects the path when something other than a folder is there.
  if (ec || !fs::is_directory(FFolder)) {
    AMessage = FFolder + ": the state folder cannot be created: " + ec.message();
    return false;
  }
  // A folder that is there but may not be written is found now, by writing
  // in it, before any work whose record could not be kept.
  const std::string probe = (fs::path(FFolder) / (".probe-" + std::to_string(getpid()))).string();
  // O_EXCL makes open fail rather than reuse a file already there, and the process id in the name
  // keeps two processes on one machine from probing the same name.
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    AMessage = FFolder + ": the state folder cannot be written: " + std::strerror(errno);
    return false;
  }
  close(fd);
  // The probe is removed at once; only the success of open mattered.
  unlink(probe.c_str());
  return true;
}

std::string TJournal::EntryName(int ATask) const {
  char name[32];
  // %05d pads to five digits: task 7 is "task-00007.txt", so the names sort in task order up to
  // 99999.
  std::snprintf(name, sizeof(name), "task-%05d.txt", ATask);
  return (fs::path(FFolder) / name).string();
}

std::string TJournal::LogName(int ATask) const {
  char name[32];
  std::snprintf(name, sizeof(name), "task-%05d.log", ATask);
  return (fs::path(FFolder) / name).string();
}

// A hash of the source's name: entry names stay short whatever the depth of
// the tree, and the entry's output tells the rare collision apart.
std::string TJournal::EntryName(const std::string& ASource) const {
  uint64_t hash = 14695981039346656037ull;
  // Each byte is XORed into the 64-bit value, which is then multiplied, so a change in any byte of
  // the path changes the name; unsigned arithmetic wraps modulo 2^64.
  for (unsigned char c : ASource) hash = (hash ^ c) * 1099511628211ull;
  char name[40];
  // Sixteen zero-padded hex digits: every source name gives a 25-character file name.
  std::snprintf(name, sizeof(name), "file-%016llx.txt", static_cast<unsigned long long>(hash));
  return (fs::path(FFolder) / name).string();
}

std::string TJournal::PartName(int ATask, const std::string& APart, const char* AExtension) const {
  char name[32];
  std::snprintf(name, sizeof(name), "task-%05d.", ATask);
  // The part follows the task's prefix: task 3, part "piece-0003" and ".txt" give
  // "task-00003.piece-0003.txt", beside the task's own "task-00003.txt".
  return (fs::path(FFolder) / (name + APart + AExtension)).string();
}

TJournalEntry TJournal::Read(int ATask, const std::string& APart) const {
  return ReadEntry(PartName(ATask, APart, ".txt"));
}
bool TJournal::Write(int ATask, const std::string& APart, const TJournalEntry& AEntry, std::string& AMessage) const {
  return WriteEntry(PartName(ATask, APart, ".txt"), AEntry, AMessage);
}
void TJournal::Remove(int ATask, const std::string& APart) const {
  std::remove(PartName(ATask, APart, ".txt").c_str());
}
// The same name with ".log", which Outputs passes over.
std::string TJournal::LogName(int ATask, const std::string& APart) const { return PartName(ATask, APart, ".log"); }

TJournalEntry TJournal::Read(int ATask) const { return ReadEntry(EntryName(ATask)); }
TJournalEntry TJournal::Read(const std::string& ASource) const { return ReadEntry(EntryName(ASource)); }
bool TJournal::Write(int ATask, const TJournalEntry& AEntry, std::string& AMessage, bool ALater) const {
  return WriteEntry(EntryName(ATask), AEntry, AMessage, ALater);
}
bool TJournal::Write(const std::string& ASource, const TJournalEntry& AEntry, std::string& AMessage,
                     bool ALater) const {
  return WriteEntry(EntryName(ASource), AEntry, AMessage, ALater);
}
void TJournal::Remove(int ATask) const { std::remove(EntryName(ATask).c_str()); }
void TJournal::Remove(const std::string& ASource) const { std::remove(EntryName(ASource).c_str()); }

std::vector<std::string> TJournal::Outputs() const {
  std::vector<std::string> outputs;
  std::error_code ec;
  // A folder that cannot be listed sets ec and leaves the list empty. Every ".txt" entry counts,
  // task, source and part alike; logs and the write probe fail the suffix test.
  for (const auto& item : fs::directory_iterator(FFolder, ec)) {
    const std::string name = item.path().filename().string();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0) continue;
    const TJournalEntry entry = ReadEntry(item.path().string());
    if (!entry.output.empty()) outputs.push_back(entry.output);
  }
  return outputs;
}

TJournalEntry TJournal::ReadEntry(const std::string& AFileName) const {
  TJournalEntry entry;
  // A missing or unreadable file yields the default entry, state jsNone with size and duration -1,
  // which TaskIsDone rejects.
  std::ifstream in(AFileName);
  std::string line;
  while (std::getline(in, line)) {
    // Split at the first '=', so a value may hold '=' itself; lines without one are skipped, and
    // keys not handled below are ignored.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = Unescape(line.substr(eq + 1));
    if (key == "state")
      entry.state = value == "finished" ? TJournalEntry::jsFinished
                    : value == "failed" ? TJournalEntry::jsFailed
                                        : TJournalEntry::jsNone;
    else if (key == "task") entry.task = value;
    else if (key == "output") entry.output = value;
    else if (key == "size") entry.size = std::atoll(value.c_str());
    else if (key == "duration") entry.duration = std::atoll(value.c_str());
    else if (key == "message") entry.message = value;
    else if (key == "checksum") entry.checksum = value;
  }
  return entry;
}

bool TJournal::WriteEntry(const std::string& AFileName, const TJournalEntry& AEntry, std::string& AMessage,
                          bool ALater) const {
  // Every state but jsFinished is written as "failed", and the numbers need no escaping.
  std::string text = std::string("state=") + (AEntry.state == TJournalEntry::jsFinished ? "finished" : "failed") + "\n";
  text += "task=" + Escape(AEntry.task) + "\n";
  text += "output=" + Escape(AEntry.output) + "\n";
  text += "size=" + std::to_string(AEntry.size) + "\n";
  text += "duration=" + std::to_string(AEntry.duration) + "\n";
  text += "message=" + Escape(AEntry.message) + "\n";
  // Left out when empty, so it reads back as empty.
  if (!AEntry.checksum.empty()) text += "checksum=" + AEntry.checksum + "\n";
  // WriteWholeFile gets !ALater as its third argument, so a default write waits for the disk; an
  // empty result is taken as success.
  if (WriteWholeFile(AFileName, text, !ALater).empty()) {
    // Stays set until Sync: a later write that waited does not clear it, since earlier unwaited
    // ones may still be pending.
    FUnsynced = FUnsynced || ALater;
    return true;
  }
  AMessage = AFileName + ": the journal entry cannot be written";
  return false;
}

void TJournal::Sync(std::chrono::milliseconds AInterval) const {
  const auto now = std::chrono::steady_clock::now();
  // With nothing pending, or the last sync less than AInterval ago, returns at once; with the
  // default 0 the time test never holds, so pending entries are flushed.
  if (!FUnsynced || now - FLastSync < AInterval) return;
  // One call for all of them: the file system's pending writes, the entries'
  // among them, go to the disk together.
  const int fd = open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    // syncfs flushes the whole file system that holds the folder in one call; neither its result
    // nor a failed open is reported, and the flag is cleared either way.
    syncfs(fd);
    close(fd);
  }
  FUnsynced = false;
  FLastSync = std::chrono::steady_clock::now();
}

bool TaskIsDone(const TJournalEntry& AEntry, const TTaskSpec& ATask) {
  // The task's line and output name must match exactly: an edited batch line or a renamed output
  // makes the task run again.
  if (AEntry.state != TJournalEntry::jsFinished || AEntry.task != ATask.text || AEntry.output != ATask.output)
    return false;
  std::error_code ec;
  const auto size = fs::file_size(ATask.output, ec);
  // A missing output makes file_size fail and a truncated or replaced one differs in size; either
  // way the task is not done.
  return !ec && static_cast<int64_t>(size) == AEntry.size;
}

}  // namespace mevolt::tools
