// Opening outputs: stream selection, maps, duration options, the checks that
// refuse an output, metadata, chapters, programs and attachments.
#include <fstream>

#include "engine_open/engine_open_support.h"
#include "engine_open/open_fixtures.h"

namespace mevolt::test {
namespace {

using OutputOpenTest = EngineOpenTest;

// Input 0 with 640x480 and 1280x720 video, mono and 5.1 audio.
void MakeTwoOfEach(const std::string& APath) {
  FixtureSpec spec{.path = APath, .duration = 0.5};
  spec.video = {{.width = 640, .height = 480}, {.width = 1280, .height = 720}};
  spec.audio = {{.channels = 1}, {.channels = 6}};
  MakeFixture(spec);
}

// The input has two video and two audio streams and no others, so automatic selection yields
// exactly one stream of each type.
TEST_F(OutputOpenTest, AutomaticSelectionTakesTheLargestPictureAndMostChannels) {
  MakeTwoOfEach(dir.file("in.mkv"));
  ASSERT_EQ(OpenInput(dir.file("in.mkv")), 0) << engine->LastErrMsg();
  ASSERT_EQ(OpenOutput(dir.file("out.mp4")), 0) << engine->LastErrMsg();

  ASSERT_EQ(engine->Fnb_output_streams(), 2);
  // Source index 1 is the second video, so the larger picture wins over the first one listed.
  EXPECT_EQ(Ost(0).source_index, 1);  // 1280x720
  EXPECT_EQ(Ost(1).source_index, 3);  // 5.1
  EXPECT_EQ(Ost(0).st->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(Ost(1).st->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
  // Selected streams are read and decoded; the others stay discarded.
  EXPECT_EQ(Ist(1).discard, 0);
  EXPECT_EQ(Ist(1).decoding_needed, 1);
  // Stream 0 was not selected, so it is marked discarded both in the engine record and on the
  // demuxer stream itself.
  EXPECT_EQ(Ist(0).discard, 1);
  EXPECT_EQ(Ist(0).st->discard, AVDISCARD_ALL);
  // The video output takes its timing from the input stream it was selected from.
  EXPECT_EQ(Ost(0).sync_ist, &Ist(1));
  EXPECT_EQ(Ost(0).encoding_needed, 1);
  // No packet has been muxed yet, no frame limit was given, and stream-copy start handling is left
  // at its unset value.
  EXPECT_EQ(Ost(0).last_mux_dts, AV_NOPTS_VALUE);
  EXPECT_EQ(Ost(0).max_frames, INT64_MAX);
  EXPECT_EQ(Ost(0).copy_prior_start, -1);
  EXPECT_EQ(Ost(0).is_filter_codec_opts, 1);
  // Without -vf or -af each output gets a pass-through filter of its own media type.
  EXPECT_EQ(Ost(0).avfilter, "null");
  EXPECT_EQ(Ost(1).avfilter, "anull");
  // The file is created when the run starts, not when the output is opened.
  EXPECT_FALSE(Exists(dir.file("out.mp4")));
}

TEST_F(OutputOpenTest, DisableOptionsLeaveOutTheirStreams) {
  // One stream of each type, so the disable options can be seen removing exactly one type each.
  FixtureSpec spec{.path = dir.file("in.mkv"), .duration = 1.0};
  spec.video = {{}};
  spec.audio = {{}};
  spec.subtitles = {{}};
  MakeFixture(spec);
  struct Case {
    std::string options;
    std::vector<AVMediaType> types;
  } cases[] = {
      {"", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}},
      {"-vn", {AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}},
      {"-an", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_SUBTITLE}},
      {"-sn", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}},
      {"-map 0 -vn", {AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}},
  };
  // Each case opens the input afresh and releases all records at the end, so every case starts
  // from input 0 and output 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(OpenInput(dir.file("in.mkv")), 0) << engine->LastErrMsg();
    ASSERT_EQ(OpenOutput(dir.file("out.mkv"), c.options), 0) << engine->LastErrMsg();
    std::vector<AVMediaType> types;
    // The list is read from the muxer context, so it shows the streams actually created, in their
    // order.
    for (unsigned i = 0; i < OutCtx()->nb_streams; i++) types.push_back(OutCtx()->streams[i]->codecpar->codec_type);
    EXPECT_EQ(types, c.types);
    engine->release_engine_records();
  }
}

