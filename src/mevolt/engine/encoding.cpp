// Encoding: the parameters of an encoded stream from its filter graph's sink,
// the frames taken from the sinks into the encoders (video through the frame
// rate conversion of do_video_out, which drops, duplicates and forces key
// frames), and the draining of the encoders at the end.
// Runs on the conversion thread, except init_output_stream_encode, which runs
// in the transcode initialisation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mevolt/engine/engine.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// Video sync methods (-vsync).
constexpr int kVsyncAuto = -1;
// Values of Fvideo_sync_method; kVsyncAuto is turned into one of the others by ResolveVsync.
constexpr int kVsyncPassthrough = 0;
constexpr int kVsyncCfr = 1;
constexpr int kVsyncVfr = 2;
// Returned by ResolveVsync for a constant-rate output; count_video_frames treats it as kVsyncCfr
// except that the first picture skips initial duplicates.
constexpr int kVsyncVscfr = 0xfe;
constexpr int kVsyncDrop = 0xff;

// The constants of a forced key frame expression, in their order.
enum { kKfN, kKfNForced, kKfPrevForcedN, kKfPrevForcedT, kKfT };
// Null-terminated for av_expr_parse; the order must match the enum above, since
// forced_keyframes_expr_const_values is indexed by kKfN..kKfT.
const char* const kKfConstNames[] = {"n", "n_forced", "prev_forced_n", "prev_forced_t", "t", nullptr};

// Nearest integer, halves to even.
int64_t Nearest(double x) { return std::llrint(x); }

// Text for the debug_ts logs: "NOPTS" for an unknown time, else the number or the time in seconds.
std::string TsText(int64_t ATs) { return ATs == AV_NOPTS_VALUE ? std::string("NOPTS") : Format("%d", ATs); }
std::string TsTimeText(int64_t ATs, AVRational ATb) {
  return ATs == AV_NOPTS_VALUE ? std::string("NOPTS") : Format("%.6g", av_q2d(ATb) * double(ATs));
}

}  // namespace

// Reads a comma-separated list of times, each converted to the encoder's time base; an item
// starting "chapters" adds every chapter start of the output file shifted by the duration that
// follows the word (0 when none). Example: time base 1/25 and item "10" give 10000000 µs, that is
// 250. An unparsable item raises an engine error.
void TCustomFFmpeg::parse_forced_key_frames(const std::string& AText, TOutputStream* ost, AVCodecContext* avctx) {
  const AVFormatContext* oc = Foutput_files[ost->file_index]->ctx;
  std::vector<int64_t> pts;
  size_t start = 0;
  while (start <= AText.size()) {
    size_t comma = AText.find(',', start);
    if (comma == std::string::npos) comma = AText.size();
    const std::string item = AText.substr(start, comma - start);
    start = comma + 1;
    if (item.rfind("chapters", 0) == 0) {
      int64_t offset = 0;
      if (item.size() > 8 && lav::av_parse_time(&offset, item.c_str() + 8, 1) < 0)
        RaiseEngineErrorFmt("Invalid duration specification '%s' for option '%s'", item.substr(8), "force_key_frames");
      for (unsigned c = 0; c < oc->nb_chapters; c++) {
        const AVChapter* ch = oc->chapters[c];
        pts.push_back(lav::av_rescale_q(ch->start, ch->time_base, avctx->time_base) +
                      lav::av_rescale_q(offset, kMicroseconds, avctx->time_base));
      }
      continue;
    }
    int64_t t = 0;
    if (lav::av_parse_time(&t, item.c_str(), 1) < 0)
      RaiseEngineErrorFmt("Invalid duration specification '%s' for option '%s'", item, "force_key_frames");
    pts.push_back(lav::av_rescale_q(t, kMicroseconds, avctx->time_base));
  }
  // ForceKeyFrame only compares with the next entry, so the list must be ascending even when
  // chapters and times are mixed.
  std::sort(pts.begin(), pts.end());
  ost->forced_kf_pts = std::move(pts);
}

// An encoder tag already in the stream's metadata is kept. With bitexact in the file or codec
// flags the version numbers are left out; otherwise the packed avcodec_version is split into major
// (bits 16 and up), minor and micro bytes.
void TCustomFFmpeg::set_encoder_tag(TOutputFile& of, TOutputStream* ost) {
  if (lav::av_dict_get(ost->st->metadata, "encoder", nullptr, 0)) return;
  auto has_bitexact = [](const AVDictionary* ADict, const char* AKey) {
    const AVDictionaryEntry* e = lav::av_dict_get(ADict, AKey, nullptr, 0);
    return e && std::strstr(e->value, "bitexact") != nullptr;
  };
  const bool bitexact = has_bitexact(of.opts, "fflags") || has_bitexact(ost->encoder_opts, "flags") ||
                        (of.ctx->flags & AVFMT_FLAG_BITEXACT);
  const unsigned v = lav::avcodec_version();
  const std::string tag = bitexact ? Format("Lavc %s", ost->enc->name)
                                   : Format("Lavc%d.%d.%d %s", v >> 16, (v >> 8) & 0xff, v & 0xff, ost->enc->name);
  lav::av_dict_set(&ost->st->metadata, "encoder", tag.c_str(), AV_DICT_DONT_OVERWRITE);
}

