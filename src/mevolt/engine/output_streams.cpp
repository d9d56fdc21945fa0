// Creating output streams: the muxer's stream, the record with its encoder or
// stream-copy choice, the encoder context and the per-stream output options.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "mevolt/engine/engine_opt.h"
#include "mevolt/engine/open_helpers.h"
#include "mevolt/engine/pass_logs.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/read_file_text.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

// Checks each comma-separated item's name before any '='. For example,
// "h264_mp4toannexb,noise=amount=1" checks "h264_mp4toannexb" and then "noise"; the first unknown
// name throws.
void TCustomFFmpegOpt::CheckBitstreamFilterNames(const std::string& AList) {
  size_t start = 0;
  while (start <= AList.size()) {
    size_t comma = AList.find(',', start);
    if (comma == std::string::npos) comma = AList.size();
    const std::string item = AList.substr(start, comma - start);
    const std::string name = item.substr(0, item.find('='));
    if (!lav::av_bsf_get_by_name(name.c_str())) RaiseEngineErrorFmt("Unknown bitstream filter \"%s\"", name);
    start = comma + 1;
  }
}

// Sets either stream_copy or an encoder and codec id from the matching -c value. With -c "copy" no
// encoder is looked up here.
void TCustomFFmpegOpt::ChooseEncoder(TFileOptionContext* optctx, AVFormatContext* oc, TOutputStream* ost) {
  const AVMediaType type = ost->st->codecpar->codec_type;
  std::string name;
  MatchStreamOption(optctx, optctx->c_list, oc, ost->st, name);
  if (name.empty()) {
    // The muxer's usual codec for this kind of stream; without an encoder the
    // transcoder reports it when it starts.
    ost->st->codecpar->codec_id = lav::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type);
    ost->enc = lav::avcodec_find_encoder(ost->st->codecpar->codec_id);
  } else if (name == "copy") {
    ost->stream_copy = 1;
  } else {
    // An unknown or mismatched name is handled inside FindCodecByName; the codec id is then taken
    // from the encoder found.
    ost->enc = FindCodecByName(name, type, true);
    ost->st->codecpar->codec_id = ost->enc->id;
  }
}

