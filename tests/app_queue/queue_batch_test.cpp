// What the list does with batches of messy files: cut sources finish with
// errors (the encoder component's verdict), failures are told in a plain
// sentence, sound files of a batch in pieces convert whole, a folder added
// again brings its sources only, in the order people sort names.
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <fstream>

#include "app/queue/failure_text.h"
#include "app_queue/queue_test_support.h"
#include "support/cut_fixtures.h"
#include "support/fixture_generator.h"

namespace quorvane::test {
namespace {

using mevolt::test::TempDir;
namespace fs = std::filesystem;

class QueueBatchTest : public ::testing::Test {
 protected:
  void SetUp() override { mevolt::test::RequireLibraries(); }
  static TOptionSettings Format(const char* AName) {
    TOptionSettings settings;
    settings.OutputFormat = OutputFormatPosition(AName);
    return settings;
  }
  QStringList Sources(const QueueDriver& ADriver) const {
    QStringList names;
    for (int row = 0; row < const_cast<QueueDriver&>(ADriver).Queue().Count(); ++row)
      names << QString::fromStdString(
          fs::relative(const_cast<QueueDriver&>(ADriver).Queue().Row(row).Source.FileName.toStdString(), dir.path())
              .string());
    return names;
  }
  TempDir dir;
};

// Each cut source finishes "with errors" in its row and its log line: the
// same verdict as mevolt-convert's, made once by the encoder component.
TEST_F(QueueBatchTest, EachCutSourceFinishesWithErrorsSayingHowShortItsOutputIs) {
  const std::vector<mevolt::test::TCutFixture> cut = mevolt::test::MakeCutFixtures(dir);
  QueueDriver driver;
  for (const mevolt::test::TCutFixture& f : cut)
    driver.Queue().AddFiles({Q(f.path)}, Format(f.video ? "MKV" : "WAV"));
  ASSERT_EQ(driver.Queue().Count(), static_cast<int>(cut.size())) << driver.Notices().join('\n').toStdString();
  ASSERT_TRUE(driver.Run());
  const QString log = driver.Notices().join(QLatin1Char('\n'));
  for (int row = 0; row < driver.Queue().Count(); ++row) {
    SCOPED_TRACE(cut[row].kind);
    EXPECT_EQ(driver.Queue().Row(row).State, rsFinishedWithErrors) << log.toStdString();
    EXPECT_TRUE(log.contains(Q(cut[row].path) + QStringLiteral(" 完成但有错: 输出只有 "))) << log.toStdString();
    EXPECT_TRUE(driver.Queue().Row(row).ProgressTip.contains(QStringLiteral("文件声明的长度为 6.0 秒")))
        << driver.Queue().Row(row).ProgressTip.toStdString();
  }
  EXPECT_TRUE(driver.Queue().BatchEndText().startsWith(QStringLiteral("整批结束: 100%, 0 个完成, 4 个有错, 0 个失败")))
      << driver.Queue().BatchEndText().toStdString();
}

TEST(FailureTextTest, TheCommonCausesAreToldInAPlainSentence) {
  const struct {
    const char* message;
    TFailureCause cause;
    const char* sentence;
  } cases[] = {
      {"Error opening filters!: Invalid data found when processing input", fcDamaged, "已损坏或不完整"},
      {"[mov,mp4] stream 1, offset 0x10d92: partial file", fcDamaged, "已损坏或不完整"},
      {"Encoder (codec hevc) not found for output stream #0:0", fcNoCodec, "缺少转换所需的编解码器"},
      {"Unknown encoder 'libfdk_aac'", fcNoCodec, "缺少转换所需的编解码器"},
      {"out.mp4: Error writing trailer: No space left on device", fcNoSpace, "磁盘空间不足"},
      {"Disk quota exceeded", fcNoSpace, "磁盘空间不足"},
      {"/srv/out/a.mp4: Permission denied", fcNoPermission, "没有权限"},
      {"Read-only file system", fcNoPermission, "没有权限"},
      {"File \"/tmp/a_(new).mp4\" already exists. Ignore.", fcOutputExists, "已存在, 没有覆盖它"},
      {"Error initializing output stream 0:0 -- maybe incorrect parameters such as bit_rate", fcOther, "the other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const TFailureCause cause = CauseOfMessage(QString::fromUtf8(c.message));
    EXPECT_EQ(cause, c.cause);
    const QString sentence = CauseSentence(cause, QStringLiteral("a.mp4"), QStringLiteral("/tmp/a_(new).mp4"),
                                           QStringLiteral("the other"));
    EXPECT_TRUE(sentence.contains(QString::fromUtf8(c.sentence))) << sentence.toStdString();
    // The libraries' words stay out of the sentence, and in the tooltip.
    if (cause != fcOther) EXPECT_FALSE(sentence.contains(QString::fromUtf8(c.message)));
    EXPECT_TRUE(FailureTip(sentence, QString::fromUtf8(c.message)).endsWith(QString::fromUtf8(c.message)));
  }
}

// A file that cannot be opened is no media when its first bytes are no
// format the libraries know, and damaged when they are one.
TEST_F(QueueBatchTest, AFileThatCannotBeOpenedIsToldNoMediaOrDamagedByItsFirstBytes) {
  mevolt::test::MakeVideoAudio(dir.file("index-last.mp4"), 2.0);
  mevolt::test::CutFile(dir.file("index-last.mp4"), 0.5);  // the index went with the end
  std::ofstream(dir.file("notes.mp4")) << "a shopping list, not a video\n";
  std::ofstream(dir.file("empty.wav"));
  const struct {
    const char* name;
    TFailureCause cause;
  } cases[] = {{"index-last.mp4", fcDamaged}, {"notes.mp4", fcNotMedia}, {"empty.wav", fcDamaged}};
  QueueDriver driver;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(driver.Queue().LoadSource(Q(dir.file(c.name))));
    const QString notice = driver.Notices().last();
    EXPECT_EQ(CauseOfOpening(Q(dir.file(c.name)), QStringLiteral("Invalid data found when processing input")), c.cause);
    // The log line names the file and says the plain sentence, not the libraries' words.
    EXPECT_TRUE(notice.startsWith(QStringLiteral("***文件加载错误: ") + Q(dir.file(c.name)))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(c.cause == fcNotMedia ? QStringLiteral("不是解码库能读取的")
                                                      : QStringLiteral("已损坏或不完整")))
        << notice.toStdString();
    EXPECT_FALSE(notice.contains(QStringLiteral("Invalid data"))) << notice.toStdString();
  }
}

// The pieces are cut at the video's key frames: a sound file of a batch in
// pieces converts whole, and its row says so; the video beside it goes in
// pieces.
TEST_F(QueueBatchTest, InABatchInPiecesASoundFileConvertsWholeAndItsRowSaysSo) {
  mevolt::test::FixtureSpec video{.path = dir.file("clip.mkv"), .duration = 3.0};
  video.video = {{.width = 160, .height = 120}};
  video.audio = {{}};
  mevolt::test::MakeFixture(video);
  mevolt::test::MakeAudioOnly(dir.file("talk.wav"), 3.0);
  TOptionSettings settings = Format("MKV");
  settings.Chunks = true;
  settings.ChunkSeconds = 1.0;
  QueueDriver driver;
  driver.Queue().AddFiles({Q(video.path), Q(dir.file("talk.wav"))}, settings);
  ASSERT_EQ(driver.Queue().Count(), 2);
  EXPECT_TRUE(InPieces(driver.Queue().Row(0)));
  EXPECT_FALSE(InPieces(driver.Queue().Row(1)));
  EXPECT_TRUE(driver.Queue().Row(0).Note.isEmpty());
  EXPECT_EQ(driver.Queue().Row(1).Note, QStringLiteral("talk.wav 没有视频: 整个文件一次转换 (分块转换只用于视频)。"));
  EXPECT_TRUE(driver.Notices().contains(QStringLiteral("***") + driver.Queue().Row(1).Note));
  // The saved list runs the sound whole too.
  const std::vector<TBatchLine> lines = driver.Queue().BatchLines();
  EXPECT_GT(lines[0].Chunks, 0);
  EXPECT_EQ(lines[1].Chunks, 0);

  ASSERT_TRUE(driver.Run());
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(driver.Queue().Row(row).State, rsFinished) << driver.Notices().join('\n').toStdString();
    EXPECT_NEAR(mevolt::test::ProbeFile(driver.Queue().Row(row).Output.FileName).duration, 3.0, 0.15);
  }
}

TEST(NaturalOrderTest, NamesSortAsPeopleSortThem) {
  QStringList names = {QStringLiteral("s10.wav"), QStringLiteral("s2.wav"),    QStringLiteral("S3.wav"),
                       QStringLiteral("s1.wav"),  QStringLiteral("s02b.wav"),  QStringLiteral("s2b.wav"),
                       QStringLiteral("a.wav"),   QStringLiteral("s100.wav"),  QStringLiteral("s9.wav"),
                       QStringLiteral("track 1 - 12.mp3"), QStringLiteral("track 1 - 2.mp3")};
  std::sort(names.begin(), names.end(), NaturalLess);
  EXPECT_EQ(names, (QStringList{QStringLiteral("a.wav"), QStringLiteral("s1.wav"), QStringLiteral("s2.wav"),
                                QStringLiteral("s2b.wav"), QStringLiteral("s02b.wav"), QStringLiteral("S3.wav"),
                                QStringLiteral("s9.wav"), QStringLiteral("s10.wav"), QStringLiteral("s100.wav"),
                                QStringLiteral("track 1 - 2.mp3"), QStringLiteral("track 1 - 12.mp3")}));
  // A strict order: no two different names compare equal.
  EXPECT_TRUE(NaturalLess(QStringLiteral("s2.wav"), QStringLiteral("S2.wav")) !=
              NaturalLess(QStringLiteral("S2.wav"), QStringLiteral("s2.wav")));
}

// A folder added again (after its files were converted beside them) brings
// its sources only: the outputs of this list and those named as the program
// names outputs are left out and counted; a user's file that only looks
// like one, with no source beside it, is taken.
TEST_F(QueueBatchTest, AFolderAddedAgainBringsItsSourcesOnlyInNaturalOrder) {
  fs::create_directories(dir.file("rec/day 10"));
  fs::create_directories(dir.file("rec/day 2"));
  for (const char* name : {"rec/s10.wav", "rec/s2.wav", "rec/s1.wav", "rec/day 10/a.wav", "rec/day 2/a.wav"})
    mevolt::test::MakeAudioOnly(dir.file(name), 0.3);
  // From an earlier session: an output and a stopped run's partial.
  fs::copy_file(dir.file("rec/s1.wav"), dir.file("rec/s1_(new_3).wav"));
  fs::copy_file(dir.file("rec/s1.wav"), dir.file("rec/s2_(new).partial.wav"));
  // Named like an output, but of no file beside it.
  fs::copy_file(dir.file("rec/s1.wav"), dir.file("rec/intro_(new).wav"));
  QueueDriver driver;
  driver.Queue().AddFolder(Q(dir.file("rec")), Format("WAV"));
  const QStringList sources = {QStringLiteral("rec/intro_(new).wav"), QStringLiteral("rec/s1.wav"),
                               QStringLiteral("rec/s2.wav"),          QStringLiteral("rec/s10.wav"),
                               QStringLiteral("rec/day 2/a.wav"),     QStringLiteral("rec/day 10/a.wav")};
  const QStringList first = Sources(driver);
  EXPECT_EQ(first.size(), sources.size()) << first.join(", ").toStdString();
  for (const QString& name : sources) EXPECT_TRUE(first.contains(name)) << name.toStdString();
  EXPECT_LT(first.indexOf(QStringLiteral("rec/s2.wav")), first.indexOf(QStringLiteral("rec/s10.wav")));
  EXPECT_LT(first.indexOf(QStringLiteral("rec/day 2/a.wav")), first.indexOf(QStringLiteral("rec/day 10/a.wav")));
  EXPECT_TRUE(driver.Notices().join('\n').contains(QStringLiteral("跳过了 2 个本程序转换出的文件")))
      << driver.Notices().join('\n').toStdString();

  ASSERT_TRUE(driver.Run());
  driver.Queue().Clear();
  driver.Queue().AddFolder(Q(dir.file("rec")), Format("WAV"));
  EXPECT_EQ(Sources(driver), first);
  // Its own outputs beside them now, and the earlier two.
  EXPECT_TRUE(driver.Notices().join('\n').contains(QStringLiteral("跳过了 8 个本程序转换出的文件")))
      << driver.Notices().join('\n').toStdString();

  // Added again while its rows are still in the list: their outputs (not
  // written yet) are no sources either, and the sources come again.
  driver.Queue().AddFolder(Q(dir.file("rec")), Format("WAV"));
  EXPECT_EQ(driver.Queue().Count(), 2 * static_cast<int>(sources.size()));
}

}  // namespace
}  // namespace quorvane::test
