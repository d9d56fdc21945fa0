#include "app/queue/batch_export.h"

#include <cstdio>

namespace quorvane {

std::string BatchWord(const std::string& AWord) {
  if (!AWord.empty() && AWord.find_first_of(" \t\"'\\#") == std::string::npos) return AWord;
  std::string out = "\"";
  for (char c : AWord) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

namespace {

// A note as comment lines: one "# " per line of it.
std::string CommentLines(const std::string& ANote) {
  std::string text = "# ";
  for (char c : ANote) {
    if (c == '\r') continue;
    text += c;
    if (c == '\n') text += "# ";
  }
  return text + "\n";
}

std::string Trimmed(const std::string& AText) {
  const size_t first = AText.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return AText.substr(first, AText.find_last_not_of(" \t\r\n") - first + 1);
}

// Two option texts as one, a blank between them: the builder's texts begin
// with a blank, a preset's do not.
std::string Joined(const std::string& A, const std::string& B) {
  const std::string a = Trimmed(A), b = Trimmed(B);
  return a.empty() ? b : b.empty() ? a : a + " " + b;
}

}  // namespace

std::string BatchTaskLine(const TBatchLine& ALine) {
  if (!ALine.Note.empty()) return "";
  std::string line;
  const std::string input = Trimmed(ALine.Input.Options);
  if (!input.empty()) line += "-I " + BatchWord(input) + " ";
  line += "-i " + BatchWord(ALine.Input.FileName) + " ";
  // Joining is a word of the output text; the hooks need the window's
  // handlers and do not carry over.
  std::string options = ALine.Output.Options;
  if (ALine.Output.Join) options = Joined(options, "-join");
  // What the window does with an existing file of the output's name.
  if (ALine.Output.Overwrite == mevolt::owNever) options = Joined("-n", options);
  if (ALine.Output.Overwrite == mevolt::owReplace) options = Joined("-y", options);
  options = Trimmed(options);
  if (!options.empty()) line += "-O " + BatchWord(options) + " ";
  line += "-o " + BatchWord(ALine.Output.FileName);
  if (ALine.Chunks > 0) {
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%g", ALine.Chunks);
    line += std::string(" --chunks ") + seconds;
  }
  return line;
}

std::string BatchFileText(const std::vector<TBatchLine>& ALines, const std::string& AHeading) {
  std::string text = CommentLines(AHeading);
  for (const TBatchLine& row : ALines) {
    if (!row.Row.empty()) text += kRowComment + row.Row + "\n";
    text += row.Note.empty() ? BatchTaskLine(row) + "\n" : CommentLines(row.Note);
  }
  return text;
}

}  // namespace quorvane
