// Parsing one file's option text and applying the parsed groups.
#include <cstring>
#include <type_traits>

#include "mevolt/engine/engine_opt.h"
#include "mevolt/options/value_parsers.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

// Lets std::visit take several lambdas at once by inheriting each one's call operator into a
// single visitor type.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Deduction guide so Overloaded{lambda1, lambda2, ...} deduces its base types without naming them.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Logger flag bit that SetLogLevelText sets by default and clears when the argument mentions
// "repeat".
constexpr int kSkipRepeatedFlag = 1;

// Returns the text after the first colon of an option key, e.g. "codec:v" gives "v" and "codec"
// gives an empty specifier.
std::string SpecifierOf(const std::string& AKey) {
  size_t colon = AKey.find(':');
  return colon == std::string::npos ? std::string() : AKey.substr(colon + 1);
}

}  // namespace

int TCustomFFmpegOpt::SetLogLevelText(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  TRERuvade& logger = GlobalLogger();
  // "repeat" anywhere in the argument clears the skip-repeated flag; any other argument sets it
  // again.
  if (arg.find("repeat") != std::string::npos)
    logger.SetLogFlags(logger.LogFlags() & ~kSkipRepeatedFlag);
  else
    logger.SetLogFlags(logger.LogFlags() | kSkipRepeatedFlag);

  std::string level = arg;
  // Strips a leading "repeat" and one following '+', so "repeat+debug" goes on as "debug".
  if (level.compare(0, 6, "repeat") == 0) {
    level.erase(0, 6);
    if (!level.empty() && level[0] == '+') level.erase(0, 1);
    // A bare "repeat" only changes the flag and leaves the current level as it is.
    if (level.empty()) return 0;
  }

  TLogLevel parsed = llInfo;
  if (ParseLogLevel(level, parsed)) {
    logger.SetLogLevel(parsed);
    return 0;
  }

  // The stored error text uses CRLF line ends and lists every level word from llQuiet through
  // llTrace.
  std::string text = Format("Invalid loglevel \"%s\". Possible levels are numbers or:\r\n", arg);
  for (int l = llQuiet; l <= llTrace; ++l) text += Format("\"%s\"\r\n", LogLevelWord(static_cast<TLogLevel>(l)));
  FOptions.LastOptionErrorText = text;
  std::string logged = text;
  // The copy sent to the library log gets plain LF line ends; LastOptionErrorText keeps CRLF.
  for (size_t p; (p = logged.find("\r\n")) != std::string::npos;) logged.replace(p, 2, "\n");
  LibLog(AV_LOG_ERROR, logged);
  return AVERROR(EINVAL);
}

// Returns the index of the first "-name" token whose resolved option name equals AWanted, or -1.
// FindOptionDef yields an entry with a null name when nothing matches, and a "no" prefix is
// retried without it. For {"-threads","4","-v","debug"}, "4" is skipped only if threads has
// ofHasArg, and "v" returns 2.
int TCustomFFmpegOpt::FindOptionToken(const std::vector<std::string>& AArgs, const char* AWanted) const {
  for (size_t i = 0; i < AArgs.size(); i++) {
    const std::string& t = AArgs[i];
    if (t.empty() || t[0] != '-') continue;
    const std::string name = t.substr(1);
    const TOptionDef* po = FindOptionDef(FOptionDef, name);
    if (!po->name && name.compare(0, 2, "no") == 0) po = FindOptionDef(FOptionDef, std::string_view(name).substr(2));
    // An unknown name can still match when the raw token text equals AWanted.
    if ((!po->name && name == AWanted) || (po->name && std::strcmp(po->name, AWanted) == 0)) return static_cast<int>(i);
    // A library option or an option with an argument owns the next token.
    if (!po->name || (po->flags & ofHasArg)) i++;
  }
  return -1;
}

// Asserts that each per-file option is marked as an input or an output option, or both.
void TCustomFFmpegOpt::CheckOptionTable() const {
  for (const TOptionDef* po = FOptionDef; po->name; ++po)
    if (po->flags & ofPerFile) MEVOLT_ASSERT(po->flags & (ofInput | ofOutput));
}

void TCustomFFmpegOpt::PresetLogLevel(const std::vector<std::string>& AArgs) {
  CheckOptionTable();
  int idx = FindOptionToken(AArgs, "loglevel");
  if (idx < 0) idx = FindOptionToken(AArgs, "v");
  // Runs only when a value token follows; the result is ignored, and with nullptr no file context
  // is touched.
  if (idx >= 0 && static_cast<size_t>(idx) + 1 < AArgs.size()) SetLogLevelText(nullptr, "loglevel", AArgs[idx + 1]);
}

