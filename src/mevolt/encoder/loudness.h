// Loudness normalisation to EBU R128, in two passes on the engine.
//
// The first pass (TLoudnessMeter::Measure) runs a task that reads only the
// source's audio (no video, subtitle or data stream is decoded; the
// output's -map, -t, -ss and -to hold), sends it through the output's own
// audio chain (-vol, -af, then the -ac channel count) and the "ebur128"
// filter, and writes nothing. The second pass is the conversion itself, with
// the output options that LoudnessOutputOptions builds: the same chain, then
// "loudnorm" in linear mode given the measured values, then a resampler back
// to the output's rate (loudnorm works at 192 kHz).
//
//   TLoudnessMeter meter;
//   TLoudnessMeasure measure;
//   if (!meter.Measure("in.mp4", "", "-c:v libx264 -af volume=2", measure)) ... meter.LastErrMsg()
//   std::string options, error;
//   if (!LoudnessOutputOptions("-c:v libx264 -af volume=2", target, measure, options, error)) ...
//   GlobalLogger().Log(nullptr, llInfo, LoudnessReport("in.mp4", target, measure));
//   enc.SetOutput(t, "out.mp4", options);
//
// The task's own filters come first, so that the output meets the target
// whatever they do to the level (both passes see the same chain).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace mevolt {

class TZADidaror;

// What the output should reach.
struct TLoudnessTarget {
  double Integrated = -23.0;  // LUFS, -70 to -5
  double TruePeak = -1.0;     // dBTP, -9 to 0
  double Range = 7.0;         // LU, 1 to 50
};

// Empty when loudnorm takes every value; otherwise which one it refuses and why.
std::string CheckLoudnessTarget(const TLoudnessTarget& ATarget);

// What the first pass found in the audio the output would get.
struct TLoudnessMeasure {
  // False when there is nothing to normalise: the source has no audio, the
  // output leaves it out (-an), or the audio is silent.
  bool HasAudio = false;
  std::string NoAudioReason;  // why HasAudio is false, for the log
  double Integrated = -70.0;  // LUFS
  double TruePeak = -99.0;    // dBTP
  double Range = 0.0;         // LU
  double Threshold = -70.0;   // LUFS, the relative gate of the integrated loudness
  int SampleRate = 0;         // of the decoded source audio, Hz
};

// Runs first passes. Measure runs on the calling thread and returns when the
// pass has ended; Stop, from any thread, ends a running pass early (Measure
// then fails with "Stopped").
class TLoudnessMeter {
 public:
  // AInputOptions and AOutputOptions are the task's own texts: the first pass
  // reads the input as the task does and applies the output's audio filters
  // and time limits. False with LastErrMsg when the pass fails.
  bool Measure(const std::string& AFileName, const std::string& AInputOptions, const std::string& AOutputOptions,
               TLoudnessMeasure& AMeasure);
  void Stop();
  const std::string& LastErrMsg() const { return FLastErrMsg; }

 private:
  std::string FLastErrMsg;  // the measuring thread's
  std::mutex FLock;         // guards FEncoder and FStopped
  TZADidaror* FEncoder = nullptr;  // the running pass's, on the measuring thread's stack
  bool FStopped = false;
};

// Empty when an output with these options can be normalised; otherwise why
// not (the audio is copied, or goes through -filter_complex).
std::string CheckLoudnessOptions(const std::string& AOptions);

// The output option text of the second pass: AOptions with loudnorm and the
// resampler after its audio filters (or a new -af). False with AError when
// CheckLoudnessOptions refuses them. Without audio to normalise, AOptions as they are.
bool LoudnessOutputOptions(const std::string& AOptions, const TLoudnessTarget& ATarget,
                           const TLoudnessMeasure& AMeasure, std::string& AResult, std::string& AError);

// One line for the log naming the file: the measured values and the gain
// applied, or why the audio is left as it is.
std::string LoudnessReport(const std::string& AFileName, const TLoudnessTarget& ATarget,
                           const TLoudnessMeasure& AMeasure);

}  // namespace mevolt
