/*
 * Loads the encoder libraries once and silences the logger for fuzz targets, then puts back the
 * allocation cap, forced CPU flags and log level an option text may change.
 */
#include "fuzz_support.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "mevolt/runtime/lav.h"
#include "mevolt/runtime/loader.h"
#include "mevolt/runtime/logger.h"

namespace mevolt::fuzz {

void LoadQuietLibraries() {
  // A failed load aborts the process, since no target can run without these libraries.
  if (!GlobalLoader().Loaded(EncoderLibraries) && !GlobalLoader().Load(EncoderLibraries)) {
    std::fprintf(stderr, "%s\n", GlobalLoader().LastErrMsg().c_str());
    std::abort();
  }
  TRERuvade& logger = GlobalLogger();
  logger.SetTriggerEventInMainThread(false);
  logger.SetLogLevel(llQuiet);
  logger.SetActive(false);
}

void RestoreProcessSettings() {
  lav::av_max_alloc(INT_MAX);
  // -1 returns CPU flag selection to the libraries' own detection.
  lav::av_force_cpu_flags(-1);
  GlobalLogger().SetLogLevel(llQuiet);
}

}  // namespace mevolt::fuzz
