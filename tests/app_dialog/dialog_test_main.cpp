// The dialog tests need a running QApplication for their whole life.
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

int main(int argc, char** argv) {
  // The windows are driven by the tests, never shown on a desktop; this also
  // lets the test list be read where there is no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // QApplication takes the number format from the environment; option texts
  // must not depend on it.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationDisplayName(QStringLiteral("Quorvane"));
  // Kept choices go to a folder of the test's own, never the user's.
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  // So do user presets: the user's own never reach a test.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ClearKeptChoices);
  return RUN_ALL_TESTS();
}
