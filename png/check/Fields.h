// The third stage of the checker: the fields of every chunk before IEND, with the colour
// types and lengths of the chunk rules first, and the zlib streams of zTXt, iTXt and iCCP.
#pragma once

#include "Streams.h"
#include "png/SegmentTables.h"

namespace check {

// Checks one chunk's fields; called for each chunk in file order.
class TFieldStage : public TStreamStage {
public:
  using TStreamStage::TStreamStage;
  void CheckFields(const TChunk& Chunk);

private:
  bool CheckLength(const TChunk& Chunk, size_t Expected, TRuleSeverity Severity);
  // The sample maximum of the header's bit depth (for the palette index, of 8 bits).
  uint32_t SampleLimit() const;
  // The colour types that allow the chunk, and its length, as the chunk rules give them.
  // Returns false when the length is wrong, so that its fields are not read.
  bool CheckRuleLength(const TChunk& Chunk, const TChunkRule& Rule);
  void CheckHeaderFields(const TChunk& Chunk);
  void CheckPalette(const TChunk& Chunk);
  void CheckTransparency(const TChunk& Chunk);
  static uint16_t LoadBigEndian16(const uint8_t* P);
  // Count 16-bit samples that must fit the bit depth; a warning names the first that does not.
  void CheckSamples(const TChunk& Chunk, const char* What, int Count);
  void CheckBackground(const TChunk& Chunk);
  void CheckSignificantBits(const TChunk& Chunk);
  void CheckTime(const TChunk& Chunk);
  void CheckChromaticities(const TChunk& Chunk);
  // Checks the keyword ending at the chunk's first zero byte; returns the offset of the byte
  // after that zero, or none (reported) when the chunk has no zero byte.
  std::optional<size_t> KeywordEnd(const TChunk& Chunk, const char* What);
  bool CheckMethod(const TChunk& Chunk, size_t At);
  void CheckProfile(const TChunk& Chunk);
  void CheckCompressedText(const TChunk& Chunk);
  void CheckInternationalText(const TChunk& Chunk);
  void CheckSuggestedPalette(const TChunk& Chunk);
  // A mARK or iDOT table against the IDAT chunks: the first inconsistency, as a warning.
  void CheckSegmentTable(const TChunk& Chunk);
};

// Longer segment tables (about a million segments and more) are not read: their copy stays
// well within the checker's memory bound.
inline constexpr size_t MaxSegmentTable = size_t(4) << 20;

// The plan of a mARK or iDOT chunk against the IDAT chunks where the walk found them; none
// without a valid header, for a table after the image data or one too long to be read.
std::optional<TSegmentPlan> SegmentPlanOf(TCheckState& State, const TChunk& Chunk);

} // namespace check
