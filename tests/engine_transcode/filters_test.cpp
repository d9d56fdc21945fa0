// Filters on the way from decoder to encoder: the -vf filters the application
// uses, checked on the pixels of a lossless output, and the options that the
// engine turns into filters or encoder settings (-vol, -r, -aspect, -ac/-ar,
// bit rates, the frame limit).
#include <algorithm>
#include <cmath>

#include "engine_transcode/transcode_support.h"
#include "support/engine_test_access.h"

namespace mevolt::test {
namespace {

// Converts the 2 s 320x240 source with the options; fails the test when the
// task does not finish.
void Convert(const std::string& AInput, const std::string& AOutput, const std::string& AOptions,
             const std::string& AInputOptions = std::string()) {
  TRunTask task;
  ASSERT_GE(task.AddInput(AInput, AInputOptions), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(AOutput, AOptions), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << AOptions << ": " << task.engine->FatalMessage();
}

uint8_t Luma(const AVFrame& AFrame, int x, int y) { return AFrame.data[0][y * AFrame.linesize[0] + x]; }

// Checks of the first output picture against the first source picture.
using TPictureCheck = void (*)(const AVFrame& AOut, const AVFrame& ASource);

void SameMarkers(const AVFrame&, const AVFrame&) {}
void BlackBorder(const AVFrame& AOut, const AVFrame&) {
  EXPECT_LE(Luma(AOut, 0, 0), 17);
  EXPECT_LE(Luma(AOut, AOut.width - 1, AOut.height - 1), 17);
}
void NoChroma(const AVFrame& AOut, const AVFrame&) {
  for (int plane = 1; plane <= 2; plane++)
    for (int y = 0; y < AOut.height / 2; y += 7)
      for (int x = 0; x < AOut.width / 2; x += 7) ASSERT_NEAR(AOut.data[plane][y * AOut.linesize[plane] + x], 128, 1);
}
void RowsReversed(const AVFrame& AOut, const AVFrame& ASource) {
  for (int x = 0; x < AOut.width; x++) ASSERT_EQ(Luma(AOut, x, 0), Luma(ASource, x, ASource.height - 1)) << x;
}
void ColumnsReversed(const AVFrame& AOut, const AVFrame& ASource) {
  for (int x = 0; x < AOut.width; x++) ASSERT_EQ(Luma(AOut, x, 0), Luma(ASource, ASource.width - 1 - x, 0)) << x;
}
void Negated(const AVFrame& AOut, const AVFrame& ASource) {
  // Every luma value v becomes 255 - v.
  EXPECT_NEAR(MeanLuma(AOut) + MeanLuma(ASource), 255.0, 1.0);
}

struct TVfCase {
  const char* name;
  const char* vf;
  int width, height;
  bool keeps_markers;  // the picture's frame index can still be read
  TPictureCheck check;
};

void PrintTo(const TVfCase& ACase, std::ostream* AOut) { *AOut << ACase.vf; }

class VideoFilterTest : public EngineRunTest, public ::testing::WithParamInterface<TVfCase> {};

TEST_P(VideoFilterTest, FilterShapesEveryPicture) {
  const TVfCase& c = GetParam();
  const std::string& input = TRunFixtures::Get().BFramesMp4();
  const std::string output = dir.file("out.mkv");
  Convert(input, output, std::string("-an -c:v ffv1 -vf ") + c.vf);

  const FileSummary out = ProbeFile(output, true);
  const StreamSummary& v = out.Stream(AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(v.width, c.width);
  EXPECT_EQ(v.height, c.height);
  EXPECT_EQ(v.decoded_frames, 50);
  if (c.keeps_markers) {
    ASSERT_EQ(v.markers.size(), 50u);
    for (int i = 0; i < 50; i++) ASSERT_EQ(v.markers[i], i) << "pictures in order, none lost or repeated";
  }
  lav::FramePtr source = FirstPicture(input);
  lav::FramePtr first = FirstPicture(output);
  ASSERT_TRUE(source && first);
  c.check(*first, *source);
}

INSTANTIATE_TEST_SUITE_P(
    Vf, VideoFilterTest,
    ::testing::Values(TVfCase{"scale", "scale=160:120", 160, 120, true, SameMarkers},
                      TVfCase{"crop", "crop=200:100:60:40", 200, 100, false, SameMarkers},
                      TVfCase{"pad", "pad=400:300:40:30", 400, 300, false, BlackBorder},
                      TVfCase{"hue", "hue=s=0", 320, 240, true, NoChroma},
                      TVfCase{"rotate", "rotate=PI/6", 320, 240, false, BlackBorder},
                      TVfCase{"vflip", "vflip", 320, 240, false, RowsReversed},
                      TVfCase{"hflip", "hflip", 320, 240, false, ColumnsReversed},
                      TVfCase{"yadif", "yadif", 320, 240, true, SameMarkers},
                      TVfCase{"negate", "negate", 320, 240, false, Negated},
                      TVfCase{"chain", "\"scale=640:480,hflip,hflip\"", 640, 480, true, SameMarkers}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

TEST_F(EngineTranscodeTest, SimpleGraphWithTwoOutputsIsRefusedWithItsCounts) {
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0);
  ASSERT_GE(task.SetOutput(dir.file("out.mkv"), "-an -vf split"), 0) << task.engine->LastErrMsg();
  TRunLogCapture log;
  task.Run();
  EXPECT_FALSE(task.engine->Finished());
  EXPECT_TRUE(log.Contains("was expected to have exactly 1 input and 1 output. However, it had 1 input(s) and >1 "
                           "output(s)."));
  EXPECT_NE(task.engine->FatalMessage().find("Error opening filters!"), std::string::npos) << task.engine->FatalMessage();
}

// -filter_threads sets the threads of the simple graphs (over the encoder's
// -threads); -noauto_conversion_filters leaves the graph without the
// conversions it would insert, so that a format step the chain does not
// make itself fails the graph, and one that it makes still works.
TEST_F(EngineTranscodeTest, FilterThreadsAndAutoConversionReachTheGraph) {
  const struct {
    const char* options;
    bool finishes;
    int threads;  // of the graph while it runs; -1: not checked
  } cases[] = {
      {"-an -c:v mpeg4 -filter_threads 3 -threads 2", true, 3},
      {"-an -c:v mpeg4 -threads 2", true, 2},
      {"-an -c:v mpeg4 -vf format=yuv444p -noauto_conversion_filters", false, -1},
      {"-an -c:v mpeg4 -vf \"scale,format=yuv420p\" -noauto_conversion_filters", true, -1},
      {"-an -c:v mpeg4 -vf format=yuv444p -auto_conversion_filters", true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    TRunTask task;
    ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0);
    ASSERT_GE(task.SetOutput(dir.file("out.mkv"), c.options), 0) << task.engine->LastErrMsg();
    // The graph is freed with the run: its threads are read while a picture leaves it.
    int threads = -1;
    TCustomFFmpeg::TFrameHooks hooks = task.engine->FrameHooks();
    hooks.OutputFrame = [&](TObject*, AVFrame*, int32_t, int32_t, int32_t, int32_t, int64_t) {
      const auto& graphs = TCustomFFmpegTestAccess::Filtergraphs(*task.engine);
      if (threads < 0 && graphs.size() == 1 && graphs[0]->graph) threads = graphs[0]->graph->nb_threads;
    };
    task.engine->SetFrameHooks(hooks);
    task.Run();
    EXPECT_EQ(task.engine->Finished(), c.finishes) << task.engine->FatalMessage();
    if (!c.finishes)
      EXPECT_NE(task.engine->FatalMessage().find("automatic conversion is disabled"), std::string::npos)
          << task.engine->FatalMessage();
    if (c.threads >= 0) EXPECT_EQ(threads, c.threads);
  }
}

// -bitexact on an output leaves out of the file what names the libraries'
// versions (the muxer's and the encoder's tags).
TEST_F(EngineTranscodeTest, BitexactLeavesTheLibraryVersionsOut) {
  const std::string input = dir.file("tone.wav");
  MakeAudioOnly(input, 0.5);
  for (const bool bitexact : {false, true}) {
    SCOPED_TRACE(bitexact ? "-bitexact" : "without");
    const std::string output = dir.file(bitexact ? "exact.wav" : "plain.wav");
    Convert(input, output, bitexact ? "-bitexact" : "");
    const FileSummary out = ProbeFile(output);
    const bool tagged = std::any_of(out.metadata.begin(), out.metadata.end(),
                                    [](const auto& ATag) { return ATag.first == "encoder"; });
    EXPECT_EQ(tagged, !bitexact);
  }
}

TEST_F(EngineTranscodeTest, VolumeOf512DoublesTheAmplitude) {
  const std::string input = dir.file("tone.wav");
  FixtureSpec spec{.path = input, .duration = 1.0};
  spec.audio = {{.amplitude = 0.25}};
  MakeFixture(spec);
  const std::string output = dir.file("out.wav");
  Convert(input, output, "-vol 512");
  const double gain_db = 20 * std::log10(ProbeFile(output, true).Stream(AVMEDIA_TYPE_AUDIO).peak /
                                         ProbeFile(input, true).Stream(AVMEDIA_TYPE_AUDIO).peak);
  EXPECT_NEAR(gain_db, 6.02, 1.0);
}

TEST_F(EngineTranscodeTest, OutputRateGivesThatRateAndItsFrameCount) {
  const std::string output = dir.file("out.mp4");
  Convert(TRunFixtures::Get().BFramesMp4(), output, "-r 10 -c:a aac");
  const StreamSummary v = ProbeFile(output, true).Stream(AVMEDIA_TYPE_VIDEO);
  EXPECT_NEAR(av_q2d(v.frame_rate), 10.0, 0.01);
  // Pictures are dropped only once they lag more than 1.1 periods behind:
  // the 50 source pictures give 22, two more than the source's 2 s.
  EXPECT_EQ(v.decoded_frames, 22);
  EXPECT_NEAR(v.duration, 2.2, 0.01);
}

TEST_F(EngineTranscodeTest, AspectOptionSetsTheDisplayAspect) {
  const std::string output = dir.file("out.mp4");
  Convert(TRunFixtures::Get().BFramesMp4(), output, "-aspect 16:9 -an");
  EXPECT_NEAR(DisplayAspect(output), 16.0 / 9, 0.01);
  EXPECT_EQ(ProbeFile(output).Stream(AVMEDIA_TYPE_VIDEO).width, 320);
}

TEST_F(EngineTranscodeTest, ChannelsAndRateOptionsResample) {
  const std::string output = dir.file("out.wav");
  Convert(TRunFixtures::Get().BFramesMp4(), output, "-ac 1 -ar 22050");
  const StreamSummary a = ProbeFile(output, true).Stream(AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(a.channels, 1);
  EXPECT_EQ(a.sample_rate, 22050);
  EXPECT_NEAR(double(a.decoded_samples) / 22050, 2.0, 0.05);
}

TEST_F(EngineTranscodeTest, FrameLimitWritesExactlyThatManyPictures) {
  const std::string output = dir.file("out.mkv");
  Convert(TRunFixtures::Get().BFramesMp4(), output, "-frames:v 10 -an");
  EXPECT_EQ(ProbeFile(output, true).Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 10);
}

TEST_F(EngineTranscodeTest, BitRatesLandNearWhatWasAsked) {
  const std::string input = dir.file("ten.mp4");
  FixtureSpec spec{.path = input, .duration = 10.0};
  spec.video = {{.codec = "libx264"}};
  spec.audio = {{.codec = "aac"}};
  MakeFixture(spec);
  const std::string output = dir.file("out.mp4");
  // The generated pictures are simple: far above 100 kbit/s the encoder
  // needs fewer bits than it is given.
  Convert(input, output, "-c:v libx264 -b:v 100k -c:a aac -b:a 96k");
  EXPECT_NEAR(StreamBitRate(output, AVMEDIA_TYPE_VIDEO), 100000, 20000);
  EXPECT_NEAR(StreamBitRate(output, AVMEDIA_TYPE_AUDIO), 96000, 19200);
}

TEST_F(EngineTranscodeTest, RotatedInputIsTurnedUprightByDefault) {
  // A copy whose track is tagged to be shown turned by 90 degrees.
  const std::string rotated = dir.file("rotated.mkv");
  Convert(TRunFixtures::Get().BFramesMp4(), rotated, "-c copy -metadata:s:v rotate=90");
  const std::string output = dir.file("out.mkv"), kept = dir.file("kept.mkv");
  Convert(rotated, output, "-an -c:v ffv1");
  Convert(rotated, kept, "-an -c:v ffv1", "-autorotate 0");
  const StreamSummary v = ProbeFile(output).Stream(AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(v.width, 240);
  EXPECT_EQ(v.height, 320);
  EXPECT_EQ(ProbeFile(kept).Stream(AVMEDIA_TYPE_VIDEO).width, 320);
}

TEST_F(EngineTranscodeTest, OutputStartAndDurationCutThePicturesAndTheSound) {
  const std::string output = dir.file("out.mkv");
  Convert(TRunFixtures::Get().BFramesMp4(), output, "-ss 0.6 -t 1 -c:v ffv1 -c:a flac");
  const FileSummary out = ProbeFile(output, true);
  const StreamSummary& v = out.Stream(AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(v.decoded_frames, 25);
  ASSERT_FALSE(v.markers.empty());
  EXPECT_EQ(v.markers.front(), 15) << "the first picture at 0.6 s";
  EXPECT_NEAR(double(out.Stream(AVMEDIA_TYPE_AUDIO).decoded_samples) / 44100, 1.0, 0.03);
}

TEST_F(EngineTranscodeTest, AudioSyncIsForwardedToTheResamplerStartingAtZero) {
  const std::string output = dir.file("out.wav");
  TRunLogCapture log;
  Convert(TRunFixtures::Get().BFramesMp4(), output, "-vn -async 1");
  EXPECT_TRUE(log.Contains("-async is forwarded to lavfi similarly to -af aresample=async=1:first_pts=0."));
  EXPECT_NEAR(double(ProbeFile(output, true).Stream(AVMEDIA_TYPE_AUDIO).decoded_samples) / 44100, 2.0, 0.05);
}

}  // namespace
}  // namespace mevolt::test
