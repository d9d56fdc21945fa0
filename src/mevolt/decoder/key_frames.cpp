// Reading the key frames of a video stream: no decoder is opened; the
// index, or the packets' flags and timestamps, say everything needed.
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

bool ReadPackets(AVFormatContext* AContext, int AStream, TVideoFrameTimes& ATimes, std::string& AError) {
  lav::PacketPtr packet(lav::av_packet_alloc());
  if (!packet) {
    AError = "out of memory";
    return false;
  }
  int ret = 0;
  while ((ret = lav::av_read_frame(AContext, packet.get())) >= 0) {
    if (packet->stream_index == AStream) {
      const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (time == AV_NOPTS_VALUE) {
        lav::av_packet_unref(packet.get());
        AError = "the video's packets carry no timestamps, so it cannot be cut at its key frames";
        return false;
      }
      ATimes.Pts.push_back(time);
      ATimes.Key.push_back((packet->flags & AV_PKT_FLAG_KEY) ? 1 : 0);
    }
    lav::av_packet_unref(packet.get());
  }
  if (ret != AVERROR_EOF) {
    AError = "reading the packets failed: " + ErrorToText(ret);
    return false;
  }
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
  lav::InputContextPtr context;
  int ret = lav::avformat_open_input(lav::InOut(context), AFileName.c_str(), nullptr, nullptr);
  if (ret < 0) return fail(ErrorToText(ret));
  ret = lav::avformat_find_stream_info(context.get(), nullptr);
  if (ret < 0) return fail("the streams cannot be read: " + ErrorToText(ret));
  const int stream = FindVideoStream(context.get());
  if (stream < 0) return fail("the file has no video stream");
  for (unsigned i = 0; i < context->nb_streams; i++) {
    AVStream* st = context->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ATimes.AudioStreams++;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) ATimes.SubtitleStreams++;
    // The demuxer skips what no one reads.
    if (static_cast<int>(i) != stream) st->discard = AVDISCARD_ALL;
  }
  AVStream* video = context->streams[stream];
  ATimes.StreamIndex = stream;
  ATimes.TimeBase = video->time_base.den > 0 ? video->time_base : AVRational{1, AV_TIME_BASE};
  ATimes.FileStart = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
  if (!TakeIndex(video, ATimes)) {
    ATimes.Pts.clear();
    ATimes.Key.clear();
    if (!ReadPackets(context.get(), stream, ATimes, AError)) return fail(AError);
  }
  SortByTime(ATimes);
  if (ATimes.Pts.empty()) return fail("the video stream holds no frame");
  return true;
}

}  // namespace mevolt
