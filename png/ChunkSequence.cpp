/*
 * Splits a PNG file held in memory into its chunks and writes a list of chunks back, copying each
 * chunk's stored bytes without re-encoding them. Read cuts the file at the length fields,
 * MakeChunk builds a new chunk around a payload, and ReadChunk and the second MakeChunk convert to
 * and from chunk objects. Chunks is a public list that callers may rearrange, so its order is
 * judged only when SaveToStream asks OrderProblem, before the first byte goes out.
 */
#include "ChunkSequence.h"

#include "ByteOrder.h"
#include "ChunkRules.h"
#include "Crc.h"
#include "PngError.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::array<uint8_t, 8> Signature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Most significant byte first: 13 is stored as 00 00 00 0D.
void StoreBe32(uint8_t* P, uint32_t Value) {
  for (int I = 0; I < 4; ++I)
    P[I] = static_cast<uint8_t>(Value >> (24 - 8 * I));
}

} // namespace

uint32_t TSequenceChunk::StoredCrc() const {
  return LoadBigEndian32(Bytes.data() + Bytes.size() - 4);
}

// The CRC covers the name and payload, not the length field or itself, hence 8 bytes fewer than
// the chunk: a 15-byte chunk with a 3-byte payload has 7 bytes checked. Bytes must hold a whole
// chunk, at least 12 bytes, or the subtraction wraps.
bool TSequenceChunk::CrcValid() const {
  return CalculateCrc(std::span<const uint8_t>(Bytes).subspan(4, Bytes.size() - 8)) == StoredCrc();
}

TChunkSequence TChunkSequence::Read(std::span<const uint8_t> File) {
  if (File.size() < Signature.size() ||
      !std::equal(Signature.begin(), Signature.end(), File.begin()))
    throw EPngError("Invalid PNG file signature");
  TChunkSequence Sequence;
  size_t Offset = Signature.size();
  for (;;) {
    // Offset never passes the end of File, so the subtraction cannot wrap. 12 is the framing
    // around a payload: 4 bytes each of length, name and CRC.
    if (File.size() - Offset < 12)
      throw EPngError(Offset == File.size() ? "The file ends before IEND"
                                            : "The file ends inside a chunk's framing at offset " +
                                                  std::to_string(Offset));
    const uint32_t Length = LoadBigEndian32(File.data() + Offset);
    // Compared by subtraction, since adding Length to Offset could overflow a 32-bit size_t. With
    // 20 bytes left a Length of 8 fits and 9 is refused.
    if (Length > File.size() - Offset - 12)
      throw EPngError("The chunk at offset " + std::to_string(Offset) +
                      " runs past the end of the file");
    TSequenceChunk Chunk;
    std::memcpy(Chunk.Name.data(), File.data() + Offset + 4, 4);
    const auto Whole = File.subspan(Offset, size_t(Length) + 12);
    // The stored CRC is copied as found and not checked, so a chunk with a bad one still loads and
    // CrcValid can report it.
    Chunk.Bytes.assign(Whole.begin(), Whole.end());
    Chunk.Origin = static_cast<int64_t>(Sequence.Chunks.size());
    Offset += Whole.size();
    Sequence.Chunks.push_back(std::move(Chunk));
    // Chunk has been moved from by now, so the stored element is asked.
    if (Sequence.Chunks.back().Name == ChunkNameOf("IEND"))
      return Sequence;
  }
}

TSequenceChunk TChunkSequence::MakeChunk(const TChunkName& Name, std::span<const uint8_t> Payload) {
  // This limit also keeps the cast to 32 bits below lossless.
  if (Payload.size() > 0x7FFFFFFFu)
    throw EPngError("Chunk data is too large");
  TSequenceChunk Chunk;
  Chunk.Name = Name;
  Chunk.Bytes.resize(Payload.size() + 12);
  StoreBe32(Chunk.Bytes.data(), static_cast<uint32_t>(Payload.size()));
  std::memcpy(Chunk.Bytes.data() + 4, Name.data(), 4);
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!Payload.empty())
    std::memcpy(Chunk.Bytes.data() + 8, Payload.data(), Payload.size());
  // Comes last because the CRC is taken over the name and payload already in place. A 5-byte
  // payload makes 17 bytes, with the CRC at 13 to 16.
  StoreBe32(Chunk.Bytes.data() + 8 + Payload.size(),
            CalculateCrc(std::span<const uint8_t>(Chunk.Bytes).subspan(4, Payload.size() + 4)));
  return Chunk;
}

TSequenceChunk TChunkSequence::MakeChunk(TCustomChunk& Chunk) {
  TMemoryStream Payload;
  Chunk.WriteToStream(Payload);
  return MakeChunk(Chunk.GetChunkName(), Payload.Bytes());
}

