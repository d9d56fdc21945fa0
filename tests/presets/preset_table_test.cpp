// Every built-in conversion preset converts a small generated file (the
// sound-only ones a sound), and the output read back has the preset's
// container, codecs, size and duration; a size limit keeps the shape of
// portrait, odd-sized and anamorphic sources and never enlarges them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "mevolt/conversion_presets/preset_store.h"
#include "mevolt/encoder/custom_encoder.h"
#include "mevolt/runtime/logger.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

// libx265 keeps some of its frame filters' buffers after its encoder is
// closed: the sanitizer builds' leak checker is told, for this program only.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace mevolt::test {
namespace {

// The source of the table: 16:9 and larger than the smallest size limit.
constexpr int kSourceWidth = 896;
constexpr int kSourceHeight = 504;

const TConversionPresetStore& BuiltIns() {
  static const TConversionPresetStore store(MEVOLT_PRESETS_DIR, "/nonexistent");
  return store;
}

// The encoders' fastest settings: the table checks what a preset makes, not
// how well it compresses.
TConversionPreset Fastest(TConversionPreset APreset) {
  if (!APreset.Video) return APreset;
  const std::string& codec = APreset.Video->Codec;
  if (codec == "libx264" || codec == "libx265") APreset.Video->Speed = "ultrafast";
  if (codec == "libsvtav1") APreset.Video->Speed = "12";
  if (codec == "libvpx-vp9") APreset.Video->Speed = "8";
  return APreset;
}

// Converts AInput with the option text; the ending's message, empty when it finished.
std::string Convert(const std::string& AInput, const std::string& AOutput, const std::string& AOptions) {
  TZADidaror encoder;
  std::string ending = "no ending";
  encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex >= 0) ending = AInfo.Finished ? "" : "failed: " + AInfo.ExceptionMsg;
  });
  const int32_t index = encoder.AddTask(AInput);
  if (index < 0) return encoder.LastErrMsg();
  if (encoder.SetOutput(index, AOutput, AOptions) < 0) return encoder.LastErrMsg();
  encoder.Start(0);
  return ending;
}

double DisplayAspect(const StreamSummary& AStream) {
  const double sar = AStream.sample_aspect_ratio.num ? av_q2d(AStream.sample_aspect_ratio) : 1.0;
  return AStream.width * sar / AStream.height;
}

// Whether an MP4 file's index comes before its media.
bool IndexFirst(const std::string& AFileName) {
  std::ifstream in(AFileName, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.find("moov") < bytes.find("mdat");
}

// A conversion of a table's row, in a folder of its own; the rows print as their names.
template <typename TRow>
class TConversionTest : public testing::TestWithParam<TRow> {
 protected:
  void SetUp() override {
    RequireLibraries();
    GlobalLogger().SetLogLevel(llError);
  }
  TempDir dir;
};

struct TPresetRow {
  const char* name;
  const char* format;  // the demuxer's name for the output
  const char* video;   // codec; empty: no video stream
  const char* audio;
  int width = 0, height = 0;
  int channels = 2;  // of the source's sound, and of the output's
};

void PrintTo(const TPresetRow& ARow, std::ostream* AOut) { *AOut << ARow.name; }

class BuiltInPresets : public TConversionTest<TPresetRow> {};

TEST_P(BuiltInPresets, ConvertAFileIntoWhatThePresetDescribes) {
  const TPresetRow& row = GetParam();
  const TConversionPreset* preset = BuiltIns().Find(row.name);
  ASSERT_NE(preset, nullptr) << row.name << ": " << testing::PrintToString(BuiltIns().Problems());
  const std::string input = dir.file(preset->Video ? "source.mp4" : "source.wav");
  FixtureSpec spec{.path = input, .duration = 1.0};
  if (preset->Video) spec.video = {{.width = kSourceWidth, .height = kSourceHeight}};
  spec.audio = {{.sample_rate = 44100, .channels = row.channels}};
  MakeFixture(spec);
  const std::string output = dir.file("out." + preset->Extension);

  ASSERT_EQ(Convert(input, output, ConversionOptionText(Fastest(*preset))), "")
      << ConversionOptionText(Fastest(*preset));

  const FileSummary out = ProbeFile(output);
  EXPECT_EQ(out.format, row.format);
  EXPECT_NEAR(out.duration, 1.0, 0.15);
  ASSERT_EQ(out.Count(AVMEDIA_TYPE_VIDEO), *row.video ? 1 : 0);
  if (*row.video) {
    const StreamSummary& video = out.Stream(AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(video.codec, row.video);
    EXPECT_EQ(video.width, row.width);
    EXPECT_EQ(video.height, row.height);
    // MPEG-1 stores its pixels' shape from a table of a few: near, not exact.
    if (preset->Video->FrameWidth > 0) {
      EXPECT_NEAR(DisplayAspect(video), preset->Video->FrameAspect == "16:9" ? 16.0 / 9 : 4.0 / 3, 0.005);
    }
  }
  ASSERT_EQ(out.Count(AVMEDIA_TYPE_AUDIO), 1);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_AUDIO).codec, row.audio);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_AUDIO).channels, row.channels);
  if (preset->FastStart) {
    EXPECT_TRUE(IndexFirst(output)) << "an MP4 for the web starts with its index";
  }
}

constexpr const char* kMp4 = "mov,mp4,m4a,3gp,3g2,mj2";
constexpr const char* kMkv = "matroska,webm";
constexpr int W = kSourceWidth, H = kSourceHeight;

