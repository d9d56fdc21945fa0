// The main window driven as a user drives it: files added, the batch run,
// rows removed and cleared, the pop-up menu, closing during a batch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVersionNumber>
#include <filesystem>

#include "app/option_dialog/option_form.h"
#include "app_dialog/modal_answerer.h"
#include "app_gui/window_fixture.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

using mevolt::test::TempDir;

// Columns of the file list.
enum { colFile, colDuration, colSize, colOutFile, colProgress, colFPS, colTime, colOutSize };

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Where a stopped task keeps what it converted: "NAME.partial.EXT".
QString PartialName(const QString& AOutput) {
  const QFileInfo info(AOutput);
  return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".partial.") + info.suffix();
}

// What a row's progress cell says once its task has left the running state.
const QString kFinished = QStringLiteral("完成");
const QString kFinishedWithErrors = QStringLiteral("完成(有错)");
const QString kFailed = QStringLiteral("失败: ");
const QString kStopped = QStringLiteral("已停止");
const QString kNotStarted = QStringLiteral("未开始");

class ConverterFormTest : public ::testing::Test {
 protected:
  void SetUp() override { mevolt::test::RequireLibraries(); }

  // A short clip with picture and sound.
  QString Clip(const std::string& AName, double ASeconds = 1.0) {
    mevolt::test::MakeVideoAudio(dir.file(AName), ASeconds);
    return Q(dir.file(AName));
  }
  QString Sound(const std::string& AName) {
    mevolt::test::MakeAudioOnly(dir.file(AName), 1.0);
    return Q(dir.file(AName));
  }
  QString Broken(const std::string& AName) {
    MakeBrokenFile(dir.file(AName));
    return Q(dir.file(AName));
  }

  TempDir dir;
};

const QStringList kListButtons = {QStringLiteral("btnAdd"), QStringLiteral("btnRemove"), QStringLiteral("btnClear"),
                                  QStringLiteral("btnStart")};

TEST_F(ConverterFormTest, StartsWithOnlyAddEnabledAnEmptyListAndTheSkinApplied) {
  WindowDriver driver;
  EXPECT_EQ(driver.EnabledButtons(), QStringList{QStringLiteral("btnAdd")});
  EXPECT_EQ(driver.Rows(), 0);
  EXPECT_FALSE(driver.MenuEnabled("mnuOpenFolder"));
  EXPECT_FALSE(driver.MenuEnabled("mnuPlay"));
  EXPECT_TRUE(driver.MenuEnabled("mnuAdd"));
  // The project's one version, the same as every program's --version: 3.50 or later.
  EXPECT_TRUE(driver.Window().windowTitle().startsWith(QStringLiteral("Quorvane v" MEVOLT_VERSION " - ")))
      << driver.Window().windowTitle().toStdString();
  EXPECT_GE(QVersionNumber::fromString(QStringLiteral(MEVOLT_VERSION)), QVersionNumber(3, 50));
  EXPECT_EQ(driver.Window().size(), QSize(951, 636));
  // The skin file lies beside the test program as beside the program.
  EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("QPushButton")));

  // The first eight columns as they always were, then the output's
  // estimated size, the source's folder, the output format and whether the
  // row has settings of its own.
  const QStringList captions = {QStringLiteral("视频文件"),   QStringLiteral("时长"),     QStringLiteral("文件大小"),
                                QStringLiteral("输出文件名"), QStringLiteral("转换进度"), QStringLiteral("帧率"),
                                QStringLiteral("所用时间"),   QStringLiteral("文件大小"), QStringLiteral("预计大小"),
                                QStringLiteral("文件夹"),     QStringLiteral("输出格式"), QStringLiteral("设置")};
  const int widths[] = {160, 80, 80, 160, 80, 60, 80, 80, 80, 160, 70, 70};
  QTreeView& list = driver.List();
  ASSERT_EQ(list.model()->columnCount(), captions.size());
  for (int i = 0; i < list.model()->columnCount(); ++i) {
    EXPECT_EQ(driver.Header(i), captions[i]);
    EXPECT_EQ(list.columnWidth(i), widths[i]) << "column " << i;
  }
}

