// mevolt-info's usage.
#include "usage/usage.h"

namespace mevolt::tools {

// Built once on the first call into a function-local static and returned by reference. Its option
// rows are written here, and none of them has a value word, so AnswerHelpOrVersion skips no
// argument after any of them.
const TUsage& InfoUsage() {
  // sections is left empty, so HelpText goes straight from the options to Examples, and the manual
  // page has no extra sections.
  static const TUsage usage{
      "mevolt-info",
      "print what the Mevolt decoder reads of media files",
      {"[--] FILE...", "--help | --version"},
      {
          "Loads each FILE with the decoder component and prints its information report on standard output: the "
          "container, the duration and bit rate, and each stream with its codec and parameters. A file that "
          "cannot be read gets its reason on standard error, and the next file is read. Reports of several files "
          "are separated by a blank line.",
      },
      {
          {"--", "Ends the options: the words after it are files, even when they start with -."},
          {"-h, --help", "Print the help and exit."},
          {"--version", "Print the program's name and version and exit."},
      },
      {
          {"Show the streams of a recording:", "mevolt-info holiday.mp4"},
          {"Report on every video of a folder into one file:", "mevolt-info videos/*.mkv > report.txt"},
          {"Read a file whose name starts with a hyphen:", "mevolt-info -- -take2-.mov"},
      },
      {
          {kExitFinished, "Every file was read."},
          {kExitFailed, "A file could not be read, or the codec libraries could not be loaded."},
          {kExitUsage, "A usage error: no file given, or an unknown option. One line on standard error names it."},
      },
      {},
  };
  return usage;
}

}  // namespace mevolt::tools
