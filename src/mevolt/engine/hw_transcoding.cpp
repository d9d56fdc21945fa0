#include "mevolt/engine/hw_transcoding.h"

extern "C" {
#include <libavutil/hwcontext_qsv.h>
}

#include "mevolt/engine/engine.h"
#include "mevolt/runtime/format.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/qsv_device.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

// The hardware methods a stream may ask for, by the format of their pictures.
struct THWAccel {
  const char* name;
  int (*init)(AVCodecContext* s);
  THWAccelID id;
  AVPixelFormat pix_fmt;
};

const THWAccel kHWAccels[] = {
    {"qsv", init_qsv_decoding, HWACCEL_QSV, AV_PIX_FMT_QSV},
};

const THWAccel* FindHWAccel(AVPixelFormat AFormat) {
  for (const THWAccel& h : kHWAccels)
    if (h.pix_fmt == AFormat) return &h;
  return nullptr;
}

constexpr const char* kNoLibmfx = "libmfx is not loaded";

// Pictures in the shared pool: the decoder's reference pictures, the
// encoder's look-ahead and the pictures queued between them. A pool of
// device pictures cannot grow once it is made.
constexpr int kQsvPoolSize = 64;

int AlignUp(int AValue, int AStep) { return (AValue + AStep - 1) / AStep * AStep; }

// A pool of device pictures of the decoder's size; the bit depth of its
// software format chooses the device layout.
int MakeQsvFrames(AVBufferRef* ADevice, const AVCodecContext* dec, AVBufferRef** AFrames) {
  AVBufferRef* ref = lav::av_hwframe_ctx_alloc(ADevice);
  if (!ref) return AVERROR(ENOMEM);
  auto* frames = reinterpret_cast<AVHWFramesContext*>(ref->data);
  const AVPixFmtDescriptor* desc = lav::av_pix_fmt_desc_get(dec->pix_fmt);
  frames->format = AV_PIX_FMT_QSV;
  frames->sw_format = desc && desc->comp[0].depth > 8 ? AV_PIX_FMT_P010 : AV_PIX_FMT_NV12;
  // The device works on blocks of 16 lines, 32 for interlaced pictures.
  frames->width = AlignUp(dec->width, 16);
  frames->height = AlignUp(dec->height, 32);
  frames->initial_pool_size = kQsvPoolSize;
  static_cast<AVQSVFramesContext*>(frames->hwctx)->frame_type = MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET;
  const int ret = lav::av_hwframe_ctx_init(ref);
  if (ret < 0) {
    lav::av_buffer_unref(&ref);
    return ret;
  }
  *AFrames = ref;
  return 0;
}

// The QSV decoder of the stream's codec, for the advice of a refusal.
std::string QsvDecoderAdvice(const TInputStream* ist) {
  const std::string name = std::string(lav::avcodec_get_name(ist->st->codecpar->codec_id)) + "_qsv";
  if (!lav::avcodec_find_decoder_by_name(name.c_str())) return std::string();
  return Format(" (-c:v %s before the input gives them)", name);
}

}  // namespace

bool codec_takes_pix_fmt(const AVCodec* ACodec, AVPixelFormat AFormat) {
  if (!ACodec) return false;
  if (ACodec->pix_fmts)
    for (const AVPixelFormat* p = ACodec->pix_fmts; *p != AV_PIX_FMT_NONE; p++)
      if (*p == AFormat) return true;
  for (int i = 0;; i++) {
    const AVCodecHWConfig* config = lav::avcodec_get_hw_config(ACodec, i);
    if (!config) return false;
    if (config->pix_fmt == AFormat) return true;
  }
}

std::string TCustomFFmpeg::qsv_transcoding_refusal(const TOutputStream* ost, const TInputStream* ist) const {
  if (!lav::MFXInit) return kNoLibmfx;
  if (!codec_takes_pix_fmt(ost->enc, AV_PIX_FMT_QSV))
    return Format("its encoder %s does not take QSV pictures", ost->enc ? ost->enc->name : "?");
  // The pictures go through unchanged: no filter, no scaling, no deinterlacing.
  if (ost->filter || ost->avfilter != "null" || ost->enc_ctx->width || ost->enc_ctx->height || Fdo_deinterlace)
    return "its pictures are filtered";
  if (ost->source_index < 0 || !ist) return "it has no input stream of its own";
  if (ist->nb_filters() > 0)
    return Format("input stream #%d:%d also feeds a filter graph", ist->file_index, ist->st->index);
  if (!ist->avdec) return Format("input stream #%d:%d has no decoder", ist->file_index, ist->st->index);
  if (!codec_takes_pix_fmt(ist->avdec, AV_PIX_FMT_QSV))
    return Format("its decoder %s does not give QSV pictures", ist->avdec->name) + QsvDecoderAdvice(ist);
  for (const auto& other : Foutput_streams)
    if (other.get() != ost && other->source_index == ost->source_index)
      return Format("input stream #%d:%d feeds several output streams", ist->file_index, ist->st->index);
  if (ist->dec_ctx->width <= 0 || ist->dec_ctx->height <= 0)
    return Format("the picture size of input stream #%d:%d is not known", ist->file_index, ist->st->index);
  return std::string();
}

