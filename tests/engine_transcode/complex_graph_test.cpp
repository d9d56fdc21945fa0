// -filter_complex: labelled outputs taken with -map, unlabelled outputs going
// into the file on their own, and inputs that name no stream.
#include "engine_transcode/transcode_support.h"
#include "support/engine_test_access.h"

namespace mevolt::test {
namespace {

// The labelled graph output [small] is taken with -map and encoded with ffv1 beside the copied
// audio. The log shows the h264 stream feeding the scale filter.
TEST_F(EngineTranscodeTest, LabelledComplexOutputIsMappedBesideACopiedStream) {
  const std::string output = dir.file("out.mkv");
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, "-filter_complex \"[0:v]scale=160:120,hflip[small]\" -map \"[small]\" -map 0:a "
                                   "-c:v ffv1 -c:a copy"),
            0)
      << task.engine->LastErrMsg();
  // The capture starts after SetOutput, so the stream-mapping line checked below comes from Run.
  TRunLogCapture log;
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  EXPECT_TRUE(log.Contains("Stream #0:0 (h264) -> scale"));

  const FileSummary out = ProbeFile(output, true);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).width, 160);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).height, 120);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 50);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_AUDIO).codec, "aac");
}

// The graph's single output has no label, so it goes into the file as its video in place of an
// automatically chosen one. hstack of two copies of one picture doubles its width, so 640 means a
// 320-wide source.
TEST_F(EngineTranscodeTest, UnlabelledComplexOutputTakesThePlaceOfTheAutomaticVideo) {
  const std::string output = dir.file("out.mkv");
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, "-filter_complex \"split[a][b];[a][b]hstack\" -c:v ffv1 -c:a aac"), 0)
      << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  const FileSummary out = ProbeFile(output, true);
  EXPECT_EQ(out.Count(AVMEDIA_TYPE_VIDEO), 1);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).width, 640);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 50);
  // Audio is still chosen automatically beside the graph's video.
  EXPECT_EQ(out.Count(AVMEDIA_TYPE_AUDIO), 1);
}

// The three cases are a file index past the only input (0), a stream kind the input lacks, and a
// -map label that no graph defines.
TEST_F(EngineTranscodeTest, ComplexInputsThatNameNoStreamAreRefused) {
  struct TCase {
    const char* options;
    const char* message;
  } cases[] = {
      {"-filter_complex \"[3:v]null[v]\" -map \"[v]\"", "Invalid file index 3 in filtergraph description [3:v]null[v]."},
      {"-filter_complex \"[0:s]null[v]\" -map \"[v]\"",
       "Stream specifier \"s\" in filtergraph description [0:s]null[v] matches no streams."},
      {"-filter_complex \"[0:v]null[v]\" -map \"[w]\"",
       "Output with label \"w\" does not exist in any defined filter graph, or was already used elsewhere."},
  };
  for (const TCase& c : cases) {
    TRunTask task;
    ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0) << task.engine->LastErrMsg();
    // SetOutput may refuse either by a negative result or by throwing FFmpegException. Either way
    // LastErrMsg must hold the exact message.
    try {
      EXPECT_LT(task.SetOutput(dir.file("out.mkv"), c.options), 0) << c.options;
    } catch (const FFmpegException&) {
    }
    EXPECT_EQ(task.engine->LastErrMsg(), c.message) << c.options;
  }
}

}  // namespace
}  // namespace mevolt::test

namespace mevolt::test {
namespace {

// An output that fails after its complex graph output was bound must not leave
// the graph pointing at the released stream.
TEST_F(EngineTranscodeTest, AFailedOutputLeavesNoComplexOutputBoundToItsStreams) {
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0) << task.engine->LastErrMsg();
  // The missing attachment fails the output after [v] was already bound to its video stream.
  try {
    EXPECT_LT(task.SetOutput(dir.file("out.mkv"), "-filter_complex \"[0:v]null[v]\" -map \"[v]\" -c:v ffv1 "
                                                  "-attach " + dir.file("missing.ttf")),
              0);
  } catch (const FFmpegException&) {
  }
  EXPECT_EQ(task.engine->LastErrMsg(), "Could not open attachment file " + dir.file("missing.ttf") + ".");
  // The graph itself stays, so this assert guards the [0] index below. Every output of the graph
  // must be unbound from the released stream.
  ASSERT_EQ(task.engine->Fnb_filtergraphs(), 1);
  for (const auto& ofilter : TCustomFFmpegTestAccess::Filtergraphs(*task.engine)[0]->outputs)
    EXPECT_EQ(ofilter->ost, nullptr);
}

}  // namespace
}  // namespace mevolt::test
