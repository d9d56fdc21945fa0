// mevolt-info FILE...: loads each file with the decoder component and prints
// its information report, or the reason it cannot be loaded. The exit status
// is 0 when every file loaded, 1 otherwise, 2 for a usage error.
#include <cstdio>
#include <filesystem>
#include <string>

#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/program_files.h"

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
  if (argc < 2) {
    std::fprintf(stderr, "Usage: mevolt-info FILE...\n");
    return 2;
  }
  // Only the report goes to the output; the libraries' own chatter is not wanted.
  GlobalLogger().SetActive(false);
  TFFDecoder decoder;
  if (!decoder.LoadAVLib(ProgramFilePath("LibAV").string())) {
    std::fprintf(stderr, "%s\n", decoder.LastErrMsg().c_str());
    return 1;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) std::printf("\n");
    if (decoder.LoadFile(argv[i])) {
      std::printf("%s", WithUnixLineEnds(decoder.FileInfoText()).c_str());
    } else {
      std::fprintf(stderr, "%s\n", decoder.LastErrMsg().c_str());
      status = 1;
    }
    std::fflush(stdout);
  }
  decoder.CloseFile();
  return status;
}
