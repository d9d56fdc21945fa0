// A folder added whole through "添加文件夹…": its readable files become rows,
// the others are counted in the log, and with an output folder chosen the
// outputs mirror the tree there. A watched folder: files copied in are
// converted once whole, until the watch is turned off.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/option_dialog/option_form.h"
#include "app_gui/window_fixture.h"
#include "mevolt/encoder/task.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Holiday/ with two media files at two depths, a text file, a damaged file
// and a hidden folder.
void MakeHoliday(const mevolt::test::TempDir& ADir) {
  fs::create_directories(ADir.file("Holiday/day 1"));
  fs::create_directories(ADir.file("Holiday/.thumbnails"));
  mevolt::test::MakeVideoAudio(ADir.file("Holiday/beach.mp4"), 1.0);
  mevolt::test::MakeAudioOnly(ADir.file("Holiday/day 1/waves.wav"), 1.0);
  mevolt::test::MakeAudioOnly(ADir.file("Holiday/.thumbnails/hidden.wav"), 1.0);
  std::ofstream(ADir.file("Holiday/day 1/notes.txt")) << "sunny\n";
  MakeBrokenFile(ADir.file("Holiday/broken.mp4"));
}

TEST(FolderAddTest, TheReadableFilesOfATreeAreAddedAndTheirOutputsMirrorItInTheOutputFolder) {
  mevolt::test::RequireLibraries();
  mevolt::test::TempDir dir;
  MakeHoliday(dir);
  const std::string out = dir.file("out");
  WindowDriver driver([&out](TfrmOption& ADialog) {
    ADialog.findChild<QLineEdit*>(QStringLiteral("edtOutPath"))->setText(Q(out + "/"));
  });
  driver.Window().SetChooseFolder([&dir] { return Q(dir.file("Holiday")); });
  ASSERT_TRUE(driver.MenuEnabled("mnuAddFolder"));
  driver.ButtonNamed("btnAddFolder").click();

  ASSERT_EQ(driver.Rows(), 2) << driver.Log().toStdString();
  EXPECT_EQ(driver.DialogShows(), 1);
  EXPECT_EQ(driver.Cell(0, 0), QStringLiteral("beach.mp4"));
  EXPECT_EQ(driver.Cell(1, 0), QStringLiteral("waves.wav"));
  EXPECT_EQ(driver.LogCount(QStringLiteral("跳过了 2 个解码库无法读取的文件")), 1) << driver.Log().toStdString();
  EXPECT_TRUE(driver.Log().contains(Q(dir.file("Holiday/day 1/notes.txt"))));
  const mevolt::TZADidaror& encoder = driver.Window().Encoder();
  const std::string beach = encoder.Tasks(0)->OutputOptions(0)->FileName;
  const std::string waves = encoder.Tasks(1)->OutputOptions(0)->FileName;
  EXPECT_EQ(fs::path(beach).parent_path(), fs::path(out) / "Holiday");
  EXPECT_EQ(fs::path(waves).parent_path(), fs::path(out) / "Holiday" / "day 1");

  // While a batch runs, nothing can be added, a folder no more than a file.
  driver.ButtonNamed("btnStart").click();
  EXPECT_FALSE(driver.ButtonNamed("btnAddFolder").isEnabled());
  ASSERT_TRUE(driver.WaitForBatchEnd());
  EXPECT_NEAR(mevolt::test::ProbeFile(beach).duration, 1.0, 0.15);
  EXPECT_NEAR(mevolt::test::ProbeFile(waves).duration, 1.0, 0.15);
}

