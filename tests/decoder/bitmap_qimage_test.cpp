// The bitmap is laid out so that a QImage wraps it without copying.
#include <gtest/gtest.h>

#include <QImage>
#include <QList>

#include "decoder/picture_helpers.h"
#include "mevolt/runtime/format_converter.h"
#include "support/test_env.h"

namespace mevolt::test {
namespace {

// These checks make the qf values equal QImage's format enum, so Wrap can cast QImageFormat()
// straight to QImage::Format.
static_assert(int{qfIndexed8} == int{QImage::Format_Indexed8});
static_assert(int{qfARGB32} == int{QImage::Format_ARGB32});
static_assert(int{qfRGB16} == int{QImage::Format_RGB16});
static_assert(int{qfRGB555} == int{QImage::Format_RGB555});
static_assert(int{qfBGR888} == int{QImage::Format_BGR888});

// Builds the image over the bitmap's own memory with its row stride, and indexed formats also get
// the bitmap's palette. The image borrows the bits, so the bitmap must outlive it.
QImage Wrap(TBitmap& ABitmap) {
  QImage image(ABitmap.Bits(), ABitmap.Width(), ABitmap.Height(), ABitmap.BytesPerLine(),
               static_cast<QImage::Format>(ABitmap.QImageFormat()));
  if (!ABitmap.ColorTable().empty())
    image.setColorTable(QList<QRgb>(ABitmap.ColorTable().begin(), ABitmap.ColorTable().end()));
  return image;
}

TEST(DecoderBitmapQImage, WrapsEveryDepthWithoutCopyingAndShowsTheColours) {
  RequireLibraries();
  // Red, green, blue and white quarters, 101 pixels wide to exercise row padding.
  const int w = 101, h = 40;
  TestPicture p(AV_PIX_FMT_RGB24, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = p.Pixel(0, x, y, 3);
      const bool left = x < w / 2, top = y < h / 2;
      // Top-left is red, top-right green, bottom-left blue and bottom-right white; each channel is
      // 255 in the quarters whose colour contains it.
      px[0] = (top && left) || (!top && !left) ? 255 : 0;
      px[1] = (top && !left) || (!top && !left) ? 255 : 0;
      px[2] = (!top && left) || (!top && !left) ? 255 : 0;
    }
  const struct {
    int x, y;
    QRgb colour;
  } probes[] = {{10, 5, qRgb(255, 0, 0)}, {90, 5, qRgb(0, 255, 0)}, {10, 35, qRgb(0, 0, 255)}, {90, 35, qRgb(255, 255, 255)}};

  TFormatConverter c;
  // Every depth converts the same RGB24 picture. The probes lie well inside their quarters, and
  // each channel must still read as exactly 0 or 255 after the 15- and 16-bit conversions.
  for (TBMPPixelFormat format : {pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
    SCOPED_TRACE(format);
    c.SetBMPPixFmt(format);
    ASSERT_TRUE(c.PictureToRGB(p.Planes(), p.linesize, p.format, w, h, true)) << c.LastErrMsg();
    TBitmap& bitmap = c.Bitmap();
    QImage image = Wrap(bitmap);
    ASSERT_FALSE(image.isNull());
    // Equal pointers prove the QImage uses the bitmap's memory rather than a copy.
    EXPECT_EQ(image.constBits(), bitmap.Bits());
    for (const auto& probe : probes) {
      QRgb got = image.pixel(probe.x, probe.y);
      EXPECT_EQ(qRed(got), qRed(probe.colour)) << probe.x << "," << probe.y;
      EXPECT_EQ(qGreen(got), qGreen(probe.colour)) << probe.x << "," << probe.y;
      EXPECT_EQ(qBlue(got), qBlue(probe.colour)) << probe.x << "," << probe.y;
    }
  }
}

}  // namespace
}  // namespace mevolt::test
