#include "mevolt/runtime/format_converter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/format.h"

namespace mevolt {
namespace {

// Scaler code runs fastest on rows that start on a cache line.
constexpr std::align_val_t kBufferAlign{64};
// The scaler's vector code reads and writes whole blocks of pixels, past the
// end of a row whose width is no multiple of the block; within the picture the
// next row is written over afterwards, after the last row the room is ours.
constexpr size_t kScalerSlack = 256;

// The libraries' RGB layout of each bitmap format. 15 and 16 bits hold red in
// the high bits of a little-endian word, as the bitmap (and QImage) do.
AVPixelFormat LibraryFormatOf(TBMPPixelFormat AFormat) {
  switch (AFormat) {
    case pf8bit: return AV_PIX_FMT_BGR8;
    case pf15bit: return AV_PIX_FMT_RGB555LE;
    case pf16bit: return AV_PIX_FMT_RGB565LE;
    case pf24bit: return AV_PIX_FMT_BGR24;
    case pf32bit: return AV_PIX_FMT_BGRA;
  }
  return AV_PIX_FMT_BGRA;
}

}  // namespace

void TFormatConverter::TAlignedFree::operator()(uint8_t* p) const {
  ::operator delete[](p, kBufferAlign);
}

void TFormatConverter::TSwsFree::operator()(SwsContext* s) const {
  if (lav::sws_freeContext) lav::sws_freeContext(s);
}

TFormatConverter::TFormatConverter() {
  FBitmap.SetPixelFormat(FBMPPixFmt);
  ApplyPixelFormat();
}

TFormatConverter::~TFormatConverter() = default;

void TFormatConverter::SetBitsPixel(int32_t AValue) {
  if (AValue == FBitsPixel) return;
  switch (AValue) {
    case 8: SetBMPPixFmt(pf8bit); break;
    case 15: SetBMPPixFmt(pf15bit); break;
    case 16: SetBMPPixFmt(pf16bit); break;
    case 24: SetBMPPixFmt(pf24bit); break;
    case 32: SetBMPPixFmt(pf32bit); break;
    default: throw EMevoltError(Format("Invalid BitsPixel %d", AValue));
  }
}

void TFormatConverter::SetBMPPixFmt(TBMPPixelFormat AValue) {
  if (AValue == FBMPPixFmt) return;
  if (AValue < pf8bit || AValue > pf32bit)
    throw EMevoltError(Format("Invalid PixelFormat %d", static_cast<int>(AValue)));
  FBMPPixFmt = AValue;
  ApplyPixelFormat();
}

void TFormatConverter::ApplyPixelFormat() {
  FDIB = TDIB{};
  FRGBPicture = TPicture{};
  FRGBPictureRef = nullptr;
  FRGBWidth = FRGBHeight = 0;
  FBitsPixel = BitsPerPixelOf(FBMPPixFmt);
  FAVPixFmt = LibraryFormatOf(FBMPPixFmt);
  FBitmap.SetPixelFormat(FBMPPixFmt);
}

bool TFormatConverter::GrowRGBBuffer(int32_t AWidth, int32_t AHeight) {
  int n = lav::av_image_get_buffer_size(FAVPixFmt, AWidth, AHeight, 1);
  if (n < 0) return false;
  if (!FRGBBuffer || FRGBBufSize < static_cast<size_t>(n)) {
    FRGBBuffer.reset(static_cast<uint8_t*>(::operator new[](static_cast<size_t>(n) + kScalerSlack, kBufferAlign)));
    FRGBBufSize = static_cast<size_t>(n);
  }
  return lav::av_image_fill_arrays(FRGBPicture.data, FRGBPicture.linesize, FRGBBuffer.get(), FAVPixFmt,
                                   AWidth, AHeight, 1) >= 0;
}

bool TFormatConverter::PictureToRGB(const uint8_t* const APicture[], const int ALineSize[],
                                    AVPixelFormat APixFmt, int32_t AWidth, int32_t AHeight,
                                    bool ACopyToBitmap) {
  FRGBPictureRef = nullptr;
  if (AWidth <= 0 || AHeight <= 0 || lav::av_image_check_size(AWidth, AHeight, 0, nullptr) < 0 ||
      !GrowRGBBuffer(AWidth, AHeight)) {
    FLastErrMsg = Format("Invalid picture size %dx%d", AWidth, AHeight);
    return false;
  }
  FBitmap.SetSize(AWidth, AHeight);

  // The scaler aborts the process on a format it does not know: ask first.
  if (!lav::sws_isSupportedInput(APixFmt)) {
    FLastErrMsg = "Cannot initialize the toRGB conversion context";
    return false;
  }
  // The cached call frees the old context when the sizes or formats changed.
  FtoRGB_convert_ctx.reset(lav::sws_getCachedContext(FtoRGB_convert_ctx.release(), AWidth, AHeight, APixFmt,
                                                     AWidth, AHeight, FAVPixFmt, Fsws_flags, nullptr,
                                                     nullptr, nullptr));
  if (!FtoRGB_convert_ctx) {
    FLastErrMsg = "Cannot initialize the toRGB conversion context";
    return false;
  }
  if (lav::sws_scale(FtoRGB_convert_ctx.get(), APicture, ALineSize, 0, AHeight, FRGBPicture.data,
                     FRGBPicture.linesize) < 0) {
    FLastErrMsg = "Cannot convert the picture to RGB";
    return false;
  }

  FRGBPictureRef = &FRGBPicture;
  FRGBWidth = AWidth;
  FRGBHeight = AHeight;
  FDIB = TDIB{0, AWidth, AHeight, FRGBPicture.linesize[0], 1, static_cast<uint16_t>(FBitsPixel),
              FRGBPicture.data[0]};
  if (ACopyToBitmap) RGBToBitmap();
  return true;
}

// The RGB rows have no gaps while bitmap rows are padded to 4 bytes: each row
// moves by the shorter of the two sizes so that nothing is sheared.
void TFormatConverter::CopyRows(bool AToBitmap) {
  MEVOLT_ASSERT(FRGBPictureRef != nullptr);
  int32_t rows = std::min(FRGBHeight, FBitmap.Height());
  size_t bytes = static_cast<size_t>(std::min(FRGBPicture.linesize[0], FBitmap.BytesPerLine()));
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* rgbRow = FRGBPicture.data[0] + static_cast<ptrdiff_t>(y) * FRGBPicture.linesize[0];
    if (AToBitmap)
      std::memcpy(FBitmap.ScanLine(y), rgbRow, bytes);
    else
      std::memcpy(rgbRow, FBitmap.ScanLine(y), bytes);
  }
}

