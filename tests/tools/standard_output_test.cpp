// mevolt-convert writing a task's output to standard output: the stream and
// nothing else goes there (the endings and the log go to standard error),
// through a real pipe, with the format from -f or the input's name.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/fixture_generator.h"
#include "support/test_env.h"
#include "support/tool_run.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

struct TPiped {
  int status = -1;
  std::string out;  // every byte of standard output
  std::string err;
};

// Runs the tool with its standard output on a pipe that this process reads
// to the end, as a shell pipeline would.
TPiped RunPiped(const std::vector<std::string>& AArguments, const std::string& AErrors) {
  TPiped result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  const int errors = ::open(AErrors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = StartTool(AArguments, fds[1], errors);
  close(fds[1]);
  close(errors);
  char buffer[65536];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) result.out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.err = ReadText(AErrors);
  return result;
}

class StandardOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { RequireLibraries(); }
  TempDir dir;
};

TEST_F(StandardOutputTest, ThePipeCarriesThePlayableStreamAndNothingElse) {
  const std::string input = dir.file("tone.wav");
  MakeAudioOnly(input, 1.0);
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    const char* format;  // of what the pipe carries, as the demuxer names it
  } cases[] = {
      {"- named by the input", {"-nostdin", "-i", input, "-o", "-"}, "wav"},
      {"pipe:1 with -f", {"-i", input, "-O", "-f matroska -c:a flac", "-o", "pipe:1"}, "matroska,webm"},
      // At -v info the log is long, and still all of it on standard error.
      {"- with the log", {"-v", "info", "-i", input, "-O", "-f wav", "-o", "-"}, "wav"},
  };
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TPiped r = RunPiped(c.arguments, dir.file("err.txt"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("task 1: finished"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("task 1"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("-"))) << "written to a file named -";
    const std::string piped = dir.file("piped.bin");
    std::ofstream(piped, std::ios::binary) << r.out;
    const FileSummary summary = ProbeFile(piped, true);
    EXPECT_EQ(summary.format, c.format);
    ASSERT_EQ(summary.Count(AVMEDIA_TYPE_AUDIO), 1);
    EXPECT_EQ(summary.Stream(AVMEDIA_TYPE_AUDIO).decoded_samples, 44100);
  }
  fs::current_path(before);
}

// Without -f and without an extension to tell the format, the engine's own
// refusal says what to do, on standard error; standard output stays empty.
TEST_F(StandardOutputTest, AStreamWithoutAFormatIsRefusedOnStandardError) {
  const std::string input = dir.file("tone");
  MakeFixture({.path = input + ".wav", .duration = 0.5});
  fs::rename(input + ".wav", input);
  const TPiped r = RunPiped({"-i", input, "-o", "-"}, dir.file("err.txt"));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("task 1: error: Unable to find a suitable output format for 'pipe:1'"), std::string::npos)
      << r.err;
}

// A task fed only by its own graph's sources has no -i, and writes to a
// file or to standard output alike.
TEST_F(StandardOutputTest, AGraphOfSourcesFeedsTheOutputWithoutAnyInput) {
  const std::string file = dir.file("out.crc");
  for (const std::string& output : {file, std::string("-")}) {
    SCOPED_TRACE(output);
    const TPiped r = RunPiped({"-O", "-lavfi testsrc2=d=1 -f framecrc", "-o", output}, dir.file("err.txt"));
    ASSERT_EQ(r.status, 0) << r.err;
    const bool piped = output == "-";
    // The ending goes where the output does not.
    EXPECT_NE((piped ? r.err : r.out).find("task 1: finished"), std::string::npos) << r.err;
    const std::string crc = piped ? r.out : ReadText(file);
    // One line per picture: 25 of the one second at the source's 25 per second.
    EXPECT_EQ(CountOf(crc, "\n0, "), 25) << crc;
  }
}

}  // namespace
}  // namespace mevolt::test