TEST_F(OutputOpenTest, OptionalMapThatMatchesNothingIsOnlyLogged) {
  MakeVideoOnly(dir.file("v.mp4"), 0.5);
  ASSERT_EQ(OpenInput(dir.file("v.mp4")), 0);
  TOpenLogCapture log;
  // The trailing "?" makes the map optional: the missing audio is reported in the log and only the
  // video is mapped.
  ASSERT_EQ(OpenOutput(dir.file("out.mp4"), "-map 0:v:0 -map 0:a?"), 0) << engine->LastErrMsg();
  EXPECT_EQ(engine->Fnb_output_streams(), 1);
  EXPECT_EQ(Ost(0).source_index, 0);
  EXPECT_TRUE(log.Contains("Stream map \"0:a?\" matches no streams; ignoring."));
}

TEST_F(OutputOpenTest, MapThatMatchesNothingFailsWithItsHint) {
  MakeVideoOnly(dir.file("v.mp4"), 0.5);
  ASSERT_EQ(OpenInput(dir.file("v.mp4")), 0);
  // The message carries a CRLF break between the reason and the hint.
  EXPECT_EQ(RaisedBy([&] { OpenOutput(dir.file("out.mp4"), "-map 0:a"); }),
            "Stream map \"0:a\" matches no streams.\r\nTo ignore this, add a trailing \"?\" to the map.");
  // A refused output leaves no output record and creates no file.
  EXPECT_EQ(engine->Fnb_output_files(), 0);
  EXPECT_FALSE(Exists(dir.file("out.mp4")));
}

