// Thumbnails of the sources, made on a worker thread: their size and aspect,
// where in the file they come from, no picture (and no crash or hang) for
// sound and damaged files, and a Clear or a close that stops the work.
#include <gtest/gtest.h>

#include <QFile>
#include <map>

#include "app/desktop/thumbnail_maker.h"
#include "app_gui/window_fixture.h"
#include "mevolt/decoder.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

using mevolt::test::FixtureSpec;
using mevolt::test::TempDir;
using namespace std::chrono_literals;

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// The first half of a file: its end, and with it every index, is gone.
void CutInHalf(const std::string& AFrom, const std::string& ATo) {
  QFile from(Q(AFrom));
  ASSERT_TRUE(from.open(QIODevice::ReadOnly));
  const QByteArray bytes = from.readAll();
  QFile to(Q(ATo));
  ASSERT_TRUE(to.open(QIODevice::WriteOnly));
  to.write(bytes.left(bytes.size() / 2));
}

// Answers of a maker, in the order they came.
struct Answers {
  explicit Answers(TThumbnailMaker& AMaker) {
    QObject::connect(&AMaker, &TThumbnailMaker::ThumbnailMade,
                     [this](const QString& AFile, const QImage& APicture) { List.emplace_back(AFile, APicture); });
  }
  std::vector<std::pair<QString, QImage>> List;
};

TEST(ThumbnailMakerTest, EachFileGetsItsPictureAtTheHeightWithItsAspectOrNoneInTheOrderAsked) {
  mevolt::test::RequireLibraries();
  TempDir dir;
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    QSize size;  // empty: no picture
  };
  const std::vector<Case> cases = {
      {"plain.mp4", [](const std::string& APath) { mevolt::test::MakeVideoAudio(APath, 1.0); }, {85, 64}},
      {"odd size.avi",
       [](const std::string& APath) {
         mevolt::test::MakeFixture({.path = APath, .duration = 1.0, .video = {{.width = 99, .height = 57}}});
       },
       {111, 64}},
      // Pixels twice as wide as high: shown 320x120.
      {"anamorphic.mkv",
       [](const std::string& APath) {
         mevolt::test::MakeFixture(
             {.path = APath, .duration = 1.0, .video = {{.width = 160, .height = 120, .sample_aspect_ratio = {2, 1}}}});
       },
       {171, 64}},
      // Already as high as a thumbnail: nothing to scale.
      {"exact.mkv",
       [](const std::string& APath) {
         mevolt::test::MakeFixture({.path = APath, .duration = 1.0, .video = {{.width = 112, .height = 64}}});
       },
       {112, 64}},
      {"tall.png", [](const std::string& APath) { mevolt::test::MakePicture(APath, 50, 100); }, {32, 64}},
      {"sound.wav", [](const std::string& APath) { mevolt::test::MakeAudioOnly(APath, 1.0); }, {}},
      {"damaged.mp4", [](const std::string& APath) { MakeBrokenFile(APath); }, {}},
      {"missing.mkv", [](const std::string&) {}, {}},
  };
  TThumbnailMaker maker(64);
  Answers answers(maker);
  QStringList asked;
  for (const Case& c : cases) {
    c.make(dir.file(c.name));
    asked << Q(dir.file(c.name));
    maker.Request(asked.back());
  }
  EXPECT_EQ(maker.Pending(), static_cast<int>(cases.size()));
  ASSERT_TRUE(WaitUntil([&] { return maker.Pending() == 0; }, 120s));
  ASSERT_EQ(answers.List.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(answers.List[i].first, asked[static_cast<int>(i)]);
    if (cases[i].size.isValid()) {
      EXPECT_EQ(answers.List[i].second.size(), cases[i].size);
    } else {
      EXPECT_TRUE(answers.List[i].second.isNull());
    }
  }
}

TEST(ThumbnailMakerTest, APartOfAFileStillAnswersWithoutCrashOrHang) {
  mevolt::test::RequireLibraries();
  TempDir dir;
  const std::vector<std::string> containers = {"mp4", "mkv", "ts", "avi"};
  TThumbnailMaker maker(64);
  Answers answers(maker);
  for (const std::string& extension : containers) {
    mevolt::test::MakeVideoAudio(dir.file("whole." + extension), 2.0);
    CutInHalf(dir.file("whole." + extension), dir.file("half." + extension));
    maker.Request(Q(dir.file("half." + extension)));
  }
  ASSERT_TRUE(WaitUntil([&] { return maker.Pending() == 0; }, 120s));
  ASSERT_EQ(answers.List.size(), containers.size());
  // A stream that can be read from its start keeps its picture.
  EXPECT_FALSE(answers.List[2].second.isNull()) << "half.ts";
  for (const auto& [file, picture] : answers.List) {
    if (!picture.isNull()) {
      EXPECT_EQ(picture.height(), 64) << file.toStdString();
    }
  }
}

