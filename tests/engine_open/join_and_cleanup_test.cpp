// Join mode setup, and the cleanup that empties the engine after a run.
#include "engine_open/engine_open_support.h"
#include "engine_open/open_fixtures.h"
#include "support/engine_test_access.h"

namespace mevolt::test {
namespace {

using JoinSetupTest = EngineOpenTest;

// Joining two inputs gives two output-file records, one group per input, which share one format
// context. Group 1's streams start at ost_index 2. Each group-1 stream shares its encoder context
// and AVStream with the group-0 stream at the same position. Only group 0 owns these shared parts.
// The output duration is the sum of the two inputs' durations.
TEST_F(JoinSetupTest, TwoInputsGiveTwoGroupsSharingGroupZerosEncoders) {
  MakeVideoAudio(dir.file("a.mp4"), 1.0);
  MakeVideoAudio(dir.file("b.mp4"), 2.0);
  ASSERT_EQ(OpenInput(dir.file("a.mp4")), 0);
  ASSERT_EQ(OpenInput(dir.file("b.mp4")), 1);
  ASSERT_EQ(OpenOutput(dir.file("out.mp4"), "", true), 0) << engine->LastErrMsg();

  EXPECT_TRUE(Access::JoinMode(*engine));
  EXPECT_EQ(Access::NbOutputStreamsJoin(*engine), 2);
  // 4 output streams, that is 2 per group times 2 inputs.
  ASSERT_EQ(engine->Fnb_output_streams(), 4);
  ASSERT_EQ(engine->Fnb_output_files(), 2);
  EXPECT_EQ(OutFile(1).ctx, OutCtx());
  EXPECT_EQ(OutFile(1).ost_index, 2);
  for (int k = 0; k < 2; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Ost(k).source_index, k);      // streams of input 0
    EXPECT_EQ(Ost(k + 2).source_index, 2 + k);  // streams of input 1
    EXPECT_EQ(Ost(k + 2).file_index, 1);
    EXPECT_EQ(Ost(k + 2).enc_ctx, Ost(k).enc_ctx);
    EXPECT_EQ(Ost(k + 2).st, Ost(k).st);
    EXPECT_EQ(Ost(k + 2).encoding_needed, 1);
    // The second input's streams are selected and decoded, and its output streams are encoded.
    EXPECT_EQ(Ist(2 + k).decoding_needed, 1);
    EXPECT_EQ(Ist(2 + k).discard, 0);
    EXPECT_TRUE(Access::OwnsSharedParts(*engine, k));
    EXPECT_FALSE(Access::OwnsSharedParts(*engine, k + 2));
  }
  const int64_t sum = InFile(0).ctx->duration + InFile(1).ctx->duration;
  EXPECT_EQ(Access::OutputDuration(*engine), sum);
}

// a.mp4 gives input streams 0 and 1. b.mkv gives 2 (video), 3 (mono) and 4 (stereo). Group 1's
// audio stream takes stream 4 over stream 3.
TEST_F(JoinSetupTest, SecondInputWithMoreAudioStreamsFeedsFromTheLargest) {
  MakeVideoAudio(dir.file("a.mp4"), 0.5);
  FixtureSpec spec{.path = dir.file("b.mkv"), .duration = 0.5};
  spec.video = {{}};
  spec.audio = {{.channels = 1}, {.channels = 2}};
  MakeFixture(spec);
  ASSERT_EQ(OpenInput(dir.file("a.mp4")), 0);
  ASSERT_EQ(OpenInput(dir.file("b.mkv")), 1);
  ASSERT_EQ(OpenOutput(dir.file("out.mp4"), "", true), 0) << engine->LastErrMsg();
  EXPECT_EQ(Ost(3).source_index, 4);  // input 1's stereo stream
}

// The second input has no audio stream to match output stream #0:1. The open returns -1 and
// everything is undone: join mode is off, no records remain and no file is created.
TEST_F(JoinSetupTest, MissingStreamOfASecondInputUndoesTheOutput) {
  MakeVideoAudio(dir.file("a.mp4"), 0.5);
  MakeVideoOnly(dir.file("b.mp4"), 0.5);
  ASSERT_EQ(OpenInput(dir.file("a.mp4")), 0);
  ASSERT_EQ(OpenInput(dir.file("b.mp4")), 1);
  EXPECT_EQ(OpenOutput(dir.file("out.mp4"), "", true), -1);
  EXPECT_EQ(engine->LastErrMsg(), "Cannot join files with different streams state: \"" + dir.file("b.mp4") +
                                      "\" has no audio stream for output stream #0:1");
  EXPECT_FALSE(Access::JoinMode(*engine));
  EXPECT_EQ(Access::NbOutputStreamsJoin(*engine), 0);
  EXPECT_EQ(engine->Fnb_output_files(), 0);
  EXPECT_EQ(engine->Fnb_output_streams(), 0);
  EXPECT_FALSE(Exists(dir.file("out.mp4")));
}

// Maps of the first input alone take the same streams of each later input,
// as they would in a conversion of that input alone.
TEST_F(JoinSetupTest, MapsOfTheFirstInputTakeTheSameStreamsOfEachInput) {
  MakeVideoAudio(dir.file("a.mp4"), 0.5);
  ASSERT_EQ(OpenInput(dir.file("a.mp4")), 0);
  ASSERT_EQ(OpenInput(dir.file("a.mp4")), 1);
  ASSERT_EQ(OpenOutput(dir.file("out.mp4"), "-map 0:v -map 0:a", true), 0) << engine->LastErrMsg();
  EXPECT_EQ(engine->Fnb_output_streams(), 4);
  EXPECT_EQ(Ost(2).source_index, 2);
  EXPECT_EQ(Ost(3).source_index, 3);
  EXPECT_EQ(Ost(3).sync_ist, &Ist(3));
}

// Maps that name both inputs give the same four streams, not one extra group per map.
TEST_F(JoinSetupTest, MapsThatNameEachInputChooseItsStreams) {
  MakeVideoAudio(dir.file("a.mp4"), 0.5);
  ASSERT_EQ(OpenInput(dir.file("a.mp4")), 0);
  ASSERT_EQ(OpenInput(dir.file("a.mp4")), 1);
  ASSERT_EQ(OpenOutput(dir.file("out.mp4"), "-map 0:v -map 0:a -map 1:v -map 1:a", true), 0) << engine->LastErrMsg();
  EXPECT_EQ(engine->Fnb_output_streams(), 4);
  EXPECT_EQ(Ost(2).source_index, 2);
  EXPECT_EQ(Ost(3).source_index, 3);
  EXPECT_EQ(Ost(3).sync_ist, &Ist(3));
}

// With a single input the join flag has no effect: there is no join mode, and only the input's two
// streams are mapped.
TEST_F(JoinSetupTest, OneInputWithJoinIsAnOrdinaryOutput) {
  MakeVideoAudio(dir.file("a.mp4"), 0.5);
  ASSERT_EQ(OpenInput(dir.file("a.mp4")), 0);
  ASSERT_EQ(OpenOutput(dir.file("out.mp4"), "", true), 0) << engine->LastErrMsg();
  EXPECT_FALSE(Access::JoinMode(*engine));
  EXPECT_EQ(engine->Fnb_output_streams(), 2);
}

using EngineCleanupTest = EngineOpenTest;

// Both modes are run in one engine. Each pass reopens the inputs from index 0, which only works
// because the release empties every list. -bsf:v and -pass 1 give output streams a filter chain
// and a pass log file to share.
TEST_F(EngineCleanupTest, CleanupEmptiesEveryListAndRemovesAnEmptyOutput) {
  MakeVideoAudio(dir.file("a.mp4"), 0.5);
  for (bool join : {false, true}) {
    SCOPED_TRACE(join);
    ASSERT_EQ(OpenInput(dir.file("a.mp4")), 0);
    ASSERT_EQ(OpenInput(dir.file("a.mp4")), 1);
    ASSERT_GE(OpenOutput(dir.file("out.mp4"), "-c:v mpeg4 -bsf:v null -pass 1 -passlogfile " + dir.file("log"), join), 0)
        << engine->LastErrMsg();
    EXPECT_FALSE(Exists(dir.file("out.mp4")));  // opened: the file comes with the run
    // Join copies borrow group 0's filter chain and log file; the cleanup
    // releases each once (the address sanitizer watches).
    std::string error;
    // OpenPassLogs opens the pass log files named by -passlogfile, so the logfile pointers checked
    // below are set.
    ASSERT_EQ(Access::OpenPassLogs(*engine, error), 0) << error;
    if (join) {
      EXPECT_EQ(Ost(2).bsf_ctx, Ost(0).bsf_ctx);
      ASSERT_NE(Ost(0).logfile, nullptr);
      EXPECT_EQ(Ost(2).logfile, Ost(0).logfile);
    }

    engine->release_engine_records();
    EXPECT_EQ(engine->Fnb_input_files(), 0);
    EXPECT_EQ(engine->Fnb_input_streams(), 0);
    EXPECT_EQ(engine->Fnb_output_files(), 0);
    EXPECT_EQ(engine->Fnb_output_streams(), 0);
    EXPECT_EQ(engine->Fnb_filtergraphs(), 0);
    EXPECT_FALSE(Access::JoinMode(*engine));
    EXPECT_FALSE(Exists(dir.file("out.mp4")));
  }
}

// Unlike the empty output removed above, an output that has received bytes is kept by the release.
TEST_F(EngineCleanupTest, OutputThatReceivedDataStays) {
  MakeVideoAudio(dir.file("a.mp4"), 0.5);
  ASSERT_EQ(OpenInput(dir.file("a.mp4")), 0);
  ASSERT_EQ(OpenOutput(dir.file("out.mkv"), "-c copy"), 0) << engine->LastErrMsg();
  // As the run's start opens it.
  ASSERT_EQ(OutCtx()->pb, nullptr);
  ASSERT_GE(lav::avio_open2(&OutCtx()->pb, OutCtx()->url, AVIO_FLAG_WRITE, nullptr, nullptr), 0);
  lav::avio_write(OutCtx()->pb, reinterpret_cast<const unsigned char*>("data"), 4);
  engine->release_engine_records();
  EXPECT_EQ(std::filesystem::file_size(dir.file("out.mkv")), 4u);
}

// Removing an item that is not listed, or releasing an empty encoder list, changes nothing. After
// adding two encoders and removing one, one is left.
TEST_F(EngineCleanupTest, RunStateReleaseEmptiesTheOpenCodecLists) {
  MakeVideoAudio(dir.file("a.mp4"), 0.5);
  ASSERT_EQ(OpenInput(dir.file("a.mp4")), 0);
  ASSERT_EQ(OpenOutput(dir.file("out.mkv")), 0) << engine->LastErrMsg();
  // An item that is not listed is ignored; releasing an empty list does nothing.
  Access::EncoderList(*engine).Remove(&Ost(0));
  Access::ReleaseOpenEncoders(*engine);
  Access::DecoderList(*engine).Add(&Ist(0));
  Access::EncoderList(*engine).Add(&Ost(0));
  Access::EncoderList(*engine).Add(&Ost(1));
  Access::EncoderList(*engine).Remove(&Ost(1));
  EXPECT_EQ(Access::EncoderList(*engine).Count(), 1u);

  // With the run marked as initialized, release_engine_records also does the run-state cleanup,
  // which empties both open-codec lists.
  Access::SetTranscodeInitialized(*engine, true);
  engine->release_engine_records();
  EXPECT_TRUE(Access::TranscodeCleanuped(*engine));
  EXPECT_EQ(Access::DecoderList(*engine).Count(), 0u);
  EXPECT_EQ(Access::EncoderList(*engine).Count(), 0u);
}

TEST_F(EngineCleanupTest, DestroyingAFilledEngineReleasesEverything) {
  // LeakSanitizer checks what this leaves behind.
  MakeVideoAudio(dir.file("a.mp4"), 0.5);
  ASSERT_EQ(OpenInput(dir.file("a.mp4")), 0);
  ASSERT_EQ(OpenOutput(dir.file("out.mkv"), "-c:v mpeg4 -bsf:a aac_adtstoasc -attach " + dir.file("a.mp4")), 0)
      << engine->LastErrMsg();
  // Destroying the engine without an explicit release still frees its filters and attachment, and
  // leaves no output file, since none was written.
  engine.reset();
  EXPECT_FALSE(Exists(dir.file("out.mkv")));
}

}  // namespace
}  // namespace mevolt::test
