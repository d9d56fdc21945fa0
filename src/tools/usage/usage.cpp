/*
 * Renders a TUsage as --help text and as a section-1 roff manual page, answers --help and
 * --version on a command line, and prints usage errors. HelpText lays out prose with Wrapped and
 * option rows with OptionRows. ManPage passes every string through Roff so that text is not read
 * as markup. AnswerHelpOrVersion relies on ValuesAfter, which reads the option rows' words, to
 * skip option values. The version comes from the MEVOLT_VERSION macro, and compilation stops with
 * an error if the build does not define it.
 */
#include "usage/usage.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

#ifndef MEVOLT_VERSION
#error "the build passes the project's version as MEVOLT_VERSION"
#endif

namespace mevolt::tools {

namespace {

constexpr size_t kWidth = 79;
constexpr size_t kOptionColumn = 24;

// AText's words in lines of at most kWidth columns, the first line starting
// after AFirst (already written) and the others indented by AIndent.
std::string Wrapped(const std::string& AText, size_t AFirst, size_t AIndent) {
  // Reading with >> splits on any whitespace, so runs of spaces and newlines in AText collapse to
  // single spaces.
  std::istringstream words(AText);
  std::string out;
  size_t column = AFirst;
  bool line_empty = true;
  for (std::string word; words >> word;) {
    // A break comes only once the line already holds a word, so a word wider than the room left is
    // placed alone instead of looping. For example, at column 70 a 10-letter word needs 70+1+10 =
    // 81 columns and moves to the next line.
    if (!line_empty && column + 1 + word.size() > kWidth) {
      out += "\n" + std::string(AIndent, ' ');
      column = AIndent;
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      column++;
    }
    out += word;
    column += word.size();
    line_empty = false;
  }
  // The result always ends with a newline, even when the text is empty.
  return out + "\n";
}

// Text for roff: a backslash and a hyphen written as roff wants them, and
// no line taken for a request.
std::string Roff(const std::string& AText) {
  std::string out;
  for (char c : AText) {
    // \e is roff's printable backslash and \- is a minus sign, so options keep their hyphens on
    // the page.
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // Each string is written as one roff line, so only its first character could start a request;
  // the zero-width \& placed in front prevents that.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string Upper(const char* AText) {
  std::string out = AText;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Rows of words and their text, the text in a column of its own.
std::string OptionRows(const std::vector<TUsageOption>& ARows) {
  std::string out;
  for (const TUsageOption& option : ARows) {
    std::string head = std::string("  ") + option.words;
    // When the head plus two spaces would pass column 24, the text starts on the next line. A
    // 22-character head gets two spaces of padding, while a 23-character head moves its text down.
    if (head.size() + 2 > kOptionColumn)
      head += "\n" + std::string(kOptionColumn, ' ');
    else
      head += std::string(kOptionColumn - head.size(), ' ');
    out += head + Wrapped(option.text, kOptionColumn, kOptionColumn);
  }
  return out;
}

}  // namespace

std::vector<const TUsage*> AllUsages() { return {&ConvertUsage(), &InfoUsage(), &LibsUsage(), &QuorvaneUsage()}; }

const char* ProjectVersion() { return MEVOLT_VERSION; }

std::string VersionLine(const TUsage& AUsage) { return std::string(AUsage.name) + " " + ProjectVersion(); }

std::string HelpText(const TUsage& AUsage) {
  std::string out;
  for (size_t i = 0; i < AUsage.synopsis.size(); i++) {
    const std::string head = std::string(i == 0 ? "Usage: " : "   or: ") + AUsage.name;
    // An empty form prints the head alone. Otherwise, continuation lines indent to just past the
    // name and a space, which is column 19 for "Usage: mevolt-info".
    out += head + (*AUsage.synopsis[i] ? " " + Wrapped(AUsage.synopsis[i], head.size() + 1, head.size() + 1) : "\n");
  }
  out += Wrapped(std::string(AUsage.name) + ": " + AUsage.summary + ".", 0, 0);
  for (const char* paragraph : AUsage.description) out += "\n" + Wrapped(paragraph, 0, 0);
  if (!AUsage.options.empty()) out += "\nOptions:\n" + OptionRows(AUsage.options);
  for (const TUsageSection& section : AUsage.sections) {
    out += "\n" + std::string(section.sub ? "  " : "") + section.title + ":\n";
    if (!section.text.empty()) out += "  " + Wrapped(section.text, 2, 2);
    out += OptionRows(section.rows);
  }
  // The Examples and Exit status headings are printed even when their lists are empty.
  out += "\nExamples:\n";
  for (const TUsageExample& example : AUsage.examples)
    out += "  " + Wrapped(example.text, 2, 2) + "    " + example.command + "\n";
  out += "\nExit status:\n";
  for (const TExitStatus& status : AUsage.exit_statuses)
    out += "  " + std::to_string(status.status) + "  " + Wrapped(status.text, 5, 5);
  return out;
}

std::string ManPage(const TUsage& AUsage) {
  const std::string name = Roff(AUsage.name);
  std::string out = ".TH " + Roff(Upper(AUsage.name)) + " 1 \"\" \"Mevolt " + ProjectVersion() +
                    "\" \"User Commands\"\n";
  out += ".SH NAME\n" + name + " \\- " + Roff(AUsage.summary) + "\n";
  out += ".SH SYNOPSIS\n";
  for (size_t i = 0; i < AUsage.synopsis.size(); i++) {
    if (i > 0) out += ".br\n";
    out += "\\fB" + name + "\\fR " + Roff(AUsage.synopsis[i]) + "\n";
  }
  out += ".SH DESCRIPTION\n";
  for (size_t i = 0; i < AUsage.description.size(); i++) {
    if (i > 0) out += ".PP\n";
    out += Roff(AUsage.description[i]) + "\n";
  }
  if (!AUsage.options.empty()) {
    out += ".SH OPTIONS\n";
    for (const TUsageOption& option : AUsage.options)
      out += ".TP\n\\fB" + Roff(option.words) + "\\fR\n" + Roff(option.text) + "\n";
  }
  for (const TUsageSection& section : AUsage.sections) {
    out += (section.sub ? ".SS \"" : ".SH \"") + Roff(section.title) + "\"\n";
    if (!section.text.empty()) out += Roff(section.text) + "\n";
    for (const TUsageOption& row : section.rows) out += ".TP\n\\fB" + Roff(row.words) + "\\fR\n" + Roff(row.text) + "\n";
  }
  out += ".SH EXAMPLES\n";
  for (const TUsageExample& example : AUsage.examples)
    out += ".PP\n" + Roff(example.text) + "\n.PP\n.RS\n.nf\n" + Roff(example.command) + "\n.fi\n.RE\n";
  out += ".SH \"EXIT STATUS\"\n";
  for (const TExitStatus& status : AUsage.exit_statuses)
    out += ".TP\n.B " + std::to_string(status.status) + "\n" + Roff(status.text) + "\n";
  return out;
}

namespace {

// How many values follow AArg when it names an option of AUsage ("-O TEXT":
// 1, "--batch-dir IN OUT": 2); 0 otherwise. A value is never an option: the
// "-h" of -O "-h" belongs to the option text.
int ValuesAfter(const TUsage& AUsage, const std::string& AArg) {
  // Splits each row's words on spaces outside double quotes. Words that start with - are names,
  // with a trailing comma dropped, so "-h, --help" gives -h and --help. Every other word counts as
  // a value, so the row -I "INPUT OPTIONS" has one name and one value. The first row that names
  // AArg gives the count.
  for (const TUsageOption& option : AUsage.options) {
    bool named = false;
    int values = 0;
    bool quoted = false;
    std::string word;
    auto end_word = [&] {
      if (word.empty()) return;
      if (word[0] == '-') {
        if (word.back() == ',') word.pop_back();
        named = named || word == AArg;
      } else {
        values++;
      }
      word.clear();
    };
    for (const char c : option.words) {
      if (c == '"') quoted = !quoted;
      if (c == ' ' && !quoted)
        end_word();
      else
        word += c;
    }
    end_word();
    if (named) return values;
  }
  return 0;
}

}  // namespace

int AnswerHelpOrVersion(const TUsage& AUsage, int argc, char** argv) {
  // The scan stops at "--", so a word after it, such as a file named --help, is never treated as a
  // request.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; i++) {
    const std::string arg = argv[i];
    const int values = ValuesAfter(AUsage, arg);
    if (values > 0) {
      // Skips the option's values so that the -h in -O "-h" is not read as help. The loop's i++
      // then moves to the word after them, and the loop ends if the values ran past argc.
      i += values;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(HelpText(AUsage).c_str(), stdout);
      return kExitFinished;
    }
    if (arg == "--version") {
      std::printf("%s\n", VersionLine(AUsage).c_str());
      return kExitFinished;
    }
  }
  return -1;
}

int UsageError(const TUsage& AUsage, const std::string& AReason) {
  // Prints a line such as "mevolt-info: no file given (see mevolt-info --help)" and returns 2.
  std::fprintf(stderr, "%s: %s (see %s --help)\n", AUsage.name, AReason.c_str(), AUsage.name);
  return kExitUsage;
}

}  // namespace mevolt::tools
