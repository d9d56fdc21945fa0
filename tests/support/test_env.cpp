/*
 * Gives tests a scratch folder per object, a library load that happens once per program, and a
 * sorted folder listing. Each TempDir is named from the process id and a counter shared by all
 * objects, so folders differ within a run and between runs at the same time. The folder is removed
 * when the object goes.
 */
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cstdlib>

#include "mevolt/runtime/loader.h"

namespace mevolt::test {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  auto base = std::filesystem::temp_directory_path();
  // Process 4242's third TempDir is mevolt-test-4242-2. remove_all clears anything left there by
  // an earlier process with the same id.
  path_ = base / ("mevolt-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form of remove_all keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

void RequireLibraries() {
  if (GlobalLoader().Loaded(EncoderLibraries)) return;
  // ASSERT_TRUE returns only from this function, so the calling test continues unless it checks
  // for a fatal failure.
  ASSERT_TRUE(GlobalLoader().Load(EncoderLibraries)) << GlobalLoader().LastErrMsg();
}

std::vector<std::string> FolderNames(const std::string& AFolder) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(AFolder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace mevolt::test
