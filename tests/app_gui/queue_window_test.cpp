// The list handled as a user handles it: rows dragged to a new place, keys,
// the dialog for some files only, the end of a batch and a list left by a run
// that did not end.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QItemSelectionModel>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/option_dialog/form_controls.h"
#include "app/option_dialog/option_form.h"
#include "app/queue/queue_table_model.h"
#include "app_gui/window_fixture.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

using mevolt::test::TempDir;
namespace fs = std::filesystem;
using TColumn = TQueueTableModel::TColumn;

// Turns a std::string path from the temp directory into the QString that the window's calls take.
QString Q(const std::string& AText) { return QString::fromStdString(AText); }

class QueueWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { mevolt::test::RequireLibraries(); }

  // Writes a sound-only file of ASeconds seconds (half a second by default) under the temp
  // directory and returns its full path; it creates the parent folders first, so nested names such
  // as "folder/inner/d.wav" can be written.
  QString Sound(const std::string& AName, double ASeconds = 0.5) {
    fs::create_directories(fs::path(dir.file(AName)).parent_path());
    mevolt::test::MakeAudioOnly(dir.file(AName), ASeconds);
    return Q(dir.file(AName));
  }
  // Shows and activates the window, then waits up to five seconds for it to become active, so that
  // the key clicks and drops which follow reach a focused window; WaitUntil's result is ignored
  // here, so a window that never activates does not fail at this point.
  static void Show(WindowDriver& ADriver) {
    ADriver.Window().show();
    ADriver.Window().activateWindow();
    QApplication::setActiveWindow(&ADriver.Window());
    WaitUntil([&] { return ADriver.Window().isActiveWindow(); }, std::chrono::seconds(5));
  }
  // The source names in the order their rows started, recorded from now on.
  static std::shared_ptr<QStringList> StartOrder(WindowDriver& ADriver) {
    auto order = std::make_shared<QStringList>();
    TConversionQueue& queue = ADriver.Window().Queue();
    // The window is the connection's context, so the lambda goes away with the window. The
    // shared_ptr keeps the list alive for the caller after that. A row is recorded the first time
    // it is running or has left rsWaiting, and the contains check keeps each name once although
    // RowChanged fires again on every progress change.
    QObject::connect(&queue, &TConversionQueue::RowChanged, &ADriver.Window(), [order, &queue](int ARow) {
      const TQueueRow& row = queue.Row(ARow);
      const QString name = QFileInfo(row.Source.FileName).fileName();
      if ((row.Running || row.State != rsWaiting) && !order->contains(name)) *order << name;
    });
    return order;
  }
  // Reads the colFile text of every row, top to bottom.
  static QStringList FileColumn(WindowDriver& ADriver) {
    QStringList names;
    for (int row = 0; row < ADriver.Rows(); ++row) names << ADriver.Cell(row, TQueueTableModel::colFile);
    return names;
  }

  TempDir dir;
};

