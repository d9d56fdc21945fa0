// What the rows of the list become: files that cannot be converted stay as
// failed rows that say why, a cancelled dialog adds nothing, and after a
// batch Start runs only what is not finished yet.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QLineEdit>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "app/common/option_builder.h"
#include "app/option_dialog/form_controls.h"
#include "app/option_dialog/option_form.h"
#include "app_gui/window_fixture.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using mevolt::test::FixtureSpec;
using mevolt::test::TempDir;

enum { colFile, colDuration, colSize, colOutFile, colProgress };

const QString kFinished = QStringLiteral("完成");
const QString kFailed = QStringLiteral("失败: ");
const QString kStopped = QStringLiteral("已停止");
const QString kNotStarted = QStringLiteral("未开始");

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Every file below the folder with its size and time: what a run must leave
// alone.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> FolderState(const fs::path& AFolder) {
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> state;
  for (const auto& entry : fs::recursive_directory_iterator(AFolder))
    if (entry.is_regular_file()) state[entry.path().string()] = {entry.file_size(), entry.last_write_time()};
  return state;
}

class RowStatesTest : public ::testing::Test {
 protected:
  void SetUp() override { mevolt::test::RequireLibraries(); }

  QString Clip(const std::string& AName, double ASeconds, AVRational ARate = {25, 1}, bool ASound = true) {
    FixtureSpec spec{.path = dir.file(AName), .duration = ASeconds};
    spec.video = {{.width = 160, .height = 120, .frame_rate = ARate}};
    if (ASound) spec.audio = {{}};
    mevolt::test::MakeFixture(spec);
    return Q(spec.path);
  }

  TempDir dir;
};

// Cancel, or closing the dialog, adds none of the files and makes nothing.
TEST_F(RowStatesTest, CancellingTheDialogAddsNothing) {
  const QStringList files = {Clip("a.mp4", 1.0), Clip("b.mp4", 1.0)};
  const auto before = FolderState(dir.path());
  WindowDriver driver;
  driver.SetDialogAnswer(false);
  driver.Window().AddFiles(files);
  EXPECT_EQ(driver.DialogShows(), 1);
  EXPECT_EQ(driver.Rows(), 0);
  EXPECT_EQ(driver.Window().Encoder().TasksCount(), 0);
  EXPECT_EQ(driver.EnabledButtons(), QStringList{QStringLiteral("btnAdd")});
  EXPECT_TRUE(driver.Log().contains(QStringLiteral("***已取消: 没有添加文件。"))) << driver.Log().toStdString();
  EXPECT_EQ(FolderState(dir.path()), before);
}

// A file already where the output would go is not touched by adding,
// accepting the dialog, clearing the list or closing the window, whether
// overwriting is on or off.
TEST_F(RowStatesTest, AnExistingOutputSurvivesAddingClearingAndClosing) {
  const QString source = Clip("hello.mp4", 1.0);
  const std::string existing = dir.file("hello_(new).mp4");
  { std::ofstream(existing) << "someone else's file"; }
  const auto before = FolderState(dir.path());
  for (bool overwrite : {false, true}) {
    for (const char* end : {"clear", "close"}) {
      SCOPED_TRACE(std::string(overwrite ? "overwriting, " : "not overwriting, ") + end);
      auto driver = std::make_unique<WindowDriver>([overwrite](TfrmOption& ADialog) {
        ADialog.findChild<QCheckBox*>(QStringLiteral("chkOverwrite"))->setChecked(overwrite);
      });
      driver->Window().AddFiles({source});
      ASSERT_EQ(driver->Rows(), 1);
      EXPECT_EQ(driver->Cell(0, colOutFile) == QStringLiteral("hello_(new).mp4"), overwrite);
      EXPECT_EQ(FolderState(dir.path()), before);
      if (std::string(end) == "clear") driver->ButtonNamed("btnClear").click();
      driver.reset();
      EXPECT_EQ(FolderState(dir.path()), before);
    }
  }
}

// With overwriting on, the existing file stays as it was while its
// replacement is written, and is replaced once the task has finished.
TEST_F(RowStatesTest, OverwritingReplacesAnExistingFileOnlyWhenTheTaskFinished) {
  const QString source = Clip("hello.mp4", 6.0);
  const std::string existing = dir.file("hello_(new).mp4");
  { std::ofstream(existing) << "someone else's file"; }
  const auto before = FolderState(dir.path());
  WindowDriver driver(
      [](TfrmOption& ADialog) { ADialog.findChild<QCheckBox*>(QStringLiteral("chkOverwrite"))->setChecked(true); });
  driver.Window().Encoder().SetProgressInterval(10);
  driver.Window().AddFiles({source});
  ASSERT_EQ(driver.Cell(0, colOutFile), QStringLiteral("hello_(new).mp4"));
  driver.ButtonNamed("btnStart").click();
  bool seenWhole = false;
  ASSERT_TRUE(WaitUntil([&] {
    const QString progress = driver.Cell(0, colProgress);
    if (progress.contains(QLatin1Char('%')) && !progress.startsWith(QStringLiteral("100")))
      seenWhole = seenWhole || FolderState(dir.path()).at(existing) == before.at(existing);
    return driver.Window().findChild<QPushButton*>(QStringLiteral("btnAdd"))->isEnabled();
  })) << driver.Log().toStdString();
  EXPECT_TRUE(seenWhole) << "the existing file changed while the task ran";
  EXPECT_EQ(driver.Cell(0, colProgress), kFinished);
  EXPECT_NEAR(mevolt::test::ProbeFile(existing).duration, 6.0, 0.2);
}

