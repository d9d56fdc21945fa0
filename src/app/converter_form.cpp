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
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include "app/batch_export.h"
#include "app/desktop_notice.h"
#include "app/drop_watch.h"
#include "app/form_controls.h"
#include "app/option_form.h"
#include "app/qt_text.h"
#include "mevolt/decoder.h"
#include "mevolt/encoder.h"
#include "mevolt/loader.h"
#include "mevolt/logger.h"

namespace quorvane {
namespace {

constexpr int kClientWidth = 951;
constexpr int kClientHeight = 636;

// The columns of lvFiles; the progress columns follow the output name.
enum TColumn : int { colFile, colDuration, colSize, colOutFile, colProgress, colFPS, colTime, colOutSize };

// Captions are translated where the header is made; the two "文件大小"
// columns are told apart for the translation.
struct TColumnDef {
  struct {
    const char* Source;
    const char* Disambiguation;
  } Caption;
  int Width;
};
constexpr TColumnDef kColumns[] = {{QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "视频文件", ""), 160},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "时长", ""), 80},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "文件大小", "source"), 80},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "输出文件名", ""), 160},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "转换进度", ""), 80},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "帧率", ""), 60},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "所用时间", ""), 80},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "文件大小", "output"), 80}};

// The open dialog's filter as pairs of description and patterns. The first
// group also takes every extension the loaded libraries read.
constexpr const char* kFilterParts[][2] = {
    {QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "Video/Audio/Picture Files"),
     "*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;*.RM;*.RMVB;*.TP;*.TS;"
     "*.VOB;*.WMV;*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;*.RA;*.TTA;*.WAV;"
     "*.WMA;*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;"},
    {QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "Video Files"),
     "*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;*.RM;*.RMVB;*.TP;*.TS;"
     "*.VOB;*.WMV;*.WEBM;*.M4V;*.MTS;*.M2TS;"},
    {QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "Audio Files"),
     "*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;*.RA;*.TTA;*.WAV;*.WMA;*.OGA;"
     "*.OPUS;"},
    {QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "Picture Files"), "*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;"},
};

// The row states once a task has left the running state, translated where
// they are shown.
const char* const kStateFinished = QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "完成");
const char* const kStateFinishedWithErrors = QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "完成(有错)");
const char* const kStateFailed = QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "失败");
const char* const kStateStopped = QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "已停止");
const char* const kStateNotStarted = QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "未开始");

// The percentage of the progress bar drawn behind a progress cell's text,
// and the bar's colour once the row's task has ended (a QColor).
constexpr int kPercentRole = Qt::UserRole;
constexpr int kStateColourRole = Qt::UserRole + 1;

// The colours of the ended states: done, done with errors (amber), failed.
const QColor kFinishedColour(0xb9, 0xe3, 0xb0);
const QColor kWithErrorsColour(0xff, 0xc1, 0x4d);
const QColor kFailedColour(0xf2, 0xb8, 0xb5);

// An output shorter than this share of what it should last is not whole,
// whatever the decoders said on the way.
constexpr double kWholeOutputShare = 0.9;

// Why a folder cannot take a new file, as the system says it; empty when it
// can. A folder still to be made is judged by the nearest one that exists.
QString FolderProblem(const QString& AFolder) {
  QString folder = QDir::cleanPath(QFileInfo(AFolder).absoluteFilePath());
  while (!QFileInfo::exists(folder)) {
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent == folder) break;
    folder = parent;
  }
  if (QFileInfo::exists(folder) && !QFileInfo(folder).isDir()) return QString::fromLocal8Bit(std::strerror(ENOTDIR));
  const QByteArray path = QFile::encodeName(folder);
  if (::faccessat(AT_FDCWD, path.constData(), W_OK | X_OK, AT_EACCESS) == 0) return {};
  return QString::fromLocal8Bit(std::strerror(errno));
}

// Whether a video's frame rate is one a disc norm can be guessed from
// (25 for PAL, 29.97 or 23.976 for NTSC), as the target option guesses it.
bool DiscNormRate(AVRational ARate) {
  if (ARate.num <= 0 || ARate.den <= 0) return false;
  const int64_t rate = (int64_t{ARate.num} * 1000 + ARate.den / 2) / ARate.den;
  return rate == 25000 || rate == 29970 || rate == 23976;
}

const char* const kDropHint = QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "可以拖放视频文件到本窗口");

// A task shows its time left once it has run this long.
constexpr std::chrono::seconds kEstimateAfter{1};

// A span of time as "1:23" or "1:02:03".
QString DurationText(std::chrono::steady_clock::duration ASpan) {
  const int64_t s = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(ASpan).count());
  if (s < 3600) return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1:%2:%3")
      .arg(s / 3600)
      .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The time still needed when AElapsed did the share ADone of the work.
