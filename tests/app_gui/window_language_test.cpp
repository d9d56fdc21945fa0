// Both windows in one language: every caption, menu entry, tab, tooltip and
// list entry of the main window and of the option dialog (all its pages)
// read under an English and a Chinese locale, none of the other language
// left; no caption clipped at the windows' default sizes; Qt's own buttons
// in the user's language.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/option_builder.h"
#include "app/option_form.h"
#include "app/preset_picker.h"
#include "app/qt_text.h"
#include "app/queue/conversion_queue.h"
#include "app/queue/queue_table_model.h"
#include "app/translation.h"
#include "app_gui/window_fixture.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

class WindowLanguageTest : public ::testing::Test {
 protected:
  // Back to the texts as written, which the other tests expect.
  void TearDown() override { InstallTranslation(QLocale(QLocale::Chinese, QLocale::China)); }
};

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kChinese(QLocale::Chinese, QLocale::China);

// A text a user can read, with the widget it belongs to.
struct TShownText {
  QString Owner;
  QString Text;
};

QString OwnerName(const QObject* AObject) {
  QString name = AObject->objectName();
  if (name.isEmpty()) name = QString::fromLatin1(AObject->metaObject()->className());
  if (AObject->parent() && AObject->parent()->objectName().size())
    name = AObject->parent()->objectName() + QLatin1Char('/') + name;
  return name;
}

// Every text under AWindow, shown or not yet shown (folded panels, pages
// behind their tabs, pop-up menus, hidden settings): captions, titles,
// tooltips, edits' texts and hints, list entries, column headers, tabs and
// menu entries.
std::vector<TShownText> AllTexts(QWidget& AWindow) {
  std::vector<TShownText> texts;
  auto add = [&texts](const QObject* AOwner, const QString& AText) {
    if (!AText.trimmed().isEmpty()) texts.push_back({OwnerName(AOwner), AText});
  };
  QList<QWidget*> widgets = AWindow.findChildren<QWidget*>();
  widgets.prepend(&AWindow);
  for (QWidget* widget : widgets) {
    add(widget, widget->windowTitle());
    add(widget, widget->toolTip());
    add(widget, widget->whatsThis());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(widget, button->text());
    if (auto* label = qobject_cast<QLabel*>(widget)) add(widget, label->text());
    if (auto* group = qobject_cast<QGroupBox*>(widget)) add(widget, group->title());
    // Edits have Qt's own context menu (copy, select all...).
    auto addMenu = [&add, widget](QMenu* AMenu) {
      const std::unique_ptr<QMenu> menu(AMenu);
      for (QAction* action : menu->actions()) add(widget, action->text());
    };
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      add(widget, edit->text());
      add(widget, edit->placeholderText());
      addMenu(edit->createStandardContextMenu());
    }
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) {
      add(widget, memo->placeholderText());
      addMenu(memo->createStandardContextMenu());
    }
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) add(widget, spin->specialValueText());
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(widget)) {
      add(widget, spin->prefix());
      add(widget, spin->suffix());
    }
    if (auto* list = qobject_cast<QComboBox*>(widget))
      for (int i = 0; i < list->count(); ++i) add(widget, list->itemText(i));
    if (auto* tabs = qobject_cast<QTabWidget*>(widget))
      for (int i = 0; i < tabs->count(); ++i) {
        add(widget, tabs->tabText(i));
        add(widget, tabs->tabToolTip(i));
      }
    if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model())
      for (int i = 0; i < view->model()->columnCount(); ++i) {
        add(widget, view->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString());
        add(widget, view->model()->headerData(i, Qt::Horizontal, Qt::ToolTipRole).toString());
      }
    if (auto* menu = qobject_cast<QMenu*>(widget)) add(widget, menu->title());
  }
  for (QAction* action : AWindow.findChildren<QAction*>()) {
    add(action, action->text());
    // A tooltip of its own, not the one made from the text.
    if (action->toolTip() != QString(action->text()).remove(QLatin1Char('&'))) add(action, action->toolTip());
  }
  return texts;
}

