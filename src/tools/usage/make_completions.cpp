// Writes the shells' completion of every program into the folder given, at
// build time, from the same usage as their --help: FOLDER/bash/PROGRAM,
// FOLDER/zsh/_PROGRAM and FOLDER/fish/PROGRAM.fish.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "usage/completions.h"
#include "usage/usage.h"

namespace {

bool Write(const std::filesystem::path& APath, const std::string& AText) {
  std::filesystem::create_directories(APath.parent_path());
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << AText;
  if (out.flush()) return true;
  std::fprintf(stderr, "%s: cannot be written\n", APath.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-completions FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  for (const mevolt::tools::TUsage* usage : mevolt::tools::AllUsages()) {
    const std::string name = usage->name;
    if (!Write(folder / "bash" / name, mevolt::tools::BashCompletion(*usage)) ||
        !Write(folder / "zsh" / ("_" + name), mevolt::tools::ZshCompletion(*usage)) ||
        !Write(folder / "fish" / (name + ".fish"), mevolt::tools::FishCompletion(*usage)))
      return 1;
  }
  return 0;
}
