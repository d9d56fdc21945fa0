/*
 * Checks the text helpers from cstr.h only by their results: ReplaceAll with and without case
 * folding, TextBefore in its default and `true` forms, SplitText into a list it overwrites, and
 * ContainsText. Each test feeds a few inputs, including an empty search text, and compares the
 * exact string or list that comes back.
 */
#include "app/common/cstr.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(AppBuilderCStrTests, ReplaceAllReplacesEveryOccurrenceAsAsked) {
  EXPECT_EQ(ReplaceAll("a-b-c", "-", "+"), "a+b+c");
  EXPECT_EQ(ReplaceAll("Join JOIN join", "join", "Join"), "Join JOIN Join");
  EXPECT_EQ(ReplaceAll("Join JOIN join", "join", "Join", true), "Join Join Join");
  // Non-ASCII letters fold too when case is ignored.
  EXPECT_EQ(ReplaceAll("ÄPFEL äpfel", "äpfel", "x", true), "x x");
  // What was inserted is not searched again.
  EXPECT_EQ(ReplaceAll("aa", "a", "aa"), "aaaa");
  // An empty search text matches nothing, so the input comes back unchanged whether case is folded
  // or not.
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAll("abc", "", "x", true), "abc");
}

TEST(AppBuilderCStrTests, TextBeforeStopsAtTheFirstOccurrence) {
  EXPECT_EQ(TextBefore("1205 kb/s, 25 fps", " kb/s"), "1205");
  // With `true` the cut is made at the last " kb/s", so the first one stays in the result.
  EXPECT_EQ(TextBefore("1205 kb/s, 25 kb/s", " kb/s", true), "1205 kb/s");
  // When the marker is absent, the whole text comes back, and an empty marker gives the same.
  EXPECT_EQ(TextBefore("352x288", " "), "352x288");
  EXPECT_EQ(TextBefore("abc", ""), "abc");
}

TEST(AppBuilderCStrTests, SplitKeepsEmptyPiecesAndBlanksAndDropsStars) {
  std::vector<std::string> list{"stale"};
  SplitText("a,,b", ',', list);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "", "b"}));

  // The earlier contents are replaced, not appended to. The star ending the first piece is
  // dropped, the blanks stay, and the trailing comma yields an empty last piece.
  SplitText("  Stream #0:0*, h264 ,", ',', list);
  EXPECT_EQ(list, (std::vector<std::string>{"  Stream #0:0", " h264 ", ""}));

  SplitText("", ',', list);
  EXPECT_EQ(list, (std::vector<std::string>{"  Stream #0:0", " h264 ", ""}))
      << "an empty text leaves the list as it was";
}

TEST(AppBuilderCStrTests, ContainsIsCaseSensitive) {
  EXPECT_TRUE(ContainsText("  Stream #0:0: Video", "Stream #"));
  EXPECT_FALSE(ContainsText("  stream #0:0: Video", "Stream #"));
  // An empty needle counts as not found.
  EXPECT_FALSE(ContainsText("abc", ""));
}

}  // namespace
}  // namespace quorvane
