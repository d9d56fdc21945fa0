/*
 * Draws status lines in place on a terminal and measures text in terminal columns. A small UTF-8
 * decoder and a table of wide ranges give each character one or two columns. FittedLine drops
 * trailing fields and cuts the first field to fit. TTerminalProgress records the columns of each
 * line it last drew and the terminal width at that time. ClearText uses these to move the cursor
 * back over the drawing, even after a resize. Draw throttles itself to the redraw interval unless
 * forced. Clear forgets the drawing, so WriteLine and KeepLine can then print lines that stay.
 */
#include "batch/terminal_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace mevolt::tools {

namespace {

// The code point of the UTF-8 sequence at AText[AAt], moving AAt past it; a
// stray byte counts as one character.
char32_t NextCharacter(const std::string& AText, size_t& AAt) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(AText[i]); };
  const unsigned char first = byte(AAt);
  // Length from the lead byte: 0xC3 gives 2, 0xE4 gives 3, 0xF0 gives 4; a continuation byte
  // (0x80–0xBF) or other stray byte counts as a one-byte character.
  const size_t length = first < 0x80 ? 1 : (first >> 5) == 6 ? 2 : (first >> 4) == 14 ? 3 : (first >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text consumes one byte and returns that byte's value.
  if (AAt + length > AText.size()) {
    AAt++;
    return first;
  }
  // The mask keeps the lead byte's payload bits (0x1F, 0x0F, 0x07 for lengths 2, 3, 4); "é" = C3
  // A9 gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t code = length == 1 ? first : first & (0x7F >> length);
  for (size_t i = 1; i < length; i++) code = (code << 6) | (byte(AAt + i) & 0x3F);
  AAt += length;
  return code;
}

bool IsWide(char32_t ACode) {
  // Code points in these ranges take two columns; all others, control and combining ones included,
  // take one.
  return (ACode >= 0x1100 && ACode <= 0x115F) || (ACode >= 0x2E80 && ACode <= 0xA4CF) ||
         (ACode >= 0xAC00 && ACode <= 0xD7A3) || (ACode >= 0xF900 && ACode <= 0xFAFF) ||
         (ACode >= 0xFE30 && ACode <= 0xFE4F) || (ACode >= 0xFF00 && ACode <= 0xFF60) ||
         (ACode >= 0xFFE0 && ACode <= 0xFFE6) || (ACode >= 0x1F300 && ACode <= 0x1F64F) ||
         (ACode >= 0x20000 && ACode <= 0x3FFFD);
}

// AText cut to at most AColumns columns, ending in "~" when it was cut.
std::string Cut(const std::string& AText, size_t AColumns) {
  // Text that fits comes back unchanged, without "~".
  if (TerminalWidth(AText) <= AColumns) return AText;
  if (AColumns == 0) return std::string();
  std::string out;
  size_t columns = 0;
  for (size_t at = 0; at < AText.size();) {
    const size_t from = at;
    const size_t width = IsWide(NextCharacter(AText, at)) ? 2 : 1;
    // One column is kept for "~": "abcdefg" in 5 columns gives "abcd~"; a wide character that
    // would cross the limit is left out, so the result can be a column short.
    if (columns + width > AColumns - 1) break;
    out.append(AText, from, at - from);
    columns += width;
  }
  return out + "~";
}

const char* ColourCode(TFieldColour AColour) {
  switch (AColour) {
    case fcBold: return "\x1b[1m";
    case fcCyan: return "\x1b[36m";
    case fcGreen: return "\x1b[32m";
    case fcYellow: return "\x1b[33m";
    case fcRed: return "\x1b[31m";
    case fcDim: return "\x1b[2m";
    case fcNone: break;
  }
  return "";
}

std::string Coloured(const std::string& AText, TFieldColour AColour, bool AEnabled) {
  // Empty text gets no escape codes, so it adds nothing to the line.
  if (!AEnabled || AColour == fcNone || AText.empty()) return AText;
  return std::string(ColourCode(AColour)) + AText + "\x1b[0m";
}

}  // namespace

size_t TerminalWidth(const std::string& AText) {
  size_t columns = 0;
  for (size_t at = 0; at < AText.size();) columns += IsWide(NextCharacter(AText, at)) ? 2 : 1;
  return columns;
}

