#include "ChunkRepair.h"

#include "Adam7.h"
#include "ByteOrder.h"
#include "ChunkFramework.h"
#include "Crc.h"
#include "PixelGeometry.h"
#include "PngError.h"
#include "PngValidator.h"
#include "ZStream.h"
#include "platform/Limits.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>

namespace {

constexpr std::array<uint8_t, 8> Signature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr TChunkName Ihdr = ChunkNameOf("IHDR");
constexpr TChunkName Idat = ChunkNameOf("IDAT");
constexpr TChunkName Iend = ChunkNameOf("IEND");
constexpr TChunkName Actl = ChunkNameOf("acTL");
constexpr TChunkName Fctl = ChunkNameOf("fcTL");
constexpr TChunkName Fdat = ChunkNameOf("fdAT");

[[noreturn]] void BeyondRepair(const std::string& Reason) {
  throw EPngError("beyond repair: " + Reason);
}

bool NameIsLetters(const uint8_t* Name) {
  return std::all_of(Name, Name + 4,
                     [](uint8_t C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); });
}

void StoreBe32(uint8_t* P, uint32_t Value) {
  for (int I = 0; I < 4; ++I)
    P[I] = static_cast<uint8_t>(Value >> (24 - 8 * I));
}

// --- Inflating ---------------------------------------------------------------------------------

// Inflates Data as far as it inflates. The first Keep bytes of the output go to Out (when
// given); the rest is only counted, up to CountLimit. Complete tells whether the stream
// reached its end. Returns the bytes counted.
int64_t Inflate(std::span<const uint8_t> Data, size_t Keep, std::vector<uint8_t>* Out,
                int64_t CountLimit, bool& Complete) {
  Complete = false;
  int64_t Counted = 0;
  TZStream Z;
  if (!Z.StartInflate())
    return 0;
  // The input beyond zlib's 32-bit counter is handed over as the first part is used.
  size_t Given = Z.SetInput(Data);
  std::array<uint8_t, 65536> Buffer;
  while (Counted <= CountLimit) {
    Z.SetOutput(Buffer);
    const int Result = Z.Inflate(Z_SYNC_FLUSH);
    const size_t Got = Buffer.size() - Z->avail_out;
    if (Out && Out->size() < Keep)
      Out->insert(Out->end(), Buffer.begin(),
                  Buffer.begin() + static_cast<ptrdiff_t>(std::min(Got, Keep - Out->size())));
    Counted += static_cast<int64_t>(Got);
    if (Result == Z_STREAM_END) {
      Complete = true;
      break;
    }
    if (Z->avail_in == 0 && Given < Data.size())
      Given += Z.SetInput(Data.subspan(Given));
    // Past Keep the output is dropped, but the stream is still read to its end, so that a
    // stream without its end is known as such.
    if (Result != Z_OK || (Got == 0 && Z->avail_in == 0))
      break;
  }
  return Counted;
}

// Deflates Kept followed by Zeros zero bytes into one zlib stream, in bounded pieces, so that
// the zero rows of a large image are never held whole.
std::vector<uint8_t> DeflateWithZeros(std::span<const uint8_t> Kept, int64_t Zeros) {
  TZStream Z;
  if (!Z.StartDeflate(9))
    throw EPngError("Error during compression");
  std::vector<uint8_t> Out;
  std::array<uint8_t, 65536> Buffer;
  const std::array<uint8_t, 65536> ZeroPiece{};
  auto Pump = [&](std::span<const uint8_t> In, int Flush) {
    Z.SetInput(In);
    do {
      Z.SetOutput(Buffer);
      if (Z.Deflate(Flush) == Z_STREAM_ERROR)
        throw EPngError("Error during compression");
      Out.insert(Out.end(), Buffer.begin(),
                 Buffer.begin() + static_cast<ptrdiff_t>(Buffer.size() - Z->avail_out));
    } while (Z->avail_out == 0 || Z->avail_in > 0);
  };
  for (size_t At = 0; At < Kept.size(); At += 0x40000000)
    Pump(Kept.subspan(At, std::min<size_t>(Kept.size() - At, 0x40000000)), Z_NO_FLUSH);
  for (int64_t Left = Zeros; Left > 0;) {
    const size_t Piece = static_cast<size_t>(std::min<int64_t>(Left, ZeroPiece.size()));
    Pump(std::span<const uint8_t>(ZeroPiece).first(Piece), Z_NO_FLUSH);
    Left -= static_cast<int64_t>(Piece);
  }
  Pump({}, Z_FINISH);
  return Out;
}

// --- Image layout ----------------------------------------------------------------------------

// The fields of an IHDR payload as stored.
struct THeaderFields {
  uint32_t Width = 0, Height = 0;
  uint8_t BitDepth = 0, ColorType = 0, Compression = 0, Filter = 0, Interlace = 0;

  static THeaderFields Of(std::span<const uint8_t> Payload) {
    THeaderFields F;
    F.Width = LoadBigEndian32(Payload.data());
    F.Height = LoadBigEndian32(Payload.data() + 4);
    F.BitDepth = Payload[8];
    F.ColorType = Payload[9];
    F.Compression = Payload[10];
    F.Filter = Payload[11];
    F.Interlace = Payload[12];
    return F;
  }
  std::vector<uint8_t> Payload() const {
    std::vector<uint8_t> P(13);
    StoreBe32(P.data(), Width);
    StoreBe32(P.data() + 4, Height);
    P[8] = BitDepth;
    P[9] = ColorType;
    P[10] = Compression;
    P[11] = Filter;
    P[12] = Interlace;
    return P;
  }
};

