// The folder walk: every file once, in path order, over trees whose links to
// folders lead back up, across or out of the tree; and a walk that ends when
// asked to stop.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mevolt/decoder/media_folder.h"
#include "support/test_env.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

struct TTreeCase {
  const char* name;
  std::vector<const char*> files;                        // below the root, made empty
  std::vector<std::pair<const char*, const char*>> links;  // link (below the root) -> target as written
  std::vector<const char*> walked;                       // what the walk gives, below the root, in order
  size_t links_left_out;
};

class FolderWalkTest : public ::testing::TestWithParam<TTreeCase> {};

TEST_P(FolderWalkTest, EachFileIsGivenOnceAndTheWalkEnds) {
  const TTreeCase& c = GetParam();
  TempDir dir;
  const std::string root = dir.file("tree");
  fs::create_directories(root);
  fs::create_directories(dir.file("elsewhere"));
  std::ofstream(dir.file("elsewhere/far.wav"));
  for (const char* file : c.files) {
    fs::create_directories(fs::path(root + "/" + file).parent_path());
    std::ofstream(root + "/" + file);
  }
  for (const auto& [link, target] : c.links) {
    fs::create_directories(fs::path(root + "/" + link).parent_path());
    ASSERT_EQ(symlink(target, (root + "/" + link).c_str()), 0) << link;
  }
  std::vector<std::string> problems, links;
  const std::vector<std::string> files = FilesBelow(root, std::string(), &problems, nullptr, &links);
  std::vector<std::string> expected;
  for (const char* file : c.walked) expected.push_back(root + "/" + file);
  EXPECT_EQ(files, expected);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  EXPECT_EQ(links.size(), c.links_left_out) << ::testing::PrintToString(links);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, FolderWalkTest,
    ::testing::Values(
        TTreeCase{"LinkToItself", {"a.wav", "sub/b.wav"}, {{"self", "."}, {"sub/up", ".."}}, {"a.wav", "sub/b.wav"}, 2},
        TTreeCase{"TwoLinksMakingALoop",
                  {"x/a.wav", "y/b.wav"},
                  {{"x/to_y", "../y"}, {"y/to_x", "../x"}},
                  {"x/a.wav", "y/b.wav"},
                  2},
        TTreeCase{"LinkToASibling",
                  {"clips/b.wav", "music/a.wav"},
                  {{"clips/music", "../music"}},
                  {"clips/b.wav", "music/a.wav"},
                  1},
        TTreeCase{"LinkOutsideTheTree", {"a.wav"}, {{"far", "../elsewhere"}}, {"a.wav"}, 1},
        // A link to a file is the file; a broken link is nothing.
        TTreeCase{"LinksToFiles",
                  {"a.wav"},
                  {{"outside.wav", "../elsewhere/far.wav"}, {"gone.wav", "missing.wav"}},
                  {"a.wav", "outside.wav"},
                  0},
        // Path order: a folder's files sort by their whole path.
        TTreeCase{"PathOrder",
                  {"a-b.wav", "a/c.wav", "a.wav", "b/.hidden.wav", ".state/x.wav"},
                  {},
                  {"a-b.wav", "a.wav", "a/c.wav"},
                  0}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

// The root named by the caller is walked even when it is itself a link.
TEST(FolderWalk, ARootThatIsALinkIsWalked) {
  TempDir dir;
  fs::create_directories(dir.file("real/sub"));
  std::ofstream(dir.file("real/sub/a.wav"));
  ASSERT_EQ(symlink(dir.file("real").c_str(), dir.file("alias").c_str()), 0);
  EXPECT_EQ(FilesBelow(dir.file("alias")), std::vector<std::string>{dir.file("alias") + "/sub/a.wav"});
}

// A stop asked for during the walk ends it, inside a large folder too: what
// the walk had not reached is never given.
TEST(FolderWalk, AStopEndsTheWalkWhereItIs) {
  TempDir dir;
  const std::string root = dir.file("tree");
  for (int folder = 0; folder < 4; folder++) {
    fs::create_directories(root + "/f" + std::to_string(folder));
    for (int file = 0; file < 1000; file++) std::ofstream(root + "/f" + std::to_string(folder) + "/" + std::to_string(file));
  }
  int asked = 0;
  bool stop = false;
  TFolderWalk walk(root, std::string(), [&] {
    asked++;
    return stop;
  });
  std::string file;
  int given = 0;
  while (walk.Next(file)) {
    if (++given == 10) stop = true;
  }
  EXPECT_TRUE(walk.Stopped());
  EXPECT_EQ(given, 10);
  EXPECT_GT(asked, 0);

  // Asked while a large folder is being listed, the walk ends inside it.
  int listed = 0;
  TFolderWalk inside(root, std::string(), [&] { return ++listed > 2; });
  EXPECT_FALSE(inside.Next(file));
  EXPECT_TRUE(inside.Stopped());
}

// A folder the walk may not list is said with the system's reason; the rest
// of the tree is walked.
TEST(FolderWalk, AFolderThatCannotBeListedIsSaidAndTheRestWalked) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser lists every folder";
  TempDir dir;
  const std::string root = dir.file("tree");
  fs::create_directories(root + "/closed");
  fs::create_directories(root + "/open");
  std::ofstream(root + "/open/a.wav");
  std::ofstream(root + "/closed/b.wav");
  chmod((root + "/closed").c_str(), 0);
  std::vector<std::string> problems;
  const std::vector<std::string> files = FilesBelow(root, std::string(), &problems);
  chmod((root + "/closed").c_str(), 0755);
  EXPECT_EQ(files, std::vector<std::string>{root + "/open/a.wav"});
  EXPECT_EQ(problems, std::vector<std::string>{root + "/closed: Permission denied"});
}

}  // namespace
}  // namespace mevolt::test