// Creates the muxer stream and the engine's record for it, then applies the per-stream options
// that are common to every media type.
TOutputStream* TCustomFFmpegOpt::NewOutputStream(TFileOptionContext* optctx, AVFormatContext* oc, int ASourceIndex,
                                                 AVMediaType AType) {
  TOptionGroup& g = *optctx->group;
  AVStream* st = lav::avformat_new_stream(oc, nullptr);
  if (!st) RaiseEngineError("Could not alloc stream.");
  const int idx = static_cast<int>(oc->nb_streams) - 1;
  // The n-th stream of the file takes the n-th -streamid value when there is one.
  if (idx < static_cast<int>(optctx->streamid_list.size())) st->id = optctx->streamid_list[idx];

  Foutput_streams.push_back(std::make_unique<TOutputStream>());
  TOutputStream* ost = Foutput_streams.back().get();
  // The owning file is the last one registered, so this must only run during an opening after
  // Register.
  ost->file_index = Fnb_output_files() - 1;
  ost->index = idx;
  ost->st = st;
  // The source stays -1 while the options are matched and is set at the end.
  ost->source_index = -1;
  st->codecpar->codec_type = AType;

  ChooseEncoder(optctx, oc, ost);
  // An encoding context is allocated even for stream copy, where ost->enc may be null, so later
  // option setting always has a context.
  ost->enc_ctx.reset(lav::avcodec_alloc_context3(ost->enc));
  if (!ost->enc_ctx) RaiseEngineError("Error allocating the encoding context.");
  ost->enc_ctx->codec_type = AType;
  if (optctx->bitexact) ost->enc_ctx->flags |= AV_CODEC_FLAG_BITEXACT;

  ost->encoder_opts.reset(
      CodecOptionsForStream(g.codec_opts, ost->enc ? ost->enc->id : AV_CODEC_ID_NONE, oc, st, ost->enc));
  ost->is_filter_codec_opts = 1;

  ost->max_frames = INT64_MAX;
  MatchStreamOption(optctx, optctx->frames_list, oc, st, ost->max_frames);
  // The warning about an -frames without a specifier on non-video streams is given once per
  // engine.
  if (AType != AVMEDIA_TYPE_VIDEO && !Fwarned_unspecific_frames) {
    for (const auto& f : optctx->frames_list) {
      if (f.specifier.empty()) {
        GlobalLogger().Log(FSender, llWarning, "Applying unspecific -frames to non video streams, maybe you meant -vframes ?");
        Fwarned_unspecific_frames = true;
        break;
      }
    }
  }

  ost->copy_prior_start = -1;
  MatchStreamOption(optctx, optctx->copypriorss_list, oc, st, ost->copy_prior_start);

  std::string bsfs;
  MatchStreamOption(optctx, optctx->bsf_list, oc, st, bsfs);
  if (!bsfs.empty()) {
    CheckBitstreamFilterNames(bsfs);
    // The chain's input parameters are set, and the chain initialised, when the
    // stream's parameters are final (transcode start).
    int ret = lav::av_bsf_list_parse_str(bsfs.c_str(), lav::InOut(ost->bsf_ctx));
    if (ret < 0) RaiseEngineError(ErrorToText(Format("Error parsing bitstream filter sequence \"%s\"", bsfs), ret));
  }

  std::string codec_tag;
  MatchStreamOption(optctx, optctx->tag_list, oc, st, codec_tag);
  if (!codec_tag.empty()) {
    // The tag from -tag goes into both the encoder context and the muxer's parameters, so it is
    // used for both encoding and copying.
    const uint32_t tag = CodecTagFromText(codec_tag);
    ost->enc_ctx->codec_tag = tag;
    st->codecpar->codec_tag = tag;
  }

  double qscale = -1;
  MatchStreamOption(optctx, optctx->q_list, oc, st, qscale);
  if (qscale >= 0) {
    ost->enc_ctx->flags |= AV_CODEC_FLAG_QSCALE;
    // The -q value is scaled by FF_QP2LAMBDA and truncated, and AV_CODEC_FLAG_QSCALE selects
    // fixed-quality mode. A negative value, the default, leaves both unset.
    ost->enc_ctx->global_quality = static_cast<int>(std::trunc(FF_QP2LAMBDA * qscale));
  }

  MatchStreamOption(optctx, optctx->disposition_list, oc, st, ost->disposition);

  if (oc->oformat->flags & AVFMT_GLOBALHEADER) ost->enc_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  lav::av_dict_copy(lav::InOut(ost->sws_dict), g.sws_dict, 0);
  lav::av_dict_copy(lav::InOut(ost->swr_opts), g.swr_opts, 0);
  lav::av_dict_copy(lav::InOut(ost->resample_opts), g.resample_opts, 0);
  // For encoders with exactly 24 bits per sample, the resampler is told to produce 24-bit output.
  if (ost->enc && lav::av_get_exact_bits_per_sample(ost->enc->id) == 24)
    lav::av_dict_set(lav::InOut(ost->swr_opts), "output_sample_bits", "24", 0);

  ost->source_index = ASourceIndex;
  if (ASourceIndex >= 0) {
    TInputStream* ist = Finput_streams[ASourceIndex].get();
    ost->sync_ist = ist;
    // A mapped input stream is no longer discarded; its demuxer stream's discard goes back to the
    // user's -discard value.
    ist->discard = 0;
    ist->st->discard = static_cast<AVDiscard>(ist->user_set_discard);
  }
  ost->last_mux_dts = AV_NOPTS_VALUE;
  return ost;
}

// Reads 64 comma-separated coefficients with atoi. A missing comma before the 64th value throws
// with the coefficient's index, and anything after the 64th is ignored.
void TCustomFFmpegOpt::ParseMatrix(uint16_t* ADest, const std::string& AText) {
  const char* p = AText.c_str();
  for (int i = 0; i < 64; i++) {
    ADest[i] = static_cast<uint16_t>(std::atoi(p));
    if (i == 63) break;
    p = std::strchr(p, ',');
    if (!p) RaiseEngineErrorFmt("Syntax error in matrix \"%s\" at coeff %d", AText, i);
    p++;
  }
}

