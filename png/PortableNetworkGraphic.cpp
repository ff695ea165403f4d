#include "PortableNetworkGraphic.h"
#include "ChunkRules.h"

#include "Adam7.h"
#include "ByteOrder.h"
#include "Crc.h"
#include "Deflate.h"
#include "ExactInflate.h"
#include "PixelGeometry.h"
#include "SegmentedImageData.h"
#include "ZLib.h"
#include "platform/LargeBlocks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace {
// The image-data chunk Chunk is, or null. The data list is open to programs, which may put any
// chunk into it; only image-data chunks hold image data.
TChunkPngImageData* AsImageData(const std::unique_ptr<TCustomChunk>& Chunk) {
  return dynamic_cast<TChunkPngImageData*>(Chunk.get());
}

// The chunks that tell where segments of the image data start.
bool IsSegmentTable(const TChunkName& Name) {
  return Name == SegmentTableChunkName || Name == ChunkNameOf("iDOT");
}

// Removes every segment table from List: new image data makes them point at bytes that are gone.
void DropSegmentTables(TChunkList& List) {
  for (int32_t I = static_cast<int32_t>(List.Count()) - 1; I >= 0; --I)
    if (IsSegmentTable(List.GetChunk(I)->GetChunkName()))
      List.Delete(I);
}

constexpr uint8_t PngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t IendCrc[4] = {0xAE, 0x42, 0x60, 0x82};
constexpr TChunkName FrameDataChunkName = ChunkNameOf("fdAT");
} // namespace

TPortableNetworkGraphic::TPortableNetworkGraphic()
    : FImageHeader(std::make_unique<TChunkPngImageHeader>()),
      FDataChunkList(std::make_unique<TChunkList>(FImageHeader.get())),
      FAdditionalChunkList(std::make_unique<TChunkList>(FImageHeader.get())) {}

TPortableNetworkGraphic::~TPortableNetworkGraphic() {
  // The chunks refer to the header, so they go first.
  FAdditionalChunkList.reset();
  FDataChunkList.reset();
  FPaletteChunk.reset();
  FGammaChunk.reset();
  FTimeChunk.reset();
  FSignificantBits.reset();
  FPhysicalDimensions.reset();
  FChromaChunk.reset();
  FImageHeader.reset();
}

void TPortableNetworkGraphic::Clear() {
  FDataChunkList->Clear();
  FAdditionalChunkList->Clear();
  FImageHeader->ResetToDefault();
  FPaletteChunk.reset();
  FGammaChunk.reset();
  FTimeChunk.reset();
  FSignificantBits.reset();
  FPhysicalDimensions.reset();
  FChromaChunk.reset();
  FSegmented = {};
  FFrameDataInFile.clear();
}

// --- CRC -------------------------------------------------------------------------------------

uint32_t TPortableNetworkGraphic::CalculateChecksum(const void* Buffer, int64_t Count) {
  if (Count <= 0)
    return CalculateCrc({});
  return CalculateCrc({static_cast<const uint8_t*>(Buffer), static_cast<size_t>(Count)});
}

uint32_t TPortableNetworkGraphic::CalculateChecksum(TStream& Stream) {
  if (auto* Mem = dynamic_cast<TMemoryStream*>(&Stream))
    return CalculateChecksum(Mem->Memory(), Mem->DataSize());
  Stream.SetPosition(0);
  uint32_t Crc = 0xFFFFFFFFu;
  uint8_t Block[4096];
  for (;;) {
    const int64_t N = Stream.Read(Block, sizeof(Block));
    if (N <= 0)
      break;
    Crc = UpdateCrcWithTable(Crc, {Block, static_cast<size_t>(N)});
  }
  Stream.SetPosition(0);
  return ~Crc;
}

bool TPortableNetworkGraphic::CheckCRC(TStream& Stream, uint32_t CRC) {
  return CalculateChecksum(Stream) == CRC;
}

// --- CanLoad ---------------------------------------------------------------------------------

bool TPortableNetworkGraphic::CanLoad(TStream& Stream) {
  if (Stream.GetSize() < 4)
    return false;
  uint8_t Magic[4] = {0, 0, 0, 0};
  const int64_t N = Stream.Read(Magic, 4);
  Stream.Seek(-N, TSeekOrigin::soCurrent);
  return N == 4 && std::memcmp(Magic, PngSignature, 4) == 0;
}

bool TPortableNetworkGraphic::CanLoad(const std::string& FileName) {
  TFileStream File(FileName, TFileMode::fmOpenRead);
  return CanLoad(File);
}

void TPortableNetworkGraphic::ReadPngFile(const std::string& FileName, TMemoryStream& Stream) {
  TFileStream File(FileName, TFileMode::fmOpenRead);
  ReadPngStream(File, File.GetSize(), Stream);
}

namespace {
// A source of known size up to this size gets a buffer for all of it at once, which is only
// address space until the reads reach it; a larger one grows in doubling steps, so a small
// image followed by a huge tail never reserves the tail.
constexpr int64_t PlannedReadCapacity = int64_t(64) << 20;
// How far a source of known size is read ahead of what the copy needs: as much as was read
// so far, from 64 KiB to 4 MiB. Few large reads instead of three a chunk; what was read past
// the place the copy stops at is dropped, so it is never more than the copy itself holds
// (at least 64 KiB).
constexpr int64_t MinReadAhead = int64_t(64) << 10;
constexpr int64_t MaxReadAhead = int64_t(4) << 20;
} // namespace

