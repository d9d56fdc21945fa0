// The windows' room: the main window and the option dialog open at their
// usual size, keep the size and place the user leaves them at (the
// splitter's share too), and a text that does not fit its place shows whole
// in its tooltip.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QToolTip>
#include <QTreeView>
#include <filesystem>

#include "app/form_controls.h"
#include "app/option_builder.h"
#include "app/option_form.h"
#include "app/queue/queue_table_model.h"
#include "app_gui/window_fixture.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

using mevolt::test::TempDir;

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

TEST(WindowLayoutTest, TheMainWindowOpensAsItWasLeft) {
  QRect left;
  QList<int> shares;
  {
    WindowDriver driver;
    TfrmConverter& window = driver.Window();
    EXPECT_EQ(window.size(), TfrmConverter::DefaultSize());
    EXPECT_EQ(window.size(), QSize(951, 636));
    EXPECT_LT(window.minimumSize().width(), window.maximumSize().width()) << "the user may resize it";
    window.show();
    window.setGeometry(40, 30, 1200, 820);
    auto* splitter = window.findChild<QSplitter*>(QStringLiteral("splMain"));
    ASSERT_NE(splitter, nullptr);
    // The log taller than the list, as a user drags the line between them.
    const int room = splitter->sizes().value(0) + splitter->sizes().value(1);
    splitter->setSizes({room / 3, room - room / 3});
    QApplication::processEvents();
    left = window.geometry();
    shares = splitter->sizes();
    window.close();
  }
  {
    WindowDriver driver;
    TfrmConverter& window = driver.Window();
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.geometry(), left);
    EXPECT_EQ(window.findChild<QSplitter*>(QStringLiteral("splMain"))->sizes(), shares);
    // Maximised, it opens maximised, and its usual size comes back with it.
    window.showMaximized();
    QApplication::processEvents();
    window.close();
  }
  WindowDriver driver;
  driver.Window().show();
  QApplication::processEvents();
  EXPECT_TRUE(driver.Window().isMaximized());
  driver.Window().showNormal();
  QApplication::processEvents();
  EXPECT_EQ(driver.Window().size(), left.size());
}

TEST(WindowLayoutTest, TheDialogKeepsItsSizeFoldedAndUnfoldedAndItsPlace) {
  const QSize folded(480, 700), unfolded(1000, 720);
  const QPoint place(60, 50);
  {
    TfrmOption dialog;
    EXPECT_EQ(dialog.width(), 391);
    dialog.show();
    dialog.resize(folded);
    dialog.move(place);
    dialog.SetAdvancedShown(true);
    EXPECT_EQ(dialog.width(), 391 + 450) << "the first time the panel adds its usual width";
    dialog.resize(unfolded);
    dialog.SetAdvancedShown(false);
    EXPECT_EQ(dialog.size(), folded);
    dialog.reject();
  }
  TfrmOption dialog;
  EXPECT_EQ(dialog.size(), folded);
  dialog.show();
  QApplication::processEvents();
  EXPECT_EQ(dialog.pos(), place);
  dialog.SetAdvancedShown(true);
  EXPECT_EQ(dialog.size(), unfolded);
  dialog.reject();
  // A place no screen shows any more: the dialog comes back onto the screen.
  TfrmOption moved;
  moved.show();
  moved.move(50000, 50000);
  moved.accept();
  TfrmOption back;
  back.show();
  QApplication::processEvents();
  EXPECT_TRUE(back.screen()->availableGeometry().contains(back.frameGeometry())) << back.pos().x();
  back.reject();
}

// The buttons that come at a batch's end take no room from the log or the
// list: both keep their height, and the log shows several lines.
TEST(WindowLayoutTest, TheLogAndTheListKeepTheirRoomWhenTheBatchEnds) {
  mevolt::test::RequireLibraries();
  TempDir dir;
  mevolt::test::MakeAudioOnly(dir.file("talk.wav"), 0.3);
  WindowDriver driver;
  driver.Window().AddFiles({Q(dir.file("talk.wav"))});
  ASSERT_EQ(driver.Rows(), 1);
  driver.Window().show();
  QApplication::processEvents();
  auto* log = driver.Window().findChild<QPlainTextEdit*>(QStringLiteral("mmoUserLog"));
  ASSERT_NE(log, nullptr);
  const int logHeight = log->height(), listHeight = driver.List().height();
  EXPECT_GE(log->viewport()->height(), 6 * log->fontMetrics().lineSpacing());
  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  QApplication::processEvents();
  ASSERT_TRUE(driver.ButtonNamed("btnRetryFailed").isVisible());
  EXPECT_EQ(log->height(), logHeight);
  EXPECT_EQ(driver.List().height(), listHeight);
}

