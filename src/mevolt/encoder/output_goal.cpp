/*
 * Reads, checks and writes back the goal a task's output is held to (a size limit, a quality
 * target, a request to verify) and formats the texts that messages and progress show for it. The
 * goal comes from an output record's fields, then from goal words inside its option text, which
 * TakeGoalWords removes before the rest of the text goes on. GoalWords writes the words back in a
 * form TakeGoalWords reads again, and QualityTargetText does the same for ParseQualityTarget. Each
 * parser leaves a sentence in AError on failure.
 */
#include "mevolt/encoder/output_goal.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "mevolt/encoder/encoder_events.h"
#include "mevolt/encoder/size_target.h"
#include "mevolt/encoder/task_options.h"
#include "mevolt/options/ff_options.h"
#include "mevolt/runtime/format.h"

namespace mevolt {

namespace {

std::string Lower(std::string AText) {
  std::transform(AText.begin(), AText.end(), AText.begin(), [](unsigned char c) { return std::tolower(c); });
  return AText;
}

// Cuts blanks and tabs at both ends: " a b\t" gives "a b"; a text of only blanks gives an empty
// text.
std::string Trimmed(const std::string& AText) {
  const size_t first = AText.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return AText.substr(first, AText.find_last_not_of(" \t") - first + 1);
}

// A number that is the whole text; false otherwise.
bool WholeNumber(const std::string& AText, double& AValue) {
  if (AText.empty()) return false;
  char* end = nullptr;
  AValue = std::strtod(AText.c_str(), &end);
  // The number must use all of the text and be finite: "0.98" passes, "0.98x", "inf" and "nan" do
  // not.
  return end && *end == 0 && std::isfinite(AValue);
}

constexpr const char* kSizeWord = "-maxsize";
constexpr const char* kQualityWord = "-targetquality";
constexpr const char* kVerifyWord = "-verifyquality";

}  // namespace

const std::vector<TNamedQuality>& NamedQualities() {
  // SSIM values; bench/README.md has what they cost and give on the clips.
  static const std::vector<TNamedQuality> names = {
      {"good", 0.960},
      {"high", 0.980},
      {"visually-lossless", 0.990},
  };
  return names;
}

bool ParseQualityTarget(const std::string& AText, TQualityTarget& ATarget, std::string& AError) {
  // The text is trimmed and lowered first, so " SSIM:0.98 " and "High" are read.
  const std::string text = Lower(Trimmed(AText));
  for (const TNamedQuality& named : NamedQualities())
    if (text == named.Name) {
      ATarget = {qmSsim, named.Ssim, named.Name};
      return true;
    }
  const size_t colon = text.find(':');
  const std::string metric = colon == std::string::npos ? std::string() : text.substr(0, colon);
  double value = 0;
  const bool number = colon != std::string::npos && WholeNumber(text.substr(colon + 1), value);
  if (metric == "ssim" && number && value > 0 && value < 1) {
    ATarget = {qmSsim, value, ""};
    return true;
  }
  if (metric == "psnr" && number && value >= 10 && value <= 100) {
    ATarget = {qmPsnr, value, ""};
    return true;
  }
  // The five characters cut off are the "ssim:" or "psnr:" prefix, which leaves the value that was
  // given. A metric without a readable number falls through to the general sentence, which quotes
  // the text as given.
  if (metric == "ssim" && number)
    AError = Format("the SSIM target %s is out of range: it is above 0 and below 1, such as ssim:0.98", text.substr(5));
  else if (metric == "psnr" && number)
    AError = Format("the PSNR target %s is out of range: 10 to 100 dB, such as psnr:42", text.substr(5));
  else
    AError = Format("\"%s\" is no quality target: give ssim:VALUE (such as ssim:0.98), psnr:DB (such as psnr:42), "
                    "good, high or visually-lossless",
                    AText);
  return false;
}

std::string QualityTargetText(const TQualityTarget& ATarget) {
  if (!ATarget.Given()) return std::string();
  if (!ATarget.Name.empty()) return ATarget.Name;
  // %.6g writes 0.98 as "ssim:0.98", which ParseQualityTarget reads back.
  return ATarget.Metric == qmSsim ? Format("ssim:%.6g", ATarget.Value) : Format("psnr:%.6g", ATarget.Value);
}

std::string ScoreText(TQualityMetric AMetric, double AScore) {
  return AMetric == qmPsnr ? Format("PSNR %.2f dB", AScore) : Format("SSIM %.4f", AScore);
}

bool ParseSize(const std::string& AText, int64_t& ABytes, std::string& AError) {
  const std::string text = Trimmed(AText);
  char* end = nullptr;
  // strtod stops where the number ends, and the rest, trimmed and lowered, must be a unit of the
  // table: in "8 MiB" the rest is "mib".
  const double number = std::strtod(text.c_str(), &end);
  std::string unit = Lower(Trimmed(end ? std::string(end) : std::string()));
  static const struct {
    const char* name;
    double factor;
  } kUnits[] = {{"", 1},         {"b", 1},           {"k", 1e3},         {"kb", 1e3},
                {"kib", 1024.0}, {"m", 1e6},         {"mb", 1e6},        {"mib", 1048576.0},
                {"g", 1e9},      {"gb", 1e9},        {"gib", 1073741824.0}, {"t", 1e12},
                {"tb", 1e12},    {"tib", 1099511627776.0}};
  const auto unit_row = std::find_if(std::begin(kUnits), std::end(kUnits),
                                     [&unit](const auto& ARow) { return unit == ARow.name; });
  // end equal to the start means no number was read at all, so "M" alone is refused.
  if (end == text.c_str() || unit_row == std::end(kUnits) || !std::isfinite(number)) {
    AError = Format("\"%s\" is no size: give a number of bytes or one with a unit, such as 25M, 8MiB or 4.7G", AText);
    return false;
  }
  const double bytes = number * unit_row->factor;
  // The negated comparison also refuses NaN; the upper bound keeps the cast within int64_t. "25M"
  // gives 25000000, "8MiB" 8388608, and "0.5" is refused.
  if (!(bytes >= 1) || bytes > 9.0e18) {
    AError = Format("the size \"%s\" is out of range: it is at least one byte", AText);
    return false;
  }
  // Fractions of a byte are dropped: "2.5" gives 2, and "1.5k" gives 1500.
  ABytes = static_cast<int64_t>(std::floor(bytes));
  return true;
}

std::string ByteSizeText(int64_t ABytes) {
  const double bytes = static_cast<double>(ABytes);
  // With powers of 1000, 24600000 reads "24.6 MB", 812000 "812 KB" and 999 "999 bytes".
  if (bytes >= 1e9) return Format("%.2f GB", bytes / 1e9);
  if (bytes >= 1e6) return Format("%.1f MB", bytes / 1e6);
  if (bytes >= 1e3) return Format("%.0f KB", bytes / 1e3);
  return Format("%d bytes", ABytes);
}

std::string JoinOptionWords(const std::vector<std::string>& AWords) {
  std::string text;
  for (const std::string& word : AWords) {
    // An empty word, or one holding a blank, tab, quote or backslash, is quoted so that splitting
    // the text again gives the same word.
    const bool plain = !word.empty() && word.find_first_of(" \t\"\\") == std::string::npos;
    text += (text.empty() ? "" : " ") + (plain ? word : QuotedOptionToken(word));
  }
  return text;
}

bool TakeGoalWords(std::string& AOptions, TOutputGoal& AGoal, std::string& AError) {
  const std::string lower = Lower(AOptions);
  // A text with none of the words anywhere, in any case, is kept exactly as it is rather than
  // split and joined again.
  if (lower.find(kSizeWord) == std::string::npos && lower.find(kQualityWord) == std::string::npos &&
      lower.find(kVerifyWord) == std::string::npos)
    return true;
  std::vector<std::string> words = SplitOptionString(AOptions);
  std::vector<std::string> rest;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string word = Lower(words[i]);
    // -VerifyQuality takes no value; the other two words take the next word as theirs.
    if (word == kVerifyWord) {
      AGoal.Verify = true;
      continue;
    }
    if (word != kSizeWord && word != kQualityWord) {
      rest.push_back(words[i]);
      continue;
    }
    if (i + 1 >= words.size()) {
      AError = Format("%s needs a value", words[i]);
      return false;
    }
    const std::string& value = words[++i];
    // A word given twice keeps its last value. After a failure AOptions is left unchanged, though
    // AGoal may already hold earlier values.
    if (word == kSizeWord ? !ParseSize(value, AGoal.MaxSize, AError) : !ParseQualityTarget(value, AGoal.Quality, AError))
      return false;
  }
  AOptions = JoinOptionWords(rest);
  return true;
}