// Dispatches on the variant stored in the option entry: plain pointers write global variables,
// member pointers write fields of optctx, stream-spec lists append a (specifier, value) pair, and
// handlers are called. Returns 0 or a negative error code.
int TCustomFFmpegOpt::StoreOptionValue(TFileOptionContext* optctx, const TOptionDef* po, const std::string& AKey,
                                       const std::string& AArg) {
  const int32_t flags = po->flags;
  // Offset and spec options address optctx members, so a context is required for them.
  if (flags & (ofOffset | ofSpec)) MEVOLT_ASSERT(optctx);

  auto parse_int64 = [&] {
    // Time options are parsed as durations; all other 64-bit options are parsed as plain integers.
    return (flags & ofTime) ? ParseTimeValue(AKey, AArg, true) : ParseInt64Value(AKey, AArg);
  };
  auto parse_double = [&]() -> double {
    return (flags & ofFloat) ? ParseFloatValue(AKey, AArg) : ParseDoubleValue(AKey, AArg);
  };
  auto append = [&](auto& AList, auto AValue) {
    AList.push_back({SpecifierOf(AKey), std::move(AValue)});
  };

  int handler_result = 0;
  std::visit(
      Overloaded{
          [&](std::monostate) { MEVOLT_ASSERT(false); },
          [&](int32_t* p) { *p = ParseIntValue(AKey, AArg); },
          [&](int64_t* p) { *p = parse_int64(); },
          [&](float* p) { *p = ParseFloatValue(AKey, AArg); },
          [&](int32_t TFileOptionContext::*m) { optctx->*m = ParseIntValue(AKey, AArg); },
          [&](int64_t TFileOptionContext::*m) { optctx->*m = parse_int64(); },
          [&](float TFileOptionContext::*m) { optctx->*m = ParseFloatValue(AKey, AArg); },
          [&](std::string TFileOptionContext::*m) { optctx->*m = AArg; },
          [&](TStreamSpecList<std::string> TFileOptionContext::*m) { append(optctx->*m, AArg); },
          [&](TStreamSpecList<int32_t> TFileOptionContext::*m) { append(optctx->*m, ParseIntValue(AKey, AArg)); },
          [&](TStreamSpecList<int64_t> TFileOptionContext::*m) { append(optctx->*m, parse_int64()); },
          [&](TStreamSpecList<double> TFileOptionContext::*m) { append(optctx->*m, parse_double()); },
          [&](const TOptionHandler& h) {
            // Cleared so that any text the handler records can be joined with the failure message
            // below.
            FOptions.LastOptionErrorText.clear();
            handler_result = h(optctx, AKey, AArg);
          },
      },
      po->u);

  // Far more filter threads than any machine has cores only exhaust the
  // memory or the system's thread limit before anything is written.
  if (std::strcmp(po->name, "filter_threads") == 0 && Ffilter_nbthreads > TFFOptions::kMaxCodecThreads) {
    Ffilter_nbthreads = -1;
    FOptions.LastOptionErrorText = Format("-filter_threads %s is above the ceiling of %d threads per filter graph",
                                          AArg, TFFOptions::kMaxCodecThreads);
    LibLog(AV_LOG_ERROR, FOptions.LastOptionErrorText + "\n");
    return AVERROR(EINVAL);
  }

  if (handler_result < 0) {
    std::string msg = Format("Failed to set value \"%s\" for option \"%s\": %s", AArg, AKey, ErrorToText(handler_result));
    std::string& text = FOptions.LastOptionErrorText;
    // Handler text comes first and the generic message is added on a new CRLF line.
    text = text.empty() ? msg : text + "\r\n" + msg;
    LibLog(AV_LOG_ERROR, msg + "\n");
    return handler_result;
  }
  return 0;
}

