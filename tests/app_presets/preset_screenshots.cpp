// Takes the pictures of the presets in the window for docs/: the option
// dialog holding a file with a preset the user changed, its preset list
// opened, and the preset manager. Run it under a virtual X server of its own
// (tests/app_presets/take_preset_screenshots.sh):
//   quorvane_preset_screenshots <folder> [zh|en]
// It writes preset-main-window.png, preset-dialog.png, preset-list.png and
// preset-manager.png, with "-en" before the extension in English. Not a test.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <clocale>
#include <cstdio>

#include "app/common/translation.h"
#include "app/main_window/converter_form.h"
#include "app/option_dialog/option_form.h"
#include "app/presets/preset_manager.h"
#include "app/presets/preset_panel.h"
#include "app/presets/preset_picker.h"
#include "app_gui/window_fixture.h"
#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/qt/main_thread_qt.h"
#include "mevolt/runtime/loader.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace {

// Lets the window system draw what was shown.
void Settle(int AMilliseconds = 400) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < AMilliseconds) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The screen's picture of the area, popups included.
bool SaveArea(const QRect& AArea, const QDir& AFolder, const QString& AName) {
  const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0, AArea.x(), AArea.y(), AArea.width(),
                                                                       AArea.height());
  const QString path = AFolder.filePath(AName);
  const bool saved = picture.save(path, "PNG");
  std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
  return saved;
}

QRect FrameOf(const QWidget& AWindow) { return AWindow.frameGeometry(); }

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationDisplayName(QStringLiteral("Quorvane"));
  mevolt::InstallQtMainThreadHandoff();
  const QString language = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("zh");
  if (argc < 2 || (language != QLatin1String("zh") && language != QLatin1String("en"))) {
    std::fprintf(stderr, "usage: %s <folder for the pictures> [zh|en]\n", argv[0]);
    return 2;
  }
  quorvane::InstallTranslation(QLocale(language));
  const QString suffix = language == QLatin1String("zh") ? QString() : QStringLiteral("-") + language;
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!mevolt::GlobalLoader().Load(mevolt::EncoderLibraries)) {
    std::fprintf(stderr, "%s\n", mevolt::GlobalLoader().LastErrMsg().c_str());
    return 1;
  }
  mevolt::test::TempDir dir;
  // The kept choices and the user's presets of a profile of its own.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.file("settings")));
  setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
  mevolt::test::FixtureSpec spec{.path = dir.file("holiday.mp4"), .duration = 4.0};
  spec.video = {{.width = 1920, .height = 1080}};
  spec.audio = {{}};
  mevolt::test::MakeFixture(spec);

  mevolt::test::MakeAudioOnly(dir.file("podcast.wav"), 20.0);
  setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);

  int written = 0;
  {
    // The preset line above the list, and two rows made with two presets.
    quorvane::test::WindowDriver driver;
    quorvane::TfrmConverter& window = driver.Window();
    auto* line = window.findChild<quorvane::TPresetPicker*>(QStringLiteral("cboMainPreset"));
    line->Choose(QStringLiteral("mp3"));
    window.AddFiles({QString::fromStdString(dir.file("podcast.wav"))});
    line->Choose(QStringLiteral("mkv-h265"));
    window.AddFiles({QString::fromStdString(dir.file("holiday.mp4"))});
    window.show();
    Settle();
    written += SaveArea(FrameOf(window), folder, QStringLiteral("preset-main-window%1.png").arg(suffix));
    window.close();
  }
  mevolt::TFFDecoder decoder;
  decoder.LoadFile(dir.file("holiday.mp4"));
  quorvane::TfrmOption dialog;
  dialog.SetDecoder(&decoder);
  dialog.ChoosePreset(QStringLiteral("mp4-h264-720p"));
  dialog.show();
  dialog.findChild<QSpinBox*>(QStringLiteral("spnQuality"))->setValue(26);
  auto* size = dialog.findChild<QComboBox*>(QStringLiteral("lstSizeLimit"));
  size->setCurrentIndex(size->findData(QVariantList{1920, 1080}));
  Settle();
  written += SaveArea(FrameOf(dialog), folder, QStringLiteral("preset-dialog%1.png").arg(suffix));

  auto* picker = dialog.findChild<quorvane::TPresetPicker*>(QStringLiteral("cboPreset"));
  picker->showPopup();
  Settle();
  QWidget* list = picker->view()->window();
  written += SaveArea(FrameOf(dialog).united(list->frameGeometry()), folder,
                      QStringLiteral("preset-list%1.png").arg(suffix));
  picker->hidePopup();

  quorvane::TfrmPresetManager manager(dialog.Presets(), &dialog);
  manager.Select(QStringLiteral("webm-vp9"));
  manager.show();
  Settle();
  written += SaveArea(FrameOf(manager), folder, QStringLiteral("preset-manager%1.png").arg(suffix));
  return written == 4 ? 0 : 1;
}
