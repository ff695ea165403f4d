// The 32-bit ARGB bitmap: Width × Height pixels of type TColor32 in one contiguous block, row 0
// first, each row exactly Width pixels with no padding. A pixel holds alpha in bits 24-31, red
// in 16-23, green in 8-15 and blue in 0-7, so in little-endian memory its bytes are blue, green,
// red, alpha: the layout of a QImage::Format_ARGB32 image with 4 × Width bytes per line.
#pragma once

#include "Persistent.h"

#include "Limits.h"
#include <cstdint>

#include <cstdlib>
#include <functional>
#include <memory>

// Unsigned 32-bit ARGB pixel (the PNG library declares the same alias).
using TColor32 = uint32_t;

// The spare bytes a pixel store of Height rows has past its last pixel: one a row, so that a
// decoder can hold rows of a filter byte and up to 4 bytes a pixel at the store's end before it
// turns them into the pixels written from the store's start.
constexpr size_t Bitmap32SpareBytes(int32_t Height) {
  return Height > 0 ? static_cast<size_t>(Height) : 0;
}

class TCustomBitmap32 : public TPersistent {
public:
  TCustomBitmap32() = default;
  ~TCustomBitmap32() override = default;
  // Moving hands over the pixel store and the change handler; the source is left empty.
  TCustomBitmap32(TCustomBitmap32&& Other) noexcept;
  TCustomBitmap32& operator=(TCustomBitmap32&& Other) noexcept;

  // Copies Source into this bitmap through Source.AssignTo, bracketed in BeginUpdate/EndUpdate;
  // Changed fires afterwards, also when the copy fails part-way (the pixels written so far
  // are kept and worth showing).
  void Assign(const TPersistent& Source) override;
  // Copies size and pixels into another bitmap; anything else raises the assignment error.
  void AssignTo(TPersistent& Dest) const override;

  int32_t GetWidth() const { return FWidth; }
  int32_t GetHeight() const { return FHeight; }
  // Each setter resizes the pixel store when the value differs. A resized store is zero-filled
  // (transparent black); its old pixels are not kept. A negative size or a pixel count above
  // MaxBitmapPixelCount raises EOutOfResources "Bitmap size is too large", a store within the
  // limit that cannot be allocated EOutOfResources "Out of memory while allocating the bitmap
  // (WIDTH x HEIGHT)"; either leaves the bitmap as it was.
  void SetWidth(int32_t Value) { SetSize(Value, FHeight); }
  void SetHeight(int32_t Value) { SetSize(FWidth, Value); }
  void SetSize(int32_t NewWidth, int32_t NewHeight);
  bool Empty() const { return FWidth == 0 || FHeight == 0; }

  // Address of the first pixel of row Y (null while the bitmap is empty). Y is not checked:
  // it must lie in 0 .. Height - 1.
  TColor32* ScanLine(int32_t Y) {
    FZeroFilled = false;
    return FBits ? FBits.get() + static_cast<size_t>(Y) * FWidth : nullptr;
  }
  const TColor32* ScanLine(int32_t Y) const {
    return FBits ? FBits.get() + static_cast<size_t>(Y) * FWidth : nullptr;
  }
  // The whole pixel store (null while the bitmap is empty).
  TColor32* Bits() {
    FZeroFilled = false;
    return FBits.get();
  }
  const TColor32* Bits() const { return FBits.get(); }
  // The bytes of the pixel store: the pixels and Bitmap32SpareBytes(Height) more after them
  // (0 while the bitmap is empty). The spare bytes are no pixels and hold no defined content.
  size_t StoreBytes() const;
  // The huge pages of the store's last Bytes (rounded out to whole huge-page units; all of the
  // store for Bytes of StoreBytes() or more) are taken back: pages there not touched yet come as
  // small pages, one at a time, so the store's memory grows smoothly as it is written there.
  // Content and IsZeroFilled are unchanged.
  void UseSmallPagesAtEnd(size_t Bytes);
  // True while every pixel is known to be 0: from a resize or Clear(0) until a writable
  // address of the store (ScanLine, Bits) is next handed out.
  bool IsZeroFilled() const { return FZeroFilled; }
  // Sets every pixel to Color.
  void Clear(TColor32 Color);

  // Change notification: Changed fires OnChange unless an update is in progress.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  virtual void Changed();
  int32_t GetUpdateCount() const { return FUpdateCount; }
  const std::function<void()>& GetOnChange() const { return FOnChange; }
  void SetOnChange(std::function<void()> Value) { FOnChange = std::move(Value); }

private:
  // The store may start Offset bytes into its allocated block (placed on a huge-page boundary).
  struct TFreeDeleter {
    TFreeDeleter() noexcept : Offset(0) {}
    explicit TFreeDeleter(size_t Value) noexcept : Offset(Value) {}
    size_t Offset;
    void operator()(TColor32* P) const { std::free(reinterpret_cast<char*>(P) - Offset); }
  };
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FUpdateCount = 0;
  bool FZeroFilled = false;
  std::unique_ptr<TColor32, TFreeDeleter> FBits;
  std::function<void()> FOnChange;
};

class TBitmap32 : public TCustomBitmap32 {
public:
  using TCustomBitmap32::TCustomBitmap32;
};
