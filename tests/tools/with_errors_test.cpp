// mevolt-convert on sources cut short: every task that ends with an output
// lacking parts of its input says "finished with errors", in its line and in
// the batch summary, and the exit status (3) tells such a run apart from a
// whole one (0) and from one with a failure (1).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/cut_fixtures.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"
#include "tools/tool_run.h"

namespace mevolt::test {
namespace {

class WithErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireLibraries();
    cut = MakeCutFixtures(dir);
  }
  // The output options and name of a task converting AFixture.
  static std::string OutputOf(const TCutFixture& AFixture, const std::string& AOutput) {
    return AFixture.video ? "-O \"-c:v mpeg4 -c:a aac\" -o " + Quoted(AOutput + ".mkv")
                          : "-O \"-c:a flac\" -o " + Quoted(AOutput + ".flac");
  }
  TempDir dir;
  std::vector<TCutFixture> cut;
};

TEST_F(WithErrorsTest, EachCutSourceFinishesWithErrorsAndTheExitStatusSaysSo) {
  for (const TCutFixture& f : cut) {
    SCOPED_TRACE(f.kind);
    const std::string output = dir.file("plain-" + f.kind);
    const TToolResult r = RunTool("-i " + Quoted(f.path) + " " + OutputOf(f, output));
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("task 1: finished with errors: "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("task 1: finished\n"), std::string::npos) << r.output;
    // What could be read is there, under its final name.
    const FileSummary out = ProbeFile(output + (f.video ? ".mkv" : ".flac"));
    EXPECT_GT(out.duration, 0.5);
    EXPECT_LT(out.duration, f.declared * 0.8);
  }
}

TEST_F(WithErrorsTest, ABatchCountsCutSourcesApartInItsSummaryAndExitsWith3) {
  const std::string whole = dir.file("whole.wav");
  MakeAudioOnly(whole, 2.0);
  std::string text = "-i " + Quoted(whole) + " -O \"-c:a flac\" -o " + Quoted(dir.file("whole.flac")) + "\n";
  for (const TCutFixture& f : cut) text += "-i " + Quoted(f.path) + " " + OutputOf(f, dir.file("batch-" + f.kind)) + "\n";
  const std::string batch = dir.file("batch.txt");
  {
    std::ofstream(batch) << text;
  }
  const TToolResult r = RunTool("-j 2 --batch " + Quoted(batch));
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_NE(r.output.find("batch summary: 1 finished, 4 finished with errors, 0 failed, 0 skipped, 0 stopped"),
            std::string::npos)
      << r.output;
  for (int line = 2; line <= 5; line++)
    EXPECT_NE(r.output.find("  finished with errors: line " + std::to_string(line) + " ("), std::string::npos)
        << line << "\n"
        << r.output;
  EXPECT_EQ(CountOf(r.output, "task 1: finished\n"), 1) << r.output;

  // A failure among them makes the run a failed one.
  std::ofstream(batch, std::ios::app) << "-i " << Quoted(dir.file("missing.wav")) << " -o "
                                      << Quoted(dir.file("missing.flac")) << "\n";
  const TToolResult failed = RunTool("--batch " + Quoted(batch));
  EXPECT_EQ(failed.status, 1) << failed.output;
  EXPECT_NE(failed.output.find("4 finished with errors, 1 failed"), std::string::npos) << failed.output;
}

// A whole source made short by the task's own options is whole: the measure
// is what the input declares after -ss, -t and -to, and a filter that changes
// the length (a trim, a change of speed) decides it alone. A file that starts
// late is measured from its start.
TEST_F(WithErrorsTest, AnOutputCutByItsOwnOptionsFinishesWhole) {
  const std::string source = dir.file("long.mkv");
  MakeFixture({.path = source,
               .duration = 6.0,
               .start_time = 1.0,
               .video = {{.width = 176, .height = 144}},
               .audio = {{}}});
  const struct {
    const char* input;
    const char* output;
  } cases[] = {{"", ""},
               {"", "-t 2"},
               {"", "-ss 1 -to 3"},
               {"-ss 4", ""},
               {"-t 1.5", ""},
               {"", "-an -t 2.5"},
               {"", "-vn -ss 5"},
               {"", "-vn -af atrim=duration=1.5"},
               {"", "-vf setpts=0.5*PTS -af atempo=2"},
               {"", "-shortest -vf trim=duration=2"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " | " + c.output);
    const std::string output = dir.file("part-" + std::to_string(++n) + ".mkv");
    const std::string input = *c.input ? "-I " + Quoted(c.input) + " " : "";
    const TToolResult r = RunTool(input + "-i " + Quoted(source) + " -O " +
                                  Quoted(std::string("-c:v mpeg4 -c:a aac ") + c.output) + " -o " + Quoted(output));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("task 1: finished\n"), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace mevolt::test
