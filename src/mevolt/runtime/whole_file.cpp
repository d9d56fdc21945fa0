/*
 * Writes a file under a temporary name that is unique per host and process, optionally syncs it,
 * closes it and renames it over the target. Any failure returns the system's error text and
 * removes the temporary file.
 */
#include "mevolt/runtime/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mevolt {

namespace {

std::string HostName() {
  char name[256] = {};
  // One byte is kept back and the buffer is zero-filled, so a truncated host name still ends
  // terminated.
  gethostname(name, sizeof(name) - 1);
  return name;
}

}  // namespace

std::string WriteWholeFile(const std::string& AFileName, const std::string& AText, bool ASync) {
  const std::string temporary = AFileName + "." + HostName() + "." + std::to_string(getpid()) + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  size_t done = 0;
  while (ok && done < AText.size()) {
    // write may store fewer bytes than asked, so the loop continues from the offset reached. A
    // zero or negative return ends the loop as a failure.
    const ssize_t n = write(fd, AText.data() + done, AText.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The content is on the disk before the name says it is there.
  ok = ok && (!ASync || fsync(fd) == 0);
  if (fd >= 0) ok = close(fd) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), AFileName.c_str()) == 0;
  if (ok) return std::string();
  const std::string reason = std::strerror(errno ? errno : EIO);
  std::remove(temporary.c_str());
  return reason;
}

}  // namespace mevolt