namespace {

// The audio encoder takes the format, rate and layout the graph's sink delivers. The time base
// 1/sample_rate makes audio pts a sample count, which encode_audio_frame relies on.
void SetupAudioEncoderParameters(TOutputStream* ost) {
  AVCodecContext* enc = ost->enc_ctx;
  AVFilterContext* sink = ost->filter->filter;
  enc->sample_fmt = static_cast<AVSampleFormat>(lav::av_buffersink_get_format(sink));
  enc->sample_rate = lav::av_buffersink_get_sample_rate(sink);
  // The old layout is freed before the sink's is copied in.
  lav::av_channel_layout_uninit(&enc->ch_layout);
  lav::av_buffersink_get_ch_layout(sink, &enc->ch_layout);
  enc->time_base = AVRational{1, enc->sample_rate};
}

}  // namespace

// The rate comes from, in this order: the output's own rate, the sink's rate, the input's
// framerate or r_frame_rate, else 25/1. A returned 0/1 means no fixed rate:
// SetupVideoEncoderParameters then inverts it to 1/0 and takes the sink's time base instead.
AVRational TCustomFFmpeg::ChooseFrameRate(TOutputStream* ost, TInputStream* ist) {
  AVRational rate = ost->frame_rate;
  if (!rate.num) rate = lav::av_buffersink_get_frame_rate(ost->filter->filter);
  // A graph whose pictures come at no steady rate (the concatenation of two
  // rates) says 1/0. Where the sync method keeps each picture's own time the
  // encoder counts in the graph's time base. A constant rate would repeat
  // every picture up to the next tick of that base, and the AVI muxer fills
  // every tick without a picture with an empty chunk: those keep 25 a second.
  if (rate.num && !rate.den) {
    const TOutputFile& of = *Foutput_files[ost->file_index];
    const int method = ResolveVsync(of, ist);
    if (method != kVsyncCfr && method != kVsyncVscfr && std::strcmp(of.ctx->oformat->name, "avi") != 0)
      return AVRational{0, 1};
  }
  // A 1/0 rate kept for CFR or AVI has a numerator, so it skips this step and the next one turns
  // it into 25/1.
  if (!rate.num && ist) rate = ist->framerate.num ? ist->framerate : ist->st->r_frame_rate;
  if (!rate.num || !rate.den) {
    rate = AVRational{25, 1};
    GlobalLogger().Log(FSender, llWarning,
                       "No information about the input framerate is available. Falling back to a default value of "
                       "25fps for output stream #%d:%d. Use the -r option if you want a different framerate.",
                       ost->file_index, ost->index);
  }
  // Unless force_fps is set, an encoder with a fixed list of rates gets the nearest one.
  if (ost->enc->supported_framerates && !ost->force_fps)
    rate = ost->enc->supported_framerates[lav::av_find_nearest_q_idx(rate, ost->enc->supported_framerates)];
  // MPEG-4 keeps numerator and denominator at most 65535.
  if (ost->enc_ctx->codec_id == AV_CODEC_ID_MPEG4)
    lav::av_reduce(&rate.num, &rate.den, rate.num, rate.den, 65535);
  return rate;
}

void TCustomFFmpeg::SetupVideoEncoderParameters(TOutputStream* ost, TInputStream* ist) {
  AVCodecContext* enc = ost->enc_ctx;
  AVFilterContext* sink = ost->filter->filter;
  const TOutputFile& of = *Foutput_files[ost->file_index];
  ost->frame_rate = ChooseFrameRate(ost, ist);

  enc->framerate = ost->frame_rate;
  // The encoder counts in frame ticks; a zero rate leaves 1/0 here, which falls back to the sink's
  // time base.
  enc->time_base = av_inv_q(ost->frame_rate);
  if (!(enc->time_base.num && enc->time_base.den)) enc->time_base = lav::av_buffersink_get_time_base(sink);
  const int vsync = Fvideo_sync_method;
  // The raw sync option is tested, not the resolved one: the warning comes when a tick is shorter
  // than 1 ms and the method fills every tick, that is cfr or vscfr, or auto with a muxer lacking
  // variable frame rate.
  if (av_q2d(enc->time_base) < 0.001 && vsync != kVsyncPassthrough &&
      (vsync == kVsyncCfr || vsync == kVsyncVscfr ||
       (vsync == kVsyncAuto && !(of.ctx->oformat->flags & AVFMT_VARIABLE_FPS))))
    lav::av_log(of.ctx, AV_LOG_WARNING,
                "Frame rate very high for a muxer not efficiently supporting it.\nPlease consider specifying a lower "
                "framerate, a different muxer or -vsync 2\n");

  enc->width = lav::av_buffersink_get_w(sink);
  enc->height = lav::av_buffersink_get_h(sink);
  // frame_aspect_ratio is a display aspect; the sample aspect is that times height over width.
  // Example: 16/9 at 720x576 gives 16/9 * 576/720 = 64/45.
  enc->sample_aspect_ratio = ost->frame_aspect_ratio.num
                                 ? lav::av_mul_q(ost->frame_aspect_ratio, AVRational{enc->height, enc->width})
                                 : lav::av_buffersink_get_sample_aspect_ratio(sink);
  ost->st->sample_aspect_ratio = enc->sample_aspect_ratio;

  const AVPixelFormat fmt = static_cast<AVPixelFormat>(lav::av_buffersink_get_format(sink));
  const char* fmt_name = lav::av_get_pix_fmt_name(fmt);
  // The warnings only come when no pixel format was asked for and the graph chose one other than
  // yuv420p; the encoder takes the sink's format either way.
  const bool asked = enc->pix_fmt != AV_PIX_FMT_NONE;
  if (!asked && fmt != AV_PIX_FMT_YUV420P && std::strncmp(ost->enc->name, "libx264", 7) == 0)
    GlobalLogger().Log(FSender, llWarning,
                       "No pixel format specified, %s for H.264 encoding chosen.\r\nUse -pix_fmt yuv420p for "
                       "compatibility with outdated media players.",
                       fmt_name ? fmt_name : "none");
  if (!asked && fmt != AV_PIX_FMT_YUV420P && std::strcmp(ost->enc->name, "mpeg2video") == 0)
    GlobalLogger().Log(FSender, llWarning,
                       "No pixel format specified, %s for MPEG-2 encoding chosen.\r\nUse -pix_fmt yuv420p for "
                       "compatibility with outdated media players.",
                       fmt_name ? fmt_name : "none");
  enc->pix_fmt = fmt;
  ost->st->avg_frame_rate = ost->frame_rate;
  // The option's bit depth is used only when there is no input or the picture differs from the
  // decoder's in size or format.
  if (!ist || enc->width != ist->dec_ctx->width || enc->height != ist->dec_ctx->height ||
      enc->pix_fmt != ist->dec_ctx->pix_fmt)
    enc->bits_per_raw_sample = Fframe_bits_per_raw_sample;
}

