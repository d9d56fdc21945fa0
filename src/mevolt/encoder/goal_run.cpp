// The run of a task with a goal, as a list of named steps (goal_run.h tells
// them in order). Each step that encodes or measures is one TPass on this
// thread; a stop of the task ends the pass at its next report and the run
// with it.
#include "mevolt/encoder/goal_run.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "mevolt/decoder/key_frames.h"
#include "mevolt/encoder/estimate.h"
#include "mevolt/encoder/quality_search.h"
#include "mevolt/encoder/size_target.h"
#include "mevolt/engine/engine.h"
#include "mevolt/options/ff_options.h"
#include "mevolt/runtime/format.h"
#include "mevolt/runtime/lav.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& AText) { throw std::runtime_error(AText); }

bool OneOf(const std::string& AWord, std::initializer_list<const char*> ANames) {
  return std::any_of(ANames.begin(), ANames.end(), [&AWord](const char* AName) { return AWord == AName; });
}

// AWords without the options of AValued (each with its value) and the switches of ASwitches.
std::vector<std::string> Without(const std::vector<std::string>& AWords, std::initializer_list<const char*> AValued,
                                 std::initializer_list<const char*> ASwitches = {}) {
  std::vector<std::string> kept;
  for (size_t i = 0; i < AWords.size(); i++) {
    if (OneOf(AWords[i], AValued)) {
      i++;
      continue;
    }
    if (!OneOf(AWords[i], ASwitches)) kept.push_back(AWords[i]);
  }
  return kept;
}

std::vector<std::string> Plus(std::vector<std::string> AWords, std::initializer_list<std::string> AMore) {
  AWords.insert(AWords.end(), AMore.begin(), AMore.end());
  return AWords;
}

// The value of a time option in seconds (the last one given), -1 without.
double TimeWord(const std::vector<std::string>& AWords, const char* AName) {
  double seconds = -1;
  for (size_t i = 0; i + 1 < AWords.size(); i++) {
    if (AWords[i] != AName) continue;
    int64_t us = 0;
    if (lav::av_parse_time(&us, AWords[i + 1].c_str(), 1) >= 0) seconds = static_cast<double>(us) / 1e6;
  }
  return seconds;
}

// The value of an option as given (the last), empty without.
std::string ValueOf(const std::vector<std::string>& AWords, std::initializer_list<const char*> ANames) {
  std::string value;
  for (size_t i = 0; i + 1 < AWords.size(); i++)
    if (OneOf(AWords[i], ANames)) value = AWords[i + 1];
  return value;
}

std::string Seconds(double ASeconds) { return FixedText(std::max(0.0, ASeconds), 3); }

