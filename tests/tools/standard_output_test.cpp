// mevolt-convert writing a task's output to standard output: the stream and
// nothing else goes there (the endings and the log go to standard error),
// through a real pipe, with the format from -f or the input's name. And
// reading a task's input from standard input ("-i -"), through a pipe too.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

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
// to the end, as a shell pipeline would; with AInput, its standard input is a
// pipe that a thread of this process fills with those bytes and closes.
TPiped RunPiped(const std::vector<std::string>& AArguments, const std::string& AErrors,
                const std::string* AInput = nullptr) {
  TPiped result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  int input[2] = {-1, -1};
  if (AInput && pipe2(input, O_CLOEXEC) != 0) return result;
  const int errors = ::open(AErrors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = StartTool(AArguments, fds[1], errors, input[0]);
  close(fds[1]);
  close(errors);
  std::thread writer;
  if (AInput) {
    close(input[0]);
    writer = std::thread([&] {
      for (size_t at = 0; at < AInput->size();) {
        const ssize_t n = write(input[1], AInput->data() + at, AInput->size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      close(input[1]);
    });
  }
  char buffer[65536];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) result.out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  if (writer.joinable()) writer.join();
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
  // Standard output by the name it was given.
  EXPECT_NE(r.err.find("task 1: error: Unable to find a suitable output format for '-'"), std::string::npos)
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

// "-i -" reads the task's input from standard input, here a pipe that
// cannot seek; its output goes to a file or, with "-o -", to standard output.
TEST_F(StandardOutputTest, DashAsInputReadsStandardInput) {
  const std::string source = dir.file("clip.mkv");
  MakeVideoAudio(source, 1.0);
  std::ifstream in(source, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const FileSummary expected = ProbeFile(source, true);
  const std::string file = dir.file("out.mkv");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  for (const std::string& output : {file, std::string("-")}) {
    SCOPED_TRACE(output);
    const TPiped r = RunPiped({"-i", "-", "-O", "-c copy -f matroska", "-o", output}, dir.file("err.txt"), &bytes);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("-"))) << "read or written as a file named -";
    const std::string written = dir.file("written.mkv");
    if (output == "-") std::ofstream(written, std::ios::binary) << r.out;
    // Every picture and every sample of the source.
    const FileSummary summary = ProbeFile(output == "-" ? written : file, true);
    ASSERT_EQ(summary.Count(AVMEDIA_TYPE_VIDEO), 1);
    ASSERT_EQ(summary.Count(AVMEDIA_TYPE_AUDIO), 1);
    EXPECT_EQ(summary.Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 25);
    EXPECT_EQ(summary.Stream(AVMEDIA_TYPE_AUDIO).decoded_samples, expected.Stream(AVMEDIA_TYPE_AUDIO).decoded_samples);
  }
  fs::current_path(before);
}

// A batch file's line may write to standard output as the command line's
// tasks do: the stream alone goes there, every line of the program (endings,
// the batch line, the summary, the libraries' warnings) to standard error.
TEST_F(StandardOutputTest, ABatchLineWritingToStandardOutputLeavesItToTheStream) {
  MakeAudioOnly(dir.file("tone.wav"), 1.0);
  const std::string batch = dir.file("batch.txt");
  std::ofstream(batch) << "-i tone.wav -O \"-v info\" -o tone.mp3\n-i tone.wav -O \"-f wav\" -o -\n";
  const TPiped r = RunPiped({"--stats", "--batch", batch}, dir.file("err.txt"));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"task 1: finished", "task 2: finished", "batch summary: 2 finished"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  EXPECT_EQ(r.out.rfind("RIFF", 0), 0u) << "the stream begins standard output";
  EXPECT_EQ(r.out.find("task "), std::string::npos);
  EXPECT_EQ(r.out.find("batch"), std::string::npos);
  const std::string piped = dir.file("piped.wav");
  std::ofstream(piped, std::ios::binary) << r.out;
  EXPECT_EQ(ProbeFile(piped, true).Stream(AVMEDIA_TYPE_AUDIO).decoded_samples, 44100);
  EXPECT_TRUE(fs::exists(dir.file("tone.mp3")));
}

// A reader that stops after 1,000 bytes (head -c 1000) ends the run with
// status 1 and a sentence on standard error saying so, never a silent death
// by the signal of a broken pipe; nothing is left behind, and a file task
// of the same run still finishes.
TEST_F(StandardOutputTest, AReaderThatStopsEarlyEndsTheRunWithAMessage) {
  // Far more than a pipe holds, so that the writing is still going on.
  MakeAudioOnly(dir.file("talk.wav"), 4.0);
  MakeVideoAudio(dir.file("clip.mp4"), 2.0);
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"sound as it is", {"-nostdin", "-i", dir.file("talk.wav"), "-o", "-"}},
      {"encoded video in Matroska", {"-i", dir.file("clip.mp4"), "-O", "-f matroska -c:v mpeg4 -q:v 2", "-o", "pipe:1"}},
      {"beside a file task", {"-i", dir.file("talk.wav"), "-o", dir.file("talk.flac"), "-i", dir.file("talk.wav"), "-o", "-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> before = FolderNames(dir.path().string());
    int fds[2];
    // The tool must not hold the reading end itself.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const int errors = ::open(dir.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = StartTool(c.arguments, fds[1], errors);
    close(fds[1]);
    close(errors);
    ASSERT_GT(pid, 0);
    std::string head;
    char buffer[1000];
    while (head.size() < sizeof(buffer)) {
      const ssize_t n = read(fds[0], buffer, sizeof(buffer) - head.size());
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    const std::string err = ReadText(dir.file("err.txt"));
    EXPECT_EQ(head.size(), 1000u);
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0) << "\n" << err;
    EXPECT_EQ(WEXITSTATUS(raw), 1) << err;
    const std::string task = c.arguments.size() > 6 ? "task 2" : "task 1";
    const std::string output = c.arguments.back();
    EXPECT_NE(err.find(task + ": error: " + output +
                       ": the reader of standard output stopped reading before the output was whole (Broken pipe)"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("pipe:3"), std::string::npos) << err;
    std::vector<std::string> after = FolderNames(dir.path().string());
    std::erase(after, "err.txt");
    std::erase(after, "talk.flac");
    std::vector<std::string> expected = before;
    std::erase(expected, "err.txt");
    std::erase(expected, "talk.flac");
    EXPECT_EQ(after, expected) << "nothing left behind";
    if (c.arguments.size() > 6) {
      EXPECT_NE(err.find("task 1: finished"), std::string::npos) << err;
      EXPECT_EQ(ProbeFile(dir.file("talk.flac"), true).Stream(AVMEDIA_TYPE_AUDIO).decoded_samples, 4 * 44100);
    }
  }
}

}  // namespace
}  // namespace mevolt::test
