// The file information report, laid out like the libraries' own format dump.
//
// The option dialog splits the first "Stream #" line at its commas and reads
// the codec, the size, the bit rate and the frame rate by position, so the
// order and the separators of a stream line must not change.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "mevolt/decoder/custom_decoder.h"
#include "mevolt/decoder/info_text.h"
#include "mevolt/runtime/format.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

// Thresholds are strict, so exactly 1024 bytes prints "1024 Byte" and 1025 prints "1.00 KB"; each
// larger unit divides by its own power of 1024.
std::string SizeText(int64_t ABytes) {
  const double n = static_cast<double>(ABytes);
  if (ABytes > 1073741824) return Format("%.2f GB", n / 1073741824.0);
  if (ABytes > 1048576) return Format("%.2f MB", n / 1048576.0);
  if (ABytes > 1024) return Format("%.2f KB", n / 1024.0);
  return Format("%d Byte", ABytes);
}

// The timestamp is rescaled to microseconds unless its base is already 1/AV_TIME_BASE. Seconds and
// the six-digit fraction come from the absolute quotient and remainder, and the sign is put back
// once. For example, -500000 µs gives 0 and 500000, then "-0.500000", which a signed seconds field
// could not show.
std::string StartText(int64_t ATimestamp, AVRational ATimeBase) {
  if (ATimestamp == AV_NOPTS_VALUE) return std::string();
  int64_t us = ATimestamp;
  if (ATimeBase.num != 1 || ATimeBase.den != AV_TIME_BASE)
    us = lav::av_rescale_q(ATimestamp, ATimeBase, AVRational{1, AV_TIME_BASE});
  std::string text = Format("%d.%.6d", std::llabs(us / 1000000), std::llabs(us % 1000000));
  return us < 0 ? "-" + text : text;
}

// The rate is rounded to hundredths to pick a layout. 29.97 gives 2997, not whole, so "29.97". 25
// gives 2500, so "25". 90000 gives 9000000, a multiple of 100000, so "90k". 0.001 rounds to 0, so
// "0.0010".
std::string FpsText(double ARate, const std::string& AUnit) {
  // nearbyint rounds halves to even in the default rounding mode.
  const int64_t v = static_cast<int64_t>(std::nearbyint(ARate * 100));
  if (v == 0) return Format("%1.4f %s", ARate, AUnit);
  if (v % 100 != 0) return Format("%3.2f %s", ARate, AUnit);
  if (v % 100000 != 0) return Format("%1.0f %s", ARate, AUnit);
  return Format("%1.0fk %s", ARate / 1000, AUnit);
}

namespace {

// Collects CRLF-ended lines. shown_ marks the streams already listed under a program, so
// RemainingStreams lists each of the others once.
class TInfoWriter {
 public:
  explicit TInfoWriter(AVFormatContext* ic) : ic_(ic), shown_(ic->nb_streams, false) {}

  void Add(const std::string& ALine) { text_ += ALine + "\r\n"; }
  // Callable only on an rvalue, because it moves the text out, as FileInfoText does with
  // std::move(w).
  std::string Text() && { return std::move(text_); }

  void Metadata(const AVDictionary* ADict, const std::string& AIndent);
  void Chapters();
  void Programs();
  void RemainingStreams();

 private:
  void StreamLine(unsigned AIndex);
  std::string Description(AVStream* st);
  std::string Separator() const {
    return ic_->dump_separator ? reinterpret_cast<const char*>(ic_->dump_separator) : ", ";
  }

