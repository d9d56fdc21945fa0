// Writes the manual page of every program into the folder given, at build
// time, from the same usage text as their --help.
#include <cstdio>
#include <fstream>
#include <string>

#include "usage/usage.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-man-pages FOLDER\n");
    return 2;
  }
  for (const mevolt::tools::TUsage* usage : mevolt::tools::AllUsages()) {
    const std::string path = std::string(argv[1]) + "/" + usage->name + ".1";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << mevolt::tools::ManPage(*usage);
    if (!out.flush()) {
      std::fprintf(stderr, "%s: cannot be written\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
