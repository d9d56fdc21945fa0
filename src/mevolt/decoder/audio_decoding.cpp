// Audio decoding into blocks of one fixed sample format, the byte reader over
// them, and the combined picture-or-audio decoding.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mevolt/decoder/decoder_private.h"
#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {
namespace {

// Gives the library's name for a sample format, for log messages; a value the library has no name
// for, such as -1, prints as "none".
std::string SampleFormatName(int AFormat) {
  const char* name = lav::av_get_sample_fmt_name(static_cast<AVSampleFormat>(AFormat));
  return name ? name : "none";
}

// Holds a channel layout that is uninitialised when it leaves scope, so the copies and defaults
// made in ResampleAudioFrame are released on every return path; copying is deleted so that one
// layout is never uninitialised twice.
struct TChannelLayout {
  AVChannelLayout layout{};
  TChannelLayout() = default;
  TChannelLayout(const TChannelLayout&) = delete;
  TChannelLayout& operator=(const TChannelLayout&) = delete;
  ~TChannelLayout() { lav::av_channel_layout_uninit(&layout); }
};

}  // namespace

// Clears the block description and fills it from the desired output format, not the stream's: 2
// channels at 44100 Hz with 2-byte samples give 2 * 44100 * 2 = 176400 bytes per second.
void TFFDecoder::ResetWaveInfo() {
  FWaveInfo = TWaveInfo{};
  FWaveInfo.Channels = FDesireAudioChannels;
  FWaveInfo.SampleRate = FDesireAudioSampleRate;
  FWaveInfo.SampleFormat = FDesireAudioSampleFormat;
  // Zero while the utility library is not loaded.
  FWaveInfo.BytesPerSample = lav::av_get_bytes_per_sample ? lav::av_get_bytes_per_sample(FDesireAudioSampleFormat) : 0;
  FWaveInfo.BytesPerSecond = FWaveInfo.BytesPerSample * FWaveInfo.SampleRate * FWaveInfo.Channels;
}

// Dropping the resampler makes the next frame that needs conversion build a new one for the
// current desired format.
void TFFDecoder::FreeResampler() { FAudioParam.swr_ctx.reset(); }

void TFFDecoder::ResetAudio() {
  FDesireAudioIndex = -1;
  ResetWaveInfo();
  FRemainsAudioSize = 0;
  FreeResampler();
  // The layout is uninitialised before the struct is replaced, so a channel map the old layout
  // allocated is freed rather than dropped by the assignment.
  if (lav::av_channel_layout_uninit) lav::av_channel_layout_uninit(&FAudioParam.channel_layout);
  FAudioParam = TAudioParam{};
}

void TFFDecoder::SetDesireAudioChannels(int32_t AValue) {
  if (AValue == FDesireAudioChannels) return;
  FDesireAudioChannels = AValue;
  // A new channel count clears the chosen layout mask, so ResampleAudioFrame falls back to the
  // default layout for that count.
  FDesireChannelLayout = 0;
  ResetWaveInfo();
  FreeResampler();
}

void TFFDecoder::SetDesireAudioSampleRate(int32_t AValue) {
  if (AValue == FDesireAudioSampleRate) return;
  FDesireAudioSampleRate = AValue;
  ResetWaveInfo();
  FreeResampler();
}

int32_t TFFDecoder::SelectAudioStream(int32_t AStreamIndex) {
  if (!CanDecode()) return -1;
  // A negative index reuses the stream chosen earlier, if any; otherwise StreamOfType resolves it,
  // where -1 means the first audio stream.
  int32_t i = AStreamIndex < 0 && FDesireAudioIndex >= 0 ? FDesireAudioIndex : AStreamIndex;
  AVStream* st = StreamOfType(i, AVMEDIA_TYPE_AUDIO);
  if (!st) return -1;
  i = st->index;
  // A different stream has its own format, so the block description and the resampler built for
  // the old stream are dropped.
  if (i != FDesireAudioIndex) {
    ResetWaveInfo();
    FreeResampler();
  }
  FDesireAudioIndex = FSeekIndex = i;
  return i;
}

