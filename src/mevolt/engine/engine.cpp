#include "mevolt/engine/engine.h"

#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/loader.h"

namespace mevolt {

TCustomFFmpeg::TCustomFFmpeg() {
  MEVOLT_ASSERT(GlobalLoader().Loaded(EncoderLibraries));
}

TCustomFFmpeg::~TCustomFFmpeg() {
  if (FOnDestroy) FOnDestroy(this);
  // Nothing may escape a destructor; the cleanup only frees.
  try {
    release_engine_records();
  } catch (...) {
  }
}

}  // namespace mevolt
