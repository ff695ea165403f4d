#include "PngValidator.h"

#include "Adam7.h"
#include "ByteOrder.h"
#include "Crc.h"
#include "Limits.h"

#include <zlib.h>

#ifdef PNGLUMORA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#ifdef PNGLUMORA_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

constexpr size_t InflateBufferSize = 64 * 1024;

constexpr uint8_t Signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

using TName = std::array<char, 4>;

bool IsLetter(uint8_t C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

std::string Hex32(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%08X", Value);
  return Text;
}

// "1 byte", "N bytes".
std::string ByteCount(int64_t Count) {
  return std::to_string(Count) + (Count == 1 ? " byte" : " bytes");
}

std::string HexByte(uint8_t Value) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "0x%02X", Value);
  return Text;
}

// Printable ASCII as is, anything else as \xHH, so a name or keyword stays on one line.
template <class TBytes> std::string Printable(const TBytes& Bytes) {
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
      if (!FWindow)
        FWindow = std::make_unique_for_overwrite<uint8_t[]>(FWindowCapacity);
      const size_t Wanted = static_cast<size_t>(
          std::min<int64_t>(static_cast<int64_t>(FWindowCapacity), FSize - Offset));
      FWindowAt = Offset;
      FWindowSize = 0;
      const size_t Got = FSource.ReadAt(Offset, {FWindow.get(), Wanted});
      if (Got < Count)
        throw std::runtime_error("the file became shorter while it was checked");
      FWindowSize = static_cast<int64_t>(Got);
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
};

bool IsOneOf(const TChunk& Chunk, std::initializer_list<const char*> Names) {
  for (const char* Name : Names)
    if (std::equal(Chunk.Name.begin(), Chunk.Name.end(), Name))
      return true;
  return false;
}

constexpr std::initializer_list<const char*> KnownCritical = {"IHDR", "PLTE", "IDAT", "IEND"};
// Chunks that may occur once only.
constexpr std::initializer_list<const char*> OnceOnly = {
    "IHDR", "PLTE", "gAMA", "cHRM", "sRGB", "iCCP", "sBIT", "tRNS", "bKGD",
    "hIST", "pHYs", "tIME", "oFFs", "pCAL", "sCAL", "eXIf", "sTER", "cICP"};
constexpr std::initializer_list<const char*> BeforePlteAndIdat = {"sRGB", "iCCP", "gAMA",
                                                                  "cHRM", "sBIT", "cICP"};
constexpr std::initializer_list<const char*> AfterPlteBeforeIdat = {"tRNS", "bKGD", "hIST"};
constexpr std::initializer_list<const char*> BeforeIdat = {"pHYs", "sPLT", "oFFs", "pCAL",
                                                           "sCAL", "eXIf", "sTER"};

// The outcome of inflating one zlib stream.
struct TInflateOutcome {
  enum TState { isRunning, isEnded, isFailed, isStopped } State = isRunning;
  std::string Message;         // zlib's message for a corrupt stream
  bool ChecksumFailed = false; // the stream's Adler-32 does not match its data
  uint32_t StoredAdler = 0;    // with ChecksumFailed
  uint32_t ComputedAdler = 0;  // with ChecksumFailed
  int64_t TrailingInput = 0;   // input bytes after the end of the stream
  int64_t Inflated = 0;        // bytes made
};

// A zlib stream inflated piece by piece through a small buffer; each piece of output goes to
// a sink, which can stop the inflation.
class TInflater {
public:
  TInflater() : FBuffer(std::make_unique_for_overwrite<uint8_t[]>(InflateBufferSize)) {
    if (inflateInit(&FZ) != Z_OK)
      throw std::bad_alloc();
  }
  ~TInflater() { inflateEnd(&FZ); }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  const TInflateOutcome& Outcome() const { return FOutcome; }

  // Sink(const uint8_t* Data, size_t Size) returns false to stop.
  template <class TSink> void Feed(std::span<const uint8_t> Input, TSink&& Sink) {
    if (FOutcome.State != TInflateOutcome::isRunning) {
      if (FOutcome.State == TInflateOutcome::isEnded)
        FOutcome.TrailingInput += static_cast<int64_t>(Input.size());
      return;
    }
    FZ.next_in = const_cast<Bytef*>(Input.data());
    FZ.avail_in = static_cast<uInt>(Input.size());
    for (;;) {
      const Bytef* InStart = FZ.next_in;
      FZ.next_out = FBuffer.get();
      FZ.avail_out = static_cast<uInt>(InflateBufferSize);
      const int Status = inflate(&FZ, Z_NO_FLUSH);
      KeepTail(InStart, static_cast<size_t>(FZ.next_in - InStart));
      const size_t Made = InflateBufferSize - FZ.avail_out;
      FOutcome.Inflated += static_cast<int64_t>(Made);
      if (Made && !Sink(FBuffer.get(), Made)) {
        FOutcome.State = TInflateOutcome::isStopped;
        return;
      }
      if (Status == Z_STREAM_END) {
        FOutcome.State = TInflateOutcome::isEnded;
        FOutcome.TrailingInput += FZ.avail_in;
        return;
      }
      if (Status == Z_NEED_DICT) {
        Fail("the stream asks for a preset dictionary");
        return;
      }
      if (Status == Z_DATA_ERROR) {
        const std::string Message = FZ.msg ? FZ.msg : "corrupt data";
        if (Message == "incorrect data check") {
          FOutcome.ChecksumFailed = true;
          FOutcome.StoredAdler = LoadBigEndian32(FTail.data());
          FOutcome.ComputedAdler = static_cast<uint32_t>(FZ.adler);
        }
        Fail(Message);
        return;
      }
      if (Status == Z_MEM_ERROR)
        throw std::bad_alloc();
      // Z_OK or Z_BUF_ERROR: go on while there is input or the buffer was filled.
      if (FZ.avail_in == 0 && FZ.avail_out != 0)
        return;
      if (Status == Z_BUF_ERROR && Made == 0)
        return;
    }
  }

private:
  void Fail(const std::string& Message) {
    FOutcome.State = TInflateOutcome::isFailed;
    FOutcome.Message = Message;
  }
  // The last four input bytes consumed: after a failed check, the stored Adler-32.
  void KeepTail(const Bytef* Start, size_t Count) {
    if (Count >= 4) {
      std::copy(Start + Count - 4, Start + Count, FTail.begin());
    } else {
      std::copy(FTail.begin() + Count, FTail.end(), FTail.begin());
      std::copy(Start, Start + Count, FTail.end() - Count);
    }
  }

  z_stream FZ{};
  std::unique_ptr<uint8_t[]> FBuffer;
  std::array<uint8_t, 4> FTail{};
  TInflateOutcome FOutcome;
};

