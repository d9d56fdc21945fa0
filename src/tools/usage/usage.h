// The usage text of each program (the tools and the window): one structure
// per program, printed by its --help and written as its manual page at
// build time, so that both always say the same.
//
// To document a new option of a tool, add its row to the options of that
// tool's usage (for mevolt-convert, to its table of options in
// convert_options.cpp); the help and the manual page follow.
#pragma once

#include <string>
#include <vector>

namespace mevolt::tools {

struct TUsageOption {
  std::string words;  // as typed: "-j N", "--stats"
  std::string text;   // one or two sentences
};

struct TUsageExample {
  const char* text;     // what it does
  const char* command;  // the command line
};

struct TExitStatus {
  int status;
  const char* text;
};

// A section of its own after the options: its title, a paragraph, and rows
// like the options'. A sub-section belongs to the section before it.
struct TUsageSection {
  std::string title;
  std::string text;
  std::vector<TUsageOption> rows;
  bool sub = false;
};

struct TUsage {
  const char* name;     // the program's file name
  const char* summary;  // one line, for the manual's NAME section
  std::vector<const char*> synopsis;  // the forms of the command line, without the name
  std::vector<const char*> description;  // paragraphs
  std::vector<TUsageOption> options;
  std::vector<TUsageExample> examples;
  std::vector<TExitStatus> exit_statuses;
  std::vector<TUsageSection> sections;  // after the options
};

const TUsage& ConvertUsage();
const TUsage& InfoUsage();
const TUsage& LibsUsage();
const TUsage& QuorvaneUsage();
// Every program's usage, for the manual pages.
std::vector<const TUsage*> AllUsages();

// The project's version, as the build sets it.
const char* ProjectVersion();
// "<program> <version>", the --version line.
std::string VersionLine(const TUsage& AUsage);
// The --help text.
std::string HelpText(const TUsage& AUsage);
// The manual page (section 1) in roff.
std::string ManPage(const TUsage& AUsage);

// When the command line asks for --help (-h) or --version, prints the answer
// on standard output and gives the exit status (0); -1 otherwise. The words
// count anywhere before a "--".
int AnswerHelpOrVersion(const TUsage& AUsage, int argc, char** argv);

// Prints "<program>: <reason>" and a pointer to --help as one line on
// standard error; the exit status of a usage error (2).
int UsageError(const TUsage& AUsage, const std::string& AReason);

// The exit statuses every tool shares.
constexpr int kExitFinished = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

}  // namespace mevolt::tools
