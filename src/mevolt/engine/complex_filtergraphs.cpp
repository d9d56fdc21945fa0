// Complex filter graphs: probing, binding of inputs and outputs, building.

#include <cstdlib>

#include "mevolt/engine/engine.h"
#include "mevolt/options/ff_options.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

// Frees the node it holds together with every node chained after it through next, since
// avfilter_inout_free walks the whole list; a node must be cut from its list before it gets a
// deleter of its own.
struct InOutDeleter {
  void operator()(AVFilterInOut* p) const { lav::avfilter_inout_free(&p); }
};
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutDeleter>;

// Marks the stream as decoded for a graph and records the graph input it feeds.
void UseStreamForGraph(TFilterGraph* fg, TInputStream* ist) {
  // Clearing discard marks the stream as taken: the unlabelled search in bind_filtergraph_input
  // picks only streams whose discard is still set. Bit 2 of decoding_needed means "decoded for a
  // graph", kept apart from bit 1 (decoded for output), which open_decoder_context tests.
  ist->discard = 0;
  ist->decoding_needed |= 2;
  ist->st->discard = AVDISCARD_NONE;
  fg->inputs.push_back(std::make_unique<TInputFilter>());
  TInputFilter* ifilter = fg->inputs.back().get();
  ifilter->ist = ist;
  ifilter->graph = fg;
  ist->filters.push_back(ifilter);
}

}  // namespace

// A label such as "1:v" gives file index 1 from strtol and leaves ":v", whose colon is skipped so
// that "v" is matched as a stream specifier. A video pad also accepts a subtitle stream.
void TCustomFFmpegOpt::bind_filtergraph_input(TFilterGraph* fg, AVFilterInOut* in) {
  const AVMediaType type = lav::avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx);
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
    RaiseEngineError("Only video and audio filters supported currently.");

  if (in->name) {
    char* rest = nullptr;
    // Base 0 also accepts hexadecimal and octal prefixes; a label without leading digits yields 0
    // with rest at its start, so the whole label is read as a specifier on input 0.
    long file_index = std::strtol(in->name, &rest, 0);
    if (file_index < 0 || file_index >= Fnb_input_files())
      RaiseEngineErrorFmt("Invalid file index %d in filtergraph description %s.", int64_t(file_index), fg->graph_desc);
    if (fg->join_input >= 0) {
      // The inputs of a join are read one after the other: a graph cannot
      // read two of them at once. The join says which input it was copying
      // for.
      if (file_index != 0)
        throw FFmpegException(Format("the graph \"%s\" reads input #%d; a graph of a joined output reads the first "
                                     "input, and each later input in its turn",
                                     fg->graph_desc, int64_t(file_index)));
      // A join's copy names input 0 in its text and is redirected here to the input it was copied
      // for: with join_input 2, "[0:a]" reads input 2.
      file_index = fg->join_input;
    }
    if (*rest == ':') rest++;
    const TInputFile& f = *Finput_files[file_index];
    for (int i = 0; i < f.nb_streams; i++) {
      AVStream* st = f.ctx->streams[i];
      const AVMediaType st_type = st->codecpar->codec_type;
      const bool matches = st_type == type || (type == AVMEDIA_TYPE_VIDEO && st_type == AVMEDIA_TYPE_SUBTITLE);
      // Only the first matching stream is bound, even when the specifier matches several.
      if (matches && check_stream_specifier(f.ctx, st, rest) == 1) {
        UseStreamForGraph(fg, Finput_streams[f.ist_index + i].get());
        return;
      }
    }
    if (fg->join_input >= 0)
      throw FFmpegException(Format("it has no stream for [%s] of the graph \"%s\"", in->name, fg->graph_desc));
    RaiseEngineErrorFmt("Stream specifier \"%s\" in filtergraph description %s matches no streams.", rest,
                        fg->graph_desc);
  }
  // No label: the first stream of the pad's type that nothing uses yet (in
  // a join's copy of a graph, of the input it reads).
  for (auto& ist : Finput_streams) {
    // An unlabelled pad takes the first still-discarded stream with a decoder context of the pad's
    // type, in input-stream order.
    if (fg->join_input >= 0 && ist->file_index != fg->join_input) continue;
    if (ist->dec_ctx && ist->dec_ctx->codec_type == type && ist->discard) {
      UseStreamForGraph(fg, ist.get());
      return;
    }
  }
  RaiseEngineErrorFmt("Cannot find a matching stream for unlabeled input pad %d on filter %s", in->pad_idx,
                      in->filter_ctx->name);
}