AVCodecContext* TFFDecoder::OpenAudioDecoder(int32_t AStreamIndex) {
  return OpenDecoder(AStreamIndex, FAudioCodec, FAudioCodecIndex);
}

bool TFFDecoder::DecodeAudio(int32_t AStreamIndex) {
  static const char* const kWho = "DecodeAudio()";
  int32_t i = SelectAudioStream(AStreamIndex);
  if (i < 0) return false;
  // With both end flags set, the decoder has nothing left to give.
  if (FEOF && FEOFpkt) {
    ReportErrorFmt(AV_LOG_INFO, "%s.%s: stream eof reached.", kClassName, kWho);
    return false;
  }
  AVCodecContext* codec = OpenAudioDecoder(i);
  if (!codec) return false;
  FLastPTS = AV_NOPTS_VALUE;

  // Samples the decoder already holds come before the next packet.
  for (;;) {
    int got = ReceiveAudioBlock(codec);
    if (got > 0) return true;
    if (got == -2) return false;
    // Once the decoder is drained, the samples still held in the resampler make one last block;
    // when it has none, the end is reported.
    if (got == -1 && FlushResampler() > 0) return true;
    // With no packets left to feed, a decoder that still asks for input also means the end.
    if (got == -1 || FEOFpkt) {
      ReportEndOfStream(kWho);
      return false;
    }
    if (!FeedNextPacket(codec, i, kWho)) return false;
  }
}

// Every frame the decoder has ready becomes part of one block.
// 1: a block is ready; 0: more input needed; -1: the decoder has delivered
// everything; -2: the block could not be made (LastErrMsg says why).
int TFFDecoder::ReceiveAudioBlock(AVCodecContext* ACodec) {
  // The frame is allocated once and reused; the unref before each receive releases the previous
  // frame's data.
  if (!FAudioDecodedFrame) FAudioDecodedFrame.reset(lav::av_frame_alloc());
  if (!FAudioDecodedFrame) return -2;
  // Resetting first keeps Ready and PTS from the previous block out of this one; each block is
  // written from offset 0 of FAudioBuffer.
  ResetWaveInfo();
  AVFrame* frame = FAudioDecodedFrame.get();
  int32_t total = 0;
  int64_t dts = AV_NOPTS_VALUE, pts = AV_NOPTS_VALUE;
  bool ended = false;
  for (;;) {
    lav::av_frame_unref(frame);
    int r = lav::avcodec_receive_frame(ACodec, frame);
    // The decoder wants another packet; what has been collected so far is returned.
    if (r == AVERROR(EAGAIN)) break;
    if (r == AVERROR_EOF) {
      ended = true;
      break;
    }
    // A decode error is logged and ends the loop without failing: frames collected earlier still
    // form a block, and with none the caller is told more input is needed.
    if (r < 0) {
      GlobalLogger().Log(this, llError,
                         ErrorToText(Format("Error while decoding audio stream #%d", FAudioCodecIndex), r));
      break;
    }
    // The block's time stamps are those of its first frame.
    if (total == 0) {
      dts = frame->pkt_dts;
      pts = frame->pts;
    }
    FAudioParam.st_idx = FAudioCodecIndex;
    // Frames are written back to back: two frames of 1024 stereo 2-byte samples land at offsets 0
    // and 4096, for a total of 8192 bytes.
    int n = ResampleAudioFrame(total, frame);
    if (n < 0) return -2;
    total += n;
  }
  if (total > 0) {
    FinishWaveInfo(total, dts, pts, FAudioCodecIndex);
    return 1;
  }
  // No frames: -1 only when the decoder signalled its end, else 0.
  return ended ? -1 : 0;
}

