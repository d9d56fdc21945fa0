// The converter's main window: the list of files to convert, one encoder
// task per file, the buttons that run the batch, per-file progress and the
// log.
//
// Rows of lvFiles and the entries of FFolderList and FOutFileList stay
// aligned. Each row keeps its own task description (input and output
// records): the encoder's task is built from it when the file is added and
// built again when a later Start runs the row once more, and the batch file
// is written from it. A row whose file cannot be converted with the chosen
// settings stays in the list as a failed row without a task, so a row's
// task index (TOutFile::TaskIndex) is not its row index.
//
// Everything here runs on the main (GUI) thread: the encoder and the logger
// deliver their progress, termination and log events there.
#pragma once

#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mevolt/decoder.h"
#include "mevolt/encoder.h"
#include "mevolt/logger.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QCheckBox;
class QColor;

namespace quorvane {

class TConverterHooks;
class TDropWatch;
class TfrmOption;
class TRadioGroup;
struct TOptionSettings;

// The project's home page, opened by the two web buttons.
inline constexpr const char* kHomePage = "https://quorvane.example.org";

class TfrmConverter : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmConverter(QWidget* AParent = nullptr);
  ~TfrmConverter() override;

  // False when the codec libraries could not be loaded: the window has told
  // the user and asked the application to quit.
  bool AVLibLoaded() const { return FAVLibLoaded; }

  // Adds files as the open dialog or a drop does: one task per file that
  // loads, the option dialog shown for the first of them.
  void AddFiles(const QStringList& AFileNames);
  // The watch folder mode: files that settle below the folder (their size and
  // time unchanged for the settle time) are added with the batch's current
  // settings, without the dialog, and converted. Empty: the mode is off.
  void SetWatchFolder(const QString& AFolder);
  QString WatchFolder() const;
  void SetWatchSettle(std::chrono::milliseconds AValue) { FWatchSettle = AValue; }

  // Adds every file below a folder that the libraries can read, as AddFiles
  // does; the others are counted in the log. With an output folder chosen,
  // the outputs mirror the tree there, the folder's own name first.
  void AddFolder(const QString& AFolder);

  // Adds the files named by the program's arguments (without the program's
  // own name) as a drop of them does: a file manager's "Open with" passes its
  // files so. Arguments beginning with "-" are options, not files, unless
  // they follow "--"; relative names are taken from the current folder.
  void AddCommandLineFiles(const QStringList& AArguments);

  // What the window does in place of the modal windows a user would answer.
  // Tests replace them so that nothing waits for a user. The option dialog's
  // answer is true for OK; Cancel (or closing it) adds nothing.
  using TShowOptionDialog = std::function<bool(TfrmOption& ADialog)>;
  using TChooseFiles = std::function<QStringList()>;
  using TOpenUrl = std::function<bool(const QUrl& AUrl)>;
  // Asked before the window closes while a batch runs; true lets it close.
  using TConfirmClose = std::function<bool()>;
  using TChooseSaveFile = std::function<QString()>;  // empty: cancelled
  using TChooseFolder = std::function<QString()>;    // empty: cancelled
  // Tells the desktop that the batch has ended; by default a desktop
  // notification, skipped where the desktop has no notification service.
  using TNotifyDesktop = std::function<void(const QString& ASummary, const QString& ABody)>;
  void SetShowOptionDialog(TShowOptionDialog AValue) { FShowOptionDialog = std::move(AValue); }
  void SetConfirmClose(TConfirmClose AValue) { FConfirmClose = std::move(AValue); }
  void SetChooseFiles(TChooseFiles AValue) { FChooseFiles = std::move(AValue); }
  void SetOpenUrl(TOpenUrl AValue) { FOpenUrl = std::move(AValue); }
  void SetChooseBatchFile(TChooseSaveFile AValue) { FChooseBatchFile = std::move(AValue); }
  void SetChooseFolder(TChooseFolder AValue) { FChooseFolder = std::move(AValue); }
  void SetNotifyDesktop(TNotifyDesktop AValue) { FNotifyDesktop = std::move(AValue); }

  TfrmOption& OptionForm() { return *frmOption; }
  mevolt::TZADidaror& Encoder() { return *ZADidaror; }
  mevolt::TRERuvade& Logger() { return *RERuvade; }

  // The open dialog's filter, written for Qt's file dialog: the usual media
  // extensions with every one the loaded libraries can read, and all files.
  static QString OpenDialogFilter();

  // Pop-up menu: refreshes the enabled states as the menu does before it opens.
  void PopupMenu1Popup();

 protected:
  void closeEvent(QCloseEvent* AEvent) override;

 private:
  // Building the window.
  void CreateControls();
  QWidget* CreateButtonColumn();
  void CreateHiddenSettings();
  void CreatePopupMenu();
  void ApplyFont();
  void LoadSkin();
  void LoadLibraries();
  void BindComponents();

