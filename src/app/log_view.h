// The main window's log.
//
// Two views of one record: the plain view shows the lines written for the
// user (a file added, converted, failed, stopped; the batch's end), one line
// each; the details view shows everything, those lines as message blocks
// (an empty line, the message, an empty line) among the engine's and the
// codec libraries' own lines. A check box above the text switches between
// them; the plain view is the one shown at first.
//
// Each view follows new lines while its scroll bar is at the bottom. Once the
// user scrolls up, it stays where it is until the user scrolls back down to
// the last line.
//
// Everything here runs on the main (GUI) thread.
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QScrollBar;
class QStackedWidget;

namespace quorvane {

class TLogView : public QWidget {
  Q_OBJECT

 public:
  explicit TLogView(QWidget* AParent = nullptr);

  // A line for the user: in the plain view, and as a message block in the
  // details.
  void AddMessage(const QString& AText);
  // A line of the engine or the libraries: only in the details.
  void AddDetail(const QString& AText);

  bool DetailsShown() const;
  void SetDetailsShown(bool AValue);

  // The texts of the two views, for the window's tests and its saving.
  QString UserText() const;
  QString DetailsText() const;

 signals:
  // The details view was shown (true) or the plain view again (false).
  void DetailsShownChanged(bool AShown);

 private:
  // One of the two texts and whether it follows new lines.
  struct TPane {
    QPlainTextEdit* Edit = nullptr;
    bool Follow = true;
  };

  QPlainTextEdit* CreatePane(TPane& APane, const char* AName);
  static void Append(TPane& APane, const QString& AText);
  static void ScrollToEnd(TPane& APane);

  QLabel* lbl1 = nullptr;
  QCheckBox* chkDetails = nullptr;
  QStackedWidget* FStack = nullptr;
  TPane FUser;
  TPane FDetails;
};

}  // namespace quorvane
