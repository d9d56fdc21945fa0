// Reading a media file back for the tests: what a user of the output would see.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "mevolt/runtime/format.h"
#include "support/fixture_generator.h"
#include "support/fixture_internal.h"

namespace mevolt::test {

using fixture_detail::Check;

// Each stream whose type equals AType adds one, so a file with one video and two audio streams
// gives Count(AVMEDIA_TYPE_AUDIO) = 2.
int FileSummary::Count(AVMediaType AType) const {
  int n = 0;
  for (const StreamSummary& s : streams) n += s.type == AType;
  return n;
}

// AIndex counts only streams of AType, from zero in file order, because n grows only on a type
// match: with streams [video, audio, audio], Stream(AVMEDIA_TYPE_AUDIO, 1) is the third stream.
// When no stream matches, it throws out_of_range naming the type and number.
const StreamSummary& FileSummary::Stream(AVMediaType AType, int AIndex) const {
  int n = 0;
  for (const StreamSummary& s : streams)
    if (s.type == AType && n++ == AIndex) return s;
  throw std::out_of_range(Format("No %s stream number %d", lav::av_get_media_type_string(AType), AIndex));
}

namespace {

// The largest absolute sample of a decoded audio frame, full scale = 1.
double Peak(const AVFrame* AFrame) {
  // Planar formats keep one plane per channel with nb_samples values each; packed formats
  // interleave all channels in plane 0. For 1024 stereo samples that is 2 planes of 1024 values
  // when planar, or 1 plane of 2048 values when packed.
  const auto fmt = AVSampleFormat(AFrame->format);
  const bool planar = lav::av_sample_fmt_is_planar(fmt);
  const int channels = AFrame->ch_layout.nb_channels;
  const int planes = planar ? channels : 1;
  const int per_plane = AFrame->nb_samples * (planar ? 1 : channels);
  double peak = 0;
  for (int p = 0; p < planes; ++p) {
    const uint8_t* data = AFrame->extended_data[p];
    for (int i = 0; i < per_plane; ++i) {
      double v = 0;
      // Mapping to the packed format lets one switch serve both layouts. Integers are scaled so
      // full scale is 1 (S16 -32768 gives -1.0, U8 is offset by 128). Any other format returns -1
      // at once, which max() in Decode never lets lower the peak.
      switch (lav::av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8: v = (data[i] - 128) / 128.0; break;
        case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(data)[i] / 32768.0; break;
        case AV_SAMPLE_FMT_S32: v = reinterpret_cast<const int32_t*>(data)[i] / 2147483648.0; break;
        case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(data)[i]; break;
        case AV_SAMPLE_FMT_DBL: v = reinterpret_cast<const double*>(data)[i]; break;
        default: return -1.0;
      }
      peak = std::max(peak, std::abs(v));
    }
  }
  return peak;
}

// One demuxed stream: what is known from the header and what the packets told.
struct StreamReader {
  StreamSummary summary;
  AVRational time_base{0, 1};
  // The smallest pts seen; first_pts and end_pts stay AV_NOPTS_VALUE until a packet with a pts or
  // dts arrives.
  int64_t first_pts = AV_NOPTS_VALUE;
  int64_t end_pts = AV_NOPTS_VALUE;  // largest pts + duration
  // Null when the stream is only counted; ReadAll decodes a stream only if this is set.
  lav::CodecContextPtr dec;          // only when decoding
  std::function<void(const AVFrame&)> on_frame;  // optional, after the summary is updated

  // Every packet is counted. It counts as reordered only when both pts and dts are known and
  // differ. When pts is missing, dts stands in; a packet with neither changes only the counts. For
  // packets (pts 0, dur 40), (80, 40), (40, 40): first_pts = 0, end_pts = 120.
  void Count(const AVPacket* APkt) {
    ++summary.packets;
    if (APkt->flags & AV_PKT_FLAG_KEY) ++summary.key_packets;
    if (APkt->pts != AV_NOPTS_VALUE && APkt->dts != AV_NOPTS_VALUE && APkt->pts != APkt->dts)
      ++summary.reordered_packets;
    const int64_t pts = APkt->pts != AV_NOPTS_VALUE ? APkt->pts : APkt->dts;
    if (pts == AV_NOPTS_VALUE) return;
    if (first_pts == AV_NOPTS_VALUE || pts < first_pts) first_pts = pts;
    if (end_pts == AV_NOPTS_VALUE || pts + APkt->duration > end_pts) end_pts = pts + APkt->duration;
  }

