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
#include <string>
#include <string_view>
#include <vector>

#include "mevolt/encoder/task_options.h"

namespace quorvane {

using mevolt::TInputOptions;
using mevolt::TOutputOptions;

// Item texts of the dialog's choices, in list order; a setting holds a list
// position, 0 meaning "Auto" where the list has one.
inline constexpr std::array<std::string_view, 24> kOutputFormats = {
    "VCD",  "DVD", "3GP", "AVI",  "FLV", "iPod", "MKV", "MOV", "MP4", "OGG", "PSP", "RM10",
    "RM20", "SWF", "WMV", "WebM", "M1V", "M2V",  "AAC", "AC3", "MP2", "MP3", "WAV", "WMA"};
inline constexpr std::array<std::string_view, 3> kNorms = {"Auto", "PAL", "NTSC"};
inline constexpr std::array<std::string_view, 3> kAudioChannels = {"Auto", "Mono", "Stereo"};
inline constexpr std::array<std::string_view, 5> kAudioSampleRates = {"Auto", "8000", "11025", "22050", "44100"};
inline constexpr std::array<std::string_view, 5> kAudioCodecs = {"Auto", "AAC", "AC3", "FLAC", "MP3"};
inline constexpr std::array<std::string_view, 5> kVideoCodecs = {"Auto", "DivX", "XviD", "X264", "QSV"};
inline constexpr std::array<std::string_view, 5> kFrameRates = {"Auto", "10", "15", "25", "30"};
inline constexpr std::array<std::string_view, 5> kAspectRatios = {"Auto", "4:3", "16:9", "37:20", "47:20"};

// Entries of the frame-size list: width x height, blank, dash, blank, name.
std::vector<std::string> DefaultFrameSizeItems();

// What the output folder edit shows while no folder has been chosen.
inline constexpr std::string_view kOutPathPlaceholder = "<输出在源视频目录下>";

// Every setting of the option dialog, visible or not, with the dialog's
// defaults. Texts are what the edits hold; levels are slider positions.
struct TOptionSettings {
  int OutputFormat = 8;     // position in kOutputFormats: "MP4"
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

  std::string VideoBitRate = "200";  // kbit/s; the dialog puts the source's bit rate here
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

  bool Overwrite = true;  // write over an existing output file instead of numbering a new name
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
