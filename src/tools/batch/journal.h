// The journal of a batch: one small file per task in the state folder,
// written whole under a temporary name and then renamed, so that a reader
// sees the old entry or the new one and never half of one, and so that many
// processes on many machines record their tasks at once without sharing a
// file or a lock.
#pragma once

#include <cstdint>
#include <string>

#include "batch/batch_file.h"

namespace mevolt::tools {

struct TJournalEntry {
  enum TState { jsNone, jsFinished, jsFailed };
  TState state = jsNone;
  std::string task;           // the task's line, to recognise it when the file has changed
  std::string output;         // the final name of the output
  int64_t size = -1;          // bytes of the finished output
  int64_t duration = -1;      // microseconds of media converted
  std::string message;        // why the task failed
};

class TJournal {
 public:
  explicit TJournal(std::string AFolder) : FFolder(std::move(AFolder)) {}
  const std::string& Folder() const { return FFolder; }
  // Creates the folder; false with a message when it cannot be.
  bool Prepare(std::string& AMessage) const;
  // ATask counts from 0, in the order of the batch file.
  TJournalEntry Read(int ATask) const;
  bool Write(int ATask, const TJournalEntry& AEntry, std::string& AMessage) const;
  void Remove(int ATask) const;
  // The log of a task run elsewhere (a cluster's job element).
  std::string LogName(int ATask) const;

 private:
  std::string EntryName(int ATask) const;
  std::string FFolder;
};

// The default state folder: next to the batch file, named after it.
std::string DefaultStateFolder(const std::string& ABatchFile);

// True when the entry says the task finished and its output is still there
// with the size recorded.
bool TaskIsDone(const TJournalEntry& AEntry, const TTaskSpec& ATask);

}  // namespace mevolt::tools
