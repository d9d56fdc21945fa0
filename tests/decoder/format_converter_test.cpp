// Pictures to RGB bitmaps and back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decoder/picture_helpers.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/format_converter.h"
#include "support/test_env.h"

namespace mevolt::test {
namespace {

// Builds a picture of one solid colour. Only RGB24 is filled: three bytes per pixel in plane 0, in
// R, G, B order. The check flags any other format.
TestPicture Solid(AVPixelFormat AFormat, int AWidth, int AHeight, uint8_t R, uint8_t G, uint8_t B) {
  EXPECT_EQ(AFormat, AV_PIX_FMT_RGB24);
  TestPicture p(AFormat, AWidth, AHeight);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      uint8_t* px = p.Pixel(0, x, y, 3);
      px[0] = R, px[1] = G, px[2] = B;
    }
  return p;
}

// Converts the whole test picture with its own planes, row sizes, format and size, so each test
// states only the converter settings.
bool Convert(TFormatConverter& c, const TestPicture& p) {
  return c.PictureToRGB(p.Planes(), p.linesize, p.format, p.width, p.height, true);
}

// A new converter gives 32 bits per pixel, so a 1920-wide row takes 1920 × 4 = 7680 bytes in both
// the DIB and the bitmap, with no padding.
TEST(DecoderFormatConverter, FullHdPictureGives32BitRowsOf7680Bytes) {
  RequireLibraries();
  TestPicture yuv(AV_PIX_FMT_YUV420P, 1920, 1080);
  // Every byte set to 128 gives mid-grey luma with neutral chroma, so the conversion has real
  // values to work on.
  std::memset(yuv.buffer.data(), 128, yuv.buffer.size());
  TFormatConverter c;
  EXPECT_EQ(c.BitsPixel(), 32);
  ASSERT_TRUE(Convert(c, yuv)) << c.LastErrMsg();
  ASSERT_NE(c.RGBPictureRef(), nullptr);
  EXPECT_EQ(c.DIB()->Width, 1920);
  EXPECT_EQ(c.DIB()->Height, 1080);
  EXPECT_EQ(c.DIB()->BytesPerRow, 7680);
  EXPECT_EQ(c.DIB()->BitsPixel, 32);
  EXPECT_EQ(c.Bitmap().Width(), 1920);
  EXPECT_EQ(c.Bitmap().BytesPerLine(), 7680);
  EXPECT_EQ(c.Bitmap().QImageFormat(), qfARGB32);
  uint32_t px;
  // Reads the last pixel of the last row, at byte 4 × 1919 of row 1079. Read as one 32-bit word,
  // its top byte is the alpha, which must be fully opaque.
  std::memcpy(&px, c.Bitmap().ScanLine(1079) + 4 * 1919, 4);
  EXPECT_EQ(px >> 24, 0xFFu);  // opaque

  // The same size again reuses every buffer.
  const uint8_t* rgb = c.DIB()->Bits;
  // Both addresses are kept to show that the second conversion writes into the same buffers
  // instead of allocating new ones.
  const uint8_t* bits = c.Bitmap().Bits();
  ASSERT_TRUE(Convert(c, yuv));
  EXPECT_EQ(c.DIB()->Bits, rgb);
  EXPECT_EQ(c.Bitmap().Bits(), bits);
}

// The scaler's vector code writes whole blocks of pixels, past the end of a
// row whose width is not a multiple of the block: a phone's portrait video
// (360 wide) overran the RGB buffer's last row. Seen by AddressSanitizer or
// valgrind; here every size must also come out whole.
TEST(DecoderFormatConverter, SizesThatAreNoMultipleOfTheScalersBlockStayInTheirBuffer) {
  RequireLibraries();
  const struct {
    int width, height;
  } sizes[] = {{360, 640}, {353, 289}, {17, 9}, {1, 1}, {641, 361}};
  for (const int bits : {32, 24}) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " at " + std::to_string(bits));
      TestPicture yuv(AV_PIX_FMT_YUV420P, size.width, size.height);
      // Every byte set to 200 gives a light picture, so a last pixel left at zero shows a row that
      // was cut short.
      std::memset(yuv.buffer.data(), 200, yuv.buffer.size());
      TFormatConverter c;
      c.SetBitsPixel(bits);
      ASSERT_TRUE(Convert(c, yuv)) << c.LastErrMsg();
      EXPECT_EQ(c.Bitmap().Width(), size.width);
      EXPECT_EQ(c.Bitmap().Height(), size.height);
      // The last pixel is there and is not black.
      const uint8_t* last = c.Bitmap().ScanLine(size.height - 1) + (bits / 8) * (size.width - 1);
      EXPECT_GT(last[0] + last[1] + last[2], 0);
    }
  }
}

