// mevolt-convert: runs conversion tasks through the encoder component, for
// tests, benchmarks and scripts. Its grammar, options and exit statuses are
// those of its usage text (src/tools/usage/convert_usage.cpp), which its
// --help prints and its manual page holds.
//
//   mevolt-convert [-j N] [-v LEVEL] [--stats | --nostats] [--preview] TASK...
//   TASK = ([-I "INPUT OPTIONS"] -i INPUT)... [-O "OUTPUT OPTIONS"] -o OUTPUT
//
// The option texts are those of the component's text forms: an output text
// may hold " -join " (join the task's inputs) and the hook words. Each task
// prints its progress line at the report interval (on a terminal, or with
// --stats) and its ending: "finished", "stopped" or "error: <message>".
// Ctrl-C stops every task, at any moment; their trailers are still written,
// and the last line says that the batch was stopped.
//
// With --batch FILE the tasks come from a batch file, one per line, with a
// journal of their endings for --resume, and --slurm runs them on a cluster
// (src/tools/batch/). --batch-dir IN OUT converts every readable file below
// IN with the one -O, and --watch IN OUT every one that arrives there, until
// an interrupt. --preview shows a preview window for each running task
// when a display exists.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_run.h"
#include "batch/printing.h"
#include "batch/slurm.h"
#include "mevolt/decoder/media_folder.h"
#include "mevolt/encoder/custom_encoder.h"
#include "mevolt/encoder/loudness.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/loader.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/main_thread.h"
#include "mevolt/runtime/program_files.h"
#include "usage/usage.h"

#ifdef MEVOLT_WITH_QT
#include <QApplication>

#include "mevolt/qt/previewer.h"
#endif

