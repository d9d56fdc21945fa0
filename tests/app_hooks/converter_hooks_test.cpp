// The converter's demonstration hooks on real conversions: the channels the
// audio hook silences and when, its messages, and the phases of the video
// output hook as they show in the decoded output.
#include <cmath>

#include <QCheckBox>
#include <QGroupBox>

#include "app/common/translation.h"
#include "app/main_window/converter_form.h"
#include "app/main_window/converter_hooks.h"
#include "app/option_dialog/option_form.h"
#include "encoder/encoder_support.h"

namespace mevolt::test {
namespace {

// Each test builds its own encoder and hooks through NewEncoder, and Convert runs one task on it;
// the messages the hooks show pile up in messages until a test clears them.
class ConverterHookTest : public EncoderTest {
 protected:
  // A batch of its own with the hooks bound; AAudioHook replaces the audio
  // handler (it calls the converter's own).
  void NewEncoder(TEncAudioHookEvent AAudioHook = nullptr) {
    // The old hooks go before the encoder is replaced, so hooks never outlive the encoder they
    // were built on.
    hooks.reset();
    enc = std::make_unique<TZADidaror>();
    hooks = std::make_unique<quorvane::TConverterHooks>(*enc, QIcon());
    hooks->Bind();
    hooks->SetShowMessage([this](const QString& AText) { messages.push_back(AText.toStdString()); });
    // Set after Bind, so the test's handler takes the place of the audio handler Bind installed;
    // the test's handler forwards to the hooks itself.
    if (AAudioHook) enc->SetOnAudioOutputHook(std::move(AAudioHook));
  }
  // Converts on this thread; the messages posted meanwhile are shown after.
  TTerminateInfo Convert(const std::string& AInput, const std::string& AName, const std::string& AOptions) {
    // A test that skipped NewEncoder still gets an encoder with the hooks bound.
    if (!enc) NewEncoder();
    // The recorder is attached before Start so that it sees the task's end notice.
    TEventRecorder events(*enc);
    const int32_t t = enc->AddTask(AInput);
    EXPECT_GE(t, 0) << enc->LastErrMsg();
    EXPECT_GE(enc->SetOutput(t, dir.file(AName), AOptions), 0) << enc->LastErrMsg();
    enc->Start(0);
    DrainMainThreadQueue();
    // A missing notice yields a default TTerminateInfo rather than throwing, so the caller's check
    // on Finished reports it.
    TTerminateInfo end = events.Notice(t).value_or(TTerminateInfo{});
    // Each Convert ends its encoder, so the next one starts from a fresh one.
    enc.reset();
    return end;
  }
  std::unique_ptr<TZADidaror> enc;
  std::unique_ptr<quorvane::TConverterHooks> hooks;
  std::vector<std::string> messages;
};

TEST_F(ConverterHookTest, AudioHookSilencesEveryOtherChannelChangingSidesEveryFiveSeconds) {
  for (int channels : {2, 6}) {
    SCOPED_TRACE(channels);
    const std::string input = dir.file("tone" + std::to_string(channels) + ".wav");
    MakeFixture(FixtureSpec{.path = input, .duration = 10.4, .audio = {{.channels = channels}}});
    const std::string name = "hooked" + std::to_string(channels) + ".wav";
    NewEncoder();
    const TTerminateInfo end = Convert(input, name, "-c:a pcm_s16le -AudioOutputHook");
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg;

    // Samples that are not zero, by phase (0: first five seconds) and channel.
    std::vector<int64_t> sounding[2] = {std::vector<int64_t>(channels), std::vector<int64_t>(channels)};
    int64_t counted[2] = {0, 0};
    // position runs across all frames, so t is the time from the file's start and not from the
    // frame's.
    int64_t position = 0;
    ForEachFrame(dir.file(name), AVMEDIA_TYPE_AUDIO, [&](const AVFrame& f) {
      ASSERT_EQ(f.format, AV_SAMPLE_FMT_S16);
      // S16 is packed, so the samples are interleaved: with 6 channels, channel 3 of instant 2 is
      // at index 2 * 6 + 3 = 15.
      const auto* s = reinterpret_cast<const int16_t*>(f.data[0]);
      for (int i = 0; i < f.nb_samples; i++, position++) {
        // At 48000 Hz, position 240000 gives t = 5.0, the change of sides.
        const double t = double(position) / f.sample_rate;
        // Frames straddle the change of sides.
        if (std::fabs(t - 5.0) < 0.1 || t > 9.9) continue;
        const int phase = t < 5.0 ? 0 : 1;
        counted[phase]++;
        for (int c = 0; c < channels; c++) sounding[phase][c] += s[i * channels + c] != 0;
      }
    });
    for (int phase = 0; phase < 2; phase++)
      for (int c = 0; c < channels; c++) {
        // Phase 0 silences the even channels (0, 2, 4), phase 1 the odd ones.
        const bool silenced = c % 2 == phase;
        if (silenced)
          EXPECT_EQ(sounding[phase][c], 0) << "channel " << c << " in phase " << phase;
        else
          EXPECT_GT(sounding[phase][c], counted[phase] * 9 / 10) << "channel " << c << " in phase " << phase;
      }
  }
  // Two and six channels in S16 are handled, so the hook shows no message.
  EXPECT_TRUE(messages.empty());
}

TEST_F(ConverterHookTest, AudioHookLeavesAudioItCannotHandleWithOneMessagePerTask) {
  struct TCase {
    int channels;
    const char* codec;
    QLocale locale;
    const char* message;
  };
  const QLocale english(QLocale::English, QLocale::UnitedStates), chinese(QLocale::Chinese, QLocale::China);
  const TCase cases[] = {
      {1, "pcm_s16le", english, "Ignore mono for current audio hooking."},
      {1, "pcm_s16le", chinese, "音频钩子不处理单声道的声音。"},
      {2, "pcm_f32le", english, "Unsupported sample format for current audio hooking."},
      {2, "pcm_f32le", chinese, "音频钩子不支持这种采样格式。"},
  };
  // The other tests read the texts as written.
  struct TRestoreLanguage {
    // The destructor restores the language even when an ASSERT leaves the test early.
    ~TRestoreLanguage() { quorvane::InstallTranslation(QLocale(QLocale::Chinese, QLocale::China)); }
  } restore;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.message);
    quorvane::InstallTranslation(c.locale);
    messages.clear();
    int calls = 0;
    // The handler counts its calls, then passes the frame on, so a count of 1 shows the hook let
    // go of the task after one frame.
    NewEncoder([&](TObject* S, int32_t T, int64_t P, AVFrame* F, int32_t Z, int32_t R, int32_t C, int32_t M) {
      calls++;
      hooks->ZADidarorAudioOutputHook(S, T, P, F, Z, R, C, M);
    });
    const std::string input = dir.file("in" + std::to_string(c.channels) + ".wav");
    MakeFixture(FixtureSpec{.path = input, .duration = 2.0, .audio = {{.channels = c.channels}}});
    const std::string name = std::string("out_") + c.codec + ".wav";
    const TTerminateInfo end = Convert(input, name, std::string("-c:a ") + c.codec + " -AudioOutputHook");
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg;
    EXPECT_EQ(calls, 1) << "the hook is detached after the first frame";
    EXPECT_EQ(messages, std::vector<std::string>{c.message});
    // A peak above 0.4 shows that no channel was silenced.
    EXPECT_GT(ProbeFile(dir.file(name), true).Stream(AVMEDIA_TYPE_AUDIO).peak, 0.4) << "the sound is left alone";
  }
}

