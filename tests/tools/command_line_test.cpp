// The programs' command-line manners: --help and --version, usage errors,
// exit statuses, -v levels, progress lines only where someone watches, and
// the manual pages made from the help.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixture_generator.h"
#include "support/test_env.h"
#include "support/tool_run.h"
#include "tools/tool_run.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

// The four programs that the help, version and manual-page tests walk through. The help test skips
// a program whose binary is absent; the manual-page test does not skip it.
const char* const kPrograms[] = {"mevolt-convert", "mevolt-info", "mevolt-libs", "quorvane"};

// True when the file ProgramPath names exists, so a program left out of the build is passed over
// rather than failed.
bool Built(const std::string& AProgram) { return fs::exists(ProgramPath(AProgram)); }

// Each test runs with the display variables unset. SetUp clears them and TearDown restores them,
// so one test's environment does not leak into the next.
class CommandLineTest : public ::testing::Test {
 protected:
  // quorvane must answer --help and --version without a display.
  void SetUp() override {
    // Each old value is saved before it is unset, with nullopt standing for "was not set".
    // TearDown only sets names that had a value, so a variable that was unset beforehand stays
    // unset.
    for (const char* name : kDisplayVariables) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_)
      if (value) setenv(name, value->c_str(), 1);
  }
  // A scratch folder for each test; paths inside it come from dir.file(name).
  TempDir dir;

 private:
  static constexpr const char* kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  // Pairs of a variable's name and its value before SetUp, filled once per test in the order of
  // kDisplayVariables.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(CommandLineTest, HelpAndVersionAnswerOnStandardOutput) {
  for (const char* program : kPrograms) {
    if (!Built(program)) continue;  // quorvane without the Qt build
    for (const char* word : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(program) + " " + word);
      const TProgramOutput r = RunApart(program, word);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // rfind with position 0 only matches at the start, so the output must begin with "Usage: "
      // and the program's name.
      EXPECT_EQ(r.out.rfind(std::string("Usage: ") + program, 0), 0u) << r.out;
      for (const char* section : {"\nOptions:\n", "\nExamples:\n", "\nExit status:\n", "--version"})
        EXPECT_NE(r.out.find(section), std::string::npos) << section << "\n" << r.out;
      // Three examples, each a command line with the program.
      const size_t from = r.out.find("\nExamples:\n");
      // The examples block runs from "\nExamples:\n" up to "\nExit status:". Both were found by
      // the loop above, so the length is not npos.
      const std::string examples = r.out.substr(from, r.out.find("\nExit status:") - from);
      int commands = 0;
      // Each line indented by four blanks counts as a command if it holds the program's name. A
      // bool adds 0 or 1, so three such lines give commands == 3.
      for (size_t at = examples.find("\n    "); at != std::string::npos; at = examples.find("\n    ", at + 1))
        commands += examples.substr(at, examples.find('\n', at + 1) - at).find(program) != std::string::npos;
      EXPECT_EQ(commands, 3) << examples;
      // Measures every line ending in a newline: the gap between one newline and the next must be
      // at most 79 characters. A final line with no newline is not measured.
      for (size_t at = 0, next; (next = r.out.find('\n', at)) != std::string::npos; at = next + 1)
        EXPECT_LE(next - at, 79u) << r.out.substr(at, next - at);
    }
    SCOPED_TRACE(std::string(program) + " --version");
    const TProgramOutput r = RunApart(program, "--version");
    EXPECT_EQ(r.status, 0) << r.err;
    // MEVOLT_VERSION is a string literal joined at compile time, so the expected text is, for
    // example, "mevolt-info " followed by the version and a newline.
    EXPECT_EQ(r.out, std::string(program) + " " MEVOLT_VERSION "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CommandLineTest, EveryOptionOfTheConvertersHelpIsAccepted) {
  // Each option the help lists, given alone or with a value, is not refused
  // as unknown (the run fails otherwise: there is no task).
  const std::string help = RunApart("mevolt-convert", "--help").out;
  const size_t options = help.find("\nOptions:\n");
  ASSERT_NE(options, std::string::npos) << help;
  int listed = 0;
  // Adding 10 skips the ten characters of "\nOptions:\n". The scan walks line by line and stops at
  // the first empty line, which ends the section.
  for (size_t at = options + 10; at < help.size() && help[at] != '\n'; at = help.find('\n', at) + 1) {
    // Only lines that begin with two blanks and a dash list an option. Lines that continue a
    // description are skipped.
    if (help.compare(at, 3, "  -") != 0) continue;
    // The option is the text from its dash up to the first blank, comma or newline. For example, "
    // -j N, ..." gives "-j".
    const std::string option = help.substr(at + 2, help.find_first_of(" ,\n", at + 2) - at - 2);
    if (option == "-h" || option == "--version") continue;
    listed++;
    // Every option gets " 1" after it. An option that takes no value then sees a stray word, which
    // may fail the run for another reason; only the "is not an option" refusal is checked.
    const TProgramOutput r = RunApart("mevolt-convert", option + " 1");
    EXPECT_EQ(r.err.find("'" + option + "' is not an option"), std::string::npos) << r.err;
  }
  // Requiring at least ten options keeps a help layout that the scan can no longer read from
  // passing with none found.
  EXPECT_GE(listed, 10) << help;
}