namespace {

using namespace mevolt;
using tools::TTaskSpec;

// Shared by the main thread, the logging threads and the signal watcher.
struct TDriver {
  std::mutex lock;  // guards task_of and the output lines
  std::map<const TObject*, int> task_of;  // engine -> task number, for log lines
  // The task being built (0: none); the lines of its opening belong to it.
  int building = 0;
  // Guards encoder: set while the batch may run. Apart from lock, since a
  // stop may log.
  std::mutex encoder_lock;
  TZADidaror* encoder = nullptr;
  std::atomic<bool> interrupted{false};
  std::atomic<bool> finishing{false};
  tools::TBatchRun* batch = nullptr;  // batch mode only; owned by main, used on the main thread
  // --loudness: every task's audio is measured, then normalised. Set by main.
  std::optional<TLoudnessTarget> loudness;
  TLoudnessMeter* meter = nullptr;  // the running first pass; guarded by encoder_lock
};

TDriver g_driver;

constexpr const char* kBatchStopped = "batch stopped: interrupted";

// Takes --loudness, --true-peak and --loudness-range out of the arguments
// (they apply to every task of the run, whatever the mode); false with
// AError for a value that is missing or out of range.
bool TakeLoudnessArguments(std::vector<char*>& AArgs, std::optional<TLoudnessTarget>& ATarget, std::string& AError) {
  TLoudnessTarget target;
  bool loudness = false, other = false;
  std::vector<char*> rest;
  for (size_t i = 0; i < AArgs.size(); i++) {
    const std::string arg = AArgs[i];
    double* field = arg == "--loudness" ? &target.Integrated
                    : arg == "--true-peak" ? &target.TruePeak
                    : arg == "--loudness-range" ? &target.Range
                                                : nullptr;
    if (!field || i == 0) {
      rest.push_back(AArgs[i]);
      continue;
    }
    char* end = nullptr;
    const char* value = i + 1 < AArgs.size() ? AArgs[++i] : nullptr;
    *field = value ? std::strtod(value, &end) : 0.0;
    if (!value || end == value || *end) {
      AError = arg + " needs a number" + (value ? std::string(", not \"") + value + "\"" : std::string());
      return false;
    }
    (field == &target.Integrated ? loudness : other) = true;
  }
  if (other && !loudness) {
    AError = "--true-peak and --loudness-range go with --loudness";
    return false;
  }
  if (loudness) {
    AError = CheckLoudnessTarget(target);
    if (!AError.empty()) return false;
    ATarget = target;
  }
  AArgs = std::move(rest);
  return true;
}

// The first pass of --loudness for one task; the task's output options
// become those of the second pass. False with AError when the task cannot
// be normalised or the measure failed.
bool NormaliseLoudness(TTaskSpec& ASpec, std::string& AError) {
  AError = CheckLoudnessOptions(ASpec.output_options);
  if (!AError.empty()) return false;
  TLoudnessMeter meter;
  {
    std::lock_guard lock(g_driver.encoder_lock);
    if (g_driver.interrupted) return false;
    g_driver.meter = &meter;
  }
  TLoudnessMeasure measure;
  const bool measured = meter.Measure(ASpec.inputs[0].second, ASpec.inputs[0].first, ASpec.output_options, measure);
  {
    std::lock_guard lock(g_driver.encoder_lock);
    g_driver.meter = nullptr;
  }
  // An interrupt ends the pass: the task is stopped, not failed, and not built.
  if (g_driver.interrupted) return false;
  if (!measured) {
    AError = "loudness measure of " + ASpec.inputs[0].second + " failed: " + meter.LastErrMsg();
    return false;
  }
  GlobalLogger().Log(nullptr, llInfo, LoudnessReport(ASpec.inputs[0].second, *g_driver.loudness, measure));
  std::string options;
  if (!LoudnessOutputOptions(ASpec.output_options, *g_driver.loudness, measure, options, AError)) return false;
  ASpec.output_options = options;
  return true;
}

// What the arguments cannot mean goes to AError, one line naming the argument.
// AStats: 1 for --stats, 0 for --nostats, else left alone.
bool ParseArguments(int argc, char** argv, int& AJobs, int& AStats, bool& APreview,
                    std::vector<TTaskSpec>& ATasks, std::string& AError) {
  TTaskSpec current;
  std::optional<std::string> pending_input_options;  // an -I waiting for its -i
  bool output_options_given = false;
  bool output_done = false;
  auto task_number = [&] { return std::to_string(ATasks.size() + (output_done ? 2 : 1)); };
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 < argc) return argv[++i];
      AError = arg + " needs a value";
      return nullptr;
    };
    const char* v = nullptr;
    if (pending_input_options && arg != "-i") {
      AError = "-I \"" + *pending_input_options + "\" is not followed by the -i it applies to";
      return false;
    }
    if (arg == "-j") {
      if (!(v = value())) return false;
      char* end = nullptr;
      const long jobs = std::strtol(v, &end, 10);
      if (*v == 0 || *end != 0 || jobs < 0 || jobs > 1000000) {
        AError = "-j takes a number from 0, not '" + std::string(v) + "'";
        return false;
      }
      AJobs = static_cast<int>(jobs);
    } else if (arg == "--preview") {
      APreview = true;
    } else if (arg == "--stats" || arg == "--nostats") {
      AStats = arg == "--stats";
    } else if (arg == "-v") {
      if (!(v = value()) || !tools::TakeLogLevel(v, AError)) return false;
    } else if (arg == "-I") {
      if (!(v = value())) {
        AError = "-I at the end has no input to apply to";
        return false;
      }
      pending_input_options = v;
    } else if (arg == "-i") {
      if (!(v = value())) return false;
      if (output_done) {
        ATasks.push_back(std::move(current));
        current = TTaskSpec();
        output_done = false;
        output_options_given = false;
      }
      current.inputs.emplace_back(pending_input_options.value_or(std::string()), v);
      pending_input_options.reset();
    } else if (arg == "-O") {
      if (!(v = value())) return false;
      if (current.inputs.empty() || output_done) {
        AError = "-O has no task to apply to: it goes after the inputs of a task, before its -o";
        return false;
      }
      if (output_options_given) {
        AError = "a second -O for task " + task_number();
        return false;
      }
      current.output_options = v;
      output_options_given = true;
    } else if (arg == "-o") {
      if (!(v = value())) return false;
      if (current.inputs.empty() || output_done) {
        AError = "-o " + std::string(v) + " has no input: a task's -i goes before its -o";
        return false;
      }
      current.output = v;
      output_done = true;
    } else {
      AError = tools::IsBatchOption(arg) ? arg + " goes with " + tools::BatchModesOf(arg) : "'" + arg + "' is not an option";
      return false;
    }
  }
  if (pending_input_options) {
    AError = "-I \"" + *pending_input_options + "\" at the end has no input to apply to";
    return false;
  }
  if (!output_done) {
    AError = current.inputs.empty() ? "no task given: a task is -i INPUT ... -o OUTPUT"
                                    : "task " + task_number() + " has no -o OUTPUT";
    return false;
  }
  ATasks.push_back(std::move(current));
  return true;
}

