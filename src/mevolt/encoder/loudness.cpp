// Loudness normalisation: the measuring pass and the options of the
// converting pass.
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

// The loudness values in a filter description, two decimals.
std::string Number(double AValue) { return FixedText(AValue, 2); }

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

// The task's own filters, then the channel count the output asks for: the
// engine would change it after every filter, where the level it reaches
// (a stereo tone mixed to mono loses 3 LU) would no longer be measured.
std::string FiltersAhead(const TAudioOptions& AOptions) {
  static const char* const kLayouts[] = {"mono", "stereo", "2.1", "quad", "5.0", "5.1", "6.1", "7.1"};
  std::string chain = AOptions.filters >= 0 ? AOptions.tokens[AOptions.filters] : std::string();
  if (AOptions.channels >= 1 && AOptions.channels <= 8)
    chain += std::string(chain.empty() ? "" : ",") + "aformat=channel_layouts=" + kLayouts[AOptions.channels - 1];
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

// What the linear mode of loudnorm does with these values: the gain, or the
// reason it falls back to its dynamic mode.
struct TLinearGain {
  double gain = 0.0;
  std::string dynamic_reason;  // empty: linear
};

// loudnorm takes a range of 0 as "not measured"; a steady tone measures 0.
double RangeForLoudnorm(double ARange) { return std::max(ARange, 0.01); }

TLinearGain LinearGain(const TLoudnessTarget& ATarget, const TLoudnessMeasure& AMeasure) {
  TLinearGain result;
  result.gain = ATarget.Integrated - AMeasure.Integrated;
  const double peak = AMeasure.TruePeak + result.gain;
  if (peak > ATarget.TruePeak)
    result.dynamic_reason = Format("the gain would put the true peak at %.1f dBTP, above the target", peak);
  else if (RangeForLoudnorm(AMeasure.Range) > ATarget.Range)
    result.dynamic_reason = "the loudness range is wider than the target";
  return result;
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
  const std::string own = FiltersAhead(output);
  tokens.insert(tokens.end(), {"-af", (own.empty() ? "" : own + ",") + "ebur128=metadata=1:peak=true", "-c:a",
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

std::string CheckLoudnessOptions(const std::string& AOptions) {
  const TAudioOptions o = ReadAudioOptions(AOptions);
  if (o.copied && !o.dropped) return "Loudness normalisation needs the audio decoded: it cannot go with -c:a copy";
  if (o.complex)
    return "Loudness normalisation cannot go with -filter_complex: its audio filters are applied with -af";
  return std::string();
}

bool LoudnessOutputOptions(const std::string& AOptions, const TLoudnessTarget& ATarget,
                           const TLoudnessMeasure& AMeasure, std::string& AResult, std::string& AError) {
  AError = CheckLoudnessOptions(AOptions);
  if (!AError.empty()) return false;
  TAudioOptions o = ReadAudioOptions(AOptions);
  if (!AMeasure.HasAudio) {
    AResult = AOptions;
    return true;
  }
  const int rate = o.sample_rate > 0 ? o.sample_rate : AMeasure.SampleRate;
  std::string chain = "loudnorm=I=" + Number(ATarget.Integrated) + ":TP=" + Number(ATarget.TruePeak) +
                      ":LRA=" + Number(ATarget.Range) + ":measured_I=" + Number(AMeasure.Integrated) +
                      ":measured_TP=" + Number(std::clamp(AMeasure.TruePeak, -99.0, 99.0)) +
                      ":measured_LRA=" + Number(RangeForLoudnorm(AMeasure.Range)) +
                      ":measured_thresh=" + Number(std::clamp(AMeasure.Threshold, -99.0, 0.0)) +
                      ":offset=0.00:linear=true:print_format=none";
  // The format filter makes the graph resample (a resampler given only the
  // rate cannot tell loudnorm's channel layout from the encoder's).
  if (rate > 0) chain += ",aformat=sample_rates=" + std::to_string(rate);
  const std::string ahead = FiltersAhead(o);
  if (!ahead.empty()) chain = ahead + "," + chain;
  if (o.filters >= 0)
    o.tokens[o.filters] = chain;
  else
    o.tokens.insert(o.tokens.end(), {"-af", chain});
  AResult = JoinTokens(o.tokens);
  return true;
}

std::string LoudnessReport(const std::string& AFileName, const TLoudnessTarget& ATarget,
                           const TLoudnessMeasure& AMeasure) {
  if (!AMeasure.HasAudio)
    return Format("%s: no loudness normalisation, %s; converted unchanged", AFileName, AMeasure.NoAudioReason);
  std::string text = Format(
      "%s: integrated loudness %.1f LUFS, true peak %.1f dBTP, loudness range %.1f LU, threshold %.1f LUFS; ",
      AFileName, AMeasure.Integrated, AMeasure.TruePeak, AMeasure.Range, AMeasure.Threshold);
  const TLinearGain gain = LinearGain(ATarget, AMeasure);
  if (gain.dynamic_reason.empty())
    text += Format("gain %+.1f dB to %.1f LUFS", gain.gain, ATarget.Integrated);
  else
    text += Format("dynamic normalisation to %.1f LUFS (%s)", ATarget.Integrated, gain.dynamic_reason);
  return text;
}

}  // namespace mevolt
