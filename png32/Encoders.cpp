/*
 * Turns rows of 32-bit ARGB pixels into PNG row bytes and finds the encoder class for a header's
 * colour type and bit depth. Each encoder converts one row at a time, as wide as the header says:
 * samples under 8 bits go through PackSamples, wider ones are written byte by byte. The palette
 * encoders have two paths: TransferRow packs indexes already found by the bitmap scan when the row
 * is the registered bitmap's own, and otherwise looks the pixels up through a hash map with a
 * plain search behind it. UseIndexes therefore has to be called before the rows it should speed
 * up.
 */
#include "Encoders.h"

#include "png/PaletteChunks.h"

#include <cstring>

namespace {

// The shift brings the channel to the low byte and the cast drops all above it: for 0x80FF4020 the
// shift leaves 0x80FF and the cast 0xFF.
inline uint8_t RedOf(TColor32 C) {
  return static_cast<uint8_t>(C >> 16);
}
inline uint8_t GreenOf(TColor32 C) {
  return static_cast<uint8_t>(C >> 8);
}
inline uint8_t BlueOf(TColor32 C) {
  return static_cast<uint8_t>(C);
}
inline uint8_t AlphaOf(TColor32 C) {
  return static_cast<uint8_t>(C >> 24);
}

// Packs Count samples of Depth bits (1, 2 or 4) from the most significant bit: sample k lands
// in byte k × Depth ÷ 8, (k × Depth mod 8) bits below its top bit. Each sample's bit field is
// cleared and set; the other bits of its byte are kept.
template <int Depth, class TPixel, class TSample>
void PackSamples(const TPixel* Source, uint8_t* Destination, int32_t Count, TSample Sample) {
  constexpr int PerByte = 8 / Depth;
  constexpr uint32_t Mask = (1u << Depth) - 1;
  int32_t X = 0;
  // Whole bytes first: every bit of them belongs to a pixel.
  for (; X + PerByte <= Count; X += PerByte) {
    // Earlier samples are pushed towards the top bit: at Depth 2 the samples 1, 2, 3, 0 give 01 10
    // 11 00, which is 0x6C.
    uint32_t Byte = 0;
    for (int K = 0; K < PerByte; ++K)
      Byte = (Byte << Depth) | (Sample(Source[X + K]) & Mask);
    *Destination++ = static_cast<uint8_t>(Byte);
  }
  // The last, partial byte: merged, so the bits no pixel covers keep their value.
  for (int Shift = 8 - Depth; X < Count; ++X, Shift -= Depth) {
    // With Depth 2 and Count 5 the fifth sample has Shift 6 and Field 0xC0, so the low six bits
    // stay as they were. Fewer than PerByte samples are left here, so Shift is never negative when
    // it is used.
    const uint32_t Field = Mask << Shift;
    *Destination =
        static_cast<uint8_t>((*Destination & ~Field) | ((Sample(Source[X]) & Mask) << Shift));
  }
}

// The header's width sets the length of every row, so Source must hold at least that many pixels,
// whatever bitmap it comes from.
int32_t RowWidth(const TCustomPngCoder& Coder) {
  return Coder.GetHeader()->GetWidth();
}

} // namespace

// --- Colour lookups ----------------------------------------------------------------------------

int32_t IndexOfColor(TColor32 Color, const TPalette24& Palette) {
  const uint8_t R = RedOf(Color), G = GreenOf(Color), B = BlueOf(Color);
  for (size_t K = 0; K < Palette.size(); ++K)
    if (Palette[K].R == R && Palette[K].G == G && Palette[K].B == B)
      return static_cast<int32_t>(K);
  return -1;
}

// The delegated default constructor marks every slot empty first; Add would otherwise probe keys
// that were never set.
TPngColorIndexMap::TPngColorIndexMap(std::span<const TRGB24> Palette) : TPngColorIndexMap() {
  // The limit also keeps K at 255 or less, so the cast to uint8_t below loses nothing.
  const size_t Count = std::min<size_t>(Palette.size(), Capacity);
  for (size_t K = 0; K < Count; ++K) {
    const TRGB24& E = Palette[K];
    // Builds the same layout that Find masks out of a pixel: red 0x12, green 0x34, blue 0x56
    // become 0x123456.
    Add((TColor32{E.R} << 16) | (TColor32{E.G} << 8) | E.B, static_cast<uint8_t>(K));
  }
}