// Returns 0 or a negative code, with the text in AError; the subtitle path is left to
// prepare_subtitle_encoder. The encoder tag is set first. An output without a graph gets a simple
// one from its source, built at once, since the audio and video parameters are read from its sink.
// Video then prepares its forced key frames.
int TCustomFFmpeg::init_output_stream_encode(TOutputStream* ost, std::string& AError) {
  TOutputFile& of = *Foutput_files[ost->file_index];
  TInputStream* ist = ost->source_index >= 0 ? Finput_streams[ost->source_index].get() : nullptr;
  AVCodecContext* enc = ost->enc_ctx;
  const AVMediaType type = enc->codec_type;
  if (!ost->enc) {
    AError = Format("Encoder (codec %s) not found for output stream #%d:%d",
                    lav::avcodec_get_name(ost->st->codecpar->codec_id), ost->file_index, ost->index);
    return AVERROR(EINVAL);
  }
  set_encoder_tag(of, ost);

  if (type == AVMEDIA_TYPE_SUBTITLE) return prepare_subtitle_encoder(ost, ist, AError);
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
    // This failure sets FLastErrMsg, not AError.
    FLastErrMsg = "invalid codec_type of output stream";
    return -1;
  }
  if (!ost->filter) {
    if (!ist) {
      AError = Format("Output stream #%d:%d has no source to encode", ost->file_index, ost->index);
      return AVERROR(EINVAL);
    }
    TFilterGraph* fg = new_simple_filtergraph(ist, ost);
    if (build_filtergraph(fg) < 0) {
      GlobalLogger().Log(FSender, llFatal, "Error opening filters!");
      RaiseEngineError("Error opening filters!");
    }
  }

  if (type == AVMEDIA_TYPE_AUDIO) {
    SetupAudioEncoderParameters(ost);
    return 0;
  }
  SetupVideoEncoderParameters(ost, ist);
  const std::string& kf = ost->forced_keyframes;
  // With "expr:" the text after the prefix is parsed once; the counts start at 0 and the previous
  // forced number and time start as NaN, as no frame was forced yet.
  if (kf.rfind("expr:", 0) == 0) {
    const int ret = lav::av_expr_parse(lav::InOut(ost->forced_keyframes_pexpr), kf.c_str() + 5, kKfConstNames, nullptr, nullptr,
                                       nullptr, nullptr, 0, nullptr);
    if (ret < 0) {
      GlobalLogger().Log(FSender, llError, "Invalid force_key_frames expression \"%s\"", kf.substr(5));
      return ret;
    }
    ost->forced_keyframes_expr_const_values[kKfN] = 0;
    ost->forced_keyframes_expr_const_values[kKfNForced] = 0;
    ost->forced_keyframes_expr_const_values[kKfPrevForcedN] = NAN;
    ost->forced_keyframes_expr_const_values[kKfPrevForcedT] = NAN;
  } else if (!kf.empty() && kf.rfind("source", 0) != 0) {
    parse_forced_key_frames(kf, ost, enc);
  }
  return 0;
}

