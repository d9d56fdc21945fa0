// The quality search's pieces: the encoders' scales, the samples, the
// scoring pass and the next value to try.
#include "mevolt/encoder/quality_search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "mevolt/encoder/size_target.h"
#include "mevolt/options/ff_options.h"
#include "mevolt/runtime/format.h"
#include "mevolt/runtime/lav.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

// The samples together take about this share of the output: one for about
// every kSecondsPerSample of it, within kFewestSamples to kMostSamples, each
// of the shortest a caller asks for (a second by default) to kLongestSample
// seconds.
constexpr double kSampledShare = 0.08;
constexpr double kSecondsPerSample = 10.0;
constexpr int kFewestSamples = 3;
constexpr int kMostSamples = 8;
constexpr double kLongestSample = 4.0;
// A sample that stands for the output's bytes: one group of pictures, within these.
constexpr double kShortestGroup = 2.0;
constexpr double kLongestGroup = 10.0;
// Samples that would take this share of the output or more save too little
// against the whole output, which is then the one sample.
constexpr double kMostSampledShare = 0.5;
// A perfect picture's PSNR is infinite: it counts as this many dB.
constexpr double kPerfectPsnr = 100.0;

// Where the search stops: close enough to the target.
constexpr double kSsimTolerance = 0.0012;
constexpr double kPsnrTolerance = 0.15;
// Two tries on either side of the target at most this far apart on the
// scale (in steps) place the value between them without a third: over four
// CRF the scores run close enough to a straight line (log(1 - SSIM) against
// the scale) that a third try moved the value by one step at most on the
// bench's clips, while it costs a third of the search.
constexpr double kNarrowBracketSteps = 8;

// The score on a scale that runs about straight against a quality scale.
double Linear(TQualityMetric AMetric, double AScore) {
  return AMetric == qmSsim ? std::log(std::max(1e-6, 1.0 - AScore)) : AScore;
}

double Snap(const TQualityScale& AScale, double AValue, bool ADown) {
  const double steps = AValue / AScale.Step;
  const double snapped = (ADown ? std::floor(steps + 1e-9) : std::ceil(steps - 1e-9)) * AScale.Step;
  return std::clamp(snapped, AScale.Lowest, AScale.Highest);
}

// The score's figure of one picture, from the filter's metadata.
double PictureFigure(const AVFrame* AFrame, TQualityMetric AMetric, bool& AFound) {
  const char* key = AMetric == qmSsim ? "lavfi.ssim.All" : "lavfi.psnr.psnr_avg";
  const AVDictionaryEntry* entry = lav::av_dict_get(AFrame->metadata, key, nullptr, 0);
  AFound = entry != nullptr;
  if (!entry) return 0;
  if (AMetric == qmSsim) return std::strtod(entry->value, nullptr);
  // PSNR: the mean squared error's share of the peak, which adds up over pictures.
  const double db = std::strncmp(entry->value, "inf", 3) == 0 ? kPerfectPsnr : std::strtod(entry->value, nullptr);
  return std::pow(10.0, -std::min(db, kPerfectPsnr) / 10.0);
}

double ScoreOfSum(TQualityMetric AMetric, double ASum, int64_t AFrames) {
  if (AFrames <= 0) return 0;
  const double mean = ASum / static_cast<double>(AFrames);
  return AMetric == qmSsim ? mean : std::min(kPerfectPsnr, -10.0 * std::log10(std::max(mean, 1e-12)));
}

// The graph's label of a picture chain's end, or the chain with its [in]
// and [out] (a chain written as a graph, the watermark's) put in place.
std::string ReferenceChain(const TScoreSources& ASources, const std::string& AInput) {
  std::string chain = ASources.PictureFilters;
  std::string tail;
  if (!ASources.FrameSize.empty()) {
    std::string size = ASources.FrameSize;
    std::replace(size.begin(), size.end(), 'x', ':');
    tail += ",scale=" + size;
  }
  if (!ASources.FrameRate.empty()) tail += ",fps=" + ASources.FrameRate;
  tail += ",settb=AVTB[ref]";
  if (chain.find("[in]") != std::string::npos && chain.find("[out]") != std::string::npos) {
    chain.replace(chain.find("[in]"), 4, AInput);
    const size_t out = chain.rfind("[out]");
    chain.replace(out, 5, "[refchain];[refchain]null");
    return chain + tail;
  }
  return AInput + (chain.empty() ? "null" : chain) + tail;
}

}  // namespace