bool DimensionValid(uint32_t Value) {
  return Value >= 1 && Value <= 0x7FFFFFFF;
}

// The bits of one pixel of a valid colour type and depth pair, 0 for an invalid pair.
int32_t PixelBits(uint8_t ColorType, uint8_t BitDepth) {
  const TPixelGeometry Geometry(ColorType, BitDepth);
  return Geometry.DepthAllowed() ? Geometry.BitsPerPixel() : 0;
}

// Above any image data a repair rebuilds, and far enough below the largest 64-bit count that
// adding to it cannot overflow.
constexpr int64_t Huge = int64_t(1) << 60;

// The inflated size of the image data of this layout (every row, or every row of every
// non-empty Adam7 pass, with its filter byte), held below Huge; -1 for an invalid colour type
// and depth.
int64_t LayoutSize(uint32_t Width, uint32_t Height, uint8_t ColorType, uint8_t BitDepth,
                   bool Adam7) {
  const TPixelGeometry Geometry(ColorType, BitDepth);
  if (!Geometry.DepthAllowed())
    return -1;
  auto Rows = [&](int64_t Count, int64_t Pixels) {
    const int64_t Size = Geometry.RowBytes(static_cast<uint32_t>(Pixels)) + 1;
    return Count > 0 && Size > Huge / Count ? Huge : Count * Size;
  };
  if (!Adam7)
    return Rows(Height, Width);
  int64_t Size = 0;
  for (int32_t Pass = 0; Pass < Adam7PassCount; ++Pass) {
    const int64_t Columns = Adam7PassColumns(Width, Pass);
    if (Columns > 0)
      Size = std::min(Huge, Size + Rows(Adam7PassRows(Height, Pass), Columns));
  }
  return Size;
}

int64_t LayoutSize(const THeaderFields& F) {
  return LayoutSize(F.Width, F.Height, F.ColorType, F.BitDepth, F.Interlace == 1);
}

// Calls Row with the size of each row (with its filter byte) in data order, while it returns
// true.
void ForEachRow(const TChunkPngImageHeader& Header, const std::function<bool(int64_t)>& Row) {
  if (Header.GetInterlaceMethod() == imAdam7) {
    for (int32_t Pass = 0; Pass < 7; ++Pass) {
      const TAdam7PassGeometry Geometry = Adam7PassGeometryOf(Header, Pass);
      if (Geometry.IsEmpty())
        continue;
      for (int32_t R = 0; R < Geometry.RowCount; ++R)
        if (!Row(int64_t{Geometry.BytesPerRow} + 1))
          return;
    }
  } else {
    const int64_t Size = int64_t{Header.BytesPerRow()} + 1;
    for (int32_t R = 0; R < Header.GetHeight(); ++R)
      if (!Row(Size))
        return;
  }
}

std::vector<uint8_t> JoinedPayloads(const TChunkSequence& Sequence, const TChunkName& Name,
                                    size_t Skip = 0) {
  std::vector<uint8_t> Joined;
  for (const TSequenceChunk& Chunk : Sequence.Chunks)
    if (Chunk.Name == Name && Chunk.Payload().size() >= Skip)
      Joined.insert(Joined.end(), Chunk.Payload().begin() + static_cast<ptrdiff_t>(Skip),
                    Chunk.Payload().end());
  return Joined;
}

// Keeps the rows of the image data that inflate whole and carry a known filter type; the rest
// becomes zero rows filtered None. Returns the number of rows kept, or -1 when the image data
// was sound.
int64_t RepairImageData(TChunkSequence& Sequence, const TChunkPngImageHeader& Header,
                        int64_t MaxImageDataSize) {
  const int64_t Size = LayoutSize(static_cast<uint32_t>(Header.GetWidth()),
                                  static_cast<uint32_t>(Header.GetHeight()),
                                  static_cast<uint8_t>(Header.GetColorType()), Header.GetBitDepth(),
                                  Header.GetInterlaceMethod() == imAdam7);
  if (Size > MaxImageDataSize)
    BeyondRepair(MaxImageDataSize == MaxTranscoderImageSize
                     ? std::string("the image data to rebuild is larger than 2 GiB")
                     : "the image data to rebuild is larger than " +
                           std::to_string(MaxImageDataSize) + " bytes");
  bool Complete = false;
  std::vector<uint8_t> Inflated;
  const int64_t Counted = Inflate(JoinedPayloads(Sequence, Idat), static_cast<size_t>(Size),
                                  &Inflated, Size + MaxCheckedExtraImageData, Complete);
  // Past the checker's window of data after the last row, the stream's end does not matter.
  const bool Ended = Complete || Counted > Size + MaxCheckedExtraImageData;
  int64_t Kept = 0, KeptBytes = 0, Rows = 0;
  ForEachRow(Header, [&](int64_t Row) {
    ++Rows;
    if (KeptBytes + Row > static_cast<int64_t>(Inflated.size()) ||
        Inflated[static_cast<size_t>(KeptBytes)] > 4)
      return false;
    ++Kept;
    KeptBytes += Row;
    return true;
  });
  if (Ended && Kept == Rows && Sequence.IndexOf(Idat) >= 0)
    return -1;
  const std::vector<uint8_t> Deflated = DeflateWithZeros(
      std::span<const uint8_t>(Inflated).first(static_cast<size_t>(KeptBytes)), Size - KeptBytes);
  Inflated = {};
  const int64_t First = Sequence.IndexOf(Idat);
  const size_t At = First >= 0 ? static_cast<size_t>(First) : Sequence.Chunks.size() - 1;
  std::erase_if(Sequence.Chunks, [](const TSequenceChunk& C) { return C.Name == Idat; });
  Sequence.Chunks.insert(Sequence.Chunks.begin() + static_cast<ptrdiff_t>(At),
                         TChunkSequence::MakeChunk(Idat, Deflated));
  return Kept;
}

