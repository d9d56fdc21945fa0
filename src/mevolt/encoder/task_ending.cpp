#include "mevolt/encoder/task_ending.h"

#include "mevolt/runtime/format.h"

namespace mevolt {

namespace {

// Below this much missing, an output is whole: the last picture's or audio
// frame's length and an encoder's padding make a few hundredths of a second.
constexpr int64_t kMissingAtLeast = 200000;

}  // namespace

bool OutputCutShort(int64_t AReached, int64_t AExpected) {
  if (AReached < 0 || AExpected <= 0) return false;
  const int64_t missing = AExpected - AReached;
  return missing > kMissingAtLeast && missing * 10 >= AExpected;
}

void JudgeEnding(TTerminateInfo& AInfo) {
  AInfo.FinishedWithErrors =
      AInfo.Finished && (AInfo.DecodeErrors > 0 || OutputCutShort(AInfo.OutputDuration, AInfo.ExpectedDuration));
}

std::string WithErrorsReason(const TTerminateInfo& AInfo) {
  if (!AInfo.FinishedWithErrors) return "";
  if (OutputCutShort(AInfo.OutputDuration, AInfo.ExpectedDuration))
    return Format("the output lasts %.1f s of the %.1f s its input declares: the input is damaged or cut short",
                  AInfo.OutputDuration / 1e6, AInfo.ExpectedDuration / 1e6);
  if (AInfo.DecodeErrors > 0)
    return Format("%d packets or pictures of the input could not be decoded: the input is damaged or cut short, and "
                  "the output lacks those parts",
                  AInfo.DecodeErrors);
  return "parts of the input could not be read: the input is damaged or cut short, and the output lacks them";
}

}  // namespace mevolt
