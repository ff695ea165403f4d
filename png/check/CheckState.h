// What the stages of the checker share: the chunks as the walk framed them, the header the
// other rules read, the problems found so far, and the helpers that word a problem. The
// stages (framing and walk, order and multiplicity, fields, zlib streams and image data) each
// read and add to one TCheckState, in the fixed order ValidatePng runs them.
#pragma once

#include "png/ByteOrder.h"
#include "png/ChunkRules.h"
#include "png/PixelGeometry.h"
#include "png/PngValidator.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace check {

constexpr uint8_t Signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

using TName = std::array<char, 4>;

inline bool IsLetter(uint8_t C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

inline std::string Hex32(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%08X", Value);
  return Text;
}

// "1 byte", "N bytes".
inline std::string ByteCount(int64_t Count) {
  return std::to_string(Count) + (Count == 1 ? " byte" : " bytes");
}

inline std::string HexByte(uint8_t Value) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "0x%02X", Value);
  return Text;
}

// Printable ASCII as is, anything else as \xHH, so a name or keyword stays on one line.
template <class TBytes> inline std::string Printable(const TBytes& Bytes) {
  std::string Result;
  for (const uint8_t C : Bytes) {
    if (C >= 0x20 && C < 0x7F && C != '\\') {
      Result += static_cast<char>(C);
    } else if (C == '\\') {
      Result += "\\\\";
    } else {
      char Text[8];
      std::snprintf(Text, sizeof Text, "\\x%02X", C);
      Result += Text;
    }
  }
  return Result;
}

// The bytes of a file held in memory.
class TMemorySource final : public TPngByteSource {
public:
  explicit TMemorySource(std::span<const uint8_t> File) : FFile(File) {}
  int64_t Size() const override { return static_cast<int64_t>(FFile.size()); }
  size_t ReadAt(int64_t Offset, std::span<uint8_t> Into) override {
    const size_t Count = std::min(Into.size(), FFile.size() - static_cast<size_t>(Offset));
    std::copy_n(FFile.data() + Offset, Count, Into.data());
    return Count;
  }
  const uint8_t* InMemory(int64_t Offset, size_t /*Count*/) const override {
    return FFile.data() + Offset;
  }

private:
  std::span<const uint8_t> FFile;
};

// The checker's reading side: the bytes of the file at any offset, through one window of
// WindowSize bytes (or where they lie, for bytes in memory).
class TFileReader {
public:
  TFileReader(TPngByteSource& Source, size_t WindowSize)
      : FSource(Source), FSize(Source.Size()), FWindowCapacity(std::max<size_t>(WindowSize, 64)) {}

