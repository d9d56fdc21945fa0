// Files dropped on the main window from a file manager, under a real X
// server: the drag is accepted and the files are added as the open dialog
// adds them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QWindow>
#include <filesystem>

#include "app_gui/window_fixture.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

class ConverterFormDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under xvfb-run";
    mevolt::test::RequireLibraries();
    driver.Window().show();
    ASSERT_TRUE(
        WaitUntil([&] { return driver.Window().windowHandle() && driver.Window().windowHandle()->isExposed(); }));
  }

  QString File(const std::string& AName) { return QString::fromStdString(dir.file(AName)); }

  // Drags the files over the middle of the file list and drops them there, as
  // a file manager does; returns whether the window took the drag.
  bool Drop(const QStringList& AFiles) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : AFiles) urls << QUrl::fromLocalFile(file);
    data.setUrls(urls);
    const QPoint point = driver.List().mapTo(&driver.Window(), driver.List().rect().center());
    QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&driver.Window(), &enter);
    const bool taken = enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
    QDropEvent drop(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&driver.Window(), &drop);
    return taken;
  }

  mevolt::test::TempDir dir;
  WindowDriver driver;
};

TEST_F(ConverterFormDropTest, DroppedFilesAreAddedLikeChosenOnes) {
  mevolt::test::MakeVideoAudio(dir.file("one.mp4"), 1.0);
  mevolt::test::MakeAudioOnly(dir.file("two.wav"), 1.0);
  EXPECT_TRUE(Drop({File("one.mp4"), File("two.wav")}));

  ASSERT_TRUE(WaitUntil([&] { return driver.Rows() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(driver.DialogShows(), 1);
  EXPECT_EQ(driver.Cell(0, 0), QStringLiteral("one.mp4"));
  EXPECT_EQ(driver.Cell(1, 0), QStringLiteral("two.wav"));
  EXPECT_EQ(driver.LogCount(QStringLiteral(": 已添加到转换列表。")), 2);
  EXPECT_TRUE(driver.ButtonNamed("btnStart").isEnabled());
}

TEST_F(ConverterFormDropTest, ADroppedFolderAddsTheReadableFilesBelowItWithTheDroppedFiles) {
  std::filesystem::create_directories(dir.file("tree/inner"));
  mevolt::test::MakeVideoAudio(dir.file("tree/inner/deep.mp4"), 1.0);
  mevolt::test::MakeAudioOnly(dir.file("tree/top.wav"), 1.0);
  MakeBrokenFile(dir.file("tree/inner/broken.avi"));
  mevolt::test::MakeAudioOnly(dir.file("single.wav"), 1.0);
  EXPECT_TRUE(Drop({File("tree"), File("single.wav")}));

  ASSERT_TRUE(WaitUntil([&] { return driver.Rows() == 3; }, std::chrono::seconds(10))) << driver.Log().toStdString();
  EXPECT_EQ(driver.DialogShows(), 1);
  EXPECT_EQ(driver.Cell(0, 0), QStringLiteral("deep.mp4"));
  EXPECT_EQ(driver.Cell(1, 0), QStringLiteral("top.wav"));
  EXPECT_EQ(driver.Cell(2, 0), QStringLiteral("single.wav"));
  EXPECT_EQ(driver.LogCount(QStringLiteral("跳过了 1 个解码库无法读取的文件")), 1) << driver.Log().toStdString();
}

// Tasks cannot change while a batch runs: a drop then adds nothing, as the
// disabled Add button does.
TEST_F(ConverterFormDropTest, FilesDroppedDuringABatchAreNotAdded) {
  mevolt::test::MakeVideoAudio(dir.file("long.mp4"), 10.0);
  mevolt::test::MakeAudioOnly(dir.file("late.wav"), 1.0);
  driver.Window().AddFiles({File("long.mp4")});
  driver.ButtonNamed("btnStart").click();

  Drop({File("late.wav")});
  WaitUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(driver.Rows(), 1);
  EXPECT_EQ(driver.Window().Encoder().TasksCount(), 1);
  EXPECT_EQ(driver.LogCount(QStringLiteral(": 已添加到转换列表。")), 1);
  EXPECT_EQ(driver.LogCount(QStringLiteral("***File open error: ")), 0);
  EXPECT_EQ(driver.DialogShows(), 1);  // only for the batch's own file
}

}  // namespace
}  // namespace quorvane::test
