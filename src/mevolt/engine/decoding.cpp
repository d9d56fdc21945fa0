// What happens to one demuxed packet before encoding: the input stream's
// running timestamps, decoding (through decode_input_packet, filled in by the
// decoding code), and the copy to every stream-copied output.
// Runs on the conversion thread only.
#include <cmath>

#include "mevolt/engine/engine.h"
#include "mevolt/engine/stream_timing.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

// The engine's internal time unit, microseconds: ist->pts, ist->dts, their next_ values and the
// files' start and recording times are all counted in it.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

}  // namespace

// Audio and video go to decode_packet_frames and return what it returns; subtitles are decoded
// here. A subtitle decoding error is logged, raised only under exit_on_error, and otherwise
// reported as 0 (nothing decoded), never as a negative code, so the caller carries on with the
// next packet.
int TCustomFFmpeg::decode_input_packet(TInputStream* ist, const AVPacket* pkt, bool no_eof) {
  if (ist->dec_ctx->codec_type != AVMEDIA_TYPE_SUBTITLE) return decode_packet_frames(ist, pkt, no_eof);
  int got_output = 0;
  const int ret = decode_subtitle_packet(ist, pkt, got_output);
  if (ret < 0) {
    const std::string text =
        ErrorToText(Format("Error while decoding stream #%d:%d", ist->file_index, ist->st->index), ret);
    GlobalLogger().Log(FSender, llError, text);
    if (Fexit_on_error) RaiseEngineError(text);
    return 0;
  }
  return got_output ? 1 : 0;
}

int TCustomFFmpeg::handle_input_packet(TInputStream* ist, const AVPacket* pkt, bool no_eof) {
  AVStream* st = ist->st;
  // The first packet of a stream fixes the starting times. With reordering the first decoded time
  // lies before zero: has_b_frames 2 at avg_frame_rate 25/1 gives llrint(-2 * 1000000 / 25) =
  // -80000 µs.
  if (!ist->saw_first_ts) {
    // Decoding starts that many frames early when the stream reorders.
    ist->dts = st->avg_frame_rate.num
                   ? std::llrint(-double(ist->dec_ctx->has_b_frames) * AV_TIME_BASE / av_q2d(st->avg_frame_rate))
                   : 0;
    ist->pts = 0;
    // Only a stream copy starts from the packet's own time; a decoded stream takes its times from
    // the decoder.
    if (pkt && pkt->pts != AV_NOPTS_VALUE && !ist->decoding_needed) {
      ist->dts += lav::av_rescale_q(pkt->pts, st->time_base, kMicroseconds);
      ist->pts = ist->dts;
    }
    ist->saw_first_ts = 1;
  }
  // An unknown next time (decode_packet_frames sets next_dts to none when a video packet's length
  // is unknown) starts again from the current one.
  if (ist->next_dts == AV_NOPTS_VALUE) ist->next_dts = ist->dts;
  if (ist->next_pts == AV_NOPTS_VALUE) ist->next_pts = ist->pts;

  if (pkt && pkt->dts != AV_NOPTS_VALUE) {
    ist->next_dts = ist->dts = lav::av_rescale_q(pkt->dts, st->time_base, kMicroseconds);
    // Decoded video keeps its pts apart from dts: process_video_frame sets it from the picture's
    // best-effort timestamp.
    if (ist->dec_ctx->codec_type != AVMEDIA_TYPE_VIDEO || !ist->decoding_needed) ist->next_pts = ist->pts = ist->dts;
  }

  int got_output = 0;
  if (ist->decoding_needed) {
    const int ret = decode_input_packet(ist, pkt, no_eof);
    got_output = ret > 0;
  } else if (pkt) {
    // Stream copy: predict the next packet's time from this one.
    ist->dts = ist->next_dts;
    const AVCodecContext* dec = ist->dec_ctx;
    switch (dec->codec_type) {
      // Example: frame_size 1024 at 48000 Hz adds 1000000 * 1024 / 48000 = 21333 µs, truncated by
      // the integer division.
      case AVMEDIA_TYPE_AUDIO:
        // A broken input can leave the rate at 0: then nothing is predicted.
        if (dec->sample_rate > 0) ist->next_dts += int64_t(AV_TIME_BASE) * dec->frame_size / dec->sample_rate;
        break;
      case AVMEDIA_TYPE_VIDEO:
        // The time is snapped to the frame grid and moved one frame on: at 25/1, next_dts 50000 µs
        // rescales (rounding to nearest) to frame 1, and frame 2 gives 80000 µs.
        if (ist->framerate.num) {
          const AVRational frame_tb = av_inv_q(ist->framerate);
          const int64_t next = lav::av_rescale_q(ist->next_dts, kMicroseconds, frame_tb);
          ist->next_dts = lav::av_rescale_q(next + 1, frame_tb, kMicroseconds);
        } else if (pkt->duration) {
          ist->next_dts += lav::av_rescale_q(pkt->duration, st->time_base, kMicroseconds);
        } else {
          ist->next_dts += VideoTicksDuration(ist);
        }
        break;
      default:
        break;
    }
    ist->pts = ist->dts;
    ist->next_pts = ist->next_dts;
  }

  // Only a real packet is copied; outputs that encode get this input's frames through the filter
  // graphs instead.
  if (pkt) {
    for (int i = Fost_from_idx; i <= Fost_to_idx && i < Fnb_output_streams(); i++) {
      TOutputStream* ost = Foutput_streams[i].get();
      if (!output_accepts_input(ist, ost) || ost->encoding_needed == 1) continue;
      copy_packet_to_output(ist, ost, pkt);
    }
  }
  return got_output;
}