// A null frame drains the encoder; then every packet it still holds is received. Returns 0 when
// the encoder wants more input (EAGAIN) or has ended (EOF). A second null frame gets EOF from the
// send, which counts as drained already, so the statistics are not written again.
int TCustomFFmpeg::encode_frame(TOutputFile& of, TOutputStream* ost, AVFrame* frame) {
  AVCodecContext* enc = ost->enc_ctx;
  const bool video = enc->codec_type == AVMEDIA_TYPE_VIDEO;
  int ret = lav::avcodec_send_frame(enc, frame);
  bool draining = !frame;
  if (ret == AVERROR_EOF && !frame) {
    ret = 0;  // drained before
    draining = false;
  }
  if (ret < 0) return ret;
  lav::PacketPtr pkt(lav::av_packet_alloc());
  if (!pkt) return AVERROR(ENOMEM);
  for (;;) {
    ret = lav::avcodec_receive_packet(enc, pkt.get());
    // The two-pass statistics follow each packet; an encoder that gathers
    // them over the whole stream (ffv1) gives them when it is drained.
    if ((ret >= 0 || (ret == AVERROR_EOF && draining)) && ost->logfile && enc->stats_out)
      std::fputs(enc->stats_out, ost->logfile);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
    if (ret < 0) return ret;
    // A muxer already ended takes nothing more.
    if (ost->finished & 2) {
      lav::av_packet_unref(pkt.get());
      continue;
    }
    const AVRational st_tb = ost->st->time_base;
    if (Fdebug_ts)
      GlobalLogger().Log(FSender, llInfo, "encoder -> type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s",
                         video ? "video" : "audio", TsText(pkt->pts), TsTimeText(pkt->pts, enc->time_base),
                         TsText(pkt->dts), TsTimeText(pkt->dts, enc->time_base));
    // Packets leave the encoder in its time base and go to the muxer in the stream's.
    lav::av_packet_rescale_ts(pkt.get(), enc->time_base, st_tb);
    pkt->time_base = st_tb;
    // Example: last_pts 500 and a packet pts of 480 give 501; dts is handled the same way on its
    // own.
    if (FJoinMode) {
      // Joined segments never step back in time.
      if (pkt->pts != AV_NOPTS_VALUE) {
        if (ost->last_pts != AV_NOPTS_VALUE && ost->last_pts >= pkt->pts) pkt->pts = ost->last_pts + 1;
        ost->last_pts = pkt->pts;
      }
      if (pkt->dts != AV_NOPTS_VALUE) {
        if (ost->last_dts != AV_NOPTS_VALUE && ost->last_dts >= pkt->dts) pkt->dts = ost->last_dts + 1;
        ost->last_dts = pkt->dts;
      }
    }
    const int size = pkt->size;
    write_output_packet(of.ctx, pkt.get(), ost);
    // Statistics are written only for video, only when a vstats file is named and only for packets
    // with data.
    if (video && !Fvstats_filename.empty() && size > 0) write_video_stats(ost, size);
  }
}

// Three ways are tried in order: the sorted list, the expression, "source". A list entry is used
// up by the first picture at or past it, so several entries passed at once force one key frame
// each on the following pictures. Example: list [250, 500] and pts 250 force this picture and
// leave index 1.
bool TCustomFFmpeg::ForceKeyFrame(TOutputStream* ost, const AVFrame* in_picture, int64_t pts, double pts_time) {
  if (ost->forced_kf_index < ost->forced_kf_count() && pts >= ost->forced_kf_pts[ost->forced_kf_index]) {
    ost->forced_kf_index++;
    return true;
  }
  if (ost->forced_keyframes_pexpr) {
    double* v = ost->forced_keyframes_expr_const_values;
    // t is the picture's time in seconds, NaN when it has none.
    v[kKfT] = pts_time;
    const double res = lav::av_expr_eval(ost->forced_keyframes_pexpr, v, nullptr);
    GlobalLogger().Log(FSender, llDebug,
                       "force_key_frame: n:%f n_forced:%f prev_forced_n:%f t:%f prev_forced_t:%f -> res:%f", v[kKfN],
                       v[kKfNForced], v[kKfPrevForcedN], v[kKfT], v[kKfPrevForcedT], res);
    const bool forced = res != 0;
    if (forced) {
      v[kKfPrevForcedN] = v[kKfN];
      v[kKfPrevForcedT] = v[kKfT];
      v[kKfNForced] += 1;
    }
    // n counts every picture the expression sees, forced or not.
    v[kKfN] += 1;
    return forced;
  }
  // With "source" a picture is forced exactly when the decoded picture was a key frame.
  return ost->forced_keyframes.compare(0, 6, "source") == 0 && in_picture->key_frame == 1;
}

// Only auto is resolved: AVI gives vfr; a muxer with variable frame rate gives vfr, or passthrough
// when it takes no timestamps; any other gives cfr. Cfr becomes vscfr for a single-stream input
// without a time offset, or under copy_ts.
int TCustomFFmpeg::ResolveVsync(const TOutputFile& of, const TInputStream* ist) {
  int method = Fvideo_sync_method;
  const AVOutputFormat* fmt = of.ctx->oformat;
  if (method == kVsyncAuto) {
    if (std::strcmp(fmt->name, "avi") == 0)
      method = kVsyncVfr;
    else if (fmt->flags & AVFMT_VARIABLE_FPS)
      method = (fmt->flags & AVFMT_NOTIMESTAMPS) ? kVsyncPassthrough : kVsyncVfr;
    else
      method = kVsyncCfr;
    if (ist && method == kVsyncCfr) {
      const TInputFile& f = *Finput_files[ist->file_index];
      if (f.nb_streams == 1 && f.input_ts_offset == 0) method = kVsyncVscfr;
    }
    if (method == kVsyncCfr && Fcopy_ts) method = kVsyncVscfr;
  }
  return method;
}