TEST(FolderAddTest, WithoutAnOutputFolderTheOutputsLandNextToTheirSources) {
  mevolt::test::RequireLibraries();
  mevolt::test::TempDir dir;
  MakeHoliday(dir);
  WindowDriver driver;
  driver.Window().AddFolder(Q(dir.file("Holiday")));
  ASSERT_EQ(driver.Rows(), 2) << driver.Log().toStdString();
  const mevolt::TZADidaror& encoder = driver.Window().Encoder();
  EXPECT_EQ(fs::path(encoder.Tasks(0)->OutputOptions(0)->FileName).parent_path(), fs::path(dir.file("Holiday")));
  EXPECT_EQ(fs::path(encoder.Tasks(1)->OutputOptions(0)->FileName).parent_path(),
            fs::path(dir.file("Holiday/day 1")));
}

// Copies AFrom to ATo in eight pieces 0.3 s apart, then sets ADone.
void CopySlowly(const std::string& AFrom, const std::string& ATo, std::atomic<bool>& ADone) {
  std::ifstream in(AFrom, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream out(ATo, std::ios::binary);
  const size_t piece = bytes.size() / 8 + 1;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
    out.flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ADone = true;
}

TEST(WatchFolderTest, FilesCopiedInAreConvertedOnceWholeUntilTheWatchIsTurnedOff) {
  mevolt::test::RequireLibraries();
  mevolt::test::TempDir dir;
  fs::create_directories(dir.file("watched"));
  fs::create_directories(dir.file("staging"));
  mevolt::test::MakeAudioOnly(dir.file("staging/a.wav"), 1.0);
  mevolt::test::MakeVideoAudio(dir.file("staging/b.mp4"), 1.0);
  mevolt::test::MakeAudioOnly(dir.file("staging/c.wav"), 1.0);
  WindowDriver driver;
  driver.Window().SetWatchSettle(std::chrono::milliseconds(1000));
  driver.Window().SetChooseFolder([&dir] { return Q(dir.file("watched")); });
  QPushButton& watch = driver.ButtonNamed("btnWatch");
  watch.click();
  EXPECT_TRUE(watch.isChecked());
  auto* label = driver.Window().findChild<QLabel*>(QStringLiteral("lblWatch"));
  EXPECT_TRUE(label->isVisibleTo(&driver.Window()));
  EXPECT_TRUE(label->text().contains(Q(dir.file("watched"))));

  // Each file becomes the list's one row only once it is whole, and is
  // converted whole; the outputs beside the sources are not taken for new files.
  for (const char* name : {"a.wav", "b.mp4"}) {
    SCOPED_TRACE(name);
    std::atomic<bool> copied{false};
    std::thread writer(CopySlowly, dir.file(std::string("staging/") + name), dir.file(std::string("watched/") + name),
                       std::ref(copied));
    const bool added = WaitUntil([&] { return driver.Rows() == 1 && driver.Cell(0, 0) == Q(name); },
                                 std::chrono::seconds(30));
    EXPECT_TRUE(copied) << "taken while it was being written";
    writer.join();
    ASSERT_TRUE(added) << driver.Log().toStdString();
    ASSERT_TRUE(driver.WaitForBatchEnd());
    const std::string output = driver.Window().Encoder().Tasks(0)->OutputOptions(0)->FileName;
    EXPECT_EQ(fs::path(output).parent_path(), fs::path(dir.file("watched")));
    EXPECT_NEAR(mevolt::test::ProbeFile(output).duration, 1.0, 0.15);
  }
  EXPECT_EQ(driver.DialogShows(), 0) << "the batch's settings, without asking";

  EXPECT_EQ(watch.text(), QStringLiteral("停止监视文件夹"));
  watch.click();
  EXPECT_FALSE(watch.isChecked());
  EXPECT_EQ(watch.text(), QStringLiteral("监视文件夹…"));
  EXPECT_FALSE(label->isVisibleTo(&driver.Window()));
  fs::copy_file(dir.file("staging/c.wav"), dir.file("watched/c.wav"));
  WaitUntil([] { return false; }, std::chrono::milliseconds(2500));
  EXPECT_EQ(driver.Cell(0, 0), QStringLiteral("b.mp4"));
}

}  // namespace
}  // namespace quorvane::test
