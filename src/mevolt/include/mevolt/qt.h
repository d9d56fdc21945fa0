// The Qt module (library mevolt_qt): the Qt side of the main-thread queue and
// the preview window.
#pragma once

#include "mevolt/qt/main_thread_qt.h"
#include "mevolt/qt/previewer.h"
