/*
 * Presents a TConversionQueue as a flat Qt table. The model changes no rows itself: each begin and
 * end notification views receive is relayed from a queue signal, and data() reads each cell
 * straight from the queue's TQueueRow for the display, tool-tip, decoration and two custom
 * progress roles. Column captions and default widths come from one static table indexed by the
 * column enum. Rows are dragged as a sorted list of their numbers in a private MIME type and
 * dropped by moving them one at a time through the queue's MoveRows. Drags and drops are refused
 * while a batch runs.
 */
#include "app/queue/queue_table_model.h"

#include <QColor>
#include <QCoreApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QMimeData>
#include <algorithm>

#include "app/common/qt_text.h"
#include "app/presets/preset_library.h"
#include "app/queue/conversion_queue.h"

namespace quorvane {
namespace {

// Captions are translated where the header asks for them; the two "文件大小"
// columns are told apart for the translation.
struct TColumnDef {
  // The caption as QT_TRANSLATE_NOOP3 records it: the source text and its disambiguation, which
  // headerData passes again to translate so that the lookup matches the extracted entry.
  struct {
    const char* Source;
    const char* Disambiguation;
  } Caption;
  // The default width handed out by ColumnWidth.
  int Width;
};
// Entry N belongs to the TColumn value N, so a new column needs an entry at the same position as
// its enumerator.
constexpr TColumnDef kColumns[] = {{QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "视频文件", ""), 160},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "时长", ""), 80},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "文件大小", "source"), 80},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "输出文件名", ""), 160},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "转换进度", ""), 80},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "帧率", ""), 60},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "所用时间", ""), 80},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "文件大小", "output"), 80},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "预计大小", ""), 80},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "文件夹", ""), 160},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "输出格式", ""), 70},
                                   {QT_TRANSLATE_NOOP3("quorvane::TfrmConverter", "设置", ""), 70}};
// Catches a table and an enum of different lengths at compile time; their order is not checked.
static_assert(std::size(kColumns) == TQueueTableModel::colCount);

// What the settings column says of a row with settings of its own.
const char* const kOwnSettings = QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "单独设置");

// The colours of the ended states: done, done with errors (amber), failed.
const QColor kFinishedColour(0xb9, 0xe3, 0xb0);
const QColor kWithErrorsColour(0xff, 0xc1, 0x4d);
const QColor kFailedColour(0xf2, 0xb8, 0xb5);

// Rows dragged within the list, as their numbers.
const QString kRowsMimeType = QStringLiteral("application/x-quorvane-queue-rows");

}  // namespace

TQueueTableModel::TQueueTableModel(TConversionQueue& AQueue, QObject* AParent)
    : QAbstractTableModel(AParent), FQueue(AQueue) {
  connect(&FQueue, &TConversionQueue::RowsAboutToBeInserted, this,
          [this](int AFirst, int ALast) { beginInsertRows(QModelIndex(), AFirst, ALast); });
  connect(&FQueue, &TConversionQueue::RowsInserted, this, [this] { endInsertRows(); });
  connect(&FQueue, &TConversionQueue::RowsAboutToBeRemoved, this,
          [this](int AFirst, int ALast) { beginRemoveRows(QModelIndex(), AFirst, ALast); });
  connect(&FQueue, &TConversionQueue::RowsRemoved, this, [this] { endRemoveRows(); });
  // ATo goes to Qt unchanged as the destination row, the position before which the rows land,
  // counted before the move.
  connect(&FQueue, &TConversionQueue::RowsAboutToBeMoved, this, [this](int AFirst, int ALast, int ATo) {
    beginMoveRows(QModelIndex(), AFirst, ALast, QModelIndex(), ATo);
  });
  connect(&FQueue, &TConversionQueue::RowsMoved, this, [this] { endMoveRows(); });
  // A changed row refreshes all of its columns with no role list, so views fetch every role again.
  connect(&FQueue, &TConversionQueue::RowChanged, this,
          [this](int ARow) { emit dataChanged(index(ARow, 0), index(ARow, colCount - 1)); });
  // A new thumbnail touches only the file cell's decoration role, so the other columns are not
  // fetched again.
  connect(&FQueue, &TConversionQueue::ThumbnailChanged, this,
          [this](int ARow) { emit dataChanged(index(ARow, colFile), index(ARow, colFile), {Qt::DecorationRole}); });
}

// Static, so it can be called before any model exists; a column outside the table, colCount
// included, gives 0 instead of reading past it.
int TQueueTableModel::ColumnWidth(int AColumn) {
  return AColumn >= 0 && AColumn < colCount ? kColumns[AColumn].Width : 0;
}

