// Trimming texts, shared by every subsystem.
#pragma once

#include <string>
#include <string_view>

namespace mevolt {

// What Trim takes away unless told otherwise: blank, tab, line feed, carriage
// return, vertical tab and form feed.
inline constexpr std::string_view kWhitespace = " \t\n\r\v\f";

// AText without the characters of ABlanks at its start and end.
inline std::string Trim(std::string_view AText, std::string_view ABlanks = kWhitespace) {
  const size_t first = AText.find_first_not_of(ABlanks);
  if (first == std::string_view::npos) return {};
  return std::string(AText.substr(first, AText.find_last_not_of(ABlanks) - first + 1));
}

}  // namespace mevolt
