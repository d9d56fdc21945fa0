// What mevolt-convert tells while its tasks run, besides its plain lines:
// on a terminal, status lines redrawn in place (TTerminalProgress); for
// programs, one JSON object a line per event (--progress json, whose events
// and fields src/tools/usage/progress_events.h describes). Both follow the
// same record of the run's tasks, kept here.
//
// Threads: the tasks' progress and endings arrive on the driver's main
// thread; log lines and lines that stay come from any thread, and a resize
// from the signal watcher. One lock guards the record, the terminal and the
// events' file; nothing is called out to while it is held.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "batch/terminal_progress.h"
#include "mevolt/encoder.h"
#include "mevolt/logger.h"

namespace mevolt::tools {

// How a task ended, as the reports tell it.
enum TTaskVerdict { tvFinished, tvFinishedWithErrors, tvFailed, tvStopped };
// "finished", "finished_with_errors", "failed", "stopped".
const char* VerdictName(TTaskVerdict AVerdict);
// A task finished with errors as the encoder component judged it
// (TTerminateInfo::FinishedWithErrors).
TTaskVerdict VerdictOf(const TTerminateInfo& AInfo);

// A task as the reports name it.
struct TReportedTask {
  int number = 0;       // from 1, as in the plain lines
  std::string label;    // "task 2", "task 1, piece 3"
  std::string input;    // the first input; empty when there is none
  std::string output;   // the final name; "-" for standard output
};

class TProgressReports {
 public:
  TProgressReports();
  ~TProgressReports();

  // Chosen by main before any task runs. AStream is a terminal; AColour:
  // colours may be used on it.
  void UseTerminal(FILE* AStream, bool AColour);
  // The events of --progress json into AFile (made anew), or on standard
  // output when it is empty: the program's own lines that went there go to
  // standard error from then on. False with the reason when AFile cannot be
  // written.
  bool UseJson(const std::string& AFile, std::string& AMessage);
  bool OnTerminal() const { return FTerminal != nullptr; }

  // A round of tasks run together: each by its number. AParts: the pieces
  // of a chunked task, which are no tasks of the run (no events of their
  // own but their progress, for the chunked task).
  void BeginTasks(const std::vector<TReportedTask>& ATasks, bool AParts = false);
  // A task that joins the round while it runs (a batch read as it goes).
  void JoinTasks(const TReportedTask& ATask);
  void Progress(int ANumber, const TProgressInfo& AInfo);
  // A task's ending: ALine is printed on AStream (none when null), and
  // again on the terminal when AStream is not one.
  void Ended(int ANumber, const TTerminateInfo& AInfo, FILE* AStream, const std::string& ALine);
  // The round is over: its last run line stays on the terminal.
  void EndTasks();

  // A chunked task, which the reports follow as one task while its pieces
  // run as rounds of their own.
  void ChunkedBegun(const TReportedTask& ATask);
  void ChunkedEnded(int ANumber, const TTerminateInfo& AInfo);

  // A line that stays, from any thread.
  void Line(FILE* AStream, const std::string& AText);
  // A line of the log, from any thread, printed as ALine on standard error;
  // a warning or worse becomes an event too. ATask: 0 for the run's own.
  void LogLine(int ATask, TLogLevel ALevel, const std::string& AMessage, const std::string& ALine);
  // The terminal's size changed: drawn again at once.
  void Resized();
  // The run's last event, with the exit status.
  void Finish(int AStatus);

 private:
  struct TTask {
    TReportedTask names{};
    bool running = false;   // reported progress, not ended
    bool started = false;   // its start event was written
    bool ended = false;
    TTaskVerdict verdict = tvFinished;
    int64_t duration = -1;  // microseconds of media to convert; -1 unknown
    int64_t converted = 0;
    int64_t size = 0;
    std::string goal;       // the pass of a size limit or quality target; empty: none
    int32_t frame = -1;
    int32_t fps = -1;
    float bitrate = -1;
    double speed = -1;      // media seconds a second; -1 until two reports
    std::chrono::steady_clock::time_point last_report{};
    std::chrono::steady_clock::time_point began{};
  };

  std::mutex FLock;
  const std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
  std::unique_ptr<TTerminalProgress> FTerminal;
  FILE* FEvents = nullptr;  // owned: closed by the destructor
  // The round's tasks, in their order, and where each number is.
  std::vector<TTask> FTasks;
  std::map<int, size_t> FIndex;
  bool FParts = false;
  std::chrono::steady_clock::time_point FRoundStart;
  // The chunked task whose pieces run; its record.
  std::optional<TTask> FChunked;
  // The endings of the whole run, by verdict.
  int FEnded[4] = {};

  double Elapsed() const;
  TTask* Find(int ANumber);
  std::vector<TStatusLine> StatusLines() const;
  TStatusLine RunLine(bool AOver) const;
  void Redraw(bool AForce);
  // Under the lock: a line that stays, above the drawing.
  void WriteLine(FILE* AStream, const std::string& AText, TFieldColour AColour);
  void WriteEvent(const std::string& AJson);
  void StartEvent(TTask& ATask);
  void EndEvent(TTask& ATask, const TTerminateInfo& AInfo);
};

// The one of the program; made by the first call.
TProgressReports& Reports();

}  // namespace mevolt::tools