  AVFormatContext* ic_;
  std::vector<bool> shown_;
  std::string text_;
};

// Nothing is written when the dictionary is empty or holds only "language", because the stream
// line already shows the language. An empty key with AV_DICT_IGNORE_SUFFIX walks every entry.
void TInfoWriter::Metadata(const AVDictionary* ADict, const std::string& AIndent) {
  if (!ADict) return;
  int count = lav::av_dict_count(ADict);
  if (count == 0 || (count == 1 && lav::av_dict_get(ADict, "language", nullptr, 0))) return;
  Add(AIndent + "Metadata:");
  const AVDictionaryEntry* t = nullptr;
  while ((t = lav::av_dict_get(ADict, "", t, AV_DICT_IGNORE_SUFFIX))) {
    if (std::string_view(t->key) == "language") continue;
    std::string line = Format("%s  %-16s: ", AIndent, LibStringToText(t->key));
    // Runs between control characters, each cut to 255 bytes; a line feed
    // continues the value on a line with an empty key column.
    std::string value = LibStringToText(t->value);
    size_t p = 0;
    while (p < value.size()) {
      // Splits at backspace, LF, VT, FF and CR. These characters are dropped, except that CR
      // becomes a space and LF ends the line. For example, "a\nb" gives "key: a" and then a second
      // line with a blank key column holding "b".
      size_t run = value.find_first_of("\x08\x0a\x0b\x0c\x0d", p);
      if (run == std::string::npos) run = value.size();
      line += value.substr(p, std::min<size_t>(run - p, 255));
      if (run == value.size()) break;
      if (value[run] == '\r') line += ' ';
      if (value[run] == '\n') {
        Add(line);
        line = Format("%s  %-16s: ", AIndent, "");
      }
      p = run + 1;
    }
    Add(line);
  }
}

void TInfoWriter::Chapters() {
  for (unsigned i = 0; i < ic_->nb_chapters; ++i) {
    const AVChapter* ch = ic_->chapters[i];
    // Chapter bounds are turned into seconds with each chapter's own time base.
    Add(Format("Chapter #%d: ", i) + Format("start %.6f, ", ch->start * av_q2d(ch->time_base)) +
        Format("end %.6f", ch->end * av_q2d(ch->time_base)));
    Metadata(ch->metadata, "  ");
  }
}

void TInfoWriter::Programs() {
  if (ic_->nb_programs == 0) return;
  unsigned listed = 0;
  for (unsigned j = 0; j < ic_->nb_programs; ++j) {
    const AVProgram* program = ic_->programs[j];
    // DictValueOr supplies an empty name when the program has no "name" entry.
    Add(Format("Program %d %s", program->id, DictValueOr(program->metadata, "name", std::string())));
    Metadata(program->metadata, "  ");
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
      unsigned index = program->stream_index[k];
      // Indexes past the stream count are skipped and are not marked in shown_.
      if (index >= ic_->nb_streams) continue;
      StreamLine(index);
      shown_[index] = true;
    }
    listed += program->nb_stream_indexes;
  }
  // The comparison counts the programs' index entries, not distinct streams. The streams it
  // reports are listed afterwards by RemainingStreams.
  if (listed < ic_->nb_streams) Add("No Program");
}

void TInfoWriter::RemainingStreams() {
  for (unsigned i = 0; i < ic_->nb_streams; ++i)
    if (!shown_[i]) StreamLine(i);
}

// The libraries' one-line codec description; empty when the stream's
// parameters cannot be put into a codec context.
std::string TInfoWriter::Description(AVStream* st) {
  // avcodec_string needs a codec context, so the stream's parameters are copied into a temporary
  // one, and the report's separator is passed on.
  lav::CodecContextPtr avctx(lav::avcodec_alloc_context3(nullptr));
  if (!avctx || lav::avcodec_parameters_to_context(avctx.get(), st->codecpar) < 0) return std::string();
  if (ic_->dump_separator) lav::av_opt_set(avctx.get(), "dump_separator", reinterpret_cast<const char*>(ic_->dump_separator), 0);
  char buf[256] = {};
  lav::avcodec_string(buf, sizeof buf, avctx.get(), 0);
  return LibStringToText(buf);
}

