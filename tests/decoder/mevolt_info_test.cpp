// The mevolt-info command prints each file's report, or why it cannot.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "decoder/decoder_fixtures.h"

namespace mevolt::test {
namespace {

// The status stays -1 when the command could not be started or did not exit normally.
struct RunResult {
  int status = -1;
  std::string out;
};

// Runs the command with stderr folded into stdout.
RunResult RunInfo(const std::string& AArgs) {
  // The caller quotes each path for the shell; "2>&1" makes error lines part of out.
  std::string command = std::string(MEVOLT_INFO_PATH) + " " + AArgs + " 2>&1";
  RunResult r;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  // pclose returns the wait status, which WEXITSTATUS turns into the exit code.
  int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(DecoderInfoCommand, PrintsTheReportOfEveryFile) {
  const DecoderFixtures& f = Fixtures();
  RunResult r = RunInfo("'" + f.mp4 + "' '" + f.wav + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("File Name: " + f.mp4 + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("File Name: " + f.wav + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Stream #0[0x1](und), 1/12800: Video: h264"), std::string::npos) << r.out;
  // The report uses plain newlines, with no carriage returns.
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

TEST(DecoderInfoCommand, TellsWhyAFileCannotBeLoadedAndFails) {
  const DecoderFixtures& f = Fixtures();
  const std::string missing = f.folder + "/missing.mkv";
  RunResult r = RunInfo("'" + f.random + "' '" + missing + "' '" + f.wav + "'");
  // The exit status is 1 when any file fails, yet the files after it are still reported.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(f.random + ": Invalid data found when processing input"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(missing + ": No such file or directory"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("File Name: " + f.wav), std::string::npos) << r.out;

  // Running with no arguments at all gives exit status 2.
  EXPECT_EQ(RunInfo("").status, 2);
}

}  // namespace
}  // namespace mevolt::test