// The picture's length in encoder ticks: from the graph's rate, the output
// rate, or (without filters) the decoded picture's own duration.
double TCustomFFmpeg::video_frame_duration(TOutputStream* ost, TInputStream* ist, const AVFrame* next_picture) {
  // Example: a graph rate of 25/1 and encoder time base 1/25 give 1 / (25 * 0.04) = 1 tick. The
  // output rate, when the input has a start time, can only shorten it.
  AVCodecContext* enc = ost->enc_ctx;
  const AVRational link_rate = lav::av_buffersink_get_frame_rate(ost->filter->filter);
  double duration = 0;
  if (link_rate.num > 0 && link_rate.den > 0) duration = 1 / (av_q2d(link_rate) * av_q2d(enc->time_base));
  if (ist && ist->st->start_time != AV_NOPTS_VALUE && ost->frame_rate.num) {
    const double d = 1 / (av_q2d(ost->frame_rate) * av_q2d(enc->time_base));
    duration = duration == 0 ? d : std::min(duration, d);
  }
  // Without filters the decoded picture's own length wins: pkt_duration 3600 in 1/90000 is 0.04 s,
  // one tick at 1/25.
  if (ost->filters.empty() && ost->filters_script.empty() && next_picture && ist) {
    const int64_t r = Nearest(double(next_picture->pkt_duration) * av_q2d(ist->st->time_base) / av_q2d(enc->time_base));
    if (r > 0) duration = double(r);
  }
  return duration;
}

TCustomFFmpeg::TVideoFrameCount TCustomFFmpeg::count_video_frames(TOutputFile& of, TOutputStream* ost,
                                                                  TInputStream* ist, AVFrame* next_picture,
                                                                  double sync_ipts, double duration) {
  // nb_frames is how many pictures this call sends, nb0_frames how many of them repeat the
  // previous picture.
  TVideoFrameCount count;
  // At the end the median of the last three repeat counts is used: {0, 2, 1} sorts to 0, 1, 2 and
  // gives 1.
  if (!next_picture) {
    // The end: repeat the previous picture as the recent decisions did.
    int v[3] = {ost->last_nb0_frames[0], ost->last_nb0_frames[1], ost->last_nb0_frames[2]};
    std::sort(v, v + 3);
    count.nb_frames = count.nb0_frames = v[1];
    return count;
  }
  AVCodecContext* enc = ost->enc_ctx;
  const int method = ResolveVsync(of, ist);
  ost->is_cfr = method == kVsyncCfr || method == kVsyncVscfr;
  // Passthrough with a sync input takes the picture's time from that input's pts, less the
  // output's start, in encoder ticks.
  if (method == kVsyncPassthrough && ost->sync_ist) {
    const int64_t start = of.start_time == AV_NOPTS_VALUE ? 0 : of.start_time;
    next_picture->pts =
        Nearest(double(ost->sync_ist->pts - start) / AV_TIME_BASE / av_q2d(enc->time_base));
    sync_ipts = double(next_picture->pts);
  }
  // delta0 is how far the picture starts after the next output tick (sync_opts); delta is where it
  // ends. Example: sync_opts 10, sync_ipts 9.7, duration 1 give delta0 -0.3 and delta 0.7; the
  // clip below moves the start to 10, the duration to 0.7 and delta0 to 0, while delta stays 0.7.
  double delta0 = sync_ipts - double(ost->sync_opts);
  double delta = delta0 + duration;
  if (delta0 < 0 && delta > 0 && method != kVsyncPassthrough && method != kVsyncDrop) {
    if (delta0 < -0.6)
      GlobalLogger().Log(FSender, llWarning, "Past duration %f too large", -delta0);
    else
      GlobalLogger().Log(FSender, llDebug, "Clipping frame in rate conversion by %f", -delta0);
    sync_ipts = double(ost->sync_opts);
    duration += delta0;
    delta0 = 0;
  }
  switch (method) {
    case kVsyncVscfr:
      // On the first picture a gap of half a tick or more is not filled with copies: the counter
      // jumps to the picture's time instead.
      if (ost->frame_number == 0 && delta0 >= 0.5) {
        GlobalLogger().Log(FSender, llDebug, "Not duplicating %d initial frames", Nearest(delta0));
        delta = duration;
        delta0 = 0;
        ost->sync_opts = Nearest(sync_ipts);
      }
      [[fallthrough]];
    case kVsyncCfr:
      // A nonzero drop threshold drops late pictures after the first; a picture ending more than
      // 1.1 ticks early is dropped; one ending more than 1.1 ticks late is sent round(delta)
      // times. Example: delta0 3.0 and duration 1 give delta 4, so 4 pictures, of which round(2.4)
      // = 2 repeat the previous one.
      if (Fframe_drop_threshold != 0 && delta < Fframe_drop_threshold && ost->frame_number)
        count.nb_frames = 0;
      else if (delta < -1.1)
        count.nb_frames = 0;
      else if (delta > 1.1) {
        count.nb_frames = Nearest(delta);
        if (delta0 > 1.1) count.nb0_frames = Nearest(delta0 - 0.6);
      }
      break;
    // Variable rate never duplicates: a picture ending 0.6 ticks or more early is dropped, and one
    // over 0.6 late moves the counter to its time, leaving a gap.
    case kVsyncVfr:
      if (delta <= -0.6)
        count.nb_frames = 0;
      else if (delta > 0.6)
        ost->sync_opts = Nearest(sync_ipts);
      break;
    // These keep every picture at its own time.
    case kVsyncDrop:
    case kVsyncPassthrough:
      ost->sync_opts = Nearest(sync_ipts);
      break;
    // A sync method other than the cases above throws.
    default:
      throw FFmpegException("Never occur");
  }
  return count;
}