// At the end the resampler gives up the samples its filter still holds.
int TFFDecoder::FlushResampler() {
  SwrContext* swr = FAudioParam.swr_ctx.get();
  if (!swr) return 0;
  const int channels = FDesireAudioChannels;
  // The resampler's held samples, plus 256 samples of slack.
  const int outCount = lav::swr_get_out_samples(swr, 0) + 256;
  const int outSize = lav::av_samples_get_buffer_size(nullptr, channels, outCount, FDesireAudioSampleFormat, 0);
  if (outSize <= 0) return 0;
  if (FResampledBuffer.size() < static_cast<size_t>(outSize)) FResampledBuffer.resize(outSize);
  uint8_t* out[] = {FResampledBuffer.data()};
  // Null input with a count of 0 asks the resampler to flush what it holds.
  int converted = lav::swr_convert(swr, out, outCount, nullptr, 0);
  if (converted <= 0) return 0;
  ResetWaveInfo();
  // A single output plane means the desired format is handled as interleaved; 300 samples * 2
  // channels * 2 bytes give 1200 bytes.
  int size = converted * channels * lav::av_get_bytes_per_sample(FDesireAudioSampleFormat);
  AppendAudio(0, FResampledBuffer.data(), size);
  FinishWaveInfo(size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, FAudioCodecIndex);
  return size;
}

// DTS is preferred over PTS. The stream's start time is subtracted so the first block starts near
// 0, then the result is rescaled to microseconds: with time base 1/44100, ts 88200 becomes
// 2000000. Duration is bytes / bytes per sample / rate / channels, so 176400 bytes of 2-byte
// stereo at 44100 Hz gives 1000000. The guard avoids division by zero and leaves Duration at its
// reset value.
void TFFDecoder::FinishWaveInfo(int32_t ATotal, int64_t ADts, int64_t APts, int32_t AStreamIndex) {
  AVStream* st = FFileHandle->streams[AStreamIndex];
  int64_t ts = ADts != AV_NOPTS_VALUE ? ADts : APts;
  if (ts != AV_NOPTS_VALUE) {
    if (st->start_time != AV_NOPTS_VALUE) ts -= st->start_time;
    FWaveInfo.PTS = lav::av_rescale_q(ts, st->time_base, AVRational{1, AV_TIME_BASE});
  }
  FWaveInfo.OriginalDTS = ADts;
  FWaveInfo.OriginalPTS = APts;
  FWaveInfo.StreamIndex = AStreamIndex;
  FWaveInfo.Ready = true;
  FWaveInfo.Buffer = FAudioBuffer.data();
  FWaveInfo.Size = ATotal;
  if (FWaveInfo.BytesPerSample > 0 && FDesireAudioSampleRate > 0 && FDesireAudioChannels > 0)
    FWaveInfo.Duration = std::llround(ATotal * 1000000.0 / FWaveInfo.BytesPerSample / FDesireAudioSampleRate /
                                      FDesireAudioChannels);
}

// The buffer grows to fit and never shrinks; Buffer is re-pointed because resizing may move the
// data, and Size becomes the end of this append.
int TFFDecoder::AppendAudio(int32_t AOffset, const uint8_t* ABlock, int32_t ASize) {
  const size_t end = static_cast<size_t>(AOffset) + static_cast<size_t>(ASize);
  if (FAudioBuffer.size() < end) FAudioBuffer.resize(end);
  std::memcpy(FAudioBuffer.data() + AOffset, ABlock, static_cast<size_t>(ASize));
  FWaveInfo.Buffer = FAudioBuffer.data();
  FWaveInfo.Size = static_cast<int32_t>(end);
  return ASize;
}

