// The window tests need a running QApplication with the main-thread hand-off
// of the components, as the program has.
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>

#include "mevolt/qt/main_thread_qt.h"

int main(int argc, char** argv) {
  // Without a display the windows are drawn offscreen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // QApplication takes the number format from the environment; option texts
  // must not depend on it.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationDisplayName(QStringLiteral("Quorvane"));
  mevolt::InstallQtMainThreadHandoff();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
