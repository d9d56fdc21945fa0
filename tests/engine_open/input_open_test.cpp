// Opening inputs: records, start positions and offsets, forced formats and
// decoders, option checks, and attachment dumps.
#include <cstdlib>
#include <fstream>

#include "engine_open/engine_open_support.h"
#include "engine_open/open_fixtures.h"

namespace mevolt::test {
namespace {

using InputOpenTest = EngineOpenTest;

// The inputs are opened in order: a.mp4 has video and audio (two streams) and b.wav has audio
// only. Input streams are numbered across all files, so b.wav's one stream is stream 2. Its file's
// ist_index is 2, which is the count of streams before it (0 + 2).
TEST_F(InputOpenTest, RecordsLinkFilesAndStreamsWithTheirStartValues) {
  MakeVideoAudio(dir.file("a.mp4"), 1.0);
  MakeAudioOnly(dir.file("b.wav"), 1.0);
  // OpenInput returns the new file's index: 0 for the first input, 1 for the second.
  ASSERT_EQ(OpenInput(dir.file("a.mp4")), 0) << engine->LastErrMsg();
  ASSERT_EQ(OpenInput(dir.file("b.wav")), 1) << engine->LastErrMsg();

  ASSERT_EQ(engine->Fnb_input_files(), 2);
  ASSERT_EQ(engine->Fnb_input_streams(), 3);
  EXPECT_EQ(InFile(0).ist_index, 0);
  EXPECT_EQ(InFile(1).ist_index, 2);
  EXPECT_EQ(InFile(1).nb_streams, 1);
  EXPECT_EQ(Ist(2).file_index, 1);
  // Every newly opened stream starts out discarded, with an empty pts range. min_pts starts at
  // INT64_MAX and max_pts at INT64_MIN, so any real timestamp is below the first and above the
  // second.
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Ist(i).discard, 1);
    EXPECT_EQ(Ist(i).st->discard, AVDISCARD_ALL);  // until an output selects it
    EXPECT_EQ(Ist(i).min_pts, INT64_MAX);
    EXPECT_EQ(Ist(i).max_pts, INT64_MIN);
    EXPECT_EQ(Ist(i).ts_scale, 1.0);
    EXPECT_EQ(Ist(i).filter_in_rescale_delta_last, AV_NOPTS_VALUE);
    EXPECT_NE(Ist(i).dec_ctx, nullptr);
    EXPECT_NE(Ist(i).avdec, nullptr);
  }
  // Type-specific values are read from the stream of that type: stream 0 is a.mp4's video and
  // stream 1 is its audio.
  EXPECT_EQ(Ist(0).top_field_first, -1);
  EXPECT_EQ(Ist(0).resample_width, 320);
  EXPECT_EQ(Ist(1).resample_channels, 2);
  EXPECT_EQ(Access::InputStreamPotentiallyAvailable(*engine), 1);
}

