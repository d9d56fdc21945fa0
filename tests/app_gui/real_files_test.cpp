// The main window over files as users bring them: same-named sources, files
// whose streams tell no bit rate, odd picture sizes, sound formats, damaged
// sources, a stopped batch, a task count of 0, and how the list is drawn.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/option_dialog/form_controls.h"
#include "app/option_dialog/option_form.h"
#include "app_gui/window_fixture.h"
#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/runtime/lav.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

using mevolt::test::FixtureSpec;
using mevolt::test::TempDir;

enum { colFile, colDuration, colSize, colOutFile, colProgress, colFPS, colTime, colOutSize };

const QString kFinished = QStringLiteral("完成");
const QString kFinishedWithErrors = QStringLiteral("完成(有错)");
const QString kStopped = QStringLiteral("已停止");
const QString kNotStarted = QStringLiteral("未开始");

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

class RealFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { mevolt::test::RequireLibraries(); }

  // Small pictures keep the conversions quick.
  QString Clip(const std::string& AName, double ASeconds, int AWidth = 160, int AHeight = 120,
               const std::string& ACodec = std::string()) {
    FixtureSpec spec{.path = dir.file(AName), .duration = ASeconds};
    spec.video = {{.width = AWidth, .height = AHeight, .codec = ACodec}};
    spec.audio = {{}};
    mevolt::test::MakeFixture(spec);
    return Q(spec.path);
  }

  std::string Output(WindowDriver& ADriver, int ARow) { return dir.file(ADriver.Cell(ARow, colOutFile).toStdString()); }

  TempDir dir;
};

template <typename T>
T* Control(TfrmOption& ADialog, const char* AName) {
  return ADialog.findChild<T*>(QString::fromLatin1(AName));
}

void SetTasksCount(WindowDriver& ADriver, const QString& ACount) {
  ADriver.Window().findChild<QLineEdit*>(QStringLiteral("edtTasksCount"))->setText(ACount);
}

TEST_F(RealFilesTest, SameNamedSourcesGetDistinctOutputsThatEachHoldTheirOwnSource) {
  const QString mp4 = Clip("hello.mp4", 1.0);
  mevolt::test::MakeFixture({.path = dir.file("hello.avi"), .duration = 2.0});
  WindowDriver driver;
  driver.Window().AddFiles({mp4, Q(dir.file("hello.avi"))});
  ASSERT_EQ(driver.Rows(), 2) << driver.Log().toStdString();
  EXPECT_NE(driver.Cell(0, colOutFile), driver.Cell(1, colOutFile));

  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  const double durations[] = {1.0, 2.0};
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(driver.Cell(row, colProgress), kFinished);
    EXPECT_NEAR(mevolt::test::ProbeFile(Output(driver, row), true).duration, durations[row], 0.15);
  }
}

// The dialog is shown for the first file; its own bit rate fills the field
// then, and what the field holds when the dialog closes is every file's.
TEST_F(RealFilesTest, TheBitRateTypedInTheDialogHoldsForEveryFileOfTheBatch) {
  const QStringList files = {Clip("first.mp4", 1.0), Clip("second.mkv", 1.0), Clip("third.mov", 1.0)};
  WindowDriver driver(
      [](TfrmOption& ADialog) { Control<QLineEdit>(ADialog, "edtVideoBitRate")->setText(QStringLiteral("345")); });
  driver.Window().AddFiles(files);
  ASSERT_EQ(driver.Rows(), 3) << driver.Log().toStdString();
  EXPECT_EQ(driver.DialogShows(), 1);
  for (int row = 0; row < 3; ++row) {
    const std::string options = driver.Window().Encoder().Tasks(row)->OutputOptions(0)->Options;
    EXPECT_NE(options.find(" -b:v 345k "), std::string::npos) << row << ": " << options;
  }
}

// A sound file first must not lend its bit rate to the videos after it: with
// no video figure the field goes back to the default, whatever an earlier
// batch left in it, and every task of the batch gets that.
TEST_F(RealFilesTest, ASoundFileFirstGivesTheWholeBatchTheDefaultVideoBitRate) {
  const std::string speech = dir.file("speech.wav");
  mevolt::test::MakeAudioOnly(speech, 1.0);
  const QStringList files = {Q(speech), Clip("hello.mp4", 1.0)};
  WindowDriver driver;
  // What the field kept from an earlier batch.
  driver.Window().OptionForm().findChild<QLineEdit*>(QStringLiteral("edtVideoBitRate"))->setText(QStringLiteral("705"));
  driver.Window().AddFiles(files);
  ASSERT_EQ(driver.Rows(), 2) << driver.Log().toStdString();
  for (int row = 0; row < 2; ++row) {
    const std::string options = driver.Window().Encoder().Tasks(row)->OutputOptions(0)->Options;
    EXPECT_NE(options.find(" -b:v 200k "), std::string::npos) << row << ": " << options;
  }
}

