// Conversion presets: named settings and the files that keep them.
#pragma once

#include "mevolt/conversion_presets/conversion_preset.h"
#include "mevolt/conversion_presets/preset_store.h"