// The limit of 256 colours in 1024 slots guarantees empty slots, and the endless probe loop in
// Find relies on meeting one for a colour that is absent.
void TPngColorIndexMap::Add(TColor32 Color, uint8_t Index) {
  if (FCount >= Capacity)
    return;
  const uint32_t Key = Color & 0xFFFFFFu;
  uint32_t Slot = SlotOf(Key);
  // Steps to the next slot on a collision and wraps from 1023 to 0. Find must walk the same way;
  // since no key is ever removed, an empty slot proves that the colour is absent.
  for (; FKeys[Slot] != EmptySlot; Slot = (Slot + 1) & SlotMask)
    if (FKeys[Slot] == Key)
      return; // the first index of a colour wins
  FKeys[Slot] = Key;
  FIndexes[Slot] = Index;
  ++FCount;
}

// --- Grey and colour encoders ------------------------------------------------------------------

void TPngNonInterlacedGrayscale1bitEncoder::TransferRowFromBitmap(const TColor32* Source,
                                                                  uint8_t* Destination) {
  // Only red is read, as the grey level. Its top bit decides: 127 gives 0, 128 gives 1.
  PackSamples<1>(Source, Destination, RowWidth(*this), [](TColor32 C) { return RedOf(C) >> 7; });
}

void TPngNonInterlacedGrayscale2bitEncoder::TransferRowFromBitmap(const TColor32* Source,
                                                                  uint8_t* Destination) {
  // Keeps the top two bits, so the levels 0, 85, 170 and 255 become 0, 1, 2 and 3; levels between
  // them are cut down, not rounded.
  PackSamples<2>(Source, Destination, RowWidth(*this), [](TColor32 C) { return RedOf(C) >> 6; });
}

void TPngNonInterlacedGrayscale4bitEncoder::TransferRowFromBitmap(const TColor32* Source,
                                                                  uint8_t* Destination) {
  // Keeps the upper four bits: 0x77 and 0x7F both become 7.
  PackSamples<4>(Source, Destination, RowWidth(*this), [](TColor32 C) { return RedOf(C) >> 4; });
}

void TPngNonInterlacedGrayscale8bitEncoder::TransferRowFromBitmap(const TColor32* Source,
                                                                  uint8_t* Destination) {
  const int32_t Width = RowWidth(*this);
  for (int32_t X = 0; X < Width; ++X)
    Destination[X] = RedOf(Source[X]);
}

void TPngNonInterlacedTrueColor8bitEncoder::TransferRowFromBitmap(const TColor32* Source,
                                                                  uint8_t* Destination) {
  const int32_t Width = RowWidth(*this);
  // Three bytes a pixel with alpha dropped: 0x80112233 is written as 11 22 33. Taking the channels
  // by shifts makes the order independent of the machine's byte order.
  for (int32_t X = 0; X < Width; ++X, Destination += 3) {
    const TColor32 C = Source[X];
    Destination[0] = RedOf(C);
    Destination[1] = GreenOf(C);
    Destination[2] = BlueOf(C);
  }
}

void TPngNonInterlacedGrayscaleAlpha8bitEncoder::TransferRowFromBitmap(const TColor32* Source,
                                                                       uint8_t* Destination) {
  // Red stands for the grey level.
  const int32_t Width = RowWidth(*this);
  for (int32_t X = 0; X < Width; ++X, Destination += 2) {
    const TColor32 C = Source[X];
    Destination[0] = RedOf(C);
    // Alpha is stored as it stands, and the grey level is not multiplied by it.
    Destination[1] = AlphaOf(C);
  }
}

void TPngNonInterlacedTrueColorAlpha8bitEncoder::TransferRowFromBitmap(const TColor32* Source,
                                                                       uint8_t* Destination) {
  const int32_t Width = RowWidth(*this);
  // Alpha moves from the top of the pixel to the end of its four bytes: 0x80112233 is written as
  // 11 22 33 80.
  for (int32_t X = 0; X < Width; ++X, Destination += 4) {
    const TColor32 C = Source[X];
    Destination[0] = RedOf(C);
    Destination[1] = GreenOf(C);
    Destination[2] = BlueOf(C);
    Destination[3] = AlphaOf(C);
  }
}

// --- Palette encoders --------------------------------------------------------------------------

TCustomPngPaletteEncoder::TCustomPngPaletteEncoder(TStream& Stream, TChunkPngImageHeader* Header,
                                                   TChunkPngGamma* Gamma, TChunkPngPalette* Palette)
    : TCustomPngNonInterlacedEncoder(Stream, Header, Gamma, Palette),
      FColors(Palette ? TPngColorIndexMap(Palette->Entries()) : TPngColorIndexMap()) {}

