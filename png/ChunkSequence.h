// A PNG file as its chunks in file order, and the order-keeping writer beside the document's
// SaveToStream: every chunk is written where it stands in the sequence, a chunk nobody changed
// from the bytes it was read from (a zTXt is not recompressed, a bad CRC stays bad), and an
// order the chunk table (ChunkRules.h) forbids as an error is refused before anything is
// written.
#pragma once

#include "ChunkFramework.h"
#include "PngTypes.h"
#include "platform/Streams.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One chunk of a sequence: the whole chunk as it is written (length, name, payload, CRC).
struct TSequenceChunk {
  TChunkName Name{};
  std::vector<uint8_t> Bytes;
  // The chunk's index in the file it was read from; -1 for a chunk an edit made.
  int64_t Origin = -1;

  std::string NameString() const { return ChunkNameToString(Name); }
  std::span<const uint8_t> Payload() const {
    return std::span<const uint8_t>(Bytes).subspan(8, Bytes.size() - 12);
  }
  uint32_t StoredCrc() const;
  bool CrcValid() const;
  // Ancillary: bit 5 of the first name byte (a lower-case first letter).
  bool Ancillary() const { return (Name[0] & 0x20) != 0; }
};

class TChunkSequence {
public:
  // Reads the chunks from the signature up to and including IEND. Raises EPngError for a file
  // without the PNG signature, a chunk that runs past the end of the file or a file that ends
  // before IEND; the bytes after IEND are not part of the sequence.
  static TChunkSequence Read(std::span<const uint8_t> File);

  // A chunk of this name and payload with its CRC computed. Raises EPngError for a payload
  // above the PNG limit of 2^31 - 1 bytes.
  static TSequenceChunk MakeChunk(const TChunkName& Name, std::span<const uint8_t> Payload);
  // A chunk holding what a library chunk object writes, so that what the object validates
  // stays validated.
  static TSequenceChunk MakeChunk(TCustomChunk& Chunk);
  // Reads Chunk's payload into a library chunk object of its kind, which validates it as it
  // does in a document. Raises what the object's ReadFromStream raises.
  static void ReadChunk(const TSequenceChunk& Chunk, TCustomChunk& Object);

  // The first placement rule the order of the chunks breaks, as the writer's refusal words
  // it ("tEXt after IEND", "IDAT chunks are not consecutive", ...); nullopt for an allowed
  // order.
  std::optional<std::string> OrderProblem() const;

  // Writes the signature and every chunk in order. Raises EPngError "Chunk order refused: "
  // followed by the problem, before writing anything, for an order OrderProblem refuses.
  void SaveToStream(TStream& Stream) const;
  // The written file as bytes.
  std::vector<uint8_t> SaveToBytes() const;

  // The index of the first chunk of this name at or after From, or -1.
  int64_t IndexOf(const TChunkName& Name, size_t From = 0) const;

  std::vector<TSequenceChunk> Chunks;
};
