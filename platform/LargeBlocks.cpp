#include "LargeBlocks.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {
// Gives the kernel Advice for the whole units of Unit bytes inside [Block, Block + Size).
// Advice the system does not know (-1) is not given.
void AdviseWholeUnits(void* Block, size_t Size, uintptr_t Unit, [[maybe_unused]] int Advice) {
#if defined(__linux__)
  const uintptr_t Start = (reinterpret_cast<uintptr_t>(Block) + Unit - 1) & ~(Unit - 1);
  const uintptr_t End = (reinterpret_cast<uintptr_t>(Block) + Size) & ~(Unit - 1);
  if (Block && Advice >= 0 && End > Start)
    // Page-aligned address arithmetic inside the block: the cast back to a pointer is the point.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    madvise(reinterpret_cast<void*>(Start), End - Start, Advice);
#else
  (void)Block;
  (void)Size;
  (void)Unit;
#endif
}

#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr int HugePageAdvice = MADV_HUGEPAGE;
#else
constexpr int HugePageAdvice = -1;
#endif
// Kernels before 5.14 refuse this one, harmlessly.
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
constexpr int PrefaultAdvice = MADV_POPULATE_WRITE;
#else
constexpr int PrefaultAdvice = -1;
#endif
#if defined(__linux__) && defined(MADV_NOHUGEPAGE)
constexpr int SmallPageAdvice = MADV_NOHUGEPAGE;
#else
constexpr int SmallPageAdvice = -1;
#endif
#if defined(__linux__) && defined(MADV_DONTNEED)
constexpr int DiscardAdvice = MADV_DONTNEED;
#else
constexpr int DiscardAdvice = -1;
#endif
} // namespace

void AdviseLargeBlock(void* Block, size_t Size) {
  AdviseWholeUnits(Block, Size, HugePageUnit, HugePageAdvice);
}

void PrefaultBlock(void* Block, size_t Size) {
  AdviseWholeUnits(Block, Size, 4096, PrefaultAdvice);
}

void AdviseSmallPages(void* Block, size_t Size) {
  AdviseWholeUnits(Block, Size, HugePageUnit, SmallPageAdvice);
}

void DiscardPages(void* Block, size_t Size) {
  AdviseWholeUnits(Block, Size, 4096, DiscardAdvice);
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
