// Frame hooks and the preview of a running task, as a task owner sees them
// through the encoder component: what the handlers are given, what their
// changes do to the output, and when they are not called.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

#include "encoder/encoder_support.h"

namespace mevolt::test {
namespace {

constexpr int kHookFrames = 160;  // 6.4 s at 25 fps

// A video-only input long enough for the frame numbers the handlers act on.
const std::string& LongVideo() {
  static const std::string path = [] {
    static TempDir dir;
    const std::string p = dir.file("long.mkv");
    MakeFixture(FixtureSpec{.path = p, .duration = kHookFrames / 25.0, .video = {{.codec = "libx264"}}});
    return p;
  }();
  return path;
}

// The luma plane of every decoded picture of a file.
std::vector<std::vector<uint8_t>> LumaPlanes(const std::string& APath) {
  std::vector<std::vector<uint8_t>> planes;
  ForEachFrame(APath, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& f) {
    std::vector<uint8_t> y(size_t(f.width) * f.height);
    for (int row = 0; row < f.height; row++)
      std::memcpy(y.data() + size_t(row) * f.width, f.data[0] + ptrdiff_t(row) * f.linesize[0], f.width);
    planes.push_back(std::move(y));
  });
  return planes;
}

class HookTest : public EncoderTest {
 protected:
  // Runs one task from AInput to AName on this thread; the notice of the task.
  TTerminateInfo Convert(TZADidaror& AEncoder, const std::string& AInput, const std::string& AName,
                         const std::string& AOptions, const std::string& AInputOptions = std::string()) {
    TEventRecorder events(AEncoder);
    const int32_t t = AEncoder.AddTask(AInput, AInputOptions);
    EXPECT_GE(t, 0) << AEncoder.LastErrMsg();
    EXPECT_GE(AEncoder.SetOutput(t, dir.file(AName), AOptions), 0) << AEncoder.LastErrMsg();
    AEncoder.Start(0);
    std::optional<TTerminateInfo> notice = events.Notice(t);
    EXPECT_TRUE(notice.has_value());
    return notice.value_or(TTerminateInfo{});
  }
};

// Lossless output, so that decoded pixels can be compared exactly.
const char* const kLossless = "-an -c:v ffv1 -pix_fmt yuv420p";

TEST_F(HookTest, InputFrameHookPaintingBlackGivesBlackPictures) {
  TZADidaror enc;
  std::vector<int32_t> numbers;
  enc.SetOnFrameInputHook([&](TObject*, TFrameHookInfo* AInfo) {
    numbers.push_back(AInfo->FrameNumber);
    ASSERT_EQ(AInfo->PixFmt, AV_PIX_FMT_YUV420P);
    AVFrame* f = AInfo->Picture;
    for (int row = 0; row < AInfo->Height; row++) std::memset(f->data[0] + ptrdiff_t(row) * f->linesize[0], 16, AInfo->Width);
    for (int p = 1; p < 3; p++)
      for (int row = 0; row < AInfo->Height / 2; row++)
        std::memset(f->data[p] + ptrdiff_t(row) * f->linesize[p], 128, AInfo->Width / 2);
  });
  const TTerminateInfo end = Convert(enc, LongVideo(), "black.mkv", std::string(kLossless) + " -FrameInputHook");
  ASSERT_TRUE(end.Finished) << end.ExceptionMsg;

  ASSERT_EQ(numbers.size(), size_t(kHookFrames));
  for (int i = 0; i < kHookFrames; i++) EXPECT_EQ(numbers[i], i + 1);
  const auto planes = LumaPlanes(dir.file("black.mkv"));
  ASSERT_EQ(planes.size(), size_t(kHookFrames));
  for (const auto& y : planes) EXPECT_EQ(*std::max_element(y.begin(), y.end()), 16);
}

TEST_F(HookTest, OutputVideoHookWritesBackUnlessUpdateIsCleared) {
  // The handler inverts every bitmap up to frame 149 except frames 100 to
  // 149, which must reach the encoder exactly as decoded; from frame 150 it
  // leaves the bitmap alone, which leaves the pictures exactly as they were.
  TZADidaror plain;
  ASSERT_TRUE(Convert(plain, LongVideo(), "plain.mkv", kLossless).Finished);
  TZADidaror enc;
  enc.SetOnVideoOutputHook([](TObject*, THookInfo* AInfo) {
    if (AInfo->FrameNumber >= 100 && AInfo->FrameNumber <= 149) {
      std::memset(AInfo->Bitmap->Bits(), 0xff, AInfo->Bitmap->SizeInBytes());  // drawn, not applied
      AInfo->Update = false;
      return;
    }
    if (AInfo->FrameNumber >= 150) return;
    uint8_t* bits = AInfo->Bitmap->Bits();
    for (size_t i = 0; i < AInfo->Bitmap->SizeInBytes(); i++) bits[i] = uint8_t(~bits[i]);
  });
  const TTerminateInfo end = Convert(enc, LongVideo(), "hooked.mkv", std::string(kLossless) + " -VideoOutputHook");
  ASSERT_TRUE(end.Finished) << end.ExceptionMsg;

  const auto expected = LumaPlanes(dir.file("plain.mkv"));
  const auto got = LumaPlanes(dir.file("hooked.mkv"));
  ASSERT_EQ(got.size(), expected.size());
  ASSERT_EQ(got.size(), size_t(kHookFrames));
  for (int n = 1; n <= kHookFrames; n++) {
    const bool untouched = n >= 100;
    const auto& e = expected[n - 1];
    const auto& g = got[n - 1];
    if (untouched) {
      EXPECT_TRUE(g == e) << "frame " << n << " was changed";
    } else {
      // Inverted luma: a bright pixel became dark and the other way round.
      int inverted = 0;
      for (size_t i = 0; i < e.size(); i += 97) inverted += std::abs(int(g[i]) - (235 + 16 - int(e[i]))) <= 8;
      EXPECT_GT(inverted, int(e.size() / 97) * 9 / 10) << "frame " << n << " was not written back";
    }
  }
}

// Which hook a case sets, by its option word.
struct TStopCase {
  const char* word;
  void (*bind)(TZADidaror&, std::function<void(THookInfo*)>);
};

TEST_F(HookTest, StopHookOnTheFirstPictureEndsThatHookOnly) {
  const TStopCase cases[] = {
      {"-VideoInputHook",
       [](TZADidaror& e, std::function<void(THookInfo*)> h) { e.SetOnVideoInputHook([h](TObject*, THookInfo* i) { h(i); }); }},
      {"-VideoOutputHook",
       [](TZADidaror& e, std::function<void(THookInfo*)> h) { e.SetOnVideoOutputHook([h](TObject*, THookInfo* i) { h(i); }); }},
  };
  for (const TStopCase& c : cases) {
    SCOPED_TRACE(c.word);
    TZADidaror enc;
    int calls = 0, frames = 0;
    c.bind(enc, [&](THookInfo* AInfo) {
      calls++;
      EXPECT_EQ(AInfo->FrameNumber, 1);
      EXPECT_TRUE(AInfo->Update);
      EXPECT_FALSE(AInfo->StopHook);
      AInfo->StopHook = true;
    });
    enc.SetOnFrameOutputHook([&](TObject*, TFrameHookInfo*) { frames++; });
    const TTerminateInfo end =
        Convert(enc, TEncoderFixtures::Get().Mp4(1), "stop.mkv", std::string("-an ") + c.word + " -FrameOutputHook");
    EXPECT_TRUE(end.Finished) << end.ExceptionMsg;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(frames, 25) << "the other hook goes on";
  }
}

// The engine's clock, as the pictures' own times tell it while a test lives:
// the output frame hook sets it to each picture's time before the preview
// is decided, so that the preview interval is counted in picture time and
// the test does not depend on how busy the machine is.
class TPictureClock {
 public:
  TPictureClock() : FSaved(lav::av_gettime_relative) { lav::av_gettime_relative = &Now; }
  ~TPictureClock() { lav::av_gettime_relative = FSaved; }
  // The clock at picture ANumber (from 1) of 25 a second; far from zero,
  // as a machine's clock is.
  static void AtPicture(int32_t ANumber) { FNow = 1000000000 + int64_t(ANumber) * 40000; }

