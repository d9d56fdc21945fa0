// TFFmpeg: one conversion task of the encoder component. It is a transcoding
// engine that also owns a decoder component per input, copies of the option
// records it was built from, and the I/O of the application streams it reads
// or writes.
//
// Threads: built on the thread that adds the task (the main thread); while it
// runs, the engine belongs to its conversion thread (engine.h says what other
// threads may touch). The option records and decoders are the builder's.
#pragma once

#include <filesystem>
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

  // ---- The output file (output_files.cpp) ----
  // A task writes its output under a hidden temporary name beside the final
  // one (".NAME.part-PID.EXT"), created when the run starts; when the run has
  // ended, SettleOutput gives a finished output its final name, keeps a
  // stopped task's part as "NAME.partial.EXT" and removes a failed one.
  // Outputs that are no local regular file (a device, a pipe, a protocol, a
  // muxer writing files of its own) are written under their own name.
  //
  // Whether the folder of the output AFileName can take the file (it exists
  // and may be written, and the name is no folder): the message of what
  // opening the file would say, empty when it can. Nothing is created.
  std::string OutputFolderRefusal(const std::string& AFileName) const;
  // Plans the temporary name of output AIndex, just opened as AFileName.
  void PlanOutputFile(int AIndex, const std::string& AFileName);
  // After the run (on the thread that ends the task): the message when a
  // finished output could not be given its final name (the task then failed),
  // empty otherwise.
  std::string SettleOutput();
  // The name of output AIndex as given; empty when there is none.
  std::string OutputFileName(int AIndex = 0) const;
  // The temporary name written while the task runs; empty when the output
  // is written under its own name.
  std::string PartFileName(int AIndex = 0) const;
  // Where a stopped task's partial output was kept (the first output's when
  // the task has several); empty when nothing was.
  std::string PartialFileName() const;
  // AText with every temporary name in it replaced by its output's name (a
  // library's message names the file it writes).
  std::string WithFinalNames(std::string AText) const;
  // A caption for the task in messages of other tasks ("task 3"); by default
  // "task N" with N its place in the list, counted from 1.
  void SetCaption(const std::string& AValue) { FCaption = AValue; }
  const std::string& Caption() const { return FCaption; }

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
  // The output files by index; written by the builder, then by the thread
  // that ends the task (SettleOutput), read by the owner after the end notice.
  struct TOutputFileNames {
    std::string FileName;         // as given
    std::filesystem::path Final;  // the local file the name denotes
    std::filesystem::path Part;   // written until the run's end; empty: none
    std::string PartialName;      // a stopped task's kept part
  };
  std::vector<TOutputFileNames> FOutputFiles;
  bool FOutputsSettled = false;
  // Removes the temporary files of outputs never settled (a task released
  // after an early start, without its end).
  void DiscardParts();
  std::string FCaption;
};

}  // namespace mevolt
