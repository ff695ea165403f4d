#include "PortableNetworkGraphic32.h"

#include "Decoders.h"
#include "FileSamples.h"
#include "SegmentedDecode.h"
#include "platform/LargeBlocks.h"
#include "platform/Streams.h"
#include "png/ExactInflate.h"
#include "png/InflateStream.h"
#include "png/PngError.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

namespace {
// A read-only stream over bytes it does not own.
class TBorrowedBytesStream final : public TStream {
public:
  explicit TBorrowedBytesStream(std::span<const uint8_t> Bytes) : FBytes(Bytes) {}

  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t Take = std::clamp<int64_t>(Count, 0, GetSize() - FPosition);
    if (Take > 0)
      std::memcpy(Buffer, FBytes.data() + FPosition, static_cast<size_t>(Take));
    FPosition += Take;
    return Take;
  }
  int64_t Write(const void*, int64_t) override { throw EStreamError("Stream write error"); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const int64_t Base = Origin == TSeekOrigin::soCurrent ? FPosition
                         : Origin == TSeekOrigin::soEnd   ? GetSize()
                                                          : 0;
    FPosition = std::clamp<int64_t>(Base + Offset, 0, GetSize());
    return FPosition;
  }
  int64_t GetSize() override { return static_cast<int64_t>(FBytes.size()); }
  void SetSize(int64_t) override { throw EStreamError("Stream size cannot be changed"); }

private:
  std::span<const uint8_t> FBytes;
  int64_t FPosition = 0;
};
} // namespace

void TPortableNetworkGraphic32::Assign(const TPersistent& Source) {
  if (auto* Bitmap = dynamic_cast<const TCustomBitmap32*>(&Source))
    AssignFromBitmap(*Bitmap);
  else
    TPortableNetworkGraphic::Assign(Source);
}

void TPortableNetworkGraphic32::AssignTo(TPersistent& Dest) const {
  auto* Bitmap = dynamic_cast<TCustomBitmap32*>(&Dest);
  if (!Bitmap) {
    TPortableNetworkGraphic::AssignTo(Dest);
    return;
  }
  // One resize to the final size: setting the width against the old height first could ask
  // for a transient store far larger than either image.
  Bitmap->SetSize(FImageHeader->GetWidth(), FImageHeader->GetHeight());
  // Decoding records the row filters the image data used in the header's adaptive set, so it
  // cannot run on a const document.
  const_cast<TPortableNetworkGraphic32*>(this)->DrawToBitmap32(*Bitmap);
}

TColor32* TPortableNetworkGraphic32::GetBitmapScanLine(TPersistent* Bitmap, int32_t Y) {
  // The bitmap being drawn is known to be one: the type is not looked up for every row.
  auto* Bitmap32 = Bitmap && Bitmap == FDrawTarget.Persistent
                       ? FDrawTarget.Bitmap32
                       : dynamic_cast<TCustomBitmap32*>(Bitmap);
  if (!Bitmap32 || Y < 0 || Y >= Bitmap32->GetHeight())
    return nullptr;
  return Bitmap32->ScanLine(Y);
}

TColor32* TPortableNetworkGraphic32::GetBitmapScanLineWithProgress(TPersistent* Bitmap, int32_t Y) {
  TColor32* Row = GetBitmapScanLine(Bitmap, Y);
  const int32_t Height = FImageHeader->GetHeight();
  // The product is taken in 64 bits: Y × 100 exceeds a 32-bit integer from row 21474837 on.
  const float Percent =
      Height >= 1 ? static_cast<float>(static_cast<double>(int64_t(Y) * 100) / Height) : 100.0f;
  if (FProgressEvent)
    FProgressEvent(this, Percent);
  return Row;
}

TScanLineCallback TPortableNetworkGraphic32::ChooseScanLineCallback() {
  if (FProgressEvent)
    return
        [this](TPersistent* Bitmap, int32_t Y) { return GetBitmapScanLineWithProgress(Bitmap, Y); };
  return [this](TPersistent* Bitmap, int32_t Y) { return GetBitmapScanLine(Bitmap, Y); };
}