void TPortableNetworkGraphic::ReadPngStream(TStream& Source, int64_t Size, TMemoryStream& Stream) {
  const bool Known = Size >= 0;
  // Used: the bytes of the copy. Stream holds them, and from a source of known size also what
  // was read ahead of them; Left is what Source still holds after that (Known only).
  int64_t Used = 0;
  int64_t Left = Size;
  bool Ended = false;
  Stream.Clear();
  if (Known && Size <= PlannedReadCapacity)
    Stream.Reserve(static_cast<int64_t>(HugePageCapacity(static_cast<size_t>(Size))));
  // Rest: the bytes Source holds past the copy, or -1 while that is unknown.
  auto Rest = [&]() -> int64_t { return Known ? Size - Used : -1; };
  // Appends Count bytes of Source to the copy (fewer when it ends first) and returns where
  // they lie in Stream. A source of unknown size is read in pieces that grow with the copy, so
  // a length field that promises more than the source holds costs no more memory than what it
  // does hold.
  auto Take = [&](int64_t Count) {
    const int64_t At = Used;
    if (Known) {
      Count = std::min(Count, Rest());
      const int64_t Held = Stream.DataSize() - Used;
      if (Count > Held) {
        const int64_t Read = Stream.DataSize();
        const int64_t Ahead = std::clamp(Read, MinReadAhead, MaxReadAhead);
        const int64_t Piece = std::min(Left, std::max(Count - Held, Ahead));
        if (Read + Piece > Stream.Capacity())
          Stream.Reserve(std::min(Size, std::max(Read + Piece, 2 * Stream.Capacity())));
        Stream.SetSize(Read + Piece);
        // A source may hold less than its size said (a file cut short while it is read): only
        // the bytes the copy needs must be there, as when it was read chunk by chunk.
        const int64_t Got = std::max<int64_t>(Source.Read(Stream.Memory() + Read, Piece), 0);
        Stream.SetSize(Read + Got);
        Left -= Got;
        if (Got < Count - Held)
          throw EReadError("Stream read error");
      }
      Used += Count;
      Ended = Used == Size;
      return Stream.Memory() + At;
    }
    int64_t Got = 0;
    while (Got < Count && !Ended) {
      const int64_t Piece = std::min(Count - Got, std::max<int64_t>(int64_t{1} << 16, At + Got));
      Stream.SetSize(At + Got + Piece);
      const int64_t Read = Source.Read(Stream.Memory() + At + Got, Piece);
      Got += Read;
      Ended = Read < Piece;
    }
    Used = At + Got;
    Stream.SetSize(Used);
    return Stream.Memory() + At;
  };
  // Reads past Count bytes of a source of unknown size; true when it held them all.
  auto Skip = [&](int64_t Count) {
    uint8_t Scratch[4096];
    while (Count > 0) {
      const int64_t Piece = std::min<int64_t>(Count, sizeof Scratch);
      if (Source.Read(Scratch, Piece) < Piece)
        return false;
      Count -= Piece;
    }
    return true;
  };
  auto Fits = [&](int64_t Count) { return !Known || Count <= Rest(); };

  // The loader stops at the signature, at a chunk that does not fit, at a CRC that does not
  // match, at IEND or at the end, and decides each by the bytes up to there: the copy stops at
  // the same place.
  const uint8_t* Signature = Take(8);
  if (Used < 8 || std::memcmp(Signature, PngSignature, 8) != 0)
    Ended = true;
  while (!Ended) {
    if (!Fits(4)) {
      Take(Rest()); // the loader reads a length there and fails on it
      break;
    }
    const int64_t LengthAt = Used;
    const uint8_t* LengthField = Take(4);
    if (Used - LengthAt < 4)
      break;
    const int32_t Length = static_cast<int32_t>(LoadBigEndian32(LengthField));
    if (Length < 0 || !Fits(int64_t{Length} + 4))
      break;
    const int64_t NameAt = Used;
    const uint8_t* Name = Take(4);
    if (Used - NameAt < 4)
      break; // the source ends inside the name, and so does the copy
    if (std::memcmp(Name, "IEND", 4) != 0) {
      Take(int64_t{Length} + 4); // data and CRC
      // The loader stops at a chunk whose CRC is missing or does not match: so does the copy.
      const uint8_t* Chunk = Stream.Memory() + NameAt;
      if (Used - NameAt < int64_t{Length} + 8 ||
          CalculateChecksum(Chunk, int64_t{Length} + 4) != LoadBigEndian32(Chunk + 4 + Length))
        break;
      continue;
    }
    // IEND's length is only checked against what follows it, and its CRC read right after its
    // name; a length that fitted the file gets one that fits the copy.
    Take(4);
    // From a source of unknown size the rest of IEND's data is read past (not kept) to learn
    // whether its length fits.
    if (Length > 4 && (Known || (Used - NameAt == 8 && Skip(Length - 4))))
      std::memset(Stream.Memory() + Used - 12, 0, 4);
    break;
  }
  // What was read ahead of the copy goes, and so do the pages past it (the buffer may have
  // been rounded up to whole huge pages, which the reads brought into memory whole).
  Stream.SetSize(Used);
  Stream.SetPosition(0);
  if (Stream.Capacity() > Used)
    DiscardPages(Stream.Memory() + Used, static_cast<size_t>(Stream.Capacity() - Used));
}

// --- Loading ---------------------------------------------------------------------------------

namespace {
// Reads a chunk length; it must be non-negative and the name and data must fit in what
// remains of the stream after the length field.
int32_t ReadChunkLength(TStream& Stream) {
  if (Stream.Remaining() < 4)
    throw EPngError("Not a valid PNG file");
  const int32_t Length = static_cast<int32_t>(ReadSwappedCardinal(Stream));
  if (Length < 0 || int64_t{Length} + 4 > Stream.Remaining())
    throw EPngError("Not a valid PNG file");
  return Length;
}

// Reads the 4 CRC bytes; fewer than 4 remaining bytes count as a CRC error.
uint32_t ReadChunkCrc(TStream& Stream) {
  uint8_t B[4];
  if (Stream.Read(B, 4) != 4)
    throw EPngError("CRC Error");
  return LoadBigEndian32(B);
}

// The name and data of the chunk whose name the loader just read from a stream that is not
// held in memory, as a stream of their own: each byte is read from the source once, as the
// chunk's reader asks for it, and goes into the CRC on its way, so a chunk costs the one copy
// its reader keeps. The reader sees the position after the name and the end of the data as
// the end of the stream, as in a stream of the chunk alone.
class TChunkInput final : public TStream {
public:
  TChunkInput(TStream& Source, const TChunkName& Name, uint32_t Length)
      : FSource(Source), FSize(int64_t{Length} + 4) {
    FCrc = ContinueCrc(0, {reinterpret_cast<const uint8_t*>(Name.data()), 4});
  }

  int64_t Read(void* Buffer, int64_t Count) override {
    auto* Out = static_cast<uint8_t*>(Buffer);
    int64_t Done = 0;
    Count = std::min(Count, FSize - FPosition);
    while (Done < Count) {
      if (FBufferAt == FBufferEnd) {
        // Small reads (a keyword byte by byte) are served from a read-ahead buffer; large ones
        // go straight to the caller's memory.
        if (Count - Done >= static_cast<int64_t>(sizeof FBuffer)) {
          const int64_t Wanted = Count - Done;
          const int64_t Got = TakeFromSource(Out + Done, Wanted);
          Done += Got;
          if (Got < Wanted)
            break;
          continue;
        }
        FBufferAt = 0;
        FBufferEnd = static_cast<size_t>(
            TakeFromSource(FBuffer, std::min<int64_t>(sizeof FBuffer, FSize - FRead)));
        if (FBufferEnd == 0)
          break;
      }
      const size_t Piece = std::min(FBufferEnd - FBufferAt, static_cast<size_t>(Count - Done));
      std::memcpy(Out + Done, FBuffer + FBufferAt, Piece);
      FBufferAt += Piece;
      Done += static_cast<int64_t>(Piece);
    }
    FPosition += Done;
    return Done;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const int64_t Base = Origin == TSeekOrigin::soBeginning ? 0
                         : Origin == TSeekOrigin::soEnd     ? FSize
                                                            : FPosition;
    if (Base + Offset != FPosition)
      throw EReadError("Stream read error"); // chunk readers read forward only
    return FPosition;
  }
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t) override { throw EWriteError("Stream write error"); }