bool QualityScaleOf(const std::string& AEncoder, TQualityScale& AScale) {
  if (AEncoder == "libx264") {
    // Measured on the bench's clips: CRF 23 scores about 0.988, and log(1 -
    // SSIM) climbs 0.1 to 0.2 per unit of CRF around the usual targets.
    AScale = {"-crf", 0, 51, 0.5, 23, 0.15, -0.45, {}, 0.988};
    return true;
  }
  if (AEncoder == "libx265") {
    AScale = {"-crf", 0, 51, 0.5, 26, 0.15, -0.45, {}};
    return true;
  }
  if (AEncoder == "libvpx-vp9") {
    AScale = {"-crf", 0, 63, 1, 33, 0.09, -0.35, {"-b:v", "0"}};
    return true;
  }
  if (AEncoder == "libsvtav1") {
    AScale = {"-crf", 1, 63, 1, 35, 0.06, -0.3, {}};
    return true;
  }
  return false;
}

std::string QualityEncoderList() { return "libx264, libx265, libvpx-vp9 and libsvtav1"; }

std::string QualityOptions(const std::string& AOptions, const std::string& AEncoder, double AValue) {
  TQualityScale scale;
  QualityScaleOf(AEncoder, scale);
  // The user's cap (-maxrate, a device's level) stays; the rate itself goes.
  std::vector<std::string> without = WithoutRateWords(SplitOptionString(AOptions), 'v', true);
  without.insert(without.end(), {scale.Option + ":v", FixedText(AValue, scale.Step < 1 ? 2 : 0)});
  without.insert(without.end(), scale.Extra.begin(), scale.Extra.end());
  return JoinOptionWords(without);
}

double SampleLength(double AKeyFrameInterval) { return std::clamp(AKeyFrameInterval, kShortestGroup, kLongestGroup); }

double KeyFrameInterval(const std::string& AOptions, const std::string& AEncoder, double AFrameRate) {
  const std::vector<std::string> words = SplitOptionString(AOptions);
  double pictures = 0;
  for (size_t i = 0; i + 1 < words.size(); i++)
    if (words[i] == "-g" || words[i] == "-g:v" || words[i] == "-g:v:0") pictures = std::atof(words[i + 1].c_str());
  const double rate = AFrameRate > 0 ? AFrameRate : 25.0;
  if (pictures > 0) return pictures / rate;
  // x264 and x265 make a key frame every 250 pictures unless a scene cuts;
  // the others within a few seconds.
  if (AEncoder == "libx264" || AEncoder == "libx265") return 250.0 / rate;
  return 5.0;
}

std::vector<TSample> PlanSamples(double ASkip, double ASeconds, const std::vector<double>& AKeyFrames,
                                 double AShortest) {
  int count = std::clamp(static_cast<int>(std::lround(ASeconds / kSecondsPerSample)), kFewestSamples, kMostSamples);
  const double length = std::clamp(ASeconds * kSampledShare / count, AShortest, std::max(AShortest, kLongestSample));
  // Samples longer than that: fewer of them.
  if (length > kLongestSample)
    count = std::max(1, static_cast<int>(std::lround(kSampledShare * ASeconds / length)));
  if (count * length >= kMostSampledShare * ASeconds) return {{ASkip, ASeconds}};
  std::vector<TSample> samples;
  const double end = ASkip + ASeconds;
  const double part = ASeconds / count;
  for (int i = 0; i < count; i++) {
    // The middle of each of count equal parts of the output.
    const double wanted = ASkip + part * (i + 0.5) - length / 2;
    const double earliest = std::max(ASkip + part * i, samples.empty() ? ASkip : samples.back().Start + length);
    // The key frame nearest the wanted start within the part; the wanted
    // start itself when there is none (the reading then decodes from the
    // key frame before it).
    double start = std::clamp(wanted, earliest, end - length);
    double nearest = part;
    for (const double key : AKeyFrames)
      if (key >= earliest && key + length <= std::min(end, ASkip + part * (i + 1)) &&
          std::fabs(key - wanted) < nearest) {
        nearest = std::fabs(key - wanted);
        start = key;
      }
    samples.push_back({start, length});
  }
  return samples;
}

TScore CombineScores(const std::vector<TScore>& AScores, TQualityMetric AMetric) {
  TScore all;
  for (const TScore& score : AScores) {
    all.Sum += score.Sum;
    all.Frames += score.Frames;
  }
  all.Value = ScoreOfSum(AMetric, all.Sum, all.Frames);
  return all;
}

