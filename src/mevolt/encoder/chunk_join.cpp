// Joining a chunked task's pieces: their video packets copied one piece
// after another, each piece's moved to where it begins in the source, and
// the audio part's streams copied beside them, interleaved by time.
#include <algorithm>
#include <deque>
#include <cstdio>
#include <cstring>
#include <memory>

#include "mevolt/encoder/chunked_task.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// An output being written: its file is closed and its context freed with it.
struct OutputDeleter {
  void operator()(AVFormatContext* s) const {
    if (s->pb && !(s->oformat->flags & AVFMT_NOFILE)) lav::avio_closep(&s->pb);
    lav::avformat_free_context(s);
  }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;

struct TJoinError {
  std::string text;
};

[[noreturn]] void Fail(const std::string& AWhat, int ACode = 0) {
  throw TJoinError{ACode ? AWhat + ": " + ErrorToText(ACode) : AWhat};
}

lav::InputContextPtr OpenPart(const std::string& AFileName) {
  lav::InputContextPtr input;
  int ret = lav::avformat_open_input(lav::InOut(input), AFileName.c_str(), nullptr, nullptr);
  if (ret < 0) Fail(AFileName, ret);
  ret = lav::avformat_find_stream_info(input.get(), nullptr);
  if (ret < 0) Fail(AFileName, ret);
  return input;
}

int VideoStreamOf(const AVFormatContext* AInput, const std::string& AFileName) {
  for (unsigned i = 0; i < AInput->nb_streams; i++)
    if (AInput->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return static_cast<int>(i);
  Fail(AFileName + " holds no video");
}

AVStream* CopyStream(AVFormatContext* AOutput, const AVStream* AFrom) {
  AVStream* st = lav::avformat_new_stream(AOutput, nullptr);
  if (!st) Fail("out of memory");
  const int ret = lav::avcodec_parameters_copy(st->codecpar, AFrom->codecpar);
  if (ret < 0) Fail("the stream's parameters cannot be copied", ret);
  // The tag of one container need not be valid in another.
  st->codecpar->codec_tag = 0;
  st->time_base = AFrom->time_base;
  st->disposition = AFrom->disposition;
  st->avg_frame_rate = AFrom->avg_frame_rate;
  st->r_frame_rate = AFrom->r_frame_rate;
  st->sample_aspect_ratio = AFrom->sample_aspect_ratio;
  lav::av_dict_copy(&st->metadata, AFrom->metadata, 0);
  return st;
}

// The pieces' video packets one after another, each piece's times moved by
// where it begins, in the output stream's time base.
class TPieceReader {
 public:
  TPieceReader(const std::vector<TChunkPart>& AParts, AVStream* AOut) : FOut(AOut) {
    for (const TChunkPart& part : AParts)
      if (part.kind == TChunkPart::ckPiece) FPieces.push_back(&part);
  }
  // The first piece's stream, which the output's video stream copies.
  const AVStream* Open() {
    OpenPiece(0);
    return FInput->streams[FStream];
  }
  // The next packet, its times rescaled; false at the end of the last piece.
  bool Next(AVPacket* APacket) {
    while (FReady.empty()) {
      lav::PacketPtr packet(lav::av_packet_alloc());
      if (!packet) Fail("out of memory");
      const int ret = lav::av_read_frame(FInput.get(), packet.get());
      if (ret == AVERROR_EOF) {
        GiveHeldTheirTimes(AV_NOPTS_VALUE);
        if (!FReady.empty()) break;
        if (FPiece + 1 >= FPieces.size()) return false;
        OpenPiece(FPiece + 1);
        continue;
      }
      if (ret < 0) Fail(FPieces[FPiece]->file, ret);
      if (packet->stream_index != FStream) continue;
      Move(packet.get());
      // A container without decoding times reads the first packets of a
      // stream with reordered pictures without one: they wait for the first
      // that has one.
      if (!FPieceHasDts && packet->dts == AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE && FHeld.size() < 32) {
        FHeld.push_back(std::move(packet));
        continue;
      }
      FPieceHasDts = true;
      GiveHeldTheirTimes(packet->dts);
      FReady.push_back(std::move(packet));
    }
    lav::av_packet_move_ref(APacket, FReady.front().get());
    FReady.pop_front();
    KeepDecodingOrder(APacket);
    return true;
  }

 private:
  std::vector<const TChunkPart*> FPieces;  // borrowed from the caller's parts
  AVStream* FOut;                           // owned by the output
  size_t FPiece = 0;
  lav::InputContextPtr FInput;
  int FStream = -1;
  std::vector<uint8_t> FFirstExtradata;
  int FFirstWidth = 0, FFirstHeight = 0;
  AVCodecID FFirstCodec = AV_CODEC_ID_NONE;
  int64_t FLastDts = AV_NOPTS_VALUE;
  bool FPieceHasDts = false;                // a packet of this piece had a decoding time
  std::deque<lav::PacketPtr> FHeld;         // the piece's first packets, without decoding times
  std::deque<lav::PacketPtr> FReady;        // moved and timed, to be handed out in order

  // The held packets come before AFirstDts (the first decoding time read;
  // without one, their lowest presentation time), one tick apart.
  void GiveHeldTheirTimes(int64_t AFirstDts) {
    if (FHeld.empty()) return;
    int64_t first = AFirstDts;
    if (first == AV_NOPTS_VALUE)
      for (const lav::PacketPtr& held : FHeld) first = first == AV_NOPTS_VALUE ? held->pts : std::min(first, held->pts);
    const int64_t count = static_cast<int64_t>(FHeld.size());
    for (int64_t i = 0; i < count; i++) {
      FHeld[i]->dts = first - (count - i);
      FReady.push_back(std::move(FHeld[i]));
    }
    FHeld.clear();
  }

  void OpenPiece(size_t AIndex) {
    FPiece = AIndex;
    FPieceHasDts = false;
    FInput = OpenPart(FPieces[AIndex]->file);
    FStream = VideoStreamOf(FInput.get(), FPieces[AIndex]->file);
    // Only one video stream can be cut and joined; a second would be lost.
    for (unsigned i = 0; i < FInput->nb_streams; i++)
      if (static_cast<int>(i) != FStream && FInput->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        Fail(FPieces[AIndex]->file + " holds more than one video stream (a -map chose them); only one can be joined");
    const AVCodecParameters* par = FInput->streams[FStream]->codecpar;
    const std::vector<uint8_t> extradata(par->extradata, par->extradata + par->extradata_size);
    if (AIndex == 0) {
      FFirstExtradata = extradata;
      FFirstWidth = par->width;
      FFirstHeight = par->height;
      FFirstCodec = par->codec_id;
      return;
    }
    // Packets copied after another piece's headers must be of the same stream.
    if (par->codec_id != FFirstCodec || par->width != FFirstWidth || par->height != FFirstHeight ||
        extradata != FFirstExtradata)
      Fail(FPieces[AIndex]->file + " was encoded with other stream parameters than the first piece");
  }

  void Move(AVPacket* APacket) {
    const AVRational from = FInput->streams[FStream]->time_base;
    const int64_t offset = lav::av_rescale_q(FPieces[FPiece]->moved, kMicroseconds, from);
    if (APacket->pts != AV_NOPTS_VALUE) APacket->pts += offset;
    if (APacket->dts != AV_NOPTS_VALUE) APacket->dts += offset;
    lav::av_packet_rescale_ts(APacket, from, FOut->time_base);
    APacket->stream_index = FOut->index;
    APacket->pos = -1;
  }

  void KeepDecodingOrder(AVPacket* APacket) {
    // Rounding at a seam may not make decoding times go back.
    if (APacket->dts != AV_NOPTS_VALUE && FLastDts != AV_NOPTS_VALUE && APacket->dts <= FLastDts) {
      APacket->dts = FLastDts + 1;
      if (APacket->pts != AV_NOPTS_VALUE && APacket->pts < APacket->dts) APacket->pts = APacket->dts;
    }
    if (APacket->dts != AV_NOPTS_VALUE) FLastDts = APacket->dts;
  }
};

// How much earlier than it was written a packet of AStream's codec reads
// back from a file of AFormat, in the stream's time base: Matroska stores an
// Opus stream's times as they come but reads them back less the encoder's
// delay. Found by writing APacket alone, at its own time, into AProbe and
// reading it back.
int64_t ReadBackLag(const AVStream* AStream, const AVPacket* APacket, const char* AFormat,
                    const std::string& AProbe) {
  {
    AVFormatContext* raw = nullptr;
    int ret = lav::avformat_alloc_output_context2(&raw, nullptr, AFormat, AProbe.c_str());
    if (ret < 0 || !raw) Fail(std::string("the container ") + AFormat + " cannot be written", ret);
    OutputPtr probe(raw);
    CopyStream(probe.get(), AStream);
    if (!(probe->oformat->flags & AVFMT_NOFILE)) {
      ret = lav::avio_open(&probe->pb, AProbe.c_str(), AVIO_FLAG_WRITE);
      if (ret < 0) Fail(AProbe, ret);
    }
    ret = lav::avformat_write_header(probe.get(), nullptr);
    if (ret < 0) Fail(AProbe + ": the header cannot be written", ret);
    lav::PacketPtr packet(lav::av_packet_clone(APacket));
    if (!packet) Fail("out of memory");
    packet->stream_index = 0;
    lav::av_packet_rescale_ts(packet.get(), AStream->time_base, probe->streams[0]->time_base);
    ret = lav::av_write_frame(probe.get(), packet.get());
    if (ret < 0) Fail(AProbe + ": writing a packet failed", ret);
    ret = lav::av_write_trailer(probe.get());
    if (ret < 0) Fail(AProbe + ": the trailer cannot be written", ret);
  }
  lav::InputContextPtr input;
  int ret = lav::avformat_open_input(lav::InOut(input), AProbe.c_str(), nullptr, nullptr);
  if (ret < 0) Fail(AProbe, ret);
  lav::PacketPtr back(lav::av_packet_alloc());
  if (!back) Fail("out of memory");
  ret = lav::av_read_frame(input.get(), back.get());
  if (ret < 0) Fail(AProbe, ret);
  if (back->pts == AV_NOPTS_VALUE || APacket->pts == AV_NOPTS_VALUE) return 0;
  return APacket->pts - lav::av_rescale_q(back->pts, input->streams[0]->time_base, AStream->time_base);
}

// The audio part's packets, in the output streams' time bases, at the times
// they had when the part was encoded: its shift taken off and what its
// container takes off on reading put back.
class TOtherReader {
 public:
  explicit TOtherReader(const TChunkPart* APart) : FPart(APart) {}
  void Open(AVFormatContext* AOutput) {
    if (!FPart) return;
    FFormat = AOutput->oformat->name;
    FInput = OpenPart(FPart->file);
    for (unsigned i = 0; i < FInput->nb_streams; i++) {
      const AVStream* st = FInput->streams[i];
      FLag.push_back(0);
      if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        FOutIndex.push_back(-1);
        continue;
      }
      FOutIndex.push_back(CopyStream(AOutput, st)->index);
    }
    if (FPart->shift) LearnLags();
  }
  const AVDictionary* Metadata() const { return FInput ? FInput->metadata : nullptr; }
  bool Next(AVPacket* APacket, AVFormatContext* AOutput) {
    if (!FInput) return false;
    for (;;) {
      const int ret = lav::av_read_frame(FInput.get(), APacket);
      if (ret == AVERROR_EOF) return false;
      if (ret < 0) Fail(FPart->file, ret);
      const int out = FOutIndex[APacket->stream_index];
      if (out < 0) {
        lav::av_packet_unref(APacket);
        continue;
      }
      const AVRational from = FInput->streams[APacket->stream_index]->time_base;
      const int64_t shift = lav::av_rescale_q(FPart->shift, kMicroseconds, from) - FLag[APacket->stream_index];
      if (APacket->pts != AV_NOPTS_VALUE) APacket->pts -= shift;
      if (APacket->dts != AV_NOPTS_VALUE) APacket->dts -= shift;
      lav::av_packet_rescale_ts(APacket, from, AOutput->streams[out]->time_base);
      APacket->stream_index = out;
      APacket->pos = -1;
      return true;
    }
  }

 private:
  const TChunkPart* FPart;  // borrowed from the caller's parts; null without audio
  lav::InputContextPtr FInput;
  std::vector<int> FOutIndex;  // by input stream: the output's stream, -1 for none
  std::vector<int64_t> FLag;   // by input stream: ReadBackLag, in its time base
  std::string FFormat;         // the output's container, which the part shares

  // The part was written late enough that its container moved nothing;
  // reading it back may still have moved its streams.
  void LearnLags() {
    const std::string probe = FPart->file + ".read-back";
    std::vector<bool> learnt(FInput->nb_streams, false);
    lav::PacketPtr packet(lav::av_packet_alloc());
    if (!packet) Fail("out of memory");
    try {
      while (std::find(learnt.begin(), learnt.end(), false) != learnt.end() &&
             lav::av_read_frame(FInput.get(), packet.get()) >= 0) {
        const int index = packet->stream_index;
        if (!learnt[index] && FOutIndex[index] >= 0)
          FLag[index] = ReadBackLag(FInput->streams[index], packet.get(), FFormat.c_str(), probe);
        learnt[index] = true;
        lav::av_packet_unref(packet.get());
      }
    } catch (const TJoinError&) {
      std::remove(probe.c_str());
      throw;
    }
    std::remove(probe.c_str());
    // From the start again.
    FInput = OpenPart(FPart->file);
  }
};

// A packet's time for interleaving: its decoding time, else its presentation time.
int64_t OrderTime(const AVPacket* APacket) { return APacket->dts != AV_NOPTS_VALUE ? APacket->dts : APacket->pts; }

void Write(AVFormatContext* AOutput, AVPacket* APacket) {
  const int ret = lav::av_interleaved_write_frame(AOutput, APacket);
  if (ret < 0) Fail("writing a packet failed", ret);
}

}  // namespace

bool JoinParts(const std::vector<TChunkPart>& AParts, const std::string& AFormat, const std::string& AOutput,
               AVRational AVideoTimeBase, std::string& AError) {
  try {
    const TChunkPart* audio = nullptr;
    for (const TChunkPart& part : AParts)
      if (part.kind == TChunkPart::ckAudio) audio = &part;
    AVFormatContext* raw = nullptr;
    int ret = lav::avformat_alloc_output_context2(&raw, nullptr, AFormat.c_str(), AOutput.c_str());
    if (ret < 0 || !raw) Fail("the container " + AFormat + " cannot be written", ret);
    OutputPtr output(raw);
    AVStream* video = lav::avformat_new_stream(output.get(), nullptr);
    if (!video) Fail("out of memory");
    TPieceReader pieces(AParts, video);
    const AVStream* first = pieces.Open();
    {
      // The video stream is the first piece's; its index stays 0.
      const int copied = lav::avcodec_parameters_copy(video->codecpar, first->codecpar);
      if (copied < 0) Fail("the video's parameters cannot be copied", copied);
      video->codecpar->codec_tag = 0;
      video->time_base = AVideoTimeBase.num > 0 && AVideoTimeBase.den > 0 ? AVideoTimeBase : first->time_base;
      video->avg_frame_rate = first->avg_frame_rate;
      video->r_frame_rate = first->r_frame_rate;
      video->sample_aspect_ratio = first->sample_aspect_ratio;
      video->disposition = first->disposition;
      lav::av_dict_copy(&video->metadata, first->metadata, 0);
    }
    TOtherReader others(audio);
    others.Open(output.get());
    lav::av_dict_copy(&output->metadata, others.Metadata(), 0);
    if (!(output->oformat->flags & AVFMT_NOFILE)) {
      ret = lav::avio_open(&output->pb, AOutput.c_str(), AVIO_FLAG_WRITE);
      if (ret < 0) Fail(AOutput, ret);
    }
    ret = lav::avformat_write_header(output.get(), nullptr);
    if (ret < 0) Fail("the header cannot be written", ret);

    lav::PacketPtr next_video(lav::av_packet_alloc());
    lav::PacketPtr next_other(lav::av_packet_alloc());
    if (!next_video || !next_other) Fail("out of memory");
    bool have_video = pieces.Next(next_video.get());
    bool have_other = others.Next(next_other.get(), output.get());
    while (have_video || have_other) {
      bool take_video = have_video;
      if (have_video && have_other)
        take_video = lav::av_compare_ts(OrderTime(next_video.get()), video->time_base, OrderTime(next_other.get()),
                                        output->streams[next_other->stream_index]->time_base) <= 0;
      if (take_video) {
        Write(output.get(), next_video.get());
        have_video = pieces.Next(next_video.get());
      } else {
        Write(output.get(), next_other.get());
        have_other = others.Next(next_other.get(), output.get());
      }
    }
    ret = lav::av_write_trailer(output.get());
    if (ret < 0) Fail("the trailer cannot be written", ret);
    if (output->pb) {
      ret = lav::avio_closep(&output->pb);
      if (ret < 0) Fail(AOutput, ret);
    }
    return true;
  } catch (const TJoinError& e) {
    AError = e.text;
    return false;
  }
}

}  // namespace mevolt
