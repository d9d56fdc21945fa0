// The decoder component: pictures, seeking and audio of a loaded file.
//
// Decode returns the next picture of a video stream, Seek positions the file
// by time (or byte), the key-frame and previous-frame steps move around it,
// and CopyToBitmap turns the current picture into an RGB bitmap. Audio comes
// out as blocks of interleaved samples in one fixed format (by default 44100
// Hz, stereo, signed 16-bit), resampled whenever the source differs.
//
// One thread at a time per component. The current picture and audio block
// are overwritten by the next decode or seek: copy them before.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "mevolt/decoder/custom_decoder.h"
#include "mevolt/runtime/format_converter.h"

namespace mevolt {

enum TSeekFlag : int { sfBackward = 0, sfByte, sfAny, sfFrame };

// A set of TSeekFlag: Seek(t, {}), Seek(t, {sfBackward}).
class TSeekFlags {
 public:
  constexpr TSeekFlags() = default;
  constexpr TSeekFlags(std::initializer_list<TSeekFlag> AFlags) {
    for (TSeekFlag f : AFlags) FBits |= 1u << f;
  }
  constexpr bool Contains(TSeekFlag AFlag) const { return (FBits >> AFlag) & 1u; }
  constexpr TSeekFlags With(TSeekFlag AFlag) const { return TSeekFlags(FBits | (1u << AFlag)); }
  constexpr TSeekFlags Without(TSeekFlag AFlag) const { return TSeekFlags(FBits & ~(1u << AFlag)); }
  // The libraries' seek flags.
  int LibraryFlags() const;

 private:
  constexpr explicit TSeekFlags(uint32_t ABits) : FBits(ABits) {}
  uint32_t FBits = 0;
};

// The current picture.
struct TFrameInfo {
  int32_t PixFmt = -1;
  int32_t Width = -1;
  int32_t Height = -1;
  bool IsKeyFrame = false;
  bool IsInterlaced = false;
  bool IsTopFieldFirst = false;
  AVPictureType PictureType = AV_PICTURE_TYPE_NONE;
  int64_t PTS = AV_NOPTS_VALUE;          // microseconds from the stream's start
  int64_t OriginalDTS = AV_NOPTS_VALUE;  // stream time base
  int64_t OriginalPTS = AV_NOPTS_VALUE;
  int32_t StreamIndex = -1;
  int64_t Position = -1;                 // byte position of the picture's packet
  bool Ready = false;
  TPicture Picture;                      // planes inside Buffer
  std::vector<uint8_t> Buffer;           // the picture's copy; only grows
  int32_t Size = 0;
  AVFrame* Frame = nullptr;              // borrowed: valid until the next decode call
};

// The current audio block.
struct TWaveInfo {
  int32_t Channels = 2;
  int32_t SampleRate = 44100;
  int32_t SampleFormat = AV_SAMPLE_FMT_S16;
  int32_t BytesPerSample = 0;
  int32_t BytesPerSecond = 0;
  int64_t PTS = AV_NOPTS_VALUE;          // microseconds from the stream's start
  int64_t OriginalDTS = AV_NOPTS_VALUE;  // stream time base
  int64_t OriginalPTS = AV_NOPTS_VALUE;
  int32_t StreamIndex = -1;
  bool Ready = false;
  uint8_t* Buffer = nullptr;             // inside the component's audio buffer
  int32_t Size = 0;
  int64_t Duration = AV_NOPTS_VALUE;     // microseconds
};

// The source format of the last decoded audio frame and its resampler.
struct TAudioParam {
  int32_t freq = -1;
  int32_t channels = -1;
  AVChannelLayout channel_layout{};
  int32_t fmt = -1;
  lav::SwrPtr swr_ctx;
  int32_t st_idx = -1;
};

enum TDecodeType : int { dtBoth, dtVideo, dtAudio };
enum TDecodeResult : int { drVideo, drAudio, drError };

class TFFDecoder : public TCustomDecoder {
 public:
  explicit TFFDecoder(TObject* AOwner = nullptr);
  ~TFFDecoder() override;

  void CloseFile() override;

  // The next picture of a video stream (-1: the selected or the first one).
  bool Decode(int32_t AStreamIndex = -1);
  // The next picture or audio block, whichever comes first in the file.
  TDecodeResult Decode(TDecodeType AType);
  // APTS: microseconds from the start of the file (or of the selected
  // stream), or a byte position with sfByte.
  virtual bool Seek(int64_t APTS, TSeekFlags ASeekFlags);
  bool DecodeNextKeyFrame(int32_t AStreamIndex = -1);
  bool DecodePreviousKeyFrame(int32_t AStreamIndex = -1);
  bool DecodePreviousFrame(int32_t AStreamIndex = -1);

  bool CopyToBitmap(TBitmap& ABitmap);
  // The converter's description of the current picture in RGB, or null.
  const TDIB* GetBitmapPtr();

