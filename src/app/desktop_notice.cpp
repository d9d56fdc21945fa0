#include "app/desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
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

}  // namespace quorvane
