// The option dialog driven by a real decoder: information lines, slider
// steps and ticks, pictures, stepping and seeking, clip marks, the resets
// between files and the picture in actual size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <limits>

#include "app/form_controls.h"
#include "app/option_form.h"
#include "app_dialog/dialog_fixtures.h"
#include "app_dialog/form_access.h"
#include "app_dialog/modal_answerer.h"
#include "mevolt/decoder/ff_decoder.h"
#include "support/fixture_generator.h"

namespace quorvane::test {
namespace {

// The start time the dialog reports while no start mark is set. Its end counterpart is the int64
// minimum (see the other-file reset), so an unset pair never has its start before its end.
constexpr int64_t kUnsetStart = std::numeric_limits<int64_t>::max();
// The colour of the picture area where nothing is drawn. Pixel checks compare against it to tell a
// drawn picture from the bare area.
const QColor kBackground(166, 202, 240);

// The argument is in microseconds. 3723456789 is 3723 s, which is 1 h 2 min 3 s, plus 456 ms; the
// remaining 789 µs are dropped. 999999 giving .999 shows truncation, not rounding. 360000000000
// shows the hours are not wrapped.
TEST(AppDialogTexts, TimeTextShowsHoursMinutesSecondsAndMilliseconds) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "00:00:00.000"},
      {40000, "00:00:00.040"},
      {999999, "00:00:00.999"},
      {10032520, "00:00:10.032"},
      {3723456789, "01:02:03.456"},
      {360000000000, "100:00:00.000"},
  };
  for (const auto& [time, text] : cases) EXPECT_EQ(TimeText(time).toStdString(), text) << time;
}

// From the cases, tick is the maximum / 10 but at least 1 (9 gives 1, 123 gives 12). Page is 2
// below a maximum of 10, then 5 until the maximum / 20 passes 5 (123 gives 6, 250 gives 12).
TEST(AppDialogTexts, SliderStepsFollowTheMaximum) {
  struct Case {
    int maximum, tick, page;
  };
  const Case cases[] = {{0, 1, 2},  {5, 1, 2},    {9, 1, 2},    {10, 1, 5},    {11, 1, 5},
                        {50, 5, 5}, {99, 9, 5}, {100, 10, 5}, {123, 12, 6}, {250, 25, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximum);
    EXPECT_EQ(TrackBarSteps(c.maximum).TickFrequency, c.tick);
    EXPECT_EQ(TrackBarSteps(c.maximum).PageSize, c.page);
  }
}

// Only the stream line is split; the comma in the file name never is. Stars are dropped but the
// blanks around them stay, so "h264 *," gives " 1/25: Video: h264 ". A report with no stream line
// gives an empty list.
TEST(AppDialogTexts, FirstStreamLineIsSplitAtCommasWithoutStars) {
  const std::string report =
      "File Name: a, b.mp4\r\nDuration: 00:00:01.000, bitrate: 5 kb/s\r\n"
      "  Stream #0, 1/25: Video: h264 *, 160x120\r\n  Stream #1, 1/44100: Audio: aac\r\n";
  EXPECT_EQ(FirstStreamItems(report),
            (std::vector<std::string>{"  Stream #0", " 1/25: Video: h264 ", " 160x120"}));
  EXPECT_TRUE(FirstStreamItems("File Name: x\r\nDuration: N/A\r\n").empty());
}

