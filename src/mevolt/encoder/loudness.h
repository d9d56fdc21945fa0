// Loudness normalisation to EBU R128, with a linear gain.
//
// The first pass (TLoudnessMeter::Plan) runs a task that reads only the
// source's audio (no video, subtitle or data stream is decoded; the
// output's -map, -t, -ss and -to hold), sends it through the output's own
// audio chain (-vol, -af, then the -ac channel count) and the "ebur128"
// filter, and writes nothing. The gain that brings the integrated loudness
// to the target is linear (the loudness range stays the source's). Where
// that gain alone would put the true peak above its target, a limiter after
// it holds the peaks; the chain with the limiter is then measured again
// (still without encoding) and the gain and the limit corrected until the
// result lands, or the target is found out of reach within the peak limit.
// The second pass is the conversion itself, with the output options that
// LoudnessOutputOptions builds: the same chain, then the gain and limiter.
// After it, the output itself is measured (TLoudnessMeter::Measure on the
// written file) and LoudnessOutcome says how far it landed from the target.
//
//   TLoudnessMeter meter;
//   TLoudnessPlan plan;
//   if (!meter.Plan("in.mp4", "", "-c:v libx264 -af volume=2", target, plan)) ... meter.LastErrMsg()
//   GlobalLogger().Log(nullptr, llInfo, LoudnessReport("in.mp4", target, plan));
//   if (!plan.Reachable) GlobalLogger().Log(nullptr, llWarning, LoudnessShortfall("in.mp4", target, plan));
//   std::string options, error;
//   if (!LoudnessOutputOptions("-c:v libx264 -af volume=2", plan, options, error)) ...
//   enc.SetOutput(t, "out.mp4", options);  ... and once it has finished:
//   TLoudnessMeasure after;
//   if (meter.Measure("out.mp4", "", "", after)) { TLogLevel level; ... LoudnessOutcome("out.mp4", target, after, level); }
//
// The task's own filters come first, so that the output meets the target
// whatever they do to the level (both passes see the same chain).
//
// Audio shorter than one 400 ms gating block has no gated integrated
// loudness; it is measured by its highest momentary loudness (the 400 ms
// window that holds the whole clip, the rest of the window silent), so that
// a short clap is normalised rather than taken for silence.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "mevolt/runtime/logger.h"

namespace mevolt {

class TZADidaror;

// What the output should reach.
struct TLoudnessTarget {
  double Integrated = -23.0;  // LUFS, -70 to -5
  double TruePeak = -1.0;     // dBTP, -9 to 0
  double Range = 7.0;         // LU, 1 to 50
};

// Empty when the target is one the normalisation takes; otherwise which value it refuses and why.
std::string CheckLoudnessTarget(const TLoudnessTarget& ATarget);

// What a measuring pass found in the audio the output would get (or, after
// the conversion, in the output itself).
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
  // Shorter than one gating block: Integrated is the highest momentary loudness.
  bool ShortClip = false;
};

// How the converting pass brings the audio to the target, with what the
// measuring passes found it reaches.
struct TLoudnessPlan {
  TLoudnessMeasure Source;  // the source's audio through the output's own chain
  double Gain = 0.0;        // dB, linear, ahead of the limiter
  bool Limited = false;     // a limiter holds the peaks that the gain raises past the target
  double Ceiling = 0.0;     // dBFS, the limiter's sample-peak limit
  double Trim = 0.0;        // dB (<= 0), after the limiter: the last resort that keeps the true peak
  // What the chain of gain and limiter gives, measured (or, without a
  // limiter, worked out: a gain moves loudness and peak by its own amount).
  double Integrated = -70.0;  // LUFS
  double TruePeak = -99.0;    // dBTP
  // Integrated lands within kLoudnessTolerance of the target. False when the
  // target needs more limiting than kMostLimiting.
  bool Reachable = true;
};

// How far from the target a result may land, LU.
constexpr double kLoudnessTolerance = 0.5;
// The most the limiter may take off the peaks, dB: beyond it the audio is
// flattened into distortion, and the target is called out of reach.
constexpr double kMostLimiting = 12.0;

// Runs measuring passes. They run on the calling thread and return when the
// pass has ended; Stop, from any thread, ends a running pass early (the call
// then fails with "Stopped").
class TLoudnessMeter {
 public:
  // One pass. AInputOptions and AOutputOptions are the task's own texts: the
  // pass reads the input as the task does and applies the output's audio
  // filters and time limits. False with LastErrMsg when the pass fails.
  bool Measure(const std::string& AFileName, const std::string& AInputOptions, const std::string& AOutputOptions,
               TLoudnessMeasure& AMeasure);
  // Measures the audio as Measure does and finds the gain (and limiter)
  // that brings it to ATarget; runs a few more passes when a limiter is
  // needed. False with LastErrMsg when a pass fails. Without audio to
  // normalise, APlan.Source.HasAudio is false and the plan changes nothing.
  bool Plan(const std::string& AFileName, const std::string& AInputOptions, const std::string& AOutputOptions,
            const TLoudnessTarget& ATarget, TLoudnessPlan& APlan);
  void Stop();
  const std::string& LastErrMsg() const { return FLastErrMsg; }

 private:
  // One pass with AChain after the output's own audio chain.
  bool RunPass(const std::string& AFileName, const std::string& AInputOptions, const std::string& AOutputOptions,
               const std::string& AChain, TLoudnessMeasure& AMeasure);

  std::string FLastErrMsg;  // the measuring thread's
  std::mutex FLock;         // guards FEncoder and FStopped
  TZADidaror* FEncoder = nullptr;  // the running pass's, on the measuring thread's stack
  bool FStopped = false;
};

// Empty when an output with these options can be normalised; otherwise why
// not (the audio is copied, or goes through -filter_complex).
std::string CheckLoudnessOptions(const std::string& AOptions);

// The output option text of the second pass: AOptions with the gain (and
// limiter) after its audio filters (or a new -af). False with AError when
// CheckLoudnessOptions refuses them. Without audio to normalise, AOptions as they are.
bool LoudnessOutputOptions(const std::string& AOptions, const TLoudnessPlan& APlan, std::string& AResult,
                           std::string& AError);

// One line for the log naming the file: the measured values and the gain
// applied (and the limiter), or why the audio is left as it is.
std::string LoudnessReport(const std::string& AFileName, const TLoudnessTarget& ATarget, const TLoudnessPlan& APlan);

// The warnings a plan calls for, one line each, naming the file: a target
// out of reach within the peak limit (with the loudness reached), a source
// whose loudness range is wider than the range target (a linear gain keeps it).
std::vector<std::string> LoudnessWarnings(const std::string& AFileName, const TLoudnessTarget& ATarget,
                                          const TLoudnessPlan& APlan);

// One line naming the output: the loudness and true peak it measures and
// how far it is from the target. ALevel: llInfo when it is within
// kLoudnessTolerance and the true peak holds, llWarning otherwise.
std::string LoudnessOutcome(const std::string& AFileName, const TLoudnessTarget& ATarget,
                            const TLoudnessMeasure& AAfter, TLogLevel& ALevel);

}  // namespace mevolt
