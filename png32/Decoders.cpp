/*
 * Converts rows of PNG samples into 32-bit pixels laid out as alpha, red, green, blue from the top
 * byte down. The TPngPixelTables constructor reads a coder's header and mapping table and fills
 * lookup tables, so the work per pixel is mostly a few reads and ORs. Each TransferRowToBitmap
 * hands those tables and the header's width to a shared row kernel; the Adam7 decoders reuse the
 * same kernels with a shifted start and a column step. FindPngDecoderClass selects the decoder for
 * a header's interlace method, colour type and bit depth. The tables have to be filled before the
 * first row is converted.
 */
#include "Decoders.h"

#include "png/PngError.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <endian.h>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace {

// ORed onto entries of Level, Red, Green and Blue, which leave the top byte zero so that either
// this or a real alpha sample can be added.
constexpr TColor32 OpaqueAlpha = 0xFF000000u;

// The cast comes before the shift because a uint8_t would promote to signed int, where values from
// 0x80 up would run into the sign bit.
inline TColor32 AlphaOf(uint8_t A) {
  return static_cast<TColor32>(A) << 24;
}

// Pixels a row of pass Pass holds in an image Width pixels wide.
inline int32_t PassPixelCount(int32_t Width, int32_t Pass) {
  // Rounds up, so a last partial step still counts its first column: with start 4, step 8 and
  // width 13, (13 - 4 + 7) / 8 = 2, for columns 4 and 12. The sum is done in 64 bits so that
  // adding Step - 1 cannot overflow for a width near the int32_t maximum.
  const int64_t W = Width, Start = Adam7ColumnStart[Pass], Step = Adam7ColumnIncrement[Pass];
  // An image too narrow to reach the pass's first column gives 0, and a kernel called with Count 0
  // neither reads nor writes.
  return W > Start ? static_cast<int32_t>((W - Start + Step - 1) / Step) : 0;
}

// Every kernel converts Count pixels of a row starting at Source and stores pixel k at
// Destination[k * Step]: Step 1 for a whole image row, the pass's column step for an Adam7
// pass row (Destination then points at the pass's first column).

// Samples of 1, 2 or 4 bits, packed from the most significant bit; Table has 2^Depth entries.
template <int Depth>
inline void PackedRow(const TColor32* Table, const uint8_t* Source, TColor32* Destination,
                      int32_t Count, ptrdiff_t Step) {
  constexpr int PerByte = 8 / Depth;
  constexpr unsigned Mask = (1u << Depth) - 1;
  const int32_t WholeBytes = Count / PerByte;
  ptrdiff_t Index = 0;
  // Index runs on from byte to byte, so the step is applied evenly across byte boundaries.
  for (int32_t B = 0; B < WholeBytes; ++B) {
    const unsigned Byte = Source[B];
    for (int I = 0; I < PerByte; ++I, Index += Step)
      Destination[Index] = Table[(Byte >> (8 - Depth * (I + 1))) & Mask];
  }
  const int Rest = Count - WholeBytes * PerByte;
  // The extra byte is read only when pixels remain, which keeps the read inside a row that ends on
  // a byte boundary. Ten pixels at depth 1 take one whole byte plus the top two bits of the next;
  // its padding bits are ignored.
  if (Rest > 0) {
    const unsigned Byte = Source[WholeBytes];
    for (int I = 0; I < Rest; ++I, Index += Step)
      Destination[Index] = Table[(Byte >> (8 - Depth * (I + 1))) & Mask];
  }
}

// One lookup per pixel in an opaque table indexed by the first byte of each BytesPerPixel
// bytes: 8 and 16-bit grey (the high byte of a 16-bit sample) and 8-bit palette indexes.
template <int BytesPerPixel>
inline void LevelRow(const TPngPixelTables& P, const uint8_t* Source, TColor32* Destination,
                     int32_t Count, ptrdiff_t Step) {
  // K * Step is computed as ptrdiff_t because Step is one.
  for (int32_t K = 0; K < Count; ++K, Source += BytesPerPixel)
    Destination[K * Step] = P.Level[Source[0]] | OpaqueAlpha;
}