void TPortableNetworkGraphic32::DrawToBitmap32(TCustomBitmap32& Bitmap32) {
  // Known as the draw's bitmap until the draw returns (a nested draw of another bitmap puts
  // it back when it is done).
  struct TTargetScope {
    TDrawTarget& Target;
    const TDrawTarget Before;
    TTargetScope(TDrawTarget& T, TCustomBitmap32& Bitmap) : Target(T), Before(T) {
      Target = {&Bitmap, &Bitmap};
    }
    ~TTargetScope() { Target = Before; }
  } Scope(FDrawTarget, Bitmap32);
  const TChunkPngImageHeader& Header = *FImageHeader;
  const TPngDecoderClass* DecoderClass =
      FindPngDecoderClass(Header.GetInterlaceMethod(), Header.GetColorType(), Header.GetBitDepth());
  if (!DecoderClass) {
    // The image data is inflated all the same, so that its errors come first.
    TMemoryStream Inflated;
    DecompressImageDataToStream(Inflated);
    throw EPngError("Unsupported Format");
  }

  FLastDrawPipelined = false;
  // Segmented image data is decoded on several threads where that applies; not by a draw
  // that gives its image data back as it goes, which holds the whole data until its end.
  if (FSegmentedDecoding && !FGiveBackImageData &&
      DrawSegmentedImage(*this, Bitmap32, {.MinimumBytes = SegmentedDrawMinimum}).Drawn)
    return;
  const bool Pipelined = PipelineApplies(Bitmap32);
  const TImageDataInflation Way = ChosenImageDataInflation();
  if (FInflation != TImageDataInflation::Streaming && !Pipelined) {
    if ((FInPlaceDrawing || Way == TImageDataInflation::Whole) &&
        DrawInPlace(Bitmap32, *DecoderClass))
      return;
    // Rows the store cannot take (or a bitmap not known to be zero) go into a buffer where
    // that pays, or where the whole inflate is forced.
    if (Way == TImageDataInflation::Whole &&
        (FInflation == TImageDataInflation::Whole || WholeBufferPays(ImageDataSize())) &&
        DrawFromWholeRows(Bitmap32, *DecoderClass))
      return;
  }

  // The rows are inflated as the decoder reads them. Every failure of the inflation within
  // the data the image needs is still reported ahead of the decoder's own: before any other
  // error passes, the rest of that data is inflated and checked.
  TInflateStream Stream(ImageDataPieces(), ImageDataSize());
  if (FGiveBackImageData)
    Stream.GiveBackUsedInput();
  if (Bitmap32.GetWidth() < Header.GetWidth() || Bitmap32.GetHeight() < Header.GetHeight()) {
    Stream.CheckRest();
    throw EPngError("Bitmap is too small");
  }
  // A pipelined draw reads the inflated rows from a thread that inflates them ahead, in the
  // very reads the decoder's row loop makes; the verdict on the rest is taken once it stopped.
  std::unique_ptr<TPipelinedStream> Ahead;
  if (Pipelined) {
    std::vector<int64_t> Reads =
        Header.GetInterlaceMethod() == imNone
            ? TCustomPngNonInterlacedDecoder::PlannedReads(Header, Stream.GetSize())
            : TCustomPngAdam7Decoder::PlannedReads(Header);
    // Without a thread or the memory for its reads the draw stays serial.
    try {
      if (TPipelinedStream::Suits(Reads))
        Ahead = std::make_unique<TPipelinedStream>(Stream, std::move(Reads));
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    FLastDrawPipelined = Ahead != nullptr;
  }
  auto CheckRest = [&] {
    if (Ahead)
      Ahead->Finish();
    Stream.CheckRest();
  };
  TStream& Rows = Ahead ? static_cast<TStream&>(*Ahead) : Stream;
  const std::unique_ptr<TCustomPngDecoder> Decoder =
      DecoderClass->Create(Rows, FImageHeader.get(), FGammaChunk.get(), FPaletteChunk.get());
  const TAvailableAdaptiveFilterMethods Methods = FImageHeader->GetAdaptiveFilterMethods();
  try {
    Decoder->DecodeToScanline(&Bitmap32, ChooseScanLineCallback());
  } catch (const EPngError&) {
    CheckRest();
    throw;
  }
  try {
    CheckRest();
  } catch (const EPngError&) {
    // A failed inflation leaves the header as it was, as if decoding had never started.
    FImageHeader->SetAdaptiveFilterMethods(Methods);
    throw;
  }
}

bool TPortableNetworkGraphic32::PipelineApplies(const TCustomBitmap32& Bitmap32) const {
  const TChunkPngImageHeader& Header = *FImageHeader;
  if (FPipelining == TPipelinedDecoding::Never || FProgressEvent ||
      Bitmap32.GetWidth() < Header.GetWidth() || Bitmap32.GetHeight() < Header.GetHeight() ||
      ScanLineOperationsOverridden())
    return false;
  if (FPipelining == TPipelinedDecoding::Always)
    return true;
  int64_t Compressed = 0;
  for (const auto& Piece : ImageDataPieces())
    Compressed += static_cast<int64_t>(Piece.size());
  return PipelinePays(Compressed, ImageDataSize(), Header.PixelByteSize(),
                      Header.GetInterlaceMethod() != imNone);
}

bool TPortableNetworkGraphic32::ScanLineOperationsOverridden() const {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  // In the Itanium C++ ABI (GCC and Clang on x86) a pointer to a virtual member function holds
  // one more than the byte offset of its entry in the class's virtual table: the entries of
  // this object are compared with those of a document of this very class.
  static const TPortableNetworkGraphic32 Plain;
  auto EntryOf = [](const TPortableNetworkGraphic32& Object, auto Member) {
    std::uintptr_t Offset = 0;
    static_assert(sizeof(Member) >= sizeof(Offset));
    std::memcpy(&Offset, &Member, sizeof(Offset));
    const auto* Table = *reinterpret_cast<void* const* const*>(&Object);
    return Table[(Offset - 1) / sizeof(void*)];
  };
  const auto Row = &TPortableNetworkGraphic32::GetBitmapScanLine;
  const auto RowWithProgress = &TPortableNetworkGraphic32::GetBitmapScanLineWithProgress;
  return EntryOf(*this, Row) != EntryOf(Plain, Row) ||
         EntryOf(*this, RowWithProgress) != EntryOf(Plain, RowWithProgress);
#else
  return true; // not known: the serial path keeps the contract
#endif
}

size_t GivingBackSmallPageBytes(size_t Store, int64_t Compressed, bool Interlaced) {
  // Adam7's first passes write rows all over the bitmap: in huge pages the whole store would
  // be in memory from the first pass on, beside nearly all of the compressed data.
  const int64_t B = static_cast<int64_t>(Store);
  if (Interlaced || Compressed >= B)
    return Store;
  // Rows are written from the top as the data before them is given back. When a huge page
  // is first touched at the fraction t of the store, 2 MB come into memory at once while
  // (1 - t) of the data is still held: that is above the whole store's memory (the draw's
  // end) while (1 - t) (B - C) < 2 MB. With the last N units in small pages, the memory grows
  // as the data goes from there, and the last huge page comes at 1 - t = (N + 1) units / B:
  // N is the least with (N + 1) (B - C) >= B.
  const int64_t Unit = static_cast<int64_t>(HugePageUnit);
  const int64_t Left = B - std::max<int64_t>(Compressed, 0);
  const int64_t Units = (B + Left - 1) / Left - 1;
  return static_cast<size_t>(std::min(B, std::max<int64_t>(Units, 0) * Unit));
}

void TPortableNetworkGraphic32::DrawToBitmap32GivingBackImageData(TCustomBitmap32& Bitmap32) {
  // Streaming, so that no whole copy of the rows or the data is made, wherever the
  // compressed data weighs beside the bitmap (a twentieth of it or more); highly compressible
  // data is drawn the fastest way. The image data goes when the draw ends, however it ends.
  int64_t Compressed = 0;
  for (const auto& Piece : ImageDataPieces())
    Compressed += static_cast<int64_t>(Piece.size());
  const int64_t BitmapBytes =
      int64_t(FImageHeader->GetWidth()) * FImageHeader->GetHeight() * int64_t(sizeof(TColor32));
  struct TGivingBack {
    TPortableNetworkGraphic32& Document;
    const TImageDataInflation Inflation;
    TGivingBack(TPortableNetworkGraphic32& D, bool Weighs) : Document(D), Inflation(D.FInflation) {
      Document.FDropInflatedImageData = true;
      if (!Weighs)
        return;
      Document.FInflation = TImageDataInflation::Streaming;
      Document.FGiveBackImageData = true;
    }
    ~TGivingBack() {
      Document.FInflation = Inflation;
      Document.FGiveBackImageData = false;
      Document.FDropInflatedImageData = false;
      TMemoryStream Nothing;
      Document.StoreImageData(Nothing);
    }
    TGivingBack(const TGivingBack&) = delete;
    TGivingBack& operator=(const TGivingBack&) = delete;
  } Scope(*this, Compressed * 20 >= BitmapBytes);
  if (FGiveBackImageData)
    Bitmap32.UseSmallPagesAtEnd(GivingBackSmallPageBytes(
        Bitmap32.StoreBytes(), Compressed, FImageHeader->GetInterlaceMethod() != imNone));
  DrawToBitmap32(Bitmap32);
}

void TPortableNetworkGraphic32::DrawToBitmap32WithTransparency(TCustomBitmap32& Bitmap32) {
  DrawToBitmap32(Bitmap32);
  ApplyPngTransparency(*this, Bitmap32);
}

bool TPortableNetworkGraphic32::InPlaceDrawingByDefault() {
  return InflateExactUsesLibdeflate() && !TInflateStream::UsesIsal();
}

TImageDataInflation TPortableNetworkGraphic32::ChosenImageDataInflation() const {
  if (FInflation != TImageDataInflation::Automatic)
    return FInflation;
  int64_t Compressed = 0;
  for (const auto& Piece : ImageDataPieces())
    Compressed += static_cast<int64_t>(Piece.size());
  return ChooseImageDataInflation(Compressed, ImageDataSize(), FImageHeader->PixelByteSize(),
                                  FImageHeader->GetInterlaceMethod() != imNone);
}

namespace {
// Rows inflated whole go into a buffer of the thread's, kept for its next draws while it is
// at most this size: small images then pay no allocation, no clearing and no page faults.
constexpr size_t KeptRowBuffer = size_t(1) << 20;
// The kept buffer never starts smaller than this, so that images of slightly different sizes
// do not make it grow again and again.
constexpr size_t FirstRowBuffer = size_t(64) << 10;

struct TKeptRowBuffer {
  std::unique_ptr<uint8_t[]> Data;
  size_t Size = 0;
  bool InUse = false; // a draw nested in a progress handler takes a buffer of its own
};
thread_local TKeptRowBuffer KeptRows;

// Size bytes, uninitialised: the thread's kept buffer when it is free and the size small, a
// buffer of its own otherwise.
class TRowBuffer {
public:
  explicit TRowBuffer(size_t Size) {
    if (Size <= KeptRowBuffer && !KeptRows.InUse) {
      if (KeptRows.Size < Size) {
        const size_t Grown =
            std::min(KeptRowBuffer, std::max({Size, FirstRowBuffer, KeptRows.Size * 2}));
        KeptRows.Data.reset(new uint8_t[Grown]);
        KeptRows.Size = Grown;
      }
      KeptRows.InUse = true;
      FKept = true;
      FData = KeptRows.Data.get();
    } else {
      FOwn.reset(new uint8_t[Size]);
      FData = FOwn.get();
    }
  }
  ~TRowBuffer() {
    if (FKept)
      KeptRows.InUse = false;
  }
  TRowBuffer(const TRowBuffer&) = delete;
  TRowBuffer& operator=(const TRowBuffer&) = delete;
  uint8_t* Data() const { return FData; }

private:
  std::unique_ptr<uint8_t[]> FOwn;
  uint8_t* FData = nullptr;
  bool FKept = false;
};
} // namespace

bool TPortableNetworkGraphic32::DrawFromWholeRows(TCustomBitmap32& Bitmap32,
                                                  const TPngDecoderClass& DecoderClass) {
  // Only data that inflates to exactly the rows' size with an intact end is decoded from
  // whole rows; for anything else the streaming inflate decides, with the same messages at
  // the same rows. The buffer is bounded by the compressed data at hand, never by the header
  // alone.
  const TChunkPngImageHeader& Header = *FImageHeader;
  if (!InflateExactUsesLibdeflate() || Bitmap32.GetWidth() < Header.GetWidth() ||
      Bitmap32.GetHeight() < Header.GetHeight())
    return false;
  const int64_t Needed = ImageDataSize();
  const auto Pieces = ImageDataPieces();
  int64_t Compressed = 0;
  for (const auto& Piece : Pieces)
    Compressed += static_cast<int64_t>(Piece.size());
  if (Needed <= 0 || Compressed <= 0 || Needed / MaxDeflateExpansion > Compressed ||
      static_cast<uint64_t>(Needed) > std::numeric_limits<size_t>::max())
    return false;
  // The buffers: a failure to get them leaves the draw to the streaming inflate, which needs
  // none of them.
  std::span<const uint8_t> Input;
  std::unique_ptr<uint8_t[]> Joined;
  std::optional<TRowBuffer> Rows;
  try {
    // The compressed data in one piece: as it lies when the chunks are adjacent, else joined.
    if (const auto Adjacent = AdjacentImageData()) {
      Input = *Adjacent;
    } else {
      Joined.reset(new uint8_t[static_cast<size_t>(Compressed)]);
      size_t At = 0;
      for (const auto& Piece : Pieces) {
        std::memcpy(Joined.get() + At, Piece.data(), Piece.size());
        At += Piece.size();
      }
      Input = {Joined.get(), At};
    }
    Rows.emplace(static_cast<size_t>(Needed));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::span<uint8_t> Whole(Rows->Data(), static_cast<size_t>(Needed));
  if (InflateExact(Input, Whole) != Needed)
    return false;
  Joined.reset();
  TBorrowedBytesStream Stream(Whole);
  const std::unique_ptr<TCustomPngDecoder> Decoder =
      DecoderClass.Create(Stream, FImageHeader.get(), FGammaChunk.get(), FPaletteChunk.get());
  Decoder->DecodeToScanline(&Bitmap32, ChooseScanLineCallback());
  return true;
}

bool TPortableNetworkGraphic32::DrawInPlace(TCustomBitmap32& Bitmap32,
                                            const TPngDecoderClass& DecoderClass) {
  // The image data is inflated whole into the end of the bitmap's own store, and the decoder
  // reads its rows from there while the pixels are written from the store's start. After n
  // rows are read the pixels reach n × S bytes (S = 4 × Width), while the unread rows start at
  // End - (Height - n) × R (R the raw row with its filter byte, End the store's size): with
  // End ≥ Height × R the writes never reach a row not yet read, for any n. The decoder copies
  // each batch of rows into a buffer of its own before any pixel of it is written, so the row
  // above and the row at hand are never the bitmap's bytes. Adam7 passes write rows all over
  // the bitmap from the first pass on and are never decoded this way.
  //
  // The bitmap must hold zero pixels only, so that whatever the rows leave in it can be set
  // back to what it was. It is declined (false, nothing changed) unless the data inflates with
  // libdeflate to exactly the size the rows need with an intact end; the streaming inflate
  // then decides, with the same messages at the same rows.
  const TChunkPngImageHeader& Header = *FImageHeader;
  const int32_t Width = Header.GetWidth(), Height = Header.GetHeight();
  if (!InflateExactUsesLibdeflate() || Header.GetInterlaceMethod() != imNone || Width <= 0 ||
      Height <= 0 || Bitmap32.GetWidth() != Width || Bitmap32.GetHeight() != Height ||
      !Bitmap32.IsZeroFilled())
    return false;
  const auto Pieces = ImageDataPieces();
  if (Pieces.size() != 1)
    return false;
  const int64_t Needed = ImageDataSize();
  const size_t End = Bitmap32.StoreBytes();
  if (Needed <= 0 || static_cast<uint64_t>(Needed) > End ||
      Needed / MaxDeflateExpansion > static_cast<int64_t>(Pieces[0].size()))
    return false;

  auto* Store = reinterpret_cast<uint8_t*>(Bitmap32.Bits());
  const std::span<uint8_t> Rows(Store + (End - static_cast<size_t>(Needed)),
                                static_cast<size_t>(Needed));
  if (InflateExact(Pieces[0], Rows) != Needed) {
    std::memset(Rows.data(), 0, Rows.size());
    return false;
  }
  // From here on nothing reads the compressed data again, whatever the decoder finds: a draw
  // that gives it back lets it go before the pixels bring the rest of the store into memory.
  if (FDropInflatedImageData)
    DiscardPages(const_cast<uint8_t*>(Pieces[0].data()), Pieces[0].size());

  // The rows the decoder wrote, in order; a row the callback placed elsewhere (or nowhere)
  // keeps the bitmap's zeros.
  const size_t RowBytes = static_cast<size_t>(Width) * sizeof(TColor32);
  int32_t Written = 0;
  std::vector<int32_t> Elsewhere;
  const TScanLineCallback Callback = ChooseScanLineCallback();
  auto Restore = [&] {
    for (const int32_t Y : Elsewhere)
      std::memset(Store + static_cast<size_t>(Y) * RowBytes, 0, RowBytes);
    const size_t From = static_cast<size_t>(Written) * RowBytes;
    std::memset(Store + From, 0, End - From);
  };
  TBorrowedBytesStream Stream(Rows);
  try {
    const std::unique_ptr<TCustomPngDecoder> Decoder =
        DecoderClass.Create(Stream, FImageHeader.get(), FGammaChunk.get(), FPaletteChunk.get());
    Decoder->DecodeToScanline(&Bitmap32, [&](TPersistent* Bitmap, int32_t Y) {
      TColor32* Row = Callback(Bitmap, Y);
      if (reinterpret_cast<uint8_t*>(Row) != Store + static_cast<size_t>(Y) * RowBytes)
        Elsewhere.push_back(Y);
      Written = Y + 1;
      return Row;
    });
  } catch (...) {
    Restore();
    throw;
  }
  // The spare bytes past the pixels are no pixels: what the rows left there stays.
  for (const int32_t Y : Elsewhere)
    std::memset(Store + static_cast<size_t>(Y) * RowBytes, 0, RowBytes);
  return true;
}
