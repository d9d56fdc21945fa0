// Whether a folder lies on an optical disc, where nothing can be written.
//
// The answer comes from the system's mount table: the mount whose mount point
// is the longest one containing the folder decides. A mount counts as an
// optical disc when its file system is iso9660 or udf, or its source is a
// /dev/sr device. The table text is given by the caller, so that any table
// can be examined; ReadMountTable gives this process's own.
#pragma once

#include <string>
#include <vector>

namespace quorvane {

struct TMountEntry {
  std::string Source;      // "/dev/sr0"
  std::string MountPoint;  // "/media/cdrom"
  std::string Type;        // "iso9660"
};

// The entries of a table in the format of /proc/self/mountinfo or of
// /proc/mounts, in table order. Lines of neither format are skipped; the
// octal escapes of blanks and other characters are undone.
std::vector<TMountEntry> ParseMountTable(const std::string& ATable);

// The text of /proc/self/mountinfo, or of /proc/mounts when that cannot be
// read; empty when neither can.
std::string ReadMountTable();

// Whether AFolder lies on an optical disc according to the table. A folder
// that does not exist is judged by the mount of its path as written; a
// relative one is taken from the current folder.
bool IsOnOpticalDisc(const std::string& AFolder, const std::string& ATable);

}  // namespace quorvane
