// The likeness of two videos as the libraries' ssim filter measures it, for
// tests that compare two conversions of one source.
#include <cstdlib>
#include <stdexcept>

#include "support/fixture_generator.h"
#include "support/fixture_internal.h"

namespace mevolt::test {

using fixture_detail::Check;

namespace {

// A file name inside a filter description: quoted, its quotes and
// backslashes escaped.
std::string FilterPath(const std::string& APath) {
  std::string quoted = "'";
  for (char c : APath) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

double MeanSsim(const std::string& AReference, const std::string& ADistorted) {
  fixture_detail::LoadLibraries();
  lav::FilterGraphPtr graph(lav::avfilter_graph_alloc());
  AVFilterContext* sink = nullptr;
  Check(lav::avfilter_graph_create_filter(&sink, lav::avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                          graph.get()),
        "Making the ssim graph's sink");
  // The two videos read by the graph itself, compared picture by picture at
  // equal times.
  const std::string description = "movie=" + FilterPath(AReference) + ",setpts=PTS-STARTPTS[a];movie=" +
                                  FilterPath(ADistorted) + ",setpts=PTS-STARTPTS[b];[a][b]ssim=shortest=1[out]";
  // The sink is the graph's open input that the description's [out] ends in.
  AVFilterInOut* inputs = lav::avfilter_inout_alloc();
  inputs->name = lav::av_strdup("out");
  inputs->filter_ctx = sink;
  inputs->pad_idx = 0;
  inputs->next = nullptr;
  AVFilterInOut* outputs = nullptr;
  const int parsed = lav::avfilter_graph_parse_ptr(graph.get(), description.c_str(), &inputs, &outputs, nullptr);
  lav::avfilter_inout_free(&inputs);
  lav::avfilter_inout_free(&outputs);
  Check(parsed, "Parsing the ssim graph");
  Check(lav::avfilter_graph_config(graph.get(), nullptr), "Configuring the ssim graph");
  lav::FramePtr frame(lav::av_frame_alloc());
  double sum = 0.0;
  int64_t count = 0;
  for (;;) {
    const int ret = lav::av_buffersink_get_frame(sink, frame.get());
    if (ret == AVERROR_EOF) break;
    Check(ret, "Reading the ssim graph");
    const AVDictionaryEntry* all = lav::av_dict_get(frame->metadata, "lavfi.ssim.All", nullptr, 0);
    if (all) {
      sum += std::strtod(all->value, nullptr);
      count++;
    }
    lav::av_frame_unref(frame.get());
  }
  if (count == 0) throw std::runtime_error("No picture compared between " + AReference + " and " + ADistorted);
  return sum / static_cast<double>(count);
}

}  // namespace mevolt::test