void TChunkSequence::ReadChunk(const TSequenceChunk& Chunk, TCustomChunk& Object) {
  // The stream the objects read from holds the name bytes before the payload.
  TMemoryStream Stream;
  Stream.WriteBuffer(std::span<const uint8_t>(Chunk.Bytes).subspan(4, Chunk.Bytes.size() - 8));
  Stream.SetPosition(4);
  Object.ReadFromStream(Stream, static_cast<uint32_t>(Chunk.Payload().size()));
}

int64_t TChunkSequence::IndexOf(const TChunkName& Name, size_t From) const {
  for (size_t I = From; I < Chunks.size(); ++I)
    if (Chunks[I].Name == Name)
      return static_cast<int64_t>(I);
  return -1;
}

std::optional<std::string> TChunkSequence::OrderProblem() const {
  if (Chunks.empty() || Chunks.front().Name != ChunkNameOf("IHDR"))
    return std::string("the first chunk is not IHDR");
  if (Chunks.back().Name != ChunkNameOf("IEND"))
    return std::string("the last chunk is not IEND");
  const size_t End = Chunks.size();
  // End means not found. As no index exceeds it, the tests for "after IDAT" and "after PLTE" below
  // cannot fire when that chunk is absent.
  size_t FirstPlte = End, FirstIdat = End, LastIdat = End;
  for (size_t I = 0; I < End; ++I) {
    const TChunkName& Name = Chunks[I].Name;
    if ((Name == ChunkNameOf("IHDR") && I != 0) || (Name == ChunkNameOf("IEND") && I + 1 != End))
      return "a second " + Chunks[I].NameString() + " chunk";
    if (Name == ChunkNameOf("PLTE") && FirstPlte == End)
      FirstPlte = I;
    if (Name == ChunkNameOf("IDAT")) {
      if (FirstIdat == End)
        FirstIdat = I;
      else if (LastIdat + 1 != I)
        return "IDAT chunks are not consecutive (" + Chunks[LastIdat + 1].NameString() +
               " comes between them)";
      LastIdat = I;
    }
  }
  // The placement rules of the chunk table whose breach is an error; a warning (an eXIf after
  // the image data, APNG's chunks out of place) is what readers accept, so it is written.
  for (size_t I = 0; I < End; ++I) {
    // A chunk without a rule in the table may stand anywhere between IHDR and IEND.
    const TChunkRule* Rule = FindChunkRule(Chunks[I].Name);
    if (!Rule || Rule->PlacementSeverity != TRuleSeverity::Error)
      continue;
    const std::string Name = Chunks[I].NameString();
    switch (Rule->Placement) {
    case TChunkPlacement::BeforeIdat:
      if (I > FirstIdat)
        return Name + " after IDAT";
      break;
    case TChunkPlacement::BeforePlteAndIdat:
      if (I > FirstIdat)
        return Name + " after IDAT";
      if (I > FirstPlte)
        return Name + " after PLTE";
      break;
    case TChunkPlacement::AfterPlteBeforeIdat:
      if (I > FirstIdat)
        return Name + " after IDAT";
      // Without the test for End, a missing PLTE would make every such chunk count as before it.
      if (FirstPlte != End && I < FirstPlte)
        return Name + " before PLTE";
      break;
    case TChunkPlacement::AfterIdat:
      if (I < FirstIdat || FirstIdat == End)
        return Name + " before IDAT";
      break;
    case TChunkPlacement::Signature: {
      // Right after IHDR or right before IEND, with only other signatures between.
      size_t Before = I, After = I;
      // Widens to the whole run of equal names, so each signature is judged by where its run
      // starts and ends.
      while (Before > 0 && Chunks[Before - 1].Name == Chunks[I].Name)
        --Before;
      while (After + 1 < End && Chunks[After + 1].Name == Chunks[I].Name)
        ++After;
      // Of 6 chunks, a run at 1 and 2 passes by its start, a run at 3 and 4 by its end (4 + 2 =
      // 6), and a single one at 2 is refused.
      if (Before != 1 && After + 2 != End)
        return Name + " neither right after IHDR nor right before IEND";
      break;
    }
    case TChunkPlacement::First:        // IHDR, checked above
    case TChunkPlacement::Last:         // IEND, checked above
    case TChunkPlacement::ImageDataRun: // IDAT, checked above
    case TChunkPlacement::Anywhere:
      break;
    }
  }
  return std::nullopt;
}

void TChunkSequence::SaveToStream(TStream& Stream) const {
  if (const auto Problem = OrderProblem())
    throw EPngError("Chunk order refused: " + *Problem);
  Stream.WriteBuffer(Signature.data(), Signature.size());
  for (const TSequenceChunk& Chunk : Chunks)
    Stream.WriteBuffer(Chunk.Bytes.data(), static_cast<int64_t>(Chunk.Bytes.size()));
}

std::vector<uint8_t> TChunkSequence::SaveToBytes() const {
  TMemoryStream Stream;
  SaveToStream(Stream);
  const auto Bytes = Stream.Bytes();
  return std::vector<uint8_t>(Bytes.begin(), Bytes.end());
}
