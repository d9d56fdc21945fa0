#include "batch/slurm.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "batch/chunks.h"
#include "batch/folder_tasks.h"
#include "batch/printing.h"
#include "mevolt/decoder.h"
#include "mevolt/encoder.h"
#include "mevolt/runtime.h"

namespace mevolt::tools {

namespace fs = std::filesystem;

namespace {

// The run's --preset-file options, for the elements, which read the batch
// file's presets again.
std::string PresetFileWords(const TBatchCommand& ACommand) {
  std::string words;
  for (const std::string& file : ACommand.preset_files)
    words += " --preset-file " + QuotedWord(fs::absolute(file).string());
  return words;
}

struct TProgramResult {
  int status = -1;     // the exit status; -1 when it could not be started or was killed
  std::string output;  // its standard output and error together
};

// Runs a program of the PATH with its own words (no shell) and waits for it.
// It gets the signals that this process leaves to its watcher.
TProgramResult RunProgram(const std::vector<std::string>& AWords) {
  TProgramResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  std::vector<std::string> words = AWords;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[1]);
  if (spawned == 0) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) result.output.append(buffer, static_cast<size_t>(n));
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  close(fds[0]);
  return result;
}

bool OnPath(const std::string& AProgram) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = folders.substr(start, end - start);
    if (!folder.empty() && access((fs::path(folder) / AProgram).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof(name) - 1);
  std::string host = name;
  return host.substr(0, host.find('.'));
}

// File systems held in this machine's memory: no other node sees them.
bool InLocalMemory(const std::string& APath) {
  struct statfs info {};
  constexpr long kTmpfs = 0x01021994, kRamfs = static_cast<long>(0x858458f6);
  return statfs(APath.c_str(), &info) == 0 && (info.f_type == kTmpfs || info.f_type == kRamfs);
}

std::string ProgramPath() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

// The array's indices in Slurm's short form: "0-3,5,7-9".
std::string IndexList(const std::vector<int>& AIndices) {
  std::string list;
  for (size_t i = 0; i < AIndices.size();) {
    size_t j = i;
    while (j + 1 < AIndices.size() && AIndices[j + 1] == AIndices[j] + 1) j++;
    if (!list.empty()) list += ",";
    list += std::to_string(AIndices[i]);
    if (j > i) list += "-" + std::to_string(AIndices[j]);
    i = j + 1;
  }
  return list;
}

// Everything a job element needs, before anything is submitted; the
// messages of what is missing.
std::vector<std::string> CheckBeforeSubmitting(const TBatchRun& ABatch, const std::vector<int>& ATasks) {
  std::vector<std::string> problems;
  for (const char* program : {"sbatch", "squeue", "scancel"})
    if (!OnPath(program))
      problems.push_back(std::string(program) +
                         " was not found: running on a Slurm cluster needs Slurm's client commands (the package "
                         "slurm-client) on the PATH");
  if (!problems.empty()) return problems;
  const TProgramResult nodes = RunProgram({"sinfo", "-h", "-N", "-o", "%N"});
  if (nodes.status != 0) {
    problems.push_back("the Slurm cluster cannot be reached: " + Trim(nodes.output));
    return problems;
  }
  // On a cluster of this machine alone every path is seen by its node.
  bool other_nodes = false;
  size_t start = 0;
  const std::string host = HostName();
  while (start < nodes.output.size()) {
    const size_t end = std::min(nodes.output.find('\n', start), nodes.output.size());
    const std::string node = nodes.output.substr(start, end - start);
    if (!node.empty() && node != host) other_nodes = true;
    start = end + 1;
  }
  auto check = [&](const std::string& APath, const std::string& AWhat) {
    if (!fs::exists(APath))
      problems.push_back(APath + ": " + AWhat + " does not exist");
    else if (other_nodes && InLocalMemory(APath))
      problems.push_back(APath + ": " + AWhat +
                         " is in this machine's memory (tmpfs), which the cluster's nodes cannot see; put it on the "
                         "shared file system");
  };
  check(ProgramPath(), "the program mevolt-convert");
  check(fs::absolute(ABatch.Command().batch_file).string(), "the batch file");
  check(ABatch.Journal().Folder(), "the state folder");
  for (int index : ATasks) {
    const TTaskSpec& task = ABatch.Tasks()[index];
    for (const auto& input : task.inputs)
      if (fs::path(input.second).is_absolute()) check(input.second, "the input of line " + std::to_string(task.line));
    if (fs::path(task.output).is_absolute())
      check(fs::path(task.output).parent_path().string(), "the output folder of line " + std::to_string(task.line));
  }
  return problems;
}

