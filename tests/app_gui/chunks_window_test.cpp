// The option dialog's box for converting in pieces: a row with it on runs as
// the parts of its video and its sound, joined into the output, shown as one
// row; settings that cannot go with it are the row's sentence.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <algorithm>
#include <filesystem>

#include "app/common/option_builder.h"
#include "app/option_dialog/form_controls.h"
#include "app/option_dialog/option_form.h"
#include "app_gui/window_fixture.h"
#include "batch/batch_file.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using mevolt::test::FixtureSpec;
using mevolt::test::FolderNames;
using mevolt::test::TempDir;

enum { colFile, colDuration, colSize, colOutFile, colProgress };

class ChunksWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mevolt::test::RequireLibraries();
    // 3 s with a key frame every second and B-frames, with sound.
    FixtureSpec spec{.path = dir.file("clip.mp4"), .duration = 3.0};
    spec.video = {{.width = 160, .height = 120, .gop = 25, .max_b_frames = 2}};
    spec.audio = {{}};
    mevolt::test::MakeFixture(spec);
  }
  // The dialog's answer: pieces of a second, in the output format AFormat.
  static std::function<void(TfrmOption&)> InPieces(const char* AFormat) {
    return [AFormat](TfrmOption& ADialog) {
      ADialog.findChild<QCheckBox*>(QStringLiteral("chkChunks"))->setChecked(true);
      ADialog.findChild<QDoubleSpinBox*>(QStringLiteral("spnChunks"))->setValue(1.0);
      ADialog.findChild<TRadioGroup*>(QStringLiteral("grpFormats"))->SetItemIndex(OutputFormatPosition(AFormat));
    };
  }
  TempDir dir;
};

TEST_F(ChunksWindowTest, ARowWithTheBoxOnConvertsInPiecesAndLeavesOnlyItsOutput) {
  WindowDriver driver(InPieces("MKV"));
  driver.Window().AddFiles({QString::fromStdString(dir.file("clip.mp4"))});
  ASSERT_EQ(driver.Rows(), 1) << driver.Log().toStdString();
  const std::string output = dir.file(driver.Cell(0, colOutFile).toStdString());

  // The saved list runs the row in pieces too.
  const std::string batch = dir.file("list.txt");
  driver.Window().SetChooseBatchFile([&batch] { return QString::fromStdString(batch); });
  driver.Window().findChild<QAction*>(QStringLiteral("mnuSaveBatch"))->trigger();
  std::vector<mevolt::tools::TTaskSpec> tasks;
  std::string message;
  ASSERT_TRUE(mevolt::tools::ReadBatchFile(batch, tasks, message)) << message;
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].chunks, 1.0);
  fs::remove(batch);

  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  EXPECT_EQ(driver.Cell(0, colProgress), QStringLiteral("完成")) << driver.Log().toStdString();
  // The pieces' hidden folder is gone with them.
  EXPECT_EQ(FolderNames(dir.path().string()), (std::vector<std::string>{"clip.mp4", fs::path(output).filename()}));
  const mevolt::test::FileSummary out = mevolt::test::ProbeFile(output, true);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 75);
  EXPECT_NEAR(out.Stream(AVMEDIA_TYPE_AUDIO).duration, 3.0, 0.1);
}

// A stopped row leaves no part and no folder behind, and runs whole when it
// is started again.
TEST_F(ChunksWindowTest, AStoppedRowLeavesNothingAndRunsAgainWhole) {
  WindowDriver driver(InPieces("MKV"));
  driver.Window().AddFiles({QString::fromStdString(dir.file("clip.mp4"))});
  ASSERT_EQ(driver.Rows(), 1) << driver.Log().toStdString();
  const std::string output = dir.file(driver.Cell(0, colOutFile).toStdString());
  driver.ButtonNamed("btnStart").click();
  driver.ButtonNamed("btnStop").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  const QString stopped = driver.Cell(0, colProgress);
  EXPECT_TRUE(stopped == QStringLiteral("已停止") || stopped == QStringLiteral("未开始")) << stopped.toStdString();
  EXPECT_EQ(FolderNames(dir.path().string()), std::vector<std::string>{"clip.mp4"});

  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  EXPECT_EQ(driver.Cell(0, colProgress), QStringLiteral("完成")) << driver.Log().toStdString();
  EXPECT_EQ(FolderNames(dir.path().string()), (std::vector<std::string>{"clip.mp4", fs::path(output).filename()}));
  EXPECT_EQ(mevolt::test::ProbeFile(output, true).Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 75);
}

// A sound format takes no pictures: there is nothing to cut, and the row
// says so instead of converting the file some other way.
TEST_F(ChunksWindowTest, SettingsThatCannotGoInPiecesAreTheRowsSentence) {
  WindowDriver driver(InPieces("MP3"));
  driver.Window().AddFiles({QString::fromStdString(dir.file("clip.mp4"))});
  ASSERT_EQ(driver.Rows(), 1) << driver.Log().toStdString();
  const QString state = driver.Cell(0, colProgress);
  EXPECT_TRUE(state.contains(QStringLiteral("clip.mp4 无法分块转换: "))) << state.toStdString();
  EXPECT_TRUE(state.contains(QStringLiteral("-vn leaves the video out"))) << state.toStdString();
  // Start says it again and converts nothing.
  driver.ButtonNamed("btnStart").click();
  EXPECT_TRUE(driver.Cell(0, colProgress).contains(QStringLiteral("-vn leaves the video out")));
  EXPECT_TRUE(driver.Log().contains(QStringLiteral("没有可以转换的文件"))) << driver.Log().toStdString();
  EXPECT_EQ(FolderNames(dir.path().string()), std::vector<std::string>{"clip.mp4"});
}

}  // namespace
}  // namespace quorvane::test
