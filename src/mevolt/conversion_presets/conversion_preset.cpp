/*
 * Reads, checks, writes and applies conversion presets stored as JSON. Parsing goes through a SAX
 * handler that builds the document while tracking the path of the current field, so an oversized
 * number or too deep a nesting is reported by field. ReadPreset then walks the document with
 * TObjectReader, which refuses unknown fields and throws a TFieldFault at the first bad value;
 * ParseConversionPreset catches it and turns it into one message with the file name.
 * ConversionPresetJson writes the same fields back without their defaults, and
 * ConversionOptionText turns a preset into ffmpeg option text: container, stream maps, video and
 * audio options with a filter chain, subtitles, extra options and the fit goal.
 */
#include "mevolt/conversion_presets/conversion_preset.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "mevolt/encoder/output_goal.h"
#include "mevolt/options/ff_options.h"
#include "mevolt/runtime/format.h"
#include "mevolt/runtime/lav.h"

namespace mevolt {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Position i of each list is enum value i of TPresetGroup, TPresetStreams and TPresetSubtitles,
// both when reading (Choice returns the position) and when writing, so their order must follow the
// enums.
constexpr const char* kGroupWords[] = {"general", "devices", "audio", "discs", "copy", "user"};
constexpr const char* kStreamWords[] = {"best", "all"};
constexpr const char* kSubtitleWords[] = {"keep", "drop", "copy"};

// A number for an expression or a message, with "." as the decimal
// separator whatever the user's locale says (std::to_chars ignores it).
std::string Number(double AValue) {
  char text[32];
  // Six significant digits: 29.97 stays 29.97, 1e-7 becomes 1e-07; a failed conversion gives "0".
  const auto [end, ec] = std::to_chars(text, text + sizeof(text), AValue, std::chars_format::general, 6);
  return ec == std::errc() ? std::string(text, end) : std::string("0");
}

// ---- The option text ----

// Builds the option text piece by piece, each piece one blank apart.
class TOptionWriter {
 public:
  // An empty AValue adds the name alone, so Add("-vn") writes a flag and a whole option string can
  // pass as AName.
  void Add(const std::string& AName, const std::string& AValue = std::string()) {
    FText += (FText.empty() ? "" : " ") + AName;
    if (!AValue.empty()) FText += " " + AValue;
  }
  const std::string& Text() const { return FText; }

