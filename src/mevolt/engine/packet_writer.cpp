// The packet writer: every packet for a muxer, encoded or copied, passes
// write_output_packet: frame limit, quality statistics, bitstream filters,
// timestamp repair, counting and the interleaving writer. Next to it the
// routines that end output streams. Runs on the conversion thread only.
#include <cinttypes>
#include <cstring>

#include "mevolt/engine/engine.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};
// The video sync method that removes every timestamp.
constexpr int32_t kVsyncDrop = 0xff;
// What a file may hold back while a video encoder waits for its first picture.
constexpr int64_t kMaxHeldBytes = 50 << 20;

std::string TimestampText(int64_t ATs, AVRational ATimeBase, bool ASeconds) {
  if (ATs == AV_NOPTS_VALUE) return "NOPTS";
  if (!ASeconds) return Format("%d", ATs);
  return Format("%.6g", av_q2d(ATimeBase) * double(ATs));
}

}  // namespace

void TCustomFFmpeg::write_output_packet(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost) {
  AVCodecParameters* par = ost->st->codecpar;
  const AVMediaType type = par->codec_type;

  // An encoder's global header reaches the muxer with its padding.
  if (ost->encoding_needed && !par->extradata && ost->enc_ctx && ost->enc_ctx->extradata_size > 0) {
    par->extradata = static_cast<uint8_t*>(
        lav::av_mallocz(size_t(ost->enc_ctx->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata) {
      std::memcpy(par->extradata, ost->enc_ctx->extradata, ost->enc_ctx->extradata_size);
      par->extradata_size = ost->enc_ctx->extradata_size;
    }
  }

  if ((type == AVMEDIA_TYPE_VIDEO && Fvideo_sync_method == kVsyncDrop) ||
      (type == AVMEDIA_TYPE_AUDIO && Faudio_sync_method < 0))
    pkt->pts = pkt->dts = AV_NOPTS_VALUE;

  // Encoded pictures are limited before encoding; everything else here.
  if (!(type == AVMEDIA_TYPE_VIDEO && ost->encoding_needed)) {
    if (ost->frame_number >= ost->max_frames) {
      lav::av_packet_unref(pkt);
      return;
    }
    ost->frame_number++;
  }

  if (type == AVMEDIA_TYPE_VIDEO) {
    size_t sd_size = 0;
    const uint8_t* sd = lav::av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sd_size);
    ost->quality = sd && sd_size >= 4 ? int32_t(AV_RL32(sd)) : -1;
    ost->pict_type = sd && sd_size >= 5 ? sd[4] : 0;
    for (int i = 0; i < 4; i++) {
      const bool present = sd && sd_size >= 6 && i < sd[5] && sd_size >= size_t(16 + 8 * i);
      ost->error[i] = present ? int64_t(AV_RL64(sd + 8 + 8 * i)) : -1;
    }
    if (ost->frame_rate.num && ost->is_cfr) {
      if (pkt->duration > 0)
        GlobalLogger().Log(FSender, llWarning, "Overriding packet duration by frame rate, this should not happen");
      pkt->duration = lav::av_rescale_q(1, av_inv_q(ost->frame_rate), ost->st->time_base);
    }
  }

  if (!ost->bsf_ctx) {
    mux_output_packet(s, pkt, ost);
    return;
  }

  // A bitstream filter gives 0..n packets for each packet it takes.
  AVBSFContext* bsf = ost->bsf_ctx;
  lav::av_packet_rescale_ts(pkt, ost->st->time_base, bsf->time_base_in);
  int ret = lav::av_bsf_send_packet(bsf, pkt);
  lav::av_packet_unref(pkt);
  while (ret >= 0) {
    ret = lav::av_bsf_receive_packet(bsf, pkt);
    if (ret < 0) break;
    lav::av_packet_rescale_ts(pkt, bsf->time_base_out, ost->st->time_base);
    mux_output_packet(s, pkt, ost);
  }
  if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
    const std::string text = ErrorToText(ret);
    if (Fexit_on_error) RaiseEngineError(text);
    GlobalLogger().Log(FSender, llError, text);
  }
}