// Whether bytes fed piece by piece are UTF-8: no overlong forms, surrogates or code points
// beyond U+10FFFF, and no sequence cut by the end.
class TUtf8Check {
public:
  void Feed(std::span<const uint8_t> Bytes) {
    for (const uint8_t C : Bytes) {
      if (!FValid)
        return;
      Step(C);
    }
  }
  // Once every byte was fed.
  bool Valid() const { return FValid && FNeeded == 0; }

private:
  void Step(uint8_t C) {
    if (FNeeded > 0) {
      if ((C & 0xC0) != 0x80) {
        FValid = false;
        return;
      }
      FCode = (FCode << 6) | (C & 0x3F);
      if (--FNeeded == 0 && ((FLength == 3 && FCode < 0x800) ||
                             (FLength == 4 && (FCode < 0x10000 || FCode > 0x10FFFF)) ||
                             (FCode >= 0xD800 && FCode <= 0xDFFF)))
        FValid = false;
      return;
    }
    if (C < 0x80)
      return;
    if (C >= 0xC2 && C <= 0xDF) {
      FLength = 2;
      FCode = C & 0x1F;
    } else if (C >= 0xE0 && C <= 0xEF) {
      FLength = 3;
      FCode = C & 0x0F;
    } else if (C >= 0xF0 && C <= 0xF4) {
      FLength = 4;
      FCode = C & 0x07;
    } else {
      FValid = false;
      return;
    }
    FNeeded = FLength - 1;
  }

  bool FValid = true;
  int FNeeded = 0;
  int FLength = 0;
  uint32_t FCode = 0;
};

// Inflates one whole stream; with Utf8, its output up to Limit bytes is checked as UTF-8 as
// it is made. State isStopped means the output grew beyond Limit.
TInflateOutcome InflateWhole(const TChunkData& Input, int64_t Limit, TUtf8Check* Utf8) {
  TInflater Inflater;
  Input.ForEachPiece([&](std::span<const uint8_t> Piece) {
    Inflater.Feed(Piece, [&](const uint8_t* Data, size_t Size) {
      if (Inflater.Outcome().Inflated > Limit)
        return false;
      if (Utf8)
        Utf8->Feed({Data, Size});
      return true;
    });
  });
  return Inflater.Outcome();
}

bool IsUtf8(const TChunkData& Text) {
  TUtf8Check Check;
  Text.ForEachPiece([&](std::span<const uint8_t> Piece) { Check.Feed(Piece); });
  return Check.Valid();
}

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

bool DepthFitsColorType(uint8_t ColorType, uint8_t Depth) {
  switch (ColorType) {
  case 0:
    return Depth == 1 || Depth == 2 || Depth == 4 || Depth == 8 || Depth == 16;
  case 3:
    return Depth == 1 || Depth == 2 || Depth == 4 || Depth == 8;
  case 2:
  case 4:
  case 6:
    return Depth == 8 || Depth == 16;
  default:
    return false;
  }
}

int ChannelCount(uint8_t ColorType) {
  switch (ColorType) {
  case 2:
    return 3;
  case 4:
    return 2;
  case 6:
    return 4;
  default:
    return 1;
  }
}

// Rows of one size: the whole image, or one Adam7 pass.
struct TRowRun {
  int64_t RowBytes = 0; // with the filter byte
  int64_t Rows = 0;
  int Pass = -1; // 1..7 for an interlaced image
};

std::vector<TRowRun> ImageLayout(const THeader& Header) {
  const int64_t BitsPerPixel = int64_t{ChannelCount(Header.ColorType)} * Header.BitDepth;
  auto RowBytes = [&](int64_t Width) { return (Width * BitsPerPixel + 7) / 8 + 1; };
  std::vector<TRowRun> Runs;
  if (Header.Interlace == 0) {
    Runs.push_back({RowBytes(Header.Width), Header.Height, -1});
    return Runs;
  }
  // In 64 bits throughout: the checker sizes rows of any valid width.
  for (int Pass = 0; Pass < Adam7PassCount; ++Pass) {
    const int64_t Columns =
        (int64_t{Header.Width} - Adam7ColumnStart[Pass] + Adam7ColumnIncrement[Pass] - 1) /
        Adam7ColumnIncrement[Pass];
    const int64_t Rows =
        (int64_t{Header.Height} - Adam7RowStart[Pass] + Adam7RowIncrement[Pass] - 1) /
        Adam7RowIncrement[Pass];
    if (Columns > 0 && Rows > 0)
      Runs.push_back({RowBytes(Columns), Rows, Pass + 1});
  }
  return Runs;
}

// Follows inflated image data through the rows of the layout, checking each filter byte.
class TRowWalker {
public:
  explicit TRowWalker(std::vector<TRowRun> Runs) : FRuns(std::move(Runs)) {
    // A hostile header (width and height up to 2^32 - 1) can ask for more bytes than 64 bits
    // count: each run saturates at a size no file can hold, so the sum cannot overflow.
    constexpr int64_t Saturated = std::numeric_limits<int64_t>::max() / 8;
    for (const TRowRun& Run : FRuns)
      FExpected +=
          Run.Rows > 0 && Run.RowBytes > Saturated / Run.Rows ? Saturated : Run.RowBytes * Run.Rows;
  }

  int64_t Expected() const { return FExpected; }
  int64_t Total() const { return FTotal; }
  // Returns false once the extra data after the last row exceeds what is counted.
  bool Consume(const uint8_t* Data, size_t Size) {
    size_t I = 0;
    while (I < Size) {
      if (FRun == FRuns.size()) {
        FTotal += static_cast<int64_t>(Size - I);
        return FTotal - FExpected <= MaxCheckedExtraImageData;
      }
      const TRowRun& Run = FRuns[FRun];
      if (FInRow == 0)
        CheckFilter(Data[I]);
      const int64_t Take = std::min<int64_t>(static_cast<int64_t>(Size - I), Run.RowBytes - FInRow);
      I += static_cast<size_t>(Take);
      FInRow += Take;
      FTotal += Take;
      if (FInRow == Run.RowBytes) {
        FInRow = 0;
        if (++FRow == Run.Rows) {
          FRow = 0;
          ++FRun;
        }
      }
    }
    return true;
  }

  // The filter problem, if any row had an undefined filter type.
  std::optional<std::string> FilterProblem() const {
    if (FBadRows == 0)
      return std::nullopt;
    std::string Message =
        (FBadPass > 0 ? "pass " + std::to_string(FBadPass) + " row " : std::string("row ")) +
        std::to_string(FBadRow) + " has filter type " + std::to_string(FBadFilter) +
        " (0 to 4 are defined)";
    if (FBadRows > 1)
      Message += ", and " + std::to_string(FBadRows - 1) + " more rows have undefined filters";
    return Message;
  }

private:
  void CheckFilter(uint8_t Filter) {
    if (Filter <= 4)
      return;
    if (FBadRows++ == 0) {
      FBadFilter = Filter;
      FBadRow = FRow;
      FBadPass = FRuns[FRun].Pass;
    }
  }

