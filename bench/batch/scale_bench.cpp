// bench-batch-scale TOOL FOLDER [-j N] [COUNT...]: how mevolt-convert's
// batches grow with their tasks. For each COUNT (default 100, 1000, 10000)
// it makes COUNT tiny sources once in FOLDER (0.2 s of 8 kHz sound in WAV,
// written by TOOL itself from a sine source), then runs TOOL on them twice,
// each time from an empty output folder and without a journal:
//   batch   TOOL -j N --batch FILE, a line per source copying it (-c copy)
//   dir     TOOL -j N --batch-dir IN OUT -O "-c copy"
// and prints for each run the wall time, the processor time (user + system),
// the processor time per task, the time until the first task started (the
// first file created in the output folder: a task's temporary file, made as
// its run begins) and until the first one ended (the first "task K:
// finished" line, after its output was put on the disk), the peak memory and
// the load average before the run. The column "floor" is the wall time over
// the processor time shared by the machine's cores: 1.0 means the cores were
// kept busy the whole run. "others" is the processor time the machine's
// other programs took meanwhile (to 10 ms): a floor is worth reading only
// where it is near 0. -j defaults to 2.
//
// The machine is shared: compare processor times rather than wall times,
// and look at the load column before believing a wall time.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct TRun {
  double wall = 0;
  double cpu = 0;
  double others = 0;  // processor time of the machine's other programs meanwhile
  std::optional<double> started;  // seconds until the first file appeared in the output folder
  std::optional<double> first;    // seconds until the first task ended
  long peak_kb = 0;
  int status = -1;
  int finished = 0;  // "task K: finished" lines
};

// The processor time all programs of the machine have spent so far
// (seconds, at the kernel's tick of 10 ms), to tell how much of it went to
// others while a run was measured.
double MachineBusy() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  return double(user + nice + system + irq + softirq + steal) / double(sysconf(_SC_CLK_TCK));
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

// Runs AArgs, reading its standard output line by line, and watching
// AWatched (when given) for the first file made in it.
TRun Run(const std::vector<std::string>& AArgs, const fs::path& AWatched = fs::path()) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const int watch = AWatched.empty() ? -1 : inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch >= 0) inotify_add_watch(watch, AWatched.c_str(), IN_CREATE);
  const double busy = MachineBusy();
  const auto started = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  TRun run;
  char line[4096];
  size_t filled = 0;
  for (;;) {
    pollfd fds[2] = {{pipe_fds[0], POLLIN, 0}, {watch, POLLIN, 0}};
    if (poll(fds, run.started || watch < 0 ? 1 : 2, -1) < 0) break;
    if (fds[1].revents & POLLIN) {
      char events[4096];
      if (read(watch, events, sizeof events) > 0 && !run.started)
        run.started = std::chrono::duration<double>(Clock::now() - started).count();
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
    const ssize_t n = read(pipe_fds[0], line + filled, sizeof line - 1 - filled);
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
    line[filled] = 0;
    // Whole lines only; a line too long for the buffer is dropped.
    char* begin = line;
    for (char* end; (end = std::strchr(begin, '\n'));) {
      *end = 0;
      if (std::strncmp(begin, "task ", 5) == 0 && std::strstr(begin, ": finished")) {
        if (!run.first) run.first = std::chrono::duration<double>(Clock::now() - started).count();
        run.finished++;
      }
      begin = end + 1;
    }
    filled = static_cast<size_t>(line + filled - begin);
    std::memmove(line, begin, filled);
    if (filled == sizeof line - 1) filled = 0;
  }
  close(pipe_fds[0]);
  if (watch >= 0) close(watch);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wall = std::chrono::duration<double>(Clock::now() - started).count();
  run.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  run.others = std::max(0.0, MachineBusy() - busy - run.cpu);
  run.peak_kb = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// COUNT sources in AFolder/in-COUNT and the batch file copying them into
// AFolder/out.
fs::path MakeSources(const std::string& ATool, const fs::path& AFolder, int ACount) {
  const fs::path tiny = AFolder / "tiny.wav";
  if (!fs::exists(tiny)) {
    // 24-bit samples: the header then names the channel layout.
    Run({ATool, "-v", "error", "-O", "-lavfi sine=frequency=440:sample_rate=8000:duration=0.2 -c:a pcm_s24le -f wav",
         "-o", tiny.string()});
  }
  const fs::path in = AFolder / ("in-" + std::to_string(ACount));
  fs::create_directories(in);
  const fs::path list = AFolder / ("batch-" + std::to_string(ACount) + ".txt");
  std::ofstream batch(list);
  for (int i = 0; i < ACount; i++) {
    char name[32];
    std::snprintf(name, sizeof name, "t%05d.wav", i);
    if (!fs::exists(in / name)) fs::copy_file(tiny, in / name);
    batch << "-i '" << (in / name).string() << "' -O \"-c copy\" -o '" << (AFolder / "out" / name).string() << "'\n";
  }
  return list;
}

void Print(const char* AMode, int ACount, const TRun& ARun, const std::string& ALoad) {
  const double cores = std::max(1u, std::thread::hardware_concurrency());
  const double floor = ARun.cpu > 0 ? ARun.wall / (ARun.cpu / cores) : 0;
  char first[32] = "-", started[32] = "-";
  if (ARun.first) std::snprintf(first, sizeof first, "%.2f s", *ARun.first);
  if (ARun.started) std::snprintf(started, sizeof started, "%.2f s", *ARun.started);
  std::printf("%-6s %6d  wall %8.2f s  cpu %8.2f s  per task %6.2f ms  first started %7s  done %7s  peak %7.1f MB  "
              "floor x%.2f  load %s  others %.2f s%s\n",
              AMode, ACount, ARun.wall, ARun.cpu, ARun.cpu * 1000 / ACount, started, first, ARun.peak_kb / 1024.0,
              floor, ALoad.c_str(), ARun.others, ARun.finished == ACount && ARun.status == 0 ? "" : "  (NOT ALL FINISHED)");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TOOL FOLDER [-j N] [COUNT...]\n", argv[0]);
    return 2;
  }
  const std::string tool = fs::absolute(argv[1]).string();
  const fs::path folder = fs::absolute(argv[2]);
  int jobs = 2;
  std::vector<int> counts;
  for (int i = 3; i < argc; i++) {
    if (std::strcmp(argv[i], "-j") == 0 && i + 1 < argc)
      jobs = std::atoi(argv[++i]);
    else
      counts.push_back(std::atoi(argv[i]));
  }
  if (counts.empty()) counts = {100, 1000, 10000};
  fs::create_directories(folder);
  const fs::path out = folder / "out";
  for (int count : counts) {
    const fs::path list = MakeSources(tool, folder, count);
    const fs::path in = folder / ("in-" + std::to_string(count));
    struct TMode {
      const char* name;
      std::vector<std::string> args;
    } modes[] = {
        {"batch", {tool, "-j", std::to_string(jobs), "--batch", list.string(), "--state", (folder / "state").string()}},
        {"dir", {tool, "-j", std::to_string(jobs), "--batch-dir", in.string(), out.string(), "-O", "-c copy", "--state",
                 (folder / "state").string()}},
    };
    for (const TMode& mode : modes) {
      fs::remove_all(out);
      fs::remove_all(folder / "state");
      fs::create_directories(out);
      const std::string load = LoadAverage();
      Print(mode.name, count, Run(mode.args, out), load);
    }
  }
  fs::remove_all(out);
  fs::remove_all(folder / "state");
  return 0;
}
