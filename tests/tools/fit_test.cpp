// mevolt-convert's --max-size, --quality, --verify, --estimate and
// --check-space: every way of giving a task (the command line, a batch
// file's lines, a folder, a preset) holds its outputs to the limit and says
// what it reached; estimates write nothing; a batch that would not fit in
// its folder's free space does not start.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "mevolt/encoder.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"
#include "tools/tool_run.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

int64_t SizeOf(const std::string& APath) {
  std::error_code ec;
  const auto size = fs::file_size(APath, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

class FitToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireLibraries();
    fs::create_directories(dir.file("in"));
    fs::create_directories(dir.file("out"));
  }
  // A talking head with a voice, 320x240, 3 s, H.264 and AAC.
  std::string Clip(const std::string& AName) {
    FixtureSpec spec{.path = dir.file("in/" + AName), .duration = 3.0};
    spec.video = {{.width = 320, .height = 240, .codec = "libx264", .content = vcTalkingHead}};
    spec.audio = {{.codec = "aac", .signal = SpeechSignal}};
    MakeFixture(spec);
    return spec.path;
  }
  std::string Out(const std::string& AName) const { return dir.file("out/" + AName); }
  TempDir dir;
};

// The command line's goal holds for each of its tasks; each ending says the
// size reached against the limit, and the progress lines say the pass.
TEST_F(FitToolTest, TheCommandLinesLimitHoldsForEveryTask) {
  const std::string a = Clip("a.mp4"), b = Clip("b.mp4");
  const TToolResult r = RunTool("--stats --max-size 80K -i " + Quoted(a) + " -O \"-c:a aac -b:a 32k\" -o " +
                                Quoted(Out("a.mp4")) + " -i " + Quoted(b) + " -O \"-c:a aac -b:a 32k\" -o " +
                                Quoted(Out("b.mkv")));
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* name : {"a.mp4", "b.mkv"}) {
    SCOPED_TRACE(name);
    EXPECT_LE(SizeOf(Out(name)), 80000);
    EXPECT_GE(SizeOf(Out(name)), 72000);
  }
  EXPECT_NE(r.output.find("task 1: finished: " + ByteSizeText(SizeOf(Out("a.mp4"))) + " of 80 KB ("),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("[first pass]"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" of 80 KB]"), std::string::npos) << r.output;
}

// A batch file's line may give its own limit, which wins over the run's;
// the run's quality target and check hold for every line alongside.
TEST_F(FitToolTest, ABatchLinesOwnLimitWins) {
  const std::string a = Clip("a.mp4");
  const std::string batch = dir.file("batch.txt");
  std::ofstream(batch) << "-i in/a.mp4 -O \"-c:a aac -b:a 32k\" -o out/run.mp4\n"
                       << "-i in/a.mp4 -O \"-c:a aac -b:a 32k\" --max-size 120K -o out/own.mp4\n";
  const TToolResult r = RunTool("--max-size 70K --verify --batch " + Quoted(batch));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_LE(SizeOf(Out("run.mp4")), 70000);
  EXPECT_GE(SizeOf(Out("run.mp4")), 63000);
  EXPECT_LE(SizeOf(Out("own.mp4")), 120000);
  EXPECT_GE(SizeOf(Out("own.mp4")), 108000);
  // Each ending says it, and the summary again.
  EXPECT_EQ(CountOf(r.output, "whole output SSIM 0."), 4) << r.output;
  EXPECT_NE(r.output.find("  finished: line 2 (" + Out("own.mp4") + "): " + ByteSizeText(SizeOf(Out("own.mp4"))) +
                          " of 120 KB"),
            std::string::npos)
      << r.output;
}

// A folder's files and a preset's "fit" are held alike.
TEST_F(FitToolTest, FoldersAndPresetsHoldTheLimit) {
  Clip("one.mp4");
  Clip("two.mov");
  const TToolResult folder =
      RunTool("--batch-dir " + Quoted(dir.file("in")) + " " + Quoted(dir.file("out")) +
              " -O \"-c:v libx264 -c:a aac -b:a 32k\" -e mkv --max-size 60K");
  ASSERT_EQ(folder.status, 0) << folder.output;
  for (const char* name : {"one.mkv", "two.mkv"}) {
    SCOPED_TRACE(name);
    EXPECT_LE(SizeOf(Out(name)), 60000);
    EXPECT_GE(SizeOf(Out(name)), 54000);
  }
  const std::string preset = dir.file("mail.json");
  std::ofstream(preset) << R"({"format_version": 1, "name": "tiny-mail",
    "container": {"format": "mp4", "extension": "mp4", "fast_start": true},
    "video": {"codec": "libx264", "pixel_format": "yuv420p"}, "audio": {"codec": "aac", "bit_rate_kbps": 32},
    "fit": {"max_size": "90K"}})";
  const TToolResult r = RunTool("--preset-file " + Quoted(preset) + " -i " + Quoted(dir.file("in/one.mp4")) +
                                " --preset tiny-mail -o " + Quoted(Out("mail")));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_LE(SizeOf(Out("mail.mp4")), 90000);
  EXPECT_GE(SizeOf(Out("mail.mp4")), 81000);
}