// Resolves one option name and its argument. "noX" maps to option X, and for a boolean X the
// argument becomes "0". A boolean without ofHasArg gets "1". Returns 1 when the argument was
// consumed, 0 when it was not, or a negative error code.
int TCustomFFmpegOpt::ApplyNamedOption(TFileOptionContext* optctx, const std::string& AName,
                                       const std::string& AArg) {
  std::string key = AName;
  std::string arg = AArg;
  const TOptionDef* po = FindOptionDef(FOptionDef, key);
  if (!po->name && key.compare(0, 2, "no") == 0) {
    po = FindOptionDef(FOptionDef, std::string_view(key).substr(2));
    if (po->name) {
      key.erase(0, 2);
      if (po->flags & ofBool) arg = "0";
    }
  } else if (po->name && (po->flags & ofBool) && !(po->flags & ofHasArg)) {
    arg = "1";
  }

  if (!po->name) {
    FOptions.LastOptionErrorText = Format("Unrecognized option \"%s\"", AName);
    LibLog(AV_LOG_ERROR, FOptions.LastOptionErrorText + "\n");
    return AVERROR(EINVAL);
  }
  // An argument is needed only by options with ofHasArg; boolean options have already been given
  // "0" or "1".
  if ((po->flags & ofHasArg) && arg.empty()) {
    FOptions.LastOptionErrorText = Format("Missing argument for option \"%s\"", AName);
    LibLog(AV_LOG_ERROR, FOptions.LastOptionErrorText + "\n");
    return AVERROR(EINVAL);
  }

  int ret = StoreOptionValue(optctx, po, key, arg);
  if (ret < 0) return ret;
  return (po->flags & ofHasArg) ? 1 : 0;
}

int TCustomFFmpegOpt::ApplyOptionGroup(TFileOptionContext* optctx, TOptionGroup& AGroup, const std::string& AKind,
                                       int32_t AFlags, const std::string& AFileName) {
  LibLog(AV_LOG_DEBUG, Format("Parsing a group of options: %s.\n", AKind));
  for (const TOption& o : AGroup.opts) {
    // An AFlags value of 0 turns this check off, as the global group uses; otherwise each option
    // must carry one of the given flags. The first mismatch or store failure ends the group.
    if (AFlags && !(o.opt->flags & AFlags)) {
      std::string msg = Format(
          "Option %s (%s) cannot be applied to %s %s -- you are trying to apply an input option to an output file "
          "or vice versa. Move this option before the file it belongs to.",
          o.key, o.opt->help, AKind, AFileName);
      FOptions.LastOptionErrorText = msg;
      LibLog(AV_LOG_ERROR, msg + "\n");
      return AVERROR(EINVAL);
    }
    LibLog(AV_LOG_DEBUG, Format("Applying option %s (%s) with argument %s.\n", o.key, o.opt->help, o.val));
    int ret = StoreOptionValue(optctx, o.opt, o.key, o.val);
    if (ret < 0) return ret;
  }
  LibLog(AV_LOG_DEBUG, "Successfully parsed a group of options.\n");
  return 0;
}

// The steps run in a fixed order: build the table, split the text, preset the log level, parse,
// apply global options, apply presets, then apply file options. Each step runs only while r is not
// negative.
int TCustomFFmpegOpt::ParseOptions(TFileOptionContext* optctx, const std::string& AOptions, int32_t AFlags,
                                   const std::string& AFileName, const std::string& AKind,
                                   const std::string& APresets) {
  BuildOptionTable();
  int r = 0;
  if (!AOptions.empty()) {
    GlobalLogger().Log(FSender, llInfo, "ParseOptions for %s: %s", AKind, AOptions);
    const std::vector<std::string> args = SplitOptionString(AOptions);
    // The log level takes effect before anything else of the text is read.
    PresetLogLevel(args);
    // Cleared here so that collected error text comes only from this call.
    FOptions.LastOptionErrorText.clear();
    r = FOptions.parse_options(args, FOptionDef, AKind.c_str(), FHaltOnInvalidOption);
    if (r >= 0 && FOptions.Foctx.global_opts.nb_opts() > 0)
      r = ApplyOptionGroup(nullptr, FOptions.Foctx.global_opts, "global", 0, std::string());
    if (r >= 0) r = ParsePresets(optctx, APresets, AKind);
    if (r >= 0 && FOptions.Foctx.file_opts.nb_opts() > 0)
      r = ApplyOptionGroup(optctx, FOptions.Foctx.file_opts, AKind, AFlags, AFileName);
  } else {
    r = ParsePresets(optctx, APresets, AKind);
  }

  // Failures are always logged; FLastErrMsg is set only when halting, combining the collected text
  // with the error code's text.
  if (r < 0) {
    const std::string code_text = ErrorToText(r);
    GlobalLogger().Log(FSender, llFatal, code_text);
    if (FHaltOnInvalidOption) {
      const std::string& collected = FOptions.LastOptionErrorText;
      FLastErrMsg = collected.empty() ? code_text : collected + "\r\n" + code_text;
    }
  }
  // Without FHaltOnInvalidOption, errors are logged and the caller still receives 0.
  return FHaltOnInvalidOption ? r : 0;
}

}  // namespace mevolt
