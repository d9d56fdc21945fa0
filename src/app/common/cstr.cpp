/*
 * Small search, cut and split helpers that work byte by byte on UTF-8 std::string text; only the
 * case-insensitive replace goes through QString and back.
 */
#include "app/common/cstr.h"

#include <QString>

namespace quorvane {

std::string ReplaceAll(const std::string& AText, const std::string& ASearch, const std::string& AReplacement,
                       bool AIgnoreCase) {
  // Returning early here also keeps the find loop from spinning, since an empty search would match
  // at every position without advancing.
  if (ASearch.empty()) return AText;
  if (AIgnoreCase) {
    // Case folding beyond ASCII needs the Unicode tables, which QString has.
    return QString::fromStdString(AText)
        .replace(QString::fromStdString(ASearch), QString::fromStdString(AReplacement), Qt::CaseInsensitive)
        .toStdString();
  }
  std::string result;
  result.reserve(AText.size());
  size_t from = 0;
  // Matches never overlap: "aaa" with "aa" replaced by "b" finds 0, moves to 2, finds nothing more
  // and gives "ba".
  for (size_t at = AText.find(ASearch); at != std::string::npos; at = AText.find(ASearch, from)) {
    result.append(AText, from, at - from);
    result += AReplacement;
    from = at + ASearch.size();
  }
  result.append(AText, from, std::string::npos);
  return result;
}

std::string TextBefore(const std::string& AText, const std::string& ASearch, bool AIncludeSearch) {
  if (ASearch.empty()) return AText;
  size_t at = AText.find(ASearch);
  if (at == std::string::npos) return AText;
  return AText.substr(0, AIncludeSearch ? at + ASearch.size() : at);
}

void SplitText(const std::string& AText, char ASeparator, std::vector<std::string>& AList) {
  if (AText.empty()) return;
  AList.clear();
  std::string piece;
  for (char c : AText) {
    // The star is dropped before the separator test, so "a*,b" gives "a" and "b", and a '*'
    // separator never splits.
    if (c == '*') continue;
    if (c == ASeparator) {
      AList.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  // The last piece is always added, so "a," gives "a" and "".
  AList.push_back(piece);
}

bool ContainsText(const std::string& AText, const std::string& ASearch) {
  return !ASearch.empty() && AText.find(ASearch) != std::string::npos;
}

}  // namespace quorvane
