/*
 * Test helpers that stand in for the user and the desktop around a converter window. The
 * WindowDriver constructor gives the window callbacks in place of its option dialog, file
 * choosers, URL opener, close and stop questions and desktop notices. Each callback counts its
 * calls or returns an answer the test set in advance, so no modal prompt waits for a person. The
 * reading helpers find the list "lvFiles", the buttons and the log memo by object name. WaitUntil
 * keeps the event loop running, so the window's queued work goes on while a test waits.
 */
#include "app_gui/window_fixture.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QThread>
#include <QTimer>
#include <fstream>
#include <random>

#include "app/option_form.h"

namespace quorvane::test {

// Polls the predicate, giving the event loop up to 10 ms and then sleeping 2 ms between tries. The
// deadline is only checked after a failed try, so a predicate that already holds returns true even
// with a zero timeout.
bool WaitUntil(const std::function<bool()>& APredicate, std::chrono::milliseconds ATimeout) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  while (!APredicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

void MakeBrokenFile(const std::string& APath) {
  // The fixed seed gives the same 4096 bytes on every run, so a failure on the broken file can be
  // reproduced.
  std::mt19937 random(7);
  std::ofstream file(APath, std::ios::binary);
  for (int i = 0; i < 4096; ++i) file.put(static_cast<char>(random()));
}

WindowDriver::WindowDriver(std::function<void(TfrmOption&)> AChangeDialog)
    : FWindow(std::make_unique<TfrmConverter>()) {
  // FDialogAnswer is read each time the dialog shows, so SetDialogAnswer can change the answer
  // after construction.
  FWindow->SetShowOptionDialog([this, AChangeDialog](TfrmOption& ADialog) {
    ++FDialogShows;
    if (AChangeDialog) AChangeDialog(ADialog);
    return FDialogAnswer;
  });
  FWindow->SetOpenUrl([this](const QUrl& AUrl) {
    FOpenedUrls.push_back(AUrl);
    return true;
  });
  // The chooser answers with no files, so a test adds its files through AddFiles instead.
  FWindow->SetChooseFiles([] { return QStringList(); });
  FWindow->SetConfirmClose([this] {
    ++FCloseQuestions;
    // Looked at once the close is under way: the event loop keeps running.
    if (FCloseAnswer && FWhileClosing) QTimer::singleShot(0, FWhileClosing);
    return FCloseAnswer;
  });
  FWindow->SetChooseBatchFile([] { return QString(); });
  FWindow->SetChooseListFile([] { return QString(); });
  // The desktop of whoever runs the tests is left alone.
  FWindow->SetNotifyDesktop([](const QString&, const QString&) {});
  // Esc stops without a question; a kept list is not taken back unasked.
  FWindow->SetConfirmStop([] { return true; });
  // Any offer to restore a kept list is declined, whatever count it is asked with.
  FWindow->SetAskRestore([](int) { return false; });
}

WindowDriver::~WindowDriver() {
  // Closing stops whatever still runs, as a user closing the window does.
  if (FWindow) FWindow->close();
}

QTreeView& WindowDriver::List() { return *FWindow->findChild<QTreeView*>(QStringLiteral("lvFiles")); }

int WindowDriver::Rows() { return List().model()->rowCount(); }

QString WindowDriver::Cell(int ARow, int AColumn) {
  // A missing row gives a marker text instead of an invalid index's empty value, so a failed check
  // shows that the row was absent.
  if (ARow < 0 || ARow >= Rows()) return QStringLiteral("<no row>");
  return List().model()->index(ARow, AColumn).data().toString();
}

QString WindowDriver::Tip(int ARow, int AColumn) {
  return List().model()->index(ARow, AColumn).data(Qt::ToolTipRole).toString();
}

QString WindowDriver::Header(int AColumn) { return List().model()->headerData(AColumn, Qt::Horizontal).toString(); }

QPushButton& WindowDriver::ButtonNamed(const char* AName) {
  return *FWindow->findChild<QPushButton*>(QString::fromLatin1(AName));
}

QStringList WindowDriver::EnabledButtons() {
  QStringList enabled;
  for (const char* name : {"btnAdd", "btnRemove", "btnClear", "btnStart", "btnStop", "btnPause", "btnResume"})
    if (ButtonNamed(name).isEnabled()) enabled << QString::fromLatin1(name);
  return enabled;
}

QString WindowDriver::Log() { return FWindow->findChild<QPlainTextEdit*>(QStringLiteral("mmoLog"))->toPlainText(); }

int WindowDriver::LogCount(const QString& AText) { return static_cast<int>(Log().count(AText)); }

void WindowDriver::SelectRow(int ARow) {
  if (ARow < 0) {
    List().clearSelection();
    return;
  }
  List().setCurrentIndex(List().model()->index(ARow, 0));
}

void WindowDriver::SelectRows(const std::vector<int>& ARows) {
  // Starts from an empty selection and then adds whole rows without clearing in between, so {0, 2}
  // leaves rows 0 and 2 selected.
  List().clearSelection();
  for (int row : ARows)
    List().selectionModel()->select(List().model()->index(row, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

bool WindowDriver::MenuEnabled(const char* AName) {
  // The pop-up handler runs first, so the entry is read in the state that opening the menu would
  // give it.
  FWindow->PopupMenu1Popup();
  return FWindow->findChild<QAction*>(QString::fromLatin1(AName))->isEnabled();
}

bool WindowDriver::WaitForBatchEnd(std::chrono::milliseconds ATimeout) {
  // Add comes back at the batch's end, Stop, Pause and Resume go.
  return WaitUntil(
      [this] {
        const QStringList enabled = EnabledButtons();
        return enabled.contains(QStringLiteral("btnAdd")) && !enabled.contains(QStringLiteral("btnStop")) &&
               !enabled.contains(QStringLiteral("btnPause")) && !enabled.contains(QStringLiteral("btnResume"));
      },
      ATimeout);
}

}  // namespace quorvane::test
