// Option texts as the components read them: tokens, quoting and the option
// parsing framework.
#pragma once

#include "mevolt/options/ff_options.h"
