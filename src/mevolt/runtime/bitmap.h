// The library's own bitmap: a plain RGB pixel buffer.
//
// Its memory is laid out so that a QImage can wrap it without copying:
//   QImage img(bmp.Bits(), bmp.Width(), bmp.Height(), bmp.BytesPerLine(),
//              QImage::Format(bmp.QImageFormat()));
//   if (bmp.BitsPixel() == 8) img.setColorTable(<bmp.ColorTable() as QList<QRgb>>);
// Rows start on 4-byte boundaries, as QImage asks, and the first row is the
// top of the picture. No Qt here: the format is given by its QImage number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mevolt {

// The five RGB layouts a bitmap can have.
enum TBMPPixelFormat : int {
  pf8bit = 0,  // 3-3-2 (blue in the high bits, red in the low), indexed through ColorTable
  pf15bit,     // 16-bit little-endian words x-R5-G5-B5
  pf16bit,     // 16-bit little-endian words R5-G6-B5
  pf24bit,     // bytes B, G, R
  pf32bit,     // bytes B, G, R, A (a little-endian 0xAARRGGBB word)
};

// The QImage::Format value each layout matches (checked against Qt by the tests).
enum TQImageFormat : int {
  qfIndexed8 = 3,
  qfARGB32 = 5,
  qfRGB16 = 7,
  qfRGB555 = 11,
  qfBGR888 = 29,
};

// Storage bits of one pixel: pf15bit is stored in 16 bits.
int32_t BitsPerPixelOf(TBMPPixelFormat AFormat);

class TBitmap {
 public:
  TBitmap() = default;
  TBitmap(int32_t AWidth, int32_t AHeight, TBMPPixelFormat AFormat);

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  bool Empty() const { return FWidth <= 0 || FHeight <= 0; }
  // Bytes from one row to the next: the row's pixels rounded up to 4 bytes.
  int32_t BytesPerLine() const { return FBytesPerLine; }
  TBMPPixelFormat PixelFormat() const { return FPixelFormat; }
  int32_t BitsPixel() const { return BitsPerPixelOf(FPixelFormat); }
  int QImageFormat() const;

  // A changed size or format keeps nothing of the old pixels: the new picture
  // is black. An unchanged one keeps the pixels and allocates nothing.
  void SetSize(int32_t AWidth, int32_t AHeight);
  void SetPixelFormat(TBMPPixelFormat AFormat);
  void FillBlack();

  uint8_t* Bits() { return reinterpret_cast<uint8_t*>(FPixels.data()); }
  const uint8_t* Bits() const { return reinterpret_cast<const uint8_t*>(FPixels.data()); }
  uint8_t* ScanLine(int32_t ARow) { return Bits() + static_cast<size_t>(ARow) * FBytesPerLine; }
  const uint8_t* ScanLine(int32_t ARow) const { return Bits() + static_cast<size_t>(ARow) * FBytesPerLine; }
  size_t SizeInBytes() const { return static_cast<size_t>(FBytesPerLine) * (FHeight > 0 ? FHeight : 0); }

  // 0xAARRGGBB colours of the 256 indexes of pf8bit; empty for other formats.
  const std::vector<uint32_t>& ColorTable() const { return FColorTable; }

 private:
  void Reallocate();

  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FBytesPerLine = 0;
  TBMPPixelFormat FPixelFormat = pf32bit;
  // Whole 32-bit words keep the first row (and so every row) 4-byte aligned.
  std::vector<uint32_t> FPixels;
  std::vector<uint32_t> FColorTable;
};

}  // namespace mevolt
