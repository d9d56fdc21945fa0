// Joining: the encoders of a joined output are drained at the end of every
// input; the next input gets encoders opened afresh with the same settings.
// The streams of later join groups share the holders of group 0's encoder
// contexts, and so see each new context put there.
// Runs on the conversion thread.
#include <cstring>

#include "mevolt/engine/engine.h"
#include "mevolt/engine/open_helpers.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

// A closed context cannot be opened again: a new one takes over every
// setting the drained one was opened with, but none of the encoder's state.
lav::EncoderContextPtr FreshEncoderContext(const TOutputStream* ost) {
  const AVCodecContext* old = ost->enc_ctx;
  lav::EncoderContextPtr fresh(lav::avcodec_alloc_context3(ost->enc));
  if (!fresh) return nullptr;
  if (lav::av_opt_copy(fresh.get(), old) < 0) return nullptr;
  AVCodecContext* c = fresh.get();
  c->codec_type = old->codec_type;
  c->codec_id = ost->codec_id_bak != AV_CODEC_ID_NONE ? ost->codec_id_bak : old->codec_id;
  c->codec_tag = old->codec_tag;
  c->time_base = old->time_base;
  c->framerate = old->framerate;
  c->max_b_frames = ost->max_b_frames;
  c->flags = old->flags;
  c->flags2 = old->flags2;
  c->bit_rate = old->bit_rate;
  c->global_quality = old->global_quality;
  c->bits_per_raw_sample = old->bits_per_raw_sample;
  c->chroma_sample_location = old->chroma_sample_location;
  if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
    c->width = old->width;
    c->height = old->height;
    c->pix_fmt = old->pix_fmt;
    c->field_order = old->field_order;
    c->color_range = old->color_range;
    c->color_primaries = old->color_primaries;
    c->color_trc = old->color_trc;
    c->colorspace = old->colorspace;
    // Terms up to 255, as the muxers want them.
    c->sample_aspect_ratio = lav::av_d2q(av_q2d(ost->st->sample_aspect_ratio), 255);
  } else if (c->codec_type == AVMEDIA_TYPE_AUDIO) {
    c->sample_fmt = old->sample_fmt;
    c->sample_rate = old->sample_rate;
    lav::av_channel_layout_uninit(&c->ch_layout);
    if (lav::av_channel_layout_copy(&c->ch_layout, &old->ch_layout) < 0) return nullptr;
  }
  // Statistics of a second pass are read again by the new encoder.
  if (old->stats_in) c->stats_in = lav::av_strdup(old->stats_in);
  return fresh;
}

}  // namespace

void TCustomFFmpeg::reopen_join_encoders() {
  const int n = Fnb_output_streams_join;
  for (int i = 0; i < n; i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (!ost->encoding_needed) continue;
    MEVOLT_ASSERT(ost->enc);
    if (ost->enc->type == AVMEDIA_TYPE_SUBTITLE) continue;  // subtitle encoders keep no state to drain

    lav::EncoderContextPtr fresh = FreshEncoderContext(ost);
    if (!fresh) RaiseEngineError("Out of memory reopening an encoder");
    lav::DictPtr opts;
    lav::av_dict_copy(lav::InOut(opts), ost->encoder_opts, 0);
    if (std::strcmp(ost->enc->name, "mjpeg") == 0) lav::av_dict_set(lav::InOut(opts), "threads", "1", 0);
    if (!lav::av_dict_get(opts.get(), "threads", nullptr, 0)) lav::av_dict_set(lav::InOut(opts), "threads", "auto", 0);
    const int ret = lav::avcodec_open2(fresh.get(), ost->enc, lav::InOut(opts));
    if (ret < 0) {
      if (ret == AVERROR_EXPERIMENTAL) RaiseEngineError("abort codec experimental");
      RaiseEngineErrorFmt("Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect parameters "
                          "such as bit_rate, rate, width or height.",
                          ost->file_index, ost->index, MediaTypeTitle(ost->enc->type));
    }

    // The drained encoder goes; its successor takes its place in the holder
    // that the later groups share.
    FEncoderList.Remove(ost);
    ost->enc_ctx.reset(fresh.release());
    ost->is_avcodec_opened = 1;
    FEncoderList.Add(ost);
  }

  // An encoder of fixed frame size gets frames of exactly that size from the new group's sinks.
  for (int i = Fost_from_idx; i <= Fost_to_idx && i < Fnb_output_streams(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (!ost->encoding_needed || !ost->enc || ost->enc->type != AVMEDIA_TYPE_AUDIO) continue;
    if ((ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || !ost->filter || !ost->filter->filter) continue;
    lav::av_buffersink_set_frame_size(ost->filter->filter, ost->enc_ctx->frame_size);
  }
}

bool TCustomFFmpeg::join_encoder_opened(int AIndex) const {
  const int owner = FJoinMode && Fnb_output_streams_join > 0 ? AIndex % Fnb_output_streams_join : AIndex;
  return Foutput_streams[owner]->is_avcodec_opened != 0;
}

}  // namespace mevolt
