// Small timing helpers shared by the decoding and stream-copy paths.
#pragma once

#include "mevolt/engine/records.h"
#include "mevolt/runtime/lav.h"

namespace mevolt {

// The length of one video packet in microseconds from the decoder's frame
// rate (and the parser's repeated fields), or 0 when the rate is unknown.
inline int64_t VideoTicksDuration(const TInputStream* ist) {
  const AVCodecContext* dec = ist->dec_ctx;
  if (!dec->framerate.num || !dec->framerate.den) return 0;
  const int ticks_per_frame = dec->ticks_per_frame > 0 ? dec->ticks_per_frame : 1;
  const AVCodecParserContext* parser = lav::av_stream_get_parser(ist->st);
  const int64_t ticks = parser ? parser->repeat_pict + 1 : ticks_per_frame;
  return int64_t(AV_TIME_BASE) * dec->framerate.den * ticks / dec->framerate.num / ticks_per_frame;
}

}  // namespace mevolt
