// The main window: its controls, the adding of files and tasks, the batch's
// buttons and the encoder's and logger's events.
#include "app/converter_form.h"

#include "app/converter_hooks.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "app/batch_export.h"
#include "app/drop_watch.h"
#include "app/form_controls.h"
#include "app/option_form.h"
#include "app/qt_text.h"
#include "mevolt/runtime/lav.h"

namespace quorvane {
namespace {

constexpr int kClientWidth = 951;
constexpr int kClientHeight = 636;

// The columns of lvFiles; the progress columns follow the output name.
enum TColumn : int { colFile, colDuration, colSize, colOutFile, colProgress, colFPS, colTime, colOutSize };

struct TColumnDef {
  const char* Caption;
  int Width;
};
constexpr TColumnDef kColumns[] = {{"视频文件", 160}, {"时长", 80}, {"文件大小", 80}, {"输出文件名", 160},
                                   {"转换进度", 80},  {"帧率", 60}, {"所用时间", 80}, {"文件大小", 80}};

// The open dialog's filter as pairs of description and patterns. The first
// group also takes every extension the loaded libraries read.
constexpr const char* kFilterParts[][2] = {
    {"Video/Audio/Picture Files",
     "*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;*.RM;*.RMVB;*.TP;*.TS;"
     "*.VOB;*.WMV;*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;*.RA;*.TTA;*.WAV;"
     "*.WMA;*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;"},
    {"Video Files",
     "*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;*.RM;*.RMVB;*.TP;*.TS;"
     "*.VOB;*.WMV;*.WEBM;*.M4V;*.MTS;*.M2TS;"},
    {"Audio Files",
     "*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;*.RA;*.TTA;*.WAV;*.WMA;*.OGA;"
     "*.OPUS;"},
    {"Picture Files", "*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;"},
};

// The row states once a task has left the running state.
const QString kStateFinished = QStringLiteral("完成");
const QString kStateFinishedWithErrors = QStringLiteral("完成(有错)");
const QString kStateFailed = QStringLiteral("失败");
const QString kStateStopped = QStringLiteral("已停止");
const QString kStateNotStarted = QStringLiteral("未开始");

// The percentage of the progress bar drawn behind a progress cell's text.
constexpr int kPercentRole = Qt::UserRole;

const QString kDropHint = QStringLiteral("可以拖放视频文件到本窗口");

template <typename T>
T* Named(T* AWidget, const char* AName) {
  AWidget->setObjectName(QString::fromLatin1(AName));
  return AWidget;
}

QPushButton* Button(const char* AName, const QString& ACaption, bool AEnabled) {
  auto* button = Named(new QPushButton(ACaption), AName);
  button->setEnabled(AEnabled);
  return button;
}

// Draws the list's cells itself, so that a selected row keeps its text
// readable whatever the style and skin (the accent colour with light text),
// with grid lines, and the progress column with a bar behind its text.
class TFileListDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
    QStyleOptionViewItem option(AOption);
    initStyleOption(&option, AIndex);
    const bool selected = option.state & QStyle::State_Selected;
    const QRect cell = option.rect;
    APainter->save();
    APainter->fillRect(cell, selected ? QColor(0x3b, 0x78, 0xb5) : QColor(Qt::white));
    const QVariant percent = AIndex.data(kPercentRole);
    if (percent.isValid()) {
      QRect bar = cell.adjusted(1, 2, -2, -2);
      bar.setWidth(bar.width() * std::clamp(percent.toInt(), 0, 100) / 100);
      APainter->fillRect(bar, selected ? QColor(0x6f, 0xa8, 0xdc) : QColor(0xb9, 0xe3, 0xb0));
    }
    APainter->setPen(QColor(0xd3, 0xda, 0xe2));
    APainter->drawLine(cell.topRight(), cell.bottomRight());
    APainter->drawLine(cell.bottomLeft(), cell.bottomRight());
    APainter->setPen(selected ? QColor(Qt::white) : QColor(0x1f, 0x29, 0x33));
    const QRect text = cell.adjusted(4, 0, -4, 0);
    APainter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                       option.fontMetrics.elidedText(option.text, Qt::ElideRight, text.width()));
    APainter->restore();
  }
};

