// TChunkedRun: a chunked conversion whose parts run as ordinary tasks of the
// encoder component, as the window runs them, joined once the last has ended.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "encoder/encoder_support.h"
#include "support/test_env.h"
#include "mevolt/encoder/chunked_task.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

class ChunkedRunTest : public EncoderTest {
 protected:
  // 3 s at 25 fps with a key frame every second and B-frames, 48 kHz sound.
  std::string MakeSource() {
    FixtureSpec spec{.path = dir.file("in.mp4"), .duration = 3.0};
    spec.video = {{.gop = 25, .max_b_frames = 2}};
    spec.audio = {{.sample_rate = 48000}};
    MakeFixture(spec);
    return spec.path;
  }
  TChunkedConversion Conversion(const std::string& AOutput) {
    TChunkedConversion conversion;
    conversion.inputs = {{"", dir.file("in.mp4")}};
    conversion.output_options = "-c:v libx264 -preset ultrafast -c:a aac";
    conversion.output = AOutput;
    conversion.seconds = 1.0;
    return conversion;
  }
};

TEST_F(ChunkedRunTest, ThePartsRunAsTasksAndTheLastEndingJoinsThemIntoTheOutputAlone) {
  MakeSource();
  fs::create_directories(dir.file("out"));
  const std::string output = dir.file("out/out.mkv");
  TChunkedRun run;
  std::string message;
  ASSERT_TRUE(run.Plan(Conversion(output), message)) << message;
  ASSERT_TRUE(run.Prepare(message)) << message;
  ASSERT_EQ(run.Steps().Parts().size(), 4u);  // three pieces and the audio

  TZADidaror enc;
  ASSERT_TRUE(run.AddTasks(enc, TInputOptions{}, TOutputOptions{}, message)) << message;
  ASSERT_EQ(run.Tasks().size(), 4u);
  int64_t progress = 0;
  std::optional<TTerminateInfo> ending;
  bool batch_ended = false;
  enc.SetOnProgress([&](TObject*, const TProgressInfo* AInfo) {
    const TProgressInfo report = run.Report(*AInfo);
    EXPECT_EQ(report.TaskIndex, run.MainTask());
    EXPECT_EQ(report.TotalDuration, run.TotalDuration());
    EXPECT_GE(report.CurrentDuration, progress) << "the conversion's progress never goes back";
    progress = report.CurrentDuration;
  });
  enc.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex < 0) {
      batch_ended = true;
      return;
    }
    EXPECT_FALSE(ending) << "the conversion ended before its last part";
    ending = run.TaskEnded(AInfo);
  });
  enc.Start(2);
  ASSERT_TRUE(WaitInMainThread([&] { return batch_ended; }, 60s));
  ASSERT_TRUE(ending);
  EXPECT_TRUE(ending->Finished) << ending->ExceptionMsg;
  EXPECT_EQ(ending->TaskIndex, run.MainTask());
  EXPECT_GT(progress, 0);
  EXPECT_EQ(run.Progress(), run.TotalDuration());
  EXPECT_NEAR(run.TotalDuration(), 2 * 3000000, 2 * 40000);
  EXPECT_EQ(FolderNames(dir.file("out")), std::vector<std::string>{"out.mkv"});
  const FileSummary out = ProbeFile(output, true);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 75);
  EXPECT_NEAR(out.Stream(AVMEDIA_TYPE_AUDIO).duration, 3.0, 0.05);
}