 private:
  static int64_t Now() { return FNow; }
  static inline std::atomic<int64_t> FNow{1000000000};
  std::remove_reference_t<decltype(lav::av_gettime_relative)> FSaved;
};

TEST_F(HookTest, PreviewBitmapsArriveOncePerIntervalOnTheMainThread) {
  TPictureClock clock;
  TZADidaror enc;
  enc.SetPreviewBitmap(true);
  enc.SetPreviewInterval(100);
  enc.SetOnFrameOutputHook([](TObject*, TFrameHookInfo* AInfo) { TPictureClock::AtPicture(AInfo->FrameNumber); });
  std::vector<int32_t> numbers;
  int wrong_thread = 0;
  enc.SetOnPreviewBitmap([&](TObject*, const TPreviewInfo& AInfo) {
    numbers.push_back(AInfo.FrameNumber);
    wrong_thread += !IsMainThread();
    EXPECT_EQ(AInfo.Bitmap->Width(), 320);
    EXPECT_EQ(AInfo.Bitmap->Height(), 240);
  });
  TEventRecorder events(enc);
  const int32_t t = enc.AddTask(TEncoderFixtures::Get().Mp4(2), "-threads 1");
  ASSERT_GE(t, 0) << enc.LastErrMsg();
  ASSERT_GE(enc.SetOutput(t, dir.file("preview.mkv"), "-threads 1 -an -c:v mpeg4 -FrameOutputHook"), 0)
      << enc.LastErrMsg();
  enc.Start(1);
  ASSERT_TRUE(events.WaitForBatchEnd());
  ASSERT_TRUE(events.Notice(t)->Finished) << events.Notice(t)->ExceptionMsg;

  // 25 pictures a second and 100 ms between previews: the first picture,
  // then every third (120 ms > 100 ms), of the 50.
  std::vector<int32_t> expected;
  for (int32_t n = 1; n <= 50; n += 3) expected.push_back(n);
  EXPECT_EQ(numbers, expected);
  EXPECT_EQ(wrong_thread, 0);
}

TEST_F(HookTest, StreamCopyIsRefusedWhilePicturesAreHookedOrPreviewed) {
  struct TCase {
    const char* options;
    bool preview;
    const char* message;
  };
  const TCase cases[] = {
      {"-c copy -VideoInputHook", false, "-vcodec copy and VideoHook are incompatible (frames are not decoded)"},
      {"-c copy -VideoOutputHook", false, "-vcodec copy and VideoHook are incompatible (frames are not decoded)"},
      {"-c copy -FrameOutputHook", false, "-vcodec copy and FrameHook are incompatible (frames are not decoded)"},
      {"-c copy", true, "-vcodec copy and Preview are incompatible (frames are not decoded)"},
      {"-c:v copy -c:a aac -AudioOutputHook", false, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    TZADidaror enc;
    enc.SetPreview(c.preview);
    const int32_t t = enc.AddTask(TEncoderFixtures::Get().Mp4(1));
    ASSERT_GE(enc.SetOutput(t, dir.file("copy.mkv"), c.options), 0) << enc.LastErrMsg();
    if (c.message) {
      EXPECT_FALSE(enc.InitTask(t));
      EXPECT_NE(enc.LastErrMsg().find(c.message), std::string::npos) << enc.LastErrMsg();
    } else {
      EXPECT_TRUE(enc.InitTask(t)) << "audio hooks need only decoded audio: " << enc.LastErrMsg();
    }
  }
}

TEST_F(HookTest, HookBitmapDepthOutsideTheFiveIsRefused) {
  TZADidaror enc;
  const int32_t t = enc.AddTask(TEncoderFixtures::Get().Mp4(1));
  EXPECT_LT(enc.SetOutput(t, dir.file("bits.mkv"), "-VideoHookBitsPixel 12 -VideoOutputHook"), 0);
  EXPECT_NE(enc.LastErrMsg().find("Invalid BitsPixel 12"), std::string::npos) << enc.LastErrMsg();
  TOutputOptions options;
  options.VideoOutputHook = true;
  options.VideoHookBitsPixel = 12;
  EXPECT_LT(enc.SetOutput(t, dir.file("bits.mkv"), &options), 0);
  EXPECT_NE(enc.LastErrMsg().find("Invalid BitsPixel 12"), std::string::npos) << enc.LastErrMsg();
}

TEST_F(HookTest, HookedPicturesKeepTheirOwnBuffersWhileTheEncoderHoldsThem) {
  // B-frames keep pictures in the encoder while later ones are hooked; each
  // hooked picture draws its own number, which must come out with it.
  TZADidaror enc;
  enc.SetOnFrameOutputHook([](TObject*, TFrameHookInfo* AInfo) {
    AVFrame* f = AInfo->Picture;
    for (int row = 0; row < 16; row++) std::memset(f->data[0] + ptrdiff_t(row) * f->linesize[0], AInfo->FrameNumber % 200 + 20, 64);
  });
  const TTerminateInfo end =
      Convert(enc, TEncoderFixtures::Get().Mp4(2), "delayed.mp4", "-an -c:v libx264 -bf 3 -crf 10 -FrameOutputHook");
  ASSERT_TRUE(end.Finished) << end.ExceptionMsg;
  const auto planes = LumaPlanes(dir.file("delayed.mp4"));
  ASSERT_EQ(planes.size(), 50u);
  for (size_t i = 0; i < planes.size(); i++) EXPECT_NEAR(planes[i][8 * 320 + 32], int(i + 1) % 200 + 20, 4) << "picture " << i;
}

TEST_F(HookTest, HooksOnFourTasksAtOnceAllRun) {
  TZADidaror enc;
  enc.SetPreviewBitmap(true);
  enc.SetPreviewInterval(10);
  std::atomic<int> input_frames{0}, output_pictures{0}, audio_frames{0}, previews{0};
  enc.SetOnFrameInputHook([&](TObject*, TFrameHookInfo*) { input_frames++; });
  enc.SetOnVideoOutputHook([&](TObject*, THookInfo* AInfo) { AInfo->Bitmap->FillBlack(); output_pictures++; });
  enc.SetOnAudioOutputHook([&](TObject*, int32_t, int64_t, AVFrame*, int32_t, int32_t, int32_t, int32_t) { audio_frames++; });
  enc.SetOnPreviewBitmap([&](TObject*, const TPreviewInfo&) { previews++; });
  TEventRecorder events(enc);
  for (int i = 0; i < 4; i++) {
    const int32_t t = enc.AddTask(TEncoderFixtures::Get().Mp4(1), "-threads 1");
    ASSERT_GE(enc.SetOutput(t, dir.file("par" + std::to_string(i) + ".mkv"),
                            "-threads 1 -c:v mpeg4 -c:a aac -FrameInputHook -VideoOutputHook -AudioOutputHook"),
              0)
        << enc.LastErrMsg();
  }
  enc.Start(4);
  ASSERT_TRUE(events.WaitForBatchEnd());
  for (int i = 0; i < 4; i++) EXPECT_TRUE(events.Notice(i)->Finished) << events.Notice(i)->ExceptionMsg;
  EXPECT_EQ(input_frames, 4 * 25);
  EXPECT_EQ(output_pictures, 4 * 25);
  EXPECT_GT(audio_frames, 4 * 40);
  EXPECT_GT(previews, 4);
}

}  // namespace
}  // namespace mevolt::test
