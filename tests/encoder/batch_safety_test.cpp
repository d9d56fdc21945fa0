// Tasks of one batch must not spoil each other: no two of them write (or
// write and read) one file, and two-pass encodes running at once keep their
// statistics apart.
#include <unistd.h>

#include <filesystem>

#include "encoder/encoder_support.h"

namespace mevolt::test {
namespace {

TEST_F(EncoderTest, OutputThatIsAnotherTasksFileIsRefusedBeforeAnythingRuns) {
  const std::string& input = TEncoderFixtures::Get().Mp4(1);
  const auto input_size = std::filesystem::file_size(input);
  const std::string first_output = dir.file("out.mkv");
  struct TCase {
    std::string output;
    const char* role;
  } cases[] = {
      {first_output, "output"},
      {"file:" + dir.file("./sub/../out.mkv"), "output"},  // another spelling of the same file
      {input, "input"},
  };
  std::filesystem::create_directory(dir.file("sub"));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.output);
    TZADidaror enc;
    AddCopyTask(enc, input, "out.mkv");
    const int32_t second = enc.AddTask(input);
    ASSERT_EQ(second, 1) << enc.LastErrMsg();
    EXPECT_LT(enc.SetOutput(second, c.output, "-c copy"), 0);
    const std::string& message = enc.LastErrMsg();
    // Both tasks named: this one by its output, the other by its files.
    EXPECT_NE(message.find("Output file \"" + c.output + "\" is already the " + c.role + " of task 1 (\"" + input +
                           "\" into \"" + first_output + "\")"),
              std::string::npos)
        << message;
    EXPECT_EQ(std::filesystem::file_size(input), input_size) << "the other task's input is untouched";
  }
}

// The working folder of the test, restored at the end: the two-pass logs
// are written there.
class TWorkingFolder {
 public:
  explicit TWorkingFolder(const std::string& APath) : FSaved(std::filesystem::current_path()) {
    std::filesystem::current_path(APath);
  }
  ~TWorkingFolder() { std::filesystem::current_path(FSaved); }

 private:
  std::filesystem::path FSaved;
};

// Runs one batch of tasks N at a time and returns the notices of its tasks.
std::vector<TTerminateInfo> RunBatch(TZADidaror& AEncoder, TEventRecorder& AEvents, int AThreads) {
  AEncoder.Start(AThreads);
  EXPECT_TRUE(AEvents.WaitForBatchEnd(120s));
  std::vector<TTerminateInfo> tasks;
  for (const TTerminateInfo& n : AEvents.Notices())
    if (n.TaskIndex >= 0) tasks.push_back(n);
  return tasks;
}

TEST_F(EncoderTest, TwoTwoPassEncodesOfDifferentInputsAtOnceEachReadTheirOwnStatistics) {
  // Different sizes and rates: statistics of the other input would not fit.
  const std::string a = dir.file("a.mp4");
  const std::string b = dir.file("b.mp4");
  FixtureSpec spec_a{.path = a, .duration = 1.0};
  spec_a.video = {{.width = 320, .height = 240}};
  MakeFixture(spec_a);
  FixtureSpec spec_b{.path = b, .duration = 1.0};
  spec_b.video = {{.width = 160, .height = 120, .frame_rate = {30, 1}}};
  MakeFixture(spec_b);
  TWorkingFolder folder(dir.path());

  const char* kEncode = "-c:v libx264 -b:v 200k -an -threads 1 -pass ";
  for (int pass = 1; pass <= 2; pass++) {
    SCOPED_TRACE(pass);
    TZADidaror enc;
    TEventRecorder events(enc);
    for (const std::string& input : {a, b}) {
      const int32_t index = enc.AddTask(input, "-threads 1");
      ASSERT_GE(index, 0) << enc.LastErrMsg();
      const std::string output = input + ".pass" + std::to_string(pass) + ".mkv";
      ASSERT_GE(enc.SetOutput(index, output, kEncode + std::to_string(pass)), 0) << enc.LastErrMsg();
    }
    for (const TTerminateInfo& n : RunBatch(enc, events, 2))
      EXPECT_TRUE(n.Finished) << "task " << n.TaskIndex << ": " << n.ExceptionMsg;
  }
  EXPECT_EQ(ProbeFile(a + ".pass2.mkv", true).Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 25);
  EXPECT_EQ(ProbeFile(b + ".pass2.mkv", true).Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 30);
}

TEST_F(EncoderTest, PassOneAndPassTwoOfOneInputAsTwoTasksOfOneBatchShareTheirLog) {
  const std::string& input = TEncoderFixtures::Get().Mp4(1);
  TWorkingFolder folder(dir.path());
  for (const char* encoder : {"libx264", "mpeg4"}) {
    SCOPED_TRACE(encoder);
    TZADidaror enc;
    TEventRecorder events(enc);
    for (int pass = 1; pass <= 2; pass++) {
      const int32_t index = enc.AddTask(input, "-threads 1");
      ASSERT_GE(index, 0) << enc.LastErrMsg();
      const std::string options = std::string("-an -threads 1 -b:v 200k -c:v ") + encoder + " -pass " +
                                  std::to_string(pass);
      ASSERT_GE(enc.SetOutput(index, dir.file(encoder + std::to_string(pass) + ".mkv"), options), 0)
          << enc.LastErrMsg();
    }
    const std::vector<TTerminateInfo> tasks = RunBatch(enc, events, 0);
    ASSERT_EQ(tasks.size(), 2u);
    for (const TTerminateInfo& n : tasks) EXPECT_TRUE(n.Finished) << "task " << n.TaskIndex << ": " << n.ExceptionMsg;
  }
}

TEST_F(EncoderTest, TwoRunningTasksSharingATwoPassLogAreRefusedNamingTheOther) {
  const std::string& input = TEncoderFixtures::Get().Mp4(1);
  TWorkingFolder folder(dir.path());
  TZADidaror enc;
  TEventRecorder events(enc);
  for (const char* name : {"one.mkv", "two.mkv"}) {
    // Read at the input's own pace: the two runs overlap for a second.
    const int32_t index = enc.AddTask(input, "-re -threads 1");
    ASSERT_GE(index, 0) << enc.LastErrMsg();
    ASSERT_GE(enc.SetOutput(index, dir.file(name), "-c:v libx264 -an -threads 1 -pass 1 -passlogfile shared"), 0)
        << enc.LastErrMsg();
  }
  int finished = 0;
  int refused = 0;
  for (const TTerminateInfo& n : RunBatch(enc, events, 2)) {
    if (n.Finished) finished++;
    if (n.ExceptionMsg.find("Two-pass log file \"shared-0.log\" is in use by another running task") !=
        std::string::npos) {
      refused++;
      const char* other = n.TaskIndex == 0 ? "two.mkv" : "one.mkv";
      EXPECT_NE(n.ExceptionMsg.find(other), std::string::npos) << n.ExceptionMsg;
    }
  }
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(refused, 1);
}

}  // namespace
}  // namespace mevolt::test
