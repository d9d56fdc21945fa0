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

#include "app_gui/window_fixture.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

TEST(ConverterFormDropTest, DroppedFilesAreAddedLikeChosenOnes) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under xvfb-run";
  mevolt::test::RequireLibraries();
  mevolt::test::TempDir dir;
  mevolt::test::MakeVideoAudio(dir.file("one.mp4"), 1.0);
  mevolt::test::MakeAudioOnly(dir.file("two.wav"), 1.0);

  WindowDriver driver;
  driver.Window().show();
  ASSERT_TRUE(WaitUntil([&] { return driver.Window().windowHandle() && driver.Window().windowHandle()->isExposed(); }));

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.file("one.mp4"))),
                QUrl::fromLocalFile(QString::fromStdString(dir.file("two.wav")))});
  // Over the middle of the file list, as a user drops them.
  const QPoint point = driver.List().mapTo(&driver.Window(), driver.List().rect().center());
  QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&driver.Window(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  QDropEvent drop(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&driver.Window(), &drop);

  EXPECT_EQ(driver.DialogShows(), 1);
  ASSERT_EQ(driver.Rows(), 2);
  EXPECT_EQ(driver.Cell(0, 0), QStringLiteral("one.mp4"));
  EXPECT_EQ(driver.Cell(1, 0), QStringLiteral("two.wav"));
  EXPECT_EQ(driver.LogCount(QStringLiteral("***File has been added to convert list.")), 2);
  EXPECT_TRUE(driver.ButtonNamed("btnStart").isEnabled());
}

}  // namespace
}  // namespace quorvane::test
