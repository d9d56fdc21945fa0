// The desktop notice at the end of a batch: a freedesktop Notify call that
// reaches the notification service, its buttons where the service shows
// them, and nothing at all without a bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>

#include "app/desktop/desktop_notice.h"
#include "app_gui/window_fixture.h"

namespace quorvane::test {
namespace {

// Stands for the desktop's notification service: keeps what it was asked to show.
class TNotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  // Each Notify call is kept as one string of its arguments joined by '|': app name, replaced id,
  // icon, summary, body, the count of action strings and the timeout. The hints are left out, so
  // the first test can expect "Quorvane|0|quorvane|…|0|-1" exactly.
  QStringList Calls;
  // GetCapabilities answers with this list, so a test decides whether the service claims
  // "actions". The default "body" alone shows no buttons.
  QStringList Capabilities{QStringLiteral("body")};
  // The flat action list of the latest call holds a key, then its label, for each button.
  QStringList LastActions;

 public slots:
  QStringList GetCapabilities() { return Capabilities; }
  // The id returned is the number of calls so far, so the first notice gets 1 and the second 2.
  // The presses in the second test use those ids.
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
    LastActions = AActions;
    return static_cast<uint>(Calls.size());
  }
};

// A bus of the test's own, stopped by its process id when the test ends.
class PrivateBus {
 public:
  // Starts a session bus daemon whose socket lies in FDir. Its address is the first line the
  // daemon prints on standard output. If the daemon is not found, or does not start and print
  // within 10 s, Address stays empty and the tests skip.
  PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return;
    FProcess.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:dir=") + FDir.path()});
    if (FProcess.waitForStarted() && FProcess.waitForReadyRead(10000))
      FAddress = QString::fromUtf8(FProcess.readLine()).trimmed();
  }
  // Killing and then waiting keeps the daemon from outliving the test that started it.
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
  // The service and the program use two differently named connections to the same bus. The Notify
  // call therefore travels over the bus rather than staying inside one connection.
  QDBusConnection service = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("notification-service"));
  ASSERT_TRUE(service.isConnected());
  TNotificationService notifications;
  ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                     QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

  QDBusConnection program = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("program"));
  ASSERT_TRUE(NotifyDesktop(program, QStringLiteral("Quorvane: 转换结束"), QStringLiteral("整批结束: 100%")));
  ASSERT_TRUE(WaitUntil([&] { return !notifications.Calls.isEmpty(); }, std::chrono::seconds(10)));
  // The 0 is the replaced id of a first notice. The 0 before -1 shows that no action strings were
  // sent, because this service does not claim "actions".
  EXPECT_EQ(notifications.Calls,
            QStringList{QStringLiteral("Quorvane|0|quorvane|Quorvane: 转换结束|整批结束: 100%|0|-1")});

  // Without the service the notice is dropped: no wait, no message.
  service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  // The call still reports success with no service registered. Only a missing bus makes
  // NotifyDesktop return false, as the last test shows.
  EXPECT_TRUE(NotifyDesktop(program, QStringLiteral("a"), QStringLiteral("b")));
  QDBusConnection::disconnectFromBus(QStringLiteral("program"));
  QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
}

TEST(DesktopNoticeTest, TheButtonsGoWhereTheServiceShowsThemAndOnlyThePressesOnTheLastNoticeCount) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "Qt's D-Bus thread hands messages over with locks ThreadSanitizer cannot see in the "
                  "uninstrumented Qt libraries";