// The list of files, which shows how to add files while it is empty.
class TFileList : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;

  // The timer's first tick switches to the highlighted, larger hint.
  void SetHintHighlighted(bool AValue) {
    FHintHighlighted = AValue;
    viewport()->update();
  }

 protected:
  void paintEvent(QPaintEvent* AEvent) override {
    QTreeWidget::paintEvent(AEvent);
    if (topLevelItemCount() > 0) return;
    QPainter painter(viewport());
    if (FHintHighlighted) {
      QFont font = painter.font();
      font.setPointSize(13);
      font.setBold(true);
      painter.setFont(font);
      painter.setPen(palette().color(QPalette::Highlight));
    }
    // The point is the text's top-left corner, a little left of the centre.
    const QPoint origin(width() / 2 - 100, height() / 2);
    painter.drawText(QRect(origin, QSize(width(), height())), Qt::AlignLeft | Qt::AlignTop, kDropHint);
  }

 private:
  bool FHintHighlighted = false;
};

}  // namespace

TfrmConverter::TfrmConverter(QWidget* AParent) : QWidget(AParent) {
  setObjectName(QStringLiteral("frmConverter"));
  LoadSkin();
  RERuvade = std::make_unique<mevolt::TRERuvade>();
  ZADidaror = std::make_unique<mevolt::TZADidaror>();
  FFDecoder = std::make_unique<mevolt::TFFDecoder>();
  FShowOptionDialog = [](TfrmOption& ADialog) { ADialog.exec(); };
  FChooseFiles = [this] {
    return QFileDialog::getOpenFileNames(this, QStringLiteral("选择视频文件(支持多选)"), QString(), OpenDialogFilter());
  };
  FOpenUrl = [](const QUrl& AUrl) { return QDesktopServices::openUrl(AUrl); };
  FChooseBatchFile = [this] {
    return QFileDialog::getSaveFileName(this, QStringLiteral("保存为批处理文件"), QString(),
                                        QStringLiteral("批处理文件 (*.txt);;所有文件 (*)"));
  };

  setWindowTitle(QStringLiteral("%1 v3.50 - %2").arg(QApplication::applicationDisplayName(), QLatin1String(kHomePage)));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  ApplyFont();
  CreateControls();
  CreateHiddenSettings();
  CreatePopupMenu();
  setFixedSize(kClientWidth, kClientHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());

  FDropWatch = new TDropWatch(this);
  FDropWatch->SetWatchControl(this);
  FDropWatch->SetOnFilesDropped([this](TDropWatch*, const QStringList& AFiles) { FilesDropped(AFiles); });
  FDropWatch->SetEnabled(true);
  AllowDropMessages();

  frmOption = std::make_unique<TfrmOption>(this);
  frmOption->SetOnNotice([this](const QString& AText) { WriteMessageBlock(AText); });
  FConfirmClose = [this] {
    QMessageBox box(QMessageBox::Question, ApplicationTitle(),
                    QStringLiteral("正在转换文件。停止转换并退出吗?\n已开始的文件保留已转换的部分。"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
  connect(frmOption->PreviewBox(), &QCheckBox::toggled, chkPreview, &QCheckBox::setChecked);
  BindComponents();
  LoadLibraries();
  btnAdd->setFocus();
}

// Handlers are gone before the components: a late event finds nothing to call.
TfrmConverter::~TfrmConverter() {
  ZADidaror->ClearEventHandlers();
  RERuvade->SetOnLog(nullptr);
}

// The skin is a style sheet beside the program; without it the window keeps
// the platform's look.
void TfrmConverter::LoadSkin() {
  QFile skin(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("默认.skn")));
  if (!skin.open(QIODevice::ReadOnly | QIODevice::Text)) return;
  qApp->setStyleSheet(QString::fromUtf8(skin.readAll()));
}

// A sans-serif close to the usual window font, falling back to a font that
// has the Chinese captions.
void TfrmConverter::ApplyFont() {
  QFont font = this->font();
  font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
  font.setPointSize(8);
  setFont(font);
}

void TfrmConverter::CreateControls() {
  auto* list = Named(new TFileList, "lvFiles");
  lvFiles = list;
  lvFiles->setColumnCount(static_cast<int>(std::size(kColumns)));
  QStringList captions;
  for (const TColumnDef& column : kColumns) captions << QString::fromUtf8(column.Caption);
  lvFiles->setHeaderLabels(captions);
  for (int i = 0; i < lvFiles->columnCount(); ++i) lvFiles->setColumnWidth(i, kColumns[i].Width);
  lvFiles->header()->setStretchLastSection(false);
  lvFiles->setRootIsDecorated(false);
  lvFiles->setUniformRowHeights(true);
  lvFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvFiles->setAllColumnsShowFocus(true);
  lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  lvFiles->setItemDelegate(new TFileListDelegate(lvFiles));
  connect(lvFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
    PopupMenu1Popup();
    PopupMenu1->popup(lvFiles->viewport()->mapToGlobal(APos));
  });

  lbl1 = Named(new QLabel(QStringLiteral("输出日志:")), "lbl1");
  mmoLog = Named(new QPlainTextEdit, "mmoLog");
  mmoLog->setReadOnly(true);
  mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  lblNotice = Named(new QLabel(QStringLiteral("Quorvane 把视频、音频和图片文件批量转换为常用格式：一次设置，整批转换，"
                                              "每个文件的进度一目了然。\n更多信息和新版本请访问 %1")
                                   .arg(QLatin1String(kHomePage))),
                    "lblNotice");

  auto* top = new QHBoxLayout;
  top->addWidget(lvFiles, 1);
  top->addWidget(CreateButtonColumn());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addLayout(top, 3);
  layout->addWidget(lbl1);
  layout->addWidget(mmoLog, 2);
  layout->addWidget(lblNotice);

  tmr1 = new QTimer(this);
  tmr1->setInterval(1);
  connect(tmr1, &QTimer::timeout, this, &TfrmConverter::tmr1Timer);
  tmr1->start();
}

QWidget* TfrmConverter::CreateButtonColumn() {
  btnAdd = Button("btnAdd", QStringLiteral("添加视频文件"), true);
  btnRemove = Button("btnRemove", QStringLiteral("删除"), false);
  btnClear = Button("btnClear", QStringLiteral("清空"), false);
  btnStart = Button("btnStart", QStringLiteral("开始"), false);
  btnStop = Button("btnStop", QStringLiteral("停止"), false);
  btnPause = Button("btnPause", QStringLiteral("暂停"), false);
  btnResume = Button("btnResume", QStringLiteral("继续"), false);
  btn1 = Button("btn1", QStringLiteral("官方网站"), true);
  btn2 = Button("btn2", QStringLiteral("访问官网"), true);
  connect(btnAdd, &QPushButton::clicked, this, &TfrmConverter::btnAddClick);
  connect(btnRemove, &QPushButton::clicked, this, &TfrmConverter::btnRemoveClick);
  connect(btnClear, &QPushButton::clicked, this, &TfrmConverter::btnClearClick);
  connect(btnStart, &QPushButton::clicked, this, &TfrmConverter::btnStartClick);
  connect(btnStop, &QPushButton::clicked, this, &TfrmConverter::btnStopClick);
  connect(btnPause, &QPushButton::clicked, this, &TfrmConverter::btnPauseClick);
  connect(btnResume, &QPushButton::clicked, this, &TfrmConverter::btnResumeClick);
  connect(btn1, &QPushButton::clicked, this, &TfrmConverter::OpenWebPage);
  connect(btn2, &QPushButton::clicked, this, &TfrmConverter::OpenWebPage);

  grpOption = Named(new QGroupBox(QStringLiteral("多线程模式")), "grpOption");
  edtTasksCount = Named(new QLineEdit(QStringLiteral("3")), "edtTasksCount");
  edtTasksCount->setFixedWidth(40);
  auto* option = new QHBoxLayout(grpOption);
  option->addWidget(Named(new QLabel(QStringLiteral("线程数:")), "Label1"));
  option->addWidget(edtTasksCount);
  option->addStretch();

  auto* column = new QWidget;
  column->setFixedWidth(130);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QPushButton* button : {btnAdd, btnRemove, btnClear, btnStart, btnStop, btnPause, btnResume})
    layout->addWidget(button);
  layout->addWidget(grpOption);
  layout->addStretch();
  layout->addWidget(btn1);
  layout->addWidget(btn2);
  return column;
}

