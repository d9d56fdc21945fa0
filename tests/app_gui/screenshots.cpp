// Takes the README's pictures: the main window in the middle of a batch, at
// its usual size and at 1600x1000, its list scrolled to the last columns, its
// Edit menu open; the option dialog holding a file, its advanced section open,
// at its usual size and at 1600x1000. Run it under a virtual X server:
//   xvfb-run -a quorvane_screenshots <folder> [zh|en]
// which writes main-window.png, main-window-large.png,
// main-window-columns.png, main-window-menu.png, option-dialog.png and
// option-dialog-large.png into the folder, in Chinese (the default), or the
// same with "-en" before the extension in English.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScrollBar>
#include <QSettings>
#include <QTreeView>
#include <clocale>
#include <cstdio>

#include "app/option_form.h"
#include "app/translation.h"
#include "app_gui/window_fixture.h"
#include "mevolt/qt/main_thread_qt.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace {

using mevolt::test::FixtureSpec;

// Some seconds of 640x360 picture and sound, long enough to catch mid-way.
void MakeClip(const std::string& APath, double ASeconds) {
  FixtureSpec spec{.path = APath, .duration = ASeconds};
  spec.video = {{.width = 640, .height = 360}};
  spec.audio = {{}};
  mevolt::test::MakeFixture(spec);
}

// PNG bytes of a picture.
QByteArray Png(const QImage& AImage) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  AImage.save(&buffer, "PNG", 9);
  return bytes;
}

// Window pictures have few colours: a palette often makes the file smaller.
bool SaveImage(const QImage& AImage, const QDir& AFolder, const QString& AName) {
  const QImage& image = AImage;
  QByteArray bytes = Png(image.convertToFormat(QImage::Format_RGB888));
  const QByteArray indexed = Png(image.convertToFormat(QImage::Format_Indexed8, Qt::AvoidDither));
  if (indexed.size() < bytes.size()) bytes = indexed;
  const QString path = AFolder.filePath(AName);
  QFile file(path);
  const bool saved = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
  std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
  return saved;
}

bool Save(QWidget& AWidget, const QDir& AFolder, const QString& AName) {
  return SaveImage(AWidget.grab().toImage(), AFolder, AName);
}

// Lays a window out at ASize as a user's resize would.
void Resize(QWidget& AWindow, QSize ASize) {
  AWindow.resize(ASize);
  quorvane::test::WaitUntil([] { return false; }, std::chrono::milliseconds(300));
}

// The window with one of its menu bar's menus open over it.
QImage WithMenuOpen(QWidget& AWindow, const char* AMenu) {
  auto* bar = AWindow.findChild<QMenuBar*>(QStringLiteral("mnuMain"));
  auto* menu = AWindow.findChild<QMenu*>(QString::fromLatin1(AMenu));
  menu->popup(bar->mapToGlobal(bar->actionGeometry(menu->menuAction()).bottomLeft()));
  quorvane::test::WaitUntil([] { return false; }, std::chrono::milliseconds(300));
  QPixmap picture = AWindow.grab();
  QPainter painter(&picture);
  painter.drawPixmap(AWindow.mapFromGlobal(menu->mapToGlobal(QPoint(0, 0))), menu->grab());
  painter.end();
  menu->hide();
  return picture.toImage();
}

// One row finished and one with a progress text such as "37%" that is
// neither the start nor the end.
bool MidWay(quorvane::test::WindowDriver& ADriver) {
  bool finished = false;
  bool running = false;
  for (int row = 0; row < ADriver.Rows(); ++row) {
    const QString progress = ADriver.Cell(row, 4);
    if (progress == QCoreApplication::translate("quorvane::TfrmConverter", "完成")) finished = true;
    // "37%", or "37% 0:12" with the time left.
    if (!progress.contains(QLatin1Char('%'))) continue;
    const int percent = progress.section(QLatin1Char('%'), 0, 0).toInt();
    // Past the first second the frame rate shows as well.
    if (percent >= 30 && percent <= 70 && !ADriver.Cell(row, 5).isEmpty()) running = true;
  }
  return finished && running;
}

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
  mevolt::test::TempDir dir;
  // Choices, window sizes and presets of a profile of its own: the windows
  // open as they do the first time.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.file("settings")));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.file("config")));
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("data")));
  MakeClip(dir.file("intro.mp4"), 4.0);
  MakeClip(dir.file("holiday.mp4"), 40.0);
  MakeClip(dir.file("concert.mp4"), 30.0);
  MakeClip(dir.file("interview.mp4"), 25.0);
  mevolt::test::MakeAudioOnly(dir.file("podcast.wav"), 20.0);

  int written = 0;
  {
    // Two at a time: one finished, one under way, the rest waiting.
    quorvane::test::WindowDriver driver;
    driver.Window().findChild<QLineEdit*>(QStringLiteral("edtTasksCount"))->setText(QStringLiteral("2"));
    driver.Window().AddFiles(
        {QString::fromStdString(dir.file("intro.mp4")), QString::fromStdString(dir.file("holiday.mp4")),
         QString::fromStdString(dir.file("concert.mp4")), QString::fromStdString(dir.file("interview.mp4")),
         QString::fromStdString(dir.file("podcast.wav"))});
    // The podcast has settings of its own: sound only, as MP3.
    quorvane::TOptionSettings own = driver.Window().Queue().Row(4).Settings;
    own.OutputFormat = quorvane::OutputFormatPosition("MP3");
    driver.Window().Queue().SetRowSettings({4}, own);
    driver.Window().Encoder().SetProgressInterval(100);
    driver.Window().show();
    driver.ButtonNamed("btnStart").click();
    if (quorvane::test::WaitUntil([&] { return MidWay(driver); })) {
      // Paused, so that every picture shows the same moment.
      driver.Window().Encoder().Pause();
      written += Save(driver.Window(), folder, QStringLiteral("main-window%1.png").arg(suffix));
      written += SaveImage(WithMenuOpen(driver.Window(), "mnuEdit"), folder,
                           QStringLiteral("main-window-menu%1.png").arg(suffix));
      // The list scrolled to its last columns: folder, output format, the
      // podcast's own settings.
      QScrollBar* sideways = driver.List().horizontalScrollBar();
      sideways->setValue(sideways->maximum());
      written += Save(driver.Window(), folder, QStringLiteral("main-window-columns%1.png").arg(suffix));
      sideways->setValue(0);
      // Larger: the list and the log take the room.
      Resize(driver.Window(), QSize(1600, 1000));
      written += Save(driver.Window(), folder, QStringLiteral("main-window-large%1.png").arg(suffix));
      driver.Window().Encoder().Resume();
    }
    driver.Window().close();
  }
  {
    mevolt::TFFDecoder decoder;
    decoder.LoadFile(dir.file("holiday.mp4"));
    quorvane::TfrmOption dialog;
    dialog.SetDecoder(&decoder);
    dialog.SetAdvancedShown(true);
    dialog.show();
    quorvane::test::WaitUntil([] { return false; }, std::chrono::milliseconds(500));
    written += Save(dialog, folder, QStringLiteral("option-dialog%1.png").arg(suffix));
    Resize(dialog, QSize(1600, 1000));
    written += Save(dialog, folder, QStringLiteral("option-dialog-large%1.png").arg(suffix));
    dialog.close();
  }
  return written == 6 ? 0 : 1;
}
