// Reading the key frames of a video stream: the index, or the packets'
// flags and timestamps, say everything needed, unless some packets carry no
// presentation time; then the decoder tells each picture's time.
#include "mevolt/decoder/key_frames.h"

#include <algorithm>
#include <numeric>

#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

// The stream a conversion takes for its video: the first one that is not an
// attached picture.
int FindVideoStream(const AVFormatContext* AContext) {
  for (unsigned i = 0; i < AContext->nb_streams; i++) {
    const AVStream* st = AContext->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return static_cast<int>(i);
  }
  return -1;
}

// Without reordering a frame is shown in the order it is stored, so the
// index's times (decoding times) are the presentation times.
bool TakeIndex(AVStream* AStream, TVideoFrameTimes& ATimes) {
  if (AStream->codecpar->video_delay != 0 || AStream->nb_frames <= 0) return false;
  // The index ends where an entry is asked past its last.
  for (int i = 0; const AVIndexEntry* entry = lav::avformat_index_get_entry(AStream, i); i++) {
    if (entry->timestamp == AV_NOPTS_VALUE) return false;
    ATimes.Pts.push_back(entry->timestamp);
    ATimes.Key.push_back((entry->flags & AVINDEX_KEYFRAME) ? 1 : 0);
  }
  if (static_cast<int64_t>(ATimes.Pts.size()) != AStream->nb_frames) return false;
  ATimes.FromIndex = true;
  return true;
}

// The packets' presentation times; false with AError empty when a packet
// carries none (its time is then known only to the decoder).
bool ReadPackets(AVFormatContext* AContext, int AStream, TVideoFrameTimes& ATimes, std::string& AError) {
  lav::PacketPtr packet(lav::av_packet_alloc());
  if (!packet) {
    AError = "out of memory";
    return false;
  }
  int ret = 0;
  while ((ret = lav::av_read_frame(AContext, packet.get())) >= 0) {
    if (packet->stream_index == AStream) {
      const int64_t time = packet->pts;
      const bool key = packet->flags & AV_PKT_FLAG_KEY;
      lav::av_packet_unref(packet.get());
      if (time == AV_NOPTS_VALUE) return false;
      ATimes.Pts.push_back(time);
      ATimes.Key.push_back(key ? 1 : 0);
      continue;
    }
    lav::av_packet_unref(packet.get());
  }
  if (ret != AVERROR_EOF) {
    AError = "reading the packets failed: " + ErrorToText(ret);
    return false;
  }
  return true;
}

struct TCodecContextDeleter {
  void operator()(AVCodecContext* c) const { lav::avcodec_free_context(&c); }
};

// The decoder's picture times, as a conversion takes them: the decoder's
// best guess, else the end of the picture before (its packet's duration,
// else one frame at the stream's rate). Only the times are wanted: the
// decoder skips what only makes the pixels.
bool DecodeFrames(AVFormatContext* AContext, int AStream, TVideoFrameTimes& ATimes, std::string& AError) {
  AVStream* st = AContext->streams[AStream];
  const AVCodec* codec = lav::avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) {
    AError = "no decoder for its video, whose packets carry no presentation times";
    return false;
  }
  std::unique_ptr<AVCodecContext, TCodecContextDeleter> dec(lav::avcodec_alloc_context3(codec));
  lav::PacketPtr packet(lav::av_packet_alloc());
  lav::FramePtr frame(lav::av_frame_alloc());
  if (!dec || !packet || !frame) {
    AError = "out of memory";
    return false;
  }
  int ret = lav::avcodec_parameters_to_context(dec.get(), st->codecpar);
  dec->pkt_timebase = st->time_base;
  dec->thread_count = 0;
  dec->skip_loop_filter = AVDISCARD_ALL;
  dec->skip_idct = AVDISCARD_ALL;
  if (ret >= 0) ret = lav::avcodec_open2(dec.get(), codec, nullptr);
  if (ret < 0) {
    AError = "the video's decoder cannot be opened: " + ErrorToText(ret);
    return false;
  }
  const AVRational rate = lav::av_guess_frame_rate(AContext, st, nullptr);
  const int64_t frame_length =
      rate.num > 0 && rate.den > 0 ? lav::av_rescale_q(1, av_inv_q(rate), st->time_base) : 0;
  int64_t last_end = AV_NOPTS_VALUE;
  auto take_frames = [&]() {
    while (lav::avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      int64_t time = frame->best_effort_timestamp;
      // A picture whose time follows only from the one before cannot begin
      // a piece: there it would have none.
      const bool own_time = time != AV_NOPTS_VALUE;
      if (!own_time) time = last_end;
      if (time != AV_NOPTS_VALUE) {
        ATimes.Pts.push_back(time);
        ATimes.Key.push_back(frame->key_frame && own_time ? 1 : 0);
        last_end = time + (frame->pkt_duration > 0 ? frame->pkt_duration : frame_length);
      }
      lav::av_frame_unref(frame.get());
    }
  };
  while ((ret = lav::av_read_frame(AContext, packet.get())) >= 0) {
    if (packet->stream_index == AStream) {
      // A damaged packet is skipped, as a conversion skips it.
      lav::avcodec_send_packet(dec.get(), packet.get());
      take_frames();
    }
    lav::av_packet_unref(packet.get());
  }
  if (ret != AVERROR_EOF) {
    AError = "reading the packets failed: " + ErrorToText(ret);
    return false;
  }
  lav::avcodec_send_packet(dec.get(), nullptr);
  take_frames();
  return true;
}