// Grey with alpha; SampleBytes is 1 (8 bits) or 2 (16 bits, high bytes only).
template <int SampleBytes>
inline void GreyAlphaRow(const TPngPixelTables& P, const uint8_t* Source, TColor32* Destination,
                         int32_t Count, ptrdiff_t Step) {
  // Alpha follows the grey sample and is copied as stored, without going through the mapping
  // table. With 16-bit samples the alpha's high byte is at offset 2 and the next pixel starts 4
  // bytes on.
  for (int32_t K = 0; K < Count; ++K, Source += 2 * SampleBytes)
    Destination[K * Step] = P.Level[Source[0]] | AlphaOf(Source[SampleBytes]);
}

// True colour; SampleBytes is 1 (8 bits) or 2 (16 bits, high bytes only). Without gamma, 8-bit
// samples are moved into place directly (decided once per row, loops the compiler vectorises).
template <int SampleBytes>
inline void TrueColorRow(const TPngPixelTables& P, const uint8_t* Source, TColor32* Destination,
                         int32_t Count, ptrdiff_t Step) {
  // Identity means that all 256 mapping entries equal their index, so skipping the tables gives
  // the same pixels. A step above 1 needs the spaced writes of the general loop.
  if (SampleBytes == 1 && P.Identity && Step == 1) {
    for (int32_t K = 0; K < Count; ++K, Source += 3)
      Destination[K] =
          OpaqueAlpha | TColor32(Source[0]) << 16 | TColor32(Source[1]) << 8 | TColor32(Source[2]);
    return;
  }
  // Each table holds its sample already shifted to its final position, so the three lookups
  // combine with OR alone. With 16-bit samples the high bytes are at offsets 0, 2 and 4 and a
  // pixel takes 6 bytes.
  for (int32_t K = 0; K < Count; ++K, Source += 3 * SampleBytes)
    Destination[K * Step] = P.Red[Source[0]] | P.Green[Source[SampleBytes]] |
                            P.Blue[Source[2 * SampleBytes]] | OpaqueAlpha;
}

#if defined(__i386__) || defined(__x86_64__)
// Four pixels at a time with SSE2, which the 32-bit build does not assume: compiled for it and
// chosen at run time with the SSE2 row filters. Returns the pixels done.
__attribute__((target("sse2"))) int32_t SwapRedBlueSse2(const uint8_t* Source,
                                                        TColor32* Destination, int32_t Count) {
  // Alpha and green are already in the right bytes and are kept in place; only bytes 0 and 2 of
  // each pixel change. File bytes 10 20 30 40 (hex) load as 0x40302010 and are stored as
  // 0x40102030.
  const __m128i Keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  const __m128i Low = _mm_set1_epi32(0xFF);
  int32_t K = 0;
  // Stops before a group that would pass Count, leaving up to three pixels for the caller's scalar
  // loop.
  for (; K + 4 <= Count; K += 4) {
    // The unaligned load and store are needed because neither the row nor the destination is known
    // to start on a 16-byte boundary.
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + 4 * K));
    // As loaded, bits 16 to 23 hold the file's blue byte and bits 0 to 7 its red byte, so Red
    // carries blue down to the bottom and Blue carries red up to bits 16 to 23.
    const __m128i Red = _mm_and_si128(_mm_srli_epi32(V, 16), Low);
    const __m128i Blue = _mm_slli_epi32(_mm_and_si128(V, Low), 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Destination + K),
                     _mm_or_si128(_mm_and_si128(V, Keep), _mm_or_si128(Red, Blue)));
  }
  return K;
}
#endif