std::chrono::steady_clock::duration TimeLeft(std::chrono::steady_clock::duration AElapsed, double ADone) {
  const std::chrono::duration<double> elapsed = AElapsed;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(mevolt::EstimatedTimeLeft(elapsed.count(), ADone)));
}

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
    const QVariant colour = AIndex.data(kStateColourRole);
    if (percent.isValid()) {
      QRect bar = cell.adjusted(1, 2, -2, -2);
      bar.setWidth(bar.width() * std::clamp(percent.toInt(), 0, 100) / 100);
      const QColor fill = colour.isValid() ? colour.value<QColor>() : kFinishedColour;
      APainter->fillRect(bar, selected ? QColor(0x6f, 0xa8, 0xdc) : fill);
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

// Keeps a widget's enabled state in step with another's.
class TEnabledMirror : public QObject {
 public:
  TEnabledMirror(QWidget* ASource, QWidget* ATarget) : QObject(ASource), FTarget(ATarget) {
    ASource->installEventFilter(this);
    ATarget->setEnabled(ASource->isEnabled());
  }

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::EnabledChange) FTarget->setEnabled(static_cast<QWidget*>(AWatched)->isEnabled());
    return false;
  }

 private:
  QWidget* FTarget;  // a sibling in the same window, which outlives the filter's use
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
    painter.drawText(QRect(origin, QSize(width(), height())), Qt::AlignLeft | Qt::AlignTop,
                     QCoreApplication::translate("quorvane::TfrmConverter", kDropHint));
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
  FShowOptionDialog = [](TfrmOption& ADialog) { return ADialog.exec() == QDialog::Accepted; };
  FChooseFiles = [this] {
    return QFileDialog::getOpenFileNames(this, tr("选择视频文件(支持多选)"), QString(), OpenDialogFilter());
  };
  FOpenUrl = [](const QUrl& AUrl) { return QDesktopServices::openUrl(AUrl); };
  FChooseFolder = [this] {
    return QFileDialog::getExistingDirectory(this, tr("选择文件夹"), QString(), QFileDialog::ShowDirsOnly);
  };
  FNotifyDesktop = [](const QString& ASummary, const QString& ABody) { NotifyDesktop(ASummary, ABody); };
  FChooseBatchFile = [this] {
    return QFileDialog::getSaveFileName(this, tr("保存为批处理文件"), QString(),
                                        tr("批处理文件 (*.txt);;所有文件 (*)"));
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
                    tr("正在转换文件。停止转换并退出吗?\n已开始的文件保留已转换的部分。"),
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
// A notice that took its handler just before may still be waiting for this
// thread: the encoder goes first, while the window's state is whole, and such
// a notice is ignored.
TfrmConverter::~TfrmConverter() {
  ZADidaror->ClearEventHandlers();
  RERuvade->SetOnLog(nullptr);
  FDestroying = true;
  // The measures still running end early; their calls to this thread are
  // served while they do.
  for (auto& measure : FOutcomeMeasures) measure->Meter.Stop();
  mevolt::WaitInMainThread([this] {
    return std::all_of(FOutcomeMeasures.begin(), FOutcomeMeasures.end(),
                       [](const auto& AMeasure) { return AMeasure->Done.load(); });
  });
  for (auto& measure : FOutcomeMeasures) measure->Worker.join();
  ZADidaror.reset();
}

// The skin is a style sheet beside the program or installed with it; without it the window keeps
// the platform's look.
void TfrmConverter::LoadSkin() {
  QFile skin(QString::fromStdString(mevolt::ProgramFilePath("默认.skn").string()));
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
  for (const TColumnDef& column : kColumns) captions << tr(column.Caption.Source, column.Caption.Disambiguation);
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

  lbl1 = Named(new QLabel(tr("输出日志:")), "lbl1");
  mmoLog = Named(new QPlainTextEdit, "mmoLog");
  mmoLog->setReadOnly(true);
  mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  lblNotice = Named(new QLabel(tr("Quorvane 把视频、音频和图片文件批量转换为常用格式：一次设置，整批转换，"
                                  "每个文件的进度一目了然。\n更多信息和新版本请访问 %1")
                                   .arg(QLatin1String(kHomePage))),
                    "lblNotice");

  lblBatch = Named(new QLabel, "lblBatch");
  lblBatch->setMinimumHeight(lblBatch->fontMetrics().height());
  auto* listColumn = new QVBoxLayout;
  listColumn->addWidget(lvFiles, 1);
  listColumn->addWidget(lblBatch);

  auto* top = new QHBoxLayout;
  top->addLayout(listColumn, 1);
  top->addWidget(CreateButtonColumn());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addLayout(top, 3);
  layout->addWidget(lbl1);
  layout->addWidget(mmoLog, 2);
  lblWatch = Named(new QLabel, "lblWatch");
  lblWatch->hide();
  layout->addWidget(lblWatch);
  layout->addWidget(lblNotice);

  tmr1 = new QTimer(this);
  tmr1->setInterval(1);
  connect(tmr1, &QTimer::timeout, this, &TfrmConverter::tmr1Timer);
  tmr1->start();
  tmrWatch = new QTimer(this);
  connect(tmrWatch, &QTimer::timeout, this, &TfrmConverter::tmrWatchTimer);
}

QWidget* TfrmConverter::CreateButtonColumn() {
  btnAdd = Button("btnAdd", tr("添加视频文件"), true);
  btnAddFolder = Button("btnAddFolder", tr("添加文件夹…"), true);
  // Both add to the list: the folder button is usable when the file button is.
  new TEnabledMirror(btnAdd, btnAddFolder);
  connect(btnAddFolder, &QPushButton::clicked, this, &TfrmConverter::btnAddFolderClick);
  // On while a folder is watched; it stays usable during a batch.
  btnWatch = Button("btnWatch", tr("监视文件夹…"), true);
  btnWatch->setCheckable(true);
  connect(btnWatch, &QPushButton::clicked, this, &TfrmConverter::btnWatchClick);
  btnRemove = Button("btnRemove", tr("删除"), false);
  btnClear = Button("btnClear", tr("清空"), false);
  btnStart = Button("btnStart", tr("开始"), false);
  btnStop = Button("btnStop", tr("停止"), false);
  btnPause = Button("btnPause", tr("暂停"), false);
  btnResume = Button("btnResume", tr("继续"), false);
  btn1 = Button("btn1", tr("官方网站"), true);
  btn2 = Button("btn2", tr("访问官网"), true);
  connect(btnAdd, &QPushButton::clicked, this, &TfrmConverter::btnAddClick);
  connect(btnRemove, &QPushButton::clicked, this, &TfrmConverter::btnRemoveClick);
  connect(btnClear, &QPushButton::clicked, this, &TfrmConverter::btnClearClick);
  connect(btnStart, &QPushButton::clicked, this, &TfrmConverter::btnStartClick);
  connect(btnStop, &QPushButton::clicked, this, &TfrmConverter::btnStopClick);
  connect(btnPause, &QPushButton::clicked, this, &TfrmConverter::btnPauseClick);
  connect(btnResume, &QPushButton::clicked, this, &TfrmConverter::btnResumeClick);
  connect(btn1, &QPushButton::clicked, this, &TfrmConverter::OpenWebPage);
  connect(btn2, &QPushButton::clicked, this, &TfrmConverter::OpenWebPage);

  grpOption = Named(new QGroupBox(tr("多线程模式")), "grpOption");
  edtTasksCount = Named(new QLineEdit(QStringLiteral("3")), "edtTasksCount");
  edtTasksCount->setFixedWidth(40);
  auto* option = new QHBoxLayout(grpOption);
  option->addWidget(Named(new QLabel(tr("线程数:")), "Label1"));
  option->addWidget(edtTasksCount);
  option->addStretch();

  auto* column = new QWidget;
  // At least the usual width; wider where a translated caption needs it.
  column->setMinimumWidth(130);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QPushButton* button :
       {btnAdd, btnAddFolder, btnWatch, btnRemove, btnClear, btnStart, btnStop, btnPause, btnResume})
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
  mnuAdd = PopupMenu1->addAction(tr("Add"), this, &TfrmConverter::btnAddClick);
  mnuAddFolder = PopupMenu1->addAction(tr("添加文件夹…"), this, &TfrmConverter::btnAddFolderClick);
  mnuAddFolder->setObjectName(QStringLiteral("mnuAddFolder"));
  mnuRemove = PopupMenu1->addAction(tr("Remove"), this, &TfrmConverter::btnRemoveClick);
  mnuClear = PopupMenu1->addAction(tr("Clear"), this, &TfrmConverter::btnClearClick);
  PopupMenu1->addSeparator();
  mnuPlay = PopupMenu1->addAction(tr("Play Output"), this, &TfrmConverter::mnuPlayClick);
  mnuOpenFolder = PopupMenu1->addAction(tr("Open Folder"), this, &TfrmConverter::mnuOpenFolderClick);
  mnuAdd->setObjectName(QStringLiteral("mnuAdd"));
  mnuRemove->setObjectName(QStringLiteral("mnuRemove"));
  mnuClear->setObjectName(QStringLiteral("mnuClear"));
  mnuPlay->setObjectName(QStringLiteral("mnuPlay"));
  mnuOpenFolder->setObjectName(QStringLiteral("mnuOpenFolder"));
  PopupMenu1->addSeparator();
  mnuSaveBatch = PopupMenu1->addAction(tr("保存为批处理文件…"), this, &TfrmConverter::mnuSaveBatchClick);
  mnuSaveBatch->setObjectName(QStringLiteral("mnuSaveBatch"));
  mnuConvertAgain = PopupMenu1->addAction(tr("重新转换"), this, &TfrmConverter::mnuConvertAgainClick);
  mnuConvertAgain->setObjectName(QStringLiteral("mnuConvertAgain"));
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

// The libraries come from "LibAV" beside the program or installed with it, else from the system.
void TfrmConverter::LoadLibraries() {
  FAVLibLoaded =
      ZADidaror->AVLibLoaded() ||
      ZADidaror->LoadAVLib(mevolt::ProgramFilePath("LibAV").string());
  if (FAVLibLoaded) return;
  QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), tr("无法加载解码库!"), QMessageBox::Ok, this);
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
  filters << QStringLiteral("%1 (%2)").arg(tr(kFilterParts[0][0]), patternsOf(all));
  for (size_t i = 1; i < std::size(kFilterParts); ++i)
    filters << QStringLiteral("%1 (%2)").arg(tr(kFilterParts[i][0]), patternsOf(extensionsOf(kFilterParts[i][1])));
  // "*" also takes names without a dot, which "*.*" would not.
  filters << tr("All Files (*)");
  return filters.join(QStringLiteral(";;"));
}

