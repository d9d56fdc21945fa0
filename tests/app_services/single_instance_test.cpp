// One window per user and display: a later start of the program hands its
// files to the open window, a dead window's socket is taken over, and a
// window that does not answer never costs the files.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QUrl>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/desktop/single_instance.h"
#include "app_gui/window_fixture.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

using mevolt::test::TempDir;
using namespace std::chrono_literals;

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Runs ACall on a thread of its own while this thread's event loop serves the
// window side.
template <typename Call>
auto OffThread(Call ACall) {
  auto result = std::async(std::launch::async, ACall);
  WaitUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 60s);
  return result.get();
}

// The real program, started with a socket name and folders of the test's own
// so that it meets neither the user's window nor the user's settings.
class ProgramStart {
 public:
  ProgramStart(const TempDir& ADir, const QString& ASocket) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInstanceSocketVariable), ASocket);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char* folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      environment.insert(QString::fromLatin1(folder), Q(ADir.file("home")));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    FProcess.setProcessEnvironment(environment);
    FProcess.setWorkingDirectory(Q(ADir.path().string()));
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  }
  ~ProgramStart() {
    if (FProcess.state() != QProcess::NotRunning) {
      FProcess.kill();
      FProcess.waitForFinished();
    }
  }
  QProcess& Process() { return FProcess; }
  void Start(const QStringList& AArguments) { FProcess.start(QStringLiteral(QUORVANE_PROGRAM), AArguments); }
  // Waits, serving this thread's events, for the program to end by itself.
  bool Ended() {
    return WaitUntil([this] { return FProcess.state() == QProcess::NotRunning; }, 60s);
  }

 private:
  QProcess FProcess;
};

TEST(SingleInstanceTest, ALaterStartsFilesArriveInTheOpenWindowAndItEnds) {
  mevolt::test::RequireLibraries();
  TempDir dir;
  mevolt::test::MakeVideoAudio(dir.file("relative.mp4"), 1.0);
  mevolt::test::MakeAudioOnly(dir.file("by url.wav"), 1.0);
  mevolt::test::MakeAudioOnly(dir.file("-dash.wav"), 1.0);
  const QString socket = Q(dir.file("instance.socket"));

  WindowDriver driver;
  TSingleInstance instance(socket);
  ASSERT_TRUE(instance.Listen()) << instance.LastErrMsg().toStdString();
  QObject::connect(&instance, &TSingleInstance::FilesReceived, &driver.Window(), [&](const QStringList& AFiles) {
    driver.Window().AddCommandLineFiles(QStringList{QStringLiteral("--")} + AFiles);
  });

  ProgramStart second(dir, socket);
  // Names relative to the later start's own folder, a file URL, an option
  // and a name that only looks like one.
  second.Start({QStringLiteral("--verbose"), QStringLiteral("relative.mp4"),
                QUrl::fromLocalFile(Q(dir.file("by url.wav"))).toString(), QStringLiteral("--"),
                QStringLiteral("-dash.wav")});
  ASSERT_TRUE(second.Ended());
  EXPECT_EQ(second.Process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.Process().exitCode(), 0);
  ASSERT_TRUE(WaitUntil([&] { return driver.Rows() == 3; }, 20s)) << driver.Log().toStdString();
  EXPECT_EQ(driver.Cell(0, 0), QStringLiteral("relative.mp4"));
  EXPECT_EQ(driver.Cell(1, 0), QStringLiteral("by url.wav"));
  EXPECT_EQ(driver.Cell(2, 0), QStringLiteral("-dash.wav"));
}

TEST(SingleInstanceTest, TheProgramListensAndTakesOverTheSocketOfOneThatWasKilled) {
  mevolt::test::RequireLibraries();
  TempDir dir;
  const QString socket = Q(dir.file("instance.socket"));
  const auto answers = [&] {
    // Polled: the program listens once it has started up.
    return WaitUntil([&] { return OffThread([&] { return HandFilesToRunningInstance(socket, {}, 1s); }); }, 60s);
  };

  ProgramStart first(dir, socket);
  first.Start({});
  ASSERT_TRUE(answers()) << "the first start never listened on its socket";
  first.Process().kill();
  first.Process().waitForFinished();
  ASSERT_TRUE(QFileInfo::exists(socket)) << "a killed program leaves its socket behind";
  EXPECT_FALSE(HandFilesToRunningInstance(socket, {}, 1s));

  ProgramStart next(dir, socket);
  next.Start({});
  EXPECT_TRUE(answers()) << "the next start did not take the dead one's socket over";
}

