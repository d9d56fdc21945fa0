// Fuzz target: the bytes as a task's input stream. The task opens it through
// its "memory:" name, as an application stream added to the encoder
// component is opened, and reads every packet of it.
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "mevolt/encoder/memory_io.h"
#include "mevolt/encoder/task.h"
#include "mevolt/runtime/errors.h"
#include "support/engine_test_access.h"

namespace {

// A file that keeps answering "try again" is given up after this many answers.
constexpr int kMaxRetries = 1000;

void ReadEveryPacket(mevolt::TFFmpeg& ATask, int AFileIndex) {
  mevolt::TCustomFFmpeg& engine = mevolt::TCustomFFmpegTestAccess::Engine(ATask);
  mevolt::TInputFile* f = mevolt::TCustomFFmpegTestAccess::WritableInputFiles(engine).at(AFileIndex).get();
  // Streams are read once an output uses them; here every stream is.
  for (unsigned i = 0; i < f->ctx->nb_streams; i++) f->ctx->streams[i]->discard = AVDISCARD_DEFAULT;
  lav::PacketPtr pkt(lav::av_packet_alloc());
  if (!pkt) return;
  int retries = 0;
  for (;;) {
    const int ret = mevolt::TCustomFFmpegTestAccess::ReadInput(engine, f, pkt.get());
    if (ret == AVERROR(EAGAIN) && ++retries < kMaxRetries) continue;
    if (ret < 0) break;
    lav::av_packet_unref(pkt.get());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mevolt::fuzz::LoadQuietLibraries();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  mevolt::TMemoryStream stream(std::vector<uint8_t>(AData, AData + ASize));
  // The stream outlives the task, which reads it until it is destroyed.
  auto task = std::make_unique<mevolt::TFFmpeg>();
  const std::string name = mevolt::MemoryFileName(&stream, "fuzz");
  task->RegisterStream(name, &stream);
  task->BuildOptionTable();
  try {
    const int index = task->OpenInput(name, std::string(), std::string());
    if (index >= 0) ReadEveryPacket(*task, index);
  } catch (const mevolt::FFmpegException&) {
  } catch (const mevolt::EMevoltError&) {
  }
  task.reset();
  return 0;
}
