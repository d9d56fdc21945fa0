/*
 * Reads a whole file through the libraries' I/O layer, 1024 bytes at a time, into one string. A
 * failed open or read logs a message and gives no value.
 */
#include "mevolt/runtime/read_file_text.h"

#include "mevolt/runtime/format.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

std::optional<std::string> ReadFileText(const std::string& AFileName) {
  AVIOContext* pb = nullptr;
  if (lav::avio_open(&pb, FileNameToLib(AFileName).c_str(), AVIO_FLAG_READ) < 0) {
    LibLog(AV_LOG_ERROR, Format("Error opening file %s.\n", AFileName));
    return std::nullopt;
  }
  std::string text;
  unsigned char buf[1024];
  int n;
  while ((n = lav::avio_read(pb, buf, sizeof(buf))) > 0) text.append(reinterpret_cast<char*>(buf), n);
  lav::avio_closep(&pb);
  // Reaching the end of the file counts as success. The context is closed before this check, so
  // both paths release it.
  if (n < 0 && n != AVERROR_EOF) {
    LibLog(AV_LOG_ERROR, Format("Error reading file %s.\n", AFileName));
    return std::nullopt;
  }
  return text;
}

}  // namespace mevolt