struct TUsageErrorCase {
  const char* program;
  const char* arguments;
  const char* named;  // what the one line must name
};

TEST_F(CommandLineTest, AUsageErrorExitsWithTwoAndOneLineNamingIt) {
  const std::string input = dir.file("in.wav");
  MakeAudioOnly(input, 0.5);
  // IN, OUT and BATCH are placeholders. The loop below replaces every occurrence of each with a
  // real path, in that order.
  const TUsageErrorCase cases[] = {
      {"mevolt-convert", "-x -i IN -o OUT", "'-x'"},
      {"mevolt-convert", "", "no task"},
      {"mevolt-convert", "-i IN", "-o OUTPUT"},
      {"mevolt-convert", "-o OUT", "has no input"},
      {"mevolt-convert", "-j many -i IN -o OUT", "'many'"},
      {"mevolt-convert", "-v loud -i IN -o OUT", "\"loud\""},
      {"mevolt-convert", "-i IN -o OUT -v", "-v needs a value"},
      {"mevolt-convert", "--batch", "--batch needs a value"},
      {"mevolt-convert", "-v shouting --batch BATCH", "\"shouting\""},
      {"mevolt-convert", "--batch BATCH --bogus", "'--bogus'"},
      {"mevolt-info", "", "no FILE"},
      {"mevolt-info", "--bogus IN", "'--bogus'"},
      {"mevolt-libs", "extra", "no arguments, not 'extra'"},
  };
  // The batch file holds one task writing from-batch.wav. That file's absence afterwards shows
  // that no task of the batch ran.
  const std::string batch = dir.file("batch.txt");
  {
    std::FILE* f = std::fopen(batch.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "-i %s -o %s\n", input.c_str(), dir.file("from-batch.wav").c_str());
    std::fclose(f);
  }
  for (const TUsageErrorCase& c : cases) {
    std::string arguments = c.arguments;
    for (auto [word, path] : {std::pair<std::string, std::string>{"IN", input}, {"OUT", dir.file("out.wav")},
                              {"BATCH", batch}})
      for (size_t at; (at = arguments.find(word)) != std::string::npos;) arguments.replace(at, word.size(), path);
    SCOPED_TRACE(std::string(c.program) + " " + arguments);
    const TProgramOutput r = RunApart(c.program, arguments);
    // A usage error means status 2, nothing on standard output, and exactly one newline on
    // standard error. That line starts with "program: " and names the fault.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(CountOf(r.err, "\n"), 1) << r.err;
    EXPECT_EQ(r.err.rfind(std::string(c.program) + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir.file("out.wav"))) << "nothing runs after a usage error";
  EXPECT_FALSE(fs::exists(dir.file("from-batch.wav")));
  EXPECT_FALSE(fs::exists(batch + ".state")) << "not even the batch's journal is begun";
}

TEST_F(CommandLineTest, AFailedTaskOrAnUnreadableFileExitsWithOne) {
  RequireLibraries();
  const std::string good = dir.file("good.wav");
  const std::string broken = dir.file("broken.mp4");
  MakeAudioOnly(good, 0.5);
  // A text file with a media name: it can't be opened, so task 1 fails while task 2, from the good
  // file, still runs.
  std::FILE* f = std::fopen(broken.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("not media at all\n", f);
  std::fclose(f);

  // The good task still finishes beside the failed one.
  TProgramOutput r = RunApart("mevolt-convert", "-i " + Quoted(broken) + " -o " + Quoted(dir.file("a.wav")) +
                                                    " -i " + Quoted(good) + " -o " + Quoted(dir.file("b.wav")));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("task 1: error: "), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("task 2: finished"), std::string::npos) << r.out;

  r = RunApart("mevolt-info", Quoted(good) + " " + Quoted(broken));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(broken), std::string::npos) << r.err;
  EXPECT_FALSE(r.out.empty()) << "the readable file is still reported";

  // "--" ends the options, so the file after it is read as a name. The run ends with 0 because
  // nothing failed.
  r = RunApart("mevolt-info", "-- " + Quoted(good));
  EXPECT_EQ(r.status, 0) << r.err;
}

struct TLevelCase {
  const char* level;
  bool endings;  // the "finished" lines and the summary are printed
};

