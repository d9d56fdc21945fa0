/*
 * Finds the executable's folder through the /proc link, and looks up program files beside it or in
 * the installed data folder.
 */
#include "mevolt/runtime/program_files.h"

namespace fs = std::filesystem;

namespace mevolt {

fs::path ProgramFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the current folder is used instead.
  return ec ? fs::current_path() : exe.parent_path();
}

fs::path ProgramFilePath(const std::string& AName, const fs::path& AProgramFolder) {
  std::error_code ec;
  const fs::path beside = AProgramFolder / AName;
  if (fs::exists(beside, ec)) return beside;
  const fs::path installed = AProgramFolder.parent_path() / "share" / "quorvane" / AName;
  if (fs::exists(installed, ec)) return installed;
  return beside;
}

}  // namespace mevolt
