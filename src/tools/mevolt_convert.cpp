// mevolt-convert: runs conversion tasks through the encoder component, for
// tests, benchmarks and scripts. Its grammar, options and exit statuses are
// those of its usage text (src/tools/usage/convert_usage.cpp), which its
// --help prints and its manual page holds; its options are one table
// (src/tools/usage/convert_options.cpp), which its parser reads
// (src/tools/batch/convert_command.cpp).
//
//   mevolt-convert [-j N] [-v LEVEL] [--stats | --nostats] [--preview] TASK...
//   TASK = ([-I "INPUT OPTIONS"] -i INPUT)... [-O "OUTPUT OPTIONS"] [--preset NAME] -o OUTPUT
//
// The option texts are those of the component's text forms: an output text
// may hold " -join " (join the task's inputs) and the hook words. Each task
// prints its ending: "finished", "stopped" or "error: <message>"; its
// progress is redrawn in place on a terminal, printed a line a report with
// --stats elsewhere, and written as JSON events with --progress json
// (src/tools/batch/progress_reports.h).
// Ctrl-C stops every task, at any moment; their trailers are still written,
// and the last line says that the batch was stopped. An OUTPUT of "-" is
// standard output (pipe:1): the program's own lines then all go to standard
// error. A task whose -O holds a graph of sources (-lavfi) needs no -i.
//
// With --batch FILE the tasks come from a batch file, one per line, with a
// journal of their endings for --resume, and --slurm runs them on a cluster
// (src/tools/batch/). --batch-dir IN OUT converts every readable file below
// IN with the one -O, and --watch IN OUT every one that arrives there, until
// an interrupt. --preview shows a preview window for each running task
// when a display exists. --preset converts with a conversion preset
// (src/tools/batch/task_presets.h), and --list-presets lists them.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/batch_run.h"
#include "batch/chunks.h"
#include "batch/estimates.h"
#include "batch/printing.h"
#include "batch/progress_reports.h"
#include "batch/slurm.h"
#include "batch/task_presets.h"
#include "mevolt/decoder.h"
#include "mevolt/encoder.h"
#include "mevolt/loader.h"
#include "mevolt/logger.h"
#include "mevolt/options.h"
#include "mevolt/runtime.h"
#include "usage/usage.h"

#ifdef MEVOLT_WITH_QT
#include <QApplication>

#include "mevolt/qt.h"
#endif

namespace {

using namespace mevolt;
using tools::TTaskSpec;

// The parts of one chunked task being run: run number (from 1) -> part.
struct TChunkRun {
  const tools::TChunkedTask* task = nullptr;  // borrowed from the caller of RunChunkedTask
  int number = 0;                 // the task's number on the command line, from 1
  std::vector<size_t> parts;      // by run number - 1

  std::string Label(int ARunNumber) const {
    return "task " + std::to_string(number) + ", " + task->PartLabel(parts[ARunNumber - 1]);
  }
};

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
  // A task finished with errors (its output lacks parts of its input); set
  // on the main thread as the task's ending is reported.
  bool with_errors = false;
  std::atomic<bool> finishing{false};
  tools::TBatchRun* batch = nullptr;  // batch mode only; owned by main, used on the main thread
  // While a chunked task's parts run: set and cleared by the main thread
  // when no task runs, read by the logging threads for the lines' labels.
  std::atomic<const TChunkRun*> chunk{nullptr};
  // --loudness: every task's audio is measured, then normalised. Set by main.
  std::optional<TLoudnessTarget> loudness;
  // The descriptor the tasks writing to standard output write to: the
  // program's original standard output, which nothing else reaches once
  // such a task is in the run (1 otherwise). Set by main.
  int media_output = STDOUT_FILENO;
  // Task number -> its output as given, for the tasks writing to standard
  // output; written by the main thread while building, under lock, which
  // the logging threads hold while they read it.
  std::map<int, std::string> piped;
  TLoudnessMeter* meter = nullptr;  // the running measuring pass; guarded by encoder_lock
  TEstimator* estimator = nullptr;  // --estimate, --check-space: the running estimate; guarded by encoder_lock
};

TDriver g_driver;

constexpr const char* kBatchStopped = "batch stopped: interrupted";

// Runs one measuring pass of --loudness with AMeter as the one the signal
// watcher stops; false when an interrupt came first.
template <typename TPass>
bool RunMeasure(TLoudnessMeter& AMeter, TPass APass) {
  {
    std::lock_guard lock(g_driver.encoder_lock);
    if (g_driver.interrupted) return false;
    g_driver.meter = &AMeter;
  }
  APass();
  {
    std::lock_guard lock(g_driver.encoder_lock);
    g_driver.meter = nullptr;
  }
  return !g_driver.interrupted;
}

// The measuring passes of --loudness for one task; the task's output options
// become those of the conversion, and ANormalised says whether they change
// its audio. False with AError when the task cannot be normalised or a pass
// failed; false with AError empty on an interrupt (the task is stopped, not
// failed, and not built).
bool NormaliseLoudness(TTaskSpec& ASpec, bool& ANormalised, std::string& AError) {
  AError = CheckLoudnessOptions(ASpec.output_options);
  if (!AError.empty()) return false;
  TLoudnessMeter meter;
  TLoudnessPlan plan;
  const std::string& source = ASpec.inputs[0].second;
  bool measured = false;
  if (!RunMeasure(meter, [&] {
        measured = meter.Plan(source, ASpec.inputs[0].first, ASpec.output_options, *g_driver.loudness, plan);
      }))
    return false;
  if (!measured) {
    AError = "loudness measure of " + source + " failed: " + meter.LastErrMsg();
    return false;
  }
  GlobalLogger().Log(nullptr, llInfo, LoudnessReport(source, *g_driver.loudness, plan));
  for (const std::string& line : LoudnessWarnings(source, *g_driver.loudness, plan))
    GlobalLogger().Log(nullptr, llWarning, line);
  std::string options;
  if (!LoudnessOutputOptions(ASpec.output_options, plan, options, AError)) return false;
  ASpec.output_options = options;
  ANormalised = plan.Source.HasAudio;
  return true;
}

