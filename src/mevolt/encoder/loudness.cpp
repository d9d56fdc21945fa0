// Loudness normalisation: the measuring passes, the gain they lead to, the
// options of the converting pass and the lines that report on them.
//
// Threads. Measure runs a sequential batch of one task on the calling thread;
// its hooks run there too, so the values they gather need no lock. Stop may
// come from any thread: FLock guards the pointer to the running component.
#include "mevolt/encoder/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "mevolt/encoder/custom_encoder.h"
#include "mevolt/options/ff_options.h"
#include "mevolt/runtime/format.h"
#include "mevolt/runtime/lav.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

// Below this the audio is taken as silence: no gain can bring it to a target.
constexpr double kSilence = -70.0;

// One token as SplitOptionString reads it back: quoted only where it must be.
std::string QuoteToken(const std::string& AToken) {
  if (!AToken.empty() && AToken.find_first_of(" \t\"\\") == std::string::npos) return AToken;
  return QuotedOptionToken(AToken);
}

std::string JoinTokens(const std::vector<std::string>& ATokens) {
  std::string text;
  for (const std::string& token : ATokens) text += (text.empty() ? "" : " ") + QuoteToken(token);
  return text;
}

bool OneOf(const std::string& AName, std::initializer_list<const char*> ANames) {
  for (const char* name : ANames)
    if (AName == name) return true;
  return false;
}

// What an output option text says about its audio.
struct TAudioOptions {
  std::vector<std::string> tokens;
  int filters = -1;      // index of the -af value, -1 without one
  bool dropped = false;  // -an
  bool copied = false;   // the audio codec is "copy"
  bool complex = false;  // -filter_complex or -lavfi
  int sample_rate = 0;   // -ar, 0 without
  int channels = 0;      // -ac, 0 without
  // What the measure keeps of the output's options, with their values: the
  // time limits (-t, -to, -ss) and the volume (-vol), which the engine
  // applies ahead of the audio filters.
  std::vector<std::string> kept;
  std::vector<std::string> maps;    // -map with their values
};

TAudioOptions ReadAudioOptions(const std::string& AOptions) {
  TAudioOptions o;
  o.tokens = SplitOptionString(AOptions);
  for (size_t i = 0; i < o.tokens.size(); i++) {
    const std::string& name = o.tokens[i];
    const bool has_value = i + 1 < o.tokens.size();
    if (name == "-an") o.dropped = true;
    if (!has_value) continue;
    const std::string& value = o.tokens[i + 1];
    if (OneOf(name, {"-c", "-codec", "-c:a", "-codec:a", "-acodec", "-c:a:0", "-codec:a:0"}) && value == "copy")
      o.copied = true;
    else if (OneOf(name, {"-af", "-filter:a", "-filter:a:0"}))
      o.filters = static_cast<int>(i + 1);
    else if (OneOf(name, {"-filter_complex", "-lavfi", "-filter_complex_script"}))
      o.complex = true;
    else if (OneOf(name, {"-ar", "-ar:a", "-ar:a:0"}))
      o.sample_rate = std::atoi(value.c_str());
    else if (OneOf(name, {"-ac", "-ac:a", "-ac:a:0"}))
      o.channels = std::atoi(value.c_str());
    else if (OneOf(name, {"-t", "-to", "-ss", "-vol"}))
      o.kept.insert(o.kept.end(), {name, value});
    else if (name == "-map")
      o.maps.insert(o.maps.end(), {name, value});
    else
      continue;
    i++;
  }
  return o;
}

// The task's own filters, then the channel count and the rate the output
// asks for: the engine would change them after every filter, where the
// level they lead to (a stereo tone mixed to mono loses 3 LU, a resampler
// moves the peaks between samples) would no longer be measured, nor held by
// the limiter.
std::string FiltersAhead(const TAudioOptions& AOptions) {
  static const char* const kLayouts[] = {"mono", "stereo", "2.1", "quad", "5.0", "5.1", "6.1", "7.1"};
  std::string chain = AOptions.filters >= 0 ? AOptions.tokens[AOptions.filters] : std::string();
  std::string format;
  if (AOptions.channels >= 1 && AOptions.channels <= 8)
    format = std::string("channel_layouts=") + kLayouts[AOptions.channels - 1];
  if (AOptions.sample_rate > 0)
    format += (format.empty() ? "" : ":") + std::string("sample_rates=") + std::to_string(AOptions.sample_rate);
  if (!format.empty()) chain += (chain.empty() ? "" : ",") + std::string("aformat=") + format;
  return chain;
}

