// The quality target of an output: the encoder's quality scale (its CRF, or
// what stands for it) searched on short samples of the source for the value
// whose pictures score the target, then the whole encode at that value.
//
// The samples are several short stretches spread over the output's length,
// each beginning at a key frame of the source (so a sample encode starts
// cleanly, and reading it is a seek). Each try encodes every
// sample into memory and scores it with the libraries' ssim or psnr filter
// against the same stretch of the source after the output's own picture
// filters (its scaling, cropping, frame rate), so that the encode is judged
// against what it was asked to make. The score of a try is that of all its
// pictures together, as the whole file's would be. Between tries the value is
// interpolated from the scores found so far (on log(1 - SSIM), or PSNR in
// dB, which run close to straight against the scale), so that two or three
// tries usually tell the value within a small fraction of the target.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mevolt/encoder/output_goal.h"
#include "mevolt/encoder/pass_engine.h"

namespace mevolt {

// An encoder's quality scale: lower values give better pictures.
struct TQualityScale {
  std::string Option;   // "-crf"
  double Lowest = 0;    // best quality
  double Highest = 0;   // worst
  double Step = 1;      // the scale's resolution
  double FirstTry = 0;  // where a search begins
  // How log(1 - SSIM) and PSNR move per step up the scale, on usual
  // material: the second try's guess, before two tries tell better.
  double SsimSlope = 0.08;
  double PsnrSlope = -0.45;
  std::vector<std::string> Extra;  // words the scale needs ("-b:v 0": VP9's constant quality)
  // What usual material scores at FirstTry (SSIM); 0: not known. With it
  // the first try of an SSIM target is where the usual slope puts the
  // target, not FirstTry itself.
  double FirstTrySsim = 0;
};

// The scale of an encoder; false for one without (the search is refused).
bool QualityScaleOf(const std::string& AEncoder, TQualityScale& AScale);
// The encoders the search works with, for messages: "libx264, libx265, ...".
std::string QualityEncoderList();

// AOptions with the video's rate and quality words replaced by the scale at AValue.
std::string QualityOptions(const std::string& AOptions, const std::string& AEncoder, double AValue);

// A stretch of the output to score: its start from the start of the output's
// source (seconds of the input, as -ss takes them) and its length.
struct TSample {
  double Start = 0;
  double Length = 0;
};

// The samples of an output of ASeconds that begins ASkip seconds into its
// source, whose key frames are at AKeyFrames (seconds from the source's
// start): about one for every ten seconds of the output (three to eight),
// together about 8 % of it, each of AShortest to four seconds (or AShortest
// when that is longer; there are then fewer, as many as make about 8 %),
// spread over it, each beginning at a key frame where one lies near its
// place. Many short samples judge more of a file whose pictures change over
// its length than a few long ones, for the same encoding. An output too
// short to save anything by sampling is one sample, whole.
std::vector<TSample> PlanSamples(double ASkip, double ASeconds, const std::vector<double>& AKeyFrames,
                                 double AShortest = 1.0);
// How long a sample that stands for the output's bytes is: one group of
// pictures of the output (from key frame to key frame: AKeyFrameInterval
// seconds), within 2 to 10 seconds, so that its key picture counts as often
// as in the output.
double SampleLength(double AKeyFrameInterval);
// The key-frame interval of an output in seconds: its -g in pictures at
// AFrameRate, else its encoder's default.
double KeyFrameInterval(const std::string& AOptions, const std::string& AEncoder, double AFrameRate);

// What a score is measured between: the distorted pictures (an encode, or
// the finished output) and the source's.
struct TScoreSources {
  TPassInput Distorted;               // its first video stream is scored
  TStream* DistortedStream = nullptr;  // borrowed; when set, Distorted is read from it
  std::vector<TPassInput> Reference;  // the task's inputs, as the pass reads them
  int ReferenceInput = 0;             // which of them the video comes from,
  int ReferenceStream = 0;            // and its stream index there
  std::string PictureFilters;         // the output's own -vf chain; empty: none
  std::string FrameRate;              // the output's -r; empty: none
  std::string FrameSize;              // the output's -s; empty: none
};

struct TScore {
  double Value = 0;     // SSIM, or PSNR in dB
  int64_t Frames = 0;   // pictures compared
  // The per-picture figures added up, so that scores of several samples
  // make the score of all their pictures (Combine).
  double Sum = 0;
};
TScore CombineScores(const std::vector<TScore>& AScores, TQualityMetric AMetric);

// Scores ASources with the metric in one pass. False with AError (or a stop:
// AResult.Stopped).
bool MeasureScore(TObject* ASender, TPassControl* AControl, const TScoreSources& ASources, TQualityMetric AMetric,
                  TScore& AScore, TPassResult& AResult,
                  const std::function<void(const TPassProgress&)>& AOnProgress = {});

// The next value to try, from the tries so far (value, score): interpolated
// between the nearest on each side of the target, else a step along the
// scale's usual slope from the nearest. The result is on the scale's steps,
// within its range; rounding goes towards the better quality.
double NextQualityValue(const TQualityScale& AScale, TQualityMetric AMetric, double ATarget,
                        const std::vector<std::pair<double, double>>& ATries);
// The value a search settles on: the highest (cheapest) value whose score,
// as the tries tell it, meets the target; the lowest tried when none does.
double SettledQualityValue(const TQualityScale& AScale, TQualityMetric AMetric, double ATarget,
                           const std::vector<std::pair<double, double>>& ATries);
// The score the tries tell at AValue: a try's own, else the straight line
// between the two tries around it, else the nearest try's.
double ScoreAt(TQualityMetric AMetric, double AValue, const std::vector<std::pair<double, double>>& ATries);
// Whether a score is close enough to the target to stop searching.
bool ScoreLandsOnTarget(TQualityMetric AMetric, double ATarget, double AScore);
// Whether the tries so far tell the value to settle on: the last landed on
// the target, the best of the scale still misses it, or two tries close
// together on the scale lie on either side of it (between them the scores
// run straight enough for SettledQualityValue to place the value without
// another try).
bool SearchIsDone(const TQualityScale& AScale, TQualityMetric AMetric, double ATarget,
                  const std::vector<std::pair<double, double>>& ATries);

}  // namespace mevolt
