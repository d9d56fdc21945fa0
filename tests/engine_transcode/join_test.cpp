// Joining inputs end to end with re-encoding: one output holding every
// picture and every sample of each clip in order, on one continuous clock.
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_transcode/transcode_support.h"

namespace mevolt::test {
namespace {

// Three 2 s clips; the middle one has a larger picture.
std::vector<std::string> MakeClips(const TempDir& ADir) {
  std::vector<std::string> clips;
  for (int i = 0; i < 3; i++) {
    FixtureSpec spec{.path = ADir.file("clip" + std::to_string(i) + ".mp4"), .duration = 2.0};
    spec.video = {{.width = i == 1 ? 640 : 320, .height = i == 1 ? 480 : 240, .codec = "libx264"}};
    spec.audio = {{.codec = "aac"}};
    MakeFixture(spec);
    clips.push_back(spec.path);
  }
  return clips;
}

// The frame markers split where they start again: one run per clip.
std::vector<std::vector<int>> MarkerRuns(const std::vector<int>& AMarkers) {
  std::vector<std::vector<int>> runs;
  for (size_t i = 0; i < AMarkers.size(); i++) {
    if (i == 0 || AMarkers[i] < AMarkers[i - 1]) runs.emplace_back();
    runs.back().push_back(AMarkers[i]);
  }
  return runs;
}

// Opens AClips as the task's inputs and AOutput as their join with
// AOptions; the opening's result, or the first input's failure.
int OpenJoined(TRunTask& ATask, const std::vector<std::string>& AClips, const std::string& AOptions,
               const std::string& AOutput) {
  for (const std::string& clip : AClips)
    if (const int added = ATask.AddInput(clip); added < 0) return added;
  TFileOptionContext o;
  ATask.engine->InitFileOptions(&o);
  const int opened = ATask.engine->OpenOutputFile(&o, AOptions, true, AOutput, std::string());
  ATask.engine->ReleaseFileOptions(&o);
  return opened;
}

struct TJoinCase {
  const char* name;
  const char* extension;
  const char* options;
};

class JoinTest : public EngineRunTest, public ::testing::WithParamInterface<TJoinCase> {};

TEST_P(JoinTest, ReencodedJoinHoldsEveryClipInOrder) {
  const TJoinCase& c = GetParam();
  const std::vector<std::string> clips = MakeClips(dir);
  const std::string output = dir.file(std::string("joined.") + c.extension);
  TRunTask task;
  ASSERT_GE(OpenJoined(task, clips, c.options, output), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();

  const FileSummary out = ProbeFile(output, true);
  const StreamSummary& v = out.Stream(AVMEDIA_TYPE_VIDEO);
  const StreamSummary& a = out.Stream(AVMEDIA_TYPE_AUDIO);
  EXPECT_NEAR(v.duration, 6.0, 0.1);
  // The larger clip is scaled to the output's picture size.
  EXPECT_EQ(v.width, 320);
  EXPECT_EQ(v.height, 240);
  const std::vector<std::vector<int>> runs = MarkerRuns(v.markers);
  ASSERT_EQ(runs.size(), 3u) << ::testing::PrintToString(v.markers);
  for (const std::vector<int>& run : runs) {
    EXPECT_EQ(run.front(), 0);
    EXPECT_EQ(run.back(), 49);
  }

  // Every sample of every clip (their decoders give a little more than 2 s
  // each); at most each group's last frame is padded.
  int64_t input_samples = 0;
  for (const std::string& clip : clips) input_samples += ProbeFile(clip, true).Stream(AVMEDIA_TYPE_AUDIO).decoded_samples;
  EXPECT_GE(a.decoded_samples, input_samples);
  EXPECT_LE(a.decoded_samples, input_samples + 3 * 1152);
  EXPECT_NEAR(a.duration, double(input_samples) / 44100, 0.1);

  for (const TPacketTrack& t : ReadPacketTracks(output))
    EXPECT_TRUE(t.DtsStrictlyIncreasing()) << lav::av_get_media_type_string(t.type);

  // Progress follows the group being written: its frame count never falls back.
  int32_t last_frame = 0;
  for (const TProgressCall& p : task.Progress()) {
    EXPECT_GE(p.frame_number, last_frame);
    last_frame = p.frame_number;
  }
  EXPECT_GE(last_frame, 145);
}

INSTANTIATE_TEST_SUITE_P(Outputs, JoinTest,
                         ::testing::Values(TJoinCase{"AviMpeg4Mp2", "avi", "-c:v mpeg4 -c:a mp2"},
                                           TJoinCase{"Mp4X264Aac", "mp4", "-c:v libx264 -c:a aac"}),
                         [](const auto& AInfo) { return std::string(AInfo.param.name); });

// -map and a complex graph's labelled output take the same streams of each
// joined input as they take of the first one alone.
struct TMappedJoinCase {
  const char* name;
  const char* extension;
  const char* options;
  int videos, audios;
  int width;  // of the video, 0 without one
};

class MappedJoinTest : public EngineRunTest, public ::testing::WithParamInterface<TMappedJoinCase> {};

TEST_P(MappedJoinTest, EachInputGivesTheStreamsTheMapsTake) {
  const TMappedJoinCase& c = GetParam();
  const std::vector<std::string> clips = MakeClips(dir);
  const std::string output = dir.file(std::string("joined.") + c.extension);
  TRunTask task;
  ASSERT_GE(OpenJoined(task, clips, c.options, output), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();

  const FileSummary out = ProbeFile(output, true);
  EXPECT_EQ(out.Count(AVMEDIA_TYPE_VIDEO), c.videos);
  EXPECT_EQ(out.Count(AVMEDIA_TYPE_AUDIO), c.audios);
  if (c.videos) {
    const StreamSummary& v = out.Stream(AVMEDIA_TYPE_VIDEO);
    EXPECT_NEAR(v.duration, 6.0, 0.1);
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(MarkerRuns(v.markers).size(), 3u) << ::testing::PrintToString(v.markers);
  }
  if (c.audios) EXPECT_NEAR(out.Stream(AVMEDIA_TYPE_AUDIO).duration, 6.0, 0.15);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, MappedJoinTest,
    ::testing::Values(TMappedJoinCase{"SoundOnly", "m4a", "-map 0:a -c:a aac", 0, 1, 0},
                      TMappedJoinCase{"PictureOnly", "mkv", "-map 0:v -c:v mpeg4", 1, 0, 320},
                      TMappedJoinCase{"GraphOutputAndSound", "mkv",
                                      "-filter_complex \"[0:v]scale=160:120[o]\" -map [o] -map 0:a -c:v mpeg4 "
                                      "-c:a mp2",
                                      1, 1, 160}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

// A graph that reads a later input at once cannot be copied for each input in
// turn: the refusal says so instead of blaming a missing stream.
TEST_F(EngineRunTest, AJoinedGraphThatReadsASecondInputIsRefusedSayingWhy) {
  const std::vector<std::string> clips = MakeClips(dir);
  TRunTask task;
  EXPECT_LT(OpenJoined(task, clips, "-filter_complex \"[0:a][1:a]amix[o]\" -map [o] -c:a mp2", dir.file("joined.mka")),
            0);
  EXPECT_EQ(task.engine->LastErrMsg(),
            "Cannot join \"" + clips[1] +
                "\": the graph \"[0:a][1:a]amix[o]\" reads input #1; a graph of a joined output reads the first input, "
                "and each later input in its turn");
}

}  // namespace
}  // namespace mevolt::test
