// The handlers of the option table: options that rewrite themselves into other
// options, fill library dictionaries, build lists or set engine variables.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <utility>

#include "mevolt/engine/engine_opt.h"
#include "mevolt/options/value_parsers.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/read_file_text.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

// Returns the key from its first colon on, colon included, or an empty string when there is none:
// "channel_layout:a:0" gives ":a:0", and "ac" + that part addresses the same streams.
std::string SpecifierPart(const std::string& AKey) {
  size_t colon = AKey.find(':');
  return colon == std::string::npos ? std::string() : AKey.substr(colon);
}

// localtime_r fills a caller-owned tm, so tasks running on other threads do not share the static
// buffer that localtime uses.
std::tm LocalTime(std::time_t ATime) {
  std::tm tm{};
  localtime_r(&ATime, &tm);
  return tm;
}

}  // namespace

// ---- Informational and unsupported options ----

int TCustomFFmpegOpt::OptUnsupportedIgnored(TFileOptionContext* optctx, const std::string& opt,
                                            const std::string& arg) {
  // Only a warning: returning 0 lets option parsing go on, and arg is dropped.
  GlobalLogger().Log(FSender, llWarning, "options \"%s\" not supported, ignore", opt);
  return 0;
}

// Unlike OptUnsupportedIgnored, this fails the option with EINVAL; the text is kept in
// LastOptionErrorText for the caller to report.
int TCustomFFmpegOpt::OptProgramOnly(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  FOptions.LastOptionErrorText =
      Format("Unrecognized option \"%s\": it is an option of a program's command line, not of an option text", opt);
  GlobalLogger().Log(FSender, llError, FOptions.LastOptionErrorText);
  return AVERROR(EINVAL);
}

int TCustomFFmpegOpt::OptUnsupported(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  FOptions.LastOptionErrorText = Format("options \"%s\" not supported", opt);
  GlobalLogger().Log(FSender, llError, FOptions.LastOptionErrorText);
  return AVERROR(EINVAL);
}

// The text is logged at warning level, but the option still fails with EINVAL.
int TCustomFFmpegOpt::OptSameQuant(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  FOptions.LastOptionErrorText = Format(
      "Option \"%s\" was removed. If you are looking for an option to preserve the quality (which is not what -%s "
      "was for), use -qscale 0 or an equivalent quality factor option.",
      opt, opt);
  GlobalLogger().Log(FSender, llWarning, FOptions.LastOptionErrorText);
  return AVERROR(EINVAL);
}

// Field names of the task's output record; an option text may carry them.
int TCustomFFmpegOpt::OptTaskField(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  // These names are accepted and ignored, so an option text holding them parses without error.
  return 0;
}

// ---- Forwarding handlers ----

int TCustomFFmpegOpt::OptVideoCodec(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  // Each forwarding handler renames the option to its stream-specified form, keeps arg, and
  // returns whatever ApplyNamedOption returns.
  return ApplyNamedOption(optctx, "codec:v", arg);
}

int TCustomFFmpegOpt::OptAudioCodec(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  return ApplyNamedOption(optctx, "codec:a", arg);
}

int TCustomFFmpegOpt::OptSubtitleCodec(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  return ApplyNamedOption(optctx, "codec:s", arg);
}

int TCustomFFmpegOpt::OptDataCodec(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  return ApplyNamedOption(optctx, "codec:d", arg);
}

int TCustomFFmpegOpt::OptVideoFrames(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  return ApplyNamedOption(optctx, "frames:v", arg);
}

int TCustomFFmpegOpt::OptAudioFrames(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  return ApplyNamedOption(optctx, "frames:a", arg);
}

int TCustomFFmpegOpt::OptDataFrames(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  return ApplyNamedOption(optctx, "frames:d", arg);
}

int TCustomFFmpegOpt::OptVideoFilters(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  return ApplyNamedOption(optctx, "filter:v", arg);
}

int TCustomFFmpegOpt::OptAudioFilters(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  return ApplyNamedOption(optctx, "filter:a", arg);
}

int TCustomFFmpegOpt::OptAudioQuality(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  return ApplyNamedOption(optctx, "q:a", arg);
}

// "vtag" becomes "tag:v", "absf" becomes "bsf:a": the name without its first
// letter, then that letter as the stream specifier.
int TCustomFFmpegOpt::OptOldToNew(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  // Anything from the first colon of opt on is dropped: "vtag:0" becomes "tag:v" just as "vtag"
  // does.
  std::string name = opt.substr(0, opt.find(':'));
  return ApplyNamedOption(optctx, name.substr(1) + ":" + name.substr(0, 1), arg);
}

