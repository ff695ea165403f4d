/*
 * Splits the file into chunks and checks the frame of each: length, name, CRC and place relative
 * to IEND. CheckSignature comes first, and its result says whether walking the bytes as chunks
 * makes sense. Walk then steps from offset 8 to the end and leaves its findings in FState: the
 * chunk map for the report, the list of complete chunks that later checks search, and the Iend and
 * Truncated flags. A length that cannot be followed ends the walk, since the next chunk's position
 * depends on it.
 */
#include "Framing.h"

#include "png/Crc.h"

#include <cctype>

namespace check {

bool TFramingStage::CheckSignature() {
  // Sixteen bytes cover the signature and the length and name of the first chunk, which the return
  // at the end needs. A shorter file gives a smaller Size, and the tests below respect it.
  const size_t Size = static_cast<size_t>(std::min<int64_t>(FState.Reader.Size(), 16));
  uint8_t Head[16] = {};
  std::copy_n(FState.Reader.Bytes(0, Size), Size, Head);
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

// A chunk with a wrong CRC or name is reported but still listed and stepped over, because its
// length is enough to find the next one. Reaching the end of the file exactly on a chunk boundary
// is not a truncation here, even without IEND.
void TFramingStage::Walk() {
  const int64_t Size = FState.Reader.Size();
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
      // Leftover bytes after IEND are extra data, so they do not mark the file as cut short.
      FState.Truncated = !AfterIend;
      return;
    }
    uint8_t P[8];
    std::copy_n(FState.Reader.Bytes(Pos, 8), 8, P);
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
    // Starts with no CRC and CrcOk false; the early returns below put the record in the map in
    // that state, so a cut-off chunk still shows up there.
    TPngChunkRecord Record{Pos, Chunk.Label, Length, std::nullopt, false};
    if (Length > 0x7FFFFFFFu) {
      Error(Chunk, "length " + std::to_string(Length) + " exceeds 2^31 - 1");
      FState.Result.ChunkMap.push_back(Record);
      FState.Truncated = true;
      return;
    }
    // The data and the 4-byte CRC must both fit. The sum is made in 64 bits so that a large length
    // cannot wrap. With length 10 and 12 bytes available, the data is whole and 2 bytes of the CRC
    // are there.
    if (int64_t{Length} + 4 > Available) {
      if (int64_t{Length} <= Available)
        Error(Chunk, "the file ends inside the CRC (" + std::to_string(Available - Length) +
                         " of its 4 bytes are there)");
      else
        Error(Chunk, "length " + std::to_string(Length) +
                         " runs past the end of the file: it ends after " +
                         std::to_string(Available) + " data bytes, at offset " +
                         std::to_string(Size));
      FState.Result.ChunkMap.push_back(Record);
      FState.Truncated = true;
      return;
    }
    Chunk.Data = TChunkData(FState.Reader, Pos + 8, Length);
    // The CRC is computed as the data is read, piece by piece.
    uint32_t Computed = ContinueCrc(0, {P + 4, 4});
    // The CRC covers the name and the data but not the length field, so it starts from the four
    // name bytes.
    FState.Reader.ForEachPiece(Pos + 8, Length, [&](std::span<const uint8_t> Piece) {
      Computed = ContinueCrc(Computed, Piece);
    });
    const uint32_t Stored = LoadBigEndian32(FState.Reader.Bytes(Pos + 8 + Length, 4));
    Record.Crc = Stored;
    Record.CrcOk = Stored == Computed;
    FState.Result.ChunkMap.push_back(Record);
    if (!Record.CrcOk)
      Error(Chunk, "CRC error: stored " + Hex32(Stored) + ", computed " + Hex32(Computed));
    // At most one of these is reported, in addition to a CRC error. The name test comes first
    // because the case of a letter carries meaning only if the bytes are letters: an upper-case
    // first letter marks a critical chunk.
    if (!Chunk.NameValid)
      Error(Chunk, "the chunk name is not four ASCII letters");
    else if (AfterIend)
      Error(Chunk, "chunk after IEND");
    else if (std::isupper(static_cast<unsigned char>(Chunk.Name[0])) && !FindChunkRule(Chunk.Name))
      Error(Chunk, "unknown critical chunk");
    else if (std::islower(static_cast<unsigned char>(Chunk.Name[2])))
      Warning(Chunk, "the reserved bit is set (the third letter is lower case)");
    // Set only after the tests above, so the first IEND is not reported as coming after itself,
    // while a second one is.
    if (Chunk.Is("IEND")) {
      FState.Iend = true;
      AfterIend = true;
    }
    FState.Chunks.push_back(Chunk);
    // The 12 bytes are the length, name and CRC fields of 4 each. An IHDR of 13 bytes at offset 8
    // puts the next chunk at 33.
    Pos += int64_t{Length} + 12;
  }
}

} // namespace check