  // Sends APkt (null: end of stream) and takes every frame the decoder has.
  void Decode(const AVPacket* APkt, AVFrame* AFrame) {
    // Subtitles go through the one-call subtitle decoder instead of the send/receive pair.
    if (summary.type == AVMEDIA_TYPE_SUBTITLE) return DecodeCue(APkt);
    // A null APkt puts the decoder into draining, so the loop below then empties it until
    // AVERROR_EOF.
    Check(lav::avcodec_send_packet(dec.get(), APkt), "Decoding " + summary.codec);
    for (;;) {
      const int ret = lav::avcodec_receive_frame(dec.get(), AFrame);
      // EAGAIN means the decoder wants the next packet, and EOF means it is fully drained after a
      // null packet; both end the loop without error.
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      Check(ret, "Decoding " + summary.codec);
      ++summary.decoded_frames;
      // Markers are appended in decode order, one per decoded video frame.
      if (summary.type == AVMEDIA_TYPE_VIDEO) summary.markers.push_back(ReadFrameMarker(AFrame));
      if (summary.type == AVMEDIA_TYPE_AUDIO) {
        summary.decoded_samples += AFrame->nb_samples;
        summary.peak = std::max(summary.peak, Peak(AFrame));
      }
      // The callback runs after the counts include this frame. The frame is unreferenced right
      // after, so a callback must copy anything it keeps.
      if (on_frame) on_frame(*AFrame);
      lav::av_frame_unref(AFrame);
    }
  }

  void DecodeCue(const AVPacket* APkt) {
    // A null packet only marks the end, so there is nothing to flush here.
    if (!APkt) return;  // subtitle decoders keep nothing back
    AVSubtitle sub{};
    int got = 0;
    Check(lav::avcodec_decode_subtitle2(dec.get(), &sub, &got, const_cast<AVPacket*>(APkt)),
          "Decoding " + summary.codec);
    // A cue without rectangles is not counted. sub is freed only when got is set, since only then
    // was it filled.
    if (got && sub.num_rects > 0) ++summary.decoded_frames;
    if (got) lav::avsubtitle_free(&sub);
  }
};

// Only header facts are filled here; packet and decode counts keep StreamSummary's defaults until
// Count, OpenDecoder and Decode change them.
StreamReader DescribeStream(const AVStream* ASt) {
  const AVCodecParameters* par = ASt->codecpar;
  StreamReader r;
  r.time_base = ASt->time_base;
  StreamSummary& s = r.summary;
  s.type = par->codec_type;
  s.codec = lav::avcodec_get_name(par->codec_id);
  if (const AVDictionaryEntry* lang = lav::av_dict_get(ASt->metadata, "language", nullptr, 0)) s.language = lang->value;
  if (s.type == AVMEDIA_TYPE_VIDEO) {
    s.width = par->width;
    s.height = par->height;
    // The stream-level aspect ratio wins when its numerator is nonzero, else the codec's is used.
    // The frame rate likewise prefers avg_frame_rate over r_frame_rate.
    s.sample_aspect_ratio = ASt->sample_aspect_ratio.num ? ASt->sample_aspect_ratio : par->sample_aspect_ratio;
    s.pix_fmt = AVPixelFormat(par->format);
    s.frame_rate = ASt->avg_frame_rate.num ? ASt->avg_frame_rate : ASt->r_frame_rate;
  } else if (s.type == AVMEDIA_TYPE_AUDIO) {
    s.sample_rate = par->sample_rate;
    s.channels = par->ch_layout.nb_channels;
    s.sample_fmt = AVSampleFormat(par->format);
  }
  return r;
}

// A missing decoder throws. pkt_timebase gives the decoder the stream's time base for the packets'
// timestamps. The counters are zeroed so they count only this decode.
void OpenDecoder(StreamReader& AReader, const AVStream* ASt) {
  const AVCodec* codec = lav::avcodec_find_decoder(ASt->codecpar->codec_id);
  if (!codec) throw std::runtime_error("No decoder for " + AReader.summary.codec);
  AReader.dec.reset(lav::avcodec_alloc_context3(codec));
  Check(lav::avcodec_parameters_to_context(AReader.dec.get(), ASt->codecpar), "Decoder parameters");
  AReader.dec->thread_count = 1;
  AReader.dec->pkt_timebase = ASt->time_base;
  Check(lav::avcodec_open2(AReader.dec.get(), codec, nullptr), "Opening decoder " + AReader.summary.codec);
  AReader.summary.decoded_frames = 0;
  if (AReader.summary.type == AVMEDIA_TYPE_AUDIO) {
    AReader.summary.decoded_samples = 0;
    AReader.summary.peak = 0.0;
  }
}

// A missing value reads as 0 seconds; 90000 in 1/90000 gives 1.0.
double Seconds(int64_t AValue, AVRational ATimeBase) {
  return AValue == AV_NOPTS_VALUE ? 0.0 : AValue * av_q2d(ATimeBase);
}

}  // namespace

namespace {

// The owning pointer is made only after a successful open. find_stream_info then fills the codec
// parameters that DescribeStream reads. Either failure throws with APath.
lav::InputContextPtr OpenInput(const std::string& APath) {
  fixture_detail::LoadLibraries();
  AVFormatContext* ic = nullptr;
  Check(lav::avformat_open_input(&ic, APath.c_str(), nullptr, nullptr), "Cannot open " + APath);
  lav::InputContextPtr input(ic);
  Check(lav::avformat_find_stream_info(ic, nullptr), "No stream information in " + APath);
  return input;
}

// Reads every packet into the readers, then drains their decoders.
void ReadAll(AVFormatContext* AIc, std::vector<StreamReader>& AReaders) {
  // One packet and one frame are reused for the whole file. AReaders must hold one reader per
  // stream in stream order, since stream_index picks the reader.
  lav::PacketPtr pkt(lav::av_packet_alloc());
  lav::FramePtr frame(lav::av_frame_alloc());
  for (;;) {
    const int ret = lav::av_read_frame(AIc, pkt.get());
    if (ret == AVERROR_EOF) break;
    Check(ret, Format("Reading %s", AIc->url));
    StreamReader& r = AReaders[pkt->stream_index];
    r.Count(pkt.get());
    if (r.dec) r.Decode(pkt.get(), frame.get());
    lav::av_packet_unref(pkt.get());
  }
  // After the last packet each decoder gets a null packet, so frames it still holds are counted.
  for (StreamReader& r : AReaders)
    if (r.dec) r.Decode(nullptr, frame.get());
}

}  // namespace

FileSummary ProbeFile(const std::string& APath, bool ADecode) {
  lav::InputContextPtr input = OpenInput(APath);
  AVFormatContext* ic = input.get();

  FileSummary file;
  file.format = ic->iformat->name;
  // Container times are in AV_TIME_BASE units; a missing value gives 0.
  file.start_time = Seconds(ic->start_time, AV_TIME_BASE_Q);
  file.duration = Seconds(ic->duration, AV_TIME_BASE_Q);
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks all file metadata
  // in order.
  for (const AVDictionaryEntry* e = nullptr; (e = lav::av_dict_get(ic->metadata, "", e, AV_DICT_IGNORE_SUFFIX));)
    file.metadata.emplace_back(e->key, e->value);

  std::vector<StreamReader> readers;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    readers.push_back(DescribeStream(ic->streams[i]));
    const AVMediaType type = readers.back().summary.type;
    // Only video, audio and subtitle streams get a decoder, and only when ADecode is set; other
    // streams are counted only.
    if (ADecode && (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE))
      OpenDecoder(readers.back(), ic->streams[i]);
  }
  ReadAll(ic, readers);