INSTANTIATE_TEST_SUITE_P(
    Table, BuiltInPresets,
    testing::Values(
        // 896x504 within 854x480: 852x480 (even sides, the shape kept); within larger limits: as it is.
        TPresetRow{"mp4-h264-480p", kMp4, "h264", "aac", 852, 480},
        TPresetRow{"mp4-h264-720p", kMp4, "h264", "aac", W, H},
        TPresetRow{"mp4-h264-1080p", kMp4, "h264", "aac", W, H}, TPresetRow{"mp4-h264", kMp4, "h264", "aac", W, H},
        TPresetRow{"mkv-h265", kMkv, "hevc", "aac", W, H}, TPresetRow{"webm-vp9", kMkv, "vp9", "opus", W, H},
        TPresetRow{"mkv-av1", kMkv, "av1", "opus", W, H}, TPresetRow{"phone", kMp4, "h264", "aac", W, H},
        TPresetRow{"tablet", kMp4, "h264", "aac", W, H}, TPresetRow{"web-upload", kMp4, "h264", "aac", W, H},
        TPresetRow{"mp3", "mp3", "", "mp3"}, TPresetRow{"aac", kMp4, "", "aac"},
        // 5.1 with side channels, which libopus takes only as 5.1 with back ones.
        TPresetRow{"opus", "ogg", "", "opus", 0, 0, 6}, TPresetRow{"flac", "flac", "", "flac"},
        TPresetRow{"wav", "wav", "", "pcm_s16le"},
        // A disc's frame is the disc's, whatever the source's size.
        TPresetRow{"dvd-pal", "mpeg", "mpeg2video", "ac3", 720, 576},
        TPresetRow{"dvd-ntsc", "mpeg", "mpeg2video", "ac3", 720, 480},
        TPresetRow{"vcd", "mpeg", "mpeg1video", "mp2", 352, 288}, TPresetRow{"copy", kMkv, "h264", "aac", W, H}),
    [](const testing::TestParamInfo<TPresetRow>& AInfo) {
      std::string name = AInfo.param.name;
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

TEST(BuiltInPresetList, EveryFileIsInTheTable) {
  EXPECT_TRUE(BuiltIns().Problems().empty()) << testing::PrintToString(BuiltIns().Problems());
  EXPECT_EQ(BuiltIns().Presets().size(), 19u);
  for (const TConversionPreset& preset : BuiltIns().Presets()) {
    EXPECT_EQ(preset.Origin, poBuiltIn);
    EXPECT_FALSE(preset.Title.En.empty() || preset.Title.Zh.empty()) << preset.Name;
    EXPECT_FALSE(preset.Description.En.empty() || preset.Description.Zh.empty()) << preset.Name;
  }
}

// A size limit of 320x180 and at most 30 frames a second, on sources whose
// shape a careless limit would spoil.
struct TShapeRow {
  const char* name;
  VideoStreamSpec source;
  int width, height;  // expected
};

void PrintTo(const TShapeRow& ARow, std::ostream* AOut) { *AOut << ARow.name; }

class SizeLimit : public TConversionTest<TShapeRow> {};

TEST_P(SizeLimit, KeepsTheShapeAndNeverEnlarges) {
  const TShapeRow& row = GetParam();
  TConversionPreset preset;
  preset.Name = "small";
  preset.Format = "matroska";
  preset.Extension = "mkv";
  preset.Video = TPresetVideo{.Codec = "libx264", .PixelFormat = "yuv420p", .Speed = "ultrafast", .Crf = 30,
                              .LongSide = 320, .ShortSide = 180, .MaxFrameRate = 30};
  const std::string input = dir.file("source.mkv");
  FixtureSpec spec{.path = input, .duration = 0.4, .video = {row.source}};
  MakeFixture(spec);
  const std::string output = dir.file("out.mkv");

  ASSERT_EQ(Convert(input, output, ConversionOptionText(preset)), "") << ConversionOptionText(preset);

  const StreamSummary source = ProbeFile(input).Stream(AVMEDIA_TYPE_VIDEO);
  const StreamSummary video = ProbeFile(output).Stream(AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(video.width, row.width);
  EXPECT_EQ(video.height, row.height);
  EXPECT_NEAR(DisplayAspect(video) / DisplayAspect(source), 1.0, 0.01);
  EXPECT_LE(av_q2d(video.frame_rate), 30.01);
  EXPECT_NEAR(av_q2d(video.frame_rate), std::min(30.0, av_q2d(row.source.frame_rate)), 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SizeLimit,
    testing::Values(
        // The long side is the height: 320 of it, the width following.
        TShapeRow{"Portrait50fps", {.width = 202, .height = 360, .frame_rate = {50, 1}}, 178, 320},
        // Within the limit: as it is, its odd sides made even.
        TShapeRow{"OddWithinTheLimit", {.width = 241, .height = 135, .codec = "ffv1", .pix_fmt = AV_PIX_FMT_YUV444P},
                  240, 134},
        // Shown 640x270: halved to be shown 320x135, its pixels still wide.
        TShapeRow{"Anamorphic",
                  {.width = 480, .height = 270, .codec = "libx264", .sample_aspect_ratio = {4, 3}},
                  240, 134}),
    [](const testing::TestParamInfo<TShapeRow>& AInfo) { return std::string(AInfo.param.name); });

}  // namespace
}  // namespace mevolt::test
