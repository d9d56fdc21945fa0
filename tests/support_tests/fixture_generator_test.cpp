// The fixture generator writes the media every other test starts from, so
// each file must hold exactly the streams, codecs, durations and content it
// was asked for, read back through the libraries.
#include "support/fixture_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/test_env.h"

namespace mevolt::test {
namespace {

// Also the tolerance for file and audio-stream start times and durations, and, scaled by the
// sample rate, for decoded sample counts: at 44100 Hz that is 2205 samples either way.
constexpr double kAudioSlack = 0.05;  // seconds: one codec frame plus encoder priming

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string rather
// than an error, which the size check in SameSpecGivesTheSameBytes catches.
std::string ReadBytes(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// SetUp runs RequireLibraries before every test body, and dir_ gives each test its own TempDir,
// whose file() builds the paths the fixtures are written to.
class FixtureGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override { RequireLibraries(); }
  TempDir dir_;
};

// ------------------------------------------------------------ containers

struct Expected {
  // Positional initialisers fill type, codec, width, height, then frame_rate, so
  // {AVMEDIA_TYPE_VIDEO, "h264", 320, 240} keeps frame_rate at 25/1, and every audio field stays
  // at zero.
  AVMediaType type;
  const char* codec;
  int width = 0, height = 0;                       // video
  AVRational frame_rate{25, 1};                    // video
  int sample_rate = 0, channels = 0;               // audio
  AVSampleFormat sample_fmt = AV_SAMPLE_FMT_NONE;  // audio, NONE: not checked
};

struct ContainerCase {
  const char* file;
  std::vector<VideoStreamSpec> video;  // both empty: the container's usual streams
  std::vector<AudioStreamSpec> audio;
  // One entry per stream, in the order the probe reports them; they are compared index by index.
  std::vector<Expected> expected;
};

// The frame rate is left at its default of 25/1, so one second gives 25 frames.
const Expected kVideo320{AVMEDIA_TYPE_VIDEO, "h264", 320, 240};
// Defaults to 44100 Hz stereo; sample_fmt stays NONE, so the decoded sample format is not
// compared.
Expected Audio(const char* ACodec, int ARate = 44100, int AChannels = 2) {
  return {.type = AVMEDIA_TYPE_AUDIO, .codec = ACodec, .sample_rate = ARate, .channels = AChannels};
}

// Specs left empty let MakeFixture pick the streams for the extension, so the expectations differ
// by container: usual.avi gives mpeg4 and mp3, usual.ts gives h264 and mp2. A spec with only
// audio, as in vorbis.mkv, yields no video stream.
const ContainerCase kContainerCases[] = {
    {"usual.mp4", {}, {}, {kVideo320, Audio("aac")}},
    {"usual.mov", {}, {}, {kVideo320, Audio("aac")}},
    {"usual.mkv", {}, {}, {kVideo320, Audio("aac")}},
    {"vorbis.mkv", {}, {{.codec = "libvorbis"}}, {Audio("vorbis")}},
    {"usual.avi", {}, {}, {{AVMEDIA_TYPE_VIDEO, "mpeg4", 320, 240}, Audio("mp3")}},
    {"usual.ts", {}, {}, {kVideo320, Audio("mp2")}},
    {"usual.flv", {}, {}, {kVideo320, Audio("aac")}},
    {"usual.wav", {}, {}, {Audio("pcm_s16le")}},
    {"usual.mp3", {}, {}, {Audio("mp3")}},
    {"usual.m4a", {}, {}, {Audio("aac")}},
    {"usual.ogg", {}, {}, {Audio("vorbis")}},
    {"usual.flac", {}, {}, {Audio("flac")}},
    {"video_only.mp4", {{.width = 176, .height = 144, .frame_rate = {30, 1}}}, {},
     {{AVMEDIA_TYPE_VIDEO, "h264", 176, 144, {30, 1}}}},
    {"ntsc.mp4", {{.frame_rate = {30000, 1001}}}, {}, {{AVMEDIA_TYPE_VIDEO, "h264", 320, 240, {30000, 1001}}}},
    {"float_planar_48k.mkv", {}, {{.sample_rate = 48000, .channels = 1, .codec = "aac"}},
     {{.type = AVMEDIA_TYPE_AUDIO, .codec = "aac", .sample_rate = 48000, .channels = 1,
       .sample_fmt = AV_SAMPLE_FMT_FLTP}}},
    {"pcm_float.wav", {}, {{.sample_rate = 48000, .codec = "pcm_f32le"}}, {Audio("pcm_f32le", 48000)}},
    {"other_codecs.mkv", {{.codec = "mpeg4"}}, {{.codec = "ac3"}},
     {{AVMEDIA_TYPE_VIDEO, "mpeg4", 320, 240}, Audio("ac3")}},
    {"two_of_each.mkv",
     {{.width = 640, .height = 480}, {.width = 1280, .height = 720}},
     {{.channels = 1}, {.sample_rate = 48000, .channels = 6}},
     {{AVMEDIA_TYPE_VIDEO, "h264", 640, 480}, {AVMEDIA_TYPE_VIDEO, "h264", 1280, 720}, Audio("aac", 44100, 1),
      Audio("aac", 48000, 6)}},
};

TEST_F(FixtureGeneratorTest, EveryContainerHoldsTheStreamsAskedFor) {
  constexpr double kSeconds = 1.0;
  for (const ContainerCase& c : kContainerCases) {
    SCOPED_TRACE(c.file);
    const FixtureSpec spec{.path = dir_.file(c.file), .duration = kSeconds, .video = c.video, .audio = c.audio};
    MakeFixture(spec);
    // The second argument is true wherever the checks need decoded counts, frame markers or peaks.
    const FileSummary info = ProbeFile(spec.path, true);

    EXPECT_NEAR(info.duration, kSeconds, kAudioSlack);
    // Fatal, so a stream count that differs stops this case before the loop indexes past
    // info.streams.
    ASSERT_EQ(info.streams.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      SCOPED_TRACE(i);
      const Expected& want = c.expected[i];
      const StreamSummary& got = info.streams[i];
      EXPECT_EQ(got.type, want.type);
      EXPECT_EQ(got.codec, want.codec);
      if (want.type == AVMEDIA_TYPE_VIDEO) {
        const double fps = av_q2d(want.frame_rate);
        // Rounds the expected frame count: 25 fps gives 25, and 30000/1001 (29.97) also gives 30
        // after rounding.
        const int64_t frames = std::llround(kSeconds * fps);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_NEAR(av_q2d(got.frame_rate), fps, 0.01);
        // The tolerance is one frame period plus 1 ms: 0.041 s at 25 fps.
        EXPECT_NEAR(got.duration, kSeconds, 1.0 / fps + 1e-3);
        // Fatal, so the marker loop never reads past the frames actually decoded.
        ASSERT_EQ(got.decoded_frames, frames);
        // The counter survives the codec: every frame, once, in order.
        for (int64_t f = 0; f < frames; ++f) EXPECT_EQ(got.markers[f], f) << "frame " << f;
      } else {
        EXPECT_EQ(got.sample_rate, want.sample_rate);
        EXPECT_EQ(got.channels, want.channels);
        if (want.sample_fmt != AV_SAMPLE_FMT_NONE) {
          EXPECT_EQ(got.sample_fmt, want.sample_fmt);
        }
        EXPECT_NEAR(got.duration, kSeconds, kAudioSlack);
        // With one second at 48000 Hz this accepts 45600 to 50400 decoded samples.
        EXPECT_NEAR(double(got.decoded_samples), kSeconds * want.sample_rate, kAudioSlack * want.sample_rate);
      }
    }
  }
}

// ------------------------------------------------------------ GOP and B-frames

struct GopCase {
  const char* file;
  const char* codec;
  // An empty codec leaves the choice of video encoder to the generator, as in the usual
  // containers.
  int gop, max_b_frames;
};

TEST_F(FixtureGeneratorTest, BFramesAndKeyFramesFollowTheSpec) {
  const GopCase cases[] = {
      {"b0.mp4", "", 10, 0}, {"b2.mp4", "", 10, 2}, {"b2.ts", "", 5, 2},
      {"b0.mkv", "mpeg4", 10, 0}, {"b2.mkv", "mpeg4", 10, 2},
  };
  for (const GopCase& c : cases) {
    SCOPED_TRACE(c.file);
    FixtureSpec spec{.path = dir_.file(c.file), .duration = 1.0};
    spec.video = {{.gop = c.gop, .max_b_frames = c.max_b_frames, .codec = c.codec}};
    MakeFixture(spec);
    const StreamSummary video = ProbeFile(spec.path, true).Stream(AVMEDIA_TYPE_VIDEO);

    // One second at the default 25 fps gives 25 packets.
    ASSERT_EQ(video.packets, 25);
    // A key frame opens each group, so the count is 25 divided by gop, rounded up: gop 10 gives 3
    // (frames 0, 10, 20), gop 5 gives 5.
    EXPECT_EQ(video.key_packets, (25 + c.gop - 1) / c.gop);
    // With B-frames at least one packet must arrive out of display order; without them none may.
    if (c.max_b_frames > 0) {
      EXPECT_GT(video.reordered_packets, 0);
    } else {
      EXPECT_EQ(video.reordered_packets, 0);
    }
    // Reordered or not, the pictures come out in display order.
    ASSERT_EQ(video.markers.size(), 25u);
    for (int f = 0; f < 25; ++f) EXPECT_EQ(video.markers[f], f);
  }
}

// ------------------------------------------------------------ start time

TEST_F(FixtureGeneratorTest, StartTimeShowsInTheFile) {
  constexpr double kStart = 2.0;
  for (const char* file : {"late.mp4", "late.mov", "late.mkv", "late.ts", "late.flv"}) {
    SCOPED_TRACE(file);
    FixtureSpec spec{.path = dir_.file(file), .duration = 1.0, .start_time = kStart};
    // B-frames are asked for so that the reordering delay is present when the start time is
    // checked.
    spec.video = {{.max_b_frames = 2}};
    spec.audio = {{}};
    MakeFixture(spec);
    const FileSummary info = ProbeFile(spec.path, true);

    // Audio encoders start a little early by their priming delay.
    EXPECT_NEAR(info.start_time, kStart, kAudioSlack);
    const StreamSummary& video = info.Stream(AVMEDIA_TYPE_VIDEO);
    // The tolerance is one frame at 25 fps (0.04 s) plus 1 ms.
    EXPECT_NEAR(video.start_time, kStart, 0.04 + 1e-3);
    EXPECT_NEAR(video.duration, 1.0, 0.04 + 1e-3);
    ASSERT_FALSE(video.markers.empty());
    EXPECT_EQ(video.markers.front(), 0);  // the counter counts frames, not time
    EXPECT_NEAR(info.Stream(AVMEDIA_TYPE_AUDIO).start_time, kStart, kAudioSlack);
  }
}

// ------------------------------------------------------------ pictures

TEST_F(FixtureGeneratorTest, PicturesDecodeToTheAskedSize) {
  struct {
    const char* file;
    const char* codec;
    int width, height;
    // Markers are checked only where this is set; the 33 by 17 picture is checked for codec, size
    // and frame count only.
    bool marker_readable;
  } const cases[] = {
      {"picture.png", "png", 100, 60, true},
      {"picture.jpg", "mjpeg", 160, 90, true},
      {"picture.bmp", "bmp", 64, 48, true},
      {"odd.png", "png", 33, 17, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    MakePicture(dir_.file(c.file), c.width, c.height);
    const FileSummary info = ProbeFile(dir_.file(c.file), true);
    ASSERT_EQ(info.streams.size(), 1u);
    const StreamSummary& pic = info.streams[0];
    EXPECT_EQ(pic.codec, c.codec);
    EXPECT_EQ(pic.width, c.width);
    EXPECT_EQ(pic.height, c.height);
    // Fatal, so markers[0] is read only when exactly one picture was decoded.
    ASSERT_EQ(pic.decoded_frames, 1);
    if (c.marker_readable) {
      EXPECT_EQ(pic.markers[0], 0);
    }
  }
}

// ------------------------------------------------------------ frame marker

struct Target {
  // The size and pixel format a decoded frame is scaled into before its marker is read back.
  int width, height;
  AVPixelFormat format;
};

// Converts AFrame as a scaler of the engine would and reads the marker.
int MarkerAfterConversion(const AVFrame& AFrame, const Target& ATarget) {
  // The source side comes from the frame itself, so any decoded format and size can be fed in; the
  // context is freed through SwsPtr on every return.
  lav::SwsPtr sws(lav::sws_getContext(AFrame.width, AFrame.height, AVPixelFormat(AFrame.format), ATarget.width,
                                      ATarget.height, ATarget.format, SWS_BILINEAR, nullptr, nullptr, nullptr));
  lav::FramePtr out(lav::av_frame_alloc());
  out->format = ATarget.format;
  out->width = ATarget.width;
  out->height = ATarget.height;
  // Returns -2 when the scaler or the output buffer cannot be made; no marker value (0 to 255)
  // equals it, so the caller's check fails.
  if (!sws || lav::av_frame_get_buffer(out.get(), 0) < 0) return -2;
  // Converts every row, from 0 to the frame height, in a single slice.
  lav::sws_scale(sws.get(), AFrame.data, AFrame.linesize, 0, AFrame.height, out->data, out->linesize);
  return ReadFrameMarker(out.get());
}

TEST_F(FixtureGeneratorTest, FrameMarkerSurvivesScalingAndPixelFormats) {
  // 260 frames: the marker wraps around after 255.
  FixtureSpec spec{.path = dir_.file("counter.mp4"), .duration = 2.6};
  // 100 fps for 2.6 s gives 260 frames, so frames 256 to 259 check that the marker wraps.
  spec.video = {{.frame_rate = {100, 1}}};
  MakeFixture(spec);
  // The targets cover a smaller and a larger size, packed RGB, a format with alpha, grey only,
  // 10-bit and semi-planar layouts.
  const Target targets[] = {{160, 120, AV_PIX_FMT_YUV420P},  {640, 480, AV_PIX_FMT_RGB24},
                            {96, 72, AV_PIX_FMT_BGRA},       {320, 240, AV_PIX_FMT_GRAY8},
                            {320, 240, AV_PIX_FMT_YUV420P10LE}, {320, 240, AV_PIX_FMT_NV12}};
  int index = 0;
  const int64_t frames = ForEachFrame(spec.path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& AFrame) {
    // The marker counts modulo 256: frame 258 must read 2.
    EXPECT_EQ(ReadFrameMarker(&AFrame), index % 256) << "frame " << index;
    // Every 37th frame goes through all six conversions: frames 0, 37, …, 259, eight in all, the
    // last one after the wrap (marker 3).
    if (index % 37 == 0) {
      for (const Target& t : targets) {
        EXPECT_EQ(MarkerAfterConversion(AFrame, t), index % 256)
            << "frame " << index << " as " << lav::av_get_pix_fmt_name(t.format) << " " << t.width;
      }
    }
    ++index;
  });
  EXPECT_EQ(frames, 260);
  // The fixture holds only video, so asking for audio must throw out_of_range.
  EXPECT_THROW(ForEachFrame(spec.path, AVMEDIA_TYPE_AUDIO, [](const AVFrame&) {}), std::out_of_range);
}

// ------------------------------------------------------------ tone

// Sample AIndex of channel 0 as a fraction of full scale.
double Sample(const AVFrame& AFrame, int AIndex) {
  const auto fmt = AVSampleFormat(AFrame.format);
  // Planar data keeps channel 0 contiguous in data[0]; packed data interleaves channels, so sample
  // 3 of a stereo frame sits at position 6.
  const int i = lav::av_sample_fmt_is_planar(fmt) ? AIndex : AIndex * AFrame.ch_layout.nb_channels;
  // Mapping to the packed format lets S16P, S32P and FLTP share the cases of their packed forms.
  switch (lav::av_get_packed_sample_fmt(fmt)) {
    // Scaled by 2^15 so full scale maps to the range -1 to 1.
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(AFrame.data[0])[i] / 32768.0;
    case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t*>(AFrame.data[0])[i] / 2147483648.0;
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(AFrame.data[0])[i];
    // Any other format fails the test and contributes 0.
    default: ADD_FAILURE() << "sample format " << lav::av_get_sample_fmt_name(fmt); return 0;
  }
}

TEST_F(FixtureGeneratorTest, ToneHasTheAskedPitchAndLevel) {
  struct {
    const char* file;
    AudioStreamSpec audio;
    // Tight for the lossless WAV and FLAC cases; 0.05 for the lossy AAC in m4a.
    double level_slack;
  } const cases[] = {
      {"tone.wav", {.tone_hz = 1000, .amplitude = 0.25}, 0.001},
      {"tone.flac", {.sample_rate = 48000, .channels = 1, .tone_hz = 220, .amplitude = 0.8}, 0.001},
      {"tone_f32.wav", {.sample_rate = 48000, .codec = "pcm_f32le"}, 0.001},
      {"tone.m4a", {.tone_hz = 600, .amplitude = 0.3}, 0.05},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    FixtureSpec spec{.path = dir_.file(c.file), .duration = 1.0};
    spec.audio = {c.audio};
    MakeFixture(spec);
    // The peak of the decoded stream must equal the asked amplitude, which for tone_f32.wav is the
    // spec's default.
    EXPECT_NEAR(ProbeFile(spec.path, true).Stream(AVMEDIA_TYPE_AUDIO).peak, c.audio.amplitude, c.level_slack);

    // Rises from below -A/2 to above +A/2, per second of tone, give the pitch;
    // the margin keeps coding noise around zero from counting.
    const double margin = c.audio.amplitude / 2;
    int rises = 0;
    bool low = false;
    ForEachFrame(spec.path, AVMEDIA_TYPE_AUDIO, [&](const AVFrame& AFrame) {
      for (int i = 0; i < AFrame.nb_samples; ++i) {
        const double v = Sample(AFrame, i);
        if (v < -margin) low = true;
        // Clearing low after a rise counts each cycle once, however many samples stay above the
        // margin.
        if (low && v > margin) ++rises, low = false;
      }
    });
    // The cycles per second must be within 1% of the asked pitch: a 1000 Hz tone accepts 990 to
    // 1010 rises.
    EXPECT_NEAR(rises / spec.duration, c.audio.tone_hz, c.audio.tone_hz * 0.01);
  }
}

// ------------------------------------------------------------ subtitles

TEST_F(FixtureGeneratorTest, SubtitleStreamsCarryOneCueASecond) {
  struct {
    const char* file;
    const char* codec;  // asked for; empty: the usual one
    const char* expected;
    double start_time;  // MP4 fills the time before the first cue with an empty one
  } const cases[] = {
      {"usual.mkv", "", "subrip", 1.0},    {"ass.mkv", "ass", "ass", 1.0},
      {"usual.mp4", "", "mov_text", 0.0},  {"usual.ts", "", "dvb_subtitle", 1.0},
      {"dvd.mkv", "dvdsub", "dvd_subtitle", 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Three seconds of stream starting at 1.0 s, so the check below expects three cues.
    FixtureSpec spec{.path = dir_.file(c.file), .duration = 3.0, .start_time = 1.0};
    spec.video = {{}};
    spec.subtitles = {{.codec = c.codec, .language = "fre"}};
    MakeFixture(spec);
    const FileSummary info = ProbeFile(spec.path, true);

    ASSERT_EQ(info.streams.size(), 2u);
    const StreamSummary& sub = info.Stream(AVMEDIA_TYPE_SUBTITLE);
    EXPECT_EQ(sub.codec, c.expected);
    EXPECT_EQ(sub.language, "fre");
    EXPECT_EQ(sub.decoded_frames, 3);
    // Each case carries its own start: 1.0 for most, 0.0 for mov_text.
    EXPECT_NEAR(sub.start_time, c.start_time, 0.001);
  }
}

// ------------------------------------------------------------ the rest

TEST_F(FixtureGeneratorTest, SameSpecGivesTheSameBytes) {
  for (const char* ext : {".mp4", ".mkv", ".avi", ".ts", ".wav", ".png"}) {
    SCOPED_TRACE(ext);
    const std::string first = dir_.file(std::string("first") + ext), second = dir_.file(std::string("second") + ext);
    MakeFixture({.path = first, .duration = 0.5});
    MakeFixture({.path = second, .duration = 0.5});
    const std::string bytes = ReadBytes(first);
    // Guards against two empty reads, for example of files never written, comparing equal.
    EXPECT_GT(bytes.size(), 1000u);
    // Compares every byte of the two files made from the same spec.
    EXPECT_TRUE(bytes == ReadBytes(second));
  }
}

TEST_F(FixtureGeneratorTest, ContainerAndStreamTagsAreWritten) {
  const std::pair<std::string, std::string> title("title", "Fixture title");
  for (const char* file : {"tags.mp4", "tags.mkv", "tags.mp3"}) {
    SCOPED_TRACE(file);
    const FixtureSpec spec{.path = dir_.file(file), .duration = 0.2, .metadata = {title}};
    MakeFixture(spec);
    // Tags only, so the probe is called without its second argument.
    const auto tags = ProbeFile(spec.path).metadata;
    EXPECT_NE(std::find(tags.begin(), tags.end(), title), tags.end());
  }
  for (const char* file : {"languages.mp4", "languages.mkv"}) {
    SCOPED_TRACE(file);
    FixtureSpec spec{.path = dir_.file(file), .duration = 0.2};
    spec.video = {{.language = "eng"}};
    spec.audio = {{.language = "ger"}, {.language = "jpn"}};
    MakeFixture(spec);
    const FileSummary info = ProbeFile(spec.path);
    EXPECT_EQ(info.Stream(AVMEDIA_TYPE_VIDEO).language, "eng");
    // The index picks the nth stream of that type, so the two audio languages must keep their
    // order.
    EXPECT_EQ(info.Stream(AVMEDIA_TYPE_AUDIO, 0).language, "ger");
    EXPECT_EQ(info.Stream(AVMEDIA_TYPE_AUDIO, 1).language, "jpn");
  }
}

// Each bad spec must throw a runtime_error whose text holds the expected phrase and must leave no
// file at its path, including when the header or the encoder fails after the path has been chosen.
TEST_F(FixtureGeneratorTest, FailuresNameTheirCause) {
  struct {
    FixtureSpec spec;
    const char* message;
  } const cases[] = {
      {{.path = dir_.file("x.nosuchformat")}, "No container for"},
      {{.path = dir_.file("x.mp4"), .video = {{.codec = "nosuchcodec"}}}, "No encoder \"nosuchcodec\""},
      {{.path = dir_.file("x.mp4"), .video = {{.codec = "aac"}}}, "is not for this kind of stream"},
      {{.path = dir_.file("x.mp3"), .audio = {{.sample_rate = 7000}}}, "Opening encoder libmp3lame"},
      {{.path = dir_.file("x.wav"), .video = {{.codec = "mpeg4"}}, .audio = {{}}}, "Writing the header of"},
      {{.path = dir_.file("no/such/folder/x.mp4")}, "Cannot create"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec.path);
    try {
      MakeFixture(c.spec);
      // Non-fatal, so the check that no file was left still runs when nothing is thrown.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(c.spec.path));
  }
  // Probing a file that does not exist throws rather than returning an empty summary.
  EXPECT_THROW(ProbeFile(dir_.file("missing.mp4")), std::runtime_error);
}

}  // namespace
}  // namespace mevolt::test