  std::vector<TRowRun> FRuns;
  int64_t FExpected = 0;
  int64_t FTotal = 0;
  size_t FRun = 0;
  int64_t FRow = 0;
  int64_t FInRow = 0;
  int64_t FBadRows = 0;
  int64_t FBadRow = 0;
  int FBadPass = -1;
  uint8_t FBadFilter = 0;
};

class TChecker {
public:
  TChecker(TPngByteSource& Source, const TPngValidatorOptions& Options)
      : FReader(Source, Options.ReadWindowSize), FOptions(Options) {}

  TPngValidation Run() {
    if (CheckSignature()) {
      Walk();
      CheckStructure();
      for (const TChunk& Chunk : FChunks)
        if (!Chunk.AfterIend && Chunk.NameValid)
          CheckFields(Chunk);
      if (FOptions.CheckImageData)
        CheckImageData();
    }
    std::stable_sort(
        FResult.Problems.begin(), FResult.Problems.end(),
        [](const TPngProblem& A, const TPngProblem& B) { return A.Offset < B.Offset; });
    return std::move(FResult);
  }

private:
  void Add(int64_t Offset, std::string Chunk, TPngProblemSeverity Severity, std::string Message) {
    FResult.Problems.push_back({Offset, std::move(Chunk), Severity, std::move(Message)});
  }
  void Error(const TChunk& Chunk, std::string Message) {
    Add(Chunk.Offset, Chunk.Label, psError, std::move(Message));
  }
  void Warning(const TChunk& Chunk, std::string Message) {
    Add(Chunk.Offset, Chunk.Label, psWarning, std::move(Message));
  }

  // --- framing ------------------------------------------------------------------------------

  bool CheckSignature() {
    const size_t Size = static_cast<size_t>(std::min<int64_t>(FReader.Size(), 16));
    uint8_t Head[16] = {};
    std::copy_n(FReader.Bytes(0, Size), Size, Head);
    const std::span<const uint8_t> FFile(Head, Size);
    if (Size >= 8 && std::equal(Signature, Signature + 8, FFile.begin()))
      return true;
    std::string Found;
    for (size_t I = 0; I < std::min<size_t>(Size, 8); ++I) {
      if (I)
        Found += ' ';
      Found += HexByte(FFile[I]).substr(2);
    }
    if (Size < 8) {
      Add(0, "signature", psError,
          "the file holds " + std::to_string(Size) + " bytes, too few for the PNG signature");
      return false;
    }
    // Bytes that differ only in line ends are the mark of a text-mode transfer.
    bool LineEnds = true;
    for (size_t I = 0; I < 8; ++I)
      if (FFile[I] != Signature[I] && FFile[I] != 0x0D && FFile[I] != 0x0A)
        LineEnds = false;
    Add(0, "signature", psError,
        "the signature is " + Found + ", not 89 50 4E 47 0D 0A 1A 0A" +
            (LineEnds ? " (line ends changed, as a text-mode transfer does)" : ""));
    // Go on only when an IHDR follows where it should; otherwise this is not a PNG file at
    // all, and its bytes taken as chunks would give nothing but noise.
    return Size >= 16 && LoadBigEndian32(FFile.data() + 8) == 13 &&
           std::equal(FFile.begin() + 12, FFile.begin() + 16, "IHDR");
  }

  void Walk() {
    const int64_t Size = FReader.Size();
    int64_t Pos = 8;
    bool AfterIend = false;
    while (Pos < Size) {
      TChunk Chunk;
      Chunk.Offset = Pos;
      Chunk.AfterIend = AfterIend;
      if (Size - Pos < 8) {
        if (AfterIend)
          Add(Pos, "IEND", psError, ByteCount(Size - Pos) + " of data after IEND");
        else
          Add(Pos, "-", psError,
              "the file ends inside a chunk's length and name (" + std::to_string(Size - Pos) +
                  " bytes left)");
        FTruncated = !AfterIend;
        return;
      }
      uint8_t P[8];
      std::copy_n(FReader.Bytes(Pos, 8), 8, P);
      const uint32_t Length = LoadBigEndian32(P);
      std::copy(P + 4, P + 8, Chunk.Name.begin());
      Chunk.NameValid = std::all_of(P + 4, P + 8, IsLetter);
      Chunk.Label = Printable(std::span<const uint8_t>(P + 4, 4));
      const int64_t Available = Size - Pos - 8;
      // After IEND, bytes that do not frame a chunk are just data.
      if (AfterIend && (!Chunk.NameValid || int64_t{Length} + 4 > Available)) {
        Add(Pos, "IEND", psError, ByteCount(Size - Pos) + " of data after IEND");
        return;
      }
      TPngChunkRecord Record{Pos, Chunk.Label, Length, std::nullopt, false};
      if (Length > 0x7FFFFFFFu) {
        Error(Chunk, "length " + std::to_string(Length) + " exceeds 2^31 - 1");
        FResult.ChunkMap.push_back(Record);
        FTruncated = true;
        return;
      }
      if (int64_t{Length} + 4 > Available) {
        if (int64_t{Length} <= Available)
          Error(Chunk, "the file ends inside the CRC (" + std::to_string(Available - Length) +
                           " of its 4 bytes are there)");
        else
          Error(Chunk, "length " + std::to_string(Length) +
                           " runs past the end of the file: it ends after " +
                           std::to_string(Available) + " data bytes, at offset " +
                           std::to_string(Size));
        FResult.ChunkMap.push_back(Record);
        FTruncated = true;
        return;
      }
      Chunk.Data = TChunkData(FReader, Pos + 8, Length);
      // The CRC is computed as the data is read, piece by piece.
      uint32_t Computed = ContinueCrc(0, {P + 4, 4});
      FReader.ForEachPiece(Pos + 8, Length, [&](std::span<const uint8_t> Piece) {
        Computed = ContinueCrc(Computed, Piece);
      });
      const uint32_t Stored = LoadBigEndian32(FReader.Bytes(Pos + 8 + Length, 4));
      Record.Crc = Stored;
      Record.CrcOk = Stored == Computed;
      FResult.ChunkMap.push_back(Record);
      if (!Record.CrcOk)
        Error(Chunk, "CRC error: stored " + Hex32(Stored) + ", computed " + Hex32(Computed));
      if (!Chunk.NameValid)
        Error(Chunk, "the chunk name is not four ASCII letters");
      else if (AfterIend)
        Error(Chunk, "chunk after IEND");
      else if (std::isupper(static_cast<unsigned char>(Chunk.Name[0])) &&
               !IsOneOf(Chunk, KnownCritical))
        Error(Chunk, "unknown critical chunk");
      else if (std::islower(static_cast<unsigned char>(Chunk.Name[2])))
        Warning(Chunk, "the reserved bit is set (the third letter is lower case)");
      if (Chunk.Is("IEND")) {
        FIend = true;
        AfterIend = true;
      }
      FChunks.push_back(Chunk);
      Pos += int64_t{Length} + 12;
    }
  }