// Settings of the component demonstration that the window keeps at their
// defaults and does not show.
void TfrmConverter::CreateHiddenSettings() {
  chkThreadMode = Named(new QCheckBox(QStringLiteral("Thread Mode"), this), "chkThreadMode");
  chkThreadMode->setChecked(true);
  chkPreview = Named(new QCheckBox(QStringLiteral("Preview"), this), "chkPreview");
  connect(chkPreview, &QCheckBox::toggled, this, &TfrmConverter::chkPreviewClick);
  grpLogLevel = new TRadioGroup(QStringLiteral("Log Level"),
                                {QStringLiteral("Quiet"), QStringLiteral("Panic"), QStringLiteral("Fatal"),
                                 QStringLiteral("Error"), QStringLiteral("Warning"), QStringLiteral("Info"),
                                 QStringLiteral("Verbose"), QStringLiteral("Debug"), QStringLiteral("Trace")},
                                1, this);
  grpLogLevel->setObjectName(QStringLiteral("grpLogLevel"));
  grpLogLevel->SetItemIndex(4);
  connect(grpLogLevel, &TRadioGroup::ItemIndexChanged, this, &TfrmConverter::grpLogLevelClick);
  grpPriority = new TRadioGroup(
      QStringLiteral("Thread Priority"),
      {QStringLiteral("Idle"), QStringLiteral("Lowest"), QStringLiteral("Lower"), QStringLiteral("Normal")}, 1, this);
  grpPriority->setObjectName(QStringLiteral("grpPriority"));
  grpPriority->SetItemIndex(3);
  for (QWidget* widget : std::initializer_list<QWidget*>{chkThreadMode, chkPreview, grpLogLevel, grpPriority})
    widget->hide();
}

