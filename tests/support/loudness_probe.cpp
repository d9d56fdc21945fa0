// The loudness of a file as the libraries' own meter reads it, for tests that
// check a normalised output.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "mevolt/runtime/format.h"
#include "support/fixture_generator.h"
#include "support/fixture_internal.h"

extern "C" {
#include <libavfilter/buffersrc.h>
}

namespace mevolt::test {

using fixture_detail::Check;

// For -23 LUFS and 2 channels: 10^(-22.309/10) ≈ 0.005877, times 2 and divided by 2 gives
// 0.005877, and its square root is an amplitude of about 0.0767.
double ToneAmplitude(double ALufs, int AChannels) {
  // Loudness = -0.691 + 10 log10(sum of the channels' mean squares), and a
  // sine's mean square is half its amplitude squared.
  return std::sqrt(2.0 * std::pow(10.0, (ALufs + 0.691) / 10.0) / AChannels);
}

namespace {

// A missing key gives ADefault; text that strtod cannot read gives 0.
double MetadataNumber(const AVFrame* AFrame, const char* AKey, double ADefault) {
  const AVDictionaryEntry* entry = lav::av_dict_get(AFrame->metadata, AKey, nullptr, 0);
  return entry ? std::strtod(entry->value, nullptr) : ADefault;
}

// abuffer -> ebur128 -> abuffersink, made for the first frame's format.
class TMeter {
 public:
  // The graph is built from the first frame, so later frames must share its format. KEEP_REF
  // leaves the caller's frame as it was for ForEachFrame to unreference. Draining after each push
  // keeps output from piling up in the sink.
  void Push(const AVFrame* AFrame) {
    if (!FGraph) Build(AFrame);
    Check(lav::av_buffersrc_add_frame_flags(FSource, const_cast<AVFrame*>(AFrame), AV_BUFFERSRC_FLAG_KEEP_REF),
          "Feeding the meter");
    Drain();
  }
  // A null frame ends the input, so apad and ebur128 flush and the final integrated value reaches
  // the sink. Without any Push, it throws.
  LoudnessSummary Finish() {
    if (!FGraph) throw std::runtime_error("No audio to measure");
    Check(lav::av_buffersrc_add_frame_flags(FSource, nullptr, 0), "Ending the meter's input");
    Drain();
    return FResult;
  }

 private:
  void Build(const AVFrame* AFrame) {
    FGraph.reset(lav::avfilter_graph_alloc());
    char layout[128] = "";
    lav::av_channel_layout_describe(&AFrame->ch_layout, layout, sizeof(layout));
    // A time base of one over the sample rate makes timestamps count samples; 48000 Hz gives
    // time_base=1/48000.
    const std::string args = Format("time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s",
                                    AFrame->sample_rate, AFrame->sample_rate,
                                    lav::av_get_sample_fmt_name(AVSampleFormat(AFrame->format)), layout);
    AVFilterContext* pad = nullptr;
    AVFilterContext* meter = nullptr;
    Check(lav::avfilter_graph_create_filter(&FSource, lav::avfilter_get_by_name("abuffer"), "in", args.c_str(),
                                            nullptr, FGraph.get()),
          "Making the meter's source");
    // The meter reads nothing of a clip shorter than its 400 ms window:
    // silence after the clip fills the window.
    Check(lav::avfilter_graph_create_filter(&pad, lav::avfilter_get_by_name("apad"), "pad", "whole_dur=0.4", nullptr,
                                            FGraph.get()),
          "Making the meter's padding");
    // metadata=1 makes ebur128 attach its lavfi.r128 readings to each frame it passes on;
    // peak=true adds the true peak.
    Check(lav::avfilter_graph_create_filter(&meter, lav::avfilter_get_by_name("ebur128"), "meter",
                                            "peak=true:metadata=1", nullptr, FGraph.get()),
          "Making the meter");
    Check(lav::avfilter_graph_create_filter(&FSink, lav::avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                            FGraph.get()),
          "Making the meter's sink");
    Check(lav::avfilter_link(FSource, 0, pad, 0), "Linking the meter");
    Check(lav::avfilter_link(pad, 0, meter, 0), "Linking the meter");
    Check(lav::avfilter_link(meter, 0, FSink, 0), "Linking the meter");
    Check(lav::avfilter_graph_config(FGraph.get(), nullptr), "Configuring the meter");
  }

  void Drain() {
    lav::FramePtr frame(lav::av_frame_alloc());
    while (lav::av_buffersink_get_frame(FSink, frame.get()) >= 0) {
      // Each frame that carries lavfi.r128.I overwrites the value, and frames without it keep the
      // last one, so after Finish it holds the last reading the meter gave.
      FResult.integrated = MetadataNumber(frame.get(), "lavfi.r128.I", FResult.integrated);
      const double peak = MetadataNumber(frame.get(), "lavfi.r128.true_peak", 0.0);
      // The true peak is linear and is turned into dB (0.5 gives about -6.02). Values at or below
      // 0 are skipped because log10 is undefined there.
      if (peak > 0.0) FResult.true_peak = std::max(FResult.true_peak, 20.0 * std::log10(peak));
      lav::av_frame_unref(frame.get());
    }
  }

  lav::FilterGraphPtr FGraph;
  AVFilterContext* FSource = nullptr;  // owned by FGraph
  AVFilterContext* FSink = nullptr;    // owned by FGraph
  LoudnessSummary FResult;
};

}  // namespace

LoudnessSummary ProbeLoudness(const std::string& APath) {
  TMeter meter;
  // Each decoded audio frame goes into the meter. A file without the audio stream ForEachFrame
  // looks for throws before Finish.
  ForEachFrame(APath, AVMEDIA_TYPE_AUDIO, [&meter](const AVFrame& AFrame) { meter.Push(&AFrame); });
  return meter.Finish();
}

}  // namespace mevolt::test
