// Fuzz target: the bytes as a file that mevolt-info reports on: the decoder
// component loads it and writes its information report.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/runtime/errors.h"

namespace {

// The file the bytes are written to; one per process, removed at exit.
std::string& ScratchFile() {
  static std::string path =
      (std::filesystem::temp_directory_path() / ("mevolt-fuzz-info-" + std::to_string(getpid()))).string();
  return path;
}

void RemoveScratchFile() { std::remove(ScratchFile().c_str()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mevolt::fuzz::LoadQuietLibraries();
  std::atexit(RemoveScratchFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  {
    std::ofstream out(ScratchFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(AData), static_cast<std::streamsize>(ASize));
    if (!out) std::abort();
  }
  mevolt::TFFDecoder decoder;
  try {
    if (decoder.LoadFile(ScratchFile())) {
      const std::string report = decoder.FileInfoText();
      if (report.empty()) std::abort();  // a loaded file always has a report
    }
  } catch (const mevolt::FFmpegException&) {
  } catch (const mevolt::EMevoltError&) {
  }
  decoder.CloseFile();
  return 0;
}
