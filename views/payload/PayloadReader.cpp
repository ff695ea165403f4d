/*
 * Implements the bounds-checked cursor over a payload, plus helpers that format numbers and
 * signatures. Field readers take the bytes through Take, which relies on Peek for the range check,
 * and then record the value with Add. The first read past the end adds a problem row and sets
 * FFailed; Take, Skip and Latin1Terminated then return at once, so callers can chain reads and
 * test Failed() later.
 */
#include "PayloadReader.h"

#include "platform/Utf8.h"
#include "views/ValueFormats.h"

#include <charconv>
#include <cstdio>

// Neither moves the cursor nor looks at FFailed. At is compared first so that the subtraction
// cannot wrap around. Bytes 01 02 give 0x0102, or 258; Width must not exceed 4, as higher bytes
// would be shifted out.
std::optional<uint32_t> TPayloadReader::Peek(size_t Width, size_t At) const {
  if (At > FPayload.size() || FPayload.size() - At < Width)
    return std::nullopt;
  uint32_t Value = 0;
  for (size_t K = 0; K < Width; ++K)
    Value = (Value << 8) | FPayload[At + K];
  return Value;
}

std::optional<uint32_t> TPayloadReader::Take(size_t Width, std::string_view What) {
  if (FFailed)
    return std::nullopt;
  const auto Value = Peek(Width, FPosition);
  if (!Value) {
    Problem("the payload ends before " + std::string(What) + " (" +
                FormatDecimal(uint64_t(FPayload.size())) + " bytes, at least " +
                FormatDecimal(uint64_t(FPosition + Width)) + " needed)",
            FPosition, Remaining());
    // The position stays at the field that did not fit, and the flag keeps later reads from adding
    // more problem rows.
    FFailed = true;
    return std::nullopt;
  }
  FPosition += Width;
  return Value;
}

std::optional<uint32_t> TPayloadReader::Unsigned(size_t Width, std::string Name, std::string Key) {
  // Saved before the read, since Take moves the position and the row needs the start of the field.
  const size_t At = FPosition;
  const auto Value = Take(Width, Name);
  if (Value)
    Add(std::move(Name), FormatDecimal(*Value), std::move(Key), int64_t{*Value}, At, Width);
  return Value;
}

std::optional<int32_t> TPayloadReader::Signed32(std::string Name, std::string Key) {
  const size_t At = FPosition;
  const auto Value = Take(4, Name);
  if (!Value)
    return std::nullopt;
  // Reinterprets the 32 bits as two's complement: FFFFFFFF becomes -1.
  const auto Result = static_cast<int32_t>(*Value);
  Add(std::move(Name), FormatDecimal(Result), std::move(Key), int64_t{Result}, At, 4);
  return Result;
}

std::optional<uint32_t> TPayloadReader::Named(size_t Width, std::string Name, std::string Key,
                                              std::span<const char* const> Names) {
  const size_t At = FPosition;
  const auto Value = Take(Width, Name);
  if (!Value)
    return std::nullopt;
  // The bounds test must come before the lookup. An empty name in the list counts as unknown too;
  // value 1 against a single name is shown as "1 (unknown (1))".
  std::string Text = *Value < Names.size() && Names[*Value][0]
                         ? std::string(Names[*Value])
                         : "unknown (" + FormatDecimal(*Value) + ")";
  Add(std::move(Name), FormatDecimal(*Value) + " (" + Text + ")", std::move(Key), int64_t{*Value},
      At, Width);
  return Value;
}

std::optional<std::string> TPayloadReader::Latin1Terminated(std::string Name, std::string Key,
                                                            bool NulRequired, bool Utf8) {
  if (FFailed)
    return std::nullopt;
  const size_t At = FPosition;
  size_t End = At;
  while (End < FPayload.size() && FPayload[End] != 0)
    ++End;
  std::string Raw(reinterpret_cast<const char*>(FPayload.data()) + At, End - At);
  const bool HasNul = End < FPayload.size();
  // A missing NUL fails the reader, yet the row is still added and the bytes are returned. A
  // result therefore doesn't prove success; callers that read on have to check Failed() as well.
  if (!HasNul && NulRequired) {
    Problem("the " + Name + " has no terminating NUL byte", At, End - At);
    FFailed = true;
  }
  // Steps over the NUL, which the row's size leaves out.
  FPosition = HasNul ? End + 1 : End;
  std::string Text = Utf8 ? ValidUtf8(Raw) : Latin1ToUtf8(Raw);
  Add(std::move(Name), Text, std::move(Key), Text, At, End - At);
  return Raw;
}

