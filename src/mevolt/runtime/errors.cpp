/*
 * Builds the assertion text with file and line, then throws EAssertionFailed.
 */
#include "mevolt/runtime/errors.h"

#include "mevolt/runtime/format.h"

namespace mevolt {

void AssertionFailure(const char* AMessage, const char* AFile, int ALine) {
  throw EAssertionFailed(Format("%s (%s, line %d)", AMessage, AFile, ALine));
}

}  // namespace mevolt