std::string GoalWords(const TOutputGoal& AGoal) {
  std::vector<std::string> words;
  // The size is written as a plain byte count, so it reads back to the same number.
  if (AGoal.MaxSize > 0) words.insert(words.end(), {"-MaxSize", std::to_string(AGoal.MaxSize)});
  if (AGoal.Quality.Given()) words.insert(words.end(), {"-TargetQuality", QualityTargetText(AGoal.Quality)});
  if (AGoal.Verify) words.push_back("-VerifyQuality");
  return JoinOptionWords(words);
}

bool GoalOfOutput(const TOutputOptions& AOptions, TOutputGoal& AGoal, std::string& AOptionsText, std::string& AError) {
  AGoal = TOutputGoal();
  // The record's fields are set first; words in its option text then replace them.
  AGoal.MaxSize = AOptions.MaxSize;
  AGoal.Verify = AOptions.VerifyQuality;
  if (!AOptions.TargetQuality.empty() && !ParseQualityTarget(AOptions.TargetQuality, AGoal.Quality, AError))
    return false;
  if (AOptions.MaxSize < 0) {
    AError = "the size limit must be above 0";
    return false;
  }
  AOptionsText = AOptions.Options;
  return TakeGoalWords(AOptionsText, AGoal, AError);
}

std::string GoalProgressText(const TProgressInfo& AInfo) {
  std::string text;
  switch (AInfo.Stage) {
    case gsNone:
      return text;
    case gsMeasuring:
      text = "measuring";
      break;
    case gsSampling:
      text = "encoding samples";
      break;
    case gsFirstPass:
      text = "first pass";
      break;
    case gsEncoding:
      // The pass number is shown only from the second encode on: pass 2 reads "encode 2 of at most
      // N".
      text = AInfo.Pass > 1 ? Format("encode %d of at most %d", AInfo.Pass, kMostEncodes) : "encoding";
      break;
    case gsVerifying:
      text = "scoring the output";
      break;
  }
  // The current size against the limit is appended only while encoding under a size limit.
  if (AInfo.SizeLimit > 0 && AInfo.Stage == gsEncoding)
    text += Format(", %s of %s", ByteSizeText(AInfo.CurrentSize), ByteSizeText(AInfo.SizeLimit));
  return text;
}

}  // namespace mevolt
