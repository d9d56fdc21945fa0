// The journal of a batch: one small file per task in the state folder,
// written whole under a temporary name and then renamed, so that a reader
// sees the old entry or the new one and never half of one, and so that many
// processes on many machines record their tasks at once without sharing a
// file or a lock.
//
// A batch of many short tasks cannot wait for the disk at every ending (a
// wait of several milliseconds each, on the thread that hears the endings):
// its journal may write entries without that wait (ALater) and put them on
// the disk together now and then (Sync). An entry not yet on the disk
// survives a killed program (the system holds it); a power cut may lose the
// last ones, whose tasks then run again on --resume, their outputs being
// whole or absent either way.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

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
  std::string checksum;       // of the finished output's bytes, where it is kept (a chunked task's parts)
};

class TJournal {
 public:
  explicit TJournal(std::string AFolder) : FFolder(std::move(AFolder)) {}
  const std::string& Folder() const { return FFolder; }
  // Creates the folder; false with a message when it cannot be.
  bool Prepare(std::string& AMessage) const;
  // ATask counts from 0, in the order of the batch file.
  TJournalEntry Read(int ATask) const;
  bool Write(int ATask, const TJournalEntry& AEntry, std::string& AMessage, bool ALater = false) const;
  void Remove(int ATask) const;
  // The tasks of a folder have no stable number (files come and go): their
  // entries are named after their source file.
  TJournalEntry Read(const std::string& ASource) const;
  bool Write(const std::string& ASource, const TJournalEntry& AEntry, std::string& AMessage, bool ALater = false) const;
  void Remove(const std::string& ASource) const;
  // The output of every entry, finished or failed: files a folder's run wrote
  // itself and must not take for new sources.
  std::vector<std::string> Outputs() const;
  // The log of a task run elsewhere (a cluster's job element).
  std::string LogName(int ATask) const;
  // A part of a task cut into pieces ("piece-0003", "audio"): each part has
  // its own entry beside the task's, which records the joined output.
  TJournalEntry Read(int ATask, const std::string& APart) const;
  bool Write(int ATask, const std::string& APart, const TJournalEntry& AEntry, std::string& AMessage) const;
  void Remove(int ATask, const std::string& APart) const;
  // The log of a part run elsewhere.
  std::string LogName(int ATask, const std::string& APart) const;

  // Puts the entries written ALater since the last time on the disk, at
  // most once every AInterval (0: now); the caller's thread waits for it.
  void Sync(std::chrono::milliseconds AInterval = std::chrono::milliseconds(0)) const;

 private:
  std::string EntryName(int ATask) const;
  std::string EntryName(const std::string& ASource) const;
  std::string PartName(int ATask, const std::string& APart, const char* AExtension) const;
  TJournalEntry ReadEntry(const std::string& AFileName) const;
  bool WriteEntry(const std::string& AFileName, const TJournalEntry& AEntry, std::string& AMessage,
                  bool ALater = false) const;
  std::string FFolder;
  // Entries written and not yet put on the disk; when that was last done.
  mutable bool FUnsynced = false;
  mutable std::chrono::steady_clock::time_point FLastSync = std::chrono::steady_clock::now();
};

// The default state folder: next to the batch file, named after it.
std::string DefaultStateFolder(const std::string& ABatchFile);

// True when the entry says the task finished and its output is still there
// with the size recorded.
bool TaskIsDone(const TJournalEntry& AEntry, const TTaskSpec& ATask);

}  // namespace mevolt::tools