std::string ProgressLine(const TProgressInfo& AInfo) {
  char text[256];
  std::string line;
  if (AInfo.FrameNumber >= 0) {
    std::snprintf(text, sizeof(text), "frame=%5d fps=%3d ", AInfo.FrameNumber, AInfo.FPS);
    line += text;
  }
  const int64_t ms = AInfo.CurrentDuration / 1000;
  std::snprintf(text, sizeof(text), "size=%8lldkB time=%02lld:%02lld:%02lld.%03lld ",
                static_cast<long long>(AInfo.CurrentSize / 1024), static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  line += text;
  if (AInfo.BitRate < 0)
    line += "bitrate=N/A";
  else {
    std::snprintf(text, sizeof(text), "bitrate=%6.1fkbits/s", AInfo.BitRate);
    line += text;
  }
  return line;
}

void Print(FILE* AStream, const std::string& ALine) {
  std::lock_guard lock(g_driver.lock);
  std::fprintf(AStream, "%s\n", ALine.c_str());
  std::fflush(AStream);
}

// How each task ended, by task number (from 1); written on the main thread.
struct TEnding {
  bool ended = false;
  bool finished = false;
};

void ReportEnding(int ANumber, const TTerminateInfo& AEnding, std::vector<TEnding>& AEndings) {
  const TTerminateInfo AInfo = g_driver.batch ? g_driver.batch->Ended(ANumber, AEnding) : AEnding;
  std::string text = "task " + std::to_string(ANumber) + ": ";
  if (AInfo.Finished)
    text += "finished";
  else if (AInfo.Exception)
    text += "error: " + AInfo.ExceptionMsg;
  else
    text += "stopped";
  if (AInfo.Exception)
    Print(stderr, text);
  else if (tools::Printing().endings)
    Print(stdout, text);
  AEndings[ANumber - 1] = {true, AInfo.Finished};
  if (g_driver.batch && tools::Printing().endings) Print(stdout, g_driver.batch->BatchLine());
}

// Builds one task through the text forms of the component; false with the
// task's ending reported when that failed (the task is then not in the batch).
bool BuildTask(TZADidaror& AEncoder, TTaskSpec ASpec, int ANumber, std::map<int, int>& ANumbers,
               std::vector<TEnding>& AEndings) {
  auto fail = [&](const std::string& AMessage) {
    TTerminateInfo ending;
    ending.TaskIndex = ANumber;
    ending.Exception = true;
    ending.ExceptionMsg = AMessage;
    ReportEnding(ANumber, ending, AEndings);
    return false;
  };
  struct TBuilding {
    explicit TBuilding(int ANumber) {
      std::lock_guard lock(g_driver.lock);
      g_driver.building = ANumber;
    }
    ~TBuilding() {
      std::lock_guard lock(g_driver.lock);
      g_driver.building = 0;
    }
  } building(ANumber);
  std::string loudness_error;
  if (g_driver.loudness && !NormaliseLoudness(ASpec, loudness_error))
    return loudness_error.empty() ? false : fail(loudness_error);
  const int32_t index = AEncoder.AddTask(ASpec.inputs[0].second, ASpec.inputs[0].first);
  if (index < 0) return fail(AEncoder.LastErrMsg());
  {
    std::lock_guard lock(g_driver.lock);
    g_driver.task_of[AEncoder.Tasks(index)] = ANumber;
  }
  bool ok = true;
  for (size_t i = 1; ok && i < ASpec.inputs.size(); i++)
    ok = AEncoder.AddInput(index, ASpec.inputs[i].second, ASpec.inputs[i].first) >= 0;
  if (ok) ok = AEncoder.SetOutput(index, ASpec.output, ASpec.output_options) >= 0;
  if (!ok) {
    const std::string message = AEncoder.LastErrMsg();
    {
      std::lock_guard lock(g_driver.lock);
      g_driver.task_of.erase(AEncoder.Tasks(index));
    }
    AEncoder.RemoveTask(index);
    return fail(message);
  }
  ANumbers[index] = ANumber;
  return true;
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
// the batch; ends when the driver is finishing.
void WatchSignals() {
  const sigset_t set = WatchedSignals();
  while (!g_driver.finishing) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0 || signal_number == SIGUSR1) continue;
    g_driver.interrupted = true;
    std::lock_guard lock(g_driver.encoder_lock);
    if (g_driver.encoder) g_driver.encoder->Stop(false);
    if (g_driver.meter) g_driver.meter->Stop();
  }
}

