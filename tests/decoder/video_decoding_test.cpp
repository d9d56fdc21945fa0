// Pictures: decoding in order to the very last picture, seeking, stepping
// back, key frames, still pictures, the picture filter and bitmaps.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "decoder/decoder_fixtures.h"
#include "mevolt/decoder/ff_decoder.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace mevolt::test {
namespace {

constexpr int64_t kFrameUs = 40000;  // 25 pictures per second
constexpr int kPictures = 150;       // 6 s

// The generated frame index drawn into the current picture.
int Marker(const TFFDecoder& d) { return ReadFrameMarker(d.FrameInfo().Frame); }

// Each test opens the MP4 fixture first, so it starts at the file's beginning: 150 pictures of 320
// × 240, with a key frame every 50.
class DecoderVideo : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(d.LoadFile(Fixtures().mp4)) << d.LastErrMsg(); }

  // Seeks and decodes forward to the first picture at or after ATarget.
  void GoTo(int64_t ATarget) {
    // A seek may land before ATarget, so decoding goes on until the picture's time reaches it.
    ASSERT_TRUE(d.Seek(ATarget, {})) << d.LastErrMsg();
    ASSERT_TRUE(d.Decode(-1)) << d.LastErrMsg();
    while (d.FrameInfo().PTS < ATarget) ASSERT_TRUE(d.Decode(-1)) << d.LastErrMsg();
  }

  TFFDecoder d;
};

// Times are n × 40000 µs from 0, markers count 0 to 149, and pictures 0, 50 and 100 are the only
// key frames.
TEST_F(DecoderVideo, DecodingFromTheStartReturnsEveryPictureInOrderToTheLast) {
  int n = 0;
  int64_t last = INT64_MIN;
  while (d.Decode(-1)) {
    const TFrameInfo& p = d.FrameInfo();
    EXPECT_TRUE(p.Ready);
    EXPECT_EQ(Marker(d), n);
    EXPECT_GT(p.PTS, last) << "picture " << n;
    EXPECT_EQ(p.PTS, n * kFrameUs);
    EXPECT_EQ(p.IsKeyFrame, n % 50 == 0) << "picture " << n;
    EXPECT_EQ(p.Width, 320);
    EXPECT_EQ(p.StreamIndex, 0);
    last = p.PTS;
    ++n;
  }
  EXPECT_EQ(n, kPictures);
  EXPECT_TRUE(d.Eof());
  // Once the stream has ended, further decodes keep failing with the same message.
  EXPECT_EQ(d.LastErrMsg(), "TFFDecoder.Decode() for video: stream eof reached.");
  EXPECT_FALSE(d.Decode(-1));
  EXPECT_EQ(d.LastErrMsg(), "TFFDecoder.Decode() for video: stream eof reached.");
}

TEST_F(DecoderVideo, SeekThenDecodeForwardReachesTheFirstPictureAtOrAfterTheTarget) {
  // The targets fall before, on and after picture times. They include jumps backwards and the last
  // picture, at 5.96 s.
  const int64_t targets[] = {0, 1000000, 2020000, 3990000, 1960000, 5960000, 40000};
  for (int64_t target : targets) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(d.Seek(target, {})) << d.LastErrMsg();
    ASSERT_TRUE(d.Decode(-1)) << d.LastErrMsg();
    // The seek lands on a key frame at or before the target.
    EXPECT_TRUE(d.FrameInfo().IsKeyFrame);
    EXPECT_LE(d.FrameInfo().PTS, target);
    while (d.FrameInfo().PTS < target) ASSERT_TRUE(d.Decode(-1));
    // Rounds up to the first picture at or after the target. For example, 2020000 gives (2020000 +
    // 39999) / 40000 = 51, at 2040000 µs.
    const int expected = static_cast<int>((target + kFrameUs - 1) / kFrameUs);
    EXPECT_EQ(Marker(d), expected);
    EXPECT_EQ(d.FrameInfo().PTS, expected * kFrameUs);
  }
}

