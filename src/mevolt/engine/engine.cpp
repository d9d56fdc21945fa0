#include "mevolt/engine/engine.h"

#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/loader.h"

namespace mevolt {

TCustomFFmpeg::TCustomFFmpeg() {
  MEVOLT_ASSERT(GlobalLoader().Loaded(EncoderLibraries));
}

TCustomFFmpeg::~TCustomFFmpeg() {
  if (FOnDestroy) FOnDestroy(this);
}

}  // namespace mevolt
