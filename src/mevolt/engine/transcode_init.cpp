// Transcode initialisation: between opening the files and the main loop every
// output stream gets its parameters (carried over from its source when the
// stream is copied, from its encoder otherwise), decoders and encoders open,
// the headers are written and the stream map is logged.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "mevolt/engine/engine.h"
#include "mevolt/engine/hw_transcoding.h"
#include "mevolt/engine/pass_logs.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/read_file_text.h"
#include "mevolt/runtime/text_routines.h"
#include "mevolt/runtime/trim.h"

namespace mevolt {

namespace {

// Prepares every output stream and output file between opening the files and the main loop.
// init_transcode_once runs transcode_init a single time per engine and leaves the reason for a
// failure in FLastErrMsg. transcode_init runs its steps in order (graph sources, stream set-up,
// decoders, pass logs, encoders, programs, headers), then logs the stream map and writes the SDP.
// Video encoders fed by a filter may be deferred (opens_on_first_frame): open_encoder_with_frame
// opens them from the first picture. write_header_when_ready then writes a file's header once none
// of its streams still waits, and sends the packets queued meanwhile. In join mode only the
// streams of group 0 and output file 0 are set up; pass logs are written under temporary names and
// settled after the run.
struct ParametersDeleter {
  void operator()(AVCodecParameters* p) const { lav::avcodec_parameters_free(&p); }
};
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersDeleter>;

// Compares the name exactly; a null format or name never matches.
bool FormatNameIs(const AVOutputFormat* AFormat, const char* AName) {
  return AFormat && AFormat->name && std::strcmp(AFormat->name, AName) == 0;
}

// Formats with a time base of their own for copied streams.
bool KeepsStreamTimeBase(const AVOutputFormat* AFormat) {
  // Copied streams into these formats keep the source stream's time base; copy_time_base skips the
  // tick-based choice for them.
  for (const char* name : {"mov", "mp4", "3gp", "3g2", "psp", "ipod", "f4v"})
    if (FormatNameIs(AFormat, name)) return true;
  return false;
}

// The disposition flags of "default+forced" (the libraries' names joined
// with "+") or of a number; -1 for an unknown name.
int ParseDisposition(const std::string& AText) {
  // A number gives the whole set at once ("0" clears it).
  char* end = nullptr;
  // strtol with base 0 also reads "0x10" or "010". The whole text must be a number; a negative or
  // out-of-range number gives -1.
  errno = 0;
  const long number = std::strtol(AText.c_str(), &end, 0);
  if (!AText.empty() && *end == '\0')
    return errno == 0 && number >= 0 && number <= INT_MAX ? static_cast<int>(number) : -1;
  int flags = 0;
  size_t start = 0;
  // The `<=` also examines the segment after the last "+": "default+" gives -1, "+default" is
  // accepted, and "default++forced" gives -1.
  while (start <= AText.size()) {
    size_t plus = AText.find('+', start);
    if (plus == std::string::npos) plus = AText.size();
    const std::string name = AText.substr(start, plus - start);
    // A leading "+" is allowed; an empty name elsewhere is not.
    if (!name.empty()) {
      // For example "default+forced" gives the OR of the two flags.
      const int flag = lav::av_disposition_from_string(name.c_str());
      if (flag < 0) return -1;
      flags |= flag;
    } else if (start != 0) {
      return -1;
    }
    start = plus + 1;
  }
  return flags;
}

// The opening of further files by the muxer of a file written under a
// temporary name (oc->opaque: its TOutputFile). One that opens its own file
// again, by its own name, at its end (to move its index to the front) gets
// the temporary file; other names are opened as they are.
int OpenPartForOwnName(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  // opaque was set to the TOutputFile by write_headers, together with default_io_open.
  const TOutputFile* of = static_cast<const TOutputFile*>(s->opaque);
  // Names are compared exactly; only the muxer's own url is sent to the temporary file.
  if (!url || !s->url || std::strcmp(url, s->url) != 0) return of->default_io_open(s, pb, url, flags, options);
  return of->default_io_open(s, pb, ("file:" + of->part_name).c_str(), flags, options);
}

// An encoder of a device (its own pictures in device memory, or the device
// doing the coding).
bool TakesHardwarePictures(const AVCodec* AEncoder) {
  // A hardware or hybrid capability, or any pixel format with the hardware-acceleration flag in
  // the encoder's list, counts.
  if (AEncoder->capabilities & (AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_HYBRID)) return true;
  for (const AVPixelFormat* f = AEncoder->pix_fmts; f && *f != AV_PIX_FMT_NONE; f++) {
    const AVPixFmtDescriptor* desc = lav::av_pix_fmt_desc_get(*f);
    if (desc && (desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return true;
  }
  return false;
}

}  // namespace

bool TCustomFFmpeg::init_transcode_once() {
  // A second call after a success returns true without setting anything up again.
  if (FTranscodeInitialized) return true;
  UpdateTotalDuration(TDurationEvent::RunStarting);
  FLastErrMsg.clear();
  try {
    const int ret = transcode_init();
    // Any non-zero result is a failure; a message set during the set-up is kept in preference to
    // the generic one.
    if (ret < 0 || ret > 0) {
      if (FLastErrMsg.empty()) FLastErrMsg = ErrorToText("transcode_init() error", ret);
      release_transcode_state();
      return false;
    }
  } catch (const std::exception& e) {
    // An exception is a failure too: its text becomes the reason, and the partly built state is
    // released as well.
    FLastErrMsg = e.what();
    release_transcode_state();
    return false;
  }
  // Set only on success, so a failed set-up is retried by the next call.
  FTranscodeInitialized = true;
  return true;
}

// Copies the parameters before the time base, because copy_time_base reads the codec tag chosen
// there. The time base is set before carry_duration_hint, which rescales into it. The enc_ctx
// built up here is written last into the muxer stream's parameters.
int TCustomFFmpeg::init_output_stream_copy(TOutputStream* ost, TInputStream* ist) {
  MEVOLT_ASSERT(ist && !ost->filter);
  uint32_t codec_tag = 0;
  int ret = copy_codec_parameters(ost, ist, codec_tag);
  if (ret < 0) return ret;
  // The time base goes straight onto the muxer stream; open_encoder later only reduces it.
  ost->st->time_base = copy_time_base(ost, ist);
  carry_duration_hint(ost, ist);
  ret = copy_side_data(ost, ist);
  if (ret < 0) return ret;
  ret = copy_type_parameters(ost, ist);
  if (ret < 0) return ret;

  // The muxer's parameters; extradata gets its zeroed padding here.
  ret = lav::avcodec_parameters_from_context(ost->st->codecpar, ost->enc_ctx);
  if (ret < 0) return ret;
  // The chosen tag is set again on the muxer stream's parameters.
  ost->st->codecpar->codec_tag = codec_tag;
  return 0;
}

int TCustomFFmpeg::copy_codec_parameters(TOutputStream* ost, TInputStream* ist, uint32_t& ACodecTag) {
  const AVOutputFormat* oformat = Foutput_files[ost->file_index]->ctx->oformat;
  AVCodecContext* dec = ist->dec_ctx;
  AVCodecContext* ctx = ost->enc_ctx;

  // The padding must still fit in an int: an extradata_size within AV_INPUT_BUFFER_PADDING_SIZE of
  // INT_MAX is refused.
  if (int64_t(dec->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE > INT_MAX) {
    FLastErrMsg = "icodec.extradata_size is invalid (too large)";
    return AVERROR(EINVAL);
  }

  // The decoder's view of the stream is what the copy carries over.
  ParametersPtr par(lav::avcodec_parameters_alloc());
  if (!par) return AVERROR(ENOMEM);
  int ret = lav::avcodec_parameters_from_context(par.get(), dec);
  if (ret < 0) return ret;

  // A tag given in the stream's options is kept. Otherwise the source tag is kept when the format
  // has no tag table, maps that tag to the same codec, or has no tag of its own for the codec. In
  // any other case the tag stays 0 and the muxer chooses one.
  uint32_t codec_tag = ctx->codec_tag;
  if (!codec_tag) {
    unsigned int tag = 0;
    if (!oformat->codec_tag || lav::av_codec_get_id(oformat->codec_tag, par->codec_tag) == par->codec_id ||
        !lav::av_codec_get_tag2(oformat->codec_tag, par->codec_id, &tag))
      codec_tag = par->codec_tag;
  }
  // This overwrites ctx->codec_tag with the source's, so the chosen tag is set again just after.
  ret = lav::avcodec_parameters_to_context(ctx, par.get());
  if (ret < 0) return ret;
  ctx->codec_tag = codec_tag;
  ACodecTag = codec_tag;

  // Options given for the stream (a tag, flags) apply to the copy as well.
  ret = lav::av_opt_set_dict(ctx, lav::InOut(ost->encoder_opts));
  // Option errors are logged as fatal and also kept as the run's reason.
  if (ret < 0) {
    FLastErrMsg = "Error setting up codec context options.";
    GlobalLogger().Log(FSender, llFatal, FLastErrMsg);
    return ret;
  }
  return 0;
}

// Fcopy_tb < 0 chooses automatically; 0 forces the decoder's tick time base, and 2 forces half the
// r_frame_rate period (AVI only). Other values keep the stream's time base. An explicit frame
// rate, output first, then input, overrides everything.
AVRational TCustomFFmpeg::copy_time_base(TOutputStream* ost, TInputStream* ist) {
  const AVOutputFormat* oformat = Foutput_files[ost->file_index]->ctx->oformat;
  AVCodecContext* dec = ist->dec_ctx;
  AVCodecContext* ctx = ost->enc_ctx;
  AVRational tb = ist->st->time_base;
  const AVRational dec_tb = dec->time_base;
  const int ticks = dec->ticks_per_frame > 0 ? dec->ticks_per_frame : 1;
  const AVRational tick_tb = lav::av_mul_q(dec_tb, AVRational{ticks, 1});
  // "Small" means finer than 1/500 s, as with a stream time base of 1/90000.
  const bool tb_small = av_q2d(ist->st->time_base) < 1.0 / 500;
  if (FormatNameIs(oformat, "avi")) {
    const AVRational r = ist->st->r_frame_rate;
    const AVRational avg = ist->st->avg_frame_rate;
    if ((Fcopy_tb < 0 && r.num && r.den && avg.num && avg.den && av_q2d(r) >= av_q2d(avg) &&
         0.5 / av_q2d(r) > av_q2d(ist->st->time_base) && dec_tb.num > 0 && 0.5 / av_q2d(r) > av_q2d(dec_tb) &&
         tb_small && av_q2d(dec_tb) < 1.0 / 500) ||
        Fcopy_tb == 2) {
      // Example: r_frame_rate 25/1 gives 1/50, two ticks per frame.
      tb = AVRational{r.den, 2 * r.num};
      ctx->ticks_per_frame = 2;
    } else if ((Fcopy_tb < 0 && dec_tb.num > 0 && av_q2d(tick_tb) > 2 * av_q2d(ist->st->time_base) && tb_small) ||
               Fcopy_tb == 0) {
      // Example: decoder time base 1/25 with one tick gives tick_tb 1/25, halved to 1/50.
      tb = lav::av_mul_q(tick_tb, AVRational{1, 2});
      ctx->ticks_per_frame = 2;
    }
  } else if (!(oformat->flags & AVFMT_VARIABLE_FPS) && !KeepsStreamTimeBase(oformat)) {
    // Example: stream time base 1/90000, decoder 1/50 with 2 ticks: tick_tb 1/25 is coarser than
    // the stream's and the stream's is small, so 1/25 is used.
    if ((Fcopy_tb < 0 && dec_tb.num > 0 && av_q2d(tick_tb) > av_q2d(ist->st->time_base) && tb_small) ||
        Fcopy_tb == 0)
      tb = tick_tb;
  }
  // A timecode track takes the decoder's time base when it lies strictly between 1/121 and 1; for
  // example 1001/30000 qualifies, since 1001 * 121 = 121121 > 30000.
  if (ctx->codec_tag == MKTAG('t', 'm', 'c', 'd') && dec_tb.num > 0 && dec_tb.num < dec_tb.den &&
      dec_tb.num * int64_t(121) > dec_tb.den)
    tb = dec_tb;
  // Example: -r 25 gives 1/25, whatever was chosen above.
  if (ost->frame_rate.num && ost->frame_rate.den)
    tb = av_inv_q(ost->frame_rate);
  else if (ist->framerate.num && ist->framerate.den)
    tb = av_inv_q(ist->framerate);
  // Common factors are removed, for example 2/50 becomes 1/25; a non-positive part is left as it
  // is.
  if (tb.num > 0 && tb.den > 0) lav::av_reduce(&tb.num, &tb.den, tb.num, tb.den, INT_MAX);
  return tb;
}

int TCustomFFmpeg::copy_side_data(TOutputStream* ost, TInputStream* ist) {
  for (int i = 0; i < ist->st->nb_side_data; i++) {
    const AVPacketSideData& sd = ist->st->side_data[i];
    // A rotation given for the output replaces the source's display matrix, so the matrix is not
    // copied.
    if (sd.type == AV_PKT_DATA_DISPLAYMATRIX && ost->rotate_overridden) continue;
    // Each side data of the source stream is copied byte for byte into a new block on the output
    // stream.
    uint8_t* dst = lav::av_stream_new_side_data(ost->st, sd.type, sd.size);
    if (!dst) {
      FLastErrMsg = "av_malloc() failed";
      return AVERROR(ENOMEM);
    }
    std::memcpy(dst, sd.data, sd.size);
  }

  return 0;
}

// Copying leaves frames undecoded, so anything working on decoded audio, pictures or previews is
// refused with a reason in FLastErrMsg. The rest of the function carries over the fields the muxer
// needs.
int TCustomFFmpeg::copy_type_parameters(TOutputStream* ost, TInputStream* ist) {
  AVCodecContext* dec = ist->dec_ctx;
  AVCodecContext* ctx = ost->enc_ctx;
  switch (ctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      // Any volume other than 256 counts as a volume change.
      if (Faudio_volume != 256) {
        FLastErrMsg = "-acodec copy and -vol are incompatible (frames are not decoded)";
        return AVERROR(EINVAL);
      }
      if (FOnInputAudioHook || FOnOutputAudioHook) {
        FLastErrMsg = "-acodec copy and AudioHook are incompatible (frames are not decoded)";
        return AVERROR(EINVAL);
      }
      // For MP3 a block_align of 1, 1152 or 576 is cleared to 0, and so is any block_align of AC3.
      if ((ctx->block_align == 1 || ctx->block_align == 1152 || ctx->block_align == 576) &&
          ctx->codec_id == AV_CODEC_ID_MP3)
        ctx->block_align = 0;
      if (ctx->codec_id == AV_CODEC_ID_AC3) ctx->block_align = 0;
      break;
    case AVMEDIA_TYPE_VIDEO: {
      // Every hook and the preview work on decoded pictures.
      if (FOnInputVideoHook || FOnOutputVideoHook) {
        FLastErrMsg = "-vcodec copy and VideoHook are incompatible (frames are not decoded)";
        return AVERROR(EINVAL);
      }
      if (FOnInputFrameHook || FOnOutputFrameHook) {
        FLastErrMsg = "-vcodec copy and FrameHook are incompatible (frames are not decoded)";
        return AVERROR(EINVAL);
      }
      if (FPostHooks != 0) {
        FLastErrMsg = "-vcodec copy and Preview are incompatible (frames are not decoded)";
        return AVERROR(EINVAL);
      }
      AVRational sar;
      // Example: a requested 16:9 on 720x576 gives 16/9 * 576/720 = 64/45.
      if (ost->frame_aspect_ratio.num) {
        sar = lav::av_mul_q(ost->frame_aspect_ratio, AVRational{ctx->height, ctx->width});
        GlobalLogger().Log(FSender, llWarning, "Overriding aspect ratio with stream copy may produce invalid files");
      } else if (ist->st->sample_aspect_ratio.num) {
        sar = ist->st->sample_aspect_ratio;
      } else {
        sar = dec->sample_aspect_ratio;
      }
      // Order of preference: the requested aspect, then the source stream's, then the decoder's.
      ctx->sample_aspect_ratio = sar;
      ost->st->sample_aspect_ratio = sar;
      ost->st->avg_frame_rate = ist->st->avg_frame_rate;
      ost->st->r_frame_rate = ist->st->r_frame_rate;
      break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
    case AVMEDIA_TYPE_UNKNOWN:
      break;
    // Only a type outside the known media types fails here.
    default:
      FLastErrMsg = "invalid codec_type of output stream";
      return -1;
  }

  return 0;
}

// A stream without a bitstream filter is left alone. Otherwise the filter takes the stream's final
// parameters and time base, and its output parameters and time base replace them. It must
// therefore run after open_encoder.
int TCustomFFmpeg::init_output_bsfs(TOutputStream* ost) {
  AVBSFContext* bsf = ost->bsf_ctx;
  if (!bsf) return 0;
  int ret = lav::avcodec_parameters_copy(bsf->par_in, ost->st->codecpar);
  if (ret < 0) return ret;
  bsf->time_base_in = ost->st->time_base;
  ret = lav::av_bsf_init(bsf);
  if (ret < 0) {
    GlobalLogger().Log(FSender, llError, ErrorToText(Format("Error initializing bitstream filter: %s", bsf->filter->name), ret));
    return ret;
  }
  // The muxer sees what the filter produces, not what the encoder or the source gave.
  ret = lav::avcodec_parameters_copy(ost->st->codecpar, bsf->par_out);
  if (ret < 0) return ret;
  ost->st->time_base = bsf->time_base_out;
  return 0;
}

int TCustomFFmpeg::open_decoder(int AIndex, std::string& AError) {
  TInputStream* ist = Finput_streams[AIndex].get();
  // Reset for every input stream, whether decoded or not.
  ist->next_pts = AV_NOPTS_VALUE;
  ist->next_dts = AV_NOPTS_VALUE;
  if (!ist->decoding_needed) return 0;
  return open_decoder_context(ist, AError);
}

int TCustomFFmpeg::open_encoder(TOutputStream* ost, std::string& AError) {
  // An encoded stream copies the decoder's subtitle header before its context opens; a copied
  // stream only has its time base reduced.
  if (ost->encoding_needed) {
    const int ret = copy_subtitle_header(ost, AError);
    return ret < 0 ? ret : open_encoder_context(ost, AError);
  }
  // A copied stream's time base is the one chosen for it, without common factors.
  AVRational& tb = ost->st->time_base;
  if (tb.num > 0 && tb.den > 0) lav::av_reduce(&tb.num, &tb.den, tb.num, tb.den, INT_MAX);
  return 0;
}

int TCustomFFmpeg::transcode_init() {
  std::string error;
  // Must come before init_output_streams, which reads source_index.
  assign_graph_sources();
  bool copy_failed = false;
  int ret = init_output_streams(error, copy_failed);
  // A failed copy returns at once, with its reason already in FLastErrMsg and without the stream
  // map.
  if (copy_failed) return ret;
  if (ret == 0) ret = open_decoders(error);
  if (ret == 0) ret = claim_and_open_pass_logs(error);
  if (ret == 0) ret = open_encoders(error);
  if (ret == 0) discard_unused_programs();
  // Stays true only while every file handled by write_headers is RTP; write_sdp then finds the RTP
  // files by itself.
  bool want_sdp = true;
  if (ret == 0) ret = write_headers(error, want_sdp);

  // The stream map, and the SDP of RTP outputs.
  print_stream_map();
  // The stream map is logged before this, even when a step failed.
  if (ret != 0) {
    // The run's ending logs it (once) and reports it.
    if (!error.empty() && FLastErrMsg.empty()) FLastErrMsg = error;
    return ret;
  }
  // write_sdp returns without output when no file is RTP.
  if (!Fsdp_filename.empty() || want_sdp) write_sdp();
  return 0;
}

// Only graphs with exactly one input: each output stream of such a graph without a source takes
// that input's stream index.
void TCustomFFmpeg::assign_graph_sources() {
  for (auto& fg : Ffiltergraphs) {
    // A graph with several inputs has no single source stream to give.
    if (fg->nb_inputs() != 1) continue;
    for (auto& ofilter : fg->outputs) {
      if (!ofilter->ost || ofilter->ost->source_index >= 0) continue;
      for (int k = Fnb_input_streams() - 1; k >= 0; k--) {
        if (Finput_streams[k].get() == fg->inputs[0]->ist) {
          ofilter->ost->source_index = k;
          break;
        }
      }
    }
  }
}

// ACopyFailed separates a failed copy (reason in FLastErrMsg) from other failures (reason in
// AError). The loop stops at the first failure. Attachments are skipped.
int TCustomFFmpeg::init_output_streams(std::string& AError, bool& ACopyFailed) {
  int ret = 0;
  for (int i = 0; i < Fnb_output_streams() && ret == 0; i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (!ost->attachment_filename.empty()) continue;
    TInputStream* ist = ost->source_index >= 0 ? Finput_streams[ost->source_index].get() : nullptr;
    const AVMediaType type = ost->st->codecpar->codec_type;

    // A stream with a source takes its disposition and some sample properties from it.
    if (ist) {
      ost->st->disposition = ist->st->disposition;
      ost->enc_ctx->bits_per_raw_sample = ist->dec_ctx->bits_per_raw_sample;
      ost->enc_ctx->chroma_sample_location = ist->dec_ctx->chroma_sample_location;
    } else if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) {
      // A generated audio or video stream becomes the default when no other stream of its file has
      // the same type.
      bool alone = true;
      for (int j = 0; j < Fnb_output_streams(); j++) {
        const TOutputStream* other = Foutput_streams[j].get();
        if (other != ost && other->file_index == ost->file_index && other->st->codecpar->codec_type == type)
          alone = false;
      }
      if (alone) ost->st->disposition = AV_DISPOSITION_DEFAULT;
    }

    if (ost->stream_copy) {
      // Later join groups share the muxer stream of group 0: it is set up once.
      if (FJoinMode && i >= Fnb_output_streams_join) continue;
      // ist may be null for a stream without a source, and init_output_stream_copy asserts that it
      // is not.
      ret = init_output_stream_copy(ost, ist);
      if (ret < 0) {
        ACopyFailed = true;  // FLastErrMsg says why
        return ret;
      }
    } else {
      // The hardware path is chosen before the stream's filter graph is made.
      if (!(FJoinMode && i >= Fnb_output_streams_join) && setup_qsv_transcoding(ost, ist) != 0)
        RaiseEngineError("Error initializing qsv transcode");
      // A join group after the first skips the hardware set-up but is still prepared for encoding.
      ret = init_output_stream_encode(ost, AError);
      if (ret < 0) break;
    }

    // An explicit disposition replaces whatever was taken from the source or set above.
    if (!ost->disposition.empty()) {
      const int disposition = ParseDisposition(ost->disposition);
      if (disposition < 0) {
        ret = AVERROR(EINVAL);
        AError = ErrorToText(Format("Error parsing disposition %s", ost->disposition), ret);
        break;
      }
      ost->st->disposition = disposition;
    }
  }
  // Defaults are marked only when every stream was set up.
  if (ret == 0)
    for (int i = 0; i < Fnb_output_files(); i++) {
      // The pseudo files of join mode write group 0's streams.
      if (FJoinMode && i > 0) break;
      mark_default_streams(i);
    }
  return ret;
}

// Nothing is marked when any stream of the file has an explicit disposition. Otherwise, for each
// type with at least two streams and no default, the first stream that is not a cover picture
// becomes the default. For example two audio streams with no default give the first one the
// default flag; a single stream of a type is left as it is.
void TCustomFFmpeg::mark_default_streams(int AFileIndex) {
  std::vector<TOutputStream*> streams;
  for (int i = 0; i < Fnb_output_streams(); i++) {
    if (FJoinMode && i >= Fnb_output_streams_join) break;
    TOutputStream* ost = Foutput_streams[i].get();
    if (ost->file_index != AFileIndex || !ost->attachment_filename.empty()) continue;
    // Dispositions given for any stream of the file are the whole choice.
    if (!ost->disposition.empty()) return;
    // Collected first, because an explicit disposition found later in the file must still stop
    // everything.
    streams.push_back(ost);
  }
  int count[AVMEDIA_TYPE_NB] = {};
  bool has_default[AVMEDIA_TYPE_NB] = {};
  auto type_of = [](const TOutputStream* ost) { return ost->st->codecpar->codec_type; };
  for (const TOutputStream* ost : streams) {
    const AVMediaType type = type_of(ost);
    // Types outside the arrays' range, such as AVMEDIA_TYPE_UNKNOWN (-1), are skipped.
    if (type <= AVMEDIA_TYPE_UNKNOWN || type >= AVMEDIA_TYPE_NB) continue;
    count[type]++;
    if (ost->st->disposition & AV_DISPOSITION_DEFAULT) has_default[type] = true;
  }
  for (TOutputStream* ost : streams) {
    const AVMediaType type = type_of(ost);
    if (type <= AVMEDIA_TYPE_UNKNOWN || type >= AVMEDIA_TYPE_NB) continue;
    // A cover picture is no stream to play.
    if (count[type] < 2 || has_default[type] || (ost->st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    // has_default keeps a second stream of the same type from also getting the flag.
    ost->st->disposition |= AV_DISPOSITION_DEFAULT;
    has_default[type] = true;
  }
}

// Stops at the first decoder that fails to open; AError holds its reason.
int TCustomFFmpeg::open_decoders(std::string& AError) {
  int ret = 0;
  for (int i = 0; i < Fnb_input_streams(); i++) {
    ret = open_decoder(i, AError);
    if (ret < 0) break;
  }
  return ret;
}

// The names are claimed for this task before any log is opened; a name already claimed fails the
// set-up with AVERROR(EBUSY) and the message ClaimPassLogs returns.
int TCustomFFmpeg::claim_and_open_pass_logs(std::string& AError) {
  std::vector<std::string> logs;
  for (const auto& ost : Foutput_streams)
    if (!ost->logfile_name.empty()) logs.push_back(ost->logfile_name);
  if (!logs.empty()) {
    AError = ClaimPassLogs(this, logs, TaskText());
    // No other running task may write or read them meanwhile.
    if (!AError.empty()) return AVERROR(EBUSY);
  }
  return open_pass_logs(AError);
}

int TCustomFFmpeg::open_encoders(std::string& AError) {
  int ret = 0;
  for (int i = 0; i < Fnb_output_streams(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    // Later join groups share group 0's encoders, which are opened once.
    if (FJoinMode && i >= Fnb_output_streams_join) continue;
    // Field order and colour properties are known only from the first
    // picture; the muxer needs them in its header. Join mode reopens its
    // encoders between inputs, and hardware encoders take their device with
    // the hardware path's set-up: both keep opening here.
    if (ost->encoding_needed && ost->enc && ost->filter && ost->enc_ctx->codec_type == AVMEDIA_TYPE_VIDEO &&
        !FJoinMode && !TakesHardwarePictures(ost->enc)) {
      // Deferred: open_encoder_with_frame opens it later, and the file's header waits until then.
      ost->opens_on_first_frame = 1;
      continue;
    }
    ret = open_encoder(ost, AError);
    if (ret < 0) break;
    // The bitstream filters need the parameters of the opened encoder (or of the copy).
    ret = init_output_bsfs(ost);
    if (ret < 0) {
      AError = ErrorToText(
          Format("Error initializing bitstream filters of output stream #%d:%d", ost->file_index, ost->index), ret);
      break;
    }
  }
  return ret;
}

void TCustomFFmpeg::discard_unused_programs() {
  for (auto& f : Finput_files) {
    AVFormatContext* ic = f->ctx;
    for (unsigned j = 0; j < ic->nb_programs; j++) {
      AVProgram* p = ic->programs[j];
      // A program stays only while one of its streams is used; otherwise the whole program is
      // discarded.
      AVDiscard discard = AVDISCARD_ALL;
      for (unsigned k = 0; k < p->nb_stream_indexes; k++) {
        // A program's stream indexes are local to its file and are offset by ist_index into
        // Finput_streams.
        if (!Finput_streams[f->ist_index + p->stream_index[k]]->discard) {
          discard = AVDISCARD_DEFAULT;
          break;
        }
      }
      p->discard = discard;
    }
  }
}

int TCustomFFmpeg::write_headers(std::string& AError, bool& AWantSdp) {
  int ret = 0;
  for (int i = 0; i < Fnb_output_files(); i++) {
    if (FJoinMode && i > 0) break;
    TOutputFile& of = *Foutput_files[i];
    AVFormatContext* oc = of.ctx;
    // Every write to the file passes the engine's interrupt callback.
    oc->interrupt_callback = FWriteCallback;
    // Only a file that must be opened now and is not already open is opened here.
    if (of.open_at_start && !oc->pb) {
      // The bytes go to the temporary file while the muxer keeps the final
      // name as its own: what it records of its name (GXF, Argonaut ASF) is
      // the name the file will have.
      const std::string target = of.part_name.empty() ? (oc->url ? oc->url : "") : "file:" + of.part_name;
      // The muxer's io_open is redirected only when a temporary name exists; the original is kept
      // for OpenPartForOwnName.
      if (!of.part_name.empty()) {
        of.default_io_open = oc->io_open;
        oc->opaque = &of;
        oc->io_open = OpenPartForOwnName;
      }
      FLastWrite = lav::av_gettime_relative();
      // A muxer without a url fails with AVERROR(ENOMEM).
      ret = oc->url ? lav::avio_open2(&oc->pb, target.c_str(), AVIO_FLAG_WRITE, &oc->interrupt_callback,
                                      lav::InOut(of.opts))
                    : AVERROR(ENOMEM);
      if (ret < 0) {
        AError = ErrorToText(of.file_name, ret);
        break;
      }
    }
    // Any file that is not RTP clears AWantSdp.
    if (!FormatNameIs(oc->oformat, "rtp")) AWantSdp = false;
    // Such a file's header is written by write_header_when_ready once its last deferred encoder
    // opens.
    if (file_waits_for_encoders(i)) continue;
    ret = write_file_header(i, AError);
    if (ret < 0) break;
  }
  return ret;
}

int TCustomFFmpeg::write_file_header(int AIndex, std::string& AError) {
  TOutputFile& of = *Foutput_files[AIndex];
  FLastWrite = lav::av_gettime_relative();
  const int ret = lav::avformat_write_header(of.ctx, lav::InOut(of.opts));
  if (ret < 0) {
    AError = ErrorToText(Format("%s: Could not write header for output file #%d (incorrect codec parameters ?)",
                                of.file_name.empty() && of.ctx->url ? of.ctx->url : of.file_name, AIndex),
                         ret);
    // Any failure is reported as AVERROR(EINVAL), with the muxer's own code in the message.
    return AVERROR(EINVAL);
  }
  // write_header_when_ready checks this flag, so the header is written only once.
  of.header_written = true;
  // The pseudo files of join mode write through file 0's muxer.
  if (FJoinMode)
    for (auto& other : Foutput_files) other->header_written = true;
  return 0;
}

// True while any stream of the file still has a deferred encoder.
bool TCustomFFmpeg::file_waits_for_encoders(int AIndex) const {
  for (const auto& ost : Foutput_streams)
    if (ost->file_index == AIndex && ost->opens_on_first_frame) return true;
  return false;
}

// Called after each deferred encoder opens. It returns until the file has no waiting stream and no
// header yet. It then writes the header, logs the file's format, and sends the packets queued
// meanwhile, rescaled from their own time base to the stream's.
void TCustomFFmpeg::write_header_when_ready(int AIndex) {
  TOutputFile& of = *Foutput_files[AIndex];
  // Also returns for a file whose header was already written.
  if (of.header_written || file_waits_for_encoders(AIndex)) return;
  std::string error;
  // Told once, by the task's ending, as when the initialisation fails.
  if (write_file_header(AIndex, error) < 0) throw FFmpegException(FLastErrMsg = error);
  // The file's format is logged only now; print_stream_map skipped it while it waited.
  dump_output_format(AIndex);
  // The muxer may have chosen other time bases for its streams.
  for (auto& ost : Foutput_streams) {
    if (ost->file_index != AIndex) continue;
    // The queue is taken over and reset before muxing, so each queued packet is sent once.
    std::vector<lav::PacketPtr> queue = std::move(ost->muxing_queue.packets);
    ost->muxing_queue.packets.clear();
    ost->muxing_queue.bytes = 0;
    for (lav::PacketPtr& pkt : queue) {
      // Packets carry their own time base, so a change of the stream's time base by the header is
      // taken into account.
      lav::av_packet_rescale_ts(pkt.get(), pkt->time_base, ost->st->time_base);
      pkt->time_base = ost->st->time_base;
      mux_output_packet(of.ctx, pkt.get(), ost.get());
    }
  }
}

void TCustomFFmpeg::dump_output_format(int AIndex) {
  const TOutputFile& of = *Foutput_files[AIndex];
  lav::av_dump_format(of.ctx, AIndex, of.file_name.empty() ? of.ctx->url : FileNameToLib(of.file_name).c_str(), 1);
}

void TCustomFFmpeg::open_encoder_with_frame(TOutputStream* ost, const AVFrame* AFrame) {
  // Cleared first, so that write_header_when_ready can see the file as ready.
  ost->opens_on_first_frame = 0;
  AVCodecContext* enc = ost->enc_ctx;
  // A null frame (from open_waiting_encoders) opens the encoder with only what the options set.
  if (AFrame) {
    // What the stream's options asked for stays; the picture fills the rest.
    if (enc->color_range == AVCOL_RANGE_UNSPECIFIED) enc->color_range = AFrame->color_range;
    if (enc->color_primaries == AVCOL_PRI_UNSPECIFIED) enc->color_primaries = AFrame->color_primaries;
    if (enc->color_trc == AVCOL_TRC_UNSPECIFIED) enc->color_trc = AFrame->color_trc;
    if (enc->colorspace == AVCOL_SPC_UNSPECIFIED) enc->colorspace = AFrame->colorspace;
    bool top_first = AFrame->top_field_first;
    // The stream's top_field_first option replaces the picture's only for an encoder flagged for
    // interlaced coding.
    if ((enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) && ost->top_field_first >= 0)
      top_first = ost->top_field_first != 0;
    // Progressive when the picture is not interlaced; MJPEG uses TT or BB, and other codecs use TB
    // or BT.
    if (!AFrame->interlaced_frame)
      enc->field_order = AV_FIELD_PROGRESSIVE;
    else if (enc->codec_id == AV_CODEC_ID_MJPEG)
      enc->field_order = top_first ? AV_FIELD_TT : AV_FIELD_BB;
    else
      enc->field_order = top_first ? AV_FIELD_TB : AV_FIELD_BT;
  }
  std::string error;
  int ret = open_encoder(ost, error);
  if (ret >= 0) {
    ret = init_output_bsfs(ost);
    if (ret < 0)
      error = ErrorToText(
          Format("Error initializing bitstream filters of output stream #%d:%d", ost->file_index, ost->index), ret);
  }
  // Failures throw, with FLastErrMsg set, since this runs inside the main loop.
  if (ret < 0) {
    if (error.empty()) error = ErrorToText("Error while opening encoder", ret);
    throw FFmpegException(FLastErrMsg = error);
  }
  write_header_when_ready(ost->file_index);
}

// A negative index opens the deferred encoders of every file.
void TCustomFFmpeg::open_waiting_encoders(int AFileIndex) {
  for (auto& ost : Foutput_streams)
    if (ost->opens_on_first_frame && (AFileIndex < 0 || ost->file_index == AFileIndex))
      open_encoder_with_frame(ost.get(), nullptr);
}

void TCustomFFmpeg::carry_duration_hint(TOutputStream* ost, const TInputStream* ist) {
  // Only an output without a duration, from an input with one.
  if (!ist || ost->st->duration > 0 || ist->st->duration <= 0) return;
  if (ost->st->time_base.num <= 0 || ost->st->time_base.den <= 0) return;
  // Example: 900000 in 1/90000 (10 s) becomes 250 in 1/25.
  ost->st->duration = lav::av_rescale_q(ist->st->duration, ist->st->time_base, ost->st->time_base);
}

// Prepares the pass logs of each encoded stream with a log name, stopping at the first failure.
// libx264 writes its statistics itself, other encoders read them from stats_in (pass 2) and write
// them through ost->logfile (pass 1). Every log written is recorded in Fpass_log_parts under a
// temporary name.
int TCustomFFmpeg::open_pass_logs(std::string& AError) {
  for (int i = 0; i < Fnb_output_streams(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    // Later join groups share the encoder, and its log, of group 0.
    if (FJoinMode && i >= Fnb_output_streams_join) continue;
    // Streams not encoded, without a log name or without an encoder context are skipped.
    AVCodecContext* enc = ost->enc_ctx;
    const std::string& name = ost->logfile_name;
    if (name.empty() || !ost->encoding_needed || !enc) continue;
    if (ost->enc && std::strcmp(ost->enc->name, "libx264") == 0) {
      // The library writes (and, in a third pass, reads) its statistics
      // itself; a first pass writes them under the temporary name, unless
      // the stream's options named another file.
      const AVDictionaryEntry* stats = lav::av_dict_get(ost->encoder_opts, "stats", nullptr, 0);
      // Only in a pure first pass, and only when the stats file named in the options is the log
      // name itself, is it redirected to the temporary name.
      if ((enc->flags & AV_CODEC_FLAG_PASS1) && !(enc->flags & AV_CODEC_FLAG_PASS2) && stats &&
          name == stats->value) {
        ost->logfile_part = PassLogPartName(name);
        lav::av_dict_set(lav::InOut(ost->encoder_opts), "stats", ost->logfile_part.c_str(), 0);
        Fpass_log_parts.push_back(TPassLogPart{ost->logfile_part, name, true});
      }
      continue;
    }
    // The whole log is read into one string and copied into stats_in, replacing any earlier one.
    if (enc->flags & AV_CODEC_FLAG_PASS2) {
      const std::optional<std::string> stats = ReadFileText(name);
      if (!stats) {
        AError = Format("Error reading log file \"%s\" for pass-2 encoding", name);
        return AVERROR(EINVAL);
      }
      lav::av_freep(&enc->stats_in);
      enc->stats_in = lav::av_strdup(stats->c_str());
      if (!enc->stats_in) return AVERROR(ENOMEM);
    }
    // A stream whose log file is already open keeps it.
    if ((enc->flags & AV_CODEC_FLAG_PASS1) && !ost->logfile) {
      // The log takes its name when the run has finished (settle_pass_logs).
      ost->logfile_part = PassLogPartName(name);
      // Opened under the temporary name; the final name is given by settle_pass_logs.
      ost->logfile.reset(std::fopen(ost->logfile_part.c_str(), "wb"));
      if (!ost->logfile) {
        const int code = AVERROR(errno);
        ost->logfile_part.clear();
        AError = ErrorToText(Format("Cannot write log file \"%s\" for pass-1 encoding", name), code);
        return AVERROR(EIO);
      }
      // The part is recorded only after the file opened.
      Fpass_log_parts.push_back(TPassLogPart{ost->logfile_part, name});
    }
  }
  // The copies of later join groups share group 0's log holder, and so write into its log.
  return 0;
}

// A stream without an open log does nothing. A failed fclose marks each recorded part of that
// temporary name as broken.
void TCustomFFmpeg::close_pass_log(TOutputStream& ost) {
  if (!ost.logfile || std::fclose(ost.logfile.release()) == 0) return;
  GlobalLogger().Log(FSender, llError, "Error closing logfile, loss of information possible");
  for (TPassLogPart& part : Fpass_log_parts)
    if (part.part == ost.logfile_part) part.broken = true;
}

void TCustomFFmpeg::settle_pass_logs() {
  for (const TPassLogPart& part : Fpass_log_parts) {
    // Each part is settled with the run's FFinished state; a non-empty message fails the run
    // through FailAfterRun.
    const std::string message = SettlePassLog(part, FFinished);
    // The first pass's product is its log: without it the run did not finish.
    if (!message.empty()) FailAfterRun(message);
  }
  // Cleared, so a second call settles nothing again.
  Fpass_log_parts.clear();
}

// Example: inputs a.mp4 and b.mp4 written into out.mkv give "a.mp4", "b.mp4" into "out.mkv", each
// name in double quotes.
std::string TCustomFFmpeg::TaskText() const {
  std::string text;
  for (const auto& f : Finput_files)
    if (f->ctx && f->ctx->url) text += (text.empty() ? "\"" : ", \"") + LibStringToText(f->ctx->url) + "\"";
  for (const auto& f : Foutput_files)
    if (!f->file_name.empty())
      text += " into \"" + f->file_name + "\"";
    else if (f->ctx && f->ctx->url)
      text += " into \"" + LibStringToText(f->ctx->url) + "\"";
  return text;
}

// All RTP outputs share one SDP. Without an SDP file name it is only logged.
void TCustomFFmpeg::write_sdp() {
  std::vector<AVFormatContext*> rtp;
  for (auto& of : Foutput_files)
    if (FormatNameIs(of->ctx->oformat, "rtp")) rtp.push_back(of->ctx);
  if (rtp.empty()) return;
  // Zero-filled, so the text is terminated even if av_sdp_create writes nothing.
  std::vector<char> sdp(16384, '\0');
  lav::av_sdp_create(rtp.data(), static_cast<int>(rtp.size()), sdp.data(), static_cast<int>(sdp.size()));
  if (Fsdp_filename.empty()) {
    GlobalLogger().Log(FSender, llInfo, "SDP:\r\n" + Trim(sdp.data()));
    return;
  }
  AVIOContext* out = nullptr;
  FLastWrite = lav::av_gettime_relative();
  if (lav::avio_open2(&out, FileNameToLib(Fsdp_filename).c_str(), AVIO_FLAG_WRITE, &FWriteCallback, nullptr) < 0) {
    GlobalLogger().Log(FSender, llError, "Failed to open sdp file \"%s\"", Fsdp_filename);
    return;
  }
  lav::avio_printf(out, "SDP:\n%s", sdp.data());
  lav::avio_closep(&out);
  // The name is cleared after writing, so a later call logs the SDP instead of writing the file
  // again.
  Fsdp_filename.clear();
}

void TCustomFFmpeg::print_stream_map() {
  // In join mode only file 0 is dumped.
  for (int i = 0; i < Fnb_output_files(); i++) {
    if (FJoinMode && i > 0) break;
    // A file still waiting for an encoder is shown once its header is written.
    if (file_waits_for_encoders(i)) continue;
    dump_output_format(i);
  }
  GlobalLogger().Log(FSender, llInfo, "Stream mapping:");
  // Graph numbers are shown only when there are several graphs.
  const bool several_graphs = Fnb_filtergraphs() > 1;
  for (const auto& ist : Finput_streams) {
    for (const TInputFilter* ifilter : ist->filters) {
      // Only complex graphs have a description; a simple graph's input is shown by the output
      // stream's line instead.
      if (ifilter->graph->graph_desc.empty()) continue;  // a simple graph
      std::string line = Format("  Stream #%d:%d (%s) -> %s", ist->file_index, ist->st->index,
                                ist->avdec ? ist->avdec->name : "?", ifilter->name);
      if (several_graphs) line += Format(" (graph %d)", ifilter->graph->index);
      GlobalLogger().Log(FSender, llInfo, line);
    }
  }
  // The name of a decoder or encoder, "native" when it is its codec's name.
  auto codec_name = [](const AVCodec* ACodec, AVCodecID AId) -> std::string {
    // Example: a decoder named "h264" for the h264 codec shows "native", while "libx264" is shown
    // by its name.
    if (!ACodec) return "?";
    const char* id_name = lav::avcodec_get_name(AId);
    return std::strcmp(ACodec->name, id_name) == 0 ? "native" : ACodec->name;
  };
  for (int i = 0; i < Fnb_output_streams(); i++) {
    const TOutputStream* ost = Foutput_streams[i].get();
    // Join mode shows every stream under file 0, whose muxer writes them all.
    const int file_no = FJoinMode ? 0 : ost->file_index;
    const char* type_name = lav::av_get_media_type_string(ost->st->codecpar->codec_type);
    if (!ost->attachment_filename.empty()) {
      GlobalLogger().Log(FSender, llInfo, "  File %s -> Stream #%d:%d", ost->attachment_filename, file_no, ost->index);
      continue;
    }
    if (ost->filter && !ost->filter->graph->graph_desc.empty()) {
      std::string line = Format("  %s", ost->filter->name);
      if (several_graphs) line += Format(" (graph %d)", ost->filter->graph->index);
      line += Format(" -> Stream #%d:%d (%s)", file_no, ost->index, ost->enc ? ost->enc->name : "?");
      line += Format(" (%s)", type_name ? type_name : "unknown");
      GlobalLogger().Log(FSender, llInfo, line);
      continue;
    }
    // A stream with neither a complex graph nor a source is not listed.
    if (ost->source_index < 0) continue;
    const TInputStream* ist = Finput_streams[ost->source_index].get();
    std::string line = Format("  Stream #%d:%d -> #%d:%d", ist->file_index, ist->st->index, file_no, ost->index);
    if (ost->sync_ist && ost->sync_ist != ist)
      line += Format(" [sync #%d:%d]", ost->sync_ist->file_index, ost->sync_ist->st->index);
    if (ost->stream_copy) {
      line += " (copy)";
    } else {
      const AVCodecID in_id = ist->st->codecpar->codec_id;
      const AVCodecID out_id = ost->enc ? ost->enc->id : ost->st->codecpar->codec_id;
      line += Format(" (%s (%s) -> %s (%s))", lav::avcodec_get_name(in_id), codec_name(ist->avdec, in_id),
                     lav::avcodec_get_name(out_id), codec_name(ost->enc, out_id));
    }
    line += Format(" (%s)", type_name ? type_name : "unknown");
    GlobalLogger().Log(FSender, llInfo, line);
  }
}

}  // namespace mevolt