 private:
  std::string FText;
};

bool IsVpx(const std::string& ACodec) { return ACodec == "libvpx-vp9" || ACodec == "libvpx"; }

// One side of the picture within the size limit, never larger than the
// source's: the smallest of the side and the side scaled so that the long
// and the short sides of the displayed picture (iw*sar by ih) fit. The
// products come before the divisions, so that a side at the limit stays exact.
std::string LimitedSide(const TPresetVideo& AVideo, const char* ASide) {
  const char* display_long = "max(iw*sar,ih)";
  const char* display_short = "min(iw*sar,ih)";
  // Example: limit 1920 by 1080 on a 3840x2160 source with sar 1: width = min(3840,
  // min(1920*3840/3840, 1080*3840/2160)) = min(3840, min(1920, 1920)) = 1920.
  return Format("min(%s,min(%d*%s/%s,%d*%s/%s))", ASide, AVideo.LongSide, ASide, display_long, AVideo.ShortSide, ASide,
                display_short);
}

// The picture's size: within the limit, or the source's, rounded down to
// even sides (the 4:2:0 encoders need them); the scale filter keeps the
// display aspect ratio by adjusting the sample aspect ratio.
std::string SizeFilter(const TPresetVideo& AVideo) {
  // A frame replaces the size limit; ReadVideo refuses the two together.
  if (AVideo.FrameWidth > 0) {
    // Fitted into the disc's frame, padded to it, centred, and shown at the
    // frame's aspect ratio.
    const std::string aspect = std::string(AVideo.FrameAspect).replace(AVideo.FrameAspect.find(':'), 1, "/");
    // Example: frame 720x576 at 16:9 and a 4:3 source: width = trunc(720*min(1,1.333/1.778)/2)*2 =
    // 540, height = 576, and the pad adds 90 columns on each side.
    return Format("scale=w='trunc(%d*min(1,dar/(%s))/2)*2':h='trunc(%d*min(1,(%s)/dar)/2)*2',"
                  "pad=%d:%d:(ow-iw)/2:(oh-ih)/2,setdar=%s",
                  AVideo.FrameWidth, aspect, AVideo.FrameHeight, aspect, AVideo.FrameWidth, AVideo.FrameHeight, aspect);
  }
  // Without a limit, the source's sides pass through and are only made even.
  const std::string width = AVideo.LongSide > 0 ? LimitedSide(AVideo, "iw") : "iw";
  const std::string height = AVideo.LongSide > 0 ? LimitedSide(AVideo, "ih") : "ih";
  // Rounding down to even: 1081 becomes 1080; max(2, ...) keeps a one-pixel side from becoming 0.
  return Format("scale=w='max(2,trunc(%s/2)*2)':h='max(2,trunc(%s/2)*2)'", width, height);
}

// At most the preset's rate; a source without a known rate gets the cap.
std::string FrameRateFilter(double AMax) {
  const std::string max = Number(AMax);
  // With a cap of 30: a 59.94 source gets 30, a 25 source keeps 25, and a source whose rate reads
  // as 0 gets 30.
  return Format("fps=fps='if(gt(source_fps,%s),%s,if(gt(source_fps,0),source_fps,%s))'", max, max, max);
}

void WriteSpeed(const TPresetVideo& AVideo, TOptionWriter& AOut) {
  if (AVideo.Speed.empty()) return;
  // libvpx takes its speed as -cpu-used with -deadline good, libaom-av1 as -cpu-used alone, every
  // other encoder as -preset.
  if (IsVpx(AVideo.Codec)) {
    AOut.Add("-deadline", "good");
    AOut.Add("-cpu-used", AVideo.Speed);
  } else if (AVideo.Codec == "libaom-av1") {
    AOut.Add("-cpu-used", AVideo.Speed);
  } else {
    AOut.Add("-preset", AVideo.Speed);
  }
  if (AVideo.Codec == "libvpx-vp9" || AVideo.Codec == "libaom-av1") AOut.Add("-row-mt", "1");
}

void WriteRate(const TPresetVideo& AVideo, TOptionWriter& AOut) {
  // -1 means unset, so CRF 0 is a real value; ReadVideo refuses a CRF with a bit rate, but a
  // preset built in code with both writes only the CRF.
  if (AVideo.Crf >= 0) {
    AOut.Add("-crf", std::to_string(AVideo.Crf));
    // libvpx takes a CRF as a quality only without a target bit rate.
    if (IsVpx(AVideo.Codec)) AOut.Add("-b:v", "0");
  } else if (AVideo.BitRateKbps > 0) {
    AOut.Add("-b:v", std::to_string(AVideo.BitRateKbps) + "k");
  }
  // Max rate and buffer go with either mode of rate.
  if (AVideo.MaxRateKbps > 0) AOut.Add("-maxrate", std::to_string(AVideo.MaxRateKbps) + "k");
  if (AVideo.BufferKbits > 0) AOut.Add("-bufsize", std::to_string(AVideo.BufferKbits) + "k");
}

void WriteVideo(const std::optional<TPresetVideo>& AVideo, const TPictureChainEdit& AEditChain, TOptionWriter& AOut) {
  if (!AVideo) {
    AOut.Add("-vn");
    return;
  }
  AOut.Add("-c:v", AVideo->Codec);
  // A copied stream ends here: filters and encoder options cannot apply to a stream that is not
  // encoded.
  if (AVideo->Codec == "copy") return;
  if (!AVideo->Profile.empty()) AOut.Add("-profile:v", AVideo->Profile);
  if (!AVideo->Level.empty()) AOut.Add("-level:v", AVideo->Level);
  if (!AVideo->PixelFormat.empty()) AOut.Add("-pix_fmt", AVideo->PixelFormat);
  WriteSpeed(*AVideo, AOut);
  WriteRate(*AVideo, AOut);
  // x265 prints its settings on the terminal unless told otherwise.
  if (AVideo->Codec == "libx265") AOut.Add("-x265-params", "log-level=error");
  std::string chain;
  // The frame-rate filter comes before scaling: "fps=...,scale=...".
  if (AVideo->MaxFrameRate > 0) chain = FrameRateFilter(AVideo->MaxFrameRate) + ",";
  chain += SizeFilter(*AVideo);
  // AEditChain sees the complete chain and may return another; an empty function leaves it as
  // built.
  if (AEditChain) chain = AEditChain(chain);
  // The chain holds quotes and commas, so it passes through QuotedOptionToken to become the single
  // value of -vf.
  AOut.Add("-vf", QuotedOptionToken(chain));
}

void WriteAudio(const std::optional<TPresetAudio>& AAudio, TOptionWriter& AOut) {
  if (!AAudio) {
    AOut.Add("-an");
    return;
  }
  AOut.Add("-c:a", AAudio->Codec);
  // As for video, a copied stream takes no encoder options.
  if (AAudio->Codec == "copy") return;
  if (AAudio->BitRateKbps > 0) AOut.Add("-b:a", std::to_string(AAudio->BitRateKbps) + "k");
  if (AAudio->SampleRate > 0) AOut.Add("-ar", std::to_string(AAudio->SampleRate));
  // A mono source stays mono; more channels are mixed down. libopus takes
  // surround sound only in the layouts it names (5.1 with side channels is
  // refused): the filters convert to them.
  if (AAudio->MaxChannels == 1) AOut.Add("-ac", "1");
  if (AAudio->MaxChannels == 2) AOut.Add("-af", "aformat=channel_layouts=mono|stereo");
  if (AAudio->MaxChannels == 0 && AAudio->Codec == "libopus")
    AOut.Add("-af", "aformat=channel_layouts=mono|stereo|3.0|quad|5.0|5.1|6.1|7.1");
}

// ---- Reading a file ----

struct TFieldFault {
  std::string field;
  std::string text;
};

// Throws instead of returning: reading stops at the first fault, which ParseConversionPreset
// catches.
[[noreturn]] void Fault(const std::string& AField, const std::string& AText) { throw TFieldFault{AField, AText}; }

// The fields of one JSON object, each checked as it is taken. A field the
// object may not have is refused first: a misspelt name is named as such,
// not as the field it was meant to be, missing.
class TObjectReader {
 public:
  // Every key is checked before any value is read, so in an object with an unknown field that
  // field is the fault reported, whatever else is wrong.
  TObjectReader(const json& AObject, std::string APath, std::initializer_list<const char*> AFields)
      : FObject(AObject), FPath(std::move(APath)) {
    if (!FObject.is_object()) Fault(FPath, "must be an object { ... }");
    for (const auto& item : FObject.items())
      if (std::none_of(AFields.begin(), AFields.end(), [&](const char* AField) { return item.key() == AField; }))
        Fault(Path(item.key().c_str()), "is not a field this version knows");
  }
  // A field set to null counts as absent for Take, Required and every typed reader.
  bool Has(const char* AKey) const { return FObject.contains(AKey) && !FObject.at(AKey).is_null(); }
  // The root reader has an empty path, so its fields are named plainly ("name"), nested ones with
  // their parents ("video.crf").
  std::string Path(const char* AKey) const { return FPath.empty() ? AKey : FPath + "." + AKey; }
  const json* Take(const char* AKey) const { return Has(AKey) ? &FObject.at(AKey) : nullptr; }
  const json& Required(const char* AKey) {
    const json* value = Take(AKey);
    if (!value) Fault(Path(AKey), "is missing");
    return *value;
  }
  std::string Text(const char* AKey, bool ARequired = false) {
    // A required text must also be non-empty; an optional one may be empty, which callers read as
    // absent.
    const json* value = ARequired ? &Required(AKey) : Take(AKey);
    if (!value) return std::string();
    if (!value->is_string()) Fault(Path(AKey), "must be a text in quotes");
    const std::string text = value->get<std::string>();
    if (ARequired && text.empty()) Fault(Path(AKey), "is empty");
    // Bytes below 0x20 are control characters, tab and newline among them; the bytes of UTF-8
    // sequences are 0x80 or above and pass.
    for (unsigned char c : text)
      if (c < 0x20) Fault(Path(AKey), "holds a control character");
    return text;
  }
  // A name that goes into the option text as one option's value (a codec,
  // a container, a profile): one word of letters, digits and . _ : + -, not
  // beginning with a minus sign, so that no option can hide in it.
  std::string Word(const char* AKey, bool ARequired = false) {
    const std::string text = Text(AKey, ARequired);
    const bool word = std::all_of(text.begin(), text.end(), [](unsigned char c) {
      return std::isalnum(c) || c == '.' || c == '_' || c == ':' || c == '+' || c == '-';
    });
    // An empty text passes all_of and has no first character, so an absent optional word comes
    // back empty.
    if (!word || (!text.empty() && text[0] == '-'))
      Fault(Path(AKey), "must be one name of letters, digits and . _ : + -, without blanks or options, not \"" + text +
                            "\"");
    return text;
  }
  int Whole(const char* AKey, int AMin, int AMax, int ADefault) {
    const json* value = Take(AKey);
    if (!value) return ADefault;
    // Only JSON integers count: 3.0 is refused. The comparison is on int64_t, so an out-of-range
    // value is refused before it is narrowed to int.
    if (!value->is_number_integer() || value->get<int64_t>() < AMin || value->get<int64_t>() > AMax)
      Fault(Path(AKey), Format("must be a whole number from %d to %d", AMin, AMax));
    return static_cast<int>(value->get<int64_t>());
  }
  double Real(const char* AKey, double AMin, double AMax) {
    const json* value = Take(AKey);
    // Absent reads as 0, which callers take as unset; integers count as numbers, so 30 and 29.97
    // both pass.
    if (!value) return 0;
    if (!value->is_number() || value->get<double>() < AMin || value->get<double>() > AMax)
      Fault(Path(AKey), "must be a number from " + Number(AMin) + " to " + Number(AMax));
    return value->get<double>();
  }
  bool Switch(const char* AKey) {
    const json* value = Take(AKey);
    if (!value) return false;
    if (!value->is_boolean()) Fault(Path(AKey), "must be true or false");
    return value->get<bool>();
  }
  // One of AWords; its position, ADefault when the field is not there.
  template <size_t N>
  int Choice(const char* AKey, const char* const (&AWords)[N], int ADefault) {
    // Matching is exact and case-sensitive.
    const std::string word = Text(AKey);
    if (word.empty()) return ADefault;
    for (size_t i = 0; i < N; i++)
      if (word == AWords[i]) return static_cast<int>(i);
    std::string list;
    // For the subtitle words the list reads "keep", "drop" or "copy".
    for (size_t i = 0; i < N; i++) list += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + "\"" + AWords[i] + "\"";
    // Fault never returns, so no return follows it.
    Fault(Path(AKey), "must be " + list);
  }

