// bench-x264-reference INPUT: what the codec libraries alone take for the
// benchmark's first conversion, without the engine. Decodes the first video
// stream of INPUT and encodes every picture with libx264 at 1000 kbit/s, both
// codecs on their default thread counts, and throws the packets away: no
// filter graph, no muxer, no audio. run.sh measures it next to the engine's
// `-an -c:v libx264 -b:v 1000k -f null`, so the difference of the two peaks is
// what the engine itself adds.
#include <cstdio>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "mevolt/runtime/lav.h"
#include "mevolt/runtime/loader.h"

namespace {

void Check(int AResult, const char* AWhat) {
  if (AResult < 0 && AResult != AVERROR(EAGAIN) && AResult != AVERROR_EOF)
    throw std::runtime_error(std::string(AWhat) + " failed (" + std::to_string(AResult) + ")");
}

// Sends one picture (or the end, for nullptr) and discards what comes out.
void Encode(AVCodecContext* AEncoder, AVFrame* AFrame, AVPacket* APacket) {
  Check(lav::avcodec_send_frame(AEncoder, AFrame), "avcodec_send_frame");
  while (lav::avcodec_receive_packet(AEncoder, APacket) >= 0) lav::av_packet_unref(APacket);
}

lav::CodecContextPtr OpenEncoder(const AVCodecContext* ADecoder, const AVStream* AStream) {
  const AVCodec* codec = lav::avcodec_find_encoder_by_name("libx264");
  if (!codec) throw std::runtime_error("no libx264 encoder");
  lav::CodecContextPtr encoder(lav::avcodec_alloc_context3(codec));
  encoder->width = ADecoder->width;
  encoder->height = ADecoder->height;
  encoder->pix_fmt = ADecoder->pix_fmt;
  encoder->sample_aspect_ratio = ADecoder->sample_aspect_ratio;
  encoder->time_base = AStream->time_base;
  encoder->framerate = AStream->avg_frame_rate;
  encoder->bit_rate = 1000000;
  Check(lav::avcodec_open2(encoder.get(), codec, nullptr), "avcodec_open2 (encoder)");
  return encoder;
}

void Run(const char* AInput) {
  AVFormatContext* raw = nullptr;
  Check(lav::avformat_open_input(&raw, AInput, nullptr, nullptr), "avformat_open_input");
  lav::InputContextPtr input(raw);
  Check(lav::avformat_find_stream_info(input.get(), nullptr), "avformat_find_stream_info");
  const AVCodec* codec = nullptr;
  int index = lav::av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  Check(index, "av_find_best_stream");
  const AVStream* stream = input->streams[index];

  lav::CodecContextPtr decoder(lav::avcodec_alloc_context3(codec));
  Check(lav::avcodec_parameters_to_context(decoder.get(), stream->codecpar), "avcodec_parameters_to_context");
  decoder->pkt_timebase = stream->time_base;
  decoder->thread_count = 0;  // automatic, as the engine asks for
  Check(lav::avcodec_open2(decoder.get(), codec, nullptr), "avcodec_open2 (decoder)");

  lav::CodecContextPtr encoder;
  lav::FramePtr frame(lav::av_frame_alloc());
  lav::PacketPtr packet(lav::av_packet_alloc());
  lav::PacketPtr encoded(lav::av_packet_alloc());
  auto drain_decoder = [&] {
    while (lav::avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
      if (!encoder) encoder = OpenEncoder(decoder.get(), stream);
      frame->pts = frame->best_effort_timestamp;
      frame->pict_type = AV_PICTURE_TYPE_NONE;
      Encode(encoder.get(), frame.get(), encoded.get());
      lav::av_frame_unref(frame.get());
    }
  };
  while (lav::av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      Check(lav::avcodec_send_packet(decoder.get(), packet.get()), "avcodec_send_packet");
      drain_decoder();
    }
    lav::av_packet_unref(packet.get());
  }
  Check(lav::avcodec_send_packet(decoder.get(), nullptr), "avcodec_send_packet");
  drain_decoder();
  if (encoder) Encode(encoder.get(), nullptr, encoded.get());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: bench-x264-reference INPUT\n");
    return 2;
  }
  if (!mevolt::GlobalLoader().Load(mevolt::EncoderLibraries)) {
    std::fprintf(stderr, "%s\n", mevolt::GlobalLoader().LastErrMsg().c_str());
    return 1;
  }
  try {
    Run(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  mevolt::FinalizeLoader();
  return 0;
}