// Throws when a stream-copied stream has -filter or -filter_script. The plain filter text is named
// in the message in preference to the script.
void TCustomFFmpegOpt::CheckStreamcopyFilters(AVMediaType AType, TOutputStream* ost) {
  if (ost->filters.empty() && ost->filters_script.empty()) return;
  const bool plain = !ost->filters.empty();
  RaiseEngineErrorFmt(
      "%s \"%s\" was defined for %s output stream %d:%d but codec copy was selected.\r\n"
      "Filtering and streamcopy cannot be used together.",
      plain ? "Filtergraph" : "Filtergraph script", plain ? ost->filters : ost->filters_script,
      lav::av_get_media_type_string(AType), ost->file_index, ost->index);
}

std::string TCustomFFmpegOpt::get_ost_filters(TFileOptionContext* optctx, AVFormatContext* oc, TOutputStream* ost) {
  if (!ost->filters_script.empty() && !ost->filters.empty())
    RaiseEngineErrorFmt("Both -filter and -filter_script set for output stream #%d:%d.", ost->file_index, ost->index);
  if (!ost->filters_script.empty()) {
    // The script file's whole text is used as the filtergraph, and a read failure throws.
    std::optional<std::string> text = ReadFileText(ost->filters_script);
    if (!text) RaiseEngineError("get_ost_filters() failed");
    return *text;
  }
  if (!ost->filters.empty()) return ost->filters;
  // Without a filter, a passthrough graph is used: "null" for video and "anull" for the rest.
  return ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "null" : "anull";
}

void TCustomFFmpegOpt::ParseRcOverride(AVCodecContext* enc, const std::string& AText) {
  size_t start = 0;
  int count = 0;
  while (start < AText.size()) {
    size_t slash = AText.find('/', start);
    if (slash == std::string::npos) slash = AText.size();
    const std::string item = AText.substr(start, slash - start);
    int first = 0, last = 0, q = 0;
    if (std::sscanf(item.c_str(), "%d,%d,%d", &first, &last, &q) != 3) RaiseEngineError("error parsing rc_override");
    // The array grows by one entry for each item, and the count is stored as each entry is added.
    void* grown = lav::av_realloc_array(enc->rc_override, count + 1, sizeof(RcOverride));
    if (!grown) RaiseEngineError("Could not (re)allocate memory for rc_override.");
    enc->rc_override = static_cast<RcOverride*>(grown);
    RcOverride& r = enc->rc_override[count++];
    enc->rc_override_count = count;
    r.start_frame = first;
    r.end_frame = last;
    if (q > 0) {
      r.qscale = q;
      r.quality_factor = 1.0f;
    } else {
      r.qscale = 0;
      r.quality_factor = -q / 100.0f;
    }
    start = slash + 1;
  }
}

uint16_t* TCustomFFmpegOpt::NewMatrix(uint16_t*& ASlot, const char* AFailure) {
  // 64 zeroed entries are stored in the encoder's slot before parsing, so the context holds the
  // matrix even if parsing throws.
  ASlot = static_cast<uint16_t*>(lav::av_mallocz(sizeof(uint16_t) * 64));
  if (!ASlot) RaiseEngineError(AFailure);
  return ASlot;
}

