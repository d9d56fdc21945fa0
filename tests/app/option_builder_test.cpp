/*
 * Pins the option strings and output file names that OutputOptions and InputOptions build from
 * three things: the dialog's TOptionSettings, the TSourceFacts of a source, and a
 * TBuildEnvironment giving the processor count and the encoders that exist. Most tests go through
 * ExpectCases. It starts every case from default settings and a 640x480 video at /v/a.avi, applies
 * the case's change, and compares the output options, output name and input options exactly. Other
 * tests cover the even-size rule of FrameSizeChange, name numbering against files on disk and
 * names already taken, and the choice of AAC encoder. They also cover the escaping of watermark
 * names that the real graph parser must accept, numbers written the same in any locale, and
 * SuggestedVideoBitRate.
 */
#include "app/common/option_builder.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLocale>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "mevolt/options/ff_options.h"
#include "mevolt/runtime/lav.h"
#include "mevolt/runtime/loader.h"
#include "support/test_env.h"

namespace quorvane {
namespace {

using mevolt::test::TempDir;

// The options every output starts with under the dialog's defaults.
const std::string kBitRates = " -b:a 128k -b:v 200k";
// In an output these come after format and setting options such as -ar or -r, and before -vf,
// -threads and -sn.
const std::string kDefaultCodecs = " -c:a libmp3lame -c:v libx264";

// 640 and 480 are both even, so no scale filter is added by default. The name /v/a.avi gives
// outputs named /v/a_(new) plus the format's extension.
TSourceFacts VideoSource() {
  TSourceFacts source;
  source.FileName = "/v/a.avi";
  source.HasVideo = true;
  source.Width = 640;
  source.Height = 480;
  return source;
}

// Four processors give " -threads 4" to outputs that take a thread count. With one processor the
// option is left out.
TBuildEnvironment FourProcessors() {
  TBuildEnvironment environment;
  environment.ProcessorCount = 4;
  return environment;
}

// The set is copied into the lambda, so the environment can be used after the caller's set is
// gone.
TBuildEnvironment WithEncoders(std::set<std::string> AEncoders) {
  TBuildEnvironment environment = FourProcessors();
  environment.EncoderExists = [AEncoders](const std::string& name) { return AEncoders.count(name) > 0; };
  return environment;
}

// The default output options with the given filter chain.
std::string OptionsWithChain(const std::string& AChain) {
  return kBitRates + kDefaultCodecs + " -vf \"" + AChain + "\" -threads 4 -sn";
}

// Writes one byte so the file exists. The temporary stream closes it at the end of the statement.
void TouchFile(const std::string& AFileName) { std::ofstream(AFileName) << "x"; }

// file_name and input_options default to what the default MP4 output of /v/a.avi gives, so most
// cases state only the options.
struct Case {
  const char* name;
  std::function<void(TOptionSettings&, TSourceFacts&)> change;
  std::string options;
  std::string file_name = "/v/a_(new).mp4";
  std::string input_options = "";
};

// Each case starts from new settings and a new source, so no change leaks into the next case. The
// input file name is always the source's own name.
void ExpectCases(const std::vector<Case>& ACases, const TBuildEnvironment& AEnvironment = FourProcessors()) {
  for (const Case& c : ACases) {
    SCOPED_TRACE(c.name);
    TOptionSettings settings;
    TSourceFacts source = VideoSource();
    if (c.change) c.change(settings, source);
    TOutputOptions output = OutputOptions(settings, source, AEnvironment);
    EXPECT_EQ(output.Options, c.options);
    EXPECT_EQ(output.FileName, c.file_name);
    TInputOptions input = InputOptions(settings, source);
    EXPECT_EQ(input.FileName, source.FileName);
    EXPECT_EQ(input.Options, c.input_options);
  }
}

// The position of an output format in the dialog's list, found by its name.
int FormatNamed(std::string_view AName) {
  // A missing name fails the test, but its negative position is still returned and used.
  const int position = OutputFormatPosition(AName);
  EXPECT_GE(position, 0) << AName << " is no output format";
  return position;
}

auto OutputFormatAt(std::string_view AName) {
  // The name is captured as a view, so the text it points to must outlive the returned change.
  return [AName](TOptionSettings& s, TSourceFacts&) { s.OutputFormat = FormatNamed(AName); };
}

// The defaults are MP4, no -vf because 640x480 is already even, no hooks, and 32 bits per pixel
// for a video hook.
TEST(AppBuilderOptionTests, DefaultsGiveAnMp4NextToTheSource) {
  TOptionSettings settings;
  TOutputOptions output = OutputOptions(settings, VideoSource(), FourProcessors());
  EXPECT_EQ(output.FileName, "/v/a_(new).mp4");
  EXPECT_EQ(output.Options, " -b:a 128k -b:v 200k -c:a libmp3lame -c:v libx264 -threads 4 -sn");
  EXPECT_FALSE(output.AudioOutputHook || output.VideoInputHook || output.VideoOutputHook || output.Join);
  EXPECT_EQ(output.VideoHookBitsPixel, 32);

  TBuildEnvironment single = FourProcessors();
  single.ProcessorCount = 1;
  // With one processor the -threads option disappears and nothing else changes.
  EXPECT_EQ(OutputOptions(settings, VideoSource(), single).Options, kBitRates + kDefaultCodecs + " -sn");

  TInputOptions input = InputOptions(settings, VideoSource());
  EXPECT_EQ(input.FileName, "/v/a.avi");
  // Nothing forced and no clip marks, so the input gets no options.
  EXPECT_EQ(input.Options, "");
}

TEST(AppBuilderOptionTests, EveryOutputFormatGetsItsOptionsAndName) {
  const std::string plain = kBitRates + kDefaultCodecs + " -threads 4 -sn";
  // What each row of the format table gives under the dialog's defaults.
  struct FormatCase {
    std::string_view format;
    std::string options;
    std::string file_name = "/v/a_(new).mp4";
    std::string input_options = "";
  };
  // The rows show which formats add a sample rate, a fixed picture size or a frame rate, and which
  // leave out -threads. Sound formats put -vn in the input options. Some targets add a suffix to
  // the name, such as _psp, _ipod, _rv10 or _auto_vcd.
  const FormatCase by_format[] = {
      {"MP4", plain},
      {"MKV", plain, "/v/a_(new).mkv"},
      {"AVI", plain, "/v/a_(new).avi"},
      {"MOV", plain, "/v/a_(new).mov"},
      {"M1V", plain, "/v/a_(new).m1v"},
      {"M2V", plain, "/v/a_(new).m2v"},
      {"FLV", kBitRates + " -ar 44100" + kDefaultCodecs + " -threads 4 -sn", "/v/a_(new).flv"},
      {"SWF", kBitRates + " -ar 44100" + kDefaultCodecs + " -threads 4 -sn", "/v/a_(new).swf"},
      {"OGG", kBitRates + " -c:a libvorbis -c:v libtheora -sn", "/v/a_(new).ogg"},
      {"WebM", kBitRates + " -f webm -c:a libvorbis -c:v libvpx -sn", "/v/a_(new).webm"},
      {"WMV", kBitRates + " -c:a wmav2 -c:v wmv2 -sn", "/v/a_(new).wmv"},
      {"3GP",
       kBitRates + " -b:a 12.2k -ac 1 -ar 8000 -c:a aac -astrict experimental -c:v libx264 -vf \"scale=128:96\"" +
           " -threads 4 -sn",
       "/v/a_(new).3gp"},
      {"PSP",
       kBitRates +
           " -f psp -ar 24000 -r 15000/1001 -c:a aac -astrict experimental -c:v mpeg4 -vf \"scale=320:240\" -sn",
       "/v/a_(new)_psp.mp4"},
      {"iPod", kBitRates + " -r 15000/1001 -c:a aac -astrict experimental -c:v mpeg4 -vf \"scale=320:240\" -sn",
       "/v/a_(new)_ipod.mp4"},
      {"RM10", kBitRates + " -c:a libmp3lame -c:v rv10 -sn", "/v/a_(new)_rv10.rm"},
      {"RM20", kBitRates + " -c:a libmp3lame -c:v rv20 -sn", "/v/a_(new)_rv20.rm"},
      {"MP3", plain, "/v/a_(new).mp3", " -vn"},
      {"WAV", kBitRates + " -c:a pcm_s16le -c:v libx264 -threads 4 -sn", "/v/a_(new).wav", " -vn"},
      {"AAC", kBitRates + " -c:a aac -astrict experimental -c:v libx264 -threads 4 -sn", "/v/a_(new).aac", " -vn"},
      {"AC3", kBitRates + " -c:a ac3 -c:v libx264 -threads 4 -sn", "/v/a_(new).ac3", " -vn"},
      {"MP2", kBitRates + " -c:a mp2 -c:v libx264 -threads 4 -sn", "/v/a_(new).mp2", " -vn"},
      {"WMA", kBitRates + " -vn -c:a wmav2 -c:v libx264 -threads 4 -sn", "/v/a_(new).wma", " -vn"},
      {"VCD", kBitRates + " -target vcd -sn", "/v/a_(new)_auto_vcd.mpg"},
      {"DVD", kBitRates + " -target dvd -sn", "/v/a_(new)_auto_dvd.mpg"},
  };
  std::vector<Case> cases;
  // Walks the real format table, so a format added without a row fails here.
  for (const TOutputFormat& format : kOutputFormats) {
    auto c = std::find_if(std::begin(by_format), std::end(by_format),
                          [&format](const FormatCase& f) { return f.format == format.Name; });
    if (c == std::end(by_format)) {
      ADD_FAILURE() << format.Name << " has no case";
      continue;
    }
    cases.push_back({format.Name.data(), OutputFormatAt(format.Name), c->options, c->file_name, c->input_options});
  }
  // A row whose name is in no format never gets pushed, so the counts differ.
  EXPECT_EQ(cases.size(), std::size(by_format)) << "a case names no output format";
  ExpectCases(cases);

  ExpectCases({
      {"iPod keeps a chosen frame rate",
       [](TOptionSettings& s, TSourceFacts&) {
         s.OutputFormat = FormatNamed("iPod");
         // Position 3 gives -r 25, which takes the place of iPod's own 15000/1001.
         s.FrameRate = 3;
       },
       kBitRates + " -r 25 -c:a aac -astrict experimental -c:v mpeg4 -vf \"scale=320:240\" -sn", "/v/a_(new)_ipod.mp4"},
      {"PAL DVD",
       [](TOptionSettings& s, TSourceFacts&) {
         s.OutputFormat = FormatNamed("DVD");
         // Norm 1 turns the target into pal-dvd and the suffix into _pal_dvd. Norm 2 gives the
         // ntsc forms, as the VCD case shows.
         s.Norm = 1;
       },
       kBitRates + " -target pal-dvd -sn", "/v/a_(new)_pal_dvd.mpg"},
      {"NTSC VCD",
       [](TOptionSettings& s, TSourceFacts&) {
         s.OutputFormat = FormatNamed("VCD");
         s.Norm = 2;
       },
       kBitRates + " -target ntsc-vcd -sn", "/v/a_(new)_ntsc_vcd.mpg"},
  });
}

TEST(AppBuilderOptionTests, AFormatsOwnCodecsGiveWayOnlyToCodecsTheUserChose) {
  // A codec of -1 is left unchosen, so the format keeps its own for that stream. Only a codec
  // marked as chosen replaces the format's own.
  auto chosen = [](std::string_view format, int audio, int video, int rate = 0) {
    return [=](TOptionSettings& s, TSourceFacts&) {
      s.OutputFormat = FormatNamed(format);
      s.FrameRate = rate;
      if (audio >= 0) {
        s.AudioCodec = audio;
        s.AudioCodecChosen = true;
      }
      if (video >= 0) {
        s.VideoCodec = video;
        s.VideoCodecChosen = true;
      }
    };
  };
  // A chosen MP3 (position 4) replaces WAV's pcm_s16le while the input still drops video. A chosen
  // x264 is added after -target vcd together with -threads 4. In 3GP a chosen MP3 changes only
  // -c:a and keeps the bit rate, channel and sample-rate options.
  ExpectCases({
      {"WAV with MP3 chosen", chosen("WAV", 4, -1), kBitRates + kDefaultCodecs + " -threads 4 -sn", "/v/a_(new).wav",
       " -vn"},
      {"AC3 with FLAC chosen", chosen("AC3", 3, -1), kBitRates + " -c:a flac -c:v libx264 -threads 4 -sn",
       "/v/a_(new).ac3", " -vn"},
      {"VCD with X264 chosen", chosen("VCD", -1, 3), kBitRates + " -target vcd -c:v libx264 -threads 4 -sn",
       "/v/a_(new)_auto_vcd.mpg"},
      // 15 pictures a second is no rate of either norm: the target's rate holds.
      {"VCD at a chosen 15 fps", chosen("VCD", -1, -1, 2), kBitRates + " -target vcd -sn", "/v/a_(new)_auto_vcd.mpg"},
      {"3GP with MP3 chosen", chosen("3GP", 4, -1),
       kBitRates + " -b:a 12.2k -ac 1 -ar 8000" + kDefaultCodecs + " -vf \"scale=128:96\" -threads 4 -sn",
       "/v/a_(new).3gp"},
  });
  // Where the library has an AMR encoder, 3GP sound takes it.
  TOptionSettings settings;
  // With libopencore_amrnb in the environment, 3GP's own audio codec becomes that encoder instead
  // of aac.
  settings.OutputFormat = FormatNamed("3GP");
  const std::string options = OutputOptions(settings, VideoSource(), WithEncoders({"libopencore_amrnb"})).Options;
  EXPECT_NE(options.find(" -c:a libopencore_amrnb -c:v libx264 "), std::string::npos) << options;
}

TEST(AppBuilderOptionTests, OddPictureSizesBecomeTheNearestEvenSizeWithTheAspectRatioKept) {
  struct SizeCase {
    const char* name;
    int width, height;
    std::function<void(TOptionSettings&)> change;
    // The expected text of FrameSizeChange; empty when the size is left as it is.
    std::string note;  // empty: the size stays
    std::string chain;
  };
  // Worked example: 405 becomes 404, and 720·404/405 ≈ 718.2 gives 718, which keeps the 16:9
  // shape. Likewise 175x143 becomes 176x144.
  const SizeCase cases[] = {
      {"720x405 MPEG-2 recording", 720, 405, nullptr, "720x405 -> 718x404", "scale=718:404"},
      {"odd width", 321, 240, nullptr, "321x240 -> 320x240", "scale=320:240"},
      {"both odd", 175, 143, nullptr, "175x143 -> 176x144", "scale=176:144"},
      {"even stays", 640, 480, nullptr, "", ""},
      {"a cut pixel column", 640, 480,
       [](TOptionSettings& s) {
         s.Crop = true;
         // Cutting one column leaves 639, so the crop is followed by a scale to 638.
         s.CropLeft = "1";
       },
       "639x480 -> 638x480", "crop=639:480:1:0,scale=638:480"},
      {"a chosen size sets the size", 720, 405, [](TOptionSettings& s) { s.FrameSize = 7; }, "", "scale=640:480"},
      {"sound formats take no picture", 720, 405, [](TOptionSettings& s) { s.OutputFormat = FormatNamed("WAV"); }, "",
       ""},
      {"disc norms set their own size", 720, 405, [](TOptionSettings& s) { s.OutputFormat = FormatNamed("VCD"); }, "",
       ""},
  };
  // A chosen frame size, a sound format or a disc target gives no note, because the even-size rule
  // does not apply there.
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TOptionSettings settings;
    if (c.change) c.change(settings);
    TSourceFacts source = VideoSource();
    source.Width = c.width;
    source.Height = c.height;
    EXPECT_EQ(FrameSizeChange(settings, source), c.note);
    const std::string options = OutputOptions(settings, source, FourProcessors()).Options;
    // An empty chain means no -vf option at all, not an empty one.
    if (c.chain.empty())
      EXPECT_EQ(options.find("-vf"), std::string::npos) << options;
    else
      EXPECT_NE(options.find(" -vf \"" + c.chain + "\""), std::string::npos) << options;
  }
}

// Names handed to other tasks (TakenNames) are skipped even when overwriting. A file on disk is
// skipped only when not overwriting.
TEST(AppBuilderOptionTests, NamesGivenToOtherTasksAreTakenWhateverOverwriteSays) {
  TempDir dir;
  TSourceFacts source = VideoSource();
  source.FileName = dir.file("hello.avi");
  struct NameCase {
    const char* name;
    bool overwrite;
    std::vector<std::string> taken;
    bool on_disk;
    std::string expected;
  };
  // In the last row the base name exists on disk and _(new_1) is taken, so numbering goes on to
  // _(new_2).
  const NameCase cases[] = {
      {"free", true, {}, false, "hello_(new).mp4"},
      {"given to hello.mp4's task", true, {dir.file("hello_(new).mp4")}, false, "hello_(new_1).mp4"},
      {"given twice", true, {dir.file("hello_(new).mp4"), dir.file("hello_(new_1).mp4")}, false, "hello_(new_2).mp4"},
      {"another name given", true, {dir.file("other_(new).mp4")}, false, "hello_(new).mp4"},
      {"on disk and overwriting", true, {}, true, "hello_(new).mp4"},
      {"on disk, not overwriting, the next one given",
       false,
       {dir.file("hello_(new_1).mp4")},
       true,
       "hello_(new_2).mp4"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case removes the base output first, so only the cases that ask for a file on disk see
    // one.
    std::filesystem::remove(dir.file("hello_(new).mp4"));
    if (c.on_disk) TouchFile(dir.file("hello_(new).mp4"));
    TOptionSettings settings;
    settings.Overwrite = c.overwrite;
    settings.TakenNames = c.taken;
    EXPECT_EQ(OutputOptions(settings, source, FourProcessors()).FileName, dir.file(c.expected));
  }
}

TEST(AppBuilderOptionTests, FlvAndSwfOnlyKeepTheSampleRatesTheyCarry) {
  auto rate = [](std::string_view format, int position) {
    return [format, position](TOptionSettings& s, TSourceFacts&) {
      s.OutputFormat = FormatNamed(format);
      // Positions 1, 2 and 3 stand for 8000, 11025 and 22050, going by the case names and the
      // rates written out. FLV and SWF turn 8000 into 44100, and MP4 keeps it.
      s.AudioSampleRate = position;
    };
  };
  auto options = [](const char* rate) { return kBitRates + " -ar " + rate + kDefaultCodecs + " -threads 4 -sn"; };
  ExpectCases({
      {"FLV 8000 becomes 44100", rate("FLV", 1), options("44100"), "/v/a_(new).flv"},
      {"FLV 22050 stays", rate("FLV", 3), options("22050"), "/v/a_(new).flv"},
      {"SWF 8000 becomes 44100", rate("SWF", 1), options("44100"), "/v/a_(new).swf"},
      {"SWF 11025 stays", rate("SWF", 2), options("11025"), "/v/a_(new).swf"},
      {"MP4 8000 stays", rate("MP4", 1), options("8000")},
  });
}

TEST(AppBuilderOptionTests, AacRuleTakesTheBestEncoderTheLibraryHas) {
  TOptionSettings settings;
  settings.OutputFormat = FormatNamed("PSP");
  // Returns the text from "-c:a " up to " -c:v", so it holds the encoder and any strictness
  // option.
  auto audio_of = [&](std::set<std::string> encoders) {
    std::string options = OutputOptions(settings, VideoSource(), WithEncoders(std::move(encoders))).Options;
    size_t at = options.find("-c:a ");
    return options.substr(at, options.find(" -c:v") - at);
  };
  // With no encoder listed, the built-in aac is used and needs -astrict experimental. libfaac and
  // libfdk_aac each win over libvo_aacenc, and libfdk_aac also wins over libaacplus.
  EXPECT_EQ(audio_of({}), "-c:a aac -astrict experimental");
  EXPECT_EQ(audio_of({"libvo_aacenc", "libfaac"}), "-c:a libfaac");
  EXPECT_EQ(audio_of({"libvo_aacenc", "libfdk_aac", "libaacplus"}), "-c:a libfdk_aac");
  EXPECT_EQ(audio_of({"libvo_aacenc"}), "-c:a libvo_aacenc");

  // Before the codec library is loaded, only the built-in encoder is assumed.
  if (!mevolt::GlobalLoader().Loaded(mevolt::avCodec)) {
    std::string options = OutputOptions(settings, VideoSource()).Options;
    EXPECT_NE(options.find(" -c:a aac -astrict experimental "), std::string::npos) << options;
  }
}

TEST(AppBuilderOptionTests, SettingsBecomeOptionsInTheirOrder) {
  ExpectCases({
      {"every optional audio and video setting",
       [](TOptionSettings& s, TSourceFacts&) {
         // Every one of these lands in the order bit rates, -vol, -aspect, -ac, -ar, -r, and then
         // the codecs.
         s.AudioVolume = true;
         s.AudioVolumeText = "512";
         // Position 2 gives 16:9, sample-rate position 4 gives 44100, and frame-rate position 4
         // gives 30.
         s.AspectRatio = 2;
         s.AudioChannels = 2;
         s.AudioSampleRate = 4;
         s.FrameRate = 4;
         s.VideoBitRate = "1205";
         s.AudioBitRate = "96";
       },
       " -b:a 96k -b:v 1205k -vol 512 -aspect 16:9 -ac 2 -ar 44100 -r 30" + kDefaultCodecs + " -threads 4 -sn"},
      {"mono", [](TOptionSettings& s, TSourceFacts&) { s.AudioChannels = 1; },
       kBitRates + " -ac 1" + kDefaultCodecs + " -threads 4 -sn"},
      {"codecs left to the container",
       [](TOptionSettings& s, TSourceFacts&) {
         // Position 0 for both codecs writes no -c option at all, and -threads goes with them.
         s.AudioCodec = 0;
         s.VideoCodec = 0;
       },
       kBitRates + " -sn"},
      {"AAC is experimental", [](TOptionSettings& s, TSourceFacts&) { s.AudioCodec = 1; },
       kBitRates + " -c:a aac -astrict experimental -c:v libx264 -threads 4 -sn"},
      {"AC3", [](TOptionSettings& s, TSourceFacts&) { s.AudioCodec = 2; },
       kBitRates + " -c:a ac3 -c:v libx264 -threads 4 -sn"},
      {"FLAC", [](TOptionSettings& s, TSourceFacts&) { s.AudioCodec = 3; },
       kBitRates + " -c:a flac -c:v libx264 -threads 4 -sn"},
      {"XviD", [](TOptionSettings& s, TSourceFacts&) { s.VideoCodec = 2; },
       kBitRates + " -c:a libmp3lame -c:v libxvid -sn"},
      {"QSV", [](TOptionSettings& s, TSourceFacts&) { s.VideoCodec = 4; },
       kBitRates + " -c:a libmp3lame -c:v h264_qsv -sn"},
      {"DivX without a frame rate", [](TOptionSettings& s, TSourceFacts&) { s.VideoCodec = 1; },
       kBitRates + " -c:a libmp3lame -c:v mpeg4 -tag:v DIVX -vstrict unofficial -r 15000/1001 -sn"},
      {"DivX with a frame rate",
       [](TOptionSettings& s, TSourceFacts&) {
         // XviD, QSV and DivX outputs carry no -threads. DivX without a frame rate adds -r
         // 15000/1001 after its tag, while a chosen rate of 15 stays in the settings' place and
         // adds no second -r.
         s.VideoCodec = 1;
         s.FrameRate = 2;
       },
       kBitRates + " -r 15 -c:a libmp3lame -c:v mpeg4 -tag:v DIVX -vstrict unofficial -sn"},
      {"forced input format", [](TOptionSettings&, TSourceFacts& f) { f.ForceFormat = "mpegts"; },
       kBitRates + kDefaultCodecs + " -threads 4 -sn", "/v/a_(new).mp4", " -f mpegts"},
  });
}

TEST(AppBuilderOptionTests, VideoFilterChainFollowsTheSettings) {
  ExpectCases({
      {"frame size from the list", [](TOptionSettings& s, TSourceFacts&) { s.FrameSize = 3; },
       OptionsWithChain("scale=352:288")},
      {"frame size entry without a blank is taken whole",
       [](TOptionSettings& s, TSourceFacts&) {
         // The chosen entry holds no blank, so the whole "720x576" is read as the size.
         s.FrameSizeItems = {"Auto - Original", "720x576"};
         s.FrameSize = 1;
       },
       OptionsWithChain("scale=720:576")},
      {"crop",
       [](TOptionSettings& s, TSourceFacts&) {
         s.Crop = true;
         // Worked crop: 640−30−40 = 570 wide and 480−10−20 = 450 high, starting at x 30, y 10.
         s.CropTop = "10", s.CropBottom = "20", s.CropLeft = "30", s.CropRight = "40";
       },
       OptionsWithChain("crop=570:450:30:10")},
      {"crop of nothing and unreadable amounts",
       [](TOptionSettings& s, TSourceFacts&) {
         s.Crop = true;
         // Unreadable, empty, negative and zero amounts all count as zero, so nothing is cropped
         // and no -vf appears.
         s.CropTop = "abc", s.CropBottom = "-4", s.CropLeft = "", s.CropRight = "0";
       },
       kBitRates + kDefaultCodecs + " -threads 4 -sn"},
      {"pad 3 and -3 become 2 and -2",
       [](TOptionSettings& s, TSourceFacts&) {
         s.Pad = true;
         // Pad amounts are made even toward zero, so 3 becomes 2 and −3 becomes −2. The height
         // stays 480+2−2 and the picture moves down by 2.
         s.PadTop = "3", s.PadBottom = "-3", s.PadLeft = "0", s.PadRight = "0";
       },
       OptionsWithChain("pad=640:480:0:2:blue")},
      {"absurd amounts give a size the filter refuses, not an overflow",
       [](TOptionSettings& s, TSourceFacts&) {
         s.Crop = s.Pad = true;
         s.CropLeft = s.CropRight = "2147483647";
         // Widths are worked out wide enough to hold the sums. 640−2·2147483647 = −4294966654;
         // 2147483647 rounds down to 2147483646; −4294966654 + 2·2147483646 = 638.
         s.PadLeft = s.PadRight = "2147483647";
       },
       OptionsWithChain("crop=-4294966654:480:2147483647:0,pad=638:480:2147483646:0:blue")},
      {"pad that is nothing after rounding",
       [](TOptionSettings& s, TSourceFacts&) {
         s.Pad = true;
         s.PadTop = "1", s.PadBottom = "-3", s.PadLeft = "-1", s.PadRight = "0";
       },
       kBitRates + kDefaultCodecs + " -threads 4 -sn"},
      {"pad after crop, then scale",
       [](TOptionSettings& s, TSourceFacts&) {
         s.Crop = true;
         s.CropTop = "10", s.CropBottom = "20", s.CropLeft = "30", s.CropRight = "40";
         s.Pad = true;
         s.PadTop = " 8 ", s.PadBottom = "8", s.PadLeft = "5", s.PadRight = "+6";
         // Worked: crop 570x450; pad " 8 " trims to 8, 5 rounds down to 4, and "+6" reads as 6.
         // That gives 570+4+6 = 580 by 450+8+8 = 466 at x 4, y 8. The chosen size 6 then scales to
         // 320:240.
         s.FrameSize = 6;
       },
       OptionsWithChain("crop=570:450:30:10,pad=580:466:4:8:blue,scale=320:240")},
      {"pad ignores a crop box that is not ticked",
       [](TOptionSettings& s, TSourceFacts&) {
         // Crop amounts are ignored while Crop is off, so the pad works on the full 640x480 and
         // gives a width of 644.
         s.CropTop = "10";
         s.Pad = true;
         s.PadLeft = "4";
       },
       OptionsWithChain("pad=644:480:4:0:blue")},
      {"flips, deinterlace and negate in their order",
       [](TOptionSettings& s, TSourceFacts&) { s.Negate = s.Deinterlace = s.HoriFlip = s.VertFlip = true; },
       OptionsWithChain("vflip,hflip,yadif,negate")},
      {"rotate by the default angle", [](TOptionSettings& s, TSourceFacts&) { s.Rotate = true; },
       OptionsWithChain("rotate=0.785398163397448")},
      {"rotate by a trimmed angle",
       [](TOptionSettings& s, TSourceFacts&) {
         s.Rotate = true;
         // The blanks are trimmed and 90 degrees is written in radians, π/2, to 15 significant
         // digits.
         s.RotateText = " 90 ";
       },
       OptionsWithChain("rotate=1.5707963267949")},
      {"rotate by an unreadable angle takes 45",
       [](TOptionSettings& s, TSourceFacts&) {
         s.Rotate = true;
         s.RotateText = "ninety";
       },
       OptionsWithChain("rotate=0.785398163397448")},
      {"brightness -100 and hue 100",
       [](TOptionSettings& s, TSourceFacts&) {
         s.Brightness = s.Hue = true;
         s.BrightnessLevel = -100;
         // Worked: brightness −100 gives b=−10, one tenth of the level. Hue 100 gives H=π, so a
         // hue of −50 gives −π/2.
         s.HueLevel = 100;
       },
       OptionsWithChain("hue=b=-10:H=3.14159265358979")},
      {"saturation at its default", [](TOptionSettings& s, TSourceFacts&) { s.Saturation = true; },
       OptionsWithChain("hue=s=1")},
      {"every colour setting",
       [](TOptionSettings& s, TSourceFacts&) {
         s.Brightness = s.Saturation = s.Hue = true;
         s.BrightnessLevel = 15;
         s.SaturationLevel = -5;
         // All three colour settings share one hue filter in the order b, s, H. Saturation −5
         // gives s=−0.5.
         s.HueLevel = -50;
       },
       OptionsWithChain("hue=b=1.5:s=-0.5:H=-1.5707963267949")},
      {"a source without video keeps only what needs no picture size",
       [](TOptionSettings& s, TSourceFacts& f) {
         f.HasVideo = false;
         f.Width = f.Height = 0;
         s.Crop = s.Pad = true;
         s.CropTop = s.PadTop = "10";
         s.FrameSize = 3;
         // Crop, pad and scale need a picture size and are dropped. The flip, the rotation and the
         // hue filter stay, with the hue at its default of H=0.
         s.HoriFlip = s.Rotate = s.Hue = true;
       },
       OptionsWithChain("hflip,rotate=0.785398163397448,hue=H=0")},
  });
}

TEST(AppBuilderOptionTests, WaterMarkIsLaidOverThePicture) {
  TempDir dir;
  const std::string logo = dir.file("logo.png");
  TouchFile(logo);
  const std::string odd = dir.file("a:b,c'd[1];\"q\".png");
  TouchFile(odd);
  // The overlay puts the picture 10 pixels in from the right edge and 10 pixels down from the top.
  const std::string overlay = "[watermark] overlay=main_w-overlay_w-10:10 [out]";
  auto mark = [](std::string file, bool flip) {
    return [file, flip](TOptionSettings& s, TSourceFacts&) {
      s.WaterMark = true;
      s.WaterMarkFile = file;
      s.HoriFlip = flip;
    };
  };
  // The watermark is read by a movie source labelled [watermark]. When other filters run, their
  // output is labelled [main] and fed to the overlay. A missing file or an unticked box adds
  // nothing.
  ExpectCases({
      {"alone", mark(logo, false), OptionsWithChain("movie=" + logo + " [watermark]; [in] " + overlay)},
      {"after the chain", mark(logo, true),
       OptionsWithChain("movie=" + logo + " [watermark]; [in] hflip [main]; [main] " + overlay)},
      {"a missing picture adds nothing", mark(dir.file("gone.png"), true), OptionsWithChain("hflip")},
      {"a missing picture alone adds no -vf", mark(dir.file("gone.png"), false),
       kBitRates + kDefaultCodecs + " -threads 4 -sn"},
      {"a box that is not ticked adds nothing", [&](TOptionSettings& s, TSourceFacts&) { s.WaterMarkFile = logo; },
       kBitRates + kDefaultCodecs + " -threads 4 -sn"},
      // Characters that mean something to the filter graph are escaped twice
      // (the filter's own arguments, then the graph); a double quote is
      // escaped for the option-string tokenizer.
      {"a name with special characters", mark(odd, false),
       OptionsWithChain("movie=" + dir.path().string() +
                        "/a\\\\:b\\,c\\\\\\'d\\[1\\]\\;\\\"q\\\".png [watermark]; [in] " + overlay)},
      {"a source without video still gets it",
       [&](TOptionSettings& s, TSourceFacts& f) {
         // The watermark does not depend on the source's picture size, so it is kept even without
         // video.
         f.HasVideo = false;
         s.WaterMark = true;
         s.WaterMarkFile = logo;
       },
       OptionsWithChain("movie=" + logo + " [watermark]; [in] " + overlay)},
  });
}

// The graph goes through the option-string tokenizer and then the codec
// library's graph parser, whose "movie" source opens the picture: a name that
// was escaped wrongly fails to open.
TEST(AppBuilderOptionTests, WaterMarkWithAnOddNameOpensInTheFilterGraph) {
  // Needs the real codec libraries, since the graph is parsed by their own filter parser.
  mevolt::test::RequireLibraries();
  TempDir dir;
  // Besides the characters of the earlier test, this name also holds a blank, an equals sign and a
  // backslash.
  const std::string logo = dir.file("a:b,c'd[1]; \"q\" =\\x.png");
  QImage picture(8, 8, QImage::Format_ARGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString(logo), "PNG"));

  TOptionSettings settings;
  settings.WaterMark = settings.HoriFlip = true;
  settings.WaterMarkFile = logo;
  // The tokens come out as a command line would give them, with the quotes removed, so the value
  // of -vf is the next token.
  std::vector<std::string> tokens = mevolt::SplitOptionString(OutputOptions(settings, VideoSource()).Options);
  auto vf = std::find(tokens.begin(), tokens.end(), "-vf");
  ASSERT_TRUE(vf != tokens.end() && vf + 1 != tokens.end());
  const std::string graph_text = *(vf + 1);
  // The comparison starts at " [watermark];" so that it does not depend on how the temporary
  // folder's path is escaped.
  EXPECT_EQ(graph_text.substr(graph_text.find(" [watermark];")),
            " [watermark]; [in] hflip [main]; [main] [watermark] overlay=main_w-overlay_w-10:10 [out]");

  lav::FilterGraphPtr graph(lav::avfilter_graph_alloc());
  AVFilterInOut* inputs = nullptr;
  AVFilterInOut* outputs = nullptr;
  // The lists of unlinked pads are freed before the result is checked, so a failed expectation
  // does not leak them.
  int ret = lav::avfilter_graph_parse2(graph.get(), graph_text.c_str(), &inputs, &outputs);
  lav::avfilter_inout_free(&inputs);
  lav::avfilter_inout_free(&outputs);
  EXPECT_GE(ret, 0) << graph_text;
  EXPECT_EQ(graph->nb_filters, 3u) << "movie, hflip and overlay";
}

TEST(AppBuilderOptionTests, ExistingOutputsGetNumberedNamesUnlessOverwriting) {
  TempDir dir;
  TSourceFacts source = VideoSource();
  source.FileName = dir.file("clip.avi");
  TouchFile(dir.file("clip_(new).mp4"));
  TouchFile(dir.file("clip_(new_1).mp4"));

  // By default an existing file is never the output.
  TOptionSettings settings;
  // Both the base name and _(new_1) exist, so the next free number, _(new_2), is taken.
  EXPECT_EQ(OutputOptions(settings, source, FourProcessors()).FileName, dir.file("clip_(new_2).mp4"));
  settings.Overwrite = true;
  EXPECT_EQ(OutputOptions(settings, source, FourProcessors()).FileName, dir.file("clip_(new).mp4"));
  settings.Overwrite = false;
  EXPECT_EQ(OutputOptions(settings, source, FourProcessors()).FileName, dir.file("clip_(new_2).mp4"));
  settings.OutputFormat = FormatNamed("PSP");
  // The format's suffix stays after the parenthesis, so numbering gives clip_(new_1)_psp.mp4.
  EXPECT_EQ(OutputOptions(settings, source, FourProcessors()).FileName, dir.file("clip_(new)_psp.mp4"));
  TouchFile(dir.file("clip_(new)_psp.mp4"));
  EXPECT_EQ(OutputOptions(settings, source, FourProcessors()).FileName, dir.file("clip_(new_1)_psp.mp4"));
}

TEST(AppBuilderOptionTests, OutputFolderTakesTheSourceName) {
  // A trailing delimiter on the folder is optional. The placeholder keeps the output next to the
  // source.
  ExpectCases({
      {"chosen folder", [](TOptionSettings& s, TSourceFacts&) { s.OutPath = "/out/"; },
       kBitRates + kDefaultCodecs + " -threads 4 -sn", "/out/a_(new).mp4"},
      {"chosen folder without a trailing delimiter", [](TOptionSettings& s, TSourceFacts&) { s.OutPath = "/out"; },
       kBitRates + kDefaultCodecs + " -threads 4 -sn", "/out/a_(new).mp4"},
      {"placeholder", [](TOptionSettings& s, TSourceFacts&) { s.OutPath = std::string(kOutPathPlaceholder); },
       kBitRates + kDefaultCodecs + " -threads 4 -sn"},
      {"dots in the folder, none in the name", [](TOptionSettings&, TSourceFacts& f) { f.FileName = "/v.d/clip"; },
       kBitRates + kDefaultCodecs + " -threads 4 -sn", "/v.d/clip_(new).mp4"},
      {"two extensions lose only the last",
       [](TOptionSettings& s, TSourceFacts& f) {
         // Only the last extension is dropped, and a dot in a folder name is not taken as one.
         f.FileName = "/v/a.b.mkv";
         s.OutPath = "/out/";
       },
       kBitRates + kDefaultCodecs + " -threads 4 -sn", "/out/a.b_(new).mp4"},
  });
}

TEST(AppBuilderOptionTests, ClipMarksBecomeStartAndLength) {
  // Times are in microseconds, so 1500000 is written as 1.5 seconds.
  auto clip = [](bool enabled, int64_t start, int64_t end, int64_t first) {
    return [=](TOptionSettings& s, TSourceFacts&) {
      s.CutClipEnabled = enabled;
      s.CutClip = true;
      s.StartTime = start;
      s.EndTime = end;
      s.FirstPTS = first;
    };
  };
  // The largest int64 value stands for a first picture time that is not known.
  const int64_t none = std::numeric_limits<int64_t>::max();
  const std::string rest = kDefaultCodecs + " -threads 4 -sn";
  // The start goes to the input as -ss and the length, end − start = 2.5, to the output as -t. A
  // first picture 33333 µs before zero moves the start to 1.533333, while one after zero leaves
  // it. A disabled box, an end before the start, or an unset end adds neither option.
  ExpectCases({
      {"clip", clip(true, 1500000, 4000000, none), kBitRates + " -t 2.5" + rest, "/v/a_(new).mp4", " -ss 1.5"},
      {"pictures starting before zero shift the start", clip(true, 1500000, 4000000, -33333),
       kBitRates + " -t 2.5" + rest, "/v/a_(new).mp4", " -ss 1.533333"},
      {"pictures starting after zero leave the start", clip(true, 1500000, 4000000, 40000),
       kBitRates + " -t 2.5" + rest, "/v/a_(new).mp4", " -ss 1.5"},
      {"box not enabled", clip(false, 1500000, 4000000, none), kBitRates + rest},
      {"end before start", clip(true, 4000000, 1500000, none), kBitRates + rest},
      {"end not set", clip(true, 1500000, std::numeric_limits<int64_t>::min(), none), kBitRates + rest},
  });
}

TEST(AppBuilderOptionTests, HookBoxesSetTheFlagsAndSixteenBitSamples) {
  auto hooks = [](std::string_view format, int audio_codec) {
    return [=](TOptionSettings& s, TSourceFacts&) {
      s.AudioHook = s.VideoInputHook = s.VideoOutputHook = true;
      s.OutputFormat = FormatNamed(format);
      s.AudioCodec = audio_codec;
    };
  };
  // Each row's options show which -sample_fmt, if any, is added: s16p with the MP3 encoder or an
  // MP3 output, s16 with libvo_aacenc, and none for the built-in aac in MP4.
  ExpectCases(
      {
          {"MP3 encoder", hooks("MP4", 4), kBitRates + kDefaultCodecs + " -threads 4 -sn -sample_fmt s16p"},
          {"AAC encoder in MP4", hooks("MP4", 1),
           kBitRates + " -c:a aac -astrict experimental -c:v libx264 -threads 4 -sn"},
          {"MP3 output whatever the encoder", hooks("MP3", 1),
           kBitRates + " -c:a aac -astrict experimental -c:v libx264 -threads 4 -sn -sample_fmt s16p", "/v/a_(new).mp3",
           " -vn"},
          {"PSP with the libvo_aacenc encoder", hooks("PSP", 4),
           kBitRates + " -f psp -ar 24000 -r 15000/1001 -c:a libvo_aacenc -c:v mpeg4 -vf \"scale=320:240\" -sn"
                       " -sample_fmt s16",
           "/v/a_(new)_psp.mp4"},
      },
      WithEncoders({"libvo_aacenc"}));

  TOptionSettings settings;
  settings.AudioHook = true;
  TOutputOptions output = OutputOptions(settings, VideoSource(), FourProcessors());
  // The audio box sets only the output-side audio hook and never the input one.
  EXPECT_TRUE(output.AudioOutputHook);
  EXPECT_FALSE(output.VideoInputHook || output.VideoOutputHook || output.AudioInputHook);
  settings.AudioHook = false;
  settings.VideoInputHook = settings.VideoOutputHook = true;
  output = OutputOptions(settings, VideoSource(), FourProcessors());
  EXPECT_FALSE(output.AudioOutputHook);
  EXPECT_TRUE(output.VideoInputHook && output.VideoOutputHook);
}

// Sets a German locale for the C library and for Qt while it lives.
class GermanLocale {
 public:
  // The old C locale name is copied at once, because the text setlocale returns can be overwritten
  // by later calls. Several German names are tried because installed locales differ between
  // systems.
  GermanLocale() : old_c_(std::setlocale(LC_ALL, nullptr)), old_qt_(QLocale()) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "de_DE@euro"})
      if (std::setlocale(LC_ALL, name)) {
        c_locale_set_ = true;
        break;
      }
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  }
  ~GermanLocale() {
    // Both locales are put back, so later tests see the ones they started with.
    std::setlocale(LC_ALL, old_c_.c_str());
    QLocale::setDefault(old_qt_);
  }
  bool CLocaleSet() const { return c_locale_set_; }

 private:
  std::string old_c_;
  QLocale old_qt_;
  bool c_locale_set_ = false;
};

