// Picture decoding: stream selection, the video decoder, the reading loop and
// the current picture.
#include <strings.h>

#include <algorithm>

#include "mevolt/decoder/decoder_private.h"
#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

TFFDecoder::TFFDecoder(TObject* AOwner) : TCustomDecoder(AOwner) { ResetWaveInfo(); }

TFFDecoder::~TFFDecoder() { TFFDecoder::CloseFile(); }

void TFFDecoder::CloseFile() {
  // With no stream chosen, the next SelectVideoStream sees a new index, so it resets the picture
  // and chooses the frame rate again.
  FSeekIndex = FDesireVideoIndex = -1;
  FFrameRate = AVRational{0, 0};
  FEOF = FEOFpkt = false;
  FReadError = 0;
  ResetPicture();
  // This must come after ResetPicture, which copies the picture's time into FLastPTS; otherwise
  // the closed file's time would extrapolate the next file's drained pictures.
  FLastPTS = AV_NOPTS_VALUE;
  ResetAudio();
  // Everything that the libraries allocated goes with the file, so that the
  // libraries can be unloaded after CloseFile.
  FVideoCodec.reset();
  FVideoCodecIndex = -1;
  FAudioCodec.reset();
  FAudioCodecIndex = -1;
  FDecodedFrame.reset();
  FFilteredFrame.reset();
  FAudioDecodedFrame.reset();
  FPacket.reset();
  TCustomDecoder::CloseFile();
}

void TFFDecoder::FileLoaded() {
  // Only a non-negative option overrides the converter's scaling flags; otherwise the converter
  // keeps its own.
  if (FOptions.FetchSwsFlags() >= 0) FFormatConv.Setsws_flags(static_cast<int32_t>(FOptions.Fsws_flags));
}

bool TFFDecoder::CanDecode() {
  if (!CheckFileLoaded()) return false;
  // Without a loaded file the answer is false; a file whose handle is not owned is reported and
  // then thrown on, not answered false.
  if (!OwnHandle()) {
    ReportError(AV_LOG_WARNING, kReadOnlyHandle);
    throw EMevoltError(kReadOnlyHandle);
  }
  return true;
}

bool TFFDecoder::IsStillImage() {
  // False with no file or no input format; the format name is compared without regard to case.
  return FFileHandle && FFileHandle->iformat && strcasecmp(FFileHandle->iformat->name, "image2") == 0;
}

bool TFFDecoder::CanSeek() {
  if (!CanDecode()) return false;
  if (IsStillImage()) {
    ReportError(AV_LOG_INFO, "\"image2\" format cannot to be seeked.");
    return false;
  }
  return true;
}

int32_t TFFDecoder::SelectVideoStream(int32_t AStreamIndex) {
  if (!CanDecode()) return -1;
  // A negative index means the stream chosen before, when there is one; otherwise the negative
  // index goes to StreamOfType as it is.
  int32_t i = AStreamIndex < 0 && FDesireVideoIndex >= 0 ? FDesireVideoIndex : AStreamIndex;
  AVStream* st = StreamOfType(i, AVMEDIA_TYPE_VIDEO);
  if (!st) return -1;
  // The requested index may have been negative, so the index kept is the found stream's own.
  i = st->index;
  // Reselecting the current stream keeps its picture, filter graph and frame rate; only a change
  // drops them.
  if (i != FDesireVideoIndex) {
    ResetPicture();
    ChooseFrameRate(st);
  }
  FDesireVideoIndex = FSeekIndex = i;
  return i;
}

