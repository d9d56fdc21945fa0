// One window per user and display: a second start hands its files to the
// window that is already open and ends.
//
// The first start listens on a local socket; a later start connects to it,
// sends the absolute names of its files and waits for the running window to
// take them. Where nobody answers in time (a window busy beyond reason, a
// socket left by a program that died), the later start opens its own window:
// files are never lost to a hand-over that did not happen.
//
// Runs on the main (GUI) thread.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>

namespace quorvane {

// The variable that names the socket in place of the user's own one, so that
// tests never meet a user's real window or each other.
inline constexpr char kInstanceSocketVariable[] = "QUORVANE_INSTANCE_SOCKET";

// The socket's path: in the user's runtime folder, named after the display
// (or the Wayland session), so that every desktop a user runs has its own
// window. Without a runtime folder, a folder of the user's own under the
// temporary folder (made here, closed to others); empty when that folder
// cannot be made or is not the user's alone: each start then has its own
// window.
QString InstanceServerName();

// The files named by the program's arguments (without the program's own
// name), made absolute against the current folder. Arguments beginning with
// "-" are options, not files, unless they follow "--"; file URLs (some file
// managers pass those) become their local names.
QStringList CommandLineFiles(const QStringList& AArguments);

// Gives the files to the window listening on AServerName. True once that
// window has confirmed it took them; false when there is no such window or it
// did not answer within ATimeout. An empty list only brings that window up.
bool HandFilesToRunningInstance(const QString& AServerName, const QStringList& AFiles,
                                std::chrono::milliseconds ATimeout = std::chrono::seconds(3));

// The running window's side: listens for later starts and passes on what
// they send.
class TSingleInstance : public QObject {
  Q_OBJECT

 public:
  explicit TSingleInstance(const QString& AServerName, QObject* AParent = nullptr);
  ~TSingleInstance() override;

  // Starts listening. A socket left by a program that is gone is taken over;
  // false when another live window holds the name (or the socket cannot be
  // made), with the reason in LastErrMsg.
  bool Listen();
  bool Listening() const { return FServer.isListening(); }
  const QString& LastErrMsg() const { return FLastErrMsg; }

 signals:
  // Files handed over by a later start (possibly none: it only asks the
  // window to come up), already confirmed to the sender.
  void FilesReceived(const QStringList& AFiles);

 private:
  void Accept();

  QString FServerName;
  QLocalServer FServer;
  QString FLastErrMsg;
};

}  // namespace quorvane