const QRegularExpression kHan(QStringLiteral("[\\x{3000}-\\x{303f}\\x{3400}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));

// The Latin words that stay as they are in a Chinese window: names of
// formats, codecs, sizes and units, the program's name, the choices that are
// names.
QSet<QString> TechnicalWords() {
  QSet<QString> words = {QStringLiteral("Quorvane"), QStringLiteral("Hz"),   QStringLiteral("Kbps"),
                         QStringLiteral("kb"),       QStringLiteral("s"),    QStringLiteral("fps"),
                         QStringLiteral("N"),        QStringLiteral("A"),    QStringLiteral("LUFS"),
                         QStringLiteral("EBU"),      QStringLiteral("PNG"),  QStringLiteral("FPS"),
                         QStringLiteral("QSV"),      QStringLiteral("VCD"),  QStringLiteral("SVCD"),
                         QStringLiteral("DVD"),      QStringLiteral("PAL"),  QStringLiteral("NTSC"),
                         QStringLiteral("txt"),      QStringLiteral("kbps"), QStringLiteral("CRF"),
                         QStringLiteral("MB"),       QStringLiteral("SSIM")};
  auto addAll = [&words](const auto& AList) {
    for (const auto& item : AList) words.insert(Text(item));
  };
  for (const TOutputFormat& format : kOutputFormats) words.insert(Text(format.Name));
  addAll(kAudioCodecs);
  addAll(kVideoCodecs);
  // "1920x1080 - hd1080": the size names.
  for (const std::string& item : DefaultFrameSizeItems())
    words.insert(Text(item.substr(item.rfind(' ') + 1)));
  return words;
}

// The Latin words of AText that a Chinese reader would not expect: what is
// left after web addresses, file patterns, sizes, numbers and the technical
// words are taken out.
QStringList ForeignWords(QString AText, const QSet<QString>& ATechnical) {
  AText.remove(QRegularExpression(QStringLiteral("\\S+://\\S+")));  // web addresses
  AText.remove(QRegularExpression(QStringLiteral("\\*\\.\\w+")));     // "*.txt"
  AText.remove(QRegularExpression(QStringLiteral("\\d+x\\d+")));     // "1920x1080"
  AText = AText.section(QLatin1Char('\t'), 0, 0);                    // a menu entry's shortcut: "\tCtrl+C"
  AText.remove(QRegularExpression(QStringLiteral("\\(&\\w\\)")));     // an accelerator: "复制(&C)"
  AText.remove(QLatin1Char('&'));
  QStringList foreign;
  QRegularExpressionMatchIterator words = QRegularExpression(QStringLiteral("[A-Za-z0-9]+")).globalMatch(AText);
  while (words.hasNext()) {
    const QString word = words.next().captured();
    // Numbers, and names with digits: "X264", "R128", "M1V", "3GP", "v3", "hd720".
    if (word.contains(QRegularExpression(QStringLiteral("\\d")))) continue;
    if (!ATechnical.contains(word)) foreign << word;
  }
  return foreign;
}

// The main window and its dialog with every page unfolded, as a user reaches
// them.
struct TBothWindows {
  WindowDriver Driver;
  TfrmOption& Dialog;
  QTabWidget& Pages;

  TBothWindows()
      : Dialog(Driver.Window().OptionForm()),
        Pages(*Dialog.findChild<QTabWidget*>(QStringLiteral("tabAdvanced"))) {
    Driver.Window().show();
    Dialog.SetAdvancedShown(true);
    Dialog.show();
  }
  ~TBothWindows() { Dialog.hide(); }
};

// The engine's own words, which a text may quote as the cause of something.
const QString kEngineReason = QStringLiteral("Generic error in an external library");

TEST_F(WindowLanguageTest, EveryTextOfBothWindowsIsInTheLocalesLanguage) {
  const QSet<QString> technical = TechnicalWords();
  for (const QLocale& locale : {kEnglish, kChinese}) {
    SCOPED_TRACE(locale.name().toStdString());
    const bool english = locale.language() == QLocale::English;
    InstallTranslation(locale);
    TBothWindows windows;
    // No QSV device: its choice says why, in the engine's words.
    windows.Dialog.SetQsvProbe([] { return Std(kEngineReason); });
    for (QWidget* window : {static_cast<QWidget*>(&windows.Driver.Window()), static_cast<QWidget*>(&windows.Dialog)}) {
      const std::vector<TShownText> texts = AllTexts(*window);
      // A walk that found nothing would prove nothing.
      EXPECT_GT(texts.size(), 40u) << window->objectName().toStdString();
      for (const TShownText& shown : texts) {
        if (english) {
          EXPECT_FALSE(shown.Text.contains(kHan)) << shown.Owner.toStdString() << ": " << shown.Text.toStdString();
        } else {
          const QStringList foreign = ForeignWords(QString(shown.Text).remove(kEngineReason), technical);
          EXPECT_TRUE(foreign.isEmpty()) << shown.Owner.toStdString() << ": " << shown.Text.toStdString() << " ("
                                         << foreign.join(QLatin1Char(' ')).toStdString() << ")";
        }
      }
    }
  }
}

// What a widget needs to show its caption whole, or an empty size when it
// has no caption to clip.
QSize NeededSize(QWidget* AWidget) {
  if (auto* label = qobject_cast<QLabel*>(AWidget)) {
    if (label->text().isEmpty() || label->wordWrap() || label->pixmap().cacheKey() != 0) return {};
    return label->minimumSizeHint();
  }
  if (auto* button = qobject_cast<QAbstractButton*>(AWidget)) {
    if (button->text().isEmpty()) return {};
    return button->sizeHint();
  }
  if (auto* group = qobject_cast<QGroupBox*>(AWidget)) {
    if (group->title().isEmpty()) return {};
    return group->minimumSizeHint();
  }
  if (auto* list = qobject_cast<QComboBox*>(AWidget)) return list->minimumSizeHint();
  return {};
}

void ExpectNothingClipped(QWidget& AWindow, const std::string& AWhere) {
  QApplication::processEvents();
  for (QWidget* widget : AWindow.findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    const QSize needed = NeededSize(widget);
    if (!needed.isValid() || needed.isEmpty()) continue;
    EXPECT_GE(widget->width(), needed.width()) << AWhere << ": " << OwnerName(widget).toStdString() << " is "
                                               << widget->width() << " wide for its " << needed.width();
    EXPECT_GE(widget->height(), needed.height()) << AWhere << ": " << OwnerName(widget).toStdString() << " is "
                                                 << widget->height() << " high for its " << needed.height();
  }
  // The list's column headers, and the words of a row's state in the
  // progress column.
  for (QTreeView* list : AWindow.findChildren<QTreeView*>()) {
    if (!list->isVisible() || !list->model()) continue;
    QHeaderView* header = list->header();
    for (int i = 0; i < header->count(); ++i) {
      const QString caption = list->model()->headerData(i, Qt::Horizontal).toString();
      EXPECT_GE(header->sectionSize(i), header->fontMetrics().horizontalAdvance(caption) + 8)
          << AWhere << ": column \"" << caption.toStdString() << "\"";
    }
    if (list->objectName() != QLatin1String("lvFiles")) continue;
    for (TRowState state : {rsFinished, rsFinishedWithErrors, rsFailed, rsStopped, rsNotStarted}) {
      const QString words = StateText(state);
      EXPECT_GE(header->sectionSize(TQueueTableModel::colProgress), list->fontMetrics().horizontalAdvance(words) + 8)
          << AWhere << ": state \"" << words.toStdString() << "\"";
    }
  }
}

// A preset of the user's own, in a configuration folder of the test's own,
// so that the dialog has a preset's rows to show.
class TUserPreset {
 public:
  TUserPreset() : FOldConfig(qgetenv("XDG_CONFIG_HOME")), FHadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
    std::filesystem::create_directories(FDir.file("quorvane/presets"));
    std::ofstream(FDir.file("quorvane/presets/clip-test.json")) << R"({
  "format_version": 1, "name": "clip-test", "group": "general",
  "title": {"en": "MP4 H.264, source size", "zh": "MP4 H.264，原始尺寸"},
  "description": {"en": "H.264 and AAC in MP4", "zh": "MP4 格式，H.264 视频与 AAC 音频"},
  "container": {"format": "mp4", "extension": "mp4"},
  "video": {"codec": "libx264", "crf": 22},
  "audio": {"codec": "aac", "bit_rate_kbps": 160},
  "subtitles": "drop"
})";
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(FDir.file("")));
  }
  ~TUserPreset() {
    if (FHadConfig)
      qputenv("XDG_CONFIG_HOME", FOldConfig);
    else
      qunsetenv("XDG_CONFIG_HOME");
  }

 private:
  mevolt::test::TempDir FDir;
  QByteArray FOldConfig;
  bool FHadConfig;
};