void TFormatConverter::RGBToBitmap() { CopyRows(true); }

bool TFormatConverter::BitmapChanged() const {
  MEVOLT_ASSERT(FRGBPictureRef != nullptr);
  int32_t rows = std::min(FRGBHeight, FBitmap.Height());
  size_t bytes = static_cast<size_t>(std::min(FRGBPicture.linesize[0], FBitmap.BytesPerLine()));
  for (int32_t y = 0; y < rows; ++y)
    if (std::memcmp(FBitmap.ScanLine(y), FRGBPicture.data[0] + static_cast<ptrdiff_t>(y) * FRGBPicture.linesize[0],
                    bytes) != 0)
      return true;
  return false;
}

void TFormatConverter::BitmapToRGB() { CopyRows(false); }

bool TFormatConverter::RGBToPicture(uint8_t* const APicture[], const int ALineSize[], AVPixelFormat APixFmt,
                                    int32_t AWidth, int32_t AHeight) {
  MEVOLT_ASSERT(FRGBPictureRef != nullptr);
  // The scaler would read past the RGB picture for a larger target.
  if (AWidth != FRGBWidth || AHeight != FRGBHeight) {
    FLastErrMsg = Format("Picture size %dx%d differs from the RGB picture %dx%d", AWidth, AHeight, FRGBWidth,
                         FRGBHeight);
    return false;
  }
  if (!lav::sws_isSupportedOutput(APixFmt)) {
    FLastErrMsg = "Cannot initialize the fromRGB conversion context";
    return false;
  }
  FfromRGB_convert_ctx.reset(lav::sws_getCachedContext(FfromRGB_convert_ctx.release(), AWidth, AHeight,
                                                       FAVPixFmt, AWidth, AHeight, APixFmt, Fsws_flags,
                                                       nullptr, nullptr, nullptr));
  if (!FfromRGB_convert_ctx) {
    FLastErrMsg = "Cannot initialize the fromRGB conversion context";
    return false;
  }
  if (lav::sws_scale(FfromRGB_convert_ctx.get(), FRGBPicture.data, FRGBPicture.linesize, 0, AHeight,
                     APicture, ALineSize) < 0) {
    FLastErrMsg = "Cannot convert the RGB picture";
    return false;
  }
  return true;
}

}  // namespace mevolt
