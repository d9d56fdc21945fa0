// What every component shares: errors and their texts, message formatting,
// text routines, bitmaps and picture conversion, whole files.
#pragma once

#include "mevolt/runtime/bitmap.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/format.h"
#include "mevolt/runtime/format_converter.h"
#include "mevolt/runtime/read_file_text.h"
#include "mevolt/runtime/text_routines.h"
#include "mevolt/runtime/trim.h"
#include "mevolt/runtime/whole_file.h"
