#include "batch/batch_run.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "batch/folder_tasks.h"
#include "batch/printing.h"
#include "mevolt/decoder.h"
#include "mevolt/encoder.h"
#include "mevolt/loader.h"
#include "mevolt/logger.h"

namespace mevolt::tools {

namespace fs = std::filesystem;

std::string ClockText(int64_t ASeconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld", static_cast<long long>(ASeconds / 3600),
                static_cast<long long>(ASeconds / 60 % 60), static_cast<long long>(ASeconds % 60));
  return text;
}

bool TBatchRun::Prepare(const TBatchCommand& ACommand, std::string& AMessage) {
  FCommand = ACommand;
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
      fs::create_directories(FCommand.output_folder, ec);
      if (!fs::is_directory(FCommand.output_folder, ec)) {
        AMessage = FCommand.output_folder + ": the output folder cannot be created" + (ec ? ": " + ec.message() : "");
        return false;
      }
    }
    // Hidden, so that a walk of the tree leaves it alone.
    const std::string state = (fs::path(next_to_sources ? FCommand.folder : FCommand.output_folder) /
                               ".mevolt-convert.state").string();
    FJournal = TJournal(FCommand.state_folder.empty() ? state : fs::absolute(FCommand.state_folder).string());
    if (!FJournal.Prepare(AMessage)) return false;
    const std::vector<std::string> outputs = FJournal.Outputs();
    FOwnOutputs.insert(outputs.begin(), outputs.end());
    return true;
  }
  if (!ReadBatchFile(FCommand.batch_file, FTasks, AMessage)) return false;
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
    if (FCommand.task >= 0 && static_cast<int>(i) != FCommand.task) continue;
    if (FCommand.resume && TaskIsDone(FJournal.Read(static_cast<int>(i)), FTasks[i])) {
      FRuns[i].outcome.kind = TTaskOutcome::tkSkipped;
      continue;
    }
    (FTasks[i].chunks > 0 ? FChunkedOrder : FRunOrder).push_back(static_cast<int>(i));
  }
  return true;
}

void TBatchRun::RemoveEntry(int AIndex) const {
  if (ByFile())
    FJournal.Remove(FTasks[AIndex].inputs[0].second);
  else
    FJournal.Remove(AIndex);
}

bool TBatchRun::WriteEntry(int AIndex, const TJournalEntry& AEntry, std::string& AMessage) const {
  return ByFile() ? FJournal.Write(FTasks[AIndex].inputs[0].second, AEntry, AMessage)
                  : FJournal.Write(AIndex, AEntry, AMessage);
}

bool TBatchRun::IsOwnOutput(const std::string& AFileName) const {
  return FOwnOutputs.count(AFileName) > 0;
}

void TBatchRun::AddFolderTasks(const std::vector<std::string>& AFiles, const std::vector<std::string>& AProblems) {
  FRunOrder.clear();
  auto refuse = [this](const std::string& AProblem) {
    FProblems++;
    std::fprintf(stderr, "%s\n", AProblem.c_str());
    std::fflush(stderr);
  };
  for (const std::string& problem : AProblems) refuse(problem + " (the folder is left out)");
  std::vector<std::string> fresh;
  for (const std::string& file : AFiles) {
    if (IsOwnOutput(file)) continue;
    // A watched file that changed after its task is a new task.
    const auto [first, last] = FTasksOfSource.equal_range(file);
    const bool known = std::any_of(first, last, [&](const auto& ATask) {
      return FTasks[ATask.second].text == FolderTask(FCommand, file, FTasks[ATask.second].output).text;
    });
    if (!known) fresh.push_back(file);
  }
  const TFolderScan scan = SortReadable(fresh);
  for (const std::string& problem : scan.Refused) refuse(problem + " (the file is left out)");
  if (!scan.Skipped.empty()) {
    std::printf("skipped %zu %s the libraries cannot read\n", scan.Skipped.size(),
                scan.Skipped.size() == 1 ? "file" : "files");
    std::fflush(stdout);
    for (const std::string& file : scan.Skipped) GlobalLogger().Log(nullptr, llVerbose, "skipped " + file);
  }
  for (const std::string& source : scan.Media) {
    // The source's earlier task (this run's, or the journal's) keeps its
    // output's name; the other outputs are taken.
    const TJournalEntry entry = FJournal.Read(source);
    std::vector<std::string> mine{entry.output};
    const auto [first, last] = FTasksOfSource.equal_range(source);
    for (auto earlier = first; earlier != last; ++earlier) mine.push_back(FTasks[earlier->second].output);
    auto taken = [&](const std::string& AName) {
      return AName == source || (IsOwnOutput(AName) && std::find(mine.begin(), mine.end(), AName) == mine.end());
    };
    const std::string output = FolderTaskOutput(FCommand, source, taken);
    TTaskSpec task = FolderTask(FCommand, source, output);
    const int index = static_cast<int>(FTasks.size());
    FTasks.push_back(task);
    FRuns.emplace_back();
    FOwnOutputs.insert(output);
    FTasksOfSource.emplace(source, index);
    if ((FCommand.resume || FCommand.watch) && TaskIsDone(entry, task)) {
      FRuns[index].outcome.kind = TTaskOutcome::tkSkipped;
      if (FCommand.watch) {
        std::printf("%s: converted before into %s\n", source.c_str(), output.c_str());
        std::fflush(stdout);
      }
    } else if (FCommand.watch && entry.state == TJournalEntry::jsFailed && entry.task == task.text) {
      // Not tried again until the file changes.
      FRuns[index].outcome = {TTaskOutcome::tkFailed, entry.message};
      std::printf("%s: failed before, not tried again until it changes: %s\n", source.c_str(), entry.message.c_str());
      std::fflush(stdout);
    } else {
      FRunOrder.push_back(index);
    }
  }
}