int TCustomFFmpegOpt::OptQscale(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  if (opt == "qscale") {
    GlobalLogger().Log(FSender, llWarning, "Please use -q:a or -q:v, -qscale is ambiguous");
    return ApplyNamedOption(optctx, "q:v", arg);
  }
  // The six letters "qscale" are cut off and the rest kept: "qscale:a" becomes "q:a", "qscale:v:0"
  // becomes "q:v:0".
  return ApplyNamedOption(optctx, "q" + opt.substr(6), arg);
}

namespace {

// Seconds as whole microseconds in decimal, rounded to nearest (ties to even).
bool SecondsToMicrosecondText(const std::string& ASeconds, std::string& AResult) {
  double seconds = 0;
  // Infinite and NaN values are refused here.
  if (!TryParseDouble(ASeconds, seconds) || !std::isfinite(seconds)) return false;
  const double us = seconds * 1000000.0;
  // The 9.2e18 bound keeps the result inside int64_t, whose largest value is about 9.22e18, before
  // llrint converts it.
  if (std::fabs(us) >= 9.2e18) return false;
  // llrint rounds in the default mode: to nearest, ties to even.
  AResult = std::to_string(std::llrint(us));
  return true;
}

}  // namespace

// "-ss 1.5" becomes ss_microsecond=1500000, and "0.0000005" becomes 0, since 0.5 microseconds
// rounds to the even neighbour. Text that is not a number fails with EINVAL.
int TCustomFFmpegOpt::OptTimeStart(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  std::string us;
  if (!SecondsToMicrosecondText(arg, us)) {
    FOptions.LastOptionErrorText = Format("\"%s\" is not a valid floating point value", arg);
    GlobalLogger().Log(FSender, llError, FOptions.LastOptionErrorText);
    return AVERROR(EINVAL);
  }
  return ApplyNamedOption(optctx, "ss_microsecond", us);
}

int TCustomFFmpegOpt::OptTimeLength(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  std::string us;
  if (!SecondsToMicrosecondText(arg, us)) {
    FOptions.LastOptionErrorText = Format("\"%s\" is not a valid floating point value", arg);
    GlobalLogger().Log(FSender, llError, FOptions.LastOptionErrorText);
    return AVERROR(EINVAL);
  }
  return ApplyNamedOption(optctx, "t_microsecond", us);
}

// ---- Library dictionary handlers ----

int TCustomFFmpegOpt::OptBitrate(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  MEVOLT_ASSERT(optctx && optctx->group);
  std::string key = opt;
  if (opt == "ab") {
    key = "b:a";
  } else if (opt == "b") {
    GlobalLogger().Log(FSender, llWarning, "Please use -b:a or -b:v, -b is ambiguous");
    key = "b:v";
  }
  // Flag 0 lets a later bitrate for the same key overwrite an earlier one. Any other key, such as
  // "b:a" or "b:v:0", is stored as written. The handler always returns 0.
  lav::av_dict_set(&optctx->group->codec_opts, key.c_str(), arg.c_str(), 0);
  return 0;
}

int TCustomFFmpegOpt::OptProfile(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  MEVOLT_ASSERT(optctx && optctx->group);
  std::string key = opt;
  // A bare -profile is taken as a video profile. A specified form such as "profile:a" goes into
  // codec_opts unchanged.
  if (opt == "profile") {
    GlobalLogger().Log(FSender, llWarning, "Please use -profile:a or -profile:v, -profile is ambiguous");
    key = "profile:v";
  }
  lav::av_dict_set(&optctx->group->codec_opts, key.c_str(), arg.c_str(), 0);
  return 0;
}

int TCustomFFmpegOpt::OptVideoChannel(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  GlobalLogger().Log(FSender, llWarning, "This option is deprecated, use -channel.");
  // The value is forwarded under the new option name to the engine's library option handling.
  return FOptions.opt_default("channel", arg);
}

int TCustomFFmpegOpt::OptVideoStandard(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  GlobalLogger().Log(FSender, llWarning, "This option is deprecated, use -standard.");
  return FOptions.opt_default("standard", arg);
}

int TCustomFFmpegOpt::OptTimecode(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  MEVOLT_ASSERT(optctx && optctx->group);
  // gop_timecode reaches the encoder options only when the global timecode metadata was accepted.
  // Either way the handler returns 0.
  if (ApplyNamedOption(optctx, "metadata:g", "timecode=" + arg) >= 0)
    lav::av_dict_set(&optctx->group->codec_opts, "gop_timecode", arg.c_str(), 0);
  return 0;
}

