// Handlers of the option table, as far as no opened file is involved; maps are
// checked against inputs made of bare streams.
#include "option_test_support.h"

#include <cstdlib>
#include <fstream>

#include "mevolt/runtime/errors.h"

namespace mevolt::test {
namespace {

// The engine, the option context `o` and the parse and lookup helpers used below all come from
// `EngineTest`.
class OptionHandlers : public EngineTest {};

TEST_F(OptionHandlers, BitRatesAndProfilesGoToTheCodecOptions) {
  TLogCapture log(llWarning);
  // The bare `-b` lands under `b:v` and `-ab` lands under `b:a`, while `b:a:0` keeps its own
  // specifier. A bare `-profile` goes to `profile:v`.
  ASSERT_EQ(ParseOutput(" -b 800k -ab 128k -b:a:0 96k -profile high -profile:a aac_low"), 0);
  EXPECT_EQ(CodecOpt("b:v"), "800k");
  EXPECT_EQ(CodecOpt("b:a"), "128k");
  EXPECT_EQ(CodecOpt("b:a:0"), "96k");
  EXPECT_EQ(CodecOpt("profile:v"), "high");
  EXPECT_EQ(CodecOpt("profile:a"), "aac_low");
  EXPECT_TRUE(log.Contains("Please use -b:a or -b:v, -b is ambiguous"));
  EXPECT_TRUE(log.Contains("Please use -profile:a or -profile:v, -profile is ambiguous"));
  // Lines are counted because `-ab` and `-b:a:0` are bit rates too. Only the unqualified `-b` may
  // warn, and only once.
  int warnings = 0;
  for (const std::string& line : log.Lines()) warnings += line.find("-b is ambiguous") != std::string::npos;
  EXPECT_EQ(warnings, 1) << "only -b warns";
}

TEST_F(OptionHandlers, ForwardingHandlersRewriteTheirOption) {
  // Each legacy option is rewritten as its stream-qualified form. For example, `-vcodec libx264`
  // becomes a `c_list` entry with specifier "v".
  ASSERT_EQ(ParseOutput(" -vcodec libx264 -acodec aac -scodec mov_text -dcodec copy -vframes 10 -aframes 20"
                        " -dframes 30 -vf hflip -af volume=2 -aq 4 -vtag xvid -atag mp4a -stag tx3g"
                        " -absf aac_adtstoasc -vbsf h264_mp4toannexb -qscale:v 3"),
            0);
  EXPECT_EQ(Items(o.c_list), (SV{{"v", "libx264"}, {"a", "aac"}, {"s", "mov_text"}, {"d", "copy"}}));
  std::vector<std::pair<std::string, int64_t>> frames{{"v", 10}, {"a", 20}, {"d", 30}};
  EXPECT_EQ(Items(o.frames_list), frames);
  EXPECT_EQ(Items(o.filter_list), (SV{{"v", "hflip"}, {"a", "volume=2"}}));
  EXPECT_EQ(Items(o.tag_list), (SV{{"v", "xvid"}, {"a", "mp4a"}, {"s", "tx3g"}}));
  // Entries keep command-line order: `-absf` came before `-vbsf`, so "a" comes first. Likewise
  // `-aq 4` precedes `-qscale:v 3` in `q_list`.
  EXPECT_EQ(Items(o.bsf_list), (SV{{"a", "aac_adtstoasc"}, {"v", "h264_mp4toannexb"}}));
  std::vector<std::pair<std::string, double>> q{{"a", 4}, {"v", 3}};
  EXPECT_EQ(Items(o.q_list), q);
}

TEST_F(OptionHandlers, AmbiguousQscaleMeansVideo) {
  TLogCapture log(llWarning);
  ASSERT_EQ(ParseOutput(" -qscale 5"), 0);
  std::vector<std::pair<std::string, double>> q{{"v", 5}};
  EXPECT_EQ(Items(o.q_list), q);
  EXPECT_TRUE(log.Contains("Please use -q:a or -q:v, -qscale is ambiguous"));
}

TEST_F(OptionHandlers, TimeStartAndLengthTakeSeconds) {
  // Given as seconds, written as microseconds into the file's start and length.
  ASSERT_EQ(ParseInput(" -TimeStart 12.5 -timelength 0.0000026"), 0);
  // 12.5 s times 1000000 gives 12500000 µs.
  EXPECT_EQ(o.ss, 12500000);
  // 0.0000026 s is 2.6 µs, which is stored as 3.
  EXPECT_EQ(o.t, 3);  // rounded to the nearest microsecond
  // `o` is reinitialised so the failing parse starts from a fresh context.
  engine->InitFileOptions(&o);
  // A decimal comma is refused with `EINVAL`. The message chains the value error, the option error
  // and the generic error text twice.
  EXPECT_EQ(ParseInput(" -TimeStart 1,5"), AVERROR(EINVAL));
  EXPECT_EQ(engine->LastErrMsg(),
            "\"1,5\" is not a valid floating point value\r\nFailed to set value \"1,5\" for option \"TimeStart\": "
            "Invalid argument / Invalid data found when processing input\r\n"
            "Invalid argument / Invalid data found when processing input");
}

TEST_F(OptionHandlers, TimecodeSetsMetadataAndGopTimecode) {
  ASSERT_EQ(ParseOutput(" -timecode 01:00:00:00"), 0);
  // A single `-timecode` fills two places: a metadata entry under specifier "g" and the
  // `gop_timecode` codec option.
  EXPECT_EQ(Items(o.metadata_list), (SV{{"g", "timecode=01:00:00:00"}}));
  EXPECT_EQ(CodecOpt("gop_timecode"), "01:00:00:00");
}

TEST_F(OptionHandlers, ChannelLayoutSetsLayoutAndChannelCount) {
  ASSERT_EQ(ParseOutput(" -channel_layout:a 5.1"), 0);
  // The layout is stored as the decimal text of its channel mask. Its channel count, 6, is added
  // to `ac_list` under the same specifier.
  EXPECT_EQ(CodecOpt("channel_layout:a"), std::to_string(AV_CH_LAYOUT_5POINT1_BACK));  // "5.1" names the back layout
  EXPECT_EQ(Items(o.ac_list), (IV{{"a", 6}}));
  engine->InitFileOptions(&o);
  EXPECT_EQ(ParseOutput(" -channel_layout nonsense"), AVERROR(EINVAL));
  EXPECT_EQ(engine->LastErrMsg().substr(0, 36), "Unknown channel layout: nonsense\r\nFa");
}

TEST_F(OptionHandlers, StreamIdStoresAndChecksItsRange) {
  ASSERT_EQ(ParseOutput(" -streamid 2:33 -streamid 0:7"), 0);
  // Each `index:value` writes slot index, and the list grows to the largest index plus one. Here
  // 2:33 and 0:7 give three slots: slot 0 = 7, slot 2 = 33, and untouched slot 1 = 0.
  EXPECT_EQ(o.streamid_list, (std::vector<int32_t>{7, 0, 33}));
  struct TCase {
    const char* arg;
    const char* message;
  } cases[] = {
      {"1024:1", "The value for \"streamid\" was \"1024\" which is not within 0 - 1023"},
      {"1:-5", "The value for \"streamid\" was \"-5\" which is not within 0 - 2147483647"},
      {"x:1", "Invalid value \"x:1\" for option \"streamid\", required syntax is \"index:value\""},
      {"3", "Invalid value \"3\" for option \"streamid\", required syntax is \"index:value\""},
  };
  // The index must lie in 0-1023 and the value in 0-2147483647. A missing colon or a non-numeric
  // index is a syntax error. Only the start of each message is compared.
  for (const TCase& c : cases) {
    EXPECT_EQ(Access::ApplyNamedOption(*engine, &o, "streamid", c.arg), AVERROR(EINVAL)) << c.arg;
    EXPECT_EQ(Access::Options(*engine).LastOptionErrorText.substr(0, std::string(c.message).size()), c.message);
  }
}

TEST_F(OptionHandlers, VsyncAcceptsNamesAndNumbers) {
  struct TCase {
    const char* text;
    int result;
    int method;
  } cases[] = {
      {" -vsync 1", 0, 1},           {" -vsync drop", 0, 255},     {" -vsync VFR", 0, 2},
      {" -vsync cfr -vsync 2", 0, 1},  // a number does not replace a chosen method
      {" -vsync 7", AVERROR(EINVAL), -1},
  };
  for (const TCase& c : cases) {
    // The sync method and `o` are reset for each case, so no case inherits the previous one. For
    // the failing case the method stays -1.
    Access::SetVideoSyncMethod(*engine, -1);
    engine->InitFileOptions(&o);
    EXPECT_EQ(ParseOutput(c.text), c.result) << c.text;
    // Names match regardless of case ("VFR" is accepted). Once a name has chosen a method, a later
    // number does not replace it: "cfr" then 2 still gives 1.
    EXPECT_EQ(Access::VideoSyncMethod(*engine), c.method) << c.text;
  }
  // This message comes from the last case, `-vsync 7`.
  EXPECT_EQ(Access::Options(*engine).LastOptionErrorText.substr(0, 42),
            "The value for \"vsync\" was \"7\" which is inv");
}

TEST_F(OptionHandlers, TargetWithNormPrefix) {
  // The "pal-" prefix fixes the norm, so every PAL DVD value is filled in: size, rate, codecs, bit
  // rate, GOP, mux rate and packet size.
  ASSERT_EQ(ParseOutput(" -target pal-dvd"), 0);
  EXPECT_EQ(o.f, "dvd");
  EXPECT_EQ(Items(o.s_list), (SV{{"", "720x576"}}));
  EXPECT_EQ(Items(o.r_list), (SV{{"", "25"}}));
  EXPECT_EQ(Items(o.c_list), (SV{{"v", "mpeg2video"}, {"a", "ac3"}}));
  EXPECT_EQ(Items(o.ar_list), (IV{{"", 48000}}));
  EXPECT_EQ(CodecOpt("b:v"), "6000000");
  EXPECT_EQ(CodecOpt("g"), "15");
  EXPECT_EQ(FormatOpt("muxrate"), "10080000");
  EXPECT_EQ(FormatOpt("packetsize"), "2048");
}

TEST_F(OptionHandlers, TargetKeepsExplicitLibraryOptions) {
  // Options set explicitly win over the target's values whether they come before or after
  // `-target`. The target's remaining values still apply.
  ASSERT_EQ(ParseOutput(" -target ntsc-vcd -b:v 2000k"), 0);
  EXPECT_EQ(CodecOpt("b:v"), "2000k");
  EXPECT_EQ(CodecOpt("maxrate:v"), "1150000");
  EXPECT_EQ(CodecOpt("g"), "18");
  EXPECT_EQ(Items(o.s_list), (SV{{"", "352x240"}}));
  EXPECT_EQ(Items(o.r_list), (SV{{"", "30000/1001"}}));
  EXPECT_FLOAT_EQ(o.muxpreload, 0.44f);
  engine->InitFileOptions(&o);
  ASSERT_EQ(ParseOutput(" -b:v 2000k -target pal-svcd"), 0);
  EXPECT_EQ(CodecOpt("b:v"), "2000k");
  EXPECT_EQ(Items(o.s_list), (SV{{"", "480x576"}}));
}

TEST_F(OptionHandlers, TargetPixelFormatsOfDv) {
  struct TCase {
    const char* target;
    const char* pix_fmt;
    const char* size;
  } cases[] = {
      {"pal-dv", "yuv420p", "720x576"},
      {"ntsc-dv", "yuv411p", "720x480"},
      {"film-dv50", "yuv422p", "720x480"},
  };
  for (const TCase& c : cases) {
    engine->InitFileOptions(&o);
    // A successful `target` reports 1 from `ApplyNamedOption`, unlike the 0 returned by
    // `ParseOutput`.
    ASSERT_EQ(Access::ApplyNamedOption(*engine, &o, "target", c.target), 1) << c.target;
    EXPECT_EQ(Items(o.pix_fmt_list), (SV{{"", c.pix_fmt}})) << c.target;
    EXPECT_EQ(Items(o.s_list), (SV{{"", c.size}})) << c.target;
    EXPECT_EQ(o.f, "dv");
  }
}

TEST_F(OptionHandlers, TargetNormComesFromTheInputsFrameRate) {
  TLogCapture log(llInfo);
  // Three inputs are scanned for a norm. The first has rates 0/0 and 0/1 and is skipped without
  // dividing by zero. The second runs at 15 fps, which fits no norm. The third's video stream sits
  // behind an audio stream, and its 30000/1001 decides NTSC.
  AVFormatContext* silent = AddFakeInput({AVMEDIA_TYPE_VIDEO});  // rate 0/0: passed over, no crash
  silent->streams[0]->avg_frame_rate = AVRational{0, 0};
  silent->streams[0]->r_frame_rate = AVRational{0, 1};
  AVFormatContext* other = AddFakeInput({AVMEDIA_TYPE_VIDEO});  // a rate of no norm: passed over
  other->streams[0]->avg_frame_rate = AVRational{15, 1};
  AVFormatContext* ntsc = AddFakeInput({AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO});
  ntsc->streams[1]->avg_frame_rate = AVRational{30000, 1001};
  ASSERT_EQ(Access::ApplyNamedOption(*engine, &o, "target", "dvd"), 1);
  EXPECT_TRUE(log.Contains("Assuming NTSC for target.")) << log.All();
  EXPECT_EQ(Items(o.s_list), (SV{{"", "720x480"}}));
  EXPECT_EQ(Items(o.r_list), (SV{{"", "30000/1001"}}));
}

TEST_F(OptionHandlers, TargetWithoutNormOrWithUnknownType) {
  // With no inputs and no prefix, no norm can be found, so the call throws rather than returning a
  // code. An unknown type after a valid prefix returns `EINVAL` instead.
  EXPECT_THROW(Access::ApplyNamedOption(*engine, &o, "target", "dvd"), FFmpegException);
  EXPECT_EQ(engine->LastErrMsg(),
            "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\nPlease prefix target with \"pal-\", "
            "\"ntsc-\" or \"film-\",\r\nor set a framerate with \"-r xxx\".");
  EXPECT_EQ(Access::ApplyNamedOption(*engine, &o, "target", "pal-laserdisc"), AVERROR(EINVAL));
  EXPECT_EQ(Access::Options(*engine).LastOptionErrorText.substr(0, 35), "Unknown target: pal-laserdisc\r\nFail");
}

TEST_F(OptionHandlers, MapSelectsStreamsOfAnInput) {
  AddFakeInput({AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE});
  TLogCapture log(llVerbose);
  // Trace of the maps: "0:v:0" maps stream 0 and syncs it to itself. "0:d?" matches nothing and
  // adds no entry. "0:1,0:0" maps stream 1 synced to 0:0. "[out]" adds a labelled entry. "0" adds
  // all three streams, each synced to itself. "-0:s" disables the subtitle entry rather than
  // adding one, which gives six entries.
  ASSERT_EQ(ParseOutput(" -map 0:v:0 -map 0:d? -map 0:1,0:0 -map [out] -map 0 -map -0:s"), 0);
  struct TExpect {
    int disabled, file, stream, sync_file, sync_stream;
    const char* label;
  } expected[] = {
      {0, 0, 0, 0, 0, ""}, {0, 0, 1, 0, 0, ""}, {0, 0, 0, 0, 0, "out"},
      {0, 0, 0, 0, 0, ""}, {0, 0, 1, 0, 1, ""}, {1, 0, 2, 0, 2, ""},
  };
  ASSERT_EQ(o.map_list.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); i++) {
    const TStreamMapEntry& m = o.map_list[i];
    const TExpect& e = expected[i];
    EXPECT_EQ(m.disabled, e.disabled) << i;
    EXPECT_EQ(m.stream_index, e.stream) << i;
    EXPECT_EQ(m.sync_stream_index, e.sync_stream) << i;
    EXPECT_EQ(m.file_index, e.file) << i;
    EXPECT_EQ(m.sync_file_index, e.sync_file) << i;
    EXPECT_EQ(m.linklabel, e.label) << i;
  }
  EXPECT_TRUE(log.Contains("Stream map \"0:d?\" matches no streams; ignoring.")) << log.All();
}

TEST_F(OptionHandlers, MapErrorsEndTheOpening) {
  AddFakeInput({AVMEDIA_TYPE_VIDEO});
  struct TCase {
    const char* arg;
    const char* message;
  } cases[] = {
      {"0:a", "Stream map \"0:a\" matches no streams.\r\nTo ignore this, add a trailing \"?\" to the map."},
      {"1", "Invalid input file index: 1."},
      {"0:1,5", "Invalid sync file index: 5."},
      {"0,0:a", "Sync stream specification in map 0,0:a does not match any streams."},
      {"[", "Invalid output link label: [."},
  };
  for (const TCase& c : cases) {
    // Map errors throw `FFmpegException` and leave the exact message in `LastErrMsg`.
    EXPECT_THROW(Access::ApplyNamedOption(*engine, &o, "map", c.arg), FFmpegException) << c.arg;
    EXPECT_EQ(engine->LastErrMsg(), c.message) << c.arg;
  }
}

TEST_F(OptionHandlers, MapChannelChecksTheAudioStream) {
  AddFakeInput({AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}, 2);
  ASSERT_EQ(ParseOutput(" -map_channel -1 -map_channel 0.1.0:0.1 -map_channel 0.1.1"), 0);
  ASSERT_EQ(o.map_channel_list.size(), 3u);
  // "-1" adds a mute entry in which every index is -1.
  const TChannelMapEntry& mute = o.map_channel_list[0];
  EXPECT_EQ(std::vector<int>({mute.file_idx, mute.stream_idx, mute.channel_idx, mute.ofile_idx, mute.ostream_idx}),
            std::vector<int>({-1, -1, -1, -1, -1}));
  const TChannelMapEntry& m = o.map_channel_list[1];
  EXPECT_EQ(std::vector<int>({m.file_idx, m.stream_idx, m.channel_idx, m.ofile_idx, m.ostream_idx}),
            std::vector<int>({0, 1, 0, 0, 1}));
  // Without the ":ofile.ostream" part, the output indexes stay -1.
  EXPECT_EQ(o.map_channel_list[2].ofile_idx, -1);

  // A "?" after the channel makes the map optional: a missing channel adds
  // nothing; a channel that is there maps as without it.
  for (const char* arg : {"0.1.9?", "0.1.9?:0.1"}) {
    // With a "?", a missing channel still succeeds but adds nothing, with or without an output
    // part.
    EXPECT_GE(Access::ApplyNamedOption(*engine, &o, "map_channel", arg), 0) << arg;
    EXPECT_EQ(o.map_channel_list.size(), 3u) << arg;
  }
  // When the optional channel exists, the entry is added exactly as it would be without the "?".
  ASSERT_GE(Access::ApplyNamedOption(*engine, &o, "map_channel", "0.1.1?:0.1"), 0);
  ASSERT_EQ(o.map_channel_list.size(), 4u);
  const TChannelMapEntry& optional = o.map_channel_list[3];
  EXPECT_EQ(std::vector<int>({optional.file_idx, optional.stream_idx, optional.channel_idx, optional.ofile_idx,
                              optional.ostream_idx}),
            std::vector<int>({0, 1, 1, 0, 1}));

  struct TCase {
    const char* arg;
    const char* message;
  } cases[] = {
      {"0.1.9", "mapchan: invalid audio channel #0.1.9"},
      // Only the channel may be missing: a wrong stream is an error all the same.
      {"0.5.0?", "mapchan: invalid input file stream index #0.5"},
      {"0.0.0", "mapchan: stream #0.0 is not an audio stream."},
      {"0.5.0", "mapchan: invalid input file stream index #0.5"},
      {"3.1.0", "mapchan: invalid input file index: 3"},
      {"junk", "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]"},
  };
  // Each invalid map throws; a "?" excuses only a missing channel, never a bad file, stream or
  // stream type.
  for (const TCase& c : cases) {
    EXPECT_THROW(Access::ApplyNamedOption(*engine, &o, "map_channel", c.arg), FFmpegException) << c.arg;
    EXPECT_EQ(engine->LastErrMsg(), c.message) << c.arg;
  }
}

TEST_F(OptionHandlers, ComplexGraphsAttachmentsAndFileNames) {
  TempDir dir;
  const std::string script = dir.file("graph.txt");
  // The script file holds the second graph, which `-filter_complex_script` reads from disk.
  std::ofstream(script) << "[0:v] hflip [out]";
  ASSERT_EQ(ParseOutput(" -filter_complex \"[0:v] scale=640:360 [v]\" -filter_complex_script " + script +
                        " -attach cover.jpg -sdp_file out.sdp -vstats_file stats.log"),
            0);
  // The graphs are numbered in the order given. Adding them also sets
  // `InputStreamPotentiallyAvailable` to 1.
  ASSERT_EQ(engine->Fnb_filtergraphs(), 2);
  EXPECT_EQ(Access::Filtergraphs(*engine)[0]->graph_desc, "[0:v] scale=640:360 [v]");
  EXPECT_EQ(Access::Filtergraphs(*engine)[1]->graph_desc, "[0:v] hflip [out]");
  EXPECT_EQ(Access::Filtergraphs(*engine)[1]->index, 1);
  EXPECT_EQ(Access::InputStreamPotentiallyAvailable(*engine), 1);
  EXPECT_EQ(o.attach_list, (std::vector<std::string>{"cover.jpg"}));
  EXPECT_EQ(Access::SdpFilename(*engine), "out.sdp");
  EXPECT_EQ(Access::VstatsFilename(*engine), "stats.log");

  engine->InitFileOptions(&o);
  // A script file that does not exist makes the option fail with `EINVAL`.
  EXPECT_EQ(ParseOutput(" -filter_complex_script " + dir.file("missing.txt")), AVERROR(EINVAL));
  engine->InitFileOptions(&o);
  // Without a file name, `-vstats` builds one from the clock. Only the "vstats_" prefix and the
  // length of the "vstats_hhnnss.log" pattern can be checked.
  ASSERT_EQ(ParseOutput(" -vstats"), 0);
  EXPECT_EQ(Access::VstatsFilename(*engine).substr(0, 7), "vstats_");
  EXPECT_EQ(Access::VstatsFilename(*engine).size(), std::string("vstats_hhnnss.log").size());
}

TEST_F(OptionHandlers, ProgressOpensItsOutput) {
  TempDir dir;
  ASSERT_EQ(ParseOutput(" -progress " + dir.file("progress.txt")), 0);
  ASSERT_NE(Access::ProgressAvio(*engine), nullptr);
  // Resetting the AVIO pointer closes the output, so the line is on disk before the file is read
  // back.
  lav::avio_printf(Access::ProgressAvio(*engine), "frame=1\n");
  Access::ProgressAvio(*engine).reset();  // closes the output
  std::ifstream in(dir.file("progress.txt"));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "frame=1");
  engine->InitFileOptions(&o);
  // A path inside a directory that does not exist makes the option fail with a negative result.
  EXPECT_LT(ParseOutput(" -progress " + dir.file("no/such/dir/p.txt")), 0);
  EXPECT_EQ(engine->LastErrMsg().substr(0, 28), "Failed to open progress URL ");
}

