// Takes the README's pictures of outputs that fit: the option dialog with
// "Fit in 25.0 MB" chosen, and the list with its rows' estimated sizes, one
// done (its real size beside the estimate), the line under the list adding
// the estimates up against the free space. Run it under a virtual X server:
//   xvfb-run -a quorvane_fit_screenshots <folder> zh|en
// which writes fit-dialog-<language>.png and fit-list-<language>.png.
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTreeView>
#include <clocale>
#include <cstdio>

#include "app/common/translation.h"
#include "app/option_dialog/fit_choice.h"
#include "app/option_dialog/option_form.h"
#include "app/queue/queue_table_model.h"
#include "app/queue/size_estimates.h"
#include "app_gui/window_fixture.h"
#include "mevolt/qt/main_thread_qt.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace {

using mevolt::test::FixtureSpec;

void MakeClip(const std::string& APath, double ASeconds, mevolt::test::VideoContent AContent) {
  FixtureSpec spec{.path = APath, .duration = ASeconds};
  spec.video = {{.width = 640, .height = 360, .codec = "libx264", .content = AContent}};
  spec.audio = {{.codec = "aac", .signal = mevolt::test::SpeechSignal}};
  mevolt::test::MakeFixture(spec);
}

bool Save(QWidget& AWidget, const QDir& AFolder, const QString& AName) {
  const QImage image = AWidget.grab().toImage().convertToFormat(QImage::Format_RGB888);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG", 9);
  QFile file(AFolder.filePath(AName));
  const bool saved = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
  std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(AFolder.filePath(AName)));
  return saved;
}

// The dialog's choice: at most 25 MB, the quality measured when done.
void FitIn25(quorvane::TfrmOption& ADialog) {
  quorvane::TFitChoice& fit = ADialog.FitChoice();
  fit.ModeList()->setCurrentIndex(quorvane::fmSize);
  fit.SizeBox()->setValue(25.0);
  fit.VerifyBox()->setChecked(true);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationDisplayName(QStringLiteral("Quorvane"));
  mevolt::InstallQtMainThreadHandoff();
  const QString language = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
  if (argc < 3 || (language != QLatin1String("zh") && language != QLatin1String("en"))) {
    std::fprintf(stderr, "usage: %s <folder for the pictures> zh|en\n", argv[0]);
    return 2;
  }
  quorvane::InstallTranslation(language == QLatin1String("zh") ? QLocale(QLocale::Chinese, QLocale::China)
                                                                : QLocale(QLocale::English, QLocale::UnitedStates));
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  mevolt::test::TempDir dir;
  MakeClip(dir.file("interview.mp4"), 6.0, mevolt::test::vcTalkingHead);
  MakeClip(dir.file("match.mp4"), 4.0, mevolt::test::vcFastMotion);
  MakeClip(dir.file("slides.mp4"), 8.0, mevolt::test::vcStill);

  int written = 0;
  {
    mevolt::TFFDecoder decoder;
    decoder.LoadFile(dir.file("interview.mp4"));
    quorvane::TfrmOption dialog;
    dialog.SetDecoder(&decoder);
    FitIn25(dialog);
    dialog.show();
    quorvane::test::WaitUntil([] { return false; }, std::chrono::milliseconds(500));
    written += Save(dialog, folder, QStringLiteral("fit-dialog-%1.png").arg(language));
    dialog.close();
  }
  {
    // The first file within 1 MB, converted; the others waiting with their
    // estimates at their own rate.
    bool first = true;
    quorvane::test::WindowDriver driver([&first](quorvane::TfrmOption& ADialog) {
      quorvane::TFitChoice& fit = ADialog.FitChoice();
      fit.ModeList()->setCurrentIndex(first ? quorvane::fmSize : quorvane::fmRate);
      fit.SizeBox()->setValue(1.0);
      first = false;
    });
    auto estimated = [&driver] {
      for (int row = 0; row < driver.Rows(); ++row)
        if (driver.Window().Queue().Row(row).EstimatedSize <= 0) return false;
      return !driver.Window().Estimates().Busy();
    };
    driver.Window().show();
    driver.Window().AddFiles({QString::fromStdString(dir.file("interview.mp4"))});
    quorvane::test::WaitUntil(estimated);
    driver.ButtonNamed("btnStart").click();
    driver.WaitForBatchEnd();
    driver.Window().AddFiles(
        {QString::fromStdString(dir.file("match.mp4")), QString::fromStdString(dir.file("slides.mp4"))});
    quorvane::test::WaitUntil(estimated);
    // The list scrolled to the output size and the estimate.
    driver.List().scrollTo(driver.List().model()->index(0, quorvane::TQueueTableModel::colEstimate));
    written += Save(driver.Window(), folder, QStringLiteral("fit-list-%1.png").arg(language));
    driver.Window().close();
  }
  return written == 2 ? 0 : 1;
}