void TCustomFFmpegOpt::SetupVideoEncoding(TFileOptionContext* o, AVFormatContext* oc, TOutputStream* ost) {
  AVStream* st = ost->st;
  AVCodecContext* enc = ost->enc_ctx;

  std::string size;
  MatchStreamOption(o, o->s_list, oc, st, size);
  if (!size.empty() && lav::av_parse_video_size(&enc->width, &enc->height, size.c_str()) < 0)
    RaiseEngineErrorFmt("Invalid frame size: %s.", size);
  enc->bits_per_raw_sample = Fframe_bits_per_raw_sample;

  std::string pix_fmt;
  MatchStreamOption(o, o->pix_fmt_list, oc, st, pix_fmt);
  // A leading '+' sets keep_pix_fmt and is removed. For example, "+yuv420p" keeps the format and
  // then requests yuv420p.
  if (!pix_fmt.empty() && pix_fmt[0] == '+') {
    ost->keep_pix_fmt = 1;
    pix_fmt.erase(0, 1);
  }
  if (!pix_fmt.empty()) {
    enc->pix_fmt = lav::av_get_pix_fmt(pix_fmt.c_str());
    if (enc->pix_fmt == AV_PIX_FMT_NONE) RaiseEngineErrorFmt("Unknown pixel format requested: %s.", pix_fmt);
  }
  st->sample_aspect_ratio = enc->sample_aspect_ratio;
  if (Fintra_only) enc->gop_size = 0;

  std::string matrix;
  MatchStreamOption(o, o->intra_matrix_list, oc, st, matrix);
  if (!matrix.empty()) ParseMatrix(NewMatrix(enc->intra_matrix, "Could not allocate memory for intra matrix."), matrix);
  matrix.clear();
  MatchStreamOption(o, o->chroma_intra_matrix_list, oc, st, matrix);
  if (!matrix.empty())
    ParseMatrix(NewMatrix(enc->chroma_intra_matrix, "Could not allocate memory for intra matrix."), matrix);
  matrix.clear();
  MatchStreamOption(o, o->inter_matrix_list, oc, st, matrix);
  if (!matrix.empty()) ParseMatrix(NewMatrix(enc->inter_matrix, "Could not allocate memory for inter matrix."), matrix);

  std::string rc_override;
  MatchStreamOption(o, o->rc_override_list, oc, st, rc_override);
  if (!rc_override.empty()) ParseRcOverride(enc, rc_override);

  if (Fdo_psnr) enc->flags |= AV_CODEC_FLAG_PSNR;

  // -pass is a bit mask: 1 sets pass 1 and 2 sets pass 2, so 3 sets both, and each flag is also
  // appended to the encoder options.
  int32_t do_pass = 0;
  MatchStreamOption(o, o->pass_list, oc, st, do_pass);
  if (do_pass & 1) {
    enc->flags |= AV_CODEC_FLAG_PASS1;
    lav::av_dict_set(lav::InOut(ost->encoder_opts), "flags", "+pass1", AV_DICT_APPEND);
  }
  if (do_pass & 2) {
    enc->flags |= AV_CODEC_FLAG_PASS2;
    lav::av_dict_set(lav::InOut(ost->encoder_opts), "flags", "+pass2", AV_DICT_APPEND);
  }
  MatchStreamOption(o, o->passlogfile_list, oc, st, ost->logfile_prefix);

  if (do_pass) {
    // Named after the stream's place in the engine, so that two encoded
    // streams never share one statistics file, and by default after the
    // input it encodes, so that tasks encoding other inputs never do either.
    const int ost_position = Fnb_output_streams() - 1;
    std::string prefix = ost->logfile_prefix;
    if (prefix.empty()) {
      int file = 0;
      if (ost->source_index >= 0 && ost->source_index < Fnb_input_streams())
        file = Finput_streams[ost->source_index]->file_index;
      const AVFormatContext* ic = file < Fnb_input_files() ? Finput_files[file]->ctx.get() : nullptr;
      // With no -passlogfile, the prefix comes from the source's input url, or from an empty name
      // when there is no input.
      prefix = DefaultPassLogPrefix(ic && ic->url ? ic->url : "");
    }
    // For example, prefix "p" and engine stream 2 give "p-2.log".
    const std::string logname = Format("%s-%d.log", prefix, ost_position);
    ost->logfile_name = logname;
    // The other encoders' logs are opened when the run starts
    // (open_pass_logs): pass 1 may be an earlier task of the same batch.
    if (ost->enc && std::strcmp(ost->enc->name, "libx264") == 0)
      lav::av_dict_set(lav::InOut(ost->encoder_opts), "stats", logname.c_str(), AV_DICT_DONT_OVERWRITE);
  }

  MatchStreamOption(o, o->force_key_frames_list, oc, st, ost->forced_keyframes);
  MatchStreamOption(o, o->force_fps_list, oc, st, ost->force_fps);
  // -1 means no -top value; a matched value replaces it.
  ost->top_field_first = -1;
  MatchStreamOption(o, o->top_list, oc, st, ost->top_field_first);
  ost->avfilter = get_ost_filters(o, oc, ost);
}

