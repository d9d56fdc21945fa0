// Inputs that change or break on the way: a picture size that changes in
// mid-stream, a file cut short, garbage after the header, a stop in the
// middle of a conversion.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "engine_transcode/transcode_support.h"

namespace mevolt::test {
namespace {

using namespace std::chrono_literals;

// Reads the whole file in binary mode, so the bytes come back exactly as stored, with no newline
// translation.
std::string ReadBytes(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that is closed at the end of this statement, so the bytes are on disk
// before anything reads the file again.
void WriteBytes(const std::string& APath, const std::string& ABytes) {
  std::ofstream(APath, std::ios::binary).write(ABytes.data(), std::streamsize(ABytes.size()));
}

// Counts matching lines rather than testing for one, so a message logged twice gives 2 and the
// caller can require that it appears exactly once.
int CountLines(const TRunLogCapture& ALog, const std::string& AText) {
  int n = 0;
  for (const std::string& l : ALog.Lines())
    if (l.find(AText) != std::string::npos) n++;
  return n;
}

TEST_F(EngineTranscodeTest, SizeChangeInMidStreamRebuildsTheGraphOnce) {
  // Two transport streams of different sizes, one after the other.
  const std::string first = dir.file("a.ts"), second = dir.file("b.ts"), joined = dir.file("joined.ts");
  FixtureSpec a{.path = first, .duration = 1.0};
  a.video = {{.width = 320, .height = 240, .codec = "libx264"}};
  a.audio = {{}};
  MakeFixture(a);
  FixtureSpec b = a;
  b.path = second;
  b.video[0].width = 160;
  b.video[0].height = 120;
  MakeFixture(b);
  // Joining two transport streams byte after byte gives one input whose pictures change from
  // 320x240 to 160x120 halfway through.
  WriteBytes(joined, ReadBytes(first) + ReadBytes(second));

  const std::string output = dir.file("out.avi");
  TRunLogCapture log;
  TRunTask task;
  // Each entry is the nb_samples of one frame that reaches the audio encoder, in the order the
  // frames arrive.
  std::vector<int> audio_frames;  // samples of each frame handed to the MP3 encoder
  TCustomFFmpeg::TFrameHooks hooks;
  hooks.OutputAudio = [&](TObject*, int64_t, AVFrame* AFrame, int32_t, int32_t, int32_t, int32_t) {
    audio_frames.push_back(AFrame->nb_samples);
  };
  task.engine->SetFrameHooks(hooks);
  ASSERT_GE(task.AddInput(joined), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, "-c:v mpeg4 -c:a libmp3lame"), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();

  // One line for the one size change, so the graph is rebuilt once and not again for each later
  // picture.
  EXPECT_EQ(CountLines(log, "frame changed from size:320x240 fmt:yuv420p to size:160x120 fmt:yuv420p"), 1);
  EXPECT_EQ(CountLines(log, "Input stream #0:0 frame changed from"), 1);
  const FileSummary out = ProbeFile(output, true);
  const StreamSummary& v = out.Stream(AVMEDIA_TYPE_VIDEO);
  // The output keeps the first part's width, even for the pictures that come from the 160x120
  // part.
  EXPECT_EQ(v.width, 320);
  // Two 1 s parts at 25 fps give 50 pictures. The tolerance of 2 allows a picture or two to be
  // lost or repeated where the parts meet.
  EXPECT_NEAR(double(v.decoded_frames), 50, 2);
  ASSERT_GT(audio_frames.size(), 10u);
  // Every frame but the last must hold exactly 1152 samples. Only the final frame may be shorter,
  // so the rebuild must not hand the encoder frames of any other size.
  for (size_t i = 0; i + 1 < audio_frames.size(); i++) ASSERT_EQ(audio_frames[i], 1152) << i;
  EXPECT_LE(audio_frames.back(), 1152);
}

struct TDamageCase {
  const char* name;
  // What is left of the file: its first part, then optionally garbage.
  double kept_fraction;
  bool garbage_after;
};

void PrintTo(const TDamageCase& ACase, std::ostream* AOut) { *AOut << ACase.name; }

class DamagedInputTest : public EngineRunTest, public ::testing::WithParamInterface<TDamageCase> {};

TEST_P(DamagedInputTest, ConvertsWhatCanBeReadAndLogsTheDamage) {
  const TDamageCase& c = GetParam();
  const std::string whole = dir.file("whole.ts"), damaged = dir.file("damaged.ts");
  FixtureSpec spec{.path = whole, .duration = 2.0};
  spec.video = {{.codec = "libx264"}};
  spec.audio = {{}};
  MakeFixture(spec);
  std::string bytes = ReadBytes(whole);
  // For example, a fraction of 0.5 on a 100000-byte file keeps the first 50000 bytes.
  bytes.resize(size_t(double(bytes.size()) * c.kept_fraction));
  if (c.garbage_after) {
    // The fixed seed makes the garbage the same on every run. It is as long as the kept part, so
    // the 0.3 case ends with 0.3 of the file's length in noise.
    std::mt19937 random(7);
    std::string garbage(bytes.size(), '\0');
    for (char& ch : garbage) ch = char(random());
    bytes += garbage;
  }
  WriteBytes(damaged, bytes);

  const std::string output = dir.file("out.mkv");
  TRunLogCapture log;
  TRunTask task;
  ASSERT_GE(task.AddInput(damaged), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, "-c:v mpeg4 -c:a libvorbis"), 0) << task.engine->LastErrMsg();
  task.Run();
  // A damaged input may end in success or in failure; only that the run has stopped is required.
  EXPECT_FALSE(task.engine->Converting());

  const FileSummary out = ProbeFile(output, true);
  const StreamSummary& v = out.Stream(AVMEDIA_TYPE_VIDEO);
  EXPECT_GT(v.decoded_frames, 10);
  EXPECT_LE(v.decoded_frames, 50);
  EXPECT_GT(out.Stream(AVMEDIA_TYPE_AUDIO).decoded_samples, 0);
  // The damage is told: by the demuxer or the decoders, at least as a warning.
  bool told = false;
  for (const std::string& l : log.Lines())
    if (l.find("rror") != std::string::npos || l.find("orrupt") != std::string::npos ||
        l.find("nvalid") != std::string::npos || l.find("runcat") != std::string::npos)
      told = true;
  EXPECT_TRUE(told);
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedInputTest,
                         ::testing::Values(TDamageCase{"TruncatedInTheMiddle", 0.5, false},
                                           TDamageCase{"GarbageAfterTheHeader", 0.3, true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.name); });

TEST_F(EngineTranscodeTest, StopInTheMiddleLeavesADecodableFile) {
  const std::string output = dir.file("out.mp4");
  auto task = std::make_unique<TRunTask>();
  // One thread in the codec libraries: their worker threads hand frames over
  // through atomics that ThreadSanitizer cannot see in uninstrumented libraries.
  ASSERT_GE(task->AddInput(TRunFixtures::Get().ThreeSecondsMp4(), "-re -threads 1"), 0) << task->engine->LastErrMsg();
  ASSERT_GE(task->SetOutput(output, "-c:v libx264 -c:a aac -threads 1"), 0) << task->engine->LastErrMsg();
  task->engine->StartConvert(true);
  // With -re the input is read in real time, so about 30 of the 75 pictures have passed when Stop
  // is called.
  std::this_thread::sleep_for(1200ms);
  task->engine->Stop(true);
  EXPECT_FALSE(task->engine->Converting());
  EXPECT_FALSE(task->engine->Finished());
  task.reset();

  const FileSummary out = ProbeFile(output, true);
  const StreamSummary& v = out.Stream(AVMEDIA_TYPE_VIDEO);
  EXPECT_GT(v.decoded_frames, 5);
  EXPECT_LT(v.decoded_frames, 75);
  // Equal counts mean no written packet fails to decode after the stop.
  EXPECT_EQ(v.decoded_frames, v.packets) << "every written picture decodes";
  EXPECT_GT(out.Stream(AVMEDIA_TYPE_AUDIO).decoded_samples, 0);
}

}  // namespace
}  // namespace mevolt::test