// Whether an encoder's own options, or the options every encoder has, hold
// AName; with AFlag, only such an option for that kind of stream.
bool HasCodecOption(const std::string& AEncoder, const std::string& AName, int AFlag) {
  const AVClass* generic = lav::avcodec_get_class();
  const AVOption* option = lav::av_opt_find(&generic, AName.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  if (option && (option->flags & AFlag)) return true;
  const AVCodec* codec = AEncoder.empty() ? nullptr : lav::avcodec_find_encoder_by_name(AEncoder.c_str());
  if (!codec || !codec->priv_class) return false;
  const AVClass* own = codec->priv_class;
  return lav::av_opt_find(&own, AName.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// AWords without the codec options that only the other kind of stream takes
// (a video encoder's preset in a pass without video, a sound bit rate in one
// without sound), which the engine would warn about as unused. AKept and
// ADropped: the encoders of the kind kept and of the kind left out.
std::vector<std::string> ForKind(const std::vector<std::string>& AWords, AVMediaType AKind, const std::string& AKept,
                                 const std::string& ADropped) {
  const int kept_flag = AKind == AVMEDIA_TYPE_VIDEO ? AV_OPT_FLAG_VIDEO_PARAM : AV_OPT_FLAG_AUDIO_PARAM;
  const int dropped_flag = AKind == AVMEDIA_TYPE_VIDEO ? AV_OPT_FLAG_AUDIO_PARAM : AV_OPT_FLAG_VIDEO_PARAM;
  const char dropped_letter = AKind == AVMEDIA_TYPE_VIDEO ? 'a' : 'v';
  std::vector<std::string> kept;
  for (size_t i = 0; i < AWords.size(); i++) {
    const std::string& word = AWords[i];
    if (word.size() < 2 || word[0] != '-' || i + 1 >= AWords.size()) {
      kept.push_back(word);
      continue;
    }
    const size_t colon = word.find(':');
    const std::string name = word.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
    bool other_kind = false;
    if (colon != std::string::npos)
      other_kind = word.size() > colon + 1 && word[colon + 1] == dropped_letter &&
                   HasCodecOption(ADropped, name, dropped_flag);
    else
      other_kind = HasCodecOption(ADropped, name, dropped_flag) && !HasCodecOption(AKept, name, kept_flag);
    if (other_kind) {
      i++;
      continue;
    }
    kept.push_back(word);
  }
  return kept;
}

// AWords without the private options of AEncoder (its preset, its tune),
// for a pass that does not encode with it.
std::vector<std::string> WithoutOwnOptions(const std::vector<std::string>& AWords, const std::string& AEncoder) {
  std::vector<std::string> kept;
  for (size_t i = 0; i < AWords.size(); i++) {
    const std::string& word = AWords[i];
    const size_t colon = word.find(':');
    const std::string name = word.size() > 1 ? word.substr(1, colon == std::string::npos ? std::string::npos : colon - 1)
                                             : std::string();
    if (word[0] == '-' && i + 1 < AWords.size() && !name.empty() && HasCodecOption(AEncoder, name, 0)) {
      i++;
      continue;
    }
    kept.push_back(word);
  }
  return kept;
}

// A folder of the system's temporary files for the first passes'
// statistics; it goes with everything in it.
class TScratchFolder {
 public:
  TScratchFolder() {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "mevolt-passes-XXXXXX").string();
    if (!ec && mkdtemp(pattern.data())) FPath = pattern;
  }
  ~TScratchFolder() {
    std::error_code ec;
    if (!FPath.empty()) fs::remove_all(FPath, ec);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// How much of a whole-output encode each kind of pass costs, for the share
// of the task a report tells.
constexpr double kMeasureWeight = 0.1;
constexpr double kFirstPassWeight = 0.6;
constexpr double kEncodeWeight = 1.0;
constexpr double kVerifyWeight = 0.5;
// A quality search's tries, for the plan before it has run.
constexpr int kPlannedTries = 3;
// What a search weighs in the plan before its samples are known.
constexpr double kGuessedSearch = 0.5;
constexpr int kMostTries = 6;

// How far below the target a verified score may land before the log warns.
constexpr double kSsimSlack = 0.005;
constexpr double kPsnrSlack = 0.5;

}  // namespace

int64_t OutputWindow(int64_t ASourceDuration, const std::string& AInputOptions, const std::string& AOutputOptions,
                     double& AStart) {
  const std::vector<std::string> in = SplitOptionString(AInputOptions), out = SplitOptionString(AOutputOptions);
  const double in_ss = std::max(0.0, TimeWord(in, "-ss")), in_t = TimeWord(in, "-t"), in_to = TimeWord(in, "-to");
  const double out_ss = std::max(0.0, TimeWord(out, "-ss")), out_t = TimeWord(out, "-t"),
               out_to = TimeWord(out, "-to");
  double length = ASourceDuration > 0 ? static_cast<double>(ASourceDuration) / 1e6 - in_ss : -1;
  if (in_t >= 0) length = length < 0 ? in_t : std::min(length, in_t);
  if (in_to >= 0) length = length < 0 ? in_to - in_ss : std::min(length, in_to - in_ss);
  if (length >= 0) length -= out_ss;
  if (out_t >= 0) length = length < 0 ? out_t : std::min(length, out_t);
  if (out_to >= 0) length = length < 0 ? out_to - out_ss : std::min(length, out_to - out_ss);
  AStart = in_ss + out_ss;
  return length > 0 ? static_cast<int64_t>(length * 1e6) : -1;
}

struct TGoalRun::TRun {
  TGoalRun& run;
  const TGoalTask& task;
  TGoalHost& host;
  const TOutputGoal& goal;
  TGoalOutcome outcome;

  // The output's window in its video's input, seconds.
  double start = 0;
  double seconds = 0;
  // The pictures as the output's filters make them.
  int width = 0, height = 0;
  double frame_rate = 0;
  // The file without its video, bytes.
  int64_t other_bytes = 0;
  // The quality search's result.
  double quality_value = -1;
  // The whole output's bytes per second at that value (SettledSize).
  double settled_bytes_per_second = 0;
  // Wall seconds of encoding per second of media, from the samples.
  double encode_seconds_per_second = 0;
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  TScratchFolder scratch;

  // The work of the task in whole-output encodes: what is planned and what
  // is done. A plan that grows (an encode again, a longer search) makes the
  // rest of the task count for the rest of the share, which never goes back.
  double planned = 0, done = 0;
  double share_base = 0, done_base = 0;

  double Share(double ADone) const {
    if (planned - done_base <= 1e-9) return 1.0;
    return share_base + (1.0 - share_base) * std::clamp((ADone - done_base) / (planned - done_base), 0.0, 1.0);
  }
  // More work (or less) than planned.
  void Replan(double AChange) {
    share_base = Share(done);
    done_base = done;
    planned = std::max(done, planned + AChange);
  }
  // A report of the task at ADone of its work.
  void ReportAt(TPassProgress AProgress, double ADone, bool AEncoding) {
    const int64_t whole = static_cast<int64_t>(seconds * 1e6);
    AProgress.Last = false;
    AProgress.CurrentDuration = static_cast<int64_t>(Share(ADone) * whole);
    AProgress.TotalDuration = whole;
    if (!AEncoding) AProgress.CurrentSize = 0;
    host.Report(AProgress);
  }

  TRun(TGoalRun& ARun, const TGoalTask& ATask, TGoalHost& AHost)
      : run(ARun), task(ATask), host(AHost), goal(ARun.FGoal) {}

  // ---- Passes ----

  // A pass of the task, its reports turned into the task's: AWeight of an
  // encode, over AMedia microseconds of media.
  TPassResult RunPass(TPass& APassToRun, TGoalStage AStage, int ANumber, double AWeight, int64_t AMedia) {
    run.FStage = AStage;
    run.FPass = ANumber;
    APassToRun.SetOnProgress([&, AStage, AWeight, AMedia](const TPassProgress& AProgress) {
      // A pass's own last report is one more of the task's: the task's last
      // comes when all of its passes are done.
      const double share =
          AMedia > 0 ? std::clamp(static_cast<double>(AProgress.CurrentDuration) / AMedia, 0.0, 1.0) : 0.0;
      ReportAt(AProgress, done + share * AWeight, AStage == gsEncoding);
    });
    const TPassResult result = APassToRun.Run();
    done += AWeight;
    return result;
  }

  // A failed pass fails the task, naming the output and what the pass was for.
  static void Check(const TPassResult& AResult, const std::string& AWhat) {
    if (!AResult.Finished && !AResult.Stopped) Fail(AWhat + ": " + AResult.Error);
  }

  std::string OutputName() const { return task.OutputName; }

  // The inputs with the video's input cut to [AStart, AStart + ALength).
  std::vector<TPassInput> Window(double AStart, double ALength) const {
    std::vector<TPassInput> inputs = task.Inputs;
    TPassInput& video = inputs[task.VideoInput];
    video.Options = JoinOptionWords(Plus(Without(SplitOptionString(video.Options), {"-ss", "-t", "-to", "-sseof"}),
                                         {"-ss", Seconds(AStart), "-t", Seconds(ALength)}));
    return inputs;
  }

  // The encoders by name: a pass into another container would take that
  // container's own otherwise.
  std::vector<std::string> EncoderWords(bool AVideo, bool ASound) const {
    std::vector<std::string> words;
    if (AVideo && !task.VideoEncoder.empty()) words.insert(words.end(), {"-c:v", task.VideoEncoder});
    if (ASound && !task.SoundEncoder.empty()) words.insert(words.end(), {"-c:a", task.SoundEncoder});
    return words;
  }

  // The output's own words less what no pass of its own may keep: the file's
  // format and its flags, the overwrite switches, the time limits.
  std::vector<std::string> OwnWords(bool AKeepFormat, bool AKeepTimes) const {
    std::vector<std::string> words = SplitOptionString(task.Options);
    words = Without(words, {}, {"-y", "-n"});
    if (!AKeepFormat) words = Without(words, {"-f", "-movflags", "-brand", "-fs"});
    if (!AKeepTimes) words = Without(words, {"-ss", "-t", "-to"});
    return words;
  }

  // ---- 1. Refusals ----

  void Refuse() const {
    const std::string what = goal.MaxSize > 0 ? "a size limit" : goal.Quality.Given() ? "a quality target"
                                                                                    : "a quality check";
    if (task.PartName.empty())
      Fail(Format("%s: %s needs the output written to a file of its own, which is checked once written",
                  OutputName(), what));
    if (task.Join) Fail(Format("%s: %s cannot go with -join", OutputName(), what));
    if (task.Inputs.empty())
      Fail(Format("%s: %s needs the task's inputs as files, which its passes read again", OutputName(), what));
    const std::vector<std::string> words = SplitOptionString(task.Options);
    if ((goal.Quality.Given() || goal.Verify) &&
        std::any_of(words.begin(), words.end(), [](const std::string& AWord) {
          return OneOf(AWord, {"-filter_complex", "-lavfi", "-filter_complex_script"});
        }))
      Fail(Format("%s: a quality target or check cannot go with -filter_complex: the source's pictures are "
                  "compared through the output's -vf",
                  OutputName()));
    if (goal.Quality.Given()) {
      TQualityScale scale;
      if (task.VideoEncoder.empty())
        Fail(Format("%s: a quality target needs the video encoded: it cannot go with a copied video (-c:v copy)",
                    OutputName()));
      if (!QualityScaleOf(task.VideoEncoder, scale))
        Fail(Format("%s: a quality target needs an encoder with a quality scale (%s); this output's video is "
                    "encoded with %s",
                    OutputName(), QualityEncoderList(), task.VideoEncoder));
    }
    if (goal.MaxSize > 0) {
      if (task.HasVideo && task.VideoEncoder.empty())
        Fail(Format("%s: a size limit needs the video encoded: it cannot go with a copied video (-c:v copy)",
                    OutputName()));
      if (!task.HasVideo && (!task.HasSound || task.SoundEncoder.empty()))
        Fail(Format("%s: a size limit needs an encoded video or sound to give a rate to, and this output has "
                    "neither",
                    OutputName()));
    }
  }

  // ---- 2. Measures ----

  void MeasureWindow() {
    const TPassInput& video = task.Inputs[task.VideoInput];
    const int64_t length = OutputWindow(task.SourceDuration, video.Options, task.Options, start);
    if (length <= 0)
      Fail(Format("%s: the length of %s is not known, and %s needs it", OutputName(), video.FileName,
                  goal.MaxSize > 0 ? "a size limit" : "a quality target"));
    seconds = static_cast<double>(length) / 1e6;
    outcome.SizeLimit = goal.MaxSize;
  }

  // The pictures' size and rate after the output's own filters: a second of
  // them, not encoded.
  bool MeasurePictures() {
    if (!task.HasVideo) return true;
    TPass pass(host.Sender(), &host);
    for (const TPassInput& input : task.Inputs) pass.AddInput(input);
    const double probe = std::min(seconds, 2.0);
    const std::vector<std::string> own = WithoutOwnOptions(
        ForKind(OwnWords(false, true), AVMEDIA_TYPE_VIDEO, task.VideoEncoder, task.SoundEncoder), task.VideoEncoder);
    pass.SetOutput("-", JoinOptionWords(Plus(own,
                                             {"-t", Seconds(probe), "-an", "-sn", "-dn",
                                                                     "-c:v", "wrapped_avframe", "-f", "null"})));
    TFrameHooks hooks;
    hooks.OutputFrame = [this](TObject*, AVFrame*, int32_t, int32_t, int32_t AWidth, int32_t AHeight, int64_t) {
      width = AWidth;
      height = AHeight;
    };
    pass.SetFrameHooks(hooks);
    const TPassResult result = RunPass(pass, gsMeasuring, 0, kMeasureWeight / 2, static_cast<int64_t>(probe * 1e6));
    Check(result, Format("%s: measuring its pictures failed", OutputName()));
    if (result.Stopped) return false;
    frame_rate = result.Duration > 0 ? static_cast<double>(result.Frames) / (static_cast<double>(result.Duration) / 1e6)
                                     : 25.0;
    if (frame_rate <= 0) frame_rate = 25.0;
    return true;
  }

  // Everything the output holds but its video, encoded as the output would
  // have it into a counter.
  bool MeasureTheRest() {
    TPass pass(host.Sender(), &host);
    for (const TPassInput& input : task.Inputs) pass.AddInput(input);
    TCountingStream counter;
    // Without video the sound itself is what the rate is for: only the
    // container's share is measured then.
    std::vector<std::string> words =
        Plus(ForKind(OwnWords(false, true), AVMEDIA_TYPE_AUDIO, task.SoundEncoder, task.VideoEncoder),
             {task.HasVideo ? "-vn" : "-an", "-f", task.Muxer});
    if (task.HasVideo)
      for (const std::string& word : EncoderWords(false, true)) words.push_back(word);
    if (!task.HasVideo) words.push_back("-vn");
    pass.SetOutput(pass.Serve(&counter, "rest"), JoinOptionWords(words), task.Presets);
    const TPassResult result =
        RunPass(pass, gsMeasuring, 0, kMeasureWeight / 2, static_cast<int64_t>(seconds * 1e6));
    if (result.Stopped) return false;
    // An output of pictures alone has nothing else: only its container's header.
    if (!result.Finished && result.Error.find("does not contain any stream") != std::string::npos) {
      other_bytes = 1024;
      return true;
    }
    Check(result, Format("%s: measuring its sound failed", OutputName()));
    other_bytes = counter.Size();
    return true;
  }

  // ---- 3. The quality search ----

  // The search's samples (short, many), or with AShortest longer ones.
  std::vector<TSample> Samples(double AShortest = 1.0) const {
    const TPassInput& video = task.Inputs[task.VideoInput];
    TVideoFrameTimes times;
    std::string error;
    std::vector<double> keys;
    if (ReadVideoFrameTimes(video.FileName, times, error))
      for (size_t i = 0; i < times.Pts.size(); i++)
        if (times.Key[i]) keys.push_back(static_cast<double>(times.Microseconds(i)) / 1e6);
    return PlanSamples(start, seconds, keys, AShortest);
  }

  TScoreSources ScoreSources(const TPassInput& ADistorted, double AStart, double ALength) const {
    TScoreSources sources;
    sources.Distorted = ADistorted;
    sources.Reference = Window(AStart, ALength);
    sources.ReferenceInput = task.VideoInput;
    sources.ReferenceStream = task.VideoStream;
    const std::vector<std::string> words = SplitOptionString(task.Options);
    sources.PictureFilters = ValueOf(words, {"-vf", "-filter:v", "-filter:v:0"});
    sources.FrameRate = ValueOf(words, {"-r", "-r:v", "-r:v:0"});
    sources.FrameSize = ValueOf(words, {"-s", "-s:v", "-s:v:0"});
    return sources;
  }

  // One try: every sample encoded at AValue into memory and scored. False on a stop.
  bool Try(const std::vector<TSample>& ASamples, double AValue, double AWeight, TScore& AScore, int64_t& ABytes,
           double& AEncodeSeconds) {
    std::vector<TScore> scores;
    ABytes = 0;
    AEncodeSeconds = 0;
    double sampled = 0;
    for (const TSample& sample : ASamples) sampled += sample.Length;
    for (const TSample& sample : ASamples) {
      const double share = AWeight * sample.Length / sampled;
      TMemoryStream encoded;
      TPass encode(host.Sender(), &host);
      for (const TPassInput& input : Window(sample.Start, sample.Length)) encode.AddInput(input);
      const std::string options =
          QualityOptions(JoinOptionWords(ForKind(OwnWords(false, false), AVMEDIA_TYPE_VIDEO, task.VideoEncoder, task.SoundEncoder)), task.VideoEncoder, AValue);
      std::vector<std::string> words = SplitOptionString(options);
      for (const std::string& word : EncoderWords(true, false)) words.push_back(word);
      encode.SetOutput(encode.Serve(&encoded, "sample"),
                       JoinOptionWords(Plus(words, {"-an", "-sn", "-dn", "-f", "matroska"})), task.Presets);
      const int64_t media = static_cast<int64_t>(sample.Length * 1e6);
      TPassResult result = RunPass(encode, gsSampling, 0, share * 0.7, media);
      Check(result, Format("%s: a sample encode failed", OutputName()));
      if (result.Stopped) return false;
      AEncodeSeconds += result.Elapsed.count();
      TMemoryStream reading(encoded.Data());
      encoded.Clear();
      ABytes += reading.Size();
      TScore score;
      TScoreSources sources = ScoreSources({}, sample.Start, sample.Length);
      sources.DistortedStream = &reading;
      // The measure runs through RunPass's accounting by hand: it is a pass of its own.
      run.FStage = gsSampling;
      const bool measured = MeasureScore(host.Sender(), &host, sources, goal.Quality.Metric, score, result);
      done += share * 0.3;
      if (result.Stopped) return false;
      if (!measured) Fail(Format("%s: scoring a sample failed: %s", OutputName(), result.Error));
      scores.push_back(score);
    }
    AScore = CombineScores(scores, goal.Quality.Metric);
    return true;
  }

  bool Search() {
    const std::vector<TSample> samples = Samples();
    double sampled = 0;
    for (const TSample& sample : samples) sampled += sample.Length;
    const double try_weight = 1.3 * sampled / seconds;
    Replan(try_weight * kPlannedTries - kGuessedSearch);
    TQualityScale scale;
    QualityScaleOf(task.VideoEncoder, scale);
    const TQualityTarget& target = goal.Quality;
    std::vector<std::pair<double, double>> tries;
    std::vector<double> times;
    for (int attempt = 0; attempt < kMostTries; attempt++) {
      const double value = NextQualityValue(scale, target.Metric, target.Value, tries);
      if (std::any_of(tries.begin(), tries.end(), [&](const auto& A) { return std::fabs(A.first - value) < 1e-9; }))
        break;
      if (attempt >= kPlannedTries) Replan(try_weight);
      TScore score;
      int64_t bytes = 0;
      double encode_seconds = 0;
      if (!Try(samples, value, try_weight, score, bytes, encode_seconds)) return false;
      tries.emplace_back(value, score.Value);
      times.push_back(encode_seconds);
      GlobalLogger().Log(host.Sender(), llVerbose, "%s: %s %s gives %s on %d samples (%s)", OutputName(),
                         scale.Option.substr(1), FixedText(value, scale.Step < 1 ? 1 : 0),
                         ScoreText(target.Metric, score.Value), static_cast<int64_t>(samples.size()),
                         ByteSizeText(bytes));
      if (SearchIsDone(scale, target.Metric, target.Value, tries)) break;
    }
    // The plan's remaining tries were not needed.
    Replan(-try_weight * std::max(0, kPlannedTries - static_cast<int>(tries.size())));
    quality_value = SettledQualityValue(scale, target.Metric, target.Value, tries);
    // What the samples say of the value settled on: the try's, or between the two around it.
    auto nearest = std::min_element(tries.begin(), tries.end(), [&](const auto& A, const auto& B) {
      return std::fabs(A.first - quality_value) < std::fabs(B.first - quality_value);
    });
    outcome.SampleScore = ScoreAt(target.Metric, quality_value, tries);
    encode_seconds_per_second = times[nearest - tries.begin()] / sampled;
    outcome.Scale = scale.Option.substr(1);
    outcome.ScaleValue = quality_value;
    outcome.Tries = static_cast<int32_t>(tries.size());
    outcome.Metric = target.Metric;
    outcome.QualityTarget = target.Value;
    if (std::none_of(tries.begin(), tries.end(), [&](const auto& A) { return A.second >= target.Value; }))
      GlobalLogger().Log(host.Sender(), llWarning, "%s: the quality target %s is out of reach: %s %s, the best "
                                                  "tried, gives %s",
                         OutputName(), QualityTargetText(target), outcome.Scale,
                         FixedText(quality_value, scale.Step < 1 ? 1 : 0), ScoreText(target.Metric, outcome.SampleScore));
    return true;
  }

  // What the whole output takes at the value the search settled on, from
  // samples a group of pictures long (EncodeSamples): the search's own short
  // samples each open with a key picture, which the output has only once a
  // group, and tell the quality but not the bytes. False on a stop.
  bool SettledSize() {
    const std::string options = QualityOptions(JoinOptionWords(OwnWords(false, false)), task.VideoEncoder, quality_value);
    return EncodeSamples(SplitOptionString(options), settled_bytes_per_second, encode_seconds_per_second);
  }

  // ---- 4. and 5. The encodes ----

  // The encode of the output into AFile with AOptions (its own, rate words set).
  TPassResult Encode(const std::string& AFile, const std::string& AOptions, int ANumber) {
    TPass pass(host.Sender(), &host);
    for (const TPassInput& input : task.Inputs) pass.AddInput(input);
    pass.SetOutput(AFile, "-y " + AOptions + (task.Muxer.empty() ? "" : " -f " + task.Muxer), task.Presets);
    pass.SetFrameHooks(task.Hooks);
    pass.SetPostHooks(task.PostHooks);
    const TPassResult result =
        RunPass(pass, gsEncoding, ANumber, kEncodeWeight, static_cast<int64_t>(seconds * 1e6));
    outcome.Encodes = ANumber;
    run.FDecodeErrors = result.DecodeErrors;
    return result;
  }

  int64_t FileSize(const std::string& AFile) const {
    std::error_code ec;
    const auto size = fs::file_size(AFile, ec);
    return ec ? -1 : static_cast<int64_t>(size);
  }

  bool EncodeAtQuality() {
    const std::string options = QualityOptions(JoinOptionWords(OwnWords(true, true)), task.VideoEncoder, quality_value);
    const TPassResult result = Encode(task.PartName, options, 1);
    Check(result, Format("%s: encoding failed", OutputName()));
    if (result.Stopped) return false;
    outcome.OutputSize = FileSize(task.PartName);
    return true;
  }

  // The limit's plan from the measures; a limit that cannot be met fails
  // the task here, before anything of the output is encoded.
  TSizePlan SizePlan() const {
    TSizeBudget budget;
    budget.Limit = goal.MaxSize;
    budget.Seconds = seconds;
    budget.OtherBytes = other_bytes;
    budget.Muxer = task.Muxer;
    budget.Encoder = task.HasVideo ? task.VideoEncoder : std::string();
    budget.Width = width;
    budget.Height = height;
    budget.FrameRate = frame_rate;
    budget.SoundEncoder = task.SoundEncoder;
    const TSizePlan plan = PlanSizeLimit(budget, OutputName());
    if (!plan.Possible) Fail(plan.Refusal);
    return plan;
  }

  // Encodes within the limit: the first encode at the planned rate, then up
  // to two more, each at a rate corrected by what the last one made. Returns
  // false on a stop.
  bool EncodeForSize(int AFirstNumber) {
    const bool video = task.HasVideo;
    const TSizePlan plan = SizePlan();
    const std::string encoder = video ? task.VideoEncoder : task.SoundEncoder;
    const std::string log = scratch.Path().empty() ? std::string() : (fs::path(scratch.Path()) / "stats").string();
    if (plan.TwoPasses && log.empty())
      Fail(Format("%s: no folder for the first pass's statistics can be made among the temporary files",
                  OutputName()));
    const std::string own = JoinOptionWords(OwnWords(true, true));
    if (plan.TwoPasses) Replan(kFirstPassWeight);
    if (plan.TwoPasses) {
      // The first pass looks at the pictures only, in the output's own
      // container written into a counter: the container decides how the
      // pictures are kept to the frame rate, and the second pass must get
      // exactly the pictures the first had (x264 given one more fails, or
      // crashes). libvpx's first pass gives no packet, only its statistics
      // once drained, which a container would refuse: it goes nowhere.
      const bool packets = task.VideoEncoder.compare(0, 6, "libvpx") != 0;
      const std::string muxer = !packets ? "null" : task.Muxer.empty() ? "matroska" : task.Muxer;
      TCountingStream counter;
      TPass pass(host.Sender(), &host);
      for (const TPassInput& input : task.Inputs) pass.AddInput(input);
      const std::string first =
          RateOptions(JoinOptionWords(ForKind(OwnWords(false, true), AVMEDIA_TYPE_VIDEO, task.VideoEncoder, task.SoundEncoder)), encoder, plan.Rate, 1, log);
      std::vector<std::string> words = SplitOptionString(first);
      for (const std::string& word : EncoderWords(true, false)) words.push_back(word);
      pass.SetOutput(packets ? pass.Serve(&counter, "first pass") : "-",
                     JoinOptionWords(Plus(words, {"-an", "-sn", "-dn", "-f", muxer})), task.Presets);
      pass.SetFrameHooks(task.Hooks);
      const TPassResult result =
          RunPass(pass, gsFirstPass, 0, kFirstPassWeight, static_cast<int64_t>(seconds * 1e6));
      if (!result.Finished && !result.Stopped && FirstPassGaveStatistics(result, log)) {
        // libvpx's first pass gives its statistics when drained, and no packet.
      } else {
        Check(result, Format("%s: the first pass failed", OutputName()));
      }
      if (result.Stopped) return false;
      MoveStatistics(log, task.VideoOutput);
    }
    const int pass_number = plan.TwoPasses ? 2 : 0;
    int64_t rate = plan.Rate;
    const int64_t floor = static_cast<int64_t>((video ? kLowestVideoRate : LowestSoundRate(encoder)) / kFloorRoom);
    for (int number = AFirstNumber;; number++) {
      // An encode that raises the rate writes beside the part, so that the
      // output that fits is kept if the raised one does not.
      const bool raising = number > AFirstNumber && outcome.OutputSize > 0 && outcome.OutputSize <= goal.MaxSize;
      const fs::path part(task.PartName);
      const std::string file =
          raising ? (part.parent_path() / (part.stem().string() + ".raise" + part.extension().string())).string()
                  : task.PartName;
      outcome.VideoBitRate = rate;
      const TPassResult result = Encode(file, RateOptions(own, encoder, rate, pass_number, log, !video), number);
      if (result.Stopped) {
        if (raising) RemoveFile(file);
        return false;
      }
      Check(result, Format("%s: encoding failed", OutputName()));
      const int64_t size = FileSize(file);
      if (raising) {
        if (size > 0 && size <= goal.MaxSize) {
          fs::rename(file, task.PartName);
          outcome.OutputSize = size;
        } else {
          RemoveFile(file);
          GlobalLogger().Log(host.Sender(), llVerbose, "%s: raised to %d kbit/s it took %s, over the limit; the "
                                                      "encode before is kept",
                             OutputName(), rate / 1000, ByteSizeText(size));
        }
        return true;
      }
      outcome.OutputSize = size;
      GlobalLogger().Log(host.Sender(), llVerbose, "%s: encode %d at %d kbit/s took %s of %s", OutputName(), number,
                         rate / 1000, ByteSizeText(size), ByteSizeText(goal.MaxSize));
      const bool fits = size <= goal.MaxSize;
      const bool last = number >= kMostEncodes;
      if (fits) {
        // Well under: one more at a raised rate, if the encoder used what it
        // was given (a simple picture needs fewer bits than any rate).
        const double made = static_cast<double>(std::max<int64_t>(0, size - other_bytes)) * 8.0 / seconds;
        const bool used_its_rate = made >= 0.7 * static_cast<double>(rate);
        if (last || size >= kLeastFill * goal.MaxSize || !used_its_rate) return true;
        rate = CorrectedRate(rate, size, other_bytes, goal.MaxSize, plan.TwoPasses);
        Replan(kEncodeWeight);
        continue;
      }
      if (last)
        Fail(Format("%s: %s after %d encodes, over the limit of %s; the output is not kept", OutputName(),
                    ByteSizeText(size), number, ByteSizeText(goal.MaxSize)));
      const int64_t rate_before = rate;
      rate = CorrectedRate(rate, size, other_bytes, goal.MaxSize, plan.TwoPasses);
      if (rate < floor)
        Fail(Format("%s: at %d kbit/s it took %s, over the limit of %s, and its encoder cannot be given a rate low "
                    "enough to come down to it (it does not keep to its rate with these options); the output is not "
                    "kept",
                    OutputName(), rate_before / 1000, ByteSizeText(size), ByteSizeText(goal.MaxSize)));
      Replan(kEncodeWeight);
    }
  }

  // Whether a first pass that ended without a packet wrote its statistics
  // all the same (libvpx gives them once drained, and nothing else).
  static bool FirstPassGaveStatistics(const TPassResult& AResult, const std::string& APrefix) {
    std::error_code ec;
    const auto size = fs::file_size(APrefix + "-0.log", ec);
    return AResult.Error.find("received no packet") != std::string::npos && !ec && size > 0;
  }

  // The first pass wrote its statistics as those of the only stream it had:
  // the second pass reads them under the video's place among the output's.
  static void MoveStatistics(const std::string& APrefix, int AVideoOutput) {
    if (AVideoOutput == 0) return;
    const fs::path folder = fs::path(APrefix).parent_path();
    const std::string first = fs::path(APrefix).filename().string() + "-0.log";
    const std::string second = fs::path(APrefix).filename().string() + "-" + std::to_string(AVideoOutput) + ".log";
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
      const std::string name = item.path().filename().string();
      if (name.compare(0, first.size(), first) == 0) fs::rename(item.path(), folder / (second + name.substr(first.size())), ec);
    }
  }

  static void RemoveFile(const std::string& AFile) {
    std::error_code ec;
    fs::remove(AFile, ec);
  }

  // ---- 6. The check ----

  bool Verify() {
    const TQualityMetric metric = goal.Quality.Given() ? goal.Quality.Metric : qmSsim;
    TScore score;
    TPassResult result;
    run.FStage = gsVerifying;
    run.FPass = 0;
    const TScoreSources sources = ScoreSources({task.PartName, "", ""}, start, seconds);
    const double whole = seconds * 1e6;
    const bool measured = MeasureScore(host.Sender(), &host, sources, metric, score, result,
                                       [&](const TPassProgress& AProgress) {
                                         const double share = std::clamp(
                                             static_cast<double>(AProgress.CurrentDuration) / whole, 0.0, 1.0);
                                         ReportAt(AProgress, done + share * kVerifyWeight, false);
                                       });
    done += kVerifyWeight;
    if (result.Stopped) return false;
    if (!measured) Fail(Format("%s: scoring the output failed: %s", OutputName(), result.Error));
    outcome.Metric = metric;
    outcome.Score = score.Value;
    if (goal.Quality.Given()) {
      const double slack = metric == qmSsim ? kSsimSlack : kPsnrSlack;
      const bool short_of = score.Value < goal.Quality.Value - slack;
      GlobalLogger().Log(host.Sender(), short_of ? llWarning : llInfo, "%s: the whole output scores %s for the "
                                                                      "target %s",
                         OutputName(), ScoreText(metric, score.Value), QualityTargetText(goal.Quality));
    }
    return true;
  }

  // ---- Estimates ----

  // Samples of the output encoded with AWords into a counter: the output's
  // bytes and the encoding's wall seconds per second of media. False on a stop.
  bool EncodeSamples(const std::vector<std::string>& AWords, double& ABytesPerSecond, double& ASecondsPerSecond) {
    // Each a group of pictures long: its key picture counts as often as in
    // the output, whose bytes it stands for.
    const std::vector<TSample> samples =
        Samples(SampleLength(KeyFrameInterval(task.Options, task.VideoEncoder, frame_rate)));
    double sampled = 0, elapsed = 0;
    int64_t bytes = 0;
    for (const TSample& sample : samples) {
      TCountingStream counter;
      TPass pass(host.Sender(), &host);
      for (const TPassInput& input : Window(sample.Start, sample.Length)) pass.AddInput(input);
      std::vector<std::string> words = AWords;
      for (const std::string& word : EncoderWords(true, true)) words.push_back(word);
      words.insert(words.end(), {"-f", task.Muxer.empty() ? "matroska" : task.Muxer});
      pass.SetOutput(pass.Serve(&counter, "estimate"), JoinOptionWords(words), task.Presets);
      const TPassResult result = pass.Run();
      if (result.Stopped) return false;
      Check(result, Format("%s: a sample encode failed", OutputName()));
      bytes += counter.Size();
      sampled += sample.Length;
      elapsed += result.Elapsed.count();
    }
    ABytesPerSecond = static_cast<double>(bytes) / sampled;
    ASecondsPerSecond = elapsed / sampled;
    return true;
  }

  // The estimate; false on a stop. Raises (as the run does) when it cannot be made.
  bool Estimate(TOutputEstimate& AEstimate) {
    SetAsidePictureGoals();
    if (goal.Any()) Refuse();
    if (task.Inputs.empty())
      Fail(Format("%s: an estimate needs the task's inputs as files, which its samples read", OutputName()));
    const TPassInput& video = task.Inputs[task.VideoInput];
    const int64_t length = OutputWindow(task.SourceDuration, video.Options, task.Options, start);
    if (length <= 0) Fail(Format("%s: the length of %s is not known", OutputName(), video.FileName));
    seconds = static_cast<double>(length) / 1e6;
    if (!MeasurePictures()) return false;
    // The output's own words, without what a sample into a counter cannot keep.
    const std::vector<std::string> own = OwnWords(false, false);
    if (goal.MaxSize > 0 || goal.Quality.Given())
      if (!MeasureTheRest()) return false;
    if (goal.Quality.Given()) {
      if (!Search()) return false;
      const double searched = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      if (!SettledSize()) return false;
      AEstimate.Size = static_cast<int64_t>(settled_bytes_per_second * seconds);
      AEstimate.Seconds = searched + encode_seconds_per_second * seconds;
      if (goal.MaxSize > 0 && AEstimate.Size > goal.MaxSize * kTwoPassFill) {
        AEstimate.Size = static_cast<int64_t>(goal.MaxSize * kTwoPassFill);
        AEstimate.Limited = true;
      }
      return true;
    }
    if (goal.MaxSize > 0) {
      const TSizePlan plan = SizePlan();
      double bytes_per_second = 0, seconds_per_second = 0;
      const std::string encoder = task.HasVideo ? task.VideoEncoder : task.SoundEncoder;
      const std::string rated = RateOptions(JoinOptionWords(own), encoder, plan.Rate, 0, "", !task.HasVideo);
      if (!EncodeSamples(SplitOptionString(rated), bytes_per_second, seconds_per_second)) return false;
      AEstimate.Size = static_cast<int64_t>(goal.MaxSize * (plan.TwoPasses ? kTwoPassFill : kOnePassFill));
      AEstimate.Seconds = seconds_per_second * seconds * (plan.TwoPasses ? 1.0 + kFirstPassWeight : 1.0);
      AEstimate.Limited = true;
      return true;
    }
    double bytes_per_second = 0, seconds_per_second = 0;
    if (!EncodeSamples(own, bytes_per_second, seconds_per_second)) return false;
    AEstimate.Size = static_cast<int64_t>(bytes_per_second * seconds);
    AEstimate.Seconds = seconds_per_second * seconds;
    return true;
  }

  // ---- The whole run ----

  std::string Report() const {
    std::vector<std::string> parts;
    if (goal.MaxSize > 0 && outcome.OutputSize >= 0)
      parts.push_back(Format("%s of %s (%d %%)", ByteSizeText(outcome.OutputSize), ByteSizeText(goal.MaxSize),
                             static_cast<int64_t>(std::floor(100.0 * outcome.OutputSize / goal.MaxSize))));
    if (goal.MaxSize > 0 && outcome.VideoBitRate > 0)
      parts.push_back(Format("%d encode%s at %d kbit/s", outcome.Encodes, outcome.Encodes == 1 ? "" : "s",
                             outcome.VideoBitRate / 1000));
    if (goal.Quality.Given())
      parts.push_back(Format("%s %s, samples %s for the target %s", outcome.Scale,
                             FixedText(outcome.ScaleValue, outcome.ScaleValue == std::floor(outcome.ScaleValue) ? 0 : 1),
                             ScoreText(outcome.Metric, outcome.SampleScore), QualityTargetText(goal.Quality)));
    if (outcome.Score >= 0) parts.push_back(Format("whole output %s", ScoreText(outcome.Metric, outcome.Score)));
    if (goal.MaxSize <= 0 && outcome.OutputSize >= 0) parts.push_back(ByteSizeText(outcome.OutputSize));
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
  }

  // A quality target or check scores pictures: for an output without them
  // it does not apply, which the log says; a size limit still holds.
  void SetAsidePictureGoals() {
    if (task.HasVideo || (!goal.Quality.Given() && !goal.Verify)) return;
    GlobalLogger().Log(host.Sender(), llWarning, "%s: the output has no pictures: %s does not apply to it",
                       OutputName(), goal.Quality.Given() ? "the quality target" : "the quality check");
    run.FGoal.Quality = TQualityTarget();
    run.FGoal.Verify = false;
  }

  bool Go() {
    SetAsidePictureGoals();
    Refuse();
    MeasureWindow();
    // The work as far as it can be told before the measures; the search and
    // the passes say the rest as they come.
    planned = kMeasureWeight + kEncodeWeight + (goal.Quality.Given() ? kGuessedSearch : 0) +
              (goal.Verify ? kVerifyWeight : 0);
    if (!MeasurePictures()) return false;
    if (goal.MaxSize > 0 && !MeasureTheRest()) return false;
    if (goal.Quality.Given() && !Search()) return false;
    bool encoded = false;
    if (goal.Quality.Given() && goal.MaxSize > 0) {
      // The quality asked for, unless it would not fit: the samples tell
      // its size, and an encode that comes out over the limit goes on as a
      // size limit's.
      if (!SettledSize()) return false;
      const double predicted = settled_bytes_per_second * seconds;
      if (predicted <= kLeastFill * static_cast<double>(goal.MaxSize)) {
        if (!EncodeAtQuality()) return false;
        encoded = outcome.OutputSize <= goal.MaxSize;
        if (!encoded)
          GlobalLogger().Log(host.Sender(), llInfo, "%s: at the quality asked for it takes %s, over the limit of %s; "
                                                   "encoded again for the size",
                             OutputName(), ByteSizeText(outcome.OutputSize), ByteSizeText(goal.MaxSize));
        else
          outcome.Encodes = 1;
      }
      if (!encoded && outcome.Encodes > 0) Replan(kEncodeWeight);
      if (!encoded && !EncodeForSize(outcome.Encodes + 1)) return false;
    } else if (goal.MaxSize > 0) {
      if (!EncodeForSize(1)) return false;
    } else if (goal.Quality.Given()) {
      if (!EncodeAtQuality()) return false;
    } else {
      // A check alone: the output as its options make it.
      const TPassResult result = Encode(task.PartName, JoinOptionWords(OwnWords(true, true)), 1);
      Check(result, Format("%s: encoding failed", OutputName()));
      if (result.Stopped) return false;
      outcome.OutputSize = FileSize(task.PartName);
    }
    if (goal.Verify && !Verify()) return false;
    outcome.Report = Report();
    // The last report: the whole task done.
    TPassProgress last;
    last.CurrentSize = outcome.OutputSize;
    last.CurrentDuration = last.TotalDuration = static_cast<int64_t>(seconds * 1e6);
    last.Last = true;
    host.Report(last);
    return true;
  }
};

bool TGoalRun::Run(const TGoalTask& ATask, TGoalHost& AHost) {
  TRun state(*this, ATask, AHost);
  bool finished = false;
  try {
    finished = state.Go();
  } catch (...) {
    std::lock_guard lock(FLock);
    FOutcome = state.outcome;
    FOutcome.OutputSize = -1;
    throw;
  }
  std::lock_guard lock(FLock);
  FOutcome = state.outcome;
  if (!finished) FOutcome.OutputSize = -1;
  return finished;
}

bool TGoalRun::Estimate(const TGoalTask& ATask, TGoalHost& AHost, TOutputEstimate& AEstimate) {
  TRun state(*this, ATask, AHost);
  try {
    if (state.Estimate(AEstimate)) return true;
    AEstimate.Error = ATask.OutputName + ": the estimate was stopped";
  } catch (const std::exception& e) {
    AEstimate.Error = e.what();
  }
  AEstimate.Size = -1;
  AEstimate.Seconds = -1;
  return false;
}

TGoalTask DescribeGoalTask(const TCustomFFmpeg& AEngine, std::vector<TPassInput> AInputs) {
  TGoalTask task;
  task.Inputs = std::move(AInputs);
  if (const AVFormatContext* oc = AEngine.OutputContext(0); oc && oc->oformat) task.Muxer = oc->oformat->name;
  const std::vector<TCustomFFmpeg::TOutputStreamFacts> streams = AEngine.OutputStreamFacts();
  for (size_t i = 0; i < streams.size(); i++) {
    const TCustomFFmpeg::TOutputStreamFacts& stream = streams[i];
    if (stream.Type == AVMEDIA_TYPE_VIDEO && !task.HasVideo) {
      task.HasVideo = true;
      task.VideoOutput = static_cast<int>(i);
      task.VideoEncoder = stream.Encoder;
      task.VideoInput = std::max(0, stream.SourceFile);
      task.VideoStream = std::max(0, stream.SourceStream);
    } else if (stream.Type == AVMEDIA_TYPE_AUDIO && !task.HasSound) {
      task.HasSound = true;
      task.SoundEncoder = stream.Encoder;
    }
  }
  if (task.VideoInput >= static_cast<int>(task.Inputs.size())) task.VideoInput = 0;
  if (const AVFormatContext* ic = AEngine.InputContext(task.VideoInput); ic && ic->duration > 0)
    task.SourceDuration = ic->duration;
  task.Hooks = AEngine.FrameHooks();
  task.PostHooks = AEngine.PostHooks();
  return task;
}

void TGoalRun::FillProgress(TProgressInfo& AInfo) const {
  AInfo.Stage = static_cast<TGoalStage>(FStage.load());
  AInfo.Pass = FPass;
  AInfo.SizeLimit = FGoal.MaxSize;
}

TGoalOutcome TGoalRun::Outcome() const {
  std::lock_guard lock(FLock);
  TGoalOutcome outcome = FOutcome;
  outcome.SizeLimit = FGoal.MaxSize;
  return outcome;
}

}  // namespace mevolt