// The media duration of each task, for the time left (microseconds; 0 when
// the input cannot be read here).
std::vector<int64_t> MediaDurations(const TBatchRun& ABatch) {
  std::vector<int64_t> durations(ABatch.Tasks().size(), 0);
  for (size_t i = 0; i < durations.size(); i++) {
    for (const auto& input : ABatch.Tasks()[i].inputs) {
      TFFDecoder decoder;
      if (decoder.LoadFile(input.second)) durations[i] = std::max(durations[i], decoder.FileStreamInfo().Duration);
    }
  }
  return durations;
}

// How a job element (AIndex -1: a job of its own) that left no journal entry
// ended, in Slurm's words.
std::string ElementState(const std::string& AJob, int AIndex) {
  const std::string element = AIndex < 0 ? AJob : AJob + "_" + std::to_string(AIndex);
  const TProgramResult accounted = RunProgram({"sacct", "-n", "-P", "-X", "-j", element, "-o", "State"});
  if (accounted.status == 0 && !Trim(accounted.output).empty()) return Trim(accounted.output);
  const TProgramResult shown = RunProgram({"scontrol", "-o", "show", "job", element});
  const size_t at = shown.output.find("JobState=");
  if (shown.status == 0 && at != std::string::npos)
    return shown.output.substr(at + 9, shown.output.find(' ', at) - at - 9);
  return "unknown";
}

// A task, or a part of a chunked task, as a job element runs it; once run
// again, as a job of its own.
struct TElement {
  int task = -1;        // from 0
  int part = -1;        // a chunked task's part; -1: the whole task
  std::string job;      // the array's job id, or the job's own once run again
  int index = -1;       // the element's array index; -1 for a job of its own
  std::string node;     // where the queue last showed it
  std::string state;    // its state as the queue last showed it
  int runs = 1;
  // Since when the queue has not shown it alive while the journal holds no
  // entry for it: the entry may still be on its way through the file system.
  std::optional<std::chrono::steady_clock::time_point> gone_since;
};

// States in which an element may still write its result.
bool Alive(const std::string& AState) {
  return AState.empty() || AState == "PENDING" || AState == "RUNNING" || AState == "CONFIGURING" ||
         AState == "COMPLETING" || AState == "SUSPENDED" || AState == "REQUEUED" || AState == "RESIZING" ||
         AState == "SIGNALING" || AState == "STAGE_OUT" || AState == "STOPPED";
}

// One batch on the cluster, as its steps: the tasks left out, the chunked
// tasks planned, the checks, the submission (one array for the whole tasks,
// one for each chunked task's parts), the following of the elements to their
// ends, which joins each chunked task once its parts are done and runs an
// element lost with its node once more elsewhere, and the summary. Runs on
// the driver's main thread.
class TSlurmRun {
 public:
  TSlurmRun(const TBatchRun& ABatch, const std::atomic<bool>& AInterrupted)
      : FBatch(ABatch), FJournal(ABatch.Journal()), FTasks(ABatch.Tasks()), FWhole(ABatch.TasksToRun()),
        FInterrupted(AInterrupted), FOutcomes(FTasks.size()) {}

  int Run() {
    SkipTheOthers();
    PlanChunkedTasks();
    if (FWhole.empty() && FChunked.empty()) return PrintBatchSummary(FTasks, FOutcomes);
    if (!Check()) return 1;
    ForgetEarlierEndings();
    if (!Submit()) return 1;
    JoinTheReady();
    Follow();
    const int status = PrintBatchSummary(FTasks, FOutcomes);
    return FCancelled ? 1 : status;
  }

 private:
  const TBatchRun& FBatch;
  const TJournal& FJournal;
  const std::vector<TTaskSpec>& FTasks;
  const std::vector<int> FWhole;  // whole tasks (from 0) that the first array runs
  const std::atomic<bool>& FInterrupted;
  std::vector<TTaskOutcome> FOutcomes;  // by task
  std::map<int, std::unique_ptr<TChunkedTask>> FChunked;  // chunked tasks to run, by task
  std::map<int, std::vector<int>> FPendingParts;           // chunked task -> its parts to run
  std::vector<TElement> FElements;
  std::set<size_t> FPending;  // elements without a result yet
  std::vector<std::string> FJobs;
  bool FCancelled = false;
  std::vector<int64_t> FDurations;  // by task, for the time left
  std::chrono::steady_clock::time_point FStart;

