// Watches one widget for files dropped on it from the desktop and reports
// them as a list of local file names.
//
// Everything here runs on the main (GUI) thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <utility>

class QDropEvent;
class QMimeData;

namespace quorvane {

class TDropWatch : public QObject {
  Q_OBJECT

 public:
  // Sender is the watcher; FilesList holds the dropped files in drop order.
  using TFilesDroppedEvent = std::function<void(TDropWatch* Sender, const QStringList& FilesList)>;

  // Starts with no control, not enabled and no event.
  explicit TDropWatch(QObject* AOwner = nullptr);
  ~TDropWatch() override;

  // The watched widget, not owned. When it is destroyed the watcher lets go
  // of it and becomes disabled.
  QWidget* WatchControl() const { return fWatchControl; }
  void SetWatchControl(QWidget* AValue);

  // Whether the watched widget accepts dropped files.
  bool Enabled() const { return fEnabled; }
  void SetEnabled(bool AValue);

  // Called once per accepted drop.
  const TFilesDroppedEvent& OnFilesDropped() const { return fOnFilesDropped; }
  void SetOnFilesDropped(TFilesDroppedEvent AValue) { fOnFilesDropped = std::move(AValue); }

  // File names of the last drop.
  const QStringList& FilesList() const { return FList; }

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void Hook();
  void Unhook();
  void WatchControlDestroyed();
  // Accepts a drag or a drop as a copy, or refuses it.
  bool AcceptAsCopy(QDropEvent* AEvent) const;
  void FilesDropped(QDropEvent* AEvent);
  static QStringList LocalFiles(const QMimeData* AData);

  bool fEnabled = false;
  QPointer<QWidget> fWatchControl;
  TFilesDroppedEvent fOnFilesDropped;
  bool fHookRunning = false;
  QMetaObject::Connection fDestroyedConnection;
  QStringList FList;
};

// Lets dropped files reach the application's windows. Some desktops isolate
// windows of different privilege from drag-and-drop messages and need an
// opt-in at start-up; on this platform drops arrive without one, so the main
// window's call does nothing.
inline void AllowDropMessages() {}

}  // namespace quorvane