// ---- Files and tasks ----

void TfrmConverter::btnAddClick() {
  const QStringList files = FChooseFiles();
  if (!files.isEmpty()) AddFiles(files);
}

void TfrmConverter::AddCommandLineFiles(const QStringList& AArguments) {
  QStringList files;
  bool options = true;
  for (const QString& argument : AArguments) {
    if (options && argument == QLatin1String("--")) {
      options = false;
      continue;
    }
    if (argument.isEmpty() || (options && argument.startsWith(QLatin1Char('-')))) continue;
    // Some file managers pass file URLs.
    const QUrl url(argument);
    const QString name = url.isLocalFile() ? url.toLocalFile() : argument;
    files << QFileInfo(name).absoluteFilePath();
  }
  if (!files.isEmpty()) FilesDropped(files);
}

// Dropped files are taken only while files can be added: tasks cannot change
// while a batch runs or before the ended one is cleared. They are added once
// the drop has returned, so that the file manager is not kept waiting while
// the option dialog is open.
void TfrmConverter::FilesDropped(const QStringList& AFileNames) {
  if (!btnAdd->isEnabled()) return;
  QMetaObject::invokeMethod(
      this,
      [this, AFileNames] {
        // A dropped folder brings the files below it.
        std::vector<TSourceFile> files;
        for (const QString& name : AFileNames) {
          if (!QFileInfo(name).isDir()) {
            files.push_back({name, QString()});
            continue;
          }
          const std::vector<TSourceFile> below = FolderSources(name);
          files.insert(files.end(), below.begin(), below.end());
        }
        AddSourceFiles(files);
      },
      Qt::QueuedConnection);
}

void TfrmConverter::btnAddFolderClick() {
  if (!btnAdd->isEnabled()) return;
  const QString folder = FChooseFolder();
  if (!folder.isEmpty()) AddFolder(folder);
}

void TfrmConverter::btnWatchClick() {
  if (FWatch) {
    SetWatchFolder(QString());
    return;
  }
  const QString folder = FChooseFolder();
  SetWatchFolder(folder);
}

QString TfrmConverter::WatchFolder() const { return FWatch ? Text(FWatch->Folder()) : QString(); }

void TfrmConverter::SetWatchFolder(const QString& AFolder) {
  FWatch.reset();
  FWatchQueue.clear();
  FWatchTaken.clear();
  tmrWatch->stop();
  if (!AFolder.isEmpty() && QFileInfo(AFolder).isDir()) {
    const QString folder = QDir::cleanPath(QFileInfo(AFolder).absoluteFilePath());
    // An output folder inside the watched one holds no new sources.
    const TOptionSettings settings = frmOption->Settings();
    FWatch = std::make_unique<mevolt::TFolderWatch>(Std(folder), FWatchSettle, settings.OutPath);
    tmrWatch->start(FWatch->PollInterval());
    lblWatch->setText(tr("正在监视文件夹: %1").arg(folder));
    WriteMessageBlock(tr("***开始监视文件夹: %1").arg(folder));
  } else if (lblWatch->isVisible()) {
    WriteMessageBlock(tr("***停止监视文件夹。"));
  }
  lblWatch->setVisible(FWatch != nullptr);
  btnWatch->setChecked(FWatch != nullptr);
  btnWatch->setText(FWatch ? tr("停止监视文件夹") : tr("监视文件夹…"));
}

void TfrmConverter::tmrWatchTimer() {
  if (!FWatch) return;
  const std::vector<std::string> settled =
      FWatch->Poll([this](const std::string& AFile) { return FWatchTaken.contains(Text(AFile)); });
  if (!settled.empty()) {
    const std::string parent = Std(QFileInfo(Text(FWatch->Folder())).absolutePath());
    std::vector<std::string> skipped;
    for (const std::string& name : settled) {
      FWatchTaken.insert(Text(name));
      if (mevolt::IsReadableMedia(name))
        FWatchQueue.push_back({Text(name), Text(mevolt::MirroredFolder(name, parent, std::string()))});
      else
        WriteMessageBlock(tr("***跳过解码库无法读取的文件: %1").arg(Text(name)));
    }
  }
  ConvertWatchedFiles();
}