  std::string Label(const TElement& AElement) const {
    const std::string task = "task " + std::to_string(AElement.task + 1);
    return AElement.part < 0 ? task : task + ", " + FChunked.at(AElement.task)->PartLabel(AElement.part);
  }
  std::string LogOf(const TElement& AElement) const {
    if (AElement.part < 0) return FJournal.LogName(AElement.task);
    char name[48];
    std::snprintf(name, sizeof(name), "part-%d", AElement.part);
    return FJournal.LogName(AElement.task, name);
  }

  // The tasks that are not submitted (done before, or not the one of --task).
  void SkipTheOthers() {
    const std::vector<int>& chunked = FBatch.ChunkedTasksToRun();
    for (size_t i = 0; i < FTasks.size(); i++) {
      const int task = static_cast<int>(i);
      if (std::find(FWhole.begin(), FWhole.end(), task) == FWhole.end() &&
          std::find(chunked.begin(), chunked.end(), task) == chunked.end())
        FOutcomes[i].kind = TTaskOutcome::tkSkipped;
    }
  }

  // Each chunked task's pieces, as this process cuts them: the elements cut
  // the same file the same way. A task that cannot be cut fails here.
  void PlanChunkedTasks() {
    for (int index : FBatch.ChunkedTasksToRun()) {
      auto chunked = std::make_unique<TChunkedTask>(FTasks[index], index, FJournal);
      std::string message;
      if (!chunked->Plan(message)) {
        FOutcomes[index] = {TTaskOutcome::tkFailed, message};
        std::fprintf(stderr, "task %d: error: %s\n", index + 1, message.c_str());
        continue;
      }
      std::vector<int>& parts = FPendingParts[index];
      for (size_t part = 0; part < chunked->Parts().size(); part++)
        if (!FBatch.Command().resume || !chunked->PartIsDone(part)) parts.push_back(static_cast<int>(part));
      FChunked[index] = std::move(chunked);
    }
  }

  bool Check() const {
    std::vector<int> tasks = FWhole;
    for (const auto& [index, chunked] : FChunked) tasks.push_back(index);
    const std::vector<std::string> problems = CheckBeforeSubmitting(FBatch, tasks);
    for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
    if (problems.empty()) return true;
    std::fprintf(stderr, "nothing was submitted\n");
    return false;
  }

  // A submitted task's old entry and log would be taken for its new ending;
  // a chunked task run afresh forgets its parts.
  void ForgetEarlierEndings() const {
    for (int index : FWhole) {
      FJournal.Remove(index);
      std::remove(FJournal.LogName(index).c_str());
    }
    for (const auto& [index, chunked] : FChunked) {
      FJournal.Remove(index);
      if (!FBatch.Command().resume) chunked->Forget();
      for (int part : FPendingParts.at(index)) FJournal.Remove(index, chunked->Parts()[part].name);
    }
  }

  // What an element runs: the batch file's task ATask, or its part APart.
  std::string ElementCommand(const std::string& ATask, const std::string& APart) const {
    const TBatchCommand& command = FBatch.Command();
    std::string words = "exec " + QuotedWord(ProgramPath()) + " -v " + QuotedWord(command.level) + " --batch " +
                        QuotedWord(fs::absolute(command.batch_file).string()) + " --state " +
                        QuotedWord(FJournal.Folder()) + PresetFileWords(command);
    if (command.chunks > 0) {
      char seconds[40];
      std::snprintf(seconds, sizeof(seconds), "%.17g", command.chunks);
      words += std::string(" --chunks ") + seconds;
    }
    // The run's size limit, quality target and check hold for the elements too.
    TOutputGoal goal;
    std::string goal_words = command.goal_words, refusal;
    if (TakeGoalWords(goal_words, goal, refusal)) {
      if (goal.MaxSize > 0) words += " --max-size " + std::to_string(goal.MaxSize);
      if (goal.Quality.Given()) words += " --quality " + QuotedWord(QualityTargetText(goal.Quality));
      if (goal.Verify) words += " --verify";
    }
    words += " --task " + ATask;
    if (!APart.empty()) words += " --part " + APart;
    return words;
  }