// Matroska streams tell no bit rate of their own: the container's is taken
// (less the sound's where the file tells it), and the rest of the file's
// reading (its picture size) still reaches the task.
TEST_F(RealFilesTest, AMatroskaSourceGetsItsContainerBitRateAndTheChosenSize) {
  const QString source = Clip("screen.mkv", 1.0);
  mevolt::TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(source.toStdString()));
  const int32_t rate = decoder.FileStreamInfo().BitRate / 1000;
  ASSERT_GT(rate, 0);
  QString shownRate;
  WindowDriver driver([&shownRate](TfrmOption& ADialog) {
    shownRate = Control<QLineEdit>(ADialog, "edtVideoBitRate")->text();
    Control<QComboBox>(ADialog, "cboFrameSize")->setCurrentIndex(15);  // 852x480 - wvga
  });
  driver.Window().AddFiles({source});
  ASSERT_EQ(driver.Rows(), 1) << driver.Log().toStdString();
  EXPECT_GT(shownRate.toInt(), 0);
  EXPECT_LE(shownRate.toInt(), rate);
  EXPECT_FALSE(driver.Log().contains(QStringLiteral("码率信息严重错误")));

  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  const mevolt::test::FileSummary output = mevolt::test::ProbeFile(Output(driver, 0));
  EXPECT_EQ(output.Stream(AVMEDIA_TYPE_VIDEO).width, 852);
  EXPECT_EQ(output.Stream(AVMEDIA_TYPE_VIDEO).height, 480);
}

// A format chosen in the advanced section brings the codecs its muxer takes.
TEST_F(RealFilesTest, OutputFormatsGetTheirOwnCodecs) {
  struct Case {
    int format;
    const char* audio;  // the output's sound codec
    const char* video;  // its picture codec; empty: none
  };
  const Case cases[] = {{22, "pcm_s16le", ""}, {18, "aac", ""}, {19, "ac3", ""}, {20, "mp2", ""}, {2, "aac", "h264"}};
  int format = 0;
  WindowDriver driver(
      [&format](TfrmOption& ADialog) { Control<TRadioGroup>(ADialog, "grpFormats")->Button(format)->click(); });
  for (const Case& c : cases) {
    format = c.format;
    driver.Window().AddFiles({Clip("source" + std::to_string(c.format) + ".mp4", 1.0)});
  }
  ASSERT_EQ(driver.Rows(), static_cast<int>(std::size(cases))) << driver.Log().toStdString();
  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  for (int row = 0; row < driver.Rows(); ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(driver.Cell(row, colOutFile).toStdString());
    EXPECT_EQ(driver.Cell(row, colProgress), kFinished);
    const mevolt::test::FileSummary output = mevolt::test::ProbeFile(Output(driver, row), true);
    // 3GP sound is AMR where the library has an encoder for it.
    const bool amr = c.format == 2 && lav::avcodec_find_encoder_by_name("libopencore_amrnb");
    EXPECT_EQ(output.Stream(AVMEDIA_TYPE_AUDIO).codec, amr ? "amr_nb" : c.audio);
    EXPECT_GT(output.Stream(AVMEDIA_TYPE_AUDIO).decoded_samples, 0);
    if (*c.video)
      EXPECT_EQ(output.Stream(AVMEDIA_TYPE_VIDEO).codec, c.video);
    else
      EXPECT_EQ(output.Count(AVMEDIA_TYPE_VIDEO), 0);
  }
}

TEST_F(RealFilesTest, AnOddSizedSourceConvertsWithLibx264ToTheNearestEvenSize) {
  const QString source = Clip("recording.mkv", 1.0, 321, 181, "ffv1");
  WindowDriver driver;
  driver.Window().AddFiles({source});
  ASSERT_EQ(driver.Rows(), 1) << driver.Log().toStdString();
  const QRegularExpressionMatch note =
      QRegularExpression(QStringLiteral("recording.mkv: 画面大小 321x181 -> (\\d+)x(\\d+)")).match(driver.Log());
  ASSERT_TRUE(note.hasMatch()) << driver.Log().toStdString();
  const int width = note.captured(1).toInt();
  const int height = note.captured(2).toInt();
  EXPECT_EQ(width % 2, 0);
  EXPECT_EQ(height % 2, 0);
  EXPECT_NEAR(static_cast<double>(width) / height, 321.0 / 181.0, 0.01);

  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  EXPECT_EQ(driver.Cell(0, colProgress), kFinished);
  const mevolt::test::FileSummary output = mevolt::test::ProbeFile(Output(driver, 0));
  EXPECT_EQ(output.Stream(AVMEDIA_TYPE_VIDEO).codec, "h264");
  EXPECT_EQ(output.Stream(AVMEDIA_TYPE_VIDEO).width, width);
  EXPECT_EQ(output.Stream(AVMEDIA_TYPE_VIDEO).height, height);
}