void TCustomPngPaletteEncoder::UseIndexes(const TCustomBitmap32& Bitmap,
                                          std::span<const uint8_t> Indexes) {
  // The sides are widened before they are multiplied, so the product is not computed in int32_t.
  const bool Fits = !Bitmap.Empty() && Bitmap.Bits() &&
                    Indexes.size() == static_cast<size_t>(Bitmap.GetWidth()) *
                                          static_cast<size_t>(Bitmap.GetHeight());
  // Pointer and span are set or cleared together, which lets TransferRow test the pointer alone. A
  // call that does not fit also drops what an earlier call registered.
  FIndexedBitmap = Fits ? &Bitmap : nullptr;
  FIndexes = Fits ? Indexes : std::span<const uint8_t>();
}

void TCustomPngPaletteEncoder::TransferRow(const TColor32* Source, int32_t Y,
                                           uint8_t* Destination) {
  // The scan's indexes of row Y belong to the bitmap's row Y: the callback may hand over
  // another row (or another bitmap's) as row Y, which is then looked up.
  const TCustomBitmap32* Bitmap = FIndexedBitmap;
  // The order matters: Y is checked before ScanLine(Y) is asked for. The equal width is needed
  // because PackIndexes reads as many indexes as the header's width, which must be exactly one row
  // of FIndexes.
  if (Bitmap && Bitmap->GetWidth() == RowWidth(*this) && Y >= 0 && Y < Bitmap->GetHeight() &&
      Source == Bitmap->ScanLine(Y)) {
    // Row Y starts Y × width indexes in: with width 5, row 2 starts at index 10.
    PackIndexes(FIndexes.data() + static_cast<size_t>(Y) * static_cast<size_t>(Bitmap->GetWidth()),
                Destination);
    return;
  }
  TransferRowFromBitmap(Source, Destination);
}

// The map was filled when the encoder was constructed, so a palette entry added afterwards is not
// in it and goes to FindPaletteIndex.
int32_t TCustomPngPaletteEncoder::IndexOf(TColor32 Color) {
  const int32_t Index = FColors.Find(Color);
  // Colours past the map's 256 entries, or missing ones, take the plain search.
  return Index >= 0 ? Index : FindPaletteIndex(Color);
}

void TPngNonInterlacedPalette1bitEncoder::PackIndexes(const uint8_t* Indexes,
                                                      uint8_t* Destination) {
  // Indexes are packed by their low bits, unlike grey levels, which give their top bits: an index
  // is a number to keep, not a level to scale.
  PackSamples<1>(Indexes, Destination, RowWidth(*this),
                 [](uint8_t Index) { return uint32_t{Index}; });
}

void TPngNonInterlacedPalette1bitEncoder::TransferRowFromBitmap(const TColor32* Source,
                                                                uint8_t* Destination) {
  PackSamples<1>(Source, Destination, RowWidth(*this),
                 [this](TColor32 C) { return static_cast<uint32_t>(IndexOf(C)) & 1u; });
}

void TPngNonInterlacedPalette2bitEncoder::PackIndexes(const uint8_t* Indexes,
                                                      uint8_t* Destination) {
  // Four indexes a byte: 3, 0, 1, 2 become 11 00 01 10, which is 0xC6.
  PackSamples<2>(Indexes, Destination, RowWidth(*this),
                 [](uint8_t Index) { return uint32_t{Index}; });
}

void TPngNonInterlacedPalette2bitEncoder::TransferRowFromBitmap(const TColor32* Source,
                                                                uint8_t* Destination) {
  PackSamples<2>(Source, Destination, RowWidth(*this),
                 [this](TColor32 C) { return static_cast<uint32_t>(IndexOf(C)) & 3u; });
}

void TPngNonInterlacedPalette4bitEncoder::PackIndexes(const uint8_t* Indexes,
                                                      uint8_t* Destination) {
  // Two indexes a byte, the left pixel in the upper half: 10 and 3 become 0xA3.
  PackSamples<4>(Indexes, Destination, RowWidth(*this),
                 [](uint8_t Index) { return uint32_t{Index}; });
}

void TPngNonInterlacedPalette4bitEncoder::TransferRowFromBitmap(const TColor32* Source,
                                                                uint8_t* Destination) {
  PackSamples<4>(Source, Destination, RowWidth(*this),
                 [this](TColor32 C) { return static_cast<uint32_t>(IndexOf(C)) & 15u; });
}