// Runs every task; true when all of them finished.
bool RunTasks(const std::vector<TTaskSpec>& ASpecs, int AJobs, bool APreview) {
  TZADidaror encoder;
  encoder.SetPreview(APreview);
  // By task number: a batch's numbers go as far as its file's tasks.
  std::vector<TEnding> endings(g_driver.batch ? g_driver.batch->Tasks().size() : ASpecs.size());
  std::map<int, int> numbers;  // component index -> task number
  bool batch_ended = false;

  encoder.SetOnProgress([&numbers](TObject*, const TProgressInfo* AInfo) {
    const bool shown = tools::Printing().progress;
    if (shown) Print(stderr, "task " + std::to_string(numbers[AInfo->TaskIndex]) + ": " + ProgressLine(*AInfo));
    // The batch follows each task's progress also when nothing is shown.
    const std::string batch_line = g_driver.batch ? g_driver.batch->Progress(numbers[AInfo->TaskIndex], *AInfo) : "";
    if (shown && !batch_line.empty()) Print(stderr, batch_line);
  });
  encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex < 0)
      batch_ended = true;
    else
      ReportEnding(numbers[AInfo.TaskIndex], AInfo, endings);
  });

  for (size_t i = 0; i < ASpecs.size() && !g_driver.interrupted; i++)
    BuildTask(encoder, ASpecs[i], g_driver.batch ? g_driver.batch->Number(i) : static_cast<int>(i) + 1, numbers,
              endings);
  if (g_driver.batch) g_driver.batch->Order(encoder, numbers, AJobs);

  {
    std::lock_guard lock(g_driver.encoder_lock);
    g_driver.encoder = &encoder;
  }
  if (!g_driver.interrupted && encoder.TasksCount() > 0) {
    encoder.Start(AJobs);
    // An interrupt while the batch was being started is not lost.
    if (g_driver.interrupted) encoder.Stop(false);
    // The events arrive on this thread while it waits; the preview windows
    // are painted meanwhile.
    WaitInMainThread([&batch_ended] {
#ifdef MEVOLT_WITH_QT
      if (QCoreApplication::instance()) QCoreApplication::processEvents();
#endif
      return batch_ended;
    });
  }
  {
    std::lock_guard lock(g_driver.encoder_lock);
    g_driver.encoder = nullptr;
  }

  bool all_finished = true;
  for (size_t i = 0; i < ASpecs.size(); i++) {
    const int number = g_driver.batch ? g_driver.batch->Number(i) : int(i) + 1;
    const TEnding& ending = endings[number - 1];
    // A task the interrupt kept from starting (or from being built).
    if (!ending.ended && g_driver.interrupted && tools::Printing().endings)
      Print(stdout, "task " + std::to_string(number) + ": stopped");
    all_finished = all_finished && ending.finished;
  }
  return all_finished;
}

// --watch: converts the files that settle below the folder, the ones that
// settled together as one round of tasks, until an interrupt. Files that
// settle during a round wait for its end. The batch's exit status.
int WatchFolder(tools::TBatchRun& ABatch, int AJobs) {
  const tools::TBatchCommand& command = ABatch.Command();
  TFolderWatch watch(command.folder, std::chrono::milliseconds(std::llround(command.settle * 1000)),
                     command.SkippedFolder());
  const auto interval = watch.PollInterval();
  if (tools::Printing().endings) Print(stdout, "watching " + command.folder + " (Ctrl-C stops)");
  while (!g_driver.interrupted) {
    const std::vector<std::string> settled =
        watch.Poll([&ABatch](const std::string& AFile) { return ABatch.IsOwnOutput(AFile); });
    if (!settled.empty()) {
      ABatch.AddFolderTasks(settled);
      const std::vector<TTaskSpec> specs = ABatch.RunSpecs();
      if (!specs.empty()) RunTasks(specs, AJobs, false);
    }
    for (auto waited = std::chrono::milliseconds(0); waited < interval && !g_driver.interrupted;
         waited += std::chrono::milliseconds(50))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ABatch.Finish(0);
}

}  // namespace

