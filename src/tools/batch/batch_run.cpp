/*
 * Runs a batch either from a batch file's tasks or from files found in a folder, and keeps a
 * journal of each task's ending so a resumed run can skip finished work. Prepare sets up the
 * journal and the task order. NextTask hands out one task at a time; for folders, NextFolderTask
 * builds tasks lazily from the candidates that AddFolderTasks gives it. Progress, Ended and
 * ChunkedEnded record outcomes, and Finish prints the summary and chooses the exit status. The
 * batch line's totals in FLine stay consistent through Count and Change, which take a task's share
 * out, alter the task and put the share back.
 */
#include "batch/batch_run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "batch/folder_tasks.h"
#include "batch/printing.h"
#include "usage/usage.h"
#include "mevolt/decoder.h"
#include "mevolt/encoder.h"
#include "mevolt/loader.h"
#include "mevolt/logger.h"

namespace mevolt::tools {

namespace fs = std::filesystem;

namespace {

// How long the journal's newest entries may wait before they go to the disk
// together.
constexpr std::chrono::seconds kJournalSyncInterval{5};

}  // namespace

// Hours are not wrapped at 24, so 90061 s gives "25:01:01".
std::string ClockText(int64_t ASeconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld", static_cast<long long>(ASeconds / 3600),
                static_cast<long long>(ASeconds / 60 % 60), static_cast<long long>(ASeconds % 60));
  return text;
}

bool TBatchRun::Prepare(const TBatchCommand& ACommand, std::string& AMessage) {
  FCommand = ACommand;
  // A folder run only checks its folders and opens the journal here. Its tasks appear later,
  // through AddFolderTasks and NextFolderTask.
  if (ByFile()) {
    std::error_code ec;
    if (!fs::is_directory(FCommand.folder, ec)) {
      AMessage = FCommand.folder + ": not a folder";
      return false;
    }
    FCommand.folder = fs::absolute(FCommand.folder).lexically_normal().string();
    const bool next_to_sources = FCommand.OutputsNextToSources();
    if (!next_to_sources) {
      FCommand.output_folder = fs::absolute(FCommand.output_folder).lexically_normal().string();
      // The result of create_directories is judged by the following is_directory test, which also
      // accepts a folder that already existed.
      fs::create_directories(FCommand.output_folder, ec);
      if (!fs::is_directory(FCommand.output_folder, ec)) {
        AMessage = FCommand.output_folder + ": the output folder cannot be created" + (ec ? ": " + ec.message() : "");
        return false;
      }
    }
    // Hidden, so that a walk of the tree leaves it alone.
    const std::string state = (fs::path(next_to_sources ? FCommand.folder : FCommand.output_folder) /
                               ".mevolt-convert.state").string();
    // A given state_folder replaces the default journal path beside the outputs.
    FJournal = TJournal(FCommand.state_folder.empty() ? state : fs::absolute(FCommand.state_folder).string());
    if (!FJournal.Prepare(AMessage)) return false;
    const std::vector<std::string> outputs = FJournal.Outputs();
    // Outputs recorded by earlier runs count as this batch's own, so NextFolderTask never takes
    // them as sources.
    FOwnOutputs.insert(outputs.begin(), outputs.end());
    return true;
  }
  if (!ReadBatchFile(FCommand.batch_file, FTasks, AMessage)) return false;
  // task counts from 0, and a negative value means every task. For example, a file with 3 tasks
  // rejects task 3.
  if (FCommand.task >= static_cast<int>(FTasks.size())) {
    AMessage = FCommand.batch_file + ": there is no task " + std::to_string(FCommand.task) + " (the file has " +
               std::to_string(FTasks.size()) + ", counted from 0)";
    return false;
  }
  FJournal = TJournal(FCommand.state_folder.empty() ? DefaultStateFolder(FCommand.batch_file)
                                                    : fs::absolute(FCommand.state_folder).string());
  if (!FJournal.Prepare(AMessage)) return false;
  FRuns.assign(FTasks.size(), TTaskRun());
  FRunOrder.clear();
  FChunkedOrder.clear();
  for (size_t i = 0; i < FTasks.size(); i++) {
    // A line's own --chunks wins over the run's.
    if (FTasks[i].chunks == 0) FTasks[i].chunks = FCommand.chunks;
    // The run's --max-size, --quality and --verify go before a line's own, which win.
    if (!FCommand.goal_words.empty()) FTasks[i].output_options = FCommand.goal_words + " " + FTasks[i].output_options;
    // When a single task is chosen, the others get their chunks and options filled in but join
    // neither order.
    if (FCommand.task >= 0 && static_cast<int>(i) != FCommand.task) continue;
    // With resume, a task whose journal entry TaskIsDone accepts is marked skipped and counts as
    // done. The others go to the chunked order when they have a chunk length, and to the
    // whole-task order otherwise.
    if (FCommand.resume && TaskIsDone(FJournal.Read(static_cast<int>(i)), FTasks[i])) {
      FRuns[i].outcome.kind = TTaskOutcome::tkSkipped;
      continue;
    }
    (FTasks[i].chunks > 0 ? FChunkedOrder : FRunOrder).push_back(static_cast<int>(i));
  }
  // Runs after every outcome is set. Count itself ignores tasks outside a chosen single task.
  for (size_t i = 0; i < FTasks.size(); i++) Count(static_cast<int>(i), 1);
  return true;
}

