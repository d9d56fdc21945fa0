// Filter graphs: the simple graph of each encoded stream (its -vf/-af text, or
// a pass-through), built from its description when the transcode starts and
// again whenever the frames entering it change. Filter commands from the
// task's owner are queued here and applied by the conversion thread between
// two steps, never while a graph is filtering or being rebuilt.
#include "mevolt/engine/engine.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

// Frees a pad list that avfilter_graph_parse2 returned once its owner goes out of scope, so every
// early return in build_filtergraph releases both lists.
struct InOutDeleter {
  void operator()(AVFilterInOut* p) const { lav::avfilter_inout_free(&p); }
};
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutDeleter>;

// Pad count for the error message below: "0", "1", or ">1" for two or more.
const char* CountText(int n) { return n == 0 ? "0" : n == 1 ? "1" : ">1"; }

// Walks the linked pad list through next and counts its entries; a null list counts 0.
int CountPads(const AVFilterInOut* AList) {
  int n = 0;
  for (; AList; AList = AList->next) n++;
  return n;
}

// "key=value:key=value" of a dictionary.
std::string OptionsText(const AVDictionary* ADict) {
  std::string text;
  const AVDictionaryEntry* e = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
  // moves to the next one. An empty or null dictionary gives an empty string, and callers then
  // skip the option.
  while ((e = lav::av_dict_get(ADict, "", e, AV_DICT_IGNORE_SUFFIX))) {
    if (!text.empty()) text += ":";
    text += std::string(e->key) + "=" + e->value;
  }
  return text;
}

}  // namespace

// The graph gets one input filter and one output filter, linked both ways. The output stream
// points at its output filter, and the input filter is added to the input stream's list, which can
// hold several. The index is the graph's position in Ffiltergraphs. build_filtergraph treats a
// graph with an empty graph_desc as simple.
TFilterGraph* TCustomFFmpeg::new_simple_filtergraph(TInputStream* ist, TOutputStream* ost) {
  Ffiltergraphs.push_back(std::make_unique<TFilterGraph>());
  TFilterGraph* fg = Ffiltergraphs.back().get();
  fg->index = Fnb_filtergraphs() - 1;

  fg->outputs.push_back(std::make_unique<TOutputFilter>());
  TOutputFilter* ofilter = fg->outputs.back().get();
  ofilter->ost = ost;
  ofilter->graph = fg;
  ost->filter = ofilter;

  fg->inputs.push_back(std::make_unique<TInputFilter>());
  TInputFilter* ifilter = fg->inputs.back().get();
  ifilter->ist = ist;
  ifilter->graph = fg;
  ist->filters.push_back(ifilter);
  return fg;
}

// Linear search of the graph's inputs. True when any input filter reads from ist.
bool TCustomFFmpeg::input_feeds_filtergraph(const TFilterGraph* fg, const TInputStream* ist) const {
  for (const auto& ifilter : fg->inputs)
    if (ifilter->ist == ist) return true;
  return false;
}

