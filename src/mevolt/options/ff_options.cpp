/*
 * Turns option token lists into option groups and option dictionaries for the codec libraries.
 * parse_options checks each "-name" token against a TOptionDef table, then hands unmatched name
 * and value pairs to opt_default, and last tries a "no" prefix on boolean options. opt_default
 * files each pair under the codec, format, scaler or resampler dictionaries according to which
 * library option table knows the name. CloseFileGroup then moves the working dictionaries into the
 * file group and init_opts starts fresh ones; uninit_parse_context frees both sets. The free
 * helpers quote and split option texts and pick out the codec options that apply to each stream.
 */
#include "mevolt/options/ff_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/format.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

// Allows a null dictionary or an unloaded av_dict_free entry point, and always leaves the pointer
// null, so calling it twice does no harm.
void FreeDict(AVDictionary*& ADict) {
  if (ADict && lav::av_dict_free) lav::av_dict_free(&ADict);
  ADict = nullptr;
}

// A class option whose flags are 0 is an alias nobody may set: treat it as absent.
const AVOption* FindClassOption(const AVClass** AClass, const char* AName, int ASearchFlags) {
  const AVOption* o = lav::av_opt_find(AClass, AName, nullptr, 0, ASearchFlags);
  if (o && o->flags == 0) return nullptr;
  return o;
}

// "-flags +a -flags +b" accumulates: a flags value starting with a sign is appended.
int AppendFlagFor(const AVOption* AFound, const char* arg) {
  // With AV_DICT_APPEND, "-flags +a" then "-flags +b" give the value "+a+b" instead of the second
  // replacing the first; an unsigned value still replaces.
  if (AFound && AFound->type == AV_OPT_TYPE_FLAGS && (arg[0] == '+' || arg[0] == '-'))
    return AV_DICT_APPEND;
  return 0;
}

// Names that RouteToScaler refuses even when the scaler accepts their value.
bool IsScalerGeometryOption(const char* opt) {
  static const char* const kNames[] = {"srcw", "srch", "dstw", "dsth", "src_format", "dst_format"};
  for (const char* name : kNames)
    if (std::strcmp(opt, name) == 0) return true;
  return false;
}

}  // namespace

// Only the part before a stream specifier is matched, so "b:v" finds "b". The table must end in an
// entry with a null name; that entry is returned when nothing matches, so callers test po->name.
const TOptionDef* FindOptionDef(const TOptionDef* ATable, std::string_view AName) {
  std::string_view name = AName.substr(0, AName.find(':'));
  const TOptionDef* po = ATable;
  for (; po->name; ++po)
    if (name == po->name) break;
  return po;
}

TFFOptions::TFFOptions() = default;

TFFOptions::~TFFOptions() {
  uninit_parse_context();
}

void TFFOptions::init_opts() {
  uninit_opts();
  // The scaler dictionary starts with bicubic flags; if the entry point is not loaded it stays
  // empty.
  if (lav::av_dict_set) lav::av_dict_set(lav::InOut(Fsws_dict), "flags", "bicubic", 0);
}

void TFFOptions::uninit_opts() {
  Fswr_opts.reset();
  Fsws_dict.reset();
  Fformat_opts.reset();
  Fcodec_opts.reset();
  Fresample_opts.reset();
}

// Moves four dictionaries out (the resample one stays in place); the destructor moves them back,
// which releases anything the owner gathered under those names in the meantime.
TFFOptions::TDictionariesAside::TDictionariesAside(TFFOptions& AOptions)
    : FOwner(AOptions),
      FCodec(std::move(AOptions.Fcodec_opts)),
      FFormat(std::move(AOptions.Fformat_opts)),
      FSws(std::move(AOptions.Fsws_dict)),
      FSwr(std::move(AOptions.Fswr_opts)) {}

