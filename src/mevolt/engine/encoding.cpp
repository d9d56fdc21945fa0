// Encoding path: for now only the seams that the initialisation and the main
// loop call. The encoding code replaces their bodies; until then a stream
// that needs an encoder ends the task with a clear message at start.
#include "mevolt/engine/engine.h"
#include "mevolt/runtime/logger.h"

namespace mevolt {

int TCustomFFmpeg::init_output_stream_encode(TOutputStream* ost, std::string& AError) {
  AError = Format("Encoding is not available: output stream #%d:%d needs an encoder (use stream copy, -c copy)",
                  ost->file_index, ost->index);
  return AVERROR(ENOSYS);
}

int TCustomFFmpeg::drain_filter_outputs(bool flush) {
  // No filter graph delivers frames before the encoding code exists.
  return 0;
}

void TCustomFFmpeg::flush_output_encoders() {}

}  // namespace mevolt
