// The window tests need a running QApplication with the main-thread hand-off
// of the components, as the program has.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <clocale>

namespace {

// The dialog's choices are kept between runs: every test starts from none.
class ClearKeptChoices : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    QSettings(QStringLiteral("Quorvane"), QStringLiteral("Quorvane")).clear();
  }
};

}  // namespace

#include "mevolt/qt/main_thread_qt.h"

int main(int argc, char** argv) {
  // Without a display the windows are drawn offscreen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // The kept file list goes to a folder of the test's own, never the user's.
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
  QApplication app(argc, argv);
  // QApplication takes the number format from the environment; option texts
  // must not depend on it.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationDisplayName(QStringLiteral("Quorvane"));
  mevolt::InstallQtMainThreadHandoff();
  // Kept choices go to a folder of the test's own, never the user's.
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  // So do user presets: the user's own never reach a test.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ClearKeptChoices);
  return RUN_ALL_TESTS();
}
