// mevolt-convert's batch mode: the tasks of a batch file run through the
// driver (the encoder writes each output under a temporary name until it is
// finished), each ending recorded in the journal, one line for the whole batch while it
// runs and a summary at its end.
//
// The driver takes the tasks one at a time (NextTask) and may start the first
// while later ones are still being read: a folder's files are looked at one
// by one as they are taken, not all before the first task.
//
// Threads: every method runs on the driver's main thread (the encoder
// delivers its events there), so the run's records need no lock.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "batch/convert_command.h"
#include "batch/journal.h"
#include "mevolt/decoder.h"
#include "mevolt/encoder.h"

namespace mevolt::tools {

struct TTaskOutcome {
  // tkFinishedWithErrors: finished, its output lacking parts of its input.
  enum TKind { tkPending, tkFinished, tkFailed, tkSkipped, tkStopped, tkFinishedWithErrors };
  TKind kind = tkPending;
  // Why the task failed or finished with errors; what a finished task's size
  // limit or quality target reached.
  std::string message;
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
  // The next task to run, in the file's order: false after the last. Its
  // journal entry goes (a task that runs again has no result yet) and its
  // output's folder is made. With AProbe its first input is looked at
  // (AFacts; none when it cannot be read): its media length goes into the
  // batch's line. In the folder modes the next readable file becomes a task
  // here; after the last one, the files skipped are told. Needs the
  // libraries.
  bool NextTask(TTaskSpec& ASpec, int& ANumber, bool AProbe, std::optional<TMediaFacts>& AFacts);
  // Folder modes: the files of AFiles (sources below the folder) that
  // NextTask makes tasks of, one by one: each readable one that is not a
  // task already, to run unless the journal records it as done (with
  // --resume or --watch) or, when watching, as failed on the same unchanged
  // file. AProblems ("NAME: reason") and the files the system does not let
  // us read are printed on standard error and make the exit status 1.
  void AddFolderTasks(const std::vector<std::string>& AFiles, const std::vector<std::string>& AProblems = {});
  // Folder modes: whether a file is an output of the run or of an earlier one.
  bool IsOwnOutput(const std::string& AFileName) const;
  // The whole batch's line, at most once a second; empty otherwise.
  std::string Progress(int ANumber, const TProgressInfo& AInfo);
  // Records the ending in the journal; the ending to report.
  TTerminateInfo Ended(int ANumber, const TTerminateInfo& AInfo);
  std::string BatchLine() const;
  // Prints the summary; the exit status (1 when a task did not finish, 3 when
  // all did and some with errors).
  int Finish(int AStatus) const;

 private:
  struct TTaskRun {
    TTaskOutcome outcome;
    int64_t planned = 0;     // microseconds of media to convert
    int64_t converted = 0;   // microseconds converted so far
  };
  // The batch's line, its sums kept as tasks come, run and end, so that it
  // costs the same however long the batch is.
  struct TLineSums {
    int64_t tasks = 0;          // counted in the line
    int64_t done = 0;           // of them, no longer pending
    double known = 0;           // microseconds of the tasks whose length is known
    double known_done = 0;      // of them, converted
    int64_t known_tasks = 0;
    double unknown_done = 0;    // shares converted of the tasks of unknown length
    int64_t unknown_tasks = 0;
  } FLine;
  // Adds task AIndex's share to the line (ASign 1), or takes it away (-1).
  void Count(int AIndex, int ASign);
  // Changes a task's run, keeping the line's sums right.
  void Change(int AIndex, const std::function<void(TTaskRun&)>& AChange);
  TBatchCommand FCommand;
  std::vector<TTaskSpec> FTasks;
  TJournal FJournal{""};
  std::vector<TTaskRun> FRuns;  // by task, in the file's order
  std::vector<int> FRunOrder;   // tasks to run (from 0), in the file's order
  size_t FTaken = 0;            // of FRunOrder, taken by NextTask
  std::vector<std::string> FCandidates;  // folder modes: files NextTask looks at
  size_t FLookedAt = 0;                  // of FCandidates
  std::vector<std::string> FSkipped;     // folder modes: files the libraries cannot read
  // Folder modes: the next file of FCandidates that becomes a task to run;
  // its index, -1 after the last.
  int NextFolderTask(std::optional<TMediaFacts>& AFacts);
  void Refuse(const std::string& AProblem);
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

// Prints the summary of a batch; its exit status, 1 when a task did not
// finish, 3 when every task finished and some with errors.
int PrintBatchSummary(const std::vector<TTaskSpec>& ATasks, const std::vector<TTaskOutcome>& AOutcomes);

}  // namespace mevolt::tools