// The parsed graph is thrown away when this returns, so fg->graph stays null; only the pads are
// learnt, and build_pending_filtergraphs builds the graph later.
int TCustomFFmpegOpt::probe_complex_filtergraph(TFilterGraph* fg) {
  lav::FilterGraphPtr graph(lav::avfilter_graph_alloc());
  if (!graph) return AVERROR(ENOMEM);
  AVFilterInOut* raw_in = nullptr;
  AVFilterInOut* raw_out = nullptr;
  const int ret = lav::avfilter_graph_parse2(graph.get(), fg->graph_desc.c_str(), &raw_in, &raw_out);
  // Wrapped before ret is checked, so both lists are freed when parsing fails.
  InOutPtr inputs(raw_in), outputs(raw_out);
  if (ret < 0) return ret;
  for (AVFilterInOut* cur = inputs.get(); cur; cur = cur->next) bind_filtergraph_input(fg, cur);
  // Each output pad is kept, detached from the list, until a stream takes it.
  AVFilterInOut* cur = outputs.release();
  while (cur) {
    AVFilterInOut* next = cur->next;
    // Without this cut, freeing one output's node would also free the nodes of the later outputs.
    cur->next = nullptr;
    fg->outputs.push_back(std::make_unique<TOutputFilter>());
    TOutputFilter* ofilter = fg->outputs.back().get();
    ofilter->graph = fg;
    ofilter->out_tmp.reset(cur);
    ofilter->type_ = lav::avfilter_pad_get_type(cur->filter_ctx->output_pads, cur->pad_idx);
    ofilter->name = cur->name ? cur->name : "";
    cur = next;
  }
  return 0;
}

int TCustomFFmpegOpt::probe_all_complex_filtergraphs() {
  for (auto& fg : Ffiltergraphs) {
    // Graphs that are already built or already have pads are skipped, so a later call probes only
    // graphs added since; a graph whose text has no pads at all is parsed again on each call.
    if (fg->graph_desc.empty() || fg->graph || !fg->inputs.empty() || !fg->outputs.empty()) continue;
    const int ret = probe_complex_filtergraph(fg.get());
    if (ret < 0) return ret;
  }
  return 0;
}

TFilterGraph* TCustomFFmpegOpt::join_filtergraph_copy(const TFilterGraph* AOriginal, int AInputIndex) {
  Ffiltergraphs.push_back(std::make_unique<TFilterGraph>());
  TFilterGraph* fg = Ffiltergraphs.back().get();
  fg->index = Fnb_filtergraphs() - 1;
  fg->graph_desc = AOriginal->graph_desc;
  fg->join_input = AInputIndex;
  // Its input pads are bound while it is probed, and at that point join_input already points them
  // at input AInputIndex.
  const int ret = probe_complex_filtergraph(fg);
  if (ret < 0) RaiseEngineError(ErrorToText("Error initializing complex filters", ret));
  if (fg->outputs.size() != AOriginal->outputs.size()) RaiseEngineError("the graph's copy has other outputs");
  return fg;
}