TEST_F(DecoderVideo, SeekingDecodesToTheEndAgainAfterTheEnd) {
  while (d.Decode(-1)) {
  }
  ASSERT_TRUE(d.Eof());
  // A seek after the end clears the end-of-stream state.
  ASSERT_TRUE(d.Seek(5000000, {}));
  EXPECT_FALSE(d.Eof());
  int n = 0;
  while (d.Decode(-1)) ++n;
  EXPECT_EQ(n, kPictures - 100);  // from the key frame at 4 s
}

TEST_F(DecoderVideo, DecodePreviousFrameReturnsThePictureJustBefore) {
  // Picture 60 lies inside the GOP that starts at key frame 50, ten pictures after it.
  GoTo(60 * kFrameUs);
  ASSERT_EQ(Marker(d), 60);
  ASSERT_TRUE(d.DecodePreviousFrame(-1)) << d.LastErrMsg();
  EXPECT_EQ(Marker(d), 59);
  EXPECT_EQ(d.FrameInfo().PTS, 59 * kFrameUs);
  ASSERT_TRUE(d.DecodePreviousFrame(-1));
  EXPECT_EQ(Marker(d), 58);

  // Across a key frame: from the GOP's first picture into the previous GOP.
  GoTo(50 * kFrameUs);
  ASSERT_TRUE(d.DecodePreviousFrame(-1)) << d.LastErrMsg();
  EXPECT_EQ(Marker(d), 49);
  // And forward again by one decode.
  ASSERT_TRUE(d.Decode(-1));
  EXPECT_EQ(Marker(d), 50);
}

// At picture 0 there is nothing before it; the call still succeeds and the current picture stays.
TEST_F(DecoderVideo, DecodePreviousFrameAtTheFirstPictureKeepsIt) {
  ASSERT_TRUE(d.Decode(-1));
  ASSERT_EQ(Marker(d), 0);
  ASSERT_TRUE(d.DecodePreviousFrame(-1)) << d.LastErrMsg();
  EXPECT_EQ(Marker(d), 0);
}

TEST_F(DecoderVideo, KeyFrameSteps) {
  GoTo(10 * kFrameUs);
  // From picture 10, the next key frame is 50.
  ASSERT_TRUE(d.DecodeNextKeyFrame(-1)) << d.LastErrMsg();
  EXPECT_EQ(Marker(d), 50);
  EXPECT_TRUE(d.FrameInfo().IsKeyFrame);

  GoTo(75 * kFrameUs);
  // From 75 the previous key frame is 50. From 50 itself, the next step back goes to 0, not to 50
  // again.
  ASSERT_TRUE(d.DecodePreviousKeyFrame(-1)) << d.LastErrMsg();
  EXPECT_EQ(Marker(d), 50);
  ASSERT_TRUE(d.DecodePreviousKeyFrame(-1)) << d.LastErrMsg();
  EXPECT_EQ(Marker(d), 0);
}

// The transport stream fixture is run to its end first, so the byte seek must also clear the end
// state.
TEST(DecoderByteSeek, PassesThePositionAndReportsFailuresInBytes) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fixtures().ts));
  while (d.Decode(-1)) {
  }
  ASSERT_TRUE(d.Seek(0, {sfByte})) << d.LastErrMsg();
  EXPECT_EQ(d.Position(), 0);
  ASSERT_TRUE(d.Decode(-1));
  EXPECT_EQ(Marker(d), 0);

  // The MP4 reader has no byte seeking.
  ASSERT_TRUE(d.LoadFile(Fixtures().mp4));
  // A failed byte seek names the position in bytes in its message.
  EXPECT_FALSE(d.Seek(4096, {sfByte}));
  EXPECT_EQ(d.LastErrMsg(), "TFFDecoder.Seek(): could not seek to position 4096 bytes");
}