 private:
  // Refers into the parsed document, so a reader must not outlive it.
  const json& FObject;
  std::string FPath;
};

TPresetText ReadText(TObjectReader& AParent, const char* AKey) {
  TPresetText text;
  const json* value = AParent.Take(AKey);
  if (!value) return text;
  // Any other key is refused; either language may be missing.
  TObjectReader reader(*value, AParent.Path(AKey), {"en", "zh"});
  text.En = reader.Text("en");
  text.Zh = reader.Text("zh");
  return text;
}

// "16:9" and the like.
bool IsAspect(const std::string& AText) {
  int num = 0, den = 0;
  char rest = 0;
  // The trailing %c catches anything after the second number: "16:9" fills two values, "16:9x"
  // three and is refused, as is a zero or negative number.
  return std::sscanf(AText.c_str(), "%d:%d%c", &num, &den, &rest) == 2 && num > 0 && den > 0;
}

// Only a copied stream is restricted; for it, each listed field present is refused rather than
// ignored.
void CheckEncoded(const TObjectReader& AReader, const std::string& ACodec, const std::vector<const char*>& AFields) {
  if (ACodec != "copy") return;
  for (const char* field : AFields)
    if (AReader.Has(field)) Fault(AReader.Path(field), "does not go with \"codec\": \"copy\" (a copied stream is not encoded)");
}

TPresetVideo ReadVideo(const json& AValue) {
  TObjectReader reader(AValue, "video",
                       {"codec", "profile", "level", "pixel_format", "speed", "crf", "bit_rate_kbps", "max_rate_kbps",
                        "buffer_kbits", "size_limit", "frame", "max_frame_rate"});
  TPresetVideo video;
  // Read first, so the copy check knows the codec before any other field is read.
  video.Codec = reader.Word("codec", true);
  CheckEncoded(reader, video.Codec, {"profile", "level", "pixel_format", "speed", "crf", "bit_rate_kbps",
                                     "max_rate_kbps", "buffer_kbits", "size_limit", "frame", "max_frame_rate"});
  video.Profile = reader.Word("profile");
  video.Level = reader.Word("level");
  video.PixelFormat = reader.Word("pixel_format");
  video.Speed = reader.Word("speed");
  if (reader.Has("crf") && reader.Has("bit_rate_kbps"))
    Fault(reader.Path("crf"), "and \"bit_rate_kbps\" cannot go together: the rate is either a quality or a bit rate");
  // The default -1 keeps "no CRF" apart from CRF 0.
  video.Crf = reader.Whole("crf", 0, 63, -1);
  video.BitRateKbps = reader.Whole("bit_rate_kbps", 1, 1000000, 0);
  video.MaxRateKbps = reader.Whole("max_rate_kbps", 1, 1000000, 0);
  video.BufferKbits = reader.Whole("buffer_kbits", 1, 1000000, 0);
  if (reader.Has("size_limit") && reader.Has("frame"))
    Fault(reader.Path("size_limit"), "and \"frame\" cannot go together");
  if (const json* limit = reader.Take("size_limit")) {
    TObjectReader sides(*limit, "video.size_limit", {"long_side", "short_side"});
    // Both sides are needed: an absent one reads as 0, below the minimum of 2, which marks it
    // missing.
    video.LongSide = sides.Whole("long_side", 2, 16384, 0);
    video.ShortSide = sides.Whole("short_side", 2, 16384, 0);
    if (!video.LongSide || !video.ShortSide) Fault("video.size_limit", "needs \"long_side\" and \"short_side\"");
    // Equal sides pass, e.g. 1080 by 1080.
    if (video.ShortSide > video.LongSide) Fault("video.size_limit.short_side", "is longer than \"long_side\"");
  }
  if (const json* frame = reader.Take("frame")) {
    TObjectReader fixed(*frame, "video.frame", {"width", "height", "aspect"});
    video.FrameWidth = fixed.Whole("width", 2, 16384, 0);
    video.FrameHeight = fixed.Whole("height", 2, 16384, 0);
    video.FrameAspect = fixed.Text("aspect", true);
    if (!video.FrameWidth || !video.FrameHeight) Fault("video.frame", "needs \"width\" and \"height\"");
    if (!IsAspect(video.FrameAspect)) Fault("video.frame.aspect", "must be two whole numbers such as \"16:9\"");
  }
  // 0 when absent, which WriteVideo takes as no cap on the frame rate.
  video.MaxFrameRate = reader.Real("max_frame_rate", 1, 1000);
  return video;
}

TPresetAudio ReadAudio(const json& AValue) {
  TObjectReader reader(AValue, "audio", {"codec", "bit_rate_kbps", "max_channels", "sample_rate"});
  TPresetAudio audio;
  audio.Codec = reader.Word("codec", true);
  CheckEncoded(reader, audio.Codec, {"bit_rate_kbps", "max_channels", "sample_rate"});
  audio.BitRateKbps = reader.Whole("bit_rate_kbps", 1, 100000, 0);
  // Only 1 or 2; absent (0) keeps every channel, except that libopus gets its layout filter.
  audio.MaxChannels = reader.Whole("max_channels", 1, 2, 0);
  audio.SampleRate = reader.Whole("sample_rate", 1000, 768000, 0);
  return audio;
}

// Muxers whose files share their names: one family writes what the other's
// extension promises.
int MuxerFamily(const std::string& AName) {
  // Within one family a file named for one muxer may be written by another: a .mp4 file from the
  // mov muxer passes.
  static const std::vector<std::vector<std::string>> families = {
      {"mp4", "mov", "ipod", "3gp", "3g2", "psp", "ismv", "f4v"},
      {"mpeg", "vob", "dvd", "vcd", "svcd"},
      {"matroska", "webm"},
  };
  for (size_t i = 0; i < families.size(); i++)
    if (std::find(families[i].begin(), families[i].end(), AName) != families[i].end()) return static_cast<int>(i);
  return -1;
}

// Whether files named "x.EXTENSION" hold what the muxer AFormat writes.
bool ExtensionNamesFormat(const std::string& AFormat, const std::string& AExtension) {
  // Passes when the muxer's own extensions list it, when the muxer guessed from the extension is
  // the same one, or when both are in one family.
  const AVOutputFormat* muxer = lav::av_guess_format(AFormat.c_str(), nullptr, nullptr);
  if (!muxer) return true;  // an unknown format is refused where it is used, in its own words
  // av_match_ext takes a file name, hence the "x." in front.
  if (lav::av_match_ext(("x." + AExtension).c_str(), muxer->extensions ? muxer->extensions : "")) return true;
  const AVOutputFormat* guessed = lav::av_guess_format(nullptr, ("x." + AExtension).c_str(), nullptr);
  if (!guessed) return false;
  if (std::strcmp(guessed->name, muxer->name) == 0) return true;
  const int family = MuxerFamily(muxer->name);
  return family >= 0 && family == MuxerFamily(guessed->name);
}

void ReadContainer(TObjectReader& AReader, TConversionPreset& APreset) {
  TObjectReader container(AReader.Required("container"), "container", {"format", "extension", "fast_start"});
  APreset.Format = container.Word("format", true);
  APreset.Extension = container.Word("extension", true);
  // Refuses ".mp4" with its dot and any extension that would turn the output's name into a path.
  if (APreset.Extension.find_first_of("./\\:") != std::string::npos)
    Fault("container.extension", "must be an extension without its dot, such as \"mp4\"");
  // The output's name says what it holds: sound written as WAV must not be
  // named .mkv.
  if (lav::av_guess_format && !ExtensionNamesFormat(APreset.Format, APreset.Extension))
    Fault("container.extension", "is \"" + APreset.Extension + "\", which is not a name of files of the format \"" +
                                     APreset.Format + "\"");
  APreset.FastStart = container.Switch("fast_start");
}

void CheckVersion(const json& ADocument) {
  // The root must be an object before its keys are looked at.
  if (!ADocument.is_object()) Fault("", "not a preset: a preset file holds one object { ... }");
  if (!ADocument.contains("format_version")) Fault("format_version", "is missing");
  const json& version = ADocument.at("format_version");
  if (!version.is_number_integer() || version.get<int64_t>() < 1)
    Fault("format_version", "must be a whole number from 1");
  if (version.get<int64_t>() > kConversionPresetVersion)
    Fault("format_version", Format("is %d: the file was written by a newer version of Quorvane, which reads preset "
                                   "files up to version %d",
                                   version.get<int64_t>(), kConversionPresetVersion));
}

// "fit": what every output is held to, in the words of mevolt-convert's
// --max-size, --quality and --verify.
void ReadFit(const json& AValue, TConversionPreset& APreset) {
  TObjectReader reader(AValue, "fit", {"max_size", "quality", "verify"});
  std::string error;
  const std::string size = reader.Text("max_size");
  // MaxSize is filled by ParseSize, which also gives the message of a refused text.
  if (!size.empty() && !ParseSize(size, APreset.MaxSize, error)) Fault("fit.max_size", error);
  APreset.QualityTarget = reader.Text("quality");
  TQualityTarget target;
  // Parsed here only to check it: the text is what is kept, and ConversionOptionText parses it
  // again.
  if (!APreset.QualityTarget.empty() && !ParseQualityTarget(APreset.QualityTarget, target, error))
    Fault("fit.quality", error);
  APreset.VerifyQuality = reader.Switch("verify");
}

void ReadPreset(const json& ADocument, TConversionPreset& APreset) {
  // First of all: a later version may have fields this one does not know.
  CheckVersion(ADocument);
  TObjectReader reader(ADocument, "",
                       {"format_version", "name", "group", "title", "description", "container", "target", "video",
                        "audio", "subtitles", "streams", "extra_options", "fit"});
  // Read directly: CheckVersion has made sure it is a whole number from 1 up.
  APreset.Version = static_cast<int>(ADocument.at("format_version").get<int64_t>());
  APreset.Name = reader.Text("name", true);
  // Required text is non-empty, so front and back exist.
  if (APreset.Name.front() == ' ' || APreset.Name.back() == ' ' || APreset.Name.front() == '-')
    Fault("name", "must not begin with a blank or a minus sign, nor end with a blank");
  // An absent group makes a user preset.
  APreset.Group = static_cast<TPresetGroup>(reader.Choice("group", kGroupWords, pgUser));
  APreset.Title = ReadText(reader, "title");
  APreset.Description = ReadText(reader, "description");
  ReadContainer(reader, APreset);
  APreset.Target = reader.Word("target");
  if (const json* video = reader.Take("video")) APreset.Video = ReadVideo(*video);
  if (const json* audio = reader.Take("audio")) APreset.Audio = ReadAudio(*audio);
  // Checked after both are read: either may be absent, but not both; the fault is named under
  // "video".
  if (!APreset.Video && !APreset.Audio) Fault("video", "and \"audio\" are both missing: the output would be empty");
  APreset.Subtitles = static_cast<TPresetSubtitles>(reader.Choice("subtitles", kSubtitleWords, psKeep));
  APreset.Streams = static_cast<TPresetStreams>(reader.Choice("streams", kStreamWords, psBest));
  APreset.ExtraOptions = reader.Text("extra_options");
  if (const json* fit = reader.Take("fit")) ReadFit(*fit, APreset);
}

// ---- Parsing the text ----

// A preset is shallow: its deepest field is video.size_limit.long_side.
constexpr size_t kDeepestNesting = 16;

// Builds the document as the library's own parser does, knowing at each
// value which field it is, so that a number beyond any field's reach
// (1e999) or a nesting deeper than a preset has is refused naming the
// field. Parse errors come back as a fault, never as an exception.
class TPresetSax : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  // false: the base reports parse errors through parse_error below instead of throwing them.
  explicit TPresetSax(json& ADocument) : json_sax_dom_parser(ADocument, false) {}

