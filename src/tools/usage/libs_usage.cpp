// mevolt-libs's usage.
#include "usage/usage.h"

namespace mevolt::tools {

// Built once on the first call into a function-local static and returned by reference, which stays
// valid for the program's life.
const TUsage& LibsUsage() {
  // The first synopsis form is empty. HelpText then prints "Usage: mevolt-libs" alone on its line,
  // and ManPage writes the bold name followed by nothing, which shows that the program runs with
  // no arguments.
  static const TUsage usage{
      "mevolt-libs",
      "tell which codec libraries Mevolt loads",
      {"", "--help | --version"},
      {
          "Loads the codec libraries the way the converter does, from the folder LibAV next to the program, else "
          "from the system, and prints which files were bound and their versions, whether the optional libraries "
          "were found, and whether a QSV device opens on this machine.",
      },
      {
          {"-h, --help", "Print the help and exit."},
          {"--version", "Print the program's name and version and exit."},
      },
      {
          {"See which libraries the converter would use:", "mevolt-libs"},
          {"Check whether hardware encoding can work here:", "mevolt-libs | grep \"QSV device\""},
          {"Try the libraries of a folder ~/codecs/LibAV through a copy of the program next to it:",
           "cp \"$(command -v mevolt-libs)\" ~/codecs/ && ~/codecs/mevolt-libs"},
      },
      {
          {kExitFinished, "The codec libraries were loaded."},
          {kExitFailed, "The codec libraries could not be loaded; the last line says why."},
          {kExitUsage, "A usage error: the program takes no arguments but these options."},
      },
      {},
  };
  return usage;
}

}  // namespace mevolt::tools