// True colour with alpha; SampleBytes as above. Without gamma an 8-bit pixel is its four bytes
// with red and blue exchanged.
template <int SampleBytes>
inline void TrueColorAlphaRow(const TPngPixelTables& P, const uint8_t* Source,
                              TColor32* Destination, int32_t Count, ptrdiff_t Step) {
  // Here alpha comes straight from the file in both paths, so Identity only has to vouch for the
  // three colour samples.
  if (SampleBytes == 1 && P.Identity && Step == 1) {
    int32_t Done = 0;
#if defined(__i386__) || defined(__x86_64__)
    // The check must precede the call, as the function may use instructions the processor lacks.
    // When it fails, or on other architectures, Done stays 0 and the scalar loop converts the
    // whole row.
    if (RowFilterSimdEnabled())
      Done = SwapRedBlueSse2(Source, Destination, Count);
#endif
    // Only Source is moved past the finished pixels; Destination is indexed by K, which starts at
    // Done.
    Source += 4 * Done;
    for (int32_t K = Done; K < Count; ++K, Source += 4) {
      // Copying the bytes avoids a misaligned read through a cast pointer, and le32toh puts red in
      // the low byte on either byte order, so the masks below hold on both.
      TColor32 V;
      std::memcpy(&V, Source, 4);
      V = le32toh(V); // bytes R, G, B, A in file order
      Destination[K] = (V & 0xFF00FF00u) | (V >> 16 & 0xFFu) | (V & 0xFFu) << 16;
    }
    return;
  }
  // With 16-bit samples the high bytes are at offsets 0, 2, 4 and 6 and a pixel takes 8 bytes.
  for (int32_t K = 0; K < Count; ++K, Source += 4 * SampleBytes)
    Destination[K * Step] = P.Red[Source[0]] | P.Green[Source[SampleBytes]] |
                            P.Blue[Source[2 * SampleBytes]] | AlphaOf(Source[3 * SampleBytes]);
}

// Fixes the step at 1 so that the three depths share one signature and can be selected through a
// TRowKernel pointer.
template <int Depth>
void PaletteRowKernel(const TPngPixelTables& P, const uint8_t* Source, TColor32* Destination,
                      int32_t Count) {
  PackedRow<Depth>(P.Packed.data(), Source, Destination, Count, 1);
}

// The same through a table of the 8 / Depth pixels of every byte value: one fixed-size copy
// per byte, the row's last partial byte pixel by pixel.
template <int Depth>
void PaletteByteRowKernel(const TColor32* ByteTable, const TPngPixelTables& P,
                          const uint8_t* Source, TColor32* Destination, int32_t Count) {
  constexpr int PerByte = 8 / Depth;
  const int32_t WholeBytes = Count / PerByte;
  // The pixels of byte value v start at ByteTable[v * PerByte]. The copy size is a compile-time
  // constant: 32, 16 or 8 bytes for depths 1, 2 and 4.
  for (int32_t B = 0; B < WholeBytes; ++B)
    std::memcpy(Destination + static_cast<ptrdiff_t>(B) * PerByte,
                ByteTable + static_cast<ptrdiff_t>(Source[B]) * PerByte,
                PerByte * sizeof(TColor32));
  // Thirteen pixels at depth 2 make three whole bytes and Done = 12; PackedRow then takes one
  // pixel from the fourth byte.
  const int32_t Done = WholeBytes * PerByte;
  if (Done < Count)
    PackedRow<Depth>(P.Packed.data(), Source + WholeBytes, Destination + Done, Count - Done, 1);
}

// Images of at least this many pixels expand their rows through a byte table: its 256 entries
// of 2 to 8 pixels cost about as much to fill as 2,000 pixels cost to convert one by one.
constexpr int64_t ByteTablePixels = 16384;

// Adam7 helpers: the pass's first column and column step.
inline TColor32* PassStart(TColor32* Destination, int32_t Pass) {
  // Destination is the start of the full image row, not of a row holding the pass's pixels alone.
  return Destination + Adam7ColumnStart[Pass];
}
inline ptrdiff_t PassStep(int32_t Pass) {
  return Adam7ColumnIncrement[Pass];
}

} // namespace

