// The checker alone, on arbitrary bytes, twice: once over the bytes in memory (the image data
// inflated in one buffer) and once read through a 64-byte window of a source that keeps nothing
// in memory (the image data streamed). Both must name the same problems at the same offsets
// and frame the same chunks; any difference traps. Then the repair of the same bytes: what it
// gives must pass the checker without an error, load into a document and need no repair of
// its own; a file beyond repair is refused with an EPngError and nothing else.
#include "png/ChunkRepair.h"
#include "png/PngError.h"
#include "png/PngValidator.h"
#include "png/PortableNetworkGraphic.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A source that hands out its bytes only through ReadAt, as a file does.
class TPieceSource : public TPngByteSource {
public:
  explicit TPieceSource(std::span<const uint8_t> Bytes) : FBytes(Bytes) {}
  int64_t Size() const override { return static_cast<int64_t>(FBytes.size()); }
  size_t ReadAt(int64_t Offset, std::span<uint8_t> Into) override {
    const size_t Start = std::min(static_cast<size_t>(Offset), FBytes.size());
    const size_t Count = std::min(Into.size(), FBytes.size() - Start);
    if (Count > 0)
      std::memcpy(Into.data(), FBytes.data() + Start, Count);
    return Count;
  }

private:
  std::span<const uint8_t> FBytes;
};

bool SameProblems(const TPngValidation& A, const TPngValidation& B) {
  if (A.Problems.size() != B.Problems.size() || A.ChunkMap.size() != B.ChunkMap.size())
    return false;
  for (size_t I = 0; I < A.Problems.size(); ++I) {
    const TPngProblem& P = A.Problems[I];
    const TPngProblem& Q = B.Problems[I];
    if (P.Offset != Q.Offset || P.Chunk != Q.Chunk || P.Severity != Q.Severity ||
        P.Message != Q.Message)
      return false;
  }
  for (size_t I = 0; I < A.ChunkMap.size(); ++I) {
    const TPngChunkRecord& C = A.ChunkMap[I];
    const TPngChunkRecord& D = B.ChunkMap[I];
    if (C.Offset != D.Offset || C.Name != D.Name || C.Length != D.Length || C.Crc != D.Crc ||
        C.CrcOk != D.CrcOk)
      return false;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::span<const uint8_t> File(Data, Size);
  const TPngValidation InMemory = ValidatePng(File);
  TPngValidatorOptions Streamed;
  Streamed.ReadWindowSize = 64;
  Streamed.MaxOneBufferImageData = 0;
  TPieceSource Source(File);
  const TPngValidation InPieces = ValidatePng(Source, Streamed);
  if (!SameProblems(InMemory, InPieces))
    std::abort();

  // The repair's own bound, kept small so that a header's claim costs little time here.
  constexpr int64_t MaxRebuilt = int64_t(1) << 22;
  TRepairedPng Repaired;
  try {
    Repaired = RepairPng(File, MaxRebuilt);
  } catch (const EPngError&) {
    return 0;
  }
  if (ValidatePng(Repaired.Bytes).HasErrors())
    std::abort();
  try {
    TPortableNetworkGraphic Document;
    TMemoryStream Stream;
    Stream.WriteBuffer(Repaired.Bytes);
    Stream.SetPosition(0);
    Document.LoadFromStream(Stream);
    if (!RepairPng(Repaired.Bytes, MaxRebuilt).Repairs.empty())
      std::abort();
  } catch (const EPngError&) {
    std::abort();
  }
  return 0;
}
