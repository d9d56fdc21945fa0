/*
 * Changes the frames and sound that pass through the encoder's hooks, by frame number and by time
 * stamp. Bind sets the encoder's three hooks to this object's methods and Unbind clears them. The
 * video hooks write captions, flip the picture and draw the icon, each on a fixed range of frames.
 * They draw through PaintOn, which lets QPainter work on the engine's bitmap in place. The audio
 * hook silences every other channel in alternating five-second phases. It detaches itself on mono
 * sound or an unhandled sample format, and the message about that is shown on the main thread.
 */
#include "app/main_window/converter_hooks.h"

#include <QCoreApplication>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "app/option_dialog/option_form.h"
#include "mevolt/logger.h"

namespace quorvane {

using mevolt::TBitmap;
using mevolt::THookInfo;

namespace {

// The font each phase of the output hook writes with, by frame number: it
// changes at frames 1, 250, 350 and 450 and keeps what the phase before set.
struct TPenStyle {
  int points;
  bool bold;
  bool underline;
  QColor color;
};

// For example, frame 300 gets 16-point bold underlined red, and frame 500 gets 16-point plain
// white.
TPenStyle OutputPenStyle(int32_t AFrameNumber) {
  if (AFrameNumber < 250) return {12, true, true, Qt::white};
  if (AFrameNumber < 350) return {16, true, true, Qt::red};
  if (AFrameNumber < 450) return {16, true, true, Qt::white};
  return {16, false, false, Qt::white};
}

// Draws on the bitmap in place. QPainter cannot draw on indexed pictures: an
// 8-bit bitmap is drawn on a copy and mapped back to its colour table.
void PaintOn(TBitmap& ABitmap, const std::function<void(QPainter&)>& APaint) {
  // The QImage wraps the bitmap's own bits without copying, so painting on it changes the frame in
  // place.
  QImage image(ABitmap.Bits(), ABitmap.Width(), ABitmap.Height(), ABitmap.BytesPerLine(),
               QImage::Format(ABitmap.QImageFormat()));
  if (ABitmap.BitsPixel() != 8) {
    QPainter painter(&image);
    APaint(painter);
    return;
  }
  // The copied table is used both to read the indexed picture and to map the painted copy back
  // onto the same indices.
  const QList<QRgb> table(ABitmap.ColorTable().begin(), ABitmap.ColorTable().end());
  image.setColorTable(table);
  QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  {
    QPainter painter(&rgb);
    APaint(painter);
  }
  const QImage back = rgb.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither);
  // Width bytes per row, since an 8-bit picture holds one byte per pixel; any row padding is left
  // as it was.
  for (int y = 0; y < ABitmap.Height(); y++) std::memcpy(ABitmap.ScanLine(y), back.constScanLine(y), ABitmap.Width());
}

void DrawText(QPainter& APainter, const TPenStyle& AStyle, const char* AFamily, int AX, int AY, const QString& AText) {
  QFont font(QString::fromLatin1(AFamily), AStyle.points, AStyle.bold ? QFont::Bold : QFont::Normal);
  font.setUnderline(AStyle.underline);
  APainter.setFont(font);
  APainter.setPen(AStyle.color);
  // The large box only fixes the top-left anchor, so a long caption is not wrapped into a narrow
  // area.
  APainter.drawText(QRect(AX, AY, 4096, 4096), Qt::AlignLeft | Qt::AlignTop, AText);
}

int BytesPerPixel(const TBitmap& ABitmap) {
  switch (ABitmap.BitsPixel()) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
  }
  // Any other depth throws, so ReverseHorizontally fails on such bitmaps.
  throw std::runtime_error("unsupported pixel format");
}

void ReverseVertically(TBitmap& ABitmap) {
  const size_t row = size_t(ABitmap.BytesPerLine());
  std::vector<uint8_t> tmp(row);
  // Rows i and Height-1-i swap; with height 5, rows 0↔4 and 1↔3 swap and row 2 stays.
  for (int i = 0; i < ABitmap.Height() / 2; i++) {
    uint8_t* a = ABitmap.ScanLine(i);
    uint8_t* b = ABitmap.ScanLine(ABitmap.Height() - 1 - i);
    std::memcpy(tmp.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, tmp.data(), row);
  }
}

void ReverseHorizontally(TBitmap& ABitmap) {
  const int n = BytesPerPixel(ABitmap);
  const int w = ABitmap.Width();
  for (int y = 0; y < ABitmap.Height(); y++) {
    uint8_t* line = ABitmap.ScanLine(y);
    // Pixel j swaps n bytes with pixel w-1-j; with width 4 at 24 bits, bytes 0–2 swap with bytes
    // 9–11.
    for (int j = 0; j < w / 2; j++) std::swap_ranges(line + j * n, line + (j + 1) * n, line + (w - 1 - j) * n);
  }
}

// The program's own mark, when the window has no icon: a blue tile with a "Q".
QIcon ApplicationIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x1e, 0x3a, 0x8a));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(0, 0, 32, 32), 6, 6);
  QFont font(QStringLiteral("Tahoma"), 16, QFont::Bold);
  font.setPixelSize(22);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("Q"));
  return QIcon(pixmap);
}

}  // namespace

TConverterHooks::TConverterHooks(mevolt::TZADidaror& AEncoder, QIcon AIcon)
    : FEncoder(AEncoder), FIcon(std::move(AIcon)) {
  // A null icon is replaced by the drawn mark, so the output hook always has something to draw.
  if (FIcon.isNull()) FIcon = ApplicationIcon();
  // The default shows a modal box; DetachAudioHook reaches it only through the main thread.
  FShowMessage = [](const QString& AText) {
    QMessageBox box(QMessageBox::Information, ApplicationTitle(), AText, QMessageBox::Ok);
    box.exec();
  };
}

