// Both windows in one language: every caption, menu entry, tab, tooltip and
// list entry of the main window and of the option dialog (all its pages)
// read under an English and a Chinese locale, none of the other language
// left; no caption clipped at the windows' least, usual or a large size;
// Qt's own buttons in the user's language.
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
#include <QMenuBar>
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
#include <functional>
#include <memory>

#include "app/common/option_builder.h"
#include "app/common/qt_text.h"
#include "app/common/translation.h"
#include "app/main_window/help_windows.h"
#include "app/option_dialog/option_form.h"
#include "app/presets/preset_picker.h"
#include "app/queue/conversion_queue.h"
#include "app/queue/queue_table_model.h"
#include "app_gui/window_fixture.h"
#include "support/fixture_generator.h"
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
                         QStringLiteral("KB"),       QStringLiteral("MB"),   QStringLiteral("LUFS"),
                         QStringLiteral("EBU"),      QStringLiteral("PNG"),  QStringLiteral("FPS"),
                         QStringLiteral("QSV"),      QStringLiteral("VCD"),  QStringLiteral("SVCD"),
                         QStringLiteral("DVD"),      QStringLiteral("PAL"),  QStringLiteral("NTSC"),
                         QStringLiteral("txt"),      QStringLiteral("kbps"), QStringLiteral("CRF"),
                         // The About box's names of the libraries and of their licence.
                         QStringLiteral("Qt"),       QStringLiteral("FFmpeg"), QStringLiteral("GNU"),
                         QStringLiteral("libavcodec"), QStringLiteral("libavformat"), QStringLiteral("libavfilter"),
                         QStringLiteral("libavdevice"), QStringLiteral("libavutil"), QStringLiteral("libswscale"),
                         QStringLiteral("libswresample"), QStringLiteral("SSIM")};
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

// A list after a batch: a video row, a sound row whose name is longer than
// its column, a row whose source tells no duration; the end-of-batch buttons
// shown.
void RunShortBatch(WindowDriver& ADriver, const mevolt::test::TempDir& ADir) {
  const std::string sound = ADir.file("a sound whose name is longer than its column is wide.wav");
  mevolt::test::MakeVideoAudio(ADir.file("clip.mp4"), 0.4);
  mevolt::test::MakeAudioOnly(sound, 0.4);
  // A raw H.264 stream tells no duration.
  mevolt::test::MakeFixture({.path = ADir.file("raw.h264"), .duration = 0.4});
  ADriver.Window().AddFiles({QString::fromStdString(ADir.file("clip.mp4")), QString::fromStdString(sound),
                             QString::fromStdString(ADir.file("raw.h264"))});
  ASSERT_EQ(ADriver.Rows(), 3) << ADriver.Log().toStdString();
  ADriver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(ADriver.WaitForBatchEnd()) << ADriver.Log().toStdString();
  ASSERT_TRUE(ADriver.ButtonNamed("btnRetryFailed").isVisible());
}

// The list's cells that are the window's words and figures, not the user's
// names and paths.
std::vector<TShownText> CellTexts(QTreeView& AList) {
  std::vector<TShownText> texts;
  const QAbstractItemModel& model = *AList.model();
  for (int row = 0; row < model.rowCount(); ++row)
    for (int column : {TQueueTableModel::colDuration, TQueueTableModel::colSize, TQueueTableModel::colProgress,
                       TQueueTableModel::colFPS, TQueueTableModel::colTime, TQueueTableModel::colOutSize,
                       TQueueTableModel::colFormat, TQueueTableModel::colSettings}) {
      const QString text = model.index(row, column).data().toString();
      if (!text.isEmpty())
        texts.push_back({QStringLiteral("lvFiles/%1,%2").arg(row).arg(model.headerData(column, Qt::Horizontal).toString()),
                         text});
    }
  return texts;
}

