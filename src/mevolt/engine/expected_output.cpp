// How long a run's output should last by what its inputs declare: the
// measure a finished task's output is held against, so that a file cut short
// (a broken download, a recording that stopped) is not called whole because
// the decoders met no error on the part that is there. Figured once, when the
// run starts and every input is open.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "mevolt/engine/engine.h"

namespace mevolt {

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

uint32_t Le32(const unsigned char* A) { return A[0] | A[1] << 8 | A[2] << 16 | uint32_t(A[3]) << 24; }
uint64_t Le64(const unsigned char* A) { return Le32(A) | uint64_t(Le32(A + 4)) << 32; }

// The length a WAV file's header gives (its data chunk's size at the format's
// byte rate), in microseconds; -1 when the file is no WAV or does not say.
// The demuxer trusts that size only while the file is as long as it says,
// and otherwise guesses the length from the bytes that are there.
int64_t WavHeaderDuration(const std::string& AFileName) {
  FILE* file = std::fopen(AFileName.c_str(), "rb");
  if (!file) return -1;
  unsigned char head[12];
  int64_t result = -1;
  if (std::fread(head, 1, 12, file) == 12 && std::memcmp(head + 8, "WAVE", 4) == 0 &&
      (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0)) {
    uint64_t ds64_data = 0;  // RF64: the data size when its chunk says 0xFFFFFFFF
    uint32_t byte_rate = 0;
    unsigned char chunk[8];
    // The chunks before the data: a few, each skipped by its size.
    for (int n = 0; n < 64 && std::fread(chunk, 1, 8, file) == 8; n++) {
      const uint32_t size = Le32(chunk + 4);
      const long body = std::ftell(file);
      if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 16) {
        unsigned char sizes[16];
        if (std::fread(sizes, 1, 16, file) != 16) break;
        ds64_data = Le64(sizes + 8);
      } else if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
        unsigned char format[16];
        if (std::fread(format, 1, 16, file) != 16) break;
        byte_rate = Le32(format + 8);
      } else if (std::memcmp(chunk, "data", 4) == 0) {
        // A size of 0 or all ones (outside RF64) is what a writer that
        // never finished leaves: no declaration.
        const uint64_t data = size == 0xFFFFFFFFu ? ds64_data : size;
        if (byte_rate > 0 && data > 0 && data < uint64_t{INT64_MAX} / AV_TIME_BASE)
          result = lav::av_rescale(static_cast<int64_t>(data), AV_TIME_BASE, byte_rate);
        break;
      }
      if (std::fseek(file, body + static_cast<long>(size) + (size & 1), SEEK_SET) != 0) break;
    }
  }
  std::fclose(file);
  return result;
}

// Whether a graph holds a filter that changes how long the media lasts (a
// change of speed, a selection, a trim): the output's length is then the
// filters' to decide, and nothing measures it against the input.
bool ChangesTheLength(const std::string& AGraph) {
  static const char* const kFilters[] = {"setpts", "asetpts", "atempo", "rubberband", "select", "aselect",
                                         "trim",   "atrim",   "loop",   "aloop",      "segment", "asegment"};
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (const char* name : kFilters) {
    const std::string filter = name;
    for (size_t at = AGraph.find(filter); at != std::string::npos; at = AGraph.find(filter, at + 1)) {
      const size_t end = at + filter.size();
      if ((at == 0 || !word(AGraph[at - 1])) && (end == AGraph.size() || !word(AGraph[end]))) return true;
    }
  }
  return false;
}

// A local file's path from a name the libraries were given; empty for any
// other protocol.
std::string LocalPath(const char* AUrl) {
  if (!AUrl) return {};
  const std::string url = AUrl;
  if (url.compare(0, 5, "file:") == 0) return url.substr(5);
  return url.find("://") == std::string::npos && url.find(':') == std::string::npos ? url : std::string();
}

}  // namespace