// The rate that steps one picture: the average rate, else the base rate the
// libraries guessed (which the codec's own rate confirms or not).
void TFFDecoder::ChooseFrameRate(AVStream* st) {
  // Both parts must be nonzero, because a 0/0 or n/0 average means the container does not know it.
  if (st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0) {
    FFrameRate = st->avg_frame_rate;
    return;
  }
  const AVRational r = st->r_frame_rate;
  const AVRational tb = lav::av_stream_get_codec_timebase(st);
  // Example: r 30000/1001 and codec time base 1001/60000 give 1001 == 1001 and 60000 % 30000 == 0,
  // so nothing is logged; r 25/1 against 1/24 fails the check and logs.
  const bool sameRate = tb.num != 0 && r.num != 0 && tb.num == r.den && tb.den % r.num == 0;
  if (!sameRate)
    GlobalLogger().Log(this, llInfo,
                       "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> %2.2f (%d/%d)",
                       st->index, tb.num ? static_cast<double>(tb.den) / tb.num : 0.0, tb.den, tb.num,
                       r.den ? av_q2d(r) : 0.0, r.num, r.den);
  // The check only logs; the base rate is taken either way.
  FFrameRate = r;
}

AVCodecContext* TFFDecoder::OpenDecoder(int32_t AStreamIndex, lav::CodecContextPtr& ACodec, int32_t& ACodecIndex) {
  // An open context for this very stream is reused; a context for any other stream is freed first,
  // so each slot holds at most one.
  if (ACodec && ACodecIndex == AStreamIndex) return ACodec.get();
  ACodec.reset();
  ACodecIndex = -1;
  // AStreamIndex must be a valid stream of the open file; it is not range-checked here.
  AVStream* st = FFileHandle->streams[AStreamIndex];
  const AVCodec* codec = lav::avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) {
    ReportErrorFmt(AV_LOG_ERROR, "Unsupported codec (id=%d) for input file stream #%d", st->codecpar->codec_id,
                   AStreamIndex);
    return nullptr;
  }
  // On any failure below, ACodec stays empty and ACodecIndex stays -1.
  lav::CodecContextPtr ctx(lav::avcodec_alloc_context3(codec));
  if (!ctx || lav::avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) {
    ReportErrorFmt(AV_LOG_ERROR, "Error while opening codec for input file stream #%d", AStreamIndex);
    return nullptr;
  }
  // The decoder learns the unit of the packets' times from the stream.
  ctx->pkt_timebase = st->time_base;
  // A picture at a time: frame threads would hold pictures back.
  if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ctx->thread_count = 1;
  lav::DictPtr opts{CodecOptionsForStream(FOptions.CodecOpts(), st->codecpar->codec_id, FFileHandle, st, codec)};
  // avcodec_open2 takes the options it uses out of the dictionary and leaves the rest in it.
  int r = lav::avcodec_open2(ctx.get(), codec, lav::InOut(opts));
  if (r < 0) {
    ReportErrorFmt(AV_LOG_ERROR, "Error while opening codec for input file stream #%d", AStreamIndex);
    return nullptr;
  }
  // The slot gets the context and its index only once the open has succeeded.
  ACodec = std::move(ctx);
  ACodecIndex = AStreamIndex;
  return ACodec.get();
}

AVCodecContext* TFFDecoder::OpenVideoDecoder(int32_t AStreamIndex) {
  const AVCodecParameters* par = FFileHandle->streams[AStreamIndex]->codecpar;
  // A stream without a frame size is refused before any decoder is opened.
  if (par->width == 0 || par->height == 0) {
    ReportError(AV_LOG_ERROR, "frame size of codec is invalid.");
    return nullptr;
  }
  return OpenDecoder(AStreamIndex, FVideoCodec, FVideoCodecIndex);
}

