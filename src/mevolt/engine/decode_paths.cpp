// Decoding of audio and video packets with the send/receive interface: every
// packet is sent once and every frame it yields is received, timed, handed to
// the input hooks and pushed into the filter graphs the stream feeds. A change
// of the frames' size, format or layout rebuilds those graphs first.
// Runs on the conversion thread only.
#include "mevolt/engine/engine.h"
#include "mevolt/engine/stream_timing.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

std::string LayoutName(uint64_t AMask, int AChannels) {
  AVChannelLayout layout{};
  if (AMask)
    lav::av_channel_layout_from_mask(&layout, AMask);
  else
    layout = AVChannelLayout{AV_CHANNEL_ORDER_UNSPEC, AChannels, {0}, nullptr};
  char buf[64] = {0};
  lav::av_channel_layout_describe(&layout, buf, sizeof buf);
  lav::av_channel_layout_uninit(&layout);
  return buf;
}

uint64_t LayoutMask(const AVChannelLayout& ALayout) {
  return ALayout.order == AV_CHANNEL_ORDER_NATIVE ? ALayout.u.mask : 0;
}

const char* SampleFormatName(int AFormat) {
  const char* n = lav::av_get_sample_fmt_name(static_cast<AVSampleFormat>(AFormat));
  return n ? n : "none";
}

const char* PixelFormatName(int AFormat) {
  const char* n = lav::av_get_pix_fmt_name(static_cast<AVPixelFormat>(AFormat));
  return n ? n : "none";
}

}  // namespace

// Frames already waiting in the sinks of a graph that is about to be rebuilt
// would be lost with it.
void TCustomFFmpeg::rebuild_graphs_of(TInputStream* ist, bool AOnlyWhenAllowed) {
  TCustomFFmpeg* const e = this;
  if (AOnlyWhenAllowed && !ist->reinit_filters) return;
  e->drain_filter_outputs(false);
  for (auto& fg : e->Ffiltergraphs) {
    if (!e->input_feeds_filtergraph(fg.get(), ist)) continue;
    if (e->build_filtergraph(fg.get()) < 0) e->RaiseEngineError("Error reinitializing filters!");
  }
}

void TCustomFFmpeg::check_decode_status(TInputStream* ist, bool got_output, const char* AKind, int status) {
  // A hardware decoder that was asked for and cannot start ends the task.
  if (ist && !ist->hwaccel_error.empty()) RaiseEngineError(ist->hwaccel_error);
  if (got_output || status < 0) {
    Fdecode_error_stat[status < 0 ? 1 : 0]++;
    if (ist) ist->decode_error_stat[status < 0 ? 1 : 0]++;
  }
  if (status < 0 && Fexit_on_error) RaiseEngineErrorFmt("decode %s error", AKind);
  if (Fexit_on_error && got_output && ist && ist->decoded_frame &&
      (ist->decoded_frame->decode_error_flags || (ist->decoded_frame->flags & AV_FRAME_FLAG_CORRUPT))) {
    const TInputFile& f = *Finput_files[ist->file_index];
    RaiseEngineErrorFmt("%s: corrupt decoded frame in stream %d", f.ctx->url ? f.ctx->url : "", ist->st->index);
  }
}

int TCustomFFmpeg::finish_input_filters(TInputStream* ist) {
  // A video input ends where its last picture ends, not where it starts:
  // otherwise an fps filter in the graph drops that picture (all of a
  // single-picture input).
  for (TInputFilter* ifilter : ist->filters) {
    if (!ifilter->filter) continue;
    const int ret = ist->last_picture_end != AV_NOPTS_VALUE
                        ? lav::av_buffersrc_close(ifilter->filter, ist->last_picture_end, 0)
                        : lav::av_buffersrc_add_frame(ifilter->filter, nullptr);
    if (ret < 0 && ret != AVERROR_EOF) return ret;
  }
  return 0;
}

int TCustomFFmpeg::send_frame_to_filters(TInputStream* ist, AVFrame* frame) {
  // Every input but the last gets a new reference; the last takes the frame.
  const int n = ist->nb_filters();
  for (int i = 0; i < n; i++) {
    AVFrame* f = frame;
    if (i < n - 1) {
      f = ist->filter_frame;
      const int ret = lav::av_frame_ref(f, frame);
      if (ret < 0) return ret;
    }
    const int ret = lav::av_buffersrc_add_frame_flags(ist->filters[i]->filter, f, AV_BUFFERSRC_FLAG_PUSH);
    if (ret == AVERROR_EOF) {
      lav::av_frame_unref(f);
      continue;
    }
    if (ret < 0) {
      lav::av_frame_unref(f);
      if (ist->dec_ctx->codec_type == AVMEDIA_TYPE_VIDEO)
        RaiseEngineError(ErrorToText("Failed to inject frame into filter network", ret));
      return ret;
    }
  }
  return 0;
}