TOutputStream* TCustomFFmpegOpt::NewVideoStream(TFileOptionContext* optctx, AVFormatContext* oc, int ASourceIndex) {
  TOutputStream* ost = NewOutputStream(optctx, oc, ASourceIndex, AVMEDIA_TYPE_VIDEO);
  AVStream* st = ost->st;

  std::string rate;
  MatchStreamOption(optctx, optctx->r_list, oc, st, rate);
  if (!rate.empty() && lav::av_parse_video_rate(&ost->frame_rate, rate.c_str()) < 0)
    RaiseEngineErrorFmt("Invalid framerate value: %s", rate);
  // -r with -vsync 0 only logs an error and does not stop the opening.
  if (!rate.empty() && Fvideo_sync_method == 0)
    GlobalLogger().Log(FSender, llError, "Using -vsync 0 and -r can produce invalid output files");

  std::string aspect;
  MatchStreamOption(optctx, optctx->aspect_list, oc, st, aspect);
  if (!aspect.empty()) {
    AVRational q{0, 0};
    // Parsed with a maximum of 255 for numerator and denominator; a ratio that is not positive
    // throws.
    if (lav::av_parse_ratio(&q, aspect.c_str(), 255, 0, nullptr) < 0 || q.num <= 0 || q.den <= 0)
      RaiseEngineErrorFmt("Invalid aspect ratio: %s", aspect);
    ost->frame_aspect_ratio = q;
  }

  MatchStreamOption(optctx, optctx->filter_script_list, oc, st, ost->filters_script);
  MatchStreamOption(optctx, optctx->filter_list, oc, st, ost->filters);

  // Stream copy takes -copyinkf and rejects filters; only encoded streams get the full video
  // setup.
  if (ost->stream_copy) {
    MatchStreamOption(optctx, optctx->copyinkf_list, oc, st, ost->copy_initial_nonkeyframes);
    CheckStreamcopyFilters(AVMEDIA_TYPE_VIDEO, ost);
    return ost;
  }
  SetupVideoEncoding(optctx, oc, ost);
  return ost;
}

TOutputStream* TCustomFFmpegOpt::NewAudioStream(TFileOptionContext* optctx, AVFormatContext* oc, int ASourceIndex) {
  TOutputStream* ost = NewOutputStream(optctx, oc, ASourceIndex, AVMEDIA_TYPE_AUDIO);
  AVStream* st = ost->st;
  MatchStreamOption(optctx, optctx->filter_script_list, oc, st, ost->filters_script);
  MatchStreamOption(optctx, optctx->filter_list, oc, st, ost->filters);
  if (ost->stream_copy) {
    CheckStreamcopyFilters(AVMEDIA_TYPE_AUDIO, ost);
    return ost;
  }

  AVCodecContext* enc = ost->enc_ctx;
  int32_t channels = 0;
  MatchStreamOption(optctx, optctx->ac_list, oc, st, channels);
  // -ac sets only a channel count with unspecified order; any earlier layout is released first.
  if (channels > 0) {
    // Only the count is known here; the layout follows from the filters.
    lav::av_channel_layout_uninit(&enc->ch_layout);
    enc->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    enc->ch_layout.nb_channels = channels;
  }
  std::string sample_fmt;
  MatchStreamOption(optctx, optctx->sample_fmt_list, oc, st, sample_fmt);
  if (!sample_fmt.empty()) {
    enc->sample_fmt = lav::av_get_sample_fmt(sample_fmt.c_str());
    if (enc->sample_fmt == AV_SAMPLE_FMT_NONE) RaiseEngineErrorFmt("Invalid sample format \"%s\"", sample_fmt);
  }
  MatchStreamOption(optctx, optctx->ar_list, oc, st, enc->sample_rate);
  MatchStreamOption(optctx, optctx->apad_list, oc, st, ost->apad);
  ost->avfilter = get_ost_filters(optctx, oc, ost);

  const int file_index = Fnb_output_files() - 1;
  // Entries apply when their output file and stream are -1 or match this stream. A channel_idx of
  // -1 appends a muted channel, and the rest only when their input file and stream are this
  // stream's source.
  for (const TChannelMapEntry& m : optctx->map_channel_list) {
    if ((m.ofile_idx != -1 && m.ofile_idx != file_index) || (m.ostream_idx != -1 && m.ostream_idx != st->index))
      continue;
    if (m.channel_idx == -1) {
      ost->audio_channels_map.push_back(-1);  // a muted channel
      continue;
    }
    // Without a source stream the entry is logged as fatal and skipped, and the stream is still
    // returned.
    if (ost->source_index < 0) {
      GlobalLogger().Log(FSender, llFatal, "Cannot determine input stream for channel mapping %d.%d", ost->file_index,
                         ost->st->index);
      continue;
    }
    const TInputStream* ist = Finput_streams[ost->source_index].get();
    if (ist->file_index == m.file_idx && ist->st->index == m.stream_idx)
      ost->audio_channels_map.push_back(m.channel_idx);
  }
  return ost;
}

