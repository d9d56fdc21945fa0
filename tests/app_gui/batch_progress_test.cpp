// What the window tells about a running batch (each file's time left, the
// line for the whole batch, the desktop notice at its end) and the files it
// is given on the command line.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QUrl>
#include <set>

#include "app_gui/window_fixture.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

using mevolt::test::TempDir;

enum { colFile, colDuration, colSize, colOutFile, colProgress };

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// The percentage after "APrefix", or -1 when AText does not start so.
int PercentAfter(const QString& AText, const QString& APrefix) {
  if (!AText.startsWith(APrefix)) return -1;
  return AText.mid(APrefix.size()).section(QLatin1Char('%'), 0, 0).toInt();
}

TEST(BatchProgressTest, RowsShowTheirTimeLeftAndTheBatchLineWeighsFilesByDurationUpToItsEnd) {
  mevolt::test::RequireLibraries();
  TempDir dir;
  // The long file first: it alone is two thirds of the batch's media. Sound
  // only, so that no codec library starts threads of its own.
  mevolt::test::MakeAudioOnly(dir.file("long.wav"), 20.0);
  mevolt::test::MakeAudioOnly(dir.file("short1.wav"), 5.0);
  mevolt::test::MakeAudioOnly(dir.file("short2.wav"), 5.0);
  WindowDriver driver;
  QStringList notices;
  driver.Window().SetNotifyDesktop(
      [&](const QString& ASummary, const QString& ABody) { notices << ASummary + QLatin1Char('|') + ABody; });
  driver.Window().AddFiles({Q(dir.file("long.wav")), Q(dir.file("short1.wav")), Q(dir.file("short2.wav"))});
  ASSERT_EQ(driver.Rows(), 3) << driver.Log().toStdString();
  driver.Window().findChild<QLineEdit*>(QStringLiteral("edtTasksCount"))->setText(QStringLiteral("1"));
  driver.Window().Encoder().SetProgressInterval(50);
  QLabel* line = driver.Window().findChild<QLabel*>(QStringLiteral("lblBatch"));
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->text().isEmpty());

  QStringList progress;
  // A change of a row covers its cells from the first to the last.
  QObject::connect(driver.List().model(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& ATopLeft, const QModelIndex& ABottomRight) {
                     if (ATopLeft.column() <= colProgress && ABottomRight.column() >= colProgress &&
                         ATopLeft.row() == 0)
                       progress << ATopLeft.siblingAtColumn(colProgress).data().toString();
                   });
  std::set<QString> lines;
  auto watch = [&] {
    lines.insert(line->text());
    return false;
  };
  driver.ButtonNamed("btnStart").click();
  // Held for over a second after its first report, the long file has a time
  // left to show on its next one.
  ASSERT_TRUE(WaitUntil([&] { return watch() || !progress.isEmpty(); }));
  driver.ButtonNamed("btnPause").click();
  WaitUntil(watch, std::chrono::milliseconds(1200));
  driver.ButtonNamed("btnResume").click();
  // At the end Add comes back and Stop goes.
  ASSERT_TRUE(WaitUntil([&] {
    return watch() || (driver.ButtonNamed("btnAdd").isEnabled() && !driver.ButtonNamed("btnStop").isEnabled());
  }))
      << driver.Log().toStdString();

  const QRegularExpression withTimeLeft(QStringLiteral("^\\d+% \\d+:\\d\\d$"));
  EXPECT_TRUE(progress.indexOf(withTimeLeft) >= 0) << progress.join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(progress.last(), QStringLiteral("完成"));

  const QRegularExpression running(
      QStringLiteral("^整批: [0-3] 个完成, 0 个有错, 0 个失败, 共 3 个文件, \\d+%(, 预计还需 \\d+:\\d\\d)?$"));
  bool timeLeftShown = false;
  for (const QString& text : lines) {
    if (text.isEmpty() || text.startsWith(QStringLiteral("整批结束"))) continue;
    EXPECT_TRUE(running.match(text).hasMatch()) << text.toStdString();
    timeLeftShown = timeLeftShown || text.contains(QStringLiteral("预计还需"));
    // By duration the long file is 20 of 30 seconds: counted by files it
    // would be a third.
    const int none = PercentAfter(text, QStringLiteral("整批: 0 个完成, 0 个有错, 0 个失败, 共 3 个文件, "));
    if (none >= 0) {
      EXPECT_LE(none, 67) << text.toStdString();
    }
    const int one = PercentAfter(text, QStringLiteral("整批: 1 个完成, 0 个有错, 0 个失败, 共 3 个文件, "));
    if (one >= 0) {
      EXPECT_TRUE(one >= 66 && one <= 84) << text.toStdString();
    }
  }
  EXPECT_TRUE(timeLeftShown);
  EXPECT_TRUE(lines.count(QStringLiteral("整批: 0 个完成, 0 个有错, 0 个失败, 共 3 个文件, 0%")) == 1);

  const QRegularExpression ended(QStringLiteral("^整批结束: 100%, 3 个完成, 0 个有错, 0 个失败, 用时 \\d+:\\d\\d$"));
  EXPECT_TRUE(ended.match(line->text()).hasMatch()) << line->text().toStdString();
  EXPECT_EQ(notices, QStringList{QStringLiteral("Quorvane: 转换结束|") + line->text()});
}