  // Each container opens a level through Enter, and the base builds it only when Enter agrees.
  bool start_object(std::size_t ASize) { return Enter(false) && json_sax_dom_parser::start_object(ASize); }
  bool start_array(std::size_t ASize) { return Enter(true) && json_sax_dom_parser::start_array(ASize); }
  // Closing a container drops its level, then counts the container as one value of its parent
  // array.
  bool end_object() {
    FPath.pop_back();
    return Next() && json_sax_dom_parser::end_object();
  }
  bool end_array() {
    FPath.pop_back();
    return Next() && json_sax_dom_parser::end_array();
  }
  // Stored on the current object's level, so Path names the field whose value comes next.
  bool key(string_t& AKey) {
    if (!FPath.empty()) FPath.back().name = AKey;
    return json_sax_dom_parser::key(AKey);
  }
  // Each scalar counts as one value of an enclosing array, moving its index on.
  bool null() { return Next() && json_sax_dom_parser::null(); }
  bool boolean(bool AValue) { return Next() && json_sax_dom_parser::boolean(AValue); }
  bool number_integer(number_integer_t AValue) { return Next() && json_sax_dom_parser::number_integer(AValue); }
  bool number_unsigned(number_unsigned_t AValue) { return Next() && json_sax_dom_parser::number_unsigned(AValue); }
  bool number_float(number_float_t AValue, const string_t& AText) {
    return Next() && json_sax_dom_parser::number_float(AValue, AText);
  }
  bool string(string_t& AValue) { return Next() && json_sax_dom_parser::string(AValue); }
  bool binary(binary_t& AValue) { return Next() && json_sax_dom_parser::binary(AValue); }
  template <class TException>
  bool parse_error(std::size_t, const std::string& AToken, const TException& AError) {
    // Error 406 is the library's number overflow, named by field; any other parse error is named
    // by its place in the text.
    if (AError.id == 406) {
      FFault = {Path(), "holds a number too large for any field (" + AToken + ")"};
      return false;
    }
    // "[json.exception.parse_error.101] parse error at line 4, column 18: ..."
    const std::string what = AError.what();
    const size_t at = what.find(" at line ");
    // Keeps the text from " at line" on, without the library's bracketed exception name; a text
    // without that phrase is kept whole.
    FFault = {"", "not a preset file (damaged JSON" + (at == std::string::npos ? ": " + what : what.substr(at)) + ")"};
    return false;
  }
  const TFieldFault& Fault() const { return FFault; }

