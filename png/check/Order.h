// The second stage of the checker: the order, multiplicity and presence of the chunks, as the
// chunk rules (png/ChunkRules.h) give them, and the header the later stages read.
#pragma once

#include "CheckState.h"

namespace check {

// Reads the header into the state and checks where each chunk stands and how often.
class TOrderStage : public TCheckStage {
public:
  using TCheckStage::TCheckStage;
  void CheckStructure();

private:
  // Signature chunks (dSIG) stand in two runs, one right after IHDR and one right before
  // IEND, of as many chunks each.
  void CheckSignaturePairs(const std::vector<const TChunk*>& Chunks);
  void ReadHeader(const TChunk& Chunk);
};

} // namespace check