// A failed part fails the conversion with the output's name, never the name
// of the part's file, and nothing is joined or left.
TEST_F(ChunkedRunTest, AFailedPartFailsTheConversionUnderTheOutputsName) {
  MakeSource();
  const std::string output = dir.file("out.mp4");
  TChunkedRun run;
  std::string message;
  ASSERT_TRUE(run.Plan(Conversion(output), message)) << message;
  ASSERT_TRUE(run.Prepare(message)) << message;
  const std::vector<TChunkPart>& parts = run.Steps().Parts();
  for (size_t i = 0; i < parts.size(); i++) {
    TTerminateInfo info{.TaskIndex = static_cast<int32_t>(i), .Finished = i != 1, .Started = true};
    if (i == 1) {
      info.Exception = true;
      info.ExceptionMsg = parts[i].file + ": No space left on device";
    }
    EXPECT_EQ(run.PartEnded(i, info), i + 1 == parts.size());
  }
  const TTerminateInfo ending = run.Finish(0);
  EXPECT_FALSE(ending.Finished);
  EXPECT_TRUE(ending.Exception);
  EXPECT_EQ(ending.ExceptionMsg, output + ": the piece 2 of 3 failed: " + output + ": No space left on device");
  EXPECT_EQ(FolderNames(dir.path().string()), std::vector<std::string>{"in.mp4"});
}

// The window's chunked rows: each is checked as the one task it stands for
// against the tasks before it, with the messages a plain row gets, and the
// rows after it are checked against its output; a refused row adds no task.
TEST_F(ChunkedRunTest, AChunkedRowIsCheckedByItsFinalNamesLikeAnyOtherRow) {
  const std::string source = MakeSource();
  const std::string link = dir.file("link.mp4");
  fs::create_symlink(source, link);
  const std::string taken = dir.file("taken.mkv");
  const std::string kept = dir.file("kept.mkv");
  std::ofstream(kept) << "old bytes";
  struct TCase {
    const char* name;
    std::string before_output;  // a plain task's output before the row; empty: none
    std::string output;         // the row's
    const char* options;        // added to the row's output options
    std::string message;
  } cases[] = {
      {"its own input", "", dir.path().string() + "/./in.mp4", "",
       "Output file \"" + dir.path().string() + "/./in.mp4\" is the same file as input #0"},
      {"its input through a link", "", link, "", "Output file \"" + link + "\" is the same file as input #0"},
      {"another task's output", taken, taken, "",
       "Output file \"" + taken + "\" is already the output of task 1"},
      {"-n and an existing output", "", kept, "-n ", "File \"" + kept + "\" already exists"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TZADidaror enc;
    if (!c.before_output.empty()) {
      const int32_t t = enc.AddTask(source);
      ASSERT_GE(enc.SetOutput(t, c.before_output, "-c copy"), 0) << enc.LastErrMsg();
    }
    TChunkedConversion conversion = Conversion(c.output);
    conversion.output_options = c.options + conversion.output_options;
    TChunkedRun run;
    std::string message;
    ASSERT_TRUE(run.Plan(conversion, message)) << message;
    const int32_t tasks_before = enc.TasksCount();
    EXPECT_FALSE(run.AddTasks(enc, TInputOptions{}, TOutputOptions{}, message));
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_EQ(enc.TasksCount(), tasks_before);
  }
  // A row after a chunked one may neither write nor read its output.
  TZADidaror enc;
  TChunkedRun run;
  std::string message;
  ASSERT_TRUE(run.Plan(Conversion(taken), message)) << message;
  ASSERT_TRUE(run.Prepare(message)) << message;
  ASSERT_TRUE(run.AddTasks(enc, TInputOptions{}, TOutputOptions{}, message)) << message;
  const int32_t writer = enc.AddTask(source);
  EXPECT_LT(enc.SetOutput(writer, dir.file("./taken.mkv"), "-c copy"), 0);
  EXPECT_NE(enc.LastErrMsg().find("is already the output of task 1"), std::string::npos) << enc.LastErrMsg();
  enc.RemoveTask(writer);
  EXPECT_LT(enc.AddTask(taken), 0);
  EXPECT_NE(enc.LastErrMsg().find("is the output of task 1"), std::string::npos) << enc.LastErrMsg();
  enc.ClearTasks();
  run.Abandon();
  std::ifstream in(kept);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old bytes");
  EXPECT_EQ(FolderNames(dir.path().string()), (std::vector<std::string>{"in.mp4", "kept.mkv", "link.mp4"}));
}

}  // namespace
}  // namespace mevolt::test
