// Join mode: every input after the first gets a group of output streams that
// mirror the real ones (group 0) and a pseudo output file sharing the real
// muxer. A copy shares the holders of its group-0 stream's encoder context,
// encoder options, dictionaries, bitstream filters and pass log file, and a
// pseudo file those of output file 0's muxer context and options: each object
// goes with the last record that shares it.
#include <algorithm>
#include <cstring>
#include <map>

#include "mevolt/engine/engine_opt.h"
#include "mevolt/engine/open_helpers.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

bool TCustomFFmpegOpt::BindCopy(int AFirstCopy, int ASource, TInputStream* ASync) {
  TInputStream* ist = Finput_streams[ASource].get();
  const AVMediaType type = ist->st->codecpar->codec_type;
  for (int k = AFirstCopy; k < Fnb_output_streams(); k++) {
    TOutputStream* copy = Foutput_streams[k].get();
    if (copy->source_index != -1 || copy->filter || copy->st->codecpar->codec_type != type) continue;
    copy->source_index = ASource;
    copy->sync_ist = ASync ? ASync : ist;
    ist->discard = 0;
    ist->st->discard = static_cast<AVDiscard>(ist->user_set_discard);
    return true;
  }
  return false;
}

int TCustomFFmpegOpt::SameStreamOf(const TStreamMapEntry& AMap, int AInputIndex) {
  const TInputFile& in = *Finput_files[AInputIndex];
  int32_t matches = 0;
  for (int j = 0; j < in.nb_streams; j++) {
    if (check_stream_specifier(in.ctx, in.ctx->streams[j], AMap.specifier.c_str()) <= 0) continue;
    if (matches++ == AMap.match) return in.ist_index + j;
  }
  return -1;
}

bool TCustomFFmpegOpt::BindGraphCopies(int AFirstCopy, int AInputIndex) {
  const int n = Fnb_output_streams_join;
  // One copy of each graph per input, whichever of its outputs come first.
  std::map<const TFilterGraph*, TFilterGraph*> copies;
  try {
    for (int k = 0; k < n; k++) {
      const TOutputFilter* fed_by = Foutput_streams[k]->filter;
      if (!fed_by || fed_by->graph->graph_desc.empty()) continue;
      const TFilterGraph* original = fed_by->graph;
      TFilterGraph*& own = copies[original];
      if (!own) own = join_filtergraph_copy(original, AInputIndex);
      size_t pad = 0;
      while (original->outputs[pad].get() != fed_by) pad++;
      TOutputFilter* ofilter = own->outputs[pad].get();
      TOutputStream* copy = Foutput_streams[AFirstCopy + k].get();
      ofilter->ost = copy;
      ofilter->out_tmp.reset();
      copy->filter = ofilter;
    }
  } catch (const FFmpegException& e) {
    FLastErrMsg = Format("Cannot join \"%s\": %s", LibStringToText(Finput_files[AInputIndex]->ctx->url), e.what());
    return false;
  }
  return true;
}