// Stored order is decoding order: sorted by time, each key flag kept with its frame.
void SortByTime(TVideoFrameTimes& ATimes) {
  std::vector<size_t> order(ATimes.Pts.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ATimes.Pts[a] < ATimes.Pts[b]; });
  std::vector<int64_t> pts;
  std::vector<uint8_t> key;
  for (size_t i : order) {
    // A repeated time is one frame for a cut.
    if (!pts.empty() && pts.back() == ATimes.Pts[i]) {
      key.back() = key.back() || ATimes.Key[i];
      continue;
    }
    pts.push_back(ATimes.Pts[i]);
    key.push_back(ATimes.Key[i]);
  }
  ATimes.Pts = std::move(pts);
  ATimes.Key = std::move(key);
}

}  // namespace

int64_t TVideoFrameTimes::Microseconds(size_t AIndex) const {
  return lav::av_rescale_q(Pts[AIndex], TimeBase, AVRational{1, AV_TIME_BASE}) - FileStart;
}

bool ReadVideoFrameTimes(const std::string& AFileName, TVideoFrameTimes& ATimes, std::string& AError) {
  ATimes = TVideoFrameTimes();
  auto fail = [&](const std::string& AWhy) {
    AError = AFileName + ": " + AWhy;
    return false;
  };
  // The file with its streams found, the video stream's index in AStream;
  // the demuxer skips what no one reads.
  auto open = [&](lav::InputContextPtr& AContext, int& AStream) {
    int ret = lav::avformat_open_input(lav::InOut(AContext), AFileName.c_str(), nullptr, nullptr);
    if (ret < 0) return fail(ErrorToText(ret));
    ret = lav::avformat_find_stream_info(AContext.get(), nullptr);
    if (ret < 0) return fail("the streams cannot be read: " + ErrorToText(ret));
    AStream = FindVideoStream(AContext.get());
    if (AStream < 0) return fail("the file has no video stream");
    for (unsigned i = 0; i < AContext->nb_streams; i++)
      if (static_cast<int>(i) != AStream) AContext->streams[i]->discard = AVDISCARD_ALL;
    return true;
  };
  lav::InputContextPtr context;
  int stream = -1;
  if (!open(context, stream)) return false;
  for (unsigned i = 0; i < context->nb_streams; i++) {
    const AVMediaType type = context->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_AUDIO) ATimes.AudioStreams++;
    if (type == AVMEDIA_TYPE_SUBTITLE) ATimes.SubtitleStreams++;
    ATimes.StreamTimeBases.push_back(context->streams[i]->time_base);
  }
  ATimes.TimestampsMayJump = context->iformat->flags & AVFMT_TS_DISCONT;
  AVStream* video = context->streams[stream];
  ATimes.StreamIndex = stream;
  ATimes.TimeBase = video->time_base.den > 0 ? video->time_base : AVRational{1, AV_TIME_BASE};
  ATimes.FileStart = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
  ATimes.FrameRate = lav::av_guess_frame_rate(context.get(), video, nullptr);
  if (!TakeIndex(video, ATimes)) {
    ATimes.Pts.clear();
    ATimes.Key.clear();
    AError.clear();
    if (!ReadPackets(context.get(), stream, ATimes, AError)) {
      if (!AError.empty()) return fail(AError);
      // Some packets carry no presentation time: the decoder tells them,
      // from the start again.
      ATimes.Pts.clear();
      ATimes.Key.clear();
      ATimes.Decoded = true;
      context.reset();
      if (!open(context, stream)) return false;
      if (!DecodeFrames(context.get(), stream, ATimes, AError)) return fail(AError);
    }
  }
  SortByTime(ATimes);
  if (ATimes.Pts.empty()) return fail("the video stream holds no frame");
  return true;
}

}  // namespace mevolt
