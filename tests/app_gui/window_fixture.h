// A main window driven by a test: the option dialog and the opened pages are
// answered by the test, rows, buttons and the log read as a user sees them.
#pragma once

#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTreeView>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window/converter_form.h"

namespace quorvane::test {

// Runs the event loop until APredicate holds; false when ATimeout passed first.
bool WaitUntil(const std::function<bool()>& APredicate, std::chrono::milliseconds ATimeout = std::chrono::seconds(60));

// Random bytes under a media file's name: no library opens it.
void MakeBrokenFile(const std::string& APath);

class WindowDriver {
 public:
  // AChangeDialog, when given, sets the dialog's controls each time it shows.
  explicit WindowDriver(std::function<void(TfrmOption&)> AChangeDialog = nullptr);
  ~WindowDriver();

  TfrmConverter& Window() { return *FWindow; }
  int DialogShows() const { return FDialogShows; }
  // How often closing asked whether to stop the batch, and the answer given.
  int CloseQuestions() const { return FCloseQuestions; }
  void SetCloseAnswer(bool AValue) { FCloseAnswer = AValue; }
  // The option dialog's answer: true for OK (the default), false for Cancel.
  void SetDialogAnswer(bool AValue) { FDialogAnswer = AValue; }
  // Runs while the close waits for the tasks to stop.
  void SetWhileClosing(std::function<void()> AValue) { FWhileClosing = std::move(AValue); }
  const std::vector<QUrl>& OpenedUrls() const { return FOpenedUrls; }

  QTreeView& List();
  int Rows();
  QString Cell(int ARow, int AColumn);
  QString Tip(int ARow, int AColumn);
  QString Header(int AColumn);
  QPushButton& ButtonNamed(const char* AName);
  // The names of the enabled buttons among Add, Remove, Clear, Start, Stop,
  // Pause and Resume, in that order.
  QStringList EnabledButtons();
  QString Log();
  int LogCount(const QString& AText);
  // Selects a row as a click does; -1 clears the selection.
  void SelectRow(int ARow);
  // Selects these rows, as Ctrl+clicks do.
  void SelectRows(const std::vector<int>& ARows);
  // The pop-up menu's entry as it would open now.
  bool MenuEnabled(const char* AName);
  // Waits for the batch-end notice (Add enabled again, Stop, Pause and
  // Resume not).
  bool WaitForBatchEnd(std::chrono::milliseconds ATimeout = std::chrono::seconds(90));

 private:
  std::unique_ptr<TfrmConverter> FWindow;
  int FDialogShows = 0;
  int FCloseQuestions = 0;
  bool FCloseAnswer = true;
  bool FDialogAnswer = true;
  std::function<void()> FWhileClosing;
  std::vector<QUrl> FOpenedUrls;
};

}  // namespace quorvane::test
