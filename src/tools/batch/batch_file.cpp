/*
 * Turns a batch file into task specs. Each line that is not blank or a comment is split by
 * SplitWords and parsed by ParseTaskWords. Its input and output names are then resolved against
 * the batch file's own folder. The first line that fails clears every task and reports the file
 * and line; a file without tasks is an error too.
 */
#include "batch/batch_file.h"

#include <filesystem>
#include <fstream>

#include "batch/convert_command.h"
#include "mevolt/runtime.h"

namespace mevolt::tools {

namespace fs = std::filesystem;

bool SplitWords(const std::string& ALine, std::vector<std::string>& AWords, std::string& AMessage) {
  AWords.clear();
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < ALine.size(); i++) {
    const char c = ALine[i];
    // Inside single quotes every character is literal until the closing quote; there are no
    // escapes.
    if (quote == '\'') {
      if (c == '\'') quote = 0; else word += c;
    } else if (quote == '"') {
      // Inside double quotes a backslash escapes only " and \. Before anything else it stays, so
      // "a\nb" keeps the backslash.
      if (c == '"')
        quote = 0;
      else if (c == '\\' && i + 1 < ALine.size() && (ALine[i + 1] == '"' || ALine[i + 1] == '\\'))
        word += ALine[++i];
      else
        word += c;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      // A blank ends the current word. Runs of blanks produce no empty words.
      if (in_word) AWords.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (c == '#' && !in_word) {
      // A # only starts a comment where a word would begin; in a#b it is an ordinary character.
      break;
    } else {
      // Opening a quote starts a word, so '' yields one empty word. Outside quotes a backslash
      // takes the next character literally, such as a blank; a backslash at the end of the line is
      // kept as itself.
      in_word = true;
      if (c == '"' || c == '\'')
        quote = c;
      else if (c == '\\' && i + 1 < ALine.size())
        word += ALine[++i];
      else
        word += c;
    }
  }
  if (quote) {
    AMessage = std::string("the quote ") + quote + " is not closed";
    return false;
  }
  if (in_word) AWords.push_back(std::move(word));
  return true;
}

namespace {

// Names that are not files of the local file system keep their form.
bool IsFileName(const std::string& AName) {
  // Empty names, "-", URLs containing "://", and names starting with "pipe:" or "memory:" are
  // passed on unchanged.
  return !AName.empty() && AName != "-" && AName.find("://") == std::string::npos &&
         AName.rfind("pipe:", 0) != 0 && AName.rfind("memory:", 0) != 0;
}

std::string Resolve(const fs::path& AFolder, const std::string& AName) {
  // Absolute paths stay as they are. A relative name is joined to the folder and normalized, so
  // "../out/a.mp4" next to /data/b/list.txt becomes /data/out/a.mp4.
  if (!IsFileName(AName) || fs::path(AName).is_absolute()) return AName;
  return (AFolder / AName).lexically_normal().string();
}

}  // namespace

bool ReadBatchFile(const std::string& AFileName, std::vector<TTaskSpec>& ATasks, std::string& AMessage) {
  ATasks.clear();
  std::ifstream in(AFileName);
  if (!in) {
    AMessage = AFileName + ": cannot be read";
    return false;
  }
  const fs::path folder = fs::absolute(fs::path(AFileName)).parent_path();
  std::string line;
  for (int number = 1; std::getline(in, line); number++) {
    // An editor's byte-order mark before the first line is no part of it.
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    // The trimmed text is what the task keeps as its identity. The untrimmed line is what gets
    // split; leading blanks do not matter to SplitWords.
    const std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    std::vector<std::string> words;
    std::string message;
    TTaskSpec task;
    if (!SplitWords(line, words, message) || !ParseTaskWords(words, task, message)) {
      AMessage = AFileName + ":" + std::to_string(number) + ": " + message;
      ATasks.clear();
      return false;
    }
    for (auto& input : task.inputs) input.second = Resolve(folder, input.second);
    task.output = Resolve(folder, task.output);
    // Numbers count from 1 and include blank and comment lines, so they match an editor's line
    // count.
    task.line = number;
    task.text = text;
    ATasks.push_back(std::move(task));
  }
  if (ATasks.empty()) {
    AMessage = AFileName + ": no task in the file";
    return false;
  }
  return true;
}

}  // namespace mevolt::tools