TOutputStream* TCustomFFmpegOpt::NewSubtitleStream(TFileOptionContext* optctx, AVFormatContext* oc,
                                                   int ASourceIndex) {
  TOutputStream* ost = NewOutputStream(optctx, oc, ASourceIndex, AVMEDIA_TYPE_SUBTITLE);
  MatchStreamOption(optctx, optctx->copyinkf_list, oc, ost->st, ost->copy_initial_nonkeyframes);
  // Only an encoded subtitle stream takes -s as its size.
  if (!ost->stream_copy) {
    std::string size;
    MatchStreamOption(optctx, optctx->s_list, oc, ost->st, size);
    if (!size.empty() && lav::av_parse_video_size(&ost->enc_ctx->width, &ost->enc_ctx->height, size.c_str()) < 0)
      RaiseEngineErrorFmt("Invalid frame size: %s.", size);
  }
  return ost;
}

TOutputStream* TCustomFFmpegOpt::NewDataStream(TFileOptionContext* optctx, AVFormatContext* oc, int ASourceIndex) {
  TOutputStream* ost = NewOutputStream(optctx, oc, ASourceIndex, AVMEDIA_TYPE_DATA);
  // Data and unknown streams can only be copied, so an encoder choice throws.
  if (!ost->stream_copy) RaiseEngineError("Data stream encoding not supported yet (only streamcopy)");
  return ost;
}

TOutputStream* TCustomFFmpegOpt::NewUnknownStream(TFileOptionContext* optctx, AVFormatContext* oc,
                                                  int ASourceIndex) {
  TOutputStream* ost = NewOutputStream(optctx, oc, ASourceIndex, AVMEDIA_TYPE_UNKNOWN);
  if (!ost->stream_copy) RaiseEngineError("Unknown stream encoding not supported yet (only streamcopy)");
  return ost;
}

TOutputStream* TCustomFFmpegOpt::NewAttachmentStream(TFileOptionContext* optctx, AVFormatContext* oc,
                                                     int ASourceIndex) {
  TOutputStream* ost = NewOutputStream(optctx, oc, ASourceIndex, AVMEDIA_TYPE_ATTACHMENT);
  // Attachments are always copied and marked finished, since they carry no packets to wait for.
  ost->stream_copy = 1;
  ost->finished = 1;
  return ost;
}

TOutputStream* TCustomFFmpegOpt::NewStreamOfType(TFileOptionContext* optctx, AVFormatContext* oc, int ASourceIndex,
                                                 AVMediaType AType) {
  switch (AType) {
    case AVMEDIA_TYPE_VIDEO:
      return NewVideoStream(optctx, oc, ASourceIndex);
    case AVMEDIA_TYPE_AUDIO:
      return NewAudioStream(optctx, oc, ASourceIndex);
    case AVMEDIA_TYPE_SUBTITLE:
      return NewSubtitleStream(optctx, oc, ASourceIndex);
    case AVMEDIA_TYPE_DATA:
      return NewDataStream(optctx, oc, ASourceIndex);
    case AVMEDIA_TYPE_ATTACHMENT:
      return NewAttachmentStream(optctx, oc, ASourceIndex);
    case AVMEDIA_TYPE_UNKNOWN:
      return NewUnknownStream(optctx, oc, ASourceIndex);
    // Types without a case give null, which MapStreams reports as an unsupported type.
    default:
      return nullptr;
  }
}

}  // namespace mevolt