bool MeasureScore(TObject* ASender, TPassControl* AControl, const TScoreSources& ASources, TQualityMetric AMetric,
                  TScore& AScore, TPassResult& AResult, const std::function<void(const TPassProgress&)>& AOnProgress) {
  AScore = TScore();
  TPass pass(ASender, AControl);
  TPassInput distorted = ASources.Distorted;
  if (ASources.DistortedStream) distorted.FileName = pass.Serve(ASources.DistortedStream, "distorted");
  pass.AddInput(distorted);
  for (const TPassInput& input : ASources.Reference) pass.AddInput(input);
  const std::string reference_input =
      Format("[%d:%d]", ASources.ReferenceInput + 1, ASources.ReferenceStream);
  // The filter pairs the pictures by their times, which the engine counts
  // on both sides from the start of the stretch read (the file's start, or
  // the -ss of a sample): a picture the encode put at another time than its
  // source's (a first one repeated to fill a constant frame rate) is still
  // compared with the source's picture shown at that time. Counted from
  // each side's own first picture instead, every picture after such a
  // repeat would be compared with its neighbour.
  const std::string graph = "[0:V:0]settb=AVTB[dist];" + ReferenceChain(ASources, reference_input) +
                            ";[dist][ref]" + (AMetric == qmSsim ? "ssim" : "psnr");
  pass.SetOutput("-", JoinOptionWords({"-filter_complex", graph, "-an", "-sn", "-dn", "-c:v", "wrapped_avframe",
                                       "-f", "null"}));
  TFrameHooks hooks;
  double sum = 0;
  int64_t frames = 0;
  hooks.OutputFrame = [&](TObject*, AVFrame* APicture, int32_t, int32_t, int32_t, int32_t, int64_t) {
    bool found = false;
    const double figure = PictureFigure(APicture, AMetric, found);
    if (!found) return;
    sum += figure;
    frames++;
  };
  pass.SetFrameHooks(hooks);
  if (AOnProgress) pass.SetOnProgress(AOnProgress);
  AResult = pass.Run();
  if (!AResult.Finished) return false;
  if (frames == 0) {
    AResult.Finished = false;
    AResult.Error = "no picture could be compared with the source";
    return false;
  }
  AScore.Sum = sum;
  AScore.Frames = frames;
  AScore.Value = ScoreOfSum(AMetric, sum, frames);
  return true;
}

bool ScoreLandsOnTarget(TQualityMetric AMetric, double ATarget, double AScore) {
  const double tolerance = AMetric == qmSsim ? kSsimTolerance : kPsnrTolerance;
  return AScore >= ATarget && AScore - ATarget <= tolerance;
}

double ScoreAt(TQualityMetric AMetric, double AValue, const std::vector<std::pair<double, double>>& ATries) {
  const std::pair<double, double>* below = nullptr;
  const std::pair<double, double>* above = nullptr;
  for (const auto& attempt : ATries) {
    if (attempt.first <= AValue && (!below || attempt.first > below->first)) below = &attempt;
    if (attempt.first >= AValue && (!above || attempt.first < above->first)) above = &attempt;
  }
  if (!below || !above) return (below ? below : above)->second;
  if (above->first - below->first < 1e-9) return below->second;
  const double share = (AValue - below->first) / (above->first - below->first);
  const double line = Linear(AMetric, below->second) + share * (Linear(AMetric, above->second) - Linear(AMetric, below->second));
  return AMetric == qmSsim ? 1.0 - std::exp(line) : line;
}

bool SearchIsDone(const TQualityScale& AScale, TQualityMetric AMetric, double ATarget,
                  const std::vector<std::pair<double, double>>& ATries) {
  if (ATries.empty()) return false;
  const auto& [value, score] = ATries.back();
  if (ScoreLandsOnTarget(AMetric, ATarget, score)) return true;
  if (value <= AScale.Lowest && score < ATarget) return true;
  // The highest value that meets the target and the lowest above it that does not.
  double meeting = -1, missing = std::numeric_limits<double>::max();
  for (const auto& attempt : ATries)
    if (attempt.second >= ATarget) meeting = std::max(meeting, attempt.first);
  for (const auto& attempt : ATries)
    if (attempt.second < ATarget && attempt.first > meeting) missing = std::min(missing, attempt.first);
  return meeting >= 0 && missing - meeting <= kNarrowBracketSteps * AScale.Step + 1e-9;
}