  // --- order and presence -------------------------------------------------------------------

  void CheckStructure() {
    std::vector<const TChunk*> Chunks;
    for (const TChunk& Chunk : FChunks)
      if (!Chunk.AfterIend && Chunk.NameValid)
        Chunks.push_back(&Chunk);

    // The header the other rules read: the first IHDR of the file.
    for (const TChunk* Chunk : Chunks)
      if (Chunk->Is("IHDR")) {
        ReadHeader(*Chunk);
        break;
      }

    size_t FirstPlte = Chunks.size(), FirstIdat = Chunks.size();
    for (size_t I = 0; I < Chunks.size(); ++I) {
      if (Chunks[I]->Is("PLTE") && FirstPlte == Chunks.size())
        FirstPlte = I;
      if (Chunks[I]->Is("IDAT") && FirstIdat == Chunks.size())
        FirstIdat = I;
    }
    if (FirstPlte < Chunks.size())
      FPaletteEntries = static_cast<int>(Chunks[FirstPlte]->Data.size() / 3);

    if (Chunks.empty() || !Chunks.front()->Is("IHDR")) {
      if (Chunks.empty())
        Add(8, "IHDR", psError, "the file has no IHDR chunk");
      else
        Add(Chunks.front()->Offset, Chunks.front()->Label, psError,
            "the first chunk is " + Chunks.front()->Label + ", not IHDR");
    }

    std::vector<const TChunk*> Seen;
    const TChunk* Srgb = nullptr;
    const TChunk* Iccp = nullptr;
    for (size_t I = 0; I < Chunks.size(); ++I) {
      const TChunk& Chunk = *Chunks[I];
      if (IsOneOf(Chunk, OnceOnly)) {
        const auto First = std::find_if(Seen.begin(), Seen.end(),
                                        [&](const TChunk* S) { return S->Name == Chunk.Name; });
        if (First != Seen.end())
          Error(Chunk, "a second " + Chunk.Label + " chunk (the first is at offset " +
                           std::to_string((*First)->Offset) + ")");
        else
          Seen.push_back(&Chunk);
      }
      if (Chunk.Is("IHDR") && I > 0 && Chunk.Offset == FHeaderOffset)
        Error(Chunk, "IHDR is not the first chunk");
      if (Chunk.Is("PLTE") && I > FirstIdat)
        Error(Chunk, "PLTE after IDAT");
      if (IsOneOf(Chunk, BeforePlteAndIdat)) {
        if (I > FirstIdat)
          Error(Chunk, Chunk.Label + " after IDAT");
        else if (I > FirstPlte)
          Error(Chunk, Chunk.Label + " after PLTE");
      }
      if (IsOneOf(Chunk, AfterPlteBeforeIdat)) {
        if (I > FirstIdat)
          Error(Chunk, Chunk.Label + " after IDAT");
        else if (FirstPlte < Chunks.size() && I < FirstPlte)
          Error(Chunk, Chunk.Label + " before PLTE");
        else if (Chunk.Is("hIST") && FirstPlte == Chunks.size())
          Error(Chunk, "hIST without PLTE");
      }
      if (IsOneOf(Chunk, BeforeIdat) && I > FirstIdat)
        Error(Chunk, Chunk.Label + " after IDAT");
      if (Chunk.Is("IDAT") && I > FirstIdat && !Chunks[I - 1]->Is("IDAT"))
        Error(Chunk, "IDAT chunks are not consecutive (" + Chunks[I - 1]->Label + " at offset " +
                         std::to_string(Chunks[I - 1]->Offset) + " comes between them)");
      if (Chunk.Is("sRGB") && !Srgb)
        Srgb = &Chunk;
      if (Chunk.Is("iCCP") && !Iccp)
        Iccp = &Chunk;
    }
    if (Srgb && Iccp)
      Error(*std::max(Srgb, Iccp,
                      [](const TChunk* A, const TChunk* B) { return A->Offset < B->Offset; }),
            "sRGB and iCCP together (the file has both)");

    const int64_t End = FReader.Size();
    if (FHeader.Valid && FHeader.ColorType == 3 && FirstPlte == Chunks.size())
      Add(FHeaderOffset, "IHDR", psError, "color type 3 needs a PLTE chunk, and there is none");
    if (FirstIdat == Chunks.size() && !FTruncated) {
      const auto Iend =
          std::find_if(Chunks.begin(), Chunks.end(), [](const TChunk* C) { return C->Is("IEND"); });
      Add(Iend != Chunks.end() ? (*Iend)->Offset : End, "IDAT", psError,
          "the file has no IDAT chunk");
    }
    if (!FIend && !FTruncated)
      Add(End, "IEND", psError, "the file has no IEND chunk");
  }

  void ReadHeader(const TChunk& Chunk) {
    FHeader.Present = true;
    FHeaderOffset = Chunk.Offset;
    if (Chunk.Data.size() != 13)
      return;
    const uint8_t* P = Chunk.Data.data();
    FHeader.Width = LoadBigEndian32(P);
    FHeader.Height = LoadBigEndian32(P + 4);
    FHeader.BitDepth = P[8];
    FHeader.ColorType = P[9];
    FHeader.Interlace = P[12];
    FHeader.Valid = FHeader.Width > 0 && FHeader.Width <= 0x7FFFFFFFu && FHeader.Height > 0 &&
                    FHeader.Height <= 0x7FFFFFFFu &&
                    DepthFitsColorType(FHeader.ColorType, FHeader.BitDepth) && P[10] == 0 &&
                    P[11] == 0 && FHeader.Interlace <= 1;
  }

  // --- fields -------------------------------------------------------------------------------

  bool CheckLength(const TChunk& Chunk, size_t Expected) {
    if (Chunk.Data.size() == Expected)
      return true;
    Error(Chunk,
          "length " + std::to_string(Chunk.Data.size()) + ", must be " + std::to_string(Expected));
    return false;
  }

  // The sample maximum of the header's bit depth (for the palette index, of 8 bits).
  uint32_t SampleLimit() const {
    return FHeader.BitDepth >= 16 ? 0xFFFFu : (1u << FHeader.BitDepth) - 1;
  }

