// The tests' way to the engine's own state and steps, for the cases where the
// public interface cannot show what a test checks (the open-codec lists, the
// run-state flags, one step of the reading or decoding path).
#pragma once

#include <string>

#include "mevolt/engine/engine.h"

namespace mevolt {

struct TCustomFFmpegTestAccess {
  static TOpenCodecList<TInputStream>& DecoderList(TCustomFFmpeg& e) { return e.FDecoderList; }
  static TOpenCodecList<TOutputStream>& EncoderList(TCustomFFmpeg& e) { return e.FEncoderList; }
  static void ReleaseOpenEncoders(TCustomFFmpeg& e) { e.release_open_encoders(); }
  static bool& TranscodeInitialized(TCustomFFmpeg& e) { return e.FTranscodeInitialized; }
  static bool TranscodeCleanuped(const TCustomFFmpeg& e) { return e.FTranscodeCleanuped; }
  static bool PostHooksChanged(const TCustomFFmpeg& e) { return e.FPostHooksChanged; }
  static TManualResetEvent& StopEvent(TCustomFFmpeg& e) { return e.FStopEvent; }
  static int OpenPassLogs(TCustomFFmpeg& e, std::string& AError) { return e.open_pass_logs(AError); }
  static int HandleInputPacket(TCustomFFmpeg& e, TInputStream* ist, const AVPacket* pkt, bool no_eof) {
    return e.handle_input_packet(ist, pkt, no_eof);
  }
  static int ReadInput(TCustomFFmpeg& e, TInputFile* f, AVPacket* pkt) { return e.read_input(f, pkt); }
};

}  // namespace mevolt