int TCustomFFmpegOpt::OptChannelLayout(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  AVChannelLayout layout{};
  // Only a native-order layout with a nonzero mask is accepted. A custom channel order, or an
  // empty mask, is refused.
  if (lav::av_channel_layout_from_string(&layout, arg.c_str()) < 0 || layout.order != AV_CHANNEL_ORDER_NATIVE ||
      layout.u.mask == 0) {
    // Uninit runs on both paths, so whatever the parser allocated for the layout is released
    // before returning.
    lav::av_channel_layout_uninit(&layout);
    FOptions.LastOptionErrorText = Format("Unknown channel layout: %s", arg);
    GlobalLogger().Log(FSender, llError, FOptions.LastOptionErrorText);
    return AVERROR(EINVAL);
  }
  const uint64_t mask = layout.u.mask;
  const int channels = layout.nb_channels;
  lav::av_channel_layout_uninit(&layout);

  // The mask goes to the library option as a decimal number under the original name.
  // "-channel_layout:a stereo" gives channel_layout:a=3 (front left plus front right) and then
  // ac:a=2.
  int ret = ApplyLibOptionToFile(optctx, opt, std::to_string(mask));
  if (ret < 0) return ret;
  // "channel_layout:a:0" also sets "ac:a:0".
  return ApplyNamedOption(optctx, "ac" + SpecifierPart(opt), std::to_string(channels));
}

int TCustomFFmpegOpt::ApplyLibOptionToFile(TFileOptionContext* optctx, const std::string& AName,
                                           const std::string& AValue) {
  MEVOLT_ASSERT(optctx && optctx->group);
  TOptionGroup& g = *optctx->group;
  // The engine's own dictionaries are set aside so that only this option is copied.
  const TFFOptions::TDictionariesAside aside = FOptions.SetDictionariesAside();
  // The aside object lives until the copies below are done, so the engine dictionaries hold only
  // what this call set. The four copies run even when opt_default failed, and ret is passed on
  // unchanged.
  const int ret = FOptions.opt_default(AName, AValue);
  // Flag 0 overwrites a key the group already holds, so the newest value of the option wins.
  lav::av_dict_copy(&g.codec_opts, FOptions.CodecOpts(), 0);
  lav::av_dict_copy(&g.format_opts, FOptions.FormatOpts(), 0);
  lav::av_dict_copy(&g.sws_dict, FOptions.SwsDict(), 0);
  lav::av_dict_copy(&g.swr_opts, FOptions.SwrOpts(), 0);
  return ret;
}

// ---- Stream maps ----