// Drags rows of the list onto APoint of its viewport, as the mouse would drop them.
void DropRows(QTreeView& AList, const std::vector<int>& ARows, const QPoint& APoint) {
  QModelIndexList indexes;
  for (int row : ARows) indexes << AList.model()->index(row, 0);
  std::unique_ptr<QMimeData> data(AList.model()->mimeData(indexes));
  QWidget* viewport = AList.viewport();
  QDragEnterEvent enter(APoint, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  enter.setDropAction(Qt::MoveAction);
  QApplication::sendEvent(viewport, &enter);
  QDragMoveEvent move(APoint, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  move.setDropAction(Qt::MoveAction);
  QApplication::sendEvent(viewport, &move);
  QDropEvent drop(APoint, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  drop.setDropAction(Qt::MoveAction);
  QApplication::sendEvent(viewport, &drop);
}

TEST_F(QueueWindowTest, RowsDraggedToANewPlaceStartInThatOrder) {
  WindowDriver driver;
  driver.Window().AddFiles({Sound("a.wav"), Sound("b.wav"), Sound("c.wav"), Sound("d.wav")});
  ASSERT_EQ(driver.Rows(), 4);
  Show(driver);
  QTreeView& list = driver.List();
  // The last row dropped on the upper half of the first, then the first two
  // dropped on the lower half of the last.
  const QRect first = list.visualRect(list.model()->index(0, 0));
  // A point a quarter of a row above the centre lies in the upper half of row 0, so d moves before
  // a: abcd becomes dabc. The second drop then puts rows 0 and 1 (d, a) below the last row c,
  // giving bcda.
  DropRows(list, {3}, first.center() - QPoint(0, first.height() / 4));
  EXPECT_EQ(FileColumn(driver), (QStringList{QStringLiteral("d.wav"), QStringLiteral("a.wav"),
                                              QStringLiteral("b.wav"), QStringLiteral("c.wav")}));
  const QRect last = list.visualRect(list.model()->index(3, 0));
  DropRows(list, {0, 1}, last.center() + QPoint(0, last.height() / 4));
  const QStringList order = {QStringLiteral("b.wav"), QStringLiteral("c.wav"), QStringLiteral("d.wav"),
                             QStringLiteral("a.wav")};
  EXPECT_EQ(FileColumn(driver), order);
  // Nothing was removed by the move.
  EXPECT_EQ(driver.Rows(), 4);

  // With one task the rows run one after another, so the start order can be compared with the list
  // order exactly.
  driver.Window().findChild<QLineEdit*>(QStringLiteral("edtTasksCount"))->setText(QStringLiteral("1"));
  // Connected before the click, so no row change of this run is missed.
  const auto started = StartOrder(driver);
  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  EXPECT_EQ(*started, order);
}

TEST_F(QueueWindowTest, TheRowMenuMovesTheSelectedRowsAndTheyStaySelected) {
  struct TCase {
    const char* Action;
    std::vector<int> Selected;
    QString Order;  // the files' first letters after the move
    std::vector<int> SelectedAfter;
  };
  // Worked cases: moving row 2 up turns abcd into acbd and the selection follows to row 1. Moving
  // row 0 up leaves everything as it was, but the menu entry is still asserted enabled. Moving
  // rows 1 and 3 to the top yields bdac, with rows 0 and 1 selected.
  const TCase cases[] = {
      {"mnuMoveUp", {2}, QStringLiteral("acbd"), {1}},
      {"mnuMoveUp", {0}, QStringLiteral("abcd"), {0}},
      {"mnuMoveDown", {1, 2}, QStringLiteral("adbc"), {2, 3}},
      {"mnuMoveDown", {3}, QStringLiteral("abcd"), {3}},
      // Rows apart from each other go together, in their order.
      {"mnuMoveToTop", {1, 3}, QStringLiteral("bdac"), {0, 1}},
  };
  // The files are made once and shared, but each case builds a fresh window, so every case starts
  // from abcd.
  const QStringList files = {Sound("a.wav"), Sound("b.wav"), Sound("c.wav"), Sound("d.wav")};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Action + std::string(" ") + c.Order.toStdString());
    WindowDriver driver;
    driver.Window().AddFiles(files);
    driver.SelectRows(c.Selected);
    ASSERT_TRUE(driver.MenuEnabled(c.Action));
    driver.Window().findChild<QAction*>(QString::fromLatin1(c.Action))->trigger();
    QString order;
    for (const QString& name : FileColumn(driver)) order += name.front();
    EXPECT_EQ(order, c.Order);
    std::vector<int> selected;
    for (const QModelIndex& index : driver.List().selectionModel()->selectedRows()) selected.push_back(index.row());
    // selectedRows gives no fixed order, so the rows are sorted before the comparison.
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, c.SelectedAfter);
  }
}