  const TFrameInfo& FrameInfo() const { return FPicture; }
  // End of input reached and the decoders drained.
  bool Eof() const { return FEOF; }
  int64_t Position();
  const std::string& VideoFilters() const { return Fvfilters; }
  void SetVideoFilters(const std::string& AValue) { Fvfilters = AValue; }
  int32_t BitmapBitsPixel() const { return FFormatConv.BitsPixel(); }
  void SetBitmapBitsPixel(int32_t AValue) { FFormatConv.SetBitsPixel(AValue); }

  // Audio.
  bool DecodeAudio(int32_t AStreamIndex = -1);
  // Up to ACount bytes of decoded audio; -1 at the end or on errors. Without
  // a buffer, tells how many bytes are available without consuming them.
  int32_t ReadAudio(uint8_t* ABuffer, int32_t ACount, int32_t AStreamIndex = -1);
  const TWaveInfo& WaveInfo() const { return FWaveInfo; }
  int32_t DesireAudioChannels() const { return FDesireAudioChannels; }
  void SetDesireAudioChannels(int32_t AValue);
  int32_t DesireAudioSampleRate() const { return FDesireAudioSampleRate; }
  void SetDesireAudioSampleRate(int32_t AValue);
  AVSampleFormat DesireAudioSampleFormat() const { return FDesireAudioSampleFormat; }
  virtual void FreeResampler();

 protected:
  void FileLoaded() override;

 private:
  // Picture side (video_decoding.cpp, seeking.cpp, picture_filter.cpp).
  bool CanDecode();
  bool CanSeek();
  bool IsStillImage();
  int32_t SelectVideoStream(int32_t AStreamIndex);
  void ChooseFrameRate(AVStream* st);
  AVCodecContext* OpenVideoDecoder(int32_t AStreamIndex);
  AVCodecContext* OpenDecoder(int32_t AStreamIndex, lav::CodecContextPtr& ACodec, int32_t& ACodecIndex);
  int ReceivePicture(AVCodecContext* ACodec);
  void StorePicture(AVFrame* AFrame, int32_t AStreamIndex);
  AVFrame* FilterPicture(AVFrame* AFrame, AVStream* st, bool& ADelayed);
  int ConfigureFilterGraph(const std::string& AFilters, AVStream* st, const AVFrame* AFrame);
  void FreeFilterGraph();
  void ResetPicture();
  bool SeekTo(int64_t APTS, TSeekFlags ASeekFlags, bool AForward);
  int64_t BytePosition();
  int64_t CurrentPTS(int64_t AOtherwise) const;

  // Packet reading shared by video and audio.
  int ReadPacket(const char* AWho);
  void SendPacket(AVCodecContext* ACodec, const AVPacket* APacket, int32_t AStreamIndex);
  bool FeedNextPacket(AVCodecContext* ACodec, int32_t AStreamIndex, const char* AWho);
  void ReportEndOfStream(const char* AWho);

  // Audio side (audio_decoding.cpp).
  int32_t SelectAudioStream(int32_t AStreamIndex);
  AVCodecContext* OpenAudioDecoder(int32_t AStreamIndex);
  int ReceiveAudioBlock(AVCodecContext* ACodec);
  int FlushResampler();
  int ResampleAudioFrame(int32_t AOffset, AVFrame* AFrame);
  int AppendAudio(int32_t AOffset, const uint8_t* ABlock, int32_t ASize);
  void FinishWaveInfo(int32_t ATotal, int64_t ADts, int64_t APts, int32_t AStreamIndex);
  void ResetWaveInfo();
  void ResetAudio();

  TFormatConverter FFormatConv;
  int32_t FSeekIndex = -1;
  int32_t FDesireVideoIndex = -1;
  AVRational FFrameRate{0, 0};
  lav::CodecContextPtr FVideoCodec;
  int32_t FVideoCodecIndex = -1;
  lav::FramePtr FDecodedFrame;
  lav::FramePtr FFilteredFrame;
  lav::PacketPtr FPacket;
  bool FEOF = false;
  bool FEOFpkt = false;
  int FReadError = 0;  // what ended the input
  TFrameInfo FPicture;
  int64_t FLastPTS = AV_NOPTS_VALUE;
  std::string Fvfilters;
  std::string Flast_vfilters;
  lav::FilterGraphPtr Ffilter_graph;
  AVFilterContext* Fbuffersrc_ctx = nullptr;   // owned by Ffilter_graph
  AVFilterContext* Fbuffersink_ctx = nullptr;  // owned by Ffilter_graph

  int32_t FDesireAudioChannels = 2;
  int32_t FDesireAudioSampleRate = 44100;
  AVSampleFormat FDesireAudioSampleFormat = AV_SAMPLE_FMT_S16;
  uint64_t FDesireChannelLayout = 0;  // channel mask; 0: the default layout of the count
  int32_t FDesireAudioIndex = -1;
  lav::CodecContextPtr FAudioCodec;
  int32_t FAudioCodecIndex = -1;
  lav::FramePtr FAudioDecodedFrame;
  std::vector<uint8_t> FAudioBuffer;      // the current block; only grows
  std::vector<uint8_t> FResampledBuffer;  // resampler output; only grows
  TAudioParam FAudioParam;
  TWaveInfo FWaveInfo;
  int32_t FRemainsAudioSize = 0;
};

}  // namespace mevolt