// Each failure returns a negative AVERROR code and puts its text in LastErrMsg. A missing path
// gives ENOENT, and the text starts with the path. An unknown -f gives EINVAL. The counts stay at
// zero after each failure, so a failed open adds no records.
TEST_F(InputOpenTest, FailuresReportTheirMessages) {
  MakeVideoAudio(dir.file("in.mp4"), 1.0);
  struct Case {
    std::string path;
    std::string options;
    int result;
    std::string message;
  } cases[] = {
      {dir.file("missing.mp4"), "", AVERROR(ENOENT), dir.file("missing.mp4") + ": No such file or directory"},
      {dir.file("in.mp4"), "-f nosuchformat", AVERROR(EINVAL), "Unknown input format: \"nosuchformat\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(OpenInput(c.path, c.options), c.result);
    EXPECT_EQ(engine->LastErrMsg(), c.message);
    EXPECT_EQ(engine->Fnb_input_files(), 0);
    EXPECT_EQ(engine->Fnb_input_streams(), 0);
  }
}

// -g is an encoding-only option. On an input it is refused with EINVAL, and the message names the
// option and input file #0 with its path.
TEST_F(InputOpenTest, EncodingOnlyCodecOptionFailsAndLeavesNoRecords) {
  MakeVideoAudio(dir.file("in.mp4"), 1.0);
  EXPECT_EQ(OpenInput(dir.file("in.mp4"), "-g 12"), AVERROR(EINVAL));
  EXPECT_NE(engine->LastErrMsg().find("Codec AVOption g ("), std::string::npos) << engine->LastErrMsg();
  EXPECT_NE(engine->LastErrMsg().find("specified for input file #0 (" + dir.file("in.mp4") + ") is not a decoding option."),
            std::string::npos)
      << engine->LastErrMsg();
  // The file is taken out again and its demuxer closed once.
  EXPECT_EQ(engine->Fnb_input_files(), 0);
  EXPECT_EQ(engine->Fnb_input_streams(), 0);
  // Whatever else the failed open left in the engine is released here, so the next open starts
  // from empty and gets index 0.
  engine->release_engine_records();

  // A decoding option that the decoders take is fine.
  EXPECT_EQ(OpenInput(dir.file("in.mp4"), "-threads 2"), 0) << engine->LastErrMsg();
}

// By default, a demuxer option that nothing took throws an FFmpegException, and no streams are
// left. With SetHaltOnInvalidOption(false), the same open succeeds and the text is only kept as
// LastErrMsg.
TEST_F(InputOpenTest, DemuxerOptionThatNobodyTookStopsTheOpeningInStrictMode) {
  MakeVideoAudio(dir.file("in.mp4"), 1.0);
  EXPECT_EQ(RaisedBy([&] { OpenInput(dir.file("in.mp4"), "-framerate 10"); }), "Option framerate not found.");
  EXPECT_EQ(engine->Fnb_input_streams(), 0);

  engine->SetHaltOnInvalidOption(false);
  EXPECT_EQ(OpenInput(dir.file("in.mp4"), "-framerate 10"), 0);
  EXPECT_EQ(engine->LastErrMsg(), "Option framerate not found.");
}

// The callback runs once per open. The engine is the sender, and the demuxer context already lists
// the fixture's two streams.
TEST_F(InputOpenTest, BeforeFindStreamInfoSeesTheOpenedDemuxer) {
  MakeVideoAudio(dir.file("in.mp4"), 1.0);
  int calls = 0;
  unsigned streams = 0;
  engine->SetOnBeforeFindStreamInfo([&](TObject* Sender, AVFormatContext* AFormatContext) {
    calls++;
    streams = AFormatContext->nb_streams;
    EXPECT_EQ(Sender, engine.get());
  });
  ASSERT_EQ(OpenInput(dir.file("in.mp4")), 0) << engine->LastErrMsg();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(streams, 2u);
}

// An unknown decoder name throws "Unknown decoder". A decoder of the wrong media type, here h264
// given for audio, throws "Invalid decoder type". Neither leaves any stream behind.
TEST_F(InputOpenTest, ForcedDecodersAreCheckedByNameAndType) {
  MakeVideoAudio(dir.file("in.mp4"), 1.0);
  EXPECT_EQ(RaisedBy([&] { OpenInput(dir.file("in.mp4"), "-c:v nosuchcodec"); }), "Unknown decoder \"nosuchcodec\"");
  EXPECT_EQ(RaisedBy([&] { OpenInput(dir.file("in.mp4"), "-c:a h264"); }), "Invalid decoder type \"h264\"");
  EXPECT_EQ(engine->Fnb_input_streams(), 0);

  ASSERT_EQ(OpenInput(dir.file("in.mp4"), "-c:v h264"), 0) << engine->LastErrMsg();
  EXPECT_STREQ(Ist(0).avdec->name, "h264");
  // A codec given for the whole type is handed to the demuxer too.
  EXPECT_EQ(InFile(0).ctx->video_codec_id, AV_CODEC_ID_H264);
  // With the stream specifier :0, the decoder is only forced for that stream. The demuxer's
  // video_codec_id stays NONE. This second open gets index 1.
  ASSERT_EQ(OpenInput(dir.file("in.mp4"), "-c:v:0 h264"), 1) << engine->LastErrMsg();
  EXPECT_EQ(InFile(1).ctx->video_codec_id, AV_CODEC_ID_NONE);
}

// The fixture starts at 1.4 s. Traces: with no options, ts_offset is -1.4 s. With -ss 1 it is
// -(1.4 + 1) s = -2400000. With -seek_timestamp, the 1 s is taken as an absolute time, which gives
// -1000000. With -itsoffset 2 it is 2 - 1.4 s = 600000. -copyts keeps 0, and adding -start_at_zero
// takes off the start again, giving -1400000.
TEST_F(InputOpenTest, OffsetsFollowStartTimeOffsetAndCopyts) {
  FixtureSpec spec{.path = dir.file("late.mkv"), .duration = 3.0, .start_time = 1.4};
  spec.video = {{.width = 160, .height = 120}};
  MakeFixture(spec);
  struct Case {
    std::string options;
    int64_t start_time;
    int64_t input_ts_offset;
    int64_t ts_offset;
  } cases[] = {
      {"", AV_NOPTS_VALUE, 0, -1400000},
      {"-ss 1", 1000000, 0, -2400000},
      {"-ss 1 -seek_timestamp 1", 1000000, 0, -1000000},
      {"-itsoffset 2", AV_NOPTS_VALUE, 2000000, 600000},
      {"-copyts", AV_NOPTS_VALUE, 0, 0},
      {"-copyts -start_at_zero", AV_NOPTS_VALUE, 0, -1400000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // copyts and start_at_zero are engine-wide settings. They are reset before each case, so one
    // case's -copyts does not carry into the next.
    Access::SetCopyTs(*engine, 0);
  Access::SetStartAtZero(*engine, 0);
    ASSERT_GE(OpenInput(dir.file("late.mkv"), c.options), 0) << engine->LastErrMsg();
    // Each case adds one more input, so the newest file record is the last one.
    const TInputFile& f = *Access::InputFiles(*engine).back();
    EXPECT_EQ(f.start_time, c.start_time);
    EXPECT_EQ(f.input_ts_offset, c.input_ts_offset);
    EXPECT_EQ(f.ts_offset, c.ts_offset);
  }
}

// The first video packet read after opening shows where the demuxer was put.
double FirstVideoPacketSeconds(AVFormatContext* ic) {
  // Opened streams start as AVDISCARD_ALL, and discarded streams yield no packets. Discarding is
  // therefore switched back to default on every stream before reading. The loop returns the first
  // video packet's pts in seconds, or -1 if no video packet comes before the end.
  lav::PacketPtr pkt(lav::av_packet_alloc());
  for (unsigned i = 0; i < ic->nb_streams; i++) ic->streams[i]->discard = AVDISCARD_DEFAULT;
  while (lav::av_read_frame(ic, pkt.get()) >= 0) {
    AVStream* st = ic->streams[pkt->stream_index];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return pkt->pts * av_q2d(st->time_base);
    lav::av_packet_unref(pkt.get());
  }
  return -1;
}

TEST_F(InputOpenTest, SeekGoesBackALittleForBFramesUnlessTheFormatSeeksByPts) {
  FixtureSpec spec{.path = dir.file("b.ts"), .duration = 4.0, .start_time = 1.4};
  spec.video = {{.width = 160, .height = 120, .gop = 25, .max_b_frames = 2}};
  spec.audio = {};
  MakeFixture(spec);
  ASSERT_EQ(OpenInput(dir.file("b.ts"), "-ss 1"), 0) << engine->LastErrMsg();
  AVFormatContext* ic = InFile(0).ctx;
  // MPEG-TS does not seek by pts, so the B-frame adjustment applies here.
  ASSERT_FALSE(ic->iformat->flags & AVFMT_SEEK_TO_PTS);
  const double start = ic->start_time / 1e6;
  // The target start + 1 s is lowered by 3/23 s: reading starts before it
  // (without B-frames it starts right on it, see below).
  const double first = FirstVideoPacketSeconds(ic);
  // The first packet must come at least 0.02 s before the target, but not earlier than the file's
  // start (within a 0.01 s tolerance).
  EXPECT_LT(first, start + 1.0 - 0.02);
  EXPECT_GE(first, start - 0.01);
  // Reading earlier does not change the offset: it is still the stream start plus the requested 1
  // s, negated.
  EXPECT_EQ(InFile(0).ts_offset, -(ic->start_time + 1000000));
}

TEST_F(InputOpenTest, SeekWithoutBFramesLandsOnTheTarget) {
  FixtureSpec spec{.path = dir.file("nob.ts"), .duration = 4.0, .start_time = 1.4};
  spec.video = {{.width = 160, .height = 120, .gop = 25}};
  spec.audio = {};
  MakeFixture(spec);
  ASSERT_EQ(OpenInput(dir.file("nob.ts"), "-ss 1"), 0) << engine->LastErrMsg();
  AVFormatContext* ic = InFile(0).ctx;
  // Without B-frames there is no step back, so the first packet is within 0.05 s of start + 1 s.
  EXPECT_NEAR(FirstVideoPacketSeconds(ic), ic->start_time / 1e6 + 1.0, 0.05);
}

// The input duration is the largest remaining length over all opened inputs. The 2 s file sets 2
// s. The 3 s file opened at 1.5 s leaves 1.5 s, so the value stays at 2 s. The whole 3 s file then
// raises it to 3 s.
TEST_F(InputOpenTest, InputDurationIsTheLongestRemainingLength) {
  MakeAudioOnly(dir.file("two.wav"), 2.0);
  MakeAudioOnly(dir.file("three.wav"), 3.0);
  ASSERT_EQ(OpenInput(dir.file("two.wav")), 0);
  EXPECT_NEAR(Access::InputDuration(*engine), 2000000, 30000);
  ASSERT_EQ(OpenInput(dir.file("three.wav"), "-ss 1.5"), 1);
  EXPECT_NEAR(Access::InputDuration(*engine), 2000000, 30000);  // 3 s less 1.5 s is shorter
  ASSERT_EQ(OpenInput(dir.file("three.wav")), 2);
  EXPECT_NEAR(Access::InputDuration(*engine), 3000000, 30000);
}

// -sseof counts back from the end. For the 2 s file with -0.5, the start time is the duration less
// 500000 µs, about 1.5 s.
TEST_F(InputOpenTest, SseofStartsBeforeTheEnd) {
  MakeAudioOnly(dir.file("in.wav"), 2.0);
  ASSERT_EQ(OpenInput(dir.file("in.wav"), "-sseof -0.5"), 0) << engine->LastErrMsg();
  EXPECT_EQ(InFile(0).start_time, InFile(0).ctx->duration - 500000);
}

// The two-byte text "ab" fills only the first two tag bytes and leaves the rest zero. Text that
// starts with 0x is read as a number and used as the tag value itself. In the second open, the new
// file's streams start at index 2.
TEST_F(InputOpenTest, CodecTagTextShorterThanFourBytesIsReadToItsEnd) {
  MakeVideoAudio(dir.file("in.mp4"), 1.0);
  ASSERT_EQ(OpenInput(dir.file("in.mp4"), "-tag:v ab"), 0) << engine->LastErrMsg();
  EXPECT_EQ(Ist(0).st->codecpar->codec_tag, MakeTag('a', 'b', 0, 0));
  ASSERT_EQ(OpenInput(dir.file("in.mp4"), "-tag:v 0x31637661"), 1) << engine->LastErrMsg();
  EXPECT_EQ(Ist(2).st->codecpar->codec_tag, 0x31637661u);
}

// Each per-stream option that cannot be parsed throws with its own message. The hwaccel message is
// followed by a line listing the supported ones.
TEST_F(InputOpenTest, PerStreamInputOptionErrorsRaise) {
  MakeVideoAudio(dir.file("in.mp4"), 1.0);
  struct Case {
    std::string options;
    std::string message;
  } cases[] = {
      {"-r:v nonsense", "Error parsing framerate nonsense."},
      {"-hwaccel foo", "Unrecognized hwaccel: foo.\r\nSupported hwaccels: qsv"},
      {"-discard:v nonsense", "Error parsing discard nonsense."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(RaisedBy([&] { OpenInput(dir.file("in.mp4"), c.options); }), c.message);
    EXPECT_EQ(engine->Fnb_input_streams(), 0);  // the half-built streams are gone again
  }
}

// Runs in a folder of its own, so that a relative name stays inside it.
class AttachmentDumpTest : public InputOpenTest {
 protected:
  // The current directory is saved and then changed to dir/work, so attachment names are resolved
  // from there. TearDown restores the saved directory.
  void SetUp() override {
    InputOpenTest::SetUp();
    previous = std::filesystem::current_path();
    std::filesystem::create_directory(dir.path() / "work");
    std::filesystem::current_path(dir.path() / "work");
  }
  void TearDown() override { std::filesystem::current_path(previous); }
  std::filesystem::path previous;
};

// The attachment's filename tag, "../escape.ttf", would point one folder above work. An empty name
// argument means the name is taken from the tag, and only its base name is written, inside work.
TEST_F(AttachmentDumpTest, TagNameFromTheFileKeepsOnlyItsBaseName) {
  MakeVideoOnly(dir.file("plain.mkv"), 0.5);
  RemuxWithExtras(dir.file("plain.mkv"), dir.file("att.mkv"), {.attachment_filename = "../escape.ttf"});
  ASSERT_EQ(OpenInput(dir.file("att.mkv")), 0) << engine->LastErrMsg();
  AVStream* st = InFile(0).ctx->streams[1];
  ASSERT_EQ(st->codecpar->codec_type, AVMEDIA_TYPE_ATTACHMENT);

  Access::DumpAttachment(*engine, 0, st, std::string());
  EXPECT_FALSE(Exists(dir.file("escape.ttf")));
  EXPECT_EQ(FileContent(dir.file("work/escape.ttf")), "font");
}

// The base name of "/tmp/.." is "..". It is refused with a log message, and nothing is written to
// work.
TEST_F(AttachmentDumpTest, DotNamesAreRefusedAndExistingFilesKept) {
  MakeVideoOnly(dir.file("plain.mkv"), 0.5);
  RemuxWithExtras(dir.file("plain.mkv"), dir.file("dots.mkv"), {.attachment_filename = "/tmp/.."});
  TOpenLogCapture log;
  ASSERT_EQ(OpenInput(dir.file("dots.mkv")), 0) << engine->LastErrMsg();
  Access::DumpAttachment(*engine, 0, InFile(0).ctx->streams[1], std::string());
  EXPECT_TRUE(log.Contains("is not a plain file name"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work"));

  // An explicit name that exists is not overwritten without -y.
  { std::ofstream(dir.file("work/kept.ttf")) << "old"; }
  // An explicit name that already exists keeps its old content, and the refusal is reported in
  // LastErrMsg.
  Access::DumpAttachment(*engine, 0, InFile(0).ctx->streams[1], "kept.ttf");
  EXPECT_EQ(FileContent(dir.file("work/kept.ttf")), "old");
  EXPECT_EQ(engine->LastErrMsg(), "File \"kept.ttf\" already exists and is left as it is.");
}

// The :t specifier selects attachment streams. The dump happens during the open itself and writes
// the file into the current folder, work.
TEST_F(AttachmentDumpTest, DumpAttachmentOptionWritesTheNamedFile) {
  MakeVideoOnly(dir.file("plain.mkv"), 0.5);
  RemuxWithExtras(dir.file("plain.mkv"), dir.file("att.mkv"), {.attachment_filename = "a.ttf"});
  ASSERT_EQ(OpenInput(dir.file("att.mkv"), "-dump_attachment:t out.ttf"), 0) << engine->LastErrMsg();
  EXPECT_EQ(FileContent(dir.file("work/out.ttf")), "font");
}

}  // namespace
}  // namespace mevolt::test