TEST_F(DecoderVideo, BitmapsOfTheCurrentPicture) {
  TBitmap bitmap;
  // Before any decode there is no picture, so there is no bitmap and no DIB pointer.
  EXPECT_FALSE(d.CopyToBitmap(bitmap));
  EXPECT_EQ(d.LastErrMsg(), "picture not ready, please decode first");
  EXPECT_EQ(d.GetBitmapPtr(), nullptr);

  ASSERT_TRUE(d.Decode(-1));
  ASSERT_TRUE(d.CopyToBitmap(bitmap)) << d.LastErrMsg();
  EXPECT_EQ(bitmap.Width(), 320);
  EXPECT_EQ(bitmap.Height(), 240);
  EXPECT_EQ(bitmap.BitsPixel(), 32);
  // 320 pixels × 4 bytes = 1280 at the default 32 bits; at 24 bits below, 320 × 3 = 960.
  EXPECT_EQ(bitmap.BytesPerLine(), 1280);

  d.SetBitmapBitsPixel(24);
  ASSERT_TRUE(d.CopyToBitmap(bitmap));
  EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
  EXPECT_EQ(bitmap.BytesPerLine(), 960);
  const TDIB* dib = d.GetBitmapPtr();
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->Width, 320);
  EXPECT_EQ(dib->BytesPerRow, 960);
  EXPECT_EQ(dib->BitsPixel, 24);
}

TEST_F(DecoderVideo, PictureFilterAppliesAndFailuresDeliverUnfilteredPictures) {
  // The filter halves both sides, from 320 × 240 to 160 × 120, and skips no pictures: the first
  // marker is still 0.
  d.SetVideoFilters("scale=160:120");
  ASSERT_TRUE(d.Decode(-1)) << d.LastErrMsg();
  EXPECT_EQ(d.FrameInfo().Width, 160);
  EXPECT_EQ(d.FrameInfo().Height, 120);
  EXPECT_EQ(Marker(d), 0);

  {
    LogCapture log;
    // An unknown filter logs the configuration error, yet the next picture, marker 1, still comes,
    // unfiltered and at full width.
    d.SetVideoFilters("no_such_filter");
    ASSERT_TRUE(d.Decode(-1));
    EXPECT_EQ(d.FrameInfo().Width, 320);
    EXPECT_EQ(Marker(d), 1);
    EXPECT_GE(log.Count("Error while configuring the filtergraph"), 1);
  }
  // An empty filter string removes filtering.
  d.SetVideoFilters("");
  ASSERT_TRUE(d.Decode(-1));
  EXPECT_EQ(d.FrameInfo().Width, 320);
  EXPECT_EQ(Marker(d), 2);
}

TEST(DecoderStartOffset, TimesCountFromTheStreamsStart) {
  TempDir dir;
  for (const char* ext : {"mp4", "mkv", "ts"}) {
    SCOPED_TRACE(ext);
    // Each stream begins 10 s into the file, in three containers, with a key frame every 25
    // pictures, that is every second.
    FixtureSpec spec{.path = dir.file(std::string("late.") + ext), .duration = 3.0, .start_time = 10.0};
    spec.video = {{.gop = 25}};
    MakeFixture(spec);
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(spec.path)) << d.LastErrMsg();
    // StartTime is in microseconds, so it reads about 10 s, while picture times count from it and
    // start near 0.
    EXPECT_NEAR(d.FileStreamInfo().StartTime / 1e6, 10.0, 0.05);
    ASSERT_TRUE(d.Decode(-1));
    EXPECT_EQ(Marker(d), 0);
    EXPECT_NEAR(d.FrameInfo().PTS / 1e6, 0.0, 0.05);
    // Seek times count from the start as well.
    ASSERT_TRUE(d.Seek(1000000, {})) << d.LastErrMsg();
    ASSERT_TRUE(d.Decode(-1));
    while (d.FrameInfo().PTS < 1000000) ASSERT_TRUE(d.Decode(-1));
    // 1 s at 25 pictures per second is picture 25.
    EXPECT_EQ(Marker(d), 25);
  }
}