  // Reads what the chunk's reader left of the data and returns the CRC of name and data.
  uint32_t Finish() {
    uint8_t Scratch[4096];
    while (Remaining() > 0)
      if (Read(Scratch, std::min<int64_t>(Remaining(), sizeof Scratch)) <= 0)
        throw EReadError("Stream read error");
    return FCrc;
  }

private:
  int64_t TakeFromSource(uint8_t* Into, int64_t Count) {
    const int64_t Got = std::max<int64_t>(FSource.Read(Into, Count), 0);
    FCrc = ContinueCrc(FCrc, {Into, static_cast<size_t>(Got)});
    FRead += Got;
    return Got;
  }

  TStream& FSource;
  int64_t FSize;
  int64_t FPosition = 4; // after the name
  int64_t FRead = 4;     // bytes taken from the source (the name was read before)
  uint32_t FCrc = 0;
  uint8_t FBuffer[16384];
  size_t FBufferAt = 0, FBufferEnd = 0;
};

// Reads the chunk whose length and name were just read from Stream: Parse gets a stream of its
// name and data positioned at the data, then the CRC is checked, so the chunk's own error
// comes before a CRC error. A memory stream is read in place (Parse sees a stream over the
// bytes Stream holds, with no copy); any other stream through TChunkInput. Either way the
// bytes are read once and the only copy is what the chunk keeps.
template <class TParse>
void ReadCheckedChunk(TStream& Stream, const TChunkName& Name, int32_t Length, TParse&& Parse) {
  uint32_t Computed = 0;
  if (auto* Memory = dynamic_cast<TMemoryStream*>(&Stream)) {
    uint8_t* Start = Memory->Memory() + Memory->GetPosition() - 4;
    const size_t Size = size_t(static_cast<uint32_t>(Length)) + 4;
    {
      TMemoryStream View;
      // An owner that owns nothing: the bytes stay Stream's.
      View.AttachBlock(std::shared_ptr<void>(std::shared_ptr<void>(), Start), {Start, Size});
      View.SetSize(static_cast<int64_t>(Size));
      View.SetPosition(4);
      Parse(static_cast<TStream&>(View));
    }
    Memory->Seek(Length, TSeekOrigin::soCurrent);
    Computed = CalculateCrc({Start, Size});
  } else {
    TChunkInput Input(Stream, Name, static_cast<uint32_t>(Length));
    Parse(static_cast<TStream&>(Input));
    Computed = Input.Finish();
  }
  if (Computed != ReadChunkCrc(Stream))
    throw EPngError("CRC Error");
}

template <class T>
void ReadSlotChunk(std::unique_ptr<T>& Slot, const char* TwiceMessage, TChunkPngImageHeader* Header,
                   TStream& Work, uint32_t Length) {
  if (Slot)
    throw EPngError(TwiceMessage);
  // Stored before it is parsed: a chunk whose parsing fails stays in its slot.
  Slot = std::make_unique<T>(Header);
  Slot->ReadFromStream(Work, Length);
}
} // namespace

// The data of a run of IDAT chunks in a file held in memory is loaded into one block, chunk
// after chunk: inflating needs it in one piece, which then costs no second copy, and one large
// block placed for huge pages takes far fewer page faults than many small buffers.
class TPortableNetworkGraphic::TImageDataBlock {
public:
  // Prefault: the whole block, rounded up to whole huge pages, is brought into memory when it
  // is planned (the fastest copy); otherwise it is the data's size and its pages come as the
  // copy reaches them.
  explicit TImageDataBlock(bool Prefault) : FPrefault(Prefault) {}
  ~TImageDataBlock() { GiveBackSpare(); }
  TImageDataBlock(const TImageDataBlock&) = delete;
  TImageDataBlock& operator=(const TImageDataBlock&) = delete;

  // Gives Data the next range of the block for a chunk of Length bytes starting at ChunkStart
  // (its length field) in Source. A chunk past the run planned last plans the run starting
  // with it: the complete IDAT chunks that follow one another from there, so each byte of the
  // file is scanned once. Leaves Data alone when the block has no room or could not be had.
  void Attach(const TMemoryStream& Source, int64_t ChunkStart, uint32_t Length,
              TMemoryStream& Data) {
    if (ChunkStart >= FPlanEnd)
      Plan(Source, ChunkStart);
    if (Length == 0 || Length > FLeft)
      return;
    Data.AttachBlock(FOwner, {FNext, Length});
    FNext += Length;
    FLeft -= Length;
  }

private:
  // The block is rounded up to whole huge pages, so that the copy into it runs at the speed of
  // huge pages; the last one is then in memory whole, up to 2 MB beside data that may be much
  // smaller. Once the copy is done (the next run is planned, or the load ends), the pages past
  // the data are given back: no chunk's stream reaches into them.
  void GiveBackSpare() {
    if (FSpare > 0)
      DiscardPages(FDataEnd, FSpare);
    FSpare = 0;
  }

  void Plan(const TMemoryStream& Source, int64_t ChunkStart) {
    GiveBackSpare();
    FOwner.reset();
    FNext = nullptr;
    FLeft = 0;
    const std::span<const uint8_t> Bytes = Source.Bytes();
    size_t Pos = static_cast<size_t>(ChunkStart);
    size_t Total = 0;
    while (Pos <= Bytes.size() && Bytes.size() - Pos >= 12) {
      const uint8_t* Chunk = Bytes.data() + Pos;
      const uint32_t Length = LoadBigEndian32(Chunk);
      if (Length > MaxChunkLength || std::memcmp(Chunk + 4, "IDAT", 4) != 0 ||
          Length > Bytes.size() - Pos - 12)
        break;
      Total += Length;
      Pos += size_t{Length} + 12;
    }
    FPlanEnd = static_cast<int64_t>(Pos);
    if (Total == 0)
      return;
    // Without the prefault the pages come one at a time: a last huge page would bring up to
    // 2 MB into memory at its first byte.
    const size_t Capacity = FPrefault ? HugePageCapacity(Total) : Total;
    void* Block = AllocateLargeBlock(Capacity);
    if (!Block)
      return; // each chunk then gets a buffer of its own
    if (FPrefault)
      PrefaultBlock(Block, Total); // every byte of it is written right away
    FOwner = std::shared_ptr<void>(Block, std::free);
    FNext = static_cast<uint8_t*>(Block);
    FLeft = Total;
    FDataEnd = FNext + Total;
    FSpare = Capacity - Total;
  }