TEST_F(CommandLineTest, LevelsByNameOrNumberAndOnlyErrorsBelowWarnings) {
  RequireLibraries();
  const std::string input = dir.file("in.wav");
  MakeAudioOnly(input, 0.5);
  const std::string batch = dir.file("batch.txt");
  std::FILE* f = std::fopen(batch.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "-i %s -o %s\n", Quoted(input).c_str(), Quoted(dir.file("batch-out.wav")).c_str());
  std::fclose(f);
  // Levels are given by name, by number (including the negative "-8") and in upper case. The four
  // below warning print nothing on either stream, even on success.
  const TLevelCase cases[] = {
      {"error", false}, {"16", false}, {"quiet", false}, {"-8", false},
      {"warning", true}, {"24", true},  {"INFO", true},
  };
  for (const TLevelCase& c : cases) {
    // Each level is tried with a task on the command line and with the batch file. The batch
    // summary is checked only in the batch run.
    for (bool in_batch : {false, true}) {
      SCOPED_TRACE(std::string("-v ") + c.level + (in_batch ? " --batch" : ""));
      const std::string arguments =
          std::string("-v ") + c.level +
          (in_batch ? " --batch " + Quoted(batch) : " -i " + Quoted(input) + " -o " + Quoted(dir.file("out.wav")));
      const TProgramOutput r = RunApart("mevolt-convert", arguments);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      if (c.endings) {
        EXPECT_NE(r.out.find("task 1: finished"), std::string::npos) << r.out;
        EXPECT_TRUE(!in_batch || r.out.find("batch summary: 1 finished") != std::string::npos) << r.out;
      } else {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
      }
    }
  }
}

struct TStatsCase {
  const char* option;  // "" for none
  bool terminal;       // standard error is a terminal
  bool progress;       // progress lines are printed
};

TEST_F(CommandLineTest, ProgressLinesOnlyOnATerminalUnlessAsked) {
  RequireLibraries();
  const std::string input = dir.file("in.wav");
  MakeAudioOnly(input, 0.5);
  const TStatsCase cases[] = {
      {"", false, false}, {"--stats", false, true}, {"--nostats", false, false},
      {"", true, true},   {"--nostats", true, false},
  };
  for (const TStatsCase& c : cases) {
    SCOPED_TRACE(std::string(c.option) + (c.terminal ? " on a terminal" : " into a pipe"));
    std::vector<std::string> arguments = {"-i", input, "-o", dir.file("out.wav")};
    // A non-empty option is put before -i; an empty one adds nothing.
    if (*c.option) arguments.insert(arguments.begin(), c.option);
    int status = -1;
    std::string errors;
    // RunOnTerminal gives standard error as a terminal would show it, in run.terminal, so it is
    // compared like a pipe's r.err.
    if (c.terminal) {
      const TTerminalRun run = RunOnTerminal(arguments);
      status = run.status;
      errors = run.terminal;
    } else {
      std::string words;
      for (const std::string& a : arguments) words += Quoted(a) + " ";
      const TProgramOutput r = RunApart("mevolt-convert", words);
      status = r.status;
      errors = r.err;
    }
    EXPECT_EQ(status, 0) << errors;
    // On a terminal the progress is redrawn in place: a line for the task
    // and one for the run; elsewhere a line at each report.
    const char* shown = c.terminal ? "all: " : "task 1: size=";
    // Whether the marker appears must match c.progress exactly, so progress is checked both where
    // it is wanted and where it is not.
    EXPECT_EQ(errors.find(shown) != std::string::npos, c.progress) << errors;
    if (c.terminal) {
      // On a terminal, the per-report lines of a pipe must not appear beside the redrawn ones.
      EXPECT_EQ(errors.find("task 1: size="), std::string::npos) << errors;
    }
  }
}

TEST_F(CommandLineTest, ManualPagesHaveTheirSectionsAndRender) {
  // "command -v" ends with 0 only when man is found on the PATH.
  const bool have_man = std::system("command -v man >/dev/null 2>&1") == 0;
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    const std::string page = (fs::path(BuildFolder()) / "man" / (std::string(program) + ".1")).string();
    const std::string text = ReadText(page);
    ASSERT_FALSE(text.empty()) << page;
    for (const char* section : {".SH NAME\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n", ".SH OPTIONS\n",
                                ".SH EXAMPLES\n", ".SH \"EXIT STATUS\"\n"})
      EXPECT_NE(text.find(section), std::string::npos) << section;
    // Without man, the sections are still checked; only the rendering is passed over.
    if (!have_man) continue;
    // The formatter's warnings name what it could not read.
    std::string shown;
    // -l reads the page as a local file, and 2>&1 sends the formatter's warnings into the same
    // pipe as the page.
    FILE* pipe = popen(("MANWIDTH=80 man --warnings -l " + Quoted(page) + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    // Reads until fread returns 0, so a page longer than the buffer is read whole.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) shown.append(buffer, n);
    // pclose gives man's wait status; 0 means it exited normally with status 0.
    EXPECT_EQ(pclose(pipe), 0) << shown;
    EXPECT_EQ(shown.find(": warning"), std::string::npos) << shown;
    EXPECT_NE(shown.find("EXIT STATUS"), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string(program) + " --help"), std::string::npos) << shown;
  }
  // The skip comes after the loop, so every page's sections are checked first and the test is only
  // marked skipped.
  if (!have_man) GTEST_SKIP() << "man is not installed: the pages were checked but not rendered";
}

}  // namespace
}  // namespace mevolt::test
