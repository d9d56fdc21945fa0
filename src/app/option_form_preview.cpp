// The option dialog's view of the source file: the information lines, the
// picture with its position slider, stepping and seeking, the clip marks and
// the picture in actual size.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <sstream>

#include "app/cstr.h"
#include "app/decoder_step.h"
#include "app/form_controls.h"
#include "app/option_form.h"
#include "app/qt_text.h"
#include "mevolt/decoder.h"
#include "mevolt/runtime.h"

namespace quorvane {
namespace {

using mevolt::TFFDecoder;

// What the picture area shows while there is no picture: red 166, green 202, blue 240.
const QColor kPictureBackground(166, 202, 240);

// Rounds to the nearest integer, halves to even, within the int range.
int RoundToInt(double AValue) {
  return static_cast<int>(std::nearbyint(std::clamp(AValue, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX))));
}

// The bitmap's pixels as a picture, without copying them.
QImage BitmapImage(const mevolt::TBitmap& ABitmap) {
  // The fourth byte of 32-bit pixels is not meant as transparency.
  const QImage::Format format =
      ABitmap.BitsPixel() == 32 ? QImage::Format_RGB32 : static_cast<QImage::Format>(ABitmap.QImageFormat());
  QImage image(ABitmap.Bits(), ABitmap.Width(), ABitmap.Height(), ABitmap.BytesPerLine(), format);
  if (ABitmap.BitsPixel() == 8) {
    QList<QRgb> colours(ABitmap.ColorTable().begin(), ABitmap.ColorTable().end());
    image.setColorTable(colours);
  }
  return image;
}

}  // namespace

QString TimeText(int64_t ATime) {
  const int64_t s = ATime / 1000000;
  return Text(mevolt::Format("%.2d:%.2d:%.2d.%.3d", s / 60 / 60, (s / 60) % 60, s % 60,
                             (ATime % 1000000) * 1000 / 1000000));
}

TTrackBarSteps TrackBarSteps(int AMaximum) {
  const int tick = AMaximum <= 10 ? 1 : AMaximum / 10;
  const int page = AMaximum <= 9 ? 2 : AMaximum >= 100 ? AMaximum / 20 : 5;
  return {tick, page};
}

std::vector<std::string> FirstStreamItems(const std::string& AFileInfoText) {
  std::istringstream lines(AFileInfoText);
  std::string line;
  while (std::getline(lines, line)) {
    if (!ContainsText(line, "Stream #")) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> items(1);
    int depth = 0;
    for (char c : line) {
      if (c == '*') continue;
      if (c == '(' || c == '[') ++depth;
      if ((c == ')' || c == ']') && depth > 0) --depth;
      if (c == ',' && depth == 0)
        items.emplace_back();
      else
        items.back() += c;
    }
    return items;
  }
  return {};
}

TfrmOption::TFileFacts TfrmOption::FileFactsOf(TFFDecoder* ADecoder) {
  if (!ADecoder || !ADecoder->FileHandle()) return {};
  const mevolt::TFileStreamInfo info = ADecoder->FileStreamInfo();
  return {ADecoder->FileName(), info.Duration, info.StartTime};
}

// Compares the new file with the one held when the decoder was handed over
// last time, not with the decoder's present file: the main window hands over
// the same decoder for every file, and clip marks set on one file must not
// stay for another.
void TfrmOption::SetDecoder(TFFDecoder* AValue, bool ATakeBitRate) {
  const TFileFacts facts = FileFactsOf(AValue);
  Reset(!(FDecoder && facts == FHeldFile));
  // The libraries are loaded by now: whether QSV can be offered is known.
  UpdateQsvChoice();
  FDecoder = AValue;
  FHeldFile = facts;
  if (!FDecoder || !FDecoder->FileHandle()) return;

  ShowInformationLines();
  if (ATakeBitRate) TakeBitRate();

  FVideoStreamIndex = FDecoder->FirstVideoStreamIndex();
  FAudioStreamIndex = FDecoder->FirstAudioStreamIndex();
  const int64_t duration = FDecoder->FileStreamInfo().Duration;  // -1 when the file gives none
  const bool known = duration >= 0;
  // A single picture has nowhere to move to.
  TrackBar1->setEnabled(known && FDecoder->FormatName() != "image2");
  if (known) FDuration = duration;
  ReadFrames(duration);
  if (FVideoStreamIndex >= 0) NextPicture();
  UpdateTrackBar();
}

