/*
 * Turns option value texts into integers, floats, doubles and microsecond times. TryParseInt64
 * handles the sign and the "$" or "0x" prefix itself, reads the digits as an unsigned magnitude
 * with std::from_chars and checks the magnitude against the int64 limits. TryParseInt32 narrows
 * its result. Each Parse*Value wrapper turns a failed parse into an FFmpegException that names the
 * option and the text.
 */
#include "mevolt/options/value_parsers.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/format.h"
#include "mevolt/runtime/lav.h"

namespace mevolt {

bool TryParseInt64(const std::string& AText, int64_t& AResult) {
  const char* p = AText.data();
  const char* end = p + AText.size();
  bool negative = false;
  // The sign is taken here because from_chars into an unsigned value accepts neither "-" nor "+".
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  int base = 10;
  if (p < end && *p == '$') {
    base = 16;
    ++p;
  } else if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  // This rejects an empty text, a bare sign or prefix, and a second sign as in "--5" or "$-1".
  if (p == end || *p == '-' || *p == '+') return false;
  uint64_t magnitude = 0;
  auto [stop, ec] = std::from_chars(p, end, magnitude, base);
  if (ec != std::errc() || stop != end) return false;
  // The negative limit is 2^63, so "-9223372036854775808" fits. 0 - magnitude wraps to that bit
  // pattern, and the cast gives INT64_MIN.
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  if (magnitude > limit) return false;
  AResult = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool TryParseInt32(const std::string& AText, int32_t& AResult) {
  int64_t v = 0;
  if (!TryParseInt64(AText, v) || v < INT32_MIN || v > INT32_MAX) return false;
  AResult = static_cast<int32_t>(v);
  return true;
}

bool TryParseDouble(const std::string& AText, double& AResult) {
  const char* p = AText.data();
  const char* end = p + AText.size();
  // from_chars rejects a leading "+", so it is skipped. A lone "+" then fails on the empty rest.
  if (p < end && *p == '+') ++p;
  if (p == end) return false;
  auto [stop, ec] = std::from_chars(p, end, AResult, std::chars_format::general);
  return ec == std::errc() && stop == end;
}

int32_t ParseIntValue(const std::string& AName, const std::string& AText) {
  int32_t v = 0;
  if (!TryParseInt32(AText, v))
    throw FFmpegException(Format("Expected integer for \"%s\" but found \"%s\"", AName, AText));
  return v;
}

int64_t ParseInt64Value(const std::string& AName, const std::string& AText) {
  int64_t v = 0;
  if (!TryParseInt64(AText, v))
    throw FFmpegException(Format("Expected int64 for \"%s\" but found \"%s\"", AName, AText));
  return v;
}

float ParseFloatValue(const std::string& AName, const std::string& AText) {
  double v = 0;
  // A finite value beyond float range, such as "1e39", is rejected rather than narrowed to
  // infinity. An "inf" text fails the same check.
  if (!TryParseDouble(AText, v) || std::fabs(v) > std::numeric_limits<float>::max())
    throw FFmpegException(Format("Expected float for \"%s\" but found \"%s\"", AName, AText));
  return static_cast<float>(v);
}

double ParseDoubleValue(const std::string& AName, const std::string& AText) {
  double v = 0;
  if (!TryParseDouble(AText, v))
    throw FFmpegException(Format("Expected double for \"%s\" but found \"%s\"", AName, AText));
  return v;
}

int64_t ParseTimeValue(const std::string& AName, const std::string& AText, bool AIsDuration) {
  int64_t us = 0;
  // The flag 1 makes av_parse_time read a duration and 0 a date. A negative return means the text
  // did not parse.
  if (lav::av_parse_time(&us, AText.c_str(), AIsDuration ? 1 : 0) < 0)
    throw FFmpegException(Format("Invalid %s specification for \"%s\": \"%s\"", AIsDuration ? "duration" : "date",
                                 AName, AText));
  return us;
}

}  // namespace mevolt
