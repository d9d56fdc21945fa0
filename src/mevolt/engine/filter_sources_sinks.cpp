// The engine's own filters around a graph's pads: the buffer source that the
// decoding path feeds (with rotation, forced rate, deinterlacing, -async, -vol
// and the input trim after it) and the buffer sink that the encoders read
// (with the scaler, the pixel, sample rate and layout constraints of the
// encoder, the channel map, apad and the output trim before it).
// Runs on the thread that builds the graph: the opening thread for the first
// build, the conversion thread afterwards.
#include <cmath>
#include <cstring>

#include "mevolt/engine/engine.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

// The chain being built: the last filter and its free output pad.
struct TChainEnd {
  // The filter whose output pad is still free. The next appended filter links from here.
  AVFilterContext* filter;
  // The index of that free pad. It is 0 after any appended filter, and the parsed graph's pad_idx
  // when an output chain starts.
  int pad;
};

namespace {

// The layout's text name from av_channel_layout_describe, or an empty string when the description
// fails.
std::string LayoutText(const AVChannelLayout& ALayout) {
  char buf[128] = {0};
  if (lav::av_channel_layout_describe(&ALayout, buf, sizeof buf) < 0) return std::string();
  return buf;
}

// The filter's name, and the pad's name when the filter has several pads on that side.
std::string FilterPadName(const AVFilterInOut* APad, bool AInput) {
  // The pad count on the requested side decides whether the pad name is added. A single-pad filter
  // gives only its name; otherwise the result is "name:padname".
  const AVFilterContext* ctx = APad->filter_ctx;
  const unsigned pads = AInput ? ctx->nb_inputs : ctx->nb_outputs;
  std::string name = ctx->filter->name;
  if (pads > 1) {
    const AVFilterPad* list = AInput ? ctx->input_pads : ctx->output_pads;
    name += ":";
    name += lav::avfilter_pad_get_name(list, APad->pad_idx);
  }
  return name;
}


// Creates the named filter with its arguments, links the chain's end to it
// and makes it the new end.
int AppendFilter(AVFilterGraph* graph, TChainEnd& AEnd, const char* AFilter, const std::string& AArgs,
                 const std::string& AName) {
  // Arguments are passed as null when empty. On a failed create or link, AEnd is left unchanged,
  // so the caller's chain still ends where it did.
  AVFilterContext* ctx = nullptr;
  int ret = lav::avfilter_graph_create_filter(&ctx, lav::avfilter_get_by_name(AFilter), AName.c_str(),
                                              AArgs.empty() ? nullptr : AArgs.c_str(), nullptr, graph);
  if (ret < 0) return ret;
  ret = lav::avfilter_link(AEnd.filter, AEnd.pad, ctx, 0);
  if (ret < 0) return ret;
  AEnd = {ctx, 0};
  return 0;
}

// Names joined by "|".
template <typename T, typename F>
std::string JoinList(const T* AList, T AEnd, F&& AName) {
  // Stops at the AEnd terminator or on a null list. For example, {yuv420p, nv12, NONE} gives
  // "yuv420p|nv12".
  std::string text;
  for (const T* p = AList; p && *p != AEnd; p++) {
    if (!text.empty()) text += "|";
    text += AName(*p);
  }
  return text;
}

}  // namespace

