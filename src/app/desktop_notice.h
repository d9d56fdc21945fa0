// Notices shown by the desktop outside the program's windows.
//
// Runs on the main (GUI) thread.
#pragma once

#include <QString>

class QDBusConnection;

namespace quorvane {

// Asks the desktop's notification service to show a notice with the
// program's icon. Nothing waits for the service: where there is no session
// bus, or no service on it, the notice is silently dropped. False when it
// could not be sent at all.
bool NotifyDesktop(const QString& ASummary, const QString& ABody);

// The same notice sent on a given bus.
bool NotifyDesktop(QDBusConnection& ABus, const QString& ASummary, const QString& ABody);

}  // namespace quorvane
