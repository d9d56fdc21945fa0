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
#include <set>
#include <thread>

#include "batch/folder_tasks.h"
#include "batch/printing.h"
#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/encoder/batch_estimate.h"
#include "mevolt/runtime/trim.h"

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

// How a job element that left no journal entry ended, in Slurm's words.
std::string ElementState(const std::string& AJob, int AIndex) {
  const std::string element = AJob + "_" + std::to_string(AIndex);
  const TProgramResult accounted = RunProgram({"sacct", "-n", "-P", "-X", "-j", element, "-o", "State"});
  if (accounted.status == 0 && !Trim(accounted.output).empty()) return Trim(accounted.output);
  const TProgramResult shown = RunProgram({"scontrol", "-o", "show", "job", element});
  const size_t at = shown.output.find("JobState=");
  if (shown.status == 0 && at != std::string::npos)
    return shown.output.substr(at + 9, shown.output.find(' ', at) - at - 9);
  return "unknown";
}

// One batch on the cluster, as its steps: the tasks left out, the checks,
// the submission, the following of the array to its end, and the summary.
// Runs on the driver's main thread.
class TSlurmRun {
 public:
  TSlurmRun(const TBatchRun& ABatch, const std::atomic<bool>& AInterrupted)
      : FBatch(ABatch), FJournal(ABatch.Journal()), FTasks(ABatch.Tasks()), FSubmitted(ABatch.TasksToRun()),
        FInterrupted(AInterrupted), FOutcomes(FTasks.size()) {}

  int Run() {
    SkipTheOthers();
    if (FSubmitted.empty()) return PrintBatchSummary(FTasks, FOutcomes);
    if (!Check()) return 1;
    ForgetEarlierEndings();
    if (!Submit()) return 1;
    Follow();
    const int status = PrintBatchSummary(FTasks, FOutcomes);
    return FCancelled ? 1 : status;
  }

 private:
  const TBatchRun& FBatch;
  const TJournal& FJournal;
  const std::vector<TTaskSpec>& FTasks;
  const std::vector<int> FSubmitted;  // tasks (from 0) that the array runs
  const std::atomic<bool>& FInterrupted;
  std::vector<TTaskOutcome> FOutcomes;  // by task
  std::string FJob;                     // the array's job id
  std::set<int> FPending;               // submitted tasks without a result yet
  bool FCancelled = false;
  std::vector<int64_t> FDurations;      // by task, for the time left
  std::chrono::steady_clock::time_point FStart;

  // The tasks that are not submitted (done before, or not the one of --task).
  void SkipTheOthers() {
    for (size_t i = 0; i < FTasks.size(); i++)
      if (std::find(FSubmitted.begin(), FSubmitted.end(), static_cast<int>(i)) == FSubmitted.end())
        FOutcomes[i].kind = TTaskOutcome::tkSkipped;
  }

  bool Check() const {
    const std::vector<std::string> problems = CheckBeforeSubmitting(FBatch, FSubmitted);
    for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
    if (problems.empty()) return true;
    std::fprintf(stderr, "nothing was submitted\n");
    return false;
  }

  // A submitted task's old entry and log would be taken for its new ending.
  void ForgetEarlierEndings() const {
    for (int index : FSubmitted) {
      FJournal.Remove(index);
      std::remove(FJournal.LogName(index).c_str());
    }
  }

  bool Submit() {
    const TBatchCommand& command = FBatch.Command();
    // Every element runs one task of the batch file, by its array index.
    const std::string element = "exec " + QuotedWord(ProgramPath()) + " -v " + QuotedWord(command.level) +
                                " --batch " + QuotedWord(fs::absolute(command.batch_file).string()) + " --state " +
                                QuotedWord(FJournal.Folder()) + PresetFileWords(command) +
                                " --task \"$SLURM_ARRAY_TASK_ID\"";
    std::string array = IndexList(FSubmitted);
    if (command.jobs > 0) array += "%" + std::to_string(command.jobs);
    std::vector<std::string> sbatch = {"sbatch", "--parsable", "--job-name=mevolt-convert", "--array=" + array,
                                       "--chdir=" + FJournal.Folder(),
                                       "--output=" + (fs::path(FJournal.Folder()) / "task-%5a.log").string()};
    // Their quoting was checked when the command was read.
    std::vector<std::string> extra;
    std::string message;
    SplitWords(command.slurm_args, extra, message);
    sbatch.insert(sbatch.end(), extra.begin(), extra.end());
    sbatch.push_back("--wrap=" + element);
    const TProgramResult submission = RunProgram(sbatch);
    const std::string answer = Trim(submission.output);
    FJob = answer.substr(0, answer.find(';'));
    if (submission.status != 0 || FJob.empty() || FJob.find_first_not_of("0123456789") != std::string::npos) {
      std::fprintf(stderr, "sbatch refused the job array: %s\n", answer.c_str());
      return false;
    }
    if (Printing().endings) {
      std::printf("slurm: job array %s submitted, elements %s; logs in %s\n", FJob.c_str(), array.c_str(),
                  FJournal.Folder().c_str());
      std::fflush(stdout);
    }
    return true;
  }