// A folder run keys journal entries by the first input's file name; a batch-file run keys them by
// the task index.
void TBatchRun::RemoveEntry(int AIndex) const {
  if (ByFile())
    FJournal.Remove(FTasks[AIndex].inputs[0].second);
  else
    FJournal.Remove(AIndex);
}

bool TBatchRun::WriteEntry(int AIndex, const TJournalEntry& AEntry, std::string& AMessage) const {
  // Many endings come quickly: their entries go to the disk together (Sync).
  return ByFile() ? FJournal.Write(FTasks[AIndex].inputs[0].second, AEntry, AMessage, true)
                  : FJournal.Write(AIndex, AEntry, AMessage, true);
}

bool TBatchRun::IsOwnOutput(const std::string& AFileName) const {
  return FOwnOutputs.count(AFileName) > 0;
}

void TBatchRun::Refuse(const std::string& AProblem) {
  // Every refusal counts toward the problems that make Finish report failure.
  FProblems++;
  std::fprintf(stderr, "%s\n", AProblem.c_str());
  std::fflush(stderr);
}

void TBatchRun::AddFolderTasks(const std::vector<std::string>& AFiles, const std::vector<std::string>& AProblems) {
  // Resets only the per-pass state. FTasks, FRuns and FTasksOfSource persist, so earlier tasks
  // still count and a source handled before is recognised.
  FRunOrder.clear();
  FTaken = 0;
  FSkipped.clear();
  for (const std::string& problem : AProblems) Refuse(problem + " (the folder is left out)");
  FCandidates = AFiles;
  FLookedAt = 0;
}

int TBatchRun::NextFolderTask(std::optional<TMediaFacts>& AFacts) {
  // FLookedAt consumes the candidates one by one. A call returns at the first one that needs
  // running, and the next call carries on after it.
  while (FLookedAt < FCandidates.size()) {
    const std::string& source = FCandidates[FLookedAt++];
    if (IsOwnOutput(source)) continue;
    // A watched file that changed after its task is a new task.
    const auto [first, last] = FTasksOfSource.equal_range(source);
    // A source is known when one of its earlier tasks has exactly the text FolderTask builds for
    // it now with that task's output. Any difference makes a new task.
    const bool known = std::any_of(first, last, [&](const auto& ATask) {
      return FTasks[ATask.second].text == FolderTask(FCommand, source, FTasks[ATask.second].output).text;
    });
    if (known) continue;
    // Not media is one thing; a file the system does not let us read is another.
    if (access(source.c_str(), R_OK) != 0) {
      Refuse(source + ": " + std::strerror(errno) + " (the file is left out)");
      continue;
    }
    TMediaFacts facts;
    if (!IsReadableMedia(source, nullptr, &facts)) {
      FSkipped.push_back(source);
      continue;
    }
    // The source's earlier task (this run's, or the journal's) keeps its
    // output's name; the other outputs are taken.
    const TJournalEntry entry = FJournal.Read(source);
    // The journal's output for this source and the outputs of its earlier tasks stay free for it.
    // The source itself and every other own output count as taken, so FolderTaskOutput picks some
    // other name.
    std::vector<std::string> mine{entry.output};
    for (auto earlier = first; earlier != last; ++earlier) mine.push_back(FTasks[earlier->second].output);
    auto taken = [&](const std::string& AName) {
      return AName == source || (IsOwnOutput(AName) && std::find(mine.begin(), mine.end(), AName) == mine.end());
    };
    const std::string output = FolderTaskOutput(FCommand, source, taken);
    TTaskSpec task = FolderTask(FCommand, source, output);
    const int index = static_cast<int>(FTasks.size());
    FTasks.push_back(task);
    FRuns.emplace_back();
    // A negative or unknown duration counts as 0, so the batch line weighs the task as an average
    // one.
    FRuns[index].planned = std::max<int64_t>(0, facts.Duration);
    // The task is counted as pending first, because Change below takes out the current share
    // before applying the new outcome.
    Count(index, 1);
    FOwnOutputs.insert(output);
    FTasksOfSource.emplace(source, index);
    // A task skipped as done, or held back after an earlier failure, is recorded but not returned;
    // the loop moves on to the next candidate.
    if ((FCommand.resume || FCommand.watch) && TaskIsDone(entry, task)) {
      Change(index, [](TTaskRun& ARun) { ARun.outcome.kind = TTaskOutcome::tkSkipped; });
      if (FCommand.watch) {
        std::printf("%s: converted before into %s\n", source.c_str(), output.c_str());
        std::fflush(stdout);
      }
    } else if (FCommand.watch && entry.state == TJournalEntry::jsFailed && entry.task == task.text) {
      // Not tried again until the file changes.
      Change(index, [&](TTaskRun& ARun) { ARun.outcome = {TTaskOutcome::tkFailed, entry.message}; });
      std::printf("%s: failed before, not tried again until it changes: %s\n", source.c_str(), entry.message.c_str());
      std::fflush(stdout);
    } else {
      FRunOrder.push_back(index);
      AFacts = facts;
      return index;
    }
  }
  return -1;
}

