// mevolt-convert --slurm with chunked tasks on a local cluster of three
// nodes, started by the suite's set-up and stopped at its end: the work
// spreads over the nodes, and a node lost in the middle costs only a re-run
// of what it was running.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <thread>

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

// The node that runs an element of the array AJob now; empty when none does.
std::string NodeRunning(const std::string& AJob) {
  std::string node;
  if (FILE* p = popen(("squeue -h -r -t RUNNING -j " + AJob + " -o %N 2>/dev/null").c_str(), "r")) {
    char line[256];
    if (std::fgets(line, sizeof(line), p)) node = line;
    pclose(p);
  }
  while (!node.empty() && (node.back() == '\n' || node.back() == ' ')) node.pop_back();
  return node;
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
  // The array of the first chunked task's parts, then a node running one of them.
  const std::regex submitted("slurm: job array ([0-9]+) submitted for the parts of task 2");
  std::smatch match;
  std::string job, node;
  for (int i = 0; i < 2400 && node.empty(); i++) {
    const std::string text = ReadText(log);
    if (job.empty() && std::regex_search(text, match, submitted)) job = match[1];
    if (!job.empty()) node = NodeRunning(job);
    if (node.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(node.empty()) << ReadText(log);
  ASSERT_EQ(std::system(Script("fail " + cluster.Path() + " " + node).c_str()), 0);

  int raw = 0;
  waitpid(pid, &raw, 0);
  const std::string output = ReadText(log);
  ASSERT_TRUE(WIFEXITED(raw)) << output;
  EXPECT_EQ(WEXITSTATUS(raw), 0) << output;
  EXPECT_NE(output.find("batch summary: 6 finished, 0 failed, 0 skipped"), std::string::npos) << output;
  // Spread over the three nodes; what the lost one ran went elsewhere.
  for (const char* name : {"n1", "n2", "n3"})
    EXPECT_NE(output.find(std::string(": running on ") + name), std::string::npos) << name << "\n" << output;
  // Its node is named where the queue still showed it when the element ended.
  EXPECT_NE(output.find("without a result; running it again"), std::string::npos) << output;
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