 private:
  struct TLevel {
    bool array;
    std::string name;  // the object's field being read
    size_t index = 0;  // the array's element being read
  };
  std::vector<TLevel> FPath;
  TFieldFault FFault;

  // Checked before the push, so the fault's path names the field that holds the container that is
  // too deep.
  bool Enter(bool AArray) {
    if (FPath.size() >= kDeepestNesting) {
      FFault = {Path(), "is nested deeper than a preset's fields go"};
      return false;
    }
    FPath.push_back({AArray, std::string()});
    return true;
  }
  // A value was read: an array's next one follows.
  bool Next() {
    // Only arrays count values; an object's next value is named by its next key.
    if (!FPath.empty() && FPath.back().array) FPath.back().index++;
    return true;
  }
  // Example: in {"video":{"size_limit":[{"x":1}]}} the value 1 is at "video.size_limit[0].x"; the
  // root's level has no name until its first key and adds nothing.
  std::string Path() const {
    std::string path;
    for (const TLevel& level : FPath) {
      if (level.array)
        path += "[" + std::to_string(level.index) + "]";
      else if (!level.name.empty())
        path += (path.empty() ? "" : ".") + level.name;
    }
    return path;
  }
};

// ---- Writing a file ----

void PutIf(ordered_json& AObject, const char* AKey, const std::string& AValue) {
  // Empty text and whole numbers of 0 or less are left out, as the readers' defaults, so a written
  // file reads back to the same preset; CRF is written separately because 0 is a valid value.
  if (!AValue.empty()) AObject[AKey] = AValue;
}
void PutIf(ordered_json& AObject, const char* AKey, int AValue) {
  if (AValue > 0) AObject[AKey] = AValue;
}