// Bytes of a file from AFrom to ATo (fractions of its size) overwritten with noise.
void Damage(const std::string& APath, double AFrom, double ATo) {
  const auto size = static_cast<std::streamoff>(std::filesystem::file_size(APath));
  std::fstream file(APath, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(size * AFrom));
  std::mt19937 random(11);
  for (auto i = static_cast<std::streamoff>(size * AFrom); i < static_cast<std::streamoff>(size * ATo); ++i)
    file.put(static_cast<char>(random()));
}

// What can be read is converted, and the row and the log say that the
// source was damaged or cut off.
TEST_F(RealFilesTest, ADamagedOrCutOffSourceFinishesWithErrorsInItsRowAndTheLog) {
  const QString good = Clip("good.ts", 2.0);
  const QString damaged = Clip("damaged.ts", 2.0);
  Damage(damaged.toStdString(), 0.4, 0.6);
  const QString cut = Clip("cut.mkv", 2.0);
  std::filesystem::resize_file(cut.toStdString(), std::filesystem::file_size(cut.toStdString()) / 2 + 101);
  WindowDriver driver;
  driver.Window().AddFiles({good, damaged, cut});
  ASSERT_EQ(driver.Rows(), 3) << driver.Log().toStdString();
  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  EXPECT_EQ(driver.Cell(0, colProgress), kFinished);
  EXPECT_FALSE(driver.Log().contains(good + QStringLiteral(" 完成但有错")));
  for (int row : {1, 2}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(driver.Cell(row, colProgress), kFinishedWithErrors);
    const QString source = row == 1 ? damaged : cut;
    EXPECT_TRUE(driver.Log().contains(source + QStringLiteral(" 完成但有错: ")))
        << driver.Log().toStdString();
    EXPECT_GT(mevolt::test::ProbeFile(Output(driver, row)).duration, 0.4);
  }
}