void TfrmConverter::ConvertWatchedFiles() {
  if (FWatchQueue.empty() || FClosing || FAdding || (ZADidaror->Working() && !ZADidaror->Terminated())) return;
  // The rows of the batch that ended make room for the next one; the log
  // keeps what became of them.
  if (FBatchEnded) btnClearClick();
  const std::vector<TSourceFile> files = std::move(FWatchQueue);
  FWatchQueue.clear();
  AddSourceFiles(files, false);
  for (const TOutFile& out : FOutFileList) FWatchTaken.insert(out.FileName);
  if (btnStart->isEnabled()) btnStartClick();
}

void TfrmConverter::AddFiles(const QStringList& AFileNames) {
  std::vector<TSourceFile> files;
  for (const QString& fileName : AFileNames) files.push_back({fileName, QString()});
  AddSourceFiles(files);
}

void TfrmConverter::AddFolder(const QString& AFolder) { AddSourceFiles(FolderSources(AFolder)); }

std::vector<TfrmConverter::TSourceFile> TfrmConverter::FolderSources(const QString& AFolder) {
  const QString folder = QDir::cleanPath(QFileInfo(AFolder).absoluteFilePath());
  const mevolt::TFolderScan scan = mevolt::SortReadable(mevolt::FilesBelow(Std(folder)));
  if (!scan.Skipped.empty() || !scan.Refused.empty()) {
    QStringList names;
    for (const std::string& name : scan.Skipped) names << Text(name);
    // A file the system does not let us read is listed with the system's reason.
    for (const std::string& name : scan.Refused) names << Text(name);
    WriteMessageBlock(tr("***%1: 跳过了 %2 个解码库无法读取的文件:").arg(folder).arg(names.size()) +
                      QStringLiteral("\n") + names.join(QLatin1Char('\n')));
  }
  if (scan.Media.empty()) {
    WriteMessageBlock(tr("***%1: 文件夹中没有可以转换的文件。").arg(folder));
    return {};
  }
  // The folder's own name heads the mirrored tree.
  const std::string parent = Std(QFileInfo(folder).absolutePath());
  std::vector<TSourceFile> files;
  for (const std::string& name : scan.Media)
    files.push_back({Text(name), Text(mevolt::MirroredFolder(name, parent, std::string()))});
  return files;
}

// The dialog is shown for the first file only: what it holds then (the bit
// rate typed or accepted included) is the setting of every file of the batch.
// Cancelling it adds none of the files. A file that cannot be converted with
// the settings stays in the list as a failed row that says why.
void TfrmConverter::AddSourceFiles(const std::vector<TSourceFile>& AFiles, bool AShowDialog) {
  FAdding = true;
  struct TAddingEnd {
    bool& Flag;
    ~TAddingEnd() { Flag = false; }
  } adding_end{FAdding};
  ReleaseSpentTasks();
  bool first = AShowDialog;
  for (const TSourceFile& file : AFiles) {
    const QString& fileName = file.FileName;
    if (FCloseAsked) break;
    if (!LoadSource(fileName)) continue;
    frmOption->SetDecoder(FFDecoder.get(), first);
    if (first) {
      first = false;
      if (!FShowOptionDialog(*frmOption)) {
        FFDecoder->CloseFile();
        WriteMessageBlock(tr("***已取消: 没有添加文件。"));
        break;
      }
    }
    const TOptionSettings settings = frmOption->Settings();
    const bool cut = settings.CutClipEnabled && settings.CutClip && settings.StartTime < settings.EndTime;
    // Unset marks are the extreme values: their difference is taken only for a clip.
    const int64_t clip = cut ? settings.EndTime - settings.StartTime : -1;
    // A sound format keeps the sound, which may end before the pictures.
    int64_t duration = FFDecoder->FileStreamInfo().Duration;
    const int audio = FFDecoder->FirstAudioStreamIndex();
    if (ChosenFormat(settings).AudioOnly && audio >= 0 && FFDecoder->AudioStreamInfos(audio).DurationScaled > 0)
      duration = FFDecoder->AudioStreamInfos(audio).DurationScaled;
    const int64_t expected = cut ? clip : duration > 0 ? duration : -1;
    const int row = AppendRow(fileName, frmOption->InputOptions(),
                              frmOption->OutputOptions(TakenOutputNames(), Std(file.SubFolder)), expected);
    TOutFile& out = FOutFileList[row];
    out.Unconvertible = Rejection(fileName, settings);
    if (out.Unconvertible.isEmpty() && settings.Loudness &&
        !NormaliseLoudness(fileName, out.Input, out.Output, settings.LoudnessTarget, out.Loudness))
      out.Unconvertible =
          tr("%1: 无法测量响度, 请关闭\"响度标准化\"后再转换。").arg(QFileInfo(fileName).fileName());
    if (BuildTask(row)) {
      WriteMessageBlock(tr("***File has been added to convert list."));
      const std::string change = FrameSizeChange(settings, frmOption->SourceFacts());
      if (!change.empty())
        WriteMessageBlock(tr("***%1: picture size %2, as the video encoder needs even sizes.")
                              .arg(QFileInfo(fileName).fileName(), Text(change)));
    }
    FFDecoder->CloseFile();
  }
  UpdateListButtons();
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
  WriteMessageBlock(tr("***文件加载错误: ") + AFileName + QStringLiteral("  ") + message);
  return false;
}

// What the settings ask of the source that it does not have. Checked before
// the task is built, so that the user reads what to do instead of the
// libraries' own words.
QString TfrmConverter::Rejection(const QString& AFileName, const TOptionSettings& ASettings) const {
  const QString name = QFileInfo(AFileName).fileName();
  const TOutputFormat& format = ChosenFormat(ASettings);
  const QString formatName = Text(format.Name);
  const int video = FFDecoder->FirstVideoStreamIndex();
  const bool hasAudio = FFDecoder->FirstAudioStreamIndex() >= 0;
  if (format.AudioOnly && !hasAudio)
    return tr("%1 没有声音: %2 只保存声音, 请选择视频格式。").arg(name, formatName);
  if (!format.Disc.empty() && ASettings.Norm == 0 &&
      (video < 0 || !DiscNormRate(FFDecoder->VideoStreamInfos(video).FrameRate)))
    return tr("%1: %2 需要每秒 25 或 29.97 帧, 请选择 PAL 或 NTSC。").arg(name, formatName);
  return {};
}

