// TFFmpeg: one conversion task of the encoder component. It is a transcoding
// engine that also owns a decoder component per input, copies of the option
// records it was built from, and the I/O of the application streams it reads
// or writes.
//
// Threads: built on the thread that adds the task (the main thread); while it
// runs, the engine belongs to its conversion thread (engine.h says what other
// threads may touch). The option records and decoders are the builder's.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/encoder/memory_io.h"
#include "mevolt/encoder/task_options.h"
#include "mevolt/engine/engine.h"

namespace mevolt {

class TFFmpeg : public TCustomFFmpeg {
 public:
  explicit TFFmpeg(TObject* AParent = nullptr);
  ~TFFmpeg() override;

  int32_t InputCount() const { return Fnb_input_files(); }
  // The decoder component of input AIndex, created on first use.
  TFFDecoder* GetDecoder(int AIndex);
  // Copies of the records; null where none was given.
  const TInputOptions* InputOptions(int AIndex) const;
  const TOutputOptions* OutputOptions(int AIndex) const;
  void SetInputOptions(int AIndex, const TInputOptions& AOptions);
  void SetOutputOptions(int AIndex, const TOutputOptions& AOptions);
  void ResetInputOptions(int AIndex);
  void ResetOutputOptions(int AIndex);
  // The decoders stop describing the inputs (the engine is about to close them).
  void DetachDecoders();

  // Bits per pixel of the video hook bitmaps (option VideoHookBitsPixel or
  // the output record); the picture converters of the hooks take it.
  void SetVideoHookBitsPixel(int32_t AValue) override;
  int32_t VideoHookBitsPixel() const { return FVideoHookBitsPixel; }

  // Serves AFileName (a "memory:%d:%s" name) from AStream from now on.
  void RegisterStream(const std::string& AFileName, TStream* AStream);
  bool ServesStream(const std::string& AFileName) const { return FStreams.count(AFileName) > 0; }
  AVIOContext* OpenCustomIO(const std::string& AFileName, bool AWrite) override;

  TObject* FParent;  // the encoder component that created the task; borrowed
  // Handlers of this task's events running on the main thread right now
  // (counted by the relays). A stop on the main thread with such a handler
  // below it on the stack cannot wait for this task, which waits for that
  // handler.
  std::atomic<int> FMainThreadCalls{0};

 private:
  std::vector<std::unique_ptr<TFFDecoder>> FDecoders;
  std::vector<std::unique_ptr<TInputOptions>> FInputOptions;
  std::vector<std::unique_ptr<TOutputOptions>> FOutputOptions;
  int32_t FVideoHookBitsPixel = 32;
  std::map<std::string, TStream*> FStreams;  // borrowed from the application
  // The I/O contexts handed to the engine; freed only after the engine's
  // records, which point at them, are gone.
  std::vector<std::unique_ptr<TStreamIO>> FStreamIO;
};

}  // namespace mevolt
