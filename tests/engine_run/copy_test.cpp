// Stream copy end to end: every packet reaches the output with increasing
// timestamps, and the time limits, the start position, looping and the frame
// limit cut the output where they should.
#include <cmath>
#include <fstream>
#include <iterator>

#include "engine_run/engine_run_support.h"
#include "support/engine_test_access.h"

namespace mevolt::test {
namespace {

// One frame period at 25 frames per second, 0.04 s; it is the duration tolerance below, and three
// of it bound how far a copy cut can overshoot.
constexpr double kFrame = 1.0 / 25;

class CopyContainerTest : public EngineRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CopyContainerTest, CopyKeepsEveryPacketTheDurationAndIncreasingDts) {
  const std::string& input = TRunFixtures::Get().BFramesMp4();
  // The parameter is only the file extension, and the output path's extension picks the container,
  // so the same copy is written to Matroska, MPEG-TS and QuickTime.
  const std::string output = dir.file(std::string("out.") + GetParam());
  TRunTask task;
  ASSERT_GE(task.AddInput(input), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, "-c copy"), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  EXPECT_FALSE(task.engine->FatalException());

  const FileSummary in = ProbeFile(input);
  // Only the output is probed with true, and decoded_frames and reordered_packets are read from
  // the output alone; the input side only gives packet counts and durations.
  const FileSummary out = ProbeFile(output, true);
  for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
    const StreamSummary& a = in.Stream(type);
    const StreamSummary& b = out.Stream(type);
    EXPECT_EQ(b.packets, a.packets) << lav::av_get_media_type_string(type);
    // A container may round the last packet's duration differently, so durations need only agree
    // within one frame, 0.04 s.
    EXPECT_NEAR(b.duration, a.duration, kFrame) << lav::av_get_media_type_string(type);
    // Decoding the output gives a frame for every packet (nothing lost or broken).
    if (type == AVMEDIA_TYPE_VIDEO) EXPECT_EQ(b.decoded_frames, a.packets);
  }
  EXPECT_GT(out.Stream(AVMEDIA_TYPE_VIDEO).reordered_packets, 0) << "the B-frames stay B-frames";
  // Every stream read back is checked, audio included; DtsStrictlyIncreasing skips pairs where
  // either DTS is AV_NOPTS_VALUE, so only known timestamps must rise.
  for (const TPacketTrack& t : ReadPacketTracks(output))
    EXPECT_TRUE(t.DtsStrictlyIncreasing()) << lav::av_get_media_type_string(t.type);
}

INSTANTIATE_TEST_SUITE_P(Containers, CopyContainerTest, ::testing::Values("mkv", "ts", "mov"));

// One cut of the same 2 s input: input_options go to the input, output_options are appended after
// "-c copy", and the output's video duration must land within tolerance seconds of video_seconds.
struct TLimitCase {
  const char* name;
  const char* input_options;
  const char* output_options;
  double video_seconds;  // expected video duration of the output
  double tolerance;
};

class CopyLimitTest : public EngineRunTest, public ::testing::WithParamInterface<TLimitCase> {};

TEST_P(CopyLimitTest, OutputEndsWhereTheOptionsSay) {
  const TLimitCase& c = GetParam();
  const std::string output = dir.file("out.mkv");
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4(), c.input_options), 0) << task.engine->LastErrMsg();
  // An empty output_options leaves "-c copy " with a trailing space, as in the InputStart and
  // LoopTwice cases.
  ASSERT_GE(task.SetOutput(output, std::string("-c copy ") + c.output_options), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();

  const FileSummary out = ProbeFile(output, true);
  // Only the video duration is compared, because the cut rules are stated in frames of video.
  EXPECT_NEAR(out.Stream(AVMEDIA_TYPE_VIDEO).duration, c.video_seconds, c.tolerance);
  for (const TPacketTrack& t : ReadPacketTracks(output))
    EXPECT_TRUE(t.DtsStrictlyIncreasing()) << lav::av_get_media_type_string(t.type);
}

// Worked numbers: OutputDuration allows 1.0 ± 0.121 s; InputStart's key frames fall every 12
// frames, 0.48 s apart, so the copy starts at 0.96 s and runs about 1.04 s; LoopTwice plays the 2
// s input three times for 6 s.
INSTANTIATE_TEST_SUITE_P(
    Limits, CopyLimitTest,
    // A copy is cut in decoding order: with two B-frames the last pictures
    // shown lie up to three frames past the limit.
    ::testing::Values(TLimitCase{"OutputDuration", "", "-t 1", 1.0, 3 * kFrame + 0.001},
                      // The copy starts at the key frame before one second (key frames every 12 frames).
                      TLimitCase{"InputStart", "-ss 1", "", 1.0, 0.5},
                      TLimitCase{"LoopTwice", "-stream_loop 2", "", 6.0, 0.15}),
    [](const ::testing::TestParamInfo<TLimitCase>& AInfo) { return AInfo.param.name; });

