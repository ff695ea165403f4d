// The payload field readers on arbitrary payloads: the first byte picks the chunk kind, the
// second the header's colour type (255: no header), the rest is the payload. Every row must
// lie within the payload, and the readers must neither raise nor read outside it.
#include "views/PayloadFields.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const std::vector<TChunkName> Kinds = PayloadFieldKinds();
  if (Size < 2)
    return 0;
  const TChunkName Name = Kinds[Data[0] % Kinds.size()];
  const THeaderInfo Header{3, 2, 8, Data[1]};
  const std::span<const uint8_t> Payload(Data + 2, Size - 2);
  const TFieldRows Rows = PayloadFields(Name, Payload, Data[1] == 255 ? nullptr : &Header);
  for (const TFieldRow& Row : Rows)
    if (uint64_t{Row.Offset} + Row.Size > Payload.size())
      std::abort();
  (void)TypedFieldsOf(Rows);
  return 0;
}
