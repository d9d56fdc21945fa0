// The steps of opening one output file, shared by output_open.cpp (the
// streams and the file) and output_metadata.cpp (metadata, chapters and
// programs). Private to the engine.
#pragma once

#include <string>

#include "mevolt/engine/engine_opt.h"

namespace mevolt {

// Raised inside the opening to leave it with FLastErrMsg already set.
struct TOutputAbort {};

// The state of one output opening, with the undo of everything it registered.
class TOutputOpening {
 public:
  TOutputOpening(TCustomFFmpegOpt& AEngine, TFileOptionContext* AOptions, const std::string& AFileName)
      : e(AEngine), o(AOptions), name(AFileName) {}

  // Leaves with the message in FLastErrMsg.
  [[noreturn]] void Abort(const std::string& AText) {
    e.FLastErrMsg = AText;
    throw TOutputAbort{};
  }

  // Takes the output's records out of the engine again, closes and frees its
  // context, and removes the file when nothing was written into it.
  void Undo();

  // A complex graph output bound to one of this output's streams would keep
  // pointing at it once it is released: it goes back to unbound.
  void UnbindGraphOutputs(int AFirstStream);

  void Register();
  void AutoSelect();
  void MapStreams();
  void AddAttachments();
  void SetFlagsOfCopiedStreams();
  void CheckUnusedCodecOptions();
  void OpenFile();
  void ApplyMetadataMaps();
  void ApplyChapters();
  void CopyAutomaticMetadata();
  void AddPrograms();
  void ApplyMetadataOptions();

  TCustomFFmpegOpt& e;
  TFileOptionContext* o;
  std::string name;
  AVFormatContext* oc = nullptr;  // owned until the opening succeeded
  bool registered = false;
  bool joining = false;
  int file_index = -1;
  TOutputFile* of = nullptr;
};

}  // namespace mevolt
