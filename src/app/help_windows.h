// The main window's Help menu: the help page, which shows the installed
// documentation, and the About box with the version, the codec libraries'
// versions and the licence.
//
// Everything here runs on the main (GUI) thread.
#pragma once

#include <QDialog>
#include <QHash>
#include <QSize>
#include <QString>
#include <QUrl>
#include <filesystem>
#include <functional>

class QTextBrowser;
class QTimer;

namespace quorvane {

// The project's version, as the build sets it from its one place (CMake's
// project version): "3.50".
const char* ApplicationVersion();

// The licence the program is distributed under (COPYING), as the About box
// names it.
QString LicenceText();

// Where the documentation is: installed beside the program's tree
// (<prefix>/share/doc/quorvane/README.md, found from bin/), else, for a
// program run from its build folder, the source tree's README.md. Empty
// when neither exists. Without a folder, the running program's.
QString HelpFileName(const std::filesystem::path& AProgramFolder);
QString HelpFileName();

// What About tells of the program and the libraries it runs on, one line
// each: the version, the codec libraries bound (each with its version, or
// "not loaded"), the FFmpeg release and its licence, Qt's version, and the
// program's licence.
QString AboutText();

// The help page: the documentation in a window of its own, its pictures
// included. Links to web pages go to AOpenUrl (the desktop's browser).
class TfrmHelp : public QDialog {
  Q_OBJECT

 public:
  TfrmHelp(const QString& AFileName, std::function<bool(const QUrl&)> AOpenUrl, QWidget* AParent = nullptr);

  // The page's text as shown, for the tests.
  QString PageText() const;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  // Pictures wider than the page are shown as wide as the page, scaled
  // smoothly, their shape kept; the others at their own size. Done once the
  // page's width has settled.
  void FitPictures();

  QTextBrowser* FBrowser = nullptr;
  QTimer* FFitTimer = nullptr;
  QHash<QString, QSize> FPictureSizes;  // each picture's own size, by its name in the page
};

// The About box, shown modally.
class TfrmAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmAbout(QWidget* AParent = nullptr);
};

}  // namespace quorvane