// One decoded audio frame: its time, the input hook, a graph rebuild when the
// audio changed, and the filters.
int TCustomFFmpeg::process_audio_frame(TInputStream* ist, AVFrame* frame) {
  TCustomFFmpeg* const e = this;
  AVCodecContext* dec = ist->dec_ctx;
  if (frame->nb_samples < 1)
    e->RaiseEngineErrorFmt("the decoder \"%s\" return bad result.", ist->avdec ? ist->avdec->name : "?");
  ist->samples_decoded += frame->nb_samples;
  ist->frames_decoded++;
  const int rate = frame->sample_rate > 0 ? frame->sample_rate : dec->sample_rate;
  ist->next_pts += int64_t(AV_TIME_BASE) * frame->nb_samples / rate;
  ist->next_dts += int64_t(AV_TIME_BASE) * frame->nb_samples / rate;

  // A copy: the handler may end the hook (clear the field) while it runs.
  if (const TFFAudioHookEvent hook = e->FOnInputAudioHook) {
    const int channels = frame->ch_layout.nb_channels;
    const int size = frame->nb_samples * channels * lav::av_get_bytes_per_sample(AVSampleFormat(frame->format));
    hook(e->FSender, ist->pts, frame, size, rate, channels, frame->format);
  }

  const uint64_t mask = LayoutMask(frame->ch_layout);
  if (frame->format != ist->resample_sample_fmt || frame->ch_layout.nb_channels != ist->resample_channels ||
      mask != ist->resample_channel_layout || rate != ist->resample_sample_rate) {
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && frame->ch_layout.nb_channels > ist->guess_layout_max)
      e->RaiseEngineErrorFmt("Unable to find default channel layout for Input Stream #%d.%d", ist->file_index,
                             ist->st->index);
    GlobalLogger().Log(e->FSender, llInfo,
                       "Input stream #%d:%d frame changed from rate:%d fmt:%s ch:%d chl:%s to rate:%d fmt:%s ch:%d "
                       "chl:%s",
                       ist->file_index, ist->st->index, ist->resample_sample_rate,
                       SampleFormatName(ist->resample_sample_fmt), ist->resample_channels,
                       LayoutName(ist->resample_channel_layout, ist->resample_channels), rate,
                       SampleFormatName(frame->format), frame->ch_layout.nb_channels,
                       LayoutName(mask, frame->ch_layout.nb_channels));
    ist->resample_sample_fmt = frame->format;
    ist->resample_channels = frame->ch_layout.nb_channels;
    ist->resample_channel_layout = mask;
    ist->resample_sample_rate = rate;
    e->rebuild_graphs_of(ist, false);
  }

  // Sample-exact times in 1/rate, free of the rounding of the stream's time base.
  const AVRational sample_tb{1, rate};
  int64_t pts = frame->pts;
  AVRational tb = ist->st->time_base;
  if (pts == AV_NOPTS_VALUE) {
    pts = ist->dts;
    tb = kMicroseconds;
  }
  if (pts != AV_NOPTS_VALUE)
    pts = lav::av_rescale_delta(tb, pts, sample_tb, frame->nb_samples, &ist->filter_in_rescale_delta_last, sample_tb);
  frame->pts = pts;
  frame->time_base = sample_tb;
  ist->nb_samples = frame->nb_samples;
  return e->send_frame_to_filters(ist, frame);
}

namespace {

// A decoded picture's length in the stream time base: its packet's, else one
// frame at the stream's rate, else 0.
int64_t PictureDuration(const TInputStream* ist, const AVFrame* frame) {
  if (frame->pkt_duration > 0) return frame->pkt_duration;
  const AVRational rate = lav::av_guess_frame_rate(nullptr, ist->st, nullptr);
  if (rate.num <= 0 || rate.den <= 0) return 0;
  return lav::av_rescale_q(1, av_inv_q(rate), ist->st->time_base);
}

}  // namespace

