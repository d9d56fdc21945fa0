// Small texts of the file information report.
#pragma once

#include <cstdint>
#include <string>

#include "mevolt/runtime/lav.h"

namespace mevolt {

// "1024 Byte", "1.00 KB", "1.00 MB", "1.00 GB".
std::string SizeText(int64_t ABytes);
// "s.micros" of a timestamp ("-" in front when negative); empty for AV_NOPTS_VALUE.
std::string StartText(int64_t ATimestamp, AVRational ATimeBase);
// A rate with its unit: "29.97 fps", "25 fps", "90k tbn", "0.0010 fps".
std::string FpsText(double ARate, const std::string& AUnit);

}  // namespace mevolt
