// Opening an input file: the demuxer context with the input options, one input
// stream record per stream with its decoder choice and options, the start
// position, and the dump of attachments.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "mevolt/engine/engine_opt.h"
#include "mevolt/engine/open_helpers.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

// The format context before avformat_open_input takes it over.
struct FormatContextFreeDeleter {
  // Frees a context that was allocated but never opened; once it is released to
  // avformat_open_input, this deleter no longer owns it, so a failed open does not free it twice.
  void operator()(AVFormatContext* s) const { lav::avformat_free_context(s); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextFreeDeleter>;

// Maps a name given to -hwaccel to its method id; SetupVideoInputStream searches this table and
// lists its names when a name is not found.
struct THWAccelName {
  const char* name;
  THWAccelID id;
};
const THWAccelName kHWAccels[] = {{"qsv", HWACCEL_QSV}};

// Yields the value of the last element whatever its stream specifier, or nothing for an empty
// list, so that a list the user never filled sets no demuxer option.
template <typename T>
std::optional<T> LastValue(const TStreamSpecList<T>& AList) {
  if (AList.empty()) return std::nullopt;
  return AList.back().u;
}

// False when no input format was forced (null) or the format has no private options; the lookup
// uses the class as a fake object, so no format instance is needed.
bool FormatKnowsOption(const AVInputFormat* AFormat, const char* AName) {
  return AFormat && AFormat->priv_class &&
         lav::av_opt_find(const_cast<const AVClass**>(&AFormat->priv_class), AName, nullptr, 0,
                          AV_OPT_SEARCH_FAKE_OBJ);
}

}  // namespace

// Pops records from the back until AFirst remain; an AFirst at or above the current count removes
// nothing.
void TCustomFFmpegOpt::DropInputStreams(size_t AFirst) {
  while (Finput_streams.size() > AFirst) Finput_streams.pop_back();
}

// Needs at least one registered file: closes its context, drops the stream records from its
// ist_index onwards, then removes the file record.
void TCustomFFmpegOpt::UnregisterLastInputFile() {
  TInputFile& f = *Finput_files.back();
  f.ctx.reset();
  DropInputStreams(f.ist_index);
  Finput_files.pop_back();
}

// Tries the codec name first, then a codec descriptor name, which picks the default encoder or
// decoder for that id and logs the match; raises when neither lookup finds a codec or when its
// media type differs from AType.
const AVCodec* TCustomFFmpegOpt::FindCodecByName(const std::string& AName, AVMediaType AType, bool AEncoder) {
  const char* kind = AEncoder ? "encoder" : "decoder";
  const AVCodec* codec = AEncoder ? lav::avcodec_find_encoder_by_name(AName.c_str())
                                  : lav::avcodec_find_decoder_by_name(AName.c_str());
  if (!codec) {
    if (const AVCodecDescriptor* desc = lav::avcodec_descriptor_get_by_name(AName.c_str())) {
      codec = AEncoder ? lav::avcodec_find_encoder(desc->id) : lav::avcodec_find_decoder(desc->id);
      if (codec)
        GlobalLogger().Log(FSender, llVerbose, "Matched %s \"%s\" for codec \"%s\".", kind, codec->name, desc->name);
    }
  }
  if (!codec) RaiseEngineErrorFmt("Unknown %s \"%s\"", kind, AName);
  if (codec->type != AType) RaiseEngineErrorFmt("Invalid %s type \"%s\"", kind, AName);
  return codec;
}

// With no matching -c value, the default decoder for the stream's codec id is returned, which may
// be null; a named decoder also rewrites codecpar's codec id, so later steps that read codecpar
// see the forced codec.
const AVCodec* TCustomFFmpegOpt::ChooseDecoder(TFileOptionContext* optctx, AVFormatContext* s, AVStream* st) {
  std::string name;
  MatchStreamOption(optctx, optctx->c_list, s, st, name);
  if (name.empty()) return lav::avcodec_find_decoder(st->codecpar->codec_id);
  const AVCodec* codec = FindCodecByName(name, st->codecpar->codec_type, false);
  st->codecpar->codec_id = codec->id;
  return codec;
}

// Iterates every entry of AUsed (an empty key with IGNORE_SUFFIX matches all) and deletes that key
// from ADict by setting it to null.
void TCustomFFmpegOpt::RemoveUsedOptions(AVDictionary** ADict, const AVDictionary* AUsed) {
  const AVDictionaryEntry* t = nullptr;
  while ((t = lav::av_dict_get(AUsed, "", t, AV_DICT_IGNORE_SUFFIX)))
    lav::av_dict_set(ADict, t->key, nullptr, AV_DICT_MATCH_CASE);
}

// Only the first leftover entry is reported; it raises when invalid options halt the task,
// otherwise the message is stored and the open goes on.
void TCustomFFmpegOpt::CheckUnusedOptions(const AVDictionary* ADict) {
  const AVDictionaryEntry* t = lav::av_dict_get(ADict, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  if (!t) return;
  const std::string text = Format("Option %s not found.", t->key);
  if (FHaltOnInvalidOption) RaiseEngineError(text);
  FLastErrMsg = text;
}

// True means writing may go ahead: -y and -n together raise, -y allows, and so do unknown or
// non-file protocols and a path avio_check cannot reach; only an existing local file gives false.
bool TCustomFFmpegOpt::CheckOverwrite(const std::string& AName) {
  if (Ffile_overwrite && Fno_file_overwrite) RaiseEngineError("Error, both -y and -n supplied.");
  if (Ffile_overwrite) return true;
  const std::string lib_name = FileNameToLib(AName);
  const char* proto = lav::avio_find_protocol_name(lib_name.c_str());
  if (!proto || std::strcmp(proto, "file") != 0) return true;
  if (lav::avio_check(lib_name.c_str(), 0) < 0) return true;
  FLastErrMsg = Format("File \"%s\" already exists and is left as it is.", AName);
  return false;
}

// Writes a stream's extradata to a file named by the caller or, failing that, by the stream's
// sanitised "filename" tag; each failure is logged and skips this stream only.
void TCustomFFmpegOpt::DumpAttachment(int32_t AFileIndex, AVStream* st, const std::string& AFileName) {
  if (!st->codecpar->extradata_size) {
    GlobalLogger().Log(FSender, llWarning, "No extradata to dump in stream #%d:%d.", AFileIndex, st->index);
    return;
  }
  std::string name = AFileName;
  if (name.empty()) {
    const std::string tag = DictValueOr(st->metadata, "filename", std::string());
    if (tag.empty()) {
      GlobalLogger().Log(FSender, llError, "No filename specified and no \"filename\" tag in stream #%d:%d.",
                         AFileIndex, st->index);
      return;
    }
    // The tag comes from the file: it must not choose where we write.
    name = SafeAttachmentName(tag);
    if (name.empty()) {
      GlobalLogger().Log(FSender, llError,
                         "The \"filename\" tag \"%s\" of stream #%d:%d is not a plain file name; "
                         "give a name with -dump_attachment.",
                         tag, AFileIndex, st->index);
      return;
    }
  }
  if (!CheckOverwrite(name)) {
    GlobalLogger().Log(FSender, llWarning, FLastErrMsg);
    return;
  }

  AVIOContext* out = nullptr;
  FLastWrite = lav::av_gettime_relative();
  if (lav::avio_open2(&out, FileNameToLib(name).c_str(), AVIO_FLAG_WRITE, &FWriteCallback, nullptr) < 0) {
    GlobalLogger().Log(FSender, llError, "Could not open file %s for writing.", name);
    return;
  }
  lav::avio_write(out, st->codecpar->extradata, st->codecpar->extradata_size);
  lav::avio_flush(out);
  lav::avio_closep(&out);
}

// True when a layout is known or was guessed; a count of zero, a negative count or one above
// guess_layout_max gives false and leaves the layout unspecified, as does a count with no default
// layout.
bool TCustomFFmpegOpt::guess_channel_layout(TInputStream* ist) {
  AVChannelLayout& layout = ist->dec_ctx->ch_layout;
  if (layout.order != AV_CHANNEL_ORDER_UNSPEC) return true;
  const int channels = layout.nb_channels;
  if (channels <= 0 || channels > ist->guess_layout_max) return false;
  lav::av_channel_layout_uninit(&layout);
  lav::av_channel_layout_default(&layout, channels);
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC) return false;
  // Zero-filled so the description is terminated even if describe writes nothing.
  char text[256] = {0};
  lav::av_channel_layout_describe(&layout, text, sizeof(text));
  GlobalLogger().Log(FSender, llWarning, "Guessed Channel Layout for Input Stream #%d.%d : %s", ist->file_index,
                     ist->st->index, text);
  return true;
}

// Fills the video fields of a record from the per-stream options; a malformed rate raises, while
// an unknown hwaccel output format is only logged.
void TCustomFFmpegOpt::SetupVideoInputStream(TFileOptionContext* o, AVFormatContext* ic, TInputStream* ist) {
  AVStream* st = ist->st;
  // A null decoder is looked up again by codec id; it may stay null.
  if (!ist->avdec) ist->avdec = lav::avcodec_find_decoder(st->codecpar->codec_id);
  // The resample_* fields start from the decoder context as read from the file.
  ist->resample_height = ist->dec_ctx->height;
  ist->resample_width = ist->dec_ctx->width;
  ist->resample_pix_fmt = ist->dec_ctx->pix_fmt;

  std::string rate;
  MatchStreamOption(o, o->r_list, ic, st, rate);
  if (!rate.empty() && lav::av_parse_video_rate(&ist->framerate, rate.c_str()) < 0)
    RaiseEngineErrorFmt("Error parsing framerate %s.", rate);

  // -1 stands for the field order not being set by the user.
  ist->top_field_first = -1;
  MatchStreamOption(o, o->top_list, ic, st, ist->top_field_first);

  std::string hwaccel;
  MatchStreamOption(o, o->hwaccel_list, ic, st, hwaccel);
  // "none", "auto" or a name from kHWAccels; any other value raises with the list of supported
  // names.
  if (!hwaccel.empty()) {
    if (hwaccel == "none") {
      ist->hwaccel_id = HWACCEL_NONE;
    } else if (hwaccel == "auto") {
      ist->hwaccel_id = HWACCEL_AUTO;
    } else {
      bool found = false;
      for (const THWAccelName& h : kHWAccels) {
        if (hwaccel == h.name) {
          ist->hwaccel_id = h.id;
          found = true;
        }
      }
      if (!found) {
        std::string text = Format("Unrecognized hwaccel: %s.", hwaccel) + "\r\nSupported hwaccels:";
        for (const THWAccelName& h : kHWAccels) text += std::string(" ") + h.name;
        RaiseEngineError(text);
      }
    }
  }
  MatchStreamOption(o, o->hwaccel_device_list, ic, st, ist->hwaccel_device);

  std::string out_format;
  MatchStreamOption(o, o->hwaccel_output_format_list, ic, st, out_format);
  // Stays AV_PIX_FMT_NONE when no format is given or the name is not recognised.
  ist->hwaccel_output_format = AV_PIX_FMT_NONE;
  if (!out_format.empty()) {
    ist->hwaccel_output_format = lav::av_get_pix_fmt(out_format.c_str());
    if (ist->hwaccel_output_format == AV_PIX_FMT_NONE)
      GlobalLogger().Log(FSender, llFatal, "Unrecognised hwaccel output format: %s", out_format);
  }
  // Cleared here; hw_get_format sets it once a hardware method starts.
  ist->hwaccel_pix_fmt = AV_PIX_FMT_NONE;
}

// guess_layout_max defaults to INT32_MAX, so any positive channel count is guessed unless the
// option lowers the limit; the guess's result is not checked.
void TCustomFFmpegOpt::SetupAudioInputStream(TFileOptionContext* o, AVFormatContext* ic, TInputStream* ist) {
  ist->guess_layout_max = INT32_MAX;
  MatchStreamOption(o, o->guess_layout_max_list, ic, ist->st, ist->guess_layout_max);
  guess_channel_layout(ist);
  const AVCodecContext* dec = ist->dec_ctx;
  ist->resample_sample_fmt = dec->sample_fmt;
  ist->resample_sample_rate = dec->sample_rate;
  ist->resample_channels = dec->ch_layout.nb_channels;
  // Only a native-order layout has a bit mask; any other order records 0.
  ist->resample_channel_layout = dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? dec->ch_layout.u.mask : 0;
}

// Data and subtitle streams share this set-up; a canvas size is written into the decoder context's
// width and height, and a malformed one raises.
void TCustomFFmpegOpt::SetupSubtitleInputStream(TFileOptionContext* o, AVFormatContext* ic, TInputStream* ist) {
  AVStream* st = ist->st;
  if (!ist->avdec) ist->avdec = lav::avcodec_find_decoder(st->codecpar->codec_id);
  MatchStreamOption(o, o->fix_sub_duration_list, ic, st, ist->fix_sub_duration);
  std::string canvas;
  MatchStreamOption(o, o->canvas_size_list, ic, st, canvas);
  if (!canvas.empty() &&
      lav::av_parse_video_size(&ist->dec_ctx->width, &ist->dec_ctx->height, canvas.c_str()) < 0)
    RaiseEngineErrorFmt("Invalid canvas size: %s.", canvas);
}

// Adds one record per stream of ic, in stream order, appended after the records of earlier files.
void TCustomFFmpegOpt::AddInputStreams(TFileOptionContext* optctx, AVFormatContext* ic) {
  TOptionGroup& g = *optctx->group;
  for (unsigned i = 0; i < ic->nb_streams; i++) {
    AVStream* st = ic->streams[i];
    // Registered first: whatever fails below, the cleanup finds the record.
    Finput_streams.push_back(std::make_unique<TInputStream>());
    TInputStream* ist = Finput_streams.back().get();
    ist->st = st;
    // The file is not yet in Finput_files, so the current count is the index it will get.
    ist->file_index = Fnb_input_files();
    ist->discard = 1;
    // Nothing is read from a stream until an output selects it.
    st->discard = AVDISCARD_ALL;

    ist->ts_scale = 1.0;
    MatchStreamOption(optctx, optctx->itsscale_list, ic, st, ist->ts_scale);
    ist->autorotate = 1;
    MatchStreamOption(optctx, optctx->autorotate_list, ic, st, ist->autorotate);

    std::string codec_tag;
    MatchStreamOption(optctx, optctx->tag_list, ic, st, codec_tag);
    if (!codec_tag.empty()) st->codecpar->codec_tag = CodecTagFromText(codec_tag);

    // Decoder options are filtered for this stream and its chosen decoder, which may be null.
    ist->avdec = ChooseDecoder(optctx, ic, st);
    ist->decoder_opts.reset(CodecOptionsForStream(g.codec_opts, st->codecpar->codec_id, ic, st, ist->avdec));

    ist->reinit_filters = -1;
    MatchStreamOption(optctx, optctx->reinit_filter_list, ic, st, ist->reinit_filters);
    ist->filter_in_rescale_delta_last = AV_NOPTS_VALUE;

    // Raises on allocation or parameter copy failure; OpenInputFile then drops the partial
    // records.
    ist->dec_ctx.reset(lav::avcodec_alloc_context3(ist->avdec));
    if (!ist->dec_ctx) RaiseEngineError("Error allocating the decoder context.");
    if (lav::avcodec_parameters_to_context(ist->dec_ctx, st->codecpar) < 0)
      RaiseEngineError("Error initializing the decoder context.");
    if (optctx->bitexact) ist->dec_ctx->flags |= AV_CODEC_FLAG_BITEXACT;

    // The -discard value is parsed as the codec class's skip_frame option, so it accepts the same
    // values; a value that does not parse raises.
    ist->user_set_discard = AVDISCARD_NONE;
    std::string discard;
    MatchStreamOption(optctx, optctx->discard_list, ic, st, discard);
    if (!discard.empty()) {
      const AVClass* cc = lav::avcodec_get_class();
      const AVOption* skip = lav::av_opt_find(&cc, "skip_frame", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
      if (!skip || lav::av_opt_eval_int(ist->dec_ctx, skip, discard.c_str(), &ist->user_set_discard) < 0)
        RaiseEngineErrorFmt("Error parsing discard %s.", discard);
    }

    // Attachment and unknown streams get no further set-up; any other type raises.
    switch (st->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        SetupVideoInputStream(optctx, ic, ist);
        break;
      case AVMEDIA_TYPE_AUDIO:
        SetupAudioInputStream(optctx, ic, ist);
        break;
      case AVMEDIA_TYPE_DATA:
      case AVMEDIA_TYPE_SUBTITLE:
        SetupSubtitleInputStream(optctx, ic, ist);
        break;
      case AVMEDIA_TYPE_ATTACHMENT:
      case AVMEDIA_TYPE_UNKNOWN:
        break;
      default:
        RaiseEngineError("Never occur");
    }
  }
}

namespace {

// Demuxer options that per-stream lists carry: the last element of each list
// counts, whatever its specifier.
void PutDemuxerOptions(TFileOptionContext* o, const AVInputFormat* AFormat) {
  // sample_rate, video_size and pixel_format are always passed; channels and framerate only when
  // the forced format declares them, so with no -f these two are never set.
  AVDictionary** d = &o->group->format_opts;
  if (auto v = LastValue(o->ar_list)) lav::av_dict_set_int(d, "sample_rate", *v, 0);
  if (auto v = LastValue(o->ac_list); v && FormatKnowsOption(AFormat, "channels"))
    lav::av_dict_set_int(d, "channels", *v, 0);
  if (auto v = LastValue(o->r_list); v && FormatKnowsOption(AFormat, "framerate"))
    lav::av_dict_set(d, "framerate", v->c_str(), 0);
  if (auto v = LastValue(o->s_list)) lav::av_dict_set(d, "video_size", v->c_str(), 0);
  if (auto v = LastValue(o->pix_fmt_list)) lav::av_dict_set(d, "pixel_format", v->c_str(), 0);
}

}  // namespace

// Returns the start time in microseconds that the file's timestamps are shifted by. Example:
// -sseof -10 s on a 60 s file sets ss to 50 s; with a start_time of 1 s and no seek_timestamp the
// result is 51 s.
int64_t TCustomFFmpegOpt::ApplyStartPosition(TFileOptionContext* o, AVFormatContext* ic, const std::string& AFileName) {
  if (o->sseof != AV_NOPTS_VALUE) {
    if (ic->duration > 0)
      o->ss = o->sseof + ic->duration;
    else
      GlobalLogger().Log(FSender, llWarning, "Cannot use -sseof, duration of %s not known", AFileName);
  }
  int64_t timestamp = o->ss == AV_NOPTS_VALUE ? 0 : o->ss;

  // The reported duration is what remains after the start point: 60 s minus 50 s reports 10 s.
  if (ic->duration != AV_NOPTS_VALUE) UpdateTotalDuration(TDurationEvent::InputOpened, ic->duration - timestamp);

  if (!o->seek_timestamp && ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;

  if (o->ss != AV_NOPTS_VALUE) {
    int64_t seek_timestamp = timestamp;
    // Formats that seek by presentation time need no margin.
    if (!(ic->iformat->flags & AVFMT_SEEK_TO_PTS)) {
      // Decoding may start on a B-frame whose presentation lies before its
      // key frame: go back a little so that the first frame needed is read.
      bool has_b_frames = false;
      for (unsigned i = 0; i < ic->nb_streams; i++)
        if (ic->streams[i]->codecpar->video_delay) has_b_frames = true;
      // 3 * AV_TIME_BASE / 23 is 130434 microseconds, about 0.13 s before the target.
      if (has_b_frames) seek_timestamp -= 3 * AV_TIME_BASE / 23;
    }
    FLastRead = lav::av_gettime_relative();
    // Stream index -1 means AV_TIME_BASE units; with the target as both timestamp and upper bound
    // the seek lands at or before it. A failed seek only warns, and reading goes on from wherever
    // the demuxer is.
    if (lav::avformat_seek_file(ic, -1, INT64_MIN, seek_timestamp, seek_timestamp, 0) < 0)
      GlobalLogger().Log(FSender, llWarning, "%s: could not seek to position %0.3f", AFileName,
                         static_cast<double>(timestamp) / AV_TIME_BASE);
  }
  return timestamp;
}

// For each type letter of -c, sets the format context's forced codec id and codec, or clears both
// when the type has no value; the member pointers let one loop serve all four types.
void TCustomFFmpegOpt::ForceTypeDecoders(TFileOptionContext* o, AVFormatContext* s) {
  struct TForced {
    char letter;
    AVMediaType type;
    AVCodecID AVFormatContext::*id;
    const AVCodec* AVFormatContext::*codec;
  };
  const TForced kForced[] = {
      {'v', AVMEDIA_TYPE_VIDEO, &AVFormatContext::video_codec_id, &AVFormatContext::video_codec},
      {'a', AVMEDIA_TYPE_AUDIO, &AVFormatContext::audio_codec_id, &AVFormatContext::audio_codec},
      {'s', AVMEDIA_TYPE_SUBTITLE, &AVFormatContext::subtitle_codec_id, &AVFormatContext::subtitle_codec},
      {'d', AVMEDIA_TYPE_DATA, &AVFormatContext::data_codec_id, &AVFormatContext::data_codec},
  };
  for (const TForced& f : kForced) {
    std::string name;
    MatchTypeOption(o, f.letter, name);
    const AVCodec* codec = name.empty() ? nullptr : FindCodecByName(name, f.type, false);
    s->*f.id = codec ? codec->id : AV_CODEC_ID_NONE;
    s->*f.codec = codec;
  }
}

// Strips specifiers, removes every key consumed by this file's streams, then judges the rest: keys
// that are not codec options or are also format options are ignored, an option without the
// decoding flag fails the open, any other only warns.
bool TCustomFFmpegOpt::CheckUnusedDecoderOptions(const AVDictionary* ACodecOpts, size_t AFirstStream, int AFileIndex,
                                                 const std::string& AFileName) {
  lav::DictPtr unused{StripSpecifiers(ACodecOpts)};
  for (size_t i = AFirstStream; i < Finput_streams.size(); i++)
    TCustomFFmpegOpt::RemoveUsedOptions(lav::InOut(unused), Finput_streams[i]->decoder_opts);
  const AVDictionaryEntry* t = nullptr;
  while ((t = lav::av_dict_get(unused.get(), "", t, AV_DICT_IGNORE_SUFFIX))) {
    const AVOption* option = FindCodecOption(t->key);
    if (!option || FindFormatOption(t->key)) continue;
    if (!(option->flags & AV_OPT_FLAG_DECODING_PARAM)) {
      FLastErrMsg = Format("Codec AVOption %s (%s) specified for input file #%d (%s) is not a decoding option.", t->key,
                           option->help ? option->help : "", AFileIndex, AFileName);
      GlobalLogger().Log(FSender, llError, FLastErrMsg);
      return false;
    }
    GlobalLogger().Log(FSender, llWarning,
                       "Codec AVOption %s (%s) specified for input file #%d (%s) has not been used for any stream. "
                       "The most likely reason is either wrong type (g. a video option with no video streams) or "
                       "that it is a private option of some decoder which was not actually used for any stream.",
                       t->key, option->help ? option->help : "", AFileIndex, AFileName);
  }
  return true;
}

// Returns the new file's index or a negative error; raised errors propagate. Order matters:
// demuxer options and forced decoders go on the context before it opens, decoders are chosen
// before stream probing, and the file is registered before its decoder options are checked.
int TCustomFFmpegOpt::OpenInputFile(TFileOptionContext* optctx, const std::string& AOptions,
                                    const std::string& AFileName, const std::string& APresets) {
  // The libraries' lines while the file opens are the task's.
  TLibraryLogScope library_log(FSender);
  // A lone "-" is standard input (the libraries' own name for it is "pipe:").
  const std::string lib_name = AFileName == "-" ? std::string("pipe:") : FileNameToLib(AFileName);
  int ret = ParseOptions(optctx, AOptions, ofInput, lib_name, "input file", APresets);
  if (ret < 0) return ret;
  TFileOptionContext* o = optctx;
  TOptionGroup& g = *o->group;
  // Stores the text as the last error, logs it as fatal and passes the code through.
  auto fail = [this](const std::string& AText, int ACode) {
    FLastErrMsg = AText;
    GlobalLogger().Log(FSender, llFatal, AText);
    return ACode;
  };

  const AVInputFormat* file_iformat = nullptr;
  if (!o->f.empty()) {
    file_iformat = lav::av_find_input_format(o->f.c_str());
    if (!file_iformat) return fail(Format("Unknown input format: \"%s\"", o->f), AVERROR(EINVAL));
  }

  FormatContextPtr fresh(lav::avformat_alloc_context());
  if (!fresh) return fail("avformat_alloc_context() failed", AVERROR(ENOMEM));
  PutDemuxerOptions(o, file_iformat);

  ForceTypeDecoders(o, fresh.get());

  fresh->flags |= AVFMT_FLAG_NONBLOCK;
  if (o->bitexact) fresh->flags |= AVFMT_FLAG_BITEXACT;
  fresh->interrupt_callback = FReadCallback;

  // Only a value the library set is removed again after the open, so it is not reported as unused.
  bool scan_all_pmts_set = false;
  if (!lav::av_dict_get(g.format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE)) {
    lav::av_dict_set(&g.format_opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    scan_all_pmts_set = true;
  }

  if (AVIOContext* pb = OpenCustomIO(AFileName, false)) {
    fresh->pb = pb;
    fresh->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  // avformat_open_input frees the context itself when it fails.
  AVFormatContext* raw = fresh.release();
  FLastRead = lav::av_gettime_relative();
  ret = lav::avformat_open_input(&raw, lib_name.c_str(), file_iformat, &g.format_opts);
  if (ret < 0) return fail(ErrorToText(AFileName, ret), ret);
  lav::InputContextPtr ic(raw);

  if (scan_all_pmts_set) lav::av_dict_set(&g.format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
  // Keys that codec options also carry are not reported as unknown format options.
  RemoveUsedOptions(&g.format_opts, g.codec_opts);
  CheckUnusedOptions(g.format_opts);

  // Only the side effect counts here: a forced decoder's codec id is in codecpar before the
  // streams are probed.
  for (unsigned i = 0; i < ic->nb_streams; i++) ChooseDecoder(o, ic.get(), ic->streams[i]);

  {
    TStreamInfoOptions info_opts = StreamInfoOptions(ic.get(), g.codec_opts);
    if (FOnBeforeFindStreamInfo) FOnBeforeFindStreamInfo(FSender, ic.get());
    FLastRead = lav::av_gettime_relative();
    ret = lav::avformat_find_stream_info(ic.get(), info_opts.data());
    // A probe failure is logged as fatal, but the file still opens when it has streams; only zero
    // streams end the open.
    if (ret < 0) {
      fail(Format("%s: could not find codec parameters", AFileName), ret);
      if (ic->nb_streams == 0) return ret;
    }
  }

  const int64_t timestamp = ApplyStartPosition(o, ic.get(), AFileName);

  // On a raise only this file's partial records are dropped; ic still owns the context and frees
  // it while unwinding.
  const size_t first_stream = Finput_streams.size();
  try {
    AddInputStreams(o, ic.get());
  } catch (...) {
    DropInputStreams(first_stream);
    throw;
  }

  const int file_index = Fnb_input_files();
  lav::av_dump_format(ic.get(), file_index, lib_name.c_str(), 0);

  auto f = std::make_unique<TInputFile>();
  // Total records minus this file's streams is the index of its first record: 3 earlier records
  // and 2 streams give 5 - 2 = 3.
  f->ist_index = Fnb_input_streams() - static_cast<int32_t>(ic->nb_streams);
  f->start_time = o->ss;
  f->recording_time = o->t;
  f->input_ts_offset = o->itsoffset;
  // With -copyts only itsoffset applies, less start_time under -start_at_zero; otherwise the start
  // point becomes zero. Example: itsoffset 0 and a timestamp of 51 s give -51 s.
  if (Fcopy_ts)
    f->ts_offset = o->itsoffset - (Fstart_at_zero && ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0);
  else
    f->ts_offset = o->itsoffset - timestamp;
  f->nb_streams = static_cast<int32_t>(ic->nb_streams);
  f->rate_emu = o->re;
  f->accurate_seek = o->accurate_seek;
  f->loop = o->stream_loop;
  f->seek_timestamp = o->seek_timestamp;
  f->duration = 0;
  f->time_base = AVRational{1, 1};
  // Ownership of the context moves from ic to the file record.
  f->ctx.reset(ic.release());
  Finput_files.push_back(std::move(f));

  // On failure the file is taken out again, closing its context once.
  if (!CheckUnusedDecoderOptions(g.codec_opts, first_stream, file_index, AFileName)) {
    // The file was registered above: take it out again, closing it once.
    UnregisterLastInputFile();
    return AVERROR(EINVAL);
  }

  AVFormatContext* ctx = Finput_files.back()->ctx;
  // Every -dump_attachment entry is tested against every stream, so a stream matched by two
  // entries is dumped twice; an empty name falls back to the stream's tag.
  for (const TStreamSpecValue<std::string>& d : o->dump_attachment_list)
    for (unsigned j = 0; j < ctx->nb_streams; j++)
      if (check_stream_specifier(ctx, ctx->streams[j], d.specifier.c_str()) == 1)
        DumpAttachment(file_index, ctx->streams[j], d.u);

  Finput_stream_potentially_available = 1;
  return file_index;
}

}  // namespace mevolt