TEST_F(EngineRunTest, FrameLimitOfTheVideoClosesEveryStreamOfTheFile) {
  const std::string output = dir.file("out.mkv");
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0);
  // The limit names video only; the test checks that audio stops with it.
  ASSERT_GE(task.SetOutput(output, "-c copy -frames:v 10"), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();

  const FileSummary out = ProbeFile(output);
  // A copy cut by frame count is exact in packets, unlike the time cut above.
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).packets, 10);
  // The audio stopped with the video instead of running to the end of the input.
  EXPECT_LT(out.Stream(AVMEDIA_TYPE_AUDIO).duration, 1.0);
}

TEST_F(EngineRunTest, StreamLoopKeepsTimestampsRising) {
  // MPEG-TS output, where each pass of the loop must be moved after the last so timestamps keep
  // rising.
  const std::string output = dir.file("loop.ts");
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4(), "-stream_loop 2"), 0);
  ASSERT_GE(task.SetOutput(output, "-c copy"), 0);
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  const FileSummary in = ProbeFile(TRunFixtures::Get().BFramesMp4());
  const FileSummary out = ProbeFile(output);
  // "-stream_loop 2" repeats the input twice after the first pass, so three passes with no packet
  // lost at either seam.
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).packets, 3 * in.Stream(AVMEDIA_TYPE_VIDEO).packets);
  for (const TPacketTrack& t : ReadPacketTracks(output))
    EXPECT_TRUE(t.DtsStrictlyIncreasing()) << lav::av_get_media_type_string(t.type);
}

}  // namespace
}  // namespace mevolt::test

namespace mevolt::test {
namespace {

// The first bytes of the first video packet of a file.
std::vector<uint8_t> FirstVideoBytes(const std::string& APath, size_t ACount) {
  AVFormatContext* raw = nullptr;
  // An input that cannot be opened gives an empty vector, which the callers' size assertions turn
  // into a failure.
  if (lav::avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) return {};
  // The context is owned from here on, so it is closed on every return below.
  lav::InputContextPtr ic(raw);
  lav::avformat_find_stream_info(ic.get(), nullptr);
  lav::PacketPtr pkt(lav::av_packet_alloc());
  // Packets are read in file order until the first video one; audio packets before it are released
  // and skipped.
  while (lav::av_read_frame(ic.get(), pkt.get()) >= 0) {
    const bool video = ic->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    std::vector<uint8_t> bytes;
    // At most ACount bytes are copied; a shorter packet yields fewer bytes, which the size checks
    // of the test catch.
    if (video) bytes.assign(pkt->data, pkt->data + std::min<size_t>(ACount, pkt->size));
    // The bytes are already copied, so the packet is released before returning them.
    lav::av_packet_unref(pkt.get());
    if (video) return bytes;
  }
  return {};
}

TEST_F(EngineRunTest, BitstreamFilterRewritesEveryCopiedPacket) {
  const std::string output = dir.file("aud.mkv");
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0);
  ASSERT_GE(task.SetOutput(output, "-c copy -bsf:v h264_metadata=aud=insert"), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  // Each packet is a list of length-prefixed units; the filter put an access
  // unit delimiter (unit type 9) in front, which the input does not have.
  constexpr int kDelimiter = 9;
  // Index 4 is the first byte after a four-byte length prefix, the header of the first unit; its
  // low five bits are the unit type.
  const std::vector<uint8_t> in_bytes = FirstVideoBytes(TRunFixtures::Get().BFramesMp4(), 5);
  const std::vector<uint8_t> out_bytes = FirstVideoBytes(output, 5);
  ASSERT_EQ(in_bytes.size(), 5u);
  ASSERT_EQ(out_bytes.size(), 5u);
  EXPECT_NE(in_bytes[4] & 0x1f, kDelimiter);
  EXPECT_EQ(out_bytes[4] & 0x1f, kDelimiter);
  const FileSummary in = ProbeFile(TRunFixtures::Get().BFramesMp4());
  const FileSummary out = ProbeFile(output, true);
  // The filter adds units inside packets but neither adds nor drops packets, and each rewritten
  // packet still decodes to one frame.
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).packets, in.Stream(AVMEDIA_TYPE_VIDEO).packets);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, in.Stream(AVMEDIA_TYPE_VIDEO).packets);
}

}  // namespace
}  // namespace mevolt::test

