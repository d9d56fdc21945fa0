// mevolt-convert: runs conversion tasks over the engine, for tests,
// benchmarks and scripts.
//
//   mevolt-convert [-j N] [-v LEVEL] TASK...
//   TASK = ([-I "INPUT OPTIONS"] -i INPUT)... [-O "OUTPUT OPTIONS"] -o OUTPUT
//
// An -i after an -o starts the next task. -j is how many tasks run at once
// (default 1; 0 runs them one after another on the calling thread). Each
// task prints its progress line at the report interval and its ending:
// "finished", "stopped" or "error: <message>". The exit status is 0 only
// when every task finished, 1 otherwise, 2 for a usage error. Ctrl-C stops
// every task; their trailers are still written.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mevolt/engine/engine.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/loader.h"
#include "mevolt/runtime/logger.h"

namespace {

using namespace mevolt;

struct TTaskSpec {
  std::vector<std::pair<std::string, std::string>> inputs;  // (options, file name)
  std::string output_options;
  std::string output;
};

enum class TEnding { None, Finished, Stopped, Error };

struct TTask {
  int index = 0;
  TTaskSpec spec;
  std::unique_ptr<TCustomFFmpeg> engine;
  // Written by the task's conversion thread at its end, read by the main
  // thread after `done` was seen under TDriver::lock.
  TEnding ending = TEnding::None;
  std::string message;
  bool done = false;
};

// Shared by the main thread, the conversion threads and the signal watcher.
struct TDriver {
  std::mutex lock;  // guards the fields below and the output lines
  std::condition_variable changed;
  std::map<const TObject*, int> task_of;  // engine -> task number, for log lines
  std::vector<TCustomFFmpeg*> running;
  std::atomic<bool> interrupted{false};
  std::atomic<bool> finishing{false};
};

TDriver g_driver;

void Usage() {
  std::fprintf(stderr,
               "Usage: mevolt-convert [-j N] [-v LEVEL] TASK...\n"
               "  TASK: ([-I \"INPUT OPTIONS\"] -i INPUT)... [-O \"OUTPUT OPTIONS\"] -o OUTPUT\n");
}

bool ParseArguments(int argc, char** argv, int& AJobs, std::string& ALevel, std::vector<TTaskSpec>& ATasks) {
  TTaskSpec current;
  std::string pending_input_options;
  bool output_done = false;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "-j") {
      if (!(v = value())) return false;
      AJobs = std::atoi(v);
      if (AJobs < 0) return false;
    } else if (arg == "-v") {
      if (!(v = value())) return false;
      ALevel = v;
    } else if (arg == "-I") {
      if (!(v = value())) return false;
      pending_input_options = v;
    } else if (arg == "-i") {
      if (!(v = value())) return false;
      if (output_done) {
        ATasks.push_back(std::move(current));
        current = TTaskSpec();
        output_done = false;
      }
      current.inputs.emplace_back(pending_input_options, v);
      pending_input_options.clear();
    } else if (arg == "-O") {
      if (!(v = value())) return false;
      current.output_options = v;
    } else if (arg == "-o") {
      if (!(v = value()) || current.inputs.empty() || output_done) return false;
      current.output = v;
      output_done = true;
    } else {
      return false;
    }
  }
  if (!output_done) return false;
  ATasks.push_back(std::move(current));
  return true;
}