TEST_F(ConverterFormTest, AddingThreeFilesWithABrokenSecondShowsTheDialogOnceAndAddsTwoRows) {
  const QString clip = Clip("clip.mp4", 2.0);
  const QString broken = Broken("broken.mp4");
  const QString sound = Sound("sound.wav");
  WindowDriver driver;
  driver.Window().AddFiles({clip, broken, sound});

  EXPECT_EQ(driver.DialogShows(), 1);
  ASSERT_EQ(driver.Rows(), 2);
  EXPECT_EQ(driver.Window().Encoder().TasksCount(), 2);
  EXPECT_EQ(driver.LogCount(QStringLiteral("***文件加载错误: ")), 1);
  EXPECT_EQ(driver.LogCount(QStringLiteral(": 已添加到转换列表。")), 2);
  // The error is a block of its own: an empty line before and after it.
  const QStringList lines = driver.Log().split(QLatin1Char('\n'));
  const auto error = std::find_if(lines.begin(), lines.end(), [](const QString& ALine) {
    return ALine.startsWith(QStringLiteral("***文件加载错误: "));
  });
  ASSERT_NE(error, lines.end());
  EXPECT_TRUE(error->startsWith(QStringLiteral("***文件加载错误: ") + broken + QStringLiteral("  ")))
      << error->toStdString();
  EXPECT_GT(error->size(), (QStringLiteral("***文件加载错误: ") + broken + QStringLiteral("  ")).size());
  EXPECT_TRUE((error - 1)->isEmpty());
  EXPECT_TRUE((error + 1)->isEmpty());

  EXPECT_EQ(driver.Cell(0, colFile), QStringLiteral("clip.mp4"));
  // Durations to a tenth of a second, sizes in KB, MB or GB.
  EXPECT_EQ(driver.Cell(0, colDuration), QStringLiteral("0:00:02.0"));
  EXPECT_EQ(driver.Cell(0, colSize), QStringLiteral("%1 KB").arg(QFileInfo(clip).size() / 1024.0, 0, 'f', 1));
  EXPECT_TRUE(driver.Cell(0, colOutFile).startsWith(QStringLiteral("clip_(new).")))
      << driver.Cell(0, colOutFile).toStdString();
  EXPECT_EQ(driver.Cell(1, colFile), QStringLiteral("sound.wav"));
  EXPECT_EQ(driver.Cell(1, colDuration), QStringLiteral("0:00:01.0"));
  for (int column = colProgress; column <= colOutSize; ++column) EXPECT_TRUE(driver.Cell(1, column).isEmpty());
  EXPECT_EQ(driver.EnabledButtons(), kListButtons);
  EXPECT_TRUE(driver.MenuEnabled("mnuOpenFolder"));
  EXPECT_FALSE(driver.MenuEnabled("mnuPlay"));
}

