// The list's table over a TConversionQueue: one line per row, the columns a
// user reads (file, duration, size, output, progress, speed, time, output
// size, estimated output size, folder, output format, own settings), the thumbnail beside the file
// name, and rows dragged to a new place.
//
// Main thread only, as the queue.
#pragma once

#include <QAbstractTableModel>

namespace quorvane {

class TConversionQueue;

class TQueueTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum TColumn : int {
    colFile,
    colDuration,
    colSize,
    colOutFile,
    colProgress,
    colFPS,
    colTime,
    colOutSize,
    colEstimate,
    colFolder,
    colFormat,
    colSettings,
    colCount
  };
  // The percentage of the bar drawn behind a progress cell's text, and the
  // bar's colour (a QColor) once the row's task has ended.
  static constexpr int kPercentRole = Qt::UserRole;
  static constexpr int kStateColourRole = Qt::UserRole + 1;

  // AQueue must outlive the model.
  explicit TQueueTableModel(TConversionQueue& AQueue, QObject* AParent = nullptr);

  static int ColumnWidth(int AColumn);

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

  // Rows dragged within the list move there; nothing else is dropped here.
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& AIndexes) const override;
  bool canDropMimeData(const QMimeData* AData, Qt::DropAction AAction, int ARow, int AColumn,
                       const QModelIndex& AParent) const override;
  bool dropMimeData(const QMimeData* AData, Qt::DropAction AAction, int ARow, int AColumn,
                    const QModelIndex& AParent) override;

 private:
  TConversionQueue& FQueue;
};

}  // namespace quorvane