// Coder must already have its header, which is dereferenced at once, and its mapping table. That
// table has two layouts: red, green, blue triples for indexed colour, and otherwise one output
// byte per 8-bit sample value.
TPngPixelTables::TPngPixelTables(const TCustomPngCoder& Coder) {
  // Only the tables the header's colour type reads are filled: building all of them would
  // cost small images more than their rows.
  const std::span<const uint8_t> T = Coder.GetMappingTable();
  const TChunkPngImageHeader& Header = *Coder.GetHeader();
  const uint8_t ColorType = Header.GetColorType();
  if (ColorType == ctIndexedColor) {
    // Three bytes per entry; an index the table does not reach stays black.
    const size_t Count = std::min<size_t>(T.size() / 3, Level.size());
    // A trailing incomplete triple is dropped by the division: 10 bytes give 3 entries. Level's
    // size caps a longer table.
    for (size_t I = 0; I < Count; ++I)
      Level[I] = static_cast<TColor32>(T[3 * I]) << 16 | static_cast<TColor32>(T[3 * I + 1]) << 8 |
                 T[3 * I + 2];
    // Gives every index a defined colour, so a row byte beyond the palette reads 0 and becomes
    // opaque black once LevelRow adds alpha.
    std::fill(Level.begin() + static_cast<ptrdiff_t>(Count), Level.end(), 0);
    // Packed entries include the alpha, unlike Level's, because PackedRow stores them unchanged.
    for (size_t I = 0; I < Packed.size(); ++I)
      Packed[I] = Level[I] | OpaqueAlpha;
    // Identity is not set on this path; the kernels used for palette rows, PackedRow and LevelRow,
    // do not read it.
    return;
  }
  // Starts true and is cleared for good by the first sample value that maps to something else.
  Identity = true;
  const bool Colour = ColorType == ctTrueColor || ColorType == ctTrueColorAlpha;
  for (size_t I = 0; I < 256; ++I) {
    // Values past the end of the mapping table map to themselves, so an empty table gives the
    // identity mapping.
    const TColor32 V = I < T.size() ? T[I] : static_cast<TColor32>(I);
    Identity = Identity && V == I;
    if (Colour) {
      Red[I] = V << 16;
      Green[I] = V << 8;
      Blue[I] = V;
    } else {
      // Multiplying repeats the level in the three colour bytes: 0x80 becomes 0x808080.
      Level[I] = V * 0x010101u;
    }
  }
  const uint8_t Depth = Header.GetBitDepth();
  // Must follow the loop above, since it takes its colours from the finished Level table and so
  // includes the mapping.
  if (ColorType == ctGrayscale && (Depth == 1 || Depth == 2 || Depth == 4)) {
    // Spreads the samples over 0 to 255 exactly, as 255 is divisible by 1, 3 and 15: depth 2 uses
    // levels 0, 85, 170 and 255, and depth 4 goes up in steps of 17.
    const unsigned Max = (1u << Depth) - 1;
    for (unsigned S = 0; S <= Max; ++S)
      Packed[S] = Level[S * 255 / Max] | OpaqueAlpha;
  }
}

// --- Non-interlaced ---------------------------------------------------------------------------

void TPngNonInterlacedGrayscale1bitDecoder::TransferRowToBitmap(const uint8_t* Source,
                                                                TColor32* Destination) {
  // Packed already holds the two scaled, opaque greys, so the kernel needs neither the depth
  // scaling nor an alpha.
  PackedRow<1>(FPixels.Packed.data(), Source, Destination, FHeader->GetWidth(), 1);
}

void TPngNonInterlacedGrayscale2bitDecoder::TransferRowToBitmap(const uint8_t* Source,
                                                                TColor32* Destination) {
  PackedRow<2>(FPixels.Packed.data(), Source, Destination, FHeader->GetWidth(), 1);
}

void TPngNonInterlacedGrayscale4bitDecoder::TransferRowToBitmap(const uint8_t* Source,
                                                                TColor32* Destination) {
  PackedRow<4>(FPixels.Packed.data(), Source, Destination, FHeader->GetWidth(), 1);
}

void TPngNonInterlacedGrayscale8bitDecoder::TransferRowToBitmap(const uint8_t* Source,
                                                                TColor32* Destination) {
  LevelRow<1>(FPixels, Source, Destination, FHeader->GetWidth(), 1);
}

void TPngNonInterlacedGrayscale16bitDecoder::TransferRowToBitmap(const uint8_t* Source,
                                                                 TColor32* Destination) {
  // The low byte of each sample is skipped, so 0x1200 and 0x12FF give the same pixel.
  LevelRow<2>(FPixels, Source, Destination, FHeader->GetWidth(), 1);
}

void TPngNonInterlacedTrueColor8bitDecoder::TransferRowToBitmap(const uint8_t* Source,
                                                                TColor32* Destination) {
  TrueColorRow<1>(FPixels, Source, Destination, FHeader->GetWidth(), 1);
}