bool TfrmConverter::BuildTask(int ARow) {
  TOutFile& out = FOutFileList[ARow];
  const QString name = QFileInfo(out.SourceFileName).fileName();
  if (!out.Unconvertible.isEmpty()) {
    RejectRow(ARow, out.Unconvertible);
    return false;
  }
  const QString folder = QFileInfo(out.FileName).absolutePath();
  const QString problem = FolderProblem(folder);
  if (!problem.isEmpty()) {
    RejectRow(ARow, tr("%1: 无法写入输出目录 %2 (%3), 请选择另一个输出目录。").arg(name, folder, problem));
    return false;
  }
  int32_t index = -1;
  QString message;
  mevolt::TInputOptions input = out.Input;
  try {
    index = ZADidaror->AddTask(Std(out.SourceFileName), &input);
    message = Text(ZADidaror->LastErrMsg());
  } catch (const std::exception& AError) {
    // Raised only while a batch works; the buttons keep a user from that.
    message = QString::fromUtf8(AError.what());
  }
  if (index < 0) {
    RejectRow(ARow, tr("%1 无法打开: %2").arg(name, message.trimmed()));
    return false;
  }
  // A folder added whole has its tree mirrored below the output folder.
  QDir().mkpath(folder);
  mevolt::TOutputOptions output = out.Output;
  if (ZADidaror->SetOutput(index, output.FileName, &output) < 0) {
    // Taken before RemoveTask, which may reset the message.
    const QString cause = Text(ZADidaror->LastErrMsg()).trimmed();
    ZADidaror->RemoveTask(index);
    RejectRow(ARow, tr("%1 无法按所选设置转换 (%2), 请更改输出选项。").arg(name, cause));
    return false;
  }
  out.TaskIndex = index;
  return true;
}

void TfrmConverter::RejectRow(int ARow, const QString& ASentence) {
  TOutFile& out = FOutFileList[ARow];
  out.Ending = TOutFile::TEnding::Failed;
  out.Done = false;
  out.TaskIndex = -1;
  ShowRowState(ARow, tr(kStateFailed) + QStringLiteral(": ") + ASentence, kFailedColour);
  // The progress column is narrow: the file's own cell tells it in full too.
  if (QTreeWidgetItem* item = lvFiles->topLevelItem(ARow)) item->setToolTip(colFile, ASentence);
  WriteMessageBlock(QStringLiteral("***") + ASentence);
}

void TfrmConverter::ShowRowState(int ARow, const QString& AState, const QColor& AColour) {
  QTreeWidgetItem* item = lvFiles->topLevelItem(ARow);
  if (!item) return;
  item->setText(colProgress, AState);
  item->setToolTip(colProgress, AState);
  if (AColour.isValid()) {
    item->setData(colProgress, kPercentRole, 100);
    item->setData(colProgress, kStateColourRole, AColour);
  } else {
    item->setData(colProgress, kStateColourRole, QVariant());
  }
}

int TfrmConverter::RowOfTask(int32_t ATaskIndex) const {
  if (ATaskIndex < 0) return -1;
  for (size_t row = 0; row < FOutFileList.size(); ++row)
    if (FOutFileList[row].TaskIndex == ATaskIndex) return static_cast<int>(row);
  return -1;
}

void TfrmConverter::ReleaseSpentTasks() {
  if (!FTasksSpent || (ZADidaror->Working() && !ZADidaror->Terminated())) return;
  ZADidaror->ClearTasks();
  for (TOutFile& out : FOutFileList) out.TaskIndex = -1;
  FTasksSpent = false;
}

bool TfrmConverter::Unfinished(int ARow) const {
  const TOutFile::TEnding ending = FOutFileList[ARow].Ending;
  return ending != TOutFile::TEnding::Finished && ending != TOutFile::TEnding::FinishedWithErrors;
}

void TfrmConverter::ResetRow(int ARow) {
  TOutFile& out = FOutFileList[ARow];
  out.Ending = TOutFile::TEnding::None;
  out.Done = false;
  out.ConvertedDuration = 0;
  out.TotalDuration = -1;
  out.FirstReport.reset();
  if (QTreeWidgetItem* item = lvFiles->topLevelItem(ARow)) {
    for (int column : {colProgress, colFPS, colTime, colOutSize}) item->setText(column, QString());
    item->setToolTip(colProgress, QString());
    item->setToolTip(colFile, QString());
    item->setData(colProgress, kPercentRole, QVariant());
    item->setData(colProgress, kStateColourRole, QVariant());
  }
}

bool TfrmConverter::NormaliseLoudness(const QString& AFileName, const mevolt::TInputOptions& AInput,
                                      mevolt::TOutputOptions& AOutput, double ATarget,
                                      std::optional<mevolt::TLoudnessTarget>& ANormalised) {
  const QString name = QFileInfo(AFileName).fileName();
  mevolt::TLoudnessTarget target;
  target.Integrated = ATarget;
  std::string error = mevolt::CheckLoudnessOptions(AOutput.Options);
  mevolt::TLoudnessPlan plan;
  if (error.empty()) {
    WriteMessageBlock(tr("***正在测量响度: %1").arg(name));
    // Nothing may be added, started or cleared while the measure runs.
    for (QPushButton* button : {btnAdd, btnRemove, btnClear, btnStart}) button->setEnabled(false);
    mevolt::TLoudnessMeter meter;
    FLoudnessMeter = &meter;
    std::atomic<bool> done{false};
    bool measured = false;
    std::thread worker([&] {
      measured = meter.Plan(Std(AFileName), AInput.Options, AOutput.Options, target, plan);
      done = true;
    });
    mevolt::WaitInMainThread([&done] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      return done.load();
    });
    worker.join();
    FLoudnessMeter = nullptr;
    UpdateListButtons();
    if (!measured) error = meter.LastErrMsg();
  }
  if (error.empty()) {
    mevolt::GlobalLogger().Log(nullptr, mevolt::llInfo, mevolt::LoudnessReport(Std(AFileName), target, plan));
    // A target out of reach is said where the user looks, not only in the log.
    for (const std::string& line : mevolt::LoudnessWarnings(Std(AFileName), target, plan)) {
      mevolt::GlobalLogger().Log(nullptr, mevolt::llWarning, line);
      WriteMessageBlock(QStringLiteral("***") + Text(line));
    }
    std::string options;
    if (mevolt::LoudnessOutputOptions(AOutput.Options, plan, options, error)) AOutput.Options = options;
    if (error.empty() && plan.Source.HasAudio) ANormalised = target;
  }
  if (error.empty()) return true;
  WriteMessageBlock(tr("***响度标准化失败: %1  %2").arg(name, Text(error)));
  return false;
}