ordered_json TextJson(const TPresetText& AText) {
  // Always an object, even an empty one.
  ordered_json text = ordered_json::object();
  PutIf(text, "en", AText.En);
  PutIf(text, "zh", AText.Zh);
  return text;
}

ordered_json VideoJson(const TPresetVideo& AVideo) {
  ordered_json video;
  video["codec"] = AVideo.Codec;
  PutIf(video, "profile", AVideo.Profile);
  PutIf(video, "level", AVideo.Level);
  PutIf(video, "pixel_format", AVideo.PixelFormat);
  PutIf(video, "speed", AVideo.Speed);
  if (AVideo.Crf >= 0) video["crf"] = AVideo.Crf;
  PutIf(video, "bit_rate_kbps", AVideo.BitRateKbps);
  PutIf(video, "max_rate_kbps", AVideo.MaxRateKbps);
  PutIf(video, "buffer_kbits", AVideo.BufferKbits);
  // ShortSide goes with LongSide, since ReadVideo demands both.
  if (AVideo.LongSide > 0) video["size_limit"] = {{"long_side", AVideo.LongSide}, {"short_side", AVideo.ShortSide}};
  if (AVideo.FrameWidth > 0)
    video["frame"] = {{"width", AVideo.FrameWidth}, {"height", AVideo.FrameHeight}, {"aspect", AVideo.FrameAspect}};
  if (AVideo.MaxFrameRate > 0) video["max_frame_rate"] = AVideo.MaxFrameRate;
  return video;
}

