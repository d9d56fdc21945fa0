// The main window's frame: its menu bar (File, Edit, Convert, Presets, View
// and Help, each entry with its usual shortcut), and its size, place,
// splitter and view choices, kept between runs.
//
// The entries that do what a button does click that button, so that they do
// exactly what it does and are usable exactly when it is: each follows its
// button's enabled state. The entries that work on the selected rows follow
// the selection and whether the list may change now.
#include "app/converter_form.h"

#include <QAction>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTreeView>
#include <functional>

#include "app/form_controls.h"
#include "app/help_windows.h"
#include "app/log_view.h"
#include "app/option_form.h"
#include "app/preset_manager.h"
#include "app/qt_text.h"
#include "app/queue/queue_table_model.h"
#include "batch/batch_file.h"

namespace quorvane {
namespace {

// Calls AChanged whenever the watched widget is enabled or disabled.
class TEnabledWatch : public QObject {
 public:
  TEnabledWatch(QWidget* AWidget, std::function<void()> AChanged) : QObject(AWidget), FChanged(std::move(AChanged)) {
    AWidget->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::EnabledChange) FChanged();
    return false;
  }

 private:
  std::function<void()> FChanged;
};

// Keeps an entry's enabled (and checked) state in step with a button's.
void Follow(QAction* AAction, QPushButton* AButton) {
  auto follow = [AAction, AButton] { AAction->setEnabled(AButton->isEnabled()); };
  follow();
  // The watch goes with the button, which goes before the menus.
  new TEnabledWatch(AButton, follow);
  if (!AButton->isCheckable()) return;
  AAction->setChecked(AButton->isChecked());
  QObject::connect(AButton, &QPushButton::toggled, AAction, &QAction::setChecked);
}

QAction* Entry(QMenu* AMenu, const char* AName, const QString& ACaption, const QKeySequence& AKeys = {}) {
  QAction* action = AMenu->addAction(ACaption);
  action->setObjectName(QString::fromLatin1(AName));
  if (!AKeys.isEmpty()) action->setShortcut(AKeys);
  return action;
}

}  // namespace

