// Every output format of the application, with the option text its builder
// writes, converts a 2 s 640x360 25 fps H.264 + AAC source into a file that
// decodes completely with the codecs, size, rate and channels of its rule.
#include <cmath>

#include "app/common/option_builder.h"
#include "engine_transcode/transcode_support.h"

namespace mevolt::test {
namespace {

struct TFormatCase {
  const char* name;
  int format;  // position in the application's list of output formats
  int norm;    // position in its list of norms
  const char* video_codec;  // empty: audio only
  int width, height;
  double fps;
  const char* audio_codec;
  int sample_rate;  // 0: any
  int channels;
  // Dialog settings other than the defaults: the video bit rate (kbit/s) and
  // the start of a frame-size item; empty: the dialog's default.
  const char* video_bit_rate = "";
  const char* frame_size = "";
};

int FormatIndex(std::string_view AName) { return quorvane::OutputFormatPosition(AName); }

const std::string& Source640() {
  static std::mutex lock;
  static TempDir dir;
  static std::string path;
  std::lock_guard guard(lock);
  if (path.empty()) {
    path = dir.file("source.mp4");
    FixtureSpec spec{.path = path, .duration = 2.0};
    spec.video = {{.width = 640, .height = 360, .codec = "libx264"}};
    spec.audio = {{.codec = "aac"}};
    MakeFixture(spec);
  }
  return path;
}

void PrintTo(const TFormatCase& ACase, std::ostream* AOut) { *AOut << ACase.name; }

// The last lines of the log, to say why a conversion failed.
std::string LogTail(const TRunLogCapture& ALog) {
  const std::vector<std::string> lines = ALog.Lines();
  std::string text;
  for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); i++) text += lines[i] + "\n";
  return text;
}

class AppFormatTest : public EngineRunTest, public ::testing::WithParamInterface<TFormatCase> {};