// From the decoder's figures, never from its report's text: a sound file's
// report line has other items where a video's has its bit rate. A source
// without video leaves the field at the default, as does one that tells no
// usable figure (the log says so): the first file of a batch must not give
// its neighbours a rate that was never a video's.
void TfrmOption::TakeBitRate() {
  TBitRateFigures figures;
  const int video = FDecoder->FirstVideoStreamIndex();
  figures.HasVideo = video >= 0;
  if (figures.HasVideo) figures.Video = FDecoder->VideoStreamInfos(video).BitRate;
  figures.Container = FDecoder->FileStreamInfo().BitRate;
  figures.Audio = 0;
  for (int32_t i = 0; i < FDecoder->StreamCount() && figures.Audio >= 0; ++i) {
    if (!FDecoder->IsAudioStream(i)) continue;
    const int32_t rate = FDecoder->AudioStreamInfos(i).BitRate;
    figures.Audio = rate > 0 ? figures.Audio + rate : -1;
  }
  const int64_t rate = SuggestedVideoBitRate(figures);
  const QString fallback = Text(kDefaultVideoBitRate);
  edtVideoBitRate->setText(rate > 0 ? QString::number(rate) : fallback);
  if (rate <= 0 && figures.HasVideo && FOnNotice)
    FOnNotice(tr("***码率信息严重错误! %1 没有码率信息, 视频比特率保持 %2 kb/s。")
                  .arg(Text(FDecoder->FileName()), fallback));
}

// The source's main figures from the decoder's records.
void TfrmOption::ShowInformationLines() {
  mmoAVFileInfo->clear();
  const int video = FDecoder->FirstVideoStreamIndex();
  const int audio = FDecoder->FirstAudioStreamIndex();
  auto kbps = [](int64_t ARate) { return ARate > 0 ? QStringLiteral(" %1 kb/s").arg(ARate / 1000) : QString(); };
  QString codec, size, rate, frames;
  if (video >= 0) {
    const mevolt::TVideoStreamInfo info = FDecoder->VideoStreamInfos(video);
    codec = QLatin1Char(' ') + Text(info.CodecName);
    if (info.Width > 0 && info.Height > 0) size = QStringLiteral(" %1x%2").arg(info.Width).arg(info.Height);
    rate = kbps(info.BitRate);
    if (info.FrameRate.num > 0 && info.FrameRate.den > 0)
      frames = QStringLiteral(" %1 fps").arg(static_cast<double>(info.FrameRate.num) / info.FrameRate.den, 0, 'g', 4);
  } else {
    codec = QLatin1Char(' ') + tr("无 (只有声音)");
    if (audio >= 0) {
      const mevolt::TAudioStreamInfo info = FDecoder->AudioStreamInfos(audio);
      if (info.BitRate > 0) rate = kbps(info.BitRate) + QLatin1Char(' ') + tr("(声音)");
    }
  }
  const int64_t duration = FDecoder->FileStreamInfo().Duration;
  mmoAVFileInfo->appendPlainText(tr("视频编码:") + codec);
  mmoAVFileInfo->appendPlainText(tr("分辨率:") + size);
  mmoAVFileInfo->appendPlainText(tr("码率:") + rate);
  mmoAVFileInfo->appendPlainText(tr("帧数:") + frames);
  mmoAVFileInfo->appendPlainText(tr("时长:") + (duration >= 0 ? QLatin1Char(' ') + TimeText(duration) : QString()));
  // Shown from its first line.
  mmoAVFileInfo->moveCursor(QTextCursor::Start);
  mmoAVFileInfo->ensureCursorVisible();
}

// One slider step per picture; a file without pictures gets ten steps a second.
void TfrmOption::ReadFrames(int64_t AFileDuration) {
  const bool known = AFileDuration >= 0;
  mevolt::TVideoStreamInfo video;
  if (FVideoStreamIndex >= 0) video = FDecoder->VideoStreamInfos(FVideoStreamIndex);
  if (FVideoStreamIndex < 0 || video.FrameRate.den < 1) {
    if (known) FFrames = RoundToInt(AFileDuration / 1e6 * 10);
    return;
  }
  const double rate = static_cast<double>(video.FrameRate.num) / video.FrameRate.den;
  if (video.DurationScaled > 0)
    FFrames = RoundToInt(video.DurationScaled / 1e6 * rate);
  else if (known)
    FFrames = RoundToInt(AFileDuration / 1e6 * rate);
}

// Fits the slider to FFrames, keeping the thumb at the same relative place.
// The slider is disabled meanwhile so that its moves decode nothing.
void TfrmOption::UpdateTrackBar() {
  const bool enabled = TrackBar1->isEnabled();
  TrackBar1->setEnabled(false);
  const int oldMaximum = TrackBar1->maximum();
  const double relative = oldMaximum > 0 ? static_cast<double>(TrackBar1->value()) / oldMaximum : 0;
  if (FFrames > 0) TrackBar1->setMaximum(FFrames);
  const int maximum = TrackBar1->maximum();
  const TTrackBarSteps steps = TrackBarSteps(maximum);
  TrackBar1->setTickInterval(steps.TickFrequency);
  TrackBar1->setPageStep(steps.PageSize);
  TrackBar1->setValue(RoundToInt(relative * maximum));
  FLastPosition = TrackBar1->value();
  TrackBar1->setEnabled(enabled);
  TrackBar1->SetThumbVisible(enabled);
}