TEST_F(WindowLanguageTest, NoCaptionIsClippedAtTheDefaultSize) {
  const TUserPreset preset;
  for (const QLocale& locale : {kEnglish, kChinese}) {
    const std::string language = locale.name().toStdString();
    InstallTranslation(locale);
    TBothWindows windows;
    ExpectNothingClipped(windows.Driver.Window(), language + " main window");
    windows.Dialog.SetAdvancedShown(false);
    ExpectNothingClipped(windows.Dialog, language + " dialog");
    windows.Dialog.SetAdvancedShown(true);
    for (int i = 0; i < windows.Pages.count(); ++i) {
      windows.Pages.setCurrentIndex(i);
      ExpectNothingClipped(windows.Dialog, language + " dialog, page " + windows.Pages.tabText(i).toStdString());
    }
    // A preset shows its own rows in the dialog.
    auto* picker = windows.Dialog.findChild<TPresetPicker*>();
    auto* fields = windows.Dialog.findChild<QWidget*>(QStringLiteral("pnlPresetFields"));
    ASSERT_TRUE(picker && fields);
    for (int i = 0; i < picker->count() && !fields->isVisibleTo(&windows.Dialog); ++i) picker->setCurrentIndex(i);
    ASSERT_TRUE(fields->isVisibleTo(&windows.Dialog));
    ExpectNothingClipped(windows.Dialog, language + " dialog with the preset " + picker->currentText().toStdString());
  }
}

// Qt's standard buttons and dialogs come from Qt's own translations, which a
// Debian system has only with their package installed.
TEST_F(WindowLanguageTest, QtsOwnButtonsSpeakTheLocalesLanguage) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!QFile::exists(folder + QStringLiteral("/qtbase_zh_CN.qm")))
    GTEST_SKIP() << "Qt's translations are not installed in " << folder.toStdString()
                 << " (Debian: qt6-translations-l10n)";
  struct TCase {
    QLocale Locale;
    QString Yes, Cancel;
  };
  const TCase cases[] = {
      {kEnglish, QStringLiteral("&Yes"), QStringLiteral("Cancel")},
      {kChinese, QStringLiteral("是(&Y)"), QStringLiteral("取消")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Locale.name().toStdString());
    InstallTranslation(c.Locale);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Quorvane"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), c.Yes);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), c.Cancel);
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), c.Cancel);
  }
}

}  // namespace
}  // namespace quorvane::test
