#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace {

// The program's icon is set as soon as the application object exists, so the
// main window, its dialogs and the task bar show it without asking for it.
TEST(ApplicationIcon, IsSetAtStartWithEverySizeOfTheIconTheme) {
  int argc = 1;
  char name[] = "DesktopTests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  const QIcon icon = QApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  for (int size : {16, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
    // Drawn, not blank: the tile's middle is opaque.
    const QImage picture = icon.pixmap(size, size).toImage();
    ASSERT_EQ(picture.size(), QSize(size, size));
    EXPECT_EQ(qAlpha(picture.pixel(size / 2, size / 2)), 255);
  }
}

}  // namespace
