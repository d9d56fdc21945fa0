#include "app/preset_library.h"

#include <QCoreApplication>

#include "app/qt_text.h"

namespace quorvane {

std::string PresetLanguage() {
  // The window's captions are written in Chinese; when the dialog's title
  // comes back as written, no other language is installed.
  const char* caption = "视频输出选项";
  return QCoreApplication::translate("quorvane::TfrmOption", caption) == QString::fromUtf8(caption) ? "zh" : "en";
}

QString PresetTitle(const TConversionPreset& APreset) { return Text(APreset.TitleFor(PresetLanguage())); }

QString PresetDescription(const TConversionPreset& APreset) {
  return Text(APreset.Description.For(PresetLanguage()));
}

QString PresetRefusal(const TConversionPreset& APreset, const QString& AFileName, bool AHasAudio) {
  if (mevolt::PresetSourceRefusal(APreset, Std(AFileName), AHasAudio).empty()) return {};
  return TPresetLibrary::tr("%1 没有声音: 预设“%2”只保存声音, 请选择视频预设。").arg(AFileName, PresetTitle(APreset));
}

TPresetLibrary::TPresetLibrary(QObject* AParent) : QObject(AParent) {}

TPresetLibrary::TPresetLibrary(std::filesystem::path ABuiltInFolder, std::filesystem::path AUserFolder,
                               QObject* AParent)
    : QObject(AParent), FStore(std::move(ABuiltInFolder), std::move(AUserFolder)) {}

const TConversionPreset* TPresetLibrary::Find(const QString& AName) const {
  return AName.isEmpty() ? nullptr : FStore.Find(Std(AName));
}

QStringList TPresetLibrary::Problems() const {
  QStringList problems;
  for (const std::string& problem : FStore.Problems()) problems << Text(problem);
  return problems;
}

bool TPresetLibrary::Done(bool AResult) {
  if (AResult) emit Changed();
  return AResult;
}

bool TPresetLibrary::Save(const TConversionPreset& APreset, bool AReplace) {
  return Done(FStore.Save(APreset, AReplace));
}

bool TPresetLibrary::Rename(const QString& AName, const QString& ANewName) {
  return Done(FStore.Rename(Std(AName), Std(ANewName)));
}

bool TPresetLibrary::Remove(const QString& AName) { return Done(FStore.Remove(Std(AName))); }

bool TPresetLibrary::Import(const QString& AFileName, bool AReplace) {
  return Done(FStore.Import(Std(AFileName), AReplace));
}

// Writes a file of the user's choice; the presets themselves do not change.
bool TPresetLibrary::Export(const QString& AName, const QString& AFileName) {
  return FStore.Export(Std(AName), Std(AFileName));
}

QString TPresetLibrary::LastErrMsg() const { return Text(FStore.LastErrMsg()); }

}  // namespace quorvane
