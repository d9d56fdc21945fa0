// The hardware transcoding path. These machines have no QSV device: the
// chooser, the device texts and the set-up's refusals are checked without
// one, and the one test that needs a device says so and is skipped.
#include <string>
#include <vector>

#include "engine_run/engine_run_support.h"
#include "mevolt/engine/hw_transcoding.h"
#include "mevolt/runtime/loader.h"
#include "mevolt/runtime/qsv_device.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt::test {
namespace {

// Empty when a QSV device opens on this machine, else why not.
std::string QsvDeviceMissing() {
  AVBufferRef* device = nullptr;
  const int ret = OpenQsvDevice(std::string(), &device);
  if (ret >= 0) {
    lav::av_buffer_unref(&device);
    return std::string();
  }
  return ErrorToText("no QSV device opens on this machine", ret);
}

TEST(QsvDeviceTests, DeviceTextsSelectTheirImplementation) {
  struct Case {
    const char* text;
    int32_t value;
    const char* device;  // the text handed to the libraries
  } cases[] = {
      {"", MFX_IMPL_AUTO_ANY, "auto_any"},   {"auto", MFX_IMPL_AUTO, "auto"},
      {"sw", MFX_IMPL_SOFTWARE, "sw"},       {"hw", MFX_IMPL_HARDWARE, "hw"},
      {"auto_any", MFX_IMPL_AUTO_ANY, "auto_any"}, {"hw_any", MFX_IMPL_HARDWARE_ANY, "hw_any"},
      {"hw2", MFX_IMPL_HARDWARE2, "hw2"},    {"hw3", MFX_IMPL_HARDWARE3, "hw3"},
      {"hw4", MFX_IMPL_HARDWARE4, "hw4"},    {"7", MFX_IMPL_HARDWARE4, "hw4"},
      {"0x2", MFX_IMPL_HARDWARE, "hw"},      {"010", 8, "010"},
      {"HW2", MFX_IMPL_AUTO, "auto"},  // names are exact; other text reads as the number 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QsvImplementation(c.text), c.value) << c.text;
    EXPECT_EQ(QsvDeviceName(c.text), c.device) << c.text;
  }
}

// A decoder context whose opaque value is an input stream, as the engine
// opens them, with the stream's hardware state as the case sets it.
class HardwareChooserTest : public EngineRunTest {
 protected:
  void SetUp() override {
    EngineRunTest::SetUp();
    ctx.reset(lav::avcodec_alloc_context3(nullptr));
    ASSERT_TRUE(ctx);
    ist = TInputStream();
    ost = TOutputStream();
    st.index = 1;
    ist.st = &st;
    ctx->opaque = &ist;
  }
  void TearDown() override {
    if (ist.hwaccel_uninit) ist.hwaccel_uninit(ctx.get());
    ist.hw_frames_ctx.reset();
    lav::av_buffer_unref(&pool);
  }
  // What the set-up leaves: the pair linked and a picture pool.
  void SetUpPath() {
    pool = lav::av_buffer_alloc(64);
    ist.hw_frames_ctx.reset(lav::av_buffer_ref(pool));
    ist.hwaccel_ctx = &ost;
    ost.hwaccel_ctx = &ist;
  }
  lav::CodecContextPtr ctx;
  AVStream st{};
  TInputStream ist;
  TOutputStream ost;
  AVBufferRef* pool = nullptr;  // the test's own reference to the pool
};

TEST_F(HardwareChooserTest, ChoosesTheHardwareFormatOnlyWhereItWasAskedForAndStarts) {
  struct Case {
    const char* name;
    THWAccelID requested;
    THWAccelID active;
    bool set_up;
    std::vector<AVPixelFormat> offered;
    AVPixelFormat chosen;
    bool fails;
  } cases[] = {
      // The library's log drops a line equal to the one before: the case that
      // checks the not-initialised line comes before the others that log it.
      {"software first", HWACCEL_QSV, HWACCEL_NONE, true, {AV_PIX_FMT_YUV420P, AV_PIX_FMT_QSV}, AV_PIX_FMT_YUV420P, false},
      {"not asked for", HWACCEL_NONE, HWACCEL_NONE, true, {AV_PIX_FMT_QSV, AV_PIX_FMT_NV12}, AV_PIX_FMT_NV12, false},
      {"a method without an entry", HWACCEL_QSV, HWACCEL_NONE, true, {AV_PIX_FMT_VAAPI, AV_PIX_FMT_NV12},
       AV_PIX_FMT_NV12, false},
      {"another method active", HWACCEL_AUTO, HWACCEL_VAAPI, true, {AV_PIX_FMT_QSV, AV_PIX_FMT_NV12}, AV_PIX_FMT_NV12,
       false},
      {"asked for without a set-up", HWACCEL_QSV, HWACCEL_NONE, false, {AV_PIX_FMT_QSV, AV_PIX_FMT_NV12},
       AV_PIX_FMT_NONE, true},
      {"auto without a set-up", HWACCEL_AUTO, HWACCEL_NONE, false, {AV_PIX_FMT_QSV, AV_PIX_FMT_NV12}, AV_PIX_FMT_NV12,
       false},
      {"asked for and set up", HWACCEL_QSV, HWACCEL_NONE, true, {AV_PIX_FMT_QSV, AV_PIX_FMT_NV12}, AV_PIX_FMT_QSV,
       false},
      {"auto and set up", HWACCEL_AUTO, HWACCEL_NONE, true, {AV_PIX_FMT_QSV, AV_PIX_FMT_NV12}, AV_PIX_FMT_QSV, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ist.hwaccel_id = c.requested;
    ist.active_hwaccel_id = c.active;
    if (c.set_up) SetUpPath();
    std::vector<AVPixelFormat> offered = c.offered;
    offered.push_back(AV_PIX_FMT_NONE);
    TRunLogCapture log;
    EXPECT_EQ(hw_get_format(ctx.get(), offered.data()), c.chosen);
    EXPECT_EQ(ist.hwaccel_error,
              c.fails ? "qsv hwaccel requested for input stream #0:1, but cannot be initialized." : "");
    if (c.fails) {
      EXPECT_TRUE(log.Contains("QSV transcoding is not initialized."));
    }
    if (c.chosen == AV_PIX_FMT_QSV) {
      EXPECT_EQ(ist.active_hwaccel_id, HWACCEL_QSV);
      EXPECT_EQ(ist.hwaccel_pix_fmt, AV_PIX_FMT_QSV);
      // The decoder takes the pool of the set-up, not one of its own.
      ASSERT_TRUE(ctx->hw_frames_ctx);
      EXPECT_EQ(ctx->hw_frames_ctx->buffer, pool->buffer);
    } else {
      EXPECT_EQ(ist.active_hwaccel_id, c.active);
      EXPECT_FALSE(ctx->hw_frames_ctx);
    }
  }
}

TEST_F(HardwareChooserTest, ClosingTheDecoderLetsGoOfTheDeviceAndUnlinksThePair) {
  ist.hwaccel_id = HWACCEL_QSV;
  SetUpPath();
  const AVPixelFormat offered[] = {AV_PIX_FMT_QSV, AV_PIX_FMT_NV12, AV_PIX_FMT_NONE};
  ASSERT_EQ(hw_get_format(ctx.get(), offered), AV_PIX_FMT_QSV);
  EXPECT_EQ(lav::av_buffer_get_ref_count(pool), 3);  // the test, the stream, the decoder
  ASSERT_TRUE(ist.hwaccel_uninit);
  ist.hwaccel_uninit(ctx.get());
  // Only the test's own reference is left: the device closes with the encoder's.
  EXPECT_EQ(lav::av_buffer_get_ref_count(pool), 1);
  EXPECT_FALSE(ctx->hw_frames_ctx);
  EXPECT_FALSE(ist.hw_frames_ctx);
  EXPECT_EQ(ist.hwaccel_ctx, nullptr);
  EXPECT_EQ(ost.hwaccel_ctx, nullptr);
}

int g_method_buffers = 0;
int MethodBuffer(AVCodecContext*, AVFrame*, int) {
  g_method_buffers++;
  return 0;
}

TEST_F(HardwareChooserTest, HardwarePicturesComeFromTheMethodsAllocatorAndOthersFromTheDefault) {
  // The default allocator needs an open decoder.
  const AVCodec* raw = lav::avcodec_find_decoder(AV_CODEC_ID_RAWVIDEO);
  ctx.reset(lav::avcodec_alloc_context3(raw));
  ctx->width = 64;
  ctx->height = 48;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ASSERT_EQ(lav::avcodec_open2(ctx.get(), raw, nullptr), 0);
  ctx->opaque = &ist;
  ist.hwaccel_pix_fmt = AV_PIX_FMT_QSV;
  ist.hwaccel_get_buffer = MethodBuffer;
  lav::FramePtr frame(lav::av_frame_alloc());
  frame->format = AV_PIX_FMT_QSV;
  EXPECT_EQ(hw_get_buffer(ctx.get(), frame.get(), 0), 0);
  EXPECT_EQ(g_method_buffers, 1);

  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 64;
  frame->height = 48;
  ASSERT_EQ(hw_get_buffer(ctx.get(), frame.get(), 0), 0);
  EXPECT_TRUE(frame->buf[0]);
  EXPECT_EQ(g_method_buffers, 1);
}

// A task with QSV options on one second of H.264, run on this machine.
struct TQsvTaskCase {
  const char* name;
  const char* input_options;
  const char* output_options;
  const char* reason;     // in the warning; empty: no warning expected
  bool software;          // the warning says the input is decoded in software
  bool needs_no_device;   // what follows holds only where no device opens
  const char* ending;     // in the task's fatal message; empty: the task finishes
  bool unload_libmfx = false;
};

class QsvTaskTest : public EngineRunTest, public ::testing::WithParamInterface<TQsvTaskCase> {
 protected:
  void SetUp() override {
    EngineRunTest::SetUp();
    // The encoder component loads the hardware library beside the codec set.
    GlobalLoader().Load(libMFX);
  }
  void TearDown() override { GlobalLoader().Load(libMFX); }
  static const std::string& Input() {
    static TempDir fixture_dir;
    static const std::string path = [] {
      const std::string p = fixture_dir.file("one.mp4");
      MakeVideoOnly(p, 1.0);
      return p;
    }();
    return path;
  }
};

TEST_P(QsvTaskTest, RefusalsAreToldAndTheTaskEndsAsTheCodecsAllow) {
  const TQsvTaskCase& c = GetParam();
  const std::string missing = QsvDeviceMissing();
  if (c.needs_no_device && missing.empty()) GTEST_SKIP() << "A QSV device is present: this case is for machines without one.";
  if (c.unload_libmfx) GlobalLoader().Unload(libMFX);
  const std::string output = dir.file("out.mkv");
  TRunLogCapture log;
  TRunTask task;
  // One thread per codec: the libraries' own threads hand pictures over
  // through atomics that ThreadSanitizer cannot see.
  ASSERT_GE(task.AddInput(Input(), std::string("-threads 1 ") + c.input_options), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, std::string("-an -threads 1 ") + c.output_options), 0) << task.engine->LastErrMsg();
  task.Run();

  if (c.unload_libmfx) {
    EXPECT_TRUE(log.Contains("Intel QSV transcoding is not avaiable because libmfx is not loaded."));
  }
  std::string warning;
  // The first output stream's: a later one finds the input feeding a graph already.
  for (const std::string& line : log.Lines()) {
    if (line.rfind("QSV transcoding is not used for output stream #0:", 0) == 0) {
      warning = line;
      break;
    }
  }
  if (*c.reason) {
    EXPECT_NE(warning.find(c.reason), std::string::npos) << warning;
    EXPECT_EQ(warning.find("is decoded in software.") != std::string::npos, c.software) << warning;
  } else {
    EXPECT_EQ(warning, "");
  }
  if (*c.ending) {
    EXPECT_FALSE(task.engine->Finished());
    EXPECT_NE(task.engine->FatalMessage().find(c.ending), std::string::npos) << task.engine->FatalMessage();
  } else {
    ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
    EXPECT_EQ(ProbeFile(output, true).Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 25);
  }
}

constexpr const char* kEncoderOpening = "Error while opening encoder for output stream #0:0 (Video) - maybe incorrect";

INSTANTIATE_TEST_SUITE_P(
    Tasks, QsvTaskTest,
    ::testing::Values(
        TQsvTaskCase{"NotAskedFor", "", "-c:v mpeg4", "", false, false, ""},
        TQsvTaskCase{"SoftwareEncoder", "-hwaccel qsv", "-c:v mpeg4", "its encoder mpeg4 does not take QSV pictures",
                     true, false, ""},
        TQsvTaskCase{"WithoutLibmfx", "-hwaccel qsv", "-c:v mpeg4", "libmfx is not loaded", true, false, "", true},
        TQsvTaskCase{"SoftwareDecoderQsvEncoder", "-hwaccel qsv", "-c:v h264_qsv",
                     "its decoder h264 does not give QSV pictures (-c:v h264_qsv before the input gives them)", true,
                     true, kEncoderOpening},
        TQsvTaskCase{"Filtered", "-hwaccel qsv -c:v h264_qsv", "-c:v h264_qsv -vf hflip", "its pictures are filtered",
                     false, true, kEncoderOpening},
        TQsvTaskCase{"TwoOutputsFromOneInput", "-hwaccel qsv -c:v h264_qsv", "-map 0:v -map 0:v -c:v h264_qsv",
                     "input stream #0:0 feeds several output streams", false, true, kEncoderOpening},
        TQsvTaskCase{"NoDevice", "-hwaccel qsv -hwaccel_device 7 -c:v h264_qsv", "-c:v h264_qsv",
                     "the QSV device \"hw4\" cannot be opened", false, true, kEncoderOpening},
        TQsvTaskCase{"QsvDecoderSoftwareEncoder", "-hwaccel qsv -c:v h264_qsv", "-c:v mpeg4",
                     "its encoder mpeg4 does not take QSV pictures", false, false,
                     "qsv hwaccel requested for input stream #0:0, but cannot be initialized"}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

class HardwareTranscodeTest : public EngineRunTest {};

TEST_F(HardwareTranscodeTest, DecodersKeepTheirFrameThreadsWithTheHardwareCallbacks) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "Needs the codec libraries' own threads, whose hand-over ThreadSanitizer cannot see.";
#endif
  const std::string input = dir.file("in.mp4"), output = dir.file("out.mkv");
  MakeVideoOnly(input, 1.0);
  TRunLogCapture log;
  TRunTask task;
  ASSERT_GE(task.AddInput(input, "-hwaccel qsv"), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, "-c:v mpeg4"), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  // A custom allocator not marked safe for them turns the frame threads off.
  EXPECT_FALSE(log.Contains("custom get_buffer2"));
}

TEST_F(HardwareTranscodeTest, QsvTranscodingKeepsThePicturesOnTheDevice) {
  const std::string missing = QsvDeviceMissing();
  if (!missing.empty()) GTEST_SKIP() << "Needs a QSV device: " << missing;
  GlobalLoader().Load(libMFX);
  const std::string input = dir.file("in.mp4"), output = dir.file("out.mp4");
  MakeVideoOnly(input, 1.0);
  TRunLogCapture log;
  TRunTask task;
  ASSERT_GE(task.AddInput(input, "-hwaccel qsv -c:v h264_qsv"), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, "-c:v h264_qsv"), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  EXPECT_TRUE(log.Contains("Setting up QSV transcoding"));
  EXPECT_FALSE(log.Contains("QSV transcoding is not used"));
  const StreamSummary v = ProbeFile(output, true).Stream(AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(v.codec, "h264");
  EXPECT_EQ(v.decoded_frames, 25);
}

}  // namespace
}  // namespace mevolt::test