TEST_P(AppFormatTest, BuilderTextConvertsToWhatTheFormatAsksFor) {
  const TFormatCase& c = GetParam();
  quorvane::TOptionSettings settings;
  settings.OutputFormat = c.format;
  settings.Norm = c.norm;
  settings.AudioCodec = 0;  // "Auto": the format's own choice
  settings.VideoCodec = 0;
  settings.OutPath = dir.path();
  if (*c.video_bit_rate) settings.VideoBitRate = c.video_bit_rate;
  for (size_t i = 0; *c.frame_size && i < settings.FrameSizeItems.size(); i++)
    if (settings.FrameSizeItems[i].rfind(c.frame_size, 0) == 0) settings.FrameSize = static_cast<int>(i);
  if (c.format == FormatIndex("3GP") && !lav::avcodec_find_encoder(AV_CODEC_ID_AMR_NB))
    GTEST_SKIP() << "the codec library has no AMR-NB encoder";
  const quorvane::TSourceFacts source{Source640(), "", true, 640, 360};
  const TOutputOptions o = quorvane::OutputOptions(settings, source);

  TRunLogCapture log;
  TRunTask task;
  ASSERT_GE(task.AddInput(source.FileName), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(o.FileName, o.Options), 0) << o.Options << ": " << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << o.Options << ": " << task.engine->FatalMessage() << "\n" << LogTail(log);

  const FileSummary out = ProbeFile(o.FileName, true);
  if (*c.video_codec) {
    const StreamSummary& v = out.Stream(AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(v.codec, c.video_codec);
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(v.height, c.height);
    const double fps = av_q2d(v.frame_rate);
    EXPECT_NEAR(fps, c.fps, 0.01);
    // A rate below the source's 25 fps is met by dropping pictures only once
    // they lag more than 1.1 periods behind: the output ends two pictures
    // after the source.
    const double tail = c.fps < 25 ? 2.0 : 0.0;
    EXPECT_NEAR(v.duration, 2.0 + tail / c.fps, 1.0 / c.fps + 1e-3);
    EXPECT_NEAR(double(v.decoded_frames), 2.0 * c.fps + tail, 1.0);
  } else {
    EXPECT_EQ(out.Count(AVMEDIA_TYPE_VIDEO), 0);
  }
  const StreamSummary& a = out.Stream(AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(a.codec, c.audio_codec);
  if (c.sample_rate) EXPECT_EQ(a.sample_rate, c.sample_rate);
  EXPECT_EQ(a.channels, c.channels);
  // One audio frame of the largest codecs is about 0.05 s.
  EXPECT_NEAR(a.duration, 2.0, 0.08);
  EXPECT_GT(a.decoded_samples, 0);
}

const double kNtsc = 30000.0 / 1001;
const double kIpod = 15000.0 / 1001;

INSTANTIATE_TEST_SUITE_P(
    Builder, AppFormatTest,
    ::testing::Values(
        TFormatCase{"MP4", FormatIndex("MP4"), 0, "h264", 640, 360, 25, "aac", 44100, 2},
        TFormatCase{"MKV", FormatIndex("MKV"), 0, "h264", 640, 360, 25, "vorbis", 44100, 2},
        TFormatCase{"AVI", FormatIndex("AVI"), 0, "mpeg4", 640, 360, 25, "mp3", 44100, 2},
        TFormatCase{"FLV", FormatIndex("FLV"), 0, "flv1", 640, 360, 25, "mp3", 44100, 2},
        TFormatCase{"OGG", FormatIndex("OGG"), 0, "theora", 640, 360, 25, "vorbis", 44100, 2},
        TFormatCase{"WebM", FormatIndex("WebM"), 0, "vp8", 640, 360, 25, "vorbis", 44100, 2},
        TFormatCase{"WMV", FormatIndex("WMV"), 0, "wmv2", 640, 360, 25, "wmav2", 44100, 2},
        TFormatCase{"3GP", FormatIndex("3GP"), 0, "h263", 128, 96, 25, "amr_nb", 8000, 1},
        TFormatCase{"PSP", FormatIndex("PSP"), 0, "mpeg4", 320, 240, kIpod, "aac", 24000, 2},
        TFormatCase{"iPod", FormatIndex("iPod"), 0, "mpeg4", 320, 240, kIpod, "aac", 44100, 2},
        // RealVideo 1 takes only sizes in multiples of 16.
        TFormatCase{"RM10", FormatIndex("RM10"), 0, "rv10", 320, 240, 25, "ac3", 44100, 2, "", "320x240"},
        TFormatCase{"RM20", FormatIndex("RM20"), 0, "rv20", 640, 360, 25, "ac3", 44100, 2},
        // The VCD norm fixes the video bit rate at 1150 kbit/s (minimum and
        // maximum): the dialog's own rate must be that.
        TFormatCase{"VCD", FormatIndex("VCD"), 0, "mpeg1video", 352, 288, 25, "mp2", 44100, 2, "1150"},
        TFormatCase{"VCD_PAL", FormatIndex("VCD"), 1, "mpeg1video", 352, 288, 25, "mp2", 44100, 2, "1150"},
        TFormatCase{"VCD_NTSC", FormatIndex("VCD"), 2, "mpeg1video", 352, 240, kNtsc, "mp2", 44100, 2, "1150"},
        TFormatCase{"DVD", FormatIndex("DVD"), 0, "mpeg2video", 720, 576, 25, "ac3", 48000, 2},
        TFormatCase{"DVD_PAL", FormatIndex("DVD"), 1, "mpeg2video", 720, 576, 25, "ac3", 48000, 2},
        TFormatCase{"DVD_NTSC", FormatIndex("DVD"), 2, "mpeg2video", 720, 480, kNtsc, "ac3", 48000, 2},
        TFormatCase{"MP3", FormatIndex("MP3"), 0, "", 0, 0, 0, "mp3", 44100, 2},
        TFormatCase{"WAV", FormatIndex("WAV"), 0, "", 0, 0, 0, "pcm_s16le", 44100, 2},
        TFormatCase{"AAC", FormatIndex("AAC"), 0, "", 0, 0, 0, "aac", 44100, 2},
        TFormatCase{"AC3", FormatIndex("AC3"), 0, "", 0, 0, 0, "ac3", 44100, 2},
        TFormatCase{"MP2", FormatIndex("MP2"), 0, "", 0, 0, 0, "mp2", 44100, 2},
        TFormatCase{"WMA", FormatIndex("WMA"), 0, "", 0, 0, 0, "wmav2", 44100, 2}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

// The luma of an RGB picture's pixel, as the video range conversion gives it.
double RgbLuma(const AVFrame& AFrame, int x, int y) {
  const uint8_t* p = AFrame.data[0] + y * AFrame.linesize[0] + x * 3;
  return 16 + (65.481 * p[0] + 128.553 * p[1] + 24.966 * p[2]) / 255;
}

// Mean difference between the watermark and the output picture's luma with
// the watermark's top-left corner at (AX, AY).
double WatermarkDifference(const AVFrame& AOut, const AVFrame& AMark, int AX, int AY) {
  double sum = 0;
  for (int y = 0; y < AMark.height; y++)
    for (int x = 0; x < AMark.width; x++)
      sum += std::fabs(AOut.data[0][(AY + y) * AOut.linesize[0] + AX + x] - RgbLuma(AMark, x, y));
  return sum / (AMark.width * AMark.height);
}

TEST_F(EngineTranscodeTest, WatermarkSitsTenPixelsFromTheRightAndTopEdges) {
  const std::string mark = dir.file("mark.png");
  MakePicture(mark, 64, 48);
  quorvane::TOptionSettings settings;
  settings.OutputFormat = FormatIndex("MKV");
  settings.VideoBitRate = "4000";  // clear enough to compare pixels
  settings.WaterMark = true;
  settings.WaterMarkFile = mark;
  settings.OutPath = dir.path();
  const quorvane::TSourceFacts source{Source640(), "", true, 640, 360};
  const TOutputOptions o = quorvane::OutputOptions(settings, source);
  ASSERT_NE(o.Options.find("overlay"), std::string::npos) << o.Options;

  TRunTask task;
  ASSERT_GE(task.AddInput(source.FileName), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(o.FileName, o.Options), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();

  lav::FramePtr out = FirstPicture(o.FileName);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->width, 640);
  // The picture decoded as packed RGB.
  lav::FramePtr picture = FirstPicture(mark);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->format, AV_PIX_FMT_RGB24);
  const int x = 640 - 10 - 64, y = 10;
  const double here = WatermarkDifference(*out, *picture, x, y);
  EXPECT_LT(here, 8.0);
  for (auto [dx, dy] : {std::pair{-6, 0}, std::pair{6, 0}, std::pair{0, -6}, std::pair{0, 6}})
    EXPECT_GT(WatermarkDifference(*out, *picture, x + dx, y + dy), 2 * here) << dx << "," << dy;
  EXPECT_EQ(ProbeFile(o.FileName, true).Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 50);
}

}  // namespace
}  // namespace mevolt::test