  int64_t Size() const { return FSize; }
  size_t WindowSize() const { return FWindowCapacity; }
  // The bytes in memory for the whole check, or null.
  const uint8_t* Stable(int64_t Offset, size_t Count) const {
    return FSource.InMemory(Offset, Count);
  }
  // The Count bytes at Offset (Count at most WindowSize(), all within the file), valid until
  // the next call.
  const uint8_t* Bytes(int64_t Offset, size_t Count) {
    if (const uint8_t* Memory = FSource.InMemory(Offset, Count))
      return Memory;
    if (Offset < FWindowAt || Offset + static_cast<int64_t>(Count) > FWindowAt + FWindowSize) {
      // No read reaches past the file's end, so a smaller file needs no more than its size.
      if (!FWindow)
        FWindow = std::make_unique_for_overwrite<uint8_t[]>(
            FSize >= 0 ? std::min(FWindowCapacity, static_cast<size_t>(FSize)) : FWindowCapacity);
      // The first reads are small and the window grows from them, keeping what it holds, up
      // to its size: a small image ahead of a large tail (or of nothing) reads little more
      // than its own bytes, and a file that fits the window is still read once. The first
      // read is one page, which holds a small icon whole; the second 64 KiB, then each
      // doubles.
      const int64_t End = FWindowAt + FWindowSize;
      const int64_t Capacity = static_cast<int64_t>(FWindowCapacity);
      const int64_t Next = static_cast<int64_t>(FNextRead);
      FNextRead = std::min(std::max<size_t>(FNextRead * 2, SecondRead), FWindowCapacity);
      if (Offset >= FWindowAt && Offset <= End &&
          Offset + static_cast<int64_t>(Count) <= FWindowAt + Capacity) {
        const int64_t Wanted = std::min({std::max(Offset + static_cast<int64_t>(Count) - End, Next),
                                         FWindowAt + Capacity - End, FSize - End});
        const size_t Got = FSource.ReadAt(
            End, {FWindow.get() + FWindowSize, static_cast<size_t>(std::max<int64_t>(Wanted, 0))});
        FWindowSize += static_cast<int64_t>(Got);
        if (FWindowAt + FWindowSize < Offset + static_cast<int64_t>(Count))
          throw std::runtime_error("the file became shorter while it was checked");
      } else {
        const size_t Wanted = static_cast<size_t>(std::min(Capacity, FSize - Offset));
        FWindowAt = Offset;
        FWindowSize = 0;
        const size_t Got = FSource.ReadAt(Offset, {FWindow.get(), Wanted});
        if (Got < Count)
          throw std::runtime_error("the file became shorter while it was checked");
        FWindowSize = static_cast<int64_t>(Got);
      }
    }
    return FWindow.get() + (Offset - FWindowAt);
  }
  uint8_t At(int64_t Offset) { return *Bytes(Offset, 1); }
  // Calls Piece(std::span<const uint8_t>) for the Count bytes at Offset, in order, in pieces of
  // at most WindowSize() bytes.
  template <class TPiece> void ForEachPiece(int64_t Offset, int64_t Count, TPiece&& Piece) {
    if (const uint8_t* Memory = Stable(Offset, static_cast<size_t>(Count))) {
      Piece(std::span<const uint8_t>(Memory, static_cast<size_t>(Count)));
      return;
    }
    while (Count > 0) {
      const size_t Size =
          static_cast<size_t>(std::min<int64_t>(Count, static_cast<int64_t>(FWindowCapacity)));
      Piece(std::span<const uint8_t>(Bytes(Offset, Size), Size));
      Offset += static_cast<int64_t>(Size);
      Count -= static_cast<int64_t>(Size);
    }
  }

private:
  TPngByteSource& FSource;
  int64_t FSize;
  size_t FWindowCapacity;
  std::unique_ptr<uint8_t[]> FWindow;
  static constexpr size_t FirstRead = 4096, SecondRead = 64 * 1024;
  size_t FNextRead = std::min(FWindowCapacity, FirstRead);
  int64_t FWindowAt = 0;
  int64_t FWindowSize = 0;
};

// The data of a chunk as the rules read it: a byte range of the file, indexed, searched and
// cut like a span. Bytes in memory are read where they lie; the others through the reader's
// window, so a chunk of any length costs no more than the window.
class TChunkData {
public:
  TChunkData() = default;
  TChunkData(const uint8_t* Data, size_t Size) : FMemory(Data), FSize(Size) {}
  TChunkData(TFileReader& Reader, int64_t Offset, size_t Size)
      : FReader(&Reader), FMemory(Reader.Stable(Offset, Size)), FOffset(Offset), FSize(Size) {}

  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  uint8_t operator[](size_t I) const {
    return FMemory ? FMemory[I] : FReader->At(FOffset + static_cast<int64_t>(I));
  }
  uint8_t front() const { return (*this)[0]; }
  uint8_t back() const { return (*this)[FSize - 1]; }
  // The first bytes in one piece: all of them, or the first window's worth of a longer chunk
  // that is not in memory (the rules read fields through it only after checking the length).
  // Valid until the next read of another chunk.
  const uint8_t* data() const {
    return FMemory ? FMemory : FReader->Bytes(FOffset, std::min(FSize, FReader->WindowSize()));
  }
  TChunkData subspan(size_t Offset, size_t Count = std::numeric_limits<size_t>::max()) const {
    TChunkData Part = *this;
    Part.FSize = std::min(Count, FSize - Offset);
    Part.FOffset += static_cast<int64_t>(Offset);
    if (FMemory)
      Part.FMemory += Offset;
    return Part;
  }
  // Piece(std::span<const uint8_t>) for every byte, in order, in pieces.
  template <class TPiece> void ForEachPiece(TPiece&& Piece) const {
    if (FMemory)
      Piece(std::span<const uint8_t>(FMemory, FSize));
    else if (FSize > 0)
      FReader->ForEachPiece(FOffset, static_cast<int64_t>(FSize), Piece);
  }

