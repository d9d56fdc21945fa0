// mevolt-convert --slurm with chunked tasks on a local cluster of three
// nodes, started by the suite's set-up and stopped at its end: the work
// spreads over the nodes, and a node lost in the middle costs only a re-run
// of what it was running.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixture_generator.h"
#include "support/test_env.h"
#include "tools/tool_run.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

std::string Script(const std::string& AWords) {
  return std::string("bash ") + MEVOLT_CLUSTER_SCRIPT + " " + AWords;
}

class ClusterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster.Start(MEVOLT_CLUSTER_SCRIPT, "3", "three-node cluster"); }
  static void TearDownTestSuite() { cluster.Stop(); }
  void SetUp() override {
    if (!cluster.Running()) GTEST_SKIP() << cluster.SkipReason();
    RequireLibraries();
  }

  static inline TLocalSlurm cluster;
};

// Six tasks at real-time speed, so that a node is lost while it works: four
// whole, two cut into three pieces of three seconds and their audio.
constexpr const char* kSixTasks =
    "-I -re -i in/long.mp4 -O '-c:v libx264 -preset ultrafast -c:a aac' -o out/w1.mp4\n"
    "-I -re -i in/long.mp4 -O '-c:v libx264 -preset ultrafast -c:a aac' -o out/c1.mp4 --chunks 3\n"
    "-I -re -i in/long.mp4 -O '-c:v libx264 -preset ultrafast -c:a aac' -o out/w2.mp4\n"
    "-I -re -i in/long.mp4 -O '-c:v libx264 -preset ultrafast -c:a aac' -o out/c2.mp4 --chunks 3\n"
    "-I -re -i in/clip.mp4 -O '-c copy' -o out/w3.mkv\n"
    "-I -re -i in/clip.mp4 -O '-c copy' -o out/w4.mkv\n";

// The element the queue shows running on ANode ("JOB_INDEX"); empty when none is.
std::string ElementOn(const std::string& ANode) {
  std::string element;
  if (FILE* p = popen(("squeue -h -r -t RUNNING -w " + ANode + " -o %F_%K 2>/dev/null").c_str(), "r")) {
    char line[256];
    if (std::fgets(line, sizeof(line), p)) element = line;
    pclose(p);
  }
  while (!element.empty() && (element.back() == '\n' || element.back() == ' ')) element.pop_back();
  return element;
}

// A piece of a chunked task the tool saw running on a node.
struct TSeenPart {
  int task = 0;        // counts from 1, as the tool's lines do
  std::string label;   // "piece 2 of 3", "audio"
  std::string node;
  int index = 0;       // its element in the task's array
  std::string name;    // of its journal entry
};

std::vector<TSeenPart> SeenParts(const std::string& ALog) {
  static const std::regex running("task ([0-9]+), (piece ([0-9]+) of ([0-9]+)|audio): running on (n[0-9]+)");
  std::vector<TSeenPart> seen;
  for (std::sregex_iterator it(ALog.begin(), ALog.end(), running), end; it != end; ++it) {
    const std::smatch& m = *it;
    TSeenPart part{.task = std::stoi(m[1]), .label = m[2], .node = m[5]};
    // Pieces come first in a task's array, its audio last.
    if (m[3].matched) {
      part.index = std::stoi(m[3]) - 1;
      char name[32];
      std::snprintf(name, sizeof(name), "piece-%04d", part.index);
      part.name = name;
    } else {
      part.name = "audio";
      part.index = -1;
    }
    seen.push_back(part);
  }
  return seen;
}

