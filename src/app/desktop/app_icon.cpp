// The program's icon, compiled into the program: every window of the
// application and the desktop's task bar show it.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>

namespace {

void SetApplicationIcon() {
  // Only a program with windows has an icon to set (QGuiApplication or above).
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/%1x%1/apps/quorvane.png").arg(size), QSize(size, size));
  QGuiApplication::setWindowIcon(icon);
}

}  // namespace

// Runs as soon as the application object exists, before the main window is
// made, so the window and the hooks that draw the icon both have it.
Q_COREAPP_STARTUP_FUNCTION(SetApplicationIcon)
