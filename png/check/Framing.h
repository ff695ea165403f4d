// The first stage of the checker: the signature, then the walk that frames every chunk
// (length, name, CRC), records the chunk map and finds truncation and data after IEND.
#pragma once

#include "CheckState.h"

namespace check {

// Fills the state's chunks and chunk map.
class TFramingStage : public TCheckStage {
public:
  using TCheckStage::TCheckStage;
  bool CheckSignature();
  void Walk();
};

} // namespace check
