// Small routines shared by the option layer, the engine and the decoder
// component: error texts, file names for the libraries, times and time zones,
// codec names, rotation and the library log. All of them are safe to call
// from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "mevolt/runtime/lav.h"

namespace mevolt {

// The text of an error code: the library's own codes and the C runtime's error
// numbers; "Error number %d occurred" for anything else. With a non-empty
// prefix the result is prefix + ": " + text.
std::string ErrorToText(const std::string& APrefix, int ACode);
inline std::string ErrorToText(int ACode) { return ErrorToText(std::string(), ACode); }

// File names travel to the libraries as UTF-8. The result is a fresh string:
// there is no shared buffer and no length limit.
std::string FileNameToLib(const std::string& AName);
// The reverse of FileNameToLib.
std::string LibStringToText(const char* AText);

// The still-image codec for a file name's extension, AV_CODEC_ID_NONE when
// the extension is none of the known picture extensions.
AVCodecID GuessImageCodec(const std::string& AName);

// "hh:mm:ss.mmm", rounded to the nearest millisecond; "N/A" for AV_NOPTS_VALUE.
std::string MicrosecondsToText(int64_t AMicroseconds);
// A timestamp in ATimeBase written as MicrosecondsToText does.
std::string TimestampToText(int64_t ATimestamp, AVRational ATimeBase);
// Microseconds per frame; 40000 (25 per second) for an unknown rate.
int64_t FrameDurationUs(AVRational ARate);

// "UTC" or "UTC+hh:mm" / "UTC-hh:mm"; "+" east of UTC.
std::string TimeZoneText();
// The local time's offset from UTC, in days.
double LocalTimeOffset();
// A Unix time (seconds) as a local date-time in days since 1899-12-30.
double UnixToLocalDateTime(int64_t ASeconds);

constexpr uint32_t MakeTag(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t(a) | (uint32_t(b) << 8) | (uint32_t(c) << 16) | (uint32_t(d) << 24);
}

// The value of AKey in ADict, or ADefault.
std::string DictValueOr(const AVDictionary* ADict, const char* AKey, const std::string& ADefault);

// The encoder's or decoder's name for a codec id, with the long name as
// "name(long name)" when ALong; without a codec, the descriptor's name or the
// codec tag.
std::string CodecNameText(AVCodecID ACodecId, uint32_t ACodecTag, bool AEncoder, bool ALong);
std::string CodecNameText(const AVCodecParameters* APar, bool AEncoder, bool ALong);
std::string CodecNameText(const AVCodecContext* ACtx, bool AEncoder, bool ALong);

// A number for a filter description with ADecimals digits after the point,
// which the libraries read the "C" way whatever the user's locale says.
std::string FixedText(double AValue, int ADecimals = 6);

std::string MediaTypeText(int AMediaType);
std::string PictTypeText(int APictType);

// Writes a message to the library log (which the logger receives). Does
// nothing while the utility library is not loaded.
void LibLog(int ALevel, const std::string& AText);

// The stream's rotation in degrees from its "rotate" tag or its display
// matrix, reduced to 0..360.
double GetRotation(AVStream* st);

}  // namespace mevolt
