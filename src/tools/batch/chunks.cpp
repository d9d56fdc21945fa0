#include "batch/chunks.h"

#include <sys/xattr.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "batch/folder_tasks.h"
#include "mevolt/runtime.h"

namespace mevolt::tools {

namespace fs = std::filesystem;

namespace {

// The task as the component's plan takes it.
TChunkedConversion Conversion(const TTaskSpec& ATask) {
  TChunkedConversion conversion;
  conversion.inputs = ATask.inputs;
  conversion.output_options = ATask.output_options;
  conversion.output = ATask.output;
  conversion.seconds = ATask.chunks;
  return conversion;
}

// The task's text for the journal: its line in a batch file, else its words.
std::string TaskText(const TTaskSpec& ATask) {
  if (!ATask.text.empty()) return ATask.text;
  std::string text;
  for (const auto& input : ATask.inputs)
    text += (input.first.empty() ? "" : "-I " + QuotedWord(input.first) + " ") + "-i " + QuotedWord(input.second) + " ";
  if (!ATask.output_options.empty()) text += "-O " + QuotedWord(ATask.output_options) + " ";
  return text + "-o " + QuotedWord(ATask.output);
}

// A checksum of a file's bytes (64-bit FNV-1a, in hexadecimal); empty when
// it cannot be read. A finished part damaged later, even without a change of
// size, is known by it.
std::string FileChecksum(const std::string& AFileName) {
  std::ifstream in(AFileName, std::ios::binary);
  if (!in) return {};
  uint64_t hash = 14695981039346656037ull;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
    const std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got; i++) hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
    if (!in) break;
  }
  if (in.bad()) return {};
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string JournalPrefix(int ANumber) {
  char prefix[32];
  std::snprintf(prefix, sizeof(prefix), "task-%05d.", ANumber);
  return prefix;
}

}  // namespace

TChunkedTask::TChunkedTask(TTaskSpec ATask, int ANumber, TJournal AJournal)
    : FTask(std::move(ATask)), FNumber(ANumber), FJournal(std::move(AJournal)) {
  FTask.text = TaskText(FTask);
}

bool TChunkedTask::Plan(std::string& AMessage) {
  if (!FPlan.Plan(Conversion(FTask), FJournal.Folder(), JournalPrefix(FNumber), AMessage)) return false;
  return FJournal.Prepare(AMessage);
}

// What the journal keeps to recognise the part: the task and the piece's
// place, so that a changed task or another cut is never taken for it.
std::string TChunkedTask::PartDescription(size_t APart) const {
  return FTask.text + " | " + FPlan.PartDescription(APart);
}

void TChunkedTask::Forget() const {
  for (const TChunkPart& part : Parts()) {
    FJournal.Remove(FNumber, part.name);
    std::error_code ec;
    fs::remove(part.file, ec);
  }
}

bool TChunkedTask::PartIsDone(size_t APart) const {
  const TChunkPart& part = Parts()[APart];
  const TJournalEntry entry = FJournal.Read(FNumber, part.name);
  if (entry.state != TJournalEntry::jsFinished || entry.task != PartDescription(APart) || entry.output != part.file)
    return false;
  std::error_code ec;
  const auto size = fs::file_size(part.file, ec);
  if (ec || static_cast<int64_t>(size) != entry.size) return false;
  // Its bytes as they were written: a damaged part is made again.
  return !entry.checksum.empty() && FileChecksum(part.file) == entry.checksum;
}

bool TChunkedTask::IsJoined() const { return TaskIsDone(FJournal.Read(FNumber), FTask); }

namespace {

constexpr const char* kJoinedAttribute = "user.mevolt-convert.chunked";

// What the finished output's attribute holds: the task and the output's size.
std::string JoinedRecord(const TTaskSpec& ATask) {
  std::error_code ec;
  const auto size = fs::file_size(ATask.output, ec);
  return ec ? std::string() : ATask.text + "\n" + std::to_string(size);
}

}  // namespace