  // Files and tasks.
  void btnAddClick();
  void btnAddFolderClick();
  void btnWatchClick();
  void tmrWatchTimer();
  // Adds the settled files and starts the batch once none is running.
  void ConvertWatchedFiles();
  void FilesDropped(const QStringList& AFileNames);
  // A file to add and, for one found in a folder added whole, the folder
  // below the output folder that mirrors its place ("Holiday/day 1").
  struct TSourceFile {
    QString FileName;
    QString SubFolder;
  };
  // AShowDialog: the option dialog is shown for the first file that loads.
  void AddSourceFiles(const std::vector<TSourceFile>& AFiles, bool AShowDialog = true);
  // The readable files below a folder; the others are counted in the log.
  std::vector<TSourceFile> FolderSources(const QString& AFolder);
  // Loads a file into FFDecoder, or logs why it cannot.
  bool LoadSource(const QString& AFileName);
  // A new row for the file, with its task description and what its output
  // should last (microseconds, -1 when unknown); returns its index.
  int AppendRow(const QString& AFileName, const mevolt::TInputOptions& AInput, const mevolt::TOutputOptions& AOutput,
                int64_t AExpectedDuration);
  // Why the held source cannot be converted with ASettings, in one sentence
  // that names the file and what to do; empty when it can.
  QString Rejection(const QString& AFileName, const TOptionSettings& ASettings) const;
  // Builds the row's encoder task from its description; false, with the row
  // failed and the reason in it and in the log, when that cannot be done.
  bool BuildTask(int ARow);
  // The row becomes failed with the sentence, in its progress cell and the log.
  void RejectRow(int ARow, const QString& ASentence);
  // The row whose task the encoder's index names; -1 when none.
  int RowOfTask(int32_t ATaskIndex) const;
  // After a batch the encoder's list is spent: it is cleared before the list
  // changes or another batch is built, and no row has a task then.
  void ReleaseSpentTasks();
  // Whether a row still has to be converted: not started, stopped or failed.
  bool Unfinished(int ARow) const;
  // Makes a row wait for the next Start again, its progress cleared.
  void ResetRow(int ARow);
  // How long the row's output lasts, in microseconds: read from the file,
  // else from the task's last report; -1 when neither tells.
  int64_t OutputDuration(int ARow) const;
  // The first pass of the loudness normalisation: measures the file's audio
  // (on a worker thread, the window served meanwhile) and turns AOutput's
  // options into those of the normalising conversion. False, with the reason
  // in the log, when the file cannot be normalised.
  // ANormalised takes the target when the options now change the audio.
  bool NormaliseLoudness(const QString& AFileName, const mevolt::TInputOptions& AInput,
                         mevolt::TOutputOptions& AOutput, double ATarget,
                         std::optional<mevolt::TLoudnessTarget>& ANormalised);
  // Measures a normalised output once its task has finished, on a worker of
  // its own, and logs how far it is from the target (in the message block
  // too when it missed).
  void MeasureLoudnessOutcome(const QString& AFileName, const mevolt::TLoudnessTarget& ATarget);
  std::vector<std::string> TakenOutputNames() const;
  void btnRemoveClick();
  void btnClearClick();
  // The list's buttons as the list and the batch allow: while no batch runs,
  // Add, and Remove and Clear with rows, Start with rows left to convert.
  void UpdateListButtons();
  void mnuConvertAgainClick();

  // The batch.
  void btnStartClick();
  void btnStopClick();
  void btnPauseClick();
  void btnResumeClick();
  int TasksCountSetting() const;
  void ZADidarorProgress(const mevolt::TProgressInfo& AInfo);
  void ZADidarorTerminate(const mevolt::TTerminateInfo& AInfo);
  void RERuvadeLog(int32_t AThreadID, mevolt::TLogLevel ALogLevel, const std::string& ALogMsg);
  void SetCell(int ARow, int AColumn, const QString& AText);
  void ShowTaskEnding(const mevolt::TTerminateInfo& AInfo);
  QString SourceName(int ARow) const;
  bool EndedEarly(int ARow) const;
  // The state shown in a row's progress cell once its task has ended.
  void ShowRowState(int ARow, const QString& AState, const QColor& AColour);
  // The line under the list: files done of all, the share of the batch's
  // media duration converted and the time left; its end state at the end.
  void UpdateBatchLine();
  double BatchFraction() const;
  QString BatchEndText() const;

  // Log, menu, web buttons, drop hint.
  void WriteMessageBlock(const QString& AMessage);
  int OutputIndex() const;
  void mnuPlayClick();
  void mnuOpenFolderClick();
  void mnuSaveBatchClick();
  void OpenWebPage();
  void chkPreviewClick();
  void grpLogLevelClick();
  void tmr1Timer();

  // Components; the option dialog goes first, as it borrows FFDecoder.
  std::unique_ptr<mevolt::TRERuvade> RERuvade;
  // Before the encoder: its tasks may call the hooks until it is gone.
  std::unique_ptr<TConverterHooks> FHooks;
  std::unique_ptr<mevolt::TZADidaror> ZADidaror;
  std::unique_ptr<mevolt::TFFDecoder> FFDecoder;
  std::unique_ptr<TfrmOption> frmOption;
  TDropWatch* FDropWatch = nullptr;  // owned by the window as its QObject child