// Measures a normalised output once it is written and says how far it is
// from the target: at info when it landed, as a warning when it did not.
// An output that is not a file (a stream, a null output) cannot be read back.
void CheckLoudnessOutcome(const std::string& AOutput) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(AOutput, ec)) {
    GlobalLogger().Log(nullptr, llInfo, AOutput + ": not a file, its loudness is not measured after the conversion");
    return;
  }
  TLoudnessMeter meter;
  TLoudnessMeasure after;
  bool measured = false;
  // Only the audio is decoded: one decoding thread is enough.
  if (!RunMeasure(meter, [&] { measured = meter.Measure(AOutput, "-threads 1", "", after); })) return;
  if (!measured) {
    GlobalLogger().Log(nullptr, llWarning, "loudness measure of " + AOutput + " failed: " + meter.LastErrMsg());
    return;
  }
  TLogLevel level = llInfo;
  const std::string line = LoudnessOutcome(AOutput, *g_driver.loudness, after, level);
  GlobalLogger().Log(nullptr, level, line);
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
  // A task with a size limit or a quality target says which of its passes this is.
  if (const std::string goal = GoalProgressText(AInfo); !goal.empty()) line += " [" + goal + "]";
  return line;
}

void Print(FILE* AStream, const std::string& ALine) {
  std::lock_guard lock(g_driver.lock);
  tools::Reports().Line(AStream, ALine);
}

// How each task ended, by task number (from 1); written on the main thread.
struct TEnding {
  bool ended = false;
  bool finished = false;
};

// How the lines of a task (or of a chunked task's part) begin.
std::string TaskLabel(int ANumber) {
  const TChunkRun* chunk = g_driver.chunk;
  return chunk ? chunk->Label(ANumber) : "task " + std::to_string(ANumber);
}

// The ending of a task writing to standard output names it as it was
// given ("-"), not by the descriptor written to, and says plainly when its
// reader went away before the end.
TTerminateInfo NamingStandardOutput(int ANumber, TTerminateInfo AInfo) {
  const auto piped = g_driver.piped.find(ANumber);
  if (g_driver.chunk || piped == g_driver.piped.end() || !AInfo.Exception) return AInfo;
  if (AInfo.ExceptionMsg.find(std::strerror(EPIPE)) != std::string::npos) {
    AInfo.ExceptionMsg = piped->second + ": the reader of standard output stopped reading before the output was whole (" +
                         std::strerror(EPIPE) + ")";
    return AInfo;
  }
  const std::string descriptor = "pipe:" + std::to_string(g_driver.media_output);
  for (size_t at = AInfo.ExceptionMsg.find(descriptor); at != std::string::npos;
       at = AInfo.ExceptionMsg.find(descriptor, at + piped->second.size()))
    AInfo.ExceptionMsg.replace(at, descriptor.size(), piped->second);
  return AInfo;
}

void ReportEnding(int ANumber, const TTerminateInfo& AEnding, std::vector<TEnding>& AEndings) {
  const TChunkRun* chunk = g_driver.chunk;
  const TTerminateInfo ending = NamingStandardOutput(ANumber, AEnding);
  const TTerminateInfo AInfo = chunk           ? chunk->task->PartEnded(chunk->parts[ANumber - 1], ending)
                               : g_driver.batch ? g_driver.batch->Ended(ANumber, ending)
                                                : ending;
  std::string text = TaskLabel(ANumber) + ": ";
  if (AInfo.FinishedWithErrors)
    text += "finished with errors: " + WithErrorsReason(AInfo);
  else if (AInfo.Finished)
    text += AInfo.Goal.Report.empty() ? "finished" : "finished: " + AInfo.Goal.Report;
  else if (AInfo.Exception)
    text += "error: " + AInfo.ExceptionMsg;
  else if (!AInfo.PartialFileName.empty())
    text += "stopped; what was written is kept in " + AInfo.PartialFileName;
  else
    text += "stopped";
  // An output that lacks parts is said where errors are, whatever -v hides.
  FILE* stream = AInfo.Exception || AInfo.FinishedWithErrors ? stderr
                 : tools::Printing().endings                 ? tools::Printing().status
                                                             : nullptr;
  tools::Reports().Ended(ANumber, AInfo, stream, text);
  AEndings[ANumber - 1] = {true, AInfo.Finished};
  g_driver.with_errors = g_driver.with_errors || AInfo.FinishedWithErrors;
  // On a terminal the run's status line says as much.
  if (g_driver.batch && tools::Printing().endings && !tools::Reports().OnTerminal())
    Print(tools::Printing().status, g_driver.batch->BatchLine());
}

// A stream has no name to tell its format by: without -f in AOptions, the
// first input's file-name extension names it (x.wav: wav), else AOptions
// stay as they are and the engine says that it needs one.
std::string WithStreamFormat(const TTaskSpec& ASpec, const std::string& AOptions) {
  const std::vector<std::string> tokens = SplitOptionString(AOptions);
  if (std::find(tokens.begin(), tokens.end(), "-f") != tokens.end() || ASpec.inputs.empty()) return AOptions;
  const AVOutputFormat* format = lav::av_guess_format(nullptr, ASpec.inputs[0].second.c_str(), nullptr);
  if (!format) return AOptions;
  return std::string("-f ") + format->name + (AOptions.empty() ? "" : " " + AOptions);
}

// While it lives, the log's lines without a task of their own belong to
// task ANumber (its building, its measuring passes).
struct TTaskLines {
  explicit TTaskLines(int ANumber) {
    std::lock_guard lock(g_driver.lock);
    g_driver.building = ANumber;
  }
  ~TTaskLines() {
    std::lock_guard lock(g_driver.lock);
    g_driver.building = 0;
  }
};

// One task as the run takes it: its line, its number (from 1) and, when its
// first input was looked at, what that told.
struct TFedTask {
  TTaskSpec spec;
  int number = 0;
  std::optional<TMediaFacts> facts;
};
// The tasks of a run, one at a time as they are ready; false after the last.
using TTaskFeed = std::function<bool(TFedTask&)>;