void TPngNonInterlacedPalette8bitEncoder::PackIndexes(const uint8_t* Indexes,
                                                      uint8_t* Destination) {
  // At 8 bits an index is already its row byte, so the row is copied whole; the two buffers must
  // not overlap.
  std::memcpy(Destination, Indexes, static_cast<size_t>(RowWidth(*this)));
}

void TPngNonInterlacedPalette8bitEncoder::TransferRowFromBitmap(const TColor32* Source,
                                                                uint8_t* Destination) {
  const int32_t Width = RowWidth(*this);
  // Neighbouring pixels often share a colour: the last lookup is kept.
  TColor32 LastColor = 0;
  uint8_t LastIndex = 0;
  // Needed because the initial LastColor of 0 is also black: without the flag a row starting with
  // black would take index 0 without a lookup.
  bool HasLast = false;
  for (int32_t X = 0; X < Width; ++X) {
    // Alpha is cleared before the comparison, so 0xFF102030 followed by 0x80102030 costs one
    // lookup.
    const TColor32 C = Source[X] & 0xFFFFFFu;
    if (!HasLast || C != LastColor) {
      LastColor = C;
      LastIndex = static_cast<uint8_t>(IndexOf(C));
      HasLast = true;
    }
    Destination[X] = LastIndex;
  }
}

// --- Encoder table -----------------------------------------------------------------------------

namespace {
template <class T> constexpr TPngEncoderClass EncoderOf(const char* Name) {
  return CoderClassOf<T, TCustomPngEncoder>(Name);
}

// No format matches two rows, so their order does not affect the search. The table lives as long
// as the program, which keeps the spans and pointers handed out below valid.
const TPngEncoderTableEntry EncoderTable[] = {
    {ctGrayscale, 1,
     EncoderOf<TPngNonInterlacedGrayscale1bitEncoder>("TPngNonInterlacedGrayscale1bitEncoder")},
    {ctGrayscale, 2,
     EncoderOf<TPngNonInterlacedGrayscale2bitEncoder>("TPngNonInterlacedGrayscale2bitEncoder")},
    {ctGrayscale, 4,
     EncoderOf<TPngNonInterlacedGrayscale4bitEncoder>("TPngNonInterlacedGrayscale4bitEncoder")},
    {ctGrayscale, 8,
     EncoderOf<TPngNonInterlacedGrayscale8bitEncoder>("TPngNonInterlacedGrayscale8bitEncoder")},
    {ctTrueColor, 0,
     EncoderOf<TPngNonInterlacedTrueColor8bitEncoder>("TPngNonInterlacedTrueColor8bitEncoder")},
    {ctIndexedColor, 1,
     EncoderOf<TPngNonInterlacedPalette1bitEncoder>("TPngNonInterlacedPalette1bitEncoder")},
    {ctIndexedColor, 2,
     EncoderOf<TPngNonInterlacedPalette2bitEncoder>("TPngNonInterlacedPalette2bitEncoder")},
    {ctIndexedColor, 4,
     EncoderOf<TPngNonInterlacedPalette4bitEncoder>("TPngNonInterlacedPalette4bitEncoder")},
    {ctIndexedColor, 8,
     EncoderOf<TPngNonInterlacedPalette8bitEncoder>("TPngNonInterlacedPalette8bitEncoder")},
    {ctGrayscaleAlpha, 0,
     EncoderOf<TPngNonInterlacedGrayscaleAlpha8bitEncoder>(
         "TPngNonInterlacedGrayscaleAlpha8bitEncoder")},
    {ctTrueColorAlpha, 0,
     EncoderOf<TPngNonInterlacedTrueColorAlpha8bitEncoder>(
         "TPngNonInterlacedTrueColorAlpha8bitEncoder")},
};
} // namespace

std::span<const TPngEncoderTableEntry> PngEncoderTable() {
  return EncoderTable;
}

const TPngEncoderClass* FindPngEncoderClass(uint8_t ColorType, uint8_t BitDepth) {
  // The entry must be taken by reference: the address returned has to point into the table, not at
  // a copy that ends with the loop. Grey at 16 bits, for example, matches no row and gives null.
  for (const auto& Entry : EncoderTable)
    if (Entry.ColorType == ColorType && (Entry.BitDepth == 0 || Entry.BitDepth == BitDepth))
      return &Entry.EncoderClass;
  return nullptr;
}