void TfrmConverter::CreatePopupMenu() {
  PopupMenu1 = Named(new QMenu(this), "PopupMenu1");
  mnuAdd = PopupMenu1->addAction(QStringLiteral("Add"), this, &TfrmConverter::btnAddClick);
  mnuRemove = PopupMenu1->addAction(QStringLiteral("Remove"), this, &TfrmConverter::btnRemoveClick);
  mnuClear = PopupMenu1->addAction(QStringLiteral("Clear"), this, &TfrmConverter::btnClearClick);
  PopupMenu1->addSeparator();
  mnuPlay = PopupMenu1->addAction(QStringLiteral("Play Output"), this, &TfrmConverter::mnuPlayClick);
  mnuOpenFolder = PopupMenu1->addAction(QStringLiteral("Open Folder"), this, &TfrmConverter::mnuOpenFolderClick);
  mnuAdd->setObjectName(QStringLiteral("mnuAdd"));
  mnuRemove->setObjectName(QStringLiteral("mnuRemove"));
  mnuClear->setObjectName(QStringLiteral("mnuClear"));
  mnuPlay->setObjectName(QStringLiteral("mnuPlay"));
  mnuOpenFolder->setObjectName(QStringLiteral("mnuOpenFolder"));
  PopupMenu1->addSeparator();
  mnuSaveBatch = PopupMenu1->addAction(QStringLiteral("保存为批处理文件…"), this, &TfrmConverter::mnuSaveBatchClick);
  mnuSaveBatch->setObjectName(QStringLiteral("mnuSaveBatch"));
}

// The events arrive on this thread: the encoder's and the logger's hand-off
// to the main thread is served by the event loop.
void TfrmConverter::BindComponents() {
  ZADidaror->SetOnProgress([this](mevolt::TObject*, const mevolt::TProgressInfo* AInfo) { ZADidarorProgress(*AInfo); });
  ZADidaror->SetOnTerminate(
      [this](mevolt::TObject*, const mevolt::TTerminateInfo& AInfo) { ZADidarorTerminate(AInfo); });
  RERuvade->SetOnLog([this](mevolt::TObject*, int32_t AThreadID, mevolt::TLogLevel ALevel, const std::string& AMsg) {
    RERuvadeLog(AThreadID, ALevel, AMsg);
  });
  // Tasks use the hooks only when their output asks for them (the dialog's hook boxes).
  FHooks = std::make_unique<TConverterHooks>(*ZADidaror, windowIcon());
  FHooks->Bind();
}

// The libraries come from "LibAV" beside the program, else from the system.
void TfrmConverter::LoadLibraries() {
  FAVLibLoaded =
      ZADidaror->AVLibLoaded() ||
      ZADidaror->LoadAVLib(Std(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("LibAV"))));
  if (FAVLibLoaded) return;
  QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), QStringLiteral("无法加载解码库!"), QMessageBox::Ok, this);
  box.exec();
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