// A socket file whose program is gone: bound once, never listened on again.
void MakeStaleSocket(const QString& APath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(APath);
  ASSERT_LT(static_cast<size_t>(path.size()), sizeof(address.sun_path));
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

TEST(SingleInstanceTest, AStaleSocketIsTakenOverButALiveWindowKeepsItsName) {
  TempDir dir;
  const QString stale = Q(dir.file("stale.socket"));
  MakeStaleSocket(stale);
  TSingleInstance heir(stale);
  ASSERT_TRUE(heir.Listen()) << heir.LastErrMsg().toStdString();

  // A second window on the same name gives up and leaves the first one alone.
  TSingleInstance second(stale);
  EXPECT_FALSE(second.Listen());
  EXPECT_FALSE(second.LastErrMsg().isEmpty());
  QStringList received;
  QObject::connect(&heir, &TSingleInstance::FilesReceived, [&](const QStringList& AFiles) { received = AFiles; });
  EXPECT_TRUE(OffThread([&] { return HandFilesToRunningInstance(stale, {QStringLiteral("/a b/ç.mkv")}); }));
  EXPECT_TRUE(WaitUntil([&] { return !received.isEmpty(); }, 10s));
  EXPECT_EQ(received, QStringList{QStringLiteral("/a b/ç.mkv")});
}

TEST(SingleInstanceTest, WithoutAnAnswerTheFilesStayWithTheLaterStart) {
  TempDir dir;
  // No window at all; a window that accepts but never reads (its event loop
  // is stuck): the hand-over fails within its time, it does not hang.
  EXPECT_FALSE(HandFilesToRunningInstance(Q(dir.file("nobody.socket")), {QStringLiteral("/x.mp4")}, 300ms));
  QLocalServer stuck;
  ASSERT_TRUE(stuck.listen(Q(dir.file("stuck.socket"))));
  EXPECT_FALSE(HandFilesToRunningInstance(Q(dir.file("stuck.socket")), {QStringLiteral("/x.mp4")}, 300ms));
}

TEST(SingleInstanceTest, WhatIsNotAHandOverIsRefusedAndTheNextOneStillArrives) {
  TempDir dir;
  const QString name = Q(dir.file("instance.socket"));
  TSingleInstance instance(name);
  ASSERT_TRUE(instance.Listen());
  std::vector<QStringList> received;
  QObject::connect(&instance, &TSingleInstance::FilesReceived,
                   [&](const QStringList& AFiles) { received.push_back(AFiles); });

  const auto framed = [](const QByteArray& ABody, quint32 ALength) {
    QByteArray message;
    QDataStream(&message, QIODevice::WriteOnly) << ALength;
    return message + ABody;
  };
  QByteArray wrongGreeting;
  {
    QDataStream out(&wrongGreeting, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << QStringLiteral("hello") << QStringList{QStringLiteral("/x.mp4")};
  }
  const QByteArray cases[] = {
      framed(wrongGreeting, static_cast<quint32>(wrongGreeting.size())),
      framed(QByteArray(), 0xFFFFFFFFu),
      framed(QByteArray("\x00\x00\x00\x10garbage-garbage!", 20), 20),
  };
  for (const QByteArray& message : cases) {
    // Each one ends with the window closing the connection, not answering.
    const bool answered = OffThread([&] {
      QLocalSocket socket;
      socket.connectToServer(name);
      if (!socket.waitForConnected(5000)) return true;
      socket.write(message);
      socket.waitForBytesWritten(5000);
      socket.waitForDisconnected(5000);
      return socket.bytesAvailable() > 0 || socket.state() != QLocalSocket::UnconnectedState;
    });
    EXPECT_FALSE(answered) << message.toHex().toStdString();
  }
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(OffThread([&] { return HandFilesToRunningInstance(name, {QStringLiteral("/y.mp4")}); }));
  ASSERT_TRUE(WaitUntil([&] { return !received.empty(); }, 10s));
  EXPECT_EQ(received.front(), QStringList{QStringLiteral("/y.mp4")});
}

TEST(SingleInstanceTest, EveryDisplayHasASocketOfItsOwnInTheRuntimeFolder) {
  TempDir runtime;
  const QStringList variables{QStringLiteral("QUORVANE_INSTANCE_SOCKET"), QStringLiteral("XDG_RUNTIME_DIR"),
                              QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY")};
  QMap<QString, QByteArray> saved;
  for (const QString& variable : variables)
    if (qEnvironmentVariableIsSet(variable.toLatin1())) saved[variable] = qgetenv(variable.toLatin1());
  const auto nameWith = [&](const char* ADisplay, const char* AWayland) {
    qunsetenv("QUORVANE_INSTANCE_SOCKET");
    qputenv("XDG_RUNTIME_DIR", runtime.path().string().c_str());
    qputenv("DISPLAY", ADisplay);
    qputenv("WAYLAND_DISPLAY", AWayland);
    return InstanceServerName();
  };
  const QString x0 = nameWith(":0", "");
  const QString x1 = nameWith(":1", "");
  const QString wayland = nameWith(":0", "wayland-1");
  for (const QString& variable : variables) {
    if (saved.contains(variable))
      qputenv(variable.toLatin1(), saved[variable]);
    else
      qunsetenv(variable.toLatin1());
  }
  EXPECT_NE(x0, x1);
  EXPECT_NE(x0, wayland);
  for (const QString& name : {x0, x1, wayland})
    EXPECT_EQ(QFileInfo(name).absolutePath(), Q(runtime.path().string())) << name.toStdString();
}

}  // namespace
}  // namespace quorvane::test
