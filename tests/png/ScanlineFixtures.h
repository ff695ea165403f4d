// Shared fixtures of the scanline coding tests: plain reference filters written straight from
// the PNG standard's formulas, pixel access at the bit level, a reader that takes a PngSuite
// file apart into header and inflated image data, and test-only coders that record what the
// row loops hand them.
#pragma once

#include "png/Adam7.h"
#include "png/Coders.h"
#include "png/PixelGeometry.h"
#include "support/PngBuilder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#include <zlib.h>

namespace scanline_fixtures {

inline int RefPaeth(int A, int B, int C) {
  const int P = A + B - C;
  const int PA = std::abs(P - A), PB = std::abs(P - B), PC = std::abs(P - C);
  if (PA <= PB && PA <= PC)
    return A;
  if (PB <= PC)
    return B;
  return C;
}

// The value filter Type predicts from the bytes to the left (A), above (B) and above-left (C).
inline int RefPredicted(int Type, int A, int B, int C) {
  switch (Type) {
  case 1:
    return A;
  case 2:
    return B;
  case 3:
    return (A + B) / 2;
  case 4:
    return RefPaeth(A, B, C);
  default:
    return 0;
  }
}

// Row vectors hold the filter byte at 0 and N bytes after it, like the coders' rows.
inline Bytes RefFilter(int Type, const Bytes& Cur, const Bytes& Prev, int Bpp) {
  Bytes Out(Cur.size());
  Out[0] = static_cast<uint8_t>(Type);
  for (size_t J = 1; J < Cur.size(); ++J) {
    const int A = J > static_cast<size_t>(Bpp) ? Cur[J - Bpp] : 0;
    const int B = Prev[J];
    const int C = J > static_cast<size_t>(Bpp) ? Prev[J - Bpp] : 0;
    const int Predicted = RefPredicted(Type, A, B, C);
    Out[J] = static_cast<uint8_t>(Cur[J] - Predicted);
  }
  return Out;
}

inline Bytes RefUnfilter(const Bytes& Filtered, const Bytes& Prev, int Bpp) {
  Bytes Cur = Filtered;
  const int Type = Filtered[0];
  for (size_t J = 1; J < Cur.size(); ++J) {
    const int A = J > static_cast<size_t>(Bpp) ? Cur[J - Bpp] : 0;
    const int B = Prev[J];
    const int C = J > static_cast<size_t>(Bpp) ? Prev[J - Bpp] : 0;
    const int Predicted = RefPredicted(Type, A, B, C);
    Cur[J] = static_cast<uint8_t>(Cur[J] + Predicted);
  }
  return Cur;
}

// Unfilters consecutive rows of RowBytes bytes (plus filter byte each) starting at Offset;
// returns the raw rows without filter bytes, concatenated.
inline Bytes RefUnfilterRows(const Bytes& Data, size_t& Offset, size_t RowBytes, size_t Rows,
                             int Bpp) {
  Bytes Result;
  Bytes Prev(RowBytes + 1, 0);
  for (size_t R = 0; R < Rows; ++R) {
    if (Offset + RowBytes + 1 > Data.size())
      throw std::runtime_error("image data too short");
    Bytes Row(Data.begin() + static_cast<std::ptrdiff_t>(Offset),
              Data.begin() + static_cast<std::ptrdiff_t>(Offset + RowBytes + 1));
    Offset += RowBytes + 1;
    Prev = RefUnfilter(Row, Prev, Bpp);
    Result.insert(Result.end(), Prev.begin() + 1, Prev.end());
  }
  return Result;
}

inline int BitsOf(const TChunkPngImageHeader& H) {
  return TPixelGeometry(H.GetColorType(), H.GetBitDepth()).BitsPerPixel();
}

// Pixel X of a row, Bits bits per pixel, packed from the most significant bit; up to 64 bits.
inline uint64_t PixelAt(const uint8_t* Row, int64_t X, int Bits) {
  uint64_t V = 0;
  for (int B = 0; B < Bits; ++B) {
    const int64_t Bit = X * Bits + B;
    V = (V << 1) | ((Row[Bit >> 3] >> (7 - (Bit & 7))) & 1u);
  }
  return V;
}

inline void SetPixelAt(uint8_t* Row, int64_t X, int Bits, uint64_t V) {
  for (int B = 0; B < Bits; ++B) {
    const int64_t Bit = X * Bits + B;
    const unsigned Value = (V >> (Bits - 1 - B)) & 1u;
    const uint8_t Mask = static_cast<uint8_t>(0x80u >> (Bit & 7));
    Row[Bit >> 3] = static_cast<uint8_t>(Value ? Row[Bit >> 3] | Mask : Row[Bit >> 3] & ~Mask);
  }
}

inline std::unique_ptr<TChunkPngImageHeader> MakeHeader(int32_t Width, int32_t Height,
                                                        uint8_t ColorType, uint8_t BitDepth,
                                                        uint8_t Interlace = 0) {
  auto H = std::make_unique<TChunkPngImageHeader>();
  H->SetWidth(Width);
  H->SetHeight(Height);
  H->SetColorType(static_cast<TColorType>(ColorType));
  H->SetBitDepth(BitDepth);
  H->SetInterlaceMethod(static_cast<TInterlaceMethod>(Interlace));
  return H;
}

// A random raw image in the non-interlaced layout (rows without filter bytes); bits of a row's
// last byte that hold no pixel are 0.
inline Bytes RandomRawImage(const TChunkPngImageHeader& H, std::mt19937& Rng) {
  const size_t N = static_cast<size_t>(H.BytesPerRow());
  const int Bits = BitsOf(H);
  Bytes Image(N * static_cast<size_t>(H.GetHeight()), 0);
  for (int32_t Y = 0; Y < H.GetHeight(); ++Y)
    for (int32_t X = 0; X < H.GetWidth(); ++X)
      for (int B = 0; B < Bits; B += 8) {
        const int Chunk = std::min(8, Bits - B);
        // write Chunk bits of the pixel at bit offset X * Bits + B
        for (int K = 0; K < Chunk; ++K) {
          const int64_t Bit = static_cast<int64_t>(X) * Bits + B + K;
          if (Rng() & 1u)
            Image[Y * N + static_cast<size_t>(Bit >> 3)] |=
                static_cast<uint8_t>(0x80u >> (Bit & 7));
        }
      }
  return Image;
}

// Filters raw rows with the reference filters, each row with the type Types[Y % size].
inline Bytes FilterImage(const Bytes& Raw, size_t N, size_t Rows, int Bpp,
                         const std::vector<int>& Types) {
  Bytes Out;
  Bytes Prev(N + 1, 0);
  for (size_t Y = 0; Y < Rows; ++Y) {
    Bytes Cur(N + 1, 0);
    std::copy_n(Raw.begin() + static_cast<std::ptrdiff_t>(Y * N), N, Cur.begin() + 1);
    const Bytes F = RefFilter(Types[Y % Types.size()], Cur, Prev, Bpp);
    Out.insert(Out.end(), F.begin(), F.end());
    Prev = Cur;
  }
  return Out;
}

// A PngSuite image: its header and the inflated concatenation of its IDAT chunks.
struct TSuiteImage {
  std::unique_ptr<TChunkPngImageHeader> Header;
  Bytes Data;
};

inline uint32_t ReadBe32(const Bytes& B, size_t At) {
  return (uint32_t(B[At]) << 24) | (uint32_t(B[At + 1]) << 16) | (uint32_t(B[At + 2]) << 8) |
         uint32_t(B[At + 3]);
}

inline std::optional<TSuiteImage> LoadSuiteImage(const std::string& Name) {
  const std::string Path = TestDataPath("pngsuite/" + Name);
  if (!std::filesystem::exists(Path))
    return std::nullopt;
  const Bytes File = ReadFileBytes(Path);
  TSuiteImage Image;
  Bytes Compressed;
  for (size_t At = 8; At + 12 <= File.size();) {
    const uint32_t Length = ReadBe32(File, At);
    const std::string Type(File.begin() + static_cast<std::ptrdiff_t>(At + 4),
                           File.begin() + static_cast<std::ptrdiff_t>(At + 8));
    const size_t Payload = At + 8;
    if (Type == "IHDR")
      Image.Header = MakeHeader(static_cast<int32_t>(ReadBe32(File, Payload)),
                                static_cast<int32_t>(ReadBe32(File, Payload + 4)),
                                File[Payload + 9], File[Payload + 8], File[Payload + 12]);
    else if (Type == "IDAT")
      Compressed.insert(Compressed.end(), File.begin() + static_cast<std::ptrdiff_t>(Payload),
                        File.begin() + static_cast<std::ptrdiff_t>(Payload + Length));
    At = Payload + Length + 4;
  }
  if (!Image.Header)
    throw std::runtime_error("no IHDR in " + Name);
  uLongf Size = 16u << 20;
  Image.Data.resize(Size);
  if (uncompress(Image.Data.data(), &Size, Compressed.data(), Compressed.size()) != Z_OK)
    throw std::runtime_error("cannot inflate " + Name);
  Image.Data.resize(Size);
  return Image;
}

// A non-interlaced decoder that keeps a copy of every row it is handed.
class TRecordingDecoder : public TCustomPngNonInterlacedDecoder {
public:
  using TCustomPngNonInterlacedDecoder::TCustomPngNonInterlacedDecoder;
  void TransferRowToBitmap(const uint8_t* Source, TColor32* Destination) override {
    Rows.emplace_back(Source, Source + FBytesPerRow);
    Destinations.push_back(Destination);
  }
  std::vector<Bytes> Rows;
  std::vector<TColor32*> Destinations;
};

// A non-interlaced encoder whose bitmap rows hold the raw row bytes themselves.
class TBytesEncoder : public TCustomPngNonInterlacedEncoder {
public:
  using TCustomPngNonInterlacedEncoder::TCustomPngNonInterlacedEncoder;
  void TransferRowFromBitmap(const TColor32* Source, uint8_t* Destination) override {
    std::memcpy(Destination, Source, static_cast<size_t>(FBytesPerRow));
  }
  int32_t BytesPerRow() const { return FBytesPerRow; }
};

// Bitmap rows for TBytesEncoder: each row's bytes in a TColor32 buffer.
struct TByteRows {
  TByteRows(const Bytes& Raw, size_t N, size_t Rows) : Store(Rows) {
    for (size_t Y = 0; Y < Rows; ++Y) {
      Store[Y].assign((N + 3) / 4 + 1, 0);
      if (N > 0)
        std::memcpy(Store[Y].data(), Raw.data() + Y * N, N);
    }
  }
  TScanLineCallback Callback() {
    return [this](TPersistent*, int32_t Y) { return Store.at(static_cast<size_t>(Y)).data(); };
  }
  std::vector<std::vector<TColor32>> Store;
};

// A callback that hands out one dummy row for every Y and counts the calls.
struct TDummyRows {
  std::vector<TColor32> Row = std::vector<TColor32>(64, 0);
  std::vector<int32_t> Calls;
  TScanLineCallback Callback() {
    return [this](TPersistent*, int32_t Y) {
      Calls.push_back(Y);
      return Row.data();
    };
  }
};

} // namespace scanline_fixtures