// Only the invisible root has rows; a valid parent gives 0, which keeps the model flat.
int TQueueTableModel::rowCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : FQueue.Count(); }

int TQueueTableModel::columnCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : colCount; }

QVariant TQueueTableModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  // Vertical headers, other roles and sections outside the table get an empty QVariant.
  if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole || ASection < 0 || ASection >= colCount) return {};
  // Translated at each call rather than once, so the caption follows whichever translator is
  // installed at the time.
  return QCoreApplication::translate("quorvane::TfrmConverter", kColumns[ASection].Caption.Source,
                                     kColumns[ASection].Caption.Disambiguation);
}

Qt::ItemFlags TQueueTableModel::flags(const QModelIndex& AIndex) const {
  // Rows keep their place while a batch runs.
  const Qt::ItemFlags drag = FQueue.Running() ? Qt::NoItemFlags : Qt::ItemIsDragEnabled;
  // The invalid index stands for the space between or below the rows; ItemIsDropEnabled on it is
  // what lets rows be dropped there, and only while no batch runs.
  if (!AIndex.isValid()) return FQueue.Running() ? Qt::NoItemFlags : Qt::ItemIsDropEnabled;
  // No ItemIsEditable: no cell can be edited in place.
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren | drag;
}

QVariant TQueueTableModel::data(const QModelIndex& AIndex, int ARole) const {
  // An index a view still holds after the queue shrank gives an empty value.
  if (!AIndex.isValid() || AIndex.row() >= FQueue.Count()) return {};
  const TQueueRow& row = FQueue.Row(AIndex.row());
  const int column = AIndex.column();
  if (ARole == Qt::DisplayRole) {
    switch (column) {
      case colFile:
        // The name only; the folder has a column of its own.
        return QFileInfo(row.Source.FileName).fileName();
      case colDuration:
        return DurationCellText(row.Source.Duration);
      case colSize:
        return SizeCellText(row.Source.Size);
      case colOutFile:
        return QFileInfo(Text(row.Output.FileName)).fileName();
      case colProgress:
        // A row that will convert otherwise than the batch asks says so.
        if (row.ProgressText.isEmpty() && !row.Note.isEmpty())
          return QCoreApplication::translate("quorvane::TfrmConverter", "整体转换");
        return row.ProgressText;
      case colFPS:
        // A rate of 0 or less shows an empty cell rather than the number 0.
        return row.FPS > 0 ? QString::number(row.FPS) : QString();
      case colTime:
        // The time the conversion took, or has taken so far.
        return row.FirstReport ? SpanCellText(row.TimeUsed) : QString();
      case colOutSize:
        // Once done, the size of the file written.
        if (row.Done() && row.OutputSize >= 0) return SizeCellText(row.OutputSize);
        // Until the row is done, the size written so far, once progress has been reported; a
        // negative size in either case leaves the cell blank.
        return row.FirstReport && row.CurrentSize >= 0 ? SizeCellText(row.CurrentSize) : QString();
      case colEstimate:
        // EstimatedFor holds the key the estimate was made for, so an estimate for other settings
        // blanks the cell until a new one arrives; a negative size with a matching key shows "?",
        // with its reason in the tool-tip.
        if (row.EstimatedFor != row.EstimateKey()) return QString();
        return row.EstimatedSize >= 0 ? QStringLiteral("≈ ") + SizeCellText(row.EstimatedSize) : QStringLiteral("?");
      case colFolder:
        return QFileInfo(row.Source.FileName).absolutePath();
      case colFormat:
        // The preset's title when the row uses a preset, otherwise the name of the format chosen
        // from the row's settings.
        return row.Settings.Preset ? PresetTitle(*row.Settings.Preset) : Text(ChosenFormat(row.Settings).Name);
      case colSettings:
        return row.OwnSettings ? QCoreApplication::translate("quorvane::TfrmConverter", kOwnSettings) : QString();
      default:
        return {};
    }
  }
  if (ARole == Qt::ToolTipRole) {
    // The progress tip wins; the row's note shows only when there is no tip.
    if (column == colProgress) return row.ProgressTip.isEmpty() ? row.Note : row.ProgressTip;
    if (column == colFile) {
      if (!row.FileTip.isEmpty()) return row.FileTip;
      // The full path, with the note on a second line when there is one.
      return row.Note.isEmpty() ? row.Source.FileName : row.Source.FileName + QLatin1Char('\n') + row.Note;
    }
    if (column == colOutFile) return Text(row.Output.FileName);
    if (column == colFolder) return QFileInfo(row.Source.FileName).absolutePath();
    if (column == colEstimate && row.EstimatedFor == row.EstimateKey())
      return row.EstimatedSize >= 0
                 ? QCoreApplication::translate("quorvane::TfrmConverter", "由样本编码估计的输出大小")
                 : QCoreApplication::translate("quorvane::TfrmConverter", "无法估计: %1").arg(row.EstimateError);
    // What the row's settings come to: the options its output is written with.
    if (column == colFormat || column == colSettings) return Text(row.Output.Options).trimmed();
    return {};
  }
  // The thumbnail's place; empty until one is made.
  if (ARole == Qt::DecorationRole && column == colFile && !row.Thumbnail.isNull()) return row.Thumbnail;
  // The roles below belong to the progress cell only.
  if (column != colProgress) return {};
  // A negative percent gives an invalid QVariant rather than a number.
  if (ARole == kPercentRole) return row.Percent >= 0 ? QVariant(row.Percent) : QVariant();
  if (ARole == kStateColourRole) {
    // Only the three ended states carry a colour; any other state gets none.
    switch (row.State) {
      case rsFinished:
        return kFinishedColour;
      case rsFinishedWithErrors:
        return kWithErrorsColour;
      case rsFailed:
        return kFailedColour;
      default:
        return {};
    }
  }
  return {};
}

