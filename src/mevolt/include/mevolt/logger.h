// The logger component (TRERuvade, GlobalLogger) and the main-thread queue its
// events and the encoder's are delivered through.
#pragma once

#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/main_thread.h"