  void CheckFields(const TChunk& Chunk) {
    const auto D = Chunk.Data;
    if (Chunk.Is("IHDR"))
      CheckHeaderFields(Chunk);
    else if (Chunk.Is("PLTE"))
      CheckPalette(Chunk);
    else if (Chunk.Is("tRNS"))
      CheckTransparency(Chunk);
    else if (Chunk.Is("bKGD"))
      CheckBackground(Chunk);
    else if (Chunk.Is("sBIT"))
      CheckSignificantBits(Chunk);
    else if (Chunk.Is("hIST")) {
      if (FPaletteEntries)
        CheckLength(Chunk, size_t(*FPaletteEntries) * 2);
    } else if (Chunk.Is("pHYs")) {
      if (CheckLength(Chunk, 9) && D[8] > 1)
        Error(Chunk, "unit " + std::to_string(D[8]) + " is not defined (0 or 1)");
    } else if (Chunk.Is("oFFs")) {
      if (CheckLength(Chunk, 9) && D[8] > 1)
        Error(Chunk, "unit " + std::to_string(D[8]) + " is not defined (0 or 1)");
    } else if (Chunk.Is("sCAL")) {
      if (D.empty() || (D[0] != 1 && D[0] != 2))
        Error(Chunk, "unit " + (D.empty() ? std::string("missing") : std::to_string(D[0])) +
                         " is not defined (1 or 2)");
    } else if (Chunk.Is("tIME"))
      CheckTime(Chunk);
    else if (Chunk.Is("gAMA")) {
      if (CheckLength(Chunk, 4) && LoadBigEndian32(D.data()) == 0)
        Error(Chunk, "gamma is 0");
    } else if (Chunk.Is("cHRM"))
      CheckChromaticities(Chunk);
    else if (Chunk.Is("sRGB")) {
      if (CheckLength(Chunk, 1) && D[0] > 3)
        Error(Chunk, "rendering intent " + std::to_string(D[0]) + " is not defined (0 to 3)");
    } else if (Chunk.Is("iCCP")) {
      // A second iCCP is an error of its own; only the first profile is inflated, so a file
      // of many profiles costs no more than one.
      if (!FProfileChecked)
        CheckProfile(Chunk);
      FProfileChecked = true;
    } else if (Chunk.Is("tEXt"))
      KeywordEnd(Chunk, "keyword");
    else if (Chunk.Is("zTXt"))
      CheckCompressedText(Chunk);
    else if (Chunk.Is("iTXt"))
      CheckInternationalText(Chunk);
    else if (Chunk.Is("sPLT"))
      CheckSuggestedPalette(Chunk);
    else if (Chunk.Is("pCAL"))
      KeywordEnd(Chunk, "keyword");
  }

  void CheckHeaderFields(const TChunk& Chunk) {
    if (!CheckLength(Chunk, 13))
      return;
    const uint8_t* P = Chunk.Data.data();
    for (const auto& [Name, Value] :
         {std::pair{"width", LoadBigEndian32(P)}, std::pair{"height", LoadBigEndian32(P + 4)}}) {
      if (Value == 0)
        Error(Chunk, std::string(Name) + " is 0");
      else if (Value > 0x7FFFFFFFu)
        Error(Chunk, std::string(Name) + " " + std::to_string(Value) + " exceeds 2^31 - 1");
    }
    const uint8_t Depth = P[8], ColorType = P[9];
    if (ColorType != 0 && ColorType != 2 && ColorType != 3 && ColorType != 4 && ColorType != 6)
      Error(Chunk, "color type " + std::to_string(ColorType) + " is not defined");
    else if (!DepthFitsColorType(ColorType, Depth))
      Error(Chunk, "bit depth " + std::to_string(Depth) + " is not allowed for color type " +
                       std::to_string(ColorType));
    if (P[10] != 0)
      Error(Chunk, "compression method " + std::to_string(P[10]) + " is not defined (0)");
    if (P[11] != 0)
      Error(Chunk, "filter method " + std::to_string(P[11]) + " is not defined (0)");
    if (P[12] > 1)
      Error(Chunk, "interlace method " + std::to_string(P[12]) + " is not defined (0 or 1)");
  }

  void CheckPalette(const TChunk& Chunk) {
    const size_t Size = Chunk.Data.size();
    if (FHeader.Valid && (FHeader.ColorType == 0 || FHeader.ColorType == 4))
      Error(Chunk, "PLTE is not allowed for color type " + std::to_string(FHeader.ColorType));
    if (Size % 3 != 0)
      Error(Chunk, "length " + std::to_string(Size) + " is not a multiple of 3");
    const size_t Entries = Size / 3;
    if (Entries == 0)
      Error(Chunk, "the palette has no entries");
    else if (Entries > 256)
      Error(Chunk, "the palette has " + std::to_string(Entries) + " entries, more than 256");
    else if (FHeader.Valid && FHeader.ColorType == 3 && Entries > (size_t{1} << FHeader.BitDepth))
      Error(Chunk, "the palette has " + std::to_string(Entries) + " entries, more than bit depth " +
                       std::to_string(FHeader.BitDepth) + " can index (" +
                       std::to_string(1u << FHeader.BitDepth) + ")");
  }

  void CheckTransparency(const TChunk& Chunk) {
    if (!FHeader.Valid)
      return;
    const auto D = Chunk.Data;
    switch (FHeader.ColorType) {
    case 4:
    case 6:
      Error(Chunk, "tRNS is not allowed for color type " + std::to_string(FHeader.ColorType) +
                       " (the image has an alpha channel)");
      return;
    case 0:
      if (CheckLength(Chunk, 2) && LoadBigEndian16(D.data()) > SampleLimit())
        Warning(Chunk, "grey value " + std::to_string(LoadBigEndian16(D.data())) +
                           " exceeds the bit depth");
      return;
    case 2:
      if (CheckLength(Chunk, 6))
        CheckSamples(Chunk, "value", 3);
      return;
    case 3:
      if (FPaletteEntries && D.size() > size_t(*FPaletteEntries))
        Error(Chunk, std::to_string(D.size()) + " entries, more than the palette's " +
                         std::to_string(*FPaletteEntries));
      else if (D.empty())
        Warning(Chunk, "no entries");
      return;
    default:
      return;
    }
  }

  static uint16_t LoadBigEndian16(const uint8_t* P) {
    return static_cast<uint16_t>(P[0] << 8 | P[1]);
  }

  // Count 16-bit samples that must fit the bit depth; a warning names the first that does not.
  void CheckSamples(const TChunk& Chunk, const char* What, int Count) {
    for (int I = 0; I < Count; ++I) {
      const uint16_t Value = LoadBigEndian16(Chunk.Data.data() + 2 * I);
      if (Value > SampleLimit()) {
        Warning(Chunk, std::string(What) + " " + std::to_string(Value) + " exceeds bit depth " +
                           std::to_string(FHeader.BitDepth));
        return;
      }
    }
  }

