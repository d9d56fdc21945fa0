#include "app/desktop/single_instance.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {
namespace {

// What a later start sends: a big-endian 32-bit length, then the message
// written by QDataStream: the greeting and the list of absolute file names.
// The running window answers with one byte once it has the files.
const QString kGreeting = QStringLiteral("quorvane-open-files/1");
constexpr char kTaken = 'K';
// Far more names than a file manager passes at once.
constexpr quint32 kLargestMessage = 64u << 20;
// A sender that never finishes its message is dropped after this.
constexpr int kSenderTimeoutMs = 10000;

QDataStream::Version StreamVersion() { return QDataStream::Qt_6_0; }

QByteArray Message(const QStringList& AFiles) {
  QByteArray body;
  {
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(StreamVersion());
    out << kGreeting << AFiles;
  }
  QByteArray message;
  QDataStream header(&message, QIODevice::WriteOnly);
  header << static_cast<quint32>(body.size());
  return message + body;
}

// The files of a whole message; false for anything that is not one.
bool ReadMessage(const QByteArray& ABody, QStringList& AFiles) {
  QDataStream in(ABody);
  in.setVersion(StreamVersion());
  QString greeting;
  in >> greeting >> AFiles;
  return in.status() == QDataStream::Ok && greeting == kGreeting && in.atEnd();
}

// Keeps what a socket name may hold.
QString NamePart(QString AText) {
  static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9._-]"));
  return AText.replace(other, QStringLiteral("_"));
}

int RemainingMs(const QElapsedTimer& AClock, std::chrono::milliseconds ATimeout) {
  return static_cast<int>(std::max<qint64>(0, ATimeout.count() - AClock.elapsed()));
}

}  // namespace

QString InstanceServerName() {
  const QString given = qEnvironmentVariable(kInstanceSocketVariable);
  if (!given.isEmpty()) return given;
  QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (display.isEmpty()) display = qEnvironmentVariable("DISPLAY");
  if (display.isEmpty()) display = QStringLiteral("no-display");
  const QString name = QStringLiteral("quorvane-%1.socket").arg(NamePart(display));
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return QDir(runtime).filePath(name);
  // A folder of the user's own that only the user can enter.
  const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("quorvane-%1").arg(getuid()));
  if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) return QString();
  struct stat info {};
  if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != getuid() || (info.st_mode & 077) != 0)
    return QString();
  return QDir(folder).filePath(name);
}

QStringList CommandLineFiles(const QStringList& AArguments) {
  QStringList files;
  bool options = true;
  for (const QString& argument : AArguments) {
    if (options && argument == QLatin1String("--")) {
      options = false;
      continue;
    }
    if (argument.isEmpty() || (options && argument.startsWith(QLatin1Char('-')))) continue;
    const QUrl url(argument);
    const QString name = url.isLocalFile() ? url.toLocalFile() : argument;
    files << QFileInfo(name).absoluteFilePath();
  }
  return files;
}

bool HandFilesToRunningInstance(const QString& AServerName, const QStringList& AFiles,
                                std::chrono::milliseconds ATimeout) {
  if (AServerName.isEmpty()) return false;
  QElapsedTimer clock;
  clock.start();
  QLocalSocket socket;
  socket.connectToServer(AServerName);
  if (!socket.waitForConnected(RemainingMs(clock, ATimeout))) return false;
  socket.write(Message(AFiles));
  while (socket.bytesToWrite() > 0)
    if (!socket.waitForBytesWritten(RemainingMs(clock, ATimeout))) return false;
  // The window answers only once it holds the files.
  while (socket.bytesAvailable() < 1)
    if (!socket.waitForReadyRead(RemainingMs(clock, ATimeout))) return false;
  char answer = 0;
  return socket.getChar(&answer) && answer == kTaken;
}

TSingleInstance::TSingleInstance(const QString& AServerName, QObject* AParent)
    : QObject(AParent), FServerName(AServerName) {
  // No socket options: with them the server is made aside and renamed onto
  // the name, which would silently take it from a live window. The folder
  // keeps other users out instead.
  connect(&FServer, &QLocalServer::newConnection, this, &TSingleInstance::Accept);
}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::Listen() {
  if (FServerName.isEmpty()) {
    FLastErrMsg = tr("没有用户自己的文件夹可以放窗口的套接字");
    return false;
  }
  if (FServer.listen(FServerName)) return true;
  if (FServer.serverError() == QAbstractSocket::AddressInUseError) {
    // The name is taken. A live window accepts a connection (even when it is
    // too busy to read); the socket of a program that died refuses it, and
    // is taken over.
    QLocalSocket probe;
    probe.connectToServer(FServerName);
    if (probe.waitForConnected(1000)) {
      FLastErrMsg = tr("已有另一个窗口在 %1 上监听").arg(FServerName);
      return false;
    }
    if (probe.error() == QLocalSocket::ConnectionRefusedError && QLocalServer::removeServer(FServerName) &&
        FServer.listen(FServerName))
      return true;
  }
  FLastErrMsg = FServer.errorString();
  return false;
}

void TSingleInstance::Accept() {
  while (QLocalSocket* socket = FServer.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kSenderTimeoutMs, socket, [socket] { socket->abort(); });
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, received] {
      received->append(socket->readAll());
      if (received->size() < 4) return;
      quint32 length = 0;
      QDataStream(*received) >> length;
      if (length > kLargestMessage) {
        socket->abort();
        return;
      }
      if (static_cast<quint64>(received->size()) < 4u + length) return;
      QStringList files;
      const bool whole = ReadMessage(received->mid(4, length), files);
      received->clear();
      if (!whole) {
        socket->abort();
        return;
      }
      // Confirmed first: what the window then does with the files (it may
      // ask the user about them) must not keep the sender waiting.
      socket->putChar(kTaken);
      socket->flush();
      socket->disconnectFromServer();
      emit FilesReceived(files);
    });
  }
}

}  // namespace quorvane