// The luma plane of every decoded picture.
std::vector<std::vector<uint8_t>> LumaPlanes(const std::string& APath, int& AWidth) {
  // Rows are copied one at a time because linesize may be wider than the picture, with padding at
  // each row's end.
  std::vector<std::vector<uint8_t>> planes;
  ForEachFrame(APath, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& f) {
    // Each frame overwrites AWidth; the checks below expect every picture to have the same size.
    AWidth = f.width;
    std::vector<uint8_t> y(size_t(f.width) * f.height);
    for (int row = 0; row < f.height; row++)
      std::memcpy(y.data() + size_t(row) * f.width, f.data[0] + ptrdiff_t(row) * f.linesize[0], f.width);
    planes.push_back(std::move(y));
  });
  return planes;
}

// Mean absolute difference over rows [ATop, ABottom) and columns [ALeft, ARight);
// AFlip mirrors the reference first: 1 vertically, 2 horizontally.
double Difference(const std::vector<uint8_t>& A, const std::vector<uint8_t>& ARef, int AWidth, int ATop, int ABottom,
                  int ALeft, int ARight, int AFlip = 0) {
  // The height is derived from the plane's size: 240 x 160 bytes gives 160 rows.
  const int height = int(A.size()) / AWidth;
  double sum = 0;
  int n = 0;
  for (int y = ATop; y < ABottom; y++)
    for (int x = ALeft; x < ARight; x++) {
      // With AFlip 1, row y is compared with reference row height - 1 - y: for 160 rows, row 150
      // is compared with row 9.
      const int ry = AFlip == 1 ? height - 1 - y : y;
      const int rx = AFlip == 2 ? AWidth - 1 - x : x;
      sum += std::abs(int(A[size_t(y) * AWidth + x]) - int(ARef[size_t(ry) * AWidth + rx]));
      n++;
    }
  return sum / n;
}

