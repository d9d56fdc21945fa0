// Status lines redrawn in place at the bottom of a terminal: one per running
// task and one for the run, under the lines that stay (endings, the log).
//
// A drawing ends on its last line, without a newline; the next one goes back
// up over it ("\r", up, clear to the end of the screen) and writes the lines
// anew, all in one write. Each line is fitted to the terminal's width less
// one column, so that none wraps; when the width changed since the last
// drawing (a resize), the lines drawn then are counted as the terminal
// folds them at the new width.
//
// Threads: not thread-safe; its owner (TProgressReports) calls it under its lock.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace mevolt::tools {

// How a field is shown in colour.
enum TFieldColour { fcNone, fcBold, fcCyan, fcGreen, fcYellow, fcRed, fcDim };

// A field of a status line; fields are left out, the last first, when the
// line does not fit, but never the first, which is cut instead.
struct TStatusField {
  std::string text;
  TFieldColour colour = fcNone;
  // The first field's shorter form, for a terminal too narrow for its text.
  std::string compact = {};
};
using TStatusLine = std::vector<TStatusField>;

// The columns that AText takes on a terminal: UTF-8 characters, the wide
// ones of East Asian scripts two each.
size_t TerminalWidth(const std::string& AText);

// ALine's fields, two blanks apart, in at most AColumns columns; with escape
// sequences for the colours when AColour.
std::string FittedLine(const TStatusLine& ALine, size_t AColumns, bool AColour);

class TTerminalProgress {
 public:
  // AStream is a terminal; AColour: colours may be used on it.
  TTerminalProgress(FILE* AStream, bool AColour);

  // Draws ALines in place of the last drawing; unless AForce, only when the
  // last drawing is at least the redraw interval old.
  void Draw(const std::vector<TStatusLine>& ALines, bool AForce);
  // Takes the drawing away, so that lines that stay can be written.
  void Clear();
  // Writes a line that stays, above the drawing (which must be taken away
  // first, and drawn again after), in AColour when colours are on.
  void WriteLine(const std::string& AText, TFieldColour AColour = fcNone);
  // The same for a status line, fitted to the width as a drawn one is.
  void KeepLine(const TStatusLine& ALine);
  bool Drawn() const { return !FDrawn.empty(); }
  bool Colour() const { return FColour; }

  // At most this many drawings a second.
  static constexpr std::chrono::milliseconds kRedrawInterval{250};

 private:
  FILE* FStream;
  bool FColour;
  // The columns of each line drawn last, and the terminal's width then.
  std::vector<size_t> FDrawn;
  size_t FDrawnColumns = 0;
  std::chrono::steady_clock::time_point FLastDrawing;

  size_t Columns() const;
  // What takes the last drawing away.
  std::string ClearText(size_t AColumns) const;
};

}  // namespace mevolt::tools