  void CheckBackground(const TChunk& Chunk) {
    if (!FHeader.Valid)
      return;
    switch (FHeader.ColorType) {
    case 3:
      if (CheckLength(Chunk, 1) && FPaletteEntries && Chunk.Data[0] >= *FPaletteEntries)
        Error(Chunk, "palette index " + std::to_string(Chunk.Data[0]) +
                         " is beyond the palette's " + std::to_string(*FPaletteEntries) +
                         " entries");
      return;
    case 0:
    case 4:
      if (CheckLength(Chunk, 2))
        CheckSamples(Chunk, "grey value", 1);
      return;
    default:
      if (CheckLength(Chunk, 6))
        CheckSamples(Chunk, "value", 3);
      return;
    }
  }

  void CheckSignificantBits(const TChunk& Chunk) {
    if (!FHeader.Valid)
      return;
    static constexpr size_t Lengths[7] = {1, 0, 3, 3, 2, 0, 4};
    if (!CheckLength(Chunk, Lengths[FHeader.ColorType]))
      return;
    const int Maximum = FHeader.ColorType == 3 ? 8 : FHeader.BitDepth;
    for (const uint8_t Bits : Chunk.Data)
      if (Bits == 0 || Bits > Maximum) {
        Error(Chunk, "significant bits " + std::to_string(Bits) + " outside 1 to " +
                         std::to_string(Maximum));
        return;
      }
  }

  void CheckTime(const TChunk& Chunk) {
    if (!CheckLength(Chunk, 7))
      return;
    const uint8_t* P = Chunk.Data.data();
    struct TField {
      const char* Name;
      int Value, Low, High;
    };
    const TField Fields[] = {{"month", P[2], 1, 12},
                             {"day", P[3], 1, 31},
                             {"hour", P[4], 0, 23},
                             {"minute", P[5], 0, 59},
                             {"second", P[6], 0, 60}};
    for (const TField& F : Fields)
      if (F.Value < F.Low || F.Value > F.High)
        Error(Chunk, std::string(F.Name) + " " + std::to_string(F.Value) + " outside " +
                         std::to_string(F.Low) + " to " + std::to_string(F.High));
  }

  void CheckChromaticities(const TChunk& Chunk) {
    if (!CheckLength(Chunk, 32))
      return;
    static constexpr const char* Names[4] = {"white point", "red", "green", "blue"};
    for (int I = 0; I < 4; ++I) {
      const uint32_t X = LoadBigEndian32(Chunk.Data.data() + 8 * I);
      const uint32_t Y = LoadBigEndian32(Chunk.Data.data() + 8 * I + 4);
      const std::string Point = Names[I];
      if (X > 0x7FFFFFFFu || Y > 0x7FFFFFFFu)
        Error(Chunk, Point + " value exceeds 2^31 - 1");
      else if (I == 0 && Y == 0)
        Error(Chunk, "white point y is 0");
      else if (int64_t{X} + Y > 100000)
        Warning(Chunk, Point + " x + y exceeds 1 (" + std::to_string(X) + " + " +
                           std::to_string(Y) + " in units of 0.00001)");
    }
  }

  // Checks the keyword ending at the chunk's first zero byte; returns the offset of the byte
  // after that zero, or none (reported) when the chunk has no zero byte.
  std::optional<size_t> KeywordEnd(const TChunk& Chunk, const char* What) {
    const auto D = Chunk.Data;
    const auto Zero = std::find(D.begin(), D.end(), uint8_t{0});
    const TChunkData Keyword = D.subspan(0, static_cast<size_t>(Zero - D.begin()));
    if (Zero == D.end()) {
      Error(Chunk, std::string("no zero byte ends the ") + What);
      return std::nullopt;
    }
    const std::string Shown = std::string(What) + " \"" + Printable(Keyword) + "\"";
    if (Keyword.empty())
      Error(Chunk, std::string("the ") + What + " is empty");
    else if (Keyword.size() > 79)
      Error(Chunk, Shown + " is " + std::to_string(Keyword.size()) + " bytes long, at most 79");
    else if (Keyword.front() == ' ')
      Error(Chunk, Shown + " starts with a space");
    else if (Keyword.back() == ' ')
      Error(Chunk, Shown + " ends with a space");
    else {
      for (size_t I = 0; I < Keyword.size(); ++I) {
        const uint8_t C = Keyword[I];
        if (C < 0x20 || (C >= 0x7F && C <= 0xA0)) {
          Error(Chunk, Shown + " holds the byte " + HexByte(C) + ", not printable Latin-1");
          break;
        }
        if (C == ' ' && I > 0 && Keyword[I - 1] == ' ') {
          Error(Chunk, Shown + " holds two spaces in a row");
          break;
        }
      }
    }
    return static_cast<size_t>(Zero - D.begin()) + 1;
  }

  // Reports a stream that did not inflate cleanly; What names it ("compressed text"). A stream
  // that inflates beyond Limit is an error, or only a warning when the loader keeps such data
  // as it is (LimitIsWarning). Returns true for a clean stream.
  bool ReportInflate(const TChunk& Chunk, const std::string& What, const TInflateOutcome& Outcome,
                     int64_t Limit, bool LimitIsWarning = false) {
    switch (Outcome.State) {
    case TInflateOutcome::isFailed:
      if (Outcome.ChecksumFailed)
        Error(Chunk, What + ": Adler-32 mismatch: stored " + Hex32(Outcome.StoredAdler) +
                         ", computed " + Hex32(Outcome.ComputedAdler));
      else
        Error(Chunk, What + ": corrupt zlib stream (" + Outcome.Message + ")");
      return false;
    case TInflateOutcome::isRunning:
      Error(Chunk, What + ": the zlib stream is truncated");
      return false;
    case TInflateOutcome::isStopped:
      if (LimitIsWarning)
        Warning(Chunk, What + " inflates to more than " + std::to_string(Limit) +
                           " bytes: it is kept compressed and not shown");
      else
        Error(Chunk, What + " inflates to more than " + std::to_string(Limit) + " bytes");
      return false;
    case TInflateOutcome::isEnded:
      if (Outcome.TrailingInput > 0)
        Warning(Chunk, What + ": " + ByteCount(Outcome.TrailingInput) +
                           " after the end of the zlib stream");
      return true;
    }
    return true;
  }

  bool CheckMethod(const TChunk& Chunk, size_t At) {
    if (At >= Chunk.Data.size()) {
      Error(Chunk, "the compression method is missing");
      return false;
    }
    if (Chunk.Data[At] != 0) {
      Error(Chunk, "compression method " + std::to_string(Chunk.Data[At]) + " is not defined (0)");
      return false;
    }
    return true;
  }

