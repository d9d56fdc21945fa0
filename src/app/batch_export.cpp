#include "app/batch_export.h"

#include "mevolt/encoder/task.h"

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

std::string BatchFileText(const mevolt::TCustomEncoder& AEncoder) {
  std::string text = "# Quorvane's file list; run it with: mevolt-convert [-j N] --batch FILE\n";
  for (int32_t t = 0; t < AEncoder.TasksCount(); t++) {
    const mevolt::TFFmpeg* task = AEncoder.Tasks(t);
    std::string line;
    for (int32_t i = 0; i < task->InputCount(); i++) {
      const mevolt::TInputOptions* input = task->InputOptions(i);
      if (!input) continue;
      if (!input->Options.empty()) line += "-I " + BatchWord(input->Options) + " ";
      line += "-i " + BatchWord(input->FileName) + " ";
    }
    const mevolt::TOutputOptions* output = task->OutputOptions(0);
    if (!output) continue;
    // Joining is a word of the output text; the hooks need the window's
    // handlers and do not carry over.
    std::string options = output->Options;
    if (output->Join) options += " -join";
    if (!options.empty()) line += "-O " + BatchWord(options) + " ";
    text += line + "-o " + BatchWord(output->FileName) + "\n";
  }
  return text;
}

}  // namespace quorvane
