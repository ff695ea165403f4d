// The PNG document with a bridge to 32-bit ARGB bitmaps: decoding its image data into a
// TCustomBitmap32 and encoding a bitmap into image data.
#pragma once

#include "platform/Bitmap32.h"
#include "png/Coders.h"
#include "png/ExactInflate.h"
#include "png/PortableNetworkGraphic.h"
#include "png32/PipelinedDecode.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Reports decoding or encoding progress; Sender is the document, Percent 0 to below 100.
using TProgressEvent = std::function<void(TPersistent* Sender, float Percent)>;

// How many bytes at the end of a bitmap's store of Store bytes a draw giving back Compressed
// bytes of image data as it goes takes in small pages (TCustomBitmap32::UseSmallPagesAtEnd),
// so that the bitmap's pages coming into memory never lift the draw's memory above the whole
// bitmap's while the data not yet used is held beside them: the whole store when the image is
// interlaced (its first passes write all over it) or the data is as large as the store, else
// the fewest whole huge-page units that keep it.
size_t GivingBackSmallPageBytes(size_t Store, int64_t Compressed, bool Interlaced);

class TPortableNetworkGraphic32 : public TPortableNetworkGraphic {
public:
  // A bitmap source is encoded into this document (AssignFromBitmap); anything else is the
  // document copy.
  void Assign(const TPersistent& Source) override;
  // A bitmap destination is sized to the header's Width × Height and drawn into; anything
  // else goes to the document's AssignTo.
  void AssignTo(TPersistent& Dest) const override;

  // Address of row Y of Bitmap when it is a TCustomBitmap32, else null.
  virtual TColor32* GetBitmapScanLine(TPersistent* Bitmap, int32_t Y);
  // Same address; fires Progress with Y × 100 / Height first (100 for a height of 0).
  virtual TColor32* GetBitmapScanLineWithProgress(TPersistent* Bitmap, int32_t Y);
  // Decodes the whole image into Bitmap32, writing columns 0 .. Width - 1 of rows
  // 0 .. Height - 1. Raises EPngError "Bitmap is too small" when the bitmap is smaller than
  // the header's size, and "Unsupported Format" for a format no decoder handles (after the
  // image data has been inflated). Sends no change notification.
  virtual void DrawToBitmap32(TCustomBitmap32& Bitmap32);
  // DrawToBitmap32 for a program that needs the document's image data no more (it has
  // reported on it and writes only the bitmap): the rows are inflated as they are read and the
  // pages of compressed data the inflater has used are given back to the system as it goes,
  // so the draw holds the bitmap and little more, not the bitmap beside all of the compressed
  // data (data of less than a twentieth of the bitmap's size is drawn as DrawToBitmap32
  // draws it). The same pixels and errors as DrawToBitmap32, but where ISA-L refuses the data the
  // message is "Error during decompression" (zlib, which decides otherwise, would need the
  // data again). Afterwards, whether the draw succeeded or not, the document has no IDAT
  // chunk.
  void DrawToBitmap32GivingBackImageData(TCustomBitmap32& Bitmap32);
  // DrawToBitmap32 with the document's tRNS chunk applied as PNG decoders apply it: the colours
  // are exactly DrawToBitmap32's (its gamma mapping included); a grey or RGB pixel whose samples
  // equal the chunk's key colour at the file's bit depth gets alpha 0, and a palette pixel the
  // alpha the chunk gives its index (255 past the chunk's entries). Without a tRNS chunk that
  // fits the colour type and that libpng would take (PngTransparencyKeyOf), and for colour
  // types 4 and 6, the result is DrawToBitmap32's. Raises what DrawToBitmap32 raises; the image
  // data is inflated a second time for the key.
  void DrawToBitmap32WithTransparency(TCustomBitmap32& Bitmap32);

  // The handler runs inside the row loop of decoding and encoding, which reads the document's
  // chunks and writes or reads the bitmap's rows as they are: it must change neither the
  // document nor the bitmap.
  const TProgressEvent& GetProgress() const { return FProgressEvent; }
  void SetProgress(TProgressEvent Value) { FProgressEvent = std::move(Value); }
  // Whether the object's class overrides one of the scan-line operations (GetBitmapScanLine,
  // GetBitmapScanLineWithProgress): such a document is always drawn on the caller's thread,
  // row by row through its own operations. True wherever that cannot be told.
  bool ScanLineOperationsOverridden() const;

  // Whether a draw may inflate the image data whole into the bitmap's own store (see
  // DrawInPlace). True makes every draw try it first unless Streaming is forced (the default
  // of builds without ISA-L); false leaves it to draws whose inflation is Whole.
  // Not copied by Assign.
  bool GetInPlaceDrawing() const { return FInPlaceDrawing; }
  void SetInPlaceDrawing(bool Value) { FInPlaceDrawing = Value; }
  static bool InPlaceDrawingByDefault();

