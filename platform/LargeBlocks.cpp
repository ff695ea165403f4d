#include "LargeBlocks.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void AdviseLargeBlock(void* Block, size_t Size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (!Block || Size < LargeBlockSize)
    return;
  constexpr uintptr_t Unit = uintptr_t(2) << 20;
  const uintptr_t Start = (reinterpret_cast<uintptr_t>(Block) + Unit - 1) & ~(Unit - 1);
  const uintptr_t End = (reinterpret_cast<uintptr_t>(Block) + Size) & ~(Unit - 1);
  if (End > Start)
    madvise(reinterpret_cast<void*>(Start), End - Start, MADV_HUGEPAGE);
#else
  (void)Block;
  (void)Size;
#endif
}