// A stream's length as its file declares it, from the file's start, in
// microseconds; -1 when unknown. A length the libraries estimated from the
// file's size and bit rate is no declaration: it shrinks with the file.
int64_t TCustomFFmpeg::declared_stream_duration(const TInputFile& AFile, const AVStream* AStream) const {
  const AVFormatContext* ic = AFile.ctx.get();
  if (!ic) return -1;
  if (ic->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
    if (ic->iformat && std::strcmp(ic->iformat->name, "wav") == 0) return WavHeaderDuration(LocalPath(ic->url));
    return -1;
  }
  if (AStream && AStream->duration != AV_NOPTS_VALUE && AStream->duration > 0) {
    int64_t length = lav::av_rescale_q(AStream->duration, AStream->time_base, kMicroseconds);
    // Counted from the file's start: a stream may begin after the others.
    if (AStream->start_time != AV_NOPTS_VALUE && ic->start_time != AV_NOPTS_VALUE)
      length += lav::av_rescale_q(AStream->start_time, AStream->time_base, kMicroseconds) - ic->start_time;
    return length;
  }
  if (ic->duration == AV_NOPTS_VALUE || ic->duration <= 0) return -1;
  // Some containers count their length from time 0 although their data
  // starts later (Matroska's segment duration): the start is left out, which
  // can only make the measure shorter.
  return ic->start_time != AV_NOPTS_VALUE && ic->start_time > 0 ? std::max<int64_t>(ic->duration - ic->start_time, 0)
                                                                  : ic->duration;
}

// What an input gives from where it is read (-ss) for as long as it is read (-t).
int64_t TCustomFFmpeg::declared_input_remainder(const TInputFile& AFile, int64_t ADeclared) const {
  if (ADeclared < 0) return -1;
  int64_t remainder = ADeclared;
  if (AFile.start_time != AV_NOPTS_VALUE) remainder -= AFile.start_time;
  if (AFile.recording_time != INT64_MAX) remainder = std::min(remainder, AFile.recording_time);
  return std::max<int64_t>(remainder, 0);
}

// The first output: each of its streams lasts as long as the input stream
// it comes from declares (a graph's output as long as its longest input),
// the output as long as its longest stream (its shortest with -shortest),
// less its own -ss, at most its -t (-to comes as -t). Unknown where the
// output is cut by design (frame or size limits, filters that change the
// length) or joins its inputs.
int64_t TCustomFFmpeg::expected_output_duration() const {
  if (FJoinMode || Foutput_files.empty() || Finput_files.empty()) return -1;
  const TOutputFile& of = *Foutput_files[0];
  if (of.limit_filesize != INT64_MAX && of.limit_filesize > 0) return -1;
  // A simple graph's text is its output stream's; a complex one's its own.
  for (const auto& graph : Ffiltergraphs)
    if (ChangesTheLength(graph->graph_desc)) return -1;
  for (const auto& ost : Foutput_streams)
    if (ChangesTheLength(ost->avfilter)) return -1;
  int64_t longest_input = -1;
  for (const auto& f : Finput_files) {
    const int64_t remainder = declared_input_remainder(*f, declared_stream_duration(*f, nullptr));
    if (remainder < 0) {
      longest_input = -1;
      break;
    }
    longest_input = std::max(longest_input, remainder);
  }
  int64_t expected = -1;
  bool any = false;
  for (const auto& ost : Foutput_streams) {
    if (ost->file_index != 0) continue;
    if (ost->max_frames != INT64_MAX) return -1;
    int64_t length = longest_input;
    if (ost->source_index >= 0 && ost->source_index < static_cast<int>(Finput_streams.size())) {
      const TInputStream& ist = *Finput_streams[ost->source_index];
      // A cover picture lasts no time of its own.
      if (ist.st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
      const TInputFile& f = *Finput_files[ist.file_index];
      length = declared_input_remainder(f, declared_stream_duration(f, ist.st));
    }
    if (length < 0) return -1;
    expected = !any ? length : of.shortest ? std::min(expected, length) : std::max(expected, length);
    any = true;
  }
  if (!any) return -1;
  if (of.start_time != AV_NOPTS_VALUE) expected -= of.start_time;
  if (of.recording_time != INT64_MAX) expected = std::min(expected, of.recording_time);
  return std::max<int64_t>(expected, 0);
}

}  // namespace mevolt
