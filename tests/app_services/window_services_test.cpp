// The window's services in the window: thumbnails beside the files, the end
// notice's buttons, and files that come while others are being added or
// while a batch runs.
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>
#include <fstream>
#include <set>

#include "app/desktop/desktop_notice.h"
#include "app/desktop/thumbnail_maker.h"
#include "app/option_dialog/option_form.h"
#include "app/queue/queue_table_model.h"
#include "app_gui/window_fixture.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using mevolt::test::TempDir;
using namespace std::chrono_literals;

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

class WindowServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the window scales pictures and the codec libraries decode on thread pools of the "
                    "uninstrumented Qt and FFmpeg libraries, which ThreadSanitizer cannot follow; the "
                    "thumbnail maker's own threads are checked by ThumbnailMakerTest";
#endif
    mevolt::test::RequireLibraries();
  }
  QString Sound(const std::string& AName) {
    fs::create_directories(fs::path(dir.file(AName)).parent_path());
    mevolt::test::MakeAudioOnly(dir.file(AName), 0.5);
    return Q(dir.file(AName));
  }
  static QImage Thumbnail(WindowDriver& ADriver, int ARow) {
    const QModelIndex index = ADriver.List().model()->index(ARow, TQueueTableModel::colFile);
    return index.data(Qt::DecorationRole).value<QImage>();
  }
  // Whether the file cell of row ARow, as the list draws it, holds the test
  // pattern's colours (several saturated hues; text, lines and a selected
  // row's background give one at most).
  static bool CellHasColour(WindowDriver& ADriver, int ARow) {
    QTreeView& list = ADriver.List();
    const QRect cell = list.visualRect(list.model()->index(ARow, TQueueTableModel::colFile));
    const QImage drawn = list.viewport()->grab(cell).toImage();
    std::set<int> hues;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x)
        if (const QColor colour = drawn.pixelColor(x, y); colour.hsvSaturation() > 150)
          hues.insert(colour.hsvHue() / 40);
    return hues.size() >= 3;
  }
  TempDir dir;
};

TEST_F(WindowServicesTest, EachVideoRowShowsItsThumbnailBesideItsNameAndASoundRowNone) {
  mevolt::test::MakeVideoAudio(dir.file("wide.mp4"), 1.0);
  mevolt::test::MakeFixture({.path = dir.file("odd.avi"), .duration = 1.0, .video = {{.width = 99, .height = 57}}});
  WindowDriver driver;
  driver.Window().AddFiles({Q(dir.file("wide.mp4")), Sound("sound.wav"), Q(dir.file("odd.avi"))});
  ASSERT_EQ(driver.Rows(), 3) << driver.Log().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return driver.Window().Thumbnails().Pending() == 0; }, 60s));
  EXPECT_EQ(Thumbnail(driver, 0).size(), QSize(85, 64));
  EXPECT_TRUE(Thumbnail(driver, 1).isNull());
  EXPECT_EQ(Thumbnail(driver, 2).size(), QSize(111, 64));
  // The picture is drawn in the file's cell, before its name: the test
  // pattern's colours are there, and a sound row's cell has none.
  EXPECT_TRUE(CellHasColour(driver, 0));
  EXPECT_FALSE(CellHasColour(driver, 1));

  // A cleared list asks for nothing more; the next files get theirs.
  driver.ButtonNamed("btnClear").click();
  EXPECT_EQ(driver.Window().Thumbnails().Pending(), 0);
  driver.Window().AddFiles({Q(dir.file("odd.avi"))});
  ASSERT_TRUE(WaitUntil([&] { return !Thumbnail(driver, 0).isNull(); }, 60s));
}

TEST_F(WindowServicesTest, TheEndNoticesButtonsOpenTheOutputFolderAndRetryTheFailedRows) {
  const QString good = Sound("out/good.wav");
  const QString blocked = Sound("blocked.wav");
  // The second file's output folder is taken by a file: its row fails.
  std::ofstream(dir.file("taken")) << "a file";
  bool elsewhere = false;
  WindowDriver driver([&](TfrmOption& ADialog) {
    if (elsewhere) ADialog.findChild<QLineEdit*>(QStringLiteral("edtOutPath"))->setText(Q(dir.file("taken") + "/"));
  });
  driver.Window().AddFiles({good});
  elsewhere = true;
  driver.Window().AddFiles({blocked});
  ASSERT_EQ(driver.Rows(), 2);
  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  ASSERT_TRUE(driver.Cell(1, TQueueTableModel::colProgress).startsWith(QStringLiteral("失败")));

  // The service reports the press of a button of the window's notice.
  auto* notice = driver.Window().findChild<TDesktopNotice*>();
  ASSERT_NE(notice, nullptr);
  emit notice->ActionInvoked(QStringLiteral("something-else"));
  EXPECT_TRUE(driver.OpenedUrls().empty());
  emit notice->ActionInvoked(QStringLiteral("open-folder"));
  ASSERT_EQ(driver.OpenedUrls().size(), 1u);
  EXPECT_EQ(driver.OpenedUrls().front(), QUrl::fromLocalFile(Q(dir.file("out"))));

  fs::remove(dir.file("taken"));
  emit notice->ActionInvoked(QStringLiteral("retry-failed"));
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  EXPECT_EQ(driver.Cell(1, TQueueTableModel::colProgress), QStringLiteral("完成"));
}

TEST_F(WindowServicesTest, FilesHandedOverWhileABatchRunsJoinTheListWhenItEnds) {
  mevolt::test::MakeVideoAudio(dir.file("long.mp4"), 10.0);
  const QString late = Sound("late.wav");
  WindowDriver driver;
  driver.Window().AddFiles({Q(dir.file("long.mp4"))});
  driver.ButtonNamed("btnStart").click();
  driver.Window().AddCommandLineFiles({late});
  WaitUntil([] { return false; }, 200ms);
  EXPECT_EQ(driver.Rows(), 1);
  EXPECT_EQ(driver.LogCount(late), 1) << driver.Log().toStdString();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return driver.Rows() == 2; }, 30s)) << driver.Log().toStdString();
  EXPECT_EQ(driver.Cell(1, TQueueTableModel::colFile), QStringLiteral("late.wav"));
}

TEST_F(WindowServicesTest, ManyFilesAreAddedWithTheWindowAnsweringAndFilesThatComeMeanwhileFollow) {
  // Enough files that adding them takes several of the window's pauses.
  QStringList many;
  for (int i = 0; i < 40; ++i) many << Sound("many/" + std::to_string(i) + ".wav");
  const QString late = Sound("late.wav");
  WindowDriver driver;
  int answered = 0;
  bool addEnabledMeanwhile = false;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    // The first tick hands another file over, as a later start does.
    if (answered++ == 0) driver.Window().AddCommandLineFiles({late});
    addEnabledMeanwhile = addEnabledMeanwhile || driver.ButtonNamed("btnStart").isEnabled();
  });
  probe.start(1);
  driver.Window().AddFiles(many);
  probe.stop();
  EXPECT_GT(answered, 0) << "the window never answered while the files were added";
  EXPECT_FALSE(addEnabledMeanwhile) << "Start could be pressed before the last file was in";
  ASSERT_EQ(driver.Rows(), 40);
  ASSERT_TRUE(WaitUntil([&] { return driver.Rows() == 41; }, 30s)) << driver.Log().toStdString();
  EXPECT_EQ(driver.Cell(40, TQueueTableModel::colFile), QStringLiteral("late.wav"));
  EXPECT_EQ(driver.DialogShows(), 2);
}

}  // namespace
}  // namespace quorvane::test
