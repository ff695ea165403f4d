// What a cell of the window's detail list shows for a value. The views produce whole values
// (a text chunk's text may run to megabytes and hundreds of thousands of lines); laying such a
// value out in one list row would block the window and make the row taller than the list. A
// cell therefore shows a bounded, single-line form of the value; the views themselves, and so
// the command-line inspector, keep the whole text.
#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The most characters a cell shows of its value.
constexpr size_t MaxCellCharacters = 4096;
// The mark that stands for one line break (CR LF, CR or LF) in a cell.
constexpr char16_t CellLineBreakMark = u'\u21B5';

// The cell form of a UTF-8 value: its first MaxCellCharacters characters, each line break shown
// as CellLineBreakMark (a CR LF pair is one break and one character); a longer value continues
// with "…" and its whole length in characters, as in "abc… (8388608 characters)".
QString CellText(const std::string& Value);

// What a copy from the detail list puts on the clipboard: the whole value of cell Column of Row
// (not its cell form), or with no Column the whole row, its cells joined by tabs. Empty for a
// column the row does not have.
std::string CopiedText(const std::vector<std::string>& Row, std::optional<size_t> Column);
