// The list of files to convert, apart from any window: its rows (source,
// output, the row's own settings, state, progress, times, messages), the
// adding of files and folder trees, the building of each row's encoder task,
// the loudness measuring, the output names already given, the order, the
// removal and the running again of rows, and the keeping of the whole list in
// a recovery file so that a crash loses nothing.
//
// A row's settings stay typed (a TOptionSettings) until its task records are
// built by the option builder, the one writer of option texts.
//
// Threads: everything here runs on the main thread. The encoder hands its
// progress and termination events to the main thread; the loudness measures
// run on workers of their own and report back through the main-thread queue.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/common/option_builder.h"
#include "app/queue/batch_export.h"
#include "mevolt/decoder.h"
#include "mevolt/encoder.h"

namespace quorvane {

// What the queue keeps of a source once it has been read.
struct TSourceInfo {
  QString FileName;
  // For a file of a folder added whole, the folder below the output folder
  // that mirrors its place ("Holiday/day 1"); empty otherwise.
  QString SubFolder;
  TSourceFacts Facts;
  int64_t Duration = -1;       // microseconds; -1 when the file does not say
  int64_t AudioDuration = -1;  // the first audio stream's, microseconds; -1 when unknown
  int64_t Size = 0;            // bytes
  bool HasAudio = false;
  AVRational VideoFrameRate{0, 0};  // of the first video stream; 0/0 without one
};

// How a row's task ended; rsWaiting while it has not run (or waits to run again).
enum TRowState : int {
  rsWaiting,
  rsFinished,
  rsFinishedWithErrors,
  rsFailed,
  rsStopped,     // stopped while converting: a partial output may be kept
  rsNotStarted,  // the batch was stopped before it came to the row
};

struct TQueueRow {
  TSourceInfo Source;
  // The row's own settings. OwnSettings: set for the row alone, apart from
  // the batch's.
  TOptionSettings Settings;
  bool OwnSettings = false;
  // The task as the settings describe it; Output.FileName is the row's output.
  mevolt::TInputOptions Input;
  mevolt::TOutputOptions Output;
  // The row's task in the encoder's list; -1 while it has none.
  int32_t TaskIndex = -1;
  // Why the file cannot be converted with its settings, whatever the machine
  // does; empty when nothing stands in its way.
  QString Unconvertible;
  // Set when the task normalises the loudness: the output is measured once finished.
  std::optional<mevolt::TLoudnessTarget> Loudness;
  // A row converted in pieces (Settings.Chunks): its plan, and while its
  // batch runs its parts are tasks of the encoder (TaskIndex is the first part's).
  std::shared_ptr<mevolt::TChunkedRun> Chunked;
  // What the row tells about how it will be converted, in its tooltip (a
  // sound file of a batch in pieces converts whole); empty when nothing.
  QString Note;

  TRowState State = rsWaiting;
  bool Running = false;  // its task has reported progress in the running batch
  // From the task's latest report: how far it converted and how long its
  // input says it is (microseconds, -1 when it does not say), its speed and
  // output size so far.
  int64_t ConvertedDuration = 0;
  int64_t TotalDuration = -1;
  double FPS = 0;
  int64_t CurrentSize = -1;
  // When the task's first report of the batch arrived: its time left is
  // reckoned from there.
  std::optional<std::chrono::steady_clock::time_point> FirstReport;
  // When the task began converting, and how long it has converted up to its
  // latest report (its last one at its end). The first report comes one
  // report interval after the task began, which is taken as its beginning.
  std::chrono::steady_clock::time_point Began;
  std::chrono::steady_clock::duration TimeUsed{};
  // What the progress cell shows, its tooltip, and the file cell's tooltip
  // (the reason of a row that failed before it ran).
  QString ProgressText;
  QString ProgressTip;
  QString FileTip;
  int Percent = -1;  // the bar behind the progress text; -1: none
  // The finished output's size as written, kept for the recovery check.
  int64_t OutputSize = -1;
  // The estimate of the output's size (bytes; -1 while there is none), made
  // in the background for the task as EstimatedFor describes it
  // (TSizeEstimates), and why there is none when it failed.
  int64_t EstimatedSize = -1;
  QString EstimatedFor;
  QString EstimateError;
  QDateTime Finished;
  QImage Thumbnail;