void TPngNonInterlacedTrueColor16bitDecoder::TransferRowToBitmap(const uint8_t* Source,
                                                                 TColor32* Destination) {
  // Two-byte samples never qualify for the direct path, so this goes through the colour tables
  // even when the mapping is the identity.
  TrueColorRow<2>(FPixels, Source, Destination, FHeader->GetWidth(), 1);
}

namespace {
// Doubles as the depth check of the palette decoder: it runs in the initialiser list, so a depth
// other than 1, 2 or 4 throws before the constructor body divides by it or builds a table.
TPngNonInterlacedPaletteDecoder::TRowKernel PaletteKernelFor(uint8_t Depth) {
  switch (Depth) {
  case 1:
    return &PaletteRowKernel<1>;
  case 2:
    return &PaletteRowKernel<2>;
  case 4:
    return &PaletteRowKernel<4>;
  default:
    throw EPngError("Unsupported Format");
  }
}
} // namespace

// FRowKernel's initialiser reads FHeader, which relies on the base constructor having run first.
// The body reads FPixels.Packed, so the pixel tables have to be filled by then too.
TPngNonInterlacedPaletteDecoder::TPngNonInterlacedPaletteDecoder(TStream& Stream,
                                                                 TChunkPngImageHeader* Header,
                                                                 TChunkPngGamma* Gamma,
                                                                 TChunkPngPalette* Palette)
    : TCustomPngNonInterlacedDecoder(Stream, Header, Gamma, Palette),
      FRowKernel(PaletteKernelFor(FHeader->GetBitDepth())) {
  const int Depth = FHeader->GetBitDepth();
  // The product is taken in 64 bits because large dimensions would overflow 32. A 128 x 128 image
  // has exactly 16384 pixels and gets the table; 127 x 128 returns here, and its rows go through
  // FRowKernel.
  if (int64_t(FHeader->GetWidth()) * FHeader->GetHeight() < ByteTablePixels)
    return;
  const int PerByte = 8 / Depth;
  // The memory is left uninitialised because the loops below write every entry: 2048, 1024 or 512
  // pixels for depths 1, 2 and 4.
  FByteTable =
      std::make_unique_for_overwrite<TColor32[]>(size_t(256) * static_cast<size_t>(PerByte));
  const unsigned Mask = (1u << Depth) - 1;
  // Uses the same shifts as PackedRow, so both routes give equal pixels. At depth 4, byte 0x2F
  // fills entries 94 and 95 with Packed[2] and Packed[15].
  for (unsigned Byte = 0; Byte < 256; ++Byte)
    for (int I = 0; I < PerByte; ++I)
      FByteTable[Byte * PerByte + I] = FPixels.Packed[(Byte >> (8 - Depth * (I + 1))) & Mask];
  // The last branch can only mean depth 4, since PaletteKernelFor has thrown for anything else.
  // Setting the pointer is what switches rows to the table, so it comes after the fill.
  FByteRowKernel = Depth == 1   ? &PaletteByteRowKernel<1>
                   : Depth == 2 ? &PaletteByteRowKernel<2>
                                : &PaletteByteRowKernel<4>;
}

void TPngNonInterlacedPaletteDecoder::TransferRowToBitmap(const uint8_t* Source,
                                                          TColor32* Destination) {
  // A set FByteRowKernel implies a filled FByteTable. P is still passed along because the last
  // partial byte is expanded from Packed.
  if (FByteRowKernel)
    FByteRowKernel(FByteTable.get(), FPixels, Source, Destination, FHeader->GetWidth());
  else
    FRowKernel(FPixels, Source, Destination, FHeader->GetWidth());
}

void TPngNonInterlacedPalette8bitDecoder::TransferRowToBitmap(const uint8_t* Source,
                                                              TColor32* Destination) {
  // Shares the 8-bit grey kernel; for indexed colour Level holds the palette's colours instead of
  // greys.
  LevelRow<1>(FPixels, Source, Destination, FHeader->GetWidth(), 1);
}

void TPngNonInterlacedGrayscaleAlpha8bitDecoder::TransferRowToBitmap(const uint8_t* Source,
                                                                     TColor32* Destination) {
  GreyAlphaRow<1>(FPixels, Source, Destination, FHeader->GetWidth(), 1);
}

void TPngNonInterlacedGrayscaleAlpha16bitDecoder::TransferRowToBitmap(const uint8_t* Source,
                                                                      TColor32* Destination) {
  GreyAlphaRow<2>(FPixels, Source, Destination, FHeader->GetWidth(), 1);
}

