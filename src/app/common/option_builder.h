// Turns the option dialog's settings and a few facts about the source file
// into the input and output records of one conversion task.
//
// The builder knows no widgets: the dialog copies its controls into a
// TOptionSettings, and the facts it needs about the source come in a
// TSourceFacts, so every rule can be checked without a decoder or a window.
// Numbers in option texts always use "." as the decimal separator, whatever
// the user's locale says.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mevolt/encoder.h"
#include "mevolt/presets.h"

namespace quorvane {

using mevolt::TInputOptions;
using mevolt::TOutputOptions;

// One output format of the dialog's list and everything the builder does for
// it beyond the user's settings. Empty fields leave the user's values alone.
//
// A codec field lists encoder names to try in order; the last one is taken
// when the codec library has none of the others, and "aac" stands for the
// best AAC encoder the library has. A "Default" value gives way to one the
// user picked himself; the others replace it.
struct TOutputFormat {
  std::string_view Name{};     // the list's item text
  std::string_view Suffix{};   // ends the output file name: ".mkv", "_psp.mp4"
  std::string_view Options{};  // what the format needs before the codecs: "-f psp"
  std::string_view VideoCodec{};
  std::string_view AudioCodec{};
  std::string_view DefaultAudioCodec{};
  std::string_view FrameSize{};  // "320x240"
  std::string_view FrameRate{};
  std::string_view DefaultFrameRate{};
  // The sample rates the format carries; any other, or none, becomes the last.
  std::string_view SampleRates{};
  std::string_view Channels{};
  bool AudioOnly = false;  // the source's pictures are not read
  // A disc format names its target ("vcd", "dvd"); the norm goes before it,
  // in the target and in the output name, and the target sets the codecs,
  // rates and channels.
  std::string_view Disc{};
  // The sample format with the audio hook, unless the encoder needs its own.
  std::string_view HookSampleFormat{};
};

// The dialog's list of output formats, in list order. A setting holds a
// position in this list, and the dialog keeps positions in the user's saved
// settings: a new format goes at the end.
inline constexpr auto kOutputFormats = std::to_array<TOutputFormat>({
    {.Name = "VCD", .Suffix = "_vcd.mpg", .Disc = "vcd"},
    {.Name = "DVD", .Suffix = "_dvd.mpg", .Disc = "dvd"},
    {.Name = "3GP", .Suffix = ".3gp", .Options = "-b:a 12.2k", .DefaultAudioCodec = "libopencore_amrnb aac",
     .FrameSize = "128x96", .SampleRates = "8000", .Channels = "1"},
    {.Name = "AVI", .Suffix = ".avi"},
    {.Name = "FLV", .Suffix = ".flv", .SampleRates = "11025 22050 44100"},
    {.Name = "iPod", .Suffix = "_ipod.mp4", .VideoCodec = "mpeg4", .AudioCodec = "aac", .FrameSize = "320x240",
     .DefaultFrameRate = "15000/1001"},
    {.Name = "MKV", .Suffix = ".mkv", .VideoCodec = "libx264"},
    {.Name = "MOV", .Suffix = ".mov"},
    {.Name = "MP4", .Suffix = ".mp4"},
    {.Name = "OGG", .Suffix = ".ogg", .VideoCodec = "libtheora", .AudioCodec = "libvorbis"},
    {.Name = "PSP", .Suffix = "_psp.mp4", .Options = "-f psp", .VideoCodec = "mpeg4", .AudioCodec = "aac",
     .FrameSize = "320x240", .FrameRate = "15000/1001", .SampleRates = "24000"},
    {.Name = "RM10", .Suffix = "_rv10.rm", .VideoCodec = "rv10"},
    {.Name = "RM20", .Suffix = "_rv20.rm", .VideoCodec = "rv20"},
    {.Name = "SWF", .Suffix = ".swf", .SampleRates = "11025 22050 44100"},
    {.Name = "WMV", .Suffix = ".wmv", .VideoCodec = "wmv2", .AudioCodec = "wmav2"},
    {.Name = "WebM", .Suffix = ".webm", .Options = "-f webm", .VideoCodec = "libvpx", .AudioCodec = "libvorbis"},
    {.Name = "M1V", .Suffix = ".m1v"},
    {.Name = "M2V", .Suffix = ".m2v"},
    {.Name = "AAC", .Suffix = ".aac", .DefaultAudioCodec = "aac", .AudioOnly = true},
    {.Name = "AC3", .Suffix = ".ac3", .DefaultAudioCodec = "ac3", .AudioOnly = true},
    {.Name = "MP2", .Suffix = ".mp2", .DefaultAudioCodec = "mp2", .AudioOnly = true},
    {.Name = "MP3", .Suffix = ".mp3", .AudioOnly = true, .HookSampleFormat = "s16p"},
    {.Name = "WAV", .Suffix = ".wav", .DefaultAudioCodec = "pcm_s16le", .AudioOnly = true},
    {.Name = "WMA", .Suffix = ".wma", .Options = "-vn", .AudioCodec = "wmav2", .AudioOnly = true},
});

// The position of the output format of that name in kOutputFormats, -1 when
// there is none.
constexpr int OutputFormatPosition(std::string_view AName) {
  for (size_t i = 0; i < kOutputFormats.size(); ++i)
    if (kOutputFormats[i].Name == AName) return static_cast<int>(i);
  return -1;
}

// What a new dialog offers, and what stands in for a position off the list.
inline constexpr int kDefaultOutputFormat = OutputFormatPosition("MP4");
static_assert(kDefaultOutputFormat >= 0);

// Item texts of the dialog's other choices, in list order; a setting holds a
// list position, 0 meaning "Auto" where the list has one.
inline constexpr std::array<std::string_view, 3> kNorms = {"Auto", "PAL", "NTSC"};
inline constexpr std::array<std::string_view, 3> kAudioChannels = {"Auto", "Mono", "Stereo"};
inline constexpr std::array<std::string_view, 5> kAudioSampleRates = {"Auto", "8000", "11025", "22050", "44100"};
inline constexpr std::array<std::string_view, 5> kAudioCodecs = {"Auto", "AAC", "AC3", "FLAC", "MP3"};
inline constexpr std::array<std::string_view, 5> kVideoCodecs = {"Auto", "DivX", "XviD", "X264", "QSV"};
inline constexpr std::array<std::string_view, 5> kFrameRates = {"Auto", "10", "15", "25", "30"};
inline constexpr std::array<std::string_view, 5> kAspectRatios = {"Auto", "4:3", "16:9", "37:20", "47:20"};
// What an output is held to: its rate or CRF as set, at most a size, or a
// picture quality.
enum TFitMode : int { fmRate, fmSize, fmQuality };

// Entries of the frame-size list: width x height, blank, dash, blank, name.
std::vector<std::string> DefaultFrameSizeItems();

// The video bit rate field's value while no source suggests another, kbit/s.
inline constexpr std::string_view kDefaultVideoBitRate = "200";

// What a source tells of its bit rates, in bit/s; -1 where it tells nothing.
struct TBitRateFigures {
  bool HasVideo = false;
  int64_t Video = -1;      // the first video stream's own figure
  int64_t Container = -1;  // the whole file's
  // The audio streams' figures added up; -1 when one of them is not told.
  int64_t Audio = -1;
};

// The video bit rate, in kbit/s, that a source suggests for its output: its
// video stream's own figure, else the container's less what its sound takes.
// 0 when there is no usable figure: a file without video, or one that tells
// nothing (the field then keeps kDefaultVideoBitRate).
int64_t SuggestedVideoBitRate(const TBitRateFigures& AFigures);

// What the output folder edit shows while no folder has been chosen.
inline constexpr std::string_view kOutPathPlaceholder = "<输出在源视频目录下>";

// Every setting of the option dialog, visible or not, with the dialog's
// defaults. Texts are what the edits hold; levels are slider positions.
struct TOptionSettings {
  // The conversion preset the output follows, with the user's changes to it;
  // none: the output format list below ("All formats"). A preset decides the
  // container, codecs, rates, size, frame rate and channels: the settings of
  // those are then left aside, and what the preset does not cover (volume,
  // aspect ratio, picture filters and watermark, the clip, the hooks, the
  // output folder) is added to its option text, the way -O follows --preset.
  std::optional<mevolt::TConversionPreset> Preset;
  int OutputFormat = kDefaultOutputFormat;  // position in kOutputFormats
  int Norm = 0;             // position in kNorms
  int AudioChannels = 0;    // position in kAudioChannels
  int AudioSampleRate = 0;  // position in kAudioSampleRates
  int AudioCodec = 4;       // position in kAudioCodecs: "MP3"
  int VideoCodec = 3;       // position in kVideoCodecs: "X264"
  // Whether the user picked the codec himself. A format that needs its own
  // codecs (PCM for WAV, the disc norms' codecs) overrides only the defaults.
  bool AudioCodecChosen = false;
  bool VideoCodecChosen = false;

