#include "Bitmap32.h"

#include "Exceptions.h"
#include "LargeBlocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

TCustomBitmap32::TCustomBitmap32(TCustomBitmap32&& Other) noexcept
    : TPersistent(), FWidth(std::exchange(Other.FWidth, 0)),
      FHeight(std::exchange(Other.FHeight, 0)),
      FZeroFilled(std::exchange(Other.FZeroFilled, false)), FBits(std::move(Other.FBits)),
      FOnChange(std::move(Other.FOnChange)) {}

// The update count is not transferred: each object keeps its own, so open brackets still match
// their EndUpdate.
TCustomBitmap32& TCustomBitmap32::operator=(TCustomBitmap32&& Other) noexcept {
  if (this != &Other) {
    FWidth = std::exchange(Other.FWidth, 0);
    FHeight = std::exchange(Other.FHeight, 0);
    FZeroFilled = std::exchange(Other.FZeroFilled, false);
    FBits = std::move(Other.FBits);
    FOnChange = std::move(Other.FOnChange);
  }
  return *this;
}

void TCustomBitmap32::Assign(const TPersistent& Source) {
  BeginUpdate();
  try {
    TPersistent::Assign(Source);
  } catch (...) {
    // Observers learn about partly written pixels too; a failing observer must not replace
    // the exception that is already passing.
    EndUpdate();
    try {
      Changed();
    } catch (...) {
    }
    throw;
  }
  EndUpdate();
  Changed();
}

void TCustomBitmap32::AssignTo(TPersistent& Dest) const {
  if (auto* Target = dynamic_cast<TCustomBitmap32*>(&Dest)) {
    if (Target == this)
      return;
    // A target of equal size keeps its store, and the copy below overwrites every pixel.
    Target->SetSize(FWidth, FHeight);
    if (!Empty())
      std::memcpy(Target->Bits(), Bits(), static_cast<size_t>(FWidth) * FHeight * sizeof(TColor32));
    return;
  }
  TPersistent::AssignTo(Dest);
}

namespace {
// The bytes of a store of Bytes bytes that are hinted for huge pages: a last partial unit
// nearly full (at most a 32nd of the store short of a whole one) is rounded up to a whole one.
size_t HintedStoreBytes(size_t Bytes) {
  if (Bytes < HugePageUnit || Bytes > SIZE_MAX / 2)
    return Bytes;
  const size_t Whole = (Bytes + HugePageUnit - 1) / HugePageUnit * HugePageUnit;
  return (Whole - Bytes) * 32 <= Bytes ? Whole : Bytes;
}
} // namespace

void TCustomBitmap32::SetSize(int32_t NewWidth, int32_t NewHeight) {
  if (NewWidth == FWidth && NewHeight == FHeight)
    return;
  if (NewWidth < 0 || NewHeight < 0 || int64_t(NewWidth) * NewHeight > MaxBitmapPixelCount)
    throw EOutOfResources("Bitmap size is too large");
  const size_t Count = static_cast<size_t>(int64_t(NewWidth) * NewHeight);
  std::unique_ptr<TColor32, TFreeDeleter> NewBits;
  if (Count > 0) {
    // At most 1 GiB of pixels and 2^28 spare bytes: the sum fits a 32-bit size_t.
    const size_t Bytes = Count * sizeof(TColor32) + Bitmap32SpareBytes(NewHeight);
    // calloc hands out zero pages for large blocks without touching them. A store of a
    // huge-page unit or more starts on a unit boundary inside a block one unit larger (the
    // pages skipped are never touched), so that its whole units can be huge pages: a fresh
    // 8 MB store written in full then takes a third of the time of one faulted in 4 KB pages.
    // A last partial unit nearly full (at most a 32nd of the store short of a whole one) is a
    // huge page as well, the block reaching to its end.
    const size_t Hinted = HintedStoreBytes(Bytes);
    const size_t Extra =
        Bytes >= HugePageUnit && Bytes <= SIZE_MAX / 2 ? Hinted - Bytes + HugePageUnit : 0;
    char* Block = static_cast<char*>(std::calloc(Bytes + Extra, 1));
    // Within the limit the size is sound: memory that cannot be had is reported as such.
    if (!Block)
      throw EOutOfResources("Out of memory while allocating the bitmap (" +
                            std::to_string(NewWidth) + " x " + std::to_string(NewHeight) + ")");
    const size_t Offset =
        Extra == 0
            ? 0
            : (HugePageUnit - reinterpret_cast<uintptr_t>(Block) % HugePageUnit) % HugePageUnit;
    NewBits = std::unique_ptr<TColor32, TFreeDeleter>(reinterpret_cast<TColor32*>(Block + Offset),
                                                      TFreeDeleter(Offset));
    AdviseLargeBlock(NewBits.get(), Hinted);
  }
  FBits = std::move(NewBits);
  FWidth = NewWidth;
  FHeight = NewHeight;
  FZeroFilled = true;
}

void TCustomBitmap32::UseSmallPagesAtEnd(size_t Bytes) {
  const size_t Store = StoreBytes();
  if (!FBits || Store < HugePageUnit || Bytes == 0)
    return;
  const size_t Hinted = HintedStoreBytes(Store);
  const size_t Start = (Hinted - std::min(Bytes, Hinted)) / HugePageUnit * HugePageUnit;
  AdviseSmallPages(reinterpret_cast<char*>(FBits.get()) + Start, Hinted - Start);
}

size_t TCustomBitmap32::StoreBytes() const {
  if (!FBits)
    return 0;
  return static_cast<size_t>(FWidth) * FHeight * sizeof(TColor32) + Bitmap32SpareBytes(FHeight);
}

void TCustomBitmap32::Clear(TColor32 Color) {
  if (!Empty())
    std::fill_n(FBits.get(), static_cast<size_t>(FWidth) * FHeight, Color);
  // Must follow the fill, since a later SetSize to the same size returns early and leaves this
  // flag standing.
  FZeroFilled = Color == 0;
}

void TCustomBitmap32::EndUpdate() {
  // A surplus EndUpdate is ignored, so the count never drops below zero here.
  if (FUpdateCount > 0)
    --FUpdateCount;
}

void TCustomBitmap32::Changed() {
  if (FUpdateCount == 0 && FOnChange)
    FOnChange();
}
