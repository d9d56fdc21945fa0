// The metadata, chapter and program options of an output: -map_metadata,
// -map_chapters, the metadata copied from the first input, -program and
// -metadata. Runs while the output is opened.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "mevolt/engine/engine_opt.h"
#include "mevolt/engine/output_opening.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

// Runs every -map_metadata entry. The specifier holds the output side, and u holds
// "infile[,spec]". Example: "0,s:1" gives in_file 0 and in_spec "s:1", while "-1" gives a null
// input context, which MapMetadata handles by switching off automatic copying.
void TOutputOpening::ApplyMetadataMaps() {
  for (const TStreamSpecValue<std::string>& m : o->map_metadata_list) {
    char* p = nullptr;
    // Base 0 lets strtol accept decimal, hex or octal. p is left on the first character after the
    // number.
    const long in_file = std::strtol(m.u.c_str(), &p, 0);
    // Only the upper bound is checked here. Any negative number is turned into a null input
    // context below.
    if (in_file >= e.Fnb_input_files())
      Abort(Format("Invalid input file index %d while processing metadata maps", in_file));
    // The input specifier follows the one separator after the number.
    const std::string in_spec = *p ? std::string(p + 1) : std::string();
    AVFormatContext* ic = in_file >= 0 ? e.Finput_files[in_file]->ctx.get() : nullptr;
    // MapMetadata reports its reason through FLastErrMsg and the log. This throw only ends the
    // opening.
    if (e.MapMetadata(m.specifier, in_spec, oc, ic, o) < 0) throw TOutputAbort{};
  }
}

// Chooses which input supplies chapters. INT_MAX is the only out-of-range value accepted: it
// selects the first input that has chapters, or -1 when none do. Example: input 0 has no chapters
// and input 1 has three, so input 1 is chosen. chapter_metadata_set comes from MapMetadata, so the
// metadata maps must have run before this for it to take effect.
void TOutputOpening::ApplyChapters() {
  if (o->map_chapters >= e.Fnb_input_files()) {
    if (o->map_chapters != INT_MAX) Abort(Format("Invalid input file index %d in chapter mapping.", o->map_chapters));
    o->map_chapters = -1;
    for (int i = 0; i < e.Fnb_input_files(); i++) {
      if (e.Finput_files[i]->ctx->nb_chapters) {
        o->map_chapters = i;
        break;
      }
    }
  }
  if (o->map_chapters >= 0) {
    // Chapter titles and other metadata are copied only when no -map_metadata touched chapters.
    int ret = e.CopyChapters(e.Finput_files[o->map_chapters].get(), of, !o->chapter_metadata_set);
    if (ret < 0) Abort(ErrorToText(name, ret));
  }
}

// Fills in metadata that no map set explicitly. AV_DICT_DONT_OVERWRITE keeps keys already placed
// by the maps. The input's duration is dropped when a -t limit is set, and creation_time is always
// dropped.
void TOutputOpening::CopyAutomaticMetadata() {
  if (!o->global_metadata_set && e.Fnb_input_files() > 0) {
    lav::av_dict_copy(&oc->metadata, e.Finput_files[0]->ctx->metadata, AV_DICT_DONT_OVERWRITE);
    if (o->t != INT64_MAX) lav::av_dict_set(&oc->metadata, "duration", nullptr, 0);
    lav::av_dict_set(&oc->metadata, "creation_time", nullptr, 0);
  }
  if (o->stream_metadata_set) return;
  // This output's streams are taken as the range starting at of->ost_index. Streams with no source
  // input (negative source_index) are skipped.
  for (int i = of->ost_index; i < e.Fnb_output_streams(); i++) {
    TOutputStream* ost = e.Foutput_streams[i].get();
    if (ost->source_index < 0) continue;
    const TInputStream* ist = e.Finput_streams[ost->source_index].get();
    lav::av_dict_copy(&ost->st->metadata, ist->st->metadata, AV_DICT_DONT_OVERWRITE);
    // Only re-encoded streams lose the input's encoder tag, and lose rotate when the input stream
    // is autorotated.
    if (!ost->stream_copy) {
      lav::av_dict_set(&ost->st->metadata, "encoder", nullptr, 0);
      if (ist->autorotate) lav::av_dict_set(&ost->st->metadata, "rotate", nullptr, 0);
    }
  }
}