ordered_json AudioJson(const TPresetAudio& AAudio) {
  ordered_json audio;
  audio["codec"] = AAudio.Codec;
  PutIf(audio, "bit_rate_kbps", AAudio.BitRateKbps);
  PutIf(audio, "max_channels", AAudio.MaxChannels);
  PutIf(audio, "sample_rate", AAudio.SampleRate);
  return audio;
}

}  // namespace

// AGroup indexes kGroupWords directly, so it must be a TPresetGroup value.
const char* PresetGroupWord(TPresetGroup AGroup) { return kGroupWords[AGroup]; }

const std::string& TPresetText::For(const std::string& ALanguage) const {
  // A language beginning "zh" (zh_CN, zh_TW) takes Chinese, any other English; an empty choice
  // falls back to the other language, and both empty give an empty text.
  const bool chinese = ALanguage.rfind("zh", 0) == 0;
  const std::string& chosen = chinese ? Zh : En;
  return chosen.empty() ? (chinese ? En : Zh) : chosen;
}

const std::string& TConversionPreset::TitleFor(const std::string& ALanguage) const {
  const std::string& title = Title.For(ALanguage);
  // Falls back to the preset's name when neither language has a title.
  return title.empty() ? Name : title;
}

std::string ConversionOptionText(const TConversionPreset& APreset, const TPictureChainEdit& AEditChain) {
  TOptionWriter out;
  // Example: format mp4, codec libx264, speed medium, CRF 23, audio aac at 128 gives "-f mp4 -c:v
  // libx264 -preset medium -crf 23 -vf '...' -c:a aac -b:a 128k".
  out.Add("-f", APreset.Format);
  if (!APreset.Target.empty()) out.Add("-target", APreset.Target);
  if (APreset.Streams == psAll) {
    // The "?" makes each map optional, so a source without subtitles still converts; Matroska also
    // takes the attachments.
    for (const char* kind : {"v", "a", "s"}) out.Add("-map", std::string("0:") + kind + "?");
    if (APreset.Format == "matroska") out.Add("-map", "0:t?");
  }
  WriteVideo(APreset.Video, AEditChain, out);
  WriteAudio(APreset.Audio, out);
  if (APreset.Subtitles == psDrop) out.Add("-sn");
  if (APreset.Subtitles == psCopy) out.Add("-c:s", "copy");
  if (APreset.FastStart) out.Add("-movflags", "+faststart");
  // Added as written, after the options built above, so only the fit words follow it.
  if (!APreset.ExtraOptions.empty()) out.Add(APreset.ExtraOptions);
  TOutputGoal goal;
  goal.MaxSize = APreset.MaxSize;
  std::string error;
  // Parsed again into the goal; ReadFit has already refused a text that fails.
  if (!APreset.QualityTarget.empty()) ParseQualityTarget(APreset.QualityTarget, goal.Quality, error);
  goal.Verify = APreset.VerifyQuality;
  if (goal.Any()) out.Add(GoalWords(goal));
  return out.Text();
}

