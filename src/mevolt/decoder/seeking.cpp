// Random access: seeking by time or byte, the next and previous key frame
// and the previous picture.
#include "mevolt/decoder/decoder_private.h"
#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

int TSeekFlags::LibraryFlags() const {
  int flags = 0;
  if (Contains(sfBackward)) flags |= AVSEEK_FLAG_BACKWARD;
  if (Contains(sfByte)) flags |= AVSEEK_FLAG_BYTE;
  if (Contains(sfAny)) flags |= AVSEEK_FLAG_ANY;
  if (Contains(sfFrame)) flags |= AVSEEK_FLAG_FRAME;
  return flags;
}

bool TFFDecoder::Seek(int64_t APTS, TSeekFlags ASeekFlags) { return SeekTo(APTS, ASeekFlags, false); }

// AForward asks for the first key frame at or after the target; otherwise the
// libraries choose, which for a target inside the file means the key frame at
// or before it, so that decoding forward reaches the target.
bool TFFDecoder::SeekTo(int64_t APTS, TSeekFlags ASeekFlags, bool AForward) {
  static const char* const kWho = "Seek()";
  if (!CanSeek()) return false;
  AVIOContext* pb = FFileHandle->pb;
  if (pb) GlobalLogger().Log(this, llDebug, "%s.%s: current position %d bytes", kClassName, kWho, lav::avio_seek(pb, 0, SEEK_CUR));

  int64_t target = APTS;
  const bool videoSeek = FSeekIndex >= 0 && FFileHandle->streams[FSeekIndex]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  // Half a picture early, so that the first picture is found.
  if (APTS == 0 && FFrameRate.den != 0 && videoSeek) target = -FrameDurationUs(FFrameRate) / 2;
  if (!ASeekFlags.Contains(sfByte)) {
    int64_t start = FFileHandle->start_time;
    if (FSeekIndex >= 0) {
      AVStream* st = FFileHandle->streams[FSeekIndex];
      target = lav::av_rescale_q(target, AVRational{1, AV_TIME_BASE}, st->time_base);
      start = st->start_time;
    }
    if (start != AV_NOPTS_VALUE) target += start;
  }

  if (FVideoCodec) lav::avcodec_flush_buffers(FVideoCodec.get());
  if (FAudioCodec) lav::avcodec_flush_buffers(FAudioCodec.get());
  FEOF = FEOFpkt = false;
  FReadError = 0;
  ResetPicture();
  ResetWaveInfo();
  // Samples from before the seek must not lead the next block.
  FRemainsAudioSize = 0;
  FreeResampler();

  const int64_t minTs = AForward ? target : INT64_MIN;
  int flags = ASeekFlags.LibraryFlags();
  MarkRead();
  int r = lav::avformat_seek_file(FFileHandle, FSeekIndex, minTs, target, INT64_MAX, flags);
  if (r < 0) {
    MarkRead();
    r = lav::avformat_seek_file(FFileHandle, FSeekIndex, minTs, target, INT64_MAX, flags ^ AVSEEK_FLAG_BACKWARD);
  }
  if (r < 0) {
    if (ASeekFlags.Contains(sfByte))
      ReportErrorFmt(AV_LOG_ERROR, "%s.%s: could not seek to position %d bytes", kClassName, kWho, APTS);
    else
      ReportErrorFmt(AV_LOG_ERROR, "%s.%s: could not seek to position %0.3f seconds", kClassName, kWho,
                     APTS / 1000000.0);
    return false;
  }
  if (pb) GlobalLogger().Log(this, llDebug, "%s.%s: seek to position %d bytes", kClassName, kWho, lav::avio_seek(pb, 0, SEEK_CUR));
  return true;
}

bool TFFDecoder::DecodeNextKeyFrame(int32_t AStreamIndex) {
  int32_t i = SelectVideoStream(AStreamIndex);
  if (i < 0) return false;
  int64_t target = FrameDurationUs(FFrameRate);
  if (FPicture.PTS != AV_NOPTS_VALUE && FPicture.PTS > 0) target += FPicture.PTS;
  return SeekTo(target, {}, true) && Decode(i);
}

int64_t TFFDecoder::BytePosition() {
  return FFileHandle->pb ? lav::avio_seek(FFileHandle->pb, 0, SEEK_CUR) : -1;
}

// Where the decoder stands: the picture held, else the last one decoded;
// AOtherwise before any picture.
int64_t TFFDecoder::CurrentPTS(int64_t AOtherwise) const {
  if (FPicture.PTS != AV_NOPTS_VALUE) return FPicture.PTS;
  if (FLastPTS != AV_NOPTS_VALUE) return FLastPTS;
  return AOtherwise;
}

// Steps back one picture duration at a time until a seek lands on a key frame
// before the current picture. Byte positions tell when a seek did not move
// before the starting point, which saves decoding there.
bool TFFDecoder::DecodePreviousKeyFrame(int32_t AStreamIndex) {
  int32_t i = SelectVideoStream(AStreamIndex);
  if (i < 0) return false;
  const int64_t d = FrameDurationUs(FFrameRate);
  // Before any picture, back from the end of the file.
  const int64_t cur = CurrentPTS(FFileHandle->duration != AV_NOPTS_VALUE ? FFileHandle->duration : 0);
  const bool hasIO = FFileHandle->pb != nullptr;
  const int64_t startPos = BytePosition();
  int64_t before = -1, after = -1, mark = -2;

  for (int64_t k = 1;; ++k) {
    const int64_t back = k * d;
    if (hasIO) before = BytePosition();
    Seek(cur - back, {sfBackward});
    if (hasIO) {
      after = BytePosition();
      if (after >= startPos && startPos > 0 && after != before && back <= cur) continue;
      if (mark == -1)
        mark = after;
      else if (mark > 0 && after >= mark && back <= cur)
        continue;
    }
    if (mark == -2) mark = -1;

    if (!Decode(i)) {
      if (back > cur || FEOF) break;
      continue;
    }
    const int64_t pts = FPicture.PTS;
    if (pts < cur || pts <= 0 || (pts == cur && back > cur)) return true;
    if (pts >= cur && after < mark) mark = -1;
    // Already before the file's start and still no earlier picture: there is none.
    if (back > cur + d) break;
  }
  FLastErrMsg = "Could not seek to the previous key-frame. " + FLastErrMsg;
  return false;
}

bool TFFDecoder::DecodePreviousFrame(int32_t AStreamIndex) {
  int32_t i = SelectVideoStream(AStreamIndex);
  if (i < 0) return false;
  const int64_t d = FrameDurationUs(FFrameRate);
  const int64_t cur = CurrentPTS(0);
  const int64_t target = cur - 2 * d;
  int64_t best = AV_NOPTS_VALUE;

  if (!DecodePreviousKeyFrame(i)) return false;
  for (;;) {
    if (FPicture.PTS > target) return true;
    if (!Decode(i)) return false;
    if (FPicture.PTS < cur) best = FPicture.PTS;
    if (FPicture.PTS == cur && DecodePreviousKeyFrame(i)) break;
  }
  if (best == AV_NOPTS_VALUE) return true;
  while (Decode(i) && FPicture.PTS < best) {
  }
  return true;
}

}  // namespace mevolt
