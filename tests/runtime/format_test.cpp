/*
 * Checks Format's printf-style output and Trim's stripping of both ends against fixed texts. Each
 * table case holds the produced text beside the wanted one, so a failing case prints both.
 */
#include "mevolt/runtime/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "mevolt/runtime/trim.h"

namespace mevolt {
namespace {

// The cases pin the less usual rules: "%f" without a precision gives two decimals (2/3 gives
// "0.67"), "%g" drops trailing zeros (25.0 gives "25"), "%%" gives one percent sign, and "%I64d"
// is read as a 64-bit signed value (2^40 gives 1099511627776).
TEST(FormatTests, FollowsTheMessageRules) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Format("Task #%d", 3), "Task #3"},
      {Format("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Format("%s: %s", std::string("a.mp4"), "No such file"), "a.mp4: No such file"},
      {Format("%f", 2.0 / 3.0), "0.67"},
      {Format("%.3f", 1.5), "1.500"},
      {Format("%.6g", 25.0), "25"},
      {Format("%.6g", 29.97002997), "29.97"},
      {Format("100%%"), "100%"},
      {Format("[%.8X]", 0xF1C), "[00000F1C]"},
      {Format("%.2d:%.2d", 5, 7), "05:07"},
      {Format("%5s|%-3d|", "ab", 7), "   ab|7  |"},
      {Format("%I64d", int64_t{1} << 40), "1099511627776"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTests, MismatchedOrMissingArgumentsNeverCrash) {
  // Missing or mismatched arguments give placeholders: the %d that is fed a string prints 0, the
  // unfed %s prints nothing, and a lone trailing % stays as written.
  EXPECT_EQ(Format("%d and %s", "text"), "0 and ");
  EXPECT_EQ(Format("%s", 42), "42");
  EXPECT_EQ(Format("trailing %"), "trailing %");
  EXPECT_EQ(Format("%s", static_cast<const char*>(nullptr)), "");
}

// Without a second argument only space, tab, CR, LF, VT and FF are taken away. With one, exactly
// the given characters are taken away, NUL included, because both strings are built with explicit
// lengths.
TEST(TrimTests, TakesAwayWhitespaceOrTheGivenCharactersAtBothEnds) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Trim("  800 kb/s\t"), "800 kb/s"},
      {Trim("\r\n\v\fa b\r\n"), "a b"},
      {Trim(" \t\r\n"), ""},
      {Trim(""), ""},
      {Trim("x"), "x"},
      // Other control characters are no whitespace, unless a caller says so.
      {Trim("\x1b[0m text\x01"), "\x1b[0m text\x01"},
      {Trim(std::string("\x1b text\0\x01", 8), std::string("\0\x01\x1b ", 4)), "text"},
      {Trim("--a-b--", "-"), "a-b"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace mevolt