// The colour details of newer libraries sit in parentheses with commas of
// their own; the items the dialog shows must not shift.
TEST(AppDialogTexts, StreamLinesAreNotSplitInsideParentheses) {
  struct Case {
    const char* line;
    const char* size;
    const char* rate;
  };
  // In the first line the items are the stream number, the codec with "(High)", the whole colour
  // part, then the size at index 3 and the rate at index 4.
  const Case cases[] = {
      {"  Stream #0, 1/1000: Video: h264 (High), yuv420p(tv, bt709, progressive), 1280x720 [SAR 1:1 DAR 16:9], "
       "2000 kb/s, 25 fps",
       " 1280x720 [SAR 1:1 DAR 16:9]", " 2000 kb/s"},
      {"  Stream #0, 1/90000: Video: mpeg2video (Main), yuv420p(tv, top first), 720x576 [SAR 16:15 DAR 4:3], "
       "9000 kb/s, 25 fps",
       " 720x576 [SAR 16:15 DAR 4:3]", " 9000 kb/s"},
      {"  Stream #0, 1/25: Video: h264, yuv420p(progressive), 160x120, 300 kb/s, 25 fps", " 160x120", " 300 kb/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A non-stream line comes first, so the search has to pass over it.
    const std::vector<std::string> items = FirstStreamItems(std::string("Duration: N/A\r\n") + c.line + "\r\n");
    ASSERT_GE(items.size(), 5u);
    EXPECT_EQ(items[3], c.size);
    EXPECT_EQ(items[4], c.rate);
  }
}

TEST(AppDialogTexts, PictureFitsTheAreaWithItsAspectRatio) {
  struct Case {
    QSize source, area;
    QRect place;
  };
  // In the wide case the picture is scaled by 2 to 320x180 and centred, leaving (240 − 180) / 2 =
  // 30 rows above. A source with zero width gives an empty rectangle.
  const Case cases[] = {
      {{160, 120}, {320, 240}, {0, 0, 320, 240}},
      {{160, 90}, {320, 240}, {0, 30, 320, 180}},   // wide: full width, bands above and below
      {{90, 160}, {320, 240}, {92, 0, 136, 240}},  // tall: full height, bands left and right
      {{100, 100}, {101, 100}, {0, 0, 101, 100}},  // margins round halves to even: 0.5 gives 0
      {{100, 100}, {103, 100}, {2, 0, 99, 100}},   // and 1.5 gives 2
      {{0, 100}, {320, 240}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.width());
    EXPECT_EQ(FitPictureRect(c.source, c.area), c.place);
  }
}

// Each test gets a fresh decoder and dialog. The form is declared last, so it is destroyed before
// the decoder it was handed.
class AppDialogPreview : public ::testing::Test {
 public:
  template <typename T>
  T* Get(const char* AName) {
    return Child<T>(form, AName);
  }

  // Loads the file and hands the decoder to the dialog, answering its messages.
  std::vector<SeenMessage> Hand(const std::string& AFile) {
    // A failed load is only an expectation, so the dialog is still handed the decoder and its
    // messages are still collected.
    EXPECT_TRUE(decoder.LoadFile(AFile)) << decoder.LastErrMsg();
    // SetDecoder may open message boxes and wait on them; MessagesDuring closes each with OK so
    // the test goes on.
    return MessagesDuring([this] { form.SetDecoder(&decoder); });
  }

  void HandQuietly(const std::string& AFile) {
    std::vector<SeenMessage> seen = Hand(AFile);
    // The streamed message is built only when the assertion fails, that is, only when seen has an
    // element 0.
    ASSERT_TRUE(seen.empty()) << seen[0].Text.toStdString();
  }

  TTrackBar* Slider() { return Get<TTrackBar>("TrackBar1"); }
  // The generated picture number of what the decoder holds.
  int Marker() { return mevolt::test::ReadFrameMarker(decoder.FrameInfo().Frame); }
  QStringList Lines() { return Get<QPlainTextEdit>("mmoAVFileInfo")->toPlainText().split('\n'); }
  QImage Canvas() { return Get<TPictureArea>("Image1")->Canvas(); }
  QString TimeLabel() { return Get<QLabel>("lblPTS")->text(); }

  // sendEvent delivers the press and the release at once, with no event loop needed; together they
  // make a left click at (5, 5) on the picture area.
  void ClickImage() {
    QWidget* image = Get<QWidget>("Image1");
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), image->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), image->mapToGlobal(QPointF(5, 5)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(image, &press);
    QApplication::sendEvent(image, &release);
  }

  mevolt::TFFDecoder decoder;
  TfrmOption form;
};