// The tasks of a list, numbered from 1 in its order.
TTaskFeed ListFeed(const std::vector<TTaskSpec>& ASpecs) {
  return [&ASpecs, next = size_t(0)](TFedTask& ATask) mutable {
    if (next >= ASpecs.size()) return false;
    ATask = {ASpecs[next], static_cast<int>(next) + 1, std::nullopt};
    next++;
    return true;
  };
}

// The tasks of the batch, taken as the batch file or the folder gives them.
// With ALongestFirst each first input is looked at for its media length.
// With AWithChunked the chunked tasks come too, among the others in the
// file's order, so that they are checked with them.
TTaskFeed BatchFeed(tools::TBatchRun& ABatch, bool ALongestFirst, bool AWithChunked = false) {
  struct TAhead {
    size_t chunked = 0;             // of the batch's chunked tasks, fed
    std::optional<TFedTask> whole;  // the next whole task, taken already
    bool whole_over = false;
  };
  return [&ABatch, ALongestFirst, AWithChunked, ahead = TAhead()](TFedTask& ATask) mutable {
    if (!ahead.whole && !ahead.whole_over) {
      TFedTask next;
      if (ABatch.NextTask(next.spec, next.number, ALongestFirst, next.facts))
        ahead.whole = std::move(next);
      else
        ahead.whole_over = true;
    }
    const std::vector<int> none;
    const std::vector<int>& chunked = AWithChunked ? ABatch.ChunkedTasksToRun() : none;
    if (ahead.chunked < chunked.size() && (!ahead.whole || chunked[ahead.chunked] + 1 < ahead.whole->number)) {
      const int index = chunked[ahead.chunked++];
      ATask = {ABatch.Tasks()[index], index + 1, std::nullopt};
      return true;
    }
    if (!ahead.whole) return false;
    ATask = std::move(*ahead.whole);
    ahead.whole.reset();
    return true;
  };
}

// How a task is given to the component: its files and options, and the
// caption other tasks' refusals name it by.
TTaskDescription DescriptionOf(const TTaskSpec& ASpec, int ANumber) {
  TTaskDescription description;
  for (const auto& [options, name] : ASpec.inputs)
    description.Inputs.push_back(TInputOptions{.FileName = name, .Options = options});
  std::string output = ASpec.output, options = ASpec.output_options;
  if (tools::WritesToStandardOutput(output)) {
    output = "pipe:" + std::to_string(g_driver.media_output);
    options = WithStreamFormat(ASpec, options);
  }
  description.Output = TCustomEncoder::OutputOptionsFromText(options, std::string());
  description.Output.FileName = output;
  description.Caption = "task " + std::to_string(ANumber);
  return description;
}

// A task's refusal before it ran, reported as its ending; false.
bool Refuse(int ANumber, const std::string& AMessage, std::vector<TEnding>& AEndings) {
  TTerminateInfo ending;
  ending.TaskIndex = ANumber;
  ending.Exception = true;
  ending.ExceptionMsg = AMessage;
  ReportEnding(ANumber, ending, AEndings);
  return false;
}

// The refusal that the names of a task of ADescription meet from the tasks
// of AEncoder; empty when there is none.
std::string NamesRefusal(TZADidaror& AEncoder, const TTaskDescription& ADescription) {
  std::vector<std::string> inputs;
  for (const TInputOptions& input : ADescription.Inputs) inputs.push_back(input.FileName);
  return AEncoder.CheckFinalNames(inputs, ADescription.Output.FileName);
}

// A chunked task, which runs in pieces once the batch's whole tasks have
// run: checked as a whole task would be (its own files, and the tasks
// before it), and kept in AHeld, never run there, so that the tasks after
// it are checked against it. False with its ending reported when it was
// refused; nothing of it is made then.
bool HoldChunkedTask(TZADidaror& AEncoder, TZADidaror& AHeld, const TFedTask& ATask, std::vector<TEnding>& AEndings) {
  TTaskLines building(ATask.number);
  const TTaskDescription description = DescriptionOf(ATask.spec, ATask.number);
  if (const std::string refusal = NamesRefusal(AEncoder, description); !refusal.empty())
    return Refuse(ATask.number, refusal, AEndings);
  // AHeld never runs: there the conversion can be opened whole and let go.
  if (!description.Inputs.empty())
    if (const std::string refusal = AHeld.CheckAsOneTask(description.Inputs[0], description.Output); !refusal.empty())
      return Refuse(ATask.number, refusal, AEndings);
  if (AHeld.AddTaskDescription(description) < 0) return Refuse(ATask.number, AHeld.LastErrMsg(), AEndings);
  return true;
}

