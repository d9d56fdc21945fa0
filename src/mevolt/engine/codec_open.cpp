// Opening the decoders of decoded input streams and the encoders of encoded
// output streams, at transcode start. What opens is listed in the engine's
// open-codec lists so that the end of the run closes it exactly once.
#include <cstring>

#include "mevolt/engine/engine.h"
#include "mevolt/engine/hw_transcoding.h"
#include "mevolt/engine/open_helpers.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

std::mutex& OpenCodecListMutex() {
  static std::mutex mutex;
  return mutex;
}

void TCustomFFmpeg::release_open_decoders() {
  FDecoderList.ReleaseAll([](TInputStream* ist) {
    if (!ist->decoding_needed || !ist->dec_ctx) return;
    lav::avcodec_close(ist->dec_ctx);
    if (ist->hwaccel_uninit) ist->hwaccel_uninit(ist->dec_ctx);
  });
}

// An encoder's context stays with its stream record until the record goes.
void TCustomFFmpeg::release_open_encoders() {
  FEncoderList.ReleaseAll([](TOutputStream*) {});
}

int TCustomFFmpeg::open_decoder_context(TInputStream* ist, std::string& AError) {
  if (!ist->avdec) {
    AError = Format("Decoder (codec %s) not found for input stream #%d:%d",
                    lav::avcodec_get_name(ist->st->codecpar->codec_id), ist->file_index, ist->st->index);
    return AVERROR(EINVAL);
  }
  AVCodecContext* dec = ist->dec_ctx;
  dec->opaque = ist;
  install_hw_callbacks(dec);
  // Frames are always reference-counted with this decoding interface; the
  // options that once asked for it no longer exist.
  if (ist->avdec->id == AV_CODEC_ID_DVB_SUBTITLE && (ist->decoding_needed & 1)) {
    lav::av_dict_set(lav::InOut(ist->decoder_opts), "compute_edt", "1", AV_DICT_DONT_OVERWRITE);
    if (ist->decoding_needed & 2)
      GlobalLogger().Log(FSender, llWarning,
                         "Warning using DVB subtitles for filtering and output at the same time is not fully "
                         "supported, also see -compute_edt [0|1]");
  }
  if (!lav::av_dict_get(ist->decoder_opts, "threads", nullptr, 0))
    lav::av_dict_set(lav::InOut(ist->decoder_opts), "threads", "auto", 0);

  const int ret = lav::avcodec_open2(dec, ist->avdec, lav::InOut(ist->decoder_opts));
  if (ret < 0) {
    if (ret == AVERROR_EXPERIMENTAL) RaiseEngineError("abort codec experimental");
    AError = Format("Error while opening decoder for input stream #%d:%d ", ist->file_index, ist->st->index) +
             ErrorToText(ret);
    return ret;
  }
  FDecoderList.Add(ist);
  CheckUnusedOptions(ist->decoder_opts);
  ist->next_pts = AV_NOPTS_VALUE;
  ist->next_dts = AV_NOPTS_VALUE;
  return 0;
}

int TCustomFFmpeg::open_encoder_context(TOutputStream* ost, std::string& AError) {
  AVCodecContext* enc = ost->enc_ctx;
  const AVCodec* codec = ost->enc;
  if (FJoinMode) {
    ost->codec_id_bak = codec->id;
    lav::av_dict_copy(lav::InOut(ost->opts_bak), ost->encoder_opts, 0);
    ost->max_b_frames = enc->max_b_frames;
  }
  if (std::strcmp(codec->name, "mjpeg") == 0) lav::av_dict_set(lav::InOut(ost->encoder_opts), "threads", "1", 0);
  if (!lav::av_dict_get(ost->encoder_opts, "threads", nullptr, 0))
    lav::av_dict_set(lav::InOut(ost->encoder_opts), "threads", "auto", 0);
  // An audio encoder given no bit rate keeps the one its context was made
  // with: an encoder without a default of its own starts from the libraries'
  // 128k, one with its own (a bit rate of 0: the encoder chooses) picks it
  // from the sound when it opens, as ac3 does from the channel count.

  if (ost->filter && ost->filter->filter) {
    if (AVBufferRef* frames = lav::av_buffersink_get_hw_frames_ctx(ost->filter->filter)) {
      enc->hw_frames_ctx = lav::av_buffer_ref(frames);
      if (!enc->hw_frames_ctx) return AVERROR(ENOMEM);
    }
  }

  int ret = lav::avcodec_open2(enc, codec, lav::InOut(ost->encoder_opts));
  if (ret < 0) {
    if (ret == AVERROR_EXPERIMENTAL) RaiseEngineError("abort codec experimental");
    AError = Format("Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect parameters such as "
                    "bit_rate, rate, width or height.",
                    ost->file_index, ost->index, MediaTypeTitle(codec->type));
    return ret;
  }
  ost->is_avcodec_opened = 1;
  // An encoder of fixed frame size gets frames of exactly that size from its sink.
  if (codec->type == AVMEDIA_TYPE_AUDIO && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
      ost->filter && ost->filter->filter)
    lav::av_buffersink_set_frame_size(ost->filter->filter, enc->frame_size);
  FEncoderList.Add(ost);
  CheckUnusedOptions(ost->encoder_opts);
  if (FJoinMode) {
    ost->encoder_opts.reset(ost->opts_bak.release());
  }

  if (enc->bit_rate && enc->bit_rate < 1000)
    GlobalLogger().Log(FSender, llWarning, "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");

  ret = lav::avcodec_parameters_from_context(ost->st->codecpar, enc);
  if (ret < 0) RaiseEngineError("Error initializing the output stream codec context.");

  for (int i = 0; i < enc->nb_coded_side_data; i++) {
    const AVPacketSideData& sd = enc->coded_side_data[i];
    uint8_t* dst = lav::av_stream_new_side_data(ost->st, sd.type, sd.size);
    if (!dst) return AVERROR(ENOMEM);
    std::memcpy(dst, sd.data, sd.size);
  }
  ost->st->time_base = enc->time_base;
  if (ost->st->time_base.num > 0 && ost->st->time_base.den > 0)
    lav::av_reduce(&ost->st->time_base.num, &ost->st->time_base.den, ost->st->time_base.num,
                   ost->st->time_base.den, INT_MAX);
  carry_duration_hint(ost, ost->source_index >= 0 ? Finput_streams[ost->source_index].get() : nullptr);
  return 0;
}

}  // namespace mevolt