void TChunkedTask::MarkJoined() const {
  const std::string record = JoinedRecord(FTask);
  if (!record.empty()) setxattr(FTask.output.c_str(), kJoinedAttribute, record.data(), record.size(), 0);
}

bool TChunkedTask::WasJoinedBefore() const {
  const std::string record = JoinedRecord(FTask);
  if (record.empty()) return false;
  std::string kept(record.size() + 1, '\0');
  const ssize_t got = getxattr(FTask.output.c_str(), kJoinedAttribute, kept.data(), kept.size());
  return got == static_cast<ssize_t>(record.size()) && kept.compare(0, record.size(), record) == 0;
}

TTaskSpec TChunkedTask::PartSpec(size_t APart) const {
  const TChunkedConversion conversion = FPlan.PartConversion(APart);
  TTaskSpec spec = FTask;
  spec.chunks = 0;
  spec.inputs = conversion.inputs;
  spec.output_options = conversion.output_options;
  spec.output = conversion.output;
  return spec;
}

TTerminateInfo TChunkedTask::PartEnded(size_t APart, const TTerminateInfo& AInfo) const {
  const TChunkPart& part = Parts()[APart];
  // The encoder gave a finished part's file its name, or removed it.
  TTerminateInfo info = AInfo;
  TJournalEntry entry;
  entry.task = PartDescription(APart);
  entry.output = part.file;
  if (info.Finished && IsJoined()) {
    // A late run of a part (its node came back after the part was run again
    // elsewhere and the task joined): its file is not needed any more.
    std::error_code ec;
    fs::remove(part.file, ec);
    return info;
  }
  if (info.Finished) {
    entry.state = TJournalEntry::jsFinished;
    std::error_code ec;
    const auto size = fs::file_size(part.file, ec);
    entry.size = ec ? -1 : static_cast<int64_t>(size);
    entry.checksum = FileChecksum(part.file);
  } else if (info.Exception) {
    // A second run of the part (a cluster's element run again) may have
    // finished it meanwhile: its entry stands.
    if (PartIsDone(APart)) return info;
    entry.state = TJournalEntry::jsFailed;
    entry.message = info.ExceptionMsg;
  } else {
    return info;  // stopped: a resumed run makes it again
  }
  std::string message;
  if (!FJournal.Write(FNumber, part.name, entry, message)) info = {AInfo.TaskIndex, false, true, message};
  return info;
}

bool TChunkedTask::Join(std::string& AMessage) const {
  for (size_t i = 0; i < Parts().size(); i++)
    if (!PartIsDone(i)) {
      AMessage = FTask.output + ": the " + PartLabel(i) + " is not finished; nothing was joined";
      return false;
    }
  if (!FPlan.Join(AMessage)) return false;
  TJournalEntry entry;
  entry.state = TJournalEntry::jsFinished;
  entry.task = FTask.text;
  entry.output = FTask.output;
  std::error_code ec;
  const auto size = fs::file_size(FTask.output, ec);
  entry.size = ec ? -1 : static_cast<int64_t>(size);
  return FJournal.Write(FNumber, entry, AMessage);
}

void TChunkedTask::RemoveState() const {
  std::error_code ec;
  // The parts' files, entries and logs, and the temporary files of runs
  // killed before their parts' ends; the task's own entry and log stay.
  const std::string prefix = JournalPrefix(FNumber);
  const std::string own_entry = prefix + "txt", own_log = prefix + "log";
  std::vector<fs::path> left;
  for (const auto& item : fs::directory_iterator(FJournal.Folder(), ec)) {
    std::string name = item.path().filename().string();
    if (name == own_entry || name == own_log) continue;
    if (!name.empty() && name[0] == '.') name.erase(0, 1);
    if (name.rfind(prefix, 0) == 0) left.push_back(item.path());
  }
  for (const fs::path& file : left) fs::remove(file, ec);
  fs::remove(FJournal.Folder(), ec);  // only when empty
}

}  // namespace mevolt::tools
