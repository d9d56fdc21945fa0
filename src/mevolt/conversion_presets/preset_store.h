// The conversion presets a program offers: the built-in ones (the files of
// share/quorvane/presets, or of a presets folder beside the program), the
// user's own (in the user's configuration folder), and files the caller adds
// for one run (mevolt-convert --preset-file).
//
// The user's presets are files of the same JSON as the built-in ones, one
// preset each, written whole under a temporary name and then renamed, so
// that a file with its final name is always complete. A file that cannot
// be read (damaged, of a later version, with a field this version does not
// know) is left out whole and listed in Problems().
//
// Threads: a store is used by one thread at a time (the window's main
// thread, the tool's main function).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "mevolt/conversion_presets/conversion_preset.h"

namespace mevolt {

// The built-in presets: "presets" beside the program, else in the installed
// data folder.
std::filesystem::path BuiltInPresetFolder();
// The user's presets: $XDG_CONFIG_HOME/quorvane/presets, or
// ~/.config/quorvane/presets when that is not set.
std::filesystem::path UserPresetFolder();

class TConversionPresetStore {
 public:
  // Reads both folders (a missing folder holds no preset).
  explicit TConversionPresetStore(std::filesystem::path ABuiltInFolder = BuiltInPresetFolder(),
                                  std::filesystem::path AUserFolder = UserPresetFolder());

  // The built-in presets in their files' order, then the user's by name,
  // then the added files' in the order they were added.
  const std::vector<TConversionPreset>& Presets() const { return FPresets; }
  // The files left out while reading the folders, each a message naming the
  // file and the field at fault.
  const std::vector<std::string>& Problems() const { return FProblems; }
  // The preset of that name (letter case aside); null when there is none.
  const TConversionPreset* Find(const std::string& AName) const;
  // The names close to a mistyped one, closest first (at most five).
  std::vector<std::string> NearNames(const std::string& AName) const;

  // The operations below return false and leave the reason in LastErrMsg()
  // when they fail; a failed one changes no file and no preset.

  // Adds the preset of a file for as long as the store lives.
  bool AddFile(const std::string& AFileName);
  // Saves a preset of the user's: a new one, or, with AReplace, in place of
  // the user's preset of the same name. A built-in preset's name is refused.
  bool Save(const TConversionPreset& APreset, bool AReplace = false);
  bool Rename(const std::string& AName, const std::string& ANewName);
  bool Remove(const std::string& AName);
  // Takes the preset of a file (one exported, or handed over) into the
  // user's presets; with AReplace it replaces the user's preset of its name.
  bool Import(const std::string& AFileName, bool AReplace = false);
  // Writes a preset (any, built-in ones too) to a file of the caller's choice.
  bool Export(const std::string& AName, const std::string& AFileName);

  const std::string& LastErrMsg() const { return FLastErrMsg; }

 private:
  std::filesystem::path FBuiltInFolder;
  std::filesystem::path FUserFolder;
  std::vector<TConversionPreset> FPresets;
  std::vector<std::string> FProblems;
  std::string FLastErrMsg;

  void ReadFolder(const std::filesystem::path& AFolder, bool ABuiltIn);
  bool Read(const std::string& AFileName, TConversionPreset& APreset);
  bool NameIsFree(const std::string& AName, const TConversionPreset* AReplaced);
  TConversionPreset* UserPreset(const std::string& AName);
  std::filesystem::path NewUserFile(const std::string& AName) const;
  // Writes a preset as the user's, in AFile; the preset notes where it is.
  bool WriteUserFile(TConversionPreset& APreset, const std::filesystem::path& AFile);
  // Keeps a written preset, in place of AReplaced when given.
  void Keep(TConversionPreset APreset, TConversionPreset* AReplaced);
  void SortUserPresets();
  bool Fail(const std::string& AMessage);
};

}  // namespace mevolt