// A number from a frame's metadata, ADefault when the key is missing.
double MetadataValue(const AVFrame* AFrame, const char* AKey, double ADefault) {
  const AVDictionaryEntry* entry = lav::av_dict_get(AFrame->metadata, AKey, nullptr, 0);
  if (!entry) return ADefault;
  char* end = nullptr;
  const double value = std::strtod(entry->value, &end);
  return end != entry->value ? value : ADefault;
}

// The loudness of the mean power of loudness values.
double MeanLoudness(const std::vector<double>& AValues) {
  double power = 0.0;
  for (const double value : AValues) power += std::pow(10.0, value / 10.0);
  return 10.0 * std::log10(power / static_cast<double>(AValues.size()));
}

// The spread between the 10th and the 95th percentile of the short-term
// values within 20 LU of their mean; 0 without any.
double LoudnessRange(std::vector<double> AShortTerm) {
  if (AShortTerm.empty()) return 0.0;
  const double gate = MeanLoudness(AShortTerm) - 20.0;
  std::erase_if(AShortTerm, [gate](double AValue) { return AValue < gate; });
  std::sort(AShortTerm.begin(), AShortTerm.end());
  auto at = [&AShortTerm](double AShare) {
    return AShortTerm[static_cast<size_t>(std::lround(AShare * static_cast<double>(AShortTerm.size() - 1)))];
  };
  return at(0.95) - at(0.10);
}

// How close the measuring passes bring the result before they stop, LU.
constexpr double kFitTolerance = 0.1;
// At most this many passes with a limiter.
constexpr int kMostPasses = 8;
// The limiter holds sample peaks: its first limit leaves this much room
// below the true-peak target for the peaks between samples, dB.
constexpr double kInterSampleRoom = 0.5;
// The peak the plan aims at is this far below the true-peak target, dB: the
// encoder's rounding to its sample format must not lift it past.
constexpr double kPeakRoom = 0.05;
// The limiter cannot limit below -24 dBFS, nor its output level go below
// -36 dB.
constexpr double kLowestCeiling = -24.0;
constexpr double kLowestTrim = -36.0;

double Amplitude(double ADecibels) { return std::pow(10.0, ADecibels / 20.0); }

// The filters of the gain and the limiter. The limiter compensates its
// look-ahead delay (and flushes it at the end), so the audio keeps its
// timing and length, and leaves its own automatic level off.
std::string GainChain(const TLoudnessPlan& APlan) {
  std::string chain = "volume=volume=" + FixedText(APlan.Gain, 4) + "dB:precision=double";
  if (APlan.Limited)
    chain += ",alimiter=limit=" + FixedText(Amplitude(APlan.Ceiling), 6) +
             ":level_out=" + FixedText(Amplitude(APlan.Trim), 6) +
             ":attack=5:release=50:level=0:latency=1";
  return chain;
}

}  // namespace

std::string CheckLoudnessTarget(const TLoudnessTarget& ATarget) {
  if (!(ATarget.Integrated >= -70.0 && ATarget.Integrated <= -5.0))
    return "the loudness target must be between -70 and -5 LUFS";
  if (!(ATarget.TruePeak >= -9.0 && ATarget.TruePeak <= 0.0))
    return "the true-peak target must be between -9 and 0 dBTP";
  if (!(ATarget.Range >= 1.0 && ATarget.Range <= 50.0))
    return "the loudness-range target must be between 1 and 50 LU";
  return std::string();
}

void TLoudnessMeter::Stop() {
  std::lock_guard lock(FLock);
  FStopped = true;
  if (FEncoder) FEncoder->Stop(false);
}

bool TLoudnessMeter::Measure(const std::string& AFileName, const std::string& AInputOptions,
                             const std::string& AOutputOptions, TLoudnessMeasure& AMeasure) {
  return RunPass(AFileName, AInputOptions, AOutputOptions, std::string(), AMeasure);
}