void TfrmConverter::MeasureLoudnessOutcome(const QString& AFileName, const mevolt::TLoudnessTarget& ATarget) {
  auto measure = std::make_unique<TOutcomeMeasure>();
  TOutcomeMeasure* job = measure.get();
  const std::string name = Std(AFileName);
  QPointer<TfrmConverter> form(this);
  job->Worker = std::thread([job, name, ATarget, form] {
    mevolt::TLoudnessMeasure after;
    // Only the audio is decoded: one decoding thread is enough.
    const bool measured = job->Meter.Measure(name, "-threads 1", "", after);
    const std::string failure = measured ? std::string() : job->Meter.LastErrMsg();
    // The line is written on the main thread, if the window is still there.
    mevolt::PostToMainThread([form, name, ATarget, after, measured, failure] {
      if (!form || form->FDestroying) return;
      mevolt::TLogLevel level = mevolt::llWarning;
      const std::string line = measured ? mevolt::LoudnessOutcome(name, ATarget, after, level)
                                        : "loudness measure of " + name + " failed: " + failure;
      mevolt::GlobalLogger().Log(nullptr, level, line);
      if (level <= mevolt::llWarning) form->WriteMessageBlock(QStringLiteral("***") + Text(line));
    });
    job->Done = true;
  });
  FOutcomeMeasures.push_back(std::move(measure));
}

int TfrmConverter::AppendRow(const QString& AFileName, const mevolt::TInputOptions& AInput,
                             const mevolt::TOutputOptions& AOutput, int64_t AExpectedDuration) {
  const int64_t duration = FFDecoder->FileStreamInfo().Duration;
  const QString outFileName = Text(AOutput.FileName);
  auto* item = new QTreeWidgetItem(lvFiles);
  item->setText(colFile, QFileInfo(AFileName).fileName());
  item->setText(colDuration, duration > 0 ? QString::number(duration / 1000000) : QStringLiteral("N/A"));
  item->setText(colSize, QString::number(FFDecoder->FileSize()));
  item->setText(colOutFile, QFileInfo(outFileName).fileName());
  FFolderList << QFileInfo(outFileName).absolutePath();
  TOutFile out;
  out.FileName = outFileName;
  out.SourceFileName = AFileName;
  out.Input = AInput;
  out.Output = AOutput;
  out.SourceDuration = duration > 0 ? duration : -1;
  out.ExpectedDuration = AExpectedDuration;
  FOutFileList.push_back(std::move(out));
  return static_cast<int>(FOutFileList.size()) - 1;
}

// A row that ran in the batch before has no task any more; one removed
// before any batch takes its task with it.
void TfrmConverter::btnRemoveClick() {
  QTreeWidgetItem* item = lvFiles->currentItem();
  if (item && item->isSelected() && btnRemove->isEnabled()) {
    ReleaseSpentTasks();
    const int index = lvFiles->indexOfTopLevelItem(item);
    const int32_t task = FOutFileList[index].TaskIndex;
    if (task >= 0) {
      ZADidaror->RemoveTask(task);
      for (TOutFile& out : FOutFileList)
        if (out.TaskIndex > task) --out.TaskIndex;
    }
    FFolderList.removeAt(index);
    FOutFileList.erase(FOutFileList.begin() + index);
    delete item;
  }
  UpdateListButtons();
}

void TfrmConverter::btnClearClick() {
  ZADidaror->ClearTasks();
  FTasksSpent = false;
  FFolderList.clear();
  FOutFileList.clear();
  lvFiles->clear();
  lblBatch->clear();
  FBatchStart.reset();
  FBatchEnded = false;
  UpdateListButtons();
  // Back to the state at start, where the next batch's task count is chosen.
  grpOption->setEnabled(true);
}

void TfrmConverter::UpdateListButtons() {
  const bool running = FBatchStart && !FBatchEnded;
  const int rows = lvFiles->topLevelItemCount();
  bool unfinished = false;
  for (int row = 0; row < rows && !unfinished; ++row) unfinished = Unfinished(row);
  btnAdd->setEnabled(!running);
  btnRemove->setEnabled(!running && rows > 0);
  btnClear->setEnabled(!running && rows > 0);
  btnStart->setEnabled(!running && unfinished);
}

// "Convert again": the row waits for a Start again and the batch starts, with
// every other row not finished yet.
void TfrmConverter::mnuConvertAgainClick() {
  QTreeWidgetItem* item = lvFiles->currentItem();
  if (!item || !item->isSelected() || (FBatchStart && !FBatchEnded)) return;
  ReleaseSpentTasks();
  const int row = lvFiles->indexOfTopLevelItem(item);
  // The output this window wrote in this run is replaced once the new one is
  // whole; a file of anyone else is never.
  if (FOutFileList[row].Done) FOutFileList[row].Output.Overwrite = mevolt::owReplace;
  ResetRow(row);
  btnStartClick();
}

// ---- The batch ----

