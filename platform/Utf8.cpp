/*
 * Converts Latin-1 text to UTF-8, and checks or repairs text that should already be UTF-8. The
 * rules sit in LeadByte, which turns a lead byte into a sequence length and a range for the second
 * byte. Utf8SequenceLength applies them to bytes in memory; IsValidUtf8 and ValidUtf8 step through
 * a text with it, the first stopping at a 0, the second substituting there. TUtf8Check applies
 * them byte by byte, keeping its place between calls.
 */
#include "Utf8.h"

std::string Latin1ToUtf8(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  // Runs of ASCII are copied whole: a text of megabytes converts at the speed of a copy.
  size_t Run = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    const auto C = static_cast<unsigned char>(Text[I]);
    if (C < 0x80)
      continue;
    Out.append(Text, Run, I - Run);
    AppendUtf8(Out, C);
    Run = I + 1;
  }
  // Run is at most Text.size(), where append is still legal and adds nothing.
  Out.append(Text, Run, std::string::npos);
  return Out;
}

void AppendUtf8(std::string& Out, uint32_t CodePoint) {
  if (CodePoint < 0x80) {
    Out += static_cast<char>(CodePoint);
  } else if (CodePoint < 0x800) {
    // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
    Out += static_cast<char>(0xC0 | (CodePoint >> 6));
    Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
  } else if (CodePoint < 0x10000) {
    Out += static_cast<char>(0xE0 | (CodePoint >> 12));
    Out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (CodePoint >> 18));
    Out += static_cast<char>(0x80 | ((CodePoint >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
  }
}

namespace {

// The length of the sequence lead byte C starts (0 for a byte that starts none) and the range
// its second byte must lie in, which rules out overlong forms, surrogates and code points
// beyond U+10FFFF.
size_t LeadByte(uint8_t C, uint8_t& Low, uint8_t& High) {
  Low = 0x80;
  High = 0xBF;
  if (C < 0x80)
    return 1;
  // C0 and C1 could only lead overlong forms of ASCII.
  if (C >= 0xC2 && C <= 0xDF)
    return 2;
  if (C >= 0xE0 && C <= 0xEF) {
    // E0 A0 80 is U+0800, the first code point needing three bytes; ED 9F BF is U+D7FF, the last
    // before the surrogates.
    Low = C == 0xE0 ? 0xA0 : 0x80;
    High = C == 0xED ? 0x9F : 0xBF;
    return 3;
  }
  if (C >= 0xF0 && C <= 0xF4) {
    Low = C == 0xF0 ? 0x90 : 0x80;
    High = C == 0xF4 ? 0x8F : 0xBF;
    return 4;
  }
  return 0;
}

} // namespace

// Index must be below Text.size(), as the lead byte is read unchecked.
size_t Utf8SequenceLength(std::span<const uint8_t> Text, size_t Index) {
  uint8_t Low, High;
  const size_t Length = LeadByte(Text[Index], Low, High);
  if (Length == 0 || Text.size() - Index < Length)
    return 0;
  for (size_t K = 1; K < Length; ++K) {
    const uint8_t Next = Text[Index + K];
    if (K == 1 ? Next < Low || Next > High : Next < 0x80 || Next > 0xBF)
      return 0;
  }
  return Length;
}

void TUtf8Check::Feed(std::span<const uint8_t> Bytes) {
  for (const uint8_t C : Bytes) {
    // One bad byte settles the result for good, across later calls too.
    if (!FValid)
      return;
    if (FNeeded > 0) {
      const bool InRange = FSecond ? C >= FLow && C <= FHigh : C >= 0x80 && C <= 0xBF;
      FValid = InRange;
      FSecond = false;
      --FNeeded;
      continue;
    }
    const size_t Length = LeadByte(C, FLow, FHigh);
    FValid = Length > 0;
    FNeeded = static_cast<uint8_t>(Length > 0 ? Length - 1 : 0);
    FSecond = FNeeded > 0;
  }
}

bool IsValidUtf8(std::span<const uint8_t> Text) {
  size_t I = 0;
  while (I < Text.size()) {
    const size_t Length = Utf8SequenceLength(Text, I);
    if (Length == 0)
      return false;
    I += Length;
  }
  return true;
}

std::string ValidUtf8(const std::string& Text) {
  static const char Replacement[] = "\xEF\xBF\xBD";
  std::string Out;
  Out.reserve(Text.size());
  const std::span<const uint8_t> Bytes(reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
  size_t I = 0;
  while (I < Bytes.size()) {
    const size_t Length = Utf8SequenceLength(Bytes, I);
    if (Length > 0) {
      Out.append(Text, I, Length);
      I += Length;
    } else {
      Out += Replacement;
      // Skips one byte only, so E2 82 41 gives two replacements and then "A".
      ++I;
    }
  }
  return Out;
}
