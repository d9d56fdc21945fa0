// How a task's ending is judged and what it leaves: a finished task whose
// output lacks parts of its input finished with errors, and a stopped one
// keeps one partial file per output, replacing only its own older one.
#include <sys/xattr.h>

#include <fstream>
#include <iterator>

#include "encoder/encoder_support.h"
#include "mevolt/encoder/task_ending.h"
#include "support/cut_fixtures.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

std::string Bytes(const std::string& APath) {
  std::ifstream file(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void Write(const std::string& APath, const std::string& AText) { std::ofstream(APath, std::ios::binary) << AText; }

// Every cut source finishes with errors, each for its output's length held
// against what the file declares; the same sources whole finish whole.
TEST_F(EncoderTest, ACutSourceFinishesWithErrorsAndTheNoticeSaysHowShortItsOutputIs) {
  std::vector<TCutFixture> sources = MakeCutFixtures(dir);
  const std::string whole = dir.file("whole.mkv");
  MakeFixture({.path = whole, .duration = 3.0, .video = {{.width = 176, .height = 144}}, .audio = {{}}});
  sources.push_back({"whole", whole, 3.0, true});
  TZADidaror enc;
  TEventRecorder events(enc);
  for (size_t i = 0; i < sources.size(); i++) {
    const int32_t index = enc.AddTask(sources[i].path, std::string());
    ASSERT_GE(index, 0) << enc.LastErrMsg();
    const std::string options = sources[i].video ? "-c:v mpeg4 -c:a aac" : "-c:a flac";
    ASSERT_GE(enc.SetOutput(index, dir.file("out" + std::to_string(i) + (sources[i].video ? ".mkv" : ".flac")),
                            options),
              0)
        << enc.LastErrMsg();
  }
  enc.Start(2);
  ASSERT_TRUE(events.WaitForBatchEnd());
  for (size_t i = 0; i < sources.size(); i++) {
    SCOPED_TRACE(sources[i].kind);
    const std::optional<TTerminateInfo> n = events.Notice(static_cast<int32_t>(i));
    ASSERT_TRUE(n.has_value());
    EXPECT_TRUE(n->Finished) << n->ExceptionMsg;
    EXPECT_NEAR(n->ExpectedDuration / 1e6, sources[i].declared, 0.1);
    const bool cut = sources[i].kind != "whole";
    EXPECT_EQ(n->FinishedWithErrors, cut);
    if (cut) {
      EXPECT_LT(n->OutputDuration / 1e6, sources[i].declared * 0.6);
      EXPECT_NE(WithErrorsReason(*n).find(" s of the "), std::string::npos) << WithErrorsReason(*n);
    } else {
      EXPECT_NEAR(n->OutputDuration / 1e6, sources[i].declared, 0.1);
      EXPECT_EQ(WithErrorsReason(*n), "");
    }
  }
}

TEST(TaskEndingTest, AnOutputIsCutShortWhenATenthAndMoreThanAFifthOfASecondAreMissing) {
  const struct {
    int64_t reached, expected;
    bool short_output;
  } cases[] = {{450000, 5400000, true},  {8900000, 10000000, true}, {9100000, 10000000, false},
               {700000, 1000000, true},  {850000, 1000000, false},  {0, 3000000, true},
               {-1, 3000000, false},     {1000000, -1, false},      {200000, 300000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.reached) + " of " + std::to_string(c.expected));
    EXPECT_EQ(OutputCutShort(c.reached, c.expected), c.short_output);
    TTerminateInfo info;
    info.Finished = true;
    info.OutputDuration = c.reached;
    info.ExpectedDuration = c.expected;
    JudgeEnding(info);
    EXPECT_EQ(info.FinishedWithErrors, c.short_output);
    // A task that did not finish is never "finished with errors".
    info.Finished = false;
    info.DecodeErrors = 3;
    JudgeEnding(info);
    EXPECT_FALSE(info.FinishedWithErrors);
  }
}

class PartialFileTest : public EncoderTest {
 protected:
  // Runs a real-time copy into out.mkv and stops it once it has reported:
  // the notice's partial file name.
  std::string StopARun() {
    TZADidaror enc;
    TEventRecorder events(enc);
    AddCopyTask(enc, TEncoderFixtures::Get().Mp4(4), "out.mkv", "-re");
    enc.SetProgressInterval(10);
    enc.Start(1);
    // Stopped once it has written some of its media.
    EXPECT_TRUE(WaitInMainThread(
        [&] {
          const std::vector<TProgressInfo> reports = events.Progress();
          return !reports.empty() && reports.back().CurrentDuration > 300000;
        },
        30s));
    enc.Stop(true);
    EXPECT_TRUE(events.WaitForBatchEnd());
    return events.Notice(0) ? events.Notice(0)->PartialFileName : std::string();
  }
  void FinishARun() {
    TZADidaror enc;
    TEventRecorder events(enc);
    AddCopyTask(enc, TEncoderFixtures::Get().Mp4(1), "out.mkv");
    enc.Start(1);
    ASSERT_TRUE(events.WaitForBatchEnd());
    ASSERT_TRUE(events.Notice(0) && events.Notice(0)->Finished);
  }
  bool MarksWork() {
    const std::string probe = dir.file("probe");
    Write(probe, "x");
    const bool works = setxattr(probe.c_str(), "user.mevolt.test", "1", 1, 0) == 0;
    fs::remove(probe);
    return works;
  }
  std::string Partial(int ANumber = 1) const {
    return dir.file(ANumber == 1 ? "out.partial.mkv" : "out.partial-" + std::to_string(ANumber) + ".mkv");
  }
};

TEST_F(PartialFileTest, ALaterStopReplacesTheOutputsOwnPartialAndAWholeOutputRemovesIt) {
  if (!MarksWork()) GTEST_SKIP() << "the test folder's file system keeps no extended attributes";
  ASSERT_EQ(StopARun(), Partial());
  ASSERT_EQ(StopARun(), Partial());
  EXPECT_FALSE(Exists(Partial(2))) << "one partial per output";
  EXPECT_GT(ProbeFile(Partial()).streams.size(), 0u);
  FinishARun();
  EXPECT_FALSE(Exists(Partial()));
  EXPECT_TRUE(Exists(dir.file("out.mkv")));
}

// An encoder that looks further ahead than the source is long gives no
// packet before its drain: a stop then ends a run whose output has no packet
// at all without draining it (a slow encoder's first packet can be seconds
// away), and a file holding no packet is no partial worth keeping.
TEST_F(PartialFileTest, AStopBeforeTheFirstPacketDrainsNothingAndKeepsNoPartial) {
  TZADidaror enc;
  TEventRecorder events(enc);
  const int32_t index = enc.AddTask(TEncoderFixtures::Get().Mp4(4), "-re");
  ASSERT_GE(index, 0) << enc.LastErrMsg();
  ASSERT_GE(enc.SetOutput(index, dir.file("out.mkv"), "-an -c:v libx264 -threads 1 -rc-lookahead 250"), 0)
      << enc.LastErrMsg();
  enc.SetProgressInterval(10);
  enc.Start(1);
  // Pictures given to the encoder, no packet back yet.
  ASSERT_TRUE(WaitInMainThread(
      [&] {
        const std::vector<TProgressInfo> reports = events.Progress();
        return !reports.empty() && reports.back().FrameNumber >= 10;
      },
      30s));
  enc.Stop(true);
  ASSERT_TRUE(events.WaitForBatchEnd());
  const std::optional<TTerminateInfo> n = events.Notice(0);
  ASSERT_TRUE(n.has_value());
  EXPECT_FALSE(n->Finished);
  EXPECT_FALSE(n->Exception) << n->ExceptionMsg;
  EXPECT_EQ(n->PartialFileName, "");
  for (const auto& item : fs::directory_iterator(dir.path())) ADD_FAILURE() << "left: " << item.path();
}

// Files that only look like the output's partial are a user's: each stays
// byte for byte, and the stopped run keeps its part beside them.
TEST_F(PartialFileTest, AFileThatIsNotTheOutputsOwnPartialIsNeverReplacedNorRemoved) {
  if (!MarksWork()) GTEST_SKIP() << "the test folder's file system keeps no extended attributes";
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a user's file of that name", [this] { Write(Partial(), "the user's own notes"); }},
      {"the partial changed since",
       [this] {
         StopARun();
         std::ofstream(Partial(), std::ios::binary | std::ios::app) << "more";
       }},
      {"a copy of the partial, its mark copied too",
       [this] {
         StopARun();
         const std::string kept = dir.file("kept.mkv");
         fs::rename(Partial(), kept);
         fs::copy_file(kept, Partial());
         char mark[4096];
         const ssize_t size = getxattr(kept.c_str(), "user.mevolt.partial-of", mark, sizeof(mark));
         ASSERT_GT(size, 0);
         setxattr(Partial().c_str(), "user.mevolt.partial-of", mark, static_cast<size_t>(size), 0);
         fs::remove(kept);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& item : fs::directory_iterator(dir.path())) fs::remove(item.path());
    c.make();
    const std::string before = Bytes(Partial());
    EXPECT_EQ(StopARun(), Partial(2));
    EXPECT_EQ(Bytes(Partial()), before);
    // The output's own partial goes once the output is whole; the other stays.
    FinishARun();
    EXPECT_EQ(Bytes(Partial()), before);
    EXPECT_FALSE(Exists(Partial(2)));
  }
}

}  // namespace
}  // namespace mevolt::test