// At the end the list can change again; with every file done there is
// nothing left for Start.
TEST_F(ConverterFormTest, StartRunsTheBatchWithProgressInTheRowsThenTheListCanChangeAgain) {
  WindowDriver driver;
  driver.Window().AddFiles({Clip("first.mp4"), Clip("second.mp4")});
  ASSERT_EQ(driver.Rows(), 2);

  QElapsedTimer clock;
  clock.start();
  driver.ButtonNamed("btnStart").click();
  const QStringList running = driver.EnabledButtons();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  const qint64 batch_seconds = clock.elapsed() / 1000;
  // Either still running with Stop and Pause, or already over.
  EXPECT_EQ(running, (QStringList{QStringLiteral("btnStop"), QStringLiteral("btnPause")}));
  EXPECT_EQ(driver.EnabledButtons(),
            (QStringList{QStringLiteral("btnAdd"), QStringLiteral("btnRemove"), QStringLiteral("btnClear")}));

  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(driver.Cell(row, colProgress), kFinished);
    // The time the conversion took ("0:01"), never more than the batch took,
    // and the size from the task's reports: what was written.
    const QRegularExpressionMatch time =
        QRegularExpression(QStringLiteral("^(\\d+):(\\d\\d)$")).match(driver.Cell(row, colTime));
    ASSERT_TRUE(time.hasMatch()) << driver.Cell(row, colTime).toStdString();
    EXPECT_LE(time.captured(1).toInt() * 60 + time.captured(2).toInt(), batch_seconds + 1);
    const QString size = driver.Cell(row, colOutSize);
    EXPECT_TRUE(size.endsWith(QStringLiteral(" KB"))) << size.toStdString();
    EXPECT_GT(size.section(QLatin1Char(' '), 0, 0).toDouble(), 0);
  }
  // The log shows the components' messages as "#thread.level: text".
  EXPECT_TRUE(
      driver.Log().contains(QRegularExpression(QStringLiteral("^#\\d+\\.\\d: "), QRegularExpression::MultilineOption)));

  // The finished task's output plays; with no row selected the last one.
  driver.SelectRow(-1);
  ASSERT_TRUE(driver.MenuEnabled("mnuPlay"));
  driver.Window().findChild<QAction*>(QStringLiteral("mnuPlay"))->trigger();
  ASSERT_EQ(driver.OpenedUrls().size(), 1u);
  EXPECT_EQ(QFileInfo(driver.OpenedUrls()[0].toLocalFile()).fileName(),
            QStringLiteral("second_(new).") + QFileInfo(driver.OpenedUrls()[0].toLocalFile()).suffix());

  driver.ButtonNamed("btnClear").click();
  EXPECT_EQ(driver.EnabledButtons(), QStringList{QStringLiteral("btnAdd")});
  EXPECT_EQ(driver.Rows(), 0);
  EXPECT_EQ(driver.Window().Encoder().TasksCount(), 0);
  EXPECT_FALSE(driver.MenuEnabled("mnuOpenFolder"));
  // The next batch's task count can be chosen again.
  EXPECT_TRUE(driver.Window().findChild<QGroupBox*>(QStringLiteral("grpOption"))->isEnabled());
}

TEST_F(ConverterFormTest, AFileWithoutDurationShowsNotAvailableForItsDurationAndProgress) {
  // A raw H.264 stream tells no duration.
  mevolt::test::MakeFixture({.path = dir.file("raw.h264"), .duration = 1.0});
  WindowDriver driver;
  // Nor a bit rate: the log says so, naming the file, and no message box waits.
  EXPECT_TRUE(MessagesDuring([&] { driver.Window().AddFiles({Q(dir.file("raw.h264"))}); }).empty());
  EXPECT_TRUE(driver.Log().contains(QStringLiteral("***码率信息严重错误! ") + Q(dir.file("raw.h264"))))
      << driver.Log().toStdString();
  ASSERT_EQ(driver.Rows(), 1) << driver.Log().toStdString();
  EXPECT_EQ(driver.Cell(0, colDuration), QStringLiteral("未知"));
  const QString output = Q(dir.path().string()) + QLatin1Char('/') + driver.Cell(0, colOutFile);

  QStringList progress;
  // A change of a row covers its cells from the first to the last.
  QObject::connect(driver.List().model(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& ATopLeft, const QModelIndex& ABottomRight) {
                     if (ATopLeft.column() <= colProgress && ABottomRight.column() >= colProgress)
                       progress << ATopLeft.siblingAtColumn(colProgress).data().toString();
                   });
  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress.first(), QStringLiteral("未知"));
  EXPECT_EQ(progress.last(), kFinished);
  // Its packets carry no times, and every picture still reaches the output.
  EXPECT_EQ(mevolt::test::ProbeFile(output.toStdString(), true).Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 25);
}