// --- The signature and what a transfer did to the file ---------------------------------------

// A transfer that replaced bytes one for one throughout the file.
enum class TByteFault : uint8_t { None, LfToCr, CrToLf, HighBitStripped };

struct TKnownDamage {
  std::array<uint8_t, 10> Bytes;
  size_t Length;
  TByteFault Fault;
  bool CrAdded; // LF became CR LF throughout the file
  const char* What;
};

constexpr TKnownDamage KnownDamage[] = {
    {{0x09, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
     8,
     TByteFault::HighBitStripped,
     false,
     "its first byte had lost its high bit (a 7-bit transfer)"},
    {{0x89, 'P', 'N', 'G', 0x0D, 0x0D, 0x1A, 0x0D},
     8,
     TByteFault::LfToCr,
     false,
     "its LF bytes had become CR (a text-mode transfer)"},
    {{0x89, 'P', 'N', 'G', 0x0A, 0x0A, 0x1A, 0x0A},
     8,
     TByteFault::CrToLf,
     false,
     "its CR byte had become LF (a text-mode transfer)"},
    {{0x89, 'P', 'N', 'G', 0x0A, 0x1A, 0x0A},
     7,
     TByteFault::None,
     false,
     "its CR LF had become LF (a text-mode transfer)"},
    {{0x89, 'P', 'N', 'G', 0x0D, 0x0D, 0x0A, 0x1A, 0x0D, 0x0A},
     10,
     TByteFault::None,
     true,
     "its LF bytes had become CR LF (a text-mode transfer)"},
};

// The chunks of the file from its first chunk on: a view of the input, or the input with a
// transfer's CR bytes taken out again.
struct TBody {
  std::span<const uint8_t> Bytes;
  std::vector<uint8_t> Owned;
  size_t Base = 8; // the input offset of Bytes[0], for the notes
  TByteFault Fault = TByteFault::None;
};

// The number of chunks with a matching CRC in a row from the start of Body.
size_t SoundChunks(std::span<const uint8_t> Body) {
  size_t Count = 0;
  for (size_t At = 0; Body.size() - At >= 12;) {
    const uint32_t Length = LoadBigEndian32(Body.data() + At);
    if (!NameIsLetters(Body.data() + At + 4) || Length > Body.size() - At - 12)
      break;
    if (CalculateCrc(Body.subspan(At + 4, size_t{Length} + 4)) !=
        LoadBigEndian32(Body.data() + At + 8 + Length))
      break;
    ++Count;
    At += size_t{Length} + 12;
  }
  return Count;
}

// Finds where the chunks start: after the PNG signature, or after a damaged one that an IHDR
// chunk follows. A damaged signature is noted with what happened to it.
TBody FindBody(std::span<const uint8_t> File, std::vector<std::string>& Repairs) {
  TBody Body;
  if (File.size() >= Signature.size() &&
      std::equal(Signature.begin(), Signature.end(), File.begin())) {
    Body.Bytes = File.subspan(8);
    return Body;
  }
  // A file that starts with its IHDR chunk has lost its signature rather than had it damaged
  // in transfer; it may be anything that holds PNG chunks, so it is not taken for a PNG file.
  if (File.size() >= 8 && std::memcmp(File.data() + 4, "IHDR", 4) == 0)
    BeyondRepair("the file has no PNG signature: it starts with its IHDR chunk");
  // The IHDR name stands 4 bytes after the start of the first chunk.
  size_t Start = 1;
  bool Found = false;
  for (; Start <= 16 && Start + 8 <= File.size(); ++Start)
    if (std::memcmp(File.data() + Start + 4, "IHDR", 4) == 0) {
      Found = true;
      break;
    }
  if (!Found)
    BeyondRepair("the file does not start with the PNG signature, and no IHDR chunk follows in "
                 "its first bytes");
  const auto Damaged = File.first(Start);
  Body.Bytes = File.subspan(Start);
  Body.Base = Start;
  for (const TKnownDamage& Known : KnownDamage) {
    if (Known.Length != Start || !std::equal(Damaged.begin(), Damaged.end(), Known.Bytes.begin()))
      continue;
    Repairs.push_back("signature mended: " + std::string(Known.What));
    Body.Fault = Known.Fault;
    if (Known.CrAdded) {
      // LF to CR LF is undone exactly by taking the CR out of every CR LF; it is done when the
      // chunks then check better than with the bytes as they are.
      std::vector<uint8_t> Undone;
      Undone.reserve(Body.Bytes.size());
      for (size_t I = 0; I < Body.Bytes.size(); ++I)
        if (!(Body.Bytes[I] == 0x0D && I + 1 < Body.Bytes.size() && Body.Bytes[I + 1] == 0x0A))
          Undone.push_back(Body.Bytes[I]);
      if (SoundChunks(Undone) > SoundChunks(Body.Bytes)) {
        Repairs.push_back("the CR bytes that transfer added before each LF taken out of the "
                          "whole file (" +
                          std::to_string(Body.Bytes.size() - Undone.size()) + " bytes)");
        Body.Owned = std::move(Undone);
        Body.Bytes = Body.Owned;
      }
    }
    return Body;
  }
  size_t Same = 0;
  for (size_t I = 0; I < Start && I < Signature.size(); ++I)
    Same += Damaged[I] == Signature[I];
  if (Start != Signature.size() || Same < 4)
    BeyondRepair("the file does not start with the PNG signature, and the " +
                 std::to_string(Start) + " bytes before its IHDR chunk are not a damaged one");
  Repairs.push_back("signature mended: " + std::to_string(Signature.size() - Same) +
                    " of its 8 bytes were damaged");
  return Body;
}

// Restores the bytes a one-for-one transfer fault changed in Chunk, when its CRC tells which:
// every byte the fault could have made (in the data and in the stored CRC) is a candidate, the
// CRC is linear in the bytes, and the one set of candidates whose change makes the CRC match
// is taken. With more than 16 candidates, or when several sets would match, nothing is
// changed. Returns the number of bytes restored, 0 when none.
size_t RestoreTransferredBytes(TSequenceChunk& Chunk, TByteFault Fault) {
  if (Fault == TByteFault::None)
    return 0;
  const uint8_t Mask = Fault == TByteFault::HighBitStripped ? 0x80 : 0x07;
  auto Candidate = [&](uint8_t B) {
    switch (Fault) {
    case TByteFault::LfToCr:
      return B == 0x0D;
    case TByteFault::CrToLf:
      return B == 0x0A;
    default:
      return B < 0x80;
    }
  };
  std::vector<size_t> Positions;
  for (size_t I = 8; I < Chunk.Bytes.size(); ++I)
    if (Candidate(Chunk.Bytes[I])) {
      Positions.push_back(I);
      if (Positions.size() > 16)
        return 0;
    }
  const size_t CrcAt = Chunk.Bytes.size() - 4;
  const auto Covered = std::span<const uint8_t>(Chunk.Bytes).subspan(4, CrcAt - 4);
  const uint32_t Target = CalculateCrc(Covered) ^ Chunk.StoredCrc();
  // What changing one byte by Mask does to the difference between computed and stored CRC.
  const uint8_t MaskByte[1] = {Mask}, ZeroByte[1] = {0};
  const uLong Unit = CalculateCrc(MaskByte) ^ CalculateCrc(ZeroByte);
  struct TRow {
    uint32_t Effect;
    uint32_t Uses; // the candidates whose change it is
  };
  std::vector<TRow> Basis;
  for (size_t K = 0; K < Positions.size(); ++K) {
    const size_t P = Positions[K];
    uint32_t Effect =
        P >= CrcAt
            ? uint32_t{Mask} << (8 * (3 - (P - CrcAt)))
            : static_cast<uint32_t>(crc32_combine(Unit, 0, static_cast<z_off_t>(CrcAt - 1 - P)));
    TRow Row{Effect, uint32_t{1} << K};
    for (const TRow& B : Basis)
      if ((Row.Effect ^ B.Effect) < Row.Effect)
        Row = {Row.Effect ^ B.Effect, Row.Uses ^ B.Uses};
    if (Row.Effect == 0)
      return 0; // the candidates are not independent: a match would not be the only one
    Basis.push_back(Row);
    std::sort(Basis.begin(), Basis.end(),
              [](const TRow& A, const TRow& B) { return A.Effect > B.Effect; });
  }
  TRow Want{Target, 0};
  for (const TRow& B : Basis)
    if ((Want.Effect ^ B.Effect) < Want.Effect)
      Want = {Want.Effect ^ B.Effect, Want.Uses ^ B.Uses};
  if (Want.Effect != 0 || Want.Uses == 0)
    return 0;
  size_t Restored = 0;
  for (size_t K = 0; K < Positions.size(); ++K)
    if (Want.Uses & (uint32_t{1} << K)) {
      Chunk.Bytes[Positions[K]] ^= Mask;
      ++Restored;
    }
  return Restored;
}

// Up to this many bytes under a chunk's CRC, CRC-32 tells any two bit errors apart (its
// Hamming distance is 4 up to 91607 bits): a single flipped bit is then found by the CRC alone,
// and damage of two or three bits is never taken for one.
constexpr size_t MaxBitRestoredSize = 91607 / 8;

// Restores one flipped bit of Chunk's data when the CRC points at it: the difference between
// the computed and the stored CRC is what flipping that bit does to it. Returns the offset of
// the restored byte in the chunk, or 0 when no single data bit explains the CRC.
size_t RestoreFlippedBit(TSequenceChunk& Chunk) {
  const size_t CrcAt = Chunk.Bytes.size() - 4;
  const auto Covered = std::span<const uint8_t>(Chunk.Bytes).subspan(4, CrcAt - 4);
  if (Covered.size() > MaxBitRestoredSize)
    return 0;
  const uint32_t Difference = CalculateCrc(Covered) ^ Chunk.StoredCrc();
  // The effect of each bit of the byte K places before the CRC, from the last byte back: a
  // zero byte more after the flip carries the effect through the table once.
  const TCrcTable& Table = CrcTable();
  std::array<uint32_t, 8> Effect;
  for (size_t Bit = 0; Bit < 8; ++Bit)
    Effect[Bit] = Table[size_t{1} << Bit];
  for (size_t At = CrcAt; At-- > 8;) {
    for (size_t Bit = 0; Bit < 8; ++Bit) {
      if (Effect[Bit] == Difference) {
        Chunk.Bytes[At] ^= static_cast<uint8_t>(1u << Bit);
        return At;
      }
      Effect[Bit] = Table[Effect[Bit] & 0xFFu] ^ (Effect[Bit] >> 8);
    }
  }
  return 0;
}

// --- The header ------------------------------------------------------------------------------

// Whether the other chunks allow this colour type: PLTE where one is needed or allowed, and
// the payload lengths of tRNS, bKGD and sBIT, which follow the colour type.
bool ChunksFitColorType(const TChunkSequence& Sequence, uint8_t ColorType) {
  const bool Palette = Sequence.IndexOf(ChunkNameOf("PLTE")) >= 0;
  if (ColorType == 3 && !Palette)
    return false;
  if ((ColorType == 0 || ColorType == 4) && Palette)
    return false;
  auto LengthFits = [&](const char(&Name)[5], auto&& Fits) {
    const int64_t I = Sequence.IndexOf(ChunkNameOf(Name));
    return I < 0 || Fits(Sequence.Chunks[static_cast<size_t>(I)].Payload().size());
  };
  return LengthFits("tRNS",
                    [&](size_t N) {
                      return (ColorType == 0 && N == 2) || (ColorType == 2 && N == 6) ||
                             (ColorType == 3 && N <= 256);
                    }) &&
         LengthFits(
             "bKGD",
             [&](size_t N) {
               return N == (ColorType == 3 ? 1u : ColorType == 2 || ColorType == 6 ? 6u : 2u);
             }) &&
         LengthFits("sBIT", [&](size_t N) {
           // A palette's sBIT gives the bits of its three colour channels.
           return N == (ColorType == 3 ? 3u : static_cast<size_t>(PngChannelCount(ColorType)));
         });
}

std::string DescribeFields(const THeaderFields& F) {
  return std::to_string(F.Width) + " x " + std::to_string(F.Height) + ", colour type " +
         std::to_string(F.ColorType) + ", bit depth " + std::to_string(F.BitDepth) +
         ", interlace method " + std::to_string(F.Interlace);
}

// Mends the fields of the IHDR chunk (the first chunk, 13 bytes) that no PNG can have, where
// the rest of the file fits one value only: compression and filter method 0 (the only ones
// defined, the image data a zlib stream); the interlace method, colour type and bit depth,
// width and height that make the inflated image data exactly its size and that the PLTE, tRNS,
// bKGD and sBIT chunks allow (a width or height also from the first frame's fcTL, which the
// image itself is when it precedes IDAT). Refuses the rest.
void MendHeader(TChunkSequence& Sequence, int64_t MaxImageDataSize,
                std::vector<std::string>& Repairs) {
  TSequenceChunk& Chunk = Sequence.Chunks.front();
  const THeaderFields Stored = THeaderFields::Of(Chunk.Payload());
  THeaderFields F = Stored;
  std::vector<std::string> Problems;
  if (!DimensionValid(F.Width))
    Problems.push_back("width " + std::to_string(F.Width));
  if (!DimensionValid(F.Height))
    Problems.push_back("height " + std::to_string(F.Height));
  const bool PairValid = PixelBits(F.ColorType, F.BitDepth) != 0;
  if (!PairValid)
    Problems.push_back("colour type " + std::to_string(F.ColorType) + " with bit depth " +
                       std::to_string(F.BitDepth));
  if (F.Interlace > 1)
    Problems.push_back("interlace method " + std::to_string(F.Interlace));
  if (F.Compression != 0)
    Problems.push_back("compression method " + std::to_string(F.Compression));
  if (F.Filter != 0)
    Problems.push_back("filter method " + std::to_string(F.Filter));
  if (Problems.empty())
    return;
  std::string Listed;
  for (const std::string& P : Problems)
    Listed += (Listed.empty() ? "" : ", ") + P;
  const std::string Impossible = "the IHDR chunk's " + Listed + " cannot be";

  const std::vector<uint8_t> ImageData = JoinedPayloads(Sequence, Idat);
  if (ImageData.size() < 2 || (ImageData[0] & 0x0F) != 8)
    BeyondRepair(Impossible + ", and the image data is no zlib stream that would tell the rest");
  F.Compression = 0;
  F.Filter = 0;
  bool Complete = false;
  const int64_t Size = Inflate(ImageData, 0, nullptr, MaxImageDataSize, Complete);
  const bool FieldsLeft =
      !DimensionValid(F.Width) || !DimensionValid(F.Height) || !PairValid || F.Interlace > 1;
  if (FieldsLeft && Size > MaxImageDataSize)
    BeyondRepair(Impossible + ", and the image data that would tell them inflates to more than " +
                 std::to_string(MaxImageDataSize) + " bytes");
  if (FieldsLeft && !Complete)
    BeyondRepair(Impossible + ", and the image data is cut short, so the rest of the file does "
                              "not tell them");

  // The first frame's size, when the image is that frame.
  std::optional<std::pair<uint32_t, uint32_t>> FrameSize;
  const int64_t FirstFrame = Sequence.IndexOf(Fctl);
  if (FirstFrame >= 0 && FirstFrame < Sequence.IndexOf(Idat)) {
    const auto P = Sequence.Chunks[static_cast<size_t>(FirstFrame)].Payload();
    if (P.size() >= 12)
      FrameSize = {{LoadBigEndian32(P.data() + 4), LoadBigEndian32(P.data() + 8)}};
  }

  std::vector<THeaderFields> Fits;
  for (uint8_t Interlace = 0; Interlace <= 1; ++Interlace) {
    if (Stored.Interlace <= 1 && Interlace != Stored.Interlace)
      continue;
    for (const uint8_t ColorType : std::array<uint8_t, 5>{0, 2, 3, 4, 6})
      for (const uint8_t Depth : std::array<uint8_t, 5>{1, 2, 4, 8, 16}) {
        if (PixelBits(ColorType, Depth) == 0 ||
            (PairValid && (ColorType != Stored.ColorType || Depth != Stored.BitDepth)))
          continue;
        if (!ChunksFitColorType(Sequence, ColorType))
          continue;
        THeaderFields C = F;
        C.Interlace = Interlace;
        C.ColorType = ColorType;
        C.BitDepth = Depth;
        if (FrameSize && !DimensionValid(C.Width))
          C.Width = FrameSize->first;
        if (FrameSize && !DimensionValid(C.Height))
          C.Height = FrameSize->second;
        const int64_t Bits = PixelBits(ColorType, Depth);
        if (Interlace == 0 && DimensionValid(C.Width) && !DimensionValid(C.Height)) {
          // Rows of a known size: the height is their number.
          const int64_t Row = TPixelGeometry(ColorType, Depth).RowBytes(C.Width) + 1;
          if (Size % Row == 0 && Size / Row >= 1 && Size / Row <= 0x7FFFFFFF)
            C.Height = static_cast<uint32_t>(Size / Row);
        } else if (Interlace == 0 && !DimensionValid(C.Width) && DimensionValid(C.Height) &&
                   Size % C.Height == 0 && Bits >= 8) {
          // Whole bytes per pixel: a row's size tells the width.
          const int64_t RowBytes = Size / C.Height - 1;
          if (RowBytes > 0 && (RowBytes * 8) % Bits == 0 && RowBytes * 8 / Bits <= 0x7FFFFFFF)
            C.Width = static_cast<uint32_t>(RowBytes * 8 / Bits);
        }
        if (DimensionValid(C.Width) && DimensionValid(C.Height) && LayoutSize(C) == Size)
          Fits.push_back(C);
      }
  }
  if (FieldsLeft && Fits.size() != 1) {
    std::string Reason = Impossible + ", and the rest of the file does not tell them: ";
    if (Fits.empty())
      Reason += "no header fits its " + std::to_string(Size) + " bytes of image data";
    else
      Reason += std::to_string(Fits.size()) + " headers fit it (" + DescribeFields(Fits[0]) + "; " +
                DescribeFields(Fits[1]) + (Fits.size() > 2 ? "; ...)" : ")");
    BeyondRepair(Reason);
  }
  if (FieldsLeft)
    F = Fits.front();
  Chunk = TChunkSequence::MakeChunk(Ihdr, F.Payload());
  std::string Mended;
  auto Changed = [&](const char* Field, uint32_t Was, uint32_t Now) {
    if (Was != Now)
      Mended += std::string(Mended.empty() ? "" : ", ") + Field + " " + std::to_string(Was) +
                " to " + std::to_string(Now);
  };
  Changed("width", Stored.Width, F.Width);
  Changed("height", Stored.Height, F.Height);
  Changed("colour type", Stored.ColorType, F.ColorType);
  Changed("bit depth", Stored.BitDepth, F.BitDepth);
  Changed("interlace method", Stored.Interlace, F.Interlace);
  Changed("compression method", Stored.Compression, F.Compression);
  Changed("filter method", Stored.Filter, F.Filter);
  Repairs.push_back("IHDR: " + Mended +
                    (FieldsLeft ? " (the only header the image data and the other chunks fit)"
                                : " (the only method defined)"));
}

// --- The animation ---------------------------------------------------------------------------

// Keeps the whole frames of an animation: the last frames whose frame data (fdAT) is cut
// short or missing are removed with their fcTL, and acTL is given the number of frames left;
// with none left the animation chunks go.
void MendAnimation(TChunkSequence& Sequence, const THeaderFields& Header, int64_t MaxImageDataSize,
                   std::vector<std::string>& Repairs) {
  const int64_t Control = Sequence.IndexOf(Actl);
  if (Control < 0 || Sequence.Chunks[static_cast<size_t>(Control)].Payload().size() != 8)
    return;
  struct TFrame {
    size_t Control;
    std::vector<size_t> Data; // fdAT chunks
    bool IsImage = false;     // its data is the IDAT chunks
  };
  std::vector<TFrame> Frames;
  for (size_t I = 0; I < Sequence.Chunks.size(); ++I) {
    const TChunkName& Name = Sequence.Chunks[I].Name;
    if (Name == Fctl)
      Frames.push_back({I, {}, false});
    else if (Name == Idat && Frames.size() == 1)
      Frames.back().IsImage = true;
    else if (Name == Fdat && !Frames.empty())
      Frames.back().Data.push_back(I);
  }
  auto Whole = [&](const TFrame& Frame) {
    const auto P = Sequence.Chunks[Frame.Control].Payload();
    if (Frame.IsImage)
      return true;
    if (P.size() < 26 || Frame.Data.empty())
      return false;
    const int64_t Size = LayoutSize(LoadBigEndian32(P.data() + 4), LoadBigEndian32(P.data() + 8),
                                    Header.ColorType, Header.BitDepth, Header.Interlace == 1);
    std::vector<uint8_t> Joined;
    for (const size_t I : Frame.Data) {
      const auto D = Sequence.Chunks[I].Payload();
      if (D.size() > 4)
        Joined.insert(Joined.end(), D.begin() + 4, D.end());
    }
    if (Size > MaxImageDataSize)
      return false;
    bool Complete = false;
    const int64_t Limit = Size + MaxCheckedExtraImageData;
    const int64_t Counted = Inflate(Joined, 0, nullptr, Limit, Complete);
    return Counted >= Size && (Complete || Counted > Limit);
  };
  std::vector<size_t> Dropped;
  while (!Frames.empty() && !Whole(Frames.back())) {
    const TFrame& Last = Frames.back();
    Repairs.push_back("frame " + std::to_string(Frames.size() - 1) +
                      " cut short: dropped with its fcTL and " + std::to_string(Last.Data.size()) +
                      " fdAT chunks");
    Dropped.push_back(Last.Control);
    Dropped.insert(Dropped.end(), Last.Data.begin(), Last.Data.end());
    Frames.pop_back();
  }
  TSequenceChunk& Counts = Sequence.Chunks[static_cast<size_t>(Control)];
  const uint32_t Said = LoadBigEndian32(Counts.Payload().data());
  if (Frames.empty()) {
    Repairs.push_back("acTL, fcTL and fdAT removed: no whole frame of the animation is left");
    std::erase_if(Sequence.Chunks, [](const TSequenceChunk& C) {
      return C.Name == Actl || C.Name == Fctl || C.Name == Fdat;
    });
    return;
  }
  if (Said != Frames.size()) {
    std::vector<uint8_t> Payload(Counts.Payload().begin(), Counts.Payload().end());
    StoreBe32(Payload.data(), static_cast<uint32_t>(Frames.size()));
    Counts = TChunkSequence::MakeChunk(Actl, Payload);
    Repairs.push_back("acTL: frame count " + std::to_string(Said) + " mended to " +
                      std::to_string(Frames.size()) + ", the whole frames the file holds");
  }
  std::sort(Dropped.rbegin(), Dropped.rend());
  for (const size_t I : Dropped)
    Sequence.Chunks.erase(Sequence.Chunks.begin() + static_cast<ptrdiff_t>(I));
}

} // namespace

