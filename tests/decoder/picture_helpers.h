// Pictures built in memory for the converter tests.
#pragma once

#include <cstdint>
#include <vector>

#include "mevolt/runtime/lav.h"

namespace mevolt::test {

// data holds pointers into buffer, set by the constructor, so each plane pointer refers to this
// picture's own storage.
struct TestPicture {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int width = 0, height = 0;
  std::vector<uint8_t> buffer;
  uint8_t* data[4] = {};
  int linesize[4] = {};

  TestPicture(AVPixelFormat AFormat, int AWidth, int AHeight)
      : format(AFormat), width(AWidth), height(AHeight) {
    // Rows padded the way decoders pad them.
    lav::av_image_fill_linesizes(linesize, AFormat, (AWidth + 31) & ~31);
    // With a null buffer this call only returns the total size needed. 64 spare bytes are added
    // before the pointers are set for real.
    int size = lav::av_image_fill_pointers(data, AFormat, AHeight, nullptr, linesize);
    buffer.assign(static_cast<size_t>(size) + 64, 0);
    lav::av_image_fill_pointers(data, AFormat, AHeight, buffer.data(), linesize);
  }
  // The pixel's address is row AY at linesize bytes each, then AX times ABytes, the bytes per
  // pixel the caller gives for that plane.
  uint8_t* Pixel(int APlane, int AX, int AY, int ABytes) { return data[APlane] + AY * linesize[APlane] + AX * ABytes; }
  const uint8_t* const* Planes() const { return data; }
};

}  // namespace mevolt::test
