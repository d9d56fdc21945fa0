// mevolt-convert's batch mode: the tasks of a batch file run through the
// driver (the encoder writes each output under a temporary name until it is
// finished), each ending recorded in the journal, one line for the whole batch while it
// runs and a summary at its end.
//
// Threads: every method runs on the driver's main thread (the encoder
// delivers its events there), so the run's records need no lock.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "batch/convert_command.h"
#include "batch/journal.h"
#include "mevolt/encoder.h"

namespace mevolt::tools {

struct TTaskOutcome {
  enum TKind { tkPending, tkFinished, tkFailed, tkSkipped, tkStopped };
  TKind kind = tkPending;
  std::string message;  // why the task failed; what a finished task's size limit or quality target reached
};

class TBatchRun {
 public:
  // Reads the batch file and the journal and chooses the tasks to run.
  // False with a message ("FILE:LINE: …" for a line that does not parse).
  bool Prepare(const TBatchCommand& ACommand, std::string& AMessage);
  const TBatchCommand& Command() const { return FCommand; }
  const std::vector<TTaskSpec>& Tasks() const { return FTasks; }
  const TJournal& Journal() const { return FJournal; }
  // The tasks to run (from 0, in the file's order): all, the one of --task,
  // or with --resume those not done.
  const std::vector<int>& TasksToRun() const { return FRunOrder; }
  // The tasks to run in pieces (--chunks, the run's or their line's), apart
  // from TasksToRun, in the file's order.
  const std::vector<int>& ChunkedTasksToRun() const { return FChunkedOrder; }
  // A chunked task's ending (AIndex from 0): its outcome, and a failure's
  // entry in the journal (the join records a finished one).
  void ChunkedEnded(int AIndex, const TTerminateInfo& AInfo);
  // The tasks to run, in the file's order.
  std::vector<TTaskSpec> RunSpecs();
  // Folder modes: makes a task of each readable file of AFiles (sources below
  // the folder) that is not one already, and chooses the new ones to run:
  // those the journal does not record as done (with --resume or --watch) and,
  // when watching, not as failed on the same unchanged file. Prints how many
  // files were skipped as unreadable. AProblems ("NAME: reason") and the
  // files the system does not let us read are printed on standard error and
  // make the exit status 1. Needs the libraries.
  void AddFolderTasks(const std::vector<std::string>& AFiles, const std::vector<std::string>& AProblems = {});
  // Folder modes: whether a file is an output of the run or of an earlier one.
  bool IsOwnOutput(const std::string& AFileName) const;
  // The task number (from 1, in the file) of the ARunIndex-th spec of RunSpecs.
  int Number(size_t ARunIndex) const { return FRunOrder[ARunIndex] + 1; }
  // Notes each built task's media duration and, with more than one job, puts
  // the longest first. ANumbers: component index -> task number, kept right.
  void Order(TZADidaror& AEncoder, std::map<int, int>& ANumbers, int AJobs);
  // The whole batch's line, at most once a second; empty otherwise.
  std::string Progress(int ANumber, const TProgressInfo& AInfo);
  // Records the ending in the journal; the ending to report.
  TTerminateInfo Ended(int ANumber, const TTerminateInfo& AInfo);
  std::string BatchLine() const;
  // Prints the summary; the exit status (1 when a task did not finish).
  int Finish(int AStatus) const;

 private:
  struct TTaskRun {
    TTaskOutcome outcome;
    int64_t planned = 0;     // microseconds of media to convert
    int64_t converted = 0;   // microseconds converted so far
  };
  TBatchCommand FCommand;
  std::vector<TTaskSpec> FTasks;
  TJournal FJournal{""};
  std::vector<TTaskRun> FRuns;  // by task, in the file's order
  std::vector<int> FRunOrder;   // tasks to run (from 0), in the file's order
  std::vector<int> FChunkedOrder;  // chunked tasks to run (from 0), in the file's order
  std::set<std::string> FOwnOutputs;  // folder modes: outputs of this run and those the journal records
  std::multimap<std::string, int> FTasksOfSource;  // folder modes: source -> its tasks (from 0)
  bool ByFile() const { return !FCommand.folder.empty(); }  // journal entries named after the source
  void RemoveEntry(int AIndex) const;
  bool WriteEntry(int AIndex, const TJournalEntry& AEntry, std::string& AMessage) const;
  int FProblems = 0;  // folder modes: files and folders the system did not let us read
  std::chrono::steady_clock::time_point FStart;
  std::chrono::steady_clock::time_point FLastLine;
};

// Seconds as HH:MM:SS, for the time left.
std::string ClockText(int64_t ASeconds);

// Prints the summary of a batch; its exit status, 1 when a task did not finish.
int PrintBatchSummary(const std::vector<TTaskSpec>& ATasks, const std::vector<TTaskOutcome>& AOutcomes);

}  // namespace mevolt::tools