// The frames are 560 at 25 fps, and ffv1 is lossless, so any difference from the plain output
// comes from the hook or from the round trip through its bitmap.
TEST_F(ConverterHookTest, OutputHookPhasesShowInTheOutputAtEveryBitmapDepth) {
  const std::string input = dir.file("long.mkv");
  MakeFixture(FixtureSpec{.path = input, .duration = 560 / 25.0, .video = {{.width = 240, .height = 160}}});
  const char* const lossless = "-an -c:v ffv1 -pix_fmt yuv420p";
  {
    // A reference output with no hooks, in a scope of its own so its encoder ends before the file
    // is read.
    TZADidaror plain_enc;
    TEventRecorder events(plain_enc);
    const int32_t t = plain_enc.AddTask(input);
    ASSERT_GE(plain_enc.SetOutput(t, dir.file("plain.mkv"), lossless), 0) << plain_enc.LastErrMsg();
    plain_enc.Start(0);
    ASSERT_TRUE(events.Notice(t)->Finished);
  }
  int w = 0;
  const auto plain = LumaPlanes(dir.file("plain.mkv"), w);
  ASSERT_EQ(plain.size(), 560u);

  // The same phases must show whatever bit depth the hook's bitmap uses.
  for (int bits : {8, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    const std::string name = "phases" + std::to_string(bits) + ".mkv";
    NewEncoder();
    const TTerminateInfo end = Convert(
        input, name, std::string(lossless) + " -VideoHookBitsPixel " + std::to_string(bits) + " -VideoOutputHook");
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg;
    const auto got = LumaPlanes(dir.file(name), w);
    ASSERT_EQ(got.size(), 560u);
    // Frames are counted from 1, so frame(50) is got[49].
    auto frame = [&](int n) -> const std::vector<uint8_t>& { return got[n - 1]; };
    auto ref = [&](int n) -> const std::vector<uint8_t>& { return plain[n - 1]; };
    const int h = 160;
    // What the round trip through the bitmap alone changes, below the text.
    const double base = Difference(frame(50), ref(50), w, 60, h, 0, w);

    EXPECT_GT(Difference(frame(50), ref(50), w, 10, 26, 10, 200), base + 8) << "frame number text";
    // Exact equality: frames that pass untouched keep every byte.
    EXPECT_TRUE(frame(120) == ref(120)) << "frames 100 to 149 pass as decoded";
    EXPECT_GT(Difference(frame(200), ref(200), w, 10, 26, 10, 200), base + 8) << "time stamp text";
    // The icon's corner, against as much picture beside it.
    EXPECT_GT(Difference(frame(300), ref(300), w, h - 42, h - 10, w - 42, w - 10),
              Difference(frame(300), ref(300), w, h - 42, h - 10, w - 84, w - 52) + 10)
        << "icon";
    // The frame marker strip of the top-left edge is now at the bottom.
    const double vflip = Difference(frame(400), ref(400), w, h - 10, h, 0, w * 2 / 5, 1);
    EXPECT_LT(vflip, Difference(frame(400), ref(400), w, h - 10, h, 0, w * 2 / 5) / 2) << "reversed vertically";
    EXPECT_LT(vflip, base + 3);
    // Rows from 40 down, away from the text area, mirrored left to right.
    const double hflip = Difference(frame(500), ref(500), w, 40, h, 0, w, 2);
    EXPECT_LT(hflip, Difference(frame(500), ref(500), w, 40, h, 0, w) / 2) << "reversed horizontally";
    EXPECT_LT(hflip, base + 3);
    EXPECT_TRUE(frame(555) == ref(555)) << "the hook stopped at frame 550";
  }
}

TEST_F(ConverterHookTest, AdvancedSectionOffersTheHookBoxesAndThePreview) {
  quorvane::TfrmConverter window;
  ASSERT_TRUE(window.AVLibLoaded());
  quorvane::TfrmOption& dialog = window.OptionForm();
  QWidget* advanced = dialog.findChild<QWidget*>(QStringLiteral("pnlAdvanced"));
  ASSERT_NE(advanced, nullptr);
  for (const char* name : {"chkVideoInputHook", "chkVideoOutputHook", "chkAudioHook", "chkPreview"}) {
    SCOPED_TRACE(name);
    auto* box = dialog.findChild<QCheckBox*>(QString::fromLatin1(name));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(advanced->isAncestorOf(box));
    EXPECT_FALSE(box->isChecked()) << "off by default";
    EXPECT_FALSE(box->isHidden());
  }
  // Checking the box alone, with no Apply or OK, must change the encoder's setting.
  ASSERT_FALSE(window.Encoder().Preview());
  dialog.findChild<QCheckBox*>(QStringLiteral("chkPreview"))->setChecked(true);
  EXPECT_TRUE(window.Encoder().Preview()) << "the preview choice reaches the encoder";
}

}  // namespace
}  // namespace mevolt::test