namespace {

// One "key=value" item of a -program string. has_key is false for an empty key, and has_equals is
// false when no '=' follows the key.
struct TProgramItem {
  std::string key;
  std::string value;
  bool has_key = false;
  bool has_equals = false;
};

// "key=value:key=value..." split with the libraries' token rules.
std::vector<TProgramItem> ProgramItems(const std::string& AText) {
  std::vector<TProgramItem> items;
  const char* p = AText.c_str();
  // Example: "title=A:st=1" yields the items {title, A} and {st, 1}.
  while (*p) {
    lav::AvMemPtr<char> item(lav::av_get_token(&p, ":"));
    // Steps over the ':' so the next token starts after it.
    if (*p) p++;
    // A null token ends parsing without adding an item.
    if (!item) break;
    const char* q = item.get();
    lav::AvMemPtr<char> key(lav::av_get_token(&q, "="));
    TProgramItem it;
    it.has_key = key && *key;
    if (it.has_key) it.key = key.get();
    it.has_equals = *q == '=';
    if (it.has_equals) it.value = q + 1;
    items.push_back(std::move(it));
  }
  return items;
}

}  // namespace

// Creates one output program per -program entry. The id defaults to the entry's position plus one,
// and a program_num item overrides it. Example: a second entry "program_num=7:st=0" creates
// program 7 instead of program 2. Every item is validated, and the id settled, before the program
// is created.
void TOutputOpening::AddPrograms() {
  for (size_t i = 0; i < o->program_list.size(); i++) {
    const std::string& text = o->program_list[i].u;
    const std::vector<TProgramItem> items = ProgramItems(text);
    int id = static_cast<int>(i) + 1;
    for (const TProgramItem& it : items) {
      if (!it.has_key) Abort(Format("No \"=\" character in program string %s.", text));
      if (!it.has_equals) Abort("program string is empty.");
      if (it.key == "program_num") id = static_cast<int>(std::strtol(it.value.c_str(), nullptr, 0));
    }
    AVProgram* program = lav::av_new_program(oc, id);
    if (!program) Abort(ErrorToText(name, AVERROR(ENOMEM)));
    // Second pass applies the keys. program_num was already used as the id; any key other than
    // title, program_num or st aborts.
    for (const TProgramItem& it : items) {
      if (it.key == "title")
        lav::av_dict_set(&program->metadata, "title", it.value.c_str(), 0);
      else if (it.key == "program_num")
        continue;
      else if (it.key == "st")
        lav::av_program_add_stream_index(oc, id, static_cast<unsigned>(std::strtol(it.value.c_str(), nullptr, 0)));
      else
        Abort(Format("Unknown program key %s.", it.key));
    }
  }
}

// Applies each -metadata "key=value", split at the first '=', so the value may itself contain '='.
// ParseMetaType chooses the target. Example: specifier "s:a" with "language=eng" sets the key on
// every audio stream of this output. A chapter or program can only be addressed if it already
// exists in oc.
void TOutputOpening::ApplyMetadataOptions() {
  for (const TStreamSpecValue<std::string>& m : o->metadata_list) {
    const size_t eq = m.u.find('=');
    if (eq == std::string::npos) Abort(Format("No \"=\" character in metadata string %s.", m.u));
    const std::string key = m.u.substr(0, eq);
    const std::string value = m.u.substr(eq + 1);
    const char* val = value.empty() ? nullptr : value.c_str();  // an empty value deletes the key

    char type = 'g';
    std::string stream_spec;
    int index = 0;
    if (!e.ParseMetaType(m.specifier, type, stream_spec, index)) throw TOutputAbort{};
    switch (type) {
      case 's':
        for (unsigned j = 0; j < oc->nb_streams; j++) {
          int r = check_stream_specifier(oc, oc->streams[j], stream_spec.c_str());
          if (r < 0) Abort(ErrorToText("check_stream_specifier", r));
          if (r == 0) continue;
          lav::av_dict_set(&oc->streams[j]->metadata, key.c_str(), val, 0);
          // Maps stream j to its output stream by offset from of->ost_index.
          if (key == "rotate") e.Foutput_streams[of->ost_index + j]->rotate_overridden = 1;
        }
        break;
      case 'g':
        lav::av_dict_set(&oc->metadata, key.c_str(), val, 0);
        break;
      case 'c':
        if (index < 0 || index >= static_cast<int>(oc->nb_chapters))
          Abort(Format("Invalid chapter index %d in metadata specifier.", index));
        lav::av_dict_set(&oc->chapters[index]->metadata, key.c_str(), val, 0);
        break;
      case 'p':
        if (index < 0 || index >= static_cast<int>(oc->nb_programs))
          Abort(Format("Invalid program index %d in metadata specifier.", index));
        lav::av_dict_set(&oc->programs[index]->metadata, key.c_str(), val, 0);
        break;
      default:
        Abort(Format("Invalid metadata specifier %s.", m.specifier));
    }
  }
}