std::string ProgressLine(int32_t AFrameNumber, int32_t AFPS, float ABitRate, int64_t ASize, int64_t ADuration) {
  char text[256];
  std::string line;
  if (AFrameNumber >= 0) {
    std::snprintf(text, sizeof(text), "frame=%5d fps=%3d ", AFrameNumber, AFPS);
    line += text;
  }
  const int64_t ms = ADuration / 1000;
  std::snprintf(text, sizeof(text), "size=%8lldkB time=%02lld:%02lld:%02lld.%03lld ", static_cast<long long>(ASize / 1024),
                static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  line += text;
  if (ABitRate < 0)
    line += "bitrate=N/A";
  else {
    std::snprintf(text, sizeof(text), "bitrate=%6.1fkbits/s", ABitRate);
    line += text;
  }
  return line;
}

void Print(FILE* AStream, const std::string& ALine) {
  std::lock_guard lock(g_driver.lock);
  std::fprintf(AStream, "%s\n", ALine.c_str());
  std::fflush(AStream);
}

// Opens the task's files on the calling thread; false with the task's ending
// set when that failed.
bool OpenTask(TTask& ATask) {
  ATask.engine = std::make_unique<TCustomFFmpeg>();
  TCustomFFmpeg& e = *ATask.engine;
  {
    std::lock_guard lock(g_driver.lock);
    g_driver.task_of[&e] = ATask.index;
  }
  e.BuildOptionTable();
  auto open = [&e](bool AInput, const std::string& AOptions, const std::string& AName) {
    TFileOptionContext o;
    e.InitFileOptions(&o);
    int ret = -1;
    try {
      ret = AInput ? e.OpenInputFile(&o, AOptions, AName, std::string())
                   : e.OpenOutputFile(&o, AOptions, false, AName, std::string());
    } catch (const std::exception& ex) {
      if (e.FLastErrMsg.empty()) e.FLastErrMsg = ex.what();
      ret = -1;
    }
    e.ReleaseFileOptions(&o);
    return ret >= 0;
  };
  bool ok = true;
  for (const auto& [options, name] : ATask.spec.inputs) {
    ok = open(true, options, name);
    if (!ok) break;
  }
  if (ok) ok = open(false, ATask.spec.output_options, ATask.spec.output);
  if (ok) return true;
  ATask.ending = TEnding::Error;
  ATask.message = e.FLastErrMsg.empty() ? "Could not open the task's files" : e.FLastErrMsg;
  ATask.done = true;
  return false;
}

void AttachEvents(TTask& ATask) {
  TCustomFFmpeg& e = *ATask.engine;
  const int number = ATask.index;
  e.FOnProgress = [number](TObject*, int32_t, int32_t AFrameNumber, int32_t AFPS, float, float ABitRate,
                           int64_t ACurrentSize, int64_t ACurrentDuration, int64_t) {
    Print(stdout, "task " + std::to_string(number) + ": " +
                      ProgressLine(AFrameNumber, AFPS, ABitRate, ACurrentSize, ACurrentDuration));
  };
  e.FOnTerminate = [&ATask](TObject*) {
    TCustomFFmpeg& en = *ATask.engine;
    TEnding ending = TEnding::Stopped;
    if (en.FFinished)
      ending = TEnding::Finished;
    else if (en.FFatalException)
      ending = TEnding::Error;
    std::lock_guard lock(g_driver.lock);
    ATask.ending = ending;
    ATask.message = en.FFatalMessage;
    ATask.done = true;
    g_driver.changed.notify_all();
  };
}

void ReportEnding(const TTask& ATask) {
  std::string text = "task " + std::to_string(ATask.index) + ": ";
  switch (ATask.ending) {
    case TEnding::Finished:
      text += "finished";
      break;
    case TEnding::Stopped:
      text += "stopped";
      break;
    default:
      text += "error: " + ATask.message;
      break;
  }
  Print(ATask.ending == TEnding::Error ? stderr : stdout, text);
}

void SetRunning(TCustomFFmpeg* AEngine, bool ARunning) {
  std::lock_guard lock(g_driver.lock);
  if (ARunning) {
    g_driver.running.push_back(AEngine);
    if (g_driver.interrupted) AEngine->Stop(false);
    return;
  }
  std::erase(g_driver.running, AEngine);
}

// The signals that the watcher takes: an interrupt, a termination request,
// and the driver's own wake-up when it is finishing.
sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  return set;
}

