// A batch of messy files in the window: no box waits for an answer while it
// runs, its line counts each state as it happens, one summary names the
// failed files at its end; runs again write where they may; a list saved by
// the window runs in mevolt-convert and opens back with the same rows; Stop
// asks as Esc does.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/common/qt_text.h"
#include "app/option_dialog/form_controls.h"
#include "app/option_dialog/option_form.h"
#include "app/presets/preset_library.h"
#include "app/queue/queue_table_model.h"
#include "app_dialog/modal_answerer.h"
#include "app_gui/window_fixture.h"
#include "support/cut_fixtures.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"
#include "support/tool_run.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using mevolt::test::TempDir;

enum { colFile, colDuration, colSize, colOutFile, colProgress };

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

std::string Bytes(const std::string& APath) {
  std::ifstream file(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The dialog's answer: sound into WAV files, overwriting as AOverwrite says.
std::function<void(TfrmOption&)> Wav(bool AOverwrite = false) {
  return [AOverwrite](TfrmOption& ADialog) {
    ADialog.ChoosePreset(QString());
    ADialog.findChild<TRadioGroup*>(QStringLiteral("grpFormats"))->SetItemIndex(OutputFormatPosition("WAV"));
    ADialog.findChild<QCheckBox*>(QStringLiteral("chkOverwrite"))->setChecked(AOverwrite);
  };
}

class BatchEndingsTest : public ::testing::Test {
 protected:
  void SetUp() override { mevolt::test::RequireLibraries(); }
  QString Sound(const std::string& AName, double ASeconds = 1.0) {
    mevolt::test::MakeAudioOnly(dir.file(AName), ASeconds);
    return Q(dir.file(AName));
  }
  std::string Output(WindowDriver& ADriver, int ARow) {
    return ADriver.Window().Queue().Row(ARow).Output.FileName;
  }
  TempDir dir;
};

// Three files fail while the batch runs (an output that appeared meanwhile,
// a source gone, a source that became a text file), one is cut short, one
// is whole: no box opens, every report of the batch line counts the rows as
// they are, and the end names the failed files once, in the window, the
// desktop notice and the log.
TEST_F(BatchEndingsTest, FailuresGoToTheirRowsAndOneSummaryAtTheEnd) {
  const QStringList files = {Sound("good.wav"), Sound("taken.wav"), Sound("gone.wav"), Sound("text.wav"),
                             Sound("cut.wav", 6.0)};
  mevolt::test::CutFile(dir.file("cut.wav"), 1.0 / 3);
  WindowDriver driver(Wav());
  QStringList notices;
  driver.Window().SetNotifyDesktop([&](const QString&, const QString& ABody) { notices << ABody; });
  driver.Window().findChild<QLineEdit*>(QStringLiteral("edtTasksCount"))->setText(QStringLiteral("2"));
  driver.Window().AddFiles(files);
  ASSERT_EQ(driver.Rows(), 5) << driver.Log().toStdString();
  std::ofstream(Output(driver, 1)) << "a file someone put there meanwhile";
  fs::remove(dir.file("gone.wav"));
  std::ofstream(dir.file("text.wav")) << "not a sound any more";

  // Every change of the line, with the rows' states as they were then.
  const TConversionQueue& queue = driver.Window().Queue();
  QStringList wrong;
  int reports = 0;
  QObject::connect(&queue, &TConversionQueue::BatchLineChanged, [&] {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^整批: (\\d+) 个完成, (\\d+) 个有错, (\\d+) 个失败, 共 5 个文件"))
            .match(queue.BatchLineText());
    if (!m.hasMatch()) return;
    ++reports;
    int done = 0, errors = 0, failed = 0;
    for (const TQueueRow& row : queue.Rows()) {
      done += row.State == rsFinished;
      errors += row.State == rsFinishedWithErrors;
      failed += row.State == rsFailed;
    }
    if (m.captured(1).toInt() != done || m.captured(2).toInt() != errors || m.captured(3).toInt() != failed)
      wrong << queue.BatchLineText();
  });
  std::vector<SeenMessage> boxes = MessagesDuring([&] {
    driver.ButtonNamed("btnStart").click();
    ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  });
  EXPECT_TRUE(boxes.empty()) << boxes.size() << " boxes, the first: " << boxes[0].Text.toStdString();
  EXPECT_GT(reports, 0);
  EXPECT_TRUE(wrong.isEmpty()) << wrong.join('\n').toStdString();

  const struct {
    int row;
    const char* sentence;  // in the row's cell and the log, never the libraries' words
  } failures[] = {{1, "输出文件 "}, {2, "gone.wav 已不存在 (被移动或删除)。"}, {3, "text.wav 不是解码库能读取的视频、音频或图片文件。"}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.row);
    const QString cell = driver.Cell(f.row, colProgress);
    EXPECT_TRUE(cell.startsWith(QStringLiteral("失败: ")) && cell.contains(QString::fromUtf8(f.sentence)))
        << cell.toStdString();
    EXPECT_FALSE(cell.contains(QRegularExpression(QStringLiteral("[A-Za-z]{4,} [a-z]{3,}")))) << cell.toStdString();
    EXPECT_TRUE(driver.Log().contains(QString::fromUtf8(f.sentence)));
    // The whole story in the tooltip.
    EXPECT_GT(driver.Tip(f.row, colProgress).size(), cell.size() - 4) << driver.Tip(f.row, colProgress).toStdString();
  }
  EXPECT_TRUE(driver.Cell(1, colProgress).contains(QStringLiteral("已存在, 没有覆盖它")));
  EXPECT_EQ(Bytes(Output(driver, 1)), "a file someone put there meanwhile");
  EXPECT_EQ(driver.Cell(0, colProgress), QStringLiteral("完成"));
  EXPECT_EQ(driver.Cell(4, colProgress), QStringLiteral("完成(有错)"));

  const QString line = driver.Window().findChild<QLabel*>(QStringLiteral("lblBatch"))->text();
  EXPECT_TRUE(line.startsWith(QStringLiteral("整批结束: 100%, 1 个完成, 1 个有错, 3 个失败, 用时 "))) << line.toStdString();
  EXPECT_TRUE(line.endsWith(QStringLiteral("; 失败: taken.wav, gone.wav, text.wav"))) << line.toStdString();
  EXPECT_EQ(notices, QStringList{line});
  const int summary = driver.Log().lastIndexOf(QStringLiteral("***整批结束: "));
  ASSERT_GE(summary, 0);
  for (const auto& f : failures) EXPECT_GT(driver.Log().indexOf(QString::fromUtf8(f.sentence), summary), summary);
}

// "Convert again" on a finished row and "Retry failed" on a failed row
// whose output name is taken: with overwriting off each writes a new name
// and leaves the file there as it was; with it on the row's name is written,
// the file replaced once the new output is whole. The log says which.
TEST_F(BatchEndingsTest, ConvertAgainAndRetryFailedSucceedWhereTheOutputExists) {
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwriting" : "not overwriting");
    TempDir folder;
    mevolt::test::MakeAudioOnly(folder.file("done.wav"), 1.0);
    mevolt::test::MakeAudioOnly(folder.file("taken.wav"), 1.0);
    WindowDriver driver(Wav(overwrite));
    driver.Window().AddFiles({Q(folder.file("done.wav")), Q(folder.file("taken.wav"))});
    ASSERT_EQ(driver.Rows(), 2);
    const std::string doneOutput = Output(driver, 0), takenOutput = Output(driver, 1);
    // While the row waits its name is taken and its source unreadable: the
    // first run fails there, and leaves the file that is there alone.
    std::ofstream(takenOutput) << "someone's file";
    const std::string source = Bytes(folder.file("taken.wav"));
    std::ofstream(folder.file("taken.wav"), std::ios::trunc) << "not a sound for a while";
    driver.ButtonNamed("btnStart").click();
    ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
    ASSERT_EQ(driver.Cell(0, colProgress), QStringLiteral("完成"));
    ASSERT_TRUE(driver.Cell(1, colProgress).startsWith(QStringLiteral("失败"))) << driver.Cell(1, colProgress).toStdString();
    EXPECT_EQ(Bytes(takenOutput), "someone's file");
    const std::string doneBytes = Bytes(doneOutput);

    driver.SelectRow(0);
    driver.Window().findChild<QAction*>(QStringLiteral("mnuConvertAgain"))->trigger();
    ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
    EXPECT_EQ(driver.Cell(0, colProgress), QStringLiteral("完成")) << driver.Log().toStdString();
    if (overwrite) {
      EXPECT_EQ(Output(driver, 0), doneOutput);
      EXPECT_TRUE(driver.Log().contains(QStringLiteral("新的输出完整后替换之前的输出 ") + Q(doneOutput)));
    } else {
      EXPECT_NE(Output(driver, 0), doneOutput);
      EXPECT_EQ(Bytes(doneOutput), doneBytes);
      EXPECT_TRUE(driver.Log().contains(Q(doneOutput) + QStringLiteral(" 已存在, 这次写入新文件 ") + Q(Output(driver, 0))));
    }
    EXPECT_NEAR(mevolt::test::ProbeFile(Output(driver, 0)).duration, 1.0, 0.1);

    std::ofstream(folder.file("taken.wav"), std::ios::binary | std::ios::trunc) << source;
    driver.Window().RetryFailed();
    ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
    EXPECT_EQ(driver.Cell(1, colProgress), QStringLiteral("完成")) << driver.Log().toStdString();
    if (overwrite) {
      // Asked for: the file that was there is replaced, by a whole output.
      EXPECT_EQ(Output(driver, 1), takenOutput);
      EXPECT_TRUE(driver.Log().contains(QStringLiteral("新的输出完整后覆盖已有的文件 ") + Q(takenOutput)));
    } else {
      EXPECT_NE(Output(driver, 1), takenOutput);
      EXPECT_EQ(Bytes(takenOutput), "someone's file");
      EXPECT_TRUE(driver.Log().contains(Q(takenOutput) + QStringLiteral(" 已存在, 这次写入新文件 ") + Q(Output(driver, 1))));
    }
    EXPECT_NEAR(mevolt::test::ProbeFile(Output(driver, 1)).duration, 1.0, 0.1);
  }
}

