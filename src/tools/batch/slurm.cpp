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

#include "batch/printing.h"
#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/encoder/batch_estimate.h"
#include "mevolt/runtime/trim.h"

namespace mevolt::tools {

namespace fs = std::filesystem;

namespace {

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

std::string ShellQuoted(const std::string& AWord) {
  std::string out = "'";
  for (char c : AWord) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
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

}  // namespace

int RunOnSlurm(TBatchRun& ABatch, const std::atomic<bool>& AInterrupted) {
  const TBatchCommand& command = ABatch.Command();
  const std::vector<TTaskSpec>& tasks = ABatch.Tasks();
  const std::vector<int> submitted = ABatch.TasksToRun();
  std::vector<TTaskOutcome> outcomes(tasks.size());
  for (size_t i = 0; i < tasks.size(); i++)
    if (std::find(submitted.begin(), submitted.end(), static_cast<int>(i)) == submitted.end())
      outcomes[i].kind = TTaskOutcome::tkSkipped;
  if (submitted.empty()) return PrintBatchSummary(tasks, outcomes);

  const std::vector<std::string> problems = CheckBeforeSubmitting(ABatch, submitted);
  for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
  if (!problems.empty()) {
    std::fprintf(stderr, "nothing was submitted\n");
    return 1;
  }
  const TJournal& journal = ABatch.Journal();
  for (int index : submitted) {
    journal.Remove(index);
    std::remove(journal.LogName(index).c_str());
  }

  // Every element runs one task of the batch file, by its array index.
  std::string element = "exec " + ShellQuoted(ProgramPath()) + " -v " + ShellQuoted(command.level) + " --batch " +
                        ShellQuoted(fs::absolute(command.batch_file).string()) + " --state " +
                        ShellQuoted(journal.Folder()) + " --task \"$SLURM_ARRAY_TASK_ID\"";
  std::string array = IndexList(submitted);
  if (command.jobs > 0) array += "%" + std::to_string(command.jobs);
  std::vector<std::string> sbatch = {"sbatch", "--parsable", "--job-name=mevolt-convert", "--array=" + array,
                                     "--chdir=" + journal.Folder(),
                                     "--output=" + (fs::path(journal.Folder()) / "task-%5a.log").string()};
  std::vector<std::string> extra;
  std::string message;
  if (!SplitWords(command.slurm_args, extra, message)) {
    std::fprintf(stderr, "--slurm-args: %s\n", message.c_str());
    return 2;
  }
  sbatch.insert(sbatch.end(), extra.begin(), extra.end());
  sbatch.push_back("--wrap=" + element);
  const TProgramResult submission = RunProgram(sbatch);
  const std::string job = Trim(submission.output).substr(0, Trim(submission.output).find(';'));
  if (submission.status != 0 || job.empty() || job.find_first_not_of("0123456789") != std::string::npos) {
    std::fprintf(stderr, "sbatch refused the job array: %s\n", Trim(submission.output).c_str());
    return 1;
  }
  if (Printing().endings) {
    std::printf("slurm: job array %s submitted, elements %s; logs in %s\n", job.c_str(), array.c_str(),
                journal.Folder().c_str());
    std::fflush(stdout);
  }

  const std::vector<int64_t> durations = MediaDurations(ABatch);
  const auto start = std::chrono::steady_clock::now();
  std::set<int> pending(submitted.begin(), submitted.end());
  bool cancelled = false;
  auto last_query = std::chrono::steady_clock::now();
  while (!pending.empty()) {
    if (AInterrupted && !cancelled) {
      cancelled = true;
      std::printf("slurm: cancelling job array %s\n", job.c_str());
      std::fflush(stdout);
      RunProgram({"scancel", job});
    }
    // Results from the journal, as the elements record them.
    bool changed = false;
    for (auto it = pending.begin(); it != pending.end();) {
      const TJournalEntry entry = journal.Read(*it);
      if (entry.state == TJournalEntry::jsNone) {
        ++it;
        continue;
      }
      const int number = *it + 1;
      if (entry.state == TJournalEntry::jsFinished) {
        outcomes[*it].kind = TTaskOutcome::tkFinished;
        if (Printing().endings) std::printf("task %d: finished\n", number);
      } else {
        outcomes[*it] = {TTaskOutcome::tkFailed, entry.message};
        std::fprintf(stderr, "task %d: error: %s\n", number, entry.message.c_str());
      }
      it = pending.erase(it);
      changed = true;
    }
    if (changed && Printing().endings) {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const size_t done = tasks.size() - pending.size();
      // An element counts once it ended; one whose input is not readable here adds nothing.
      TBatchEstimate estimate(TBatchEstimate::uwNothing);
      for (int index : submitted) estimate.Add(durations[index], pending.count(index) ? 0.0 : 1.0);
      const std::optional<double> seconds = estimate.TimeLeft(elapsed);
      std::string left = pending.empty()                        ? ClockText(0)
                         : seconds && estimate.Fraction() < 1.0 ? ClockText(static_cast<int64_t>(*seconds))
                                                                : "N/A";
      std::printf("batch: %zu of %zu tasks done, time left %s\n", done, tasks.size(), left.c_str());
      std::fflush(stdout);
    }
    if (pending.empty()) break;
    // The array's own state: once no element is left, what has no entry never will.
    if (std::chrono::steady_clock::now() - last_query >= std::chrono::seconds(2)) {
      last_query = std::chrono::steady_clock::now();
      const TProgramResult queue = RunProgram({"squeue", "-h", "-j", job, "-o", "%T"});
      if ((queue.status == 0 && Trim(queue.output).empty()) ||
          (queue.status != 0 && queue.output.find("Invalid job id") != std::string::npos)) {
        // A last look at the journal: an element may have ended since.
        bool late = false;
        for (int index : pending) late = late || journal.Read(index).state != TJournalEntry::jsNone;
        if (late) continue;
        for (int index : pending) {
          if (cancelled) {
            outcomes[index].kind = TTaskOutcome::tkStopped;
            continue;
          }
          outcomes[index] = {TTaskOutcome::tkFailed, "the job element " + job + "_" + std::to_string(index) +
                                                         " ended (" + ElementState(job, index) +
                                                         ") without a result; its log: " + journal.LogName(index)};
          std::fprintf(stderr, "task %d: error: %s\n", index + 1, outcomes[index].message.c_str());
        }
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  const int status = PrintBatchSummary(tasks, outcomes);
  return cancelled ? 1 : status;
}

}  // namespace mevolt::tools