void TCustomFFmpegOpt::drop_filtergraphs_from(int AFirst) {
  while (Fnb_filtergraphs() > AFirst) {
    TFilterGraph* fg = Ffiltergraphs.back().get();
    // Each input stream keeps raw pointers to the graph's input filters; they are removed before
    // the graph is destroyed so that none dangles.
    for (auto& ifilter : fg->inputs) std::erase(ifilter->ist->filters, ifilter.get());
    Ffiltergraphs.pop_back();
  }
}

// Bound outputs are passed over because they have ost set and out_tmp cleared.
TOutputFilter* TCustomFFmpegOpt::find_filtergraph_output(const std::string& ALabel) {
  for (auto& fg : Ffiltergraphs)
    for (auto& ofilter : fg->outputs)
      if (!ofilter->ost && ofilter->out_tmp && ofilter->out_tmp->name && ALabel == ofilter->out_tmp->name)
        return ofilter.get();
  return nullptr;
}

void TCustomFFmpegOpt::bind_filtergraph_output(TOutputFilter* ofilter, TFileOptionContext* o, AVFormatContext* oc) {
  TOutputStream* ost = nullptr;
  switch (ofilter->type_) {
    case AVMEDIA_TYPE_VIDEO:
      ost = NewVideoStream(o, oc, -1);
      break;
    case AVMEDIA_TYPE_AUDIO:
      ost = NewAudioStream(o, oc, -1);
      break;
    default:
      RaiseEngineError("Only video and audio filters are supported currently.");
  }
  // -1: fed by a graph, not by one input stream; open_encoder_context then passes no source stream
  // to carry_duration_hint.
  ost->source_index = -1;
  ost->filter = ofilter;
  ofilter->ost = ost;
  if (ost->stream_copy)
    RaiseEngineErrorFmt(
        "Streamcopy requested for output stream %d:%d, which is fed from a complex filtergraph. "
        "Filtering and streamcopy cannot be used together.",
        ost->file_index, ost->index);
  if (!ost->filters.empty() || !ost->filters_script.empty()) {
    const bool plain = !ost->filters.empty();
    const char* option = plain ? "-vf/-af/-filter" : "-filter_script";
    RaiseEngineErrorFmt(
        "%s \"%s\" was specified through the %s option for output stream %d:%d, which is fed "
        "from a complex filtergraph.\r\n%s and -filter_complex cannot be used together for the "
        "same stream.",
        plain ? "Filtergraph" : "Filtergraph script", plain ? ost->filters : ost->filters_script, option,
        ost->file_index, ost->index, option);
  }
  // The pad's node is no longer needed once a stream is bound to it; freeing it also keeps later
  // label searches from finding this output.
  ofilter->out_tmp.reset();
}

void TCustomFFmpegOpt::bind_unlabelled_filtergraph_outputs(TFileOptionContext* o, AVFormatContext* oc) {
  for (auto& fg : Ffiltergraphs) {
    for (auto& ofilter : fg->outputs) {
      // Only outputs without a label are handled here; labelled ones wait for a -map that names
      // them.
      if (ofilter->ost || !ofilter->out_tmp || ofilter->out_tmp->name) continue;
      switch (ofilter->type_) {
        case AVMEDIA_TYPE_VIDEO:
          o->vn = 1;
          break;
        case AVMEDIA_TYPE_AUDIO:
          o->an = 1;
          break;
        // A subtitle output still reaches bind_filtergraph_output, which raises because it takes
        // only video and audio.
        case AVMEDIA_TYPE_SUBTITLE:
          o->sn = 1;
          break;
        default:
          break;
      }
      bind_filtergraph_output(ofilter.get(), o, oc);
    }
  }
}

int TCustomFFmpegOpt::build_pending_filtergraphs() {
  for (auto& fg : Ffiltergraphs) {
    if (fg->graph || fg->graph_desc.empty()) continue;
    // Stops at the first failure, leaving later graphs unbuilt; a second call resumes with the
    // graphs that still have no graph.
    const int ret = build_filtergraph(fg.get());
    if (ret < 0) return ret;
  }
  return 0;
}

}  // namespace mevolt
