// Small routines shared by the opening of inputs and outputs and join mode.
// Private to the engine.
#pragma once

#include <cstdint>
#include <string>

#include "mevolt/engine/engine_opt.h"

namespace mevolt {

// A copy of ADict whose keys lose their stream specifiers ("b:v" -> "b").
AVDictionary* StripSpecifiers(const AVDictionary* ADict);

// The codec and format options of that name (children and fake-object search), or null.
const AVOption* FindCodecOption(const char* AName);
const AVOption* FindFormatOption(const char* AName);

// A codec tag written as a number (base prefixes allowed) or as up to four
// characters, first character lowest.
uint32_t CodecTagFromText(const std::string& AText);

// The last part of a file name found inside a media file, so that writing it
// stays in the current folder; empty when nothing usable is left ("", ".", "..").
std::string SafeAttachmentName(const std::string& AName);

// Closes an output file's I/O when it has one (the run opened it), and
// removes the file when nothing was written into it. The muxer context stays.
void CloseOutputIO(AVFormatContext* oc);

// The name a muxer context writes to, as a path of the local file system, or
// empty when it names no local file.
std::string LocalPathOf(const AVFormatContext* oc);

// "Video", "Audio", "Data", "Subtitle", "Attachment" or "Unknown".
const char* MediaTypeTitle(AVMediaType AType);

}  // namespace mevolt