// The description is ost->avfilter for a simple graph and graph_desc otherwise. It is parsed, the
// filters the engine owns are added around each open pad, and the graph is configured. A negative
// AVERROR is returned on the first failure.
int TCustomFFmpeg::build_filtergraph(TFilterGraph* fg) {
  const bool simple = fg->graph_desc.empty();
  const std::string& desc = simple ? fg->outputs[0]->ost->avfilter : fg->graph_desc;

  // A rebuild starts from nothing: the old filters and their links go.
  for (auto& ifilter : fg->inputs) ifilter->filter = nullptr;
  for (auto& ofilter : fg->outputs) ofilter->filter = nullptr;
  // The old graph is freed before the new one is allocated.
  fg->graph.reset();
  fg->graph.reset(lav::avfilter_graph_alloc());
  if (!fg->graph) return AVERROR(ENOMEM);

  int ret = 0;
  if (simple) {
    TOutputStream* ost = fg->outputs[0]->ost;
    // These scaler options go to the scale filters that the graph inserts by itself. The string is
    // copied with av_strdup so the graph keeps its own copy.
    const std::string sws = OptionsText(ost->sws_dict);
    if (!sws.empty()) fg->graph->scale_sws_opts = lav::av_strdup(sws.c_str());
    const std::string swr = OptionsText(ost->swr_opts);
    if (!swr.empty()) lav::av_opt_set(fg->graph, "aresample_swr_opts", swr.c_str(), 0);
    // A non-negative -filter_threads value takes priority. Otherwise the encoder's own "threads"
    // option, if any, is used.
    if (Ffilter_nbthreads >= 0)
      lav::av_opt_set_int(fg->graph, "threads", Ffilter_nbthreads, 0);
    else if (const AVDictionaryEntry* t = lav::av_dict_get(ost->encoder_opts, "threads", nullptr, 0))
      lav::av_opt_set(fg->graph, "threads", t->value, 0);
  }
  // With auto conversion off, no format-converting filters are inserted between mismatched pads.
  if (!Fauto_conversion_filters) lav::avfilter_graph_set_auto_convert(fg->graph, AVFILTER_AUTO_CONVERT_NONE);

  AVFilterInOut* raw_in = nullptr;
  AVFilterInOut* raw_out = nullptr;
  ret = lav::avfilter_graph_parse2(fg->graph, desc.c_str(), &raw_in, &raw_out);
  // The lists are wrapped right after the parse, so they are freed on every path, including a
  // failed parse.
  InOutPtr inputs(raw_in), outputs(raw_out);
  if (ret < 0) return ret;

  // Each parsed filter takes its own reference to the hardware device.
  if (Fhw_device_ctx)
    for (unsigned i = 0; i < fg->graph->nb_filters; i++)
      fg->graph->filters[i]->hw_device_ctx = lav::av_buffer_ref(Fhw_device_ctx);

  const int nb_in = CountPads(inputs.get());
  const int nb_out = CountPads(outputs.get());
  // For example, a "split" description has 1 input and 2 outputs, and is reported as "1 input(s)
  // and >1 output(s)".
  if (simple && (nb_in != 1 || nb_out != 1)) {
    GlobalLogger().Log(FSender, llError,
                       "Simple filtergraph \"%s\" was expected to have exactly 1 input and 1 output. However, it had "
                       "%s input(s) and %s output(s). Please adjust, or use a complex filtergraph (-filter_complex) "
                       "instead.",
                       desc, CountText(nb_in), CountText(nb_out));
    return AVERROR(EINVAL);
  }
  // More open pads than prepared filters would index past fg->inputs or fg->outputs in the loops
  // below. Fewer pads are allowed.
  if (nb_in > fg->nb_inputs() || nb_out > fg->nb_outputs()) return AVERROR(EINVAL);

  // The i-th open pad of the parsed list is paired with the i-th prepared filter.
  int i = 0;
  for (AVFilterInOut* cur = inputs.get(); cur; cur = cur->next, i++)
    if ((ret = setup_input_filter(fg, fg->inputs[i].get(), cur)) < 0) return ret;
  i = 0;
  for (AVFilterInOut* cur = outputs.get(); cur; cur = cur->next, i++)
    if ((ret = setup_output_filter(fg, fg->outputs[i].get(), cur)) < 0) return ret;

  if ((ret = lav::avfilter_graph_config(fg->graph, nullptr)) < 0) return ret;
  // Set once the graph has been configured. setup_audio_input reads it so that only the first
  // build starts -async at first_pts 0.
  fg->reconfiguration = 1;

  for (auto& ofilter : fg->outputs) {
    TOutputStream* ost = ofilter->ost;
    // The encoder is checked only after configuration, so a missing encoder still fails the build.
    if (!ost->enc) {
      GlobalLogger().Log(FSender, llError, "Encoder (codec %s) not found for output stream #%d:%d",
                         lav::avcodec_get_name(ost->st->codecpar->codec_id), ost->file_index, ost->index);
      return AVERROR(EINVAL);
    }
    // An open encoder of fixed frame size (a rebuild) takes frames of exactly that size.
    if (ost->enc->type == AVMEDIA_TYPE_AUDIO && ost->is_avcodec_opened &&
        !(ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
      lav::av_buffersink_set_frame_size(ofilter->filter, ost->enc_ctx->frame_size);
  }
  return 0;
}

// A time of -1 marks the command for immediate sending. The lock is needed because the owner
// thread calls this while the conversion thread drains the queue.
bool TCustomFFmpeg::send_filter_command(const std::string& ATarget, const std::string& ACmd,
                                        const std::string& AArg, int AFlags) {
  GlobalLogger().Log(FSender, llVerbose, "Sending filter command target:%s cmd:%s arg:%s flags:%d", ATarget, ACmd, AArg,
                     AFlags);
  // A command without a target or a name is refused and never queued.
  if (ATarget.empty() || ACmd.empty()) return false;
  std::lock_guard lock(FFilterCommandLock);
  FFilterCommands.push_back({ATarget, ACmd, AArg, -1, AFlags});
  return true;
}

bool TCustomFFmpeg::queue_filter_command(const std::string& ATarget, const std::string& ACmd,
                                         const std::string& AArg, double ATime, int AFlags) {
  GlobalLogger().Log(FSender, llVerbose, "Queueing filter command target:%s cmd:%s arg:%s time:%f flags:%d", ATarget,
                     ACmd, AArg, ATime, AFlags);
  // A negative time is refused, since negative times mean "send now" in the queue.
  if (ATarget.empty() || ACmd.empty() || ATime < 0) return false;
  std::lock_guard lock(FFilterCommandLock);
  FFilterCommands.push_back({ATarget, ACmd, AArg, ATime, AFlags});
  return true;
}

// Every command goes to every graph built so far. Graphs whose graph is null, not yet built, are
// skipped.
void TCustomFFmpeg::apply_filter_commands() {
  std::vector<TFilterCommand> commands;
  {
    std::lock_guard lock(FFilterCommandLock);
    // Swapping under the lock empties the queue at once. The commands then run without holding the
    // lock, so callers are not blocked while the graphs handle them.
    commands.swap(FFilterCommands);
  }
  for (const TFilterCommand& c : commands) {
    // An empty argument is passed as null.
    const char* arg = c.arg.empty() ? nullptr : c.arg.c_str();
    for (auto& fg : Ffiltergraphs) {
      if (!fg->graph) continue;
      if (c.time < 0) {
        // Zeroed, so an empty reply leaves response[0] at 0, and the reply is logged only on
        // failure or when there is text.
        char response[4096] = {0};
        const int ret = lav::avfilter_graph_send_command(fg->graph, c.target.c_str(), c.cmd.c_str(), arg, response,
                                                         sizeof response, c.flags);
        if (ret < 0 || response[0])
          GlobalLogger().Log(FSender, llInfo, "Command reply for stream %d: ret:%d response:%s", fg->index, ret,
                             response);
        if (ret < 0)
          GlobalLogger().Log(FSender, llError,
                             ErrorToText(Format("avfilter_graph_send_command() failed for stream %d", fg->index), ret));
      } else {
        // The command is stored in the graph and runs when filtering reaches c.time, in seconds.
        const int ret =
            lav::avfilter_graph_queue_command(fg->graph, c.target.c_str(), c.cmd.c_str(), arg, c.flags, c.time);
        if (ret < 0)
          GlobalLogger().Log(FSender, llError,
                             ErrorToText(Format("Queing command failed with error for stream #%d", fg->index), ret));
      }
    }
  }
}

}  // namespace mevolt
