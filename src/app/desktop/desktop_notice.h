// Notices shown by the desktop outside the program's windows.
//
// Runs on the main (GUI) thread.
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace quorvane {

// Asks the desktop's notification service to show a notice with the
// program's icon. Nothing waits for the service: where there is no session
// bus, or no service on it, the notice is silently dropped. False when it
// could not be sent at all.
bool NotifyDesktop(const QString& ASummary, const QString& ABody);

// The same notice sent on a given bus.
bool NotifyDesktop(QDBusConnection& ABus, const QString& ASummary, const QString& ABody);

// A button of a notice: the key the service reports back, and its caption.
struct TNoticeAction {
  QString Key;
  QString Caption;
};

// A notice with buttons that lead back into the program. The buttons are
// offered only where the notification service can show them ("actions"
// among its capabilities); a service without them shows the plain notice.
// Nothing waits for the service: the capabilities, the notice and the
// button presses all travel as the bus delivers them.
class TDesktopNotice : public QObject {
  Q_OBJECT

 public:
  // On the session bus, where a session runs one; otherwise Show sends
  // nothing. The bus is first used by the first Show.
  explicit TDesktopNotice(QObject* AParent = nullptr);
  TDesktopNotice(const QDBusConnection& ABus, QObject* AParent = nullptr);
  ~TDesktopNotice() override;

  // Shows a notice in place of the one shown before. False when it could not
  // be sent at all.
  bool Show(const QString& ASummary, const QString& ABody, const QList<TNoticeAction>& AActions);

 signals:
  // A button of the notice shown last was pressed.
  void ActionInvoked(const QString& AKey);

 private slots:
  void ServiceActionInvoked(uint AId, const QString& AKey);
  void ServiceNotificationClosed(uint AId, uint AReason);

 private:
  void Notify(const QString& ASummary, const QString& ABody, const QList<TNoticeAction>& AActions);
  bool Connect();

  // Chosen by the first Show unless given.
  std::optional<QDBusConnection> FBus;
  // The service's id of the notice shown last; 0 while there is none.
  uint FShownId = 0;
  // Counts the notices asked for: a notice whose capabilities arrive after a
  // newer one was asked for is not shown.
  quint64 FSerial = 0;
};

}  // namespace quorvane