void TCustomFFmpeg::flush_output_bsfs(TOutputStream* ost) {
  AVBSFContext* bsf = ost->bsf_ctx;
  if (!bsf || (ost->finished & 2)) return;
  TOutputFile& of = *Foutput_files[ost->file_index];
  lav::PacketPtr pkt(lav::av_packet_alloc());
  if (!pkt) return;
  int ret = lav::av_bsf_send_packet(bsf, nullptr);
  while (ret >= 0) {
    ret = lav::av_bsf_receive_packet(bsf, pkt.get());
    if (ret < 0) break;
    lav::av_packet_rescale_ts(pkt.get(), bsf->time_base_out, ost->st->time_base);
    mux_output_packet(of.ctx, pkt.get(), ost);
  }
}

void TCustomFFmpeg::mux_output_packet(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost) {
  AVCodecParameters* par = ost->st->codecpar;
  const AVMediaType type = par->codec_type;
  if (pkt->size == 0 && pkt->side_data_elems == 0) {
    lav::av_packet_unref(pkt);
    return;
  }
  // The muxer takes nothing after a failed write.
  if (ost->finished & 2) {
    lav::av_packet_unref(pkt);
    return;
  }
  // A header still waiting for a video encoder: the packet waits with it.
  if (!Foutput_files[ost->file_index]->header_written) {
    lav::PacketPtr held(lav::av_packet_alloc());
    if (!held) RaiseEngineError("Out of memory");
    lav::av_packet_move_ref(held.get(), pkt);
    held->time_base = ost->st->time_base;
    ost->muxing_queue.bytes += held->size;
    ost->muxing_queue.packets.push_back(std::move(held));
    // A video stream that gives no picture for that long would keep the
    // file's other streams in memory: it opens without one and the file goes on.
    int64_t held_bytes = 0;
    for (const auto& other : Foutput_streams)
      if (other->file_index == ost->file_index) held_bytes += other->muxing_queue.bytes;
    if (held_bytes > kMaxHeldBytes) open_waiting_encoders(ost->file_index);
    return;
  }

  if (!(s->oformat->flags & AVFMT_NOTIMESTAMPS)) {
    if (pkt->dts != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->dts > pkt->pts) {
      lav::av_log(s, AV_LOG_WARNING, "Invalid DTS: %" PRId64 " PTS: %" PRId64 " in output stream %d:%d, replacing by guess\n",
                  pkt->dts, pkt->pts, ost->file_index, ost->st->index);
      const int64_t next = ost->last_mux_dts == AV_NOPTS_VALUE ? INT64_MIN : ost->last_mux_dts + 1;
      const int64_t a = pkt->pts, b = pkt->dts, c = next;
      // The median of the three.
      pkt->pts = pkt->dts = std::max(std::min(a, b), std::min(std::max(a, b), c));
    }
    const bool copied_vp9 = par->codec_id == AV_CODEC_ID_VP9 && !ost->encoding_needed;
    if ((type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) && pkt->dts != AV_NOPTS_VALUE &&
        ost->last_mux_dts != AV_NOPTS_VALUE && !copied_vp9) {
      const int64_t max = ost->last_mux_dts + !(s->oformat->flags & AVFMT_TS_NONSTRICT);
      if (pkt->dts < max) {
        const int level = (max - pkt->dts > 2 || type == AVMEDIA_TYPE_VIDEO) ? AV_LOG_WARNING : AV_LOG_DEBUG;
        lav::av_log(s, level, "Non-monotonous DTS in output stream %d:%d; previous: %" PRId64 ", current: %" PRId64 "; ",
                    ost->file_index, ost->st->index, ost->last_mux_dts, pkt->dts);
        if (Fexit_on_error) {
          lav::av_log(nullptr, AV_LOG_FATAL, "aborting.\n");
          RaiseEngineErrorFmt("Non-monotonous DTS in output stream %d:%d; previous: %d, current: %d", ost->file_index,
                              ost->st->index, ost->last_mux_dts, pkt->dts);
        }
        lav::av_log(s, level, "changing to %" PRId64 ". This may result in incorrect timestamps in the output file.\n",
                    max);
        if (pkt->pts >= pkt->dts) pkt->pts = std::max(pkt->pts, max);
        pkt->dts = max;
      }
    }
  }

  ost->last_mux_dts = pkt->dts;
  ost->data_size += pkt->size;
  ost->packets_written++;
  pkt->stream_index = ost->index;

  if (Fdebug_ts) {
    const AVRational tb = ost->st->time_base;
    GlobalLogger().Log(FSender, llInfo, "muxer <- type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s size:%d",
                       lav::av_get_media_type_string(type), TimestampText(pkt->pts, tb, false),
                       TimestampText(pkt->pts, tb, true), TimestampText(pkt->dts, tb, false),
                       TimestampText(pkt->dts, tb, true), pkt->size);
  }

  FLastWrite = lav::av_gettime_relative();
  const int ret = lav::av_interleaved_write_frame(s, pkt);
  if (ret < 0) {
    // The ending names the file that could not be written (a full disk).
    const TOutputFile& of = *Foutput_files[ost->file_index];
    const std::string text = (of.file_name.empty() ? std::string() : of.file_name + ": ") +
                             ErrorToText("av_interleaved_write_frame()", ret);
    GlobalLogger().Log(FSender, llError, text);
    // The run winds down, and its ending says what went wrong.
    note_run_error(text);
    mark_output_streams_finished(ost, 3, 1);
  }
  lav::av_packet_unref(pkt);
}