QString TfrmConverter::OpenDialogFilter() {
  // File names on this system are case-sensitive: each pattern is offered in
  // both cases.
  auto patternsOf = [](const QStringList& AExtensions) {
    QStringList patterns;
    for (const QString& extension : AExtensions) {
      const QString lower = QStringLiteral("*.") + extension.toLower();
      const QString upper = QStringLiteral("*.") + extension.toUpper();
      if (!patterns.contains(upper)) patterns << upper;
      if (!patterns.contains(lower)) patterns << lower;
    }
    return patterns.join(QLatin1Char(' '));
  };
  auto extensionsOf = [](const char* APatterns) {
    QStringList extensions;
    for (const QString& pattern : QString::fromLatin1(APatterns).split(QLatin1Char(';'), Qt::SkipEmptyParts))
      extensions << pattern.mid(2);
    return extensions;
  };
  QStringList all = extensionsOf(kFilterParts[0][1]);
  if (lav::av_demuxer_iterate) {
    void* opaque = nullptr;
    while (const AVInputFormat* format = lav::av_demuxer_iterate(&opaque)) {
      if (!format->extensions) continue;
      for (const QString& extension :
           QString::fromLatin1(format->extensions).split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!all.contains(extension.trimmed(), Qt::CaseInsensitive)) all << extension.trimmed();
    }
  }
  QStringList filters;
  filters << QStringLiteral("%1 (%2)").arg(QLatin1String(kFilterParts[0][0]), patternsOf(all));
  for (size_t i = 1; i < std::size(kFilterParts); ++i)
    filters << QStringLiteral("%1 (%2)").arg(QLatin1String(kFilterParts[i][0]),
                                             patternsOf(extensionsOf(kFilterParts[i][1])));
  // "*" also takes names without a dot, which "*.*" would not.
  filters << QStringLiteral("All Files (*)");
  return filters.join(QStringLiteral(";;"));
}

// ---- Files and tasks ----

void TfrmConverter::btnAddClick() {
  const QStringList files = FChooseFiles();
  if (!files.isEmpty()) AddFiles(files);
}

// Dropped files are taken only while files can be added: tasks cannot change
// while a batch runs or before the ended one is cleared. They are added once
// the drop has returned, so that the file manager is not kept waiting while
// the option dialog is open.
void TfrmConverter::FilesDropped(const QStringList& AFileNames) {
  if (!btnAdd->isEnabled()) return;
  QMetaObject::invokeMethod(
      this, [this, AFileNames] { AddFiles(AFileNames); }, Qt::QueuedConnection);
}

// The dialog is shown for the first file only: what it holds then (the bit
// rate typed or accepted included) is the setting of every file of the batch.
void TfrmConverter::AddFiles(const QStringList& AFileNames) {
  bool first = true;
  for (const QString& fileName : AFileNames) {
    if (!LoadSource(fileName)) continue;
    frmOption->SetDecoder(FFDecoder.get(), first);
    if (first) {
      first = false;
      FShowOptionDialog(*frmOption);
    }
    mevolt::TOutputOptions output = frmOption->OutputOptions(TakenOutputNames());
    mevolt::TInputOptions input = frmOption->InputOptions();
    if (AddOneTask(fileName, input, output)) {
      const std::string change = FrameSizeChange(frmOption->Settings(), frmOption->SourceFacts());
      if (!change.empty())
        WriteMessageBlock(QStringLiteral("***%1: picture size %2, as the video encoder needs even sizes.")
                              .arg(QFileInfo(fileName).fileName(), Text(change)));
    }
    FFDecoder->CloseFile();
  }
}

std::vector<std::string> TfrmConverter::TakenOutputNames() const {
  std::vector<std::string> names;
  for (const TOutFile& out : FOutFileList) names.push_back(Std(out.FileName));
  return names;
}

bool TfrmConverter::LoadSource(const QString& AFileName) {
  QString message;
  try {
    if (FFDecoder->LoadFile(Std(AFileName), std::string())) return true;
    message = Text(FFDecoder->LastErrMsg());
  } catch (const std::exception& AError) {
    message = QString::fromUtf8(AError.what());
  }
  WriteMessageBlock(QStringLiteral("***文件加载错误: ") + AFileName + QStringLiteral("  ") + message);
  return false;
}

bool TfrmConverter::AddOneTask(const QString& AFileName, mevolt::TInputOptions& AInput,
                               mevolt::TOutputOptions& AOutput) {
  int32_t index = -1;
  QString message;
  try {
    index = ZADidaror->AddTask(Std(AFileName), &AInput);
    message = Text(ZADidaror->LastErrMsg());
  } catch (const std::exception& AError) {
    // Raised only while a batch works; the buttons keep a user from that.
    message = QString::fromUtf8(AError.what());
  }
  if (index < 0) {
    WriteMessageBlock(QStringLiteral("***File open error: ") + message);
    return false;
  }
  if (ZADidaror->SetOutput(index, AOutput.FileName, &AOutput) < 0) {
    // Taken before RemoveTask, which may reset the message.
    const QString message = Text(ZADidaror->LastErrMsg());
    ZADidaror->RemoveTask(index);
    WriteMessageBlock(QStringLiteral("***Cannot do convert, error: ") + message);
    return false;
  }
  const QString outFileName = Text(AOutput.FileName);
  AppendRow(AFileName, outFileName);
  WriteMessageBlock(QStringLiteral("***File has been added to convert list."));
  SetListButtons(true);
  FFolderList << QFileInfo(outFileName).absolutePath();
  FOutFileList.push_back({outFileName, false, AFileName});
  return true;
}