bool TCustomFFmpeg::account_dups_and_drops(TOutputStream* ost, const AVFrame* next_picture,
                                           TVideoFrameCount& count) {
  // Limits, and the memory of the last three repeat decisions.
  count.nb_frames = std::min<int64_t>(count.nb_frames, ost->max_frames - ost->frame_number);
  count.nb0_frames = std::min(count.nb0_frames, count.nb_frames);
  ost->last_nb0_frames[2] = ost->last_nb0_frames[1];
  ost->last_nb0_frames[1] = ost->last_nb0_frames[0];
  ost->last_nb0_frames[0] = static_cast<int32_t>(count.nb0_frames);

  // The previous picture counts as dropped once it is known that it is not repeated now.
  if (count.nb0_frames == 0 && ost->last_dropped) {
    Fnb_frames_drop++;
    FShowDupOrDrop = true;
    GlobalLogger().Log(FSender, llVerbose, "*** dropping frame %d from stream %d at ts %d", ost->frame_number,
                       ost->st->index, ost->last_frame ? ost->last_frame->pts : AV_NOPTS_VALUE);
  }
  // carried is the previous dropped picture sent late, fresh is this picture; everything beyond
  // them is a duplicate.
  const int carried = count.nb0_frames > 0 && ost->last_dropped ? 1 : 0;
  const int fresh = count.nb_frames > count.nb0_frames ? 1 : 0;
  if (count.nb_frames > carried + fresh) {
    // Example: a threshold of 10 skips this picture when it would be sent more than 300 times;
    // last_frame then keeps the previous picture, since do_video_out stops before
    // keep_last_picture.
    if (count.nb_frames > Fdts_error_threshold * 30) {
      GlobalLogger().Log(FSender, llError, "%d frame duplication too large, skipping", count.nb_frames - 1);
      Fnb_frames_drop++;
      return false;
    }
    Fnb_frames_dup += static_cast<int32_t>(count.nb_frames - carried - fresh);
    FShowDupOrDrop = true;
    GlobalLogger().Log(FSender, llVerbose, "*** %d dup!", count.nb_frames - 1);
  }
  // Set when every picture sent was a repeat, so this real picture itself was not sent.
  ost->last_dropped = count.nb_frames == count.nb0_frames && next_picture;
  return true;
}

void TCustomFFmpeg::encode_video_picture(TOutputFile& of, TOutputStream* ost, AVFrame* in_picture) {
  AVCodecContext* enc = ost->enc_ctx;
  if ((enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) && ost->top_field_first >= 0)
    in_picture->top_field_first = !!ost->top_field_first;
  // MJPEG takes the field order as TT or BB, other encoders as TB or BT.
  if (in_picture->interlaced_frame)
    enc->field_order = enc->codec_id == AV_CODEC_ID_MJPEG ? (in_picture->top_field_first ? AV_FIELD_TT : AV_FIELD_BB)
                                                          : (in_picture->top_field_first ? AV_FIELD_TB : AV_FIELD_BT);
  else
    enc->field_order = AV_FIELD_PROGRESSIVE;
  in_picture->quality = enc->global_quality;
  // The picture type is cleared so the encoder chooses, unless a key frame is forced next.
  in_picture->pict_type = AV_PICTURE_TYPE_NONE;

  const double pts_time =
      in_picture->pts != AV_NOPTS_VALUE ? double(in_picture->pts) * av_q2d(enc->time_base) : NAN;
  if (ForceKeyFrame(ost, in_picture, in_picture->pts, pts_time)) {
    in_picture->pict_type = AV_PICTURE_TYPE_I;
    GlobalLogger().Log(FSender, llDebug, "Forced keyframe at time %f", pts_time);
  }
  // The hooks see every picture sent, repeats included, each from its unhooked pixels.
  AVFrame* to_encode = in_picture;
  // Fhook_frame is reused; when the hooks give it back with changes, it is unreferenced after
  // encoding, so a repeat of the same picture starts again from the unhooked pixels.
  if (FOnOutputVideoHook || FOnOutputFrameHook || FPostHooks != 0 || FOutputVideoHook.Previewer) {
    if (!Fhook_frame) Fhook_frame.reset(lav::av_frame_alloc());
    if (!Fhook_frame) RaiseEngineError("Out of memory");
    to_encode = run_output_hooks(ost, in_picture, Fhook_frame.get());
  }

  if (Fdebug_ts)
    GlobalLogger().Log(FSender, llInfo, "encoder <- type:video frame_pts:%s frame_pts_time:%s time_base:%d/%d",
                       TsText(in_picture->pts), TsTimeText(in_picture->pts, enc->time_base), enc->time_base.num,
                       enc->time_base.den);
  ost->frames_encoded++;
  to_encode->time_base = enc->time_base;
  const int ret = encode_frame(of, ost, to_encode);
  if (to_encode != in_picture) lav::av_frame_unref(to_encode);
  if (ret < 0) RaiseEngineError(ErrorToText("Video encoding failed", ret));
  // Each encoded picture moves the output tick and the picture count on by one.
  ost->sync_opts++;
  ost->frame_number++;
}

