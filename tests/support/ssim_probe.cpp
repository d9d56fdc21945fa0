// The likeness of two videos as the libraries' ssim and psnr filters measure
// it, for tests that compare two conversions of one source.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// The per-picture values of a filter ("ssim", "psnr") comparing the two
// videos, each picture's AKey handed to AOnValue.
void ComparePictures(const std::string& AReference, const std::string& ADistorted, TCompareTimes ATimes,
                     const char* AFilter, const char* AKey, const std::function<void(const char*)>& AOnValue) {
  fixture_detail::LoadLibraries();
  lav::FilterGraphPtr graph(lav::avfilter_graph_alloc());
  AVFilterContext* sink = nullptr;
  Check(lav::avfilter_graph_create_filter(&sink, lav::avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                          graph.get()),
        "Making the comparing graph's sink");
  // The two videos read by the graph itself, compared picture by picture at
  // equal times: each picture of the distorted video (the filter's first
  // input, whose pictures it steps through) with the reference's picture
  // shown at its time. The other way round, where the distorted pictures'
  // times lie a hair after the reference's (a container's rounding), each
  // reference picture met the distorted picture before its own: a lossless
  // copy of a Matroska clip scored 0.986.
  const char* const times = ATimes == ctFromFirstPicture ? ",setpts=PTS-STARTPTS" : "";
  const std::string description = "movie=" + FilterPath(AReference) + times + ",settb=AVTB[a];movie=" +
                                  FilterPath(ADistorted) + times + ",settb=AVTB[b];[b][a]" + AFilter +
                                  "=shortest=1[out]";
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
  Check(parsed, "Parsing the comparing graph");
  Check(lav::avfilter_graph_config(graph.get(), nullptr), "Configuring the comparing graph");
  lav::FramePtr frame(lav::av_frame_alloc());
  for (;;) {
    const int ret = lav::av_buffersink_get_frame(sink, frame.get());
    if (ret == AVERROR_EOF) break;
    Check(ret, "Reading the comparing graph");
    if (const AVDictionaryEntry* value = lav::av_dict_get(frame->metadata, AKey, nullptr, 0)) AOnValue(value->value);
    lav::av_frame_unref(frame.get());
  }
}

}  // namespace

double MeanSsim(const std::string& AReference, const std::string& ADistorted, TCompareTimes ATimes) {
  double sum = 0.0;
  int64_t count = 0;
  ComparePictures(AReference, ADistorted, ATimes, "ssim", "lavfi.ssim.All", [&](const char* AValue) {
    sum += std::strtod(AValue, nullptr);
    count++;
  });
  if (count == 0) throw std::runtime_error("No picture compared between " + AReference + " and " + ADistorted);
  return sum / static_cast<double>(count);
}

double MeanPsnr(const std::string& AReference, const std::string& ADistorted, TCompareTimes ATimes) {
  // The PSNR of the mean squared error of all pictures: each picture's
  // error as a share of the peak, averaged.
  double sum = 0.0;
  int64_t count = 0;
  ComparePictures(AReference, ADistorted, ATimes, "psnr", "lavfi.psnr.psnr_avg", [&](const char* AValue) {
    const double db = std::strncmp(AValue, "inf", 3) == 0 ? 100.0 : std::strtod(AValue, nullptr);
    sum += std::pow(10.0, -db / 10.0);
    count++;
  });
  if (count == 0) throw std::runtime_error("No picture compared between " + AReference + " and " + ADistorted);
  return -10.0 * std::log10(sum / static_cast<double>(count));
}

}  // namespace mevolt::test
