// Reading back what a conversion wrote, beyond the fixture generator's summary.
#pragma once

#include <string>

#include "engine_run/engine_run_support.h"

namespace mevolt::test {

// The transcoding tests' own suite name, apart from the run tests'.
class EngineTranscodeTest : public EngineRunTest {};

// The display aspect ratio of the first video stream (sample aspect ratio
// times width over height), 0 when it has none.
inline double DisplayAspect(const std::string& APath) {
  AVFormatContext* raw = nullptr;
  if (lav::avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) return 0;
  lav::InputContextPtr ic(raw);
  lav::avformat_find_stream_info(ic.get(), nullptr);
  for (unsigned i = 0; i < ic->nb_streams; i++) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    AVRational sar = par->sample_aspect_ratio.num ? par->sample_aspect_ratio : ic->streams[i]->sample_aspect_ratio;
    if (!sar.num) sar = AVRational{1, 1};
    return av_q2d(sar) * par->width / par->height;
  }
  return 0;
}

// Bits per second of the packets of the first stream of a type, over the
// file's duration.
inline double StreamBitRate(const std::string& APath, AVMediaType AType) {
  AVFormatContext* raw = nullptr;
  if (lav::avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) return 0;
  lav::InputContextPtr ic(raw);
  lav::avformat_find_stream_info(ic.get(), nullptr);
  const int index = lav::av_find_best_stream(ic.get(), AType, -1, -1, nullptr, 0);
  if (index < 0) return 0;
  int64_t bytes = 0;
  lav::PacketPtr pkt(lav::av_packet_alloc());
  while (lav::av_read_frame(ic.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index) bytes += pkt->size;
    lav::av_packet_unref(pkt.get());
  }
  return ic->duration > 0 ? bytes * 8.0 / (double(ic->duration) / AV_TIME_BASE) : 0;
}

// The mean luma of a picture (8-bit YUV formats only).
inline double MeanLuma(const AVFrame& AFrame) {
  double sum = 0;
  for (int y = 0; y < AFrame.height; y++)
    for (int x = 0; x < AFrame.width; x++) sum += AFrame.data[0][y * AFrame.linesize[0] + x];
  return sum / (double(AFrame.width) * AFrame.height);
}

// The first decoded picture of a file, as a reference of its own.
inline lav::FramePtr FirstPicture(const std::string& APath) {
  lav::FramePtr first;
  ForEachFrame(APath, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& AFrame) {
    if (first) return;
    first.reset(lav::av_frame_alloc());
    lav::av_frame_ref(first.get(), &AFrame);
  });
  return first;
}

}  // namespace mevolt::test