// A null picture (the end) releases the kept reference; otherwise it replaces the previous one.
void TCustomFFmpeg::keep_last_picture(TOutputStream* ost, const AVFrame* next_picture) {
  if (!next_picture) {
    ost->last_frame.reset();
    return;
  }
  if (!ost->last_frame) ost->last_frame.reset(lav::av_frame_alloc());
  if (!ost->last_frame) RaiseEngineError("Out of memory");
  lav::av_frame_unref(ost->last_frame);
  if (lav::av_frame_ref(ost->last_frame, next_picture) < 0) RaiseEngineError("Out of memory");
}

void TCustomFFmpeg::do_video_out(TOutputFile& of, TOutputStream* ost, AVFrame* next_picture, double sync_ipts) {
  TInputStream* ist = ost->source_index >= 0 ? Finput_streams[ost->source_index].get() : nullptr;
  const double duration = video_frame_duration(ost, ist, next_picture);
  TVideoFrameCount count = count_video_frames(of, ost, ist, next_picture, sync_ipts, duration);
  if (!account_dups_and_drops(ost, next_picture, count)) return;

  // Pictures get consecutive ticks from sync_opts, which encode_video_picture advances; the first
  // nb0_frames send the kept previous picture, the rest this one.
  for (int64_t i = 0; i < count.nb_frames; i++) {
    // A requested break stops after at most 11 pictures.
    if (FBroken && i > 10) {
      GlobalLogger().Log(FSender, llInfo, "break in do_video_out()");
      break;
    }
    AVFrame* in_picture = i < count.nb0_frames && ost->last_frame ? ost->last_frame : next_picture;
    // At the end, with no kept picture to repeat, nothing is sent.
    if (!in_picture) return;
    in_picture->pts = ost->sync_opts;
    // Past the recording time the loop stops and the picture is not kept.
    if (!within_recording_time(ost)) return;
    encode_video_picture(of, ost, in_picture);
  }
  // A reference of the picture is kept for repeats.
  keep_last_picture(ost, next_picture);
}

void TCustomFFmpeg::encode_audio_frame(TOutputFile& of, TOutputStream* ost, AVFrame* frame) {
  AVCodecContext* enc = ost->enc_ctx;
  if (!within_recording_time(ost)) return;
  // Pts are samples (time base 1/sample_rate); without a pts, or with audio_sync_method below 0,
  // the running count is used. Example: sync_opts 0 and 1024 samples put the next frame at 1024.
  if (frame->pts == AV_NOPTS_VALUE || Faudio_sync_method < 0) frame->pts = ost->sync_opts;
  ost->sync_opts = frame->pts + frame->nb_samples;
  ost->samples_encoded += frame->nb_samples;
  ost->frames_encoded++;

  // A copy: the handler may end the hook (clear the field) while it runs.
  if (const TFFAudioHookEvent hook = FOnOutputAudioHook) {
    const int channels = enc->ch_layout.nb_channels;
    const int size = channels * frame->nb_samples * lav::av_get_bytes_per_sample(enc->sample_fmt);
    // The hook gets the time in microseconds and the size in bytes of the samples.
    hook(FSender, lav::av_rescale_q(frame->pts, enc->time_base, kMicroseconds), frame, size,
                       enc->sample_rate, channels, enc->sample_fmt);
  }
  if (Fdebug_ts)
    GlobalLogger().Log(FSender, llInfo, "encoder <- type:audio frame_pts:%s frame_pts_time:%s time_base:%d/%d",
                       TsText(frame->pts), TsTimeText(frame->pts, enc->time_base), enc->time_base.num,
                       enc->time_base.den);
  frame->time_base = enc->time_base;
  const int ret = encode_frame(of, ost, frame);
  if (ret < 0) RaiseEngineError(ErrorToText("Audio encoding failed (avcodec_encode_audio2)", ret));
}