  const bool FPrefault;
  std::shared_ptr<void> FOwner;
  uint8_t* FNext = nullptr;
  size_t FLeft = 0;
  uint8_t* FDataEnd = nullptr; // where the data planned for the block ends
  size_t FSpare = 0;           // the bytes of the block past it
  int64_t FPlanEnd = -1;
};

void TPortableNetworkGraphic::ReadImageDataChunk(TStream& Stream, uint32_t ChunkSize) {
  ReadImageDataChunk(Stream, ChunkSize, nullptr);
}

void TPortableNetworkGraphic::ReadImageDataChunk(TStream& Stream, uint32_t ChunkSize,
                                                 TImageDataBlock* Block) {
  auto Chunk = std::make_unique<TChunkPngImageData>(FImageHeader.get());
  if (Block) // the stream is then the file in memory, at the chunk's data
    Block->Attach(static_cast<TMemoryStream&>(Stream), Stream.GetPosition() - 8, ChunkSize,
                  Chunk->Data());
  Chunk->ReadFromStream(Stream, ChunkSize);
  FDataChunkList->Add(std::move(Chunk));
}

void TPortableNetworkGraphic::ReadUnknownChunk(TStream& Stream, const TChunkName& ChunkName,
                                               uint32_t ChunkSize) {
  auto Chunk = std::make_unique<TChunkPngUnknown>(ChunkName);
  Chunk->ReadFromStream(Stream, ChunkSize);
  FAdditionalChunkList->Add(std::move(Chunk));
}

bool TPortableNetworkGraphic::HoldsStream(const TStream& Stream) const {
  for (const auto& Chunk : *FDataChunkList)
    if (const auto* ImageData = dynamic_cast<const TChunkPngImageData*>(Chunk.get());
        ImageData && &ImageData->Data() == &Stream)
      return true;
  for (const auto& Chunk : *FAdditionalChunkList)
    if (const auto* Unknown = dynamic_cast<const TChunkPngUnknown*>(Chunk.get());
        Unknown && &Unknown->DataStream() == &Stream)
      return true;
  return false;
}