TEST_F(ConverterFormTest, RemovingRowsKeepsTasksAlignedAndTheLastRemovalDisablesRemoveClearAndStart) {
  WindowDriver driver;
  driver.Window().AddFiles({Clip("first.mp4"), Sound("second.wav")});
  ASSERT_EQ(driver.Rows(), 2);

  driver.SelectRow(0);
  driver.ButtonNamed("btnRemove").click();
  ASSERT_EQ(driver.Rows(), 1);
  EXPECT_EQ(driver.Cell(0, colFile), QStringLiteral("second.wav"));
  EXPECT_EQ(driver.Window().Encoder().TasksCount(), 1);
  EXPECT_EQ(driver.EnabledButtons(), kListButtons);

  // The folder of the remaining row opens.
  driver.SelectRow(0);
  driver.Window().findChild<QAction*>(QStringLiteral("mnuOpenFolder"))->trigger();
  ASSERT_EQ(driver.OpenedUrls().size(), 1u);
  EXPECT_EQ(std::filesystem::path(driver.OpenedUrls()[0].toLocalFile().toStdString()), dir.path());

  driver.ButtonNamed("btnRemove").click();
  EXPECT_EQ(driver.Rows(), 0);
  EXPECT_EQ(driver.Window().Encoder().TasksCount(), 0);
  EXPECT_EQ(driver.EnabledButtons(), QStringList{QStringLiteral("btnAdd")});
}

TEST_F(ConverterFormTest, PlayOutputStaysDisabledForATaskThatFailed) {
  // Cropping more than the picture's width: the filter graph refuses it when
  // the task starts.
  bool tooWide = false;
  WindowDriver driver([&tooWide](TfrmOption& ADialog) {
    if (!tooWide) return;
    ADialog.findChild<QCheckBox*>(QStringLiteral("chkCrop"))->setChecked(true);
    ADialog.findChild<QLineEdit*>(QStringLiteral("edtCropLeft"))->setText(QStringLiteral("400"));
  });
  driver.Window().AddFiles({Clip("good.mp4")});
  tooWide = true;
  driver.Window().AddFiles({Clip("bad.mp4")});
  ASSERT_EQ(driver.Rows(), 2) << driver.Log().toStdString();

  // No box waits for an answer during the batch: the row says what failed,
  // its tooltip the libraries' own words as well.
  std::vector<SeenMessage> messages = MessagesDuring([&] {
    driver.ButtonNamed("btnStart").click();
    ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  });
  EXPECT_TRUE(messages.empty());

  EXPECT_EQ(driver.Cell(0, colProgress), kFinished);
  EXPECT_TRUE(driver.Cell(1, colProgress).startsWith(kFailed)) << driver.Cell(1, colProgress).toStdString();
  EXPECT_TRUE(driver.Cell(1, colProgress).contains(QStringLiteral("bad.mp4"))) << driver.Cell(1, colProgress).toStdString();
  EXPECT_GT(driver.Tip(1, colProgress).size(), driver.Cell(1, colProgress).size());
  EXPECT_TRUE(driver.Log().contains(QStringLiteral("bad.mp4 失败: ")));
  driver.SelectRow(1);
  EXPECT_FALSE(driver.MenuEnabled("mnuPlay"));
  driver.Window().findChild<QAction*>(QStringLiteral("mnuPlay"))->trigger();
  EXPECT_TRUE(driver.OpenedUrls().empty());
  driver.SelectRow(0);
  EXPECT_TRUE(driver.MenuEnabled("mnuPlay"));
}

