// Serves the main-thread queue from a running Qt event loop.
#pragma once

namespace mevolt {

// Makes every call that a worker queues for the main thread wake the Qt event
// loop, which then runs the queued calls. Call it on the main thread once the
// QCoreApplication (or QApplication) exists; it also runs what is queued
// already. The hand-off is removed again when the application object is
// destroyed, or by RemoveQtMainThreadHandoff.
void InstallQtMainThreadHandoff();
void RemoveQtMainThreadHandoff();

}  // namespace mevolt
