// Character-set helpers for the 8-bit strings PNG chunks hold: ISO 8859-1 to UTF-8, and the
// check and repair of text that should be UTF-8. No dependencies beyond the standard library,
// so that every layer (the checker, the views) uses the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The bytes of an ISO 8859-1 string as UTF-8.
std::string Latin1ToUtf8(const std::string& Text);

// Appends the UTF-8 form of a Unicode code point (at most U+10FFFF, no surrogate) to Out.
void AppendUtf8(std::string& Out, uint32_t CodePoint);

// The length of the well-formed UTF-8 sequence that starts at Text[Index], or 0 when the byte
// there starts none: overlong forms, surrogates, code points beyond U+10FFFF and sequences cut
// short by the end of Text are not well-formed.
size_t Utf8SequenceLength(std::span<const uint8_t> Text, size_t Index);

// True when all of Text is well-formed UTF-8.
bool IsValidUtf8(std::span<const uint8_t> Text);

// The same check for bytes fed piece by piece (a text that is inflated as it is checked, or
// that lies in several pieces): the rules of Utf8SequenceLength, across piece boundaries.
class TUtf8Check {
public:
  void Feed(std::span<const uint8_t> Bytes);
  // Once every byte was fed: no invalid byte, and no sequence cut by the end.
  bool Valid() const { return FValid && FNeeded == 0; }

private:
  bool FValid = true;
  uint8_t FNeeded = 0;               // continuation bytes still to come
  bool FSecond = false;              // the next byte is the second of its sequence
  uint8_t FLow = 0x80, FHigh = 0xBF; // the range of the second byte
};

// Text that should be UTF-8 with every byte that starts no valid UTF-8 sequence (overlong
// forms, surrogates and code points beyond U+10FFFF included) replaced by U+FFFD.
std::string ValidUtf8(const std::string& Text);