  // Submits one array (AArray: its indices) or, with an empty AArray, one
  // job; its job id, empty when sbatch refused it.
  std::string SubmitJob(const std::string& AArray, const std::string& ALog, const std::string& ACommand,
                        const std::vector<std::string>& AMore = {}) const {
    const TBatchCommand& command = FBatch.Command();
    // A lost element is run again by this process, once: Slurm's own requeue
    // would race with that.
    std::vector<std::string> sbatch = {"sbatch", "--parsable", "--no-requeue", "--job-name=mevolt-convert",
                                       "--chdir=" + FJournal.Folder(), "--output=" + ALog};
    if (!AArray.empty()) sbatch.push_back("--array=" + AArray);
    sbatch.insert(sbatch.end(), AMore.begin(), AMore.end());
    // Their quoting was checked when the command was read.
    std::vector<std::string> extra;
    std::string message;
    SplitWords(command.slurm_args, extra, message);
    sbatch.insert(sbatch.end(), extra.begin(), extra.end());
    sbatch.push_back("--wrap=" + ACommand);
    const TProgramResult submission = RunProgram(sbatch);
    const std::string answer = Trim(submission.output);
    const std::string job = answer.substr(0, answer.find(';'));
    if (submission.status != 0 || job.empty() || job.find_first_not_of("0123456789") != std::string::npos) {
      std::fprintf(stderr, "sbatch refused the job%s: %s\n", AArray.empty() ? "" : " array", answer.c_str());
      return std::string();
    }
    return job;
  }

  std::string ArrayLimit() const {
    const int jobs = FBatch.Command().jobs;
    return jobs > 0 ? "%" + std::to_string(jobs) : std::string();
  }

  bool Submit() {
    if (!FWhole.empty()) {
      const std::string array = IndexList(FWhole) + ArrayLimit();
      const std::string job = SubmitJob(array, (fs::path(FJournal.Folder()) / "task-%5a.log").string(),
                                        ElementCommand("\"$SLURM_ARRAY_TASK_ID\"", ""));
      if (job.empty()) return false;
      Submitted(job, array);
      for (int index : FWhole) FElements.push_back({.task = index, .job = job, .index = index});
    }
    for (const auto& [index, parts] : FPendingParts) {
      if (parts.empty()) continue;
      const std::string array = IndexList(parts) + ArrayLimit();
      char log[48];
      std::snprintf(log, sizeof(log), "task-%05d.part-%%a.log", index);
      const std::string job = SubmitJob(array, (fs::path(FJournal.Folder()) / log).string(),
                                        ElementCommand(std::to_string(index), "\"$SLURM_ARRAY_TASK_ID\""));
      if (job.empty()) {
        // What was submitted already runs to its end; this task cannot.
        FOutcomes[index] = {TTaskOutcome::tkFailed, "its parts could not be submitted"};
        continue;
      }
      Submitted(job, array, index);
      for (int part : parts) FElements.push_back({.task = index, .part = part, .job = job, .index = part});
    }
    for (size_t i = 0; i < FElements.size(); i++) FPending.insert(i);
    return !FJobs.empty() || !FChunked.empty();
  }

  void Submitted(const std::string& AJob, const std::string& AArray, int AChunkedTask = -1) {
    FJobs.push_back(AJob);
    if (!Printing().endings) return;
    if (AChunkedTask < 0)
      std::printf("slurm: job array %s submitted, elements %s; logs in %s\n", AJob.c_str(), AArray.c_str(),
                  FJournal.Folder().c_str());
    else
      std::printf("slurm: job array %s submitted for the parts of task %d, elements %s; logs in %s\n", AJob.c_str(),
                  AChunkedTask + 1, AArray.c_str(), FJournal.Folder().c_str());
    std::fflush(stdout);
  }

