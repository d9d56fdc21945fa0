#include "app/common/option_builder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/common/cstr.h"
#include "mevolt/loader.h"
#include "mevolt/options.h"
#include "mevolt/runtime.h"

namespace quorvane {
namespace {

using mevolt::Format;

// The settings turned into plain values, each empty unless the user (or a
// format rule) set it.
struct TWorkingValues {
  std::string Channels;
  std::string SampleRate;
  std::string FrameSize;  // "352x288"
  std::string FrameRate;
  std::string AudioCodec;  // lower-cased
  std::string VideoCodec;  // lower-cased
  std::string Extension;   // ".mp4", or a suffix such as "_psp.mp4"
};

// The word-separated list AText as its words.
std::vector<std::string_view> Words(std::string_view AText) {
  std::vector<std::string_view> words;
  for (size_t start = 0; start < AText.size();) {
    size_t end = std::min(AText.find(' ', start), AText.size());
    if (end > start) words.push_back(AText.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::string LowerCase(std::string_view AText) {
  std::string result(AText);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

// The item's text when the position picks something other than the first
// ("Auto") item; empty otherwise.
template <typename List>
std::string ChosenItem(const List& AList, int APosition) {
  if (APosition <= 0 || static_cast<size_t>(APosition) >= AList.size()) return {};
  return std::string(AList[static_cast<size_t>(APosition)]);
}

std::string NormName(const TOptionSettings& ASettings) {
  std::string chosen = ChosenItem(kNorms, ASettings.Norm);
  return chosen.empty() ? std::string(kNorms[0]) : chosen;
}

// Up to 15 significant digits without trailing zeros, always with "." as the
// decimal separator: std::to_chars ignores the locale, printf does not.
std::string NumberText(double AValue) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, AValue, std::chars_format::general, 15);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

// The text read as a whole decimal integer, or ADefault when it is not one.
int IntegerOr(const std::string& AText, int ADefault) {
  std::string text = mevolt::Trim(AText);
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (last - first > 1 && first[0] == '+' && first[1] != '-') ++first;
  int value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || first == last) return ADefault;
  return value;
}

void AddPiece(std::string& AOptions, const std::string& APiece) {
  AOptions += ' ';
  AOptions += APiece;
}

// The best AAC encoder the codec library has.
std::string AacEncoder(const TBuildEnvironment& AEnvironment) {
  if (AEnvironment.EncoderExists) {
    for (const char* name : {"libfdk_aac", "libaacplus", "libfaac", "libvo_aacenc"})
      if (AEnvironment.EncoderExists(name)) return name;
  }
  return "aac";
}

// The first encoder of a format's codec field that the library has.
std::string FormatCodec(std::string_view ACandidates, const TBuildEnvironment& AEnvironment) {
  const std::vector<std::string_view> names = Words(ACandidates);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "aac") return AacEncoder(AEnvironment);
    const std::string name(names[i]);
    if (i + 1 == names.size() || (AEnvironment.EncoderExists && AEnvironment.EncoderExists(name))) return name;
  }
  return {};
}

TWorkingValues CollectValues(const TOptionSettings& ASettings) {
  TWorkingValues values;
  if (ASettings.AudioChannels > 0 && static_cast<size_t>(ASettings.AudioChannels) < kAudioChannels.size())
    values.Channels = std::to_string(ASettings.AudioChannels);
  values.SampleRate = ChosenItem(kAudioSampleRates, ASettings.AudioSampleRate);
  values.FrameSize = TextBefore(ChosenItem(ASettings.FrameSizeItems, ASettings.FrameSize), " ");
  values.FrameRate = ChosenItem(kFrameRates, ASettings.FrameRate);
  values.AudioCodec = LowerCase(ChosenItem(kAudioCodecs, ASettings.AudioCodec));
  values.VideoCodec = LowerCase(ChosenItem(kVideoCodecs, ASettings.VideoCodec));
  values.Extension = ChosenFormat(ASettings).Suffix;
  return values;
}

bool ClipIsCut(const TOptionSettings& ASettings) {
  return ASettings.CutClipEnabled && ASettings.CutClip && ASettings.StartTime < ASettings.EndTime;
}

// "-t" and the clip's length in seconds.
std::string ClipLengthPiece(const TOptionSettings& ASettings) {
  // The difference of two valid marks; computed unsigned so that marks far
  // apart cannot overflow.
  uint64_t length = static_cast<uint64_t>(ASettings.EndTime) - static_cast<uint64_t>(ASettings.StartTime);
  return "-t " + NumberText(static_cast<double>(length) / 1000000.0);
}

void AddLeadingPieces(const TOptionSettings& ASettings, std::string& AOptions) {
  AddPiece(AOptions, "-b:a " + ASettings.AudioBitRate + "k");
  AddPiece(AOptions, "-b:v " + ASettings.VideoBitRate + "k");
  if (ASettings.AudioVolume) AddPiece(AOptions, "-vol " + ASettings.AudioVolumeText);
  std::string aspect = ChosenItem(kAspectRatios, ASettings.AspectRatio);
  if (!aspect.empty()) AddPiece(AOptions, "-aspect " + aspect);
  if (ClipIsCut(ASettings)) AddPiece(AOptions, ClipLengthPiece(ASettings));
}

// What the chosen output format needs beyond the user's settings.
void ApplyFormatRule(const TOptionSettings& ASettings, const TBuildEnvironment& AEnvironment, TWorkingValues& AValues,
                     std::string& AOptions) {
  const TOutputFormat& format = ChosenFormat(ASettings);
  if (!format.Options.empty()) AddPiece(AOptions, std::string(format.Options));
  if (!format.VideoCodec.empty()) AValues.VideoCodec = FormatCodec(format.VideoCodec, AEnvironment);
  if (!format.AudioCodec.empty()) AValues.AudioCodec = FormatCodec(format.AudioCodec, AEnvironment);
  if (!format.DefaultAudioCodec.empty() && !ASettings.AudioCodecChosen)
    AValues.AudioCodec = FormatCodec(format.DefaultAudioCodec, AEnvironment);
  if (!format.FrameSize.empty()) AValues.FrameSize = format.FrameSize;
  if (!format.FrameRate.empty()) AValues.FrameRate = format.FrameRate;
  if (!format.DefaultFrameRate.empty() && AValues.FrameRate.empty()) AValues.FrameRate = format.DefaultFrameRate;
  if (!format.SampleRates.empty()) {
    const std::vector<std::string_view> rates = Words(format.SampleRates);
    if (std::find(rates.begin(), rates.end(), AValues.SampleRate) == rates.end()) AValues.SampleRate = rates.back();
  }
  if (!format.Channels.empty()) AValues.Channels = format.Channels;
  if (!format.Disc.empty()) {
    std::string target(format.Disc);
    if (ASettings.Norm == 1) target = "pal-" + target;
    if (ASettings.Norm == 2) target = "ntsc-" + target;
    AddPiece(AOptions, "-target " + target);
    // The target sets the codecs, rates and channels its norm accepts; only a
    // codec the user picked himself goes after it.
    if (!ASettings.AudioCodecChosen) AValues.AudioCodec.clear();
    if (!ASettings.VideoCodecChosen) AValues.VideoCodec.clear();
    AValues.FrameRate.clear();
    AValues.SampleRate.clear();
    AValues.Channels.clear();
  }
}

struct TPictureSize {
  int64_t Width = 0;
  int64_t Height = 0;
};

// The nearest even size to an odd one with the closest aspect ratio: each
// odd side is moved to an even neighbour and the other side follows it.
TPictureSize EvenSize(TPictureSize ASize) {
  auto evenRound = [](double v) { return 2 * static_cast<int64_t>(std::nearbyint(v / 2)); };
  std::vector<TPictureSize> candidates;
  const int64_t w = ASize.Width, h = ASize.Height;
  for (int64_t d : {-1, 1}) {
    if (h % 2 != 0 && h + d >= 2) candidates.push_back({evenRound(static_cast<double>(w) * (h + d) / h), h + d});
    if (w % 2 != 0 && w + d >= 2) candidates.push_back({w + d, evenRound(static_cast<double>(h) * (w + d) / w)});
  }
  const double aspect = static_cast<double>(w) / h;
  auto worse = [&](const TPictureSize& a, const TPictureSize& b) {
    // The closer aspect ratio (differences below a thousandth of a per cent
    // do not count), then the smaller change, then the smaller picture.
    const double ea = std::abs(static_cast<double>(a.Width) / a.Height - aspect) / aspect;
    const double eb = std::abs(static_cast<double>(b.Width) / b.Height - aspect) / aspect;
    if (std::abs(ea - eb) > 1e-5) return ea > eb;
    const int64_t da = std::llabs(a.Width - w) + std::llabs(a.Height - h);
    const int64_t db = std::llabs(b.Width - w) + std::llabs(b.Height - h);
    if (da != db) return da > db;
    return a.Width * a.Height > b.Width * b.Height;
  };
  TPictureSize best{w + (w % 2 != 0 ? -1 : 0), h + (h % 2 != 0 ? -1 : 0)};
  for (const TPictureSize& c : candidates)
    if (c.Width >= 2 && c.Height >= 2 && c.Width % 2 == 0 && c.Height % 2 == 0 && worse(best, c)) best = c;
  return best;
}

// Amounts cut from or added to each edge. Sizes are worked out in 64 bits so
// that absurd amounts give a size the filter refuses, not an overflow.
struct TEdges {
  int64_t Top = 0, Bottom = 0, Left = 0, Right = 0;
  bool AnyPositive() const { return Top > 0 || Bottom > 0 || Left > 0 || Right > 0; }
};

TEdges CropEdges(const TOptionSettings& ASettings) {
  return {IntegerOr(ASettings.CropTop, 0), IntegerOr(ASettings.CropBottom, 0), IntegerOr(ASettings.CropLeft, 0),
          IntegerOr(ASettings.CropRight, 0)};
}

// Pad amounts are made even, toward zero, because most encoders need even sizes.
TEdges PadEdges(const TOptionSettings& ASettings) {
  auto even = [](int v) { return v - v % 2; };
  return {even(IntegerOr(ASettings.PadTop, 0)), even(IntegerOr(ASettings.PadBottom, 0)),
          even(IntegerOr(ASettings.PadLeft, 0)), even(IntegerOr(ASettings.PadRight, 0))};
}

std::string CropFilter(const TOptionSettings& ASettings, const TSourceFacts& ASource) {
  TEdges crop = CropEdges(ASettings);
  if (!crop.AnyPositive()) return {};
  int64_t width = int64_t{ASource.Width} - crop.Left - crop.Right;
  int64_t height = int64_t{ASource.Height} - crop.Top - crop.Bottom;
  return Format("crop=%d:%d:%d:%d", width, height, crop.Left, crop.Top);
}

std::string PadFilter(const TOptionSettings& ASettings, const TSourceFacts& ASource) {
  int64_t width = ASource.Width;
  int64_t height = ASource.Height;
  // The pad applies to the picture as the crop left it.
  TEdges crop = CropEdges(ASettings);
  if (ASettings.Crop && crop.AnyPositive()) {
    width -= crop.Left + crop.Right;
    height -= crop.Top + crop.Bottom;
  }
  TEdges pad = PadEdges(ASettings);
  if (!pad.AnyPositive()) return {};
  return Format("pad=%d:%d:%d:%d:blue", width + pad.Left + pad.Right, height + pad.Top + pad.Bottom, pad.Left, pad.Top);
}

// The source's picture as the crop and pad leave it.
TPictureSize CroppedAndPaddedSize(const TOptionSettings& ASettings, const TSourceFacts& ASource) {
  TPictureSize size{ASource.Width, ASource.Height};
  TEdges crop = CropEdges(ASettings);
  if (ASettings.Crop && crop.AnyPositive()) {
    size.Width -= crop.Left + crop.Right;
    size.Height -= crop.Top + crop.Bottom;
  }
  TEdges pad = PadEdges(ASettings);
  if (ASettings.Pad && pad.AnyPositive()) {
    size.Width += pad.Left + pad.Right;
    size.Height += pad.Top + pad.Bottom;
  }
  return size;
}

// Whether the output keeps the source's odd picture size, and the even one
// it gets instead. A chosen size or a disc norm sets the size itself.
bool OddSizeRounded(const TOptionSettings& ASettings, const TSourceFacts& ASource, const TWorkingValues& AValues,
                    TPictureSize& AFrom, TPictureSize& ATo) {
  const TOutputFormat& format = ChosenFormat(ASettings);
  if (!ASource.HasVideo || !AValues.FrameSize.empty() || format.AudioOnly || !format.Disc.empty()) return false;
  AFrom = CroppedAndPaddedSize(ASettings, ASource);
  if (AFrom.Width < 2 || AFrom.Height < 2 || (AFrom.Width % 2 == 0 && AFrom.Height % 2 == 0)) return false;
  ATo = EvenSize(AFrom);
  return true;
}

std::string HueFilter(const TOptionSettings& ASettings) {
  std::string args;
  if (ASettings.Brightness) args += ":b=" + NumberText(ASettings.BrightnessLevel / 10.0);
  if (ASettings.Saturation) args += ":s=" + NumberText(ASettings.SaturationLevel / 10.0);
  if (ASettings.Hue) args += ":H=" + NumberText(ASettings.HueLevel / 100.0 * std::numbers::pi);
  if (args.empty()) return {};
  return "hue=" + args.substr(1);
}

// Escapes a file name so that it survives as a filter's argument inside a
// filter graph: first for the filter's own "key=value:..." parsing, then for
// the graph's parsing, which gives meaning to "[],;" and quotes.
std::string GraphArgument(const std::string& AFileName) {
  auto escape = [](const std::string& text, std::string_view special) {
    std::string result;
    for (char c : text) {
      if (special.find(c) != std::string_view::npos) result += '\\';
      result += c;
    }
    return result;
  };
  return escape(escape(AFileName, "\\':="), "\\'[],;");
}

// Lays the picture over the chain's output, 10 pixels from the right and top edges.
std::string WaterMarkGraph(const std::string& AFileName, const std::string& AChain) {
  std::string graph = Format("movie=%s [watermark]", GraphArgument(AFileName)) + "; [in] ";
  if (!AChain.empty()) graph += AChain + " [main]; [main] ";
  return graph + "[watermark] overlay=main_w-overlay_w-10:10" + " [out]";
}

bool FileExists(const std::string& AFileName) {
  std::error_code ec;
  return !AFileName.empty() && std::filesystem::is_regular_file(AFileName, ec);
}

// The user's picture filters in chain order. AValues is null when a preset
// sizes the picture: its own filters come after these.
std::vector<std::string> PictureFilters(const TOptionSettings& ASettings, const TSourceFacts& ASource,
                                        const TWorkingValues* AValues) {
  std::vector<std::string> filters;
  auto add = [&filters](std::string filter) {
    if (!filter.empty()) filters.push_back(std::move(filter));
  };
  if (ASettings.Crop && ASource.HasVideo) add(CropFilter(ASettings, ASource));
  if (ASettings.Pad && ASource.HasVideo) add(PadFilter(ASettings, ASource));
  if (AValues && !AValues->FrameSize.empty() && ASource.HasVideo) {
    std::string size = AValues->FrameSize;
    if (size_t x = size.find('x'); x != std::string::npos) size[x] = ':';
    add("scale=" + size);
  }
  TPictureSize from, to;
  if (AValues && OddSizeRounded(ASettings, ASource, *AValues, from, to))
    add(Format("scale=%d:%d", to.Width, to.Height));
  if (ASettings.VertFlip) add("vflip");
  if (ASettings.HoriFlip) add("hflip");
  if (ASettings.Deinterlace) add("yadif");
  if (ASettings.Negate) add("negate");
  if (ASettings.Rotate) add("rotate=" + NumberText(IntegerOr(ASettings.RotateText, 45) * (std::numbers::pi / 180)));
  add(HueFilter(ASettings));
  return filters;
}

// The filters joined, and the watermark laid over their picture. AChain
// holds filters that go after the user's (a preset's sizing).
std::string WholeChain(const TOptionSettings& ASettings, const std::vector<std::string>& AFilters,
                       std::string AChain = std::string()) {
  std::string chain;
  for (const std::string& filter : AFilters) chain += (chain.empty() ? "" : ",") + filter;
  if (!AChain.empty()) chain += (chain.empty() ? "" : ",") + AChain;
  if (ASettings.WaterMark && FileExists(ASettings.WaterMarkFile))
    chain = WaterMarkGraph(ASettings.WaterMarkFile, chain);
  return chain;
}

std::string VideoFilterChain(const TOptionSettings& ASettings, const TSourceFacts& ASource,
                             const TWorkingValues& AValues) {
  return WholeChain(ASettings, PictureFilters(ASettings, ASource, &AValues));
}

// A preset's option text, as mevolt-convert --preset writes it for the same
// source, followed by what the dialog adds to a preset. The user's picture
// filters go before the preset's sizing, in its -vf: a second -vf would
// replace the first.
std::string PresetOptionText(const TOptionSettings& ASettings, const TSourceFacts& ASource) {
  const mevolt::TConversionPreset& preset = *ASettings.Preset;
  const std::vector<std::string> filters = PictureFilters(ASettings, ASource, nullptr);
  std::string options = mevolt::ConversionOptionText(
      preset, [&](const std::string& APresetChain) { return WholeChain(ASettings, filters, APresetChain); });
  const bool pictures = preset.Video && preset.Video->Codec != "copy";
  const bool sound = preset.Audio && preset.Audio->Codec != "copy";
  if (ASettings.AudioVolume && sound) AddPiece(options, "-vol " + ASettings.AudioVolumeText);
  const std::string aspect = ChosenItem(kAspectRatios, ASettings.AspectRatio);
  if (!aspect.empty() && pictures && preset.Video->FrameWidth == 0) AddPiece(options, "-aspect " + aspect);
  if (ClipIsCut(ASettings)) AddPiece(options, ClipLengthPiece(ASettings));
  // The audio hook works on 16-bit samples.
  if (ASettings.AudioHook && sound && preset.Audio->Codec == "libmp3lame") AddPiece(options, "-sample_fmt s16p");
  return options;
}

void AddTrailingPieces(const TOptionSettings& ASettings, const TSourceFacts& ASource,
                       const TBuildEnvironment& AEnvironment, TWorkingValues& AValues, std::string& AOptions) {
  if (!AValues.Channels.empty()) AddPiece(AOptions, "-ac " + AValues.Channels);
  if (!AValues.SampleRate.empty()) AddPiece(AOptions, "-ar " + AValues.SampleRate);
  if (!AValues.FrameRate.empty()) AddPiece(AOptions, "-r " + AValues.FrameRate);

  std::string& audio = AValues.AudioCodec;
  if (audio == "mp3") audio = "libmp3lame";
  if (!audio.empty()) AddPiece(AOptions, "-c:a " + audio);
  if (audio == "aac") AddPiece(AOptions, "-astrict experimental");

  std::string& video = AValues.VideoCodec;
  if (video == "xvid") video = "libxvid";
  if (video == "x264") video = "libx264";
  if (video == "qsv") video = "h264_qsv";
  if (video == "divx") {
    video.clear();
    AddPiece(AOptions, "-c:v mpeg4 -tag:v DIVX -vstrict unofficial");
    if (AValues.FrameRate.empty()) AddPiece(AOptions, "-r 15000/1001");
  }
  if (!video.empty()) AddPiece(AOptions, "-c:v " + video);

  std::string chain = VideoFilterChain(ASettings, ASource, AValues);
  if (!chain.empty()) AddPiece(AOptions, "-vf " + mevolt::QuotedOptionToken(chain));
  if (video == "libx264" && AEnvironment.ProcessorCount > 1)
    AddPiece(AOptions, "-threads " + std::to_string(AEnvironment.ProcessorCount));
  AddPiece(AOptions, "-sn");

  // The audio hook works on 16-bit samples.
  if (ASettings.AudioHook) {
    const std::string_view format_sample_format = ChosenFormat(ASettings).HookSampleFormat;
    if (audio == "libvo_aacenc")
      AddPiece(AOptions, "-sample_fmt s16");
    else if (!format_sample_format.empty())
      AddPiece(AOptions, "-sample_fmt " + std::string(format_sample_format));
    else if (audio == "libmp3lame")
      AddPiece(AOptions, "-sample_fmt s16p");
  }
}

bool PathExists(const std::string& APath) {
  std::error_code ec;
  return std::filesystem::exists(APath, ec);
}

std::string OutputFileName(const TOptionSettings& ASettings, const TSourceFacts& ASource, std::string AExtension) {
  if (!ASettings.Preset && !ChosenFormat(ASettings).Disc.empty()) AExtension = "_" + LowerCase(NormName(ASettings)) + AExtension;

  std::filesystem::path source(ASource.FileName);
  std::string base;
  std::string folder = ASettings.OutPath == kOutPathPlaceholder ? std::string() : ASettings.OutPath;
  if (!folder.empty()) {
    if (folder.back() != '/') folder += '/';
    if (!ASettings.OutSubFolder.empty()) folder += ASettings.OutSubFolder + '/';
    base = folder + source.stem().string();
  } else {
    base = source.replace_extension().string();
  }

  auto taken = [&ASettings](const std::string& AName) {
    if (std::find(ASettings.TakenNames.begin(), ASettings.TakenNames.end(), AName) != ASettings.TakenNames.end())
      return true;
    return !ASettings.Overwrite && PathExists(AName);
  };
  std::string name = base + "_(new)" + AExtension;
  for (int n = 1; taken(name); ++n) name = base + "_(new_" + std::to_string(n) + ")" + AExtension;
  return name;
}

}  // namespace

const TOutputFormat& ChosenFormat(const TOptionSettings& ASettings) {
  int position = ASettings.OutputFormat;
  if (position < 0 || static_cast<size_t>(position) >= kOutputFormats.size()) position = kDefaultOutputFormat;
  return kOutputFormats[static_cast<size_t>(position)];
}

std::vector<std::string> DefaultFrameSizeItems() {
  return {"Auto - Original",    "128x96 - sqcif",     "176x144 - qcif",     "352x288 - cif",      "704x576 - 4cif",
          "160x120 - qqvga",    "320x240 - qvga",     "640x480 - vga",      "800x600 - svga",     "1024x768 - xga",
          "1600x1200 - uxga",   "2048x1536 - qxga",   "1280x1024 - sxga",   "2560x2048 - qsxga",  "5120x4096 - hsxga",
          "852x480 - wvga",     "1366x768 - wxga",    "1600x1024 - wsxga",  "1920x1200 - wuxga",  "2560x1600 - woxga",
          "3200x2048 - wqsxga", "3840x2400 - wquxga", "6400x4096 - whsxga", "7680x4800 - whuxga", "320x200 - cga",
          "640x350 - ega",      "852x480 - hd480",    "1280x720 - hd720",   "1920x1080 - hd1080"};
}

TBuildEnvironment MachineEnvironment() {
  TBuildEnvironment environment;
  environment.ProcessorCount = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  environment.EncoderExists = [](const std::string& AName) {
    // Until the codec library is loaded it has no encoders to offer.
    return lav::avcodec_find_encoder_by_name && lav::avcodec_find_encoder_by_name(AName.c_str());
  };
  return environment;
}

std::string FrameSizeChange(const TOptionSettings& ASettings, const TSourceFacts& ASource) {
  // A preset rounds odd sizes itself.
  if (ASettings.Preset) return {};
  TWorkingValues values = CollectValues(ASettings);
  std::string options;
  ApplyFormatRule(ASettings, TBuildEnvironment(), values, options);
  TPictureSize from, to;
  if (!OddSizeRounded(ASettings, ASource, values, from, to)) return {};
  return Format("%dx%d -> %dx%d", from.Width, from.Height, to.Width, to.Height);
}

int64_t SuggestedVideoBitRate(const TBitRateFigures& AFigures) {
  if (!AFigures.HasVideo) return 0;
  int64_t rate = AFigures.Video;
  if (rate <= 0 && AFigures.Container > 0) rate = AFigures.Container - std::max<int64_t>(0, AFigures.Audio);
  // Below 1 kbit/s no video is watchable: the figure is wrong, not the video.
  return rate >= 1000 ? rate / 1000 : 0;
}

TInputOptions InputOptions(const TOptionSettings& ASettings, const TSourceFacts& ASource) {
  TInputOptions result;
  result.FileName = ASource.FileName;
  if (!ASource.ForceFormat.empty()) AddPiece(result.Options, "-f " + ASource.ForceFormat);
  if (ClipIsCut(ASettings)) {
    // A file whose pictures start before zero has its marks shifted by that start.
    bool first_pts_set = ASettings.FirstPTS != std::numeric_limits<int64_t>::max();
    double start = static_cast<double>(ASettings.StartTime);
    if (first_pts_set && ASettings.FirstPTS < 0) start -= static_cast<double>(ASettings.FirstPTS);
    AddPiece(result.Options, "-ss " + NumberText(start / 1000000.0));
  }
  // Audio formats take no pictures from the source; a preset says so in its
  // output options.
  if (!ASettings.Preset && ChosenFormat(ASettings).AudioOnly) AddPiece(result.Options, "-vn");
  return result;
}

TOutputOptions OutputOptions(const TOptionSettings& ASettings, const TSourceFacts& ASource,
                             const TBuildEnvironment& AEnvironment) {
  TOutputOptions result;
  result.AudioOutputHook = ASettings.AudioHook;
  result.VideoInputHook = ASettings.VideoInputHook;
  result.VideoOutputHook = ASettings.VideoOutputHook;

  if (ASettings.Preset) {
    result.Options = PresetOptionText(ASettings, ASource);
    result.FileName = OutputFileName(ASettings, ASource, "." + ASettings.Preset->Extension);
  } else {
    TWorkingValues values = CollectValues(ASettings);
    AddLeadingPieces(ASettings, result.Options);
    ApplyFormatRule(ASettings, AEnvironment, values, result.Options);
    AddTrailingPieces(ASettings, ASource, AEnvironment, values, result.Options);
    result.FileName = OutputFileName(ASettings, ASource, values.Extension);
  }
  // The name was free when it was chosen unless the user asked to write over
  // it; either way an existing file changes only when the task has finished.
  result.Overwrite = ASettings.Overwrite ? mevolt::owReplace : mevolt::owNever;
  // The goal goes into the option text, which the window's lists keep and
  // its batch files carry: the encoder takes it out again.
  mevolt::TOutputGoal goal;
  // The window counts sizes in MB of 1024 x 1024 bytes, in its size cells as here.
  if (ASettings.FitMode == fmSize) goal.MaxSize = static_cast<int64_t>(std::llround(ASettings.FitSizeMB * 1048576.0));
  const auto& names = mevolt::NamedQualities();
  if (ASettings.FitMode == fmQuality && ASettings.FitQuality >= 0 && ASettings.FitQuality < int(names.size())) {
    std::string error;
    mevolt::ParseQualityTarget(names[ASettings.FitQuality].Name, goal.Quality, error);
  }
  goal.Verify = ASettings.VerifyQuality;
  if (goal.Any()) result.Options += (result.Options.empty() ? "" : " ") + mevolt::GoalWords(goal);
  return result;
}

}  // namespace quorvane
