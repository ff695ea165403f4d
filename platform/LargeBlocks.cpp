#include "LargeBlocks.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void AdviseLargeBlock(void* Block, size_t Size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (!Block || Size < HugePageUnit)
    return;
  constexpr uintptr_t Unit = HugePageUnit;
  const uintptr_t Start = (reinterpret_cast<uintptr_t>(Block) + Unit - 1) & ~(Unit - 1);
  const uintptr_t End = (reinterpret_cast<uintptr_t>(Block) + Size) & ~(Unit - 1);
  if (End > Start)
    madvise(reinterpret_cast<void*>(Start), End - Start, MADV_HUGEPAGE);
#else
  (void)Block;
  (void)Size;
#endif
}

void PrefaultBlock(void* Block, size_t Size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  // Kernels before 5.14 refuse the request, harmlessly.
  constexpr uintptr_t Page = 4096;
  if (!Block || Size < 2 * Page)
    return;
  const uintptr_t Start = (reinterpret_cast<uintptr_t>(Block) + Page - 1) & ~(Page - 1);
  const uintptr_t End = (reinterpret_cast<uintptr_t>(Block) + Size) & ~(Page - 1);
  if (End > Start)
    madvise(reinterpret_cast<void*>(Start), End - Start, MADV_POPULATE_WRITE);
#else
  (void)Block;
  (void)Size;
#endif
}

size_t HugePageCapacity(size_t Size) {
  if (Size < HugePageUnit / 2 || Size > SIZE_MAX - HugePageUnit)
    return Size;
  return (Size + HugePageUnit - 1) & ~(HugePageUnit - 1);
}

void* AllocateLargeBlock(size_t Size) {
  if (Size < HugePageUnit)
    return std::malloc(Size == 0 ? 1 : Size);
  // The allocator maps such a block on its own; the pages skipped to reach the boundary are
  // never touched, so they cost address space only.
  void* Block = nullptr;
  if (posix_memalign(&Block, HugePageUnit, Size) != 0)
    return nullptr;
  AdviseLargeBlock(Block, Size);
  return Block;
}