int TCustomFFmpeg::process_video_frame(TInputStream* ist, AVFrame* frame) {
  TCustomFFmpeg* const e = this;
  if (ist->top_field_first >= 0) frame->top_field_first = ist->top_field_first;
  ist->frames_decoded++;
  if (ist->hwaccel_retrieve_data && frame->format == ist->hwaccel_pix_fmt) {
    const int ret = ist->hwaccel_retrieve_data(ist->dec_ctx, frame);
    if (ret < 0) return ret;
  }
  ist->hwaccel_retrieved_pix_fmt = static_cast<AVPixelFormat>(frame->format);

  int64_t best = frame->best_effort_timestamp;
  // A picture whose time is unknown (the last one of a program stream often
  // is) follows the one before; without a time it would be dropped.
  if (best == AV_NOPTS_VALUE) best = ist->last_picture_end;
  if (best != AV_NOPTS_VALUE) {
    frame->pts = best;
    const int64_t t = lav::av_rescale_q(best, ist->st->time_base, kMicroseconds);
    ist->pts = ist->next_pts = t;
  }
  if (e->Fdebug_ts) {
    const AVRational tb = ist->st->time_base;
    auto ts = [&](int64_t v) { return v == AV_NOPTS_VALUE ? std::string("NOPTS") : Format("%d", v); };
    auto ts_time = [&](int64_t v) { return v == AV_NOPTS_VALUE ? std::string("NOPTS") : Format("%.6g", v * av_q2d(tb)); };
    GlobalLogger().Log(e->FSender, llInfo,
                       "decoder -> ist_index:%d type:video frame_pts:%s frame_pts_time:%s best_effort_ts:%d "
                       "best_effort_ts_time:%s keyframe:%d frame_type:%d time_base:%d/%d",
                       ist->st->index, ts(frame->pts), ts_time(frame->pts), best, ts_time(best), frame->key_frame,
                       int(frame->pict_type), tb.num, tb.den);
  }
  e->pre_process_video_frame(ist, frame);
  if (ist->st->sample_aspect_ratio.num) frame->sample_aspect_ratio = ist->st->sample_aspect_ratio;

  if (ist->resample_width != frame->width || ist->resample_height != frame->height ||
      ist->resample_pix_fmt != frame->format) {
    GlobalLogger().Log(e->FSender, llInfo, "Input stream #%d:%d frame changed from size:%dx%d fmt:%s to size:%dx%d fmt:%s",
                       ist->file_index, ist->st->index, ist->resample_width, ist->resample_height,
                       PixelFormatName(ist->resample_pix_fmt), frame->width, frame->height,
                       PixelFormatName(frame->format));
    ist->resample_width = frame->width;
    ist->resample_height = frame->height;
    ist->resample_pix_fmt = frame->format;
    e->rebuild_graphs_of(ist, true);
  }
  if (frame->pts != AV_NOPTS_VALUE) ist->last_picture_end = frame->pts + PictureDuration(ist, frame);
  return e->send_frame_to_filters(ist, frame);
}

namespace {

// The length of one video packet in microseconds, 0 when unknown.
int64_t VideoPacketDuration(const TInputStream* ist, const AVPacket* pkt) {
  if (pkt && pkt->duration) return lav::av_rescale_q(pkt->duration, ist->st->time_base, kMicroseconds);
  return VideoTicksDuration(ist);
}

}  // namespace

// The decoded sound runs on by sample count from the first packet's time,
// free of the rounding of a coarse time base (milliseconds in FLV, SMJPEG).
// A packet whose time lies beyond the end of the one before (its time minus
// the previous one's is more than its length) is a gap, or a rounding that
// has grown past a tick: the count starts again at that packet's own time.
void TCustomFFmpeg::restart_audio_timing_at_gap(TInputStream* ist, const AVPacket* pkt) {
  if (pkt->duration > 0 && pkt->pts != AV_NOPTS_VALUE && ist->prev_pkt_pts != AV_NOPTS_VALUE &&
      pkt->pts - ist->prev_pkt_pts > pkt->duration)
    ist->filter_in_rescale_delta_last = AV_NOPTS_VALUE;
  ist->prev_pkt_pts = pkt->pts;
}

