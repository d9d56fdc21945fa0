/*
 * Keeps one record of the run's tasks under FLock and turns each report into status lines redrawn
 * on a terminal, JSON event lines, or both. BeginTasks and JoinTasks fill FTasks, with FIndex
 * mapping each task number to its position; Progress updates a record and writes start and
 * progress events, Ended sets its verdict and writes the end event, and EndTasks clears the round.
 * A chunked task is held apart in FChunked between ChunkedBegun and ChunkedEnded, while its pieces
 * run as rounds begun with AParts whose summed progress becomes the chunked task's events. FEnded
 * counts the verdicts of the whole run for the summary event that Finish writes.
 */
#include "batch/progress_reports.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "batch/batch_run.h"

namespace mevolt::tools {

namespace fs = std::filesystem;
using TJson = nlohmann::ordered_json;

namespace {

// Seconds of a time in microseconds, to the millisecond.
double Seconds(int64_t AMicroseconds) { return std::round(double(AMicroseconds) / 1000.0) / 1000.0; }
// Three decimals: 2.34567 gives 2.346.
double Rounded(double AValue) { return std::round(AValue * 1000.0) / 1000.0; }

// A value, or null when it is unknown (negative).
template <typename T>
TJson OrNull(bool AKnown, T AValue) {
  // Written as JSON null when AKnown is false, whatever AValue holds.
  return AKnown ? TJson(AValue) : TJson(nullptr);
}

// "1.4 MiB", "820 KiB".
std::string SizeText(int64_t ABytes) {
  char text[32];
  // Below 1 MiB the KiB are whole and truncated: 1500 bytes give "1 KiB" and 500 bytes "0 KiB";
  // 1468006 bytes give "1.4 MiB".
  if (ABytes < 1024 * 1024)
    std::snprintf(text, sizeof text, "%lld KiB", static_cast<long long>(ABytes / 1024));
  else if (ABytes < 1024LL * 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f MiB", double(ABytes) / (1024.0 * 1024.0));
  else
    std::snprintf(text, sizeof text, "%.2f GiB", double(ABytes) / (1024.0 * 1024.0 * 1024.0));
  return text;
}

std::string PercentText(double AFraction) {
  // Clamped and floored, so a task shows 100% only when it is whole: 0.999 gives "99%", and 1.2
  // gives "100%".
  return std::to_string(static_cast<int>(std::floor(std::clamp(AFraction, 0.0, 1.0) * 100.0))) + "%";
}

TFieldColour VerdictColour(TTaskVerdict AVerdict) {
  switch (AVerdict) {
    case tvFinished: return fcGreen;
    case tvFinishedWithErrors:
    case tvStopped: return fcYellow;
    case tvFailed: return fcRed;
  }
  return fcNone;
}

// Every level other than panic, fatal and error is named "warning".
const char* LevelWord(TLogLevel ALevel) {
  switch (ALevel) {
    case llPanic: return "panic";
    case llFatal: return "fatal";
    case llError: return "error";
    default: return "warning";
  }
}

}  // namespace

const char* VerdictName(TTaskVerdict AVerdict) {
  switch (AVerdict) {
    case tvFinished: return "finished";
    case tvFinishedWithErrors: return "finished_with_errors";
    case tvFailed: return "failed";
    case tvStopped: return "stopped";
  }
  return "";
}

TTaskVerdict VerdictOf(const TTerminateInfo& AInfo) {
  // Finished is tested first, so FinishedWithErrors matters only for a finished task; an
  // unfinished one with an exception failed, and without one it was stopped.
  if (AInfo.Finished) return AInfo.FinishedWithErrors ? tvFinishedWithErrors : tvFinished;
  return AInfo.Exception ? tvFailed : tvStopped;
}

TProgressReports::TProgressReports() = default;

TProgressReports::~TProgressReports() {
  if (FEvents) std::fclose(FEvents);
}

TProgressReports& Reports() {
  // A function-local static, so it is built on the first call and closes the events file when the
  // program exits.
  static TProgressReports reports;
  return reports;
}

void TProgressReports::UseTerminal(FILE* AStream, bool AColour) {
  std::lock_guard lock(FLock);
  // Replaces any terminal chosen before.
  FTerminal = std::make_unique<TTerminalProgress>(AStream, AColour);
}

bool TProgressReports::UseJson(const std::string& AFile, std::string& AMessage) {
  std::lock_guard lock(FLock);
  if (!AFile.empty()) {
    // Mode "w" empties a file already there.
    FEvents = std::fopen(AFile.c_str(), "w");
    if (!FEvents) AMessage = "--progress-file: " + AFile + ": cannot be written: " + std::strerror(errno);
    return FEvents != nullptr;
  }
  // The events keep standard output to themselves; whatever else the
  // program prints there lands on standard error.
  std::fflush(stdout);
  // A copy of descriptor 1 numbered 3 or above, so it is none of the standard three and closes on
  // exec; the events keep the original standard output through it.
  const int events = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  FEvents = events >= 0 ? fdopen(events, "w") : nullptr;
  // Descriptor 1 now points where standard error does, so stdout's later writes land on standard
  // error.
  if (!FEvents || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    AMessage = std::string("--progress: standard output cannot be taken for the events: ") + std::strerror(errno);
    return false;
  }
  return true;
}

double TProgressReports::Elapsed() const {
  // Seconds since the reports were built, to the millisecond; every event carries it.
  return Rounded(std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count());
}

TProgressReports::TTask* TProgressReports::Find(int ANumber) {
  const auto it = FIndex.find(ANumber);
  // The pointer is used only while the lock is held, before FTasks can grow and move its elements.
  return it == FIndex.end() ? nullptr : &FTasks[it->second];
}

void TProgressReports::BeginTasks(const std::vector<TReportedTask>& ATasks, bool AParts) {
  std::lock_guard lock(FLock);
  FTasks.clear();
  FIndex.clear();
  for (const TReportedTask& names : ATasks) {
    // Numbers need not be contiguous; a number given twice maps to its last record.
    FIndex[names.number] = FTasks.size();
    FTasks.push_back(TTask{.names = names});
  }
  FParts = AParts;
  // The start of the round, from which RunLine and the chunked events measure elapsed time and
  // time left.
  FRoundStart = std::chrono::steady_clock::now();
}

void TProgressReports::JoinTasks(const TReportedTask& ATask) {
  std::lock_guard lock(FLock);
  FIndex[ATask.number] = FTasks.size();
  FTasks.push_back(TTask{.names = ATask});
}

void TProgressReports::Progress(int ANumber, const TProgressInfo& AInfo) {
  std::lock_guard lock(FLock);
  TTask* task = Find(ANumber);
  // An unknown number or a task already ended is ignored, so late reports change nothing.
  if (!task || task->ended) return;
  const auto now = std::chrono::steady_clock::now();
  if (task->running) {
    // The speed since the last report, smoothed over a few.
    const double wall = std::chrono::duration<double>(now - task->last_report).count();
    if (wall > 0) {
      // Media seconds per wall second, smoothed: converted going from 10 s to 12 s over 1 s of
      // wall time gives 2.0, and with 1.0 before the smoothed value becomes 0.6 + 0.8 = 1.4.
      const double speed = double(AInfo.CurrentDuration - task->converted) / 1e6 / wall;
      task->speed = task->speed < 0 ? speed : 0.6 * task->speed + 0.4 * speed;
      // Nothing muxed yet (an encoder filling its look-ahead): no speed to tell.
      if (AInfo.CurrentDuration <= 0) task->speed = -1;
    }
  } else {
    // The first report has no earlier point to measure a speed from; it only marks the task
    // running.
    task->running = true;
    task->began = now;
  }
  task->last_report = now;
  task->converted = AInfo.CurrentDuration;
  // A total of zero or less keeps the duration known before.
  if (AInfo.TotalDuration > 0) task->duration = AInfo.TotalDuration;
  task->size = AInfo.CurrentSize;
  task->goal = GoalProgressText(AInfo);
  task->frame = AInfo.FrameNumber;
  task->fps = AInfo.FPS;
  task->bitrate = AInfo.BitRate;
  // Parts get no events of their own; their progress goes to the chunked task's events below.
  if (FEvents && !FParts) {
    StartEvent(*task);
    const bool known = task->duration > 0;
    // Time left from the smoothed speed: 60 s of media with 15 s converted at 1.5x gives 30 s; -1
    // when the duration or speed is unknown.
    const double left = known && task->speed > 0 ? double(task->duration - task->converted) / 1e6 / task->speed : -1;
    TJson event{{"event", "progress"},
                {"elapsed", Elapsed()},
                {"task", ANumber},
                {"percent", OrNull(known, Rounded(std::clamp(double(task->converted) / double(task->duration), 0.0,
                                                             1.0) * 100.0))},
                {"time", Seconds(task->converted)},
                {"size", task->size},
                {"speed", OrNull(task->speed >= 0, Rounded(task->speed))},
                {"time_left", OrNull(left >= 0, Rounded(std::max(left, 0.0)))},
                {"frame", OrNull(task->frame >= 0, task->frame)},
                {"fps", OrNull(task->fps >= 0, task->fps)},
                {"bitrate", OrNull(task->bitrate >= 0, Rounded(task->bitrate))}};
    // Text that is not valid UTF-8, such as a file name, is replaced instead of making dump throw.
    WriteEvent(event.dump(-1, ' ', false, TJson::error_handler_t::replace));
  } else if (FEvents && FChunked) {
    // The pieces of a chunked task: its share done is the round's.
    TBatchEstimate estimate(TBatchEstimate::uwAverage);
    int64_t converted = 0, size = 0;
    for (const TTask& part : FTasks) {
      // Each piece weighs in with its duration and the fraction done: 1 once ended, 0 while its
      // duration is unknown.
      estimate.Add(part.duration, part.ended ? 1.0 : part.duration > 0 ? double(part.converted) / part.duration : 0);
      converted += part.converted;
      size += part.size;
    }
    // Kept in the chunked record so its end event reports the media converted by all pieces.
    FChunked->converted = converted;
    FChunked->size = size;
    // The chunked task's speed runs from the start of the pieces' round.
    const double elapsed = std::chrono::duration<double>(now - FRoundStart).count();
    const std::optional<double> left = estimate.TimeLeft(elapsed);
    TJson event{{"event", "progress"},
                {"elapsed", Elapsed()},
                {"task", FChunked->names.number},
                {"percent", Rounded(estimate.Fraction() * 100.0)},
                {"time", Seconds(converted)},
                {"size", size},
                {"speed", OrNull(elapsed > 0, Rounded(double(converted) / 1e6 / elapsed))},
                {"time_left", OrNull(left.has_value(), Rounded(left.value_or(0)))},
                {"frame", nullptr},
                {"fps", nullptr},
                {"bitrate", nullptr}};
    WriteEvent(event.dump(-1, ' ', false, TJson::error_handler_t::replace));
  }
  // Unforced, unlike the redraws after a line has been written.
  Redraw(false);
}

void TProgressReports::Ended(int ANumber, const TTerminateInfo& AInfo, FILE* AStream, const std::string& ALine) {
  std::lock_guard lock(FLock);
  TTask* task = Find(ANumber);
  const TTaskVerdict verdict = VerdictOf(AInfo);
  // The line is printed before the record is checked, so even an unknown task's ending appears.
  if (AStream) WriteLine(AStream, ALine, VerdictColour(verdict));
  // Standard output elsewhere than the terminal: the terminal keeps a line of the task too.
  if (AStream && FTerminal && AStream != stderr && !isatty(fileno(AStream)))
    WriteLine(stderr, ALine, VerdictColour(verdict));
  // An unknown number or a second ending leaves the counts and events unchanged; only the drawing
  // is renewed.
  if (!task || task->ended) {
    Redraw(true);
    return;
  }
  task->ended = true;
  task->running = false;
  task->verdict = verdict;
  // Parts are not counted in FEnded; their chunked task counts once, in ChunkedEnded.
  if (!FParts) {
    FEnded[verdict]++;
    if (FEvents) EndEvent(*task, AInfo);
  }
  Redraw(true);
}

void TProgressReports::EndTasks() {
  std::lock_guard lock(FLock);
  if (FTerminal && !FTasks.empty()) {
    // The round's last run line stays.
    FTerminal->Clear();
    // RunLine(true) ends with the round's total time instead of the time left.
    FTerminal->KeepLine(RunLine(true));
  }
  FTasks.clear();
  FIndex.clear();
}

void TProgressReports::ChunkedBegun(const TReportedTask& ATask) {
  std::lock_guard lock(FLock);
  // Replaces the record of an earlier chunked task.
  FChunked = TTask{.names = ATask};
  FChunked->began = std::chrono::steady_clock::now();
  // Written at once, without a duration, since the pieces have not reported one.
  if (FEvents) StartEvent(*FChunked);
}

void TProgressReports::ChunkedEnded(int ANumber, const TTerminateInfo& AInfo) {
  std::lock_guard lock(FLock);
  // An ending for another number than the current chunked task is ignored.
  if (!FChunked || FChunked->names.number != ANumber) return;
  const TTaskVerdict verdict = VerdictOf(AInfo);
  FEnded[verdict]++;
  FChunked->verdict = verdict;
  if (FEvents) EndEvent(*FChunked, AInfo);
  // Reset, so progress from any later parts no longer writes events for this task.
  FChunked.reset();
}

void TProgressReports::Line(FILE* AStream, const std::string& AText) {
  std::lock_guard lock(FLock);
  WriteLine(AStream, AText, fcNone);
  Redraw(true);
}

void TProgressReports::LogLine(int ATask, TLogLevel ALevel, const std::string& AMessage, const std::string& ALine) {
  std::lock_guard lock(FLock);
  // Levels at or below llError in the enum's order are red, warnings yellow, the rest plain.
  WriteLine(stderr, ALine, ALevel <= llError ? fcRed : ALevel == llWarning ? fcYellow : fcNone);
  // Only levels from llWarning down, and above llQuiet, become events.
  if (FEvents && ALevel <= llWarning && ALevel > llQuiet) {
    TJson event{{"event", "warning"},
                {"elapsed", Elapsed()},
                {"task", OrNull(ATask > 0, ATask)},
                {"level", LevelWord(ALevel)},
                {"message", AMessage}};
    WriteEvent(event.dump(-1, ' ', false, TJson::error_handler_t::replace));
  }
  Redraw(true);
}

void TProgressReports::Resized() {
  std::lock_guard lock(FLock);
  Redraw(true);
}

void TProgressReports::Finish(int AStatus) {
  std::lock_guard lock(FLock);
  // The status lines are cleared even when no events are written.
  if (FTerminal) FTerminal->Clear();
  if (!FEvents) return;
  TJson event{{"event", "run"},
              {"elapsed", Elapsed()},
              {"tasks", FEnded[0] + FEnded[1] + FEnded[2] + FEnded[3]},
              {"finished", FEnded[tvFinished]},
              {"finished_with_errors", FEnded[tvFinishedWithErrors]},
              {"failed", FEnded[tvFailed]},
              {"stopped", FEnded[tvStopped]},
              {"exit_status", AStatus}};
  WriteEvent(event.dump(-1, ' ', false, TJson::error_handler_t::replace));
}

void TProgressReports::WriteLine(FILE* AStream, const std::string& AText, TFieldColour AColour) {
  // With a terminal chosen, standard error is taken as the terminal's stream; another stream
  // counts only if it is a terminal itself.
  const bool on_terminal = FTerminal && (AStream == stderr || isatty(fileno(AStream)));
  if (on_terminal) FTerminal->Clear();
  // Lines for standard error go through the terminal writer, which can colour them; any other
  // stream gets plain text.
  if (FTerminal && AStream == stderr) {
    FTerminal->WriteLine(AText, AColour);
    return;
  }
  std::fprintf(AStream, "%s\n", AText.c_str());
  // Flushed at once so this line keeps its place among the terminal's redraws and the log.
  std::fflush(AStream);
}

void TProgressReports::WriteEvent(const std::string& AJson) {
  std::fprintf(FEvents, "%s\n", AJson.c_str());
  // Flushed after every event, so a reader sees each line as soon as it is written.
  std::fflush(FEvents);
}

void TProgressReports::StartEvent(TTask& ATask) {
  // Guarded by started: each task gets at most one start event, whether it comes from Progress,
  // ChunkedBegun or EndEvent.
  if (ATask.started) return;
  ATask.started = true;
  TJson event{{"event", "start"},
              {"elapsed", Elapsed()},
              {"task", ATask.names.number},
              {"input", OrNull(!ATask.names.input.empty(), ATask.names.input)},
              {"output", ATask.names.output},
              {"duration", OrNull(ATask.duration > 0, Seconds(ATask.duration))}};
  WriteEvent(event.dump(-1, ' ', false, TJson::error_handler_t::replace));
}

void TProgressReports::EndEvent(TTask& ATask, const TTerminateInfo& AInfo) {
  // A task that started or reported progress gets its start event before its end; one that never
  // did gets only the end event.
  if (AInfo.Started || ATask.running) StartEvent(ATask);
  const TTaskVerdict verdict = VerdictOf(AInfo);
  // The size of what is left on disk: the output written whole, or the part a stop kept.
  const std::string file = AInfo.Finished && ATask.names.output != "-" ? ATask.names.output : AInfo.PartialFileName;
  std::error_code ec;
  // A file that cannot be measured leaves ec set, and the size is written as null.
  const auto size = file.empty() ? 0 : fs::file_size(file, ec);
  TJson event{{"event", "end"},
              {"elapsed", Elapsed()},
              {"task", ATask.names.number},
              {"outcome", VerdictName(verdict)},
              {"output", ATask.names.output},
              {"size", OrNull(!file.empty() && !ec, static_cast<int64_t>(size))},
              {"duration", Seconds(ATask.converted)},
              {"partial", OrNull(!AInfo.PartialFileName.empty(), AInfo.PartialFileName)},
              {"decode_errors", AInfo.DecodeErrors},
              {"error", OrNull(verdict == tvFailed, AInfo.ExceptionMsg)}};
  WriteEvent(event.dump(-1, ' ', false, TJson::error_handler_t::replace));
}

std::vector<TStatusLine> TProgressReports::StatusLines() const {
  std::vector<TStatusLine> lines;
  for (const TTask& task : FTasks) {
    // Only running tasks get a line: those that have not reported yet or have ended are left out;
    // the run line always comes last.
    if (!task.running) continue;
    const bool known = task.duration > 0;
    TStatusLine line;
    // The input's file name, or the output's when there is no input.
    std::string name = task.names.input.empty() ? task.names.output : task.names.input;
    name = fs::path(name).filename().string();
    line.push_back({task.names.label + " " + name, fcBold});
    line.push_back({known ? PercentText(double(task.converted) / double(task.duration)) : "--%", fcCyan});
    const double left = known && task.speed > 0 ? double(task.duration - task.converted) / 1e6 / task.speed : -1;
    // Time left rounded to whole seconds, with dashes while unknown.
    line.push_back({left >= 0 ? ClockText(static_cast<int64_t>(left + 0.5)) + " left" : "--:--:-- left"});
    char speed[32];
    std::snprintf(speed, sizeof speed, task.speed >= 0 ? "%.2fx" : "--x", task.speed);
    line.push_back({speed});
    line.push_back({SizeText(task.size), fcDim});
    if (!task.goal.empty()) line.push_back({task.goal, fcDim});
    lines.push_back(std::move(line));
  }
  lines.push_back(RunLine(false));
  return lines;
}

TStatusLine TProgressReports::RunLine(bool AOver) const {
  int counts[4] = {};
  TBatchEstimate estimate(TBatchEstimate::uwAverage);
  for (const TTask& task : FTasks) {
    if (task.ended) counts[task.verdict]++;
    // A task that ended has nothing left to do, but a stopped one did not convert what it did not reach.
    const double converted = task.duration > 0 ? double(task.converted) / double(task.duration) : 0.0;
    estimate.Add(task.duration, task.ended && task.verdict != tvStopped ? 1.0 : converted);
  }
  const std::string head = FParts ? "parts: " : "all: ";
  const std::string all = " of " + std::to_string(FTasks.size());
  std::string text = head + std::to_string(counts[tvFinished]) + " done, " + std::to_string(counts[tvFinishedWithErrors]) +
                     " with errors, " + std::to_string(counts[tvFailed]) + " failed";
  // Narrow terminals: done/with errors/failed[/stopped] of all.
  std::string compact = head + std::to_string(counts[tvFinished]) + "/" + std::to_string(counts[tvFinishedWithErrors]) +
                        "/" + std::to_string(counts[tvFailed]);
  if (counts[tvStopped] > 0) {
    text += ", " + std::to_string(counts[tvStopped]) + " stopped";
    compact += "/" + std::to_string(counts[tvStopped]);
  }
  text += all;
  compact += all;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - FRoundStart).count();
  TStatusLine line{{text, fcBold, compact}, {PercentText(estimate.Fraction()), fcCyan}};
  if (AOver) {
    line.push_back({"in " + ClockText(static_cast<int64_t>(elapsed + 0.5))});
  } else {
    const std::optional<double> left = estimate.TimeLeft(elapsed);
    // Dashes while the estimate cannot give a time left.
    line.push_back({left ? ClockText(static_cast<int64_t>(*left + 0.5)) + " left" : "--:--:-- left"});
  }
  return line;
}

void TProgressReports::Redraw(bool AForce) {
  // Nothing is drawn without a terminal or while no round is under way.
  if (!FTerminal || FTasks.empty()) return;
  FTerminal->Draw(StatusLines(), AForce);
}

}  // namespace mevolt::tools