QStringList TQueueTableModel::mimeTypes() const { return {kRowsMimeType}; }

// AIndexes may hold several cells of one row (a selected row brings one index per column), so each
// row number is kept once; sorting gives the drop its rows in ascending order.
QMimeData* TQueueTableModel::mimeData(const QModelIndexList& AIndexes) const {
  QList<int> rows;
  for (const QModelIndex& index : AIndexes)
    if (index.isValid() && !rows.contains(index.row())) rows << index.row();
  std::sort(rows.begin(), rows.end());
  QByteArray bytes;
  // Written with QDataStream's encoding of QList<int> and read back with the matching operator in
  // dropMimeData.
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  stream << rows;
  // The caller takes ownership of the returned object, as Qt's drag code does.
  auto* data = new QMimeData;
  data->setData(kRowsMimeType, bytes);
  return data;
}

// Row, column and parent are ignored: any place in the list accepts rows, as long as the data is a
// row list of this type, the action is a move and no batch runs.
bool TQueueTableModel::canDropMimeData(const QMimeData* AData, Qt::DropAction AAction, int, int,
                                       const QModelIndex&) const {
  return AData && AData->hasFormat(kRowsMimeType) && AAction == Qt::MoveAction && !FQueue.Running();
}

// The dragged rows land, in their order, before the row they were dropped
// on (or the gap they were dropped in); at the end below the last row.
bool TQueueTableModel::dropMimeData(const QMimeData* AData, Qt::DropAction AAction, int ARow, int,
                                    const QModelIndex& AParent) {
  // Repeats the check, so a drop that reaches here while a batch runs, or with other data, moves
  // nothing.
  if (!canDropMimeData(AData, AAction, ARow, 0, AParent)) return false;
  QList<int> rows;
  QDataStream stream(AData->data(kRowsMimeType));
  stream >> rows;
  // ARow 0 or above is a drop between rows; -1 with a valid parent is a drop onto that row,
  // landing before it; -1 without a parent lands after the last row.
  int to = ARow >= 0 ? ARow : AParent.isValid() ? AParent.row() : FQueue.Count();
  // Sorted here as well, since both loops rely on ascending order.
  std::sort(rows.begin(), rows.end());
  // Those above the place go first, the nearest first, each just above the
  // one moved before it; then those below, in their order.
  int place = to;
  // Nearest first: moving a row down from above to shifts only rows between it and the place, all
  // below the rows still to move, so their numbers stay valid. Example, with place read as the row
  // before which a row lands: rows 1, 3, 6, 8 dropped on row 5: 3 goes to 5, then 1 to 4, giving
  // 1, 3 just above old row 5.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (*it >= to) continue;
    FQueue.MoveRows(*it, 1, place);
    --place;
  }
  place = to;
  // Ascending: each comes up from below place, so rows under it keep their numbers; continuing the
  // example, 6 goes to 5 and 8 to 6, giving 1, 3, 6, 8, then old row 5.
  for (int row : rows) {
    if (row < to) continue;
    FQueue.MoveRows(row, 1, place);
    ++place;
  }
  return true;
}

}  // namespace quorvane