namespace {

// Rotation from the stream's display matrix.
int InsertRotation(AVFilterGraph* graph, TChainEnd& AEnd, TInputStream* ist) {
  // Angles within 1 degree of 90, 180 or 270 use transpose, or hflip followed by vflip. Any other
  // angle above 1 degree uses rotate, converted to radians by the expression. For example, 45
  // gives rotate with 45*PI/180, while 0.5 adds nothing.
  const double theta = GetRotation(ist->st);
  int ret = 0;
  if (std::fabs(theta - 90) < 1.0) {
    ret = AppendFilter(graph, AEnd, "transpose", "clock", "transpose");
  } else if (std::fabs(theta - 180) < 1.0) {
    ret = AppendFilter(graph, AEnd, "hflip", "", "hflip");
    if (ret >= 0) ret = AppendFilter(graph, AEnd, "vflip", "", "vflip");
  } else if (std::fabs(theta - 270) < 1.0) {
    ret = AppendFilter(graph, AEnd, "transpose", "cclock", "transpose");
  } else if (std::fabs(theta) > 1.0) {
    ret = AppendFilter(graph, AEnd, "rotate", FixedText(theta) + "*PI/180", "rotate");
  }
  return ret;
}

// Limits the chain to [start, start + duration) with a trim or atrim filter.
int InsertTrimFilter(TCustomFFmpeg* e, AVFilterGraph* graph, TChainEnd& AEnd, int64_t AStart, int64_t ADuration,
                     const std::string& AName) {
  // With neither bound set, no filter is added and the chain is unchanged.
  if (AStart == AV_NOPTS_VALUE && ADuration == INT64_MAX) return 0;
  // Whether trim or atrim is used depends on the media type of the chain end's free pad.
  const bool video = lav::avfilter_pad_get_type(AEnd.filter->output_pads, AEnd.pad) == AVMEDIA_TYPE_VIDEO;
  const char* name = video ? "trim" : "atrim";
  const AVFilter* trim = lav::avfilter_get_by_name(name);
  if (!trim) {
    GlobalLogger().Log(e->Sender(), llError, "%s filter not present, cannot limit recording time.", name);
    return AVERROR_FILTER_NOT_FOUND;
  }
  // The filter is allocated without initialization, so its options can be set before
  // avfilter_init_str.
  AVFilterContext* ctx = lav::avfilter_graph_alloc_filter(graph, trim, AName.c_str());
  if (!ctx) return AVERROR(ENOMEM);
  int ret = 0;
  // Only the bounds that are set get written. Duration is written first, and start only if that
  // succeeded.
  if (ADuration != INT64_MAX) ret = lav::av_opt_set_int(ctx, "durationi", ADuration, AV_OPT_SEARCH_CHILDREN);
  if (ret >= 0 && AStart != AV_NOPTS_VALUE) ret = lav::av_opt_set_int(ctx, "starti", AStart, AV_OPT_SEARCH_CHILDREN);
  if (ret < 0) {
    GlobalLogger().Log(e->Sender(), llError, "Error configuring the %s filter", name);
    return ret;
  }
  ret = lav::avfilter_init_str(ctx, nullptr);
  if (ret < 0) return ret;
  ret = lav::avfilter_link(AEnd.filter, AEnd.pad, ctx, 0);
  if (ret < 0) return ret;
  AEnd = {ctx, 0};
  return 0;
}

}  // namespace

// The duration always comes from the input file's recording time. A start is given only when the
// input was seeked with accurate seek.
int TCustomFFmpeg::InsertInputTrim(AVFilterGraph* graph, TChainEnd& AEnd, TInputStream* ist) {
  const TInputFile& f = *Finput_files[ist->file_index];
  int64_t offset = 0;
  // With copy_ts, the offset is the input's seek time plus, unless start_at_zero, the container's
  // start time. For example, 5 s plus 2 s gives 7 s. Without copy_ts, the offset stays 0.
  if (Fcopy_ts) {
    offset = f.start_time == AV_NOPTS_VALUE ? 0 : f.start_time;
    if (!Fstart_at_zero && f.ctx->start_time != AV_NOPTS_VALUE) offset += f.ctx->start_time;
  }
  const int64_t start = f.start_time != AV_NOPTS_VALUE && f.accurate_seek ? offset : AV_NOPTS_VALUE;
  return InsertTrimFilter(this, graph, AEnd, start, f.recording_time,
                          Format("trim for input stream %d:%d", ist->file_index, ist->st->index));
}