TEST(AppBuilderOptionTests, NumbersUseADotWhateverTheLocale) {
  GermanLocale german;
  // This proves the C library really writes a comma, so the option text below shows it does not
  // follow the locale.
  if (german.CLocaleSet()) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1,5") << "the German locale should write a decimal comma";
  } else {
    std::printf("No German C locale on this machine; only the Qt locale is German.\n");
  }
  EXPECT_EQ(QLocale().toString(1.5), "1,5");

  ExpectCases({
      {"colours, rotation and clip marks",
       [](TOptionSettings& s, TSourceFacts&) {
         s.Brightness = s.Rotate = true;
         s.BrightnessLevel = 15;
         s.CutClipEnabled = s.CutClip = true;
         s.StartTime = 1500000;
         // Worked: 2750000 − 1500000 µs is written as -t 1.25, and brightness 15 as 1.5, each with
         // a dot.
         s.EndTime = 2750000;
       },
       kBitRates + " -t 1.25" + kDefaultCodecs + " -vf \"rotate=0.785398163397448,hue=b=1.5\" -threads 4 -sn",
       "/v/a_(new).mp4", " -ss 1.5"},
  });
}

// The figures a source tells, in bit/s (-1: not told), and the video bit
// rate in kbit/s it suggests (0: none, the field keeps its default).
TEST(AppBuilderOptionTests, OnlyAVideosOwnFiguresSuggestAVideoBitRate) {
  struct Case {
    const char* what;
    TBitRateFigures figures;
    int64_t kbps;
  };
  // The video stream's own figure wins over the container's. Without it, 900000 − 128000 = 772000
  // bit/s gives 772. Sound files, sources that tell nothing, and sound larger than the container
  // all give 0 rather than a negative rate.
  const Case cases[] = {
      {"the stream's own figure", {.HasVideo = true, .Video = 512000, .Container = 900000, .Audio = 128000}, 512},
      {"the container less the sound", {.HasVideo = true, .Container = 900000, .Audio = 128000}, 772},
      {"the container, sound not told", {.HasVideo = true, .Container = 900000}, 900},
      {"a sound file", {.HasVideo = false, .Container = 705600, .Audio = 705600}, 0},
      {"a sound file that tells nothing", {.HasVideo = false}, 0},
      {"a video that tells nothing", {.HasVideo = true}, 0},
      {"sound larger than the container", {.HasVideo = true, .Container = 96000, .Audio = 128000}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SuggestedVideoBitRate(c.figures), c.kbps) << c.what;
}

}  // namespace
}  // namespace quorvane