  // What an estimate of the output is made for: the task as described now.
  QString EstimateKey() const {
    return QString::fromStdString(Input.FileName + '\n' + Input.Options + '\n' + Output.FileName + '\n' +
                                  Output.Options);
  }
  // Whether the row still has to be converted: not started, stopped or failed.
  bool Unfinished() const { return State != rsFinished && State != rsFinishedWithErrors; }
  // Whether its task ended with an output (finished, with or without errors).
  bool Done() const { return !Unfinished(); }
};

class TConversionQueue : public QObject {
  Q_OBJECT

 public:
  // AEncoder runs the rows' tasks and must outlive the queue; the queue takes
  // its progress and termination events.
  explicit TConversionQueue(mevolt::TZADidaror& AEncoder, QObject* AParent = nullptr);
  ~TConversionQueue() override;

  int Count() const { return static_cast<int>(FRows.size()); }
  const TQueueRow& Row(int ARow) const { return FRows[ARow]; }
  const std::vector<TQueueRow>& Rows() const { return FRows; }

  // ---- Adding ----
  // The decoder files are read with; the option dialog borrows it.
  mevolt::TFFDecoder& Decoder() { return *FDecoder; }
  // Loads a file into Decoder(), or tells why it cannot (a notice).
  bool LoadSource(const QString& AFileName);
  // What the held file tells, for a row.
  TSourceInfo HeldSource(const QString& ASubFolder = QString()) const;
  // A new row for a source with ASettings; its task is built at once.
  // Returns the row, also when it failed (it stays in the list and says why).
  int AddSource(const TSourceInfo& ASource, const TOptionSettings& ASettings);
  // Reads and adds the files with ASettings, one row for each that loads.
  void AddFiles(const QStringList& AFileNames, const TOptionSettings& ASettings);
  // The readable files below a folder, each with its mirrored folder; the
  // others are counted in a notice.
  struct TSourceFile {
    QString FileName;
    QString SubFolder;
  };
  std::vector<TSourceFile> FolderSources(const QString& AFolder);
  void AddFolder(const QString& AFolder, const TOptionSettings& ASettings);

  // Output names already given to the rows.
  std::vector<std::string> TakenOutputNames(int AExceptRow = -1) const;

  // ---- Per-file settings ----
  // Gives the rows their own settings: their tasks are described again (the
  // output name kept where the format keeps its suffix), marked as set apart.
  void SetRowSettings(const std::vector<int>& ARows, const TOptionSettings& ASettings);

  // ---- Order and removal; refused (false) while a batch runs ----
  // Moves ACount rows from AFrom so that the first lands at ATo (an index
  // of the list before the move, as a drop names it).
  bool MoveRows(int AFrom, int ACount, int ATo);
  bool MoveRow(int AFrom, int ATo) { return MoveRows(AFrom, 1, ATo > AFrom ? ATo + 1 : ATo); }
  bool RemoveRows(std::vector<int> ARows);
  void Clear();
  // The rows wait for a Start again, their progress cleared. A row whose
  // output name is taken on the disk writes to a free name; with overwrite
  // on, its own earlier output is replaced once the new one is whole (as
  // any file of that name is). A notice tells which, for each such row.
  void ResetRows(const std::vector<int>& ARows);
  // Every failed or stopped row waits again; the count of them.
  int RetryFailed();