// The tasks always run on worker threads: on this thread the window would
// freeze for the whole batch and Stop could not be pressed.
// Every row not finished yet runs: not started, stopped or failed. Rows that
// ran before get their tasks built again from their own descriptions.
void TfrmConverter::btnStartClick() {
  if (FBatchStart && !FBatchEnded) return;
  ReleaseSpentTasks();
  int tasks = 0;
  for (int row = 0; row < static_cast<int>(FOutFileList.size()); ++row) {
    if (!Unfinished(row)) continue;
    if (FOutFileList[row].Ending != TOutFile::TEnding::None) ResetRow(row);
    if (FOutFileList[row].TaskIndex >= 0 || BuildTask(row)) ++tasks;
  }
  if (tasks == 0) {
    WriteMessageBlock(tr("***没有可以转换的文件。"));
    UpdateListButtons();
    return;
  }
  FTasksSpent = true;
  ZADidaror->SetThreadPriority(static_cast<mevolt::TThreadPriority>(grpPriority->ItemIndex()));
  for (QPushButton* button : {btnAdd, btnRemove, btnClear, btnStart}) button->setEnabled(false);
  btnStop->setEnabled(true);
  btnPause->setEnabled(true);
  btnResume->setEnabled(false);
  grpOption->setEnabled(false);
  FBatchStart = std::chrono::steady_clock::now();
  FBatchEnded = false;
  UpdateBatchLine();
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
      tr("***Conversion stopped: running files keep what was converted so far, "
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

// The progress cell holds the percentage, followed by the time left once the
// task has run for a while ("42% 1:23").
void TfrmConverter::ZADidarorProgress(const mevolt::TProgressInfo& AInfo) {
  if (FDestroying) return;
  const int row = RowOfTask(AInfo.TaskIndex);
  TOutFile* out = row >= 0 && row < static_cast<int>(FOutFileList.size()) ? &FOutFileList[row] : nullptr;
  const auto now = std::chrono::steady_clock::now();
  if (out && !out->FirstReport) out->FirstReport = now;
  if (AInfo.TotalDuration > 0) {
    const int64_t percent = AInfo.CurrentDuration * 100 / AInfo.TotalDuration;
    QString text = QString::number(percent) + QLatin1Char('%');
    QString hint;
    const auto elapsed = out ? now - *out->FirstReport : std::chrono::steady_clock::duration{};
    if (elapsed >= kEstimateAfter && AInfo.CurrentDuration > 0 && AInfo.CurrentDuration < AInfo.TotalDuration) {
      const QString left =
          DurationText(TimeLeft(elapsed, static_cast<double>(AInfo.CurrentDuration) / AInfo.TotalDuration));
      text += QLatin1Char(' ') + left;
      hint = tr("已转换 %1%, 预计还需 %2").arg(percent).arg(left);
    }
    SetCell(row, colProgress, text);
    if (QTreeWidgetItem* item = lvFiles->topLevelItem(row)) {
      item->setData(colProgress, kPercentRole, static_cast<int>(std::clamp<int64_t>(percent, 0, 100)));
      item->setToolTip(colProgress, hint);
    }
  } else {
    SetCell(row, colProgress, QStringLiteral("N/A"));
  }
  if (out) {
    out->ConvertedDuration = AInfo.CurrentDuration;
    out->TotalDuration = AInfo.TotalDuration;
  }
  if (AInfo.FPS > 0) SetCell(row, colFPS, QString::number(AInfo.FPS));
  SetCell(row, colTime, QString::number(AInfo.CurrentDuration / 1000000));
  SetCell(row, colOutSize, QString::number(AInfo.CurrentSize));
  UpdateBatchLine();
}

// At the batch's end the list can change again and Start runs what is left.
void TfrmConverter::ZADidarorTerminate(const mevolt::TTerminateInfo& AInfo) {
  if (FDestroying) return;
  const int row = RowOfTask(AInfo.TaskIndex);
  if (AInfo.TaskIndex < 0) {
    for (QPushButton* button : {btnStop, btnPause, btnResume}) button->setEnabled(false);
    grpOption->setEnabled(true);
    FBatchEnded = true;
    UpdateListButtons();
    UpdateBatchLine();
    // A close that stops the batch needs no notice.
    if (!FClosing && FNotifyDesktop) FNotifyDesktop(tr("Quorvane: 转换结束"), BatchEndText());
  } else {
    ShowTaskEnding(AInfo);
    UpdateBatchLine();
  }
  if (AInfo.Exception) {
    const QString source = SourceName(row);
    const QString text =
        source.isEmpty() ? Text(AInfo.ExceptionMsg) : source + QStringLiteral("\n\n") + Text(AInfo.ExceptionMsg);
    QMessageBox box(QMessageBox::Warning, ApplicationTitle(), text, QMessageBox::Ok, this);
    box.exec();
  }
}

// What became of the row's task, in its progress cell, and in the log when
// the user has to know more than the word says. A finished task whose output
// is much shorter than it should be finished with errors, whatever the
// decoders reported.
void TfrmConverter::ShowTaskEnding(const mevolt::TTerminateInfo& AInfo) {
  const int row = RowOfTask(AInfo.TaskIndex);
  if (row < 0 || !lvFiles->topLevelItem(row)) return;
  TOutFile& out = FOutFileList[row];
  const QString source = SourceName(row);
  using TEnding = TOutFile::TEnding;
  if (AInfo.Exception) {
    out.Ending = TEnding::Failed;
    ShowRowState(row, tr(kStateFailed) + QStringLiteral(": ") + Text(AInfo.ExceptionMsg), kFailedColour);
    WriteMessageBlock(tr("***%1 failed: %2").arg(source, Text(AInfo.ExceptionMsg)));
  } else if (AInfo.Finished) {
    const int64_t lasts = OutputDuration(row);
    const bool short_output =
        out.ExpectedDuration > 0 && lasts >= 0 && lasts < kWholeOutputShare * static_cast<double>(out.ExpectedDuration);
    // Why the output is not whole, in the log and on the row.
    QString why;
    if (AInfo.DecodeErrors > 0)
      why = tr("***%1 finished with errors: %2 packets or pictures of it could not be decoded "
               "(the file is damaged or cut off); the output lacks them.")
                .arg(source)
                .arg(AInfo.DecodeErrors);
    else if (EndedEarly(row))
      why = tr("***%1 finished with errors: its data ends at %2 s of the %3 s the file "
               "declares (the file is cut off); the output holds what could be read.")
                .arg(source)
                .arg(out.ConvertedDuration / 1e6, 0, 'f', 1)
                .arg(out.TotalDuration / 1e6, 0, 'f', 1);
    else if (short_output)
      why = tr("***%1 完成但有错: 输出只有 %2 秒, 应有 %3 秒 (文件损坏或不完整)。")
                .arg(source)
                .arg(lasts / 1e6, 0, 'f', 1)
                .arg(out.ExpectedDuration / 1e6, 0, 'f', 1);
    out.Ending = why.isEmpty() ? TEnding::Finished : TEnding::FinishedWithErrors;
    if (why.isEmpty()) {
      ShowRowState(row, tr(kStateFinished), kFinishedColour);
    } else {
      WriteMessageBlock(why);
      ShowRowState(row, tr(kStateFinishedWithErrors), kWithErrorsColour);
      if (QTreeWidgetItem* item = lvFiles->topLevelItem(row)) item->setToolTip(colProgress, why.mid(3));
    }
  } else {
    out.Ending = TEnding::NotFinished;
    ShowRowState(row, tr(AInfo.Started ? kStateStopped : kStateNotStarted), QColor());
    // A stopped task keeps what it converted under a name that says so.
    if (!AInfo.PartialFileName.empty()) {
      const QString partial = Text(AInfo.PartialFileName);
      const QString where = tr("已转换的部分保存为 %1").arg(partial);
      if (QTreeWidgetItem* item = lvFiles->topLevelItem(row)) item->setToolTip(colProgress, where);
      WriteMessageBlock(tr("***%1 已停止: 已转换的部分保存为 %2").arg(source, partial));
    }
  }
  out.Done = out.Ending == TEnding::Finished || out.Ending == TEnding::FinishedWithErrors;
  // A normalised output is measured again once written.
  if (out.Done && out.Loudness) MeasureLoudnessOutcome(out.FileName, *out.Loudness);
}

int64_t TfrmConverter::OutputDuration(int ARow) const {
  const TOutFile& out = FOutFileList[ARow];
  try {
    mevolt::TFFDecoder probe;
    if (probe.LoadFile(Std(out.FileName), std::string())) {
      const int64_t duration = probe.FileStreamInfo().Duration;
      if (duration > 0) return duration;
    }
  } catch (const std::exception&) {
    // No libraries to read it with: the task's own report stands in.
  }
  return out.ConvertedDuration > 0 ? out.ConvertedDuration : -1;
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

// Each file weighs its media duration; one of unknown duration weighs as much
// as the known ones on average (all alike when none is known). A file counts
// whole once it finished or failed, and by what it converted otherwise.
double TfrmConverter::BatchFraction() const {
  mevolt::TBatchEstimate estimate(mevolt::TBatchEstimate::uwAverage);
  for (const TOutFile& out : FOutFileList) {
    const int64_t duration = out.SourceDuration > 0 ? out.SourceDuration : out.TotalDuration;
    const bool ended = out.Ending == TOutFile::TEnding::Finished ||
                       out.Ending == TOutFile::TEnding::FinishedWithErrors || out.Ending == TOutFile::TEnding::Failed;
    if (ended)
      estimate.Add(duration, 1.0);
    else
      estimate.Add(duration, out.TotalDuration > 0 ? double(out.ConvertedDuration) / out.TotalDuration : 0.0);
  }
  return estimate.Fraction();
}

void TfrmConverter::UpdateBatchLine() {
  if (!FBatchStart) return;
  if (FBatchEnded) {
    lblBatch->setText(BatchEndText());
    return;
  }
  int ended = 0;
  for (const TOutFile& out : FOutFileList) ended += out.Ending != TOutFile::TEnding::None;
  const double fraction = BatchFraction();
  const int percent = static_cast<int>(fraction * 100);
  const auto elapsed = std::chrono::steady_clock::now() - *FBatchStart;
  const int count = static_cast<int>(FOutFileList.size());
  if (elapsed >= kEstimateAfter && fraction > 0 && fraction < 1)
    lblBatch->setText(tr("整批: 已完成 %1/%2 个文件, %3%, 预计还需 %4")
                          .arg(ended)
                          .arg(count)
                          .arg(percent)
                          .arg(DurationText(TimeLeft(elapsed, fraction))));
  else
    lblBatch->setText(tr("整批: 已完成 %1/%2 个文件, %3%").arg(ended).arg(count).arg(percent));
}

// "100%" with the counts when every file was converted or failed; what was
// converted when the batch was stopped. Files done with errors are counted
// apart from those done whole.
QString TfrmConverter::BatchEndText() const {
  int finished = 0, withErrors = 0, failed = 0, notFinished = 0;
  for (const TOutFile& out : FOutFileList) {
    finished += out.Ending == TOutFile::TEnding::Finished;
    withErrors += out.Ending == TOutFile::TEnding::FinishedWithErrors;
    failed += out.Ending == TOutFile::TEnding::Failed;
    notFinished += out.Ending == TOutFile::TEnding::NotFinished || out.Ending == TOutFile::TEnding::None;
  }
  const QString took = FBatchStart ? DurationText(std::chrono::steady_clock::now() - *FBatchStart) : QString();
  if (notFinished == 0)
    return tr("整批结束: 100%, %1 个完成, %2 个有错, %3 个失败, 用时 %4")
        .arg(finished)
        .arg(withErrors)
        .arg(failed)
        .arg(took);
  return tr("整批已停止: %1%, %2 个完成, %3 个有错, %4 个失败, %5 个未完成")
      .arg(static_cast<int>(BatchFraction() * 100))
      .arg(finished)
      .arg(withErrors)
      .arg(failed)
      .arg(notFinished);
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
  // A measure in progress is ended; the window closes once the adding it
  // belongs to has returned.
  if (FLoudnessMeter) {
    FCloseAsked = true;
    FLoudnessMeter->Stop();
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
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
    lblNotice->setText(tr("正在停止转换, 请稍候..."));
    WriteMessageBlock(tr("***Stopping the conversions before closing..."));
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
  mnuAddFolder->setEnabled(btnAdd->isEnabled());
  mnuRemove->setEnabled(btnRemove->isEnabled());
  mnuClear->setEnabled(btnClear->isEnabled());
  mnuOpenFolder->setEnabled(lvFiles->topLevelItemCount() > 0);
  mnuSaveBatch->setEnabled(lvFiles->topLevelItemCount() > 0);
  QTreeWidgetItem* item = lvFiles->currentItem();
  mnuConvertAgain->setEnabled(item && item->isSelected() && !(FBatchStart && !FBatchEnded));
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

// The list with each file's option texts, for mevolt-convert --batch, from
// the rows' own descriptions: the same before, during and after a batch.
void TfrmConverter::mnuSaveBatchClick() {
  const QString fileName = FChooseBatchFile();
  if (fileName.isEmpty()) return;
  std::vector<TBatchLine> lines;
  for (const TOutFile& out : FOutFileList)
    lines.push_back({out.Input, out.Output, Std(out.Unconvertible)});
  // Written beside and renamed when whole: a file it replaces stays as it
  // was when the writing fails.
  QSaveFile file(fileName);
  const std::string text = BatchFileText(lines);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
      !file.commit())
    WriteMessageBlock(tr("***批处理文件保存失败: ") + fileName + QStringLiteral("  ") + file.errorString());
  else
    WriteMessageBlock(tr("***批处理文件已保存: ") + fileName);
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