  for (size_t i = 0; i < readers.size(); ++i) {
    const StreamReader& r = readers[i];
    const AVStream* st = ic->streams[i];
    StreamSummary s = r.summary;
    // The stream header's start time is used when known, else the earliest packet time.
    s.start_time = Seconds(st->start_time != AV_NOPTS_VALUE ? st->start_time : r.first_pts, r.time_base);
    // Packets tell the length as it will be played; the header is the fallback.
    s.duration = r.first_pts != AV_NOPTS_VALUE ? Seconds(r.end_pts - r.first_pts, r.time_base)
                                               : Seconds(st->duration, r.time_base);
    file.streams.push_back(std::move(s));
  }
  return file;
}

// Every stream is described so that readers line up with stream_index, but only the chosen stream
// gets a decoder and AOnFrame. The result is that stream's decoded frame count.
int64_t ForEachFrame(const std::string& APath, AVMediaType AType,
                     const std::function<void(const AVFrame&)>& AOnFrame, int AIndex) {
  if (AType != AVMEDIA_TYPE_VIDEO && AType != AVMEDIA_TYPE_AUDIO)
    throw std::invalid_argument("ForEachFrame reads video or audio");
  lav::InputContextPtr input = OpenInput(APath);
  AVFormatContext* ic = input.get();
  std::vector<StreamReader> readers;
  int seen = 0;
  StreamReader* chosen = nullptr;
  for (unsigned i = 0; i < ic->nb_streams; ++i) readers.push_back(DescribeStream(ic->streams[i]));
  // seen counts only streams of AType, and the loop stops at the first match for AIndex.
  for (unsigned i = 0; i < ic->nb_streams && !chosen; ++i)
    if (readers[i].summary.type == AType && seen++ == AIndex) {
      // The pointer stays valid because readers was fully filled above and does not grow
      // afterwards.
      chosen = &readers[i];
      OpenDecoder(*chosen, ic->streams[i]);
      chosen->on_frame = AOnFrame;
    }
  if (!chosen)
    throw std::out_of_range(Format("No %s stream number %d in %s", lav::av_get_media_type_string(AType), AIndex, APath));
  ReadAll(ic, readers);
  return chosen->summary.decoded_frames;
}

}  // namespace mevolt::test
