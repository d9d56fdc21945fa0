#include "app/preset_library.h"

#include <QCoreApplication>
#include <QRegularExpression>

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

namespace {

QString Tr(const char* AText) { return QCoreApplication::translate("quorvane::TPresetLibrary", AText); }

// The store's texts and what a Chinese window says for each: a pattern over
// the whole text and the sentence its captured parts go into, in order.
struct TStoreText {
  const char* Pattern;
  const char* Sentence;
};
constexpr TStoreText kStoreTexts[] = {
    {"^(.+): not a preset file \\(damaged JSON at line (\\d+), column (\\d+).*\\)$",
     QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "%1: 不是预设文件 (JSON 内容在第 %2 行第 %3 列损坏)")},
    {"^(.+): not a preset file \\(damaged JSON.*\\)$",
     QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "%1: 不是预设文件 (JSON 内容损坏)")},
    {"^(.+): not a preset: .*$",
     QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "%1: 不是预设文件 (预设文件应含一个 { ... } 对象)")},
    {"^(.+): field \"format_version\" is (\\d+): the file was written by a newer version.*$",
     QT_TRANSLATE_NOOP("quorvane::TPresetLibrary",
                       "%1: 这个预设文件由较新版本的 Quorvane 写成 (格式版本 %2), 这个版本无法读取, 整个文件没有读入")},
    {"^(.+): field \"([^\"]*)\" is not a field this version knows$",
     QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "%1: 字段“%2”不是这个版本认识的字段, 整个文件没有读入")},
    {"^(.+): field \"([^\"]*)\" is missing$",
     QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "%1: 缺少字段“%2”, 整个文件没有读入")},
    {"^(.+): field \"([^\"]*)\" .*$",
     QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "%1: 字段“%2”的值不符合要求, 整个文件没有读入")},
    {"^(.+): there is no such file$", QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "%1: 文件不存在")},
    {"^(.+): the file cannot be read$", QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "%1: 文件无法读取")},
    {"^(.+): the preset cannot be saved: (.*)$",
     QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "%1: 预设无法保存: %2")},
    {"^(.+): the preset cannot be exported: (.*)$",
     QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "%1: 预设无法导出: %2")},
    {"^(.+): the preset cannot be deleted: (.*)$",
     QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "%1: 预设无法删除: %2")},
    {"^(.+): \"(.+)\" is the name of a built-in preset: choose another name$",
     QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "%1: “%2”是内置预设的名称, 请另选一个名称")},
    {"^\"(.+)\" is the name of a built-in preset: choose another name$",
     QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "“%1”是内置预设的名称, 请另选一个名称")},
    {"^(.+): \"(.+)\" is the name of the preset of (.+): choose another name$",
     QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "%1: “%2”已是预设文件 %3 的名称, 请另选一个名称")},
    {"^\"(.+)\" is the name of the preset of (.+): choose another name$",
     QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "“%1”已是预设文件 %2 的名称, 请另选一个名称")},
    {"^A preset needs a name\\.$", QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "预设需要一个名称。")},
    {"^There is no preset of the user's called \"(.+)\"\\.$",
     QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "没有名为“%1”的用户预设。")},
    {"^There is no preset called \"(.+)\"\\.$", QT_TRANSLATE_NOOP("quorvane::TPresetLibrary", "没有名为“%1”的预设。")},
};

}  // namespace

// The English window shows the store's own words, which are English already.
QString PresetProblemText(const QString& AStoreText) {
  if (PresetLanguage() != "zh") return AStoreText;
  for (const TStoreText& text : kStoreTexts) {
    const QRegularExpressionMatch match = QRegularExpression(QString::fromLatin1(text.Pattern)).match(AStoreText);
    if (!match.hasMatch()) continue;
    // In one pass: a file's name may hold a "%1" of its own.
    const QString sentence = Tr(text.Sentence);
    switch (match.lastCapturedIndex()) {
      case 1:
        return sentence.arg(match.captured(1));
      case 2:
        return sentence.arg(match.captured(1), match.captured(2));
      case 3:
        return sentence.arg(match.captured(1), match.captured(2), match.captured(3));
      default:
        return sentence;
    }
  }
  return AStoreText;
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
  for (const std::string& problem : FStore.Problems()) problems << PresetProblemText(Text(problem));
  return problems;
}

bool TPresetLibrary::Done(bool AResult) {
  if (AResult) emit Changed();
  return AResult;
}

bool TPresetLibrary::Save(const TConversionPreset& APreset, bool AReplace) {
  return Done(FStore.Save(APreset, AReplace));
}

// A user's preset is shown by its title: renamed, it is shown by its new name.
bool TPresetLibrary::Rename(const QString& AName, const QString& ANewName) {
  if (!FStore.Rename(Std(AName), Std(ANewName))) return false;
  TConversionPreset renamed = *FStore.Find(Std(ANewName));
  renamed.Title = {Std(ANewName), Std(ANewName)};
  // The file is written whole once more, with the new title; the name has
  // changed either way, and the users are told.
  const bool titled = FStore.Save(renamed, true);
  emit Changed();
  return titled;
}

bool TPresetLibrary::Remove(const QString& AName) { return Done(FStore.Remove(Std(AName))); }

bool TPresetLibrary::Import(const QString& AFileName, bool AReplace) {
  return Done(FStore.Import(Std(AFileName), AReplace));
}

// Writes a file of the user's choice; the presets themselves do not change.
bool TPresetLibrary::Export(const QString& AName, const QString& AFileName) {
  return FStore.Export(Std(AName), Std(AFileName));
}

QString TPresetLibrary::LastErrMsg() const { return PresetProblemText(Text(FStore.LastErrMsg())); }

}  // namespace quorvane
