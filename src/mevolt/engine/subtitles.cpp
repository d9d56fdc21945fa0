// Subtitles: decoding a cue (held back by one with -fix_sub_duration, so that
// each cue ends where the next begins), encoding it again for every output
// stream with a subtitle encoder, and the sub2video canvas: a BGRA picture on
// which the current bitmap cue is painted, pushed into the video filter
// inputs a subtitle stream feeds (to burn it in with an overlay).
// Runs on the conversion thread, except prepare_subtitle_encoder, which runs
// in the transcode initialisation.
#include <algorithm>
#include <cstring>
#include <utility>

#include "mevolt/engine/engine.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

// Decoded cues go from decode_subtitle_packet, which may hold one back in prev_sub, to
// output_subtitle. output_subtitle paints the cue on the canvas through sub2video_render, hands it
// to encode_subtitle for each accepting output stream, and then frees it. A cue's pts is in
// microseconds and its display times are milliseconds counted from that pts; the constants below
// convert these to and from stream time bases. The canvas state in ist->sub2video (frame,
// last_pts, end_pts) is shared by render, push, keepalive and finish. sub2video_prepare_canvas
// must run first, because the other canvas routines return at once while the frame is absent.
// sub2video_keepalive is called with a timestamp of one stream and pushes again the canvas of each
// subtitle stream of the same file.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};
constexpr AVRational kMilliseconds{1, 1000};
// A scratch buffer of 1 MiB for one encoded cue, allocated by encode_subtitle on first use and
// kept for later cues.
constexpr size_t kSubtitleBufferSize = 1 << 20;
// Four bytes per pixel: PaintRect writes each pixel as one uint32_t at byte offset x * 4.
constexpr AVPixelFormat kCanvasFormat = AV_PIX_FMT_BGRA;

// An id without a descriptor counts as neither bitmap nor text, so the mismatch check in
// prepare_subtitle_encoder lets it through.
bool IsBitmapCodec(AVCodecID AId) {
  const AVCodecDescriptor* d = lav::avcodec_descriptor_get(AId);
  return d && (d->props & AV_CODEC_PROP_BITMAP_SUB);
}

bool IsTextCodec(AVCodecID AId) {
  const AVCodecDescriptor* d = lav::avcodec_descriptor_get(AId);
  return d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

}  // namespace

// Always sets the millisecond time base. Only a stream with a source also gets a size and the type
// check; it returns 0, or AVERROR(EINVAL) with AError filled.
int TCustomFFmpeg::prepare_subtitle_encoder(TOutputStream* ost, TInputStream* ist, std::string& AError) {
  AVCodecContext* enc = ost->enc_ctx;
  enc->time_base = kMilliseconds;
  // A stream without a source stream (ist null) gets only the time base.
  if (!ist) return 0;
  const AVCodecContext* dec = ist->dec_ctx;
  // A size already set on the encoder by the stream's options is kept; only a zero width takes the
  // decoder's size.
  if (!enc->width) {
    enc->width = dec->width;
    enc->height = dec->height;
  }
  // A bitmap cannot become text, nor text a bitmap, without a renderer or a reader.
  const AVCodecID in_id = ist->st->codecpar->codec_id;
  // For example a dvd_subtitle source (bitmap) into a text encoder such as srt is refused, and so
  // is the reverse.
  if ((IsBitmapCodec(in_id) && IsTextCodec(ost->enc->id)) || (IsTextCodec(in_id) && IsBitmapCodec(ost->enc->id))) {
    AError = Format("Subtitle encoding is only possible from text to text or from bitmap to bitmap: output stream "
                    "#%d:%d (%s to %s)",
                    ost->file_index, ost->index, lav::avcodec_get_name(in_id), ost->enc->name);
    return AVERROR(EINVAL);
  }
  return 0;
}