void TPngNonInterlacedTrueColorAlpha8bitDecoder::TransferRowToBitmap(const uint8_t* Source,
                                                                     TColor32* Destination) {
  // With an identity mapping the whole row is eligible for the SSE2 exchange, as the step is 1.
  TrueColorAlphaRow<1>(FPixels, Source, Destination, FHeader->GetWidth(), 1);
}

void TPngNonInterlacedTrueColorAlpha16bitDecoder::TransferRowToBitmap(const uint8_t* Source,
                                                                      TColor32* Destination) {
  TrueColorAlphaRow<2>(FPixels, Source, Destination, FHeader->GetWidth(), 1);
}

// --- Adam7 ------------------------------------------------------------------------------------

void TPngAdam7Grayscale1bitDecoder::TransferRowToBitmap(int32_t Pass, const uint8_t* Source,
                                                        TColor32* Destination) {
  // Source holds only this pass's pixels, packed together from the first bit, while Destination is
  // a full image row. With start 4, step 8 and width 20, two source pixels go to columns 4 and 12;
  // the columns between are left untouched, so what other passes wrote there survives.
  PackedRow<1>(FPixels.Packed.data(), Source, PassStart(Destination, Pass),
               PassPixelCount(FHeader->GetWidth(), Pass), PassStep(Pass));
}

void TPngAdam7Grayscale2bitDecoder::TransferRowToBitmap(int32_t Pass, const uint8_t* Source,
                                                        TColor32* Destination) {
  PackedRow<2>(FPixels.Packed.data(), Source, PassStart(Destination, Pass),
               PassPixelCount(FHeader->GetWidth(), Pass), PassStep(Pass));
}

void TPngAdam7Grayscale4bitDecoder::TransferRowToBitmap(int32_t Pass, const uint8_t* Source,
                                                        TColor32* Destination) {
  PackedRow<4>(FPixels.Packed.data(), Source, PassStart(Destination, Pass),
               PassPixelCount(FHeader->GetWidth(), Pass), PassStep(Pass));
}

void TPngAdam7Grayscale8bitDecoder::TransferRowToBitmap(int32_t Pass, const uint8_t* Source,
                                                        TColor32* Destination) {
  LevelRow<1>(FPixels, Source, PassStart(Destination, Pass),
              PassPixelCount(FHeader->GetWidth(), Pass), PassStep(Pass));
}

void TPngAdam7Grayscale16bitDecoder::TransferRowToBitmap(int32_t Pass, const uint8_t* Source,
                                                         TColor32* Destination) {
  LevelRow<2>(FPixels, Source, PassStart(Destination, Pass),
              PassPixelCount(FHeader->GetWidth(), Pass), PassStep(Pass));
}

void TPngAdam7TrueColor8bitDecoder::TransferRowToBitmap(int32_t Pass, const uint8_t* Source,
                                                        TColor32* Destination) {
  // The direct copy in TrueColorRow can apply only to a pass whose column step is 1; wider steps
  // use the tables even with an identity mapping.
  TrueColorRow<1>(FPixels, Source, PassStart(Destination, Pass),
                  PassPixelCount(FHeader->GetWidth(), Pass), PassStep(Pass));
}

void TPngAdam7TrueColor16bitDecoder::TransferRowToBitmap(int32_t Pass, const uint8_t* Source,
                                                         TColor32* Destination) {
  TrueColorRow<2>(FPixels, Source, PassStart(Destination, Pass),
                  PassPixelCount(FHeader->GetWidth(), Pass), PassStep(Pass));
}

void TPngAdam7Palette1bitDecoder::TransferRowToBitmap(int32_t Pass, const uint8_t* Source,
                                                      TColor32* Destination) {
  // Identical to the 1-bit grey version: the difference lies in Packed, which the tables'
  // constructor fills from the palette for indexed colour.
  PackedRow<1>(FPixels.Packed.data(), Source, PassStart(Destination, Pass),
               PassPixelCount(FHeader->GetWidth(), Pass), PassStep(Pass));
}