TEST_F(ClusterTest, ANodeLostDuringAPieceCostsOnlyItsElementsAndTheBatchEndsWhole) {
  TBatchFolder folder;
  FixtureSpec spec{.path = folder.In("long.mp4"), .duration = 9.0};
  spec.video = {{.gop = 25, .max_b_frames = 2}};
  spec.audio = {{}};
  MakeFixture(spec);
  const std::string batch = folder.Write(kSixTasks);
  const std::string log = folder.dir.file("log.txt");
  const pid_t pid = StartTool({"--slurm", "--batch", batch}, log);
  ASSERT_GT(pid, 0);
  // Once the tool has seen work on all three nodes, a node running a piece
  // is held: it takes nothing new and its element can no longer end. That
  // element is checked to be the piece the tool saw there and to have no
  // result; if the piece ended before the hold, the node is released and
  // another piece seen is tried. Then the node is lost.
  const std::regex submitted("slurm: job array ([0-9]+) submitted for the parts of task ([0-9]+), elements 0-([0-9]+)");
  TSeenPart lost;
  std::string lost_element;
  std::set<size_t> tried;  // places in the list of pieces seen
  int raw = 0;
  bool ended = false;
  while (lost_element.empty()) {
    ended = waitpid(pid, &raw, WNOHANG) == pid;
    if (ended) break;
    const std::string text = ReadText(log);
    const std::vector<TSeenPart> seen = SeenParts(text);
    bool everywhere = true;
    for (const char* name : {"n1", "n2", "n3"})
      everywhere = everywhere && text.find(std::string(": running on ") + name) != std::string::npos;
    // The newest piece seen and not tried yet: the likeliest to be running still.
    size_t next = seen.size();
    while (next > 0 && tried.count(next - 1)) next--;
    if (!everywhere || next == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      continue;
    }
    tried.insert(next - 1);
    TSeenPart part = seen[next - 1];
    std::string job;
    for (std::sregex_iterator it(text.begin(), text.end(), submitted), end; it != end; ++it)
      if (std::stoi((*it)[2]) == part.task) {
        job = (*it)[1];
        if (part.index < 0) part.index = std::stoi((*it)[3]);
      }
    ASSERT_FALSE(job.empty()) << text;
    ASSERT_EQ(std::system(Script("hold " + cluster.Path() + " " + part.node).c_str()), 0);
    char entry[64];
    std::snprintf(entry, sizeof(entry), "task-%05d.%s.txt", part.task - 1, part.name.c_str());
    const std::string element = job + "_" + std::to_string(part.index);
    if (ElementOn(part.node) == element && !fs::exists(fs::path(batch + ".state") / entry)) {
      lost = part;
      lost_element = element;
    } else {
      ASSERT_EQ(std::system(Script("release " + cluster.Path() + " " + part.node).c_str()), 0);
    }
  }
  ASSERT_FALSE(ended) << "the batch ended before a piece was caught running\n" << ReadText(log);
  ASSERT_EQ(std::system(Script("fail " + cluster.Path() + " " + lost.node).c_str()), 0);

  waitpid(pid, &raw, 0);
  const std::string output = ReadText(log);
  ASSERT_TRUE(WIFEXITED(raw)) << output;
  EXPECT_EQ(WEXITSTATUS(raw), 0) << output;
  EXPECT_NE(output.find("batch summary: 6 finished, 0 failed, 0 skipped"), std::string::npos) << output;
  // Spread over the three nodes; what the lost one ran went elsewhere.
  for (const char* name : {"n1", "n2", "n3"})
    EXPECT_NE(output.find(std::string(": running on ") + name), std::string::npos) << name << "\n" << output;
  // The lost piece, and only it, runs again, away from its node.
  const std::string label = "task " + std::to_string(lost.task) + ", " + lost.label;
  EXPECT_TRUE(std::regex_search(output, std::regex(label + ": the job element " + lost_element +
                                                   " ended \\([A-Z_]+\\) on " + lost.node +
                                                   " without a result; running it again on another node")))
      << output;
  const std::regex again("running it again");
  EXPECT_EQ(std::distance(std::sregex_iterator(output.begin(), output.end(), again), std::sregex_iterator()), 1)
      << output;
  // Every output decodes to its full length; nothing else is left.
  for (const char* name : {"w1.mp4", "c1.mp4", "w2.mp4", "c2.mp4"}) {
    const FileSummary out = ProbeFile(folder.Out(name), true);
    EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 225) << name;
    EXPECT_NEAR(out.Stream(AVMEDIA_TYPE_AUDIO).duration, 9.0, 0.05) << name;
  }
  for (const char* name : {"w3.mkv", "w4.mkv"}) EXPECT_NEAR(ProbeFile(folder.Out(name), true).duration, 2.0, 0.1);
  EXPECT_EQ(FolderNames(folder.dir.file("out")),
            (std::vector<std::string>{"c1.mp4", "c2.mp4", "w1.mp4", "w2.mp4", "w3.mkv", "w4.mkv"}));
  // The tasks' entries and the elements' logs (which Slurm writes, also for
  // a lost element that ends late) stay; no part is left.
  for (const std::string& name : FolderNames(batch + ".state"))
    EXPECT_TRUE(std::regex_match(name, std::regex("task-0000[0-5]\\.(txt|log|part-[0-9]+\\.log)"))) << name;

  const TToolResult resumed = RunTool("--slurm --resume --batch " + Quoted(batch));
  EXPECT_EQ(resumed.status, 0) << resumed.output;
  EXPECT_EQ(resumed.output.find("submitted"), std::string::npos) << resumed.output;
  EXPECT_NE(resumed.output.find("batch summary: 0 finished, 0 failed, 6 skipped"), std::string::npos)
      << resumed.output;
}

}  // namespace
}  // namespace mevolt::test
