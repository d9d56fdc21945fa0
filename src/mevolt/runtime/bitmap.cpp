/*
 * Allocates and resets the bitmap's pixel words. SetSize and SetPixelFormat act only when the
 * shape changes. Reallocate derives the padded row stride, reassigns the word buffer and blacks it
 * out through FillBlack. Each switch to pf8bit rebuilds the 3-3-2 palette, and QImageFormat maps
 * each layout to its QImage number.
 */
#include "mevolt/runtime/bitmap.h"

#include <algorithm>

namespace mevolt {
namespace {

// The palette of the 3-3-2 layout: index bits BBGGGRRR.
std::vector<uint32_t> ColorTable332() {
  std::vector<uint32_t> table(256);
  for (uint32_t i = 0; i < 256; ++i) {
    // Red takes the low three bits, green the next three and blue the top two, each level scaled
    // to 0..255; index 75 (01 001 011) gives r=109, g=36, b=85.
    uint32_t r = (i & 7) * 255 / 7;
    uint32_t g = ((i >> 3) & 7) * 255 / 7;
    uint32_t b = (i >> 6) * 255 / 3;
    table[i] = 0xFF000000u | (r << 16) | (g << 8) | b;
  }
  return table;
}

}  // namespace

int32_t BitsPerPixelOf(TBMPPixelFormat AFormat) {
  switch (AFormat) {
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
  }
  return 32;
}

TBitmap::TBitmap(int32_t AWidth, int32_t AHeight, TBMPPixelFormat AFormat) : FPixelFormat(AFormat) {
  SetSize(AWidth, AHeight);
  if (AFormat == pf8bit) FColorTable = ColorTable332();
}

int TBitmap::QImageFormat() const {
  switch (FPixelFormat) {
    case pf8bit: return qfIndexed8;
    case pf15bit: return qfRGB555;
    case pf16bit: return qfRGB16;
    case pf24bit: return qfBGR888;
    case pf32bit: return qfARGB32;
  }
  return qfARGB32;
}

void TBitmap::SetSize(int32_t AWidth, int32_t AHeight) {
  if (AWidth == FWidth && AHeight == FHeight) return;
  FWidth = std::max<int32_t>(AWidth, 0);
  FHeight = std::max<int32_t>(AHeight, 0);
  Reallocate();
}

void TBitmap::SetPixelFormat(TBMPPixelFormat AFormat) {
  if (AFormat == FPixelFormat) return;
  FPixelFormat = AFormat;
  if (AFormat == pf8bit)
    FColorTable = ColorTable332();
  else
    FColorTable.clear();
  Reallocate();
}

void TBitmap::FillBlack() {
  // Index 0 of the 3-3-2 palette is black as well.
  std::fill(FPixels.begin(), FPixels.end(), 0u);
  if (FPixelFormat == pf32bit) {
    // Opaque black, so that a wrapping image does not show it as transparent.
    for (int32_t y = 0; y < FHeight; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(ScanLine(y));
      std::fill(row, row + FWidth, 0xFF000000u);
    }
  }
}

void TBitmap::Reallocate() {
  // Row bytes round the bit count up to whole bytes, then the stride rounds up to 4: a 3-pixel
  // pf24bit row is 9 bytes with stride 12.
  int64_t rowBytes = (static_cast<int64_t>(FWidth) * BitsPixel() + 7) / 8;
  FBytesPerLine = static_cast<int32_t>((rowBytes + 3) & ~int64_t{3});
  size_t words = static_cast<size_t>(FBytesPerLine / 4) * static_cast<size_t>(FHeight);
  FPixels.assign(words, 0u);
  FillBlack();
}

}  // namespace mevolt