  QTreeWidget* lvFiles = nullptr;
  QLabel* lblBatch = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnAddFolder = nullptr;
  QPushButton* btnWatch = nullptr;
  QLabel* lblWatch = nullptr;
  QTimer* tmrWatch = nullptr;
  QPushButton* btnRemove = nullptr;
  QPushButton* btnClear = nullptr;
  QPushButton* btnStart = nullptr;
  QPushButton* btnStop = nullptr;
  QPushButton* btnPause = nullptr;
  QPushButton* btnResume = nullptr;
  QPushButton* btn1 = nullptr;
  QPushButton* btn2 = nullptr;
  QGroupBox* grpOption = nullptr;
  QLineEdit* edtTasksCount = nullptr;
  QLabel* lbl1 = nullptr;
  QPlainTextEdit* mmoLog = nullptr;
  QLabel* lblNotice = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* mnuAdd = nullptr;
  QAction* mnuAddFolder = nullptr;
  QAction* mnuRemove = nullptr;
  QAction* mnuClear = nullptr;
  QAction* mnuPlay = nullptr;
  QAction* mnuOpenFolder = nullptr;
  QAction* mnuSaveBatch = nullptr;
  QAction* mnuConvertAgain = nullptr;
  QTimer* tmr1 = nullptr;

  // Settings kept in the window but not shown.
  QCheckBox* chkThreadMode = nullptr;
  QCheckBox* chkPreview = nullptr;
  TRadioGroup* grpLogLevel = nullptr;
  TRadioGroup* grpPriority = nullptr;

  // The output of each row: its folder, its file and whether its task ended
  // with an output (Done: finished, with or without errors).
  struct TOutFile {
    QString FileName;
    bool Done = false;
    QString SourceFileName;  // full name of the row's source
    // The row's task as it was described when the file was added.
    mevolt::TInputOptions Input;
    mevolt::TOutputOptions Output;
    // The row's task in the encoder's list; -1 while it has none.
    int32_t TaskIndex = -1;
    // How long the output should last: the clip's length, else the source's;
    // -1 when unknown. An output much shorter finished with errors.
    int64_t ExpectedDuration = -1;
    // Why the file cannot be converted with the settings it was added with,
    // whatever the machine does; empty when nothing stands in its way.
    QString Unconvertible;
    // From the task's latest report, in microseconds: how far it converted
    // and how long its input says it is (-1 when it does not say).
    int64_t ConvertedDuration = 0;
    int64_t TotalDuration = -1;
    // The source's duration as read when the file was added; -1 when unknown.
    int64_t SourceDuration = -1;
    // When the task's first report of the batch arrived: its time left is
    // reckoned from there.
    std::optional<std::chrono::steady_clock::time_point> FirstReport;
    enum class TEnding { None, Finished, FinishedWithErrors, Failed, NotFinished } Ending = TEnding::None;
    // Set when the task normalises the loudness: the output is measured once finished.
    std::optional<mevolt::TLoudnessTarget> Loudness;
  };
  QStringList FFolderList;
  std::vector<TOutFile> FOutFileList;

  bool FAVLibLoaded = false;
  bool FClosing = false;  // set while a close waits for the batch to stop
  bool FDestroying = false;  // set once the destructor has begun
  std::optional<std::chrono::steady_clock::time_point> FBatchStart;  // set by Start
  bool FBatchEnded = false;
  // Set by Start, cleared by ReleaseSpentTasks: the encoder's list ran.
  bool FTasksSpent = false;
  // The loudness measure running while files are added; null otherwise.
  mevolt::TLoudnessMeter* FLoudnessMeter = nullptr;
  bool FCloseAsked = false;  // a close came during a measure: no further file is added
  // The measures of finished outputs, each on its worker; started and joined
  // on the main thread (the destructor stops and joins those still running).
  struct TOutcomeMeasure {
    mevolt::TLoudnessMeter Meter;  // Stop from the main thread; the rest on the worker
    std::atomic<bool> Done{false};  // set by the worker as it ends
    std::thread Worker;
  };
  std::vector<std::unique_ptr<TOutcomeMeasure>> FOutcomeMeasures;
  TShowOptionDialog FShowOptionDialog;
  TConfirmClose FConfirmClose;
  TChooseFiles FChooseFiles;
  TOpenUrl FOpenUrl;
  TChooseSaveFile FChooseBatchFile;
  TChooseFolder FChooseFolder;

  // The watch folder mode, all on the main thread.
  std::unique_ptr<mevolt::TFolderWatch> FWatch;
  std::chrono::milliseconds FWatchSettle{3000};
  std::vector<TSourceFile> FWatchQueue;  // settled, waiting for the running batch to end
  // Sources taken and outputs made while watching: never taken as new files.
  QSet<QString> FWatchTaken;
  // Set while files are being added: the option dialog runs an event loop
  // in which the watch's timer must not add files of its own.
  bool FAdding = false;
  TNotifyDesktop FNotifyDesktop;
};

}  // namespace quorvane