TEST_F(ConverterFormTest, StopEndsTheBatchEarlyWithTheListUsableAndADecodableOutput) {
  const QString source = Clip("long.mp4", 20.0);
  WindowDriver driver;
  driver.Window().AddFiles({source});
  const QString output = QFileInfo(source).absolutePath() + QLatin1Char('/') + driver.Cell(0, colOutFile);
  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(WaitUntil([&] { return !driver.Cell(0, colTime).isEmpty(); })) << driver.Log().toStdString();

  driver.ButtonNamed("btnStop").click();
  EXPECT_TRUE(driver.Window().findChild<QGroupBox*>(QStringLiteral("grpOption"))->isEnabled());
  ASSERT_TRUE(driver.WaitForBatchEnd());
  EXPECT_EQ(driver.Cell(0, colProgress), kStopped);
  // The stopped file can run again.
  EXPECT_EQ(driver.EnabledButtons(), kListButtons);
  // What was converted is kept under a name that says so, and the row and the
  // log say where; nothing has the output's own name.
  EXPECT_FALSE(QFileInfo::exists(output));
  const QString partial = PartialName(output);
  EXPECT_TRUE(driver.Tip(0, colProgress).contains(partial));
  EXPECT_TRUE(driver.Log().contains(QStringLiteral("已转换的部分保存为 ") + partial)) << driver.Log().toStdString();
  const mevolt::test::FileSummary summary = mevolt::test::ProbeFile(partial.toStdString());
  EXPECT_GT(summary.duration, 0.0);
  EXPECT_LT(summary.duration, 19.0);
}

TEST_F(ConverterFormTest, ClosingDuringABatchStopsTheTasksAndLeavesDecodableOutputs) {
  const QString source = Clip("long.mp4", 20.0);
  auto driver = std::make_unique<WindowDriver>();
  driver->Window().AddFiles({source});
  ASSERT_EQ(driver->Rows(), 1);
  const QString output = QFileInfo(source).absolutePath() + QLatin1Char('/') + driver->Cell(0, colOutFile);

  driver->ButtonNamed("btnStart").click();
  // Pausing and resuming swap the two buttons.
  driver->ButtonNamed("btnPause").click();
  EXPECT_EQ(driver->EnabledButtons(), (QStringList{QStringLiteral("btnStop"), QStringLiteral("btnResume")}));
  driver->ButtonNamed("btnResume").click();
  EXPECT_EQ(driver->EnabledButtons(), (QStringList{QStringLiteral("btnStop"), QStringLiteral("btnPause")}));
  ASSERT_TRUE(WaitUntil([&] { return !driver->Cell(0, colTime).isEmpty(); })) << driver->Log().toStdString();

  // A "no" keeps the window and its batch.
  driver->SetCloseAnswer(false);
  EXPECT_FALSE(driver->Window().close());
  EXPECT_EQ(driver->CloseQuestions(), 1);
  EXPECT_TRUE(driver->Window().Encoder().Working() && !driver->Window().Encoder().Terminated());

  // A "yes" stops the tasks while the window goes on serving its events and
  // says what it waits for.
  QString noticeWhileClosing;
  driver->SetCloseAnswer(true);
  driver->SetWhileClosing(
      [&] { noticeWhileClosing = driver->Window().findChild<QLabel*>(QStringLiteral("lblNotice"))->text(); });
  EXPECT_TRUE(driver->Window().close());
  EXPECT_EQ(driver->CloseQuestions(), 2);
  EXPECT_EQ(noticeWhileClosing, QStringLiteral("正在停止转换, 请稍候..."));
  EXPECT_FALSE(driver->Window().Encoder().Working() && !driver->Window().Encoder().Terminated());
  driver.reset();

  // The trailer was written: the part kept opens and holds less than the
  // source; nothing has the output's own name.
  EXPECT_FALSE(QFileInfo::exists(output));
  const mevolt::test::FileSummary summary = mevolt::test::ProbeFile(PartialName(output).toStdString());
  EXPECT_GT(summary.duration, 0.0);
  EXPECT_LT(summary.duration, 19.0);
}

}  // namespace
}  // namespace quorvane::test