bool TLoudnessMeter::RunPass(const std::string& AFileName, const std::string& AInputOptions,
                             const std::string& AOutputOptions, const std::string& AChain,
                             TLoudnessMeasure& AMeasure) {
  AMeasure = TLoudnessMeasure();
  FLastErrMsg.clear();
  const TAudioOptions output = ReadAudioOptions(AOutputOptions);
  if (output.dropped) {
    AMeasure.NoAudioReason = "the output has no audio (-an)";
    return true;
  }

  TZADidaror encoder;
  encoder.SetTriggerEventInMainThread(false);
  if (encoder.AddTask(AFileName, AInputOptions) < 0) {
    FLastErrMsg = encoder.LastErrMsg();
    return false;
  }
  if (encoder.Tasks(0)->GetDecoder(0)->AudioStreamCount() <= 0) {
    AMeasure.NoAudioReason = "the file has no audio";
    return true;
  }

  // Only the audio is read: no other stream gets a decoder. The frames go
  // out as they come from ebur128 (doubles), to a muxer that writes nothing.
  // The output's own stream choice holds: what its maps leave once the
  // other kinds are set aside is the audio it would get.
  std::vector<std::string> tokens = {"-vn", "-sn", "-dn"};
  tokens.insert(tokens.end(), output.maps.begin(), output.maps.end());
  tokens.insert(tokens.end(), output.kept.begin(), output.kept.end());
  std::string chain = FiltersAhead(output);
  // The meter measures nothing shorter than its 400 ms window: a shorter
  // clip is measured with silence after it up to that length.
  for (const std::string& part : {AChain, std::string("apad=whole_dur=0.4,ebur128=metadata=1:peak=true")})
    if (!part.empty()) chain += (chain.empty() ? "" : ",") + part;
  tokens.insert(tokens.end(), {"-af", chain, "-c:a",
                               "pcm_f64le", "-f", "null"});
  TOutputOptions pass;
  pass.Options = JoinTokens(tokens);
  pass.AudioInputHook = true;
  pass.AudioOutputHook = true;
  if (encoder.SetOutput(0, "-", &pass) < 0) {
    // Maps that pick no audio stream leave the pass without any.
    if (!output.maps.empty() && encoder.LastErrMsg().find("does not contain any stream") != std::string::npos) {
      AMeasure.NoAudioReason = "the output's maps take no audio";
      return true;
    }
    FLastErrMsg = encoder.LastErrMsg();
    return false;
  }

  // ebur128 cuts the audio into frames of 100 ms and writes into each its
  // running values: the last frame holds the integrated loudness and the
  // true peak of the whole stream. The gated values are worked out from the
  // frames' momentary (400 ms) and short-term (3 s) loudness, skipping the
  // frames whose window still reaches before the start: they would widen
  // the range of any short file.
  std::vector<double> momentary, short_term;
  double seconds = 0.0;
  int frames = 0;
  encoder.SetOnAudioInputHook([&](TObject*, int32_t, int64_t, AVFrame*, int32_t, int32_t ASampleRate, int32_t,
                                  int32_t) { AMeasure.SampleRate = ASampleRate; });
  encoder.SetOnAudioOutputHook([&](TObject*, int32_t, int64_t, AVFrame* AFrame, int32_t, int32_t, int32_t, int32_t) {
    frames++;
    AMeasure.Integrated = MetadataValue(AFrame, "lavfi.r128.I", AMeasure.Integrated);
    const double peak = MetadataValue(AFrame, "lavfi.r128.true_peak", 0.0);
    if (peak > 0.0) AMeasure.TruePeak = std::max(AMeasure.TruePeak, 20.0 * std::log10(peak));
    const double m = MetadataValue(AFrame, "lavfi.r128.M", -HUGE_VAL);
    if (frames >= 4 && m > kSilence) momentary.push_back(m);
    if (AFrame->sample_rate > 0) seconds += static_cast<double>(AFrame->nb_samples) / AFrame->sample_rate;
    const double s = MetadataValue(AFrame, "lavfi.r128.S", -HUGE_VAL);
    if (frames >= 30 && s > kSilence) short_term.push_back(s);
  });
  TTerminateInfo ending;
  encoder.SetOnTerminate([&ending](TObject*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex >= 0) ending = AInfo;
  });

  {
    std::lock_guard lock(FLock);
    if (FStopped) {
      FLastErrMsg = "Stopped";
      return false;
    }
    FEncoder = &encoder;
  }
  encoder.Start(0);
  {
    std::lock_guard lock(FLock);
    FEncoder = nullptr;
  }
  if (!ending.Finished) {
    FLastErrMsg = ending.Exception ? ending.ExceptionMsg : "Stopped";
    return false;
  }
  // Padded to one window, a clip under 400 ms is one gating block: its
  // loudness is that of the window that holds it.
  AMeasure.ShortClip = seconds < 0.4 + 0.001;
  if (frames == 0 || !(AMeasure.Integrated > kSilence)) {
    AMeasure.NoAudioReason = "the audio is silent";
    return true;
  }
  // Shorter than one momentary window: the integrated value is all there is.
  AMeasure.Threshold = momentary.empty() ? AMeasure.Integrated - 10.0 : MeanLoudness(momentary) - 10.0;
  AMeasure.Range = LoudnessRange(short_term);
  AMeasure.HasAudio = true;
  return true;
}