  bool AudioVolume = false;
  std::string AudioVolumeText = "256";  // 256 is the normal volume

  std::vector<std::string> FrameSizeItems = DefaultFrameSizeItems();
  int FrameSize = 0;    // position in FrameSizeItems, 0 keeps the source's size
  int FrameRate = 0;    // position in kFrameRates
  int AspectRatio = 0;  // position in kAspectRatios

  std::string VideoBitRate{kDefaultVideoBitRate};  // kbit/s; the dialog puts the source's video bit rate here
  std::string AudioBitRate = "128";  // kbit/s

  bool Crop = false;
  std::string CropTop = "0", CropBottom = "0", CropLeft = "0", CropRight = "0";
  bool Pad = false;
  std::string PadTop = "0", PadBottom = "0", PadLeft = "0", PadRight = "0";

  bool VertFlip = false;
  bool HoriFlip = false;
  bool Negate = false;
  bool Deinterlace = false;
  bool Rotate = false;
  std::string RotateText = "45";  // degrees

  bool Brightness = false;
  int BrightnessLevel = 0;  // -100..100
  bool Saturation = false;
  int SaturationLevel = 10;  // -100..100
  bool Hue = false;
  int HueLevel = 0;  // -100..100

  bool WaterMark = false;
  std::string WaterMarkFile;  // a PNG picture

