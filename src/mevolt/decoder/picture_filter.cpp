// The optional filter graph applied to decoded pictures (VideoFilters).
// A graph that cannot be built or fed never stops decoding: the picture is
// then delivered unfiltered.
#include <algorithm>

#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/runtime/logger.h"

namespace mevolt {
namespace {

// avfilter_inout_free takes the address of the pointer and frees the whole chain, so the deleter
// passes the address of its own copy.
struct InOutDeleter {
  void operator()(AVFilterInOut* p) const { lav::avfilter_inout_free(&p); }
};
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutDeleter>;

}  // namespace

// The source and sink contexts live inside the graph, so they are cleared together with it and
// never point into a freed graph.
void TFFDecoder::FreeFilterGraph() {
  Ffilter_graph.reset();
  Fbuffersrc_ctx = Fbuffersink_ctx = nullptr;
}

// ConfigureFilterGraph rebuilds the graph only when the filter text has changed. Any failure to
// configure, feed or pull returns AFrame untouched. EAGAIN or end of stream returns null with
// ADelayed set. On success the caller gets the decoder's own FFilteredFrame.
AVFrame* TFFDecoder::FilterPicture(AVFrame* AFrame, AVStream* st, bool& ADelayed) {
  ADelayed = false;
  if (ConfigureFilterGraph(Fvfilters, st, AFrame) < 0) {
    GlobalLogger().Log(this, llError, "Error while configuring the filtergraph");
    return AFrame;
  }
  if (!Ffilter_graph) return AFrame;
  // KEEP_REF gives the graph its own reference, so AFrame is still whole if the pull below fails
  // and it is returned unfiltered.
  if (lav::av_buffersrc_add_frame_flags(Fbuffersrc_ctx, AFrame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
    GlobalLogger().Log(this, llError, "Error while feeding the filtergraph");
    return AFrame;
  }
  int r = lav::av_buffersink_get_frame_flags(Fbuffersink_ctx, FFilteredFrame.get(), 0);
  // The graph has taken the picture but has none to give yet, for example a filter that needs
  // several inputs. The caller gets nothing for this picture.
  if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
    ADelayed = true;
    return nullptr;
  }
  if (r < 0) return AFrame;
  // The decoded picture is released only once a filtered one is in hand.
  lav::av_frame_unref(AFrame);
  return FFilteredFrame.get();
}

// Equal text keeps the current graph. A build that fails at any step leaves no graph and no
// remembered text, so the next picture tries the build again and logs again.
int TFFDecoder::ConfigureFilterGraph(const std::string& AFilters, AVStream* st, const AVFrame* AFrame) {
  if (AFilters == Flast_vfilters) {
    if (AFilters.empty() && Ffilter_graph) FreeFilterGraph();
    return 0;
  }
  FreeFilterGraph();
  Flast_vfilters.clear();
  if (AFilters.empty()) return 0;

  lav::FilterGraphPtr graph(lav::avfilter_graph_alloc());
  InOutPtr outputs(lav::avfilter_inout_alloc());
  InOutPtr inputs(lav::avfilter_inout_alloc());
  if (!graph || !outputs || !inputs) return AVERROR(ENOMEM);

  // The picture's own size and format describe what enters the graph.
  AVRational sar = AFrame->sample_aspect_ratio.num ? AFrame->sample_aspect_ratio : st->codecpar->sample_aspect_ratio;
  // A 1920x1080 picture with a 1/90000 time base and SAR 0/1 gives
  // "video_size=1920x1080:pix_fmt=N:time_base=1/90000:pixel_aspect=0/1". The max turns a zero
  // denominator into 1.
  std::string args = Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", AFrame->width,
                            AFrame->height, AFrame->format, st->time_base.num, st->time_base.den, sar.num,
                            std::max(sar.den, 1));
  // The rate is added only when the guess is known; an unknown rate has a zero term.
  AVRational rate = lav::av_guess_frame_rate(FFileHandle, st, nullptr);
  if (rate.num != 0 && rate.den != 0) args += Format(":frame_rate=%d/%d", rate.num, rate.den);

  AVFilterContext* src = nullptr;
  int r = lav::avfilter_graph_create_filter(&src, lav::avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr,
                                            graph.get());
  if (r < 0) {
    GlobalLogger().Log(this, llError, "Cannot create buffer source");
    return r;
  }
  AVFilterContext* sink = nullptr;
  r = lav::avfilter_graph_create_filter(&sink, lav::avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                        graph.get());
  if (r < 0) {
    GlobalLogger().Log(this, llError, "Cannot create buffer sink");
    return r;
  }
  // Pictures leave the graph in the format they entered it.
  const AVPixelFormat formats[] = {static_cast<AVPixelFormat>(AFrame->format)};
  // pix_fmts is a binary option: the byte size of the array tells how many formats it holds, here
  // one.
  r = lav::av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const uint8_t*>(formats), sizeof formats,
                          AV_OPT_SEARCH_CHILDREN);
  if (r < 0) {
    GlobalLogger().Log(this, llError, "Cannot set output pixel format");
    return r;
  }

  // "in" and "out" are the labels the parser joins to the filter text's unlabelled first input and
  // last output.
  outputs->name = lav::av_strdup("in");
  outputs->filter_ctx = src;
  inputs->name = lav::av_strdup("out");
  inputs->filter_ctx = sink;
  // The parse may consume or rewrite both lists, so ownership passes to raw pointers and whatever
  // remains is freed right after.
  AVFilterInOut* in = inputs.release();
  AVFilterInOut* out = outputs.release();
  r = lav::avfilter_graph_parse_ptr(graph.get(), AFilters.c_str(), &in, &out, nullptr);
  lav::avfilter_inout_free(&in);
  lav::avfilter_inout_free(&out);
  if (r < 0) return r;
  r = lav::avfilter_graph_config(graph.get(), nullptr);
  if (r < 0) return r;

  // The unique pointers free a half-built graph on every early return; the graph is kept only
  // after configuration succeeds.
  Ffilter_graph = std::move(graph);
  Fbuffersrc_ctx = src;
  Fbuffersink_ctx = sink;
  Flast_vfilters = AFilters;
  return 0;
}

}  // namespace mevolt
