// What an encoded stream's header carries before the first packet: the field
// order and colour properties of the first picture, and the source's duration
// as a hint for muxers that reserve room from it. The packets of the file's
// other streams wait with the header for that picture, up to a limit.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "engine_transcode/transcode_support.h"
#include "support/engine_test_access.h"

namespace mevolt::test {
namespace {

// Converts AInput (read with AInputOptions) into AOutput; fails the test when
// the task does not finish.
void Convert(const std::string& AInput, const std::string& AInputOptions, const std::string& AOutput,
             const std::string& AOptions) {
  TRunTask task;
  ASSERT_GE(task.AddInput(AInput, AInputOptions), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(AOutput, AOptions), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << AOptions << ": " << task.engine->FatalMessage();
}

std::vector<uint8_t> ReadBytes(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ContainsTag(const std::vector<uint8_t>& ABytes, const char* ATag) {
  for (size_t i = 0; i + 4 <= ABytes.size(); i++)
    if (std::memcmp(ABytes.data() + i, ATag, 4) == 0) return true;
  return false;
}

uint32_t Le32(const std::vector<uint8_t>& ABytes, size_t AAt) {
  return uint32_t(ABytes[AAt]) | uint32_t(ABytes[AAt + 1]) << 8 | uint32_t(ABytes[AAt + 2]) << 16 |
         uint32_t(ABytes[AAt + 3]) << 24;
}

// The first video stream's parameters as the demuxer reads them back.
AVCodecParameters VideoParameters(const std::string& APath) {
  AVCodecParameters par{};
  AVFormatContext* raw = nullptr;
  if (lav::avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) return par;
  lav::InputContextPtr ic(raw);
  lav::avformat_find_stream_info(ic.get(), nullptr);
  const int index = lav::av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index >= 0) {
    par = *ic->streams[index]->codecpar;
    par.extradata = nullptr;
    par.extradata_size = 0;
    par.ch_layout = AVChannelLayout{};
  }
  return par;
}

constexpr const char* kTestPattern = "testsrc=d=0.2:s=64x48";
// Not checked by the case.
constexpr int kAny = -1;

struct THeaderCase {
  const char* name;
  const char* source;  // a lavfi source description
  const char* extension;
  const char* options;
  int field_order;  // AVFieldOrder, or kAny
  int color_range;  // AVColorRange, or kAny
};

class StreamHeaderTest : public EngineRunTest, public ::testing::WithParamInterface<THeaderCase> {};

TEST_P(StreamHeaderTest, FirstPictureGivesFieldOrderAndColourRange) {
  const THeaderCase& c = GetParam();
  const std::string output = dir.file(std::string("out.") + c.extension);
  Convert(c.source, "-f lavfi", output, c.options);
  const AVCodecParameters par = VideoParameters(output);
  if (c.field_order != kAny) EXPECT_EQ(par.field_order, c.field_order);
  if (c.color_range != kAny) EXPECT_EQ(par.color_range, c.color_range);
  // The container's own record of it: the sample description's field atom.
  if (std::strcmp(c.extension, "mov") == 0) EXPECT_TRUE(ContainsTag(ReadBytes(output), "fiel"));
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, StreamHeaderTest,
    ::testing::Values(
        THeaderCase{"MovQtrle", kTestPattern, "mov", "-c:v qtrle", AV_FIELD_PROGRESSIVE, kAny},
        THeaderCase{"MovProres", kTestPattern, "mov", "-c:v prores", AV_FIELD_PROGRESSIVE, kAny},
        THeaderCase{"MovSvq1", kTestPattern, "mov", "-c:v svq1", AV_FIELD_PROGRESSIVE, kAny},
        THeaderCase{"MovRawvideo", kTestPattern, "mov", "-c:v rawvideo -pix_fmt uyvy422", AV_FIELD_PROGRESSIVE,
                    kAny},
        // Interlaced pictures, top field first, as the encoders code them.
        THeaderCase{"MovRawvideoTopFirst", kTestPattern, "mov", "-c:v rawvideo -pix_fmt uyvy422 -vf setfield=tff",
                    AV_FIELD_TB, kAny},
        THeaderCase{"MatroskaFfv1", kTestPattern, "mkv", "-c:v ffv1", AV_FIELD_PROGRESSIVE, kAny},
        // Pictures converted to YUV for the encoder have the limited range.
        THeaderCase{"MxfDv25", "testsrc=d=0.2", "mxf", "-c:v dvvideo -s 720x576 -pix_fmt yuv420p -r 25",
                    kAny, AVCOL_RANGE_MPEG},
        THeaderCase{"MxfDvcpro50", "testsrc=d=0.2", "mxf", "-c:v dvvideo -s 720x576 -pix_fmt yuv422p -r 25",
                    kAny, AVCOL_RANGE_MPEG}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

// An option given for the stream is what the stream says, not the picture's.
TEST_F(EngineRunTest, ColourRangeAskedForOutranksThePictures) {
  const std::string output = dir.file("out.mkv");
  Convert(kTestPattern, "-f lavfi", output, "-c:v ffv1 -pix_fmt yuv420p -color_range pc");
  EXPECT_EQ(VideoParameters(output).color_range, AVCOL_RANGE_JPEG);
}

// An AVI input whose headers claim AFrames pictures while it holds two.
std::string MakeAviClaimingFrames(const TempDir& ADir, uint32_t AFrames) {
  const std::string path = ADir.file("long.avi");
  FixtureSpec spec{.path = path, .duration = 0.08};
  spec.video = {{.width = 64, .height = 48}};
  MakeFixture(spec);
  std::vector<uint8_t> bytes = ReadBytes(path);
  auto patch = [&](const char* AChunk, size_t AOffset) {
    for (size_t i = 0; i + 8 + AOffset + 4 <= bytes.size(); i++) {
      if (std::memcmp(bytes.data() + i, AChunk, 4) != 0) continue;
      for (int b = 0; b < 4; b++) bytes[i + 8 + AOffset + b] = uint8_t(AFrames >> (8 * b));
      return;
    }
    ADD_FAILURE() << "no " << AChunk << " chunk in the fixture";
  };
  patch("avih", 16);  // dwTotalFrames
  patch("strh", 32);  // dwLength
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// The size of the space the AVI muxer keeps in the first stream header list
// for the OpenDML master index (the JUNK chunk after strf), 0 when there is none.
uint32_t IndexReservation(const std::string& APath) {
  const std::vector<uint8_t> bytes = ReadBytes(APath);
  for (size_t i = 0; i + 8 <= bytes.size(); i++) {
    if (std::memcmp(bytes.data() + i, "strf", 4) != 0) continue;
    const size_t next = i + 8 + Le32(bytes, i + 4);
    if (next + 8 > bytes.size() || std::memcmp(bytes.data() + next, "JUNK", 4) != 0) return 0;
    return Le32(bytes, next + 4);
  }
  return 0;
}

struct TReservationCase {
  const char* name;
  const char* options;
  uint32_t junk_size;
};

class DurationHintTest : public EngineRunTest, public ::testing::WithParamInterface<TReservationCase> {};

// The muxer sizes the index from the stream's bit rate and duration; without
// the hint it keeps its default of 256 entries (4120 bytes).
TEST_P(DurationHintTest, AviIndexReservationFollowsTheSourceDuration) {
  const TReservationCase& c = GetParam();
  // 40 000 000 pictures at 25 fps: 18.5 days.
  const std::string input = MakeAviClaimingFrames(dir, 40000000);
  const std::string output = dir.file("out.avi");
  Convert(input, "", output, c.options);
  EXPECT_EQ(IndexReservation(output), c.junk_size);
}

INSTANTIATE_TEST_SUITE_P(
    RawFormats, DurationHintTest,
    ::testing::Values(TReservationCase{"Rgb24", "-c:v rawvideo -pix_fmt rgb24", 6088},
                      TReservationCase{"V408", "-c:v v408", 8104}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

// While a video encoder waits for its first picture, the packets of the
// file's other streams wait with the header, but no more than 50 MB of them:
// past that the encoder opens without the picture, the header is written and
// the held packets go to the muxer. The sound here is 12.3 MB a second (8
// channels of 64-bit samples at 192 kHz), the first picture comes late.
TEST_F(EngineRunTest, PacketsWaitForTheFirstPictureUpTo50MB) {
  const struct {
    const char* name;
    double picture_at;  // seconds
    bool header_before_picture;
  } cases[] = {
      {"12 MB before the picture", 1.0, false},
      {"55 MB before the picture", 4.5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char source[160];
    std::snprintf(source, sizeof source,
                  "testsrc=s=32x24:r=5:d=0.4,setpts=PTS+%.1f/TB[out0];anullsrc=r=192000:cl=7.1,atrim=end=%.1f[out1]",
                  c.picture_at, c.picture_at + 0.4);
    TRunTask task;
    ASSERT_GE(task.AddInput(source, "-f lavfi"), 0) << task.engine->LastErrMsg();
    ASSERT_GE(task.SetOutput(dir.file("out.null"), "-c:v rawvideo -c:a pcm_f64le -f null"), 0)
        << task.engine->LastErrMsg();
    std::optional<bool> header_written;  // when the first picture was decoded
    TCustomFFmpeg& engine = *task.engine;
    task.engine->SetFrameHooks(TFrameHooks{.InputFrame = [&](TObject*, AVFrame*, int32_t, int32_t, int32_t,
                                                             int32_t, int64_t) {
      if (!header_written)
        header_written = TCustomFFmpegTestAccess::OutputFiles(engine).front()->header_written;
    }});
    task.Run();
    ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
    ASSERT_TRUE(header_written.has_value()) << "no picture was decoded";
    EXPECT_EQ(*header_written, c.header_before_picture);
  }
}

}  // namespace
}  // namespace mevolt::test