bool TLoudnessMeter::Plan(const std::string& AFileName, const std::string& AInputOptions,
                          const std::string& AOutputOptions, const TLoudnessTarget& ATarget, TLoudnessPlan& APlan) {
  APlan = TLoudnessPlan();
  if (!Measure(AFileName, AInputOptions, AOutputOptions, APlan.Source)) return false;
  const TLoudnessMeasure& source = APlan.Source;
  if (!source.HasAudio) return true;

  // A gain moves the loudness and the true peak by its own amount: where
  // the peak stays within its target, that is the whole plan.
  APlan.Gain = ATarget.Integrated - source.Integrated;
  const double peak_aim = ATarget.TruePeak - kPeakRoom;
  const double plain_gain = peak_aim - source.TruePeak;  // the most a gain alone may add
  if (APlan.Gain <= plain_gain) {
    APlan.Integrated = ATarget.Integrated;
    APlan.TruePeak = source.TruePeak + APlan.Gain;
    return true;
  }

  // The limiter takes the peaks the gain raises, which lowers the loudness
  // a little and leaves peaks between samples: each pass corrects the gain
  // for the loudness it found (by the slope of the last two where there
  // are two) and the limit for the true peak it found.
  APlan.Limited = true;
  APlan.Ceiling = peak_aim - kInterSampleRoom;
  const double most_gain = plain_gain + kMostLimiting;
  APlan.Gain = std::min(APlan.Gain, most_gain);
  double last_gain = NAN, last_loudness = NAN;
  for (int pass = 0; pass < kMostPasses; pass++) {
    TLoudnessMeasure result;
    if (!RunPass(AFileName, AInputOptions, AOutputOptions, GainChain(APlan), result)) return false;
    APlan.Integrated = result.Integrated;
    APlan.TruePeak = result.TruePeak;
    const double miss = ATarget.Integrated - result.Integrated;
    const bool peak_holds = result.TruePeak <= peak_aim;
    // At the most gain allowed, a result still short of the target is all there is.
    const bool level_done = std::fabs(miss) <= kFitTolerance || (miss > 0 && APlan.Gain >= most_gain);
    if (peak_holds && level_done) break;
    if (pass + 1 == kMostPasses) break;
    if (!peak_holds)
      APlan.Ceiling = std::max(kLowestCeiling, APlan.Ceiling - (result.TruePeak - peak_aim) - 0.05);
    if (!level_done) {
      double step = miss;
      if (!std::isnan(last_gain) && std::fabs(APlan.Gain - last_gain) > 0.01) {
        const double slope = (result.Integrated - last_loudness) / (APlan.Gain - last_gain);
        if (slope > 0.05 && slope <= 1.0) step = miss / slope;
      }
      last_gain = APlan.Gain;
      last_loudness = result.Integrated;
      APlan.Gain = std::min(APlan.Gain + step, most_gain);
    }
  }
  // The true peak holds whatever the passes found: a level after the
  // limiter lowers the peak and the loudness by its own amount.
  if (APlan.TruePeak > peak_aim) {
    APlan.Trim = std::max(kLowestTrim, peak_aim - APlan.TruePeak);
    APlan.TruePeak += APlan.Trim;
    APlan.Integrated += APlan.Trim;
  }
  APlan.Reachable = std::fabs(APlan.Integrated - ATarget.Integrated) <= kLoudnessTolerance;
  return true;
}

std::string CheckLoudnessOptions(const std::string& AOptions) {
  const TAudioOptions o = ReadAudioOptions(AOptions);
  if (o.copied && !o.dropped) return "Loudness normalisation needs the audio decoded: it cannot go with -c:a copy";
  if (o.complex)
    return "Loudness normalisation cannot go with -filter_complex: its audio filters are applied with -af";
  return std::string();
}

