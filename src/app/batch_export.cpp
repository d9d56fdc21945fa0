#include "app/batch_export.h"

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

}  // namespace

std::string BatchFileText(const std::vector<TBatchLine>& ALines, const std::string& AHeading) {
  std::string text = CommentLines(AHeading);
  for (const TBatchLine& row : ALines) {
    if (!row.Note.empty()) {
      text += CommentLines(row.Note);
      continue;
    }
    std::string line;
    if (!row.Input.Options.empty()) line += "-I " + BatchWord(row.Input.Options) + " ";
    line += "-i " + BatchWord(row.Input.FileName) + " ";
    // Joining is a word of the output text; the hooks need the window's
    // handlers and do not carry over.
    std::string options = row.Output.Options;
    if (row.Output.Join) options += " -join";
    // What the window does with an existing file of the output's name.
    if (row.Output.Overwrite == mevolt::owNever) options = " -n" + options;
    if (row.Output.Overwrite == mevolt::owReplace) options = " -y" + options;
    if (!options.empty()) line += "-O " + BatchWord(options) + " ";
    line += "-o " + BatchWord(row.Output.FileName);
    if (row.Chunks > 0) {
      char seconds[32];
      std::snprintf(seconds, sizeof(seconds), "%g", row.Chunks);
      line += std::string(" --chunks ") + seconds;
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace quorvane