int TCustomFFmpegOpt::OptMap(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  MEVOLT_ASSERT(optctx);
  std::string map = arg;
  // A leading "-" turns the map into a removal of streams already mapped from that file.
  const bool negative = !map.empty() && map[0] == '-';
  if (negative) map.erase(0, 1);

  int sync_file_idx = -1;
  int sync_stream_idx = 0;
  // The sync part after the comma is split off first: "0:v,1:a" keeps "0:v" as the map and "1:a"
  // as the sync spec. The sync stream is the first stream of the sync file that matches the spec.
  size_t comma = map.find(',');
  if (comma != std::string::npos) {
    const std::string sync = map.substr(comma + 1);
    map.resize(comma);
    char* end = nullptr;
    long file = std::strtol(sync.c_str(), &end, 0);
    // strtol with base 0 also takes hexadecimal or octal prefixes. A missing number or a file
    // outside 0..Fnb_input_files()-1 raises an engine error.
    if (end == sync.c_str() || file < 0 || file >= Fnb_input_files()) RaiseEngineErrorFmt("Invalid sync file index: %d.", file);
    const char* spec = *end == ':' ? end + 1 : end;
    AVFormatContext* ctx = Finput_files[file]->ctx;
    bool found = false;
    for (unsigned i = 0; ctx && i < ctx->nb_streams && !found; i++) {
      if (check_stream_specifier(ctx, ctx->streams[i], spec) == 1) {
        sync_stream_idx = static_cast<int>(i);
        found = true;
      }
    }
    if (!found) RaiseEngineErrorFmt("Sync stream specification in map %s does not match any streams.", arg);
    sync_file_idx = static_cast<int>(file);
  }

  // A "[label]" map records only the filter graph's output label. A leading "-" and any sync part
  // are not used for it.
  if (!map.empty() && map[0] == '[') {
    const char* c = map.c_str() + 1;
    char* label = lav::av_get_token(&c, "]");
    if (!label || !*label) {
      lav::av_free(label);
      RaiseEngineErrorFmt("Invalid output link label: %s.", map);
    }
    TStreamMapEntry m;
    m.linklabel = label;
    lav::av_free(label);
    optctx->map_list.push_back(std::move(m));
    return 0;
  }

  // A "?" anywhere makes the map optional, and everything from the first "?" on is cut off before
  // the file index is read.
  const bool allow_unused = map.find('?') != std::string::npos;
  if (allow_unused) map.resize(map.find('?'));
  char* end = nullptr;
  long file_idx = std::strtol(map.c_str(), &end, 0);
  if (end == map.c_str() || file_idx < 0 || file_idx >= Fnb_input_files())
    RaiseEngineErrorFmt("Invalid input file index: %d.", file_idx);
  // The stream spec is the text after the colon; with "0" alone it is empty.
  const char* spec = *end == ':' ? end + 1 : end;
  AVFormatContext* ctx = Finput_files[file_idx]->ctx;

  bool touched = false;
  if (negative) {
    // Only earlier entries of the same file are disabled. Label entries and entries whose stream
    // index does not exist in the file are passed over.
    for (TStreamMapEntry& m : optctx->map_list) {
      if (m.file_index != file_idx || !m.linklabel.empty() || !ctx) continue;
      if (m.stream_index < 0 || m.stream_index >= static_cast<int>(ctx->nb_streams)) continue;
      if (check_stream_specifier(ctx, ctx->streams[m.stream_index], spec) > 0) {
        m.disabled = 1;
        touched = true;
      }
    }
    // Disabling nothing is fine as long as there was something to disable.
    touched = touched || !optctx->map_list.empty();
  } else {
    // One entry is added for each matching stream, with match counting 0, 1, … within this map.
    // "0:a" on a file with streams v, a, a adds stream 1 (match 0) and stream 2 (match 1). Without
    // a sync part, each entry syncs to itself: (0,1) and (0,2).
    int32_t matches = 0;
    for (unsigned j = 0; ctx && j < ctx->nb_streams; j++) {
      if (check_stream_specifier(ctx, ctx->streams[j], spec) <= 0) continue;
      TStreamMapEntry m;
      m.file_index = static_cast<int32_t>(file_idx);
      m.stream_index = static_cast<int32_t>(j);
      m.specifier = spec;
      m.match = matches++;
      m.sync_file_index = sync_file_idx >= 0 ? sync_file_idx : static_cast<int32_t>(file_idx);
      m.sync_stream_index = sync_file_idx >= 0 ? sync_stream_idx : static_cast<int32_t>(j);
      optctx->map_list.push_back(std::move(m));
      touched = true;
    }
  }

  // A map that selects nothing is an error unless it ended in "?". A removal only counts as
  // selecting nothing when the list was empty.
  if (!touched) {
    if (allow_unused)
      GlobalLogger().Log(FSender, llVerbose, "Stream map \"%s\" matches no streams; ignoring.", arg);
    else
      RaiseEngineErrorFmt("Stream map \"%s\" matches no streams.\r\nTo ignore this, add a trailing \"?\" to the map.",
                          arg);
  }
  return 0;
}

int TCustomFFmpegOpt::OptMapChannel(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  MEVOLT_ASSERT(optctx);
  // A "?" after the input channel makes the map optional: a channel the
  // stream does not have is left out instead of refusing the output.
  std::string spec = arg;
  const size_t question = spec.find('?');
  // The "?" counts only when it comes before any ":", that is, in the input part. "0.1.5?" is
  // optional, while in "0.1.5:0.1?" the colon comes first, so the "?" stays and sscanf ignores it
  // as trailing text.
  const bool allow_unused = question != std::string::npos && question == spec.find_first_of("?:");
  if (allow_unused) spec.erase(question, 1);
  TChannelMapEntry m;
  // The first form is a muted channel: "-1" (n=1, no output stream) or "-1:0.1" (n=3, output file
  // 0, stream 1). "0.0.1" stops at the first "." with n=1 and channel 0, so it falls through to
  // the full form.
  int n = std::sscanf(spec.c_str(), "%d:%d.%d", &m.channel_idx, &m.ofile_idx, &m.ostream_idx);
  if ((n == 1 || n == 3) && m.channel_idx == -1) {
    // A muted channel.
    m.file_idx = m.stream_idx = -1;
    if (n == 1) m.ofile_idx = m.ostream_idx = -1;
    optctx->map_channel_list.push_back(m);
    return 0;
  }

  // The entry is reset so that values left by the first sscanf cannot survive into the second
  // parse.
  m = TChannelMapEntry{};
  n = std::sscanf(spec.c_str(), "%d.%d.%d:%d.%d", &m.file_idx, &m.stream_idx, &m.channel_idx, &m.ofile_idx,
                  &m.ostream_idx);
  // "f.s.c" gives n=3 and "f.s.c:of.os" gives n=5. "0.1.2:0" gives n=4 and is refused.
  if (n != 3 && n != 5)
    RaiseEngineError("Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]");
  if (n != 5) m.ofile_idx = m.ostream_idx = -1;

  if (m.file_idx < 0 || m.file_idx >= Fnb_input_files())
    RaiseEngineErrorFmt("mapchan: invalid input file index: %d", m.file_idx);
  AVFormatContext* ctx = Finput_files[m.file_idx]->ctx;
  if (!ctx || m.stream_idx < 0 || m.stream_idx >= static_cast<int>(ctx->nb_streams))
    RaiseEngineErrorFmt("mapchan: invalid input file stream index #%d.%d", m.file_idx, m.stream_idx);
  const AVCodecParameters* par = ctx->streams[m.stream_idx]->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_AUDIO)
    RaiseEngineErrorFmt("mapchan: stream #%d.%d is not an audio stream.", m.file_idx, m.stream_idx);
  // A channel the input stream does not have is an error, unless the map was marked optional. In
  // that case no entry is added.
  if (m.channel_idx < 0 || m.channel_idx >= par->ch_layout.nb_channels) {
    if (!allow_unused)
      RaiseEngineErrorFmt("mapchan: invalid audio channel #%d.%d.%d", m.file_idx, m.stream_idx, m.channel_idx);
    GlobalLogger().Log(FSender, llVerbose, "mapchan: invalid audio channel #%d.%d.%d; ignoring.", m.file_idx,
                       m.stream_idx, m.channel_idx);
    return 0;
  }
  optctx->map_channel_list.push_back(m);
  return 0;
}