std::string PresetSourceRefusal(const TConversionPreset& APreset, const std::string& ASourceName,
                                bool ASourceHasAudio) {
  // Only an audio-only preset on a source without sound is refused; the empty text accepts the
  // source.
  if (!APreset.AudioOnly() || ASourceHasAudio) return std::string();
  return ASourceName + " has no sound, and the preset \"" + APreset.Name + "\" makes a sound file from a file's sound.";
}

bool ParseConversionPreset(const std::string& AText, const std::string& AFileName, TConversionPreset& APreset,
                           std::string& AMessage) {
  // "file: text" for faults of the whole file, "file: field "video.crf" text" for a field's.
  auto refuse = [&](const TFieldFault& AFault) {
    AMessage = AFault.field.empty() ? AFileName + ": " + AFault.text
                                    : AFileName + ": field \"" + AFault.field + "\" " + AFault.text;
    return false;
  };
  // Built in a local preset, so APreset changes only on success.
  TConversionPreset preset;
  try {
    json document;
    TPresetSax sax(document);
    // sax_parse returns false once the handler stopped the parse; sax.Fault() then holds the
    // reason.
    if (!json::sax_parse(AText, &sax)) return refuse(sax.Fault());
    ReadPreset(document, preset);
  } catch (const TFieldFault& fault) {
    return refuse(fault);
  } catch (const std::exception& e) {
    // Whatever else the text provokes (memory, a value of a kind no check
    // foresaw) refuses the file, never the program.
    return refuse({"", std::string("the preset cannot be read: ") + e.what()});
  }
  // The file name is not in the JSON; it comes from the caller.
  preset.FileName = AFileName;
  APreset = std::move(preset);
  return true;
}

std::string ConversionPresetJson(const TConversionPreset& APreset) {
  ordered_json document;
  // Written at this program's version, whatever version the preset was read from.
  document["format_version"] = kConversionPresetVersion;
  document["name"] = APreset.Name;
  document["group"] = PresetGroupWord(APreset.Group);
  if (!APreset.Title.En.empty() || !APreset.Title.Zh.empty()) document["title"] = TextJson(APreset.Title);
  if (!APreset.Description.En.empty() || !APreset.Description.Zh.empty())
    document["description"] = TextJson(APreset.Description);
  ordered_json container;
  container["format"] = APreset.Format;
  container["extension"] = APreset.Extension;
  if (APreset.FastStart) container["fast_start"] = true;
  document["container"] = container;
  PutIf(document, "target", APreset.Target);
  if (APreset.Video) document["video"] = VideoJson(*APreset.Video);
  if (APreset.Audio) document["audio"] = AudioJson(*APreset.Audio);
  // Subtitles are written even at their default; streams only when not "best".
  document["subtitles"] = kSubtitleWords[APreset.Subtitles];
  if (APreset.Streams != psBest) document["streams"] = kStreamWords[APreset.Streams];
  PutIf(document, "extra_options", APreset.ExtraOptions);
  if (APreset.MaxSize > 0 || !APreset.QualityTarget.empty() || APreset.VerifyQuality) {
    ordered_json fit = ordered_json::object();
    // Written as text in decimal, which ReadFit hands to ParseSize on reading.
    if (APreset.MaxSize > 0) fit["max_size"] = std::to_string(APreset.MaxSize);
    PutIf(fit, "quality", APreset.QualityTarget);
    if (APreset.VerifyQuality) fit["verify"] = true;
    document["fit"] = fit;
  }
  return document.dump(2) + "\n";
}

bool ExtensionFitsPreset(const TConversionPreset& APreset, const std::string& AExtension) {
  // Takes the extension with or without its dot: ".MP4" and "mp4" alike.
  const std::string extension = AExtension.size() > 0 && AExtension[0] == '.' ? AExtension.substr(1) : AExtension;
  // A case-insensitive match with the preset's own extension needs no libav.
  if (strcasecmp(extension.c_str(), APreset.Extension.c_str()) == 0) return true;
  if (!lav::av_guess_format) return false;
  const AVOutputFormat* muxer = lav::av_guess_format(APreset.Format.c_str(), nullptr, nullptr);
  if (muxer && lav::av_match_ext(("x." + extension).c_str(), muxer->extensions ? muxer->extensions : "")) return true;
  const AVOutputFormat* guessed = lav::av_guess_format(nullptr, ("x." + extension).c_str(), nullptr);
  // Otherwise the extension must name this very muxer; families don't count here, so ".mov" does
  // not fit an mp4 preset.
  return muxer && guessed == muxer;
}

}  // namespace mevolt