TEST(DecoderFormatConverter, OddWidthAt24BitsIsNotSheared) {
  RequireLibraries();
  // 101 pixels at 3 bytes make 303-byte rows, which are not a multiple of 4. That is the case
  // where a wrong row stride shifts each row sideways.
  TestPicture p = Solid(AV_PIX_FMT_RGB24, 101, 9, 0, 0, 0);
  // Byte 0 of an RGB24 pixel is red, so column 50 becomes a vertical red line in every row.
  for (int y = 0; y < p.height; ++y) p.Pixel(0, 50, y, 3)[0] = 255;  // a red column
  TFormatConverter c;
  c.SetBitsPixel(24);
  ASSERT_TRUE(Convert(c, p)) << c.LastErrMsg();
  // The DIB keeps unpadded rows of 101 × 3 = 303 bytes, while the bitmap rounds each row up to a
  // multiple of 4, giving 304.
  EXPECT_EQ(c.DIB()->BytesPerRow, 303);
  const TBitmap& b = c.Bitmap();
  EXPECT_EQ(b.BytesPerLine(), 304);
  EXPECT_EQ(b.QImageFormat(), qfBGR888);
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < 101; ++x) {
      const uint8_t red = x == 50 ? 255 : 0;
      // The bitmap stores blue, green, red, so red sits at byte 2 of each pixel. If the 303 and
      // 304 row sizes were mixed up, the red column would drift one byte per row and fail here.
      ASSERT_EQ(row[3 * x + 2], red) << "row " << y << " column " << x;
      ASSERT_EQ(row[3 * x], 0) << "row " << y << " column " << x;
    }
  }
}

TEST(DecoderFormatConverter, BitsPixelSelectsTheLayoutAndRejectsOthers) {
  TFormatConverter c;
  // Asking for 15 bits selects the 15-bit layout but stores each pixel in 16 bits.
  c.SetBitsPixel(15);
  EXPECT_EQ(c.BMPPixFmt(), pf15bit);
  EXPECT_EQ(c.BitsPixel(), 16);
  c.SetBitsPixel(16);  // the storage size it already has
  EXPECT_EQ(c.BMPPixFmt(), pf15bit);
  c.SetBMPPixFmt(pf16bit);
  EXPECT_EQ(c.BitsPixel(), 16);
  // 8 bits selects a palette layout with a 256-entry colour table; moving to 24 bits drops the
  // table again.
  c.SetBitsPixel(8);
  EXPECT_EQ(c.BMPPixFmt(), pf8bit);
  EXPECT_EQ(c.Bitmap().ColorTable().size(), 256u);
  c.SetBitsPixel(24);
  EXPECT_EQ(c.BMPPixFmt(), pf24bit);
  EXPECT_TRUE(c.Bitmap().ColorTable().empty());

  // An unsupported depth throws EMevoltError with the value in its message and leaves the current
  // layout unchanged, as the check after this block shows.
  try {
    c.SetBitsPixel(12);
    ADD_FAILURE() << "12 bits must be refused";
  } catch (const EMevoltError& e) {
    EXPECT_STREQ(e.what(), "Invalid BitsPixel 12");
  }
  EXPECT_EQ(c.BMPPixFmt(), pf24bit);
  try {
    // A layout value outside the enumeration is refused the same way.
    c.SetBMPPixFmt(static_cast<TBMPPixelFormat>(7));
    ADD_FAILURE() << "format 7 must be refused";
  } catch (const EMevoltError& e) {
    EXPECT_STREQ(e.what(), "Invalid PixelFormat 7");
  }
}