// The text of a row that failed before it ran: its file cell's tooltip
// names the file whole and says why; a cell too narrow for its text shows it
// whole in its tooltip.
TEST(WindowLayoutTest, ACutCellShowsItsWholeTextInItsTooltip) {
  mevolt::test::RequireLibraries();
  TempDir dir;
  const std::string silent = dir.file("a video without any sound, recorded on the first day of the holiday.mp4");
  mevolt::test::MakeVideoOnly(silent, 0.5);
  // MP3: a video without sound cannot be converted.
  WindowDriver driver([](TfrmOption& ADialog) {
    ADialog.findChild<TRadioGroup*>(QStringLiteral("grpFormats"))->SetItemIndex(OutputFormatPosition("MP3"));
  });
  driver.Window().AddFiles({Q(silent)});
  ASSERT_EQ(driver.Rows(), 1);
  driver.Window().show();
  QApplication::processEvents();
  QTreeView& list = driver.List();
  auto tipOf = [&list](int AColumn) {
    const QRect cell = list.visualRect(list.model()->index(0, AColumn));
    QHelpEvent event(QEvent::ToolTip, cell.center(), list.viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(list.viewport(), &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  const QString reason = driver.Tip(0, TQueueTableModel::colFile);
  ASSERT_FALSE(reason.isEmpty());
  const QString name = driver.Cell(0, TQueueTableModel::colFile);
  const QString fileTip = tipOf(TQueueTableModel::colFile);
  EXPECT_TRUE(fileTip.contains(name)) << fileTip.toStdString();
  EXPECT_TRUE(fileTip.contains(reason)) << fileTip.toStdString();
  const QString progress = driver.Cell(0, TQueueTableModel::colProgress);
  EXPECT_TRUE(tipOf(TQueueTableModel::colProgress).contains(progress));
  QToolTip::hideText();
}

// A large window's room goes to the columns of names: a name cut at the
// usual size shows whole, and the columns fill the list. Once the user sets
// a column's width, the widths stay the user's.
TEST(WindowLayoutTest, ALargeWindowWidensTheColumnsOfNamesUntilTheUserSetsAWidth) {
  mevolt::test::RequireLibraries();
  TempDir dir;
  const std::string sound = dir.file("an interview in the garden, second take.wav");
  mevolt::test::MakeAudioOnly(sound, 0.3);
  WindowDriver driver;
  driver.Window().AddFiles({Q(sound)});
  ASSERT_EQ(driver.Rows(), 1);
  driver.Window().show();
  QApplication::processEvents();
  QTreeView& list = driver.List();
  QHeaderView& header = *list.header();
  auto nameShown = [&] {
    const QString name = driver.Cell(0, TQueueTableModel::colFile);
    return header.sectionSize(TQueueTableModel::colFile) >= list.fontMetrics().horizontalAdvance(name) + 8;
  };
  auto widths = [&header] {
    QList<int> sizes;
    for (int i = 0; i < header.count(); ++i) sizes << header.sectionSize(i);
    return sizes;
  };
  const QList<int> usual = widths();
  EXPECT_GE(header.length(), list.viewport()->width()) << "the usual size has no room to spare";
  EXPECT_FALSE(nameShown());

  driver.Window().resize(1600, 1000);
  QApplication::processEvents();
  EXPECT_TRUE(nameShown());
  EXPECT_EQ(header.length(), list.viewport()->width());
  for (int column : {TQueueTableModel::colOutFile, TQueueTableModel::colFolder, TQueueTableModel::colSettings})
    EXPECT_GT(header.sectionSize(column), usual[column]) << column;
  for (int column : {TQueueTableModel::colDuration, TQueueTableModel::colProgress, TQueueTableModel::colTime})
    EXPECT_EQ(header.sectionSize(column), usual[column]) << column;

  driver.Window().resize(TfrmConverter::DefaultSize());
  QApplication::processEvents();
  EXPECT_EQ(widths(), usual);

  // The user's width stays, however the window changes.
  header.resizeSection(TQueueTableModel::colOutFile, 300);
  const QList<int> users = widths();
  driver.Window().resize(1600, 1000);
  QApplication::processEvents();
  EXPECT_EQ(widths(), users);
}

// The watched folder's line and the batch's line give way in a narrow
// window: cut with "…", whole in their tooltips.
TEST(WindowLayoutTest, ALongFolderLineIsCutAndWholeInItsTooltip) {
  TempDir dir;
  const std::string folder = dir.file(std::string(150, 'f'));
  std::filesystem::create_directories(folder);
  WindowDriver driver;
  driver.Window().show();
  driver.Window().SetWatchFolder(Q(folder));
  auto* line = driver.Window().findChild<QLabel*>(QStringLiteral("lblWatch"));
  ASSERT_TRUE(line && line->isVisible());
  EXPECT_TRUE(line->text().contains(Q(folder)));
  // The window's least width does not grow with the folder's name; there
  // the line is cut.
  EXPECT_LE(driver.Window().minimumSizeHint().width(), 951);
  driver.Window().resize(driver.Window().minimumSizeHint());
  QApplication::processEvents();
  ASSERT_LT(line->width(), line->fontMetrics().horizontalAdvance(line->text()));
  const QPoint centre = line->rect().center();
  QHelpEvent event(QEvent::ToolTip, centre, line->mapToGlobal(centre));
  QApplication::sendEvent(line, &event);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), line->text());
  QToolTip::hideText();
  driver.Window().SetWatchFolder(QString());
}

}  // namespace
}  // namespace quorvane::test
