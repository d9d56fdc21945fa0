// The option parsing framework: option definitions, the parse context, the
// routing of library options into their dictionaries, the tokeniser and the
// per-stream codec option filter.
//
// A TFFOptions belongs to one owner (an engine or a decoder component) and is
// used by one thread at a time; nothing in it is shared between owners, so
// several owners may parse at the same time on different threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mevolt/options/file_option_context.h"
#include "mevolt/runtime/lav.h"

namespace mevolt {

// Option flag bits.
enum : int32_t {
  ofHasArg = 0x1,
  ofBool = 0x2,
  ofExpert = 0x4,
  ofString = 0x8,
  ofVideo = 0x10,
  ofAudio = 0x20,
  ofInt = 0x80,
  ofFloat = 0x100,
  ofSubtitle = 0x200,
  ofInt64 = 0x400,
  ofExit = 0x800,
  ofData = 0x1000,
  ofPerFile = 0x2000,
  ofOffset = 0x4000,
  ofSpec = 0x8000,
  ofTime = 0x10000,
  ofDouble = 0x20000,
  ofInput = 0x40000,
  ofOutput = 0x80000,
};

// A handler bound to its engine: (option context or null for global options,
// the key as written, the argument) -> 0 or more on success, a negative code.
using TOptionHandler =
    std::function<int(TFileOptionContext* optctx, const std::string& opt, const std::string& arg)>;

// Where an option writes. Engine variables are plain pointers; fields of the
// per-file record are member pointers; per-stream lists (ofSpec) are member
// pointers to a list; anything else is a handler.
using TOptionTarget = std::variant<std::monostate,
                                   int32_t*, int64_t*, float*,
                                   int32_t TFileOptionContext::*, int64_t TFileOptionContext::*,
                                   float TFileOptionContext::*, std::string TFileOptionContext::*,
                                   TStreamSpecList<std::string> TFileOptionContext::*,
                                   TStreamSpecList<int32_t> TFileOptionContext::*,
                                   TStreamSpecList<int64_t> TFileOptionContext::*,
                                   TStreamSpecList<double> TFileOptionContext::*,
                                   TOptionHandler>;

// One entry of an option table; a table ends with an entry whose name is null.
struct TOptionDef {
  const char* name = nullptr;
  int32_t flags = 0;
  TOptionTarget u;
  const char* help = nullptr;
  const char* argname = nullptr;
};

// One parsed option: its definition, the key as written (stream specifier
// included) and the argument ("1" without argument, "0" for a "no" boolean).
struct TOption {
  const TOptionDef* opt = nullptr;
  std::string key;
  std::string val;
};

// A group of parsed options with the library options collected beside them.
// The dictionaries are owned by the group and freed by uninit_parse_context.
struct TOptionGroup {
  std::vector<TOption> opts;
  AVDictionary* codec_opts = nullptr;
  AVDictionary* format_opts = nullptr;
  AVDictionary* resample_opts = nullptr;
  AVDictionary* sws_dict = nullptr;
  AVDictionary* swr_opts = nullptr;

  int nb_opts() const { return static_cast<int>(opts.size()); }
};

// One parse covers one file: the global options and that file's options.
struct TOptionParseContext {
  TOptionGroup global_opts;
  TOptionGroup file_opts;
};

// Looks a name up in a table; compares the name up to its first ":". Returns
// the terminating entry (null name) when nothing matches.
const TOptionDef* FindOptionDef(const TOptionDef* ATable, std::string_view AName);

class TFFOptions {
 public:
  TFFOptions();
  ~TFFOptions();
  TFFOptions(const TFFOptions&) = delete;
  TFFOptions& operator=(const TFFOptions&) = delete;

  // Empties the dictionaries and puts "flags" = "bicubic" into the scaler's.
  void init_opts();
  void uninit_opts();

  // Routes one option that is not in the table to the codec, format, scaler or
  // resampler dictionary. Returns 0, a negative library code, or
  // AVERROR_OPTION_NOT_FOUND when no library class knows the name.
  int opt_default(const char* opt, const char* arg);
  int opt_default(const std::string& opt, const std::string& arg) {
    return opt_default(opt.c_str(), arg.c_str());
  }

  // Evaluates a "sws_flags" option given by the user into Fsws_flags.
  int FetchSwsFlags();

  void init_parse_context();
  void uninit_parse_context();

  // Parses one file's tokens into the global and the file group. AInOut names
  // the kind of file; it is carried but not used.
  int parse_options(const std::vector<std::string>& AArgs, const TOptionDef* AOptions,
                    const char* AInOut, bool AReturnOnInvalidOption);