void TfrmConverter::AppendRow(const QString& AFileName, const QString& AOutFileName) {
  const int64_t duration = FFDecoder->FileStreamInfo().Duration;
  auto* item = new QTreeWidgetItem(lvFiles);
  item->setText(colFile, QFileInfo(AFileName).fileName());
  item->setText(colDuration, duration > 0 ? QString::number(duration / 1000000) : QStringLiteral("N/A"));
  item->setText(colSize, QString::number(FFDecoder->FileSize()));
  item->setText(colOutFile, QFileInfo(AOutFileName).fileName());
}

void TfrmConverter::btnRemoveClick() {
  QTreeWidgetItem* item = lvFiles->currentItem();
  if (item && item->isSelected()) {
    const int index = lvFiles->indexOfTopLevelItem(item);
    ZADidaror->RemoveTask(index);
    FFolderList.removeAt(index);
    FOutFileList.erase(FOutFileList.begin() + index);
    delete item;
  }
  SetListButtons(lvFiles->topLevelItemCount() > 0);
}

void TfrmConverter::btnClearClick() {
  ZADidaror->ClearTasks();
  FFolderList.clear();
  FOutFileList.clear();
  lvFiles->clear();
  btnAdd->setEnabled(true);
  SetListButtons(false);
  // Back to the state at start, where the next batch's task count is chosen.
  grpOption->setEnabled(true);
}

void TfrmConverter::SetListButtons(bool AEnabled) {
  btnRemove->setEnabled(AEnabled);
  btnClear->setEnabled(AEnabled);
  btnStart->setEnabled(AEnabled);
}

// ---- The batch ----

// The tasks always run on worker threads: on this thread the window would
// freeze for the whole batch and Stop could not be pressed.
void TfrmConverter::btnStartClick() {
  ZADidaror->SetThreadPriority(static_cast<mevolt::TThreadPriority>(grpPriority->ItemIndex()));
  btnAdd->setEnabled(false);
  SetListButtons(false);
  btnStop->setEnabled(true);
  btnPause->setEnabled(true);
  btnResume->setEnabled(false);
  grpOption->setEnabled(false);
  ZADidaror->Start(TasksCountSetting());
}

// Without a readable number, or with 0 or less, one task runs at a time.
int TfrmConverter::TasksCountSetting() const {
  bool ok = false;
  const int count = edtTasksCount->text().trimmed().toInt(&ok);
  return ok && count > 0 ? count : 1;
}

// The running tasks end their files; those not started yet report so. The
// window goes on serving events meanwhile, and the batch-end notice follows.
void TfrmConverter::btnStopClick() {
  btnStop->setEnabled(false);
  btnPause->setEnabled(false);
  btnResume->setEnabled(false);
  grpOption->setEnabled(true);
  WriteMessageBlock(
      QStringLiteral("***Conversion stopped: running files keep what was converted so far, "
                     "files not started yet are left out."));
  ZADidaror->Stop(false);
}

void TfrmConverter::btnPauseClick() {
  btnPause->setEnabled(false);
  btnResume->setEnabled(true);
  ZADidaror->Pause();
}

void TfrmConverter::btnResumeClick() {
  btnPause->setEnabled(true);
  btnResume->setEnabled(false);
  ZADidaror->Resume();
}

void TfrmConverter::ZADidarorProgress(const mevolt::TProgressInfo& AInfo) {
  const int row = AInfo.TaskIndex;
  if (AInfo.TotalDuration > 0) {
    const int64_t percent = AInfo.CurrentDuration * 100 / AInfo.TotalDuration;
    SetCell(row, colProgress, QString::number(percent) + QLatin1Char('%'));
    if (QTreeWidgetItem* item = lvFiles->topLevelItem(row))
      item->setData(colProgress, kPercentRole, static_cast<int>(std::clamp<int64_t>(percent, 0, 100)));
  } else {
    SetCell(row, colProgress, QStringLiteral("N/A"));
  }
  if (row >= 0 && row < static_cast<int>(FOutFileList.size())) {
    FOutFileList[row].ConvertedDuration = AInfo.CurrentDuration;
    FOutFileList[row].TotalDuration = AInfo.TotalDuration;
  }
  if (AInfo.FPS > 0) SetCell(row, colFPS, QString::number(AInfo.FPS));
  SetCell(row, colTime, QString::number(AInfo.CurrentDuration / 1000000));
  SetCell(row, colOutSize, QString::number(AInfo.CurrentSize));
}