void TPngAdam7Palette2bitDecoder::TransferRowToBitmap(int32_t Pass, const uint8_t* Source,
                                                      TColor32* Destination) {
  PackedRow<2>(FPixels.Packed.data(), Source, PassStart(Destination, Pass),
               PassPixelCount(FHeader->GetWidth(), Pass), PassStep(Pass));
}

void TPngAdam7Palette4bitDecoder::TransferRowToBitmap(int32_t Pass, const uint8_t* Source,
                                                      TColor32* Destination) {
  PackedRow<4>(FPixels.Packed.data(), Source, PassStart(Destination, Pass),
               PassPixelCount(FHeader->GetWidth(), Pass), PassStep(Pass));
}

void TPngAdam7Palette8bitDecoder::TransferRowToBitmap(int32_t Pass, const uint8_t* Source,
                                                      TColor32* Destination) {
  // Unlike the lower depths, this reads Level, so the kernel adds the opaque alpha itself.
  LevelRow<1>(FPixels, Source, PassStart(Destination, Pass),
              PassPixelCount(FHeader->GetWidth(), Pass), PassStep(Pass));
}

void TPngAdam7GrayscaleAlpha8bitDecoder::TransferRowToBitmap(int32_t Pass, const uint8_t* Source,
                                                             TColor32* Destination) {
  GreyAlphaRow<1>(FPixels, Source, PassStart(Destination, Pass),
                  PassPixelCount(FHeader->GetWidth(), Pass), PassStep(Pass));
}

void TPngAdam7GrayscaleAlpha16bitDecoder::TransferRowToBitmap(int32_t Pass, const uint8_t* Source,
                                                              TColor32* Destination) {
  GreyAlphaRow<2>(FPixels, Source, PassStart(Destination, Pass),
                  PassPixelCount(FHeader->GetWidth(), Pass), PassStep(Pass));
}

void TPngAdam7TrueColorAlpha8bitDecoder::TransferRowToBitmap(int32_t Pass, const uint8_t* Source,
                                                             TColor32* Destination) {
  // A pass with step 1 can use the SSE2 exchange here too, its count then being the width less the
  // start column.
  TrueColorAlphaRow<1>(FPixels, Source, PassStart(Destination, Pass),
                       PassPixelCount(FHeader->GetWidth(), Pass), PassStep(Pass));
}

void TPngAdam7TrueColorAlpha16bitDecoder::TransferRowToBitmap(int32_t Pass, const uint8_t* Source,
                                                              TColor32* Destination) {
  TrueColorAlphaRow<2>(FPixels, Source, PassStart(Destination, Pass),
                       PassPixelCount(FHeader->GetWidth(), Pass), PassStep(Pass));
}

// --- Decoder table ----------------------------------------------------------------------------

