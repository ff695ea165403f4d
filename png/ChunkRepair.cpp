#include "ChunkRepair.h"

#include "Adam7.h"
#include "ByteOrder.h"
#include "ChunkFramework.h"
#include "Crc.h"
#include "PngError.h"
#include "ZLib.h"
#include "ZStream.h"
#include "platform/Limits.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::array<uint8_t, 8> Signature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr TChunkName Idat = ChunkNameOf("IDAT");

[[noreturn]] void BeyondRepair(const std::string& Reason) {
  throw EPngError("beyond repair: " + Reason);
}

bool NameIsLetters(const uint8_t* Name) {
  return std::all_of(Name, Name + 4,
                     [](uint8_t C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); });
}

// Inflates as much of Data as inflates, keeping at most Limit bytes; Complete tells whether the
// stream reached its end.
std::vector<uint8_t> InflatePrefix(std::span<const uint8_t> Data, size_t Limit, bool& Complete) {
  std::vector<uint8_t> Out;
  Complete = false;
  TZStream Z;
  if (!Z.StartInflate())
    return Out;
  Z.SetInput(Data.first(std::min<size_t>(Data.size(), 0x7FFFFFFF)));
  std::array<uint8_t, 65536> Buffer;
  for (;;) {
    Z.SetOutput(Buffer);
    const int Result = Z.Inflate(Z_SYNC_FLUSH);
    const size_t Got = Buffer.size() - Z->avail_out;
    Out.insert(Out.end(), Buffer.begin(),
               Buffer.begin() + static_cast<ptrdiff_t>(std::min(Got, Limit - Out.size())));
    if (Result == Z_STREAM_END) {
      Complete = true;
      break;
    }
    // Past Limit the output is dropped, but the stream is still read to its end, so that a
    // stream without its end is known as such.
    if (Result != Z_OK || (Got == 0 && Z->avail_in == 0))
      break;
  }
  return Out;
}

// The row boundaries of the image data: the offset after each complete row, in data order.
std::vector<int64_t> RowEnds(const TChunkPngImageHeader& Header) {
  std::vector<int64_t> Ends;
  int64_t At = 0;
  if (Header.GetInterlaceMethod() == imAdam7) {
    for (int32_t Pass = 0; Pass < 7; ++Pass) {
      const TAdam7PassGeometry Geometry = Adam7PassGeometryOf(Header, Pass);
      if (Geometry.IsEmpty())
        continue;
      for (int32_t R = 0; R < Geometry.RowCount; ++R)
        Ends.push_back(At += int64_t{Geometry.BytesPerRow} + 1);
    }
  } else {
    const int64_t Row = int64_t{Header.BytesPerRow()} + 1;
    for (int32_t R = 0; R < Header.GetHeight(); ++R)
      Ends.push_back(At += Row);
  }
  return Ends;
}