// Describes one task to the component, which opens its files when it is
// about to run; false with the task's ending reported when it was refused
// (the task is then not in the batch). With ALongestFirst the task weighs
// its media length. ANormalised takes the final output name of a task whose
// audio --loudness normalises.
bool DescribeTask(TZADidaror& AEncoder, TZADidaror& AHeld, TFedTask ATask, bool ALongestFirst,
                  std::map<int, int>& ANumbers, std::vector<TEnding>& AEndings,
                  std::map<int, std::string>& ANormalised) {
  TTaskSpec& spec = ATask.spec;
  const int number = ATask.number;
  auto fail = [&](const std::string& AMessage) { return Refuse(number, AMessage, AEndings); };
  TTaskLines building(number);
  std::string loudness_error;
  bool normalised = false;
  if (g_driver.loudness && !NormaliseLoudness(spec, normalised, loudness_error))
    return loudness_error.empty() ? false : fail(loudness_error);
  // The output's final name: the component writes under a temporary one and names it when whole.
  const std::string& final_output = spec.output;
  if (!spec.preset.empty() && !spec.inputs.empty()) {
    // A source the libraries cannot read is told by its task's opening.
    TMediaFacts facts;
    if (!ATask.facts && IsReadableMedia(spec.inputs[0].second, nullptr, &facts)) ATask.facts = facts;
    const std::string refusal =
        tools::PresetRefusal(spec, g_driver.chunk ? g_driver.chunk.load()->task->Task().output : final_output,
                             !ATask.facts || ATask.facts->HasAudio);
    if (!refusal.empty()) return fail(refusal);
  }
  TTaskDescription description = DescriptionOf(spec, number);
  // A chunked task before this one clashes with it as a whole task would.
  if (AHeld.TasksCount() > 0)
    if (const std::string refusal = NamesRefusal(AHeld, description); !refusal.empty()) return fail(refusal);
  if (tools::WritesToStandardOutput(spec.output)) {
    std::lock_guard lock(g_driver.lock);
    g_driver.piped[number] = spec.output;
  }
  // Of the tasks waiting, the longest starts first; else the file's order.
  description.Weight = ALongestFirst && ATask.facts ? std::max<int64_t>(0, ATask.facts->Duration) : 0;
  const int32_t index = AEncoder.AddTaskDescription(description);
  if (index < 0) {
    // An interrupt closed the batch meanwhile: the task is stopped, not refused.
    if (g_driver.interrupted) return false;
    return fail(AEncoder.LastErrMsg());
  }
  {
    std::lock_guard lock(g_driver.lock);
    g_driver.task_of[AEncoder.Tasks(index)] = number;
  }
  ANumbers[index] = number;
  if (normalised) ANormalised[number] = final_output;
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
  sigaddset(&set, SIGWINCH);
  return set;
}

// Waits for the watched signals (blocked in every other thread) and stops
// the batch; ends when the driver is finishing.
void WatchSignals() {
  const sigset_t set = WatchedSignals();
  while (!g_driver.finishing) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0 || signal_number == SIGUSR1) continue;
    if (signal_number == SIGWINCH) {
      tools::Reports().Resized();
      continue;
    }
    g_driver.interrupted = true;
    std::lock_guard lock(g_driver.encoder_lock);
    if (g_driver.encoder) g_driver.encoder->Stop(false);
    if (g_driver.meter) g_driver.meter->Stop();
    if (g_driver.estimator) g_driver.estimator->Stop();
  }
}

// How the reports name a task.
tools::TReportedTask ReportedTask(const TTaskSpec& ASpec, int ANumber) {
  return {ANumber, TaskLabel(ANumber), ASpec.inputs.empty() ? "" : ASpec.inputs[0].second, ASpec.output};
}

// With more than one job a batch starts its longest tasks first: it waits
// this long at most for the tasks to be described before all its jobs run,
// so that a short batch is wholly ordered and a long one is not held up.
// Meanwhile one job fewer runs, from the first task described on: the
// describing keeps this thread busy, the other jobs keep the other cores
// busy. The tasks described later join those waiting, and a free thread
// takes the longest of them.
constexpr std::chrono::milliseconds kLongestFirstWait{250};