void TfrmConverter::ZADidarorTerminate(const mevolt::TTerminateInfo& AInfo) {
  if (AInfo.TaskIndex < 0) {
    for (QPushButton* button : {btnAdd, btnRemove, btnStart, btnStop, btnPause, btnResume}) button->setEnabled(false);
    btnClear->setEnabled(true);
  } else {
    ShowTaskEnding(AInfo);
  }
  if (AInfo.TaskIndex >= 0 && !AInfo.Exception && AInfo.TaskIndex < static_cast<int>(FOutFileList.size()))
    FOutFileList[AInfo.TaskIndex].Done = true;
  if (AInfo.Exception) {
    const QString source = SourceName(AInfo.TaskIndex);
    const QString text =
        source.isEmpty() ? Text(AInfo.ExceptionMsg) : source + QStringLiteral("\n\n") + Text(AInfo.ExceptionMsg);
    QMessageBox box(QMessageBox::Warning, ApplicationTitle(), text, QMessageBox::Ok, this);
    box.exec();
  }
}

// What became of the row's task, in its progress cell, and in the log when
// the user has to know more than the word says.
void TfrmConverter::ShowTaskEnding(const mevolt::TTerminateInfo& AInfo) {
  QTreeWidgetItem* item = lvFiles->topLevelItem(AInfo.TaskIndex);
  if (!item) return;
  const QString source = SourceName(AInfo.TaskIndex);
  QString state;
  if (AInfo.Exception) {
    state = kStateFailed + QStringLiteral(": ") + Text(AInfo.ExceptionMsg);
    WriteMessageBlock(QStringLiteral("***%1 failed: %2").arg(source, Text(AInfo.ExceptionMsg)));
  } else if (AInfo.Finished && AInfo.DecodeErrors > 0) {
    state = kStateFinishedWithErrors;
    WriteMessageBlock(QStringLiteral("***%1 finished with errors: %2 packets or pictures of it could not be decoded "
                                     "(the file is damaged or cut off); the output lacks them.")
                          .arg(source)
                          .arg(AInfo.DecodeErrors));
  } else if (AInfo.Finished && EndedEarly(AInfo.TaskIndex)) {
    const TOutFile& out = FOutFileList[AInfo.TaskIndex];
    state = kStateFinishedWithErrors;
    WriteMessageBlock(QStringLiteral("***%1 finished with errors: its data ends at %2 s of the %3 s the file "
                                     "declares (the file is cut off); the output holds what could be read.")
                          .arg(source)
                          .arg(out.ConvertedDuration / 1e6, 0, 'f', 1)
                          .arg(out.TotalDuration / 1e6, 0, 'f', 1));
  } else if (AInfo.Finished) {
    state = kStateFinished;
  } else if (AInfo.Started) {
    state = kStateStopped;
  } else {
    state = kStateNotStarted;
  }
  if (AInfo.Finished) item->setData(colProgress, kPercentRole, 100);
  item->setText(colProgress, state);
  item->setToolTip(colProgress, state);
}

// A finished task whose input ran out well before the length it declares:
// the file was cut off (a broken download, a recording that stopped).
bool TfrmConverter::EndedEarly(int ARow) const {
  if (ARow < 0 || ARow >= static_cast<int>(FOutFileList.size())) return false;
  const TOutFile& out = FOutFileList[ARow];
  if (out.TotalDuration <= 0) return false;
  const int64_t missing = out.TotalDuration - out.ConvertedDuration;
  return missing > 500000 && missing * 10 > out.TotalDuration;
}

QString TfrmConverter::SourceName(int ARow) const {
  if (ARow < 0 || ARow >= static_cast<int>(FOutFileList.size())) return {};
  return FOutFileList[ARow].SourceFileName;
}

void TfrmConverter::SetCell(int ARow, int AColumn, const QString& AText) {
  if (QTreeWidgetItem* item = lvFiles->topLevelItem(ARow)) item->setText(AColumn, AText);
}

void TfrmConverter::RERuvadeLog(int32_t AThreadID, mevolt::TLogLevel ALogLevel, const std::string& ALogMsg) {
  QString message = Text(ALogMsg);
  // The log takes whole lines; the libraries end theirs with a line break.
  while (message.endsWith(QLatin1Char('\n')) || message.endsWith(QLatin1Char('\r'))) message.chop(1);
  mmoLog->appendPlainText(QStringLiteral("#%1.%2: %3").arg(AThreadID).arg(static_cast<int>(ALogLevel)).arg(message));
}