TEST(DecoderFormatConverter, RedPictureReadsBackRedAtEveryDepth) {
  RequireLibraries();
  TestPicture red = Solid(AV_PIX_FMT_RGB24, 16, 8, 255, 0, 0);
  TFormatConverter c;
  // By format: BitsPixel 16 after 15 would keep the 15-bit layout.
  struct {
    TBMPPixelFormat format;
    int bits;
    int qimage;
  } cases[] = {{pf8bit, 8, qfIndexed8}, {pf15bit, 15, qfRGB555}, {pf16bit, 16, qfRGB16}, {pf24bit, 24, qfBGR888},
               {pf32bit, 32, qfARGB32}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.bits);
    c.SetBMPPixFmt(k.format);
    ASSERT_TRUE(Convert(c, red)) << c.LastErrMsg();
    const TBitmap& b = c.Bitmap();
    EXPECT_EQ(b.QImageFormat(), k.qimage);
    // Points at the pixel in column 8 of row 4. Its byte offset is 8 × bits per pixel / 8, e.g. 8
    // bytes at 8 bits and 32 bytes at 32 bits.
    const uint8_t* px = b.ScanLine(4) + 8 * b.BitsPixel() / 8;
    uint16_t word;
    uint32_t argb;
    switch (k.bits) {
      // An 8-bit pixel is an index into the colour table, whose entry must be opaque red as ARGB.
      case 8: EXPECT_EQ(b.ColorTable()[px[0]], 0xFFFF0000u); break;
      // Red fills the top five bits of a 15-bit word, bits 10 to 14, giving 0x7C00. In 5-6-5 it
      // fills bits 11 to 15, giving 0xF800.
      case 15: std::memcpy(&word, px, 2); EXPECT_EQ(word, 0x7C00); break;
      case 16: std::memcpy(&word, px, 2); EXPECT_EQ(word, 0xF800); break;
      // 24-bit pixels are stored as blue, green, red.
      case 24: EXPECT_EQ(px[0], 0); EXPECT_EQ(px[1], 0); EXPECT_EQ(px[2], 255); break;
      case 32: std::memcpy(&argb, px, 4); EXPECT_EQ(argb, 0xFFFF0000u); break;
    }
  }
}

TEST(DecoderFormatConverter, DrawingOnTheBitmapReturnsToThePicture) {
  RequireLibraries();
  TestPicture black = Solid(AV_PIX_FMT_RGB24, 64, 48, 0, 0, 0);
  TFormatConverter c;
  ASSERT_TRUE(Convert(c, black));
  // A white square in the bitmap, as a hook would draw it.
  TBitmap& b = c.Bitmap();
  // Rows 16 to 31 and columns 16 to 31 become white. At the default 32 bits a pixel is 4 bytes, so
  // each row's run starts at byte 64 and is 64 bytes long.
  for (int y = 16; y < 32; ++y) std::memset(b.ScanLine(y) + 16 * 4, 0xFF, 16 * 4);
  // Copies the edited bitmap back into the RGB picture, which is what RGBToPicture converts from.
  c.BitmapToRGB();
  TestPicture yuv(AV_PIX_FMT_YUV420P, 64, 48);
  ASSERT_TRUE(c.RGBToPicture(yuv.data, yuv.linesize, yuv.format, 64, 48)) << c.LastErrMsg();
  // Plane 0 of YUV420P is luma at one byte per pixel: (24,24) lies inside the square and (4,4)
  // lies outside it.
  EXPECT_GT(*yuv.Pixel(0, 24, 24, 1), 200);  // white inside
  EXPECT_LT(*yuv.Pixel(0, 4, 4, 1), 40);     // black around

  // Asking for a width other than the converted picture's 64 fails, as does a picture format the
  // scaler cannot take.
  EXPECT_FALSE(c.RGBToPicture(yuv.data, yuv.linesize, yuv.format, 128, 48));
  EXPECT_FALSE(c.RGBToPicture(yuv.data, yuv.linesize, AV_PIX_FMT_NONE, 64, 48));
  EXPECT_EQ(c.LastErrMsg(), "Cannot initialize the fromRGB conversion context");
}

TEST(DecoderFormatConverter, CallerErrors) {
  RequireLibraries();
  TFormatConverter c;
  // Before any picture has been converted there is no RGB picture, so copying to or from the
  // bitmap throws.
  EXPECT_THROW(c.RGBToBitmap(), EAssertionFailed);
  EXPECT_THROW(c.BitmapToRGB(), EAssertionFailed);
  TestPicture p = Solid(AV_PIX_FMT_RGB24, 8, 8, 1, 2, 3);
  // A format the scaler cannot take fails with this message and leaves no RGB picture behind.
  EXPECT_FALSE(c.PictureToRGB(p.Planes(), p.linesize, AV_PIX_FMT_NONE, 8, 8, true));
  EXPECT_EQ(c.LastErrMsg(), "Cannot initialize the toRGB conversion context");
  EXPECT_EQ(c.RGBPictureRef(), nullptr);
  // A zero width is refused as well.
  EXPECT_FALSE(c.PictureToRGB(p.Planes(), p.linesize, p.format, 0, 8, true));
  // A changed layout forgets the RGB picture.
  ASSERT_TRUE(Convert(c, p));
  // Changing the depth after a successful conversion drops the RGB picture built in the old
  // layout.
  c.SetBitsPixel(24);
  EXPECT_EQ(c.RGBPictureRef(), nullptr);
}

}  // namespace
}  // namespace mevolt::test