void TPortableNetworkGraphic::LoadFromStream(TStream& Stream) {
  if (HoldsStream(Stream)) {
    // Clear would free the stream while it is read.
    auto& Own = static_cast<TMemoryStream&>(Stream);
    TMemoryStream Copy;
    Copy.WriteBuffer(Own.Bytes());
    Copy.SetPosition(Own.GetPosition());
    TPortableNetworkGraphic::LoadFromStream(Copy);
    return;
  }
  Clear();
  if (Stream.GetSize() < 8)
    throw EPngError("Not a valid PNG file");

  uint8_t Magic[4];
  if (Stream.Read(Magic, 4) != 4 || std::memcmp(Magic, PngSignature, 4) != 0)
    throw EPngError("Not a valid PNG file");
  if (Stream.Read(Magic, 4) != 4 || std::memcmp(Magic, PngSignature + 4, 4) != 0)
    throw EPngError("Not a valid PNG file");

  // A load giving its stream back lets the pages before the chunk at hand go, a few hundred
  // kilobytes at a time (no chunk keeps a view of the stream's bytes once it is read), and
  // the image data's block takes memory only as the copy reaches it.
  auto* GivingBack = FGivingBackSource == &Stream ? static_cast<TMemoryStream*>(&Stream) : nullptr;
  TImageDataBlock ImageDataBlock(GivingBack == nullptr);
  TInflateBudget InflateBudget;
  TChunkName Name;
  int64_t GivenBack = 0;
  constexpr int64_t GiveBackStep = int64_t(256) << 10;
  auto GiveBackRead = [&] {
    const int64_t Position = Stream.GetPosition();
    if (!GivingBack || Position - GivenBack < GiveBackStep)
      return;
    uint8_t* const Memory = GivingBack->Memory();
    DiscardPages(Memory + GivenBack, static_cast<size_t>(Position - GivenBack));
    // The page Position lies in goes with the next step.
    GivenBack = Position - static_cast<int64_t>(reinterpret_cast<uintptr_t>(Memory + Position) &
                                                uintptr_t(4095));
  };

  // The first chunk must be the header.
  int32_t Length = ReadChunkLength(Stream);
  Stream.Read(Name.data(), 4);
  if (Name != TChunkPngImageHeader::ClassChunkName)
    throw EPngError("Not a valid PNG file");
  ReadCheckedChunk(Stream, Name, Length, [&](TStream& Data) {
    FImageHeader->ReadFromStream(Data, static_cast<uint32_t>(Length));
  });

  // Where the chunks read next stand: before PLTE, before the first IDAT, or after it.
  TChunkPlace Place = cpBeforePalette;

  while (Stream.GetPosition() < Stream.GetSize()) {
    GiveBackRead();
    Length = ReadChunkLength(Stream);
    Stream.Read(Name.data(), 4);

    if (Name == ChunkNameOf("IEND")) {
      uint8_t Crc[4];
      if (Stream.Read(Crc, 4) == 4 && std::memcmp(Crc, IendCrc, 4) == 0)
        return; // whatever follows is ignored
      throw EPngError("CRC Error");
    }

    // An fdAT chunk whose data stays in the file: its bytes are checksummed where they lie,
    // and the chunk gets its size and sequence number. One whose CRC fails gets its bytes, as
    // any chunk read before a failure keeps them.
    if (FLeavingFrameData && GivingBack && Name == FrameDataChunkName && Length >= 4) {
      const int64_t ChunkStart = Stream.GetPosition() - 8;
      const uint8_t* NameAndData = GivingBack->Memory() + ChunkStart + 4;
      Stream.Seek(Length, TSeekOrigin::soCurrent);
      // A CRC cut off by the end of the file counts as wrong.
      const bool Intact = Stream.Remaining() >= 4 &&
                          CalculateCrc({NameAndData, size_t(Length) + 4}) == ReadChunkCrc(Stream);
      auto Chunk = std::make_unique<TChunkPngUnknown>(Name);
      TMemoryStream& Data = Chunk->DataStream();
      Data.SetSize(Length);
      if (Intact) {
        // The buffer may be memory used before: its whole pages past the sequence number go
        // back to the system, so the bytes left in the file take no memory until read. It
        // takes small pages: writing the sequence number would bring in a whole huge page,
        // and the inflater gives the data back page by page.
        AdviseSmallPages(Data.Memory(), size_t(Length));
        DiscardPages(Data.Memory() + 4, size_t(Length) - 4);
        std::memcpy(Data.Memory(), NameAndData + 4, 4);
      } else {
        std::memcpy(Data.Memory(), NameAndData + 4, size_t(Length));
      }
      Data.SetPosition(Length);
      Chunk->SetPlace(Place);
      if (Intact)
        FFrameDataInFile.emplace_back(Chunk.get(), ChunkStart);
      FAdditionalChunkList->Add(std::move(Chunk));
      if (!Intact)
        throw EPngError("CRC Error");
      continue;
    }

    // Image data held in a memory stream goes straight into its chunk, the one copy it
    // needs, and is checksummed where it lies: most of a file is IDAT data.
    if (Name == TChunkPngImageData::ClassChunkName) {
      Place = cpAfterImageData;
      if (auto* Memory = dynamic_cast<TMemoryStream*>(&Stream)) {
        const uint8_t* NameAndData = Memory->Memory() + Memory->GetPosition() - 4;
        ReadImageDataChunk(Stream, static_cast<uint32_t>(Length), &ImageDataBlock);
        if (CalculateChecksum(NameAndData, int64_t{Length} + 4) != ReadChunkCrc(Stream))
          throw EPngError("CRC Error");
        continue;
      }
    }

    const uint32_t Size = static_cast<uint32_t>(Length);
    TChunkPngImageHeader* Header = FImageHeader.get();
    ReadCheckedChunk(Stream, Name, Length, [&](TStream& Work) {
      if (Name == TChunkPngImageHeader::ClassChunkName)
        throw EPngError("Not a valid PNG file");
      else if (Name == TChunkPngImageData::ClassChunkName)
        ReadImageDataChunk(Work, Size);
      else if (Name == TChunkPngGamma::ClassChunkName)
        ReadSlotChunk(FGammaChunk, "Gamma chunk defined twice!", Header, Work, Size);
      else if (Name == TChunkPngPrimaryChromaticities::ClassChunkName)
        ReadSlotChunk(FChromaChunk, "Primary chromaticities chunk defined twice!", Header, Work,
                      Size);
      else if (Name == TChunkPngTime::ClassChunkName)
        ReadSlotChunk(FTimeChunk, "Time chunk appears twice!", Header, Work, Size);
      else if (Name == TChunkPngSignificantBits::ClassChunkName)
        ReadSlotChunk(FSignificantBits, "Several significant bits chunks found", Header, Work,
                      Size);
      else if (Name == TChunkPngPhysicalPixelDimensions::ClassChunkName)
        ReadSlotChunk(FPhysicalDimensions, "Several physical pixel dimenson chunks found", Header,
                      Work, Size);
      else if (Name == TChunkPngPalette::ClassChunkName) {
        ReadSlotChunk(FPaletteChunk, "Palette chunk defined twice!", Header, Work, Size);
        if (Place == cpBeforePalette)
          Place = cpBeforeImageData;
      } else if (const auto* ChunkClass = FindPngChunkByChunkName(Name)) {
        auto Chunk = ChunkClass->Create(Header);
        // Texts inflate within the document's budget (and keep the file's bytes beyond it).
        auto* Text = dynamic_cast<TCustomChunkPngText*>(Chunk.get());
        if (Text)
          Text->SetInflateBudget(&InflateBudget);
        Chunk->ReadFromStream(Work, Size);
        if (Text)
          Text->SetInflateBudget(nullptr);
        Chunk->SetPlace(Place);
        FAdditionalChunkList->Add(std::move(Chunk));
      } else {
        // A first byte with the top bit set is no letter: no valid chunk name has it.
        if (static_cast<uint8_t>(Name[0]) & 0x80u)
          throw EPngError("Unknown chunk is marked as ancillary");
        ReadUnknownChunk(Work, Name, Size);
        FAdditionalChunkList->GetChunk(static_cast<int32_t>(FAdditionalChunkList->Count() - 1))
            ->SetPlace(Place);
      }
    });
  }
}

void TPortableNetworkGraphic::LoadFromStreamGivingBack(TMemoryStream& Stream) {
  struct TScope {
    const TMemoryStream*& Source;
    ~TScope() { Source = nullptr; }
  } Scope{FGivingBackSource};
  FGivingBackSource = &Stream;
  LoadFromStream(Stream);
}

void TPortableNetworkGraphic::LoadFromStreamLeavingFrameData(TMemoryStream& Stream) {
  struct TScope {
    bool& Leaving;
    ~TScope() { Leaving = false; }
  } Scope{FLeavingFrameData};
  FLeavingFrameData = true;
  LoadFromStreamGivingBack(Stream);
}

bool TPortableNetworkGraphic::FrameDataLeftInFile(const TCustomChunk& Chunk) const {
  return std::any_of(FFrameDataInFile.begin(), FFrameDataInFile.end(),
                     [&](const auto& Entry) { return Entry.first == &Chunk; });
}

void TPortableNetworkGraphic::ReadFrameDataLeftInFile(const TCustomChunk& Chunk, TStream& File) {
  const auto Entry = std::find_if(FFrameDataInFile.begin(), FFrameDataInFile.end(),
                                  [&](const auto& Item) { return Item.first == &Chunk; });
  if (Entry == FFrameDataInFile.end())
    return;
  TMemoryStream& Data = Entry->first->DataStream();
  const int64_t Length = Data.DataSize();
  // The chunk as it stands in the file now: its length field, its name, its data and its CRC.
  uint8_t Head[8];
  File.SetPosition(Entry->second);
  File.ReadBuffer(Head, sizeof Head);
  if (LoadBigEndian32(Head) != static_cast<uint32_t>(Length) ||
      std::memcmp(Head + 4, FrameDataChunkName.data(), 4) != 0)
    throw EPngError("CRC Error");
  File.ReadBuffer(Data.Memory(), Length);
  uint8_t Crc[4];
  File.ReadBuffer(Crc, sizeof Crc);
  const uint32_t Computed =
      ContinueCrc(CalculateCrc({Head + 4, 4}), {Data.Memory(), static_cast<size_t>(Length)});
  if (Computed != LoadBigEndian32(Crc))
    throw EPngError("CRC Error");
  FFrameDataInFile.erase(Entry);
}

void TPortableNetworkGraphic::LoadFromFile(const std::string& FileName) {
  TFileStream File(FileName, TFileMode::fmOpenRead);
  LoadFromStream(File);
}