  // ---- The batch ----
  // Describes the tasks of every row not finished yet, in the list's order,
  // and starts ATasksCount of them at once; each row's files are opened when
  // it is about to run. 0 when nothing could start.
  int Start(int ATasksCount, mevolt::TThreadPriority APriority = mevolt::tpNormal);
  void Stop();
  bool Running() const { return FBatchStart && !FBatchEnded; }
  bool BatchEnded() const { return FBatchEnded; }
  bool BatchStarted() const { return FBatchStart.has_value(); }
  // The line under the list: the files done, done with errors and failed,
  // of all, the share of the batch converted and the time left; its end
  // state at the end. Empty before a batch.
  QString BatchLineText() const;
  // The batch's end in one line: its counts, and the failed files named
  // (at most AMostNames of them, the rest counted).
  QString BatchEndText(int AMostNames = 3) const;
  // The batch's end for the log: its line with every failed file named,
  // then each failed file with why it failed.
  QString BatchSummaryText() const;
  // The failed and stopped rows, and the names of the failed ones' sources.
  int FailedCount() const;
  QStringList FailedFiles() const;

  // ---- The loudness pass ----
  bool Measuring() const { return FLoudnessMeter != nullptr; }
  void StopMeasuring();

  // ---- Estimates of the outputs' sizes (size_estimates.h) ----
  // Sets the estimate of the rows whose task AFor (TQueueRow::EstimateKey)
  // describes; a row whose description changed meanwhile keeps waiting for
  // its own.
  void SetEstimate(const QString& AFor, int64_t ASize, const QString& AError);

  // ---- Thumbnails ----
  void SetThumbnail(int ARow, const QImage& AImage);
  void SetThumbnail(const QString& ASourceFileName, const QImage& AImage);

  // ---- Lists: the batch file of mevolt-convert ----
  // Every row as a line of a batch file, with the row itself in a comment
  // that the window reads back.
  std::vector<TBatchLine> BatchLines() const;
  // Adds the rows of a list the window saved (queue_recovery.cpp): each row's
  // source, settings and own settings as they were, its task described
  // again (an output name taken meanwhile gives way to a free one). Lines
  // the window did not write go to AOtherLines (their numbers) or, without
  // it, are named in a notice and left out. The count of rows added; -1
  // when the file cannot be read (a notice says why).
  int OpenList(const QString& AFileName, std::vector<int>* AOtherLines = nullptr);

  // ---- Recovery ----
  // The file the list is kept in after every change; empty: not kept.
  // The user's data folder by default (see DefaultRecoveryFile).
  void SetRecoveryFile(const QString& AFileName) { FRecoveryFile = AFileName; }
  QString RecoveryFile() const { return FRecoveryFile; }
  static QString DefaultRecoveryFile();
  // Writes the list now, atomically; a list with nothing left to convert
  // (or none) removes the file instead.
  bool SaveRecovery();
  // While held, changes are saved once, when the hold ends: a long adding
  // that returns to the event loop between files does not write the whole
  // list at each return.
  void HoldSaves(bool AHeld);
  // How many rows the recovery file holds, left from a run that did not
  // end; 0 when there is none.
  static int RecoveryRows(const QString& AFileName);
  // Takes the rows of the recovery file into the list. Finished rows stay
  // finished while their output exists with its recorded size; the others
  // wait for a Start. The number of rows restored; -1 when the file cannot
  // be read (a notice says why).
  int Restore(const QString& AFileName);
  // Forgets the recovery file (a normal end, or a restore declined).
  void DiscardRecovery();

 signals:
  // The list's structure changing, for a table model over it: each pair
  // around the change itself.
  void RowsAboutToBeInserted(int AFirst, int ALast);
  void RowsInserted();
  void RowsAboutToBeRemoved(int AFirst, int ALast);
  void RowsRemoved();
  void RowsAboutToBeMoved(int AFirst, int ALast, int ATo);
  void RowsMoved();
  void RowChanged(int ARow);
  // Only the row's thumbnail changed.
  void ThumbnailChanged(int ARow);
  // What the user should read in the log: one message block.
  void Notice(const QString& AText);
  // A measure starts or ends: nothing may be added, started or cleared meanwhile.
  void MeasuringChanged(bool AMeasuring);
  void BatchLineChanged();
  // The whole batch has ended.
  void BatchFinished();