int TFFDecoder::ResampleAudioFrame(int32_t AOffset, AVFrame* AFrame) {
  TAudioParam& param = FAudioParam;
  const int channels = AFrame->ch_layout.nb_channels;
  TChannelLayout source;
  // A frame with no stated channel order gets the default layout for its channel count, so the
  // comparisons below have a real layout to compare.
  if (AFrame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
    lav::av_channel_layout_copy(&source.layout, &AFrame->ch_layout);
  else
    lav::av_channel_layout_default(&source.layout, channels);

  if (lav::av_channel_layout_compare(&source.layout, &param.channel_layout) != 0 || channels != param.channels ||
      AFrame->sample_rate != param.freq || AFrame->format != param.fmt) {
    // A recorded channel count of -1 is taken as no earlier frame, so only a real change of format
    // is logged and frees the resampler built for the old format.
    if (param.channels != -1) {
      GlobalLogger().Log(this, llInfo,
                         "Audio stream #%d frame changed from %d Hz %s %d channels to %d Hz %s %d channels",
                         param.st_idx, param.freq, SampleFormatName(param.fmt), param.channels, AFrame->sample_rate,
                         SampleFormatName(AFrame->format), channels);
      FreeResampler();
    }
    lav::av_channel_layout_uninit(&param.channel_layout);
    lav::av_channel_layout_copy(&param.channel_layout, &source.layout);
    param.channels = channels;
    param.freq = AFrame->sample_rate;
    param.fmt = AFrame->format;
  }

  TChannelLayout desired;
  if (FDesireChannelLayout != 0)
    lav::av_channel_layout_from_mask(&desired.layout, FDesireChannelLayout);
  else
    lav::av_channel_layout_default(&desired.layout, FDesireAudioChannels);
  const int desiredChannels = desired.layout.nb_channels;

  // When the source already matches the desired format, the frame's bytes are copied as they are
  // and no resampler is built.
  if (lav::av_channel_layout_compare(&desired.layout, &param.channel_layout) == 0 &&
      desiredChannels == param.channels && FDesireAudioSampleRate == param.freq &&
      FDesireAudioSampleFormat == param.fmt) {
    int size = lav::av_samples_get_buffer_size(nullptr, channels, AFrame->nb_samples,
                                               static_cast<AVSampleFormat>(AFrame->format), 1);
    if (size < 0) return size;
    return AppendAudio(AOffset, AFrame->extended_data[0], size);
  }

  // The resampler is built lazily, on the first frame that needs conversion or after
  // FreeResampler. A failed allocation frees whatever it left; a failed init drops the context.
  // Either way the block fails with -1.
  if (!param.swr_ctx) {
    SwrContext* swr = nullptr;
    if (lav::swr_alloc_set_opts2(&swr, &desired.layout, FDesireAudioSampleFormat, FDesireAudioSampleRate,
                                 &param.channel_layout, static_cast<AVSampleFormat>(param.fmt), param.freq, 0,
                                 nullptr) >= 0) {
      param.swr_ctx.reset(swr);
      if (lav::swr_init(swr) < 0) {
        GlobalLogger().Log(this, llFatal, "swr_init() failed");
        FreeResampler();
      }
    } else {
      lav::swr_free(&swr);
    }
    if (!param.swr_ctx) {
      ReportErrorFmt(AV_LOG_ERROR, "Can not resample %d Hz %s %d channels to %d Hz %s %d channels",
                     AFrame->sample_rate, SampleFormatName(AFrame->format), channels, FDesireAudioSampleRate,
                     SampleFormatName(FDesireAudioSampleFormat), desiredChannels);
      return -1;
    }
    GlobalLogger().Log(this, llInfo, "need resample %d Hz %s %d channels to %d Hz %s %d channels",
                       AFrame->sample_rate, SampleFormatName(AFrame->format), channels, FDesireAudioSampleRate,
                       SampleFormatName(FDesireAudioSampleFormat), desiredChannels);
  }

  // The input samples are scaled to the output rate, plus 256 of slack for held samples: 1024
  // samples from 48000 Hz to 44100 Hz give 940 + 256 = 1196.
  const int outCount = static_cast<int>(int64_t{AFrame->nb_samples} * FDesireAudioSampleRate / AFrame->sample_rate + 256);
  const int outSize = lav::av_samples_get_buffer_size(nullptr, desiredChannels, outCount, FDesireAudioSampleFormat, 0);
  if (outSize < 0) {
    ReportError(AV_LOG_ERROR, "av_fast_malloc() failed");
    return AVERROR(ENOMEM);
  }
  if (FResampledBuffer.size() < static_cast<size_t>(outSize)) FResampledBuffer.resize(outSize);
  uint8_t* out[] = {FResampledBuffer.data()};
  int converted = lav::swr_convert(param.swr_ctx.get(), out, outCount,
                                   const_cast<const uint8_t**>(AFrame->extended_data), AFrame->nb_samples);
  if (converted < 0) {
    ReportError(AV_LOG_ERROR, ErrorToText("swr_convert() failed", converted));
    return converted;
  }
  // A full output buffer may mean samples were cut off; reinitialising the resampler drops
  // whatever it still held.
  if (converted == outCount) {
    ReportError(AV_LOG_ERROR, "warning: audio buffer is probably too small");
    lav::swr_init(param.swr_ctx.get());
  }
  int size = converted * desiredChannels * lav::av_get_bytes_per_sample(FDesireAudioSampleFormat);
  return AppendAudio(AOffset, FResampledBuffer.data(), size);
}

int32_t TFFDecoder::ReadAudio(uint8_t* ABuffer, int32_t ACount, int32_t AStreamIndex) {
  // A new block is decoded only once the previous one is used up; a failed decode stores -1, so
  // this call returns -1 and the next one tries again.
  if (FRemainsAudioSize <= 0) FRemainsAudioSize = DecodeAudio(AStreamIndex) ? FWaveInfo.Size : -1;
  // With an 8192-byte block, reads of 3000 return 3000, 3000 and 2192; a null buffer returns the
  // count without consuming anything.
  int32_t n = std::min(FRemainsAudioSize, std::max(ACount, 0));
  if (ABuffer && n > 0) {
    std::memcpy(ABuffer, FWaveInfo.Buffer + (FWaveInfo.Size - FRemainsAudioSize), static_cast<size_t>(n));
    FRemainsAudioSize -= n;
  }
  return n;
}

// Each turn offers the picture decoder first, then audio, and only then reads a packet, so frames
// already decoded are returned before more input is read.
TDecodeResult TFFDecoder::Decode(TDecodeType AType) {
  static const char* const kWho = "Decode() for video and/or audio";
  int32_t v = AType == dtBoth || AType == dtVideo ? SelectVideoStream(-1) : -1;
  int32_t a = AType == dtBoth || AType == dtAudio ? SelectAudioStream(-1) : -1;
  if (v < 0 && a < 0) return drError;
  if (FEOF && FEOFpkt) {
    ReportErrorFmt(AV_LOG_INFO, "%s.%s: stream eof reached.", kClassName, kWho);
    return drError;
  }
  AVCodecContext* vc = v >= 0 ? OpenVideoDecoder(v) : nullptr;
  AVCodecContext* ac = a >= 0 ? OpenAudioDecoder(a) : nullptr;
  if ((v >= 0 && !vc) || (a >= 0 && !ac)) return drError;

  for (;;) {
    if (vc && ReceivePicture(vc) > 0) return drVideo;
    if (ac) {
      int got = ReceiveAudioBlock(ac);
      if (got > 0) return drAudio;
      if (got == -2) return drError;
      if (got == -1 && FlushResampler() > 0) return drAudio;
    }
    // Once the input has ended, the decoders have been asked for everything.
    if (FEOFpkt) {
      ReportEndOfStream(kWho);
      return drError;
    }
    int r = ReadPacket(kWho);
    if (r < 0) return drError;
    // A read that yields no packet sends each decoder a null packet, which starts its draining;
    // the next turn collects what they release.
    if (r == 0) {
      if (vc) SendPacket(vc, nullptr, v);
      if (ac) SendPacket(ac, nullptr, a);
      continue;
    }
    if (vc && FPacket->stream_index == v) SendPacket(vc, FPacket.get(), v);
    if (ac && FPacket->stream_index == a) SendPacket(ac, FPacket.get(), a);
    // The packet is released for the next read, whether or not a decoder took it; packets of other
    // streams are simply dropped.
    lav::av_packet_unref(FPacket.get());
  }
}

}  // namespace mevolt