TEST_F(OptionHandlers, InformationalAndRemovedOptions) {
  TLogCapture log(llWarning);
  // These options are accepted. For `hide_banner` and `abort_on`, a warning says they are ignored.
  ASSERT_EQ(ParseOutput(" -hide_banner -version -abort_on empty_output"), 0);
  EXPECT_TRUE(log.Contains("options \"hide_banner\" not supported, ignore")) << log.All();
  EXPECT_TRUE(log.Contains("options \"abort_on\" not supported, ignore")) << log.All();
  struct TCase {
    const char* text;
    const char* message;
  } cases[] = {
      {" -report", "options \"report\" not supported"},
      {" -benchmark", "options \"benchmark\" not supported"},
      {" -sameq", "Option \"sameq\" was removed. If you are looking for an option to preserve the quality (which is "
                  "not what -sameq was for), use -qscale 0 or an equivalent quality factor option."},
      {" -max_alloc 12x", "Invalid max_alloc \"12x\"."},
      // A process-wide limit would break the other tasks of a batch.
      {" -max_alloc 200000", "-max_alloc limits every allocation of the whole process"},
      {" -cpuflags nonsense_flag", "Failed to parse cpu flags \"nonsense_flag\": "},
  };
  // Each of these options fails with a negative result. Only the start of each message is
  // compared, since some end with text from the library.
  for (const TCase& c : cases) {
    engine->InitFileOptions(&o);
    EXPECT_LT(ParseOutput(c.text), 0) << c.text;
    EXPECT_EQ(engine->LastErrMsg().substr(0, std::string(c.message).size()), c.message) << c.text;
  }
}

