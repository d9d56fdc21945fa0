// One meaning of "finished" for every client of the encoder component: a
// task that finished is whole, or finished with errors when its output lacks
// parts of its inputs. The component judges each ending once, as it ends;
// the window and the tools show the same verdict.
#pragma once

#include <cstdint>
#include <string>

#include "mevolt/encoder/encoder_events.h"

namespace mevolt {

// Whether an output that reached AReached is much shorter than the AExpected
// its inputs declare (microseconds): a tenth of it and more than a fifth of
// a second missing. False when either is unknown (negative).
bool OutputCutShort(int64_t AReached, int64_t AExpected);

// Sets AInfo.FinishedWithErrors from its other fields: a finished task whose
// decoders refused parts of the inputs, or whose output is cut short.
void JudgeEnding(TTerminateInfo& AInfo);

// Why a task finished with errors, as one sentence for a log or a terminal
// ("the output lasts 0.8 s of the 8.3 s its input declares: the input is
// damaged or cut short"); empty for any other ending.
std::string WithErrorsReason(const TTerminateInfo& AInfo);

}  // namespace mevolt