// Runs every task of AFeed; true when all of them finished. The batch starts
// while later tasks are still being described: a task accepted by the
// component can start at once, since a clash of names refuses the later task.
// With AChunked the chunked tasks (--chunks) are only checked, against every
// task of the run as a whole task is, and their numbers go there for
// RunChunkedTask; without it every task runs whole.
bool RunTasks(const TTaskFeed& AFeed, int AJobs, bool APreview, std::vector<int>* AChunked = nullptr) {
  TZADidaror encoder;
  encoder.SetPreview(APreview);
  // The chunked tasks, kept for the checks of the tasks after them.
  TZADidaror held;
  // By task number; grown as tasks come.
  std::vector<TEnding> endings;
  std::map<int, int> numbers;  // component index -> task number
  std::map<int, std::string> normalised;  // task number -> final output name
  bool batch_ended = false;

  encoder.SetOnProgress([&numbers](TObject*, const TProgressInfo* AInfo) {
    tools::Reports().Progress(numbers[AInfo->TaskIndex], *AInfo);
    const bool shown = tools::Printing().progress;
    if (shown) Print(stderr, TaskLabel(numbers[AInfo->TaskIndex]) + ": " + ProgressLine(*AInfo));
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

  tools::Reports().BeginTasks({}, g_driver.chunk != nullptr);
  const bool longest_first = g_driver.batch && AJobs > 1;
  const auto began = std::chrono::steady_clock::now();
  bool started = false;
  bool ordering = false;  // one job fewer runs while the longest-first wait lasts
  auto start = [&] {
    {
      std::lock_guard lock(g_driver.encoder_lock);
      g_driver.encoder = &encoder;
    }
    started = true;
    ordering = longest_first;
    encoder.StartOpenBatch(ordering ? AJobs - 1 : AJobs);
    // An interrupt while the batch was being started is not lost.
    if (g_driver.interrupted) encoder.Stop(false);
  };
  auto all_jobs = [&] {
    ordering = false;
    encoder.SetBatchThreadCount(AJobs);
  };
  std::vector<int> fed;
  TFedTask task;
  while (!g_driver.interrupted && AFeed(task)) {
    fed.push_back(task.number);
    if (endings.size() < static_cast<size_t>(task.number)) endings.resize(task.number);
    if (AChunked && task.spec.chunks > 0) {
      // The reports follow it on their own while its pieces run.
      if (HoldChunkedTask(encoder, held, task, endings)) AChunked->push_back(task.number);
    } else {
      tools::Reports().JoinTasks(ReportedTask(task.spec, task.number));
      DescribeTask(encoder, held, task, longest_first, numbers, endings, normalised);
    }
    if (!started)
      start();
    else if (ordering && std::chrono::steady_clock::now() - began >= kLongestFirstWait)
      all_jobs();
    // The endings so far are told while the later tasks are described.
    DrainMainThreadQueue();
  }
  // The tasks of a list that the interrupt kept from being described end
  // stopped, each told (a batch's summary counts its own).
  if (g_driver.interrupted && !g_driver.batch)
    while (AFeed(task)) {
      fed.push_back(task.number);
      if (endings.size() < static_cast<size_t>(task.number)) endings.resize(task.number);
      tools::Reports().JoinTasks(ReportedTask(task.spec, task.number));
    }
  if (!started && !g_driver.interrupted) start();
  if (ordering) all_jobs();
  if (started) {
    encoder.CloseBatch();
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
  // Each normalised output that was written whole is measured as it is.
  for (const auto& [number, output] : normalised) {
    if (g_driver.interrupted) break;
    if (!endings[number - 1].finished) continue;
    TTaskLines lines(number);
    CheckLoudnessOutcome(output);
  }

  bool all_finished = true;
  std::set<int> run_later;
  if (AChunked) run_later.insert(AChunked->begin(), AChunked->end());
  for (const int number : fed) {
    // A checked chunked task runs afterwards.
    if (run_later.count(number) > 0) continue;
    const TEnding& ending = endings[number - 1];
    // A task the interrupt kept from starting (or from being described).
    if (!ending.ended && g_driver.interrupted)
      tools::Reports().Ended(number, TTerminateInfo(), tools::Printing().endings ? tools::Printing().status : nullptr,
                             TaskLabel(number) + ": stopped");
    all_finished = all_finished && ending.finished;
  }
  tools::Reports().EndTasks();
  return all_finished;
}

// What a failed chunked task keeps for a --resume, said after its failure:
// "; the 2 finished parts stay in FOLDER for --resume"; empty when none did.
std::string KeptForResume(const tools::TChunkedTask& ATask) {
  size_t done = 0;
  for (size_t i = 0; i < ATask.Parts().size(); i++)
    if (ATask.PartIsDone(i)) done++;
  if (done == 0) return {};
  return "; the " + (done == 1 ? std::string("finished part stays") : std::to_string(done) + " finished parts stay") +
         " in " + ATask.Journal().Folder() + " for --resume";
}

// A chunked task (ANumber from 1, its journal number ANumber - 1): its parts
// that are not done run as tasks, then they are joined into the output. On
// the command line the state folder goes once the output is whole; in a
// batch the task's entry stays for --resume. Its ending, already printed.
TTerminateInfo RunChunkedTask(const TTaskSpec& ATask, int ANumber, const std::string& AStateFolder, bool AResume,
                              bool AInBatch, int AJobs, bool APreview) {
  const std::string label = "task " + std::to_string(ANumber);
  TTerminateInfo ending;
  ending.TaskIndex = ANumber - 1;
  tools::Reports().ChunkedBegun({ANumber, label, ATask.inputs.empty() ? "" : ATask.inputs[0].second, ATask.output});
  auto fail = [&](const std::string& AMessage) {
    Print(stderr, label + ": error: " + AMessage);
    ending.Exception = true;
    ending.ExceptionMsg = AMessage;
    tools::Reports().ChunkedEnded(ANumber, ending);
    return ending;
  };
  // Whether a part finished with errors: the whole task did then.
  bool part_errors = false;
  auto finish = [&]() {
    ending.Finished = true;
    ending.FinishedWithErrors = part_errors;
    if (part_errors)
      Print(stderr, label + ": finished with errors: " + WithErrorsReason(ending));
    else if (tools::Printing().endings)
      Print(tools::Printing().status, label + ": finished");
    tools::Reports().ChunkedEnded(ANumber, ending);
    return ending;
  };
  const tools::TJournal journal(AStateFolder);
  tools::TChunkedTask chunked(ATask, ANumber - 1, journal);
  std::string message;
  if (!chunked.Plan(message)) return fail(message);
  if (!AResume) {
    chunked.Forget();
    journal.Remove(ANumber - 1);
  } else if (chunked.IsJoined() || (!AInBatch && chunked.WasJoinedBefore())) {
    // Joined before (the state may not have gone yet): nothing to do.
    if (!AInBatch) {
      chunked.MarkJoined();
      journal.Remove(ANumber - 1);
    }
    chunked.RemoveState();
    if (tools::Printing().endings)
      Print(tools::Printing().status, label + ": " + ATask.output + " was finished before; nothing to do");
    return finish();
  }
  TChunkRun run;
  run.task = &chunked;
  run.number = ANumber;
  std::vector<TTaskSpec> specs;
  for (size_t i = 0; i < chunked.Parts().size(); i++) {
    if (AResume && chunked.PartIsDone(i)) continue;
    run.parts.push_back(i);
    specs.push_back(chunked.PartSpec(i));
  }
  if (tools::Printing().endings)
    Print(tools::Printing().status, label + ": " + std::to_string(chunked.PieceCount()) + " pieces, " +
                                        std::to_string(specs.size()) + " of " +
                                        std::to_string(chunked.Parts().size()) + " parts to encode");
  bool finished = true;
  if (!specs.empty()) {
    // The parts are numbered among themselves, not among the batch's tasks.
    tools::TBatchRun* batch = std::exchange(g_driver.batch, nullptr);
    g_driver.chunk = &run;
    const bool earlier_errors = std::exchange(g_driver.with_errors, false);
    finished = RunTasks(ListFeed(specs), AJobs, APreview);
    part_errors = g_driver.with_errors;
    g_driver.with_errors = earlier_errors || part_errors;
    g_driver.chunk = nullptr;
    g_driver.batch = batch;
  }
  if (!finished) {
    if (g_driver.interrupted) {
      if (tools::Printing().endings) Print(tools::Printing().status, label + ": stopped");
      tools::Reports().ChunkedEnded(ANumber, ending);
      return ending;
    }
    const std::string kept = KeptForResume(chunked);
    // Nothing worth a resume: the state goes.
    if (kept.empty()) chunked.RemoveState();
    return fail(ATask.output + ": not every part was encoded" + kept);
  }
  if (!chunked.Join(message)) return fail(message);
  if (!AInBatch) {
    chunked.MarkJoined();
    journal.Remove(ANumber - 1);
  }
  chunked.RemoveState();
  return finish();
}

// The command line's tasks, those with --chunks in pieces one after
// another once the others have run; true when all of them finished.
bool RunCommandLineTasks(const tools::TConvertCommand& ACommand, int AJobs) {
  std::vector<int> chunked;
  bool all_finished = RunTasks(ListFeed(ACommand.tasks), AJobs, ACommand.preview, &chunked);
  const tools::TBatchCommand& command = ACommand.batch;
  for (const int number : chunked) {
    if (g_driver.interrupted) break;
    const TTaskSpec& task = ACommand.tasks[number - 1];
    const std::string folder = command.state_folder.empty() ? tools::ChunkStateFolder(task.output)
                                                            : std::filesystem::absolute(command.state_folder).string();
    all_finished = RunChunkedTask(task, number, folder, command.resume, false, AJobs, ACommand.preview).Finished &&
                   all_finished;
  }
  return all_finished && !g_driver.interrupted;
}

// --task I --part P: one part of a chunked task, as a cluster's job element
// runs it; its ending goes to the journal. The exit status.
int RunChunkPart(tools::TBatchRun& ABatch, int AJobs) {
  const tools::TBatchCommand& command = ABatch.Command();
  const TTaskSpec& task = ABatch.Tasks()[command.task];
  const std::string label = "task " + std::to_string(command.task + 1);
  if (task.chunks <= 0) {
    Print(stderr, label + ": error: --part: the task is not cut into pieces (no --chunks)");
    return tools::kExitUsage;
  }
  tools::TChunkedTask chunked(task, command.task, ABatch.Journal());
  std::string message;
  if (!chunked.Plan(message)) {
    Print(stderr, label + ": error: " + message);
    return tools::kExitFailed;
  }
  // A late start of an element whose part was run again elsewhere.
  if (chunked.IsJoined()) {
    if (tools::Printing().endings)
      Print(tools::Printing().status,
            label + ": joined already; part " + std::to_string(command.part) + " is not run again");
    return tools::kExitFinished;
  }
  if (command.part >= static_cast<int>(chunked.Parts().size())) {
    Print(stderr, label + ": error: --part: there is no part " + std::to_string(command.part) + " (the task has " +
                      std::to_string(chunked.Parts().size()) + ", counted from 0)");
    return tools::kExitUsage;
  }
  TChunkRun run;
  run.task = &chunked;
  run.number = command.task + 1;
  run.parts = {static_cast<size_t>(command.part)};
  g_driver.batch = nullptr;
  g_driver.chunk = &run;
  const std::vector<TTaskSpec> part{chunked.PartSpec(run.parts[0])};
  const bool finished = RunTasks(ListFeed(part), AJobs, false);
  g_driver.chunk = nullptr;
  return finished ? tools::kExitFinished : tools::kExitFailed;
}

// A batch's chunked tasks that passed the checks (AChunked, from 0), after
// its other ones; true when all of them finished.
bool RunChunkedBatchTasks(tools::TBatchRun& ABatch, const std::vector<int>& AChunked, int AJobs) {
  bool all_finished = true;
  for (int index : AChunked) {
    if (g_driver.interrupted) break;
    const TTerminateInfo ending = RunChunkedTask(ABatch.Tasks()[index], index + 1, ABatch.Journal().Folder(),
                                                 ABatch.Command().resume, true, AJobs, false);
    ABatch.ChunkedEnded(index, ending);
    if (tools::Printing().endings) Print(tools::Printing().status, ABatch.BatchLine());
    all_finished = all_finished && ending.Finished;
  }
  return all_finished && !g_driver.interrupted;
}

// The links to folders a walk left out: counted where the endings go, each
// named with -v verbose.
void TellLinksLeftOut(const std::vector<std::string>& ALinks) {
  if (ALinks.empty()) return;
  if (tools::Printing().endings) Print(tools::Printing().status, LinksLeftOutLine(ALinks.size()));
  for (const std::string& link : ALinks) GlobalLogger().Log(nullptr, llVerbose, "not followed: " + link);
}

bool Interrupted() { return g_driver.interrupted; }

// --watch: converts the files that settle below the folder, the ones that
// settled together as one round of tasks, until an interrupt. Files that
// settle during a round wait for its end. The batch's exit status.
int WatchFolder(tools::TBatchRun& ABatch, int AJobs) {
  const tools::TBatchCommand& command = ABatch.Command();
  TFolderWatch watch(command.folder, std::chrono::milliseconds(std::llround(command.settle * 1000)),
                     command.SkippedFolder(), Interrupted);
  const auto interval = watch.PollInterval();
  if (tools::Printing().endings) Print(tools::Printing().status, "watching " + command.folder + " (Ctrl-C stops)");
  while (!g_driver.interrupted) {
    const std::vector<std::string> settled =
        watch.Poll([&ABatch](const std::string& AFile) { return ABatch.IsOwnOutput(AFile); });
    TellLinksLeftOut(watch.NewLinksLeftOut());
    if (!settled.empty() || !watch.NewProblems().empty()) {
      ABatch.AddFolderTasks(settled, watch.NewProblems());
      RunTasks(BatchFeed(ABatch, AJobs > 1), AJobs, false);
    }
    for (auto waited = std::chrono::milliseconds(0); waited < interval && !g_driver.interrupted;
         waited += std::chrono::milliseconds(50))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ABatch.Finish(0);
}

// Blocks the watched signals in this thread and in every thread started
// after it, and leaves them to a thread of its own, which stops the batch
// on an interrupt, until Stop().
class TSignalWatcher {
 public:
  TSignalWatcher() {
    sigset_t set = WatchedSignals();
    // A reader of standard output that goes away makes the writing fail
    // (EPIPE), which the task reports, instead of killing the program
    // silently. Nobody waits for it: it stays blocked.
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    FThread = std::thread(WatchSignals);
  }
  ~TSignalWatcher() { Stop(); }
  void Stop() {
    if (!FThread.joinable()) return;
    g_driver.finishing = true;
    pthread_kill(FThread.native_handle(), SIGUSR1);
    FThread.join();
  }

 private:
  std::thread FThread;
};

// Reads the command and, in the batch modes, prepares the batch; the exit
// status of a refusal, -1 when the command can run.
int ReadCommand(const tools::TUsage& AUsage, int argc, char** argv, tools::TConvertCommand& ACommand,
                tools::TBatchRun& ABatch) {
  // By default the libraries' warnings and the tasks' endings; -v replaces
  // it while the arguments are read.
  GlobalLogger().OptLogLevel("warning");
  std::string message;
  if (!tools::ParseConvertCommand(std::vector<std::string>(argv + 1, argv + argc), ACommand, message))
    return tools::UsageError(AUsage, message);
  g_driver.loudness = ACommand.loudness;
  if (ACommand.mode == tools::cmTasks || ACommand.mode == tools::cmListPresets) return -1;
  // A line that does not parse stops the batch before anything runs.
  if (!ABatch.Prepare(ACommand.batch, message)) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return tools::kExitUsage;
  }
  g_driver.batch = &ABatch;
  return -1;
}

// Below warnings only the errors are printed, so that a script's log holds
// what went wrong and nothing else; --stats and --nostats choose the
// progress lines. A task that writes to standard output keeps it to itself:
// every line of the program goes to standard error then.
void ChoosePrinting(const tools::TConvertCommand& ACommand, bool APiped) {
  const int stats = ACommand.batch.stats;
  tools::Printing() = {GlobalLogger().LogLevel() >= llWarning, stats >= 0 ? stats == 1 : isatty(STDERR_FILENO) == 1,
                       APiped ? stderr : stdout};
}

// Whether a task of the run, on the command line or a batch file's line,
// writes to standard output.
bool WritesToStandardOutput(const tools::TConvertCommand& ACommand, const tools::TBatchRun& ABatch) {
  const auto piped = [](const TTaskSpec& ATask) { return tools::WritesToStandardOutput(ATask.output); };
  return std::any_of(ACommand.tasks.begin(), ACommand.tasks.end(), piped) ||
         std::any_of(ABatch.Tasks().begin(), ABatch.Tasks().end(), piped);
}

// Keeps standard output for the media stream alone: the tasks write to a
// copy of it, and standard output itself becomes standard error, so that no
// line of the program or of a library ever lands in the stream.
void SeparateStandardOutput() {
  std::fflush(stdout);
  const int media = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (media < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return;
  g_driver.media_output = media;
}

// On a terminal the progress is redrawn in place rather than printed line by
// line; --progress json adds the events for programs. The exit status of a
// refusal, -1 when the command can run.
int ChooseReports(const tools::TConvertCommand& ACommand) {
  if (tools::Printing().progress && isatty(STDERR_FILENO) == 1) {
    tools::Printing().progress = false;
    const char* no_colour = std::getenv("NO_COLOR");
    const char* terminal = std::getenv("TERM");
    tools::Reports().UseTerminal(stderr, (!no_colour || !*no_colour) && terminal && *terminal &&
                                             std::string(terminal) != "dumb");
  }
  std::string message;
  if (ACommand.batch.progress_json && !tools::Reports().UseJson(ACommand.batch.progress_file, message)) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return tools::kExitFailed;
  }
  return -1;
}


// The preview windows of --preview, only with a display: without one the
// engines say that no preview can be shown. Made after the signal mask, so
// that Qt's threads leave the signals to the watcher.
class TPreviewWindows {
 public:
  TPreviewWindows(bool APreview, int argc, char** argv) : FArgc(argc) {
#ifdef MEVOLT_WITH_QT
    if (APreview && (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))) {
      FApp = std::make_unique<QApplication>(FArgc, argv);
      InstallQtPreviewer();
    }
#else
    (void)APreview;
    (void)argv;
#endif
  }
  ~TPreviewWindows() {
#ifdef MEVOLT_WITH_QT
    RemoveQtPreviewer();
#endif
  }

 private:
  int FArgc;  // the application keeps a reference to it
#ifdef MEVOLT_WITH_QT
  std::unique_ptr<QApplication> FApp;
#endif
};

// The log's lines on standard error, each with the task it comes from, while
// it lives.
class TLogLines {
 public:
  TLogLines() {
    TRERuvade& logger = GlobalLogger();
    logger.SetTriggerEventInMainThread(false);
    logger.SetOnLog([](TObject* ASender, int32_t, TLogLevel ALevel, const std::string& AMsg) {
      std::lock_guard lock(g_driver.lock);
      auto it = g_driver.task_of.find(ASender);
      const int task = it != g_driver.task_of.end() ? it->second : g_driver.building;
      // A task's fatal message is its "error:" line; printed once, there.
      if (task > 0 && ALevel == llQuiet) return;
      std::string prefix = task > 0 ? TaskLabel(task) + ": " : "";
      std::string text = AMsg;
      // Standard output by the name it was given, not the descriptor written to.
      if (const auto piped = g_driver.piped.find(task); piped != g_driver.piped.end() && !g_driver.chunk) {
        const std::string descriptor = "pipe:" + std::to_string(g_driver.media_output);
        for (size_t at = text.find(descriptor); at != std::string::npos; at = text.find(descriptor, at + 1))
          text.replace(at, descriptor.size(), piped->second);
      }
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      tools::Reports().LogLine(task, ALevel, text, prefix + "[" + LogLevelName(ALevel) + "] " + text);
    });
  }
  ~TLogLines() { GlobalLogger().SetOnLog(nullptr); }
};

// The codec libraries, loaded as the encoder component loads them; the exit
// status so far.
int LoadLibraries() {
  GlobalLoader().SetLibraryPath(ProgramFilePath("LibAV").string());
  if (!GlobalLoader().Load(EncoderLibraries)) {
    std::fprintf(stderr, "%s\n", GlobalLoader().LastErrMsg().c_str());
    return tools::kExitFailed;
  }
  // The hardware library is optional, as in the encoder component's load.
  if (!GlobalLoader().Load(libMFX)) GlobalLogger().Log(nullptr, llWarning, GlobalLoader().LastErrMsg());
  return tools::kExitFinished;
}

// --list-presets; the preset files left out are warned about.
int ListPresets() {
  std::fputs(tools::PresetListing().c_str(), stdout);
  std::fflush(stdout);
  tools::WarnOfPresetProblems();
  return tools::kExitFinished;
}

// --estimate and --check-space: the tasks' outputs estimated first. The exit
// status when the run ends here (--estimate; --check-space when the outputs
// would not fit), -1 when the tasks are to run.
int Estimates(const tools::TBatchCommand& ACommand, const std::vector<TTaskSpec>& ASpecs,
              const std::vector<int>& ANumbers, int AJobs) {
  if (!ACommand.estimate && !ACommand.check_space) return -1;
  const bool fits = tools::EstimateTasks({ASpecs, ANumbers, AJobs,
                                          [](TEstimator* AEstimator) {
                                            std::lock_guard lock(g_driver.encoder_lock);
                                            g_driver.estimator = AEstimator;
                                          },
                                          &g_driver.interrupted});
  if (ACommand.estimate || !fits) return fits && !g_driver.interrupted ? tools::kExitFinished : tools::kExitFailed;
  return -1;
}

// Runs what the command asks for; the exit status. ALoaded: the status of
// the libraries' loading; a batch still ends with its summary without them.
int RunCommand(const tools::TConvertCommand& ACommand, tools::TBatchRun& ABatch, int ALoaded) {
  if (ACommand.mode == tools::cmListPresets) return ListPresets();
  // A damaged preset file of the user's is named; the presets of the run work.
  tools::WarnOfPresetProblems();
  const int jobs = ACommand.batch.jobs >= 0 ? ACommand.batch.jobs : 1;
  const bool loaded = ALoaded == tools::kExitFinished;
  if (ACommand.mode == tools::cmTasks) {
    if (!loaded) return ALoaded;
    std::vector<int> numbers;
    for (size_t i = 0; i < ACommand.tasks.size(); i++) numbers.push_back(static_cast<int>(i) + 1);
    if (const int status = Estimates(ACommand.batch, ACommand.tasks, numbers, jobs); status >= 0) return status;
    if (!RunCommandLineTasks(ACommand, jobs)) return tools::kExitFailed;
    return g_driver.with_errors ? tools::kExitFinishedWithErrors : tools::kExitFinished;
  }
  if (ACommand.batch.slurm) return loaded ? tools::RunOnSlurm(ABatch, g_driver.interrupted) : ALoaded;
  if (!loaded) return ABatch.Finish(ALoaded);
  if (ACommand.batch.part >= 0) return RunChunkPart(ABatch, jobs);
  if (ACommand.mode == tools::cmWatch) return WatchFolder(ABatch, jobs);
  if (ACommand.mode == tools::cmBatchDir) {
    const tools::TBatchCommand& command = ABatch.Command();
    std::vector<std::string> problems, links;
    const std::vector<std::string> files =
        FilesBelow(command.folder, command.SkippedFolder(), &problems, Interrupted, &links);
    TellLinksLeftOut(links);
    // A walk cut short by a stop gives no tasks: the stop ends the batch.
    if (!g_driver.interrupted) ABatch.AddFolderTasks(files, problems);
  }
  std::vector<int> chunked;
  bool finished = true;
  if (ACommand.batch.estimate || ACommand.batch.check_space) {
    // The estimate needs every task of the run before the first one starts:
    // the whole tasks and the chunked ones, in the file's order.
    std::vector<TFedTask> tasks;
    const TTaskFeed feed = BatchFeed(ABatch, jobs > 1, true);
    for (TFedTask task; feed(task);) tasks.push_back(std::move(task));
    std::vector<TTaskSpec> specs;
    std::vector<int> numbers;
    for (const TFedTask& task : tasks) {
      specs.push_back(task.spec);
      numbers.push_back(task.number);
    }
    if (const int status = Estimates(ACommand.batch, specs, numbers, jobs); status >= 0) return status;
    finished = RunTasks(
        [&tasks, next = size_t(0)](TFedTask& ATask) mutable {
          if (next >= tasks.size()) return false;
          ATask = std::move(tasks[next++]);
          return true;
        },
        jobs, false, &chunked);
  } else {
    finished = RunTasks(BatchFeed(ABatch, jobs > 1, true), jobs, false, &chunked);
  }
  std::vector<int> checked;
  for (const int number : chunked) checked.push_back(number - 1);
  finished = RunChunkedBatchTasks(ABatch, checked, jobs) && finished;
  return ABatch.Finish(finished ? tools::kExitFinished : tools::kExitFailed);
}

// The last line after an interrupt; the exit status. An interrupt is how a
// watch ends: its status is the batch's.
int Ending(int AStatus, bool AWatching) {
  if (!g_driver.interrupted) return AStatus;
  if (AWatching) {
    Print(stderr, "watch stopped: interrupted");
    return AStatus;
  }
  Print(stderr, kBatchStopped);
  return AStatus == tools::kExitFinished || AStatus == tools::kExitFinishedWithErrors ? tools::kExitFailed : AStatus;
}

}  // namespace

int main(int argc, char** argv) {
  const tools::TUsage& usage = tools::ConvertUsage();
  if (const int status = tools::AnswerHelpOrVersion(usage, argc, argv); status >= 0) return status;
  // First of all, so that an interrupt at any moment stops the batch in order.
  TSignalWatcher watcher;
  tools::TConvertCommand command;
  tools::TBatchRun batch;
  if (const int refused = ReadCommand(usage, argc, argv, command, batch); refused >= 0) return refused;
  const bool piped = WritesToStandardOutput(command, batch);
  if (piped) SeparateStandardOutput();
  ChoosePrinting(command, piped);
  if (const int refused = ChooseReports(command); refused >= 0) return refused;
  int status = tools::kExitFinished;
  {
    TPreviewWindows previews(command.preview, argc, argv);
    TLogLines log_lines;
    status = RunCommand(command, batch, LoadLibraries());
    watcher.Stop();
  }
  status = Ending(status, command.mode == tools::cmWatch);
  tools::Reports().Finish(status);
  return status;
}