bool TFFDecoder::Decode(int32_t AStreamIndex) {
  static const char* const kWho = "Decode() for video";
  int32_t i = SelectVideoStream(AStreamIndex);
  if (i < 0) return false;
  // A still picture is decoded once.
  if (FPicture.Ready && IsStillImage()) return true;
  // FEOFpkt means reading reached the end and FEOF means the decoder ran dry; with both set, later
  // calls fail at once without touching the decoder.
  if (FEOF && FEOFpkt) {
    ReportErrorFmt(AV_LOG_INFO, "%s.%s: stream eof reached.", kClassName, kWho);
    return false;
  }
  AVCodecContext* codec = OpenVideoDecoder(i);
  if (!codec) return false;

  // Pictures the decoder already holds come before the next packet.
  for (;;) {
    int got = ReceivePicture(codec);
    if (got > 0) return true;
    // Once reading has ended, the draining packet has already been sent, so a 0 here also ends the
    // stream rather than reading on forever.
    if (got < 0 || FEOFpkt) {
      ReportEndOfStream(kWho);
      return false;
    }
    // Each pass reads one packet; packets of other streams are dropped, so several passes may go
    // by before a picture arrives.
    if (!FeedNextPacket(codec, i, kWho)) return false;
  }
}

// Returns 1 with a packet in FPacket, 0 at the end of the file or on a read error (its code kept
// in FReadError), and -1 when out of memory or asked to retry.
int TFFDecoder::ReadPacket(const char* AWho) {
  // Allocated once and reused for every read.
  if (!FPacket) FPacket.reset(lav::av_packet_alloc());
  if (!FPacket) {
    ReportErrorFmt(AV_LOG_ERROR, "%s.%s: unknown error #%d.", kClassName, AWho, AVERROR(ENOMEM));
    return -1;
  }
  MarkRead();
  int r = lav::av_read_frame(FFileHandle, FPacket.get());
  if (r >= 0) return 1;
  // EAGAIN sets no end flag, so a later call may read again.
  if (r == AVERROR(EAGAIN)) {
    ReportErrorFmt(AV_LOG_INFO, "%s.%s: no data, please try again.", kClassName, AWho);
    return -1;
  }
  FEOFpkt = true;
  FReadError = r;
  return 0;
}

// Reads the next packet and sends it to the decoder when it belongs to stream
// AStreamIndex; at the end of the file the decoder gets its draining packet.
// False when reading failed.
bool TFFDecoder::FeedNextPacket(AVCodecContext* ACodec, int32_t AStreamIndex, const char* AWho) {
  int r = ReadPacket(AWho);
  if (r < 0) return false;
  if (r == 0) {
    // A null packet starts draining, so the decoder gives up the pictures it still holds.
    SendPacket(ACodec, nullptr, AStreamIndex);
    return true;
  }
  if (FPacket->stream_index == AStreamIndex) SendPacket(ACodec, FPacket.get(), AStreamIndex);
  // Freeing the packet's data here readies FPacket for the next read.
  lav::av_packet_unref(FPacket.get());
  return true;
}

void TFFDecoder::SendPacket(AVCodecContext* ACodec, const AVPacket* APacket, int32_t AStreamIndex) {
  int r = lav::avcodec_send_packet(ACodec, APacket);
  // A broken packet costs its own pictures only; decoding goes on.
  if (r < 0 && r != AVERROR_EOF)
    GlobalLogger().Log(this, llError, ErrorToText(Format("Error while decoding stream #%d", AStreamIndex), r));
}

void TFFDecoder::ReportEndOfStream(const char* AWho) {
  FEOF = true;
  // A zero FReadError counts as a plain end: the decoder ran dry before any read failed.
  bool plainEnd = FReadError == AVERROR_EOF || FReadError == AVERROR(EPIPE) || FReadError == 0 ||
                  (FFileHandle->pb && lav::avio_feof(FFileHandle->pb));
  if (plainEnd)
    ReportErrorFmt(AV_LOG_INFO, "%s.%s: stream eof reached.", kClassName, AWho);
  else
    ReportErrorFmt(AV_LOG_INFO, "%s.%s: unknown error #%d.", kClassName, AWho, FReadError);
}

