#include "mevolt/engine/engine.h"

#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/loader.h"

namespace mevolt {

TCustomFFmpeg::TCustomFFmpeg() {
  MEVOLT_ASSERT(GlobalLoader().Loaded(EncoderLibraries));
}

TCustomFFmpeg::~TCustomFFmpeg() {
  if (FOnDestroy) FOnDestroy(this);
  // A running conversion ends (trailers written) before anything is freed.
  Stop(true);
  JoinRunThreads();
  // Nothing may escape a destructor; the cleanup only frees.
  try {
    release_engine_records();
  } catch (...) {
  }
}

}  // namespace mevolt
