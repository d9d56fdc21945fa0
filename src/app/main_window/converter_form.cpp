// The main window: its controls, the adding of files and tasks, the batch's
// buttons and the encoder's and logger's events.
#include "app/main_window/converter_form.h"

#include "app/main_window/converter_hooks.h"
#include "app/main_window/log_view.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSplitter>
#include <QToolTip>
#include <QItemSelectionModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "app/common/qt_text.h"
#include "app/desktop/desktop_notice.h"
#include "app/desktop/drop_watch.h"
#include "app/desktop/single_instance.h"
#include "app/desktop/thumbnail_maker.h"
#include "app/main_window/help_windows.h"
#include "app/option_dialog/form_controls.h"
#include "app/option_dialog/option_form.h"
#include "app/presets/preset_library.h"
#include "app/presets/preset_picker.h"
#include "app/queue/batch_export.h"
#include "app/queue/queue_table_model.h"
#include "app/queue/size_estimates.h"
#include "mevolt/decoder.h"
#include "mevolt/encoder.h"
#include "mevolt/loader.h"
#include "mevolt/logger.h"

namespace quorvane {
namespace {

// The open dialog's filter as pairs of description and patterns. The first
// group also takes every extension the loaded libraries read.
constexpr const char* kFilterParts[][2] = {
    {QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "视频/音频/图片文件"),
     "*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;*.RM;*.RMVB;*.TP;*.TS;"
     "*.VOB;*.WMV;*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;*.RA;*.TTA;*.WAV;"
     "*.WMA;*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;"},
    {QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "视频类文件"),
     "*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;*.RM;*.RMVB;*.TP;*.TS;"
     "*.VOB;*.WMV;*.WEBM;*.M4V;*.MTS;*.M2TS;"},
    {QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "音频类文件"),
     "*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;*.RA;*.TTA;*.WAV;*.WMA;*.OGA;"
     "*.OPUS;"},
    {QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "图片类文件"), "*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;"},
};

using TColumn = TQueueTableModel::TColumn;
constexpr int kPercentRole = TQueueTableModel::kPercentRole;
constexpr int kStateColourRole = TQueueTableModel::kStateColourRole;

// The bar's colour while a task runs.
const QColor kRunningColour(0xb9, 0xe3, 0xb0);

const char* const kDropHint = QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "可以拖放视频文件到本窗口");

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
// A row is as high as its text, or as its source's thumbnail where it has
// one and thumbnails are shown. A cell too narrow for its text shows the
// whole text in its tooltip.
class TFileListDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void SetPicturesShown(bool AValue) { FPicturesShown = AValue; }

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
      const QColor fill = colour.isValid() ? colour.value<QColor>() : kRunningColour;
      APainter->fillRect(bar, selected ? QColor(0x6f, 0xa8, 0xdc) : fill);
    }
    APainter->setPen(QColor(0xd3, 0xda, 0xe2));
    APainter->drawLine(cell.topRight(), cell.bottomRight());
    APainter->drawLine(cell.bottomLeft(), cell.bottomRight());
    // A cell's picture (a source's thumbnail) goes before its text, as high as
    // the cell allows, its aspect kept.
    if (const QRect picture = PictureRect(option); picture.isValid()) option.icon.paint(APainter, picture);
    const QRect text = TextRect(option);
    APainter->setPen(selected ? QColor(Qt::white) : QColor(0x1f, 0x29, 0x33));
    APainter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                       option.fontMetrics.elidedText(option.text, Qt::ElideRight, text.width()));
    APainter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
    QSize size = QStyledItemDelegate::sizeHint(AOption, AIndex);
    const bool picture = FPicturesShown && AIndex.data(Qt::DecorationRole).isValid();
    size.setHeight(picture ? kPictureHeight + 4 : AOption.fontMetrics.height() + 8);
    return size;
  }

  // The tooltip of a cell whose text is cut begins with the whole text.
  bool helpEvent(QHelpEvent* AEvent, QAbstractItemView* AView, const QStyleOptionViewItem& AOption,
                 const QModelIndex& AIndex) override {
    if (AEvent->type() != QEvent::ToolTip || !AIndex.isValid())
      return QStyledItemDelegate::helpEvent(AEvent, AView, AOption, AIndex);
    QStyleOptionViewItem option(AOption);
    initStyleOption(&option, AIndex);
    QString tip = AIndex.data(Qt::ToolTipRole).toString();
    const bool cut = option.fontMetrics.horizontalAdvance(option.text) > TextRect(option).width();
    if (cut && !tip.contains(option.text)) tip = tip.isEmpty() ? option.text : option.text + QLatin1Char('\n') + tip;
    if (tip.isEmpty()) {
      QToolTip::hideText();
      return false;
    }
    QToolTip::showText(AEvent->globalPos(), tip, AView, option.rect);
    return true;
  }

 private:
  static constexpr int kPictureHeight = 36;
  bool FPicturesShown = true;

  // The room a picture has: as wide as a 16:9 one, so that the names after
  // pictures of any shape begin in one line.
  QRect PictureRoom(const QStyleOptionViewItem& AOption) const {
    if (!FPicturesShown || !(AOption.features & QStyleOptionViewItem::HasDecoration)) return {};
    const QRect text = AOption.rect.adjusted(4, 0, -4, 0);
    const int height = std::min(AOption.rect.height() - 4, kPictureHeight);
    return {QPoint(text.left(), AOption.rect.top() + (AOption.rect.height() - height) / 2),
            QSize(std::min(text.width() / 2, height * 16 / 9), height)};
  }

  QRect PictureRect(const QStyleOptionViewItem& AOption) const {
    const QRect room = PictureRoom(AOption);
    if (!room.isValid()) return {};
    const QSize size = AOption.decorationSize.scaled(room.size(), Qt::KeepAspectRatio);
    return {room.topLeft() + QPoint((room.width() - size.width()) / 2, (room.height() - size.height()) / 2), size};
  }

  QRect TextRect(const QStyleOptionViewItem& AOption) const {
    QRect text = AOption.rect.adjusted(4, 0, -4, 0);
    if (const QRect room = PictureRoom(AOption); room.isValid()) text.setLeft(room.right() + 6);
    return text;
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

// A label for lines that may be longer than the window is wide (a folder's
// path, the batch's line, the notice): each line cut in its middle with "…"
// where it has to be, the whole text in the tooltip.
class TElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;

  QSize minimumSizeHint() const override {
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 8, QLabel::minimumSizeHint().height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QRect line = contentsRect();
    line.setHeight(fontMetrics().lineSpacing());
    for (const QString& text : text().split(QLatin1Char('\n'))) {
      painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text, Qt::ElideMiddle, line.width()));
      line.translate(0, fontMetrics().lineSpacing());
    }
  }
  bool event(QEvent* AEvent) override {
    if (AEvent->type() == QEvent::ToolTip && toolTip().isEmpty()) {
      if (Cut())
        QToolTip::showText(static_cast<QHelpEvent*>(AEvent)->globalPos(), text(), this);
      else
        QToolTip::hideText();
      return true;
    }
    return QLabel::event(AEvent);
  }

 private:
  bool Cut() const {
    const QStringList lines = text().split(QLatin1Char('\n'));
    return std::any_of(lines.begin(), lines.end(), [this](const QString& ALine) {
      return fontMetrics().horizontalAdvance(ALine) > contentsRect().width();
    });
  }
};