bool TBatchRun::NextTask(TTaskSpec& ASpec, int& ANumber, bool AProbe, std::optional<TMediaFacts>& AFacts) {
  // The start clock is set only on the very first call, before anything has been taken or looked
  // at.
  if (FTaken == 0 && FLookedAt == 0) FStart = FLastLine = std::chrono::steady_clock::now();
  AFacts.reset();
  int index = -1;
  if (ByFile()) {
    index = NextFolderTask(AFacts);
    // In a folder run FTaken follows FRunOrder, so it counts the tasks handed out.
    FTaken = FRunOrder.size();
  } else if (FTaken < FRunOrder.size()) {
    index = FRunOrder[FTaken++];
    const TTaskSpec& task = FTasks[index];
    TMediaFacts facts;
    // Probing is optional. Without it a task's planned length stays 0 until Progress reports a
    // total.
    if (AProbe && !task.inputs.empty() && IsReadableMedia(task.inputs[0].second, nullptr, &facts)) {
      AFacts = facts;
      Change(index, [&](TTaskRun& ARun) { ARun.planned = std::max<int64_t>(0, facts.Duration); });
    }
  }
  // A negative index means no task is left for this call.
  if (index < 0) {
    // Every file was looked at: the ones the libraries cannot read are told once.
    if (!FSkipped.empty()) {
      std::printf("skipped %zu %s the libraries cannot read\n", FSkipped.size(), FSkipped.size() == 1 ? "file" : "files");
      std::fflush(stdout);
      for (const std::string& file : FSkipped) GlobalLogger().Log(nullptr, llVerbose, "skipped " + file);
      FSkipped.clear();
    }
    return false;
  }
  // The previous journal entry is removed before the task runs, so a task stopped part way is not
  // taken as done by a resumed run.
  RemoveEntry(index);
  if (ByFile()) {
    std::error_code ec;
    // Errors from create_directories are not checked here.
    fs::create_directories(fs::path(FTasks[index].output).parent_path(), ec);
  }
  ASpec = FTasks[index];
  // Task numbers handed out count from 1. Progress and Ended take them back and subtract 1.
  ANumber = index + 1;
  return true;
}

void TBatchRun::Count(int AIndex, int ASign) {
  // Tasks outside a chosen single task add nothing to the line.
  if (FCommand.task >= 0 && AIndex != FCommand.task) return;
  const TTaskRun& run = FRuns[AIndex];
  const bool pending = run.outcome.kind == TTaskOutcome::tkPending;
  FLine.tasks += ASign;
  if (!pending) FLine.done += ASign;
  // A skipped task counts among the tasks and the done ones, but adds no weight.
  if (run.outcome.kind == TTaskOutcome::tkSkipped) return;
  // An ended task counts as 1. A pending task with a known length counts converted/planned,
  // clamped to 0..1, so 30 of 120 s gives 0.25. Anything else counts as 0.
  const double done =
      !pending ? 1.0 : run.planned > 0 ? std::clamp(double(run.converted) / double(run.planned), 0.0, 1.0) : 0.0;
  // Tasks with a known length add seconds to the weights; tasks without one are only counted, and
  // BatchLine weighs them with the average.
  if (run.planned > 0) {
    FLine.known += ASign * double(run.planned);
    FLine.known_done += ASign * double(run.planned) * done;
    FLine.known_tasks += ASign;
  } else {
    FLine.unknown_done += ASign * done;
    FLine.unknown_tasks += ASign;
  }
}