// --- Saving ----------------------------------------------------------------------------------

void TPortableNetworkGraphic::WriteChunk(TStream& Stream, TMemoryStream& Work,
                                         TCustomChunk& Chunk) {
  const TChunkName Name = Chunk.GetChunkName();
  // A chunk that holds its payload as it is written (image data, an unknown chunk) is written
  // from where it lies, with no copy: most of a file's bytes are in such chunks.
  TMemoryStream* Payload = nullptr;
  if (auto* ImageData = dynamic_cast<TChunkPngImageData*>(&Chunk))
    Payload = &ImageData->Data();
  else if (auto* Unknown = dynamic_cast<TChunkPngUnknown*>(&Chunk))
    Payload = &Unknown->DataStream();
  if (Payload) {
    const std::span<const uint8_t> Bytes = Payload->Bytes();
    const std::span<const uint8_t> NameBytes(reinterpret_cast<const uint8_t*>(Name.data()), 4);
    WriteSwappedCardinal(Stream, static_cast<uint32_t>(Bytes.size()));
    Stream.WriteBuffer(Name.data(), 4);
    Stream.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    const uint32_t NameCrc = CalculateCrc(NameBytes);
    WriteSwappedCardinal(Stream, Bytes.empty() ? NameCrc : ContinueCrc(NameCrc, Bytes));
    Payload->SetPosition(Payload->DataSize());
    return;
  }
  Work.SetSize(0);
  Work.SetPosition(0);
  WriteSwappedCardinal(Stream, Chunk.GetChunkSize());
  Work.WriteBuffer(Name.data(), 4);
  Chunk.WriteToStream(Work);
  Work.SetPosition(0);
  Stream.WriteBuffer(Work.Memory(), Work.DataSize());
  WriteSwappedCardinal(Stream, CalculateChecksum(Work));
}

namespace {
// The stretches of a saved file that hold chunks of the additional list, in file order.
enum TSavedStretch : uint8_t {
  ssAfterHeader,     // right after IHDR, before the named slots
  ssBeforePalette,   // after the named slots, before PLTE
  ssBeforeImageData, // after PLTE, before the image data
  ssAfterImageData,  // after the image data
  ssBeforeEnd,       // right before IEND
};

// The stretch a chunk of the additional list is saved in, as the chunk rules place its kind.
// A kind the rules tie to a stretch always goes there; a kind free to stand elsewhere goes
// where it was loaded from, and one a program added goes after the palette, before the image
// data.
TSavedStretch SavedPlace(const TCustomChunk& Chunk) {
  const TChunkPlace Loaded = Chunk.GetPlace();
  const auto AsLoaded = [&] {
    switch (Loaded) {
    case cpBeforePalette:
      return ssBeforePalette;
    case cpAfterImageData:
      return ssAfterImageData;
    case cpBeforeImageData:
    case cpUnplaced:
      break;
    }
    return ssBeforeImageData;
  };
  const TChunkRule* Rule = FindChunkRule(Chunk.GetChunkName());
  if (!Rule)
    return AsLoaded();
  switch (Rule->Placement) {
  case TChunkPlacement::BeforePlteAndIdat:
    return ssBeforePalette;
  case TChunkPlacement::AfterPlteBeforeIdat:
    return ssBeforeImageData;
  case TChunkPlacement::BeforeIdat:
    return Loaded == cpBeforePalette ? ssBeforePalette : ssBeforeImageData;
  case TChunkPlacement::AfterIdat:
    return ssAfterImageData;
  case TChunkPlacement::Signature:
    return Loaded == cpAfterImageData ? ssBeforeEnd : ssAfterHeader;
  case TChunkPlacement::First:
  case TChunkPlacement::ImageDataRun:
  case TChunkPlacement::Anywhere:
  case TChunkPlacement::Last:
    break;
  }
  return AsLoaded();
}

// The stretch of every chunk of List, in list order. Signature chunks a program added open
// and close the file in pairs: the first half of them goes right after the header, the
// second half right before the end.
std::vector<TSavedStretch> SavedPlaces(const TChunkList& List) {
  std::vector<TSavedStretch> Places;
  Places.reserve(List.Count());
  std::vector<size_t> AddedSignatures;
  for (const auto& Chunk : List) {
    const TChunkRule* Rule = FindChunkRule(Chunk->GetChunkName());
    if (Rule && Rule->Placement == TChunkPlacement::Signature && Chunk->GetPlace() == cpUnplaced)
      AddedSignatures.push_back(Places.size());
    Places.push_back(SavedPlace(*Chunk));
  }
  for (size_t I = AddedSignatures.size() / 2; I < AddedSignatures.size(); ++I)
    Places[AddedSignatures[I]] = ssBeforeEnd;
  return Places;
}
} // namespace

void TPortableNetworkGraphic::SaveToStream(TStream& Stream) {
  // A PNG image has at least one row of at least one pixel: a header of zero width or height
  // (an empty bitmap encoded, a file that had one) would make a file no decoder reads.
  if (FImageHeader && (FImageHeader->GetWidth() < 1 || FImageHeader->GetHeight() < 1))
    throw EPngError("Image width and height must be at least 1");
  // Image data stored otherwise than in the segments asked for is cut first.
  if (SegmentsApply() && !SegmentedDataCurrent() &&
      std::any_of(FDataChunkList->begin(), FDataChunkList->end(),
                  [](const auto& Chunk) { return AsImageData(Chunk) != nullptr; }))
    SegmentImageData();
  Stream.WriteBuffer(PngSignature, 8);
  TMemoryStream Work;
  auto Write = [&](TCustomChunk* Chunk) {
    if (Chunk)
      WriteChunk(Stream, Work, *Chunk);
  };
  // The chunks of the additional list saved in the stretch Wanted accepts, in list order.
  const std::vector<TSavedStretch> Places = SavedPlaces(*FAdditionalChunkList);
  auto WriteAdditional = [&](auto&& Wanted) {
    size_t I = 0;
    for (const auto& Chunk : *FAdditionalChunkList)
      if (Wanted(Places[I++]))
        WriteChunk(Stream, Work, *Chunk);
  };

  Write(FImageHeader.get());
  WriteAdditional([](TSavedStretch Place) { return Place == ssAfterHeader; });
  // The named slots right after the header; the palette after the chunks that must precede it.
  Write(FPhysicalDimensions.get());
  Write(FSignificantBits.get());
  Write(FGammaChunk.get());
  Write(FChromaChunk.get());
  Write(FTimeChunk.get());
  if (FPaletteChunk) {
    WriteAdditional([](TSavedStretch Place) { return Place == ssBeforePalette; });
    Write(FPaletteChunk.get());
    WriteAdditional([](TSavedStretch Place) { return Place == ssBeforeImageData; });
  } else {
    // Without a palette both stretches are one: its chunks keep their order.
    WriteAdditional(
        [](TSavedStretch Place) { return Place == ssBeforePalette || Place == ssBeforeImageData; });
  }
  for (const auto& Chunk : *FDataChunkList)
    WriteChunk(Stream, Work, *Chunk);
  WriteAdditional([](TSavedStretch Place) { return Place == ssAfterImageData; });
  WriteAdditional([](TSavedStretch Place) { return Place == ssBeforeEnd; });

  const uint8_t Iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  Stream.WriteBuffer(Iend, 12);
}

