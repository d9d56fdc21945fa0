// Parsers of option values. A text that does not fit raises FFmpegException
// with a message naming the option and the text; the operation that started
// the parsing reports it.
#pragma once

#include <cstdint>
#include <string>

namespace mevolt {

// Decimal, or hexadecimal written with "$" or "0x"; an optional sign first.
int32_t ParseIntValue(const std::string& AName, const std::string& AText);
int64_t ParseInt64Value(const std::string& AName, const std::string& AText);
// Decimal floating point with "." as the decimal separator.
float ParseFloatValue(const std::string& AName, const std::string& AText);
double ParseDoubleValue(const std::string& AName, const std::string& AText);
// A time ("[-][HH:]MM:SS[.m...]" or seconds) or, when AIsDuration is false, a
// date; the result in microseconds.
int64_t ParseTimeValue(const std::string& AName, const std::string& AText, bool AIsDuration);

// The integer of a whole text, or false when the text is not an integer that
// fits into AResult's width.
bool TryParseInt64(const std::string& AText, int64_t& AResult);
bool TryParseInt32(const std::string& AText, int32_t& AResult);
bool TryParseDouble(const std::string& AText, double& AResult);

}  // namespace mevolt
