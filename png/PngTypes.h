// Value types shared by the whole PNG library.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The four bytes of a chunk type code in file order, compared byte for byte.
using TChunkName = std::array<char, 4>;

constexpr TChunkName ChunkNameOf(const char (&Text)[5]) {
  return {Text[0], Text[1], Text[2], Text[3]};
}
inline std::string ChunkNameToString(const TChunkName& Name) {
  return std::string(Name.data(), Name.size());
}

// A palette entry: red, green, blue in that order.
struct TRGB24 {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  friend bool operator==(const TRGB24&, const TRGB24&) = default;
};
static_assert(sizeof(TRGB24) == 3);

// The IHDR colour-type byte; it may hold any byte value after reading.
enum TColorType : uint8_t {
  ctGrayscale = 0,
  ctTrueColor = 2,
  ctIndexedColor = 3,
  ctGrayscaleAlpha = 4,
  ctTrueColorAlpha = 6
};

enum TFilterMethod : uint8_t { fmAdaptiveFilter = 0 };

// The IHDR interlace byte. A program may store other values directly in the header.
enum TInterlaceMethod : uint8_t { imNone = 0, imAdam7 = 1 };

enum TAvailableAdaptiveFilterMethod : uint8_t {
  aafmSub = 0,
  aafmUp = 1,
  aafmAverage = 2,
  aafmPaeth = 3
};

// A set of adaptive filters, one byte with bit n for member n.
class TAvailableAdaptiveFilterMethods {
public:
  constexpr TAvailableAdaptiveFilterMethods() = default;
  constexpr TAvailableAdaptiveFilterMethods(
      std::initializer_list<TAvailableAdaptiveFilterMethod> Members) {
    for (auto M : Members)
      FBits = static_cast<uint8_t>(FBits | (1u << M));
  }
  static constexpr TAvailableAdaptiveFilterMethods FromByte(uint8_t Bits) {
    TAvailableAdaptiveFilterMethods S;
    S.FBits = static_cast<uint8_t>(Bits & 0x0F);
    return S;
  }
  static constexpr TAvailableAdaptiveFilterMethods All() { return FromByte(0x0F); }

  constexpr uint8_t ToByte() const { return FBits; }
  constexpr bool Contains(TAvailableAdaptiveFilterMethod M) const { return (FBits >> M) & 1u; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr void Include(TAvailableAdaptiveFilterMethod M) {
    FBits = static_cast<uint8_t>(FBits | (1u << M));
  }
  constexpr void Exclude(TAvailableAdaptiveFilterMethod M) {
    FBits = static_cast<uint8_t>(FBits & ~(1u << M));
  }
  friend constexpr bool operator==(TAvailableAdaptiveFilterMethods,
                                   TAvailableAdaptiveFilterMethods) = default;

private:
  uint8_t FBits = 0;
};

// A 32-bit ARGB pixel: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
using TColor32 = uint32_t;

// The 32-bit deliverable evaluates gamma and chromaticity arithmetic in 80-bit extended
// precision; the 64-bit deliverable in double precision.
#if defined(PNGLUMORA_BUILD32) && PNGLUMORA_BUILD32
using TExtendedFloat = long double;
inline constexpr bool IsBuild32 = true;
#else
using TExtendedFloat = double;
inline constexpr bool IsBuild32 = false;
#endif