// A list that was not saved by the window, or whose line was edited since:
// said in the log, nothing taken silently. The user's own line gives its
// input as a row with the batch's settings.
TEST_F(BatchEndingsTest, OpenListNamesTheLinesItDoesNotTake) {
  const QString a = Sound("a.wav"), b = Sound("b.wav");
  const std::string list = dir.file("list.txt");
  {
    WindowDriver driver(Wav());
    driver.Window().AddFiles({a, b});
    driver.Window().SetChooseBatchFile([&] { return Q(list); });
    driver.Window().SaveList();
  }
  std::string text = Bytes(list);
  // The second row's line edited, and a line of the user's own.
  text.replace(text.find("-c:a pcm_s16le", text.rfind('\n', text.find("b_(new).wav"))), 14, "-c:a flac");
  text += "-i " + dir.file("a.wav") + " -o " + dir.file("mine.flac") + "\n";
  std::ofstream(list, std::ios::trunc) << text;

  WindowDriver other;
  other.Window().SetChooseListFile([&] { return Q(list); });
  other.Window().OpenList();
  ASSERT_EQ(other.Rows(), 3) << other.Log().toStdString();
  EXPECT_EQ(other.Window().Queue().Row(2).Source.FileName, a);
  EXPECT_TRUE(other.Log().contains(QStringLiteral("第 5 行在保存后被修改过"))) << other.Log().toStdString();
  EXPECT_TRUE(other.Log().contains(QStringLiteral("第 6 行不是 Quorvane 保存的"))) << other.Log().toStdString();
}