// NO_REQUEST takes only frames already waiting in each sink, without asking the graph for more.
// With flush, a video sink that has ended gets a last do_video_out call with no picture, which
// sends the final repeats. Only outputs that encode and have a sink are served.
int TCustomFFmpeg::drain_filter_outputs(bool flush) {
  // Commands from the task's owner reach the graphs here, between two steps.
  apply_filter_commands();
  for (int i = Fost_from_idx; i <= Fost_to_idx && i < Fnb_output_streams(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (!ost->filter || !ost->filter->filter || !ost->encoding_needed) continue;
    AVFilterContext* sink = ost->filter->filter;
    TOutputFile& of = *Foutput_files[ost->file_index];
    AVCodecContext* enc = ost->enc_ctx;
    if (!ost->filtered_frame) ost->filtered_frame.reset(lav::av_frame_alloc());
    if (!ost->filtered_frame) return AVERROR(ENOMEM);
    AVFrame* frame = ost->filtered_frame;

    for (bool next_stream = false; !next_stream;) {
      const int ret = lav::av_buffersink_get_frame_flags(sink, frame, AV_BUFFERSINK_FLAG_NO_REQUEST);
      if (ret < 0) {
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
          GlobalLogger().Log(FSender, llWarning, ErrorToText("Error in av_buffersink_get_frame_flags()", ret));
        else if (ret == AVERROR_EOF && flush && enc->codec_type == AVMEDIA_TYPE_VIDEO && !ost->finished)
          do_video_out(of, ost, nullptr, double(AV_NOPTS_VALUE));
        break;
      }
      // A finished output still has its sink emptied; the frames are dropped.
      if (ost->finished) {
        lav::av_frame_unref(frame);
        continue;
      }
      double float_pts = double(AV_NOPTS_VALUE);
      if (frame->pts != AV_NOPTS_VALUE) {
        // A finer time base keeps the exact position between two encoder ticks.
        const int64_t start = of.start_time == AV_NOPTS_VALUE ? 0 : of.start_time;
        const AVRational link_tb = lav::av_buffersink_get_time_base(sink);
        AVRational tb = enc->time_base;
        // The time base is refined by extra bits so the exact position between ticks survives:
        // 1/25 has floor(log2 25) = 4, 25 is clamped to 16, so den becomes 25 << 16. The shifted
        // den stays below 2^30.
        const int extra = std::clamp(29 - int(std::floor(std::log2(double(tb.den)))), 0, 16);
        tb.den <<= extra;
        float_pts = double(lav::av_rescale_q(frame->pts, link_tb, tb)) -
                    double(lav::av_rescale_q(start, kMicroseconds, tb));
        float_pts /= double(1 << extra);
        // float_pts is in encoder ticks with a fraction; the nudge of 1/131072 tick away from zero
        // makes an exact half tick round away from zero instead of to even.
        float_pts += (float_pts > 0 ? 1.0 : -1.0) / double(1 << 17);
        frame->pts = lav::av_rescale_q(frame->pts, link_tb, enc->time_base) -
                     lav::av_rescale_q(start, kMicroseconds, enc->time_base);
      }
      switch (enc->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
          // An encoder opened on its first frame takes that frame's parameters.
          if (ost->opens_on_first_frame) open_encoder_with_frame(ost, frame);
          if (!ost->frame_aspect_ratio.num) enc->sample_aspect_ratio = frame->sample_aspect_ratio;
          if (Fdebug_ts)
            GlobalLogger().Log(FSender, llInfo, "filter -> pts:%s pts_time:%s exact:%f time_base:%d/%d",
                               TsText(frame->pts), TsTimeText(frame->pts, enc->time_base), float_pts,
                               enc->time_base.num, enc->time_base.den);
          do_video_out(of, ost, frame, float_pts);
          break;
        case AVMEDIA_TYPE_AUDIO:
          // Without parameter changes in the encoder, a channel count that differs from the
          // encoder's stops this stream for this call; this frame is released and the rest stay in
          // the sink.
          if (!(ost->enc->capabilities & AV_CODEC_CAP_PARAM_CHANGE) &&
              enc->ch_layout.nb_channels != frame->ch_layout.nb_channels) {
            GlobalLogger().Log(FSender, llError,
                               "Audio filter graph output is not normalized and encoder does not support parameter "
                               "changes");
            next_stream = true;
            break;
          }
          encode_audio_frame(of, ost, frame);
          break;
        default:
          throw FFmpegException("Never occur");
      }
      lav::av_frame_unref(frame);
    }
  }
  return 0;
}

void TCustomFFmpeg::flush_output_encoders() {
  for (int i = Fost_from_idx; i <= Fost_to_idx && i < Fnb_output_streams(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    // The flag is set before the checks, so each output is tried once, whether it is drained or
    // skipped.
    if (ost->encoder_flushed) continue;
    ost->encoder_flushed = 1;
    // Only encoding outputs whose encoder was opened are drained, and only audio and video; a null
    // frame drains them.
    if (!ost->encoding_needed || !join_encoder_opened(i)) continue;
    const AVMediaType type = ost->enc_ctx->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    const int ret = encode_frame(*Foutput_files[ost->file_index], ost, nullptr);
    if (ret < 0)
      RaiseEngineError(Format("%s encoding failed: %s", type == AVMEDIA_TYPE_VIDEO ? "video" : "audio",
                              ErrorToText(ret)));
  }
}

}  // namespace mevolt