TEST_F(QueueWindowTest, KeysAddRemoveStartAndStop) {
  const QString a = Sound("a.wav"), b = Sound("b.wav"), c = Sound("c.wav");
  // This file exists only inside a nested subfolder, so adding the folder must search below its
  // top level; the folder column shows folder/inner.
  Sound("folder/inner/d.wav");
  WindowDriver driver;
  // These replace the file and folder pickers, so Ctrl+O and Ctrl+Shift+O add these paths without
  // a picker. DialogShows counts the option dialog, which is shown once for all three files.
  driver.Window().SetChooseFiles([&] { return QStringList{a, b, c}; });
  driver.Window().SetChooseFolder([&] { return Q(dir.file("folder")); });
  Show(driver);
  QWidget& window = driver.Window();

  QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(driver.Rows(), 3) << driver.Log().toStdString();
  EXPECT_EQ(driver.DialogShows(), 1);

  // Delete takes the selected rows, where the list has the focus.
  driver.List().setFocus();
  driver.SelectRows({0, 2});
  QTest::keyClick(&driver.List(), Qt::Key_Delete);
  EXPECT_EQ(FileColumn(driver), QStringList{QStringLiteral("b.wav")});
  // The removal reaches the encoder too: of its three tasks, only the one for b remains.
  EXPECT_EQ(driver.Window().Encoder().TasksCount(), 1);

  QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(FileColumn(driver), (QStringList{QStringLiteral("b.wav"), QStringLiteral("d.wav")}));
  EXPECT_EQ(driver.Cell(1, TQueueTableModel::colFolder), Q(dir.file("folder/inner")));

  // Ctrl+Return starts the batch.
  QTest::keyClick(&window, Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  EXPECT_EQ(driver.Cell(0, TQueueTableModel::colProgress), QStringLiteral("完成"));
  EXPECT_EQ(driver.Cell(1, TQueueTableModel::colProgress), QStringLiteral("完成"));
}

TEST_F(QueueWindowTest, EscapeStopsTheBatchOnlyOnceTheUserAgrees) {
  // A 20-second source keeps the batch running long enough for both Escapes; the time cell filling
  // shows that progress has begun.
  mevolt::test::MakeVideoAudio(dir.file("long.mp4"), 20.0);
  WindowDriver driver;
  int questions = 0;
  bool answer = false;
  driver.Window().SetConfirmStop([&] {
    ++questions;
    return answer;
  });
  driver.Window().AddFiles({Q(dir.file("long.mp4"))});
  Show(driver);
  QTest::keyClick(&driver.Window(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(WaitUntil([&] { return !driver.Cell(0, TQueueTableModel::colTime).isEmpty(); }))
      << driver.Log().toStdString();

  // The first answer is no: the question is asked, and Stop staying enabled shows the batch goes
  // on. The second Escape, answered yes, ends it.
  QTest::keyClick(&driver.Window(), Qt::Key_Escape);
  EXPECT_EQ(questions, 1);
  EXPECT_TRUE(driver.ButtonNamed("btnStop").isEnabled());
  answer = true;
  QTest::keyClick(&driver.Window(), Qt::Key_Escape);
  EXPECT_EQ(questions, 2);
  ASSERT_TRUE(driver.WaitForBatchEnd());
  EXPECT_EQ(driver.Cell(0, TQueueTableModel::colProgress), QStringLiteral("已停止"));
}

TEST_F(QueueWindowTest, SettingsForTheseFilesChangeOnlyTheSelectedRows) {
  int shows = 0;
  // Runs on each showing of the option dialog: the first comes when the files are added, the
  // second from mnuRowSettings. Only the second changes the format to WAV and the audio bit rate
  // to 96.
  WindowDriver driver([&shows](TfrmOption& ADialog) {
    // The batch keeps its settings; the second showing is for two rows only.
    if (++shows == 2) {
      EXPECT_EQ(ADialog.Settings().OutputFormat, OutputFormatPosition("MP4"));
      ADialog.findChild<TRadioGroup*>(QStringLiteral("grpFormats"))->SetItemIndex(OutputFormatPosition("WAV"));
      ADialog.findChild<QLineEdit*>(QStringLiteral("edtAudioBitRate"))->setText(QStringLiteral("96"));
    }
  });
  driver.Window().AddFiles({Sound("a.wav"), Sound("b.wav"), Sound("c.wav")});
  ASSERT_EQ(driver.Rows(), 3);
  driver.SelectRows({1, 2});
  ASSERT_TRUE(driver.MenuEnabled("mnuRowSettings"));
  driver.Window().findChild<QAction*>(QStringLiteral("mnuRowSettings"))->trigger();
  EXPECT_EQ(shows, 2);

  // Row 0 keeps MP4 and an empty settings cell. Rows 1 and 2 get WAV, a settings cell and an
  // output name ending in _(new).wav.
  EXPECT_EQ(driver.Cell(0, TQueueTableModel::colFormat), QStringLiteral("MP4"));
  EXPECT_TRUE(driver.Cell(0, TQueueTableModel::colSettings).isEmpty());
  for (int row : {1, 2}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(driver.Cell(row, TQueueTableModel::colFormat), QStringLiteral("WAV"));
    EXPECT_FALSE(driver.Cell(row, TQueueTableModel::colSettings).isEmpty());
    EXPECT_TRUE(driver.Cell(row, TQueueTableModel::colOutFile).endsWith(QStringLiteral("_(new).wav")));
  }
  // The dialog holds the batch's settings again, and a file added now gets them.
  EXPECT_EQ(driver.Window().OptionForm().Settings().OutputFormat, OutputFormatPosition("MP4"));
  EXPECT_EQ(driver.Window().OptionForm().Settings().AudioBitRate, "128");

  // The saved batch file carries each row's own options.
  driver.Window().SetChooseBatchFile([&] { return Q(dir.file("list.txt")); });
  driver.Window().findChild<QAction*>(QStringLiteral("mnuSaveBatch"))->trigger();
  QFile saved(Q(dir.file("list.txt")));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(saved.readAll());
  // 96k appears for rows 1 and 2 and 128k for row 0 only.
  EXPECT_EQ(text.count(QStringLiteral("-b:a 96k")), 2) << text.toStdString();
  EXPECT_EQ(text.count(QStringLiteral("-b:a 128k")), 1) << text.toStdString();

  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  // Outputs land beside their sources with the _(new) suffix and each row's own extension.
  EXPECT_TRUE(fs::exists(dir.file("a_(new).mp4")));
  EXPECT_TRUE(fs::exists(dir.file("b_(new).wav")));
  EXPECT_TRUE(fs::exists(dir.file("c_(new).wav")));
}

TEST_F(QueueWindowTest, TheEndOfABatchOffersTheOutputFolderAndARetryOfTheFailedRows) {
  const QString good = Sound("out/good.wav");
  const QString blocked = Sound("blocked.wav");
  // The second file's output folder is taken by a file: its row fails.
  std::ofstream(dir.file("taken")) << "a file";
  // Stays false for the first file, so good keeps its default output folder. Set true before the
  // second, it makes the dialog point blocked's output under the path of a plain file.
  bool elsewhere = false;
  WindowDriver driver([&](TfrmOption& ADialog) {
    if (elsewhere)
      ADialog.findChild<QLineEdit*>(QStringLiteral("edtOutPath"))->setText(Q(dir.file("taken") + "/"));
  });
  driver.Window().AddFiles({good});
  elsewhere = true;
  driver.Window().AddFiles({blocked});
  ASSERT_EQ(driver.Rows(), 2);
  QPushButton& open = driver.ButtonNamed("btnOpenOutputFolder");
  QPushButton& retry = driver.ButtonNamed("btnRetryFailed");
  // Both buttons stay hidden until a batch has ended.
  EXPECT_TRUE(open.isHidden());
  EXPECT_TRUE(retry.isHidden());
  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  EXPECT_TRUE(driver.Cell(1, TQueueTableModel::colProgress).startsWith(QStringLiteral("失败")));
  EXPECT_FALSE(open.isHidden());
  EXPECT_FALSE(retry.isHidden());
  EXPECT_TRUE(retry.isEnabled());
  open.click();
  // OpenedUrls records the URL instead of opening it; the folder offered is out, where good.wav's
  // output was written beside its source.
  ASSERT_EQ(driver.OpenedUrls().size(), 1u);
  EXPECT_EQ(driver.OpenedUrls().front(), QUrl::fromLocalFile(Q(dir.file("out"))));

  // Once the blocking file is gone the retry can succeed, and only the failed row is started
  // again.
  fs::remove(dir.file("taken"));
  const auto started = StartOrder(driver);
  retry.click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  EXPECT_EQ(*started, QStringList{QStringLiteral("blocked.wav")});
  EXPECT_EQ(driver.Cell(1, TQueueTableModel::colProgress), QStringLiteral("完成"));
  // Retry is disabled once no failed rows are left.
  EXPECT_FALSE(retry.isEnabled());
}

TEST_F(QueueWindowTest, AListLeftUnfinishedIsOfferedAtTheNextStartWithItsFinishedRowsKept) {
  // The list lives in a subfolder, kept, which does not exist yet.
  const QString list = Q(dir.file("kept/queue.json"));
  const QString first = Sound("first.wav"), second = Sound("second.wav");
  {
    WindowDriver driver;
    // Recovery starts before any file is added, so every change from here on is written to the
    // list.
    driver.Window().StartRecovery(list);
    driver.Window().AddFiles({first});
    driver.ButtonNamed("btnStart").click();
    ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
    // Added after the batch ended, so the list holds one finished row and one waiting row.
    driver.Window().AddFiles({second});
    // The list is written as it changes, before any close.
    ASSERT_TRUE(WaitUntil([&] { return TConversionQueue::RecoveryRows(list) == 2; }, std::chrono::seconds(5)));
  }
  for (bool restore : {false, true}) {
    SCOPED_TRACE(restore);
    // The first pass declines, and declining deletes the list, so a copy is made first and renamed
    // back for the second pass.
    if (!restore) QFile::copy(list, list + QStringLiteral(".copy"));
    else QFile::rename(list + QStringLiteral(".copy"), list);
    WindowDriver driver;
    int asked = 0;
    driver.Window().SetAskRestore([&](int ARows) {
      asked = ARows;
      return restore;
    });
    driver.Window().StartRecovery(list);
    // The question is given the list's row count, 2.
    EXPECT_EQ(asked, 2);
    if (!restore) {
      EXPECT_EQ(driver.Rows(), 0);
      EXPECT_FALSE(QFile::exists(list));
      continue;
    }
    ASSERT_EQ(driver.Rows(), 2);
    EXPECT_EQ(driver.Cell(0, TQueueTableModel::colProgress), QStringLiteral("完成"));
    EXPECT_TRUE(driver.Cell(1, TQueueTableModel::colProgress).isEmpty());
    EXPECT_TRUE(driver.ButtonNamed("btnStart").isEnabled());
    const auto started = StartOrder(driver);
    driver.ButtonNamed("btnStart").click();
    ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
    // Only second.wav runs, because the restored first row was already finished.
    EXPECT_EQ(*started, QStringList{QStringLiteral("second.wav")});
    // Finished: nothing is left to offer next time.
    driver.Window().close();
    EXPECT_FALSE(QFile::exists(list));
  }
}

}  // namespace
}  // namespace quorvane::test
