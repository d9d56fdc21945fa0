// Loading the codec libraries (GlobalLoader) and the table of their entry
// points (lav::), the program's own files, and the hardware device check.
#pragma once

#include "mevolt/runtime/lav.h"
#include "mevolt/runtime/loader.h"
#include "mevolt/runtime/program_files.h"
#include "mevolt/runtime/qsv_device.h"