namespace {

// Fixes the base class for every table row, so a row supplies only the concrete decoder and its
// name.
template <class T> constexpr TPngDecoderClass DecoderClass(const char* Name) {
  return CoderClassOf<T, TCustomPngDecoder>(Name);
}

// The name string is made from the class token itself, so the two cannot drift apart.
#define PNG_DECODER_ROW(Interlace, ColorType, Depth, ClassName)                                    \
  TPngDecoderTableEntry {                                                                          \
    Interlace, ColorType, Depth, DecoderClass<ClassName>(#ClassName)                               \
  }

// Lists the 15 colour type and depth pairs that PNG allows, once per interlace method. No key
// occurs twice, so the order of rows does not affect a lookup. Three non-interlaced rows share
// TPngNonInterlacedPaletteDecoder, which picks its kernel from the header's depth, while Adam7 has
// one class per depth.
const TPngDecoderTableEntry DecoderTable[] = {
    PNG_DECODER_ROW(imNone, ctGrayscale, 1, TPngNonInterlacedGrayscale1bitDecoder),
    PNG_DECODER_ROW(imNone, ctGrayscale, 2, TPngNonInterlacedGrayscale2bitDecoder),
    PNG_DECODER_ROW(imNone, ctGrayscale, 4, TPngNonInterlacedGrayscale4bitDecoder),
    PNG_DECODER_ROW(imNone, ctGrayscale, 8, TPngNonInterlacedGrayscale8bitDecoder),
    PNG_DECODER_ROW(imNone, ctGrayscale, 16, TPngNonInterlacedGrayscale16bitDecoder),
    PNG_DECODER_ROW(imNone, ctTrueColor, 8, TPngNonInterlacedTrueColor8bitDecoder),
    PNG_DECODER_ROW(imNone, ctTrueColor, 16, TPngNonInterlacedTrueColor16bitDecoder),
    PNG_DECODER_ROW(imNone, ctIndexedColor, 1, TPngNonInterlacedPaletteDecoder),
    PNG_DECODER_ROW(imNone, ctIndexedColor, 2, TPngNonInterlacedPaletteDecoder),
    PNG_DECODER_ROW(imNone, ctIndexedColor, 4, TPngNonInterlacedPaletteDecoder),
    PNG_DECODER_ROW(imNone, ctIndexedColor, 8, TPngNonInterlacedPalette8bitDecoder),
    PNG_DECODER_ROW(imNone, ctGrayscaleAlpha, 8, TPngNonInterlacedGrayscaleAlpha8bitDecoder),
    PNG_DECODER_ROW(imNone, ctGrayscaleAlpha, 16, TPngNonInterlacedGrayscaleAlpha16bitDecoder),
    PNG_DECODER_ROW(imNone, ctTrueColorAlpha, 8, TPngNonInterlacedTrueColorAlpha8bitDecoder),
    PNG_DECODER_ROW(imNone, ctTrueColorAlpha, 16, TPngNonInterlacedTrueColorAlpha16bitDecoder),
    PNG_DECODER_ROW(imAdam7, ctGrayscale, 1, TPngAdam7Grayscale1bitDecoder),
    PNG_DECODER_ROW(imAdam7, ctGrayscale, 2, TPngAdam7Grayscale2bitDecoder),
    PNG_DECODER_ROW(imAdam7, ctGrayscale, 4, TPngAdam7Grayscale4bitDecoder),
    PNG_DECODER_ROW(imAdam7, ctGrayscale, 8, TPngAdam7Grayscale8bitDecoder),
    PNG_DECODER_ROW(imAdam7, ctGrayscale, 16, TPngAdam7Grayscale16bitDecoder),
    PNG_DECODER_ROW(imAdam7, ctTrueColor, 8, TPngAdam7TrueColor8bitDecoder),
    PNG_DECODER_ROW(imAdam7, ctTrueColor, 16, TPngAdam7TrueColor16bitDecoder),
    PNG_DECODER_ROW(imAdam7, ctIndexedColor, 1, TPngAdam7Palette1bitDecoder),
    PNG_DECODER_ROW(imAdam7, ctIndexedColor, 2, TPngAdam7Palette2bitDecoder),
    PNG_DECODER_ROW(imAdam7, ctIndexedColor, 4, TPngAdam7Palette4bitDecoder),
    PNG_DECODER_ROW(imAdam7, ctIndexedColor, 8, TPngAdam7Palette8bitDecoder),
    PNG_DECODER_ROW(imAdam7, ctGrayscaleAlpha, 8, TPngAdam7GrayscaleAlpha8bitDecoder),
    PNG_DECODER_ROW(imAdam7, ctGrayscaleAlpha, 16, TPngAdam7GrayscaleAlpha16bitDecoder),
    PNG_DECODER_ROW(imAdam7, ctTrueColorAlpha, 8, TPngAdam7TrueColorAlpha8bitDecoder),
    PNG_DECODER_ROW(imAdam7, ctTrueColorAlpha, 16, TPngAdam7TrueColorAlpha16bitDecoder),
};

#undef PNG_DECODER_ROW

} // namespace

// The span views a static array, so it stays valid after the call and the caller owns nothing.
std::span<const TPngDecoderTableEntry> PngDecoderTable() {
  return DecoderTable;
}

// Scans for an exact match on all three values and returns a pointer into the static table, which
// must not be freed. A combination not listed, such as true colour at depth 4, gives nullptr, so
// callers have to test the result before using it.
const TPngDecoderClass* FindPngDecoderClass(uint8_t InterlaceMethod, uint8_t ColorType,
                                            uint8_t BitDepth) {
  for (const auto& Entry : DecoderTable)
    if (Entry.InterlaceMethod == InterlaceMethod && Entry.ColorType == ColorType &&
        Entry.BitDepth == BitDepth)
      return &Entry.DecoderClass;
  return nullptr;
}