std::vector<TTaskSpec> TBatchRun::RunSpecs() {
  std::vector<TTaskSpec> specs;
  for (int index : FRunOrder) {
    RemoveEntry(index);
    if (ByFile()) {
      std::error_code ec;
      fs::create_directories(fs::path(FTasks[index].output).parent_path(), ec);
    }
    specs.push_back(FTasks[index]);
  }
  FStart = FLastLine = std::chrono::steady_clock::now();
  return specs;
}

void TBatchRun::Order(TZADidaror& AEncoder, std::map<int, int>& ANumbers, int AJobs) {
  const int count = AEncoder.TasksCount();
  std::vector<int> numbers(count);
  for (int i = 0; i < count; i++) {
    numbers[i] = ANumbers[i];
    TFFmpeg* task = AEncoder.Tasks(i);
    int64_t longest = 0;
    for (int k = 0; k < task->InputCount(); k++)
      longest = std::max(longest, task->GetDecoder(k)->FileStreamInfo().Duration);
    FRuns[numbers[i] - 1].planned = longest;
  }
  if (AJobs <= 1) return;
  std::vector<int> wanted = numbers;
  std::stable_sort(wanted.begin(), wanted.end(),
                   [this](int a, int b) { return FRuns[a - 1].planned > FRuns[b - 1].planned; });
  for (int i = 0; i < count; i++) {
    const int at = static_cast<int>(std::find(numbers.begin() + i, numbers.end(), wanted[i]) - numbers.begin());
    if (at != i) {
      AEncoder.Exchange(i, at);
      std::swap(numbers[i], numbers[at]);
    }
  }
  ANumbers.clear();
  for (int i = 0; i < count; i++) ANumbers[i] = numbers[i];
}

std::string TBatchRun::BatchLine() const {
  size_t done = 0;
  // A task whose media duration is unknown adds nothing to the estimate.
  TBatchEstimate estimate(TBatchEstimate::uwNothing);
  for (size_t i = 0; i < FRuns.size(); i++) {
    const TTaskRun& run = FRuns[i];
    if (FCommand.task >= 0 && static_cast<int>(i) != FCommand.task) continue;
    if (run.outcome.kind != TTaskOutcome::tkPending) done++;
    if (run.outcome.kind == TTaskOutcome::tkSkipped) continue;
    const bool pending = run.outcome.kind == TTaskOutcome::tkPending;
    estimate.Add(run.planned, !pending ? 1.0 : run.planned > 0 ? double(run.converted) / double(run.planned) : 0.0);
  }
  const size_t all = FCommand.task >= 0 ? 1 : FRuns.size();
  std::string line = "batch: " + std::to_string(done) + " of " + std::to_string(all) + " tasks done, time left ";
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
  const std::optional<double> left = estimate.TimeLeft(elapsed);
  if (done == all)
    line += ClockText(0);
  else if (!left)
    line += "N/A";
  else
    line += ClockText(static_cast<int64_t>(*left + 0.5));
  return line;
}