std::string FittedLine(const TStatusLine& ALine, size_t AColumns, bool AColour) {
  if (ALine.empty()) return std::string();
  // The first field's compact form when it does not fit alone.
  const std::string& first =
      TerminalWidth(ALine[0].text) > AColumns && !ALine[0].compact.empty() ? ALine[0].compact : ALine[0].text;
  // As many fields as fit, the later ones left out first.
  size_t count = ALine.size();
  auto width = [&](size_t ACount) {
    size_t columns = TerminalWidth(first);
    for (size_t i = 1; i < ACount; i++) columns += 2 + TerminalWidth(ALine[i].text);
    return columns;
  };
  while (count > 1 && width(count) > AColumns) count--;
  std::string out = Coloured(Cut(first, AColumns), ALine[0].colour, AColour);
  for (size_t i = 1; i < count; i++) out += "  " + Coloured(ALine[i].text, ALine[i].colour, AColour);
  return out;
}

TTerminalProgress::TTerminalProgress(FILE* AStream, bool AColour) : FStream(AStream), FColour(AColour) {}

size_t TTerminalProgress::Columns() const {
  winsize size{};
  // A stream that is not a terminal, or a width of 0, is taken as 80 columns.
  if (ioctl(fileno(FStream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string TTerminalProgress::ClearText(size_t AColumns) const {
  if (FDrawn.empty()) return std::string();
  // A terminal that was made narrower folds the lines drawn before.
  size_t rows = 0;
  // Rows the old lines take now: a line of 150 columns drawn at 120 and now folded at 100 takes
  // (150+99)/100 = 2; at an unchanged width each line is one row, since it was fitted to width
  // less one.
  for (size_t columns : FDrawn) rows += AColumns == FDrawnColumns || columns == 0 ? 1 : (columns + AColumns - 1) / AColumns;
  std::string text = "\r";
  // "\r" goes to the start of the current (last) row, the cursor moves up rows-1 to the drawing's
  // top, and "\x1b[J" clears to the end of the screen.
  if (rows > 1) text += "\x1b[" + std::to_string(rows - 1) + "A";
  return text + "\x1b[J";
}

void TTerminalProgress::Draw(const std::vector<TStatusLine>& ALines, bool AForce) {
  const auto now = std::chrono::steady_clock::now();
  // The first drawing, and a forced one, always pass; others wait for the redraw interval.
  if (!AForce && !FDrawn.empty() && now - FLastDrawing < kRedrawInterval) return;
  FLastDrawing = now;
  const size_t columns = Columns();
  // The last column stays free: a line that fills it would wrap on some terminals.
  const size_t room = columns > 1 ? columns - 1 : 1;
  // Computed at the current width before FDrawn is reset, so lines drawn at an older width are
  // counted as they fold now.
  std::string text = ClearText(columns);
  FDrawn.clear();
  for (size_t i = 0; i < ALines.size(); i++) {
    const std::string line = FittedLine(ALines[i], room, FColour);
    // No newline after the last line: the next ClearText starts from that row.
    text += (i ? "\n" : "") + line;
    // Measured from the uncoloured fitting, so escape sequences are not counted as columns.
    FDrawn.push_back(TerminalWidth(FittedLine(ALines[i], room, false)));
  }
  FDrawnColumns = columns;
  std::fwrite(text.data(), 1, text.size(), FStream);
  std::fflush(FStream);
}

void TTerminalProgress::Clear() {
  const std::string text = ClearText(Columns());
  // Resetting FDrawn makes Drawn() false and the next ClearText empty.
  FDrawn.clear();
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), FStream);
  std::fflush(FStream);
}

void TTerminalProgress::WriteLine(const std::string& AText, TFieldColour AColour) {
  const std::string text = Coloured(AText, AColour, FColour) + "\n";
  std::fwrite(text.data(), 1, text.size(), FStream);
  std::fflush(FStream);
}

void TTerminalProgress::KeepLine(const TStatusLine& ALine) {
  const size_t columns = Columns();
  // A kept line ends with a newline and is not recorded in FDrawn, so later drawings never clear
  // it.
  const std::string text = FittedLine(ALine, columns > 1 ? columns - 1 : 1, FColour) + "\n";
  std::fwrite(text.data(), 1, text.size(), FStream);
  std::fflush(FStream);
}

}  // namespace mevolt::tools