void TInfoWriter::StreamLine(unsigned AIndex) {
  AVStream* st = ic_->streams[AIndex];
  const AVCodecParameters* par = st->codecpar;
  std::string description = Description(st);
  // A stream without a description is left out entirely, metadata included.
  if (description.empty()) return;

  std::string line = Format("  Stream #%d", AIndex);
  if (ic_->iformat && (ic_->iformat->flags & AVFMT_SHOW_IDS)) line += Format("[0x%x]", st->id);
  if (const AVDictionaryEntry* lang = lav::av_dict_get(st->metadata, "language", nullptr, 0))
    line += Format("(%s)", LibStringToText(lang->value));
  line += Format(", %d/%d", st->time_base.num, st->time_base.den);
  line += ": " + description;

  // SAR and DAR are shown only when the stream's aspect ratio is set and differs from the codec
  // parameters'. DAR is width·num : height·den reduced. For example, 720x576 with SAR 16:15 gives
  // 11520:8640, which is 4:3.
  if (st->sample_aspect_ratio.num != 0 && av_cmp_q(st->sample_aspect_ratio, par->sample_aspect_ratio) != 0) {
    AVRational dar{0, 1};
    lav::av_reduce(&dar.num, &dar.den, int64_t{par->width} * st->sample_aspect_ratio.num,
                   int64_t{par->height} * st->sample_aspect_ratio.den, 1024 * 1024);
    line += Format(", SAR %d:%d DAR %d:%d", st->sample_aspect_ratio.num, st->sample_aspect_ratio.den, dar.num,
                   dar.den);
  }

  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    // The codec time base is the one the libraries found while probing.
    const AVRational codecTb = lav::av_stream_get_codec_timebase(st);
    // A rate with a zero numerator or denominator is skipped. For tbn and tbc the time base is
    // inverted, so 1/90000 prints "90k tbn".
    auto rate = [&](AVRational r, bool AInverse, const char* AUnit) {
      if (r.num != 0 && r.den != 0) line += Separator() + FpsText(AInverse ? 1 / av_q2d(r) : av_q2d(r), AUnit);
    };
    rate(st->avg_frame_rate, false, "fps");
    rate(st->r_frame_rate, false, "tbr");
    rate(st->time_base, true, "tbn");
    rate(codecTb, true, "tbc");
  }

  static const struct {
    int flag;
    const char* text;
  } kDispositions[] = {
      {AV_DISPOSITION_DEFAULT, " (default)"},
      {AV_DISPOSITION_DUB, " (dub)"},
      {AV_DISPOSITION_ORIGINAL, " (original)"},
      {AV_DISPOSITION_COMMENT, " (comment)"},
      {AV_DISPOSITION_LYRICS, " (lyrics)"},
      {AV_DISPOSITION_KARAOKE, " (karaoke)"},
      {AV_DISPOSITION_FORCED, " (forced)"},
      {AV_DISPOSITION_HEARING_IMPAIRED, " (hearing impaired)"},
      {AV_DISPOSITION_VISUAL_IMPAIRED, " (visual impaired)"},
      {AV_DISPOSITION_CLEAN_EFFECTS, " (clean effects)"},
  };
  // Each set disposition flag appends its text in table order.
  for (const auto& d : kDispositions)
    if (st->disposition & d.flag) line += d.text;

  // Start and duration stay in the stream's time base until formatting. Either is omitted when
  // unknown.
  if (st->start_time != AV_NOPTS_VALUE) line += ", start: " + StartText(st->start_time, st->time_base);
  if (st->duration != AV_NOPTS_VALUE) line += ", duration: " + TimestampToText(st->duration, st->time_base);
  Add(line);
  Metadata(st->metadata, "  ");
}

}  // namespace

// Returns an empty string when no file is loaded. Otherwise the order is header lines, file
// metadata, the duration line, chapters, programs with their streams, then streams no program
// listed.
std::string TCustomDecoder::FileInfoText() {
  if (!CheckFileLoaded()) return std::string();
  AVFormatContext* ic = FFileHandle;
  TInfoWriter w(ic);
  w.Add(Format("File Name: %s", FileName()));
  w.Add(Format("Format Name: %s", ic->iformat->name));
  if (ic->iformat->long_name) w.Add(Format("Format Long Name: %s", ic->iformat->long_name));
  w.Add(Format("File Size: %s", SizeText(FileSizeOfContext())));
  w.Metadata(ic->metadata, "");

  std::string duration = "Duration: " + MicrosecondsToText(ic->duration);
  // The file's start_time is already in microseconds, hence the AV_TIME_BASE base.
  if (ic->start_time != AV_NOPTS_VALUE) duration += ", start: " + StartText(ic->start_time, AVRational{1, AV_TIME_BASE});
  duration += ", bitrate: ";
  // Kilobits are taken by integer division. A zero or negative bit rate, meaning unknown, prints
  // "N/A".
  duration += ic->bit_rate > 0 ? Format("%d kb/s", ic->bit_rate / 1000) : std::string("N/A");
  w.Add(duration);

  w.Chapters();
  w.Programs();
  w.RemainingStreams();
  return std::move(w).Text();
}

}  // namespace mevolt