TEST(BatchProgressTest, AStoppedBatchEndsWithWhatWasConvertedAndTheFilesLeft) {
  mevolt::test::RequireLibraries();
  TempDir dir;
  mevolt::test::MakeAudioOnly(dir.file("a.wav"), 4.0);
  mevolt::test::MakeAudioOnly(dir.file("b.wav"), 1.0);
  WindowDriver driver;
  QStringList notices;
  driver.Window().SetNotifyDesktop([&](const QString&, const QString& ABody) { notices << ABody; });
  driver.Window().AddFiles({Q(dir.file("a.wav")), Q(dir.file("b.wav"))});
  driver.Window().findChild<QLineEdit*>(QStringLiteral("edtTasksCount"))->setText(QStringLiteral("1"));
  driver.ButtonNamed("btnStart").click();
  driver.ButtonNamed("btnStop").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  const QString line = driver.Window().findChild<QLabel*>(QStringLiteral("lblBatch"))->text();
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^整批已停止: \\d+%, 0 个完成, 0 个有错, 0 个失败, 2 个未完成$")).match(line).hasMatch())
      << line.toStdString();
  EXPECT_EQ(notices, QStringList{line});
}

// "Open with" and the command line: the program's arguments become rows as a
// drop of the same files does, options left out.
TEST(BatchProgressTest, FilesOnTheCommandLineAreAddedAsIfDropped) {
  mevolt::test::RequireLibraries();
  TempDir dir;
  mevolt::test::MakeVideoAudio(dir.file("relative.mp4"), 1.0);
  mevolt::test::MakeAudioOnly(dir.file("by url.wav"), 1.0);
  mevolt::test::MakeAudioOnly(dir.file("-dash.wav"), 1.0);
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(Q(dir.path().string())));
  WindowDriver driver;
  driver.Window().AddCommandLineFiles({QStringLiteral("--verbose"), QStringLiteral("relative.mp4"),
                                       QUrl::fromLocalFile(Q(dir.file("by url.wav"))).toString(),
                                       QStringLiteral("missing.mp4"), QStringLiteral("--"),
                                       QStringLiteral("-dash.wav")});
  QDir::setCurrent(before);
  // Added once the event loop runs, as a drop's files are.
  EXPECT_EQ(driver.Rows(), 0);
  ASSERT_TRUE(WaitUntil([&] { return driver.Rows() == 3; }, std::chrono::seconds(20))) << driver.Log().toStdString();
  EXPECT_EQ(driver.Cell(0, colFile), QStringLiteral("relative.mp4"));
  EXPECT_EQ(driver.Cell(1, colFile), QStringLiteral("by url.wav"));
  EXPECT_EQ(driver.Cell(2, colFile), QStringLiteral("-dash.wav"));
  EXPECT_EQ(driver.DialogShows(), 1);
  EXPECT_EQ(driver.LogCount(QStringLiteral("***文件加载错误: ") + Q(dir.file("missing.mp4"))), 1)
      << driver.Log().toStdString();
  EXPECT_EQ(driver.LogCount(QStringLiteral("verbose")), 0);
}

}  // namespace
}  // namespace quorvane::test