int TCustomFFmpeg::setup_qsv_transcoding(TOutputStream* ost, TInputStream* ist) {
  if (!ist || ist->hwaccel_id != HWACCEL_QSV || ost->enc_ctx->codec_type != AVMEDIA_TYPE_VIDEO) return 0;
  std::string reason = qsv_transcoding_refusal(ost, ist);
  if (reason == kNoLibmfx)
    lav::av_log(nullptr, AV_LOG_WARNING, "Intel QSV transcoding is not avaiable because libmfx is not loaded.\n");

  AVBufferRef* frames = nullptr;
  if (reason.empty()) {
    lav::av_log(nullptr, AV_LOG_VERBOSE, "Setting up QSV transcoding\n");
    AVBufferRef* device = nullptr;
    int ret = OpenQsvDevice(ist->hwaccel_device, &device);
    if (ret < 0) {
      reason = ErrorToText(Format("the QSV device \"%s\" cannot be opened", QsvDeviceName(ist->hwaccel_device)), ret);
    } else {
      // The pool holds its own reference to the device.
      ret = MakeQsvFrames(device, ist->dec_ctx, &frames);
      lav::av_buffer_unref(&device);
      if (ret == AVERROR(ENOMEM)) return AVERROR_UNKNOWN;
      if (ret < 0)
        reason = ErrorToText(Format("the QSV device has no pictures of %dx%d", ist->dec_ctx->width, ist->dec_ctx->height),
                             ret);
    }
  }
  if (!reason.empty()) {
    // A user must be able to tell that the hardware was not used.
    std::string text = Format("QSV transcoding is not used for output stream #%d:%d: %s.", ost->file_index, ost->index,
                              reason);
    if (!codec_takes_pix_fmt(ist->avdec, AV_PIX_FMT_QSV))
      text += Format(" Input stream #%d:%d is decoded in software.", ist->file_index, ist->st->index);
    GlobalLogger().Log(FSender, llWarning, text);
    return 0;
  }

  // The pair shares the pool: the decoder takes it in its chooser, the filter
  // graph's source from the stream, the encoder from the graph's sink.
  ist->hw_frames_ctx.reset(frames);
  ist->hwaccel_ctx = ost;
  ost->hwaccel_ctx = ist;
  ist->dec_ctx->pix_fmt = AV_PIX_FMT_QSV;
  ist->resample_pix_fmt = AV_PIX_FMT_QSV;
  ost->enc_ctx->pix_fmt = AV_PIX_FMT_QSV;
  return 0;
}

void install_hw_callbacks(AVCodecContext* dec) {
  dec->get_format = hw_get_format;
  dec->get_buffer2 = hw_get_buffer;
#if LIBAVCODEC_VERSION_MAJOR < 60
  // Without the promise that the allocator may run on the decoder's threads
  // this library generation decodes on one thread only; later ones assume it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  dec->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

AVPixelFormat hw_get_format(AVCodecContext* s, const AVPixelFormat* pix_fmts) {
  auto* ist = static_cast<TInputStream*>(s->opaque);
  const AVPixelFormat* p = pix_fmts;
  for (; *p != AV_PIX_FMT_NONE; p++) {
    const AVPixFmtDescriptor* desc = lav::av_pix_fmt_desc_get(*p);
    if (!desc || !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) break;
    const THWAccel* hwaccel = FindHWAccel(*p);
    if (!ist || !hwaccel || (ist->active_hwaccel_id != HWACCEL_NONE && ist->active_hwaccel_id != hwaccel->id) ||
        (ist->hwaccel_id != HWACCEL_AUTO && ist->hwaccel_id != hwaccel->id))
      continue;
    if (hwaccel->init(s) < 0) {
      if (ist->hwaccel_id == hwaccel->id) {
        ist->hwaccel_error = Format("%s hwaccel requested for input stream #%d:%d, but cannot be initialized.",
                                    hwaccel->name, ist->file_index, ist->st->index);
        return AV_PIX_FMT_NONE;
      }
      continue;
    }
    ist->active_hwaccel_id = hwaccel->id;
    ist->hwaccel_pix_fmt = *p;
    break;
  }
  return *p;
}

int hw_get_buffer(AVCodecContext* s, AVFrame* frame, int flags) {
  auto* ist = static_cast<TInputStream*>(s->opaque);
  if (ist && ist->hwaccel_get_buffer && frame->format == ist->hwaccel_pix_fmt)
    return ist->hwaccel_get_buffer(s, frame, flags);
  return lav::avcodec_default_get_buffer2(s, frame, flags);
}

int init_qsv_decoding(AVCodecContext* s) {
  auto* ist = static_cast<TInputStream*>(s->opaque);
  if (!ist || !ist->hwaccel_ctx || !ist->hw_frames_ctx) {
    lav::av_log(nullptr, AV_LOG_ERROR,
                "QSV transcoding is not initialized. -hwaccel qsv should only be used for one-to-one QSV transcoding "
                "with no filters.\n");
    return AVERROR_BUG;
  }
  AVBufferRef* frames = lav::av_buffer_ref(ist->hw_frames_ctx);
  if (!frames) return AVERROR(ENOMEM);
  lav::av_buffer_unref(&s->hw_frames_ctx);
  s->hw_frames_ctx = frames;
  // The pool's own allocator serves the device pictures.
  ist->hwaccel_get_buffer = nullptr;
  ist->hwaccel_uninit = release_qsv_decoding;
  return 0;
}

void release_qsv_decoding(AVCodecContext* s) {
  lav::av_buffer_unref(&s->hw_frames_ctx);
  lav::av_buffer_unref(&s->hw_device_ctx);
  auto* ist = static_cast<TInputStream*>(s->opaque);
  if (!ist) return;
  if (auto* ost = static_cast<TOutputStream*>(ist->hwaccel_ctx)) ost->hwaccel_ctx = nullptr;
  ist->hwaccel_ctx = nullptr;
  ist->hw_frames_ctx.reset();
  ist->hwaccel_get_buffer = nullptr;
  ist->hwaccel_uninit = nullptr;
}

}  // namespace mevolt