TEST_F(OptionHandlers, RecordingTimestampBecomesCreationTime) {
  // The POSIX zone "CST-8" means UTC+8, so 03:04:05Z is written as 11:04:05 with "+08:00".
  setenv("TZ", "CST-8", 1);
  tzset();
  TLogCapture log(llWarning);
  ASSERT_EQ(ParseOutput(" -timestamp 2020-01-02T03:04:05Z"), 0);
  EXPECT_EQ(Items(o.metadata_list), (SV{{"", "creation_time=2020-01-02 11:04:05 UTC+08:00"}}));
  EXPECT_TRUE(log.Contains("timestamp is deprecated, set the \"creation_time\" metadata tag instead."));
  unsetenv("TZ");
  tzset();
}

// Stores the value the option hands to `SetVideoHookBitsPixel`, so the test can read it back.
class TBitsRecorder : public TCustomFFmpeg {
 public:
  void SetVideoHookBitsPixel(int32_t AValue) override { Bits = AValue; }
  int32_t Bits = 0;
};

// A bare task is used without the fixture; its option table must be built before anything is
// parsed.
TEST(OptionHookBits, VideoHookBitsPixelReachesTheTask) {
  RequireLibraries();
  TBitsRecorder task;
  task.BuildOptionTable();
  TFileOptionContext o;
  task.InitFileOptions(&o);
  ASSERT_EQ(Access::ParseOptions(task, &o, " -VideoHookBitsPixel 24", ofOutput, "o.mp4", "output file", ""), 0);
  EXPECT_EQ(task.Bits, 24);
  task.InitFileOptions(&o);
  // A value that is not a number fails with `EINVAL` and leaves the earlier 24 untouched.
  EXPECT_EQ(Access::ParseOptions(task, &o, " -VideoHookBitsPixel deep", ofOutput, "o.mp4", "output file", ""),
            AVERROR(EINVAL));
  EXPECT_EQ(task.Bits, 24);
  task.ReleaseFileOptions(&o);
}

}  // namespace
}  // namespace mevolt::test
