// The pieces of the progress status line and of the -progress block that
// depend on values which may be unknown. Private to the engine.
#pragma once

#include <cstdint>
#include <string>

namespace mevolt {

// The output time before any stream has an end time.
constexpr int64_t kUnknownProgressTime = INT64_MIN + 1;

// "hh:mm:ss.mmm" (a leading "-" when negative); "N/A" when unknown.
std::string StatusTimeText(int64_t APts);
// "hh:mm:ss.uuuuuu" for the -progress block; "N/A" when unknown.
std::string ProgressBlockTimeText(int64_t APts);
// Average kbit/s of ATotalSize bytes over APts us; -1 when either is unknown
// or the time is not positive.
double ProgressBitRate(int64_t ATotalSize, int64_t APts);
// Output time per elapsed time; -1 when unknown.
double ProgressSpeed(int64_t APts, double AElapsedSeconds);

}  // namespace mevolt