// Every change to a TTaskRun must pass through here, or through matching Count calls, so that
// FLine stays the sum of all tasks' shares.
void TBatchRun::Change(int AIndex, const std::function<void(TTaskRun&)>& AChange) {
  Count(AIndex, -1);
  AChange(FRuns[AIndex]);
  Count(AIndex, 1);
}

std::string TBatchRun::BatchLine() const {
  // Each task weighs its media length; one whose length is not known yet
  // weighs as much as the known ones on average.
  const double average = FLine.known_tasks > 0 ? FLine.known / double(FLine.known_tasks) : 1.0;
  const double all = FLine.known + average * double(FLine.unknown_tasks);
  const double fraction = all > 0 ? (FLine.known_done + average * FLine.unknown_done) / all : 0.0;
  const int64_t done = FLine.done;
  std::string line = "batch: " + std::to_string(done) + " of " + std::to_string(FLine.tasks) + " tasks done, time left ";
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
  // Shows 00:00:00 when every task is done and N/A before any progress. Otherwise
  // EstimatedTimeLeft works from the elapsed seconds and the fraction, rounded to whole seconds.
  if (done == FLine.tasks)
    line += ClockText(0);
  else if (fraction <= 0)
    line += "N/A";
  else
    line += ClockText(static_cast<int64_t>(EstimatedTimeLeft(elapsed, std::min(fraction, 1.0)) + 0.5));
  return line;
}

std::string TBatchRun::Progress(int ANumber, const TProgressInfo& AInfo) {
  Change(ANumber - 1, [&](TTaskRun& ARun) {
    ARun.converted = AInfo.CurrentDuration;
    // A total length reported by the encoder replaces the probed one.
    if (AInfo.TotalDuration > 0) ARun.planned = AInfo.TotalDuration;
  });
  const auto now = std::chrono::steady_clock::now();
  // Lines are limited to one per second. An empty return means there is nothing to print.
  if (now - FLastLine < std::chrono::seconds(1)) return std::string();
  FLastLine = now;
  return BatchLine();
}

TTerminateInfo TBatchRun::Ended(int ANumber, const TTerminateInfo& AInfo) {
  const int index = ANumber - 1;
  // Taken out of the batch's line, and put back with its outcome.
  Count(index, -1);
  // Its destructor adds the task back on every way out of Ended, including the early return for a
  // stopped task.
  struct TCountAgain {
    TBatchRun& run;
    int index;
    ~TCountAgain() { run.Count(index, 1); }
  } count_again{*this, index};
  TTaskRun& run = FRuns[index];
  const TTaskSpec& task = FTasks[index];
  // The encoder gave a finished output its final name, or removed it.
  const TTerminateInfo& info = AInfo;
  std::error_code ec;

  TJournalEntry entry;
  entry.task = task.text;
  entry.output = task.output;
  if (info.Finished) {
    // What a size limit or a quality target reached is told in the summary.
    run.outcome = info.FinishedWithErrors ? TTaskOutcome{TTaskOutcome::tkFinishedWithErrors, WithErrorsReason(info)}
                                          : TTaskOutcome{TTaskOutcome::tkFinished, info.Goal.Report};
    entry.state = TJournalEntry::jsFinished;
    // A size the system cannot read is stored as -1.
    const auto size = fs::file_size(task.output, ec);
    entry.size = ec ? -1 : static_cast<int64_t>(size);
    entry.duration = run.converted;
  } else if (info.Exception) {
    run.outcome = {TTaskOutcome::tkFailed, info.ExceptionMsg};
    entry.state = TJournalEntry::jsFailed;
    entry.message = info.ExceptionMsg;
  } else {
    // A stopped task has no result: a resumed batch runs it again.
    run.outcome.kind = TTaskOutcome::tkStopped;
    // No journal entry is written. NextTask has already removed the old one, so a resumed batch
    // runs the task again.
    return info;
  }
  std::string message;
  // A failed journal write is reported, but it does not change the task's outcome.
  if (!WriteEntry(index, entry, message)) std::fprintf(stderr, "%s\n", message.c_str());
  // The entries go to the disk together, now and then.
  FJournal.Sync(kJournalSyncInterval);
  return info;
}

