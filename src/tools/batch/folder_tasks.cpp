/*
 * Turns one source file found by the folder modes into a task. FolderTaskOutput picks the output's
 * path from the command's folders and extension, and FolderTask builds the task with that path and
 * its batch-line text. The extension comes from -e, else from the first extension listed by the
 * muxer that -O's -f names, else from the source.
 */
#include "batch/folder_tasks.h"

#include <filesystem>
#include <vector>

#include "batch/convert_command.h"
#include "mevolt/decoder.h"
#include "mevolt/loader.h"

namespace mevolt::tools {

namespace fs = std::filesystem;

// Takes the word after the last -f. The split's message is never looked at, so whatever words it
// yields are searched, and a trailing -f with no word after it gives the empty string.
std::string FormatOption(const std::string& AOptions) {
  std::vector<std::string> words;
  std::string message;
  SplitWords(AOptions, words, message);
  std::string format;
  for (size_t i = 0; i + 1 < words.size(); i++)
    if (words[i] == "-f") format = words[i + 1];
  return format;
}

// Quotes for a POSIX shell: each ' becomes '\'' (close, escaped quote, reopen), so it's gives
// 'it'\''s'.
std::string QuotedWord(const std::string& AWord) {
  std::string quoted = "'";
  for (char c : AWord) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string FolderOutputExtension(const TBatchCommand& ACommand, const std::string& ASource) {
  if (!ACommand.extension.empty()) return ACommand.extension;
  const std::string format = FormatOption(ACommand.output_options);
  // The null check on lav::av_guess_format lets this step be skipped when that pointer is not set.
  if (!format.empty() && lav::av_guess_format) {
    const AVOutputFormat* muxer = lav::av_guess_format(format.c_str(), nullptr, nullptr);
    if (muxer && muxer->extensions && *muxer->extensions) {
      const std::string list = muxer->extensions;
      // Only the first entry of a comma-separated list is used: a list "a,b" gives "a".
      return list.substr(0, list.find(','));
    }
  }
  const std::string own = fs::path(ASource).extension().string();
  // A source with no extension, or with only a dot, gets mkv.
  return own.size() > 1 ? own.substr(1) : "mkv";
}

std::string FolderTaskOutput(const TBatchCommand& ACommand, const std::string& ASource,
                             const std::function<bool(const std::string&)>& ATaken) {
  const fs::path source(ASource);
  const std::string extension = "." + FolderOutputExtension(ACommand, ASource);
  const fs::path folder = ACommand.OutputsNextToSources()
                              ? source.parent_path()
                              : fs::path(MirroredFolder(ASource, ACommand.folder, ACommand.output_folder));
  std::string stem = source.stem().string();
  std::error_code ec;
  const fs::path plain = folder / (stem + extension);
  // _(new) is added whenever the output would go into the source's own folder or onto the source
  // itself, so its name differs from the source's. For example, movie.avi with extension mkv
  // becomes movie_(new).mkv. A failed equivalence check counts as different folders.
  if (ACommand.OutputsNextToSources() || plain == source || fs::equivalent(folder, source.parent_path(), ec))
    stem += "_(new)";
  std::string name = (folder / (stem + extension)).string();
  // On a clash, the source's extension is kept in the name, and after that a counter from 2 is
  // added: movie_(new).avi.mkv, then movie_(new).avi_2.mkv.
  if (ATaken(name)) name = (folder / (stem + source.extension().string() + extension)).string();
  for (int n = 2; ATaken(name); n++)
    name = (folder / (stem + source.extension().string() + "_" + std::to_string(n) + extension)).string();
  return name;
}

TTaskSpec FolderTask(const TBatchCommand& ACommand, const std::string& ASource, const std::string& AOutput) {
  TTaskSpec task;
  task.inputs.emplace_back(ACommand.input_options, ASource);
  task.output_options = ACommand.output_options;
  task.output = AOutput;
  const TFileStamp stamp = FileStampOf(ASource);
  // -I appears only when input options were given, but -O is always written, even as ''. The
  // source's size and modification time, taken when the task is made, follow the #.
  task.text = (ACommand.input_options.empty() ? "" : "-I " + QuotedWord(ACommand.input_options) + " ") + "-i " +
              QuotedWord(ASource) + " -O " + QuotedWord(ACommand.output_options) + " -o " +
              QuotedWord(AOutput) + " # " + std::to_string(stamp.Size) + " bytes, modified " +
              std::to_string(stamp.ModifiedNs);
  return task;
}

}  // namespace mevolt::tools