// 1: a picture is stored; 0: the decoder needs more input; -1: it has
// delivered everything.
int TFFDecoder::ReceivePicture(AVCodecContext* ACodec) {
  // Both frames are allocated once; if either allocation fails, the result is -1, which Decode
  // treats as the end of the stream.
  if (!FDecodedFrame) FDecodedFrame.reset(lav::av_frame_alloc());
  if (!FFilteredFrame) FFilteredFrame.reset(lav::av_frame_alloc());
  if (!FDecodedFrame || !FFilteredFrame) return -1;
  for (;;) {
    // Unreferencing here also releases the frame that the previous FPicture.Frame pointed to.
    lav::av_frame_unref(FDecodedFrame.get());
    lav::av_frame_unref(FFilteredFrame.get());
    int r = lav::avcodec_receive_frame(ACodec, FDecodedFrame.get());
    if (r == AVERROR(EAGAIN)) return 0;
    if (r == AVERROR_EOF) return -1;
    if (r < 0) {
      GlobalLogger().Log(this, llError, ErrorToText(Format("Error while decoding stream #%d", FVideoCodecIndex), r));
      // Other decoding errors are logged and answer 0, so Decode feeds another packet.
      return 0;
    }
    AVFrame* frame = FDecodedFrame.get();
    GlobalLogger().Log(this, llDebug, "pkt.st_idx=%d, dts=%d, pts=%d, flags=%d, pict_type=%d(%s)", FVideoCodecIndex,
                       frame->pkt_dts, frame->pts, frame->flags, frame->pict_type, PictTypeText(frame->pict_type));
    bool delayed = false;
    AVFrame* picture = FilterPicture(frame, FFileHandle->streams[FVideoCodecIndex], delayed);
    // The graph may hold a picture back; the next decoded one pushes it out.
    if (delayed) continue;
    StorePicture(picture, FVideoCodecIndex);
    return 1;
  }
}

void TFFDecoder::StorePicture(AVFrame* AFrame, int32_t AStreamIndex) {
  AVStream* st = FFileHandle->streams[AStreamIndex];
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(AFrame->format);
  // Example: a yuv420p frame of 1920x1080 with alignment 1 needs 1920*1080*3/2 = 3110400 bytes.
  int size = lav::av_image_get_buffer_size(fmt, AFrame->width, AFrame->height, 1);
  // An unknown format gives a negative size, and with 0 the picture is not Ready.
  if (size < 0) size = 0;
  // Scalers read a little past the last row.
  const size_t needed = static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE;
  // The buffer only grows, and ResetPicture keeps it, so equal frames allocate only once.
  if (FPicture.Buffer.size() < needed) FPicture.Buffer.resize(needed);
  // Size is the buffer's length, padding included, not the picture's own byte count.
  FPicture.Size = static_cast<int32_t>(FPicture.Buffer.size());

  FPicture.PixFmt = AFrame->format;
  FPicture.Width = AFrame->width;
  FPicture.Height = AFrame->height;
  FPicture.IsKeyFrame = AFrame->key_frame != 0;
  FPicture.IsInterlaced = AFrame->interlaced_frame != 0;
  FPicture.IsTopFieldFirst = AFrame->top_field_first != 0;
  FPicture.PictureType = AFrame->pict_type;
  // This points into ReceivePicture's frames and holds only until the next ReceivePicture
  // unreferences them.
  FPicture.Frame = AFrame;

  // The time of the packet that completed the picture keeps rising in output
  // order; pictures drained at the end have none and use their own.
  int64_t ts = AFrame->pkt_dts != AV_NOPTS_VALUE ? AFrame->pkt_dts : AFrame->best_effort_timestamp;
  int64_t extrapolated = AV_NOPTS_VALUE;
  // Example: with the previous picture at 80000 µs and the one before it at 40000 µs, a drained
  // picture without a time gets 120000.
  if (ts == AV_NOPTS_VALUE && FEOFpkt && FLastPTS != AV_NOPTS_VALUE && FPicture.PTS != AV_NOPTS_VALUE)
    extrapolated = 2 * FPicture.PTS - FLastPTS;
  // This update must follow the extrapolation, which needs the older time.
  if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
  if (ts != AV_NOPTS_VALUE) {
    // Example: time base 1/90000, ts 93600 and start 3600 leave 90000 ticks, which become 1000000
    // µs.
    if (st->start_time != AV_NOPTS_VALUE) ts -= st->start_time;
    FPicture.PTS = lav::av_rescale_q(ts, st->time_base, AVRational{1, AV_TIME_BASE});
    GlobalLogger().Log(this, llDebug, "decode PTS: %0.3f", FPicture.PTS / 1000000.0);
  } else {
    // This may be AV_NOPTS_VALUE when there is nothing to extrapolate from.
    FPicture.PTS = extrapolated;
  }

  FPicture.OriginalDTS = AFrame->pkt_dts;
  FPicture.OriginalPTS = AFrame->pts;
  FPicture.StreamIndex = AStreamIndex;
  FPicture.Position = AFrame->pkt_pos;
  FPicture.Picture = TPicture{};
  if (size > 0) {
    // With alignment 1 the planes are laid over Buffer exactly as av_image_get_buffer_size counted
    // them.
    lav::av_image_fill_arrays(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.Buffer.data(), fmt,
                              AFrame->width, AFrame->height, 1);
    lav::av_image_copy(FPicture.Picture.data, FPicture.Picture.linesize, const_cast<const uint8_t**>(AFrame->data),
                       AFrame->linesize, fmt, AFrame->width, AFrame->height);
  }
  FPicture.Ready = size > 0;
}