// 10 s at 25 fps gives 250 pictures and a slider maximum of 250. Tick 25 and page 12 are what
// TrackBarSteps(250) gives. Durations and times are in microseconds.
TEST_F(AppDialogPreview, VideoGivesOneSliderStepPerPictureAndShowsTheFirstPicture) {
  HandQuietly(Fixtures().video);
  EXPECT_EQ(form.Frames(), 250);
  EXPECT_EQ(form.Duration(), 10000000);
  EXPECT_EQ(form.VideoStreamIndex(), 0);
  EXPECT_EQ(form.AudioStreamIndex(), 1);
  EXPECT_EQ(Slider()->maximum(), 250);
  EXPECT_EQ(Slider()->tickInterval(), 25);
  EXPECT_EQ(Slider()->pageStep(), 12);
  EXPECT_EQ(Slider()->value(), 0);
  EXPECT_TRUE(Slider()->isEnabled());
  EXPECT_TRUE(Slider()->ThumbVisible());

  EXPECT_EQ(form.CurrentPTS(), 0);
  EXPECT_EQ(form.FirstPTS(), 0);
  EXPECT_EQ(TimeLabel(), QStringLiteral("00:00:00.000"));
  EXPECT_EQ(Marker(), 0);
  EXPECT_EQ(form.Bitmap().Width(), 160);
  EXPECT_EQ(form.Bitmap().Height(), 120);
  // (160, 120) is the middle of the 320x240 area, where any fitted picture lies.
  EXPECT_NE(Canvas().pixelColor(160, 120), kBackground);

  // The decoder's figures, never its report's text.
  const QStringList lines = Lines();
  // The five lines hold codec, size, bit rate, frame rate and duration, in that order.
  ASSERT_EQ(lines.size(), 5);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("视频编码: h264"))) << lines[0].toStdString();
  EXPECT_EQ(lines[1], QStringLiteral("分辨率: 160x120"));
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("码率:")) && lines[2].endsWith(QStringLiteral(" kb/s")));
  EXPECT_EQ(lines[3], QStringLiteral("帧数: 25 fps"));
  EXPECT_EQ(lines[4], QStringLiteral("时长: 00:00:10.000"));
  // The video stream's own bit rate, as the line shows it.
  const QString rate = lines[2].mid(4).chopped(5).trimmed();
  EXPECT_EQ(Get<QLineEdit>("edtVideoBitRate")->text(), rate);
  // The field is in kb/s and the decoder's rate in bit/s, so it is compared by integer division by
  // 1000.
  EXPECT_EQ(rate.toLongLong(), decoder.VideoStreamInfos(0).BitRate / 1000);
  EXPECT_GT(rate.toInt(), 0);
}

// 12.34 s at ten steps a second is 123.4, taken down to 123 steps.
TEST_F(AppDialogPreview, AudioOnlyFileGivesTenStepsASecondAndNoPicture) {
  HandQuietly(Fixtures().audio);
  EXPECT_EQ(form.Frames(), 123);
  EXPECT_EQ(form.Duration(), 12340000);
  EXPECT_EQ(form.VideoStreamIndex(), -1);
  EXPECT_EQ(form.AudioStreamIndex(), 0);
  EXPECT_TRUE(form.Bitmap().Empty());
  EXPECT_EQ(Canvas().pixelColor(160, 120), kBackground);
  EXPECT_EQ(Slider()->maximum(), 123);
  EXPECT_TRUE(Slider()->isEnabled());
  // A sound file's bit rate is not a video's: the field keeps the default,
  // and the information lines do not take its items for a video's.
  EXPECT_EQ(Get<QLineEdit>("edtVideoBitRate")->text(), QStringLiteral("200"));
  const QStringList lines = Lines();
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[0], QStringLiteral("视频编码: 无 (只有声音)"));
  EXPECT_EQ(lines[1], QStringLiteral("分辨率:"));
  EXPECT_EQ(lines[2], QStringLiteral("码率: 1411 kb/s (声音)"));
  EXPECT_EQ(lines[3], QStringLiteral("帧数:"));
  EXPECT_EQ(lines[4], QStringLiteral("时长: 00:00:12.340"));

  // Without pictures the slider only tells the time of its position.
  Slider()->setValue(100);
  EXPECT_EQ(form.CurrentPTS(), 10032520);  // 100 / 123 of 12.34 s
  EXPECT_EQ(TimeLabel(), QStringLiteral("00:00:10.032"));
  EXPECT_TRUE(form.Bitmap().Empty());
}