// The list of files, which shows how to add files while it is empty.
// A list wider than its columns gives the spare room to the columns of
// names (the file, the output, the folder, the settings), so that a large
// window shows them whole; once the user sets a column's width, the widths
// are the user's.
class TFileList : public QTreeView {
 public:
  using QTreeView::QTreeView;

  // The timer's first tick switches to the highlighted, larger hint.
  void SetHintHighlighted(bool AValue) {
    FHintHighlighted = AValue;
    viewport()->update();
  }

  // The columns' widths when the list has no room to spare.
  void SetColumnWidths(const std::vector<int>& AWidths) {
    FWidths = AWidths;
    connect(header(), &QHeaderView::sectionResized, this, [this] {
      if (!FSpreading) FUserWidths = true;
    });
    SpreadRoom();
  }

 protected:
  // The room changes with the window and with the scroll bars.
  bool viewportEvent(QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Resize) SpreadRoom();
    return QTreeView::viewportEvent(AEvent);
  }

  void paintEvent(QPaintEvent* AEvent) override {
    QTreeView::paintEvent(AEvent);
    if (model() && model()->rowCount() > 0) return;
    QPainter painter(viewport());
    if (FHintHighlighted) {
      QFont font = painter.font();
      font.setPointSize(13);
      font.setBold(true);
      painter.setFont(font);
      painter.setPen(palette().color(QPalette::Highlight));
    }
    // The point is the text's top-left corner, a little left of the centre;
    // in a narrow list the hint keeps to the list, cut at its end.
    const QPoint origin(std::max(4, width() / 2 - 100), height() / 2);
    const QString hint = QCoreApplication::translate("quorvane::TfrmConverter", kDropHint);
    painter.drawText(QRect(origin, QSize(width() - origin.x(), height())), Qt::AlignLeft | Qt::AlignTop,
                     painter.fontMetrics().elidedText(hint, Qt::ElideRight, width() - origin.x() - 4));
  }

 private:
  void SpreadRoom() {
    if (FUserWidths || FWidths.empty()) return;
    // Shares of the spare room, in fifths.
    constexpr std::pair<int, int> kShares[] = {{TQueueTableModel::colFile, 2},
                                               {TQueueTableModel::colOutFile, 1},
                                               {TQueueTableModel::colFolder, 1},
                                               {TQueueTableModel::colSettings, 1}};
    int used = 0;
    for (int width : FWidths) used += width;
    const int spare = std::max(0, viewport()->width() - used);
    std::vector<int> widths = FWidths;
    int given = 0;
    for (auto [column, share] : kShares) {
      widths[column] += spare * share / 5;
      given += spare * share / 5;
    }
    widths[TQueueTableModel::colFile] += spare - given;
    FSpreading = true;
    for (size_t i = 0; i < widths.size(); ++i) setColumnWidth(static_cast<int>(i), widths[i]);
    FSpreading = false;
  }

  bool FHintHighlighted = false;
  std::vector<int> FWidths;
  bool FSpreading = false;
  bool FUserWidths = false;
};

}  // namespace


