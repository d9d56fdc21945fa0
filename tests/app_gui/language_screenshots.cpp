// Shows the windows whose pictures docs/ keeps for each language, one scene
// at a time, for take_language_screenshots.sh to photograph with xwd:
//   quorvane_language_screenshots zh|en
// For each scene it prints "SCENE <name> <window id>" and waits for a line
// on its standard input before it goes on. The scenes: the option dialog on
// each page of its advanced section, and the main window after a batch with
// its log in the plain view and with the details.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSettings>
#include <QSocketNotifier>
#include <QTabWidget>
#include <clocale>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include "app/option_form.h"
#include "app/translation.h"
#include "app_gui/window_fixture.h"
#include "mevolt/qt/main_thread_qt.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace {

using quorvane::test::WaitUntil;

// Shows AWindow's scene and returns when the caller has taken its picture
// (a line on standard input), false when the input ended.
bool Scene(QWidget& AWindow, const QString& AName) {
  AWindow.raise();
  AWindow.activateWindow();
  // Lets the window be mapped and painted.
  WaitUntil([] { return false; }, std::chrono::milliseconds(700));
  std::printf("SCENE %s %llu\n", qPrintable(AName), static_cast<unsigned long long>(AWindow.winId()));
  std::fflush(stdout);
  std::string line;
  return static_cast<bool>(std::getline(std::cin, line));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationDisplayName(QStringLiteral("Quorvane"));
  mevolt::InstallQtMainThreadHandoff();
  const QString language = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (language != QLatin1String("zh") && language != QLatin1String("en")) {
    std::fprintf(stderr, "usage: %s zh|en\n", argv[0]);
    return 2;
  }
  quorvane::InstallTranslation(language == QLatin1String("zh") ? QLocale(QLocale::Chinese, QLocale::China)
                                                                : QLocale(QLocale::English, QLocale::UnitedStates));
  mevolt::test::TempDir dir;
  // Choices, window sizes and presets of a profile of its own: the windows
  // open as they do the first time.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.file("settings")));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.file("config")));
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("data")));
  mevolt::test::FixtureSpec clip{.path = dir.file("holiday.mp4"), .duration = 6.0};
  clip.video = {{.width = 640, .height = 360}};
  clip.audio = {{}};
  mevolt::test::MakeFixture(clip);
  mevolt::test::MakeAudioOnly(dir.file("podcast.wav"), 3.0);
  mevolt::test::MakeVideoAudio(dir.file("trailer.mp4"), 2.0);

  {
    mevolt::TFFDecoder decoder;
    decoder.LoadFile(dir.file("holiday.mp4"));
    quorvane::TfrmOption dialog;
    dialog.SetDecoder(&decoder);
    dialog.SetAdvancedShown(true);
    dialog.show();
    auto* pages = dialog.findChild<QTabWidget*>(QStringLiteral("tabAdvanced"));
    const char* const names[] = {"format", "picture", "clip", "hook"};
    for (int i = 0; i < pages->count() && i < 4; ++i) {
      pages->setCurrentIndex(i);
      if (!Scene(dialog, QStringLiteral("option-dialog-%1-page-%2").arg(QLatin1String(names[i]), language))) return 1;
    }
    dialog.close();
  }
  {
    quorvane::test::WindowDriver driver;
    driver.Window().AddFiles({QString::fromStdString(dir.file("holiday.mp4")),
                              QString::fromStdString(dir.file("podcast.wav")),
                              QString::fromStdString(dir.file("trailer.mp4"))});
    driver.Window().show();
    driver.ButtonNamed("btnStart").click();
    driver.WaitForBatchEnd();
    if (!Scene(driver.Window(), QStringLiteral("main-window-log-%1").arg(language))) return 1;
    if (auto* details = driver.Window().findChild<QCheckBox*>(QStringLiteral("chkLogDetails"))) {
      details->setChecked(true);
      if (!Scene(driver.Window(), QStringLiteral("main-window-log-details-%1").arg(language))) return 1;
    }
    driver.Window().close();
  }
  return 0;
}
