#include "mevolt/runtime/lav.h"

namespace mevolt {

TEntryPoints g_lav;

}  // namespace mevolt