TfrmConverter::TfrmConverter(QWidget* AParent) : QWidget(AParent) {
  setObjectName(QStringLiteral("frmConverter"));
  LoadSkin();
  RERuvade = std::make_unique<mevolt::TRERuvade>();
  ZADidaror = std::make_unique<mevolt::TZADidaror>();
  FQueue = std::make_unique<TConversionQueue>(*ZADidaror);
  FQueueModel = new TQueueTableModel(*FQueue, FQueue.get());
  FEstimates = std::make_unique<TSizeEstimates>(*FQueue);
  FShowOptionDialog = [](TfrmOption& ADialog) { return ADialog.exec() == QDialog::Accepted; };
  FChooseFiles = [this] {
    return QFileDialog::getOpenFileNames(this, tr("选择视频文件(支持多选)"), QString(), OpenDialogFilter());
  };
  FOpenUrl = [](const QUrl& AUrl) { return QDesktopServices::openUrl(AUrl); };
  FChooseFolder = [this] {
    return QFileDialog::getExistingDirectory(this, tr("选择文件夹"), QString(), QFileDialog::ShowDirsOnly);
  };
  // The end notice offers the outputs' folder, and another run where rows failed.
  FNotice = new TDesktopNotice(this);
  FNotifyDesktop = [this](const QString& ASummary, const QString& ABody) {
    QList<TNoticeAction> actions{{QStringLiteral("open-folder"), tr("打开输出文件夹")}};
    if (FQueue->FailedCount() > 0) actions.append({QStringLiteral("retry-failed"), tr("重试失败的文件")});
    FNotice->Show(ASummary, ABody, actions);
  };
  connect(FNotice, &TDesktopNotice::ActionInvoked, this, [this](const QString& AKey) {
    if (AKey == QLatin1String("open-folder")) OpenOutputFolder();
    if (AKey == QLatin1String("retry-failed")) RetryFailed();
  });
  FConfirmStop = [this] {
    QMessageBox box(QMessageBox::Question, ApplicationTitle(), tr("停止转换吗?\n已开始的文件保留已转换的部分。"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
  FAskRestore = [this](int ARows) {
    QMessageBox box(QMessageBox::Question, ApplicationTitle(),
                    tr("上次的文件列表没有转换完 (%1 个文件)。要恢复这个列表吗?").arg(ARows),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
  };
  FConfirmSpace = [this](const QString& AText) {
    QMessageBox box(QMessageBox::Warning, ApplicationTitle(), AText + QLatin1Char('\n') + tr("仍然开始转换吗?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
  FChooseBatchFile = [this] {
    return QFileDialog::getSaveFileName(this, tr("保存列表"), QString(), tr("批处理文件 (*.txt);;所有文件 (*)"));
  };
  FChooseListFile = [this] {
    return QFileDialog::getOpenFileName(this, tr("打开列表"), QString(), tr("批处理文件 (*.txt);;所有文件 (*)"));
  };

  setWindowTitle(QStringLiteral("%1 v%2 - %3")
                     .arg(QApplication::applicationDisplayName(), QLatin1String(ApplicationVersion()),
                          QLatin1String(kHomePage)));
  ApplyFont();
  CreateControls();
  CreateHiddenSettings();
  CreatePopupMenu();

  FDropWatch = new TDropWatch(this);
  FDropWatch->SetWatchControl(this);
  FDropWatch->SetOnFilesDropped([this](TDropWatch*, const QStringList& AFiles) { FilesDropped(AFiles); });
  FDropWatch->SetEnabled(true);
  AllowDropMessages();

  frmOption = std::make_unique<TfrmOption>(this);
  frmOption->SetOnNotice([this](const QString& AText) { WriteMessageBlock(AText); });
  CreatePresetControls();
  FConfirmClose = [this] {
    QMessageBox box(QMessageBox::Question, ApplicationTitle(),
                    tr("正在转换文件。停止转换并退出吗?\n已开始的文件保留已转换的部分。"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
  connect(frmOption->PreviewBox(), &QCheckBox::toggled, chkPreview, &QCheckBox::setChecked);
  CreateMenuBar();
  RestoreWindowState();
  BindComponents();
  LoadLibraries();
  btnAdd->setFocus();
}

// Handlers are gone before the components: a late event finds nothing to call.
// A notice that took its handler just before may still be waiting for this
// thread: the encoder goes first, while the window's state is whole, and such
// a notice is ignored.
TfrmConverter::~TfrmConverter() {
  FThumbnails.reset();
  ZADidaror->ClearEventHandlers();
  RERuvade->SetOnLog(nullptr);
  FDestroying = true;
  FQueue->disconnect(this);
  // The dialog borrows the queue's decoder, the queue the encoder.
  frmOption.reset();
  lvFiles->setModel(nullptr);
  FEstimates.reset();
  FQueue.reset();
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
  lvFiles->setModel(FQueueModel);
  // At least the usual widths; wider where the language shown needs it for a
  // caption or, in the progress column, for a row's state ("Done with errors").
  std::vector<int> widths;
  for (int i = 0; i < TQueueTableModel::colCount; ++i) {
    const QString caption = FQueueModel->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
    int width = std::max(TQueueTableModel::ColumnWidth(i), lvFiles->header()->fontMetrics().horizontalAdvance(caption) + 12);
    if (i == TQueueTableModel::colProgress)
      for (TRowState state : {rsFinished, rsFinishedWithErrors, rsFailed, rsStopped, rsNotStarted})
        width = std::max(width, lvFiles->fontMetrics().horizontalAdvance(StateText(state)) + 12);
    widths.push_back(width);
  }
  lvFiles->header()->setStretchLastSection(false);
  list->SetColumnWidths(widths);
  lvFiles->setRootIsDecorated(false);
  // Rows without a thumbnail are as high as their text.
  lvFiles->setUniformRowHeights(false);
  lvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Rows are dragged to a new place in the list.
  lvFiles->setDragEnabled(true);
  lvFiles->setAcceptDrops(true);
  lvFiles->setDropIndicatorShown(true);
  // Only rows of this list are taken (the model knows no other data): files
  // dropped from outside go on to the window.
  lvFiles->setDragDropMode(QAbstractItemView::DragDrop);
  lvFiles->setDefaultDropAction(Qt::MoveAction);
  lvFiles->setIconSize(QSize(32, 18));
  lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvFiles->setAllColumnsShowFocus(true);
  lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  lvFiles->setItemDelegate(new TFileListDelegate(lvFiles));
  connect(lvFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
    PopupMenu1Popup();
    PopupMenu1->popup(lvFiles->viewport()->mapToGlobal(APos));
  });

  FLogView = new TLogView;
  lblNotice = Named(new TElidedLabel(tr("Quorvane 把视频、音频和图片文件批量转换为常用格式：一次设置，整批转换，"
                                        "每个文件的进度一目了然。\n更多信息和新版本请访问 %1")
                                         .arg(QLatin1String(kHomePage))),
                    "lblNotice");

  connect(FQueue.get(), &TConversionQueue::Notice, this, &TfrmConverter::WriteMessageBlock);
  connect(FQueue.get(), &TConversionQueue::MeasuringChanged, this, &TfrmConverter::MeasuringChanged);
  connect(FQueue.get(), &TConversionQueue::BatchLineChanged, this, [this] {
    lblBatch->setText(FQueue->BatchLineText());
    ShowSpaceLine();
  });
  connect(FEstimates.get(), &TSizeEstimates::Changed, this, &TfrmConverter::ShowSpaceLine);
  connect(FQueue.get(), &TConversionQueue::BatchFinished, this, &TfrmConverter::BatchFinished);
  // Rows added, removed or restored change what the buttons allow.
  connect(FQueueModel, &QAbstractItemModel::rowsInserted, this, [this] {
    if (!FAdding) UpdateListButtons();
  });
  // Each new row's source gets its picture beside its name, as it comes.
  FThumbnails = std::make_unique<TThumbnailMaker>();
  connect(FThumbnails.get(), &TThumbnailMaker::ThumbnailMade, this, [this](const QString& AFile, const QImage& APicture) {
    if (!APicture.isNull()) FQueue->SetThumbnail(AFile, APicture);
  });
  connect(FQueueModel, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int AFirst, int ALast) {
    for (int row = AFirst; row <= ALast && row < FQueue->Count(); ++row)
      FThumbnails->Request(FQueue->Row(row).Source.FileName);
  });

  QWidget* buttons = CreateButtonColumn();
  lblBatch = Named(new TElidedLabel, "lblBatch");
  // As high as the buttons that join it at the batch's end, so that the
  // list does not shrink when they come.
  lblBatch->setMinimumHeight(std::max({lblBatch->fontMetrics().height(), btnOpenOutputFolder->sizeHint().height(),
                                       btnRetryFailed->sizeHint().height()}));
  auto* listColumn = new QVBoxLayout;
  listColumn->setObjectName(QStringLiteral("layFileList"));  // the preset line goes above the list
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->addWidget(lvFiles, 1);
  // The batch's line, with what its end offers beside it.
  auto* batchLine = new QHBoxLayout;
  batchLine->addWidget(lblBatch, 1);
  batchLine->addWidget(btnOpenOutputFolder);
  batchLine->addWidget(btnRetryFailed);
  listColumn->addLayout(batchLine);
  // Under the batch's line, what the rows' outputs will take against the
  // free space of their folders.
  lblSpace = Named(new QLabel, "lblSpace");
  lblSpace->setMinimumHeight(lblSpace->fontMetrics().height());
  listColumn->addWidget(lblSpace);
  // The list shows its header and a few rows however small the window.
  lvFiles->setMinimumHeight(lvFiles->header()->sizeHint().height() + 4 * (lvFiles->fontMetrics().height() + 8));

  auto* top = Named(new QWidget, "pnlList");
  auto* topLayout = new QHBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  topLayout->addLayout(listColumn, 1);
  topLayout->addWidget(buttons);

  // The list and the log take the room the window has, shared as the user
  // drags the line between them; neither folds away.
  splMain = Named(new QSplitter(Qt::Vertical), "splMain");
  splMain->setChildrenCollapsible(false);
  splMain->addWidget(top);
  splMain->addWidget(FLogView);
  splMain->setStretchFactor(0, 3);
  splMain->setStretchFactor(1, 2);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(splMain, 1);
  lblWatch = Named(new TElidedLabel, "lblWatch");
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
  btnOpenOutputFolder = Button("btnOpenOutputFolder", tr("打开输出文件夹"), true);
  btnRetryFailed = Button("btnRetryFailed", tr("重试失败的文件"), true);
  connect(btnOpenOutputFolder, &QPushButton::clicked, this, &TfrmConverter::OpenOutputFolder);
  connect(btnRetryFailed, &QPushButton::clicked, this, &TfrmConverter::RetryFailed);
  btnOpenOutputFolder->hide();
  btnRetryFailed->hide();
  btn1 = Button("btn1", tr("官方网站"), true);
  btn2 = Button("btn2", tr("访问官网"), true);
  connect(btnAdd, &QPushButton::clicked, this, &TfrmConverter::btnAddClick);
  connect(btnRemove, &QPushButton::clicked, this, &TfrmConverter::btnRemoveClick);
  connect(btnClear, &QPushButton::clicked, this, &TfrmConverter::btnClearClick);
  connect(btnStart, &QPushButton::clicked, this, &TfrmConverter::btnStartClick);
  // Stop asks first, as Esc does.
  connect(btnStop, &QPushButton::clicked, this, &TfrmConverter::StopAsked);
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
  chkThreadMode = Named(new QCheckBox(tr("线程模式"), this), "chkThreadMode");
  chkThreadMode->setChecked(true);
  chkPreview = Named(new QCheckBox(tr("预览"), this), "chkPreview");
  connect(chkPreview, &QCheckBox::toggled, this, &TfrmConverter::chkPreviewClick);
  grpLogLevel = new TRadioGroup(tr("日志级别"),
                                {tr("安静"), tr("紧急"), tr("致命"),
                                 tr("错误"), tr("警告"), tr("信息"),
                                 tr("详细"), tr("调试"), tr("跟踪")},
                                1, this);
  grpLogLevel->setObjectName(QStringLiteral("grpLogLevel"));
  grpLogLevel->SetItemIndex(4);
  connect(grpLogLevel, &TRadioGroup::ItemIndexChanged, this, &TfrmConverter::grpLogLevelClick);
  grpPriority = new TRadioGroup(
      tr("线程优先级"),
      {tr("空闲"), tr("最低"), tr("较低"), tr("正常")}, 1, this);
  grpPriority->setObjectName(QStringLiteral("grpPriority"));
  grpPriority->SetItemIndex(3);
  for (QWidget* widget : std::initializer_list<QWidget*>{chkThreadMode, chkPreview, grpLogLevel, grpPriority})
    widget->hide();
}

void TfrmConverter::CreatePopupMenu() {
  PopupMenu1 = Named(new QMenu(this), "PopupMenu1");
  mnuAdd = PopupMenu1->addAction(tr("添加"), this, &TfrmConverter::btnAddClick);
  mnuAddFolder = PopupMenu1->addAction(tr("添加文件夹…"), this, &TfrmConverter::btnAddFolderClick);
  mnuAddFolder->setObjectName(QStringLiteral("mnuAddFolder"));
  mnuRemove = PopupMenu1->addAction(tr("删除"), this, &TfrmConverter::btnRemoveClick);
  mnuClear = PopupMenu1->addAction(tr("清空"), this, &TfrmConverter::btnClearClick);
  PopupMenu1->addSeparator();
  mnuPlay = PopupMenu1->addAction(tr("播放输出文件"), this, &TfrmConverter::mnuPlayClick);
  mnuOpenFolder = PopupMenu1->addAction(tr("打开所在文件夹"), this, &TfrmConverter::mnuOpenFolderClick);
  mnuAdd->setObjectName(QStringLiteral("mnuAdd"));
  mnuRemove->setObjectName(QStringLiteral("mnuRemove"));
  mnuClear->setObjectName(QStringLiteral("mnuClear"));
  mnuPlay->setObjectName(QStringLiteral("mnuPlay"));
  mnuOpenFolder->setObjectName(QStringLiteral("mnuOpenFolder"));
  PopupMenu1->addSeparator();
  mnuOpenList = PopupMenu1->addAction(tr("打开列表…"), this, &TfrmConverter::OpenList);
  mnuOpenList->setObjectName(QStringLiteral("mnuOpenList"));
  mnuSaveBatch = PopupMenu1->addAction(tr("保存列表…"), this, &TfrmConverter::SaveList);
  mnuSaveBatch->setObjectName(QStringLiteral("mnuSaveBatch"));
  mnuConvertAgain = PopupMenu1->addAction(tr("重新转换"), this, &TfrmConverter::mnuConvertAgainClick);
  mnuConvertAgain->setObjectName(QStringLiteral("mnuConvertAgain"));
  PopupMenu1->addSeparator();
  mnuRowSettings = PopupMenu1->addAction(tr("这些文件的设置…"), this, &TfrmConverter::mnuRowSettingsClick);
  mnuRowSettings->setObjectName(QStringLiteral("mnuRowSettings"));
  mnuMoveUp = PopupMenu1->addAction(tr("上移"), this, [this] { MoveSelection(-1); });
  mnuMoveUp->setObjectName(QStringLiteral("mnuMoveUp"));
  mnuMoveDown = PopupMenu1->addAction(tr("下移"), this, [this] { MoveSelection(1); });
  mnuMoveDown->setObjectName(QStringLiteral("mnuMoveDown"));
  mnuMoveToTop = PopupMenu1->addAction(tr("移到顶部"), this, [this] { MoveSelection(-FQueue->Count()); });
  mnuMoveToTop->setObjectName(QStringLiteral("mnuMoveToTop"));
}

// The preset line above the list, following the dialog's preset, and the
// row menu's presets for the selected rows: each row starts again from the
// chosen preset, the rest of its settings kept.
void TfrmConverter::CreatePresetControls() {
  findChild<QVBoxLayout*>(QStringLiteral("layFileList"))->insertWidget(0, new TPresetBar(*frmOption));
  TPresetLibrary& presets = frmOption->Presets();
  mnuPreset = PresetMenu(presets, tr("换用预设"), [this, &presets](const QString& AName) {
    const TConversionPreset* preset = presets.Find(AName);
    if (!preset || FQueue->Running() || FQueue->Measuring() || FAdding) return;
    for (int index : SelectedRows()) {
      TOptionSettings settings = FQueue->Row(index).Settings;
      settings.Preset = *preset;
      FQueue->SetRowSettings({index}, settings);
    }
    UpdateListButtons();
  }, this);
  PopupMenu1->insertMenu(mnuMoveUp, mnuPreset);
  for (const QString& problem : presets.Problems()) WriteMessageBlock(tr("***预设文件没有读入: ") + problem);
}

// The events arrive on this thread: the encoder's and the logger's hand-off
// to the main thread is served by the event loop.
void TfrmConverter::BindComponents() {
  // The queue takes the encoder's progress and termination events.
  RERuvade->SetOnLog(
      [this](mevolt::TObject* ASender, int32_t AThreadID, mevolt::TLogLevel ALevel, const std::string& AMsg) {
        // The estimates' sample encodes are no conversion of the user's.
        if (FEstimates && ASender == FEstimates->LinesSender()) return;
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
  filters << tr("所有文件 (*)");
  return filters.join(QStringLiteral(";;"));
}

// ---- Files and tasks ----

namespace {
// How long adding files may keep the event loop waiting.
constexpr qint64 kAddingSliceMs = 50;
}  // namespace

void TfrmConverter::btnAddClick() {
  const QStringList files = FChooseFiles();
  if (!files.isEmpty()) AddFiles(files);
}

void TfrmConverter::AddCommandLineFiles(const QStringList& AArguments) {
  const QStringList files = CommandLineFiles(AArguments);
  if (files.isEmpty()) return;
  // "Open with" while a batch runs: the files join the list when it ends.
  if (FQueue->Running()) {
    FLaterNames << files;
    WriteMessageBlock(tr("***本批转换结束后添加这些文件: %1").arg(files.join(QStringLiteral(", "))));
    return;
  }
  FilesDropped(files);
}

// Dropped files are taken only while files can be added: tasks cannot change
// while a batch runs or before the ended one is cleared. They are added once
// the drop has returned, so that the file manager is not kept waiting while
// the option dialog is open.
void TfrmConverter::FilesDropped(const QStringList& AFileNames) {
  // While files are being added, Add is off only until they are in.
  if (!btnAdd->isEnabled() && !FAdding) return;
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
          const std::vector<TSourceFile> below = FQueue->FolderSources(name);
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
  if (FWatchQueue.empty() || FClosing || FAdding || FQueue->Running() ||
      (ZADidaror->Working() && !ZADidaror->Terminated()))
    return;
  // The rows of the batch that ended make room for the next one; the log
  // keeps what became of them.
  if (FQueue->BatchEnded()) btnClearClick();
  const std::vector<TSourceFile> files = std::move(FWatchQueue);
  FWatchQueue.clear();
  AddSourceFiles(files, false);
  for (const TQueueRow& row : FQueue->Rows()) FWatchTaken.insert(Text(row.Output.FileName));
  if (btnStart->isEnabled()) btnStartClick();
}

void TfrmConverter::AddFiles(const QStringList& AFileNames) {
  std::vector<TSourceFile> files;
  for (const QString& fileName : AFileNames) files.push_back({fileName, QString()});
  AddSourceFiles(files);
}

void TfrmConverter::AddFolder(const QString& AFolder) { AddSourceFiles(FQueue->FolderSources(AFolder)); }

// The dialog is shown for the first file only: what it holds then (the bit
// rate typed or accepted included) is the setting of every file of the batch.
// Cancelling it adds none of the files. A file that cannot be converted with
// the settings stays in the list as a failed row that says why.
void TfrmConverter::AddSourceFiles(const std::vector<TSourceFile>& AFiles, bool AShowDialog) {
  // The dialog and the pauses below run the event loop, where a drop or a
  // later start may bring more files: they wait for these.
  if (FAdding) {
    FLaterFiles.insert(FLaterFiles.end(), AFiles.begin(), AFiles.end());
    return;
  }
  AddSourceFilesNow(AFiles, AShowDialog);
  if (FCloseAsked) {
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  } else if (!FLaterFiles.empty()) {
    std::vector<TSourceFile> later;
    later.swap(FLaterFiles);
    QMetaObject::invokeMethod(this, [this, later] { AddSourceFiles(later); }, Qt::QueuedConnection);
  }
}

void TfrmConverter::AddSourceFilesNow(const std::vector<TSourceFile>& AFiles, bool AShowDialog) {
  FAdding = true;
  struct TAddingEnd {
    bool& Flag;
    TConversionQueue& Queue;
    ~TAddingEnd() {
      Flag = false;
      Queue.HoldSaves(false);
    }
  } adding_end{FAdding, *FQueue};
  FQueue->HoldSaves(true);
  mevolt::TFFDecoder& decoder = FQueue->Decoder();
  bool first = AShowDialog;
  // Each file is read and its task opened here, some tens of milliseconds
  // each: between files the window answers, with nothing to start, clear or
  // remove until the last one is in.
  QElapsedTimer slice;
  slice.start();
  for (const TSourceFile& file : AFiles) {
    if (slice.elapsed() >= kAddingSliceMs) {
      for (QPushButton* button : {btnAdd, btnAddFolder, btnRemove, btnClear, btnStart}) button->setEnabled(false);
      QCoreApplication::processEvents();
      slice.restart();
    }
    if (FCloseAsked) break;
    if (!FQueue->LoadSource(file.FileName)) continue;
    frmOption->SetDecoder(&decoder, first);
    if (first) {
      first = false;
      if (!FShowOptionDialog(*frmOption)) {
        decoder.CloseFile();
        WriteMessageBlock(tr("***已取消: 没有添加文件。"));
        break;
      }
    }
    // The dialog's view of the source (its video stream) is what the options are built on.
    TSourceInfo source = FQueue->HeldSource(file.SubFolder);
    source.FileName = file.FileName;
    source.Facts = frmOption->SourceFacts();
    FQueue->AddSource(source, frmOption->Settings());
    decoder.CloseFile();
  }
  UpdateListButtons();
}

// Removes the selected rows; a row that ran in a batch before has no task
// any more, one removed before any batch takes its task with it.
void TfrmConverter::btnRemoveClick() {
  if (btnRemove->isEnabled()) FQueue->RemoveRows(SelectedRows());
  UpdateListButtons();
}

void TfrmConverter::btnClearClick() {
  FThumbnails->Clear();
  FQueue->Clear();
  lblBatch->clear();
  btnOpenOutputFolder->hide();
  btnRetryFailed->hide();
  UpdateListButtons();
  // Back to the state at start, where the next batch's task count is chosen.
  grpOption->setEnabled(true);
}

void TfrmConverter::UpdateListButtons() {
  const bool running = FQueue->Running();
  const int rows = FQueue->Count();
  const bool unfinished =
      std::any_of(FQueue->Rows().begin(), FQueue->Rows().end(), [](const TQueueRow& ARow) { return ARow.Unfinished(); });
  btnAdd->setEnabled(!running);
  btnRemove->setEnabled(!running && rows > 0);
  btnClear->setEnabled(!running && rows > 0);
  btnStart->setEnabled(!running && unfinished);
  btnRetryFailed->setEnabled(!running && FQueue->FailedCount() > 0);
}

// "Convert again": the selected rows wait for a Start again and the batch
// starts, with every other row not finished yet.
void TfrmConverter::mnuConvertAgainClick() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty() || FQueue->Running()) return;
  FQueue->ResetRows(rows);
  btnStartClick();
}

// The same dialog as for the batch, showing the first selected row's source
// and settings; OK gives every selected row what it then holds. The batch's
// settings come back into the dialog afterwards.
void TfrmConverter::mnuRowSettingsClick() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty() || FQueue->Running() || FQueue->Measuring() || FAdding) return;
  const TQueueRow& held = FQueue->Row(rows.front());
  const QString heldSource = held.Source.FileName;
  if (!FQueue->LoadSource(heldSource)) return;
  FAdding = true;
  struct TAddingEnd {
    bool& Flag;
    ~TAddingEnd() { Flag = false; }
  } adding_end{FAdding};
  const TOptionSettings batch = frmOption->Settings();
  mevolt::TFFDecoder& decoder = FQueue->Decoder();
  frmOption->SetDecoder(&decoder, false);
  frmOption->SetSettings(held.Settings);
  const bool accepted = FShowOptionDialog(*frmOption);
  const TOptionSettings chosen = frmOption->Settings();
  decoder.CloseFile();
  frmOption->SetSettings(batch);
  // OK kept the rows' choices as the user's; the batch's are his choices.
  if (accepted) frmOption->SaveSettings();
  if (!accepted) return;
  for (int index : rows) {
    TOptionSettings settings = chosen;
    // The clip marks belong to the file the dialog showed.
    if (FQueue->Row(index).Source.FileName != heldSource) {
      const TOptionSettings& own = FQueue->Row(index).Settings;
      settings.CutClipEnabled = own.CutClipEnabled;
      settings.CutClip = own.CutClip;
      settings.StartTime = own.StartTime;
      settings.EndTime = own.EndTime;
      settings.FirstPTS = own.FirstPTS;
    }
    FQueue->SetRowSettings({index}, settings);
  }
  UpdateListButtons();
}

std::vector<int> TfrmConverter::SelectedRows() const {
  std::vector<int> rows;
  if (!lvFiles->selectionModel()) return rows;
  for (const QModelIndex& index : lvFiles->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TfrmConverter::SelectRows(int AFirst, int ACount) {
  QItemSelection selection(FQueueModel->index(AFirst, 0), FQueueModel->index(AFirst + ACount - 1, 0));
  lvFiles->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  lvFiles->selectionModel()->setCurrentIndex(FQueueModel->index(AFirst, 0), QItemSelectionModel::NoUpdate);
}

// The selected rows move together, as one block in their order; they stay selected.
void TfrmConverter::MoveSelection(int ASteps) {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty() || FQueue->Running()) return;
  const int count = static_cast<int>(rows.size());
  const int first = rows.front();
  // Rows apart from each other close up first, below the first of them.
  for (int i = 1; i < count; ++i)
    if (rows[i] != first + i) FQueue->MoveRows(rows[i], 1, first + i);
  const int target = std::clamp(first + ASteps, 0, FQueue->Count() - count);
  if (target < first)
    FQueue->MoveRows(first, count, target);
  else if (target > first)
    FQueue->MoveRows(first, count, target + count);
  SelectRows(target, count);
}

// ---- The batch ----

// The tasks always run on worker threads: on this thread the window would
// freeze for the whole batch and Stop could not be pressed.
// Every row not finished yet runs, in the list's order: not started, stopped
// or failed.
void TfrmConverter::btnStartClick() {
  if (FQueue->Running()) return;
  // Outputs estimated larger than their folders' free space start only when the user agrees.
  if (const QStringList shortfalls = FEstimates->Shortfalls(); !shortfalls.isEmpty()) {
    const QString text = shortfalls.join(QLatin1Char('\n'));
    if (!FConfirmSpace(text)) {
      WriteMessageBlock(tr("***没有开始转换: %1").arg(text));
      return;
    }
  }
  btnOpenOutputFolder->hide();
  btnRetryFailed->hide();
  if (FQueue->Start(TasksCountSetting(), static_cast<mevolt::TThreadPriority>(grpPriority->ItemIndex())) == 0) {
    UpdateListButtons();
    return;
  }
  for (QPushButton* button : {btnAdd, btnRemove, btnClear, btnStart}) button->setEnabled(false);
  btnStop->setEnabled(true);
  btnPause->setEnabled(true);
  btnResume->setEnabled(false);
  grpOption->setEnabled(false);
}

void TfrmConverter::ShowSpaceLine() {
  lblSpace->setText(FQueue->Running() ? QString() : FEstimates->SpaceText());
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
      tr("***转换已停止: 正在转换的文件保留已转换的部分, "
         "尚未开始的文件不再转换。"));
  FQueue->Stop();
}

void TfrmConverter::StopAsked() {
  if (!btnStop->isEnabled() || !FConfirmStop()) return;
  if (btnStop->isEnabled()) btnStopClick();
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

// At the batch's end the list can change again and Start runs what is left;
// the window offers the outputs' folder and another run of the failed rows.
void TfrmConverter::BatchFinished() {
  if (FDestroying) return;
  for (QPushButton* button : {btnStop, btnPause, btnResume}) button->setEnabled(false);
  grpOption->setEnabled(true);
  UpdateListButtons();
  btnOpenOutputFolder->show();
  btnRetryFailed->show();
  // One summary, with every failed file named; nothing waits for an answer.
  lblBatch->setToolTip(FQueue->BatchEndText(std::numeric_limits<int>::max()));
  if (!FClosing) WriteMessageBlock(FQueue->BatchSummaryText());
  if (!FLaterNames.isEmpty() && !FClosing) {
    FilesDropped(FLaterNames);
    FLaterNames.clear();
  }
  // A close that stops the batch needs no notice.
  if (!FClosing && FNotifyDesktop) FNotifyDesktop(tr("Quorvane: 转换结束"), FQueue->BatchEndText());
}

// Nothing may be added, started or cleared while a measure runs.
void TfrmConverter::MeasuringChanged(bool AMeasuring) {
  if (AMeasuring)
    for (QPushButton* button : {btnAdd, btnRemove, btnClear, btnStart}) button->setEnabled(false);
  else
    UpdateListButtons();
}

// The folder of the selected row's output, else of the last finished one,
// else of the last row.
void TfrmConverter::OpenOutputFolder() {
  const std::vector<int> selected = SelectedRows();
  int row = selected.empty() ? -1 : selected.front();
  for (int i = FQueue->Count() - 1; row < 0 && i >= 0; --i)
    if (FQueue->Row(i).Done()) row = i;
  if (row < 0) row = FQueue->Count() - 1;
  if (row < 0) return;
  const QString folder = QFileInfo(Text(FQueue->Row(row).Output.FileName)).absolutePath();
  if (QFileInfo(folder).isDir()) FOpenUrl(QUrl::fromLocalFile(folder));
}

void TfrmConverter::RetryFailed() {
  if (FQueue->Running() || FAdding) return;
  if (FQueue->RetryFailed() > 0) btnStartClick();
}

void TfrmConverter::StartRecovery(const QString& AFileName) {
  const QString file = AFileName.isEmpty() ? TConversionQueue::DefaultRecoveryFile() : AFileName;
  if (file.isEmpty()) return;
  // Read before the queue writes its own list there.
  if (const int rows = TConversionQueue::RecoveryRows(file); rows > 0) {
    if (FAskRestore(rows))
      FQueue->Restore(file);
    else
      QFile::remove(file);
  }
  FQueue->SetRecoveryFile(file);
  UpdateListButtons();
}

void TfrmConverter::RERuvadeLog(int32_t AThreadID, mevolt::TLogLevel ALogLevel, const std::string& ALogMsg) {
  QString message = Text(ALogMsg);
  // The log takes whole lines; the libraries end theirs with a line break.
  while (message.endsWith(QLatin1Char('\n')) || message.endsWith(QLatin1Char('\r'))) message.chop(1);
  FLogView->AddDetail(QStringLiteral("#%1.%2: %3").arg(AThreadID).arg(static_cast<int>(ALogLevel)).arg(message));
}

// Closing during a batch asks first. The window then stops the tasks without
// blocking: it stays painted and says that it is stopping until they end.
void TfrmConverter::closeEvent(QCloseEvent* AEvent) {
  if (FClosing) {
    AEvent->ignore();
    return;
  }
  // Files being added: the window closes once the file at hand is in.
  if (FAdding && !FQueue->Measuring()) {
    FCloseAsked = true;
    AEvent->ignore();
    return;
  }
  // A measure in progress is ended; the window closes once the adding it
  // belongs to has returned.
  if (FQueue->Measuring()) {
    FCloseAsked = true;
    FQueue->StopMeasuring();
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
    WriteMessageBlock(tr("***关闭前正在停止转换..."));
    ZADidaror->Stop(false);
    // The window goes at once; the process stays until the tasks have
    // written their trailers and kept what they converted.
    hide();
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
  // What is left to do is kept for the next start; a finished list is not.
  FQueue->SaveRecovery();
  SaveWindowState();
  AEvent->accept();
}

// ---- Log, menu, web buttons, drop hint ----

void TfrmConverter::WriteMessageBlock(const QString& AMessage) {
  FLogView->AddMessage(AMessage);
}

// The selected row's output, or the last one; -1 when there is none.
int TfrmConverter::OutputIndex() const {
  const QModelIndex current = lvFiles->currentIndex();
  const bool selected = current.isValid() && lvFiles->selectionModel()->isRowSelected(current.row(), QModelIndex());
  if (selected && current.row() < FQueue->Count()) return current.row();
  return FQueue->Count() - 1;
}

void TfrmConverter::PopupMenu1Popup() {
  const bool rows = FQueue->Count() > 0;
  const bool idle = !FQueue->Running() && !FAdding;
  const bool selected = !SelectedRows().empty();
  mnuAdd->setEnabled(btnAdd->isEnabled());
  mnuAddFolder->setEnabled(btnAdd->isEnabled());
  mnuRemove->setEnabled(btnRemove->isEnabled());
  mnuClear->setEnabled(btnClear->isEnabled());
  mnuOpenFolder->setEnabled(rows);
  mnuSaveBatch->setEnabled(rows);
  mnuOpenList->setEnabled(btnAdd->isEnabled());
  mnuConvertAgain->setEnabled(selected && idle);
  mnuRowSettings->setEnabled(selected && idle && !FQueue->Measuring());
  mnuPreset->menuAction()->setEnabled(selected && idle && !FQueue->Measuring());
  for (QAction* move : {mnuMoveUp, mnuMoveDown, mnuMoveToTop}) move->setEnabled(selected && idle);
  const int index = OutputIndex();
  mnuPlay->setEnabled(index >= 0 && FQueue->Row(index).Done());
}

void TfrmConverter::mnuPlayClick() {
  const int index = OutputIndex();
  if (index < 0 || !FQueue->Row(index).Done()) return;
  const QString fileName = Text(FQueue->Row(index).Output.FileName);
  if (QFileInfo::exists(fileName)) FOpenUrl(QUrl::fromLocalFile(fileName));
}

void TfrmConverter::mnuOpenFolderClick() {
  const QModelIndex current = lvFiles->currentIndex();
  const bool selected = current.isValid() && lvFiles->selectionModel()->isRowSelected(current.row(), QModelIndex());
  const int row = selected ? current.row() : FQueue->Count() - 1;
  if (row < 0 || row >= FQueue->Count()) return;
  const QString folder = QFileInfo(Text(FQueue->Row(row).Output.FileName)).absolutePath();
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) FOpenUrl(QUrl::fromLocalFile(folder));
}

// The list with each file's option texts, for mevolt-convert --batch, from
// the rows' own descriptions: the same before, during and after a batch.
void TfrmConverter::SaveList() {
  if (FQueue->Count() == 0) return;
  const QString fileName = FChooseBatchFile();
  if (fileName.isEmpty()) return;
  const std::vector<TBatchLine> lines = FQueue->BatchLines();
  // Written beside and renamed when whole: a file it replaces stays as it
  // was when the writing fails.
  QSaveFile file(fileName);
  const std::string text =
      BatchFileText(lines, Std(tr("Quorvane 的文件列表; 用 mevolt-convert [-j N] --batch 文件名 运行这个列表")));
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

void TfrmConverter::SetThumbnailsShown(bool AValue) {
  static_cast<TFileListDelegate*>(lvFiles->itemDelegate())->SetPicturesShown(AValue);
  // Rows become as high as what they now draw.
  lvFiles->doItemsLayout();
  lvFiles->viewport()->update();
  if (actThumbnails && actThumbnails->isChecked() != AValue) actThumbnails->setChecked(AValue);
}

void TfrmConverter::tmr1Timer() {
  tmr1->stop();
  static_cast<TFileList*>(lvFiles)->SetHintHighlighted(true);
}

}  // namespace quorvane