// The file stays in the list with one sentence that names it and says what
// to do; nothing is written for it, and the other files are added as usual.
TEST_F(RowStatesTest, FilesThatCannotBeConvertedStayAsFailedRowsThatSayWhy) {
  const std::string blocker = dir.file("blocker");
  { std::ofstream(blocker) << "a file where the output folder should be"; }
  struct Case {
    const char* what;
    QString source;
    const char* format;    // output format
    std::string out_path;  // chosen output folder; empty: next to the source
    QStringList sentence;  // what the row's sentence holds
  };
  const Case cases[] = {
      {"DVD from 30 pictures a second with the norm left to Auto", Clip("thirty.mp4", 1.0, {30, 1}), "DVD", "",
       {QStringLiteral("thirty.mp4: DVD 需要每秒 25 或 29.97 帧, 请选择 PAL 或 NTSC。")}},
      {"MP3 from a video without sound", Clip("silent.mp4", 1.0, {25, 1}, false), "MP3", "",
       {QStringLiteral("silent.mp4 没有声音: MP3 只保存声音, 请选择视频格式。")}},
      {"an output folder that cannot be written to", Clip("fine.mp4", 1.0), "MP4", blocker + "/",
       {QStringLiteral("fine.mp4: 无法写入输出目录 ") + Q(blocker), QStringLiteral("Not a directory"),
        QStringLiteral("请选择另一个输出目录")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString good = Clip("good.mp4", 1.0);
    const auto before = FolderState(dir.path());
    WindowDriver driver([&c](TfrmOption& ADialog) {
      ADialog.findChild<TRadioGroup*>(QStringLiteral("grpFormats"))->SetItemIndex(OutputFormatPosition(c.format));
      if (!c.out_path.empty())
        ADialog.findChild<QLineEdit*>(QStringLiteral("edtOutPath"))->setText(Q(c.out_path));
    });
    driver.Window().AddFiles({c.source, good});
    ASSERT_EQ(driver.Rows(), 2) << driver.Log().toStdString();
    const QString cell = driver.Cell(0, colProgress);
    EXPECT_TRUE(cell.startsWith(kFailed)) << cell.toStdString();
    for (const QString& part : c.sentence) {
      EXPECT_TRUE(cell.contains(part)) << cell.toStdString();
      EXPECT_TRUE(driver.Log().contains(part)) << driver.Log().toStdString();
    }
    // Only the good file has a task; nothing was written for the other.
    EXPECT_EQ(driver.Window().Encoder().TasksCount(), c.out_path.empty() ? 1 : 0);
    for (const auto& [name, facts] : FolderState(dir.path()))
      EXPECT_TRUE(before.count(name) || name.find("good_(new)") != std::string::npos) << name;
    EXPECT_TRUE(driver.EnabledButtons().contains(QStringLiteral("btnStart")));
    driver.ButtonNamed("btnClear").click();
  }
}

// After a stop, Start runs the stopped and not started rows and leaves the
// finished one and its output alone; "Convert again" runs a finished row
// once more, into a new name while overwriting is off.
TEST_F(RowStatesTest, StartAfterAStopRunsOnlyTheUnfinishedRowsAndConvertAgainRunsAFinishedOne) {
  const QStringList files = {Clip("short.mp4", 1.0), Clip("long.mp4", 8.0), Clip("last.mp4", 1.0)};
  WindowDriver driver;
  driver.Window().findChild<QLineEdit*>(QStringLiteral("edtTasksCount"))->setText(QStringLiteral("1"));
  driver.Window().AddFiles(files);
  ASSERT_EQ(driver.Rows(), 3);
  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(WaitUntil([&] {
    return driver.Cell(0, colProgress) == kFinished && !driver.Cell(1, colProgress).isEmpty();
  })) << driver.Log().toStdString();
  driver.ButtonNamed("btnStop").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  EXPECT_EQ(driver.Cell(0, colProgress), kFinished);
  EXPECT_EQ(driver.Cell(1, colProgress), kStopped);
  EXPECT_EQ(driver.Cell(2, colProgress), kNotStarted);
  EXPECT_EQ(driver.EnabledButtons(), (QStringList{QStringLiteral("btnAdd"), QStringLiteral("btnRemove"),
                                                  QStringLiteral("btnClear"), QStringLiteral("btnStart")}));

  const fs::path first = dir.file(driver.Cell(0, colOutFile).toStdString());
  const fs::file_time_type firstTime = fs::last_write_time(first);
  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  for (int row = 0; row < 3; ++row) EXPECT_EQ(driver.Cell(row, colProgress), kFinished) << row;
  EXPECT_EQ(fs::last_write_time(first), firstTime) << "the finished file ran again";
  EXPECT_NEAR(mevolt::test::ProbeFile(dir.file(driver.Cell(1, colOutFile).toStdString())).duration, 8.0, 0.2);
  EXPECT_FALSE(driver.EnabledButtons().contains(QStringLiteral("btnStart"))) << "nothing left to run";

  const fs::path last = dir.file(driver.Cell(2, colOutFile).toStdString());
  const fs::file_time_type lastTime = fs::last_write_time(last);
  driver.SelectRow(0);
  ASSERT_TRUE(driver.MenuEnabled("mnuConvertAgain"));
  driver.Window().findChild<QAction*>(QStringLiteral("mnuConvertAgain"))->trigger();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  EXPECT_EQ(driver.Cell(0, colProgress), kFinished);
  const fs::path again = dir.file(driver.Cell(0, colOutFile).toStdString());
  EXPECT_NE(again, first);
  EXPECT_NEAR(mevolt::test::ProbeFile(again.string()).duration, 1.0, 0.2);
  EXPECT_EQ(fs::last_write_time(first), firstTime);
  EXPECT_EQ(fs::last_write_time(last), lastTime);
}

}  // namespace
}  // namespace quorvane::test