// Stop asks first, as Esc does; a "no" leaves the batch running.
TEST_F(BatchEndingsTest, StopAsksFirstAndAYesEndsTheBatch) {
  WindowDriver driver(Wav());
  driver.Window().AddFiles({Sound("long.wav", 3.0)});
  int asked = 0;
  bool answer = false;
  driver.Window().SetConfirmStop([&] {
    ++asked;
    return answer;
  });
  // Held, so that only a stop can end it.
  driver.ButtonNamed("btnStart").click();
  driver.ButtonNamed("btnPause").click();
  driver.ButtonNamed("btnStop").click();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(driver.ButtonNamed("btnStop").isEnabled());
  EXPECT_FALSE(WaitUntil([&] { return driver.ButtonNamed("btnAdd").isEnabled(); }, std::chrono::milliseconds(300)));
  answer = true;
  driver.ButtonNamed("btnStop").click();
  EXPECT_EQ(asked, 2);
  ASSERT_TRUE(driver.WaitForBatchEnd());
  EXPECT_EQ(driver.Cell(0, colProgress), QStringLiteral("已停止"));
}

// The pieces box with a sound file: its row says that it converts whole.
TEST_F(BatchEndingsTest, InABatchInPiecesASoundRowSaysItConvertsWhole) {
  WindowDriver driver([](TfrmOption& ADialog) {
    ADialog.findChild<QCheckBox*>(QStringLiteral("chkChunks"))->setChecked(true);
    ADialog.findChild<QDoubleSpinBox*>(QStringLiteral("spnChunks"))->setValue(1.0);
  });
  driver.Window().AddFiles({Sound("talk.wav", 2.0)});
  ASSERT_EQ(driver.Rows(), 1) << driver.Log().toStdString();
  EXPECT_EQ(driver.Cell(0, colProgress), QStringLiteral("整体转换"));
  EXPECT_TRUE(driver.Tip(0, colProgress).contains(QStringLiteral("talk.wav 没有视频: 整个文件一次转换")));
  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  EXPECT_EQ(driver.Cell(0, colProgress), QStringLiteral("完成")) << driver.Log().toStdString();
}

// A folder added twice through the window: the second time brings its
// sources again, not the outputs written beside them, in natural order.
TEST_F(BatchEndingsTest, AFolderAddedTwiceBringsItsSourcesOnly) {
  fs::create_directories(dir.file("in"));
  for (const char* name : {"in/s10.wav", "in/s2.wav", "in/s1.wav"}) mevolt::test::MakeAudioOnly(dir.file(name), 0.3);
  WindowDriver driver(Wav());
  driver.Window().AddFolder(Q(dir.file("in")));
  ASSERT_EQ(driver.Rows(), 3);
  EXPECT_EQ((QStringList{driver.Cell(0, colFile), driver.Cell(1, colFile), driver.Cell(2, colFile)}),
            (QStringList{QStringLiteral("s1.wav"), QStringLiteral("s2.wav"), QStringLiteral("s10.wav")}));
  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd());
  driver.ButtonNamed("btnClear").click();
  driver.Window().AddFolder(Q(dir.file("in")));
  ASSERT_EQ(driver.Rows(), 3) << driver.Log().toStdString();
  EXPECT_EQ(driver.Cell(2, colFile), QStringLiteral("s10.wav"));
}

}  // namespace
}  // namespace quorvane::test
