// What a task's output is held to beyond its options: a size limit that the
// finished file never exceeds, and a picture quality the encoder's quality
// scale is searched for. Both are part of the task's description: the
// record's fields (TOutputOptions::MaxSize, TargetQuality, VerifyQuality), or
// words of its option text, which every client that carries option texts
// (presets, batch-file lines, the folder modes, the window's saved lists)
// carries with it:
//
//   -MaxSize 25M            at most 25 000 000 bytes
//   -TargetQuality ssim:0.98   (or psnr:42, good, high, visually-lossless)
//   -VerifyQuality          measure the finished output against the source
//
// The encoder component takes the words out of the text before the engine
// reads it (TakeGoalWords), and a task with a goal runs its passes when it is
// its turn to run (goal_run.h): the planning, the encodes, the check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mevolt {

// How the likeness of the output's pictures to the source's is scored.
enum TQualityMetric {
  qmNone,
  qmSsim,  // mean structural similarity, 0 to 1
  qmPsnr,  // peak signal-to-noise ratio of the mean squared error, dB
};

struct TQualityTarget {
  TQualityMetric Metric = qmNone;
  double Value = 0;  // SSIM (0..1) or dB
  // The name it was given by ("high"), empty for a number.
  std::string Name;
  bool Given() const { return Metric != qmNone; }
};

// The named targets and what they stand for, measured on the bench's clips
// (bench/README.md): "good" is an output most people take for the source on
// a phone or a laptop, "high" one that holds up on a large screen, and
// "visually-lossless" one that a side-by-side look cannot tell apart.
struct TNamedQuality {
  const char* Name;
  double Ssim;
};
const std::vector<TNamedQuality>& NamedQualities();

// Reads "ssim:0.98", "psnr:42" or a name; false with a sentence saying what
// is accepted.
bool ParseQualityTarget(const std::string& AText, TQualityTarget& ATarget, std::string& AError);
// "ssim:0.98" or the name; empty for none.
std::string QualityTargetText(const TQualityTarget& ATarget);
// How a score reads in messages: "SSIM 0.9812", "PSNR 42.3 dB".
std::string ScoreText(TQualityMetric AMetric, double AScore);

// Reads a size: a number of bytes, or with a unit, K, M, G or T (also KB,
// MB, ...: powers of 1000) or KiB, MiB, GiB, TiB (powers of 1024), in any
// letter case, with or without a blank before it: "25M", "8MiB", "4.7G".
// False with a sentence when it is none or not above 0.
bool ParseSize(const std::string& AText, int64_t& ABytes, std::string& AError);
// A size as people read it: "24.6 MB", "812 KB", "4.70 GB" (powers of 1000).
std::string ByteSizeText(int64_t ABytes);

struct TOutputGoal {
  int64_t MaxSize = 0;  // bytes; 0: no limit
  TQualityTarget Quality;
  bool Verify = false;  // the finished output is measured against the source
  bool Any() const { return MaxSize > 0 || Quality.Given() || Verify; }
};

// Takes the goal's words out of an option text: AOptions keeps the rest.
// The words are matched in any letter case. False with a sentence for a word
// without its value or a value that is none.
bool TakeGoalWords(std::string& AOptions, TOutputGoal& AGoal, std::string& AError);
// The words of a goal, as TakeGoalWords reads them back: "-MaxSize 25000000".
std::string GoalWords(const TOutputGoal& AGoal);

// The goal of an output record: its fields, then the words of its option
// text over them; AOptionsText receives the text without the words. False
// with a sentence when a word is wrong.
struct TOutputOptions;
bool GoalOfOutput(const TOutputOptions& AOptions, TOutputGoal& AGoal, std::string& AOptionsText, std::string& AError);

// Option texts as lists of words and back, quoted only where a word needs it.
std::string JoinOptionWords(const std::vector<std::string>& AWords);

}  // namespace mevolt
