// Reading one packet of an input file per step: real-time pacing, looping
// inputs, the end of an input, and the corrections of the packet's timestamps
// before it goes to decoding or stream copy. Runs on the conversion thread.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "mevolt/engine/engine.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

// The AV_TIME_BASE time base. ts_offset, last_ts, next_dts and the format's start_time are kept in
// it here, while packet timestamps use the stream's own time base.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// A timestamp for the debug traces: "NOPTS" or the value.
std::string TsText(int64_t ATs) { return ATs == AV_NOPTS_VALUE ? "NOPTS" : Format("%d", ATs); }
// The conversion goes through a double and keeps six significant digits. For example, 135000 in
// 1/90000 prints as "1.5".
std::string TsTimeText(int64_t ATs, AVRational ATimeBase) {
  return ATs == AV_NOPTS_VALUE ? "NOPTS" : Format("%.6g", av_q2d(ATimeBase) * double(ATs));
}

// A packet timestamp in microseconds, rounding to the nearest and keeping the
// extremes as they are.
int64_t ToMicroseconds(int64_t ATs, AVRational ATimeBase) {
  // PASS_MINMAX leaves INT64_MIN and INT64_MAX unchanged, so AV_NOPTS_VALUE comes back as
  // AV_NOPTS_VALUE for the callers to test. Example: 3003 in 1/90000 is 33366.67 µs, which rounds
  // to 33367.
  return lav::av_rescale_q_rnd(ATs, ATimeBase, kMicroseconds,
                               static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// The decoder context's type decides whether a stream takes part in the discontinuity checks of
// correct_input_timestamps.
bool IsAudioOrVideo(const TInputStream* ist) {
  const AVMediaType t = ist->dec_ctx->codec_type;
  return t == AVMEDIA_TYPE_VIDEO || t == AVMEDIA_TYPE_AUDIO;
}

}  // namespace

// With rate emulation, returns EAGAIN without reading while any stream's dts is ahead of the time
// elapsed since that stream's start, less the paused time. Example: start at 10 s, now 15 s, 2 s
// paused gives 3 s elapsed, so a dts of 3.5 s waits.
int TCustomFFmpeg::read_input(TInputFile* f, AVPacket* pkt) {
  if (f->rate_emu) {
    // Paused time does not count as elapsed: the input does not rush after a pause.
    const int64_t now = lav::av_gettime_relative();
    for (int i = 0; i < f->nb_streams; i++) {
      const TInputStream* ist = Finput_streams[f->ist_index + i].get();
      // One stream ahead of the clock holds back the whole file, because the demuxer reads packets
      // of all streams from one place.
      if (ist->dts > now - ist->start - FTotalPauseTime) return AVERROR(EAGAIN);
    }
  }
  return lav::av_read_frame(f->ctx, pkt);
}

int TCustomFFmpeg::restart_input_file(TInputFile* f) {
  // Stream -1 makes the seek target use AV_TIME_BASE units, the same units as start_time. A file
  // without a start time seeks to 0.
  const int ret = lav::av_seek_frame(f->ctx, -1, f->ctx->start_time == AV_NOPTS_VALUE ? 0 : f->ctx->start_time, 0);
  if (ret < 0) return ret;

  bool has_audio = false;
  for (int i = 0; i < f->nb_streams; i++) {
    TInputStream* ist = Finput_streams[f->ist_index + i].get();
    if (ist->decoding_needed) {
      // Feeds the decoder empty packets while it still yields output, then flushes it. The last
      // frames of this round come out, and no decoder state carries into the packets read from the
      // beginning.
      while (handle_input_packet(ist, nullptr, true) > 0) {
      }
      lav::avcodec_flush_buffers(ist->dec_ctx);
    }
    // If any audio stream decoded samples, only audio streams measure the round's length below.
    if (ist->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && ist->nb_samples) has_audio = true;
  }

  // The next round starts at the file's beginning, which an input -ss put
  // before the first packet of the first round.
  const int64_t restart_us = (f->ctx->start_time == AV_NOPTS_VALUE ? 0 : f->ctx->start_time) + f->ts_offset;
  for (int i = 0; i < f->nb_streams; i++) {
    TInputStream* ist = Finput_streams[f->ist_index + i].get();
    const AVRational tb = ist->st->time_base;
    int64_t last_frame;
    // last_frame is the length of the stream's last frame in its time base. For example, 1024
    // samples at 48000 Hz in 1/48000 gives 1024, and 25 fps in 1/90000 gives 3600. With no rate
    // known it is one tick.
    if (has_audio) {
      if (ist->st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || !ist->nb_samples) continue;
      last_frame = lav::av_rescale_q(ist->nb_samples, AVRational{1, ist->dec_ctx->sample_rate}, tb);
    } else if (ist->framerate.num) {
      last_frame = lav::av_rescale_q(1, av_inv_q(ist->framerate), tb);
    } else if (ist->st->avg_frame_rate.num) {
      last_frame = lav::av_rescale_q(1, av_inv_q(ist->st->avg_frame_rate), tb);
    } else {
      last_frame = 1;
    }
    // A stream that never had a packet tells nothing about the length.
    if (ist->max_pts < ist->min_pts) continue;
    // The first stream to count sets the time base, so the first av_compare_ts compares values in
    // the units they were stored in.
    if (!f->duration) f->time_base = tb;
    const int64_t first = std::min(ist->min_pts, lav::av_rescale_q(restart_us, kMicroseconds, tb));
    // max_pts is recorded after the earlier rounds' duration has been added, and min_pts comes
    // from the first round. So tmp spans every round played so far. Example: max_pts 900000, first
    // 0, last_frame 3600 gives 903600, which is 10.04 s in 1/90000.
    const int64_t tmp = last_frame + ist->max_pts - first;
    // The longest stream wins, compared across the streams' different time bases.
    if (!f->duration || lav::av_compare_ts(f->duration, f->time_base, tmp, tb) < 0) {
      f->duration = tmp;
      f->time_base = tb;
    }
  }
  // A negative count is left as it is, so process_next_packet keeps restarting. A positive count
  // reaches 0 after that many restarts.
  if (f->loop > 0) f->loop--;
  return ret;
}

// Compares the read position with the file size. Returns false with no I/O context or when
// avio_size gives no positive size, as for a live stream.
bool TCustomFFmpeg::read_reached_file_end(const TInputFile* f) {
  AVIOContext* pb = f->ctx->pb;
  if (!pb) return false;
  // Not the end-of-file flag: the reader raises it with any failed read.
  const int64_t size = lav::avio_size(pb);
  // A seek by 0 from SEEK_CUR only reports the current position; it does not move.
  return size > 0 && lav::avio_seek(pb, 0, SEEK_CUR) >= size;
}

// nb_streams_warn is a high-water mark: each stream index at or above it warns once, and every
// lower index then stays silent.
void TCustomFFmpeg::warn_new_stream(int file_index, const AVPacket* pkt) {
  TInputFile& f = *Finput_files[file_index];
  if (pkt->stream_index < f.nb_streams_warn) return;
  const AVStream* st = f.ctx->streams[pkt->stream_index];
  const std::string dts = TsTimeText(pkt->dts, st->time_base);
  lav::av_log(f.ctx, AV_LOG_WARNING, "New %s stream %d:%d at pos:%" PRId64 " and DTS:%ss\n",
              lav::av_get_media_type_string(st->codecpar->codec_type), file_index, pkt->stream_index, pkt->pos,
              dts.c_str());
  f.nb_streams_warn = pkt->stream_index + 1;
}

int TCustomFFmpeg::process_next_packet(int file_index) {
  TInputFile* f = Finput_files[file_index].get();
  // The holder frees the packet on every return path, including the early ones.
  lav::PacketPtr holder(lav::av_packet_alloc());
  if (!holder) return AVERROR(ENOMEM);
  AVPacket* pkt = holder.get();

  FLastRead = lav::av_gettime_relative();
  int ret = read_input(f, pkt);
  if (ret == AVERROR(EAGAIN)) {
    f->eagain = 1;
    return ret;
  }
  // Any failed read, EOF or error, of a looping file triggers one restart and one more read.
  if (ret < 0 && f->loop) {
    ret = restart_input_file(f);
    if (ret < 0) return ret;
    FLastRead = lav::av_gettime_relative();
    ret = read_input(f, pkt);
    if (ret == AVERROR(EAGAIN)) {
      f->eagain = 1;
      return ret;
    }
  }

  if (ret < 0) {
    // AVERROR_EOF is the normal end and is neither logged nor counted.
    if (ret != AVERROR_EOF) {
      std::string text = ErrorToText(f->ctx->url ? f->ctx->url : "", ret);
      const int32_t timeout = FReadTimeout;
      if (ret == AVERROR_EXIT && !FBroken && timeout > 0) text += " (connecting/reading timeout)";
      if (Fexit_on_error) RaiseEngineError(text);
      GlobalLogger().Log(FSender, llError, text);
      // A reader that stumbles over the last bytes of its file (a short last
      // packet, a chunk cut off) has given all the file holds: the input ends
      // there, the output is finished, and the task's ending counts the damage.
      // Anywhere else the rest of the input would be lost: the run fails.
      // A read interrupted by a stop request is how a stop works, not an error.
      if (read_reached_file_end(f))
        Fread_errors_at_end++;
      else if (!FBroken)
        note_run_error(text);
    }
    // In join mode the end of any input but the last hands over to the next input instead of
    // ending the output streams.
    if (FJoinMode && file_index < Fnb_input_files() - 1) {
      join_next_input(file_index);
      return 0;
    }
    for (int i = 0; i < f->nb_streams; i++) {
      TInputStream* ist = Finput_streams[f->ist_index + i].get();
      // While a decoder still yields frames, the call returns 0, so the next call drains again
      // before the file is marked ended. Copied and subtitle-encoded outputs have no decoder here
      // and are finished directly.
      if (ist->decoding_needed && handle_input_packet(ist, nullptr, false) > 0) return 0;
      const int position = f->ist_index + i;
      for (auto& ost : Foutput_streams) {
        const bool subtitle_encoder = ost->enc && ost->enc->type == AVMEDIA_TYPE_SUBTITLE;
        if (ost->source_index == position && (ost->stream_copy || subtitle_encoder)) finish_output_stream(ost.get());
      }
    }
    f->eof_reached = 1;
    // EAGAIN after eof_reached tells the caller that this file has nothing more to give.
    return AVERROR(EAGAIN);
  }

  clear_waiting_flags();
  if (Fdo_pkt_dump) lav::av_pkt_dump_log2(nullptr, AV_LOG_INFO, pkt, Fdo_hex_dump, f->ctx->streams[pkt->stream_index]);

  // Streams that appeared after opening are not processed.
  if (pkt->stream_index >= f->nb_streams) {
    warn_new_stream(file_index, pkt);
    return 0;
  }
  TInputStream* ist = Finput_streams[f->ist_index + pkt->stream_index].get();
  // data_size and nb_packets count even discarded streams. correct_input_timestamps uses
  // nb_packets == 1 to recognise the first packet.
  ist->data_size += pkt->size;
  ist->nb_packets++;
  if (ist->discard) return 0;

  // A corrupt packet is fatal only with exit_on_error. Otherwise it goes on like any other packet.
  if (Fexit_on_error && (pkt->flags & AV_PKT_FLAG_CORRUPT))
    RaiseEngineErrorFmt("%s: corrupt input packet in stream %d", f->ctx->url ? f->ctx->url : "", pkt->stream_index);

  // Corrections come before the trace below, so the trace shows the timestamps that decoding or
  // stream copy receive.
  correct_input_timestamps(file_index, ist, pkt);

  if (Fdebug_ts) {
    const AVRational tb = ist->st->time_base;
    GlobalLogger().Log(FSender, llInfo,
                       "demuxer+encoder -> ist_index:%d type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s "
                       "off:%s off_time:%s",
                       f->ist_index + pkt->stream_index, lav::av_get_media_type_string(ist->dec_ctx->codec_type),
                       TsText(pkt->pts), TsTimeText(pkt->pts, tb), TsText(pkt->dts), TsTimeText(pkt->dts, tb),
                       TsText(f->ts_offset), TsTimeText(f->ts_offset, kMicroseconds));
  }
  // Bitmap cues burnt into pictures stay on the canvas while the other streams go on.
  sub2video_keepalive(ist, pkt->pts);
  handle_input_packet(ist, pkt, false);
  return 0;
}

void TCustomFFmpeg::correct_input_timestamps(int AFileIndex, TInputStream* ist, AVPacket* pkt) {
  TInputFile* f = Finput_files[AFileIndex].get();
  AVFormatContext* ic = f->ctx;
  AVStream* st = ist->st;
  const AVRational tb = st->time_base;
  // AVFMT_TS_DISCONT formats may legitimately jump; only they get the offset adjustments below.
  const bool discont = ic->iformat->flags & AVFMT_TS_DISCONT;

  if (Fdebug_ts) {
    GlobalLogger().Log(FSender, llInfo,
                       "demuxer -> ist_index:%d type:%s next_dts:%s next_dts_time:%s next_pts:%s next_pts_time:%s "
                       "pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s off:%s off_time:%s",
                       f->ist_index + pkt->stream_index, lav::av_get_media_type_string(ist->dec_ctx->codec_type),
                       TsText(ist->next_dts), TsTimeText(ist->next_dts, kMicroseconds), TsText(ist->next_pts),
                       TsTimeText(ist->next_pts, kMicroseconds), TsText(pkt->pts), TsTimeText(pkt->pts, tb),
                       TsText(pkt->dts), TsTimeText(pkt->dts, tb), TsText(f->ts_offset),
                       TsTimeText(f->ts_offset, kMicroseconds));
  }

  // Timestamps that wrapped around before the file's start.
  if (!ist->wrap_correction_done && ic->start_time != AV_NOPTS_VALUE && st->pts_wrap_bits < 64) {
    // This runs only before the stream has a predicted dts, while ts_offset is still minus the
    // start time. Example: start_time 1000000 µs, with the only kept stream starting at 1400000,
    // moves ts_offset to -1400000.
    if (ist->next_dts == AV_NOPTS_VALUE && f->ts_offset == -ic->start_time && discont) {
      int64_t new_start_time = INT64_MAX;
      for (unsigned i = 0; i < ic->nb_streams; i++) {
        const AVStream* s = ic->streams[i];
        if (s->discard == AVDISCARD_ALL || s->start_time == AV_NOPTS_VALUE) continue;
        new_start_time = std::min(new_start_time, lav::av_rescale_q(s->start_time, s->time_base, kMicroseconds));
      }
      if (new_start_time != INT64_MAX && new_start_time > ic->start_time) {
        lav::av_log(ic, AV_LOG_VERBOSE, "Correcting start time by %" PRId64 "\n", new_start_time - ic->start_time);
        f->ts_offset = -new_start_time;
      }
    }
    const int64_t stime = lav::av_rescale_q(ic->start_time, kMicroseconds, tb);
    // The check against stime guards against stime plus one wrap period overflowing.
    const int64_t stime2 = stime + (int64_t(1) << st->pts_wrap_bits);
    ist->wrap_correction_done = 1;
    const int64_t half = int64_t(1) << (st->pts_wrap_bits - 1);
    // A dts more than half a wrap period above the start is taken to have wrapped before the
    // start, and is moved back by one period. Example with 33 bits: stime 90000, dts 8589900000
    // exceeds 90000 + 4294967296 and becomes -34592.
    if (stime2 > stime && pkt->dts != AV_NOPTS_VALUE && pkt->dts > stime + half) {
      pkt->dts -= int64_t(1) << st->pts_wrap_bits;
      // After a correction the check stays armed for the next packet. It ends only at a packet
      // that needs none.
      ist->wrap_correction_done = 0;
    }
    if (stime2 > stime && pkt->pts != AV_NOPTS_VALUE && pkt->pts > stime + half) {
      pkt->pts -= int64_t(1) << st->pts_wrap_bits;
      ist->wrap_correction_done = 0;
    }
  }

  // The stream's global side data travels with its first packet.
  if (ist->nb_packets == 1) {
    for (int i = 0; i < st->nb_side_data; i++) {
      const AVPacketSideData& src = st->side_data[i];
      if (src.type == AV_PKT_DATA_DISPLAYMATRIX && ist->autorotate) continue;
      if (lav::av_packet_get_side_data(pkt, src.type, nullptr)) continue;
      uint8_t* dst = lav::av_packet_new_side_data(pkt, src.type, src.size);
      if (!dst) RaiseEngineError("av_packet_new_side_data() failed");
      std::memcpy(dst, src.data, src.size);
    }
  }

  // ts_offset is rescaled from µs into the stream's time base. For example, -1400000 µs in 1/90000
  // is -126000.
  const int64_t offset = lav::av_rescale_q(f->ts_offset, kMicroseconds, tb);
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
  // Scaling follows the offset, so the offset is scaled too. With ts_scale 2, pts 1000 and offset
  // -500 give 1000.
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = std::llrint(double(pkt->pts) * ist->ts_scale);
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = std::llrint(double(pkt->dts) * ist->ts_scale);

  // The thresholds are seconds converted to µs; 10 s becomes 10000000.
  const int64_t delta_threshold = int64_t(double(Fdts_delta_threshold) * AV_TIME_BASE);
  const int64_t error_threshold = int64_t(double(Fdts_error_threshold) * AV_TIME_BASE);

  // A jump between this stream and the file's last packet.
  int64_t pkt_dts = ToMicroseconds(pkt->dts, tb);
  // This applies to the stream's first packet only (next_dts still unset) once the file has had a
  // packet. Example: last_ts 5000000, pkt_dts 95000000, threshold 10 s gives delta 90000000, so
  // ts_offset drops by that and the packet moves to 5000000.
  if (IsAudioOrVideo(ist) && pkt_dts != AV_NOPTS_VALUE && ist->next_dts == AV_NOPTS_VALUE && !Fcopy_ts && discont &&
      f->last_ts != AV_NOPTS_VALUE && !FJoinMode) {
    const int64_t delta = pkt_dts - f->last_ts;
    if (delta < -delta_threshold || delta > delta_threshold) {
      f->ts_offset -= delta;
      GlobalLogger().Log(FSender, llDebug, "Inter stream timestamp discontinuity %d, new offset= %d", delta, f->ts_offset);
      pkt->dts -= lav::av_rescale_q(delta, kMicroseconds, tb);
      if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= lav::av_rescale_q(delta, kMicroseconds, tb);
    }
  }

  // A looping file continues after its previous rounds.
  const int64_t duration = lav::av_rescale_q(f->duration, f->time_base, tb);
  if (pkt->pts != AV_NOPTS_VALUE) {
    pkt->pts += duration;
    ist->max_pts = std::max(pkt->pts, ist->max_pts);
    ist->min_pts = std::min(pkt->pts, ist->min_pts);
  }
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += duration;

  pkt_dts = ToMicroseconds(pkt->dts, tb);
  if (IsAudioOrVideo(ist) && pkt_dts != AV_NOPTS_VALUE && ist->next_dts != AV_NOPTS_VALUE && !Fcopy_ts) {
    int64_t delta = pkt_dts - ist->next_dts;
    if (discont && !FJoinMode) {
      // A jump beyond the threshold counts, and so does a packet more than AV_TIME_BASE/10 (100000
      // µs) behind the stream's current pts or dts. Both are absorbed into ts_offset.
      if (delta < -delta_threshold || delta > delta_threshold || pkt_dts + AV_TIME_BASE / 10 < std::max(ist->pts, ist->dts)) {
        f->ts_offset -= delta;
        GlobalLogger().Log(FSender, llDebug, "timestamp discontinuity %d, new offset= %d", delta, f->ts_offset);
        pkt->dts -= lav::av_rescale_q(delta, kMicroseconds, tb);
        if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= lav::av_rescale_q(delta, kMicroseconds, tb);
      }
    } else {
      // Outside discontinuous formats nothing is shifted. A dts or pts further than
      // error_threshold from next_dts is dropped to AV_NOPTS_VALUE. Both are compared with
      // next_dts.
      if (delta < -error_threshold || delta > error_threshold) {
        GlobalLogger().Log(FSender, llWarning, "DTS %d, next:%d st:%d invalid dropping", pkt->dts, ist->next_dts,
                           pkt->stream_index);
        pkt->dts = AV_NOPTS_VALUE;
      }
      if (pkt->pts != AV_NOPTS_VALUE) {
        const int64_t pkt_pts = ToMicroseconds(pkt->pts, tb);
        delta = pkt_pts - ist->next_dts;
        if (delta < -error_threshold || delta > error_threshold) {
          GlobalLogger().Log(FSender, llWarning, "PTS %d, next:%d invalid dropping st:%d", pkt->pts, ist->next_dts,
                             pkt->stream_index);
          pkt->pts = AV_NOPTS_VALUE;
        }
      }
    }
  }

  // last_ts keeps the file's latest dts in µs for the next new stream's check. It is unchanged
  // when the dts was dropped.
  if (pkt->dts != AV_NOPTS_VALUE) f->last_ts = ToMicroseconds(pkt->dts, tb);
}

}  // namespace mevolt