// The picture's frame number, read from the strip the generator draws.
int MarkerOf(const QImage& APicture) {
  const QImage rgb = APicture.convertToFormat(QImage::Format_RGB32);
  AVFrame frame{};
  frame.format = AV_PIX_FMT_BGR0;  // Format_RGB32 in memory on a little-endian machine
  frame.width = rgb.width();
  frame.height = rgb.height();
  frame.data[0] = const_cast<uint8_t*>(rgb.constBits());
  frame.linesize[0] = static_cast<int>(rgb.bytesPerLine());
  return mevolt::test::ReadFrameMarker(&frame);
}

TEST(ThumbnailMakerTest, ThePictureComesFromATenthIntoTheFileAtMostTenSeconds) {
  mevolt::test::RequireLibraries();
  TempDir dir;
  // 25 pictures a second, a key frame every 25: a tenth of 4 s is picture 10
  // (11 where the container counts the last picture's length in), behind a
  // key frame; a tenth of 120 s would be picture 300, but 10 s is 250.
  struct Case {
    double seconds;
    int marker;
  } cases[] = {{4.0, 10}, {120.0, 250 % 256}};
  mevolt::TFFDecoder decoder;
  const std::atomic<bool> go{false};
  for (const Case& c : cases) {
    const std::string path = dir.file("counted" + std::to_string(c.seconds) + ".mkv");
    mevolt::test::MakeFixture({.path = path, .duration = c.seconds, .video = {{.width = 160, .height = 120}},
                               .audio = {{.channels = 1}}});
    const QImage picture = MakeThumbnail(decoder, Q(path), 120, go);
    ASSERT_EQ(picture.size(), QSize(160, 120));
    EXPECT_NEAR(MarkerOf(picture), c.marker, 1) << c.seconds << " s";
  }
  // Asked to stop, it gives nothing.
  const std::atomic<bool> stop{true};
  EXPECT_TRUE(MakeThumbnail(decoder, Q(dir.file("counted4.000000.mkv")), 120, stop).isNull());
}

TEST(ThumbnailMakerTest, ClearDropsWhatWasAskedAndTheMakerGoesOnWithNewRequests) {
  mevolt::test::RequireLibraries();
  TempDir dir;
  mevolt::test::MakeVideoOnly(dir.file("a.mp4"), 1.0);
  mevolt::test::MakeVideoOnly(dir.file("b.mp4"), 1.0);
  TThumbnailMaker maker(64);
  Answers answers(maker);
  for (int i = 0; i < 200; ++i) maker.Request(Q(dir.file("a.mp4")));
  ASSERT_TRUE(WaitUntil([&] { return !answers.List.empty(); }, 60s));
  maker.Clear();
  EXPECT_EQ(maker.Pending(), 0);
  const size_t before = answers.List.size();
  ASSERT_LT(before, 200u);
  maker.Request(Q(dir.file("b.mp4")));
  ASSERT_TRUE(WaitUntil([&] { return maker.Pending() == 0; }, 60s));
  // Let anything that was still under way arrive, if it wrongly would.
  WaitUntil([] { return false; }, 300ms);
  ASSERT_EQ(answers.List.size(), before + 1);
  EXPECT_EQ(answers.List.back().first, Q(dir.file("b.mp4")));
  EXPECT_FALSE(answers.List.back().second.isNull());
}

TEST(ThumbnailMakerTest, ClosingWhileManyAreQueuedStopsAndDeliversNothingMore) {
  mevolt::test::RequireLibraries();
  TempDir dir;
  mevolt::test::MakeVideoAudio(dir.file("a.mkv"), 2.0);
  int answered = 0;
  {
    TThumbnailMaker maker(64);
    QObject::connect(&maker, &TThumbnailMaker::ThumbnailMade, [&] { ++answered; });
    for (int i = 0; i < 500; ++i) maker.Request(Q(dir.file("a.mkv")));
    WaitUntil([&] { return answered > 0; }, 60s);
  }
  const int atClose = answered;
  EXPECT_LT(atClose, 500);
  WaitUntil([] { return false; }, 200ms);
  EXPECT_EQ(answered, atClose);
}

}  // namespace
}  // namespace quorvane::test