// Stopped with two of five running: the two keep their playable part, the
// three that never started say so and leave no file behind.
TEST_F(RealFilesTest, StoppingABatchOfFiveWithTwoRunningLeavesNoEmptyFiles) {
  QStringList files;
  for (int i = 0; i < 5; ++i) files << Clip("part" + std::to_string(i) + ".mp4", 20.0);
  WindowDriver driver;
  SetTasksCount(driver, QStringLiteral("2"));
  // Reports come early, so that the stop meets both tasks under way.
  driver.Window().Encoder().SetProgressInterval(10);
  driver.Window().AddFiles(files);
  ASSERT_EQ(driver.Rows(), 5);
  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(WaitUntil([&] { return !driver.Cell(0, colTime).isEmpty() && !driver.Cell(1, colTime).isEmpty(); }))
      << driver.Log().toStdString();
  driver.ButtonNamed("btnStop").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  EXPECT_EQ(driver.LogCount(QStringLiteral("***转换已停止")), 1);

  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(row);
    const std::string output = Output(driver, row);
    // A stopped file's part is kept as NAME.partial.EXT, next to nothing of
    // the output's own name.
    const std::filesystem::path final_name(output);
    const std::string partial =
        (final_name.parent_path() / (final_name.stem().string() + ".partial" + final_name.extension().string()))
            .string();
    EXPECT_FALSE(std::filesystem::exists(output));
    if (row < 2) {
      EXPECT_EQ(driver.Cell(row, colProgress), kStopped);
      const mevolt::test::FileSummary summary = mevolt::test::ProbeFile(partial);
      EXPECT_GT(summary.duration, 0.0);
      EXPECT_LT(summary.duration, 19.0);
    } else {
      EXPECT_EQ(driver.Cell(row, colProgress), kNotStarted);
      EXPECT_FALSE(std::filesystem::exists(partial));
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_GT(entry.file_size(), 0u) << entry.path();
}

// A count of 0 (or less) still runs the tasks on worker threads: Start
// returns at once, and the window shows progress and can stop them.
TEST_F(RealFilesTest, ATaskCountOfZeroLeavesTheWindowResponsive) {
  for (const QString& count : {QStringLiteral("0"), QStringLiteral("-2")}) {
    SCOPED_TRACE(count.toStdString());
    WindowDriver driver;
    SetTasksCount(driver, count);
    driver.Window().AddFiles({Clip("long" + count.toStdString() + ".mp4", 8.0)});
    driver.ButtonNamed("btnStart").click();
    EXPECT_EQ(driver.EnabledButtons(), (QStringList{QStringLiteral("btnStop"), QStringLiteral("btnPause")}));
    EXPECT_FALSE(driver.Window().Encoder().Terminated());
    ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
    EXPECT_EQ(driver.Cell(0, colProgress), kFinished);
  }
}

// Pixels of a cell of the list's first row, as drawn.
QImage CellImage(QTreeView& AList, int AColumn, int ARow = 0) {
  const QRect row = AList.visualRect(AList.model()->index(ARow, 0));
  const QRect cell(AList.header()->sectionViewportPosition(AColumn), row.top(), AList.header()->sectionSize(AColumn),
                   row.height());
  return AList.viewport()->grab().toImage().copy(cell);
}

// Pixels far from the cell's background (its corner): the text drawn on it.
int TextPixels(const QImage& ACell) {
  const QColor background = ACell.pixelColor(1, 1);
  int count = 0;
  for (int y = 0; y < ACell.height(); ++y)
    for (int x = 0; x < ACell.width(); ++x)
      if (std::abs(ACell.pixelColor(x, y).lightness() - background.lightness()) > 80) ++count;
  return count;
}

TEST_F(RealFilesTest, SelectedRowsStayReadableAndProgressIsDrawnAsABar) {
  WindowDriver driver;
  driver.Window().AddFiles({Clip("shown.mp4", 1.0)});
  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  driver.Window().show();
  driver.Window().activateWindow();
  QTreeView& list = driver.List();
  list.setFocus();
  ASSERT_TRUE(WaitUntil([&list] { return list.hasFocus(); }, std::chrono::seconds(5)));
  for (bool selected : {false, true}) {
    SCOPED_TRACE(selected ? "selected" : "not selected");
    driver.SelectRow(selected ? 0 : -1);
    WaitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_GT(TextPixels(CellImage(list, colFile)), 20) << "the file name is drawn";
    // The finished task's bar fills its cell; the next cell has none.
    const QImage progress = CellImage(list, colProgress);
    const QImage fps = CellImage(list, colFPS);
    const QColor bar = progress.pixelColor(progress.width() - 6, progress.height() - 4);
    EXPECT_NE(bar, fps.pixelColor(fps.width() - 6, fps.height() - 4));
    EXPECT_EQ(bar, progress.pixelColor(4, progress.height() - 4));
  }
}

// A file done with errors is neither done nor failed: its bar is amber, and
// the batch line and the end notice count it apart.
TEST_F(RealFilesTest, DoneWithErrorsIsAmberAndCountedApart) {
  const QString good = Clip("good.mp4", 2.0);
  const QString cut = Clip("cut.mkv", 4.0);
  std::filesystem::resize_file(cut.toStdString(), std::filesystem::file_size(cut.toStdString()) / 3);
  WindowDriver driver;
  QStringList notices;
  driver.Window().SetNotifyDesktop([&](const QString&, const QString& ABody) { notices << ABody; });
  driver.Window().AddFiles({good, cut});
  ASSERT_EQ(driver.Rows(), 2) << driver.Log().toStdString();
  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  EXPECT_EQ(driver.Cell(0, colProgress), kFinished);
  EXPECT_EQ(driver.Cell(1, colProgress), kFinishedWithErrors);
  const QString line = driver.Window().findChild<QLabel*>(QStringLiteral("lblBatch"))->text();
  EXPECT_TRUE(line.startsWith(QStringLiteral("整批结束: 100%, 1 个完成, 1 个有错, 0 个失败, 用时 "))) << line.toStdString();
  EXPECT_EQ(notices, QStringList{line});

  driver.Window().show();
  driver.SelectRow(-1);
  WaitUntil([] { return false; }, std::chrono::milliseconds(50));
  const QImage done = CellImage(driver.List(), colProgress, 0);
  const QImage amber = CellImage(driver.List(), colProgress, 1);
  const QColor green = done.pixelColor(done.width() - 6, done.height() - 4);
  const QColor orange = amber.pixelColor(amber.width() - 6, amber.height() - 4);
  EXPECT_GT(green.green(), green.red());
  EXPECT_GT(orange.red(), orange.green());
  EXPECT_GT(orange.green(), orange.blue() + 60);
}

// The window closed and opened again shows the dialog as the user left it.
TEST_F(RealFilesTest, TheDialogsChoicesSurviveARestartOfTheWindow) {
  const QString source = Clip("kept.mp4", 1.0);
  {
    WindowDriver driver([](TfrmOption& ADialog) {
      Control<TRadioGroup>(ADialog, "grpFormats")->Button(6)->click();   // MKV
      Control<QComboBox>(ADialog, "cboFrameSize")->setCurrentIndex(27);  // 1280x720 - hd720
      ADialog.accept();
    });
    driver.Window().AddFiles({source});
    ASSERT_EQ(driver.Rows(), 1) << driver.Log().toStdString();
  }
  WindowDriver restarted;
  TfrmOption& dialog = restarted.Window().OptionForm();
  EXPECT_EQ(Control<TRadioGroup>(dialog, "grpFormats")->ItemIndex(), 6);
  EXPECT_EQ(Control<QComboBox>(dialog, "cboFrameSize")->currentIndex(), 27);
  restarted.Window().AddFiles({source});
  ASSERT_EQ(restarted.Rows(), 1) << restarted.Log().toStdString();
  EXPECT_TRUE(restarted.Cell(0, colOutFile).endsWith(QStringLiteral(".mkv")))
      << restarted.Cell(0, colOutFile).toStdString();
}

// Each file is measured as it is added, then converted to the target, and
// its output measured once written; the box and its target are kept with
// the other choices.
TEST_F(RealFilesTest, TheLoudnessBoxBringsEveryFileToItsTargetAndIsKept) {
  QStringList files;
  for (const double level : {-35.0, -12.0}) {
    FixtureSpec spec{.path = dir.file("tone" + std::to_string(files.size()) + ".mkv"), .duration = 2.0};
    spec.video = {{.width = 160, .height = 120}};
    spec.audio = {{.amplitude = mevolt::test::ToneAmplitude(level)}};
    mevolt::test::MakeFixture(spec);
    files << Q(spec.path);
  }
  {
    WindowDriver driver([](TfrmOption& ADialog) {
      Control<QCheckBox>(ADialog, "chkLoudness")->setChecked(true);
      Control<QDoubleSpinBox>(ADialog, "spnLoudness")->setValue(-20.0);
      ADialog.accept();
    });
    driver.Window().AddFiles(files);
    ASSERT_EQ(driver.Rows(), 2) << driver.Log().toStdString();
    EXPECT_EQ(driver.LogCount(QStringLiteral("***正在测量响度: ")), 2) << driver.Log().toStdString();
    driver.ButtonNamed("btnStart").click();
    ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
    for (int row = 0; row < 2; ++row) {
      SCOPED_TRACE(row);
      EXPECT_EQ(driver.Cell(row, colProgress), kFinished);
      const mevolt::test::LoudnessSummary loudness = mevolt::test::ProbeLoudness(Output(driver, row));
      EXPECT_NEAR(loudness.integrated, -20.0, 1.0);
      EXPECT_LE(loudness.true_peak, -1.0);
    }
    // Each finished output is measured again and the log says how far it landed.
    EXPECT_TRUE(WaitUntil([&driver] { return driver.LogCount(QStringLiteral(": normalised to -")) == 2; }))
        << driver.Log().toStdString();
    EXPECT_EQ(driver.LogCount(QStringLiteral("LU from the target -20.0 LUFS")), 2) << driver.Log().toStdString();
  }
  WindowDriver restarted;
  TfrmOption& dialog = restarted.Window().OptionForm();
  EXPECT_TRUE(Control<QCheckBox>(dialog, "chkLoudness")->isChecked());
  EXPECT_TRUE(Control<QDoubleSpinBox>(dialog, "spnLoudness")->isEnabled());
  EXPECT_EQ(Control<QDoubleSpinBox>(dialog, "spnLoudness")->value(), -20.0);
}

TEST_F(RealFilesTest, OpenDialogOffersEveryExtensionTheLibrariesReadAndAllFiles) {
  const QString filter = TfrmConverter::OpenDialogFilter();
  for (const char* extension : {"webm", "oga", "opus", "m4a", "mkv", "mp4", "mts"})
    EXPECT_TRUE(filter.contains(QStringLiteral(" *.") + QLatin1String(extension) + QLatin1Char(' ')) ||
                filter.contains(QStringLiteral(" *.") + QLatin1String(extension) + QLatin1Char(')')))
        << extension;
  EXPECT_TRUE(filter.endsWith(QStringLiteral(";;所有文件 (*)"))) << filter.toStdString();
}

}  // namespace
}  // namespace quorvane::test