TFFOptions::TDictionariesAside::~TDictionariesAside() {
  FOwner.Fcodec_opts = std::move(FCodec);
  FOwner.Fformat_opts = std::move(FFormat);
  FOwner.Fsws_dict = std::move(FSws);
  FOwner.Fswr_opts = std::move(FSwr);
}

int TFFOptions::opt_default(const char* opt, const char* arg) {
  if (std::strcmp(opt, "debug") == 0 || std::strcmp(opt, "fdebug") == 0)
    GlobalLogger().SetLogLevel(llDebug);

  // The name before any ':' is copied into a fixed buffer; names longer than 127 characters are
  // cut short for the codec lookup only.
  char opt_stripped[128];
  size_t stripped_len = std::strcspn(opt, ":");
  if (stripped_len > sizeof(opt_stripped) - 1) stripped_len = sizeof(opt_stripped) - 1;
  std::memcpy(opt_stripped, opt, stripped_len);
  opt_stripped[stripped_len] = '\0';

  const AVClass* cc = lav::avcodec_get_class();
  const AVClass* fc = lav::avformat_get_class();
  bool consumed = false;

  const AVOption* o = FindClassOption(&cc, opt_stripped, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
  // A media-type prefix is retried without its letter, so "vprofile" finds the codec option
  // "profile". The key stored is still the full name; CodecOptionsForStream strips the prefix for
  // the matching stream type.
  if (!o && (opt[0] == 'v' || opt[0] == 'a' || opt[0] == 's'))
    o = FindClassOption(&cc, opt + 1, AV_OPT_SEARCH_FAKE_OBJ);
  if (o) {
    if (o->name && std::strcmp(o->name, "threads") == 0 && !ThreadCountFits(&cc, o, arg)) return AVERROR(EINVAL);
    lav::av_dict_set(lav::InOut(Fcodec_opts), opt, arg, AppendFlagFor(o, arg));
    consumed = true;
  }

  // The format lookup uses the full name, and an option both layers know goes into both
  // dictionaries.
  o = FindClassOption(&fc, opt, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
  if (o) {
    lav::av_dict_set(lav::InOut(Fformat_opts), opt, arg, AppendFlagFor(o, arg));
    if (consumed) LibLog(AV_LOG_VERBOSE, Format("Routing option \"%s\" to both codec and muxer layer\n", opt));
    consumed = true;
  }

  // The scaler, and after it the resampler, are tried only when neither the codec nor the format
  // layer took the option.
  if (!consumed) {
    const AVClass* sc = lav::sws_get_class();
    o = FindClassOption(&sc, opt, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
    if (o) {
      int ret = RouteToScaler(opt, arg, o);
      if (ret < 0) return ret;
      consumed = true;
    }
  }

  if (!consumed) {
    const AVClass* swr_class = lav::swr_get_class();
    o = FindClassOption(&swr_class, opt, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
    if (o) {
      int ret = RouteToResampler(opt, arg, o);
      if (ret < 0) return ret;
      consumed = true;
    }
  }

  // AVERROR_OPTION_NOT_FOUND, unlike other errors, lets parse_options go on to the "no" prefix
  // form.
  return consumed ? 0 : AVERROR_OPTION_NOT_FOUND;
}

namespace {

// The number an option text stands for, read as the libraries read it.
std::optional<double> CodecNumber(const AVClass** AClass, const AVOption* AOption, const char* AText) {
  // A plain number, with the suffixes the libraries know, even beyond the
  // option's own range (the codec refuses that in its own words).
  char* end = nullptr;
  // The whole text must be read and must not be NaN, so "12abc" falls through to the expression
  // step.
  const double number = lav::av_strtod(AText, &end);
  if (end != AText && *end == '\0' && !std::isnan(number)) return number;
  // Else an expression or a named constant ("auto").
  int value = 0;
  // Only int options are evaluated as expressions; others return nullopt.
  if (AOption->type == AV_OPT_TYPE_INT && lav::av_opt_eval_int(AClass, AOption, AText, &value) >= 0) return value;
  return std::nullopt;
}

}  // namespace

bool TFFOptions::ThreadCountFits(const AVClass** AClass, const AVOption* AOption, const char* arg) {
  // Each thread of a codec holds frames of its own: far more threads than any
  // machine has cores only exhaust the memory (or the system's thread limit)
  // before anything is written. The count is read as the codec will read it,
  // where "1M", "1e6" and "0x401" are numbers too.
  const std::optional<double> count = CodecNumber(AClass, AOption, arg);
  // A text that cannot be read passes, and the codec reports it later. "1M" reads as 1000000 and
  // is refused when above kMaxCodecThreads.
  if (!count || *count <= kMaxCodecThreads) return true;
  LastOptionErrorText = Format("-threads %s is above the ceiling of %d threads per codec", arg, kMaxCodecThreads);
  LibLog(AV_LOG_ERROR, LastOptionErrorText + "\n");
  return false;
}

int TFFOptions::RouteToScaler(const char* opt, const char* arg, const AVOption* AFound) {
  // A trial set on a real context tells whether the value fits.
  lav::SwsPtr sws(lav::sws_alloc_context());
  // The trial context is freed at once; only the result of the set is kept.
  int ret = sws ? lav::av_opt_set(sws.get(), opt, arg, 0) : AVERROR(ENOMEM);
  sws.reset();
  // Geometry names are refused after the trial, whether or not their value was accepted.
  if (IsScalerGeometryOption(opt)) {
    LastOptionErrorText =
        "Directly using swscale dimensions/format options is not supported, please use the -s or -pix_fmt options";
    LibLog(AV_LOG_ERROR, LastOptionErrorText + "\n");
    return AVERROR(EINVAL);
  }
  if (ret < 0) {
    LastOptionErrorText = Format("Error setting option \"%s\"", opt);
    LibLog(AV_LOG_ERROR, LastOptionErrorText + "\n");
    return ret;
  }
  lav::av_dict_set(lav::InOut(Fsws_dict), opt, arg, AppendFlagFor(AFound, arg));
  return 0;
}

int TFFOptions::RouteToResampler(const char* opt, const char* arg, const AVOption* AFound) {
  // Same trial-set pattern as RouteToScaler, with no names refused outright.
  lav::SwrPtr swr(lav::swr_alloc());
  int ret = swr ? lav::av_opt_set(swr.get(), opt, arg, 0) : AVERROR(ENOMEM);
  swr.reset();
  if (ret < 0) {
    LastOptionErrorText = Format("Error setting option \"%s\"", opt);
    LibLog(AV_LOG_ERROR, LastOptionErrorText + "\n");
    return ret;
  }
  lav::av_dict_set(lav::InOut(Fswr_opts), opt, arg, AppendFlagFor(AFound, arg));
  return 0;
}

// When "sws_flags" is absent, Fsws_flags keeps its previous value and 0 is returned. init_opts
// stores its default under "flags", so that default alone does not reach Fsws_flags.
int TFFOptions::FetchSwsFlags() {
  const AVDictionaryEntry* e = lav::av_dict_get(Fsws_dict.get(), "sws_flags", nullptr, 0);
  if (!e) return 0;
  const AVClass* sc = lav::sws_get_class();
  const AVOption* o = lav::av_opt_find(&sc, "sws_flags", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  int flags = 0;
  int ret = lav::av_opt_eval_flags(&sc, o, e->value, &flags);
  if (ret < 0) {
    LibLog(AV_LOG_ERROR, "av_opt_eval_flags() failed\n");
    return ret;
  }
  Fsws_flags = static_cast<uint32_t>(flags);
  return 0;
}

void TFFOptions::init_parse_context() {
  uninit_parse_context();
  Foctx = TOptionParseContext{};
  init_opts();
}

// Frees the dictionaries CloseFileGroup gave the file group, empties both option lists, then drops
// the working dictionaries.
void TFFOptions::uninit_parse_context() {
  TOptionGroup& file = Foctx.file_opts;
  file.opts.clear();
  FreeDict(file.codec_opts);
  FreeDict(file.format_opts);
  FreeDict(file.resample_opts);
  FreeDict(file.sws_dict);
  FreeDict(file.swr_opts);
  Foctx.global_opts.opts.clear();
  uninit_opts();
}

void TFFOptions::AddParsedOption(const TOptionDef* ADef, const std::string& AKey, const std::string& AValue) {
  // Options marked per-file, offset or spec go to the file group; all others go to the global
  // group.
  bool per_file = (ADef->flags & (ofPerFile | ofOffset | ofSpec)) != 0;
  TOptionGroup& g = per_file ? Foctx.file_opts : Foctx.global_opts;
  g.opts.push_back(TOption{ADef, AKey, AValue});
}

void TFFOptions::CloseFileGroup() {
  TOptionGroup& g = Foctx.file_opts;
  // A second CloseFileGroup without uninit_parse_context in between would find these set and trip
  // the assert. release hands ownership to the group's raw pointers, which FreeDict frees later.
  MEVOLT_ASSERT(!g.codec_opts && !g.format_opts && !g.resample_opts && !g.sws_dict && !g.swr_opts);
  // The dictionaries move to the group; init_opts then starts fresh ones.
  g.sws_dict = Fsws_dict.release();
  g.swr_opts = Fswr_opts.release();
  g.codec_opts = Fcodec_opts.release();
  g.format_opts = Fformat_opts.release();
  g.resample_opts = Fresample_opts.release();
  init_opts();
}

int TFFOptions::parse_options(const std::vector<std::string>& AArgs, const TOptionDef* AOptions,
                              const char* AInOut, bool AReturnOnInvalidOption) {
  LibLog(AV_LOG_DEBUG, "Parsing the options.\n");
  const size_t argc = AArgs.size();
  size_t i = 0;
  while (i < argc) {
    const std::string& t = AArgs[i];
    LibLog(AV_LOG_DEBUG, Format("Reading option \"%s\" ... ", t));

    // A lone "-" is not treated as an option; it takes the path for non-option tokens.
    if (t.size() > 1 && t[0] == '-') {
      const std::string name = t.substr(1);
      const TOptionDef* po = FindOptionDef(AOptions, name);
      if (po->name) {
        // An option with no argument is recorded with the value "1".
        std::string arg = "1";
        size_t consumed = 1;
        if (po->flags & ofHasArg) {
          if (i + 1 >= argc) {
            LastOptionErrorText = Format("Missing argument for option \"%s\".", name);
            LibLog(AV_LOG_ERROR, LastOptionErrorText + "\n");
            return AVERROR(EINVAL);
          }
          arg = AArgs[i + 1];
          consumed = 2;
        }
        AddParsedOption(po, name, arg);
        LibLog(AV_LOG_DEBUG, Format("matched as option \"%s\" (%s) with argument \"%s\".\n", po->name,
                                    po->help, arg));
        i += consumed;
        continue;
      }

      // The next token is taken as the value only when one exists. For the last token, opt_default
      // is not called and only the "no" form is checked.
      if (i + 1 < argc) {
        const std::string& next = AArgs[i + 1];
        int ret = opt_default(name.c_str(), next.c_str());
        if (ret >= 0) {
          LibLog(AV_LOG_DEBUG, Format("matched as AVOption \"%s\" with argument \"%s\".\n", name, next));
          i += 2;
          continue;
        }
        if (ret != AVERROR_OPTION_NOT_FOUND) {
          std::string msg = Format("Error parsing option \"%s\" with argument \"%s\".", name, next);
          // Text that opt_default set, such as the threads or scaler message, is kept ahead of
          // this line.
          LastOptionErrorText = LastOptionErrorText.empty() ? msg : LastOptionErrorText + "\r\n" + msg;
          LibLog(AV_LOG_ERROR, msg + "\n");
          return ret;
        }
      }

      // "-nofoo" with a boolean "foo" is recorded as foo with value "0"; it takes one token.
      if (name.size() > 2 && name.compare(0, 2, "no") == 0) {
        const TOptionDef* neg = FindOptionDef(AOptions, std::string_view(name).substr(2));
        if (neg->name && (neg->flags & ofBool)) {
          AddParsedOption(neg, name.substr(2), "0");
          LibLog(AV_LOG_DEBUG, Format("matched as option \"%s\" (%s) with argument 0.\n", neg->name, neg->help));
          i += 1;
          continue;
        }
      }

      std::string msg = Format("Unrecognized option \"%s\".", name);
      LibLog(AV_LOG_ERROR, msg + "\n");
      // In lenient mode the unknown option is logged and only its own token is skipped; a value
      // after it is then read as a token of its own.
      if (AReturnOnInvalidOption) {
        LastOptionErrorText = msg;
        return AVERROR_OPTION_NOT_FOUND;
      }
      i += 1;
      continue;
    }

    // Tokens without a leading dash are errors in strict mode and are skipped in lenient mode.
    if (AReturnOnInvalidOption) {
      LastOptionErrorText = t.empty() ? std::string("Failed to parse options")
                                      : Format("Failed to parse options on \"%s\"", t);
      LibLog(AV_LOG_ERROR, LastOptionErrorText + "\n");
      return AVERROR(EINVAL);
    }
    if (t.empty())
      LibLog(AV_LOG_ERROR, "Invalid option found while parsing options, ignore\n");
    else
      LibLog(AV_LOG_ERROR, Format("Invalid option \"%s\" found while parsing options, ignore\n", t));
    i += 1;
  }

  // Reached only when no error return happened; after an error the dictionaries stay in the
  // working set.
  CloseFileGroup();
  LibLog(AV_LOG_DEBUG, "Finished parsing the options.\n");
  return 0;
}

std::string QuotedOptionToken(std::string_view AText) {
  std::string result = "\"";
  size_t backslashes = 0;
  for (char c : AText) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are read in pairs, and the quote needs its own.
    result.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    result += c;
    backslashes = 0;
  }
  result.append(backslashes * 2, '\\');
  return result + "\"";
}

// Splits on spaces and tabs outside quotes, with backslashes special only before a quote. For a "b
// c" \"d the tokens are a, b c and "d.
std::vector<std::string> SplitOptionString(std::string_view AText) {
  std::vector<std::string> tokens;
  size_t p = 0;
  const size_t n = AText.size();
  auto is_blank = [](char c) { return c == ' ' || c == '\t'; };

  for (;;) {
    while (p < n && is_blank(AText[p])) ++p;
    if (p >= n) break;

    std::string token;
    bool quoted = false;
    for (;;) {
      size_t slashes = 0;
      while (p < n && AText[p] == '\\') {
        ++slashes;
        ++p;
      }
      bool copy_char = true;
      if (p < n && AText[p] == '"') {
        if (slashes % 2 == 0) {
          // An even run: the quote opens or closes a section; "" inside a
          // section stands for one literal quote.
          if (quoted && p + 1 < n && AText[p + 1] == '"')
            ++p;
          else
            copy_char = false;
          quoted = !quoted;
        }
        // Backslashes before a quote count in pairs: \\" gives one backslash, and the quote then
        // opens or closes a section.
        slashes /= 2;
      }
      token.append(slashes, '\\');

      // An unclosed quote runs to the end of the text and becomes part of the last token.
      if (p >= n || (!quoted && is_blank(AText[p]))) break;
      if (copy_char) token.push_back(AText[p]);
      ++p;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// Returns 1 on a match, 0 on no match, negative on a malformed specifier.
int check_stream_specifier(AVFormatContext* s, AVStream* st, const char* spec) {
  return lav::avformat_match_stream_specifier(s, st, spec);
}

// Output or input is decided by whether the context has an output format. This chooses the
// encoding or decoding flag and whether an encoder or a decoder is looked up when none is given.
AVDictionary* CodecOptionsForStream(AVDictionary* AOpts, AVCodecID ACodecId, AVFormatContext* s,
                                    AVStream* st, const AVCodec* ACodec) {
  const bool is_output = s->oformat != nullptr;
  int flags = is_output ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  if (!ACodec)
    ACodec = is_output ? lav::avcodec_find_encoder(ACodecId) : lav::avcodec_find_decoder(ACodecId);

  char prefix = 0;
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      prefix = 'v';
      flags |= AV_OPT_FLAG_VIDEO_PARAM;
      break;
    case AVMEDIA_TYPE_AUDIO:
      prefix = 'a';
      flags |= AV_OPT_FLAG_AUDIO_PARAM;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      prefix = 's';
      flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
      break;
    default:
      break;
  }

  const AVClass* cc = lav::avcodec_get_class();
  AVDictionary* ret = nullptr;
  const AVDictionaryEntry* t = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX visits each entry in turn.
  while ((t = lav::av_dict_get(AOpts, "", t, AV_DICT_IGNORE_SUFFIX))) {
    std::string key = t->key;
    size_t colon = key.find(':');
    if (colon != std::string::npos) {
      // "b:v" becomes "b" on a video stream and is skipped on others; a bad specifier frees the
      // partial result and throws.
      switch (check_stream_specifier(s, st, key.c_str() + colon + 1)) {
        case 1:
          key.resize(colon);
          break;
        case 0:
          continue;
        default:
          FreeDict(ret);
          throw FFmpegException("invalid stream specification");
      }
    }

    // A key is kept when the generic codec class or the codec's private class knows it, or when no
    // codec was found. Otherwise a key with the stream type's prefix is kept without it, and all
    // other keys are dropped.
    if (lav::av_opt_find(&cc, key.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) || !ACodec ||
        (ACodec->priv_class &&
         lav::av_opt_find(const_cast<const AVClass**>(&ACodec->priv_class), key.c_str(), nullptr, flags,
                          AV_OPT_SEARCH_FAKE_OBJ))) {
      lav::av_dict_set(&ret, key.c_str(), t->value, 0);
    } else if (prefix && key.size() > 1 && key[0] == prefix &&
               lav::av_opt_find(&cc, key.c_str() + 1, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ)) {
      lav::av_dict_set(&ret, key.c_str() + 1, t->value, 0);
    }
  }
  // The caller owns the returned dictionary, which is null when no entry applied.
  return ret;
}

TStreamInfoOptions::~TStreamInfoOptions() {
  for (AVDictionary*& d : FDicts) FreeDict(d);
}

// The current dictionaries are freed before the other object's vector is taken.
TStreamInfoOptions& TStreamInfoOptions::operator=(TStreamInfoOptions&& AOther) noexcept {
  if (this != &AOther) {
    for (AVDictionary*& d : FDicts) FreeDict(d);
    FDicts = std::move(AOther.FDicts);
  }
  return *this;
}

// Gives one dictionary per stream, at the same index as s->streams; a context with no streams
// gives an empty set.
TStreamInfoOptions StreamInfoOptions(AVFormatContext* s, AVDictionary* ACodecOpts) {
  TStreamInfoOptions result;
  if (!s->nb_streams) return result;
  result.FDicts.assign(s->nb_streams, nullptr);
  for (unsigned i = 0; i < s->nb_streams; i++)
    result.FDicts[i] = CodecOptionsForStream(ACodecOpts, s->streams[i]->codecpar->codec_id, s, s->streams[i], nullptr);
  return result;
}

}  // namespace mevolt