 private:
  void TaskProgress(const mevolt::TProgressInfo& AInfo);
  void TaskTerminated(const mevolt::TTerminateInfo& AInfo);
  void ShowTaskEnding(const mevolt::TTerminateInfo& AInfo);
  // Describes the row's task from its settings and source: records, expected
  // length, the reason it cannot be converted, the loudness pass.
  void DescribeTask(int ARow, const std::vector<std::string>& ATakenNames);
  QString Rejection(const TQueueRow& ARow) const;
  // A failure to open or build a row's task: the row and the log say the
  // plain sentence, the tooltip the libraries' words as well.
  void RejectOpening(int ARow, const QString& ASentence, const QString& ADetails);
  bool BuildTask(int ARow);
  bool TryRowTask(int ARow);
  bool DescribeRowTask(int ARow);
  // A row converted in pieces: its plan (in ARow.Chunked), or why its
  // settings cannot go in pieces; and its parts added as tasks.
  QString PlanChunks(TQueueRow& ARow);
  bool BuildChunkedTasks(int ARow);
  // The row converted in pieces that has the task, -1 for none.
  int ChunkedRowOf(int32_t ATaskIndex) const;
  void RejectRow(int ARow, const QString& ASentence);
  void SetState(int ARow, TRowState AState, const QString& AText);
  void ClearProgress(TQueueRow& ARow);
  int RowOfTask(int32_t ATaskIndex) const;
  void DropTask(int ARow);
  void ReleaseTasks();
  double BatchFraction() const;
  bool NormaliseLoudness(TQueueRow& ARow);
  void MeasureLoudnessOutcome(const QString& AFileName, const mevolt::TLoudnessTarget& ATarget);
  void Changed();

  mevolt::TZADidaror& FEncoder;  // borrowed from the window, which outlives the queue
  std::unique_ptr<mevolt::TFFDecoder> FDecoder;
  std::vector<TQueueRow> FRows;
  std::optional<std::chrono::steady_clock::time_point> FBatchStart;
  bool FBatchEnded = false;
  // Set by Start, cleared by ReleaseTasks: the encoder's list ran.
  bool FTasksSpent = false;
  // Set while Start builds the batch's tasks: rows converted in pieces get
  // theirs (and the folder of their parts) only then.
  bool FBuildingBatch = false;
  // The loudness measure running while a file is added; null otherwise.
  mevolt::TLoudnessMeter* FLoudnessMeter = nullptr;
  // The measures of finished outputs, each on its worker; started and joined
  // on the main thread (the destructor stops and joins those still running).
  struct TOutcomeMeasure {
    mevolt::TLoudnessMeter Meter;   // Stop from the main thread; the rest on the worker
    std::atomic<bool> Done{false};  // set by the worker as it ends
    std::thread Worker;
  };
  std::vector<std::unique_ptr<TOutcomeMeasure>> FOutcomeMeasures;
  // Shared with the outcome workers' main-thread calls: false once the queue is gone.
  std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
  QString FRecoveryFile;
  bool FSavePending = false;  // a save is queued for the event loop
  bool FSaveDelayed = false;  // that save waits while a batch runs
  bool FSavesHeld = false;
  bool FSaveWanted = false;   // a change came while saves were held
};

// The word a row's progress cell shows for an ended state; empty for rsWaiting.
QString StateText(TRowState AState);
// Whether the row is converted in pieces: the batch asks for it and the
// source has video (sound converts whole).
bool InPieces(const TQueueRow& ARow);
// Names compared as people order them: digits by their value ("s2" before
// "s10"), letters without regard to case.
bool NaturalLess(const QString& A, const QString& B);
// A duration in microseconds as "h:mm:ss.s"; "N/A" when unknown (0 or less).
QString DurationCellText(int64_t ADuration);
// A size in bytes as KB, MB or GB.
QString SizeCellText(int64_t ABytes);
// A span of time as "0:07", "1:23" or "1:02:03".
QString SpanCellText(std::chrono::steady_clock::duration ASpan);

}  // namespace quorvane