void TBatchRun::ChunkedEnded(int AIndex, const TTerminateInfo& AInfo) {
  Change(AIndex, [&](TTaskRun& ARun) {
    // A chunked task's outcome follows the same rules as Ended. Not finished means failed with an
    // exception and stopped without one; finished means with or without errors.
    ARun.outcome = !AInfo.Finished          ? AInfo.Exception ? TTaskOutcome{TTaskOutcome::tkFailed, AInfo.ExceptionMsg}
                                                              : TTaskOutcome{TTaskOutcome::tkStopped, ""}
                   : AInfo.FinishedWithErrors ? TTaskOutcome{TTaskOutcome::tkFinishedWithErrors, WithErrorsReason(AInfo)}
                                              : TTaskOutcome{TTaskOutcome::tkFinished, ""};
  });
  // Only a failure is journaled here. Finished and stopped outcomes update the batch line alone.
  if (AInfo.Finished || !AInfo.Exception) return;
  TJournalEntry entry;
  entry.state = TJournalEntry::jsFailed;
  entry.task = FTasks[AIndex].text;
  entry.output = FTasks[AIndex].output;
  entry.message = AInfo.ExceptionMsg;
  std::string message;
  if (!WriteEntry(AIndex, entry, message)) std::fprintf(stderr, "%s\n", message.c_str());
}

// Only the chosen task, or every task, goes into the summary.
int TBatchRun::Finish(int AStatus) const {
  std::vector<TTaskSpec> tasks;
  std::vector<TTaskOutcome> outcomes;
  for (size_t i = 0; i < FTasks.size(); i++) {
    if (FCommand.task >= 0 && static_cast<int>(i) != FCommand.task) continue;
    tasks.push_back(FTasks[i]);
    outcomes.push_back(FRuns[i].outcome);
    // A task that never got as far as its ending (a stop before it was built).
    if (outcomes.back().kind == TTaskOutcome::tkPending) outcomes.back().kind = TTaskOutcome::tkStopped;
  }
  FJournal.Sync();
  const int status = PrintBatchSummary(tasks, outcomes);
  if (FProblems > 0 && Printing().endings)
    std::printf("%d %s could not be read (said above)\n", FProblems, FProblems == 1 ? "file or folder" : "files or folders");
  std::fflush(stdout);
  // A file or folder left out is not converted: the run did not do all it was asked.
  if (AStatus == kExitFinished && FProblems > 0) return kExitFailed;
  return AStatus != kExitFinished ? AStatus : status;
}

int PrintBatchSummary(const std::vector<TTaskSpec>& ATasks, const std::vector<TTaskOutcome>& AOutcomes) {
  // The counters are indexed by outcome kind, so every kind value must lie in 0..5.
  int counts[6] = {};
  for (const TTaskOutcome& o : AOutcomes) counts[o.kind]++;
  const int with_errors = counts[TTaskOutcome::tkFinishedWithErrors];
  // Any failed, stopped or pending task makes the run failed. For example, 5 finished and 1
  // stopped give kExitFailed.
  const bool all_ended = counts[TTaskOutcome::tkFinished] + with_errors + counts[TTaskOutcome::tkSkipped] ==
                         static_cast<int>(AOutcomes.size());
  const int status = !all_ended ? kExitFailed : with_errors > 0 ? kExitFinishedWithErrors : kExitFinished;
  // The failures were printed as they happened.
  if (!Printing().endings) return status;
  std::printf("batch summary: %d finished", counts[TTaskOutcome::tkFinished]);
  if (with_errors) std::printf(", %d finished with errors", with_errors);
  std::printf(", %d failed, %d skipped, %d stopped", counts[TTaskOutcome::tkFailed], counts[TTaskOutcome::tkSkipped],
              counts[TTaskOutcome::tkStopped]);
  if (counts[TTaskOutcome::tkPending]) std::printf(", %d not run", counts[TTaskOutcome::tkPending]);
  std::printf("\n");
  // Lists failures first, then tasks finished with errors, then finished tasks that carry a
  // report.
  for (const auto& [kind, word] : {std::pair{TTaskOutcome::tkFailed, "failed"},
                                   std::pair{TTaskOutcome::tkFinishedWithErrors, "finished with errors"},
                                   std::pair{TTaskOutcome::tkFinished, "finished"}}) {
    for (size_t i = 0; i < AOutcomes.size(); i++) {
      if (AOutcomes[i].kind != kind) continue;
      // Finished tasks are listed only with what their size limit or quality target reached.
      if (kind == TTaskOutcome::tkFinished && AOutcomes[i].message.empty()) continue;
      // A folder's task has no line: its source names it.
      const std::string where =
          ATasks[i].line > 0 ? "line " + std::to_string(ATasks[i].line) : ATasks[i].inputs[0].second;
      std::printf("  %s: %s (%s): %s\n", word, where.c_str(), ATasks[i].output.c_str(),
                  AOutcomes[i].message.c_str());
    }
  }
  std::fflush(stdout);
  return status;
}

}  // namespace mevolt::tools
