// Decoding, filtering and encoding end to end: each output is read back
// completely and checked for its codecs, size, rate, channels and duration.
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "engine_transcode/transcode_support.h"

namespace mevolt::test {
namespace {

constexpr double kFrame = 1.0 / 25;

struct TEncodeCase {
  const char* name;
  const char* extension;
  const char* options;
  const char* video_codec;  // empty: no video stream expected
  const char* audio_codec;  // empty: no audio stream expected
};

class EncodeFormatTest : public EngineRunTest, public ::testing::WithParamInterface<TEncodeCase> {};

TEST_P(EncodeFormatTest, ConvertsAndTheOutputDecodesCompletely) {
  const TEncodeCase& c = GetParam();
  const std::string output = dir.file(std::string("out.") + c.extension);
  TRunLogCapture log;
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().ThreeSecondsMp4()), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, c.options), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();

  const FileSummary out = ProbeFile(output, true);
  if (*c.video_codec) {
    const StreamSummary& v = out.Stream(AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(v.codec, c.video_codec);
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.height, 240);
    EXPECT_NEAR(v.duration, 3.0, 2 * kFrame);
    EXPECT_EQ(v.decoded_frames, 75);
  }
  if (*c.audio_codec) {
    const StreamSummary& a = out.Stream(AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(a.codec, c.audio_codec);
    EXPECT_EQ(a.channels, 2);
    EXPECT_NEAR(a.duration, 3.0, 0.1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EncodeFormatTest,
    ::testing::Values(TEncodeCase{"mkv", "mkv", "", "h264", "vorbis"},
                      TEncodeCase{"mp4", "mp4", "-c:v libx264 -c:a aac", "h264", "aac"},
                      TEncodeCase{"avi", "avi", "-c:v mpeg4 -c:a libmp3lame", "mpeg4", "mp3"},
                      TEncodeCase{"wav", "wav", "", "", "pcm_s16le"},
                      TEncodeCase{"mp3", "mp3", "", "", "mp3"}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

TEST_F(EngineTranscodeTest, ForcedKeyFramesAreTheOnlyKeyFramesBesideTheFirst) {
  const std::string output = dir.file("out.avi");
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0) << task.engine->LastErrMsg();
  // A GOP longer than the file and no scene cuts: only forced key frames.
  ASSERT_GE(task.SetOutput(output, "-an -c:v mpeg4 -g 1000 -sc_threshold 1000000000 -force_key_frames 0.52,1.32"), 0)
      << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  const StreamSummary v = ProbeFile(output, true).Stream(AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(v.key_packets, 3);
  EXPECT_EQ(v.decoded_frames, 50);
}

TEST_F(EngineTranscodeTest, VstatsFileHasALinePerEncodedPicture) {
  const std::string output = dir.file("out.mkv"), stats = dir.file("vstats.txt");
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, "-an -c:v mpeg4 -vstats_file " + stats), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  std::ifstream in(stats);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    EXPECT_EQ(line.rfind("frame=", 0), 0u) << line;
    lines++;
  }
  EXPECT_EQ(lines, 50);
}

// The decoder's last pictures come out at the end of input, after the
// packets: each must still reach the encoder with its own time.
TEST_F(EngineTranscodeTest, PassthroughGivesTheLastPicturesTheirOwnTimes) {
  const std::string output = dir.file("out.crc");
  TRunLogCapture log;
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, "-an -c:v rawvideo -vsync passthrough -f framecrc"), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();

  // framecrc lines: stream, dts, pts, duration, size, checksum.
  std::ifstream in(output);
  std::string line;
  std::vector<long long> times;
  while (std::getline(in, line))
    if (line.rfind("0,", 0) == 0) times.push_back(std::stoll(line.substr(line.find(',', 2) + 1)));
  ASSERT_EQ(times.size(), 50u);
  for (size_t i = 0; i < times.size(); i++) EXPECT_EQ(times[i], static_cast<long long>(i)) << "picture " << i;
  EXPECT_FALSE(log.Contains("non monotonically increasing"));
}

// A looping input with -ss starts its first round there and every later
// round at the file's beginning, each after the one before.
TEST_F(EngineTranscodeTest, StreamLoopAfterAnInputSeekKeepsTimestampsRising) {
  const std::string output = dir.file("loop.mkv");
  TRunLogCapture log;
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4(), "-stream_loop 1 -ss 1"), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, "-c:v mpeg4 -c:a libvorbis"), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();

  const FileSummary out = ProbeFile(output, true);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 75);
  EXPECT_NEAR(out.Stream(AVMEDIA_TYPE_VIDEO).duration, 3.0, 2 * kFrame);
  EXPECT_NEAR(out.Stream(AVMEDIA_TYPE_AUDIO).duration, 3.0, 0.1);
  for (const TPacketTrack& t : ReadPacketTracks(output))
    EXPECT_TRUE(t.DtsStrictlyIncreasing()) << lav::av_get_media_type_string(t.type);
  EXPECT_FALSE(log.Contains("Non-monotonous DTS"));
}

struct TPictureCase {
  const char* name;
  const char* output;  // file name; its extension picks the format
  const char* options;
  const char* codec;
  int width;
};

class PictureInputTest : public EngineRunTest, public ::testing::WithParamInterface<TPictureCase> {};

TEST_P(PictureInputTest, SinglePictureConvertsToOnePicture) {
  const TPictureCase& c = GetParam();
  const std::string input = dir.file("in.png"), output = dir.file(c.output);
  MakePicture(input, 320, 240);
  TRunTask task;
  ASSERT_GE(task.AddInput(input), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, c.options), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  const StreamSummary v = ProbeFile(output, true).Stream(AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(v.codec, c.codec);
  EXPECT_EQ(v.width, c.width);
  EXPECT_EQ(v.decoded_frames, 1);
}

// A JPEG encoder at normal strictness takes full-range pictures only; a
// forced output rate (-r, or the disc norms) must keep the one picture.
INSTANTIATE_TEST_SUITE_P(Pictures, PictureInputTest,
                         ::testing::Values(TPictureCase{"mp4", "out.mp4", "", "h264", 320},
                                           TPictureCase{"jpg", "out.jpg", "", "mjpeg", 320},
                                           TPictureCase{"bmp", "out.bmp", "", "bmp", 320},
                                           TPictureCase{"forced_rate", "out.avi", "-r 25 -c:v mpeg4", "mpeg4", 320},
                                           TPictureCase{"dvd", "out.mpg", "-target pal-dvd", "mpeg2video", 720}),
                         [](const auto& AInfo) { return std::string(AInfo.param.name); });

}  // namespace
}  // namespace mevolt::test
