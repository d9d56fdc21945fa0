// The converter's main window: the list of files to convert, the buttons
// that run the batch, per-file progress and the log.
//
// The list itself (its rows, their settings, tasks and states) is a
// TConversionQueue; the window shows it through a table model, asks the user
// through the option dialog, and turns clicks, keys and menu entries into
// calls of the queue.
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

#include "app/queue/conversion_queue.h"
#include "mevolt/decoder.h"
#include "mevolt/encoder.h"
#include "mevolt/logger.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QSplitter;
class QTimer;
class QTreeView;
class QCheckBox;
class QColor;

namespace quorvane {

class TConverterHooks;
class TDesktopNotice;
class TDropWatch;
class TfrmOption;
class TLogView;
class TQueueTableModel;
class TRadioGroup;
class TSizeEstimates;
class TThumbnailMaker;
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
  // Given while a batch runs, they are added when it ends.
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
  using TChooseOpenFile = std::function<QString()>;  // empty: cancelled
  using TChooseFolder = std::function<QString()>;    // empty: cancelled
  // Asked before Esc stops the running batch; true stops it.
  using TConfirmStop = std::function<bool()>;
  // Asked at start when the list of a run that did not end was kept; true
  // takes its rows back.
  using TAskRestore = std::function<bool(int ARows)>;
  // Tells the desktop that the batch has ended; by default a desktop
  // notification, skipped where the desktop has no notification service.
  using TNotifyDesktop = std::function<void(const QString& ASummary, const QString& ABody)>;
  void SetShowOptionDialog(TShowOptionDialog AValue) { FShowOptionDialog = std::move(AValue); }
  void SetConfirmClose(TConfirmClose AValue) { FConfirmClose = std::move(AValue); }
  void SetChooseFiles(TChooseFiles AValue) { FChooseFiles = std::move(AValue); }
  void SetOpenUrl(TOpenUrl AValue) { FOpenUrl = std::move(AValue); }
  void SetChooseBatchFile(TChooseSaveFile AValue) { FChooseBatchFile = std::move(AValue); }
  void SetChooseListFile(TChooseOpenFile AValue) { FChooseListFile = std::move(AValue); }
  void SetChooseFolder(TChooseFolder AValue) { FChooseFolder = std::move(AValue); }
  void SetNotifyDesktop(TNotifyDesktop AValue) { FNotifyDesktop = std::move(AValue); }
  void SetConfirmStop(TConfirmStop AValue) { FConfirmStop = std::move(AValue); }
  void SetAskRestore(TAskRestore AValue) { FAskRestore = std::move(AValue); }
  // Asked at Start when the rows' estimated outputs would not fit in the free
  // space of their folders (AText says where); true starts all the same.
  using TConfirmSpace = std::function<bool(const QString& AText)>;
  void SetConfirmSpace(TConfirmSpace AValue) { FConfirmSpace = std::move(AValue); }

  TfrmOption& OptionForm() { return *frmOption; }
  mevolt::TZADidaror& Encoder() { return *ZADidaror; }
  TConversionQueue& Queue() { return *FQueue; }
  TQueueTableModel& QueueModel() { return *FQueueModel; }
  TSizeEstimates& Estimates() { return *FEstimates; }
  TThumbnailMaker& Thumbnails() { return *FThumbnails; }

  // Keeps the list in the user's data folder after every change (or in
  // AFileName), and offers to take back the list of a run that did not end.
  void StartRecovery(const QString& AFileName = QString());
  mevolt::TRERuvade& Logger() { return *RERuvade; }

  // The open dialog's filter, written for Qt's file dialog: the usual media
  // extensions with every one the loaded libraries can read, and all files.
  static QString OpenDialogFilter();

  // Pop-up menu: refreshes the enabled states as the menu does before it opens.
  void PopupMenu1Popup();

  // The window's size and place, its splitter and its view choices, kept
  // between runs: written when the window closes, read when it is made.
  void SaveWindowState() const;
  // The size the window opens at the first time: the client area 951 x 636.
  static QSize DefaultSize();

 public slots:
  // What the end of a batch offers, in the window and in the desktop notice:
  // the folder of the outputs, and running the failed and stopped rows again.
  void OpenOutputFolder();
  void RetryFailed();
  // "Save List…": the list as a batch file that mevolt-convert --batch runs
  // and OpenList reads back. "Open List…": asks for a batch file (one
  // written by "Save List…" or by hand) and takes its rows into the list.
  void SaveList();
  void OpenList();

 protected:
  void closeEvent(QCloseEvent* AEvent) override;

 private:
  // Building the window.
  void CreateControls();
  QWidget* CreateButtonColumn();
  void CreateHiddenSettings();
  void CreatePopupMenu();
  void CreatePresetControls();
  // The menu bar and its entries (converter_frame.cpp).
  void CreateMenuBar();
  // The entries that depend on the selection and on whether the list may
  // change now.
  void UpdateMenuStates();
  void OpenListFile(const QString& AFileName);
  void ShowHelp();
  void ShowAbout();
  // Whether the list draws its sources' thumbnails (View > Thumbnails).
  void SetThumbnailsShown(bool AValue);
  void RestoreWindowState();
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
  using TSourceFile = TConversionQueue::TSourceFile;
  // AShowDialog: the option dialog is shown for the first file that loads.
  void AddSourceFiles(const std::vector<TSourceFile>& AFiles, bool AShowDialog = true);
  void AddSourceFilesNow(const std::vector<TSourceFile>& AFiles, bool AShowDialog);
  void btnRemoveClick();
  void btnClearClick();
  // The list's buttons as the list and the batch allow: while no batch runs,
  // Add, and Remove and Clear with rows, Start with rows left to convert.
  void UpdateListButtons();
  void mnuConvertAgainClick();
  // The option dialog for the selected rows only.
  void mnuRowSettingsClick();
  // Moves the selected rows by ASteps (negative: up); to the top with kToTop.
  void MoveSelection(int ASteps);
  // The selected rows, in order.
  std::vector<int> SelectedRows() const;
  void SelectRows(int AFirst, int ACount);

