// Small helpers shared by the tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mevolt::test {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Loads the system's codec libraries once for the whole test program (the
// encoder set); fails the calling test with the loader's message otherwise.
void RequireLibraries();

// The names of what folder AFolder holds, sorted.
std::vector<std::string> FolderNames(const std::string& AFolder);

}  // namespace mevolt::test
