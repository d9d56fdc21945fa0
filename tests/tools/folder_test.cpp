// mevolt-convert --batch-dir and --watch: a tree converted into a mirrored
// one with the unreadable files counted, outputs next to their sources, and
// a watched folder that takes files only once they are whole, keeps its
// journal over a restart and stops cleanly.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixture_generator.h"
#include "tools/tool_run.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every file below AFolder, relative to it, hidden ones (the journal) included.
std::vector<std::string> TreeFiles(const std::string& AFolder) {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(AFolder))
    if (item.is_regular_file()) names.push_back(fs::relative(item.path(), AFolder).string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> VisibleFiles(const std::string& AFolder) {
  std::vector<std::string> names;
  for (const std::string& name : TreeFiles(AFolder))
    if (name[0] != '.' && name.find("/.") == std::string::npos) names.push_back(name);
  return names;
}

bool WaitFor(const std::function<bool()>& ACondition, std::chrono::milliseconds ATimeout) {
  const auto end = std::chrono::steady_clock::now() + ATimeout;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

int WaitExit(pid_t APid) {
  int raw = 0;
  waitpid(APid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override { RequireLibraries(); }
  std::string In(const std::string& AName) const { return dir.file("in/" + AName); }
  std::string Out(const std::string& AName) const { return dir.file("out/" + AName); }

  // Three folders below in/ with five media files, a text file and an empty
  // one with a media file's name.
  void MakeTree() {
    for (const char* folder : {"in/music", "in/clips/deep"}) fs::create_directories(dir.file(folder));
    MakeVideoAudio(In("top.mp4"), 1.0);
    MakeAudioOnly(In("music/b.wav"), 1.5);
    MakeAudioOnly(In("music/c.flac"), 0.5);
    MakeVideoOnly(In("clips/d.mkv"), 1.0);
    MakeVideoAudio(In("clips/deep/e.mov"), 2.0);
    std::ofstream(In("clips/notes.txt")) << "what the clips are about\n";
    std::ofstream(In("music/broken.mp3"));
  }

  TempDir dir;
};

struct TTreeOutput {
  const char* name;
  double seconds;
};

TEST_F(FolderTest, ATreeBecomesAMirroredTreeAndTheUnreadableFilesAreCounted) {
  MakeTree();
  const TToolResult r =
      RunTool("-j 2 -v verbose --batch-dir " + Quoted(dir.file("in")) + " " + Quoted(dir.file("out")) +
              " -I '-threads 1' -O '-c:v mpeg4 -c:a pcm_s16le -threads 1' -e mkv");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("skipped 2 files the libraries cannot read"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("skipped " + In("clips/notes.txt")), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("skipped " + In("music/broken.mp3")), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("batch summary: 5 finished, 0 failed, 0 skipped"), std::string::npos) << r.output;
  const TTreeOutput expected[] = {
      {"clips/d.mkv", 1.0}, {"clips/deep/e.mkv", 2.0}, {"music/b.mkv", 1.5}, {"music/c.mkv", 0.5}, {"top.mkv", 1.0}};
  std::vector<std::string> names;
  for (const TTreeOutput& o : expected) {
    names.push_back(o.name);
    EXPECT_NEAR(ProbeFile(Out(o.name)).duration, o.seconds, 0.1) << o.name;
  }
  EXPECT_EQ(VisibleFiles(dir.file("out")), names);
  // The journal is in the output folder, one entry per source.
  EXPECT_EQ(TreeFiles(dir.file("out/.mevolt-convert.state")).size(), 5u);
}

TEST_F(FolderTest, WithoutAnOutputFolderOutputsLandNextToTheirSourcesAndAResumeSkipsThem) {
  MakeTree();
  const std::string command = "--batch-dir " + Quoted(dir.file("in")) + " - -O '-c copy'";
  const TToolResult first = RunTool(command);
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(VisibleFiles(dir.file("in")),
            (std::vector<std::string>{"clips/d.mkv", "clips/d_(new).mkv", "clips/deep/e.mov",
                                      "clips/deep/e_(new).mov", "clips/notes.txt", "music/b.wav",
                                      "music/b_(new).wav", "music/broken.mp3", "music/c.flac",
                                      "music/c_(new).flac", "top.mp4", "top_(new).mp4"}));
  // The outputs are not taken for new sources, and nothing is converted again.
  const TToolResult again = RunTool(command + " --resume");
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("batch summary: 0 finished, 0 failed, 5 skipped"), std::string::npos) << again.output;
  EXPECT_EQ(VisibleFiles(dir.file("in")).size(), 12u);
}

struct TExtensionCase {
  const char* options;
  const char* output;
};

TEST_F(FolderTest, TheOutputsExtensionComesFromTheOptionOrTheFormatOrTheSource) {
  const TExtensionCase cases[] = {
      {"-O '-c copy'", "clip.mp4"},
      {"-O '-c copy -f matroska'", "clip.mkv"},
      {"-O '-vn -c:a copy' -e .m4a", "clip.m4a"},
  };
  fs::create_directories(dir.file("in"));
  MakeVideoAudio(In("clip.mp4"), 0.5);
  for (const TExtensionCase& c : cases) {
    SCOPED_TRACE(c.options);
    fs::remove_all(dir.file("out"));
    const TToolResult r = RunTool("--batch-dir " + Quoted(dir.file("in")) + " " + Quoted(dir.file("out")) + " " +
                                  c.options);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(VisibleFiles(dir.file("out")), std::vector<std::string>{c.output});
  }
}

// Writes a copy of AFrom to ATo in eight pieces, 0.3 s apart: longer than the
// settle time in all, each pause well shorter.
void CopySlowly(const std::string& AFrom, const std::string& ATo) {
  const std::string bytes = ReadText(AFrom);
  std::ofstream out(ATo, std::ios::binary);
  const size_t piece = bytes.size() / 8 + 1;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
    out.flush();
    std::this_thread::sleep_for(300ms);
  }
}

TEST_F(FolderTest, AWatchedFolderTakesFilesOnceWholeAndKeepsItsJournalOverARestart) {
  fs::create_directories(dir.file("in/new"));
  fs::create_directories(dir.file("staging"));
  MakeVideoAudio(dir.file("staging/one.mp4"), 2.0);
  MakeAudioOnly(dir.file("staging/two.wav"), 1.5);
  const std::vector<std::string> command = {"--watch", dir.file("in"), dir.file("out"), "-O",
                                            "-c copy", "--settle", "1", "-j", "2", "--stats"};
  const std::string log = dir.file("log.txt");
  pid_t pid = StartTool(command, log);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return ReadText(log).find("watching") != std::string::npos; }, 10s)) << ReadText(log);
  std::thread second([&] { CopySlowly(dir.file("staging/two.wav"), In("two.wav")); });
  CopySlowly(dir.file("staging/one.mp4"), In("new/one.mp4"));
  second.join();
  EXPECT_TRUE(WaitFor([&] { return CountOf(ReadText(log), ": finished") == 2; }, 30s)) << ReadText(log);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0) << ReadText(log);
  std::string text = ReadText(log);
  EXPECT_EQ(CountOf(text, "task "), CountOf(text, "task 1: ") + CountOf(text, "task 2: ")) << text;
  EXPECT_NE(text.find("batch summary: 2 finished, 0 failed, 0 skipped"), std::string::npos) << text;
  EXPECT_NE(text.find("watch stopped: interrupted"), std::string::npos) << text;
  // Whole conversions: every packet and the full length of each source.
  const FileSummary one = ProbeFile(Out("new/one.mp4"), true);
  EXPECT_NEAR(one.duration, 2.0, 0.1);
  EXPECT_EQ(one.Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 50);
  EXPECT_NEAR(ProbeFile(Out("two.wav")).duration, 1.5, 0.05);
  const auto written = fs::last_write_time(Out("new/one.mp4"));

  // A restart finds both converted already.
  pid = StartTool(command, log);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitFor([&] { return CountOf(ReadText(log), "converted before into") == 2; }, 20s)) << ReadText(log);
  kill(pid, SIGINT);
  EXPECT_EQ(WaitExit(pid), 0) << ReadText(log);
  text = ReadText(log);
  EXPECT_NE(text.find("batch summary: 0 finished, 0 failed, 2 skipped"), std::string::npos) << text;
  EXPECT_EQ(text.find("frame="), std::string::npos) << text;
  EXPECT_EQ(fs::last_write_time(Out("new/one.mp4")), written);
}