int TCustomFFmpeg::setup_video_input(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in) {
  TCustomFFmpeg* const e = this;
  TInputStream* ist = ifilter->ist;
  AVStream* st = ist->st;
  // Subtitle inputs are allowed here, because they reach the graph as pictures.
  if (ist->dec_ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
    GlobalLogger().Log(e->FSender, llError, "Cannot connect video filter to audio input");
    return AVERROR(EINVAL);
  }
  // A forced rate sets the time base to its inverse. For example, 25/1 gives 1/25, so the setpts
  // "N" added below makes each frame exactly one tick long.
  const AVRational tb = ist->framerate.num ? av_inv_q(ist->framerate) : st->time_base;
  // Without a forced rate, the rate is guessed from the stream.
  const AVRational fr = ist->framerate.num ? ist->framerate : lav::av_guess_frame_rate(nullptr, st, nullptr);
  // Bitmap cues come in as pictures of a canvas of their own.
  if (ist->dec_ctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    const int ret = e->sub2video_prepare_canvas(ist);
    if (ret < 0) return ret;
  }
  // The stream's aspect ratio is preferred over the decoder's. A zero denominator becomes 0/1.
  AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : ist->dec_ctx->sample_aspect_ratio;
  if (!sar.den) sar = AVRational{0, 1};

  // When frames are copied back from hardware, their retrieved format is used; otherwise
  // resample_pix_fmt is.
  const AVPixelFormat pix_fmt = ist->hwaccel_retrieve_data ? ist->hwaccel_retrieved_pix_fmt
                                                           : static_cast<AVPixelFormat>(ist->resample_pix_fmt);
  const char* fmt_name = lav::av_get_pix_fmt_name(pix_fmt);
  // For example:
  // "video_size=1920x1080:pix_fmt=yuv420p:time_base=1/25:pixel_aspect=1/1:frame_rate=25/1". An
  // unknown format name becomes "none".
  std::string args = Format("video_size=%dx%d:pix_fmt=%s:time_base=%d/%d:pixel_aspect=%d/%d", ist->resample_width,
                            ist->resample_height, fmt_name ? fmt_name : "none", tb.num, tb.den, sar.num, sar.den);
  // The frame rate is added only when both of its terms are non-zero.
  if (fr.num && fr.den) args += Format(":frame_rate=%d/%d", fr.num, fr.den);

  const std::string name = Format("graph %d input from stream %d:%d", fg->index, ist->file_index, st->index);
  int ret = lav::avfilter_graph_create_filter(&ifilter->filter, lav::avfilter_get_by_name("buffer"), name.c_str(),
                                              args.c_str(), nullptr, fg->graph);
  if (ret < 0) return ret;
  // The source's hardware frames context is set through a parameters struct, which is freed right
  // after setting.
  AVBufferSrcParameters* par = lav::av_buffersrc_parameters_alloc();
  if (!par) return AVERROR(ENOMEM);
  par->hw_frames_ctx = ist->hw_frames_ctx;
  ret = lav::av_buffersrc_parameters_set(ifilter->filter, par);
  lav::av_free(par);
  if (ret < 0) return ret;

  // The chain starts at the buffer source. In order, it adds rotation, CFR setpts, yadif and the
  // input trim, then links to the parsed input pad.
  TChainEnd end{ifilter->filter, 0};
  // Rotation is added only when the stream asks for autorotation.
  if (ist->autorotate && (ret = InsertRotation(fg->graph, end, ist)) < 0) return ret;
  if (ist->framerate.num) {
    ret = AppendFilter(fg->graph, end, "setpts", "N",
                       Format("force CFR for input from stream %d:%d", ist->file_index, st->index));
    if (ret < 0) return ret;
  }
  if (e->Fdo_deinterlace) {
    ret = AppendFilter(fg->graph, end, "yadif", "",
                       Format("deinterlace input from stream %d:%d", ist->file_index, st->index));
    if (ret < 0) return ret;
  }
  if ((ret = InsertInputTrim(fg->graph, end, ist)) < 0) return ret;
  return lav::avfilter_link(end.filter, end.pad, in->filter_ctx, in->pad_idx);
}