// Does nothing and returns 0 unless the stream has a source and a subtitle encoder; a header
// already present on the encoder is not replaced.
int TCustomFFmpeg::copy_subtitle_header(TOutputStream* ost, std::string& AError) {
  if (ost->source_index < 0 || !ost->enc || ost->enc->type != AVMEDIA_TYPE_SUBTITLE) return 0;
  const AVCodecContext* dec = Finput_streams[ost->source_index]->dec_ctx;
  AVCodecContext* enc = ost->enc_ctx;
  // Text encoders take their styles from the decoder's script header.
  if (dec->subtitle_header && dec->subtitle_header_size > 0 && !enc->subtitle_header) {
    // The extra zeroed byte leaves the copied header terminated by a NUL.
    enc->subtitle_header = static_cast<uint8_t*>(lav::av_mallocz(size_t(dec->subtitle_header_size) + 1));
    if (!enc->subtitle_header) {
      AError = "av_mallocz() failed";
      return AVERROR(ENOMEM);
    }
    std::memcpy(enc->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
    enc->subtitle_header_size = dec->subtitle_header_size;
  }
  return 0;
}

int TCustomFFmpeg::decode_subtitle_packet(TInputStream* ist, const AVPacket* pkt, int& got_output) {
  AVCodecContext* dec = ist->dec_ctx;
  // The decoder gives cue times in microseconds from the packet's time base.
  if (!dec->pkt_timebase.num) dec->pkt_timebase = ist->st->time_base;

  // A null pkt means the input has ended: an empty packet stands in for it (freed with `empty` on
  // return), and the decoder takes it as a request to drain.
  lav::PacketPtr empty;
  AVPacket* work = const_cast<AVPacket*>(pkt);
  if (!work) {
    empty.reset(lav::av_packet_alloc());
    if (!empty) return AVERROR(ENOMEM);
    work = empty.get();
  }
  AVSubtitle subtitle{};
  got_output = 0;
  int ret = lav::avcodec_decode_subtitle2(dec, &subtitle, &got_output, work);
  check_decode_status(nullptr, got_output != 0, "subtitle", ret);
  // An error or no cue leaves work only at the end of the input: releasing the held cue and
  // closing the canvas.
  if (ret < 0 || !got_output) {
    if (!pkt) {
      // The end of the input: the cue held back last has no successor to
      // shorten it, and keeps its own length.
      if (ist->fix_sub_duration && ist->prev_sub.got_output) {
        ist->prev_sub.got_output = 0;
        // The cue is moved out and prev_sub is cleared before output_subtitle frees its rects, so
        // prev_sub no longer refers to them.
        AVSubtitle held = ist->prev_sub.subtitle;
        ist->prev_sub.subtitle = AVSubtitle{};
        output_subtitle(ist, &held);
      }
      // Ends the canvas for the filters even when no cue was held.
      sub2video_finish(ist);
    }
    return ret;
  }

  // Example: the held cue has pts 10,000,000 µs and end_display_time 5000 ms, and the new cue has
  // pts 12,000,000 µs. Then end = 2000 < 5000 and the held cue is cut to 2000 ms. A new cue at the
  // same pts gives end = 0, and the held cue is dropped.
  if (ist->fix_sub_duration) {
    // With no held cue (the first one), end stays 1: nothing is shortened or dropped, and the new
    // cue is only stored.
    int end = 1;
    if (ist->prev_sub.got_output) {
      end = int(lav::av_rescale(subtitle.pts - ist->prev_sub.subtitle.pts, 1000, AV_TIME_BASE));
      const int old = int(ist->prev_sub.subtitle.end_display_time);
      if (end < old) {
        lav::av_log(dec, AV_LOG_DEBUG, "Subtitle duration reduced from %d to %d%s\n", old, end,
                    end <= 0 ? ", dropping it" : "");
        ist->prev_sub.subtitle.end_display_time = uint32_t(end);
      }
    }
    // From here on the previous cue is handled and the new one waits for its successor.
    std::swap(got_output, ist->prev_sub.got_output);
    std::swap(ret, ist->prev_sub.ret);
    std::swap(subtitle, ist->prev_sub.subtitle);
    // A dropped cue is freed here; the ret returned is the one saved with it.
    if (end <= 0) {
      lav::avsubtitle_free(&subtitle);
      return ret;
    }
  }
  if (!got_output) return ret;
  output_subtitle(ist, &subtitle);
  return ret;
}

// Frees sub's contents in every case, so callers must not use them afterwards. The canvas is
// repainted even for a cue without rects, which clears the burnt-in picture.
void TCustomFFmpeg::output_subtitle(TInputStream* ist, AVSubtitle* sub) {
  sub2video_render(ist, sub);
  if (sub->num_rects) {
    ist->frames_decoded++;
    // Only output streams in the window Fost_from_idx..Fost_to_idx, also bounded by the stream
    // count, are considered.
    for (int i = Fost_from_idx; i <= Fost_to_idx && i < Fnb_output_streams(); i++) {
      TOutputStream* ost = Foutput_streams[i].get();
      if (!output_accepts_input(ist, ost) || !ost->encoding_needed || !ost->enc ||
          ost->enc->type != AVMEDIA_TYPE_SUBTITLE)
        continue;
      encode_subtitle(*Foutput_files[ost->file_index], ost, sub);
    }
  }
  lav::avsubtitle_free(sub);
}

// Changes the cue in place (pts, start and end display times). output_subtitle calls this for each
// matching output stream in turn, so each call after the first sees the cue as the call before
// left it.
void TCustomFFmpeg::encode_subtitle(TOutputFile& of, TOutputStream* ost, AVSubtitle* sub) {
  // A cue cannot be timed without a pts: with exit_on_error set this throws; otherwise the cue is
  // logged and skipped for this stream.
  if (sub->pts == AV_NOPTS_VALUE) {
    if (Fexit_on_error) RaiseEngineError("Subtitle packets must have a pts");
    GlobalLogger().Log(FSender, llError, "Subtitle packets must have a pts");
    return;
  }
  if (Fsubtitle_out.empty()) {
    try {
      Fsubtitle_out.resize(kSubtitleBufferSize);
    } catch (const std::bad_alloc&) {
      RaiseEngineError("Failed to allocate subtitle_out");
    }
  }
  AVCodecContext* enc = ost->enc_ctx;
  // DVB subtitles draw with one packet and clear with a second, empty one.
  const int nb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
  // The output time is relative to the output file's start, when one is set.
  int64_t pts = sub->pts;
  if (of.start_time != AV_NOPTS_VALUE) pts -= of.start_time;

  for (int i = 0; i < nb; i++) {
    // Normalising the cue: a pts of 5,000,000 µs with start 200 ms and end 1200 ms becomes a
    // sub->pts of 5,200,000, end 1000 and start 0.
    const unsigned save_num_rects = sub->num_rects;
    ost->sync_opts = lav::av_rescale_q(pts, kMicroseconds, enc->time_base);
    // Once the stream is past its recording time, neither this packet nor the clearing one is
    // written.
    if (!within_recording_time(ost)) return;
    sub->pts = pts + lav::av_rescale_q(sub->start_display_time, kMilliseconds, kMicroseconds);
    sub->end_display_time -= sub->start_display_time;
    sub->start_display_time = 0;
    // The clearing packet of DVB has no rects; the count is restored after encoding so that later
    // streams and the final free see every rect.
    if (i == 1) sub->num_rects = 0;
    ost->frames_encoded++;
    const int size = lav::avcodec_encode_subtitle(enc, Fsubtitle_out.data(), int(Fsubtitle_out.size()), sub);
    if (i == 1) sub->num_rects = save_num_rects;
    if (size < 0) RaiseEngineError(ErrorToText("Subtitle encoding failed", size));

    lav::PacketPtr pkt(lav::av_packet_alloc());
    if (!pkt || lav::av_new_packet(pkt.get(), size) < 0) RaiseEngineError("Out of memory");
    std::memcpy(pkt->data, Fsubtitle_out.data(), size_t(size));
    const AVRational st_tb = ost->st->time_base;
    // sub->pts is in microseconds and end_display_time in milliseconds; both are rescaled to the
    // muxer stream's time base.
    pkt->pts = lav::av_rescale_q(sub->pts, kMicroseconds, st_tb);
    pkt->duration = lav::av_rescale_q(sub->end_display_time, kMilliseconds, st_tb);
    if (enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE) {
      // The second packet clears the cue where it ends (90 kHz units).
      const int64_t offset = i == 0 ? int64_t(90) * sub->start_display_time : int64_t(90) * sub->end_display_time;
      // 90 ticks per millisecond at 90 kHz: the drawing packet moves by the start time and the
      // clearing packet by the end time.
      pkt->pts += lav::av_rescale_q(offset, AVRational{1, 90000}, st_tb);
    }
    // Subtitle packets are written with dts equal to pts.
    pkt->dts = pkt->pts;
    pkt->time_base = st_tb;
    write_output_packet(of.ctx, pkt.get(), ost);
  }
}

// ---------------------------------------------------------------- sub2video

int TCustomFFmpeg::sub2video_prepare_canvas(TInputStream* ist) {
  // Example: a subtitle stream without a size, in a file with 1920x800 and 1440x1080 video, takes
  // the largest width and the largest height separately, giving 1920x1080. A file without video
  // gets 720x576.
  AVCodecContext* dec = ist->dec_ctx;
  int w = dec->width, h = dec->height;
  if (!(w && h)) {
    // No size of its own: the largest video of the same file.
    const TInputFile& f = *Finput_files[ist->file_index];
    for (int i = 0; i < f.nb_streams; i++) {
      const TInputStream* other = Finput_streams[f.ist_index + i].get();
      if (other->dec_ctx->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      w = std::max(w, other->dec_ctx->width);
      h = std::max(h, other->dec_ctx->height);
    }
    if (!(w && h)) {
      // Reached when either dimension is still zero; for example w 640 with h 0 gives 720x576.
      w = std::max(w, 720);
      h = std::max(h, 576);
    }
    lav::av_log(dec, AV_LOG_INFO, "sub2video: using %dx%d canvas\n", w, h);
  }
  // The resample size and format are set to the canvas, so the filter input is described to match
  // the frames it will receive.
  ist->sub2video.w = ist->resample_width = w;
  ist->sub2video.h = ist->resample_height = h;
  // Cues may each have a palette of their own: the canvas is true colour.
  dec->pix_fmt = kCanvasFormat;
  ist->resample_pix_fmt = kCanvasFormat;
  if (!ist->sub2video.frame) ist->sub2video.frame.reset(lav::av_frame_alloc());
  if (!ist->sub2video.frame) return AVERROR(ENOMEM);
  // INT64_MIN lets the first keepalive pts of any value pass the check for `pts2 <= last_pts`.
  ist->sub2video.last_pts = INT64_MIN;
  // The first keepalive pushes a blank canvas from the start on.
  ist->sub2video.end_pts = 0;
  // Fails only when the frame cannot be allocated.
  return 0;
}

namespace {

// The old buffers are released and new ones allocated each time. Frames pushed with
// AV_BUFFERSRC_FLAG_KEEP_REF leave their buffers referenced by the filters, and those buffers must
// not be painted over. Zeroed BGRA bytes give black with alpha 0, a fully transparent canvas.
int BlankCanvas(TInputStream* ist) {
  AVFrame* frame = ist->sub2video.frame;
  lav::av_frame_unref(frame);
  // The decoder's size wins when known; otherwise the size chosen in sub2video_prepare_canvas is
  // used.
  frame->width = ist->dec_ctx->width ? ist->dec_ctx->width : ist->sub2video.w;
  frame->height = ist->dec_ctx->height ? ist->dec_ctx->height : ist->sub2video.h;
  frame->format = kCanvasFormat;
  const int ret = lav::av_frame_get_buffer(frame, 32);
  if (ret < 0) return ret;
  std::memset(frame->data[0], 0, size_t(frame->height) * frame->linesize[0]);
  return 0;
}

}  // namespace

// Only bitmap rects are painted, and only when they lie wholly inside the canvas; any other rect
// is skipped with a warning.
void TCustomFFmpeg::PaintRect(uint8_t* ADst, int ADstLinesize, int AW, int AH, const AVSubtitleRect* r) {
  if (r->type != SUBTITLE_BITMAP) {
    GlobalLogger().Log(FSender, llWarning, "sub2video: non-bitmap subtitle");
    return;
  }
  // Example: a rect at x 700 with w 100 on a 720-wide canvas ends at 800 > 720, and is skipped
  // whole.
  if (r->x < 0 || r->x + r->w > AW || r->y < 0 || r->y + r->h > AH) {
    GlobalLogger().Log(FSender, llWarning, "sub2video: rectangle (%d %d %d %d) overflowing %d %d", r->x, r->y, r->w, r->h,
                       AW, AH);
    return;
  }
  // Each source byte is an index into the 32-bit palette in data[1]; the palette entry is written
  // as the pixel unchanged.
  const uint32_t* palette = reinterpret_cast<const uint32_t*>(r->data[1]);
  const uint8_t* src = r->data[0];
  // The rect's top-left pixel: y rows down and x pixels of 4 bytes across.
  uint8_t* dst = ADst + r->y * ADstLinesize + r->x * 4;
  for (int y = 0; y < r->h; y++) {
    uint32_t* row = reinterpret_cast<uint32_t*>(dst);
    for (int x = 0; x < r->w; x++) row[x] = palette[src[x]];
    src += r->linesize[0];
    dst += ADstLinesize;
  }
}

// Needs a painted or blank canvas (data[0] set). last_pts records the time of the push for
// sub2video_keepalive. KEEP_REF leaves the frame with this stream so that it can be pushed again
// later.
void TCustomFFmpeg::sub2video_push_canvas(TInputStream* ist, int64_t pts) {
  AVFrame* frame = ist->sub2video.frame;
  MEVOLT_ASSERT(frame->data[0]);
  ist->sub2video.last_pts = frame->pts = pts;
  for (TInputFilter* ifilter : ist->filters)
    if (ifilter->filter)
      lav::av_buffersrc_add_frame_flags(ifilter->filter, frame, AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH);
}

// A cue gives the canvas's start and end from its pts plus its display times. For example pts
// 2,000,000 µs, start 0 and end 1500 ms, with a 1/1000 time base, give pts 2000 and end_pts 3500.
// A null sub pushes a blank canvas at the previous end_pts that never expires (end_pts INT64_MAX).
void TCustomFFmpeg::sub2video_render(TInputStream* ist, const AVSubtitle* sub) {
  AVFrame* frame = ist->sub2video.frame;
  if (!frame) return;
  int64_t pts, end_pts;
  unsigned num_rects = 0;
  if (sub) {
    const AVRational tb = ist->st->time_base;
    pts = lav::av_rescale_q(sub->pts + int64_t(sub->start_display_time) * 1000, kMicroseconds, tb);
    end_pts = lav::av_rescale_q(sub->pts + int64_t(sub->end_display_time) * 1000, kMicroseconds, tb);
    num_rects = sub->num_rects;
  } else {
    pts = ist->sub2video.end_pts;
    end_pts = INT64_MAX;
  }
  // If no canvas can be had, nothing is pushed and end_pts keeps its old value.
  if (BlankCanvas(ist) < 0) {
    lav::av_log(ist->dec_ctx, AV_LOG_ERROR, "Impossible to get a blank canvas.\n");
    return;
  }
  for (unsigned i = 0; i < num_rects; i++)
    PaintRect(frame->data[0], frame->linesize[0], frame->width, frame->height, sub->rects[i]);
  // end_pts is stored after the push; sub2video_keepalive compares against it to know when the cue
  // is over.
  sub2video_push_canvas(ist, pts);
  ist->sub2video.end_pts = end_pts;
}

// pts is in the time base of ist, the stream whose packet is being handled. Each stream of the
// same file that has a canvas is checked against that time.
void TCustomFFmpeg::sub2video_keepalive(TInputStream* ist, int64_t pts) {
  if (pts == AV_NOPTS_VALUE) return;
  const TInputFile& f = *Finput_files[ist->file_index];
  for (int i = 0; i < f.nb_streams; i++) {
    TInputStream* other = Finput_streams[f.ist_index + i].get();
    if (!other->sub2video.frame) continue;
    // One tick before the given time, in the subtitle stream's own time base, so that the canvas
    // precedes the frame at pts.
    const int64_t pts2 = lav::av_rescale_q(pts, ist->st->time_base, other->st->time_base) - 1;
    if (pts2 <= other->sub2video.last_pts) continue;
    // Past the cue's end, or with a canvas never painted, the canvas is first cleared by rendering
    // a blank one.
    if (pts2 >= other->sub2video.end_pts || !other->sub2video.frame->data[0]) sub2video_render(other, nullptr);
    unsigned failed = 0;
    for (TInputFilter* ifilter : other->filters)
      if (ifilter->filter) failed += lav::av_buffersrc_get_nb_failed_requests(ifilter->filter);
    // The canvas is pushed again only when a buffer source counted failed requests, that is, when
    // a filter asked for a frame it did not have.
    if (failed) sub2video_push_canvas(other, pts2);
  }
}

// A cue still showing (finite end_pts) is first cleared. A null frame then tells each filter input
// that the stream has ended.
void TCustomFFmpeg::sub2video_finish(TInputStream* ist) {
  if (!ist->sub2video.frame) return;
  if (ist->sub2video.end_pts < INT64_MAX) sub2video_render(ist, nullptr);
  for (TInputFilter* ifilter : ist->filters)
    if (ifilter->filter) lav::av_buffersrc_add_frame(ifilter->filter, nullptr);
}

}  // namespace mevolt