TEST_F(FolderTest, AStoppedWatchLeavesNoHalfOutputAndConvertsTheFileOnItsRestart) {
  fs::create_directories(dir.file("in"));
  MakeVideoAudio(In("clip.mp4"), 3.0);
  // Real-time reading keeps the task running long enough to be stopped.
  const std::vector<std::string> command = {"--watch", dir.file("in"), dir.file("out"), "-I", "-re",
                                            "-O",      "-c copy",      "--settle",       "1",     "--stats"};
  const std::string log = dir.file("log.txt");
  pid_t pid = StartTool(command, log);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return ReadText(log).find("task 1: frame=") != std::string::npos; }, 20s))
      << ReadText(log);
  kill(pid, SIGINT);
  EXPECT_EQ(WaitExit(pid), 1) << ReadText(log);
  const std::string text = ReadText(log);
  EXPECT_NE(text.find("task 1: stopped"), std::string::npos) << text;
  EXPECT_NE(text.find("batch summary: 0 finished, 0 failed, 0 skipped, 1 stopped"), std::string::npos) << text;
  // Neither the final name nor the temporary one, no entry in the journal:
  // only the part written before the stop, under a name that says so.
  EXPECT_NE(text.find("task 1: stopped; what was written is kept in " + Out("clip.partial.mp4")), std::string::npos)
      << text;
  EXPECT_EQ(TreeFiles(dir.file("out")), std::vector<std::string>{"clip.partial.mp4"}) << text;
  // A file of the user's that looks like a kept part is not the program's.
  std::ofstream(Out("clip.partial-2.mp4")) << "the user's";

  pid = StartTool(command, log);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitFor([&] { return ReadText(log).find("task 1: finished") != std::string::npos; }, 30s))
      << ReadText(log);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0) << ReadText(log);
  EXPECT_NEAR(ProbeFile(Out("clip.mp4")).duration, 3.0, 0.1);
  // The whole output takes the place of the part the stopped run kept.
  EXPECT_EQ(VisibleFiles(dir.file("out")), (std::vector<std::string>{"clip.mp4", "clip.partial-2.mp4"}));
  EXPECT_EQ(ReadText(Out("clip.partial-2.mp4")), "the user's");
}

