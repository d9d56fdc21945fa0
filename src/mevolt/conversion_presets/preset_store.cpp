/*
 * Loads conversion presets from the built-in folder, then the user's folder, into one vector,
 * FPresets, and lets the window or command line find, add, save, rename, delete, import and export
 * them. Built-in presets are read first, so a user file that reuses a built-in's name is refused
 * and its message kept in FProblems. Each change writes the user's file before the in-memory list
 * is touched. Every failing method goes through Fail, which keeps the message in FLastErrMsg and
 * returns false.
 */
#include "mevolt/conversion_presets/preset_store.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mevolt/runtime/program_files.h"
#include "mevolt/runtime/whole_file.h"

namespace fs = std::filesystem;

namespace mevolt {

namespace {

constexpr const char* kPresetExtension = ".json";

// Names match without regard to ASCII case, so "HD" and "hd" count as one name everywhere in the
// store.
bool SameName(const std::string& A, const std::string& B) { return strcasecmp(A.c_str(), B.c_str()) == 0; }

// Only ASCII letters are lowered and other bytes pass unchanged, so the result does not depend on
// the locale.
std::string Lower(std::string AText) {
  for (char& c : AText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return AText;
}

// Edits (insert, delete, replace a byte) that turn one name into the other.
size_t EditDistance(const std::string& A, const std::string& B) {
  // Levenshtein distance kept in one row. For "mp3" against "mp4" the last cell ends at 1, the
  // single replaced byte.
  std::vector<size_t> row(B.size() + 1);
  for (size_t j = 0; j <= B.size(); j++) row[j] = j;
  for (size_t i = 1; i <= A.size(); i++) {
    // Holds the previous row's value at j-1, the cell diagonally above, before row[j] is
    // overwritten.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= B.size(); j++) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (A[i - 1] == B[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[B.size()];
}

// A file name for a preset's name: the characters a file name cannot hold,
// and a leading dot that would hide it, become "_".
std::string FileStem(const std::string& AName) {
  std::string stem = AName;
  for (char& c : stem)
    if (c == '/' || c == '\\') c = '_';
  // Only slashes and a leading dot are changed: "a/b" gives "a_b", and ".hd" gives "_hd".
  if (!stem.empty() && stem[0] == '.') stem[0] = '_';
  return stem;
}

// A preset is a few hundred bytes; a file of more than this is no preset
// (a device such as /dev/zero would never end).
constexpr size_t kLargestPresetFile = 1 << 20;

// The file's text, or nothing when it cannot be read; ATooLarge when it
// holds more than a preset file may.
std::optional<std::string> ReadWhole(const std::string& AFileName, bool& ATooLarge) {
  ATooLarge = false;
  std::ifstream in(AFileName, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads one byte more than the limit, so a file of exactly 1 MiB is accepted and any longer one
  // is flagged.
  std::string text(kLargestPresetFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short read sets eof and fail, which is expected; only bad() means the read itself broke.
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));
  ATooLarge = text.size() > kLargestPresetFile;
  return text;
}

}  // namespace

fs::path BuiltInPresetFolder() { return ProgramFilePath("presets"); }

fs::path UserPresetFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // XDG_CONFIG_HOME when it is set and not empty, else HOME/.config, else ./.config.
  const fs::path base = config && *config ? fs::path(config) : fs::path(home ? home : ".") / ".config";
  return base / "quorvane" / "presets";
}

TConversionPresetStore::TConversionPresetStore(fs::path ABuiltInFolder, fs::path AUserFolder)
    : FBuiltInFolder(std::move(ABuiltInFolder)), FUserFolder(std::move(AUserFolder)) {
  // The built-in folder must be read first: NameIsFree keeps whichever preset came first, so
  // built-in presets win any name clash.
  ReadFolder(FBuiltInFolder, true);
  ReadFolder(FUserFolder, false);
  SortUserPresets();
}

void TConversionPresetStore::ReadFolder(const fs::path& AFolder, bool ABuiltIn) {
  std::error_code ec;
  std::vector<fs::path> files;
  // Iteration stops at the first error, so a missing folder adds no presets and no problems.
  for (fs::directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == kPresetExtension && it->path().filename().string()[0] != '.')
      files.push_back(it->path());
  // Path order decides which of two files holding the same name is kept, the same way on every
  // run.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    TConversionPreset preset;
    if (Read(file.string(), preset) && NameIsFree(preset.Name, nullptr)) {
      preset.Origin = ABuiltIn ? poBuiltIn : poUser;
      // A file in the user's folder is filed as the user's, whatever group it names.
      if (!ABuiltIn) preset.Group = pgUser;
      FPresets.push_back(std::move(preset));
    } else {
      // The message is the one left by whichever of Read and NameIsFree failed.
      FProblems.push_back(FLastErrMsg);
    }
  }
}

bool TConversionPresetStore::Read(const std::string& AFileName, TConversionPreset& APreset) {
  std::error_code ec;
  // If exists itself fails, it returns false and the file is reported as missing.
  if (!fs::exists(AFileName, ec)) return Fail(AFileName + ": there is no such file");
  if (fs::is_directory(AFileName, ec)) return Fail(AFileName + ": a folder, not a preset file");
  bool too_large = false;
  std::optional<std::string> text;
  // Reading can throw, for example when allocating the 1 MiB buffer fails; that becomes a refusal
  // instead.
  try {
    text = ReadWhole(AFileName, too_large);
  } catch (const std::exception& e) {
    return Fail(AFileName + ": the file cannot be read: " + e.what());
  }
  if (!text) return Fail(AFileName + ": the file cannot be read");
  if (too_large) return Fail(AFileName + ": not a preset file: it holds more than 1 MB, and a preset a few hundred bytes");
  std::string message;
  if (!ParseConversionPreset(*text, AFileName, APreset, message)) return Fail(message);
  return true;
}

bool TConversionPresetStore::NameIsFree(const std::string& AName, const TConversionPreset* AReplaced) {
  for (const TConversionPreset& preset : FPresets) {
    // The preset being replaced or renamed is skipped by address, so it does not clash with its
    // own name.
    if (&preset == AReplaced || !SameName(preset.Name, AName)) continue;
    return Fail("\"" + AName + "\" is the name of " +
                (preset.Origin == poBuiltIn ? std::string("a built-in preset") : "the preset of " + preset.FileName) +
                ": choose another name");
  }
  return true;
}

const TConversionPreset* TConversionPresetStore::Find(const std::string& AName) const {
  for (const TConversionPreset& preset : FPresets)
    if (SameName(preset.Name, AName)) return &preset;
  return nullptr;
}

// Only the user's presets are returned; a built-in preset or an added file of that name gives
// null.
TConversionPreset* TConversionPresetStore::UserPreset(const std::string& AName) {
  for (TConversionPreset& preset : FPresets)
    if (preset.Origin == poUser && SameName(preset.Name, AName)) return &preset;
  return nullptr;
}

std::vector<std::string> TConversionPresetStore::NearNames(const std::string& AName) const {
  const std::string wanted = Lower(AName);
  std::vector<std::pair<size_t, std::string>> near;
  for (const TConversionPreset& preset : FPresets) {
    const std::string name = Lower(preset.Name);
    const size_t distance = EditDistance(wanted, name);
    // A part of the name ("720p") is as good as a close spelling; a name
    // with more after it ("mp3-320") is near too, as far as its spelling is.
    const bool part = wanted.size() >= 3 && name.find(wanted) != std::string::npos;
    // Example: "mp3" is inside "mp3-320" and scores by its edit distance, 4.
    const bool longer = name.size() >= 3 && wanted.find(name) != std::string::npos;
    // The allowed distance grows with length: 2 up to eight characters, 3 for "h264-1080p".
    if (part || longer || distance <= std::max<size_t>(2, wanted.size() / 3))
      near.emplace_back(part ? 0 : distance, preset.Name);
  }
  // Stable, so presets with equal scores keep the store's order. At most five names are returned.
  std::stable_sort(near.begin(), near.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
  std::vector<std::string> names;
  for (size_t i = 0; i < near.size() && i < 5; i++) names.push_back(near[i].second);
  return names;
}

bool TConversionPresetStore::AddFile(const std::string& AFileName) {
  TConversionPreset preset;
  if (!Read(AFileName, preset) || !NameIsFree(preset.Name, nullptr)) return false;
  preset.Origin = poFile;
  FPresets.push_back(std::move(preset));
  return true;
}

fs::path TConversionPresetStore::NewUserFile(const std::string& AName) const {
  const std::string stem = FileStem(AName);
  std::error_code ec;
  fs::path file = FUserFolder / (stem + kPresetExtension);
  // The first free name wins: "HD.json", then "HD-2.json", "HD-3.json", and so on.
  for (int n = 2; fs::exists(file, ec); n++) file = FUserFolder / (stem + "-" + std::to_string(n) + kPresetExtension);
  return file;
}

bool TConversionPresetStore::WriteUserFile(TConversionPreset& APreset, const fs::path& AFile) {
  std::error_code ec;
  // A folder that cannot be made surfaces as WriteWholeFile's reason.
  fs::create_directories(FUserFolder, ec);
  APreset.Group = pgUser;
  APreset.Origin = poUser;
  APreset.FileName = AFile.string();
  const std::string reason = WriteWholeFile(APreset.FileName, ConversionPresetJson(APreset));
  if (!reason.empty()) return Fail(APreset.FileName + ": the preset cannot be saved: " + reason);
  return true;
}

// AReplaced must point into FPresets. It is overwritten in place, and a new preset is appended and
// sorted into the user's range.
void TConversionPresetStore::Keep(TConversionPreset APreset, TConversionPreset* AReplaced) {
  if (AReplaced)
    *AReplaced = std::move(APreset);
  else
    FPresets.push_back(std::move(APreset));
  SortUserPresets();
}

bool TConversionPresetStore::Save(const TConversionPreset& APreset, bool AReplace) {
  if (APreset.Name.empty()) return Fail("A preset needs a name.");
  // What is saved must read back as it is.
  TConversionPreset checked;
  std::string message;
  // The JSON is parsed back before anything touches the disk or the list, so a preset that would
  // not reload is never written.
  if (!ParseConversionPreset(ConversionPresetJson(APreset), APreset.Name, checked, message)) return Fail(message);
  // Only a user preset can be replaced; a name held by a built-in preset or an added file still
  // fails in NameIsFree.
  TConversionPreset* replaced = AReplace ? UserPreset(APreset.Name) : nullptr;
  if (!NameIsFree(APreset.Name, replaced)) return false;
  // Works on a copy, so the caller's preset keeps its own Group, Origin and FileName.
  TConversionPreset saved = APreset;
  // A replacement overwrites the replaced preset's own file; a new preset gets a fresh file name.
  if (!WriteUserFile(saved, replaced ? fs::path(replaced->FileName) : NewUserFile(APreset.Name))) return false;
  Keep(std::move(saved), replaced);
  return true;
}

bool TConversionPresetStore::Rename(const std::string& AName, const std::string& ANewName) {
  TConversionPreset* preset = UserPreset(AName);
  if (!preset) return Fail("There is no preset of the user's called \"" + AName + "\".");
  if (ANewName.empty()) return Fail("A preset needs a name.");
  if (!NameIsFree(ANewName, preset)) return false;
  TConversionPreset renamed = *preset;
  renamed.Name = ANewName;
  const fs::path old_file = preset->FileName;
  // Names with the same stem rewrite the same file: renaming "a/b" to "a\b" keeps "a_b.json".
  const fs::path new_file = FileStem(AName) == FileStem(ANewName) ? old_file : NewUserFile(ANewName);
  // The new file is whole before the old one goes.
  if (!WriteUserFile(renamed, new_file)) return false;
  std::error_code ec;
  // A failure to remove the old file is ignored once the new one is written.
  if (new_file != old_file) fs::remove(old_file, ec);
  *preset = std::move(renamed);
  SortUserPresets();
  return true;
}

bool TConversionPresetStore::Remove(const std::string& AName) {
  TConversionPreset* preset = UserPreset(AName);
  if (!preset) return Fail("There is no preset of the user's called \"" + AName + "\".");
  std::error_code ec;
  // fs::remove returns false with no error when the file is already gone, and that still counts as
  // deleted.
  if (!fs::remove(preset->FileName, ec) && ec) return Fail(preset->FileName + ": the preset cannot be deleted: " + ec.message());
  // Turns the pointer back into an index to erase that element.
  FPresets.erase(FPresets.begin() + (preset - FPresets.data()));
  return true;
}

bool TConversionPresetStore::Import(const std::string& AFileName, bool AReplace) {
  TConversionPreset preset;
  if (!Read(AFileName, preset)) return false;
  TConversionPreset* replaced = AReplace ? UserPreset(preset.Name) : nullptr;
  // NameIsFree's message does not name the imported file, so the file name is put in front.
  if (!NameIsFree(preset.Name, replaced)) return Fail(AFileName + ": " + FLastErrMsg);
  if (!WriteUserFile(preset, replaced ? fs::path(replaced->FileName) : NewUserFile(preset.Name))) return false;
  Keep(std::move(preset), replaced);
  return true;
}

// Any preset can be exported, built-in ones included; the JSON leaves out FileName and Origin.
bool TConversionPresetStore::Export(const std::string& AName, const std::string& AFileName) {
  const TConversionPreset* preset = Find(AName);
  if (!preset) return Fail("There is no preset called \"" + AName + "\".");
  const std::string reason = WriteWholeFile(AFileName, ConversionPresetJson(*preset));
  if (!reason.empty()) return Fail(AFileName + ": the preset cannot be exported: " + reason);
  return true;
}

void TConversionPresetStore::SortUserPresets() {
  // The built-in presets stay first and in their order; the added files last.
  auto first = std::find_if(FPresets.begin(), FPresets.end(),
                            [](const TConversionPreset& P) { return P.Origin != poBuiltIn; });
  auto last = std::find_if(first, FPresets.end(), [](const TConversionPreset& P) { return P.Origin != poUser; });
  // A stable sort by case-insensitive name, so names equal but for case keep their order.
  std::stable_sort(first, last, [](const TConversionPreset& A, const TConversionPreset& B) {
    return strcasecmp(A.Name.c_str(), B.Name.c_str()) < 0;
  });
}

// Returns false so that callers can fail in one statement; the message stays until the next
// failure.
bool TConversionPresetStore::Fail(const std::string& AMessage) {
  FLastErrMsg = AMessage;
  return false;
}

}  // namespace mevolt