TEST_F(WindowLanguageTest, EveryTextOfBothWindowsIsInTheLocalesLanguage) {
  mevolt::test::RequireLibraries();
  const QSet<QString> technical = TechnicalWords();
  const mevolt::test::TempDir dir;
  for (const QLocale& locale : {kEnglish, kChinese}) {
    SCOPED_TRACE(locale.name().toStdString());
    const bool english = locale.language() == QLocale::English;
    InstallTranslation(locale);
    TBothWindows windows;
    // No QSV device: its choice says why, in the engine's words.
    windows.Dialog.SetQsvProbe([] { return Std(kEngineReason); });
    RunShortBatch(windows.Driver, dir);
    // The About box, as the Help menu opens it.
    TfrmAbout about(&windows.Driver.Window());
    for (QWidget* window : {static_cast<QWidget*>(&windows.Driver.Window()), static_cast<QWidget*>(&windows.Dialog),
                            static_cast<QWidget*>(&about)}) {
      std::vector<TShownText> texts = AllTexts(*window);
      // A walk that found nothing would prove nothing.
      EXPECT_GT(texts.size(), window == &about ? 1u : 40u) << window->objectName().toStdString();
      if (window == &windows.Driver.Window()) {
        const std::vector<TShownText> cells = CellTexts(windows.Driver.List());
        EXPECT_GE(cells.size(), 12u);
        texts.insert(texts.end(), cells.begin(), cells.end());
      }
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
  // Every menu of the menu bar has its place in the bar (none pushed into
  // the bar's overflow button).
  for (QMenuBar* bar : AWindow.findChildren<QMenuBar*>()) {
    if (!bar->isVisible()) continue;
    for (QAction* menu : bar->actions()) {
      const QRect place = bar->actionGeometry(menu);
      EXPECT_TRUE(place.isValid() && place.right() < bar->width())
          << AWhere << ": the menu \"" << menu->text().toStdString() << "\" has no place in the menu bar";
    }
  }
  // An open drop-down list shows its entries whole.
  for (QComboBox* list : AWindow.findChildren<QComboBox*>()) {
    if (!list->isVisible() || list->count() == 0) continue;
    list->showPopup();
    QApplication::processEvents();
    QAbstractItemView* entries = list->view();
    EXPECT_GE(entries->viewport()->width(), entries->sizeHintForColumn(0))
        << AWhere << ": the open list of " << OwnerName(list).toStdString();
    list->hidePopup();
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

// The sizes a window is looked at: the smallest it can be made, the one it
// opens at, and a large one.
struct TWindowSize {
  const char* Name;
  std::function<QSize(QWidget&)> Of;
};
const TWindowSize kWindowSizes[] = {
    {"minimum", [](QWidget& AWindow) { return AWindow.minimumSizeHint().expandedTo(AWindow.minimumSize()); }},
    {"default", [](QWidget& AWindow) { return AWindow.size(); }},
    {"1600x1000", [](QWidget&) { return QSize(1600, 1000); }},
};

// Lays the window out at ASize as a user's resize would, and back to where it
// was afterwards.
class TResized {
 public:
  TResized(QWidget& AWindow, QSize ASize) : FWindow(AWindow), FWas(AWindow.size()) {
    AWindow.resize(ASize);
    QApplication::processEvents();
  }
  ~TResized() {
    FWindow.resize(FWas);
    QApplication::processEvents();
  }

 private:
  QWidget& FWindow;
  QSize FWas;
};

TEST_F(WindowLanguageTest, NoCaptionIsClippedAtTheMinimumTheDefaultOrALargeSize) {
  mevolt::test::RequireLibraries();
  const TUserPreset preset;
  const mevolt::test::TempDir dir;
  for (const QLocale& locale : {kEnglish, kChinese}) {
    const std::string language = locale.name().toStdString();
    InstallTranslation(locale);
    TBothWindows windows;
    QWidget& main = windows.Driver.Window();
    RunShortBatch(windows.Driver, dir);
    // Both open at their usual size, which is no smaller than their least.
    EXPECT_EQ(main.size(), QSize(951, 636)) << language;
    EXPECT_TRUE(main.minimumSizeHint().width() <= 951 && main.minimumSizeHint().height() <= 636)
        << language << ": the least size is " << main.minimumSizeHint().width() << "x"
        << main.minimumSizeHint().height();
    for (const TWindowSize& size : kWindowSizes) {
      const std::string where = language + " at the " + size.Name + " size";
      {
        const TResized resized(main, size.Of(main));
        ExpectNothingClipped(main, where + ", main window");
      }
      windows.Dialog.SetAdvancedShown(false);
      {
        const TResized resized(windows.Dialog, size.Of(windows.Dialog));
        ExpectNothingClipped(windows.Dialog, where + ", dialog");
      }
      windows.Dialog.SetAdvancedShown(true);
      const TResized resized(windows.Dialog, size.Of(windows.Dialog));
      for (int i = 0; i < windows.Pages.count(); ++i) {
        windows.Pages.setCurrentIndex(i);
        ExpectNothingClipped(windows.Dialog, where + ", dialog, page " + windows.Pages.tabText(i).toStdString());
      }
    }
    // A preset shows its own rows in the dialog.
    auto* picker = windows.Dialog.findChild<TPresetPicker*>();
    auto* fields = windows.Dialog.findChild<QWidget*>(QStringLiteral("pnlPresetFields"));
    ASSERT_TRUE(picker && fields);
    for (int i = 0; i < picker->count() && !fields->isVisibleTo(&windows.Dialog); ++i) picker->setCurrentIndex(i);
    ASSERT_TRUE(fields->isVisibleTo(&windows.Dialog));
    for (bool unfolded : {false, true}) {
      windows.Dialog.SetAdvancedShown(unfolded);
      for (const TWindowSize& size : kWindowSizes) {
        const TResized resized(windows.Dialog, size.Of(windows.Dialog));
        ExpectNothingClipped(windows.Dialog, language + " dialog with the preset " +
                                                 picker->currentText().toStdString() + " at the " + size.Name +
                                                 (unfolded ? " size, unfolded" : " size"));
      }
    }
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
