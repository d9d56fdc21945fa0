// What mevolt-convert tells the user about a refusal or a failure: what
// happened, in the user's words, with the bounds of a limit and without the
// names of the program's own parts.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/fixture_generator.h"
#include "support/test_env.h"
#include "tools/tool_run.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

// AText with each "{DIR}" replaced by AFolder.
std::string Placed(std::string AText, const std::string& AFolder) {
  for (size_t at; (at = AText.find("{DIR}")) != std::string::npos;) AText.replace(at, 5, AFolder);
  return AText;
}

struct TMessageRow {
  const char* what;
  const char* arguments;                // "{DIR}" stands for the test's folder
  std::vector<const char*> said;        // each in the output
  std::vector<const char*> never_said;  // none in the output
};

TEST(MessagesTest, RefusalsAndFailuresSayWhatHappenedInTheUsersWords) {
  RequireLibraries();
  TempDir dir;
  MakeVideoAudio(dir.file("clip.mp4"), 1.0);
  MakeAudioOnly(dir.file("tone.wav"), 0.5);
  std::ofstream(dir.file("kept.wav")) << "old bytes";
  const TMessageRow rows[] = {
      {"an output that exists, with -n", "-i {DIR}/tone.wav -O -n -o {DIR}/kept.wav",
       {"File \"{DIR}/kept.wav\" already exists and is left as it is."},
       {"Ignore."}},
      {"two tasks of one command line with one output",
       "-i {DIR}/tone.wav -o {DIR}/same.wav -i {DIR}/clip.mp4 -O -vn -o {DIR}/same.wav",
       {"two tasks must not share a file"},
       {"of a batch"}},
      {"an encoder that refuses its settings", "-i {DIR}/tone.wav -O '-c:a mp2 -ar 12345' -o {DIR}/odd.mp2",
       {"Error while opening encoder", "width or height: Specified sample rate 12345 is not supported"},
       {"reported by"}},
      {"pieces too long", "--chunks 86401 -i {DIR}/clip.mp4 -o {DIR}/long.mp4",
       {"--chunks takes seconds from 1 to 86400, not '86401'"},
       {}},
      {"pieces of which none finished", "--chunks 1 -i {DIR}/clip.mp4 -O '-c:v libx264 -profile:v baseline -pix_fmt "
       "yuv444p -c:a mp2 -ar 12345' -o {DIR}/chunked.mp4",
       {"task 1: error: {DIR}/chunked.mp4: not every part was encoded\n"},
       {"for --resume", "reported by"}},
      {"a thread count above the ceiling", "-i {DIR}/tone.wav -O '-threads 1M' -o {DIR}/many.wav",
       {"-threads 1M is above the ceiling of 1024 threads per codec"},
       {}},
  };
  for (const TMessageRow& row : rows) {
    SCOPED_TRACE(row.what);
    const TToolResult r = RunTool(Placed(row.arguments, dir.path().string()));
    EXPECT_NE(r.status, 0) << r.output;
    for (const char* text : row.said)
      EXPECT_NE(r.output.find(Placed(text, dir.path().string())), std::string::npos) << text << "\n" << r.output;
    for (const char* text : row.never_said) EXPECT_EQ(r.output.find(text), std::string::npos) << text << "\n" << r.output;
  }
  EXPECT_EQ(ReadText(dir.file("kept.wav")), "old bytes");
  // Nothing was kept for a resume: the pieces' folder went too.
  EXPECT_FALSE(fs::exists(dir.file(".chunked.mp4.chunks")));
}

}  // namespace
}  // namespace mevolt::test
