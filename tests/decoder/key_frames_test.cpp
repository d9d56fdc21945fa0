// Reading the key frames of a video stream without decoding it: from the
// container's index where it lists every frame in showing order, else from
// the packets, with the same answer either way.
#include <gtest/gtest.h>

#include "mevolt/decoder/key_frames.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace mevolt::test {
namespace {

struct TKeyFrameCase {
  const char* name;
  int max_b_frames;
  double start_time;
  bool from_index;
};

TEST(KeyFramesTest, EveryFrameIsListedInShowingOrderWithItsKeyFlag) {
  RequireLibraries();
  TempDir dir;
  const TKeyFrameCase cases[] = {
      {"plain.mp4", 0, 0.0, true},
      {"reordered.mp4", 2, 0.0, false},
      {"late.mkv", 2, 1.0, false},
  };
  for (const TKeyFrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureSpec spec{.path = dir.file(c.name), .duration = 2.0, .start_time = c.start_time};
    spec.video = {{.gop = 10, .max_b_frames = c.max_b_frames}};
    spec.audio = {{}};
    MakeFixture(spec);
    TVideoFrameTimes frames;
    std::string error;
    ASSERT_TRUE(ReadVideoFrameTimes(spec.path, frames, error)) << error;
    EXPECT_EQ(frames.FromIndex, c.from_index);
    EXPECT_EQ(frames.AudioStreams, 1);
    ASSERT_EQ(frames.Pts.size(), 50u);
    // Times from the file's start, whatever the first frame's timestamp;
    // the audio's encoder delay may begin the file a little before the video.
    EXPECT_GE(frames.Microseconds(0), 0);
    EXPECT_LT(frames.Microseconds(0), 50000);
    for (size_t i = 0; i < frames.Pts.size(); i++) {
      EXPECT_EQ(frames.Key[i] != 0, i % 10 == 0) << "frame " << i;
      EXPECT_NEAR(frames.Microseconds(i) - frames.Microseconds(0), static_cast<int64_t>(i) * 40000, 1000)
          << "frame " << i;
    }
  }
}

TEST(KeyFramesTest, AFileWithoutVideoIsNamedWithTheReason) {
  RequireLibraries();
  TempDir dir;
  MakeAudioOnly(dir.file("tone.wav"), 0.5);
  const struct {
    std::string file;
    const char* reason;
  } cases[] = {{dir.file("tone.wav"), "the file has no video stream"},
               {dir.file("missing.mp4"), "No such file or directory"}};
  for (const auto& c : cases) {
    TVideoFrameTimes frames;
    std::string error;
    EXPECT_FALSE(ReadVideoFrameTimes(c.file, frames, error));
    EXPECT_EQ(error.rfind(c.file + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace mevolt::test