void TPortableNetworkGraphic::SaveToFile(const std::string& FileName) {
  SaveFileSafely(FileName, [this](TStream& File) { SaveToStream(File); });
}

// --- Image data ------------------------------------------------------------------------------

void TPortableNetworkGraphic::CopyImageData(TStream& Stream) {
  for (const auto& Chunk : *FDataChunkList) {
    if (TChunkPngImageData* ImageData = AsImageData(Chunk)) {
      auto& Data = ImageData->Data();
      Data.SetPosition(0);
      Stream.CopyFrom(Data, Data.DataSize());
    }
  }
}

std::vector<std::span<const uint8_t>> TPortableNetworkGraphic::ImageDataPieces() const {
  std::vector<std::span<const uint8_t>> Pieces;
  Pieces.reserve(FDataChunkList->Count());
  for (const auto& Chunk : *FDataChunkList) {
    const TChunkPngImageData* ImageData = AsImageData(Chunk);
    if (!ImageData)
      continue;
    const std::span<const uint8_t> Data = ImageData->Data().Bytes();
    if (Data.empty())
      continue;
    // Chunks loaded end to end into one block give one piece: the inflater then never stops
    // at a chunk border, which costs it a little on files of many small chunks.
    if (!Pieces.empty() && Pieces.back().data() + Pieces.back().size() == Data.data())
      Pieces.back() = {Pieces.back().data(), Pieces.back().size() + Data.size()};
    else
      Pieces.push_back(Data);
  }
  return Pieces;
}

void TPortableNetworkGraphic::StoreImageData(TStream& Stream) {
  // A PNG chunk holds at most 2^31 - 1 bytes: larger image data takes several IDAT chunks.
  // They are made apart and take the old chunks' place only when all of them are there.
  std::vector<std::unique_ptr<TChunkPngImageData>> Chunks;
  for (int64_t Rest = Stream.Remaining(); Rest > 0;) {
    const int64_t Part = std::min(Rest, FMaxImageDataChunkSize);
    auto Chunk = std::make_unique<TChunkPngImageData>(FImageHeader.get());
    Chunk->Data().Reserve(Part);
    Chunk->Data().CopyFrom(Stream, Part);
    Chunks.push_back(std::move(Chunk));
    Rest -= Part;
  }
  FDataChunkList->Clear();
  for (auto& Chunk : Chunks)
    FDataChunkList->Add(std::move(Chunk));
  DropSegmentTables(*FAdditionalChunkList);
  FSegmented = {};
}

// --- Segmented image data --------------------------------------------------------------------

void TPortableNetworkGraphic::CheckSegmentable(TInterlaceMethod Interlace, int32_t Count) const {
  if (Interlace != imNone)
    throw EPngError("Segmented image data needs a non-interlaced image");
  SegmentStrips(FImageHeader->GetHeight(), Count); // raises for a count not below the height
}

void TPortableNetworkGraphic::DeflateSegmented(std::span<uint8_t> Rows, bool IndexRows,
                                               TDeflatedSegments& Segments) {
  const int32_t BytesPerRow = FImageHeader->BytesPerRow();
  const std::vector<TSegmentStrip> Strips = SegmentStrips(FImageHeader->GetHeight(), FSegmentCount);
  if (static_cast<int64_t>(Rows.size()) < ImageDataSize())
    throw EPngError("Data not complete");
  FilterSegmentFirstRows(Rows, BytesPerRow, FImageHeader->PixelByteSize(), Strips);
  Segments.Offsets =
      DeflateSegments(Rows, SegmentStarts(Strips, BytesPerRow), Segments.Stream, FCompressionLevel,
                      IndexRows ? TDeflateInput::IndexRows : TDeflateInput::Any);
}

void TPortableNetworkGraphic::StoreSegments(const TDeflatedSegments& Segments) {
  // Made apart, as StoreImageData makes its chunks: the old ones go only when all are there.
  const TSegmentedChunks Laid =
      LaySegmentChunks(Segments.Stream.Bytes(), Segments.Offsets, FMaxImageDataChunkSize);
  std::vector<std::unique_ptr<TChunkPngImageData>> Chunks;
  for (const std::span<const uint8_t> Payload : Laid.Chunks) {
    auto Chunk = std::make_unique<TChunkPngImageData>(FImageHeader.get());
    Chunk->Data().Reserve(static_cast<int64_t>(Payload.size()));
    Chunk->Data().WriteBuffer(Payload);
    Chunks.push_back(std::move(Chunk));
  }
  auto Table = std::make_unique<TChunkPngUnknown>(SegmentTableChunkName);
  Table->DataStream().WriteBuffer(Laid.Table);
  TSegmentedRecord Record;
  Record.Count = FSegmentCount;
  Record.Table = Table.get();
  Record.Data.reserve(Chunks.size());
  for (const auto& Chunk : Chunks)
    Record.Data.emplace_back(Chunk.get(), Chunk->GetChunkSize());

  FDataChunkList->Clear();
  for (auto& Chunk : Chunks)
    FDataChunkList->Add(std::move(Chunk));
  DropSegmentTables(*FAdditionalChunkList);
  FAdditionalChunkList->Add(std::move(Table));
  FSegmented = std::move(Record);
}

void TPortableNetworkGraphic::StoreSegmentedImageData(std::span<uint8_t> Rows, bool IndexRows) {
  CheckSegmentable(FImageHeader->GetInterlaceMethod(), FSegmentCount);
  TDeflatedSegments Segments;
  DeflateSegmented(Rows, IndexRows, Segments);
  StoreSegments(Segments);
}

bool TPortableNetworkGraphic::SegmentedDataCurrent() const {
  if (!FSegmented.Table || FSegmented.Count != FSegmentCount ||
      FDataChunkList->Count() != FSegmented.Data.size())
    return false;
  uint32_t I = 0;
  for (const auto& [Chunk, Size] : FSegmented.Data) {
    const TCustomChunk* Held = FDataChunkList->GetChunk(static_cast<int32_t>(I++));
    if (Held != Chunk || Held->GetChunkSize() != Size)
      return false;
  }
  bool TableHeld = false;
  for (const auto& Chunk : *FAdditionalChunkList) {
    if (Chunk.get() == FSegmented.Table)
      TableHeld = true;
    else if (IsSegmentTable(Chunk->GetChunkName()))
      return false;
  }
  return TableHeld;
}

