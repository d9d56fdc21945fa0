// The desktop notice at the end of a batch: a freedesktop Notify call that
// reaches the notification service, and nothing at all without a bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>

#include "app/desktop_notice.h"
#include "app_gui/window_fixture.h"

namespace quorvane::test {
namespace {

// Stands for the desktop's notification service: keeps what it was asked to show.
class TNotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  QStringList Calls;

 public slots:
  uint Notify(const QString& AAppName, uint AReplacesId, const QString& AAppIcon, const QString& ASummary,
              const QString& ABody, const QStringList& AActions, const QVariantMap& AHints, int ATimeout) {
    Calls << QStringList{AAppName,
                         QString::number(AReplacesId),
                         AAppIcon,
                         ASummary,
                         ABody,
                         QString::number(AActions.size()),
                         QString::number(ATimeout)}
                 .join(QLatin1Char('|'));
    return 1;
  }
};

// A bus of the test's own, stopped by its process id when the test ends.
class PrivateBus {
 public:
  PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return;
    FProcess.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:dir=") + FDir.path()});
    if (FProcess.waitForStarted() && FProcess.waitForReadyRead(10000))
      FAddress = QString::fromUtf8(FProcess.readLine()).trimmed();
  }
  ~PrivateBus() {
    FProcess.kill();
    FProcess.waitForFinished();
  }
  const QString& Address() const { return FAddress; }

 private:
  QTemporaryDir FDir;
  QProcess FProcess;
  QString FAddress;
};

TEST(DesktopNoticeTest, TheNoticeReachesTheNotificationServiceWithTheProgramsNameAndIcon) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "Qt's D-Bus thread hands messages over with locks ThreadSanitizer cannot see in the "
                  "uninstrumented Qt libraries";
#endif
  PrivateBus bus;
  if (bus.Address().isEmpty()) GTEST_SKIP() << "dbus-daemon could not be started (package dbus-daemon)";
  QDBusConnection service = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("notification-service"));
  ASSERT_TRUE(service.isConnected());
  TNotificationService notifications;
  ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                     QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

  QDBusConnection program = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("program"));
  ASSERT_TRUE(NotifyDesktop(program, QStringLiteral("Quorvane: 转换结束"), QStringLiteral("整批结束: 100%")));
  ASSERT_TRUE(WaitUntil([&] { return !notifications.Calls.isEmpty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(notifications.Calls,
            QStringList{QStringLiteral("Quorvane|0|quorvane|Quorvane: 转换结束|整批结束: 100%|0|-1")});

  // Without the service the notice is dropped: no wait, no message.
  service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  EXPECT_TRUE(NotifyDesktop(program, QStringLiteral("a"), QStringLiteral("b")));
  QDBusConnection::disconnectFromBus(QStringLiteral("program"));
  QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
}

TEST(DesktopNoticeTest, WithoutASessionBusNothingIsSent) {
  QTemporaryDir runtime;  // a runtime folder without a bus socket
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray folder = qgetenv("XDG_RUNTIME_DIR");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  EXPECT_FALSE(NotifyDesktop(QStringLiteral("Quorvane"), QStringLiteral("text")));
  if (!address.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  if (folder.isEmpty())
    qunsetenv("XDG_RUNTIME_DIR");
  else
    qputenv("XDG_RUNTIME_DIR", folder);
}

}  // namespace
}  // namespace quorvane::test

#include "desktop_notice_test.moc"