  void CheckProfile(const TChunk& Chunk) {
    const auto Rest = KeywordEnd(Chunk, "profile name");
    if (!Rest || !CheckMethod(Chunk, *Rest))
      return;
    ReportInflate(Chunk, "profile",
                  InflateWhole(Chunk.Data.subspan(*Rest + 1), MaxCheckedProfileSize, nullptr),
                  MaxCheckedProfileSize);
  }

  void CheckCompressedText(const TChunk& Chunk) {
    const auto Rest = KeywordEnd(Chunk, "keyword");
    if (!Rest || !CheckMethod(Chunk, *Rest))
      return;
    ReportInflate(Chunk, "compressed text",
                  InflateWhole(Chunk.Data.subspan(*Rest + 1), MaxInflatedTextSize, nullptr),
                  MaxInflatedTextSize, true);
  }

  void CheckInternationalText(const TChunk& Chunk) {
    const auto D = Chunk.Data;
    const auto Rest = KeywordEnd(Chunk, "keyword");
    if (!Rest)
      return;
    if (D.size() < *Rest + 2) {
      Error(Chunk, "the compression flag and method are missing");
      return;
    }
    const uint8_t Flag = D[*Rest];
    if (Flag > 1) {
      Error(Chunk, "compression flag " + std::to_string(Flag) + " is not defined (0 or 1)");
      return;
    }
    if (Flag == 1 && !CheckMethod(Chunk, *Rest + 1))
      return;
    // Language tag and translated keyword, each ended by a zero byte.
    size_t At = *Rest + 2;
    TChunkData Fields[2];
    for (auto& Field : Fields) {
      const auto Zero = std::find(D.begin() + static_cast<std::ptrdiff_t>(At), D.end(), uint8_t{0});
      if (Zero == D.end()) {
        Error(Chunk, "no zero byte ends the language tag and translated keyword");
        return;
      }
      Field = D.subspan(At, static_cast<size_t>(Zero - D.begin()) - At);
      At = static_cast<size_t>(Zero - D.begin()) + 1;
    }
    if (!IsUtf8(Fields[1]))
      Error(Chunk, "the translated keyword is not UTF-8");
    const auto Text = D.subspan(At);
    if (Flag == 0) {
      if (!IsUtf8(Text))
        Error(Chunk, "the text is not UTF-8");
      return;
    }
    TUtf8Check Inflated;
    const TInflateOutcome Outcome = InflateWhole(Text, MaxInflatedTextSize, &Inflated);
    if (ReportInflate(Chunk, "compressed text", Outcome, MaxInflatedTextSize, true) &&
        !Inflated.Valid())
      Error(Chunk, "the text is not UTF-8");
  }

  void CheckSuggestedPalette(const TChunk& Chunk) {
    const auto Rest = KeywordEnd(Chunk, "palette name");
    if (!Rest)
      return;
    if (*Rest >= Chunk.Data.size()) {
      Error(Chunk, "the sample depth is missing");
      return;
    }
    const uint8_t Depth = Chunk.Data[*Rest];
    if (Depth != 8 && Depth != 16) {
      Error(Chunk, "sample depth " + std::to_string(Depth) + " is not defined (8 or 16)");
      return;
    }
    const size_t EntrySize = Depth == 8 ? 6 : 10;
    const size_t Entries = Chunk.Data.size() - *Rest - 1;
    if (Entries % EntrySize != 0)
      Error(Chunk, std::to_string(Entries) + " bytes of entries, not a multiple of " +
                       std::to_string(EntrySize));
  }

  // --- image data ---------------------------------------------------------------------------

  void CheckImageData() {
    std::vector<const TChunk*> Idats;
    for (const TChunk& Chunk : FChunks)
      if (!Chunk.AfterIend && Chunk.Is("IDAT"))
        Idats.push_back(&Chunk);
    if (Idats.empty())
      return;
    const TChunk& First = *Idats.front();
    if (!FHeader.Valid) {
      // No layout: the stream is still checked, up to the size the document would inflate.
      TInflater Inflater;
      const TChunk* Failed = nullptr;
      for (const TChunk* Chunk : Idats) {
        Chunk->Data.ForEachPiece([&](std::span<const uint8_t> Piece) {
          Inflater.Feed(Piece, [&](const uint8_t*, size_t) {
            return Inflater.Outcome().Inflated <= MaxUnknownImageDataSize;
          });
        });
        if (!Failed && Inflater.Outcome().State == TInflateOutcome::isFailed)
          Failed = Chunk;
      }
      ReportImageStream(Failed ? *Failed : *Idats.back(), Inflater.Outcome(), false);
      return;
    }

    TRowWalker Walker(ImageLayout(FHeader));
    int64_t CompressedSize = 0;
    for (const TChunk* Chunk : Idats)
      CompressedSize += static_cast<int64_t>(Chunk->Data.size());
    if (InflateInOneBuffer(Idats, CompressedSize, Walker)) {
      ReportImageSize(First, Walker);
      return;
    }
    if (InflateQuickly(Idats, Walker)) {
      ReportImageSize(First, Walker);
      return;
    }
    Walker = TRowWalker(ImageLayout(FHeader));

    TInflater Inflater;
    const TChunk* Failed = nullptr;
    for (const TChunk* Chunk : Idats) {
      Chunk->Data.ForEachPiece([&](std::span<const uint8_t> Piece) {
        Inflater.Feed(Piece,
                      [&](const uint8_t* Data, size_t Size) { return Walker.Consume(Data, Size); });
      });
      if (!Failed && Inflater.Outcome().State == TInflateOutcome::isFailed)
        Failed = Chunk;
    }
    const TInflateOutcome& Outcome = Inflater.Outcome();
    ReportImageStream(Failed ? *Failed : *Idats.back(), Outcome, true);
    if (Outcome.State == TInflateOutcome::isEnded || Outcome.State == TInflateOutcome::isStopped)
      ReportImageSize(First, Walker);
    else if (const auto Problem = Walker.FilterProblem())
      Error(First, *Problem);
  }