// source_index is a global stream number: the input file's first global index plus the stream's
// index, so file ist_index 3 with stream 1 means 4. A finished output, or one whose start time
// ist->pts has not reached, takes nothing.
bool TCustomFFmpeg::output_accepts_input(TInputStream* ist, TOutputStream* ost) {
  const int position = Finput_files[ist->file_index]->ist_index + ist->st->index;
  if (ost->source_index != position || ost->finished) return false;
  const TOutputFile& of = *Foutput_files[ost->file_index];
  return of.start_time == AV_NOPTS_VALUE || ist->pts >= of.start_time;
}

void TCustomFFmpeg::copy_packet_to_output(TInputStream* ist, TOutputStream* ost, const AVPacket* pkt) {
  TOutputFile& of = *Foutput_files[ost->file_index];
  const TInputFile& f = *Finput_files[ist->file_index];
  const AVRational ist_tb = ist->st->time_base;
  const AVRational ost_tb = ost->st->time_base;
  // ost_start is subtracted from every copied time, so the output starts near zero.
  const int64_t start = of.start_time == AV_NOPTS_VALUE ? 0 : of.start_time;
  const int64_t ost_start = lav::av_rescale_q(start, kMicroseconds, ost_tb);

  // A copy starts at a key frame, and not before the output's start.
  if (ost->frame_number == 0 && !(pkt->flags & AV_PKT_FLAG_KEY) && !ost->copy_initial_nonkeyframes) return;
  // The first copied packet must also not precede the start, unless copy_prior_start is set; with
  // copy_ts the limit is at least the input file's start plus its offset.
  if (ost->frame_number == 0 && ost->copy_prior_start == 0) {
    int64_t comp_start = start;
    if (Fcopy_ts && f.start_time != AV_NOPTS_VALUE) comp_start = std::max(start, f.start_time + f.ts_offset);
    if (pkt->pts == AV_NOPTS_VALUE ? ist->pts < comp_start
                                   : pkt->pts < lav::av_rescale_q(comp_start, kMicroseconds, ist_tb))
      return;
  }

  // Once the input time reaches the output's start plus its recording time the stream is closed
  // and this packet is not written.
  if (of.recording_time != INT64_MAX && ist->pts >= of.recording_time + start) {
    close_output_stream(ost);
    return;
  }
  if (f.recording_time != INT64_MAX) {
    int64_t s = f.ctx->start_time == AV_NOPTS_VALUE ? 0 : f.ctx->start_time;
    if (f.start_time != AV_NOPTS_VALUE && Fcopy_ts) s += f.start_time;
    if (ist->pts >= f.recording_time + s) {
      close_output_stream(ost);
      return;
    }
  }

  if (ost->enc_ctx->codec_type == AVMEDIA_TYPE_VIDEO) ost->sync_opts++;

  // The copy shares the payload and side data of the packet read.
  lav::PacketPtr opkt(lav::av_packet_alloc());
  if (!opkt || lav::av_packet_ref(opkt.get(), pkt) < 0) RaiseEngineError("Out of memory copying a packet");

  opkt->pts = pkt->pts != AV_NOPTS_VALUE ? lav::av_rescale_q(pkt->pts, ist_tb, ost_tb) - ost_start : AV_NOPTS_VALUE;
  opkt->dts = (pkt->dts == AV_NOPTS_VALUE ? lav::av_rescale_q(ist->dts, kMicroseconds, ost_tb)
                                          : lav::av_rescale_q(pkt->dts, ist_tb, ost_tb)) -
              ost_start;

  // Audio times run on in samples, so that packet lengths that do not divide
  // the time base do not drift.
  const AVCodecContext* dec = ist->dec_ctx;
  // Audio dts runs on by sample count through filter_in_rescale_delta_last, the same running state
  // the decoding path uses; pts is set equal to it. The length comes from the packet size, else
  // the decoder's frame_size.
  if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && pkt->dts != AV_NOPTS_VALUE && dec->sample_rate > 0) {
    int duration = lav::av_get_audio_frame_duration(ist->dec_ctx, pkt->size);
    if (!duration) duration = dec->frame_size;
    opkt->dts = opkt->pts = lav::av_rescale_delta(ist_tb, pkt->dts, AVRational{1, dec->sample_rate}, duration,
                                                  &ist->filter_in_rescale_delta_last, ost_tb) -
                            ost_start;
  }
  opkt->duration = lav::av_rescale_q(pkt->duration, ist_tb, ost_tb);
  opkt->time_base = ost_tb;

  // Strictly increasing DTS, and a PTS never below it.
  if (ost->last_dts != AV_NOPTS_VALUE && ost->last_dts >= opkt->dts) opkt->dts = ost->last_dts + 1;
  if (opkt->pts < opkt->dts) opkt->pts = opkt->dts;
  ost->last_dts = opkt->dts;

  write_output_packet(of.ctx, opkt.get(), ost);
}

}  // namespace mevolt
