// Fuzz target: one option text through the option parser and its table, as
// the options of an input and as the options of an output, each time with a
// fresh engine and option record.
#include <string>

#include "fuzz_support.h"
#include "mevolt/engine/engine.h"
#include "mevolt/runtime/errors.h"
#include "support/engine_test_access.h"

namespace {

void ParseAs(const std::string& AText, int32_t AFlags, const char* AFileName, const char* AKind) {
  mevolt::TCustomFFmpeg engine;
  mevolt::TFileOptionContext o;
  engine.BuildOptionTable();
  engine.InitFileOptions(&o);
  try {
    mevolt::TCustomFFmpegTestAccess::ParseOptions(engine, &o, AText, AFlags, AFileName, AKind, std::string());
  } catch (const mevolt::FFmpegException&) {
    // An engine error refuses the text: the expected end of a bad one.
  } catch (const mevolt::EMevoltError&) {
  }
  engine.ReleaseFileOptions(&o);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mevolt::fuzz::LoadQuietLibraries();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string text(reinterpret_cast<const char*>(AData), ASize);
  ParseAs(text, mevolt::ofInput, "in.avi", "input file");
  ParseAs(text, mevolt::ofOutput, "out.mp4", "output file");
  mevolt::fuzz::RestoreProcessSettings();
  return 0;
}