TRepairedFile RepairPngFile(std::span<const uint8_t> File, int64_t MaxImageDataSize) {
  TRepairedFile Result;
  const TBody Body = FindBody(File, Result.Repairs);
  const std::span<const uint8_t> Bytes = Body.Bytes;
  auto& Chunks = Result.Sequence.Chunks;
  auto Note = [&](size_t Offset, const std::string& What) {
    Result.Repairs.push_back("offset " + std::to_string(Body.Base + Offset) + ": " + What);
  };
  size_t Offset = 0;
  // An IHDR always holds 13 bytes: a length field a transfer changed is mended when the CRC
  // after 13 bytes matches.
  if (Bytes.size() >= 25 && std::memcmp(Bytes.data() + 4, "IHDR", 4) == 0 &&
      LoadBigEndian32(Bytes.data()) != 13 &&
      CalculateCrc(Bytes.subspan(4, 17)) == LoadBigEndian32(Bytes.data() + 21)) {
    Note(0, "IHDR: length " + std::to_string(LoadBigEndian32(Bytes.data())) +
                " mended to 13, the size of every IHDR (its CRC agrees)");
    TSequenceChunk Header = TChunkSequence::MakeChunk(Ihdr, Bytes.subspan(8, 13));
    Header.Origin = 0;
    Chunks.push_back(std::move(Header));
    Offset = 25;
  }
  bool Ended = false;
  while (!Ended) {
    const size_t Left = Bytes.size() - Offset;
    if (Left == 0)
      break;
    if (Left < 12) {
      Note(Offset, "dropped " + std::to_string(Left) + " bytes that end the file inside a chunk");
      break;
    }
    const uint32_t Length = LoadBigEndian32(Bytes.data() + Offset);
    const uint8_t* NameBytes = Bytes.data() + Offset + 4;
    TChunkName Name{};
    std::memcpy(Name.data(), NameBytes, 4);
    const std::string Shown = NameIsLetters(NameBytes) ? ChunkNameToString(Name) : "a chunk";
    if (!NameIsLetters(NameBytes) || Length > MaxChunkLength) {
      Note(Offset, "dropped " + std::to_string(Left) +
                       " bytes from an unreadable chunk (no valid name or length) on");
      break;
    }
    if (Length > Left - 12) {
      if (Name == Idat && Left > 8) {
        // Cut-short image data: what is there is kept for the rows it holds.
        Chunks.push_back(TChunkSequence::MakeChunk(Name, Bytes.subspan(Offset + 8, Left - 8)));
        Note(Offset, "IDAT cut short by the end of the file");
      } else {
        Note(Offset, Shown + " cut short by the end of the file: dropped");
      }
      break;
    }
    TSequenceChunk Chunk;
    Chunk.Name = Name;
    const auto Whole = Bytes.subspan(Offset, size_t{Length} + 12);
    Chunk.Bytes.assign(Whole.begin(), Whole.end());
    Chunk.Origin = static_cast<int64_t>(Chunks.size());
    if (!Chunk.CrcValid()) {
      if (const size_t Restored = RestoreTransferredBytes(Chunk, Body.Fault)) {
        Note(Offset, Shown + ": " + std::to_string(Restored) +
                         (Restored == 1 ? " byte" : " bytes") +
                         " the transfer changed restored (its CRC agrees)");
      } else if (const size_t Flipped = RestoreFlippedBit(Chunk)) {
        Note(Offset, Shown + ": a flipped bit restored in the byte at offset " +
                         std::to_string(Body.Base + Offset + Flipped) + " (its CRC agrees)");
      } else {
        Chunk = TChunkSequence::MakeChunk(Name, Chunk.Payload());
        Note(Offset, Shown + ": bad CRC recomputed");
      }
    }
    Chunks.push_back(std::move(Chunk));
    Offset += Whole.size();
    if (Name == Iend) {
      Ended = true;
      if (Offset < Bytes.size())
        Note(Offset, "dropped " + std::to_string(Bytes.size() - Offset) + " bytes after IEND");
    }
  }

  if (Chunks.empty() || Chunks.front().Name != Ihdr || Chunks.front().Payload().size() != 13)
    BeyondRepair("the file has no readable IHDR as its first chunk");
  MendHeader(Result.Sequence, MaxImageDataSize, Result.Repairs);
  TChunkPngImageHeader Header;
  {
    TMemoryStream Stream;
    Stream.WriteBuffer(std::span<const uint8_t>(Chunks.front().Bytes).subspan(4, 17));
    Stream.SetPosition(4);
    try {
      Header.ReadFromStream(Stream, 13);
      Header.BytesPerRow();
    } catch (const EPngError& E) {
      BeyondRepair(std::string("the IHDR chunk cannot be read: ") + E.what());
    }
  }
  if (Header.GetWidth() <= 0 || Header.GetHeight() <= 0 || Header.PixelByteSize() == 0 ||
      Header.GetInterlaceMethod() > imAdam7)
    BeyondRepair("the IHDR chunk describes no image this program can rebuild");

  // A chunk that cannot be read: a registered kind whose class refuses its payload.
  for (size_t I = 1; I < Chunks.size();) {
    const TSequenceChunk& Chunk = Chunks[I];
    const TCustomDefinedChunkWithHeaderClass* Class = FindPngChunkByChunkName(Chunk.Name);
    bool Readable = true;
    if (Class && Chunk.Ancillary()) {
      try {
        auto Object = Class->Create(&Header);
        TMemoryStream Stream;
        Stream.WriteBuffer(
            std::span<const uint8_t>(Chunk.Bytes).subspan(4, Chunk.Bytes.size() - 8));
        Stream.SetPosition(4);
        Object->ReadFromStream(Stream, static_cast<uint32_t>(Chunk.Payload().size()));
      } catch (const std::exception& E) {
        Readable = false;
        Result.Repairs.push_back(Chunk.NameString() + " that cannot be read (" + E.what() +
                                 "): dropped");
      }
    }
    if (Readable)
      ++I;
    else
      Chunks.erase(Chunks.begin() + static_cast<ptrdiff_t>(I));
  }

  if (Chunks.back().Name != Iend) {
    Chunks.push_back(TChunkSequence::MakeChunk(Iend, {}));
    Result.Repairs.push_back("IEND added");
  }
  const int64_t Kept = RepairImageData(Result.Sequence, Header, MaxImageDataSize);
  if (Kept >= 0)
    Result.Repairs.push_back("image data rebuilt: " + std::to_string(Kept) +
                             " rows kept, the rest filled with zero rows filtered None");
  MendAnimation(Result.Sequence, THeaderFields::Of(Chunks.front().Payload()), MaxImageDataSize,
                Result.Repairs);
  return Result;
}

TRepairedPng RepairPng(std::span<const uint8_t> File, int64_t MaxImageDataSize) {
  TRepairedFile Repaired = RepairPngFile(File, MaxImageDataSize);
  TRepairedPng Result;
  Result.Repairs = std::move(Repaired.Repairs);
  // Offsets into the image data, and the segments of it, may have moved with any repair.
  if (!Result.Repairs.empty())
    std::erase_if(Repaired.Sequence.Chunks, [&](const TSequenceChunk& Chunk) {
      const bool Pointer = Chunk.Name == ChunkNameOf("iDOT") || Chunk.Name == ChunkNameOf("mARK");
      if (Pointer)
        Result.Repairs.push_back(Chunk.NameString() + ": removed, the repair changed the file");
      return Pointer;
    });
  Result.Bytes = Repaired.Sequence.SaveToBytes();
  for (const TPngProblem& Problem : ValidatePng(Result.Bytes).Problems)
    if (Problem.Severity == psError)
      BeyondRepair("the repaired file still breaks a PNG rule: " + FormatPngProblem(Problem));
  return Result;
}