// The words of the goal options are checked as the command is read.
TEST_F(FitToolTest, WrongGoalsAreUsageErrors) {
  const struct {
    const char* words;
    const char* message;
  } cases[] = {
      {"--max-size 25X -i a.mp4 -o b.mp4", "--max-size: \"25X\" is no size"},
      {"--quality best -i a.mp4 -o b.mp4", "--quality: \"best\" is no quality target"},
      {"--max-size 25M --chunks 10 -i a.mp4 -o b.mp4", "--max-size cannot go with --chunks"},
      {"--estimate --slurm --batch x.txt", "--estimate cannot go with --slurm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    const TToolResult r = RunTool(c.words);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

// --estimate converts nothing and says each output's size and time, and the
// total against the folder's free space.
TEST_F(FitToolTest, AnEstimateWritesNothing) {
  const std::string a = Clip("a.mp4");
  const TToolResult r = RunTool("--estimate -i " + Quoted(a) + " -O \"-c:v libx264 -crf 30\" -o " +
                                Quoted(Out("a.mp4")) + " -i " + Quoted(a) + " -O \"-b:a 32k -MaxSize 100K\" -o " +
                                Quoted(Out("b.mp4")));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("task 1: " + Out("a.mp4") + ": about "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("task 2: " + Out("b.mp4") + ": about "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("(its size limit's aim)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("estimate: about "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" in 2 outputs, about "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(dir.file("out") + ": "), std::string::npos) << r.output;
  EXPECT_EQ(FolderNames(dir.file("out")), std::vector<std::string>{});
}

// The estimate's total counts the outputs it could estimate, and says so
// when some or all of them could not be.
TEST_F(FitToolTest, AnEstimateSaysWhichOutputsItCouldNotEstimate) {
  const std::string a = Clip("a.mp4");
  const std::string fits = " -i " + Quoted(a) + " -O \"-c:v libx264 -crf 30\" -o " + Quoted(Out("fits.mp4"));
  const std::string refused = " -i " + Quoted(a) + " -O \"-c:a aac -b:a 160k -MaxSize 10K\" -o ";
  const struct {
    const char* name;
    std::string tasks;
    const char* summary;
  } cases[] = {
      {"some refused", fits + refused + Quoted(Out("small.mp4")), " in 1 of 2 outputs (1 could not be estimated), about "},
      {"all refused", refused + Quoted(Out("small.mp4")) + refused + Quoted(Out("smaller.mp4")),
       "estimate: none of the 2 outputs could be estimated\n"},
      {"the one refused", refused + Quoted(Out("small.mp4")), "estimate: the output could not be estimated\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TToolResult r = RunTool("--estimate" + c.tasks);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(": error: no estimate: " + Out("small.mp4") + " cannot fit in 10 KB: "), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(c.summary), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(" in 0 outputs"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("about 0 bytes"), std::string::npos) << r.output;
    EXPECT_EQ(FolderNames(dir.file("out")), std::vector<std::string>{});
  }
}

// A batch whose outputs would not fit in the free space of their folder is
// not started: a file system of 1 MB of its own takes outputs estimated at
// a few MB. The file system is mounted in a mount namespace of the tool's
// own, which goes with it.
TEST_F(FitToolTest, ABatchThatWouldNotFitDoesNotStart) {
  if (geteuid() != 0 || system("command -v unshare > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "mounting a small file system needs root and unshare";
  const std::string a = Clip("a.mp4");
  const std::string small = dir.file("small");
  fs::create_directories(small);
  const std::string tool = ToolPath() + " --check-space -i " + Quoted(a) + " -O \"-c:v rawvideo -an\" -o " +
                           Quoted(small + "/big.avi");
  const std::string script = dir.file("run.sh");
  std::ofstream(script) << "mount -t tmpfs -o size=1m tmpfs " << Quoted(small) << " || exit 77\n"
                        << tool << " > " << Quoted(dir.file("log.txt")) << " 2>&1\n"
                        << "echo $? > " << Quoted(dir.file("status.txt")) << "\n"
                        << "ls -A " << Quoted(small) << " > " << Quoted(dir.file("left.txt")) << "\n";
  const int raw = system(("unshare --mount --propagation private sh " + Quoted(script)).c_str());
  if (WIFEXITED(raw) && WEXITSTATUS(raw) == 77) GTEST_SKIP() << "a small file system could not be mounted";
  const std::string log = ReadText(dir.file("log.txt"));
  EXPECT_EQ(ReadText(dir.file("status.txt")), "1\n") << log;
  EXPECT_NE(log.find("estimate: the outputs need about "), std::string::npos) << log;
  EXPECT_NE(log.find(" in " + small + ", which has "), std::string::npos) << log;
  EXPECT_EQ(ReadText(dir.file("left.txt")), "") << log;
}

}  // namespace
}  // namespace mevolt::test
