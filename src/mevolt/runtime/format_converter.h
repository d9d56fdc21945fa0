// Conversion between the codec libraries' pictures and RGB bitmaps.
//
// PictureToRGB turns a picture of any pixel format into an RGB picture of the
// bitmap's layout (and copies it into the bitmap); RGBToPicture goes back, so
// that a caller can draw on the bitmap and return the result to the libraries.
// One converter belongs to one thread at a time; the scaler contexts and the
// RGB buffer are reused while the sizes stay the same.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mevolt/runtime/bitmap.h"
#include "mevolt/runtime/lav.h"

namespace mevolt {

// A picture laid over some memory: up to eight planes with their row sizes.
struct TPicture {
  uint8_t* data[AV_NUM_DATA_POINTERS] = {};
  int linesize[AV_NUM_DATA_POINTERS] = {};
};

// Describes the RGB picture for callers that draw on raw memory.
struct TDIB {
  int32_t Type = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BytesPerRow = 0;  // rows follow each other without gaps
  uint16_t Planes = 0;
  uint16_t BitsPixel = 0;
  uint8_t* Bits = nullptr;
};

class TFormatConverter {
 public:
  TFormatConverter();
  ~TFormatConverter();
  TFormatConverter(const TFormatConverter&) = delete;
  TFormatConverter& operator=(const TFormatConverter&) = delete;

  // Converts the picture to the RGB layout of BMPPixFmt, at the same size.
  // False with LastErrMsg when the libraries cannot convert this format.
  bool PictureToRGB(const uint8_t* const APicture[], const int ALineSize[], AVPixelFormat APixFmt,
                    int32_t AWidth, int32_t AHeight, bool ACopyToBitmap = true);
  // Both need a successful PictureToRGB first (an assertion otherwise).
  void RGBToBitmap();
  void BitmapToRGB();
  // Whether the bitmap's pixels differ from the RGB picture (someone drew on
  // it since RGBToBitmap); needs an RGB picture.
  bool BitmapChanged() const;
  // Converts the RGB picture into the caller's planes; needs an RGB picture.
  bool RGBToPicture(uint8_t* const APicture[], const int ALineSize[], AVPixelFormat APixFmt,
                    int32_t AWidth, int32_t AHeight);

  TBitmap& Bitmap() { return FBitmap; }
  const TBitmap& Bitmap() const { return FBitmap; }
  // 8, 15, 16, 24 or 32; 15-bit pixels are stored in 16 bits and read back 16.
  // Raises EMevoltError "Invalid BitsPixel %d" for any other value.
  int32_t BitsPixel() const { return FBitsPixel; }
  void SetBitsPixel(int32_t AValue);
  TBMPPixelFormat BMPPixFmt() const { return FBMPPixFmt; }
  // Raises EMevoltError "Invalid PixelFormat %d" outside pf8bit..pf32bit.
  void SetBMPPixFmt(TBMPPixelFormat AValue);
  AVPixelFormat AVPixFmt() const { return FAVPixFmt; }

  const TDIB* DIB() const { return &FDIB; }
  const TPicture* RGBPicture() const { return &FRGBPicture; }
  // The RGB picture once a conversion has succeeded, else null.
  const TPicture* RGBPictureRef() const { return FRGBPictureRef; }
  const std::string& LastErrMsg() const { return FLastErrMsg; }
  int32_t sws_flags() const { return Fsws_flags; }
  void Setsws_flags(int32_t AValue) { Fsws_flags = AValue; }

 private:
  struct TAlignedFree {
    void operator()(uint8_t* p) const;
  };
  // A scaler context that outlives an unloaded library is left alone.
  struct TSwsFree {
    void operator()(SwsContext* s) const;
  };

  void ApplyPixelFormat();
  bool GrowRGBBuffer(int32_t AWidth, int32_t AHeight);
  void CopyRows(bool AToBitmap);

  AVPixelFormat FAVPixFmt = AV_PIX_FMT_BGRA;
  int32_t FBitsPixel = 32;
  TBitmap FBitmap;
  TBMPPixelFormat FBMPPixFmt = pf32bit;
  TDIB FDIB;
  std::unique_ptr<uint8_t[], TAlignedFree> FRGBBuffer;
  size_t FRGBBufSize = 0;
  TPicture FRGBPicture;
  const TPicture* FRGBPictureRef = nullptr;
  int32_t FRGBWidth = 0;
  int32_t FRGBHeight = 0;
  int32_t Fsws_flags = SWS_BICUBIC;
  std::unique_ptr<SwsContext, TSwsFree> FtoRGB_convert_ctx;
  std::unique_ptr<SwsContext, TSwsFree> FfromRGB_convert_ctx;
  std::string FLastErrMsg;
};

}  // namespace mevolt
