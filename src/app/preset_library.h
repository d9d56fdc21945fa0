// The window's conversion presets: one store shared by the main window's
// picker, the option dialog and the preset manager, which tells them when the
// user's presets change.
//
// The store reads the built-in presets (beside the program, else installed)
// and the user's own ($XDG_CONFIG_HOME/quorvane/presets) when the library is
// made; saving, renaming, deleting and importing go through it, so that a
// preset file is written whole or not at all, and a file the store refuses
// (damaged, of a later version, with a field it does not know) is never
// half taken: its message names the file and the field.
//
// Everything here runs on the main (GUI) thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

#include "mevolt/presets.h"

namespace quorvane {

using mevolt::TConversionPreset;

// The language the preset titles and descriptions are shown in: Chinese
// while the window's texts are, English otherwise ("zh" or "en").
std::string PresetLanguage();
QString PresetTitle(const TConversionPreset& APreset);
QString PresetDescription(const TConversionPreset& APreset);

// A refusal or problem of the preset store (a file left out, an import or a
// name refused) in the window's language: the store words them in English,
// naming the file and the field; a Chinese window says the same in Chinese.
// A text of a shape it does not know stays as the store wrote it.
QString PresetProblemText(const QString& AStoreText);

// Why the preset cannot convert the file AFileName, in a sentence of the
// window's language; empty when it can. A sound preset needs a file with sound.
QString PresetRefusal(const TConversionPreset& APreset, const QString& AFileName, bool AHasAudio);

class TPresetLibrary : public QObject {
  Q_OBJECT

 public:
  explicit TPresetLibrary(QObject* AParent = nullptr);
  TPresetLibrary(std::filesystem::path ABuiltInFolder, std::filesystem::path AUserFolder,
                 QObject* AParent = nullptr);

  const std::vector<TConversionPreset>& Presets() const { return FStore.Presets(); }
  // The preset of that name; null when there is none.
  const TConversionPreset* Find(const QString& AName) const;
  // The files left out when the folders were read, each a sentence naming the
  // file and the field at fault, in the window's language.
  QStringList Problems() const;

  // Each returns false with the reason in LastErrMsg() and changes nothing
  // when it fails; on success the library tells its users (Changed).
  bool Save(const TConversionPreset& APreset, bool AReplace = false);
  // The new name is also the title the preset is shown with, in every
  // language.
  bool Rename(const QString& AName, const QString& ANewName);
  bool Remove(const QString& AName);
  bool Import(const QString& AFileName, bool AReplace = false);
  bool Export(const QString& AName, const QString& AFileName);
  // Why the last operation failed, in the window's language.
  QString LastErrMsg() const;

 signals:
  void Changed();

 private:
  bool Done(bool AResult);

  mevolt::TConversionPresetStore FStore;
};

}  // namespace quorvane