namespace {

// The pixel formats an encoder takes at the context's strictness. The JPEG
// encoders list limited-range YUV as well but refuse it unless strictness is
// relaxed to "unofficial" or below: at normal strictness only their
// full-range and RGB formats are offered.
const AVPixelFormat* AcceptedPixelFormats(const AVCodecContext* enc_ctx, const AVPixelFormat* AList) {
  static const AVPixelFormat mjpeg[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                        AV_PIX_FMT_NONE};
  static const AVPixelFormat ljpeg[] = {AV_PIX_FMT_BGR24,    AV_PIX_FMT_BGRA,     AV_PIX_FMT_BGR0,
                                        AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ422P,
                                        AV_PIX_FMT_NONE};
  // When strictness is relaxed below normal, the codec's own list is returned unchanged. Otherwise
  // only the two JPEG codecs get a replacement list.
  if (enc_ctx->strict_std_compliance < FF_COMPLIANCE_NORMAL) return AList;
  if (enc_ctx->codec_id == AV_CODEC_ID_MJPEG) return mjpeg;
  if (enc_ctx->codec_id == AV_CODEC_ID_LJPEG) return ljpeg;
  return AList;
}

// The encoder's pixel format nearest to ATarget (ATarget itself when it takes it).
AVPixelFormat SelectPixelFormat(const AVCodecContext* enc_ctx, const AVCodec* codec, AVPixelFormat ATarget) {
  // With no codec or no format list, any format is accepted and the target is returned unchanged.
  if (!codec || !codec->pix_fmts) return ATarget;
  const AVPixelFormat* list = AcceptedPixelFormats(enc_ctx, codec->pix_fmts);
  const AVPixFmtDescriptor* desc = lav::av_pix_fmt_desc_get(ATarget);
  // An even component count means the format has alpha. For example, yuva420p has 4 components and
  // yuv420p has 3.
  const int has_alpha = desc ? desc->nb_components % 2 == 0 : 0;
  AVPixelFormat best = AV_PIX_FMT_NONE;
  // An exact match returns at once, without the warning. Otherwise the candidate nearest the
  // target is kept.
  for (const AVPixelFormat* p = list; *p != AV_PIX_FMT_NONE; p++) {
    if (*p == ATarget) return ATarget;
    best = lav::av_find_best_pix_fmt_of_2(best, *p, ATarget, has_alpha, nullptr);
  }
  // A NONE target is replaced silently.
  if (ATarget != AV_PIX_FMT_NONE)
    lav::av_log(nullptr, AV_LOG_WARNING, "Incompatible pixel format \"%s\" for codec \"%s\", auto-selecting format \"%s\"\n",
                lav::av_get_pix_fmt_name(ATarget), codec->name, lav::av_get_pix_fmt_name(best));
  return best;
}

// The pixel formats the sink may hand the encoder, "a|b|c", or empty for any.
std::string OutputPixelFormats(TFilterGraph* fg, TOutputStream* ost) {
  AVCodecContext* enc = ost->enc_ctx;
  // This must run before the format choice, because AcceptedPixelFormats reads
  // strict_std_compliance from this context.
  if (const AVDictionaryEntry* strict = lav::av_dict_get(ost->encoder_opts, "strict", nullptr, 0))
    lav::av_opt_set(enc, "strict", strict->value, 0);
  // keep_pix_fmt pins the encoder's format and turns off automatic conversion for the whole graph,
  // so no converting filter is inserted to reach it.
  if (ost->keep_pix_fmt) {
    lav::avfilter_graph_set_auto_convert(fg->graph, AVFILTER_AUTO_CONVERT_NONE);
    const char* name = lav::av_get_pix_fmt_name(enc->pix_fmt);
    return name ? name : "";
  }
  // A fixed encoder format is replaced by the nearest format the encoder accepts.
  if (enc->pix_fmt != AV_PIX_FMT_NONE) {
    const char* name = lav::av_get_pix_fmt_name(SelectPixelFormat(enc, ost->enc, enc->pix_fmt));
    return name ? name : "";
  }
  // Without a fixed format, every accepted format is offered.
  if (ost->enc && ost->enc->pix_fmts) {
    const AVPixelFormat* list = AcceptedPixelFormats(enc, ost->enc->pix_fmts);
    return JoinList(list, AV_PIX_FMT_NONE, [](AVPixelFormat f) {
      const char* n = lav::av_get_pix_fmt_name(f);
      return std::string(n ? n : "");
    });
  }
  // An empty result means no format filter is added.
  return std::string();
}

// "sample_fmts=..:sample_rates=..:channel_layouts=..:" for the aformat filter,
// or empty when the encoder takes anything.
std::string AudioFormatArgs(TOutputStream* ost) {
  AVCodecContext* enc = ost->enc_ctx;
  const AVCodec* codec = ost->enc;
  std::string fmts, rates, layouts;
  // Each of the three fields uses the encoder context's fixed value if set, then the codec's list,
  // and is left empty otherwise.
  if (enc->sample_fmt != AV_SAMPLE_FMT_NONE) {
    fmts = lav::av_get_sample_fmt_name(enc->sample_fmt);
  } else if (codec && codec->sample_fmts) {
    fmts = JoinList(codec->sample_fmts, AV_SAMPLE_FMT_NONE,
                    [](AVSampleFormat f) { return std::string(lav::av_get_sample_fmt_name(f)); });
  }
  if (enc->sample_rate) {
    rates = Format("%d", enc->sample_rate);
  } else if (codec && codec->supported_samplerates) {
    rates = JoinList(codec->supported_samplerates, 0, [](int r) { return Format("%d", r); });
  }
  if (enc->ch_layout.nb_channels) {
    layouts = LayoutText(enc->ch_layout);
  } else if (codec && codec->ch_layouts) {
    // The codec's layout list ends at an entry with zero channels.
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; l++) {
      if (!layouts.empty()) layouts += "|";
      layouts += LayoutText(*l);
    }
  }
  // Each part keeps a trailing colon. For example, fltp at 48000 with no layout gives
  // "sample_fmts=fltp:sample_rates=48000:".
  std::string args;
  if (!fmts.empty()) args += "sample_fmts=" + fmts + ":";
  if (!rates.empty()) args += "sample_rates=" + rates + ":";
  if (!layouts.empty()) args += "channel_layouts=" + layouts + ":";
  return args;
}