void TfrmOption::Reset(bool AFull) {
  FCurrentPTS = 0;
  lblPTS->setText(TimeText(0));
  FBitmap.SetSize(0, 0);
  Image1->Fill(kPictureBackground);
  TrackBar1->setEnabled(false);
  TrackBar1->setValue(0);
  UpdateTrackBar();
  if (!AFull) return;
  FDuration = 0;
  FFrames = 0;
  FFirstPTS = std::numeric_limits<int64_t>::max();
  FStartTime = std::numeric_limits<int64_t>::max();
  FEndTime = std::numeric_limits<int64_t>::min();
  TrackBar1->SetSelStart(0);
  TrackBar1->SetSelEnd(0);
  chkCutClip->setEnabled(false);
  chkCutClip->setChecked(false);
  edtStartTime->setText(NotSetText());
  edtEndTime->setText(NotSetText());
}

bool TfrmOption::NextPicture() {
  if (!FDecoder || !DecoderStep([this] { return FDecoder->Decode(-1); })) return false;
  ShowPicture();
  return true;
}

// Shows the decoder's current picture and its time, and moves the slider
// along unless the slider itself asked for the picture.
void TfrmOption::ShowPicture() {
  FCurrentPTS = FDecoder->FrameInfo().PTS;
  // A picture without a time cannot mark where the file starts.
  if (FFirstPTS == std::numeric_limits<int64_t>::max() && FCurrentPTS != AV_NOPTS_VALUE) FFirstPTS = FCurrentPTS;
  lblPTS->setText(TimeText(FCurrentPTS));
  if (!FChanging && FDuration > 0) {
    const int maximum = TrackBar1->maximum();
    const double position = std::nearbyint(static_cast<double>(maximum) * FCurrentPTS / FDuration);
    FChanging = true;
    TrackBar1->setValue(RoundToInt(std::min<double>(maximum, position)));
    // The next step of the slider is counted from here.
    FLastPosition = TrackBar1->value();
    FChanging = false;
  }
  if (FDecoder->CopyToBitmap(FBitmap)) DrawPicture();
}

void TfrmOption::DrawPicture() { Image1->DrawFitted(BitmapImage(FBitmap), kPictureBackground); }

int64_t TfrmOption::TimeOfPosition(int APosition) const {
  const int maximum = TrackBar1->maximum();
  if (maximum <= 0) return 0;
  return static_cast<int64_t>(std::nearbyint(static_cast<double>(APosition) / maximum * FDuration));
}

// Lands on the first picture at or after the target.
void TfrmOption::SeekAndShow(int64_t ATarget) {
  using mevolt::sfAny;
  using mevolt::sfBackward;
  const bool sought = DecoderStep([&] {
    return FDecoder->Seek(ATarget, {}) || FDecoder->Seek(ATarget, {sfBackward}) || FDecoder->Seek(ATarget, {sfAny});
  });
  if (!sought) return;
  while (DecoderStep([this] { return FDecoder->Decode(-1); })) {
    if (ATarget <= 0 || FDecoder->FrameInfo().PTS >= ATarget) {
      ShowPicture();
      return;
    }
  }
}

// One step either way decodes one picture; larger moves seek.
void TfrmOption::TrackBar1Change(int APosition) {
  if (FVideoStreamIndex < 0) {
    FCurrentPTS = TimeOfPosition(APosition);
    lblPTS->setText(TimeText(FCurrentPTS));
    return;
  }
  if (FChanging || !TrackBar1->isEnabled() || APosition == FLastPosition || !FDecoder) return;
  FChanging = true;
  const int64_t target = TimeOfPosition(APosition);
  if (APosition == FLastPosition + 1)
    NextPicture();
  else if (APosition == FLastPosition - 1) {
    if (DecoderStep([this] { return FDecoder->DecodePreviousFrame(-1); })) ShowPicture();
  } else
    SeekAndShow(target);
  FLastPosition = APosition;
  FChanging = false;
}

void TfrmOption::btnStartTimeClick() {
  TrackBar1->SetSelStart(TrackBar1->value());
  edtStartTime->setText(TimeText(FCurrentPTS));
  FStartTime = FCurrentPTS;
  UpdateCutClip();
}

void TfrmOption::btnEndTimeClick() {
  TrackBar1->SetSelEnd(TrackBar1->value());
  edtEndTime->setText(TimeText(FCurrentPTS));
  FEndTime = FCurrentPTS;
  UpdateCutClip();
}

void TfrmOption::UpdateCutClip() { chkCutClip->setEnabled(FStartTime < FEndTime); }

// The picture at its own size in a small window that Enter, Escape or a
// click on the picture closes.
void TfrmOption::Image1Click() {
  if (FBitmap.Empty()) return;
  const QSize size(FBitmap.Width(), FBitmap.Height());
  QDialog window(this, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  window.setObjectName(QStringLiteral("frmActualSize"));
  window.setWindowTitle(
      Text(mevolt::Format("%dx%d @ %s", size.width(), size.height(), TimeText(FCurrentPTS).toStdString())));
  window.setFixedSize(size);
  auto* picture = new TPictureArea(size, &window);
  picture->DrawFitted(BitmapImage(FBitmap), kPictureBackground);
  connect(picture, &TPictureArea::Clicked, &window, &QDialog::reject);
  auto* close = new QPushButton(&window);
  close->setFixedSize(0, 0);
  close->setDefault(true);
  connect(close, &QPushButton::clicked, &window, &QDialog::reject);
  CentreOnScreen(&window);
  window.exec();
}

}  // namespace quorvane