std::string TBatchRun::Progress(int ANumber, const TProgressInfo& AInfo) {
  TTaskRun& run = FRuns[ANumber - 1];
  run.converted = AInfo.CurrentDuration;
  if (AInfo.TotalDuration > 0) run.planned = AInfo.TotalDuration;
  const auto now = std::chrono::steady_clock::now();
  if (now - FLastLine < std::chrono::seconds(1)) return std::string();
  FLastLine = now;
  return BatchLine();
}

TTerminateInfo TBatchRun::Ended(int ANumber, const TTerminateInfo& AInfo) {
  const int index = ANumber - 1;
  TTaskRun& run = FRuns[index];
  const TTaskSpec& task = FTasks[index];
  // The encoder gave a finished output its final name, or removed it.
  const TTerminateInfo& info = AInfo;
  std::error_code ec;

  TJournalEntry entry;
  entry.task = task.text;
  entry.output = task.output;
  if (info.Finished) {
    // What a size limit or a quality target reached, for the summary.
    run.outcome = {TTaskOutcome::tkFinished, info.Goal.Report};
    entry.state = TJournalEntry::jsFinished;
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
    return info;
  }
  std::string message;
  if (!WriteEntry(index, entry, message)) std::fprintf(stderr, "%s\n", message.c_str());
  return info;
}

void TBatchRun::ChunkedEnded(int AIndex, const TTerminateInfo& AInfo) {
  TTaskRun& run = FRuns[AIndex];
  if (AInfo.Finished) {
    run.outcome.kind = TTaskOutcome::tkFinished;
    return;
  }
  if (!AInfo.Exception) {
    run.outcome.kind = TTaskOutcome::tkStopped;
    return;
  }
  run.outcome = {TTaskOutcome::tkFailed, AInfo.ExceptionMsg};
  TJournalEntry entry;
  entry.state = TJournalEntry::jsFailed;
  entry.task = FTasks[AIndex].text;
  entry.output = FTasks[AIndex].output;
  entry.message = AInfo.ExceptionMsg;
  std::string message;
  if (!WriteEntry(AIndex, entry, message)) std::fprintf(stderr, "%s\n", message.c_str());
}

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
  const int status = PrintBatchSummary(tasks, outcomes);
  if (FProblems > 0 && Printing().endings)
    std::printf("%d %s could not be read (said above)\n", FProblems, FProblems == 1 ? "file or folder" : "files or folders");
  std::fflush(stdout);
  // A file or folder left out is not converted: the run did not do all it was asked.
  if (AStatus == 0 && FProblems > 0) return 1;
  return AStatus != 0 ? AStatus : status;
}

int PrintBatchSummary(const std::vector<TTaskSpec>& ATasks, const std::vector<TTaskOutcome>& AOutcomes) {
  int counts[5] = {};
  for (const TTaskOutcome& o : AOutcomes) counts[o.kind]++;
  const int status =
      counts[TTaskOutcome::tkFinished] + counts[TTaskOutcome::tkSkipped] == static_cast<int>(AOutcomes.size()) ? 0 : 1;
  // The failures were printed as they happened.
  if (!Printing().endings) return status;
  std::printf("batch summary: %d finished, %d failed, %d skipped, %d stopped", counts[TTaskOutcome::tkFinished],
              counts[TTaskOutcome::tkFailed], counts[TTaskOutcome::tkSkipped], counts[TTaskOutcome::tkStopped]);
  if (counts[TTaskOutcome::tkPending]) std::printf(", %d not run", counts[TTaskOutcome::tkPending]);
  std::printf("\n");
  for (size_t i = 0; i < AOutcomes.size(); i++) {
    const bool failed = AOutcomes[i].kind == TTaskOutcome::tkFailed;
    // Finished tasks are listed only with what their size limit or quality target reached.
    if (!failed && (AOutcomes[i].kind != TTaskOutcome::tkFinished || AOutcomes[i].message.empty())) continue;
    // A folder's task has no line: its source names it.
    const std::string where =
        ATasks[i].line > 0 ? "line " + std::to_string(ATasks[i].line) : ATasks[i].inputs[0].second;
    std::printf("  %s: %s (%s): %s\n", failed ? "failed" : "finished", where.c_str(), ATasks[i].output.c_str(),
                AOutcomes[i].message.c_str());
  }
  std::fflush(stdout);
  return status;
}

}  // namespace mevolt::tools
