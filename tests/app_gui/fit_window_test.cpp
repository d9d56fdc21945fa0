// The window's outputs that fit: "Fit in 5 MB" chosen in the option dialog
// holds a row's output to it, each row shows its estimated size and, once
// done, the real one, and a batch estimated larger than its folder's free
// space starts only when the user agrees.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

#include "app/option_dialog/fit_choice.h"
#include "app/option_dialog/option_form.h"
#include "app/queue/queue_table_model.h"
#include "app/queue/size_estimates.h"
#include "app_gui/window_fixture.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

using mevolt::test::TempDir;

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

constexpr int64_t kMB = 1024 * 1024;  // the window's megabyte, as its size cells count them

// A busy picture whose rate would take it far past 5 MB in 4 s.
std::string BusyClip(const TempDir& ADir) {
  mevolt::test::FixtureSpec spec{.path = ADir.file("busy.mp4"), .duration = 4.0};
  spec.video = {{.width = 640, .height = 360, .codec = "libx264", .content = mevolt::test::vcFastMotion}};
  spec.audio = {{.codec = "aac", .signal = mevolt::test::SpeechSignal}};
  mevolt::test::MakeFixture(spec);
  return spec.path;
}

class FitWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { mevolt::test::RequireLibraries(); }
  TempDir dir;
};

TEST_F(FitWindowTest, FitInFiveMegabytesHoldsTheRowsOutputToIt) {
  const std::string source = BusyClip(dir);
  WindowDriver driver([](TfrmOption& ADialog) {
    // A rate that alone would make 10 MB of the 4 s.
    ADialog.findChild<QLineEdit*>(QStringLiteral("edtVideoBitRate"))->setText(QStringLiteral("20000"));
    TFitChoice& fit = ADialog.FitChoice();
    fit.ModeList()->setCurrentIndex(fmSize);
    fit.SizeBox()->setValue(5.0);
  });
  driver.Window().AddFiles({Q(source)});
  ASSERT_EQ(driver.Rows(), 1) << driver.Log().toStdString();
  EXPECT_TRUE(Q(driver.Window().Queue().Row(0).Output.Options).contains(QStringLiteral("-MaxSize 5242880")));
  // The row's estimate is the limit's aim.
  ASSERT_TRUE(WaitUntil([&] { return !driver.Cell(0, TQueueTableModel::colEstimate).isEmpty(); }));
  EXPECT_TRUE(driver.Cell(0, TQueueTableModel::colEstimate).startsWith(QStringLiteral("≈ 4.")))
      << driver.Cell(0, TQueueTableModel::colEstimate).toStdString();
  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd(std::chrono::seconds(240))) << driver.Log().toStdString();
  const TQueueRow& row = driver.Window().Queue().Row(0);
  ASSERT_EQ(row.State, rsFinished) << driver.Log().toStdString();
  const int64_t size = QFileInfo(Q(row.Output.FileName)).size();
  EXPECT_LE(size, 5 * kMB);
  EXPECT_GE(size, 4 * kMB);
  // Done, the row shows the real size beside the estimate.
  EXPECT_EQ(driver.Cell(0, TQueueTableModel::colOutSize), SizeCellText(size));
  EXPECT_TRUE(driver.Cell(0, TQueueTableModel::colEstimate).startsWith(QStringLiteral("≈ ")));
}

// Each row gets its estimate in the background; the line under the list
// adds them up against the free space of the rows' folder.
TEST_F(FitWindowTest, RowsShowTheirEstimatesAndTheLineTheirTotal) {
  mevolt::test::MakeVideoAudio(dir.file("a.mp4"), 2.0);
  mevolt::test::MakeAudioOnly(dir.file("b.wav"), 3.0);
  WindowDriver driver;
  driver.Window().AddFiles({Q(dir.file("a.mp4")), Q(dir.file("b.wav"))});
  ASSERT_EQ(driver.Rows(), 2);
  ASSERT_TRUE(WaitUntil([&] {
    return !driver.Window().Estimates().Busy() && !driver.Cell(0, TQueueTableModel::colEstimate).isEmpty() &&
           !driver.Cell(1, TQueueTableModel::colEstimate).isEmpty();
  }));
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(driver.Cell(row, TQueueTableModel::colEstimate).startsWith(QStringLiteral("≈ ")))
        << driver.Tip(row, TQueueTableModel::colEstimate).toStdString();
    EXPECT_GT(driver.Window().Queue().Row(row).EstimatedSize, 0);
  }
  const QString line = driver.Window().findChild<QLabel*>(QStringLiteral("lblSpace"))->text();
  const int64_t total =
      driver.Window().Queue().Row(0).EstimatedSize + driver.Window().Queue().Row(1).EstimatedSize;
  EXPECT_TRUE(line.startsWith(QStringLiteral("预计输出约 ") + SizeCellText(total) + QStringLiteral(" (已估计 2/2 个文件)")))
      << line.toStdString();
  EXPECT_TRUE(line.contains(Q(dir.path().string()) + QStringLiteral(" 可用 "))) << line.toStdString();
  // An estimate writes nothing beside the sources.
  EXPECT_EQ(mevolt::test::FolderNames(dir.path().string()), (std::vector<std::string>{"a.mp4", "b.wav"}));
}

// Outputs estimated larger than their folder's free space: Start asks, and
// nothing starts unless the user agrees.
TEST_F(FitWindowTest, ABatchThatWouldNotFitStartsOnlyWhenTheUserAgrees) {
  mevolt::test::MakeAudioOnly(dir.file("a.wav"), 2.0);
  WindowDriver driver;
  driver.Window().Estimates().SetFreeSpace([](const std::string&) { return int64_t{1000}; });
  QStringList questions;
  bool answer = false;
  driver.Window().SetConfirmSpace([&](const QString& AText) {
    questions << AText;
    return answer;
  });
  driver.Window().AddFiles({Q(dir.file("a.wav"))});
  ASSERT_EQ(driver.Rows(), 1);
  ASSERT_TRUE(WaitUntil([&] { return driver.Window().Queue().Row(0).EstimatedSize > 0; }));
  EXPECT_TRUE(driver.Window().findChild<QLabel*>(QStringLiteral("lblSpace"))->text().contains(QStringLiteral("(不够!)")));

  driver.ButtonNamed("btnStart").click();
  ASSERT_EQ(questions.size(), 1);
  EXPECT_TRUE(questions[0].contains(Q(dir.path().string()) + QStringLiteral(" 只有 ") + SizeCellText(1000) +
                                    QStringLiteral(" 可用空间")))
      << questions[0].toStdString();
  EXPECT_FALSE(driver.Window().Queue().BatchStarted());
  EXPECT_TRUE(driver.ButtonNamed("btnStart").isEnabled());
  EXPECT_EQ(driver.LogCount(QStringLiteral("***没有开始转换: ")), 1) << driver.Log().toStdString();
  EXPECT_EQ(mevolt::test::FolderNames(dir.path().string()), std::vector<std::string>{"a.wav"});

  answer = true;
  driver.ButtonNamed("btnStart").click();
  EXPECT_EQ(questions.size(), 2);
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  EXPECT_EQ(driver.Window().Queue().Row(0).State, rsFinished) << driver.Log().toStdString();
}

}  // namespace
}  // namespace quorvane::test