namespace mevolt::test {
namespace {

// A transport stream whose clock jumps forward by 100 s half way through.
std::string MakeJumpingTransportStream(const TempDir& ADir) {
  const std::string a = ADir.file("a.ts");
  const std::string b = ADir.file("b.ts");
  MakeFixture(FixtureSpec{.path = a, .duration = 1.0});
  // The second part starts at 100 s while the first starts at the fixture's own start, so joining
  // them puts a forward clock jump at the seam.
  MakeFixture(FixtureSpec{.path = b, .duration = 1.0, .start_time = 100.0});
  const std::string joined = ADir.file("jump.ts");
  std::ofstream out(joined, std::ios::binary);
  // Appending the raw bytes is enough for a transport stream, which the demuxer reads as one
  // stream with a clock jump.
  for (const std::string& part : {a, b}) {
    std::ifstream in(part, std::ios::binary);
    out << in.rdbuf();
  }
  return joined;
}

// Bounds in seconds for the output video duration, which tells whether the 100 s gap was removed
// or kept.
struct TJumpCase {
  const char* name;
  const char* output_options;
  double min_seconds;
  double max_seconds;
};

class TimestampJumpTest : public EngineRunTest, public ::testing::WithParamInterface<TJumpCase> {};

TEST_P(TimestampJumpTest, ClockJumpIsSmoothedUnlessTimestampsAreKept) {
  const std::string input = MakeJumpingTransportStream(dir);
  const std::string output = dir.file("out.mkv");
  TRunTask task;
  ASSERT_GE(task.AddInput(input), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, std::string("-c copy ") + GetParam().output_options), 0)
      << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  const FileSummary out = ProbeFile(output);
  EXPECT_GE(out.Stream(AVMEDIA_TYPE_VIDEO).duration, GetParam().min_seconds);
  EXPECT_LE(out.Stream(AVMEDIA_TYPE_VIDEO).duration, GetParam().max_seconds);
  // Both one-second parts together give 50 video packets, so neither handling of the jump drops a
  // packet.
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).packets, 50);
  for (const TPacketTrack& t : ReadPacketTracks(output))
    EXPECT_TRUE(t.DtsStrictlyIncreasing()) << lav::av_get_media_type_string(t.type);
}

INSTANTIATE_TEST_SUITE_P(
    Jumps, TimestampJumpTest,
    ::testing::Values(TJumpCase{"Smoothed", "", 1.8, 2.3}, TJumpCase{"KeptWithCopyts", "-copyts", 100.0, 102.0}),
    [](const ::testing::TestParamInfo<TJumpCase>& AInfo) { return AInfo.param.name; });

}  // namespace
}  // namespace mevolt::test

namespace mevolt::test {
namespace {

TEST_F(EngineRunTest, StartLogsTheStreamMap) {
  // Created before the task runs, so the mapping lines printed at start are captured; its
  // destructor removes the log handler.
  TRunLogCapture log;
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0);
  ASSERT_GE(task.SetOutput(dir.file("out.mkv"), "-c copy"), 0);
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  EXPECT_TRUE(log.Contains("Stream mapping:"));
  // Indices are file:stream, so input stream 0 of file 0 maps to output stream 0, each copied
  // rather than encoded.
  EXPECT_TRUE(log.Contains("  Stream #0:0 -> #0:0 (copy) (video)"));
  EXPECT_TRUE(log.Contains("  Stream #0:1 -> #0:1 (copy) (audio)"));
}

TEST_F(EngineRunTest, RtpOutputWritesItsSessionDescription) {
  const std::string sdp = dir.file("session.sdp");
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0);
  // "-an" drops the audio so the session has a single video media line on port 47654.
  ASSERT_GE(task.SetOutput("rtp://127.0.0.1:47654", "-an -c copy -f rtp -sdp_file " + sdp), 0)
      << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  std::ifstream in(sdp);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // rfind from position 0 only matches at the start, so the text must begin with "SDP:" and a
  // newline.
  EXPECT_EQ(text.rfind("SDP:\n", 0), 0u) << text;
  EXPECT_NE(text.find("m=video 47654 RTP/AVP"), std::string::npos) << text;
}

}  // namespace
}  // namespace mevolt::test

namespace mevolt::test {
namespace {

TEST_F(EngineRunTest, CopiedAudioWithoutSampleRateIsNotDividedByZero) {
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0);
  TInputStream* audio = nullptr;
  for (auto& ist : TCustomFFmpegTestAccess::WritableInputStreams(*task.engine))
    if (ist->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio = ist.get();
  ASSERT_NE(audio, nullptr);
  // What a broken input can leave behind.
  audio->dec_ctx->sample_rate = 0;
  // Neither sample rate nor predicted timestamps are left for the packet handling to work from.
  audio->next_dts = audio->next_pts = AV_NOPTS_VALUE;
  lav::PacketPtr pkt(lav::av_packet_alloc());
  pkt->dts = pkt->pts = 1024;
  pkt->stream_index = audio->st->index;
  TCustomFFmpegTestAccess::HandleInputPacket(*task.engine, audio, pkt.get(), false);
  // The packet's DTS is rescaled from the stream time base to AV_TIME_BASE units; with a time base
  // of 1/48000, for example, 1024 becomes 21333.
  const int64_t expected = lav::av_rescale_q(1024, audio->st->time_base, AVRational{1, AV_TIME_BASE});
  EXPECT_EQ(audio->dts, expected);
  // With no rate no duration can be added, so next_dts stays equal to dts instead of being divided
  // by zero.
  EXPECT_EQ(audio->next_dts, expected) << "nothing predicted without a rate";
}

}  // namespace
}  // namespace mevolt::test
