/*
 * Turns stored values into text for display and for copying. CellText shortens a UTF-8 value to
 * MaxCellCharacters and makes its line breaks visible, while CopiedText passes values on whole and
 * unchanged.
 */
#include "CellText.h"

namespace {

// Continuation bytes have the form 10xxxxxx, so counting the other bytes counts characters: C3 A9
// is one.
bool IsContinuationByte(unsigned char Byte) {
  return (Byte & 0xC0) == 0x80;
}

} // namespace

QString CellText(const std::string& Value) {
  std::string Shown;
  size_t Characters = 0; // characters shown so far
  size_t Pos = 0;
  while (Pos < Value.size() && Characters < MaxCellCharacters) {
    const char C = Value[Pos];
    if (C == '\r' || C == '\n') {
      // CR LF takes one sign, so "a\r\nb" uses 3 of the characters allowed.
      Pos += (C == '\r' && Pos + 1 < Value.size() && Value[Pos + 1] == '\n') ? 2 : 1;
      Shown += "\u21B5";
    } else {
      // One whole UTF-8 sequence.
      const size_t Start = Pos++;
      // Taking the whole sequence keeps the cut from falling inside a character.
      while (Pos < Value.size() && IsContinuationByte(static_cast<unsigned char>(Value[Pos])))
        ++Pos;
      Shown.append(Value, Start, Pos - Start);
    }
    ++Characters;
  }
  QString Text = QString::fromUtf8(Shown.data(), static_cast<qsizetype>(Shown.size()));
  // A value of exactly MaxCellCharacters is also used up here and gets no ellipsis.
  if (Pos == Value.size())
    return Text;

  // The whole length counts every character of the value as it is, a CR LF pair as two.
  size_t Total = 0;
  for (size_t I = 0; I < Value.size(); ++I)
    Total += !IsContinuationByte(static_cast<unsigned char>(Value[I]));
  Text += QString::fromUtf8("\u2026 (%1 characters)").arg(static_cast<qulonglong>(Total));
  return Text;
}

std::string CopiedText(const std::vector<std::string>& Row, std::optional<size_t> Column) {
  // A Column beyond the row gives empty text.
  if (Column)
    return *Column < Row.size() ? Row[*Column] : std::string();
  std::string Joined;
  for (size_t I = 0; I < Row.size(); ++I) {
    if (I > 0)
      Joined += '\t';
    Joined += Row[I];
  }
  return Joined;
}