void TfrmConverter::CreateMenuBar() {
  mnuMain = new QMenuBar(this);
  mnuMain->setObjectName(QStringLiteral("mnuMain"));
  layout()->setMenuBar(mnuMain);
  auto button = [this](QAction* AAction, QPushButton* AButton) {
    Follow(AAction, AButton);
    connect(AAction, &QAction::triggered, AButton, [AButton] { AButton->click(); });
  };
  // Keys that the list uses when it has the focus, and edits elsewhere.
  auto listKey = [this](QAction* AAction) {
    AAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    lvFiles->addAction(AAction);
  };

  QMenu* file = mnuMain->addMenu(tr("文件(&F)"));
  file->setObjectName(QStringLiteral("mnuFile"));
  button(Entry(file, "actAddFiles", tr("添加文件…"), QKeySequence(Qt::CTRL | Qt::Key_O)), btnAdd);
  button(Entry(file, "actAddFolder", tr("添加文件夹…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)), btnAddFolder);
  QAction* watch = Entry(file, "actWatchFolder", tr("监视文件夹…"));
  watch->setCheckable(true);
  button(watch, btnWatch);
  // A watch that was not started (no folder chosen) leaves the entry unticked.
  connect(watch, &QAction::triggered, this, [this, watch] { watch->setChecked(btnWatch->isChecked()); });
  file->addSeparator();
  connect(Entry(file, "actOpenList", tr("打开列表…"), QKeySequence(Qt::CTRL | Qt::Key_L)), &QAction::triggered, this,
          &TfrmConverter::OpenList);
  actSaveList = Entry(file, "actSaveList", tr("保存列表…"), QKeySequence::Save);
  connect(actSaveList, &QAction::triggered, this, &TfrmConverter::mnuSaveBatchClick);
  file->addSeparator();
  connect(Entry(file, "actQuit", tr("退出"), QKeySequence(Qt::CTRL | Qt::Key_Q)), &QAction::triggered, this, &QWidget::close);

  QMenu* edit = mnuMain->addMenu(tr("编辑(&E)"));
  edit->setObjectName(QStringLiteral("mnuEdit"));
  QAction* remove = Entry(edit, "actRemove", tr("删除"), QKeySequence::Delete);
  button(remove, btnRemove);
  listKey(remove);
  button(Entry(edit, "actClear", tr("清空")), btnClear);
  edit->addSeparator();
  actSelectAll = Entry(edit, "actSelectAll", tr("全选"), QKeySequence::SelectAll);
  connect(actSelectAll, &QAction::triggered, lvFiles, &QTreeView::selectAll);
  listKey(actSelectAll);
  edit->addSeparator();
  actMoveUp = Entry(edit, "actMoveUp", tr("上移"), QKeySequence(Qt::CTRL | Qt::Key_Up));
  connect(actMoveUp, &QAction::triggered, this, [this] { MoveSelection(-1); });
  actMoveDown = Entry(edit, "actMoveDown", tr("下移"), QKeySequence(Qt::CTRL | Qt::Key_Down));
  connect(actMoveDown, &QAction::triggered, this, [this] { MoveSelection(1); });
  actMoveToTop = Entry(edit, "actMoveToTop", tr("移到顶部"), QKeySequence(Qt::CTRL | Qt::Key_Home));
  connect(actMoveToTop, &QAction::triggered, this, [this] { MoveSelection(-FQueue->Count()); });
  for (QAction* move : {actMoveUp, actMoveDown, actMoveToTop}) listKey(move);
  edit->addSeparator();
  actRowSettings = Entry(edit, "actRowSettings", tr("这些文件的设置…"), QKeySequence(Qt::ALT | Qt::Key_Return));
  connect(actRowSettings, &QAction::triggered, this, &TfrmConverter::mnuRowSettingsClick);

  QMenu* convert = mnuMain->addMenu(tr("转换(&C)"));
  convert->setObjectName(QStringLiteral("mnuConvert"));
  QAction* start = Entry(convert, "actStart", tr("开始"));
  start->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
  button(start, btnStart);
  button(Entry(convert, "actPause", tr("暂停"), QKeySequence(Qt::CTRL | Qt::Key_P)), btnPause);
  button(Entry(convert, "actResume", tr("继续"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)), btnResume);
  // Asks first, as Esc always did.
  QAction* stop = Entry(convert, "actStop", tr("停止"), QKeySequence(Qt::Key_Escape));
  Follow(stop, btnStop);
  connect(stop, &QAction::triggered, this, &TfrmConverter::StopAsked);
  convert->addSeparator();
  button(Entry(convert, "actRetryFailed", tr("重试失败的文件"), QKeySequence(Qt::CTRL | Qt::Key_R)), btnRetryFailed);

  QMenu* presets = mnuMain->addMenu(tr("预设(&P)"));
  presets->setObjectName(QStringLiteral("mnuPresets"));
  connect(Entry(presets, "actManagePresets", tr("管理预设…")), &QAction::triggered, this, [this] {
    TfrmPresetManager manager(frmOption->Presets(), this);
    manager.exec();
  });

  QMenu* view = mnuMain->addMenu(tr("查看(&V)"));
  view->setObjectName(QStringLiteral("mnuView"));
  actDetails = Entry(view, "actDetails", tr("详细信息"));
  actDetails->setCheckable(true);
  actDetails->setChecked(FLogView->DetailsShown());
  connect(actDetails, &QAction::toggled, FLogView, &TLogView::SetDetailsShown);
  connect(FLogView, &TLogView::DetailsShownChanged, actDetails, &QAction::setChecked);
  actThumbnails = Entry(view, "actThumbnails", tr("缩略图"));
  actThumbnails->setCheckable(true);
  actThumbnails->setChecked(true);
  connect(actThumbnails, &QAction::toggled, this, &TfrmConverter::SetThumbnailsShown);

  QMenu* help = mnuMain->addMenu(tr("帮助(&H)"));
  help->setObjectName(QStringLiteral("mnuHelp"));
  connect(Entry(help, "actHelp", tr("帮助"), QKeySequence::HelpContents), &QAction::triggered, this,
          &TfrmConverter::ShowHelp);
  connect(Entry(help, "actAbout", tr("关于 Quorvane")), &QAction::triggered, this, &TfrmConverter::ShowAbout);

  // The selection, the rows and whether the list may change decide the
  // entries that work on rows; Add is usable exactly while it may change.
  connect(lvFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TfrmConverter::UpdateMenuStates);
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    connect(FQueueModel, signal, this, &TfrmConverter::UpdateMenuStates);
  connect(FQueueModel, &QAbstractItemModel::modelReset, this, &TfrmConverter::UpdateMenuStates);
  new TEnabledWatch(btnAdd, [this] { UpdateMenuStates(); });
  for (QMenu* menu : {file, edit}) connect(menu, &QMenu::aboutToShow, this, &TfrmConverter::UpdateMenuStates);
  UpdateMenuStates();
}

void TfrmConverter::UpdateMenuStates() {
  if (FDestroying || !actSaveList) return;
  const bool rows = FQueue->Count() > 0;
  const bool selected = lvFiles->selectionModel() && lvFiles->selectionModel()->hasSelection();
  const bool idle = btnAdd->isEnabled() && !FQueue->Running() && !FAdding;
  actSaveList->setEnabled(rows);
  actSelectAll->setEnabled(rows);
  for (QAction* move : {actMoveUp, actMoveDown, actMoveToTop}) move->setEnabled(selected && idle);
  actRowSettings->setEnabled(selected && idle && !FQueue->Measuring());
}

// Files join the list only while they may be added.
void TfrmConverter::OpenList() {
  if (!btnAdd->isEnabled() || FAdding) return;
  const QString fileName = FChooseListFile();
  if (!fileName.isEmpty()) OpenListFile(fileName);
}

// Each line's first input becomes a row, with the batch's settings from the
// option dialog (shown for the first file), as files added are; the log says
// that the lines' own option texts are not taken.
void TfrmConverter::OpenListFile(const QString& AFileName) {
  std::vector<mevolt::tools::TTaskSpec> tasks;
  std::string message;
  if (!mevolt::tools::ReadBatchFile(Std(AFileName), tasks, message)) {
    WriteMessageBlock(tr("***列表无法打开: %1").arg(Text(message)));
    return;
  }
  QStringList files;
  int joined = 0;
  for (const mevolt::tools::TTaskSpec& task : tasks) {
    if (task.inputs.empty()) continue;
    files << Text(task.inputs.front().second);
    if (task.inputs.size() > 1) ++joined;
  }
  WriteMessageBlock(tr("***打开列表 %1: %2 个文件, 按现在的转换设置加入; 列表各行自己的选项没有读入。")
                        .arg(AFileName)
                        .arg(files.size()));
  if (joined > 0)
    WriteMessageBlock(tr("***列表中有 %1 行合并多个输入文件: 只加入了每行的第一个文件。").arg(joined));
  AddFiles(files);
}

// One help window, brought forward when asked again.
void TfrmConverter::ShowHelp() {
  auto* help = findChild<TfrmHelp*>(QStringLiteral("frmHelp"));
  if (!help) help = new TfrmHelp(HelpFileName(), FOpenUrl, this);
  help->show();
  help->raise();
  help->activateWindow();
}

void TfrmConverter::ShowAbout() {
  TfrmAbout about(this);
  about.exec();
}

// ---- The window's kept state ----

namespace {

// The window's first size, the client area's.
constexpr int kClientWidth = 951;
constexpr int kClientHeight = 636;

std::unique_ptr<QSettings> WindowStore() { return KeptSettings(QStringLiteral("MainWindow")); }

const QString kGeometryKey = QStringLiteral("Geometry");
const QString kSplitterKey = QStringLiteral("Splitter");
const QString kThumbnailsKey = QStringLiteral("Thumbnails");

}  // namespace

QSize TfrmConverter::DefaultSize() { return {kClientWidth, kClientHeight}; }

void TfrmConverter::SaveWindowState() const {
  const auto store = WindowStore();
  store->setValue(kGeometryKey, saveGeometry());
  store->setValue(kSplitterKey, splMain->saveState());
  store->setValue(kThumbnailsKey, actThumbnails->isChecked());
}

// The first time the window opens at its usual size in the middle of the
// screen; then as it was left (a place no screen shows any more is moved
// back onto one). The log opens on its plain view every time.
void TfrmConverter::RestoreWindowState() {
  const auto store = WindowStore();
  resize(DefaultSize().expandedTo(minimumSizeHint()));
  CentreOnScreen(this);
  restoreGeometry(store->value(kGeometryKey).toByteArray());
  splMain->restoreState(store->value(kSplitterKey).toByteArray());
  SetThumbnailsShown(store->value(kThumbnailsKey, true).toBool());
}

}  // namespace quorvane