  // How draws inflate the image data: Automatic (the default) takes ChooseImageDataInflation's
  // choice for the image; Streaming and Whole force one way (for tests and benchmarks). Every
  // way draws the same pixels and raises the same errors. Not copied by Assign.
  TImageDataInflation GetImageDataInflation() const { return FInflation; }
  void SetImageDataInflation(TImageDataInflation Value) { FInflation = Value; }
  // The way a draw of this document takes: the setting, or the automatic choice for it.
  TImageDataInflation ChosenImageDataInflation() const;

  // Whether draws of large images inflate on a thread of their own while this thread
  // unfilters and converts the rows (PipelinedDecode.h): Automatic where it pays, Never or
  // Always to force one way. A draw with a Progress handler, or of a document whose class
  // overrides GetBitmapScanLine or GetBitmapScanLineWithProgress, is never pipelined. Every way
  // draws the same pixels and raises the same errors at the same rows. Not copied by Assign.
  TPipelinedDecoding GetPipelinedDecoding() const { return FPipelining; }
  void SetPipelinedDecoding(TPipelinedDecoding Value) { FPipelining = Value; }
  // Whether the last draw of this document was pipelined.
  bool LastDrawPipelined() const { return FLastDrawPipelined; }

  // Whether draws decode segmented image data (a mARK or iDOT table) on several threads, see
  // SegmentedDecode.h; the pixels and errors are the serial draw's either way. On by default;
  // not copied by Assign.
  bool GetSegmentedDecoding() const { return FSegmentedDecoding; }
  void SetSegmentedDecoding(bool Value) { FSegmentedDecoding = Value; }

  // Scans Source and sets the header, the palette and the gamma chunk for its encoding; then
  // every chunk follows the new header (FitChunksToHeader).
  void AnalyzeBitmap(const TCustomBitmap32& Source);

protected:
  // AnalyzeBitmap that also gives the palette index of every pixel in Indexes (Width × Height,
  // row by row) when the result is a palette image and there was memory for them; Indexes is
  // left alone otherwise.
  void AnalyzeBitmap(const TCustomBitmap32& Source, std::unique_ptr<uint8_t[]>* Indexes);
  // Encodes Source into this document's image data (see BitmapEncoding.cpp).
  void AssignFromBitmap(const TCustomBitmap32& Source);
  // The row callback the coders are handed: GetBitmapScanLineWithProgress while a Progress
  // handler is set, else GetBitmapScanLine.
  TScanLineCallback ChooseScanLineCallback();
  // The draw of a non-interlaced image into a bitmap of its exact size that holds zero pixels
  // only: the image data is inflated whole into the bitmap's own store and the rows decoded
  // from there. False, with the bitmap unchanged, when it does not apply or the data does not
  // inflate to exactly the rows' size; a failure of the decoder leaves the bitmap as the
  // streaming decode would.
  bool DrawInPlace(TCustomBitmap32& Bitmap32, const TPngDecoderClass& DecoderClass);
  // The draw of image data inflated whole into a buffer (reused by the thread's next draws
  // while it is small): false, with the bitmap unchanged, when the data does not inflate to
  // exactly the rows' size with an intact end or the bitmap is smaller than the image.
  bool DrawFromWholeRows(TCustomBitmap32& Bitmap32, const TPngDecoderClass& DecoderClass);
  // Whether a draw of this document into Bitmap32 inflates on a thread of its own.
  bool PipelineApplies(const TCustomBitmap32& Bitmap32) const;
  // After the header took the bitmap's format: tRNS is handled by AnalyzeBitmap; bKGD and sBIT
  // switch their format objects (HeaderChanged) and keep their values where the new format can
  // hold them: a bKGD chunk keeps the colour it named (Backgrounds, taken under the old header
  // and palette) or goes when the new format cannot express it exactly, and sBIT counts stay
  // within the new sample depth. A palette goes from a grey image (and from a colour image
  // when it holds no entry or more than 256), and hIST goes unless a palette of as many
  // entries remains.
  void FitChunksToHeader(
      const std::vector<std::pair<TChunkPngBackgroundColor*, std::optional<TRGB24>>>& Backgrounds);

  TProgressEvent FProgressEvent;
  // The bitmap of the draw in progress, if any, as the coders see it and as it is.
  struct TDrawTarget {
    TPersistent* Persistent = nullptr;
    TCustomBitmap32* Bitmap32 = nullptr;
  };
  TDrawTarget FDrawTarget;
  bool FInPlaceDrawing = InPlaceDrawingByDefault();
  TImageDataInflation FInflation = TImageDataInflation::Automatic;
  TPipelinedDecoding FPipelining = TPipelinedDecoding::Automatic;
  bool FLastDrawPipelined = false;
  bool FGiveBackImageData = false; // the draw in progress gives the image data back
  // The draw in progress may give the image data back once it is inflated whole.
  bool FDropInflatedImageData = false;
  bool FSegmentedDecoding = true;
};