double NextQualityValue(const TQualityScale& AScale, TQualityMetric AMetric, double ATarget,
                        const std::vector<std::pair<double, double>>& ATries) {
  if (ATries.empty()) {
    if (AMetric != qmSsim || AScale.FirstTrySsim <= 0) return Snap(AScale, AScale.FirstTry, true);
    const double run = (Linear(AMetric, ATarget) - Linear(AMetric, AScale.FirstTrySsim)) / AScale.SsimSlope;
    return Snap(AScale, AScale.FirstTry + std::clamp(run, -12.0, 12.0), true);
  }
  const double target = Linear(AMetric, ATarget);
  // On the linear figure, lower is better for SSIM, higher is better for PSNR:
  // "meets" means as good as the target or better.
  auto meets = [&](double AScore) { return AMetric == qmSsim ? Linear(AMetric, AScore) <= target : AScore >= target; };
  // The nearest tries on either side: the highest value that meets the
  // target, and the lowest that does not.
  const std::pair<double, double>* good = nullptr;
  const std::pair<double, double>* bad = nullptr;
  for (const auto& attempt : ATries) {
    if (meets(attempt.second)) {
      if (!good || attempt.first > good->first) good = &attempt;
    } else if (!bad || attempt.first < bad->first) {
      bad = &attempt;
    }
  }
  double next;
  if (good && bad && std::fabs(bad->first - good->first) > 1e-9) {
    const double y0 = Linear(AMetric, good->second), y1 = Linear(AMetric, bad->second);
    const double share = std::fabs(y1 - y0) > 1e-12 ? (target - y0) / (y1 - y0) : 0.5;
    next = good->first + std::clamp(share, 0.0, 1.0) * (bad->first - good->first);
  } else {
    // All on one side: along the usual slope from the nearest, or the slope
    // of the two nearest when they differ enough to tell it.
    const auto& near = good ? *good : *bad;
    double slope = AMetric == qmSsim ? AScale.SsimSlope : AScale.PsnrSlope;
    for (const auto& other : ATries) {
      const double run = other.first - near.first;
      if (std::fabs(run) < 2 * AScale.Step) continue;
      const double measured = (Linear(AMetric, other.second) - Linear(AMetric, near.second)) / run;
      // Only a slope of the expected sign tells anything.
      if (measured * slope > 0) slope = measured;
      break;
    }
    const double run = std::clamp((target - Linear(AMetric, near.second)) / slope, -12.0, 12.0);
    next = near.first + run;
  }
  next = Snap(AScale, next, true);
  // A value tried already gives nothing new: one step towards the unknown side.
  for (const auto& attempt : ATries)
    if (std::fabs(attempt.first - next) < AScale.Step / 2) {
      if (good && !bad) next = Snap(AScale, next + AScale.Step, false);
      else if (bad && !good) next = Snap(AScale, next - AScale.Step, true);
      break;
    }
  return next;
}

double SettledQualityValue(const TQualityScale& AScale, TQualityMetric AMetric, double ATarget,
                           const std::vector<std::pair<double, double>>& ATries) {
  double best_meeting = -1, lowest = std::numeric_limits<double>::max();
  const double target = Linear(AMetric, ATarget);
  for (const auto& attempt : ATries) {
    lowest = std::min(lowest, attempt.first);
    const bool meets = AMetric == qmSsim ? Linear(AMetric, attempt.second) <= target : attempt.second >= target;
    if (meets) best_meeting = std::max(best_meeting, attempt.first);
  }
  if (best_meeting < 0) return Snap(AScale, lowest, true);
  // Between the cheapest meeting try and the nearest one that missed, the
  // value the line through them puts on the target, rounded to the better side.
  const std::pair<double, double>* miss = nullptr;
  for (const auto& attempt : ATries) {
    const bool meets = AMetric == qmSsim ? Linear(AMetric, attempt.second) <= target : attempt.second >= target;
    if (!meets && attempt.first > best_meeting && (!miss || attempt.first < miss->first)) miss = &attempt;
  }
  if (!miss) return Snap(AScale, best_meeting, true);
  const auto meeting = std::find_if(ATries.begin(), ATries.end(), [&](const auto& A) { return A.first == best_meeting; });
  const double y0 = Linear(AMetric, meeting->second), y1 = Linear(AMetric, miss->second);
  const double share = std::fabs(y1 - y0) > 1e-12 ? std::clamp((target - y0) / (y1 - y0), 0.0, 1.0) : 0.0;
  return std::max(best_meeting, Snap(AScale, best_meeting + share * (miss->first - best_meeting), true));
}

}  // namespace mevolt