  // The library dictionaries that opt_default fills, lent for reading (null
  // while empty); they stay this object's.
  AVDictionary* CodecOpts() const { return Fcodec_opts.get(); }
  AVDictionary* FormatOpts() const { return Fformat_opts.get(); }
  AVDictionary* SwsDict() const { return Fsws_dict.get(); }
  AVDictionary* SwrOpts() const { return Fswr_opts.get(); }
  AVDictionary* ResampleOpts() const { return Fresample_opts.get(); }
  // The format options lent to a routine that takes them by address and
  // leaves there what it did not use (avformat_open_input), for one statement.
  lav::InOut<lav::DictPtr> LendFormatOpts() { return lav::InOut<lav::DictPtr>(Fformat_opts); }

  // Sets the codec, format, scaler and resampler dictionaries aside while it
  // lives: what opt_default routes meanwhile lands in empty ones, which are
  // dropped when the ones set aside come back.
  class TDictionariesAside {
   public:
    explicit TDictionariesAside(TFFOptions& AOptions);
    ~TDictionariesAside();
    TDictionariesAside(const TDictionariesAside&) = delete;
    TDictionariesAside& operator=(const TDictionariesAside&) = delete;

   private:
    TFFOptions& FOwner;
    lav::DictPtr FCodec, FFormat, FSws, FSwr;
  };
  TDictionariesAside SetDictionariesAside() { return TDictionariesAside(*this); }

  // Library option state.
  uint32_t Fsws_flags = SWS_BICUBIC;
  TOptionParseContext Foctx;

  // Message of the last option failure. Kept per owner (not process-wide) so
  // that parsing on one thread never races with value parsing on another.
  // The most threads one codec may be given with "-threads".
  static constexpr int kMaxCodecThreads = 1024;
  std::string LastOptionErrorText;

 private:
  lav::DictPtr Fsws_dict;
  lav::DictPtr Fswr_opts;
  lav::DictPtr Fformat_opts;
  lav::DictPtr Fcodec_opts;
  lav::DictPtr Fresample_opts;

  void AddParsedOption(const TOptionDef* ADef, const std::string& AKey, const std::string& AValue);
  void CloseFileGroup();
  // False with LastOptionErrorText for a "-threads" count above kMaxCodecThreads.
  bool ThreadCountFits(const AVClass** AClass, const AVOption* AOption, const char* arg);
  int RouteToScaler(const char* opt, const char* arg, const AVOption* AFound);
  int RouteToResampler(const char* opt, const char* arg, const AVOption* AFound);
};

// Splits an option text into tokens: blanks and tabs separate, double quotes
// group (and are removed), backslashes escape double quotes.
std::vector<std::string> SplitOptionString(std::string_view AText);
// Encloses a text in double quotes so that SplitOptionString reads it back as
// one token: a run of backslashes is literal unless a quote follows it.
std::string QuotedOptionToken(std::string_view AText);

// avformat_match_stream_specifier: above 0 matches, 0 does not, below 0 the
// specifier is invalid.
int check_stream_specifier(AVFormatContext* s, AVStream* st, const char* spec);

// The entries of AOpts that apply to one stream, keys without their stream
// specifiers. Raises FFmpegException "invalid stream specification" for a bad
// specifier. The caller owns the result.
AVDictionary* CodecOptionsForStream(AVDictionary* AOpts, AVCodecID ACodecId, AVFormatContext* s,
                                    AVStream* st, const AVCodec* ACodec);

// One dictionary per stream of a context, for avformat_find_stream_info.
// Frees what it holds.
class TStreamInfoOptions {
 public:
  TStreamInfoOptions() = default;
  ~TStreamInfoOptions();
  TStreamInfoOptions(TStreamInfoOptions&& AOther) noexcept : FDicts(std::move(AOther.FDicts)) {}
  TStreamInfoOptions& operator=(TStreamInfoOptions&& AOther) noexcept;
  TStreamInfoOptions(const TStreamInfoOptions&) = delete;
  TStreamInfoOptions& operator=(const TStreamInfoOptions&) = delete;

  // The array to hand to the library, or null when the context had no streams.
  AVDictionary** data() { return FDicts.empty() ? nullptr : FDicts.data(); }
  size_t size() const { return FDicts.size(); }
  AVDictionary* operator[](size_t AIndex) const { return FDicts[AIndex]; }

 private:
  friend TStreamInfoOptions StreamInfoOptions(AVFormatContext* s, AVDictionary* ACodecOpts);
  std::vector<AVDictionary*> FDicts;
};

TStreamInfoOptions StreamInfoOptions(AVFormatContext* s, AVDictionary* ACodecOpts);

}  // namespace mevolt
