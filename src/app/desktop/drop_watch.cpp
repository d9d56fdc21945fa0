#include "app/desktop/drop_watch.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace quorvane {

TDropWatch::TDropWatch(QObject* AOwner) : QObject(AOwner) {}

TDropWatch::~TDropWatch() { Unhook(); }

void TDropWatch::SetWatchControl(QWidget* AValue) {
  if (AValue == fWatchControl) return;
  Unhook();
  fWatchControl = AValue;
  Hook();
}

void TDropWatch::SetEnabled(bool AValue) {
  if (AValue == fEnabled) return;
  fEnabled = AValue;
  if (fHookRunning && fWatchControl) fWatchControl->setAcceptDrops(fEnabled);
}

void TDropWatch::Hook() {
  if (!fWatchControl) return;
  fWatchControl->installEventFilter(this);
  fWatchControl->setAcceptDrops(fEnabled);
  fDestroyedConnection = connect(fWatchControl.data(), &QObject::destroyed, this, [this] { WatchControlDestroyed(); });
  fHookRunning = true;
}

void TDropWatch::Unhook() {
  if (fHookRunning && fWatchControl) {
    fWatchControl->setAcceptDrops(false);
    fWatchControl->removeEventFilter(this);
  }
  disconnect(fDestroyedConnection);
  fHookRunning = false;
}

// The widget is going away: nothing may be asked of it any more.
void TDropWatch::WatchControlDestroyed() {
  disconnect(fDestroyedConnection);
  fHookRunning = false;
  fEnabled = false;
  fWatchControl = nullptr;
}

bool TDropWatch::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched != fWatchControl) return QObject::eventFilter(AWatched, AEvent);
  switch (AEvent->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
      AcceptAsCopy(static_cast<QDropEvent*>(AEvent));
      return true;
    case QEvent::Drop:
      if (AcceptAsCopy(static_cast<QDropEvent*>(AEvent))) FilesDropped(static_cast<QDropEvent*>(AEvent));
      return true;
    default:
      return QObject::eventFilter(AWatched, AEvent);
  }
}

bool TDropWatch::AcceptAsCopy(QDropEvent* AEvent) const {
  // Accepting the source's proposed action could be a move, after which the
  // file manager deletes the originals: only ever take a copy.
  bool acceptable =
      fEnabled && (AEvent->possibleActions() & Qt::CopyAction) && !LocalFiles(AEvent->mimeData()).isEmpty();
  if (acceptable) {
    AEvent->setDropAction(Qt::CopyAction);
    AEvent->accept();
  } else {
    AEvent->ignore();
  }
  return acceptable;
}

void TDropWatch::FilesDropped(QDropEvent* AEvent) {
  FList = LocalFiles(AEvent->mimeData());
  // The handler gets its own copy: it may run a dialog during which another
  // drop replaces FList.
  if (fOnFilesDropped) fOnFilesDropped(this, QStringList(FList));
}

QStringList TDropWatch::LocalFiles(const QMimeData* AData) {
  QStringList files;
  if (!AData || !AData->hasUrls()) return files;
  for (const QUrl& url : AData->urls())
    if (url.isLocalFile()) files.append(url.toLocalFile());
  return files;
}

}  // namespace quorvane