// Keeps the rows of the image data that inflate whole and carry a known filter type; the rest
// becomes zero rows filtered None. Returns the number of rows kept, or -1 when the image data
// was sound.
int64_t RepairImageData(TChunkSequence& Sequence, const TChunkPngImageHeader& Header) {
  std::vector<uint8_t> Joined;
  for (const TSequenceChunk& Chunk : Sequence.Chunks)
    if (Chunk.Name == Idat)
      Joined.insert(Joined.end(), Chunk.Payload().begin(), Chunk.Payload().end());
  const std::vector<int64_t> Ends = RowEnds(Header);
  const int64_t Size = Ends.empty() ? 0 : Ends.back();
  if (Size > MaxTranscoderImageSize)
    BeyondRepair("the image data to rebuild is larger than 2 GiB");
  bool Complete = false;
  const std::vector<uint8_t> Inflated = InflatePrefix(Joined, static_cast<size_t>(Size), Complete);
  int64_t Kept = 0, KeptBytes = 0, Start = 0;
  for (const int64_t End : Ends) {
    if (End > static_cast<int64_t>(Inflated.size()) || Inflated[static_cast<size_t>(Start)] > 4)
      break;
    ++Kept;
    KeptBytes = Start = End;
  }
  if (Complete && Kept == static_cast<int64_t>(Ends.size()) && Sequence.IndexOf(Idat) >= 0)
    return -1;
  std::vector<uint8_t> Rebuilt(static_cast<size_t>(Size), 0);
  std::copy(Inflated.begin(), Inflated.begin() + static_cast<ptrdiff_t>(KeptBytes),
            Rebuilt.begin());
  TMemoryStream Deflated;
  ZCompress(Rebuilt.data(), static_cast<int64_t>(Rebuilt.size()), Deflated, 9);
  const int64_t First = Sequence.IndexOf(Idat);
  const size_t At = First >= 0 ? static_cast<size_t>(First) : Sequence.Chunks.size() - 1;
  std::erase_if(Sequence.Chunks, [](const TSequenceChunk& C) { return C.Name == Idat; });
  Sequence.Chunks.insert(Sequence.Chunks.begin() + static_cast<ptrdiff_t>(At),
                         TChunkSequence::MakeChunk(Idat, Deflated.Bytes()));
  return Kept;
}

} // namespace

TRepairedFile RepairPngFile(std::span<const uint8_t> File) {
  if (File.size() < Signature.size() ||
      !std::equal(Signature.begin(), Signature.end(), File.begin()))
    BeyondRepair("the file does not start with the PNG signature");
  TRepairedFile Result;
  auto& Chunks = Result.Sequence.Chunks;
  auto Note = [&](size_t Offset, const std::string& What) {
    Result.Repairs.push_back("offset " + std::to_string(Offset) + ": " + What);
  };
  size_t Offset = Signature.size();
  bool Ended = false;
  while (!Ended) {
    const size_t Left = File.size() - Offset;
    if (Left == 0)
      break;
    if (Left < 12) {
      Note(Offset, "dropped " + std::to_string(Left) + " bytes that end the file inside a chunk");
      break;
    }
    const uint32_t Length = LoadBigEndian32(File.data() + Offset);
    const uint8_t* NameBytes = File.data() + Offset + 4;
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
        Chunks.push_back(TChunkSequence::MakeChunk(Name, File.subspan(Offset + 8, Left - 8)));
        Note(Offset, "IDAT cut short by the end of the file");
      } else {
        Note(Offset, Shown + " cut short by the end of the file: dropped");
      }
      break;
    }
    TSequenceChunk Chunk;
    Chunk.Name = Name;
    const auto Whole = File.subspan(Offset, size_t{Length} + 12);
    Chunk.Bytes.assign(Whole.begin(), Whole.end());
    Chunk.Origin = static_cast<int64_t>(Chunks.size());
    if (!Chunk.CrcValid()) {
      Chunk = TChunkSequence::MakeChunk(Name, Chunk.Payload());
      Note(Offset, Shown + ": bad CRC recomputed");
    }
    Chunks.push_back(std::move(Chunk));
    Offset += Whole.size();
    if (Name == ChunkNameOf("IEND")) {
      Ended = true;
      if (Offset < File.size())
        Note(Offset, "dropped " + std::to_string(File.size() - Offset) + " bytes after IEND");
    }
  }

  if (Chunks.empty() || Chunks.front().Name != ChunkNameOf("IHDR") ||
      Chunks.front().Payload().size() != 13)
    BeyondRepair("the file has no readable IHDR as its first chunk");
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

  if (Chunks.back().Name != ChunkNameOf("IEND")) {
    Chunks.push_back(TChunkSequence::MakeChunk(ChunkNameOf("IEND"), {}));
    Result.Repairs.push_back("IEND added");
  }
  const int64_t Kept = RepairImageData(Result.Sequence, Header);
  if (Kept >= 0)
    Result.Repairs.push_back("image data rebuilt: " + std::to_string(Kept) +
                             " rows kept, the rest filled with zero rows filtered None");
  return Result;
}