// Splits a metadata specifier into a kind and its details. An empty specifier means 'g'. "s:spec"
// keeps spec, and "c:2" or "p:2" gives index 2. For 'g', any text after the first letter is
// ignored. Other first letters, and an 's' not followed by ':', log a fatal message and return
// false.
bool TCustomFFmpegOpt::ParseMetaType(const std::string& ASpec, char& AType, std::string& AStreamSpec, int& AIndex) {
  AType = 'g';
  AStreamSpec.clear();
  AIndex = 0;
  if (ASpec.empty()) return true;
  AType = ASpec[0];
  switch (AType) {
    case 'g':
      return true;
    case 's':
      if (ASpec.size() > 1 && ASpec[1] != ':') {
        FLastErrMsg = Format("Invalid metadata specifier %s.", ASpec.substr(1));
        GlobalLogger().Log(FSender, llFatal, FLastErrMsg);
        return false;
      }
      AStreamSpec = ASpec.size() > 2 ? ASpec.substr(2) : std::string();
      return true;
    case 'c':
    case 'p':
      // The index is read only after a ':'. "c5" leaves index 0.
      if (ASpec.size() > 1 && ASpec[1] == ':') AIndex = static_cast<int>(std::strtol(ASpec.c_str() + 2, nullptr, 0));
      return true;
    default:
      FLastErrMsg = Format("Invalid metadata type %s.", ASpec);
      GlobalLogger().Log(FSender, llFatal, FLastErrMsg);
      return false;
  }
}

// Copies one metadata dictionary from ic to oc. It returns 0 on success, or a negative value with
// FLastErrMsg set when a map fails. Before copying, it marks each kind used on either side, so
// that the automatic copies in ApplyChapters and CopyAutomaticMetadata skip those kinds. Because
// AV_DICT_DONT_OVERWRITE is used, keys placed by earlier maps are kept when later maps supply the
// same key.
int TCustomFFmpegOpt::MapMetadata(const std::string& AOutSpec, const std::string& AInSpec, AVFormatContext* oc,
                                  AVFormatContext* ic, TFileOptionContext* optctx) {
  char type_out = 'g', type_in = 'g';
  std::string ospec, ispec;
  int idx_out = 0, idx_in = 0;
  if (!ParseMetaType(AOutSpec, type_out, ospec, idx_out) || !ParseMetaType(AInSpec, type_in, ispec, idx_in))
    return -1;

  // With no input file, the empty output specifier marks all three kinds; otherwise only the named
  // kind is marked.
  if (!ic) {
    // "-map_metadata -1": the kinds named stop being copied automatically.
    if (type_out == 'g' || AOutSpec.empty()) optctx->global_metadata_set = 1;
    if (type_out == 's' || AOutSpec.empty()) optctx->stream_metadata_set = 1;
    if (type_out == 'c' || AOutSpec.empty()) optctx->chapter_metadata_set = 1;
    return 0;
  }
  if (type_in == 'g' || type_out == 'g') optctx->global_metadata_set = 1;
  if (type_in == 's' || type_out == 's') optctx->stream_metadata_set = 1;
  if (type_in == 'c' || type_out == 'c') optctx->chapter_metadata_set = 1;

  // The dictionary of a chapter, program or the file; null for a bad index.
  auto select = [this](AVFormatContext* s, char AType, int AIndex) -> AVDictionary** {
    switch (AType) {
      case 'g':
        return &s->metadata;
      case 'c':
        if (AIndex < 0 || AIndex >= static_cast<int>(s->nb_chapters)) {
          FLastErrMsg = Format("Invalid %s index %d while processing metadata maps.", "chapter", AIndex);
          return nullptr;
        }
        return &s->chapters[AIndex]->metadata;
      case 'p':
        if (AIndex < 0 || AIndex >= static_cast<int>(s->nb_programs)) {
          FLastErrMsg = Format("Invalid %s index %d while processing metadata maps.", "program", AIndex);
          return nullptr;
        }
        return &s->programs[AIndex]->metadata;
      default:
        return nullptr;
    }
  };

  AVDictionary** meta_in = nullptr;
  if (type_in == 's') {
    // The first input stream that matches is the only source.
    for (unsigned i = 0; i < ic->nb_streams && !meta_in; i++) {
      int r = check_stream_specifier(ic, ic->streams[i], ispec.c_str());
      if (r < 0) {
        FLastErrMsg = ErrorToText("check_stream_specifier", r);
        return r;
      }
      if (r > 0) meta_in = &ic->streams[i]->metadata;
    }
    // An input specifier must match some stream. An output specifier, by contrast, may match none
    // without error.
    if (!meta_in) {
      FLastErrMsg = Format("Stream specifier %s does not match  any streams.", ispec);
      return -1;
    }
  } else {
    meta_in = select(ic, type_in, idx_in);
    if (!meta_in) return -1;
  }

  if (type_out == 's') {
    for (unsigned i = 0; i < oc->nb_streams; i++) {
      int r = check_stream_specifier(oc, oc->streams[i], ospec.c_str());
      if (r < 0) {
        FLastErrMsg = ErrorToText("check_stream_specifier", r);
        return r;
      }
      if (r > 0) lav::av_dict_copy(&oc->streams[i]->metadata, *meta_in, AV_DICT_DONT_OVERWRITE);
    }
    return 0;
  }
  AVDictionary** meta_out = select(oc, type_out, idx_out);
  if (!meta_out) return -1;
  lav::av_dict_copy(meta_out, *meta_in, AV_DICT_DONT_OVERWRITE);
  return 0;
}