  class iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = uint8_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const uint8_t*;
    using reference = uint8_t;

    iterator() = default;
    iterator(const TChunkData* Data, size_t At) : FData(Data), FAt(At) {}
    uint8_t operator*() const { return (*FData)[FAt]; }
    iterator& operator++() {
      ++FAt;
      return *this;
    }
    iterator operator++(int) {
      iterator Old = *this;
      ++FAt;
      return Old;
    }
    iterator operator+(difference_type N) const { return {FData, FAt + static_cast<size_t>(N)}; }
    difference_type operator-(const iterator& Other) const {
      return static_cast<difference_type>(FAt) - static_cast<difference_type>(Other.FAt);
    }
    bool operator==(const iterator& Other) const { return FAt == Other.FAt; }

  private:
    const TChunkData* FData = nullptr;
    size_t FAt = 0;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, FSize}; }

private:
  TFileReader* FReader = nullptr;
  const uint8_t* FMemory = nullptr;
  int64_t FOffset = 0;
  size_t FSize = 0;
};

// A chunk as the walk found it.
struct TChunk {
  int64_t Offset = 0;
  TName Name{};
  std::string Label; // the name as reported
  TChunkData Data;
  bool NameValid = false;
  bool AfterIend = false;

  bool Is(const char (&Other)[5]) const { return std::equal(Name.begin(), Name.end(), Other); }
  bool Is(const TName& Other) const { return Name == Other; }
};

// What the header says, as far as the rules of other chunks need it.
struct THeader {
  bool Present = false;
  bool Valid = false; // every field valid: the image-data layout is known
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint8_t BitDepth = 0;
  uint8_t ColorType = 0;
  uint8_t Interlace = 0;
};

// Everything the stages share for one run.
struct TCheckState {
  TCheckState(TPngByteSource& Source, const TPngValidatorOptions& TheOptions)
      : Reader(Source, TheOptions.ReadWindowSize), Options(TheOptions) {}

  TFileReader Reader;
  TPngValidatorOptions Options;
  TPngValidation Result;
  std::vector<TChunk> Chunks;
  THeader Header;
  int64_t HeaderOffset = 8;
  std::optional<int> PaletteEntries;
  bool Truncated = false;
  bool Iend = false;
  bool ProfileChecked = false;
};

// A stage of the checker: reads and adds to the shared state.
class TCheckStage {
public:
  explicit TCheckStage(TCheckState& State) : FState(State) {}

protected:
  void Add(int64_t Offset, std::string Chunk, TPngProblemSeverity Severity, std::string Message) {
    FState.Result.Problems.push_back({Offset, std::move(Chunk), Severity, std::move(Message)});
  }
  void Error(const TChunk& Chunk, std::string Message) {
    Add(Chunk.Offset, Chunk.Label, psError, std::move(Message));
  }
  void Warning(const TChunk& Chunk, std::string Message) {
    Add(Chunk.Offset, Chunk.Label, psWarning, std::move(Message));
  }
  void Report(const TChunk& Chunk, TRuleSeverity Severity, std::string Message) {
    Add(Chunk.Offset, Chunk.Label, Severity == TRuleSeverity::Error ? psError : psWarning,
        std::move(Message));
  }

  TCheckState& FState;
};

} // namespace check
