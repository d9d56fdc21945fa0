// Quorvane's usage: the window's command line, answered before any window
// or display is needed.
#include "usage/usage.h"

namespace mevolt::tools {

// Built once on the first call, like the other usages. Its rows hold only -h, --help and
// --version, so AnswerHelpOrVersion treats every other word, including Qt's -platform and its
// value, as an option with no values and checks each word for --help or --version.
const TUsage& QuorvaneUsage() {
  // Only statuses 0 and 1 are listed and sections is empty, so the help ends with those two
  // statuses.
  static const TUsage usage{
      "quorvane",
      "convert video, audio and picture files in batches",
      {"[FILE...]", "--help | --version"},
      {
          "Quorvane is a desktop program that converts files in batches with the Mevolt components: put files in "
          "its list, choose an output format and its settings, and start; each row shows the progress of its "
          "file.",
          "Each FILE given on the command line is added to the list as if it had been dropped on the window. "
          "Quorvane needs a display (DISPLAY or WAYLAND_DISPLAY); without one, convert on the command line with "
          "mevolt-convert. Qt's own options, such as -platform and -style, are taken too.",
      },
      {
          {"-h, --help", "Print the help and exit, without opening a window."},
          {"--version", "Print the program's name and version and exit, without opening a window."},
      },
      {
          {"Open the window:", "quorvane"},
          {"Open it with every recording of a folder in the list:", "quorvane ~/Videos/*.mkv"},
          {"Open it on a Wayland desktop with two files:", "quorvane -platform wayland intro.mp4 talk.mov"},
      },
      {
          {kExitFinished, "The window was closed, or the help or version was printed."},
          {kExitFailed, "No display, or the codec libraries could not be loaded."},
      },
      {},
  };
  return usage;
}

}  // namespace mevolt::tools