  // The quick way for the common case: the image data inflates in one call into a buffer of
  // exactly the image's size, with nothing left over. Returns false, having reported nothing,
  // whenever anything else happens; the streaming inflate then finds the exact problem.
  bool InflateInOneBuffer(const std::vector<const TChunk*>& Idats, int64_t CompressedSize,
                          TRowWalker& Walker) {
#ifdef PNGLUMORA_HAVE_LIBDEFLATE
    const int64_t Expected = Walker.Expected();
    const int64_t OneBufferLimit = FOptions.MaxOneBufferImageData;
    if (Expected <= 0 || Expected > OneBufferLimit ||
        Expected > CompressedSize * MaxDeflateExpansion + 1024)
      return false;
    std::vector<uint8_t> Joined;
    std::span<const uint8_t> Input;
    const auto Contiguous = [&] {
      for (size_t I = 1; I < Idats.size(); ++I)
        if (!Idats[I]->Data.empty())
          return false;
      return true;
    };
    const TChunkData& FirstData = Idats.front()->Data;
    const uint8_t* InPlace = FReader.Stable(Idats.front()->Offset + 8, FirstData.size());
    if (Contiguous() && InPlace) {
      Input = {InPlace, FirstData.size()};
    } else {
      // Image data read from the file is held once, within the same bound as the output.
      if (!InPlace && CompressedSize > OneBufferLimit)
        return false;
      Joined.reserve(static_cast<size_t>(CompressedSize));
      for (const TChunk* Chunk : Idats)
        Chunk->Data.ForEachPiece([&](std::span<const uint8_t> Piece) {
          Joined.insert(Joined.end(), Piece.begin(), Piece.end());
        });
      Input = Joined;
    }
    struct TFree {
      void operator()(libdeflate_decompressor* D) const { libdeflate_free_decompressor(D); }
    };
    thread_local std::unique_ptr<libdeflate_decompressor, TFree> Decompressor(
        libdeflate_alloc_decompressor());
    if (!Decompressor)
      return false;
    auto Output = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(Expected));
    size_t Consumed = 0, Made = 0;
    const libdeflate_result Result =
        libdeflate_zlib_decompress_ex(Decompressor.get(), Input.data(), Input.size(), Output.get(),
                                      static_cast<size_t>(Expected), &Consumed, &Made);
    if (Result != LIBDEFLATE_SUCCESS || Consumed != Input.size() ||
        static_cast<int64_t>(Made) != Expected)
      return false;
    Walker.Consume(Output.get(), Made);
    return true;
#else
    (void)Idats;
    (void)CompressedSize;
    (void)Walker;
    return false;
#endif
  }

  // The quick way for image data too large for one buffer: ISA-L's streaming inflate, several
  // times faster than zlib's, through the same 64 KiB window. It serves image data that
  // inflates cleanly to the end of its zlib stream, Adler-32 included, with nothing after it
  // and no more extra data than the walker counts; whenever anything else happens it returns
  // false, having reported nothing, and the caller starts over with zlib, which finds the exact
  // problem.
  bool InflateQuickly(const std::vector<const TChunk*>& Idats, TRowWalker& Walker) {
#ifdef PNGLUMORA_HAVE_ISAL
    auto State = std::make_unique<inflate_state>();
    isal_inflate_init(State.get());
    State->crc_flag = ISAL_ZLIB; // parses the zlib header and checks the Adler-32
    auto Buffer = std::make_unique_for_overwrite<uint8_t[]>(InflateBufferSize);
    bool Ended = false, Clean = true;
    auto Feed = [&](std::span<const uint8_t> Piece) {
      if (!Clean || Piece.empty())
        return;
      if (Ended || Piece.size() > std::numeric_limits<uint32_t>::max()) {
        Clean = false; // data after the stream's end: zlib counts it
        return;
      }
      inflate_state& S = *State;
      S.next_in = const_cast<uint8_t*>(Piece.data());
      S.avail_in = static_cast<uint32_t>(Piece.size());
      for (;;) {
        const uint32_t InBefore = S.avail_in;
        S.next_out = Buffer.get();
        S.avail_out = static_cast<uint32_t>(InflateBufferSize);
        const int Status = isal_inflate(&S);
        const size_t Made = InflateBufferSize - S.avail_out;
        if (Status != ISAL_DECOMP_OK || (Made && !Walker.Consume(Buffer.get(), Made))) {
          Clean = false;
          return;
        }
        if (S.block_state == ISAL_BLOCK_FINISH) {
          // Bytes after the stream may sit in the inflater's buffers, read ahead.
          Ended = true;
          Clean = S.avail_in == 0 && S.read_in_length == 0 && S.tmp_in_size == 0;
          return;
        }
        if (S.avail_out != 0 && S.avail_in == 0)
          return; // wants the next piece
        if (Made == 0 && S.avail_in == InBefore) {
          Clean = false; // no progress
          return;
        }
      }
    };
    for (const TChunk* Chunk : Idats) {
      Chunk->Data.ForEachPiece(Feed);
      if (!Clean)
        return false;
    }
    return Ended;
#else
    (void)Idats;
    (void)Walker;
    return false;
#endif
  }

  void ReportImageStream(const TChunk& Chunk, const TInflateOutcome& Outcome, bool LayoutKnown) {
    if (Outcome.State == TInflateOutcome::isStopped) {
      if (!LayoutKnown)
        Error(Chunk, "image data inflates to more than " + std::to_string(MaxUnknownImageDataSize) +
                         " bytes");
      return; // with a layout, the extra data is reported with the size
    }
    ReportInflate(Chunk, "image data", Outcome, 0);
  }

  void ReportImageSize(const TChunk& First, const TRowWalker& Walker) {
    if (const auto Problem = Walker.FilterProblem())
      Error(First, *Problem);
    if (Walker.Total() < Walker.Expected())
      Error(First, "image data is short: it inflates to " + std::to_string(Walker.Total()) +
                       " bytes, the header asks for " + std::to_string(Walker.Expected()));
    else if (Walker.Total() - Walker.Expected() > MaxCheckedExtraImageData)
      Warning(First, "more than " + std::to_string(MaxCheckedExtraImageData) +
                         " bytes of extra image data after the last row (not inflated further)");
    else if (Walker.Total() > Walker.Expected())
      Warning(First, ByteCount(Walker.Total() - Walker.Expected()) +
                         " of extra image data after the last row");
  }

  TFileReader FReader;
  TPngValidatorOptions FOptions;
  TPngValidation FResult;
  std::vector<TChunk> FChunks;
  THeader FHeader;
  int64_t FHeaderOffset = 8;
  std::optional<int> FPaletteEntries;
  bool FTruncated = false;
  bool FIend = false;
  bool FProfileChecked = false;
};

} // namespace

size_t TPngValidation::ErrorCount() const {
  return static_cast<size_t>(
      std::count_if(Problems.begin(), Problems.end(),
                    [](const TPngProblem& P) { return P.Severity == psError; }));
}

size_t TPngValidation::WarningCount() const {
  return Problems.size() - ErrorCount();
}

TPngValidation ValidatePng(std::span<const uint8_t> File, const TPngValidatorOptions& Options) {
  TMemorySource Source(File);
  return TChecker(Source, Options).Run();
}

TPngValidation ValidatePng(TPngByteSource& Source, const TPngValidatorOptions& Options) {
  return TChecker(Source, Options).Run();
}

const char* SeverityName(TPngProblemSeverity Severity) {
  return Severity == psError ? "error" : "warning";
}

std::string FormatPngProblem(const TPngProblem& Problem) {
  return std::to_string(Problem.Offset) + ": " + SeverityName(Problem.Severity) + ": " +
         Problem.Chunk + ": " + Problem.Message;
}