// Closing during a batch asks first. The window then stops the tasks without
// blocking: it stays painted and says that it is stopping until they end.
void TfrmConverter::closeEvent(QCloseEvent* AEvent) {
  if (FClosing) {
    AEvent->ignore();
    return;
  }
  if (ZADidaror->Working() && !ZADidaror->Terminated()) {
    if (!FConfirmClose()) {
      AEvent->ignore();
      return;
    }
    FClosing = true;
    for (QPushButton* button : {btnAdd, btnRemove, btnClear, btnStart, btnStop, btnPause, btnResume})
      button->setEnabled(false);
    lblNotice->setText(QStringLiteral("正在停止转换, 请稍候..."));
    WriteMessageBlock(QStringLiteral("***Stopping the conversions before closing..."));
    ZADidaror->Stop(false);
    while (ZADidaror->Working() && !ZADidaror->Terminated()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    FClosing = false;
  }
  ZADidaror->SetOnProgress(nullptr);
  ZADidaror->SetOnTerminate(nullptr);
  ZADidaror->SetOnVideoInputHook(nullptr);
  ZADidaror->SetOnVideoOutputHook(nullptr);
  // Serves the main-thread queue while the tasks drain and write their trailers.
  ZADidaror->Stop(true);
  RERuvade->SetOnLog(nullptr);
  AEvent->accept();
}

// ---- Log, menu, web buttons, drop hint ----

void TfrmConverter::WriteMessageBlock(const QString& AMessage) {
  mmoLog->appendPlainText(QString());
  mmoLog->appendPlainText(AMessage);
  mmoLog->appendPlainText(QString());
}

// The selected row's output, or the last one; -1 when there is none.
int TfrmConverter::OutputIndex() const {
  QTreeWidgetItem* item = lvFiles->currentItem();
  const int selected = item && item->isSelected() ? lvFiles->indexOfTopLevelItem(item) : -1;
  if (selected >= 0 && selected < FFolderList.size()) return selected;
  return static_cast<int>(FOutFileList.size()) - 1;
}

void TfrmConverter::PopupMenu1Popup() {
  mnuAdd->setEnabled(btnAdd->isEnabled());
  mnuRemove->setEnabled(btnRemove->isEnabled());
  mnuClear->setEnabled(btnClear->isEnabled());
  mnuOpenFolder->setEnabled(lvFiles->topLevelItemCount() > 0);
  mnuSaveBatch->setEnabled(lvFiles->topLevelItemCount() > 0);
  const int index = OutputIndex();
  mnuPlay->setEnabled(index >= 0 && FOutFileList[index].Done);
}

void TfrmConverter::mnuPlayClick() {
  const int index = OutputIndex();
  if (index < 0 || !FOutFileList[index].Done) return;
  const QString fileName = FOutFileList[index].FileName;
  if (QFileInfo::exists(fileName)) FOpenUrl(QUrl::fromLocalFile(fileName));
}

void TfrmConverter::mnuOpenFolderClick() {
  QTreeWidgetItem* item = lvFiles->currentItem();
  const int selected = item && item->isSelected() ? lvFiles->indexOfTopLevelItem(item) : -1;
  QString folder;
  if (selected >= 0 && selected < FFolderList.size())
    folder = FFolderList[selected];
  else if (!FFolderList.isEmpty())
    folder = FFolderList.last();
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) FOpenUrl(QUrl::fromLocalFile(folder));
}

// The list with each file's option texts, for mevolt-convert --batch.
void TfrmConverter::mnuSaveBatchClick() {
  const QString fileName = FChooseBatchFile();
  if (fileName.isEmpty()) return;
  QFile file(fileName);
  const std::string text = BatchFileText(*ZADidaror);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
      !file.flush())
    WriteMessageBlock(QStringLiteral("***批处理文件保存失败: ") + fileName + QStringLiteral("  ") + file.errorString());
  else
    WriteMessageBlock(QStringLiteral("***批处理文件已保存: ") + fileName);
}

void TfrmConverter::OpenWebPage() { FOpenUrl(QUrl(QLatin1String(kHomePage))); }

void TfrmConverter::chkPreviewClick() { ZADidaror->SetPreview(chkPreview->isChecked()); }

void TfrmConverter::grpLogLevelClick() {
  RERuvade->SetLogLevel(static_cast<mevolt::TLogLevel>(grpLogLevel->ItemIndex()));
}

void TfrmConverter::tmr1Timer() {
  tmr1->stop();
  static_cast<TFileList*>(lvFiles)->SetHintHighlighted(true);
}

}  // namespace quorvane