// Doesn't test FFailed: it takes whatever lies after the current position, possibly nothing, and
// leaves the cursor at the end.
std::string TPayloadReader::RestAsText(std::string Name, std::string Key, bool Utf8) {
  const size_t At = FPosition;
  std::string Raw(reinterpret_cast<const char*>(FPayload.data()) + At, Remaining());
  FPosition = FPayload.size();
  std::string Text = Utf8 ? ValidUtf8(Raw) : Latin1ToUtf8(Raw);
  Add(std::move(Name), Text, std::move(Key), Text, At, Raw.size());
  return Raw;
}

bool TPayloadReader::Skip(size_t Count, std::string_view What) {
  if (FFailed)
    return false;
  if (Remaining() < Count) {
    Problem("the payload ends before the end of " + std::string(What), FPosition, Remaining());
    FFailed = true;
    return false;
  }
  FPosition += Count;
  return true;
}

TFieldRow& TPayloadReader::Add(std::string Name, std::string Value, std::string Key,
                               TFieldValue Typed, size_t Offset, size_t Size) {
  TFieldRow Row;
  Row.Name = std::move(Name);
  Row.Value = std::move(Value);
  Row.Key = std::move(Key);
  Row.Typed = std::move(Typed);
  // Rows hold offset and size in 32 bits, so ranges must fit in that.
  Row.Offset = static_cast<uint32_t>(Offset);
  Row.Size = static_cast<uint32_t>(Size);
  FRows.push_back(std::move(Row));
  return FRows.back();
}

// Leaves FFailed alone, so reading can go on after a problem that isn't a short payload; methods
// that must stop set the flag themselves.
void TPayloadReader::Problem(std::string Text, size_t Offset, size_t Size) {
  TFieldRow& Row = Add("Problem", std::move(Text), {}, int64_t{0}, Offset, Size);
  Row.Problem = true;
}

void TPayloadReader::ExpectEnd() {
  // After a failure the leftover bytes are a consequence of it, so they get no second problem row.
  if (!FFailed && FPosition < FPayload.size())
    Problem(FormatDecimal(uint64_t(Remaining())) + (Remaining() == 1 ? " byte" : " bytes") +
                " after the last field",
            FPosition, Remaining());
}

std::string FixedDecimal(int64_t Value, int Decimals) {
  const bool Negative = Value < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude has no
  // signed counterpart.
  const uint64_t Magnitude = Negative ? 0 - static_cast<uint64_t>(Value) : uint64_t(Value);
  std::string Digits = FormatDecimal(Magnitude);
  const size_t Places = static_cast<size_t>(Decimals);
  // Pads with zeros until one digit is left before the point: 45 at 3 decimals becomes "0045" and
  // then "0.045".
  if (Digits.size() <= Places)
    Digits.insert(0, Places + 1 - Digits.size(), '0');
  std::string Whole = Digits.substr(0, Digits.size() - Places);
  std::string Fraction = Digits.substr(Digits.size() - Places);
  // Dropping zeros can empty the fraction, and then the point goes too: 2200 at 3 decimals gives
  // "2.2", 2000 gives "2".
  while (!Fraction.empty() && Fraction.back() == '0')
    Fraction.pop_back();
  return (Negative ? "-" : "") + Whole + (Fraction.empty() ? "" : "." + Fraction);
}

double FixedNumber(int64_t Value, int Decimals) {
  double Divisor = 1;
  for (int K = 0; K < Decimals; ++K)
    Divisor *= 10;
  return static_cast<double>(Value) / Divisor;
}

std::string ShortestDecimal(double Value) {
  char Buffer[64];
  const auto R = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  // to_chars writes no terminating NUL, so the end of the text comes from the returned pointer.
  return std::string(Buffer, R.ptr);
}

std::string SignatureText(std::span<const uint8_t> Bytes) {
  std::string Text;
  for (const uint8_t B : Bytes) {
    if (B >= 0x20 && B <= 0x7E) {
      Text += static_cast<char>(B);
    } else {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\x%02X", unsigned{B});
      Text += Escape;
    }
  }
  return Text;
}