  // The clip marks, in microseconds. The cut-clip box can only be ticked
  // while it is enabled, which the dialog does when start < end.
  bool CutClipEnabled = false;
  bool CutClip = false;
  int64_t StartTime = std::numeric_limits<int64_t>::max();  // unset: largest value
  int64_t EndTime = std::numeric_limits<int64_t>::min();    // unset: no timestamp
  int64_t FirstPTS = std::numeric_limits<int64_t>::max();   // first picture time seen; largest value while none

  bool VideoInputHook = false;
  bool VideoOutputHook = false;
  bool AudioHook = false;

  // Loudness normalisation to EBU R128: each file's audio is measured first,
  // then converted to this integrated loudness (true peak -1 dBTP, range 7 LU).
  bool Loudness = false;
  double LoudnessTarget = -23.0;  // LUFS

  // Conversion in pieces: the video cut at key frames into pieces of about
  // ChunkSeconds, each encoded as a task of its own, then joined.
  bool Chunks = false;
  double ChunkSeconds = 60.0;

  // What every output is held to beyond its rate (the encoder's output
  // goal): the rate or CRF above as it is, a size limit, or a quality target
  // searched on samples; and a score of the finished output.
  int FitMode = 0;          // position in kFitModes
  double FitSizeMB = 25.0;  // the size limit, in MB of 1024 x 1024 bytes (as the list's size cells count)
  int FitQuality = 1;       // position in mevolt::NamedQualities(): good, high, visually lossless
  bool VerifyQuality = false;

  bool Overwrite = false;  // write over an existing output file instead of numbering a new name
  std::string OutPath;    // chosen output folder; empty (or the placeholder) puts the output next to the source
  // Below OutPath, the folder that mirrors the source's place in a folder
  // added whole ("Holiday/day 1"); empty: OutPath itself.
  std::string OutSubFolder;
  // Output names already given to other conversions of the list: taken
  // whatever Overwrite says, as two conversions cannot share one file.
  std::vector<std::string> TakenNames;
};

// What the builder needs to know about the source file, as the decoder reports it.
struct TSourceFacts {
  std::string FileName;     // full path of the source
  std::string ForceFormat;  // container format forced when the file was loaded, usually empty
  bool HasVideo = false;    // the file has a video stream
  int Width = 0;            // size of that stream's pictures
  int Height = 0;
};

// What the builder asks of the machine and the codec library.
struct TBuildEnvironment {
  int ProcessorCount = 1;
  // Whether the codec library has an encoder of that name. Unset, only the
  // built-in "aac" encoder is taken to exist.
  std::function<bool(const std::string& AName)> EncoderExists;
};

// The output format the settings choose; the default one for a position off
// the list.
const TOutputFormat& ChosenFormat(const TOptionSettings& ASettings);

// This machine's processors and the encoders of the loaded codec library.
TBuildEnvironment MachineEnvironment();

// The picture size the output gets when the source's size (after crop and
// pad) is odd: the encoders of 4:2:0 pictures need even sizes, so the size
// is rounded to even numbers keeping the aspect ratio as close as possible.
// Empty when nothing changes; otherwise "720x405 -> 718x404".
std::string FrameSizeChange(const TOptionSettings& ASettings, const TSourceFacts& ASource);

// The record for the task's input: the source file and its input options.
TInputOptions InputOptions(const TOptionSettings& ASettings, const TSourceFacts& ASource);

// The record for the task's output: the output file name (next to the source
// or in the chosen folder, named after the source with "_(new)"), the output
// options and the hook flags. Looks at the file system to see whether the
// output name is taken and whether the watermark picture exists.
TOutputOptions OutputOptions(const TOptionSettings& ASettings, const TSourceFacts& ASource,
                             const TBuildEnvironment& AEnvironment = MachineEnvironment());

}  // namespace quorvane