bool LoudnessOutputOptions(const std::string& AOptions, const TLoudnessPlan& APlan, std::string& AResult,
                           std::string& AError) {
  AError = CheckLoudnessOptions(AOptions);
  if (!AError.empty()) return false;
  TAudioOptions o = ReadAudioOptions(AOptions);
  if (!APlan.Source.HasAudio) {
    AResult = AOptions;
    return true;
  }
  std::string chain = GainChain(APlan);
  const std::string ahead = FiltersAhead(o);
  if (!ahead.empty()) chain = ahead + "," + chain;
  if (o.filters >= 0)
    o.tokens[o.filters] = chain;
  else
    o.tokens.insert(o.tokens.end(), {"-af", chain});
  AResult = JoinTokens(o.tokens);
  return true;
}

std::string LoudnessReport(const std::string& AFileName, const TLoudnessTarget& ATarget, const TLoudnessPlan& APlan) {
  const TLoudnessMeasure& m = APlan.Source;
  if (!m.HasAudio)
    return Format("%s: no loudness normalisation, %s; converted unchanged", AFileName, m.NoAudioReason);
  std::string text =
      m.ShortClip
          ? Format("%s: loudness %.1f LUFS (shorter than 400 ms: measured over one 400 ms window), true peak %.1f dBTP; ",
                   AFileName, m.Integrated, m.TruePeak)
          : Format("%s: integrated loudness %.1f LUFS, true peak %.1f dBTP, loudness range %.1f LU, threshold %.1f "
                   "LUFS; ",
                   AFileName, m.Integrated, m.TruePeak, m.Range, m.Threshold);
  text += Format("gain %+.1f dB to %.1f LUFS", APlan.Gain, ATarget.Integrated);
  if (APlan.Limited) {
    text += Format(", limiter at %.1f dBFS", APlan.Ceiling);
    if (APlan.Trim < 0.0) text += Format(" and %.1f dB after it", APlan.Trim);
    text += Format(" (the gain alone would put the true peak at %.1f dBTP)", m.TruePeak + APlan.Gain + APlan.Trim);
  }
  text += Format("; expected %.1f LUFS, true peak %.1f dBTP", APlan.Integrated, APlan.TruePeak);
  return text;
}

std::vector<std::string> LoudnessWarnings(const std::string& AFileName, const TLoudnessTarget& ATarget,
                                          const TLoudnessPlan& APlan) {
  std::vector<std::string> lines;
  if (!APlan.Source.HasAudio) return lines;
  if (!APlan.Reachable)
    lines.push_back(Format("%s: the loudness target %.1f LUFS cannot be reached within the true-peak limit %.1f "
                           "dBTP: the audio reaches %.1f LUFS (true peak %.1f dBTP)",
                           AFileName, ATarget.Integrated, ATarget.TruePeak, APlan.Integrated, APlan.TruePeak));
  if (!APlan.Source.ShortClip && APlan.Source.Range > ATarget.Range)
    lines.push_back(Format("%s: the loudness range %.1f LU is wider than %.1f LU and stays so: the gain is linear",
                           AFileName, APlan.Source.Range, ATarget.Range));
  return lines;
}

std::string LoudnessOutcome(const std::string& AFileName, const TLoudnessTarget& ATarget,
                            const TLoudnessMeasure& AAfter, TLogLevel& ALevel) {
  if (!AAfter.HasAudio) {
    ALevel = llWarning;
    return Format("%s: the normalised output measures no loudness: %s", AFileName, AAfter.NoAudioReason);
  }
  const double off = AAfter.Integrated - ATarget.Integrated;
  const bool peak_holds = AAfter.TruePeak <= ATarget.TruePeak;
  ALevel = std::fabs(off) <= kLoudnessTolerance && peak_holds ? llInfo : llWarning;
  std::string text = Format("%s: normalised to %.1f LUFS, %+.1f LU from the target %.1f LUFS; true peak %.1f dBTP",
                            AFileName, AAfter.Integrated, off, ATarget.Integrated, AAfter.TruePeak);
  if (!peak_holds) text += Format(", above the limit %.1f dBTP", ATarget.TruePeak);
  return text;
}

}  // namespace mevolt