int TCustomFFmpegOpt::JoinAddInput(TFileOptionContext* optctx, int AInputIndex) {
  TFileOptionContext* o = optctx;
  TOutputFile& of0 = *Foutput_files[0];
  AVFormatContext* oc = of0.ctx;
  const int n = static_cast<int>(oc->nb_streams);
  const int first_copy = Fnb_output_streams();
  const int pseudo_file = Fnb_output_files();

  for (int k = 0; k < n; k++) {
    // The copy shares group 0's library objects; what the run creates per
    // stream is the copy's own.
    const TOutputStreamCommon& group0_stream = *Foutput_streams[k];
    auto copy = std::make_unique<TOutputStream>(group0_stream);
    copy->file_index = pseudo_file;
    copy->source_index = -1;
    copy->sync_ist = nullptr;
    copy->filter = nullptr;
    Foutput_streams.push_back(std::move(copy));
  }

  const TInputFile& in = *Finput_files[AInputIndex];
  const int first = in.ist_index;
  const int last = in.ist_index + in.nb_streams - 1;
  const std::string name = LibStringToText(in.ctx->url);
  const std::string first_name = LibStringToText(Finput_files[0]->ctx->url);
  // A stream of this input that the first input has no counterpart for would
  // be dropped without a word.
  auto bind = [&](int ASource, TInputStream* ASync) {
    if (BindCopy(first_copy, ASource, ASync)) return true;
    const AVStream* st = Finput_streams[ASource]->st;
    FLastErrMsg = Format("Cannot join \"%s\": its %s stream #%d:%d has no counterpart in \"%s\", the first input",
                         name, lav::av_get_media_type_string(st->codecpar->codec_type), AInputIndex, st->index,
                         first_name);
    return false;
  };
  if (!BindGraphCopies(first_copy, AInputIndex)) return -1;
  if (o->map_list.empty()) {
    if (!o->vn && lav::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_VIDEO) != AV_CODEC_ID_NONE) {
      int idx = ChooseBestVideo(oc, first, last);
      if (idx >= 0 && !bind(idx, nullptr)) return -1;
    }
    if (!o->an && lav::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_AUDIO) != AV_CODEC_ID_NONE) {
      int idx = ChooseBestAudio(first, last);
      if (idx >= 0 && !bind(idx, nullptr)) return -1;
    }
    if (!o->sn && lav::avcodec_find_encoder(oc->oformat->subtitle_codec)) {
      for (int i = first; i <= last; i++) {
        if (Finput_streams[i]->st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
        BindCopy(first_copy, i, nullptr);
        break;
      }
    }
    if (!o->dn) {
      // The copy of a data stream is bound directly: creating a data output
      // stream here would shift the group layout.
      int idx = ChooseFirstData(oc, first, last);
      if (idx >= 0) BindCopy(first_copy, idx, nullptr);
    }
  } else {
    // Maps that name this input choose its streams. Without one, the maps of
    // the first input take the same streams of this one, as they would in a
    // conversion of this input alone.
    const bool named = std::any_of(o->map_list.begin(), o->map_list.end(), [AInputIndex](const TStreamMapEntry& m) {
      return !m.disabled && m.linklabel.empty() && m.file_index == AInputIndex;
    });
    for (const TStreamMapEntry& m : o->map_list) {
      if (m.disabled || !m.linklabel.empty() || m.file_index != (named ? AInputIndex : 0)) continue;
      const int source = named ? first + m.stream_index : SameStreamOf(m, AInputIndex);
      if (source < 0) {
        const std::string map = m.specifier.empty() ? "0" : "0:" + m.specifier;
        FLastErrMsg = Format("Cannot join \"%s\": it has no stream for -map %s, which takes stream #0:%d of \"%s\"",
                             name, map, m.stream_index, first_name);
        return -1;
      }
      const AVMediaType type = Finput_streams[source]->st->codecpar->codec_type;
      if ((type == AVMEDIA_TYPE_VIDEO && o->vn) || (type == AVMEDIA_TYPE_AUDIO && o->an) ||
          (type == AVMEDIA_TYPE_SUBTITLE && o->sn) || (type == AVMEDIA_TYPE_DATA && o->dn))
        continue;
      if (type == AVMEDIA_TYPE_UNKNOWN && !Fcopy_unknown_streams) continue;
      if (type < AVMEDIA_TYPE_UNKNOWN || type >= AVMEDIA_TYPE_NB) {
        FLastErrMsg = Format("Cannot map stream #%d:%d - unsupported type.", AInputIndex, source - first);
        return -1;
      }
      TInputStream* sync =
          named ? Finput_streams[Finput_files[m.sync_file_index]->ist_index + m.sync_stream_index].get() : nullptr;
      if (!bind(source, sync)) return -1;
    }
  }

  for (int k = first_copy; k < Fnb_output_streams(); k++) {
    const TOutputStream& copy = *Foutput_streams[k];
    if (copy.source_index < 0 && !copy.filter) {
      FLastErrMsg = Format("Cannot join files with different streams state: \"%s\" has no %s stream for output "
                           "stream #0:%d",
                           name, lav::av_get_media_type_string(copy.st->codecpar->codec_type), k - first_copy);
      return -1;
    }
    // Packets copied into one stream must be of one kind: another codec or
    // other parameters would not decode.
    if (!copy.stream_copy) continue;
    const TOutputStream& group0 = *Foutput_streams[k - first_copy];
    if (group0.source_index < 0) continue;
    const AVCodecParameters* a = Finput_streams[group0.source_index]->st->codecpar;
    const AVCodecParameters* b = Finput_streams[copy.source_index]->st->codecpar;
    std::string differs;
    if (a->codec_id != b->codec_id)
      differs = Format("codec %s, not %s", lav::avcodec_get_name(b->codec_id), lav::avcodec_get_name(a->codec_id));
    else if (a->codec_type == AVMEDIA_TYPE_VIDEO && (a->width != b->width || a->height != b->height))
      differs = Format("size %dx%d, not %dx%d", b->width, b->height, a->width, a->height);
    else if (a->format != b->format)
      differs = "another pixel or sample format";
    else if (a->codec_type == AVMEDIA_TYPE_AUDIO &&
             (a->sample_rate != b->sample_rate || a->ch_layout.nb_channels != b->ch_layout.nb_channels))
      differs = Format("%d Hz with %d channels, not %d Hz with %d", b->sample_rate, b->ch_layout.nb_channels,
                       a->sample_rate, a->ch_layout.nb_channels);
    else if (a->extradata_size != b->extradata_size ||
             (a->extradata_size > 0 && std::memcmp(a->extradata, b->extradata, a->extradata_size) != 0))
      differs = "other codec parameters";
    if (differs.empty()) continue;
    const AVStream* st = Finput_streams[copy.source_index]->st;
    FLastErrMsg = Format("Cannot join \"%s\" by copying: its %s stream #%d:%d differs from the one of \"%s\" "
                         "(%s); convert it instead of copying",
                         name, lav::av_get_media_type_string(b->codec_type), AInputIndex, st->index, first_name,
                         differs);
    return -1;
  }
  for (int k = first_copy; k < Fnb_output_streams(); k++) {
    TOutputStream* copy = Foutput_streams[k].get();
    copy->encoding_needed = !copy->stream_copy;
    // A graph's copy has marked the streams it decodes itself.
    if (copy->encoding_needed && copy->source_index >= 0) Finput_streams[copy->source_index]->decoding_needed |= 1;
  }

  auto pseudo = std::make_unique<TOutputFile>(of0);
  pseudo->ost_index = Fnb_output_streams() - n;
  Foutput_files.push_back(std::move(pseudo));
  return pseudo_file;
}

int TCustomFFmpegOpt::JoinSetup(TFileOptionContext* optctx) {
  Fnb_output_streams_join = static_cast<int32_t>(Foutput_files[0]->ctx->nb_streams);
  const int graphs = Fnb_filtergraphs();
  for (int i = 1; i < Fnb_input_files(); i++) {
    if (JoinAddInput(optctx, i) >= 0) continue;

    // Undo the whole output.
    drop_filtergraphs_from(graphs);
    Foutput_files.clear();
    Foutput_streams.clear();
    Fnb_output_streams_join = 0;
    return -1;
  }

  // The graphs' copies are built as the graphs were, once bound.
  if (const int built = build_pending_filtergraphs(); built < 0) {
    FLastErrMsg = ErrorToText("Error configuring complex filters", built);
    drop_filtergraphs_from(graphs);
    Foutput_files.clear();
    Foutput_streams.clear();
    Fnb_output_streams_join = 0;
    return -1;
  }

  UpdateTotalDuration(TDurationEvent::InputsJoined);
  return 0;
}

}  // namespace mevolt
