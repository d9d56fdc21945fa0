// Small text routines of the option dialog. Texts are UTF-8.
//
// An empty search text never matches: nothing is replaced, TextBefore gives
// the whole text and ContainsText gives false.
#pragma once

#include <string>
#include <vector>

namespace quorvane {

// AText with every occurrence of ASearch replaced by AReplacement, left to
// right, without rescanning what was inserted. Ignoring case compares whole
// characters, not just ASCII letters.
std::string ReplaceAll(const std::string& AText, const std::string& ASearch, const std::string& AReplacement,
                       bool AIgnoreCase = false);

// The part of AText before the first occurrence of ASearch (up to and
// including it when AIncludeSearch); the whole text when ASearch does not occur.
std::string TextBefore(const std::string& AText, const std::string& ASearch, bool AIncludeSearch = false);

// Removes every "*" from AText and splits the rest at every ASeparator into
// AList, which is cleared first. Empty pieces and blanks are kept, so "a,,b"
// gives "a", "" and "b". An empty text leaves AList as it was.
void SplitText(const std::string& AText, char ASeparator, std::vector<std::string>& AList);

// Whether ASearch occurs in AText (case-sensitive).
bool ContainsText(const std::string& AText, const std::string& ASearch);

}  // namespace quorvane
