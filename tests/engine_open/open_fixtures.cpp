/*
 * Builds test media that the fixture generator cannot make, by copying a source file into a new
 * container. RemuxWithExtras opens the source and creates one output stream per input stream, in
 * the same order. It may then append an attachment stream and chapters, and copies every packet
 * with its timestamps rescaled. Because output streams mirror input streams index for index, a
 * packet's stream_index is valid on both sides; the attachment comes last and gets no packets.
 * Library errors become std::runtime_error through Check, and the holders free both contexts on
 * any exit.
 */
#include "open_fixtures.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "mevolt/runtime/lav.h"

namespace mevolt::test {

namespace {

// Library calls report failure as a negative code; zero and positive results pass through, and the
// thrown message names the step and the code.
void Check(int ARet, const char* AStep) {
  if (ARet < 0) throw std::runtime_error(std::string(AStep) + " failed: " + std::to_string(ARet));
}

void AddChapters(AVFormatContext* out, int ACount) {
  // The pointer array is sized for exactly ACount entries, so this expects a context that has no
  // chapters yet: nb_chapters counts up from its current value.
  out->chapters = static_cast<AVChapter**>(lav::av_mallocz(sizeof(AVChapter*) * ACount));
  for (int i = 0; i < ACount; i++) {
    auto* ch = static_cast<AVChapter*>(lav::av_mallocz(sizeof(AVChapter)));
    ch->id = i + 1;
    ch->time_base = AVRational{1, 1000};
    // With a 1/1000 time base each chapter spans 500 ms; for ACount 2 that gives 0–500 and
    // 500–1000, titled "Chapter 1" and "Chapter 2".
    ch->start = i * 500;
    ch->end = (i + 1) * 500;
    lav::av_dict_set(&ch->metadata, "title", ("Chapter " + std::to_string(i + 1)).c_str(), 0);
    out->chapters[out->nb_chapters++] = ch;
  }
}

void AddAttachment(AVFormatContext* out, const ExtraSpec& AExtra) {
  AVStream* st = lav::avformat_new_stream(out, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
  st->codecpar->codec_id = AV_CODEC_ID_TTF;
  const size_t size = AExtra.attachment_data.size();
  // av_mallocz zeroes the buffer, so the padding bytes past the copied data are zero, as libav
  // expects after extradata.
  st->codecpar->extradata = static_cast<uint8_t*>(lav::av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(st->codecpar->extradata, AExtra.attachment_data.data(), size);
  st->codecpar->extradata_size = static_cast<int>(size);
  lav::av_dict_set(&st->metadata, "filename", AExtra.attachment_filename.c_str(), 0);
  lav::av_dict_set(&st->metadata, "mimetype", "application/x-truetype-font", 0);
}

}  // namespace

void RemuxWithExtras(const std::string& ASource, const std::string& ADest, const ExtraSpec& AExtra) {
  AVFormatContext* in = nullptr;
  Check(lav::avformat_open_input(&in, ASource.c_str(), nullptr, nullptr), "open");
  // The holder is created only after the open succeeds, so a failed open has nothing to close.
  lav::InputContextPtr in_holder(in);
  Check(lav::avformat_find_stream_info(in, nullptr), "find_stream_info");

  AVFormatContext* out = nullptr;
  Check(lav::avformat_alloc_output_context2(&out, nullptr, nullptr, ADest.c_str()), "alloc output");
  // Declared before avio_open so that a throw from any later Check still closes the output file
  // and frees the context.
  struct TOut {
    AVFormatContext* s;
    ~TOut() {
      if (s->pb) lav::avio_closep(&s->pb);
      lav::avformat_free_context(s);
    }
  } out_holder{out};

  lav::av_dict_copy(&out->metadata, in->metadata, 0);
  for (unsigned i = 0; i < in->nb_streams; i++) {
    AVStream* st = lav::avformat_new_stream(out, nullptr);
    Check(lav::avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar), "copy parameters");
    // Clearing the tag lets the destination muxer choose one valid for its own container instead
    // of keeping the source container's tag.
    st->codecpar->codec_tag = 0;
    st->time_base = in->streams[i]->time_base;
    lav::av_dict_copy(&st->metadata, in->streams[i]->metadata, 0);
  }
  if (!AExtra.attachment_filename.empty()) AddAttachment(out, AExtra);
  if (AExtra.chapters > 0) AddChapters(out, AExtra.chapters);

  Check(lav::avio_open(&out->pb, ADest.c_str(), AVIO_FLAG_WRITE), "avio_open");
  Check(lav::avformat_write_header(out, nullptr), "write header");
  lav::PacketPtr pkt(lav::av_packet_alloc());
  while (lav::av_read_frame(in, pkt.get()) >= 0) {
    // The output time base can differ from the input one once the header is written, so timestamps
    // are converted from the input stream's base to the matching output stream's.
    lav::av_packet_rescale_ts(pkt.get(), in->streams[pkt->stream_index]->time_base,
                              out->streams[pkt->stream_index]->time_base);
    // The byte position belongs to the source file and means nothing in the new one.
    pkt->pos = -1;
    // The interleaving writer takes over the packet's data and leaves the packet blank, so the
    // same packet can be read into again on the next loop.
    Check(lav::av_interleaved_write_frame(out, pkt.get()), "write packet");
  }
  Check(lav::av_write_trailer(out), "write trailer");
}

std::string FileContent(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  // A file that cannot be opened yields an empty string rather than an error.
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace mevolt::test