TEST_F(OutputOpenTest, MapsCreateStreamsInTheirOrder) {
  MakeVideoAudio(dir.file("in.mp4"), 0.5);
  ASSERT_EQ(OpenInput(dir.file("in.mp4")), 0);
  // Explicit maps create streams in the order given, so audio becomes output stream 0 even though
  // it follows the video in the input.
  ASSERT_EQ(OpenOutput(dir.file("out.mkv"), "-map 0:a -map 0:v"), 0) << engine->LastErrMsg();
  ASSERT_EQ(engine->Fnb_output_streams(), 2);
  EXPECT_EQ(Ost(0).st->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(Ost(1).st->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
  // index is the position within the output file, file_index the output file's number.
  EXPECT_EQ(Ost(1).index, 1);
  EXPECT_EQ(Ost(1).file_index, 0);
}

TEST_F(OutputOpenTest, DurationOptionsGiveTheRecordingTime) {
  MakeVideoAudio(dir.file("in.mp4"), 0.5);
  struct Case {
    std::string options;
    int result;
    int64_t recording_time;
    std::string message;
  } cases[] = {
      {"-t 10 -to 20", 0, 10000000, ""},
      {"-ss 5 -to 20", 0, 15000000, ""},
      {"-to 7", 0, 7000000, ""},
      {"-ss 20 -to 5", -1, 0, "-to value smaller than -ss; aborting."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(OpenInput(dir.file("in.mp4")), 0);
    TOpenLogCapture log;
    // The engine's output duration is reset before each open, so a matching value afterwards shows
    // that this open set it.
    Access::SetOutputDuration(*engine, -1);
    // Expected times are in microseconds: -t 10 wins over -to, -ss 5 -to 20 gives 20 − 5 = 15 s,
    // -to 7 alone gives 7 s, and a -to before -ss is refused.
    EXPECT_EQ(OpenOutput(dir.file("out.mp4"), c.options), c.result);
    if (c.result == 0) {
      EXPECT_EQ(OutFile(0).recording_time, c.recording_time);
      EXPECT_EQ(Access::OutputDuration(*engine), c.recording_time);
      EXPECT_EQ(OutCtx()->duration, c.recording_time);
    } else {
      EXPECT_EQ(engine->LastErrMsg(), c.message);
      EXPECT_EQ(engine->Fnb_output_files(), 0);
    }
    // Only the case that gives both -t and -to logs the warning that -t is used.
    EXPECT_EQ(log.Contains("-t and -to cannot be used together; using -t."), c.options == "-t 10 -to 20");
    engine->release_engine_records();
  }
}

TEST_F(OutputOpenTest, OutputWithoutStreamsFailsAndLeavesNoFile) {
  MakeVideoAudio(dir.file("in.mp4"), 0.5);
  ASSERT_EQ(OpenInput(dir.file("in.mp4")), 0);
  // The input has only video and audio, so -vn -an leaves the output with no stream at all.
  EXPECT_EQ(OpenOutput(dir.file("out.mp4"), "-vn -an"), -1);
  EXPECT_EQ(engine->LastErrMsg(), "Output file #0 does not contain any stream");
  EXPECT_EQ(engine->Fnb_output_files(), 0);
  EXPECT_EQ(engine->Fnb_output_streams(), 0);
  EXPECT_FALSE(Exists(dir.file("out.mp4")));
}

TEST_F(OutputOpenTest, OutputNamingAnInputIsRefusedAndTheInputKept) {
  MakeVideoAudio(dir.file("in.mp4"), 0.5);
  const std::string before = FileContent(dir.file("in.mp4"));
  ASSERT_EQ(OpenInput(dir.file("in.mp4")), 0);
  // Three spellings of the input's path: plain, with a "/./" step, and with the "file:" protocol
  // prefix; each must be seen as the same file.
  for (const std::string& name : {dir.file("in.mp4"), dir.path().string() + "/./in.mp4", "file:" + dir.file("in.mp4")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OpenOutput(name), -1);
    EXPECT_NE(engine->LastErrMsg().find("is the same file as input #0"), std::string::npos) << engine->LastErrMsg();
    EXPECT_EQ(engine->Fnb_output_files(), 0);
  }
  engine->release_engine_records();
  // The refused outputs did not touch the input's bytes.
  EXPECT_EQ(FileContent(dir.file("in.mp4")), before);
}

TEST_F(OutputOpenTest, UnusedCodecOptionsAreCheckedForEncoding) {
  MakeVideoAudio(dir.file("in.mp4"), 0.5);
  ASSERT_EQ(OpenInput(dir.file("in.mp4")), 0);
  // skip_loop_filter is a decoding option, so given to an output it is refused and the output file
  // is not created.
  EXPECT_EQ(OpenOutput(dir.file("out.mp4"), "-skip_loop_filter all"), -1);
  EXPECT_NE(engine->LastErrMsg().find("Codec AVOption skip_loop_filter ("), std::string::npos) << engine->LastErrMsg();
  EXPECT_NE(engine->LastErrMsg().find("specified for output file #0 (" + dir.file("out.mp4") + ") is not an encoding option."),
            std::string::npos);
  EXPECT_FALSE(Exists(dir.file("out.mp4")));

  // An encoding option for a stream type the output lacks only warns.
  TOpenLogCapture log;
  // -g applies to video encoders only; with -vn there is no video stream, so the option is unused
  // and only warned about.
  ASSERT_EQ(OpenOutput(dir.file("out.mp4"), "-vn -g 12"), 0) << engine->LastErrMsg();
  EXPECT_TRUE(log.Contains("Codec AVOption g ("));
  EXPECT_TRUE(log.Contains("has not been used for any stream."));
}

TEST_F(OutputOpenTest, SecondJoiningOutputIsRefused) {
  MakeVideoAudio(dir.file("a.mp4"), 0.5);
  ASSERT_EQ(OpenInput(dir.file("a.mp4")), 0);
  // The same file opened twice gives inputs 0 and 1.
  ASSERT_EQ(OpenInput(dir.file("a.mp4")), 1);
  ASSERT_EQ(OpenOutput(dir.file("one.mp4")), 0) << engine->LastErrMsg();
  // The third argument asks this output to join the inputs; with one output already open the
  // engine refuses it.
  EXPECT_EQ(OpenOutput(dir.file("two.mp4"), "", true), -1);
  EXPECT_EQ(engine->LastErrMsg(), "Cannot join more than one output file.");
}

// An input with a title and two chapters.
void MakeWithChapters(TempDir& ADir) {
  FixtureSpec spec{.path = ADir.file("plain.mkv"), .duration = 1.0};
  spec.video = {{}};
  spec.audio = {{.language = "fre"}};
  spec.metadata = {{"title", "Source"}, {"artist", "Someone"}};
  MakeFixture(spec);
  // Two chapters of half a second are added to a copy, which keeps the title, the artist and the
  // audio language.
  RemuxWithExtras(ADir.file("plain.mkv"), ADir.file("ch.mkv"), {.chapters = 2});
}

TEST_F(OutputOpenTest, MetadataAndChaptersAreCopiedByDefaultAndByTheMapOptions) {
  MakeWithChapters(dir);
  struct Case {
    std::string options;
    std::string title;
    unsigned chapters;
    std::string chapter_title;
    std::string audio_language;
  } cases[] = {
      {"", "Source", 2, "Chapter 1", "fre"},
      {"-map_metadata -1", "<none>", 2, "<none>", "<none>"},
      {"-map_chapters -1", "Source", 0, "", "fre"},
      {"-metadata title=Test -metadata:s:a:0 language=eng", "Test", 2, "Chapter 1", "eng"},
      {"-metadata title=", "<none>", 2, "Chapter 1", "fre"},
      {"-metadata:c:1 title=Second", "Source", 2, "Chapter 1", "fre"},
      {"-map_metadata:s:0 0:s:1", "Source", 2, "Chapter 1", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(OpenInput(dir.file("ch.mkv")), 0) << engine->LastErrMsg();
    ASSERT_EQ(OpenOutput(dir.file("out.mkv"), c.options), 0) << engine->LastErrMsg();
    AVFormatContext* oc = OutCtx();
    EXPECT_EQ(Tag(oc->metadata, "title"), c.title);
    // The output never gains a creation time of its own.
    EXPECT_EQ(Tag(oc->metadata, "creation_time"), "<none>");
    ASSERT_EQ(oc->nb_chapters, c.chapters);
    if (c.chapters) {
      EXPECT_EQ(Tag(oc->chapters[0]->metadata, "title"), c.chapter_title);
    }
    // Output stream 1 is the audio stream, as the automatic selection puts video first.
    EXPECT_EQ(Tag(oc->streams[1]->metadata, "language"), c.audio_language);
    if (c.options == "-metadata:c:1 title=Second") {
      EXPECT_EQ(Tag(oc->chapters[1]->metadata, "title"), "Second");
    }
    if (c.options == "-map_metadata:s:0 0:s:1") {
      EXPECT_EQ(Tag(oc->streams[0]->metadata, "language"), "fre");
    }
    engine->release_engine_records();
  }
}

TEST_F(OutputOpenTest, MetadataAndProgramErrorsAbortTheOutput) {
  MakeWithChapters(dir);
  struct Case {
    std::string options;
    std::string message;
  } cases[] = {
      {"-metadata:c:5 title=x", "Invalid chapter index 5 in metadata specifier."},
      {"-metadata:p:0 title=x", "Invalid program index 0 in metadata specifier."},
      {"-metadata notag", "No \"=\" character in metadata string notag."},
      {"-metadata:x title=x", "Invalid metadata type x."},
      {"-map_metadata 3", "Invalid input file index 3 while processing metadata maps"},
      {"-map_metadata:c:4 0", "Invalid chapter index 4 while processing metadata maps."},
      {"-map_metadata 0:s:a:3", "Stream specifier a:3 does not match  any streams."},
      {"-map_chapters 2", "Invalid input file index 2 in chapter mapping."},
      {"-program foo=1", "Unknown program key foo."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(OpenInput(dir.file("ch.mkv")), 0) << engine->LastErrMsg();
    EXPECT_EQ(OpenOutput(dir.file("out.mkv"), c.options), -1);
    EXPECT_EQ(engine->LastErrMsg(), c.message);
    // Every error leaves no output file record, no output stream and no file on disk.
    EXPECT_EQ(engine->Fnb_output_files(), 0);
    EXPECT_EQ(engine->Fnb_output_streams(), 0);
    EXPECT_FALSE(Exists(dir.file("out.mkv")));
    engine->release_engine_records();
  }
}

TEST_F(OutputOpenTest, ChaptersFollowTheOutputStartAndLength) {
  MakeWithChapters(dir);
  ASSERT_EQ(OpenInput(dir.file("ch.mkv")), 0) << engine->LastErrMsg();
  // The window runs from 0.6 s to 0.8 s in input time.
  ASSERT_EQ(OpenOutput(dir.file("out.mkv"), "-ss 0.6 -t 0.2"), 0) << engine->LastErrMsg();
  AVFormatContext* oc = OutCtx();
  // Chapter 1 (0-0.5 s) ends before the start; chapter 2 (0.5-1 s) is cut to the window.
  ASSERT_EQ(oc->nb_chapters, 1u);
  // Chapter 2 starts at 0.5 s, before the window, so its start is clamped to the output's zero;
  // its end 1.0 − 0.6 = 0.4 s is cut to the 0.2 s length.
  EXPECT_EQ(oc->chapters[0]->start, 0);
  EXPECT_NEAR(oc->chapters[0]->end * av_q2d(oc->chapters[0]->time_base), 0.2, 1e-6);
}

TEST_F(OutputOpenTest, ProgramsTakeTheirStreams) {
  MakeVideoAudio(dir.file("in.mp4"), 0.5);
  ASSERT_EQ(OpenInput(dir.file("in.mp4")), 0);
  // Each st= key adds one output stream index to the program; title= becomes a program tag.
  ASSERT_EQ(OpenOutput(dir.file("out.ts"), "-program title=Main:st=0:st=1"), 0) << engine->LastErrMsg();
  ASSERT_EQ(OutCtx()->nb_programs, 1u);
  // No id was given, so the program's id is 1.
  EXPECT_EQ(OutCtx()->programs[0]->id, 1);
  EXPECT_EQ(OutCtx()->programs[0]->nb_stream_indexes, 2u);
  EXPECT_EQ(Tag(OutCtx()->programs[0]->metadata, "title"), "Main");
}

TEST_F(OutputOpenTest, AttachmentsBecomeCopiedStreamsNamedAfterTheirFile) {
  MakeVideoOnly(dir.file("in.mkv"), 0.5);
  { std::ofstream(dir.file("font.ttf"), std::ios::binary) << "glyphs"; }
  ASSERT_EQ(OpenInput(dir.file("in.mkv")), 0);
  ASSERT_EQ(OpenOutput(dir.file("out.mkv"), "-attach " + dir.file("font.ttf")), 0) << engine->LastErrMsg();
  ASSERT_EQ(engine->Fnb_output_streams(), 2);
  TOutputStream& att = Ost(1);
  EXPECT_EQ(att.st->codecpar->codec_type, AVMEDIA_TYPE_ATTACHMENT);
  EXPECT_EQ(att.stream_copy, 1);
  // An attachment has no source packets: it is copied, never encoded, and counts as finished from
  // the start.
  EXPECT_EQ(att.finished, 1);
  EXPECT_EQ(att.source_index, -1);
  EXPECT_EQ(att.encoding_needed, 0);
  EXPECT_EQ(att.attachment_filename, dir.file("font.ttf"));
  // The filename tag holds only the base name, while attachment_filename keeps the full path.
  EXPECT_EQ(Tag(att.st->metadata, "filename"), "font.ttf");
  ASSERT_EQ(att.st->codecpar->extradata_size, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(att.st->codecpar->extradata), 6), "glyphs");

  engine->release_engine_records();
  ASSERT_EQ(OpenInput(dir.file("in.mkv")), 0);
  // A missing attachment file makes the whole output fail.
  EXPECT_EQ(OpenOutput(dir.file("out.mkv"), "-attach " + dir.file("none.ttf")), -1);
  EXPECT_EQ(engine->LastErrMsg(), "Could not open attachment file " + dir.file("none.ttf") + ".");
}

}  // namespace
}  // namespace mevolt::test