int TCustomFFmpeg::decode_packet_frames(TInputStream* ist, const AVPacket* pkt, bool no_eof) {
  AVCodecContext* dec = ist->dec_ctx;
  const AVMediaType type = dec->codec_type;
  if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) return 0;  // subtitles come with their own code
  if (!ist->decoded_frame) ist->decoded_frame.reset(lav::av_frame_alloc());
  if (!ist->decoded_frame) return AVERROR(ENOMEM);
  if (!ist->filter_frame) ist->filter_frame.reset(lav::av_frame_alloc());
  if (!ist->filter_frame) return AVERROR(ENOMEM);
  const char* kind = type == AVMEDIA_TYPE_AUDIO ? "audio" : "video";
  // Commands that arrived since the last step reach the graphs before this packet's frames.
  apply_filter_commands();

  // A drained decoder has nothing more; its filter inputs were ended already.
  if (!pkt && ist->decoder_drain == TDecoderDrain::Drained) return 0;
  ist->pts = ist->next_pts;
  ist->dts = ist->next_dts;
  // A null packet starts the drain; the frames the decoder still holds then
  // come out one per call, so that each is filtered and encoded before the
  // next one's time becomes the stream's. A decoder already drained says so,
  // which is no error.
  int ret = 0;
  AVPacket timed;  // a copy of pkt, sharing its data
  if (ist->decoder_drain == TDecoderDrain::None) {
    // A picture packet without a decoding time (raw elementary streams) gets
    // the stream's running one: otherwise its picture has no time at all and
    // is dropped on its way to the encoder.
    if (type == AVMEDIA_TYPE_VIDEO && pkt && pkt->dts == AV_NOPTS_VALUE && ist->dts != AV_NOPTS_VALUE) {
      timed = *pkt;
      timed.dts = lav::av_rescale_q(ist->dts, kMicroseconds, ist->st->time_base);
      pkt = &timed;
    }
    if (type == AVMEDIA_TYPE_AUDIO && pkt) restart_audio_timing_at_gap(ist, pkt);
    ret = lav::avcodec_send_packet(dec, pkt);
    if (!pkt) ist->decoder_drain = TDecoderDrain::Draining;
  }
  if (ret == AVERROR_EOF && !pkt) ret = 0;
  if (ret >= 0 && type == AVMEDIA_TYPE_AUDIO && dec->sample_rate <= 0) {
    lav::av_log(nullptr, AV_LOG_ERROR, "Sample rate %d invalid\n", dec->sample_rate);
    ret = AVERROR_INVALIDDATA;
  }
  if (type == AVMEDIA_TYPE_VIDEO && pkt) {
    const int64_t duration = VideoPacketDuration(ist, pkt);
    if (ist->dts != AV_NOPTS_VALUE && duration)
      ist->next_dts += duration;
    else
      ist->next_dts = AV_NOPTS_VALUE;
  }

  int frames = 0;
  while (ret >= 0) {
    AVFrame* frame = ist->decoded_frame;
    ret = lav::avcodec_receive_frame(dec, frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
      ret = 0;
      break;
    }
    if (ret < 0) break;
    check_decode_status(ist, true, kind, ret);
    // Several audio frames of one packet each start where the previous ended.
    if (type == AVMEDIA_TYPE_AUDIO && frames > 0) {
      ist->pts = ist->next_pts;
      ist->dts = ist->next_dts;
    }
    frames++;
    if (type == AVMEDIA_TYPE_VIDEO && ist->st->codecpar->video_delay < dec->has_b_frames) {
      if (dec->codec_id == AV_CODEC_ID_H264)
        ist->st->codecpar->video_delay = dec->has_b_frames;
      else
        lav::av_log(dec, AV_LOG_WARNING, "has_b_frames is larger in decoder than demuxer %d > %d.\n",
                    dec->has_b_frames, ist->st->codecpar->video_delay);
    }
    if (type == AVMEDIA_TYPE_VIDEO && (dec->width != frame->width || dec->height != frame->height ||
                                       dec->pix_fmt != frame->format))
      GlobalLogger().Log(FSender, llDebug, "Frame parameters mismatch context %d,%d,%d != %d,%d,%d", frame->width,
                         frame->height, frame->format, dec->width, dec->height, int(dec->pix_fmt));
    const int fret = type == AVMEDIA_TYPE_AUDIO ? process_audio_frame(ist, frame) : process_video_frame(ist, frame);
    lav::av_frame_unref(ist->filter_frame);
    lav::av_frame_unref(frame);
    if (fret < 0) {
      ret = fret;
      break;
    }
    if (!pkt) break;
  }
  if (ret < 0 && ret != AVERROR_EOF) {
    check_decode_status(ist, false, kind, ret);
    const std::string text = ErrorToText(Format("Error while decoding stream #%d:%d", ist->file_index, ist->st->index), ret);
    GlobalLogger().Log(FSender, llError, text);
    if (Fexit_on_error) RaiseEngineError(text);
  }

  // The decoder has given everything (or failed while draining). An input
  // that starts over flushes it for its new packets; otherwise its filter
  // inputs end here, once.
  if (!pkt && frames == 0) {
    ist->decoder_drain = no_eof ? TDecoderDrain::None : TDecoderDrain::Drained;
    if (!no_eof && finish_input_filters(ist) < 0) {
      GlobalLogger().Log(FSender, llFatal, "Error marking filters as finished");
      RaiseEngineError("Error marking filters as finished");
    }
  }
  return frames > 0;
}

}  // namespace mevolt
