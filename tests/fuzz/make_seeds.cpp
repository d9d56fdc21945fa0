// mevolt-fuzz-seeds FOLDER: writes the seed corpora of the fuzz targets into
// FOLDER/options (option texts the application and the tests really use) and
// FOLDER/media (tiny pictures and very short clips of the usual containers,
// made by the fixture generator), FOLDER/options.dict, the fuzzer's
// dictionary of option names from the engine's table and of the pieces of
// their values, and FOLDER/media.dict, the marks of the usual containers. The committed tests/fuzz/corpus was made with it; every file
// stays a few KB.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mevolt/engine/engine.h"
#include "support/fixture_generator.h"
#include "mevolt/runtime/loader.h"
#include "support/engine_test_access.h"

namespace fs = std::filesystem;
using namespace mevolt::test;

namespace {

// As the option builder of the application writes them, and as the option
// tests give them (valid and invalid ones).
const char* const kOptionTexts[] = {
    "-b:a 128k -b:v 800k -c:a libmp3lame -c:v libx264 -threads 2 -sn",
    "-b:a 128k -b:v 800k -f psp -ar 24000 -r 15000/1001 -c:a aac -astrict experimental",
    "-b:a 128k -vol 512 -aspect 16:9 -t 12.5 -sample_fmt s16p -y -nostats -vsync cfr",
    "-b:a 12.2k -ac 1 -ar 8000 -c:a libmp3lame -c:v libx264",
    "-c:v mpeg4 -tag:v DIVX -vstrict unofficial -r 15000/1001 -f avi",
    "-f webm -c:v libvpx -c:a libvorbis -vf \"scale=640:360,hflip\"",
    "-target pal-dvd",
    "-target ntsc-vcd -b:v 2000k",
    "-b:v 2000k -target pal-svcd",
    "-f avi -ss 12.5 -vn",
    "-ss 3.5 -t 1:30 -itsoffset 2 -re",
    "-TimeStart 12.5 -timelength 0.0000026",
    "-TimeStart 1,5",
    "-b 800k -ab 128k -b:a:0 96k -profile high -profile:a aac_low",
    "-vcodec libx264 -acodec aac -scodec mov_text -dcodec copy -vframes 10 -aframes 20 -dframes 30",
    "-vf hflip -af volume=2 -aq 4 -vtag xvid -atag mp4a -stag tx3g -absf aac_adtstoasc -vbsf h264_mp4toannexb",
    "-qscale 5",
    "-q:x 3",
    "-timecode 01:00:00:00",
    "-timestamp 2020-01-02T03:04:05Z",
    "-channel_layout:a 5.1",
    "-channel_layout nonsense",
    "-ar 0x10 -fs $100 -q:a 2.5 -t 1:30",
    "-ar 44100 -ar:a:1 22050 -frames:v 100 -q:a 4",
    "-c:a aac -c:a:0 flac -c:v:0 mpeg4 -acodec mp2",
    "-map 0:v:0 -map 0:d? -map 0:1,0:0 -map [out] -map 0 -map -0:s",
    "-map_channel -1 -map_channel 0.1.0:0.1 -map_channel 0.1.1",
    "-map_metadata 0:s:0 -map_chapters -1 -metadata title=\"A b\" -metadata:s:a:0 language=eng",
    "-streamid 2:33 -streamid 0:7",
    "-t 5 -c:v copy -map_chapters 1 -streamid 0:33",
    "-threads 2 -strict experimental -flags +global_header -flags +low_delay",
    "-noautorotate x -noaccurate_seek",
    "-shortest -disposition:a default -disposition:1 0",
    "-b:v 800k -foo 12 -c:a aac",
    "-b:v 800k foo -c:a aac",
    "-b:v 800k -vf \"",
    "-b:v 800k -c:v libx264 -loglevel debug",
    "-hide_banner -version -abort_on empty_output",
    "-Join -VideoHookBitsPixel 24 -VideoInputHook -hide_banner -b:v 800k",
    "-crf 30 -c:v libx265 -preset fast -x265-params keyint=25",
    "-pass 1 -passlogfile log -an -f null",
    "-filter_complex \"[0:v]split[a][b];[a]hflip[c]\" -map [c] -map [b]",
    "-af \"aresample=8000,volume=0.5\" -ac 2 -sample_fmt fltp",
    "-r 25 -s 320x240 -pix_fmt yuv420p -aspect 4:3 -g 12 -bf 2",
    "-f rawvideo -pix_fmt rgb24 -video_size 64x48 -framerate 10",
    "-f s16le -ar 8000 -ac 1 -fflags +genpts -analyzeduration 100000 -probesize 32",
    "-c copy -bsf:v h264_mp4toannexb -copyts -start_at_zero -max_muxing_queue_size 400",
    "-n -max_error_rate 0.5 -xerror -stats_period 0.5",
    "-to 2.5 -fpsmax 30 -force_key_frames expr:gte(t,n_forced*2)",
    "-intra_matrix 8,16,16,16 -rc_override 0,10,20/30,40,-5",
};


// Pieces of option values: stream specifiers, separators, units and numbers
// at the edges of their ranges.
const char* const kValuePieces[] = {
    ":v", ":a", ":s", ":d", ":t", ":v:0", ":a:1", ":0", ":p:1", ":m:language:eng", ":#0x100", ":i:3", ":u",
    "0:v:0", "[out]", "?", ",", "+", "=", ";", "\\", "\"", "'", "-1", "0", "1", "2147483648",
    "9223372036854775807", "-9223372036854775808", "1e308", "nan", "inf", "0x10", "1:30", "15000/1001",
    "16:9", "800k", "1M", "1G", "320x240", "hd720", "ntsc", "pal-dvd", "yuv420p", "s16", "5.1", "libx264",
    "aac", "copy", "null", "mp4", "expr:", "n_forced*2", "fast", "experimental",
};

// Marks and box names of the usual containers: the libraries are not
// instrumented, so the fuzzer cannot learn them from their comparisons.
const std::string kMediaPieces[] = {
    "ftyp", "moov", "mvhd", "trak", "tkhd", "mdia", "mdhd", "hdlr", "minf", "stbl", "stsd", "stts", "stsc",
    "stsz", "stco", "co64", "ctts", "stss", "edts", "elst", "mdat", "free", "udta", "avc1", "avcC", "mp4a",
    "esds", "isom", "RIFF", "AVI ", "LIST", "hdrl", "avih", "strl", "strh", "strf", "movi", "idx1", "WAVE",
    "fmt ", "data", "OggS", "vorbis", "fLaC", "ID3", "Xing", "FLV", "onMetaData", "\\x1a\\x45\\xdf\\xa3",
    "webm", "matroska", "\\x18\\x53\\x80\\x67", "\\x16\\x54\\xae\\x6b", "\\x1f\\x43\\xb6\\x75", "\\x00\\x00\\x01\\xba",
    "\\x00\\x00\\x01\\xb3", "\\x00\\x00\\x01\\xe0", "\\x00\\x00\\x01\\xc0", "\\x47\\x40\\x00\\x10", "\\x89PNG", "IHDR",
    "IDAT", "IEND", "\\xff\\xd8\\xff", "\\xff\\xd9", "BM", "\\xff\\xf1", "\\xff\\xfb", "\\xff\\xff\\xff\\xff",
    "\\x00\\x00\\x00\\x00", "\\x7f\\xff\\xff\\xff", "\\x80\\x00\\x00\\x00",
};

// One line of a libFuzzer dictionary.
std::string DictEntry(const std::string& AValue) {
  std::string line = "\"";
  for (char c : AValue) {
    if (c == '\\' || c == '"') line += '\\';
    line += c;
  }
  return line + "\"\n";
}

void WriteText(const fs::path& APath, const std::string& AText) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << AText;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: mevolt-fuzz-seeds FOLDER\n");
    return 2;
  }
  const fs::path options = fs::path(argv[1]) / "options";
  const fs::path media = fs::path(argv[1]) / "media";
  fs::create_directories(options);
  fs::create_directories(media);

  {
    std::ofstream dict(fs::path(argv[1]) / "options.dict", std::ios::binary | std::ios::trunc);
    if (!mevolt::GlobalLoader().Load(mevolt::EncoderLibraries)) {
      std::fprintf(stderr, "%s\n", mevolt::GlobalLoader().LastErrMsg().c_str());
      return 1;
    }
    mevolt::TCustomFFmpeg engine;
    engine.BuildOptionTable();
    for (const mevolt::TOptionDef& def : mevolt::TCustomFFmpegTestAccess::OptionTable(engine))
      if (def.name) dict << DictEntry(std::string("-") + def.name + " ");
    for (const char* piece : kValuePieces) dict << DictEntry(piece);
  }
  {
    // Already written with the dictionary's own escapes.
    std::ofstream dict(fs::path(argv[1]) / "media.dict", std::ios::binary | std::ios::trunc);
    for (const std::string& piece : kMediaPieces) dict << '"' << piece << "\"\n";
  }

  int n = 0;
  for (const char* text : kOptionTexts) {
    char name[32];
    std::snprintf(name, sizeof(name), "text-%02d", ++n);
    WriteText(options / name, text);
  }

  const VideoStreamSpec small{.width = 32, .height = 24, .frame_rate = {10, 1}, .gop = 3};
  const AudioStreamSpec quiet{.sample_rate = 8000, .channels = 1};
  const double clip = 0.3;
  const std::vector<FixtureSpec> clips = {
      {.path = "clip.mp4", .duration = clip, .video = {small}, .audio = {quiet}},
      {.path = "clip.mov", .duration = clip, .video = {small}},
      {.path = "clip.mkv", .duration = 1.2, .video = {small}, .subtitles = {{}}},
      {.path = "clip.flv", .duration = clip, .video = {small}},
      {.path = "clip.ts", .duration = 0.2, .video = {small}},
      {.path = "clip.avi", .duration = 0.2, .video = {small}, .audio = {quiet}},
      // A program stream, with the frame rate and audio rate its codecs allow.
      {.path = "clip.mpg", .duration = 0.2, .video = {{.width = 32, .height = 24, .gop = 3}},
       .audio = {{.sample_rate = 16000, .channels = 1}}},
      {.path = "clip.webm", .duration = clip, .video = {small}},
      {.path = "tone.wav", .duration = 0.1, .audio = {quiet}},
      {.path = "tone.mp3", .duration = clip, .audio = {quiet}},
      {.path = "tone.ogg", .duration = clip, .audio = {quiet}},
      {.path = "tone.flac", .duration = 0.1, .audio = {quiet}},
      {.path = "tone.m4a", .duration = clip, .audio = {quiet}},
  };
  int status = 0;
  for (FixtureSpec spec : clips) {
    spec.path = (media / spec.path).string();
    try {
      MakeFixture(spec);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", spec.path.c_str(), e.what());
      status = 1;
    }
  }
  for (const char* picture : {"picture.png", "picture.jpg", "picture.bmp"}) {
    try {
      MakePicture((media / picture).string(), 24, 16);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", picture, e.what());
      status = 1;
    }
  }
  return status;
}