void TConverterHooks::Bind() {
  FEncoder.SetOnVideoInputHook([this](mevolt::TObject* S, THookInfo* I) { ZADidarorVideoInputHook(S, I); });
  FEncoder.SetOnVideoOutputHook([this](mevolt::TObject* S, THookInfo* I) { ZADidarorVideoOutputHook(S, I); });
  FEncoder.SetOnAudioOutputHook([this](mevolt::TObject* S, int32_t T, int64_t P, AVFrame* F, int32_t Z, int32_t R,
                                       int32_t C, int32_t M) { ZADidarorAudioOutputHook(S, T, P, F, Z, R, C, M); });
}

void TConverterHooks::Unbind() {
  FEncoder.SetOnVideoInputHook(nullptr);
  FEncoder.SetOnVideoOutputHook(nullptr);
  FEncoder.SetOnAudioOutputHook(nullptr);
}

void TConverterHooks::ZADidarorVideoInputHook(mevolt::TObject*, THookInfo* AHookInfo) {
  // From frame 550 on, StopHook is set and nothing is drawn.
  if (AHookInfo->FrameNumber >= 550) {
    AHookInfo->StopHook = true;
    return;
  }
  PaintOn(*AHookInfo->Bitmap, [](QPainter& APainter) {
    DrawText(APainter, {36, true, false, Qt::red}, "Tahoma", 0, 0, QStringLiteral("Video Input Hook"));
  });
}

void TConverterHooks::ZADidarorVideoOutputHook(mevolt::TObject*, THookInfo* AHookInfo) {
  const int32_t n = AHookInfo->FrameNumber;
  TBitmap& bitmap = *AHookInfo->Bitmap;
  // The style is taken before the stop check, but it is used only for frames below 550.
  const TPenStyle style = OutputPenStyle(n);
  if (n >= 550) {
    AHookInfo->StopHook = true;
    return;
  }
  // Frames 100–149 are left untouched, with Update cleared.
  if (n >= 100 && n <= 149) {
    AHookInfo->Update = false;
    return;
  }
  QString text;
  if (n <= 99)
    text = QStringLiteral("ZADidaror - Frame Number: %1").arg(n);
  else if (n <= 249)
    text = QStringLiteral("ZADidaror - Time Stamp: %1").arg(AHookInfo->PTS);
  else if (n <= 349)
    text = QStringLiteral("ZADidaror");
  else if (n <= 449) {
    ReverseVertically(bitmap);
    text = QStringLiteral("Reverse Picture Vertically");
  } else {
    ReverseHorizontally(bitmap);
    text = QStringLiteral("Reverse Picture Horizontally");
  }
  // The icon is drawn only on frames 250–349, 10 pixels in from the bottom-right corner.
  const bool icon = n >= 250 && n <= 349;
  PaintOn(bitmap, [&](QPainter& APainter) {
    DrawText(APainter, style, "Tahoma", 10, 10, text);
    if (icon) {
      const QPixmap pixmap = FIcon.pixmap(32, 32);
      APainter.drawPixmap(bitmap.Width() - 10 - pixmap.width(), bitmap.Height() - 10 - pixmap.height(), pixmap);
    }
  });
}

void TConverterHooks::ZADidarorAudioOutputHook(mevolt::TObject*, int32_t ATaskIndex, int64_t APTS, AVFrame* AFrame,
                                               int32_t ASize, int32_t, int32_t AChannels, int32_t ASampleFormat) {
  // Alternating channels cannot apply to a single channel, so the hook removes itself for this
  // task.
  if (AChannels == 1) {
    DetachAudioHook(ATaskIndex,
                    QCoreApplication::translate("quorvane::TConverterHooks", "音频钩子不处理单声道的声音。"));
    return;
  }
  // Odd channels are silent in phase 1, even ones in phase 0; five seconds each.
  const int phase = int(APTS / 5000000 % 2);
  if (ASampleFormat == AV_SAMPLE_FMT_S16) {
    auto* samples = reinterpret_cast<int16_t*>(AFrame->data[0]);
    // ASize counts bytes, so it is halved to count 16-bit samples.
    const int32_t s = ASize / 2;
    for (int32_t i = 0; i < s; i++)
      if (i % AChannels % 2 == (phase == 1 ? 1 : 0)) samples[i] = 0;
  } else if (ASampleFormat == AV_SAMPLE_FMT_S16P) {
    // Each planar channel has its own buffer, cleared for linesize[0] bytes.
    for (int c = phase == 1 ? 1 : 0; c < AChannels; c += 2) std::memset(AFrame->extended_data[c], 0, AFrame->linesize[0]);
  } else {
    DetachAudioHook(ATaskIndex, QCoreApplication::translate("quorvane::TConverterHooks",
                                                            "音频钩子不支持这种采样格式。"));
  }
}

void TConverterHooks::DetachAudioHook(int32_t ATaskIndex, const QString& AText) {
  // The engine copies its hook before calling it, so the hook may end itself.
  if (mevolt::TFFmpeg* task = FEncoder.Tasks(ATaskIndex)) {
    mevolt::TFrameHooks hooks = task->FrameHooks();
    hooks.OutputAudio = nullptr;
    task->SetFrameHooks(hooks);
  }
  // The message function is copied into the posted call, which runs on the main thread where the
  // box can open.
  mevolt::PostToMainThread([show = FShowMessage, AText] { show(AText); });
}

}  // namespace quorvane