// True if any stream of the output file is video.
bool FileHasVideo(const AVFormatContext* oc) {
  for (unsigned i = 0; i < oc->nb_streams; i++)
    if (oc->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return true;
  return false;
}

}  // namespace

int TCustomFFmpeg::setup_audio_input(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in) {
  TInputStream* ist = ifilter->ist;
  AVCodecContext* dec = ist->dec_ctx;
  if (dec->codec_type != AVMEDIA_TYPE_AUDIO) {
    GlobalLogger().Log(FSender, llError, "Cannot connect audio filter to non audio input");
    return AVERROR(EINVAL);
  }
  const char* fmt_name = lav::av_get_sample_fmt_name(static_cast<AVSampleFormat>(ist->resample_sample_fmt));
  // The time base is one sample. For example, 44100 Hz s16 gives
  // "time_base=1/44100:sample_rate=44100:sample_fmt=s16".
  std::string args = Format("time_base=%d/%d:sample_rate=%d:sample_fmt=%s", 1, ist->resample_sample_rate,
                            ist->resample_sample_rate, fmt_name ? fmt_name : "none");
  // The layout of the frames that come (a mask), or only their count.
  if (ist->resample_channel_layout) {
    AVChannelLayout layout{};
    // The mask is turned into a layout only to get its name, and the layout is released right
    // after.
    lav::av_channel_layout_from_mask(&layout, ist->resample_channel_layout);
    args += ":channel_layout=" + LayoutText(layout);
    lav::av_channel_layout_uninit(&layout);
  } else {
    args += Format(":channels=%d", ist->resample_channels);
  }
  const std::string name = Format("graph %d input from stream %d:%d", fg->index, ist->file_index, ist->st->index);
  int ret = lav::avfilter_graph_create_filter(&ifilter->filter, lav::avfilter_get_by_name("abuffer"), name.c_str(),
                                              args.c_str(), nullptr, fg->graph);
  if (ret < 0) return ret;
  TChainEnd end{ifilter->filter, 0};

  // Logs how the option was forwarded, then appends the filter under a name unique to this graph
  // and stream.
  auto forward = [&](const char* AOption, const char* AFilter, const std::string& AArgs) {
    GlobalLogger().Log(FSender, llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.", AOption, AFilter, AArgs);
    return AppendFilter(
        fg->graph, end, AFilter, AArgs,
        Format("graph %d %s for input stream %d:%d", fg->index, AFilter, ist->file_index, ist->st->index));
  };
  if (Faudio_sync_method > 0) {
    std::string a = Format("async=%d", Faudio_sync_method);
    // min_hard_comp is added only when the threshold differs from 0.1.
    if (std::fabs(Faudio_drift_threshold - 0.1f) > 1e-6f) a += ":min_hard_comp=" + FixedText(Faudio_drift_threshold);
    // first_pts=0 is set only on the first build, since build_filtergraph sets reconfiguration
    // after the first configuration.
    if (!fg->reconfiguration) a += ":first_pts=0";
    if ((ret = forward("-async", "aresample", a)) < 0) return ret;
  }
  // 256 is unity volume. For example, 512 becomes volume 2.0.
  if (Faudio_volume != 256) {
    GlobalLogger().Log(FSender, llWarning, "-vol has been deprecated. Use the volume audio filter instead.");
    if ((ret = forward("-vol", "volume", FixedText(Faudio_volume / 256.0))) < 0) return ret;
  }
  // The chain order is abuffer, aresample, volume, the input trim, then the parsed input pad.
  if ((ret = InsertInputTrim(fg->graph, end, ist)) < 0) return ret;
  return lav::avfilter_link(end.filter, end.pad, in->filter_ctx, in->pad_idx);
}

int TCustomFFmpeg::setup_video_output(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out) {
  TOutputStream* ost = ofilter->ost;
  AVCodecContext* enc = ost->enc_ctx;
  const std::string name = Format("output stream %d:%d", ost->file_index, ost->index);
  int ret = lav::avfilter_graph_create_filter(&ofilter->filter, lav::avfilter_get_by_name("buffersink"), name.c_str(),
                                              nullptr, nullptr, fg->graph);
  if (ret < 0) return ret;
  // The chain starts at the parsed graph's free output pad. It then adds scale, format and the
  // output trim, and ends at the buffersink.
  TChainEnd end{out->filter_ctx, out->pad_idx};

  // The scaler is added only without a hardware device and when a size is set. The scaler options
  // follow the size. For example, 1280x720 with flags=bicubic gives "1280:720:flags=bicubic".
  if (!Fhw_device_ctx && (enc->width || enc->height)) {
    std::string args = Format("%d:%d", enc->width, enc->height);
    const AVDictionaryEntry* opt = nullptr;
    while ((opt = lav::av_dict_get(ost->sws_dict, "", opt, AV_DICT_IGNORE_SUFFIX)))
      args += Format(":%s=%s", opt->key, opt->value);
    ret = AppendFilter(fg->graph, end, "scale", args,
                       Format("scaler for output stream %d:%d", ost->file_index, ost->index));
    if (ret < 0) return ret;
  }
  // A forced output rate is not met in the graph: the encoding path picks,
  // repeats or drops the pictures by the sync method (a rate filter here
  // would repeat where that path takes the next picture, and repeat under
  // -vsync vfr, which only drops).
  const std::string formats = OutputPixelFormats(fg, ost);
  // An empty list means any format, so no filter is added.
  if (!formats.empty()) {
    ret = AppendFilter(fg->graph, end, "format", formats,
                       Format("pixel format for output stream %d:%d", ost->file_index, ost->index));
    if (ret < 0) return ret;
  }
  // The trim bounds come from the output file's start time and recording time.
  const TOutputFile& of = *Foutput_files[ost->file_index];
  ret = InsertTrimFilter(this, fg->graph, end, of.start_time, of.recording_time,
                         Format("trim for output stream %d:%d", ost->file_index, ost->index));
  if (ret < 0) return ret;
  return lav::avfilter_link(end.filter, end.pad, ofilter->filter, 0);
}

int TCustomFFmpeg::setup_audio_output(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out) {
  TOutputStream* ost = ofilter->ost;
  AVCodecContext* enc = ost->enc_ctx;
  const std::string name = Format("output stream %d:%d", ost->file_index, ost->index);
  int ret = lav::avfilter_graph_create_filter(&ofilter->filter, lav::avfilter_get_by_name("abuffersink"),
                                              name.c_str(), nullptr, nullptr, fg->graph);
  if (ret < 0) return ret;
  // With all_channel_counts set, the sink accepts frames of any channel count.
  if ((ret = lav::av_opt_set_int(ofilter->filter, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN)) < 0) return ret;
  TChainEnd end{out->filter_ctx, out->pad_idx};

  // The default layout for the mapped count is followed by one term per mapped channel, and -1
  // entries are skipped. For example, a map of {1, 0} gives "stereo|c0=c1|c1=c0".
  if (ost->audio_channels_mapped() > 0) {
    AVChannelLayout layout{};
    lav::av_channel_layout_default(&layout, ost->audio_channels_mapped());
    std::string args = LayoutText(layout);
    lav::av_channel_layout_uninit(&layout);
    for (int i = 0; i < ost->audio_channels_mapped(); i++)
      if (ost->audio_channels_map[i] != -1) args += Format("|c%d=c%d", i, ost->audio_channels_map[i]);
    GlobalLogger().Log(FSender, llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.", "-map_channel", "pan", args);
    if ((ret = AppendFilter(fg->graph, end, "pan", args, "pan")) < 0) return ret;
  }
  // A count alone (-ac) becomes the usual layout for that count.
  if (enc->ch_layout.nb_channels && enc->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    const int n = enc->ch_layout.nb_channels;
    lav::av_channel_layout_uninit(&enc->ch_layout);
    lav::av_channel_layout_default(&enc->ch_layout, n);
  }
  const std::string args = AudioFormatArgs(ost);
  if (!args.empty()) {
    ret = AppendFilter(fg->graph, end, "aformat", args,
                       Format("audio format for output stream %d:%d", ost->file_index, ost->index));
    if (ret < 0) return ret;
  }
  const TOutputFile& of = *Foutput_files[ost->file_index];
  // apad is added only when -apad is given, the output uses -shortest, and the file has a video
  // stream.
  if (!ost->apad.empty() && of.shortest && FileHasVideo(of.ctx)) {
    GlobalLogger().Log(FSender, llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.", "-apad", "apad", ost->apad);
    if ((ret = AppendFilter(fg->graph, end, "apad", ost->apad, "apad")) < 0) return ret;
  }
  // The chain order is pan, aformat, apad, the output trim, then the abuffersink.
  ret = InsertTrimFilter(this, fg->graph, end, of.start_time, of.recording_time,
                         Format("trim for output stream %d:%d", ost->file_index, ost->index));
  if (ret < 0) return ret;
  return lav::avfilter_link(end.filter, end.pad, ofilter->filter, 0);
}

int TCustomFFmpeg::setup_input_filter(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in) {
  // The name is set before the decoder check, so it exists even when setup fails.
  ifilter->name = FilterPadName(in, true);
  TInputStream* ist = ifilter->ist;
  // The decoder context is required, because the buffer source arguments are taken from the input
  // stream's decoded frames.
  if (!ist->dec_ctx || !ist->avdec) {
    GlobalLogger().Log(FSender, llError, "No decoder for stream #%d:%d, filtering impossible", ist->file_index,
                       ist->st->index);
    return AVERROR_DECODER_NOT_FOUND;
  }
  // The media type of the parsed pad, not of the stream, chooses the source. A pad of any other
  // type throws.
  switch (lav::avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO:
      return setup_video_input(fg, ifilter, in);
    case AVMEDIA_TYPE_AUDIO:
      return setup_audio_input(fg, ifilter, in);
    default:
      throw FFmpegException("Never occur");
  }
}

int TCustomFFmpeg::setup_output_filter(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out) {
  // The name comes from the parsed pad, so the error below can name the unconnected filter.
  ofilter->name = FilterPadName(out, false);
  if (!ofilter->ost) RaiseEngineErrorFmt("Filter %s has an unconnected output", ofilter->name);
  // The media type of the parsed output pad chooses the sink. A pad of any other type throws.
  switch (lav::avfilter_pad_get_type(out->filter_ctx->output_pads, out->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO:
      return setup_video_output(fg, ofilter, out);
    case AVMEDIA_TYPE_AUDIO:
      return setup_audio_output(fg, ofilter, out);
    default:
      throw FFmpegException("Never occur");
  }
}

}  // namespace mevolt
