#include "app/desktop/desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVariantMap>

namespace quorvane {
namespace {

// Without an address the bus library may start a bus of its own for the
// display, which would outlive the program: only a running session's bus is
// used.
bool SessionBusAnnounced() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusConnection SessionBusIfAny() {
  // A connection under a name never opened is simply not connected.
  return SessionBusAnnounced() ? QDBusConnection::sessionBus() : QDBusConnection(QStringLiteral("quorvane-no-bus"));
}

}  // namespace

bool NotifyDesktop(const QString& ASummary, const QString& ABody) {
  if (!SessionBusAnnounced()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  return NotifyDesktop(bus, ASummary, ABody);
}

bool NotifyDesktop(QDBusConnection& ABus, const QString& ASummary, const QString& ABody) {
  if (!ABus.isConnected()) return false;
  QDBusMessage notify = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
  notify << QGuiApplication::applicationDisplayName() << 0u << QStringLiteral("quorvane") << ASummary << ABody
         << QStringList() << QVariantMap() << -1;
  // The reply, or the error of a bus without the service, is not awaited.
  return ABus.send(notify);
}

TDesktopNotice::TDesktopNotice(QObject* AParent) : QObject(AParent) {}

TDesktopNotice::TDesktopNotice(const QDBusConnection& ABus, QObject* AParent) : QObject(AParent), FBus(ABus) {
  Connect();
}

TDesktopNotice::~TDesktopNotice() {
  if (!FBus || !FBus->isConnected()) return;
  FBus->disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                   SLOT(ServiceActionInvoked(uint, QString)));
  FBus->disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                   SLOT(ServiceNotificationClosed(uint, uint)));
}

// Takes the session bus unless a bus was given, and listens for the
// service's answers; false without a bus.
bool TDesktopNotice::Connect() {
  if (!FBus) FBus = SessionBusIfAny();
  if (!FBus->isConnected()) return false;
  FBus->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(ServiceActionInvoked(uint, QString)));
  FBus->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(ServiceNotificationClosed(uint, uint)));
  return true;
}

bool TDesktopNotice::Show(const QString& ASummary, const QString& ABody, const QList<TNoticeAction>& AActions) {
  if (!FBus && !Connect()) return false;
  if (!FBus->isConnected()) return false;
  ++FSerial;
  if (AActions.isEmpty()) {
    Notify(ASummary, ABody, AActions);
    return true;
  }
  // Asked each time: the service may have been replaced since the last notice.
  const QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(FBus->asyncCall(ask), this);
  const quint64 serial = FSerial;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, watcher, serial, ASummary, ABody, AActions] {
            watcher->deleteLater();
            if (serial != FSerial) return;
            const QDBusPendingReply<QStringList> capabilities = *watcher;
            const bool buttons =
                !capabilities.isError() && capabilities.value().contains(QStringLiteral("actions"));
            Notify(ASummary, ABody, buttons ? AActions : QList<TNoticeAction>());
          });
  return true;
}

void TDesktopNotice::Notify(const QString& ASummary, const QString& ABody, const QList<TNoticeAction>& AActions) {
  QStringList actions;
  for (const TNoticeAction& action : AActions) actions << action.Key << action.Caption;
  QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
  notify << QGuiApplication::applicationDisplayName() << FShownId << QStringLiteral("quorvane") << ASummary << ABody
         << actions << QVariantMap() << -1;
  auto* watcher = new QDBusPendingCallWatcher(FBus->asyncCall(notify), this);
  // The service answers in the order asked: the last answer is the notice
  // on show.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
    watcher->deleteLater();
    const QDBusPendingReply<uint> id = *watcher;
    if (!id.isError()) FShownId = id.value();
  });
}

void TDesktopNotice::ServiceActionInvoked(uint AId, const QString& AKey) {
  // Every program's notices raise this signal; only ours count.
  if (AId != 0 && AId == FShownId) emit ActionInvoked(AKey);
}

void TDesktopNotice::ServiceNotificationClosed(uint AId, uint) {
  if (AId == FShownId) FShownId = 0;
}

}  // namespace quorvane