void TPortableNetworkGraphic::SegmentImageData() {
  CheckSegmentable(FImageHeader->GetInterlaceMethod(), FSegmentCount);
  TMemoryStream Raw;
  DecompressImageDataToStream(Raw);
  TDeflatedSegments Segments;
  DeflateSegmented({Raw.Memory(), static_cast<size_t>(Raw.DataSize())}, false, Segments);
  StoreSegments(Segments);
}

void TPortableNetworkGraphic::SetMaxImageDataChunkSize(int64_t Value) {
  FMaxImageDataChunkSize = std::clamp<int64_t>(Value, 1, MaxPngChunkSize);
}

namespace {
// The fast path for image data of a known size appended to a memory stream: the stream is
// sized once and the data inflated straight into it. Returns false, with the stream as it
// was, when it does not apply or cannot decide; the streaming inflate then runs and gives
// the exact result or error. Room for the known size that cannot be had raises the stream's
// out-of-memory error at once: growing step by step towards it could only fail later.
bool InflateIntoMemoryStream(std::span<const uint8_t> Input, TStream& Stream, int64_t Needed) {
  auto* Memory = dynamic_cast<TMemoryStream*>(&Stream);
  if (!Memory || Needed <= 0 || Memory->GetPosition() != Memory->GetSize() ||
      Needed > static_cast<int64_t>(Input.size()) * MaxDeflateExpansion + 1024)
    return false;
  const int64_t Base = Memory->GetSize();
  Memory->Reserve(Base + Needed);
  Memory->SetSize(Base + Needed); // uninitialised: the inflater writes every byte it keeps
  const int64_t Made = InflateExact(Input, {Memory->Memory() + Base, static_cast<size_t>(Needed)});
  Memory->SetSize(Base + std::max<int64_t>(Made, 0));
  Memory->SetPosition(Memory->GetSize());
  return Made >= 0;
}
} // namespace

std::optional<std::span<const uint8_t>> TPortableNetworkGraphic::AdjacentImageData() const {
  const uint8_t* Start = nullptr;
  const void* Block = nullptr;
  size_t Size = 0;
  for (const auto& Chunk : *FDataChunkList) {
    const TChunkPngImageData* ImageData = AsImageData(Chunk);
    if (!ImageData || ImageData->Data().DataSize() == 0)
      continue;
    const TMemoryStream& Data = ImageData->Data();
    if (!Start) {
      Start = Data.Memory();
      Block = Data.SharedBlock();
    } else if (!Block || Data.SharedBlock() != Block || Data.Memory() != Start + Size) {
      return std::nullopt;
    }
    Size += static_cast<size_t>(Data.DataSize());
  }
  return std::span<const uint8_t>(Start, Size);
}

void TPortableNetworkGraphic::DecompressImageDataToStream(TStream& Stream) {
  // Inflating can fail after part of the output was written: a memory stream then gets its
  // size and position back, so a failed call appends nothing to it.
  auto* Memory = dynamic_cast<TMemoryStream*>(&Stream);
  if (!Memory) {
    InflateImageData(Stream);
    return;
  }
  const int64_t Size = Memory->GetSize(), Position = Memory->GetPosition();
  try {
    InflateImageData(Stream);
  } catch (...) {
    Memory->SetSize(Size);
    Memory->SetPosition(Position);
    throw;
  }
}

void TPortableNetworkGraphic::InflateImageData(TStream& Stream) {
  // Image data in one piece is inflated where it lies; data in several pieces is joined first.
  TMemoryStream Joined;
  std::span<const uint8_t> Input;
  if (const auto Adjacent = AdjacentImageData()) {
    Input = *Adjacent;
  } else {
    int64_t Total = 0;
    for (const auto& Chunk : *FDataChunkList)
      if (AsImageData(Chunk))
        Total += Chunk->GetChunkSize();
    Joined.Reserve(Total);
    CopyImageData(Joined);
    Input = Joined.Bytes();
  }
  // A small IDAT can inflate to gigabytes: only what the image needs is kept.
  const int64_t Needed = ImageDataSize();
  if (InflateIntoMemoryStream(Input, Stream, Needed))
    return;
  const int64_t Limit = Needed >= 0 ? Needed : MaxUnknownImageDataSize;
  if (!ZDecompressLimited(Input.data(), static_cast<int64_t>(Input.size()), Stream, Limit) &&
      Needed < 0)
    throw EPngError("Image data is too large");
}

int64_t TPortableNetworkGraphic::ImageDataSize() const {
  if (PngChannelCount(FImageHeader->GetColorType()) == 0)
    return -1;
  switch (FImageHeader->GetInterlaceMethod()) {
  case imNone:
    // Both factors are below 2^31, so the product fits 64 bits.
    return (int64_t{FImageHeader->BytesPerRow()} + 1) *
           std::max<int64_t>(FImageHeader->GetHeight(), 0);
  case imAdam7:
    FImageHeader->BytesPerRow(); // the same width check as the non-interlaced layout
    return Adam7ImageDataSize(*FImageHeader);
  default:
    return -1;
  }
}

void TPortableNetworkGraphic::CompressImageDataFromStream(TStream& Stream) {
  auto* Mem = dynamic_cast<TMemoryStream*>(&Stream);
  if (!Mem)
    throw EPngError("Not yet implemented");
  if (SegmentsApply()) {
    CheckSegmentable(FImageHeader->GetInterlaceMethod(), FSegmentCount);
    // The stream's bytes stay as they are: rows that need another filter are refiltered in a
    // copy.
    std::span<uint8_t> Rows(Mem->Memory(), static_cast<size_t>(Mem->DataSize()));
    std::vector<uint8_t> Copy;
    if (!SegmentFirstRowsStandAlone(Rows, FImageHeader->BytesPerRow(),
                                    SegmentStrips(FImageHeader->GetHeight(), FSegmentCount))) {
      Copy.assign(Rows.begin(), Rows.end());
      Rows = Copy;
    }
    TDeflatedSegments Segments;
    DeflateSegmented(Rows, false, Segments);
    StoreSegments(Segments);
    return;
  }
  TMemoryStream Compressed;
  ZCompress(*Mem, Compressed, FCompressionLevel);
  Compressed.SetPosition(0);
  StoreImageData(Compressed);
}