void TFFDecoder::ResetPicture() {
  // The time is saved before the reset so that the next drained picture can still be extrapolated.
  if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
  // The buffer's allocation and Size outlive the reset, so the next picture reuses the memory.
  std::vector<uint8_t> buffer = std::move(FPicture.Buffer);
  int32_t size = FPicture.Size;
  FPicture = TFrameInfo{};
  FPicture.Buffer = std::move(buffer);
  FPicture.Size = size;
  // The last filter text and the graph go with the picture, so the next filtering starts without
  // them.
  Flast_vfilters.clear();
  FreeFilterGraph();
}

bool TFFDecoder::CopyToBitmap(TBitmap& ABitmap) {
  if (!FPicture.Ready) {
    ReportError(AV_LOG_ERROR, "picture not ready, please decode first");
    return false;
  }
  if (FFormatConv.PictureToRGB(FPicture.Picture.data, FPicture.Picture.linesize,
                               static_cast<AVPixelFormat>(FPicture.PixFmt), FPicture.Width, FPicture.Height, true)) {
    ABitmap = FFormatConv.Bitmap();
    return true;
  }
  // On failure the bitmap still gets the picture's size, filled black, and false is returned.
  ABitmap.SetPixelFormat(FFormatConv.BMPPixFmt());
  ABitmap.SetSize(FPicture.Width, FPicture.Height);
  ABitmap.FillBlack();
  ReportError(AV_LOG_ERROR, FFormatConv.LastErrMsg());
  return false;
}

const TDIB* TFFDecoder::GetBitmapPtr() {
  if (!FPicture.Ready) {
    ReportError(AV_LOG_ERROR, "picture not ready, please decode first");
    return nullptr;
  }
  if (!FFormatConv.PictureToRGB(FPicture.Picture.data, FPicture.Picture.linesize,
                                static_cast<AVPixelFormat>(FPicture.PixFmt), FPicture.Width, FPicture.Height, false)) {
    ReportError(AV_LOG_ERROR, FFormatConv.LastErrMsg());
    return nullptr;
  }
  return FFormatConv.DIB();
}

int64_t TFFDecoder::Position() {
  if (!CheckFileLoaded()) return -1;
  // An input without an I/O context has no byte position to report.
  if (!FFileHandle->pb) {
    ReportError(AV_LOG_WARNING, "cannot get position");
    return -1;
  }
  // A seek of 0 from the current place moves nothing and returns the byte offset.
  return lav::avio_seek(FFileHandle->pb, 0, SEEK_CUR);
}

}  // namespace mevolt