// Many containers give no bit rate per stream: the container's stands in
// (less the sound's where that is told), and without any the field goes back
// to the default, whatever an earlier file put there, and the log says so. Either
// way the rest of the file is read: streams, frames, the first picture.
TEST_F(AppDialogPreview, AStreamWithoutBitRateTakesTheContainersAndTheFileIsReadFurther) {
  struct Case {
    std::string file;
    bool container_rate;  // false: no bit rate anywhere
    int audio_index;
    const char* size;
  };
  // The Matroska file carries sound at stream 1, while the bare stream has no sound (-1).
  const Case cases[] = {{Fixtures().matroska, true, 1, "160x120"}, {Fixtures().raw, false, -1, "320x240"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A fresh dialog for each case keeps one case's notices and field text out of the next; the
    // shared decoder is simply loaded again.
    TfrmOption dialog;
    QStringList notices;
    dialog.SetOnNotice([&notices](const QString& AText) { notices << AText; });
    // A value other than the default is put in first, so the no-rate case proves the field is
    // reset to 200 and not merely left alone.
    Child<QLineEdit>(dialog, "edtVideoBitRate")->setText(QStringLiteral("345"));
    ASSERT_TRUE(decoder.LoadFile(c.file)) << decoder.LastErrMsg();
    std::vector<SeenMessage> seen = MessagesDuring([&] { dialog.SetDecoder(&decoder); });
    EXPECT_TRUE(seen.empty()) << seen[0].Text.toStdString();
    const QString rate = Child<QLineEdit>(dialog, "edtVideoBitRate")->text();
    if (c.container_rate) {
      // The container's rate must exist for this case to mean anything. The field may come out
      // below it because the sound's share can be taken off.
      ASSERT_GT(decoder.FileStreamInfo().BitRate, 0);
      EXPECT_GT(rate.toInt(), 0);
      EXPECT_LE(rate.toInt(), decoder.FileStreamInfo().BitRate / 1000);
      EXPECT_TRUE(notices.isEmpty());
    } else {
      EXPECT_EQ(rate, QStringLiteral("200"));
      ASSERT_EQ(notices.size(), 1);
      EXPECT_TRUE(notices[0].contains(QString::fromStdString(c.file))) << notices[0].toStdString();
      EXPECT_TRUE(notices[0].contains(QStringLiteral("200"))) << notices[0].toStdString();
    }
    EXPECT_EQ(dialog.VideoStreamIndex(), 0);
    EXPECT_EQ(dialog.AudioStreamIndex(), c.audio_index);
    // In both cases the first picture is still decoded.
    EXPECT_FALSE(dialog.Bitmap().Empty());
    EXPECT_TRUE(Child<QPlainTextEdit>(dialog, "mmoAVFileInfo")->toPlainText().contains(QLatin1String(c.size)));
  }
}

// A single picture read as an "image2" sequence: its stream tells no bit
// rate either, the slider stays off, and the forced format reaches the input.
TEST_F(AppDialogPreview, StillPictureReadAsImageSequenceLeavesTheSliderOffAndForcesItsFormat) {
  // The second argument forces the input format, which the input options later carry as " -f
  // image2".
  ASSERT_TRUE(decoder.LoadFile(Fixtures().picture, "image2")) << decoder.LastErrMsg();
  ASSERT_EQ(decoder.FormatName(), "image2");
  std::vector<SeenMessage> seen = MessagesDuring([this] { form.SetDecoder(&decoder); });
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(Slider()->isEnabled());
  EXPECT_EQ(form.InputOptions().Options, " -f image2");
  EXPECT_EQ(form.InputOptions().FileName, Fixtures().picture);
}

// The cases alternate one-step moves, which decode the neighbouring picture, with larger jumps,
// which seek. Each position p should land on picture p at p × 40000 µs (40 ms a picture at 25
// fps), so 125 gives 5000000. The marker is compared modulo 256, and 249 stays below that.
TEST_F(AppDialogPreview, SliderStepsDecodeOnePictureEitherWayAndLargerMovesSeek) {
  HandQuietly(Fixtures().video);
  struct Case {
    int position;
    const char* how;
  };
  const Case cases[] = {{1, "step right"},  {2, "step right"},  {1, "step left"}, {125, "jump"},
                        {126, "step right"}, {125, "step left"}, {37, "jump back"}, {0, "jump to the start"},
                        {249, "jump to the last picture"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.how << " to " << c.position);
    // The canvas is copied before the move, so a changed canvas proves a redraw; consecutive cases
    // always target different positions.
    const QImage before = Canvas();
    Slider()->setValue(c.position);
    EXPECT_EQ(Marker(), c.position % 256);
    EXPECT_EQ(form.CurrentPTS(), c.position * 40000);
    EXPECT_EQ(TimeLabel(), TimeText(c.position * 40000));
    EXPECT_EQ(Slider()->value(), c.position) << "the dialog leaves the slider where the user put it";
    EXPECT_NE(Canvas(), before) << "the new picture is drawn";
  }
  // The seeks do not change the first picture's time.
  EXPECT_EQ(form.FirstPTS(), 0);
}

// The picture button moves the slider along; the next step of the slider
// counts from there.
TEST_F(AppDialogPreview, NextFrameMovesTheSliderAndTheNextStepCountsFromThere) {
  HandQuietly(Fixtures().video);
  auto* next = Get<QPushButton>("btnNextFrame");
  // Two clicks bring picture 2 and carry the slider to 2. The setValue(1) that follows is then a
  // one-step move left, landing on picture 1 at 40000 µs.
  next->click();
  next->click();
  EXPECT_EQ(Marker(), 2);
  EXPECT_EQ(Slider()->value(), 2);
  Slider()->setValue(1);
  EXPECT_EQ(Marker(), 1);
  EXPECT_EQ(form.CurrentPTS(), 40000);
}

TEST_F(AppDialogPreview, ClipMarksCutTheInputAndTheOutputWhileStartIsBeforeEnd) {
  HandQuietly(Fixtures().video);
  auto* cut = Get<QCheckBox>("chkCutClip");
  // Position 25 gives 25 × 40000 = 1000000 µs, so the start mark is 1 s.
  Slider()->setValue(25);
  Get<QPushButton>("btnStartTime")->click();
  EXPECT_EQ(form.StartTime(), 1000000);
  EXPECT_EQ(Get<QLineEdit>("edtStartTime")->text(), QStringLiteral("00:00:01.000"));
  EXPECT_EQ(Slider()->SelStart(), 25);
  EXPECT_FALSE(cut->isEnabled()) << "no end yet";

  Slider()->setValue(75);
  Get<QPushButton>("btnEndTime")->click();
  // Position 75 gives 3000000 µs, so the end mark is 3 s.
  EXPECT_EQ(form.EndTime(), 3000000);
  EXPECT_EQ(Get<QLineEdit>("edtEndTime")->text(), QStringLiteral("00:00:03.000"));
  EXPECT_EQ(Slider()->SelEnd(), 75);
  ASSERT_TRUE(cut->isEnabled());
  EXPECT_EQ(form.InputOptions().Options, "") << "the box is not ticked yet";
  cut->click();
  // The start goes to the input as -ss in seconds. The length, end − start = 3 − 1 = 2 s, goes to
  // the output as -t.
  EXPECT_EQ(form.InputOptions().Options, " -ss 1");
  EXPECT_NE(form.OutputOptions().Options.find(" -t 2"), std::string::npos) << form.OutputOptions().Options;

  // An end before the start cuts nothing.
  Slider()->setValue(10);
  Get<QPushButton>("btnEndTime")->click();
  EXPECT_FALSE(cut->isEnabled());
  EXPECT_EQ(form.InputOptions().Options, "");
  EXPECT_EQ(form.OutputOptions().Options.find(" -t "), std::string::npos);
}

// The marks at positions 25 and 50 give 1 s and 2 s.
TEST_F(AppDialogPreview, SameFileAgainKeepsTheClipMarksAndAnotherFileClearsThem) {
  HandQuietly(Fixtures().video);
  Slider()->setValue(25);
  Get<QPushButton>("btnStartTime")->click();
  Slider()->setValue(50);
  Get<QPushButton>("btnEndTime")->click();
  Get<QCheckBox>("chkCutClip")->click();

  // The main window hands over the same decoder with each file.
  decoder.CloseFile();
  HandQuietly(Fixtures().video);
  EXPECT_EQ(form.StartTime(), 1000000);
  EXPECT_EQ(form.EndTime(), 2000000);
  EXPECT_TRUE(Get<QCheckBox>("chkCutClip")->isChecked());
  EXPECT_EQ(form.CurrentPTS(), 0) << "the picture starts over";
  EXPECT_EQ(Slider()->value(), 0);

  decoder.CloseFile();
  // The other file lasts 2 s, giving 2 × 25 = 50 pictures. Loading it returns the marks to their
  // unset values and clears the box and the slider's selection.
  HandQuietly(Fixtures().other);
  EXPECT_EQ(form.StartTime(), kUnsetStart);
  EXPECT_EQ(form.EndTime(), std::numeric_limits<int64_t>::min());
  EXPECT_FALSE(Get<QCheckBox>("chkCutClip")->isEnabled());
  EXPECT_FALSE(Get<QCheckBox>("chkCutClip")->isChecked());
  EXPECT_EQ(Get<QLineEdit>("edtStartTime")->text(), QStringLiteral("未设置"));
  EXPECT_EQ(Get<QLineEdit>("edtEndTime")->text(), QStringLiteral("未设置"));
  EXPECT_EQ(Slider()->SelStart(), 0);
  EXPECT_EQ(Slider()->SelEnd(), 0);
  EXPECT_EQ(form.Frames(), 50);
  EXPECT_EQ(form.InputOptions().Options, "");
}

// 160x90 is scaled by 2 to 320x180 at y 30. Rows 0 to 29 and 210 to 239 are bands, so y 10 and y
// 229 show background. x 2 at mid height is inside the picture, because the picture spans the full
// width.
TEST_F(AppDialogPreview, WidePictureIsDrawnAcrossTheAreaWithBandsAboveAndBelow) {
  HandQuietly(Fixtures().other);  // 160x90 into 320x240
  const QImage canvas = Canvas();
  EXPECT_EQ(canvas.pixelColor(160, 10), kBackground);
  EXPECT_EQ(canvas.pixelColor(160, 229), kBackground);
  EXPECT_NE(canvas.pixelColor(160, 120), kBackground);
  EXPECT_NE(canvas.pixelColor(2, 120), kBackground);
}

TEST_F(AppDialogPreview, PictureInActualSizeOpensOnAClickAndClosesOnAClick) {
  HandQuietly(Fixtures().video);
  // Position 3 gives 3 × 40000 = 120000 µs, which appears in the window title as 00:00:00.120.
  Slider()->setValue(3);
  QString title;
  QSize size;
  // The answer runs inside the loop of the window that the click opened. The mouse release on the
  // picture is what closes that window; without it, Tick would report a window left open.
  ModalAnswerer answer([&](QWidget* AWindow) {
    title = AWindow->windowTitle();
    size = AWindow->size();
    auto* picture = AWindow->findChild<TPictureArea*>();
    EXPECT_NE(picture, nullptr);
    if (!picture) return false;
    EXPECT_EQ(picture->Canvas().size(), QSize(160, 120));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(8, 8), picture->mapToGlobal(QPointF(8, 8)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(picture, &release);
    return true;
  });
  ClickImage();
  EXPECT_EQ(answer.Count(), 1);
  EXPECT_EQ(title, QStringLiteral("160x120 @ 00:00:00.120"));
  // The window takes the picture's own 160x120 size, not the size of the dialog's area.
  EXPECT_EQ(size, QSize(160, 120));
}

TEST_F(AppDialogPreview, WithoutAPictureAClickOpensNothing) {
  HandQuietly(Fixtures().audio);
  // This answer takes any window and rejects dialogs, so any window that opened would be counted;
  // a count of 0 shows that none opened.
  ModalAnswerer answer([](QWidget* AWindow) {
    if (auto* dialog = qobject_cast<QDialog*>(AWindow)) dialog->reject();
    return true;
  });
  ClickImage();
  EXPECT_EQ(answer.Count(), 0);
}

TEST_F(AppDialogPreview, ClosedOrMissingDecoderLeavesTheDialogUsable) {
  HandQuietly(Fixtures().video);
  decoder.CloseFile();
  // With the file closed, moving the slider decodes nothing and the current time stays at 0.
  Slider()->setValue(40);  // nothing to decode: the picture stays
  EXPECT_EQ(form.CurrentPTS(), 0);
  // With no decoder at all, the input file name is empty and the source facts report no video.
  form.SetDecoder(nullptr);
  EXPECT_EQ(form.Decoder(), nullptr);
  EXPECT_EQ(form.InputOptions().FileName, "");
  EXPECT_EQ(form.SourceFacts().HasVideo, false);
}

// A container opened elsewhere may be described but not decoded; the dialog
// shows its lines and goes without a picture.
TEST_F(AppDialogPreview, FileOpenedElsewhereShowsItsLinesButNoPicture) {
  // Fixtures() must run before any lav call, because it checks the codec libraries first.
  const std::string& file = Fixtures().video;  // loads the libraries first
  AVFormatContext* context = nullptr;
  ASSERT_GE(lav::avformat_open_input(&context, file.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(lav::avformat_find_stream_info(context, nullptr), 0);
  // The test opens the context itself and hands it over; the frame count then comes from its
  // stream information, but no picture is decoded, even after slider moves.
  decoder.SetFileHandle(context);
  std::vector<SeenMessage> seen = MessagesDuring([this] { form.SetDecoder(&decoder); });
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(form.Frames(), 250);
  EXPECT_EQ(Lines()[1], QStringLiteral("分辨率: 160x120"));
  EXPECT_TRUE(form.Bitmap().Empty());
  Slider()->setValue(1);
  Slider()->setValue(100);
  EXPECT_TRUE(form.Bitmap().Empty());
  // The dialog lets go of the decoder and the decoder closes before the test closes the context it
  // opened; avformat_close_input frees the context and sets the pointer to null.
  form.SetDecoder(nullptr);
  decoder.CloseFile();
  lav::avformat_close_input(&context);
}

}  // namespace
}  // namespace quorvane::test
