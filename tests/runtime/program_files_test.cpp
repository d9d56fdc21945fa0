#include "mevolt/runtime/program_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace mevolt {
namespace {

namespace fs = std::filesystem;

// An installed tree: <root>/bin holds the program, <root>/share/quorvane its files.
struct TLookupCase {
  const char* Name;
  std::vector<std::string> Present;  // relative to the tree's root; a trailing "/" makes a folder
  std::string Asked;
  std::string Expected;  // relative to the tree's root
};

// The case's name, in place of its bytes, in the names of the tests.
void PrintTo(const TLookupCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class ProgramFileLookup : public testing::TestWithParam<TLookupCase> {};

TEST_P(ProgramFileLookup, PrefersTheProgramFolderThenTheInstalledDataFolder) {
  const TLookupCase& c = GetParam();
  test::TempDir dir;
  // A tree that has been moved: nothing in the lookup may depend on where it was built.
  const fs::path root = dir.path() / "moved" / "usr";
  fs::create_directories(root / "bin");
  for (const std::string& item : c.Present) {
    const fs::path path = root / item;
    if (item.back() == '/') {
      fs::create_directories(path);
    } else {
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "x";
    }
  }
  EXPECT_EQ(ProgramFilePath(c.Asked, root / "bin"), root / c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramFileLookup,
    testing::Values(
        TLookupCase{"SkinBesideTheProgram", {"bin/默认.skn"}, "默认.skn", "bin/默认.skn"},
        TLookupCase{"SkinInstalled", {"share/quorvane/默认.skn"}, "默认.skn", "share/quorvane/默认.skn"},
        TLookupCase{"BesideWinsOverInstalled", {"bin/默认.skn", "share/quorvane/默认.skn"}, "默认.skn", "bin/默认.skn"},
        TLookupCase{"LibraryFolderInstalled", {"share/quorvane/LibAV/"}, "LibAV", "share/quorvane/LibAV"},
        TLookupCase{"NeitherNamesTheProgramFolder", {"share/other/LibAV/"}, "LibAV", "bin/LibAV"}),
    [](const testing::TestParamInfo<TLookupCase>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace mevolt