  // Prints each task's ending as its element records it, until every
  // submitted task has one or the array is gone.
  void Follow() {
    FDurations = MediaDurations(FBatch);
    FStart = std::chrono::steady_clock::now();
    FPending.insert(FSubmitted.begin(), FSubmitted.end());
    auto last_query = std::chrono::steady_clock::now();
    while (!FPending.empty()) {
      CancelOnInterrupt();
      if (TakeEndings() && Printing().endings) PrintBatchLine();
      if (FPending.empty()) break;
      // The array's own state: once no element is left, what has no entry never will.
      if (std::chrono::steady_clock::now() - last_query >= std::chrono::seconds(2)) {
        last_query = std::chrono::steady_clock::now();
        if (ArrayIsGone()) {
          // A last look at the journal: an element may have ended since.
          if (AnEndingCameLate()) continue;
          EndThePending();
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }

  void CancelOnInterrupt() {
    if (!FInterrupted || FCancelled) return;
    FCancelled = true;
    std::printf("slurm: cancelling job array %s\n", FJob.c_str());
    std::fflush(stdout);
    RunProgram({"scancel", FJob});
  }

  // The endings the journal holds now; whether there was one.
  bool TakeEndings() {
    bool changed = false;
    for (auto it = FPending.begin(); it != FPending.end();) {
      const TJournalEntry entry = FJournal.Read(*it);
      if (entry.state == TJournalEntry::jsNone) {
        ++it;
        continue;
      }
      const int number = *it + 1;
      if (entry.state == TJournalEntry::jsFinished) {
        FOutcomes[*it].kind = TTaskOutcome::tkFinished;
        if (Printing().endings) std::printf("task %d: finished\n", number);
      } else {
        FOutcomes[*it] = {TTaskOutcome::tkFailed, entry.message};
        std::fprintf(stderr, "task %d: error: %s\n", number, entry.message.c_str());
      }
      it = FPending.erase(it);
      changed = true;
    }
    return changed;
  }

  void PrintBatchLine() const {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    const size_t done = FTasks.size() - FPending.size();
    // An element counts once it ended; one whose input is not readable here adds nothing.
    TBatchEstimate estimate(TBatchEstimate::uwNothing);
    for (int index : FSubmitted) estimate.Add(FDurations[index], FPending.count(index) ? 0.0 : 1.0);
    const std::optional<double> seconds = estimate.TimeLeft(elapsed);
    const std::string left = FPending.empty()                       ? ClockText(0)
                             : seconds && estimate.Fraction() < 1.0 ? ClockText(static_cast<int64_t>(*seconds))
                                                                    : "N/A";
    std::printf("batch: %zu of %zu tasks done, time left %s\n", done, FTasks.size(), left.c_str());
    std::fflush(stdout);
  }

  bool ArrayIsGone() const {
    const TProgramResult queue = RunProgram({"squeue", "-h", "-j", FJob, "-o", "%T"});
    return (queue.status == 0 && Trim(queue.output).empty()) ||
           (queue.status != 0 && queue.output.find("Invalid job id") != std::string::npos);
  }

  bool AnEndingCameLate() const {
    for (int index : FPending)
      if (FJournal.Read(index).state != TJournalEntry::jsNone) return true;
    return false;
  }

  // The array is gone: a cancelled element was stopped, any other failed.
  void EndThePending() {
    for (int index : FPending) {
      if (FCancelled) {
        FOutcomes[index].kind = TTaskOutcome::tkStopped;
        continue;
      }
      FOutcomes[index] = {TTaskOutcome::tkFailed, "the job element " + FJob + "_" + std::to_string(index) +
                                                      " ended (" + ElementState(FJob, index) +
                                                      ") without a result; its log: " + FJournal.LogName(index)};
      std::fprintf(stderr, "task %d: error: %s\n", index + 1, FOutcomes[index].message.c_str());
    }
  }
};

}  // namespace

int RunOnSlurm(TBatchRun& ABatch, const std::atomic<bool>& AInterrupted) {
  return TSlurmRun(ABatch, AInterrupted).Run();
}

}  // namespace mevolt::tools
