// The cursor the payload field readers share: reads big-endian numbers and strings from a
// payload, adds a row for each field with its byte range, and turns every read past the end
// into one problem row (later reads then give nothing).
#pragma once

#include "views/PayloadFields.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class TPayloadReader {
public:
  TPayloadReader(std::span<const uint8_t> Payload, TFieldRows& Rows)
      : FPayload(Payload), FRows(Rows) {}

  std::span<const uint8_t> Payload() const { return FPayload; }
  size_t Position() const { return FPosition; }
  size_t Remaining() const { return FPayload.size() - FPosition; }
  bool AtEnd() const { return FPosition >= FPayload.size(); }
  // True once a read ran past the end (its problem row is there).
  bool Failed() const { return FFailed; }

  // Reads a number of the given width without adding a row; none (and the problem row) when
  // the payload is too short. What names the field in the problem row.
  std::optional<uint32_t> Peek(size_t Width, size_t At) const;
  std::optional<uint32_t> Take(size_t Width, std::string_view What);

  // Reads a number and adds its row: Value is the decimal, or Text when given.
  std::optional<uint32_t> Unsigned(size_t Width, std::string Name, std::string Key);
  std::optional<int32_t> Signed32(std::string Name, std::string Key);
  // A byte with a named meaning (Names[value], or "unknown (N)" past the list).
  std::optional<uint32_t> Named(size_t Width, std::string Name, std::string Key,
                                std::span<const char* const> Names);

  // A Latin-1 string ending at a NUL byte (the NUL is consumed); without a NUL, the rest of
  // the payload and a problem row when NulRequired. The raw bytes are returned; the row shows
  // them as UTF-8 (read as Latin-1, or as UTF-8 repaired when Utf8).
  std::optional<std::string> Latin1Terminated(std::string Name, std::string Key,
                                              bool NulRequired = true, bool Utf8 = false);
  // The rest of the payload as text (Latin-1, or UTF-8 repaired when Utf8).
  std::string RestAsText(std::string Name, std::string Key, bool Utf8 = false);
  // Skips Count bytes (a field shown by the caller); false past the end.
  bool Skip(size_t Count, std::string_view What);

  // Adds a row for the bytes [Offset, Offset + Size).
  TFieldRow& Add(std::string Name, std::string Value, std::string Key, TFieldValue Typed,
                 size_t Offset, size_t Size);
  // Adds a problem row at the current position.
  void Problem(std::string Text, size_t Offset, size_t Size = 0);
  void Problem(std::string Text) { Problem(std::move(Text), FPosition, 0); }
  // "N bytes after the last field" when bytes are left.
  void ExpectEnd();

private:
  std::span<const uint8_t> FPayload;
  TFieldRows& FRows;
  size_t FPosition = 0;
  bool FFailed = false;
};

// A fixed-point number Value / 10^Decimals as its exact decimal, trailing zeros dropped
// ("0.45455" for 45455 at 5 decimals).
std::string FixedDecimal(int64_t Value, int Decimals);
// The same value as the nearest double.
double FixedNumber(int64_t Value, int Decimals);
// The shortest decimal that reads back as Value (locale-independent).
std::string ShortestDecimal(double Value);
// Four bytes as a signature text ("mntr", bytes outside 0x20..0x7E as \xNN), trailing spaces
// kept.
std::string SignatureText(std::span<const uint8_t> Bytes);