#endif
  PrivateBus bus;
  if (bus.Address().isEmpty()) GTEST_SKIP() << "dbus-daemon could not be started (package dbus-daemon)";
  const QList<TNoticeAction> buttons{{QStringLiteral("open-folder"), QStringLiteral("打开输出文件夹")},
                                     {QStringLiteral("retry-failed"), QStringLiteral("重试失败的文件")}};
  const QStringList sent{QStringLiteral("open-folder"), QStringLiteral("打开输出文件夹"),
                         QStringLiteral("retry-failed"), QStringLiteral("重试失败的文件")};
  // Each case pairs what the service claims with what it should receive. With "actions" it gets
  // the four strings of the two buttons; with "body" alone it gets none.
  const struct {
    QStringList capabilities;
    QStringList actions;
  } cases[] = {{{QStringLiteral("body"), QStringLiteral("actions")}, sent}, {{QStringLiteral("body")}, {}}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capabilities.join(QLatin1Char(',')).toStdString());
    // Each round takes new connection names, since a named QDBusConnection stays until
    // disconnectFromBus. The first round uses "service-0" and "program-0".
    const QString serviceName = QStringLiteral("service-%1").arg(round);
    const QString programName = QStringLiteral("program-%1").arg(round++);
    QDBusConnection service = QDBusConnection::connectToBus(bus.Address(), serviceName);
    TNotificationService notifications;
    notifications.Capabilities = c.capabilities;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    {
      QDBusConnection program = QDBusConnection::connectToBus(bus.Address(), programName);
      TDesktopNotice notice(program);
      QStringList pressed;
      QObject::connect(&notice, &TDesktopNotice::ActionInvoked, [&](const QString& AKey) { pressed << AKey; });

      ASSERT_TRUE(notice.Show(QStringLiteral("Quorvane: 转换结束"), QStringLiteral("整批结束"), buttons));
      ASSERT_TRUE(WaitUntil([&] { return notifications.Calls.size() == 1; }, std::chrono::seconds(10)));
      EXPECT_EQ(notifications.LastActions, c.actions);
      // The next batch's notice takes the place of this one.
      ASSERT_TRUE(notice.Show(QStringLiteral("Quorvane: 转换结束"), QStringLiteral("再一批"), buttons));
      ASSERT_TRUE(WaitUntil([&] { return notifications.Calls.size() == 2; }, std::chrono::seconds(10)));
      // The field after the app name is the replaced id. It must be "1", the id the service
      // returned for the first Show.
      EXPECT_EQ(notifications.Calls[1].section(QLatin1Char('|'), 1, 1), QStringLiteral("1"));

      // The service reports presses on every program's notices, and on the
      // one replaced; only the last notice of this program counts.
      const auto press = [&](uint AId, const QString& AKey) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << AId << AKey;
        ASSERT_TRUE(service.send(signal));
      };
      // Id 99 belongs to no notice of this program, id 1 is the replaced notice and id 2 is the
      // current one. Only "retry-failed" on id 2 should come through.
      press(99, QStringLiteral("open-folder"));
      press(1, QStringLiteral("open-folder"));
      press(2, QStringLiteral("retry-failed"));
      ASSERT_TRUE(WaitUntil([&] { return !pressed.isEmpty(); }, std::chrono::seconds(10)));
      // The condition never holds, so this only runs the event loop for 100 ms. A late delivery
      // for id 99 or id 1 would show up in pressed before the check.
      WaitUntil([] { return false; }, std::chrono::milliseconds(100));
      EXPECT_EQ(pressed, QStringList{QStringLiteral("retry-failed")});
    }
    // The program's connection is closed only after the block has destroyed the notice that used
    // it.
    QDBusConnection::disconnectFromBus(programName);
    // Dropping the well-known name lets the next round's service register it again.
    service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(serviceName);
  }
}

TEST(DesktopNoticeTest, WithoutASessionBusNothingIsSent) {
  QTemporaryDir runtime;  // a runtime folder without a bus socket
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray folder = qgetenv("XDG_RUNTIME_DIR");
  // With no address and a runtime folder that holds no bus socket, there is nowhere to find a
  // session bus, so the call must fail.
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  EXPECT_FALSE(NotifyDesktop(QStringLiteral("Quorvane"), QStringLiteral("text")));
  // An address that was unset or empty stays unset. Otherwise both variables get their earlier
  // values back, so later tests in the process see the environment unchanged.
  if (!address.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  if (folder.isEmpty())
    qunsetenv("XDG_RUNTIME_DIR");
  else
    qputenv("XDG_RUNTIME_DIR", folder);
}

}  // namespace
}  // namespace quorvane::test

#include "desktop_notice_test.moc"