TEST(DecoderStillPicture, ReturnsItsPictureAgainAndRefusesSeeks) {
  TFFDecoder d;
  // Opens a PNG with the image2 reader as one still picture.
  ASSERT_TRUE(d.LoadFile(Fixtures().png, "image2")) << d.LastErrMsg();
  EXPECT_EQ(d.FormatName(), "image2");
  ASSERT_TRUE(d.Decode(-1)) << d.LastErrMsg();
  EXPECT_EQ(d.FrameInfo().Width, 320);
  EXPECT_EQ(d.FrameInfo().Height, 240);
  EXPECT_EQ(Marker(d), 0);
  // Decoding again returns a ready picture instead of ending.
  ASSERT_TRUE(d.Decode(-1));
  EXPECT_TRUE(d.FrameInfo().Ready);
  // Seeking is refused for this reader, with the format's name in the message.
  EXPECT_FALSE(d.Seek(0, {}));
  EXPECT_EQ(d.LastErrMsg(), "\"image2\" format cannot to be seeked.");
  TBitmap bitmap;
  EXPECT_TRUE(d.CopyToBitmap(bitmap));
}

TEST(DecoderDamagedInput, TruncatedStreamDecodesWhatIsThereAndEnds) {
  TempDir dir;
  const std::string ts = dir.file("half.ts");
  {
    std::ifstream in(Fixtures().ts, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The copy keeps a little over half the bytes, so the stream ends partway through.
    std::ofstream(ts, std::ios::binary) << bytes.substr(0, bytes.size() / 2 + 77);
  }
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(ts)) << d.LastErrMsg();
  int pictures = 0;
  while (d.Decode(-1)) ++pictures;
  // Only some of the 150 pictures can be decoded, and decoding then stops at end of stream.
  EXPECT_GT(pictures, 5);
  EXPECT_LT(pictures, 25);
  EXPECT_TRUE(d.Eof());
  int blocks = 0;
  // After a seek back to the start, audio still decodes from the same truncated file.
  ASSERT_TRUE(d.Seek(0, {}));
  while (d.DecodeAudio(-1)) ++blocks;
  EXPECT_GT(blocks, 0);
}

TEST(DecoderDamagedInput, CorruptedFilesNeverCrashOrHang) {
  const DecoderFixtures& f = Fixtures();
  TempDir dir;
  // A fixed seed makes the damage the same on every run.
  std::mt19937 gen(7);
  int loaded = 0;
  for (const std::string& source : {f.mkv, f.ts, f.avi, f.mp3}) {
    std::ifstream in(source, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int round = 0; round < 4; ++round) {
      std::string bytes = original;
      // Damage spread over the file, and a cut at a random place.
      for (int i = 0; i < 40; ++i) bytes[gen() % bytes.size()] = static_cast<char>(gen());
      bytes.resize(bytes.size() / 2 + gen() % (bytes.size() / 2));
      const std::string path = dir.file("damaged-" + std::to_string(round) + std::filesystem::path(source).filename().string());
      std::ofstream(path, std::ios::binary) << bytes;
      SCOPED_TRACE(path);

      TFFDecoder d;
      // A file that does not load must say why, and is then skipped.
      if (!d.LoadFile(path)) {
        EXPECT_FALSE(d.LastErrMsg().empty());
        continue;
      }
      ++loaded;
      EXPECT_FALSE(d.FileInfoText().empty());
      TBitmap bitmap;
      // Decodes at most 1000 pictures per file, and only while a video stream exists. Every tenth
      // ready picture is also converted to a bitmap.
      for (int i = 0; i < 1000 && d.VideoStreamCount() > 0 && d.Decode(-1); ++i) {
        if (i % 10 == 0 && d.FrameInfo().Ready) d.CopyToBitmap(bitmap);
      }
      if (d.AudioStreamCount() > 0) {
        d.Seek(0, {});
        for (int i = 0; i < 1000 && d.DecodeAudio(-1); ++i) {
        }
      }
      // Seeking to 0.5 s and stepping back runs the seek paths on damaged data. Their results are
      // ignored; only a crash or a hang fails the test.
      if (d.VideoStreamCount() > 0 && d.Seek(500000, {})) {
        d.Decode(-1);
        d.DecodePreviousFrame(-1);
      }
    }
  }
  // More than 4 of the 16 damaged files (4 sources × 4 rounds) must still load, so the damage does
  // not simply make every load fail.
  EXPECT_GT(loaded, 4);
}

}  // namespace
}  // namespace mevolt::test
