// The window and the option dialog in the user's language: English texts
// everywhere under a non-Chinese locale, the Chinese ones under zh_CN, and
// settings that do not depend on the language they were made in.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTabBar>
#include <QTreeView>

#include "app/common/translation.h"
#include "app/option_dialog/option_form.h"
#include "app_gui/window_fixture.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

class TranslationTest : public ::testing::Test {
 protected:
  // Back to the texts as written, which the other tests expect.
  void TearDown() override { InstallTranslation(QLocale(QLocale::Chinese, QLocale::China)); }
};

// Every text a user reads on the visible widgets under AWindow: captions,
// titles, edits, tabs, column headers, hints and menu entries.
QStringList VisibleTexts(QWidget& AWindow) {
  QStringList texts;
  for (QWidget* widget : AWindow.findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    texts << widget->toolTip();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) texts << group->title();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) texts << edit->text();
    if (auto* tabs = qobject_cast<QTabBar*>(widget))
      for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
    if (auto* list = qobject_cast<QTreeView*>(widget); list && list->model())
      for (int i = 0; i < list->model()->columnCount(); ++i)
        texts << list->model()->headerData(i, Qt::Horizontal).toString();
  }
  // The pop-up menu's entries, read when it opens.
  for (QAction* action : AWindow.findChildren<QAction*>()) texts << action->text();
  texts << AWindow.windowTitle();
  texts.removeAll(QString());
  return texts;
}

const QRegularExpression kChinese(QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));

struct TLanguageCase {
  QLocale Locale;
  bool Translated;
  QString AddButton, FirstColumn, OutputSizeColumn, DialogTitle, OutPath;
};

TEST_F(TranslationTest, TheWindowAndTheDialogSpeakTheLocalesLanguage) {
  const TLanguageCase cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), true, QStringLiteral("Add Video Files"),
       QStringLiteral("File"), QStringLiteral("Output Size"), QStringLiteral("Output Options"),
       QStringLiteral("<next to each source file>")},
      // German has no translation of its own: English is the fallback.
      {QLocale(QLocale::German, QLocale::Germany), true, QStringLiteral("Add Video Files"), QStringLiteral("File"),
       QStringLiteral("Output Size"), QStringLiteral("Output Options"), QStringLiteral("<next to each source file>")},
      {QLocale(QLocale::Chinese, QLocale::China), false, QStringLiteral("添加视频文件"), QStringLiteral("视频文件"),
       QStringLiteral("文件大小"), QStringLiteral("视频输出选项"), QStringLiteral("<输出在源视频目录下>")},
  };
  for (const TLanguageCase& c : cases) {
    SCOPED_TRACE(c.Locale.name().toStdString());
    EXPECT_EQ(InstallTranslation(c.Locale), c.Translated);
    WindowDriver driver;
    driver.Window().show();
    EXPECT_EQ(driver.ButtonNamed("btnAdd").text(), c.AddButton);
    EXPECT_EQ(driver.Header(0), c.FirstColumn);
    EXPECT_EQ(driver.Header(7), c.OutputSizeColumn);
    TfrmOption& dialog = driver.Window().OptionForm();
    dialog.SetAdvancedShown(true);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), c.DialogTitle);
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("edtOutPath"))->text(), c.OutPath);
    // The shown placeholder still means "next to the source".
    EXPECT_TRUE(dialog.Settings().OutPath.empty()) << dialog.Settings().OutPath;
    if (c.Translated) {
      for (QWidget* window : {static_cast<QWidget*>(&driver.Window()), static_cast<QWidget*>(&dialog)})
        for (const QString& text : VisibleTexts(*window))
          EXPECT_FALSE(text.contains(kChinese)) << window->objectName().toStdString() << ": " << text.toStdString();
    }
    dialog.hide();
  }
}

// Choices kept in one language are read back in another: the output folder
// left at its placeholder stays "next to the source".
TEST_F(TranslationTest, KeptChoicesDoNotDependOnTheLanguage) {
  mevolt::test::RequireLibraries();
  mevolt::test::TempDir dir;
  mevolt::test::MakeVideoAudio(dir.file("clip.mp4"), 1.0);
  InstallTranslation(QLocale(QLocale::English, QLocale::UnitedKingdom));
  {
    TfrmOption dialog;
    dialog.findChild<QLineEdit*>(QStringLiteral("edtAudioVolume"))->setText(QStringLiteral("300"));
    dialog.SaveSettings();
  }
  for (const QLocale& locale : {QLocale(QLocale::Chinese, QLocale::China), QLocale(QLocale::English)}) {
    SCOPED_TRACE(locale.name().toStdString());
    InstallTranslation(locale);
    mevolt::TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(dir.file("clip.mp4")));
    TfrmOption dialog;
    dialog.SetDecoder(&decoder);
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("edtAudioVolume"))->text(), QStringLiteral("300"));
    EXPECT_TRUE(dialog.Settings().OutPath.empty()) << dialog.Settings().OutPath;
    EXPECT_EQ(dialog.OutputOptions().FileName, dir.file("clip_(new).mp4"));
    dialog.SaveSettings();
  }
}

}  // namespace
}  // namespace quorvane::test