int main(int argc, char** argv) {
  const tools::TUsage& usage = tools::ConvertUsage();
  if (const int status = tools::AnswerHelpOrVersion(usage, argc, argv); status >= 0) return status;
  // First of all, so that an interrupt at any moment stops the batch in order:
  // every thread started from here on leaves the signals to the watcher.
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread watcher(WatchSignals);
  auto stop_watcher = [&watcher] {
    g_driver.finishing = true;
    pthread_kill(watcher.native_handle(), SIGUSR1);
    watcher.join();
  };

  std::vector<char*> args(argv, argv + argc);
  std::string loudness_error;
  if (!TakeLoudnessArguments(args, g_driver.loudness, loudness_error)) {
    stop_watcher();
    return tools::UsageError(usage, loudness_error);
  }
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();

  int jobs = 1;
  // By default the libraries' warnings and the tasks' endings; -v replaces
  // it while the arguments are read.
  GlobalLogger().OptLogLevel("warning");
  int stats = -1;
  bool preview = false;
  std::vector<TTaskSpec> specs;
  std::string usage_error;
  tools::TBatchRun batch;
  if (tools::IsBatchCommand(argc, argv)) {
    tools::TBatchCommand command;
    std::string message;
    if (!tools::ParseBatchCommand(argc, argv, command, message)) {
      stop_watcher();
      return tools::UsageError(usage, message);
    }
    // A line that does not parse stops the batch before anything runs.
    if (!batch.Prepare(command, message)) {
      stop_watcher();
      std::fprintf(stderr, "%s\n", message.c_str());
      return tools::kExitUsage;
    }
    // The cluster's elements get only the batch file and their task.
    if (command.slurm && g_driver.loudness) {
      stop_watcher();
      return tools::UsageError(usage, "--loudness cannot go with --slurm");
    }
    if (command.jobs >= 0) jobs = command.jobs;
    stats = command.stats;
    g_driver.batch = &batch;
  } else if (!ParseArguments(argc, argv, jobs, stats, preview, specs, usage_error)) {
    stop_watcher();
    return tools::UsageError(usage, usage_error);
  }
  TRERuvade& logger = GlobalLogger();
  // Below warnings only the errors are printed, so that a script's log holds
  // what went wrong and nothing else.
  tools::Printing() = {logger.LogLevel() >= llWarning, stats >= 0 ? stats == 1 : isatty(STDERR_FILENO) == 1};

#ifdef MEVOLT_WITH_QT
  // Only with a display: without one the engines say that no preview can be
  // shown. Made after the signal mask, so that Qt's threads leave the signals
  // to the watcher.
  std::unique_ptr<QApplication> app;
  if (preview && (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))) {
    app = std::make_unique<QApplication>(argc, argv);
    InstallQtPreviewer();
  }
#endif

  logger.SetTriggerEventInMainThread(false);
  int status = tools::kExitFinished;
  logger.SetOnLog([](TObject* ASender, int32_t, TLogLevel ALevel, const std::string& AMsg) {
    std::lock_guard lock(g_driver.lock);
    auto it = g_driver.task_of.find(ASender);
    const int task = it != g_driver.task_of.end() ? it->second : g_driver.building;
    // A task's fatal message is its "error:" line; printed once, there.
    if (task > 0 && ALevel == llQuiet) return;
    std::string prefix = task > 0 ? "task " + std::to_string(task) + ": " : "";
    std::string text = AMsg;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::fprintf(stderr, "%s[%s] %s\n", prefix.c_str(), LogLevelName(ALevel), text.c_str());
  });

  if (status == 0) {
    GlobalLoader().SetLibraryPath(ProgramFilePath("LibAV").string());
    if (!GlobalLoader().Load(EncoderLibraries)) {
      std::fprintf(stderr, "%s\n", GlobalLoader().LastErrMsg().c_str());
      status = 1;
    } else if (!GlobalLoader().Load(libMFX)) {
      // The hardware library is optional, as in the encoder component's load.
      logger.Log(nullptr, llWarning, GlobalLoader().LastErrMsg());
    }
  }

  const bool watching = g_driver.batch && batch.Command().watch;
  if (g_driver.batch && batch.Command().slurm) {
    if (status == 0) status = tools::RunOnSlurm(batch, g_driver.interrupted);
  } else if (watching) {
    status = status == 0 ? WatchFolder(batch, jobs) : batch.Finish(status);
  } else {
    if (status == 0 && g_driver.batch && !batch.Command().folder.empty()) {
      const tools::TBatchCommand& command = batch.Command();
      batch.AddFolderTasks(FilesBelow(command.folder, command.SkippedFolder()));
    }
    if (status == 0 && g_driver.batch) specs = batch.RunSpecs();
    if (status == 0 && !RunTasks(specs, jobs, preview)) status = 1;
    if (g_driver.batch) status = batch.Finish(status);
  }

  stop_watcher();
  logger.SetOnLog(nullptr);
#ifdef MEVOLT_WITH_QT
  RemoveQtPreviewer();
#endif
  // An interrupt is how a watch ends: its status is the batch's.
  if (g_driver.interrupted && watching) {
    Print(stderr, "watch stopped: interrupted");
  } else if (g_driver.interrupted) {
    Print(stderr, kBatchStopped);
    if (status == 0) status = 1;
  }
  return status;
}