  // The batch.
  void btnStartClick();
  void btnStopClick();
  void btnPauseClick();
  void btnResumeClick();
  // Esc: stops the batch once the user agrees.
  void StopAsked();
  int TasksCountSetting() const;
  void BatchFinished();
  void MeasuringChanged(bool AMeasuring);
  void RERuvadeLog(int32_t AThreadID, mevolt::TLogLevel ALogLevel, const std::string& ALogMsg);

  // Log, menu, web buttons, drop hint.
  void WriteMessageBlock(const QString& AMessage);
  int OutputIndex() const;
  void mnuPlayClick();
  void mnuOpenFolderClick();
  void OpenWebPage();
  void chkPreviewClick();
  void grpLogLevelClick();
  void tmr1Timer();

  // Components; the queue borrows the encoder, the option dialog the queue's
  // decoder: each goes before what it borrows.
  std::unique_ptr<mevolt::TRERuvade> RERuvade;
  // Before the encoder: its tasks may call the hooks until it is gone.
  std::unique_ptr<TConverterHooks> FHooks;
  std::unique_ptr<mevolt::TZADidaror> ZADidaror;
  std::unique_ptr<TConversionQueue> FQueue;
  TQueueTableModel* FQueueModel = nullptr;  // owned by FQueue as its QObject child
  // The rows' estimated output sizes; goes before the queue it reads.
  std::unique_ptr<TSizeEstimates> FEstimates;
  // Thumbnails of the rows' sources, made on a worker thread for the queue.
  std::unique_ptr<TThumbnailMaker> FThumbnails;
  TDesktopNotice* FNotice = nullptr;  // owned by the window as its QObject child
  std::unique_ptr<TfrmOption> frmOption;
  TDropWatch* FDropWatch = nullptr;  // owned by the window as its QObject child

  QMenuBar* mnuMain = nullptr;
  // The list above and the log below, the user sharing the room between them.
  QSplitter* splMain = nullptr;
  QTreeView* lvFiles = nullptr;
  QLabel* lblBatch = nullptr;
  QLabel* lblSpace = nullptr;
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
  // Shown once a batch has ended.
  QPushButton* btnOpenOutputFolder = nullptr;
  QPushButton* btnRetryFailed = nullptr;
  QPushButton* btn1 = nullptr;
  QPushButton* btn2 = nullptr;
  QGroupBox* grpOption = nullptr;
  QLineEdit* edtTasksCount = nullptr;
  // The log: the user's lines, the engine's behind a box (log_view.h).
  TLogView* FLogView = nullptr;
  QLabel* lblNotice = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* mnuAdd = nullptr;
  QAction* mnuAddFolder = nullptr;
  QAction* mnuRemove = nullptr;
  QAction* mnuClear = nullptr;
  QAction* mnuPlay = nullptr;
  QAction* mnuOpenFolder = nullptr;
  QAction* mnuSaveBatch = nullptr;
  QAction* mnuOpenList = nullptr;
  QAction* mnuConvertAgain = nullptr;
  QAction* mnuRowSettings = nullptr;
  QMenu* mnuPreset = nullptr;  // the presets, for the selected rows
  QAction* mnuMoveUp = nullptr;
  QAction* mnuMoveDown = nullptr;
  QAction* mnuMoveToTop = nullptr;
  // The menu bar's entries that follow the selection, and the view's choices.
  QAction* actSaveList = nullptr;
  QAction* actSelectAll = nullptr;
  QAction* actMoveUp = nullptr;
  QAction* actMoveDown = nullptr;
  QAction* actMoveToTop = nullptr;
  QAction* actRowSettings = nullptr;
  QAction* actDetails = nullptr;
  QAction* actThumbnails = nullptr;
  QTimer* tmr1 = nullptr;

  // Settings kept in the window but not shown.
  QCheckBox* chkThreadMode = nullptr;
  QCheckBox* chkPreview = nullptr;
  TRadioGroup* grpLogLevel = nullptr;
  TRadioGroup* grpPriority = nullptr;

  bool FAVLibLoaded = false;
  bool FClosing = false;  // set while a close waits for the batch to stop
  bool FDestroying = false;  // set once the destructor has begun
  bool FCloseAsked = false;  // a close came during a measure: no further file is added
  TShowOptionDialog FShowOptionDialog;
  TConfirmClose FConfirmClose;
  TChooseFiles FChooseFiles;
  TOpenUrl FOpenUrl;
  TChooseSaveFile FChooseBatchFile;
  TChooseOpenFile FChooseListFile;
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
  // Files that came (dropped, or handed over by a later start) while others
  // were being added: added next.
  std::vector<TSourceFile> FLaterFiles;
  // Files handed over while a batch ran: added at its end.
  QStringList FLaterNames;
  TNotifyDesktop FNotifyDesktop;
  TConfirmStop FConfirmStop;
  TAskRestore FAskRestore;
  TConfirmSpace FConfirmSpace;
  // Under the batch's line: the rows' estimates against the free space.
  void ShowSpaceLine();
};

}  // namespace quorvane