  // Prints each task's ending as its elements record them, until every
  // element has one or was given up.
  void Follow() {
    FDurations = MediaDurations(FBatch);
    FStart = std::chrono::steady_clock::now();
    auto last_query = std::chrono::steady_clock::now();
    while (!FPending.empty()) {
      CancelOnInterrupt();
      if (TakeEndings() && Printing().endings) PrintBatchLine();
      if (FPending.empty()) break;
      // Often enough to see where each element runs before Slurm forgets an ended one.
      if (std::chrono::steady_clock::now() - last_query >= std::chrono::seconds(1)) {
        last_query = std::chrono::steady_clock::now();
        WatchQueue();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }

  void CancelOnInterrupt() {
    if (!FInterrupted || FCancelled) return;
    FCancelled = true;
    for (const std::string& job : FJobs) {
      std::printf("slurm: cancelling job array %s\n", job.c_str());
      std::fflush(stdout);
      RunProgram({"scancel", job});
    }
  }

  bool TaskPending(int ATask) const { return FOutcomes[ATask].kind == TTaskOutcome::tkPending; }

  void Fail(int ATask, const std::string& AMessage) {
    if (!TaskPending(ATask)) return;
    FOutcomes[ATask] = {TTaskOutcome::tkFailed, AMessage};
    std::fprintf(stderr, "task %d: error: %s\n", ATask + 1, AMessage.c_str());
  }

  // The endings the journal holds now; whether there was one.
  bool TakeEndings() {
    bool changed = false;
    for (auto it = FPending.begin(); it != FPending.end();) {
      const TElement& element = FElements[*it];
      const TJournalEntry entry = element.part < 0 ? FJournal.Read(element.task)
                                                   : FJournal.Read(element.task, PartName(element));
      if (entry.state == TJournalEntry::jsNone) {
        ++it;
        continue;
      }
      if (element.part < 0) {
        if (entry.state == TJournalEntry::jsFinished) {
          FOutcomes[element.task].kind = TTaskOutcome::tkFinished;
          if (Printing().endings) std::printf("task %d: finished\n", element.task + 1);
        } else {
          Fail(element.task, entry.message);
        }
      } else if (entry.state == TJournalEntry::jsFinished &&
                 FChunked.at(element.task)->PartIsDone(static_cast<size_t>(element.part))) {
        if (Printing().endings) std::printf("%s: finished\n", Label(element).c_str());
      } else {
        Fail(element.task, FChunked.at(element.task)->PartLabel(element.part) + ": " +
                               (entry.message.empty() ? "its file is not the one its entry records" : entry.message));
      }
      const int task = element.task;
      it = FPending.erase(it);
      changed = true;
      if (element.part >= 0) JoinIfReady(task);
    }
    std::fflush(stdout);
    return changed;
  }

  std::string PartName(const TElement& AElement) const {
    return FChunked.at(AElement.task)->Parts()[AElement.part].name;
  }

  // Chunked tasks with nothing to run (resumed after all their parts).
  void JoinTheReady() {
    for (const auto& [index, chunked] : FChunked) JoinIfReady(index);
  }

  // Joins a chunked task here once none of its elements is pending.
  void JoinIfReady(int ATask) {
    if (!TaskPending(ATask) || !FChunked.count(ATask)) return;
    for (size_t i : FPending)
      if (FElements[i].task == ATask) return;
    const TChunkedTask& chunked = *FChunked.at(ATask);
    std::string message;
    if (!chunked.Join(message)) {
      Fail(ATask, message);
      return;
    }
    chunked.RemoveState();
    FOutcomes[ATask].kind = TTaskOutcome::tkFinished;
    if (Printing().endings) std::printf("task %d: finished\n", ATask + 1);
  }

  void PrintBatchLine() const {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    size_t done = 0, all = 0;
    // A task counts once it ended; one whose input is not readable here adds nothing.
    TBatchEstimate estimate(TBatchEstimate::uwNothing);
    for (size_t i = 0; i < FTasks.size(); i++) {
      all++;
      const bool pending = FOutcomes[i].kind == TTaskOutcome::tkPending;
      if (!pending) done++;
      if (FOutcomes[i].kind != TTaskOutcome::tkSkipped) estimate.Add(FDurations[i], pending ? 0.0 : 1.0);
    }
    const std::optional<double> seconds = estimate.TimeLeft(elapsed);
    const std::string left = done == all                            ? ClockText(0)
                             : seconds && estimate.Fraction() < 1.0 ? ClockText(static_cast<int64_t>(*seconds))
                                                                    : "N/A";
    std::printf("batch: %zu of %zu tasks done, time left %s\n", done, all, left.c_str());
    std::fflush(stdout);
  }

  // The queue's view of the elements: where each runs, and which ended
  // without a result (run again once elsewhere, else failed).
  void WatchQueue() {
    const TProgramResult queue =
        RunProgram({"squeue", "-h", "-r", "-t", "all", "--name=mevolt-convert", "-o", "%F %K %T %N"});
    if (queue.status != 0) return;  // the controller is away: nothing can be told
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> shown;
    size_t start = 0;
    while (start < queue.output.size()) {
      const size_t end = std::min(queue.output.find('\n', start), queue.output.size());
      std::vector<std::string> words;
      std::string message;
      SplitWords(queue.output.substr(start, end - start), words, message);
      start = end + 1;
      if (words.size() < 3) continue;
      shown[{words[0], words[1]}] = {words[2], words.size() > 3 ? words[3] : std::string()};
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<size_t> judged;
    for (size_t i : FPending) {
      TElement& element = FElements[i];
      const auto it = shown.find({element.job, element.index < 0 ? "N/A" : std::to_string(element.index)});
      if (it != shown.end()) {
        element.state = it->second.first;
        const std::string& node = it->second.second;
        if (!node.empty() && node != "(null)" && node != element.node) {
          element.node = node;
          if (element.state == "RUNNING" && Printing().endings) {
            std::printf("%s: running on %s\n", Label(element).c_str(), node.c_str());
            std::fflush(stdout);
          }
        }
      }
      if (it != shown.end() && Alive(element.state)) {
        element.gone_since.reset();
        continue;
      }
      if (!element.gone_since) {
        element.gone_since = now;
        continue;
      }
      if (now - *element.gone_since >= std::chrono::seconds(3)) judged.push_back(i);
    }
    for (size_t i : judged) Judge(i);
  }

  // An element the queue no longer runs and whose entry has not come.
  void Judge(size_t AIndex) {
    TElement& element = FElements[AIndex];
    const TJournalEntry entry =
        element.part < 0 ? FJournal.Read(element.task) : FJournal.Read(element.task, PartName(element));
    if (entry.state != TJournalEntry::jsNone) return;  // taken at the next look
    const std::string name = element.index < 0 ? element.job : element.job + "_" + std::to_string(element.index);
    const std::string state = element.state.empty() ? ElementState(element.job, element.index) : element.state;
    if (FCancelled) {
      if (TaskPending(element.task)) FOutcomes[element.task].kind = TTaskOutcome::tkStopped;
      FPending.erase(AIndex);
      return;
    }
    // A lost node, or an element that ended without writing its result: once
    // more, elsewhere. A cancel is someone's will.
    if (element.runs < 2 && state != "CANCELLED" && TaskPending(element.task)) {
      std::fprintf(stderr, "%s: the job element %s ended (%s)%s without a result; running it again%s\n",
                   Label(element).c_str(), name.c_str(), state.c_str(),
                   element.node.empty() ? "" : (" on " + element.node).c_str(),
                   element.node.empty() ? "" : " on another node");
      if (Rerun(element)) return;
    }
    FPending.erase(AIndex);
    Fail(element.task, "the job element " + name + " ended (" + state + ") without a result; its log: " +
                           LogOf(element));
    if (element.part >= 0) JoinIfReady(element.task);
  }

  bool Rerun(TElement& AElement) {
    const std::string task = std::to_string(AElement.task);
    const std::string part = AElement.part < 0 ? std::string() : std::to_string(AElement.part);
    const std::string command = ElementCommand(task, part);
    std::vector<std::string> more = {"--open-mode=append"};
    std::string job;
    if (!AElement.node.empty()) {
      more.push_back("--exclude=" + AElement.node);
      job = SubmitJob("", LogOf(AElement), command, more);
      more.pop_back();
    }
    // Without another node (or without knowing the lost one), anywhere.
    if (job.empty()) job = SubmitJob("", LogOf(AElement), command, more);
    if (job.empty()) return false;
    FJobs.push_back(job);
    AElement.job = job;
    AElement.index = -1;
    AElement.runs++;
    AElement.state.clear();
    AElement.node.clear();
    AElement.gone_since.reset();
    return true;
  }
};

}  // namespace

int RunOnSlurm(TBatchRun& ABatch, const std::atomic<bool>& AInterrupted) {
  return TSlurmRun(ABatch, AInterrupted).Run();
}

}  // namespace mevolt::tools