TEST_F(FolderTest, AWatchedFileThatFailedIsNotTriedAgainUntilItChanges) {
  fs::create_directories(dir.file("in"));
  MakeAudioOnly(In("tone.wav"), 0.5);
  // Without its sound the file leaves nothing to write: the task fails.
  const std::vector<std::string> command = {"--watch", dir.file("in"), dir.file("out"), "-O", "-an", "--settle", "1"};
  const std::string log = dir.file("log.txt");
  pid_t pid = StartTool(command, log);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitFor([&] { return ReadText(log).find("task 1: error: ") != std::string::npos; }, 20s))
      << ReadText(log);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 1) << ReadText(log);
  EXPECT_NE(ReadText(log).find("batch summary: 0 finished, 1 failed"), std::string::npos) << ReadText(log);

  pid = StartTool(command, log);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitFor([&] { return ReadText(log).find("failed before, not tried again") != std::string::npos; }, 20s))
      << ReadText(log);
  EXPECT_EQ(ReadText(log).find("task 1: error"), std::string::npos) << ReadText(log);
  MakeAudioOnly(In("tone.wav"), 0.7);
  EXPECT_TRUE(WaitFor([&] { return ReadText(log).find("task 2: error: ") != std::string::npos; }, 20s))
      << ReadText(log);
  kill(pid, SIGINT);
  EXPECT_EQ(WaitExit(pid), 1) << ReadText(log);
}

