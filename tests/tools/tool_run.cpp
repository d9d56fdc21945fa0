/*
 * Shared helpers for the tool tests. A batch folder holds fixtures that batch texts address by
 * relative path. RunOnTerminal runs the tool with standard error on a pseudo-terminal of a chosen
 * width and standard output on a pipe. The file also holds fixed batch texts with their expected
 * outputs, and a controller for a single-node Slurm cluster. TLocalSlurm::Start either records why
 * the cluster cannot run or starts it and sets SLURM_CONF. Stop reverses both.
 */
#include "tools/tool_run.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/fixture_generator.h"

namespace mevolt::test {

TBatchFolder::TBatchFolder() {
  std::filesystem::create_directories(dir.file("in"));
  std::filesystem::create_directories(dir.file("out"));
  MakeVideoAudio(In("clip.mp4"), 2.0);
  MakeAudioOnly(In("tone.wav"), 1.5);
  // The text content makes any task that reads this file fail.
  std::ofstream(In("broken.mp4")) << "this is not a media file";
}

// Returns the full path; an existing file of that name is overwritten.
std::string TBatchFolder::Write(const std::string& AText, const std::string& AName) const {
  const std::string name = dir.file(AName);
  std::ofstream(name) << AText;
  return name;
}

TTerminalRun RunOnTerminal(const std::vector<std::string>& AArguments, unsigned short AColumns) {
  TTerminalRun run;
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 40;
  size.ws_col = AColumns;
  // If openpty fails, run.terminal carries the reason and no process is started.
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    run.terminal = "openpty: " + std::string(std::strerror(errno));
    return run;
  }
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    close(master);
    close(slave);
    return run;
  }
  // Close-on-exec keeps the tool from inheriting the master. Otherwise the master would never see
  // the terminal close.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  const pid_t pid = StartTool(AArguments, pipe_ends[1], slave);
  // The parent's copies of the pipe's write end and of the slave must be closed, or neither read
  // loop would ever reach its end.
  close(pipe_ends[1]);
  close(slave);
  // Standard output is read beside the terminal, so that neither fills up.
  std::thread out_reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, n);
  });
  char buffer[4096];
  // The master reads until the program's end closes the terminal (EIO).
  for (ssize_t n; pid > 0 && (n = read(master, buffer, sizeof buffer)) > 0;) run.terminal.append(buffer, n);
  close(master);
  out_reader.join();
  // The reading end is closed only after the reader thread has finished with it.
  close(pipe_ends[0]);
  int raw = 0;
  if (pid > 0) waitpid(pid, &raw, 0);
  // The status is -1 when the tool never started or ended by a signal.
  run.status = pid > 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// With -re, the 2 s clip is read at its own pace, so each copy takes about 2 s of real time and
// can be interrupted partway through.
const char* const FourRealTimeCopies =
    "-I -re -i in/clip.mp4 -O \"-c copy\" -o out/1.mkv\n"
    "-I -re -i in/clip.mp4 -O \"-c copy\" -o out/2.mkv\n"
    "-I -re -i in/clip.mp4 -O \"-c copy\" -o out/3.mkv\n"
    "-I -re -i in/clip.mp4 -O \"-c copy\" -o out/4.mkv\n";

// The text covers a comment line, a blank line, leading spaces, a trailing comment, a quoted name
// with a blank, and one failing input as task 3.
const char* const SixTasks =
    "# six tasks; paths are relative to this file\n"
    "-i in/clip.mp4 -O \"-c copy\" -o out/clip.mkv\n"
    "\n"
    "-i in/tone.wav -O \"-threads 1\" -o out/tone.flac\n"
    "-i in/broken.mp4 -O \"-c copy\" -o out/broken.mkv\n"
    "  -i in/clip.mp4 -O \"-c copy\" -o 'out/with space.mov'   # a name with a blank\n"
    "-i in/clip.mp4 -O \"-an -c:v copy -t 1\" -o out/video.ts\n"
    "-i in/tone.wav -i in/clip.mp4 -O \"-map 0:a -map 1:v -c copy\" -o out/both.mkv\n";

// These are the five tasks that succeed, in order. video.ts lasts 1 s because of its "-t 1".
const std::vector<TExpectedOutput> SixTaskOutputs = {
    {"clip.mkv", 2.0}, {"tone.flac", 1.5}, {"with space.mov", 2.0}, {"video.ts", 1.0}, {"both.mkv", 2.0}};

namespace {

std::string SlurmCannotStartReason() {
  if (getuid() != 0) return "the cluster's daemons (munged, slurmctld, slurmd) are started as root, and this is not root";
  for (const char* program : {"/usr/sbin/munged", "/usr/sbin/slurmctld", "/usr/sbin/slurmd", "/usr/bin/sbatch"})
    if (access(program, X_OK) != 0)
      return std::string(program) + " is not installed (packages slurmctld slurmd slurm-client munge)";
  // An empty reason means the cluster can be started.
  return {};
}

}  // namespace

void TLocalSlurm::Start(const std::string& AScript, const std::string& AArgs, const std::string& AWhat) {
  script_ = AScript;
  skip_reason_ = SlurmCannotStartReason();
  if (!skip_reason_.empty()) return;
  dir_ = std::make_unique<TempDir>();
  // The script is given "start <dir>" plus any extra arguments, with its error output merged into
  // its standard output.
  const std::string start = "bash " + script_ + " start " + Path() + (AArgs.empty() ? "" : " " + AArgs) + " 2>&1";
  if (std::system(start.c_str()) != 0) {
    // dir_ is kept here, so the logs named in the reason stay available, and running_ stays false.
    skip_reason_ = "the " + AWhat + " did not start; its logs: " + Path();
    return;
  }
  // The environment variable points Slurm commands run by this process and its children at this
  // cluster's configuration.
  setenv("SLURM_CONF", dir_->file("slurm.conf").c_str(), 1);
  running_ = true;
}

void TLocalSlurm::Stop() {
  if (dir_) {
    // This also runs when the start script failed, because dir_ was already created.
    std::system(("bash " + script_ + " stop " + Path()).c_str());
    unsetenv("SLURM_CONF");
  }
  dir_.reset();
  running_ = false;
}

}  // namespace mevolt::test
