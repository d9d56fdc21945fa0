// mevolt-info FILE...: loads each file with the decoder component and prints
// its information report, or the reason it cannot be loaded. The exit status
// is 0 when every file loaded, 1 otherwise, 2 for a usage error.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mevolt/decoder.h"
#include "mevolt/loader.h"
#include "mevolt/logger.h"
#include "mevolt/runtime.h"
#include "usage/usage.h"

namespace {

// The report ends its lines with "\r\n"; a terminal wants "\n".
std::string WithUnixLineEnds(const std::string& AText) {
  std::string out;
  out.reserve(AText.size());
  for (char c : AText)
    if (c != '\r') out += c;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mevolt;
  const tools::TUsage& usage = tools::InfoUsage();
  if (const int status = tools::AnswerHelpOrVersion(usage, argc, argv); status >= 0) return status;
  std::vector<std::string> files;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_ended && arg == "--")
      options_ended = true;
    else if (!options_ended && arg.size() > 1 && arg[0] == '-')
      return tools::UsageError(usage, "'" + arg + "' is not an option");
    else
      files.push_back(arg);
  }
  if (files.empty()) return tools::UsageError(usage, "no FILE given");
  // Only the report goes to the output; the libraries' own chatter is not wanted.
  GlobalLogger().SetActive(false);
  TFFDecoder decoder;
  if (!decoder.LoadAVLib(ProgramFilePath("LibAV").string())) {
    std::fprintf(stderr, "%s\n", decoder.LastErrMsg().c_str());
    return tools::kExitFailed;
  }
  int status = tools::kExitFinished;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) std::printf("\n");
    if (decoder.LoadFile(files[i])) {
      std::printf("%s", WithUnixLineEnds(decoder.FileInfoText()).c_str());
    } else {
      std::fprintf(stderr, "%s\n", decoder.LastErrMsg().c_str());
      status = tools::kExitFailed;
    }
    std::fflush(stdout);
  }
  decoder.CloseFile();
  return status;
}