// Appends the chapters of ifile to ofile and shifts them by the output start time minus the
// input's ts_offset, in each chapter's own time base. Example: with a start of 10 s, ts_offset 0
// and time base 1/1000, ts_off is 10000, so a chapter spanning 5000 to 15000 becomes 0 to 5000.
// With a recording time of 20 s, rt is 20000, and the first chapter starting after 30000 ends the
// loop.
int TCustomFFmpegOpt::CopyChapters(TInputFile* ifile, TOutputFile* ofile, bool ACopyMetadata) {
  AVFormatContext* is = ifile->ctx;
  AVFormatContext* os = ofile->ctx;
  const AVRational us{1, AV_TIME_BASE};
  // The array is grown once, for all input chapters, so the appends below need no further
  // reallocation.
  void* grown = lav::av_realloc_array(os->chapters, size_t(is->nb_chapters) + os->nb_chapters, sizeof(*os->chapters));
  // Fails only when there were chapters to add. When there are none, a null result leaves the old
  // array in place.
  if (!grown && is->nb_chapters) return AVERROR(ENOMEM);
  if (grown) os->chapters = static_cast<AVChapter**>(grown);

  for (unsigned i = 0; i < is->nb_chapters; i++) {
    const AVChapter* in_ch = is->chapters[i];
    const int64_t start = ofile->start_time == AV_NOPTS_VALUE ? 0 : ofile->start_time;
    const int64_t ts_off = lav::av_rescale_q(start - ifile->ts_offset, us, in_ch->time_base);
    const int64_t rt =
        ofile->recording_time == INT64_MAX ? INT64_MAX : lav::av_rescale_q(ofile->recording_time, us, in_ch->time_base);
    if (in_ch->end < ts_off) continue;
    // Stopping at the first late chapter relies on input chapters being in start order.
    if (rt != INT64_MAX && in_ch->start > rt + ts_off) break;

    auto* out_ch = static_cast<AVChapter*>(lav::av_mallocz(sizeof(AVChapter)));
    if (!out_ch) return AVERROR(ENOMEM);
    out_ch->id = in_ch->id;
    out_ch->time_base = in_ch->time_base;
    out_ch->start = std::max<int64_t>(0, in_ch->start - ts_off);
    out_ch->end = std::min(rt, in_ch->end - ts_off);
    if (ACopyMetadata) lav::av_dict_copy(&out_ch->metadata, in_ch->metadata, 0);
    os->chapters[os->nb_chapters++] = out_ch;
  }
  return 0;
}

}  // namespace mevolt
