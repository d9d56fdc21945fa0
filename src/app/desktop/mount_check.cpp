#include "app/desktop/mount_check.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quorvane {
namespace {

std::vector<std::string> Fields(const std::string& ALine) {
  std::vector<std::string> fields;
  std::istringstream stream(ALine);
  std::string field;
  while (stream >> field) fields.push_back(field);
  return fields;
}

// The kernel writes blanks, tabs, line feeds and backslashes of mount points
// as a backslash and three octal digits.
std::string Unescaped(const std::string& AText) {
  std::string result;
  for (size_t i = 0; i < AText.size(); ++i) {
    const std::string digits = AText.substr(i + 1, 3);
    if (AText[i] == '\\' && digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
      result += static_cast<char>(std::stoi(digits, nullptr, 8));
      i += 3;
    } else {
      result += AText[i];
    }
  }
  return result;
}

// mountinfo: "id parent major:minor root mountpoint options [optional...] - type source superoptions".
bool ParseMountInfoLine(const std::vector<std::string>& AFields, TMountEntry& AEntry) {
  for (size_t i = 6; i + 2 < AFields.size(); ++i) {
    if (AFields[i] != "-") continue;
    AEntry = {Unescaped(AFields[i + 2]), Unescaped(AFields[4]), AFields[i + 1]};
    return true;
  }
  return false;
}

// mounts: "source mountpoint type options dump pass".
bool ParseMountsLine(const std::vector<std::string>& AFields, TMountEntry& AEntry) {
  if (AFields.size() < 3 || AFields[1].empty() || AFields[1][0] != '/') return false;
  AEntry = {Unescaped(AFields[0]), Unescaped(AFields[1]), AFields[2]};
  return true;
}

std::string ReadFile(const char* AName) {
  std::ifstream file(AName);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The folder as an absolute path without ".", ".." or links where it exists.
std::filesystem::path NormalFolder(const std::string& AFolder) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(AFolder, ec), ec);
  if (ec) path = std::filesystem::absolute(AFolder, ec).lexically_normal();
  return path;
}

// Whether APath is AMountPoint or lies below it, compared by whole path components.
bool LiesBelow(const std::filesystem::path& APath, const std::filesystem::path& AMountPoint) {
  auto path = APath.begin();
  for (const auto& part : AMountPoint) {
    if (part.empty()) continue;  // the empty name a trailing "/" leaves
    if (path == APath.end() || *path != part) return false;
    ++path;
  }
  return true;
}

bool IsOpticalMount(const TMountEntry& AEntry) {
  return AEntry.Type == "iso9660" || AEntry.Type == "udf" || AEntry.Source.rfind("/dev/sr", 0) == 0;
}

}  // namespace

std::vector<TMountEntry> ParseMountTable(const std::string& ATable) {
  std::vector<TMountEntry> entries;
  std::istringstream lines(ATable);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields = Fields(line);
    TMountEntry entry;
    if (ParseMountInfoLine(fields, entry) || ParseMountsLine(fields, entry)) entries.push_back(entry);
  }
  return entries;
}

std::string ReadMountTable() {
  std::string table = ReadFile("/proc/self/mountinfo");
  return table.empty() ? ReadFile("/proc/mounts") : table;
}

bool IsOnOpticalDisc(const std::string& AFolder, const std::string& ATable) {
  if (AFolder.empty()) return false;
  const std::filesystem::path folder = NormalFolder(AFolder);
  const std::vector<TMountEntry> entries = ParseMountTable(ATable);
  const TMountEntry* found = nullptr;
  size_t foundLength = 0;
  // A later mount on the same point hides the earlier one, hence ">=".
  for (const TMountEntry& entry : entries) {
    const std::filesystem::path point = std::filesystem::path(entry.MountPoint).lexically_normal();
    const size_t length = point.string().size();
    if (LiesBelow(folder, point) && (!found || length >= foundLength)) {
      found = &entry;
      foundLength = length;
    }
  }
  return found && IsOpticalMount(*found);
}

}  // namespace quorvane