// Trees whose links to folders lead back up, round in a loop, across or out
// of the tree: the walk ends, each file is converted once, under its own name.
struct TLinkedTree {
  const char* name;
  std::vector<const char*> sounds;                       // below in/
  std::vector<std::pair<const char*, const char*>> links;  // link below in/ -> target as written
  std::vector<const char*> outputs;                      // below out/
};

TEST_F(FolderTest, LinksToFoldersAreNotFollowedAndEachFileIsConvertedOnce) {
  const TLinkedTree trees[] = {
      {"self", {"a.wav", "sub/b.wav"}, {{"self", "."}}, {"a.wav", "sub/b.wav"}},
      {"loop", {"x/a.wav", "y/b.wav"}, {{"x/to_y", "../y"}, {"y/to_x", "../x"}}, {"x/a.wav", "y/b.wav"}},
      {"sibling", {"clips/b.wav", "music/a.wav"}, {{"clips/music", "../music"}}, {"clips/b.wav", "music/a.wav"}},
      {"outside", {"a.wav"}, {{"far", "../../elsewhere"}}, {"a.wav"}},
  };
  fs::create_directories(dir.file("elsewhere"));
  MakeAudioOnly(dir.file("elsewhere/far.wav"), 0.3);
  for (const TLinkedTree& tree : trees) {
    SCOPED_TRACE(tree.name);
    const std::string in = dir.file(std::string(tree.name) + "/in"), out = dir.file(std::string(tree.name) + "/out");
    for (const char* sound : tree.sounds) {
      fs::create_directories(fs::path(in + "/" + sound).parent_path());
      MakeAudioOnly(in + "/" + sound, 0.3);
    }
    for (const auto& [link, target] : tree.links) ASSERT_EQ(symlink(target, (in + "/" + link).c_str()), 0) << link;
    const TToolResult r = RunTool("--batch-dir " + Quoted(in) + " " + Quoted(out) + " -O '-c copy'");
    EXPECT_EQ(r.status, 0) << r.output;
    const size_t sounds = tree.sounds.size(), links = tree.links.size();
    EXPECT_NE(r.output.find("batch summary: " + std::to_string(sounds) + " finished, 0 failed, 0 skipped"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(links == 1 ? "left out 1 link to a folder: links to folders are not followed"
                                       : "left out " + std::to_string(links) + " links to folders"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(VisibleFiles(out), std::vector<std::string>(tree.outputs.begin(), tree.outputs.end())) << r.output;
  }
}

// A stop while a large tree is being walked (or its files looked at) ends the
// batch with nothing written.
TEST_F(FolderTest, AStopDuringTheWalkOfALargeTreeEndsTheBatch) {
  for (int folder = 0; folder < 40; folder++) {
    const std::string path = In("f" + std::to_string(folder));
    fs::create_directories(path);
    for (int file = 0; file < 500; file++) std::ofstream(path + "/" + std::to_string(file) + ".wav");
  }
  const std::string log = dir.file("log.txt");
  const pid_t pid = StartTool({"--batch-dir", dir.file("in"), dir.file("out"), "-O", "-c copy"}, log);
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(200ms);
  kill(pid, SIGINT);
  int raw = 0;
  const bool ended = WaitFor([&] { return waitpid(pid, &raw, WNOHANG) == pid; }, 60s);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &raw, 0);
  }
  ASSERT_TRUE(ended) << ReadText(log);
  ASSERT_TRUE(WIFEXITED(raw)) << ReadText(log);
  EXPECT_EQ(WEXITSTATUS(raw), 1) << ReadText(log);
  EXPECT_NE(ReadText(log).find("batch stopped: interrupted"), std::string::npos) << ReadText(log);
  EXPECT_TRUE(!fs::exists(dir.file("out")) || VisibleFiles(dir.file("out")).empty());
}

}  // namespace
}  // namespace mevolt::test
