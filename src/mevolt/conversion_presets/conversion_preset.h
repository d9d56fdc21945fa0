// Conversion presets: a named, versioned description of what a conversion
// makes (container, codecs, rate control, size limit, frame rate, sound,
// subtitles), kept as a JSON file and shared by the window's preset picker
// and mevolt-convert's --preset.
//
// Not to be confused with the engine's presets texts (the key=value lines
// of TOutputOptions.Presets, -vpre and its kin), which name codec-library
// options: a conversion preset becomes an ordinary output option text, and
// ConversionOptionText() is the one place that writes it, from the typed
// values below.
//
// The picture is never made larger than the source's and keeps its display
// aspect ratio: the size limit bounds the long and the short side whatever
// the orientation, is measured on the displayed picture (anamorphic sources
// keep their sample aspect ratio), and odd sizes are rounded down to even
// ones. Only the disc presets, whose frame size the disc fixes, fit the
// picture into their frame, with black bars where the aspect ratios differ.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace mevolt {

// The file format version this build writes and reads; a file of a later
// version is refused.
constexpr int kConversionPresetVersion = 1;

// Where the window files a preset; the built-in files say which group they
// belong to, and saved presets are the user's.
enum TPresetGroup { pgGeneral, pgDevices, pgAudio, pgDiscs, pgCopy, pgUser };

// "general", "devices", ...: the word in the files.
const char* PresetGroupWord(TPresetGroup AGroup);

// Where a preset comes from: only the user's own can be renamed or deleted.
enum TPresetOrigin {
  poBuiltIn,  // the program's presets folder
  poUser,     // the user's presets folder
  poFile,     // a file added for one run
};

// A text in the two languages of the window.
struct TPresetText {
  std::string En;
  std::string Zh;
  // The Chinese text for a language such as "zh_CN" or "zh", the English one
  // otherwise; the other one when the chosen one is empty.
  const std::string& For(const std::string& ALanguage) const;
};

// Which streams of the source the output gets.
enum TPresetStreams {
  psBest,  // one video, one audio and one subtitle stream, as the engine chooses them
  psAll,   // every video, audio and subtitle stream (and a Matroska file's attachments)
};

enum TPresetSubtitles {
  psKeep,  // the chosen subtitle stream, in the container's own format where it can hold it
  psDrop,  // none
  psCopy,  // copied as they are
};

struct TPresetVideo {
  std::string Codec;        // an encoder's name ("libx264"), or "copy"
  std::string Profile;      // empty: the encoder's choice
  std::string Level;
  std::string PixelFormat;  // "yuv420p" keeps 10-bit and 4:4:4 sources playable everywhere
  // The encoder's speed: a preset name for x264 and x265 ("medium"), a
  // number for SVT-AV1 (its preset), VP9 and AV1 of libaom (cpu-used).
  std::string Speed;
  // Rate control: a constant quality (Crf >= 0), else a bit rate.
  int Crf = -1;
  int BitRateKbps = 0;
  // A cap on the bit rate, with the buffer it is measured over (kbit/s, kbit);
  // with a CRF it keeps the stream within a device's level.
  int MaxRateKbps = 0;
  int BufferKbits = 0;
  // The size limit, in pixels of the displayed picture; 0: none.
  int LongSide = 0;
  int ShortSide = 0;
  // Discs: the frame the picture is fitted into, and its display aspect ratio ("16:9").
  int FrameWidth = 0;
  int FrameHeight = 0;
  std::string FrameAspect;
  double MaxFrameRate = 0;  // 0: the source's rate
};

struct TPresetAudio {
  std::string Codec;     // an encoder's name ("aac"), or "copy"
  int BitRateKbps = 0;   // 0: the encoder's choice (lossless codecs)
  int MaxChannels = 0;   // 1 or 2 mixes down sources with more; 0: the source's
  int SampleRate = 0;    // 0: the source's, where the encoder takes it
};

struct TConversionPreset {
  int Version = kConversionPresetVersion;
  // What --preset and the window's lists call it; unique among the presets.
  std::string Name;
  TPresetGroup Group = pgUser;
  TPresetText Title;        // shown in the window; empty: the name
  TPresetText Description;  // one line, shown beside the title and by --list-presets
  std::string Format;       // the muxer: "mp4", "matroska"
  std::string Extension;    // of the output files, without the dot: "mp4"
  bool FastStart = false;   // MP4: the index ahead of the media, so that playing starts while loading
  std::string Target;       // discs: the engine's -target ("pal-dvd")
  std::optional<TPresetVideo> Video;  // none: the output has no pictures
  std::optional<TPresetAudio> Audio;  // none: the output has no sound
  TPresetSubtitles Subtitles = psKeep;
  TPresetStreams Streams = psBest;
  // What every output is held to (the encoder's output goal): at most this
  // many bytes (0: no limit), a quality target ("high", "ssim:0.98"; empty:
  // none), and a score of the finished output.
  int64_t MaxSize = 0;
  std::string QualityTarget;
  bool VerifyQuality = false;
  // Options that the typed values above do not cover, written last.
  std::string ExtraOptions;

  // Where the preset was read from; not part of the file.
  std::string FileName;
  TPresetOrigin Origin = poUser;

  bool AudioOnly() const { return !Video && Audio; }
  const std::string& TitleFor(const std::string& ALanguage) const;
};

// Gets the picture filter chain a preset writes and returns the one to write
// instead: a program that adds filters of its own puts them around the
// preset's, as a second -vf would replace the first.
using TPictureChainEdit = std::function<std::string(const std::string& APresetChain)>;

// The output option text of a preset. AEditChain, when given, is asked for
// the chain of a preset that filters pictures (not for a copy or a sound
// preset).
std::string ConversionOptionText(const TConversionPreset& APreset, const TPictureChainEdit& AEditChain = {});

// Why a preset cannot convert a source, in a sentence naming it; empty when
// it can. ASourceHasAudio: whether the source has a sound stream.
std::string PresetSourceRefusal(const TConversionPreset& APreset, const std::string& ASourceName,
                                bool ASourceHasAudio);

// Reads a preset from the JSON text of the file AFileName (which messages
// name). False with a message naming the file and the field at fault: a
// damaged file, a later version, an unknown field, a value of the wrong
// kind. Nothing of a refused file is kept.
bool ParseConversionPreset(const std::string& AText, const std::string& AFileName, TConversionPreset& APreset,
                           std::string& AMessage);
// The JSON text of a preset, as ParseConversionPreset reads it back.
std::string ConversionPresetJson(const TConversionPreset& APreset);

// Whether an output file name's extension fits the preset's container: its
// own extension, one of its muxer's, or one the libraries take for its
// muxer. Needs the libraries for the last two.
bool ExtensionFitsPreset(const TConversionPreset& APreset, const std::string& AExtension);

}  // namespace mevolt