void TCustomFFmpeg::close_output_stream(TOutputStream* ost) {
  ost->finished |= 1;
  TOutputFile& of = *Foutput_files[ost->file_index];
  if (!of.shortest) return;
  // The other streams of the file stop where this one ends.
  int64_t end = AV_NOPTS_VALUE;
  const AVRational enc_tb = ost->enc_ctx ? ost->enc_ctx->time_base : AVRational{0, 1};
  if (ost->encoding_needed && enc_tb.num > 0 && enc_tb.den > 0) {
    end = lav::av_rescale_q(ost->sync_opts - ost->first_pts, enc_tb, kMicroseconds);
  } else {
    // A copied stream has no encoder clock: its end as muxed.
    const int64_t end_pts = lav::av_stream_get_end_pts(ost->st);
    if (end_pts != AV_NOPTS_VALUE) end = lav::av_rescale_q(end_pts, ost->st->time_base, kMicroseconds);
  }
  if (end != AV_NOPTS_VALUE) of.recording_time = std::min(of.recording_time, end);
}

bool TCustomFFmpeg::within_recording_time(TOutputStream* ost) {
  const TOutputFile& of = *Foutput_files[ost->file_index];
  if (of.recording_time == INT64_MAX) return true;
  const AVRational enc_tb = ost->enc_ctx->time_base;
  if (enc_tb.num <= 0 || enc_tb.den <= 0) return true;
  if (lav::av_compare_ts(ost->sync_opts - ost->first_pts, enc_tb, of.recording_time, kMicroseconds) >= 0) {
    close_output_stream(ost);
    return false;
  }
  return true;
}

void TCustomFFmpeg::finish_output_stream(TOutputStream* ost) {
  ost->finished = 3;
  const TOutputFile& of = *Foutput_files[ost->file_index];
  if (!of.shortest) return;
  const int count = static_cast<int>(of.ctx->nb_streams);
  for (int i = of.ost_index; i < of.ost_index + count && i < Fnb_output_streams(); i++)
    Foutput_streams[i]->finished = 3;
}

void TCustomFFmpeg::mark_output_streams_finished(TOutputStream* ost, int this_value, int other_value) {
  for (auto& s : Foutput_streams) s->finished |= s.get() == ost ? this_value : other_value;
}

}  // namespace mevolt