int TCustomFFmpegOpt::OptStreamId(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  MEVOLT_ASSERT(optctx);
  auto fail = [&](const std::string& AText) {
    FOptions.LastOptionErrorText = AText;
    GlobalLogger().Log(FSender, llError, AText);
    return AVERROR(EINVAL);
  };
  size_t colon = arg.find(':');
  int32_t idx = 0, value = 0;
  const std::string idx_text = arg.substr(0, colon);
  const std::string value_text = colon == std::string::npos ? std::string() : arg.substr(colon + 1);
  // Both halves must parse as 32-bit integers. A missing colon fails the same way.
  if (colon == std::string::npos || !TryParseInt32(idx_text, idx) || !TryParseInt32(value_text, value))
    return fail(Format("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"", arg, opt));
  if (idx < 0 || idx > 1023)
    return fail(Format("The value for \"%s\" was \"%s\" which is not within %d - %d", "streamid", idx_text, 0, 1023));
  if (value < 0)
    return fail(
        Format("The value for \"%s\" was \"%s\" which is not within %d - %d", "streamid", value_text, 0, INT32_MAX));
  // The list grows with zeros up to the index: "3:256" on an empty list gives [0, 0, 0, 256]. A
  // later value for the same index replaces the earlier one.
  if (optctx->streamid_list.size() < static_cast<size_t>(idx) + 1) optctx->streamid_list.resize(idx + 1, 0);
  optctx->streamid_list[idx] = value;
  return 0;
}

// ---- Target norms ----

namespace {

// The order is used: kPal, kNtsc and kFilm index the frame-rate table in TTargetSettings::rate().
// kUnknown must not reach that table.
enum TTargetNorm { kPal, kNtsc, kFilm, kUnknown };

// Takes the norm prefix ("pal-", "ntsc-", "film-") off AType.
TTargetNorm TakeTargetNorm(std::string& AType) {
  static const struct {
    const char* prefix;
    TTargetNorm norm;
  } kPrefixes[] = {{"pal-", kPal}, {"ntsc-", kNtsc}, {"film-", kFilm}};
  // Prefixes are tried in table order. On a match it is erased, so "pal-dvd" leaves "dvd". Without
  // a prefix AType is untouched.
  for (const auto& p : kPrefixes) {
    const size_t n = std::strlen(p.prefix);
    if (AType.compare(0, n, p.prefix) == 0) {
      AType.erase(0, n);
      return p.norm;
    }
  }
  return kUnknown;
}

// The first video input whose frame rate is one of the norms decides.
TTargetNorm GuessTargetNorm(const std::vector<std::unique_ptr<TInputFile>>& AInputFiles) {
  TTargetNorm norm = kUnknown;
  for (const auto& f : AInputFiles) {
    AVFormatContext* ctx = f->ctx;
    for (unsigned i = 0; ctx && i < ctx->nb_streams && norm == kUnknown; i++) {
      const AVStream* st = ctx->streams[i];
      if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      // The average rate is used when both of its parts are nonzero, otherwise the base rate.
      AVRational rate = st->avg_frame_rate.num && st->avg_frame_rate.den ? st->avg_frame_rate : st->r_frame_rate;
      // A stream without a known rate tells nothing about the norm.
      if (rate.num <= 0 || rate.den <= 0) continue;
      // The rate is rounded to thousandths: 30000/1001 gives (30000000+500)/1001 = 29970,
      // 24000/1001 gives 23976, and 25/1 gives 25000. Film is never guessed: 23976 counts as NTSC,
      // and 24/1 (24000) matches nothing.
      const int64_t fr = (int64_t(rate.num) * 1000 + rate.den / 2) / rate.den;
      if (fr == 25000)
        norm = kPal;
      else if (fr == 29970 || fr == 23976)
        norm = kNtsc;
    }
    // The first input file with a stream at one of these rates decides. Streams at other rates are
    // skipped and the search goes on.
    if (norm != kUnknown) break;
  }
  return norm;
}

// The settings of one target: options as if written in the option text, and
// library defaults.
struct TTargetSettings {
  // Forwards to ApplyNamedOption, like an option written in the text. Its result is discarded.
  std::function<void(const char* AName, const char* AValue)> opt;
  TFFOptions& options;
  TFileOptionContext* o;
  TTargetNorm norm;
  std::string type;
  // Writes into the engine's dictionaries through opt_default. OptTarget later copies them into
  // the file's group without overwriting.
  void lib(const char* AName, const char* AValue) { options.opt_default(AName, AValue); }
  const char* rate() const {
    static const char* const kFrameRates[] = {"25", "30000/1001", "24000/1001"};
    // Film gets 24000/1001, and both NTSC and film keep the 18-picture GOP below.
    return kFrameRates[norm];
  }
  const char* gop() const { return norm == kPal ? "15" : "18"; }
};

void SetVcdTarget(TTargetSettings& t) {
  t.opt("codec:v", "mpeg1video");
  t.opt("codec:a", "mp2");
  t.opt("f", "vcd");
  // NTSC and film share the 240-line size; only PAL gets 288 lines.
  t.opt("s", t.norm == kPal ? "352x288" : "352x240");
  t.opt("r", t.rate());
  t.lib("g", t.gop());
  t.lib("b:v", "1150000");
  t.lib("maxrate:v", "1150000");
  t.lib("minrate:v", "1150000");
  t.lib("bufsize:v", "327680");
  t.lib("b:a", "224000");
  t.opt("ar", "44100");
  t.opt("ac", "2");
  t.lib("packetsize", "2324");
  t.lib("muxrate", "1411200");
  // The VCD standard wants a fixed mux preload.
  t.o->muxpreload = 0.44f;
}

void SetSvcdTarget(TTargetSettings& t) {
  t.opt("codec:v", "mpeg2video");
  t.opt("codec:a", "mp2");
  t.opt("f", "svcd");
  t.opt("s", t.norm == kPal ? "480x576" : "480x480");
  t.opt("r", t.rate());
  t.opt("pix_fmt", "yuv420p");
  t.lib("g", t.gop());
  t.lib("b:v", "2040000");
  t.lib("maxrate:v", "2516000");
  t.lib("minrate:v", "0");
  t.lib("bufsize:v", "1835008");
  // scan_offset is set only for SVCD.
  t.lib("scan_offset", "1");
  t.lib("b:a", "224000");
  t.opt("ar", "44100");
  t.lib("packetsize", "2324");
}

void SetDvdTarget(TTargetSettings& t) {
  t.opt("codec:v", "mpeg2video");
  t.opt("codec:a", "ac3");
  t.opt("f", "dvd");
  t.opt("s", t.norm == kPal ? "720x576" : "720x480");
  t.opt("r", t.rate());
  t.opt("pix_fmt", "yuv420p");
  t.lib("g", t.gop());
  t.lib("b:v", "6000000");
  t.lib("maxrate:v", "9000000");
  t.lib("minrate:v", "0");
  t.lib("bufsize:v", "1835008");
  t.lib("packetsize", "2048");
  t.lib("muxrate", "10080000");
  t.lib("b:a", "448000");
  t.opt("ar", "48000");
}

void SetDvTarget(TTargetSettings& t) {
  t.opt("f", "dv");
  t.opt("s", t.norm == kPal ? "720x576" : "720x480");
  // dv50 always gets 4:2:2. Otherwise PAL gets 4:2:0, and NTSC and film get 4:1:1. No codec, GOP
  // or bitrate is set for DV.
  t.opt("pix_fmt", t.type == "dv50" ? "yuv422p" : t.norm == kPal ? "yuv420p" : "yuv411p");
  t.opt("r", t.rate());
  t.opt("ar", "48000");
  t.opt("ac", "2");
}

}  // namespace

int TCustomFFmpegOpt::OptTarget(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  MEVOLT_ASSERT(optctx && optctx->group);
  std::string type = arg;
  TTargetNorm norm = TakeTargetNorm(type);
  if (norm == kUnknown) {
    // Only when no prefix was given. The norm is resolved before the type is checked, so an
    // unknown type with no guessable norm raises the norm error, not "Unknown target".
    norm = GuessTargetNorm(Finput_files);
    if (norm != kUnknown) GlobalLogger().Log(FSender, llInfo, "Assuming %s for target.", norm == kPal ? "PAL" : "NTSC");
  }
  if (norm == kUnknown)
    RaiseEngineError(
        "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\n"
        "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\r\n"
        "or set a framerate with \"-r xxx\".");

  // The lambda captures this and optctx, so each t.opt call applies to the same output file's
  // option context.
  TTargetSettings settings{
      [this, optctx](const char* AName, const char* AValue) { ApplyNamedOption(optctx, AName, AValue); }, FOptions,
      optctx, norm, type};
  if (type == "vcd") {
    SetVcdTarget(settings);
  } else if (type == "svcd") {
    SetSvcdTarget(settings);
  } else if (type == "dvd") {
    SetDvdTarget(settings);
  } else if (type.compare(0, 2, "dv") == 0) {
    SetDvTarget(settings);
  } else {
    // Nothing has been applied yet when the type is unknown, so the failure leaves the group
    // unchanged.
    FOptions.LastOptionErrorText = Format("Unknown target: %s", arg);
    GlobalLogger().Log(FSender, llError, FOptions.LastOptionErrorText);
    return AVERROR(EINVAL);
  }

  // Library options written in the option text win over the target's.
  lav::av_dict_copy(&optctx->group->codec_opts, FOptions.CodecOpts(), AV_DICT_DONT_OVERWRITE);
  lav::av_dict_copy(&optctx->group->format_opts, FOptions.FormatOpts(), AV_DICT_DONT_OVERWRITE);
  return 0;
}

// ---- Engine variables ----

int TCustomFFmpegOpt::OptVsync(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  // Names are matched case-insensitively: cfr → 1, vfr → 2, passthrough → 0, drop → 255.
  if (strcasecmp(arg.c_str(), "cfr") == 0)
    Fvideo_sync_method = 1;
  else if (strcasecmp(arg.c_str(), "vfr") == 0)
    Fvideo_sync_method = 2;
  else if (strcasecmp(arg.c_str(), "passthrough") == 0)
    Fvideo_sync_method = 0;
  else if (strcasecmp(arg.c_str(), "drop") == 0)
    Fvideo_sync_method = 255;

  if (Fvideo_sync_method == -1) {
    int32_t v = 0;
    // Otherwise the text must be a number in -1..2 or exactly 255.
    if (!TryParseInt32(arg, v) || !((v >= -1 && v <= 2) || v == 255)) {
      FOptions.LastOptionErrorText = Format("The value for \"%s\" was \"%s\" which is invalid", "vsync", arg);
      GlobalLogger().Log(FSender, llError, FOptions.LastOptionErrorText);
      return AVERROR(EINVAL);
    }
    Fvideo_sync_method = v;
  }
  return 0;
}

int TCustomFFmpegOpt::OptRecordingTimestamp(TFileOptionContext* optctx, const std::string& opt,
                                            const std::string& arg) {
  const int64_t us = ParseTimeValue(opt, arg, false);
  // Microseconds are rounded to whole seconds, half away from zero: 1500000 µs gives 2 s.
  const std::time_t secs = static_cast<std::time_t>(std::llround(static_cast<double>(us) / 1000000.0));
  const std::tm tm = LocalTime(secs);
  // Local time is written as "YYYY-MM-DD hh:mm:ss" and followed by the time-zone text in the
  // creation_time metadata value.
  const std::string date = Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
  int ret = ApplyNamedOption(optctx, "metadata", "creation_time=" + date + " " + TimeZoneText());
  // The deprecation warning comes after the value is applied. The result is that of
  // ApplyNamedOption.
  GlobalLogger().Log(FSender, llWarning, "%s is deprecated, set the \"creation_time\" metadata tag instead.", opt);
  return ret;
}

int TCustomFFmpegOpt::OptMaxAlloc(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  int64_t size = 0;
  // Only plain decimal digits are accepted: a sign, a suffix or an empty text is refused and
  // logged as fatal.
  if (arg.empty() || arg.find_first_not_of("0123456789") != std::string::npos || !TryParseInt64(arg, size)) {
    FOptions.LastOptionErrorText = Format("Invalid max_alloc \"%s\".", arg);
    GlobalLogger().Log(FSender, llFatal, FOptions.LastOptionErrorText);
    return AVERROR(EINVAL);
  }
  // The limit holds for every allocation of the process: one task's value
  // would make the other tasks of a batch fail. It is refused, never applied.
  FOptions.LastOptionErrorText =
      "-max_alloc limits every allocation of the whole process and would reach the other tasks too; it is not "
      "accepted in a task's options.";
  // A well-formed size also fails. Its text is set without being logged.
  return AVERROR(EINVAL);
}

int TCustomFFmpegOpt::OptCpuFlags(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  // Parsing starts from the current flags, so relative edits in arg change that set rather than
  // replacing it.
  unsigned flags = static_cast<unsigned>(lav::av_get_cpu_flags());
  int ret = lav::av_parse_cpu_caps(&flags, arg.c_str());
  if (ret < 0) {
    FOptions.LastOptionErrorText = ErrorToText(Format("Failed to parse cpu flags \"%s\"", arg), ret);
    GlobalLogger().Log(FSender, llFatal, FOptions.LastOptionErrorText);
    return ret;
  }
  // av_force_cpu_flags changes the flags for the whole process, not only for this task.
  lav::av_force_cpu_flags(static_cast<int>(flags));
  return 0;
}

int TCustomFFmpegOpt::OptProgress(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  // "-" is rewritten to the pipe protocol's bare "pipe:".
  const std::string url = arg == "-" ? std::string("pipe:") : arg;
  // A second -progress replaces the first instead of leaking it.
  Fprogress_avio.reset();
  // FLastWrite is stamped right before the open, which receives FWriteCallback as its interrupt
  // callback.
  FLastWrite = lav::av_gettime_relative();
  int ret = lav::avio_open2(lav::InOut(Fprogress_avio), FileNameToLib(url).c_str(), AVIO_FLAG_WRITE, &FWriteCallback, nullptr);
  if (ret < 0) {
    FOptions.LastOptionErrorText = Format("Failed to open progress URL \"%s\": %s", arg, ErrorToText(ret));
    GlobalLogger().Log(FSender, llError, FOptions.LastOptionErrorText);
    return ret;
  }
  return 0;
}

int TCustomFFmpegOpt::AddFilterGraph(const std::string& ADescription) {
  auto fg = std::make_unique<TFilterGraph>();
  // The index is the count before the push, so graphs are numbered 0, 1, 2 in the order they were
  // given.
  fg->index = Fnb_filtergraphs();
  fg->graph_desc = ADescription;
  Ffiltergraphs.push_back(std::move(fg));
  // A complex graph may have inputs that no stream map names yet.
  Finput_stream_potentially_available = 1;
  return 0;
}

int TCustomFFmpegOpt::OptFilterComplex(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  return AddFilterGraph(arg);
}

int TCustomFFmpegOpt::OptFilterComplexScript(TFileOptionContext* optctx, const std::string& opt,
                                             const std::string& arg) {
  std::optional<std::string> text = ReadFileText(arg);
  // Unlike most handlers here, the error text is set without being logged.
  if (!text) {
    FOptions.LastOptionErrorText = Format("Error opening file %s.", arg);
    return AVERROR(EINVAL);
  }
  return AddFilterGraph(*text);
}

int TCustomFFmpegOpt::OptAttach(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  MEVOLT_ASSERT(optctx);
  // The name is kept as given, in option order.
  optctx->attach_list.push_back(arg);
  return 0;
}

int TCustomFFmpegOpt::OptSdpFile(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  // Only stored; a later -sdp_file replaces the earlier name.
  Fsdp_filename = arg;
  return 0;
}

int TCustomFFmpegOpt::OptVstatsFile(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  Fvstats_filename = arg;
  return 0;
}

int TCustomFFmpegOpt::OptVstats(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  const std::tm tm = LocalTime(std::time(nullptr));
  // The name comes from the local clock: at 14:05:09 it is "vstats_140509.log", applied as if
  // -vstats_file had been given.
  return OptVstatsFile(optctx, "vstats_file", Format("vstats_%.2d%.2d%.2d.log", tm.tm_hour, tm.tm_min, tm.tm_sec));
}

int TCustomFFmpegOpt::OptVideoHookBitsPixel(TFileOptionContext* optctx, const std::string& opt,
                                            const std::string& arg) {
  int32_t bits = 0;
  if (!TryParseInt32(arg, bits)) {
    FOptions.LastOptionErrorText = Format("\"%s\" is not a valid integer value", arg);
    GlobalLogger().Log(FSender, llError, FOptions.LastOptionErrorText);
    return AVERROR(EINVAL);
  }
  // Only 8, 15, 16, 24 and 32 bits per pixel are accepted; any other integer fails with EINVAL.
  if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) {
    FOptions.LastOptionErrorText = Format("Invalid BitsPixel %d", bits);
    GlobalLogger().Log(FSender, llError, FOptions.LastOptionErrorText);
    return AVERROR(EINVAL);
  }
  SetVideoHookBitsPixel(bits);
  return 0;
}

}  // namespace mevolt