// Waits for the watched signals (blocked in every other thread) and stops
// every running task; ends when the driver is finishing.
void WatchSignals() {
  const sigset_t set = WatchedSignals();
  while (!g_driver.finishing) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0 || signal_number == SIGUSR1) continue;
    g_driver.interrupted = true;
    std::lock_guard lock(g_driver.lock);
    for (TCustomFFmpeg* e : g_driver.running) e->Stop(false);
  }
}

void RunSequential(std::vector<TTask>& ATasks) {
  for (TTask& task : ATasks) {
    if (g_driver.interrupted) break;
    if (OpenTask(task)) {
      AttachEvents(task);
      SetRunning(task.engine.get(), true);
      task.engine->StartConvert(false);
      SetRunning(task.engine.get(), false);
    }
    ReportEnding(task);
    task.engine.reset();
  }
}

void RunParallel(std::vector<TTask>& ATasks, int AJobs) {
  size_t next = 0;
  int active = 0;
  std::vector<TTask*> started;
  while (true) {
    while (active < AJobs && next < ATasks.size() && !g_driver.interrupted) {
      TTask& task = ATasks[next++];
      if (!OpenTask(task)) {
        ReportEnding(task);
        task.engine.reset();
        continue;
      }
      AttachEvents(task);
      SetRunning(task.engine.get(), true);
      task.engine->StartConvert(true);
      started.push_back(&task);
      active++;
    }
    if (active == 0) break;
    std::unique_lock lock(g_driver.lock);
    g_driver.changed.wait_for(lock, std::chrono::milliseconds(100));
    std::vector<TTask*> ended;
    for (TTask* t : started)
      if (t->done && t->engine) ended.push_back(t);
    lock.unlock();
    for (TTask* t : ended) {
      SetRunning(t->engine.get(), false);
      t->engine.reset();  // waits for the conversion thread to end
      ReportEnding(*t);
      active--;
    }
  }
}

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  int jobs = 1;
  std::string level = "warning";
  std::vector<TTaskSpec> specs;
  if (!ParseArguments(argc, argv, jobs, level, specs)) {
    Usage();
    return 2;
  }

  // Every thread started from here on leaves the signals to the watcher.
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread watcher(WatchSignals);

  TRERuvade& logger = GlobalLogger();
  logger.SetTriggerEventInMainThread(false);
  int status = 0;
  try {
    logger.OptLogLevel(level);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 2;
  }
  logger.SetOnLog([](TObject* ASender, int32_t, TLogLevel ALevel, const std::string& AMsg) {
    std::lock_guard lock(g_driver.lock);
    auto it = g_driver.task_of.find(ASender);
    std::string prefix = it == g_driver.task_of.end() ? "" : "task " + std::to_string(it->second) + ": ";
    std::string text = AMsg;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::fprintf(stderr, "%s[%s] %s\n", prefix.c_str(), LogLevelName(ALevel), text.c_str());
  });

  if (status == 0) {
    GlobalLoader().SetLibraryPath((ProgramFolder() / "LibAV").string());
    if (!GlobalLoader().Load(EncoderLibraries)) {
      std::fprintf(stderr, "%s\n", GlobalLoader().LastErrMsg().c_str());
      status = 1;
    }
  }

  if (status == 0) {
    std::vector<TTask> tasks(specs.size());
    for (size_t i = 0; i < specs.size(); i++) {
      tasks[i].index = static_cast<int>(i) + 1;
      tasks[i].spec = specs[i];
    }
    if (jobs == 0)
      RunSequential(tasks);
    else
      RunParallel(tasks, jobs);
    for (const TTask& t : tasks)
      if (t.ending != TEnding::Finished) status = 1;
  }

  g_driver.finishing = true;
  pthread_kill(watcher.native_handle(), SIGUSR1);
  watcher.join();
  logger.SetOnLog(nullptr);
  return status;
}
