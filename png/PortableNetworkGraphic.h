// The PNG document: reads and writes the container, keeps the image header, the named slots
// for once-only chunks, the image-data chunks and every other chunk, and offers the document
// properties. This is the library's chief header.
#pragma once

#include "ChunkFramework.h"
#include "ColorSpaceChunks.h"
#include "PaletteChunks.h"
#include "TextChunks.h"
#include "platform/DateTime.h"
#include "platform/Limits.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class TPortableNetworkGraphic : public TPersistent {
public:
  TPortableNetworkGraphic();
  ~TPortableNetworkGraphic() override;

  // A document source: all or nothing. The header, the six slots and both lists take over
  // Source's (the slot and list chunks are new copies bound to this document's header); when a
  // chunk cannot be copied (an unknown chunk), the error passes and this document stays exactly
  // as it was. The compression level is not copied.
  void Assign(const TPersistent& Source) override;
  // A document destination: Dest.Assign(*this).
  void AssignTo(TPersistent& Dest) const override;

  // Empties both lists and the named slots and resets the header; the compression level and
  // the header's adaptive set are kept.
  virtual void Clear();

  // Stream may be one of this document's own chunk streams (an IDAT chunk's data, an unknown
  // chunk's bytes): it is then read from a copy, as loading empties the document first.
  virtual void LoadFromStream(TStream& Stream);
  // LoadFromStream for a caller that needs the stream's bytes no more: the whole pages of
  // Stream's memory that loading has gone past are given back to the system as it goes, so
  // the load holds the document's copy of the chunks and little of the stream beside it. The
  // document is the one LoadFromStream makes and the same errors are raised; afterwards the
  // stream's size and position are as LoadFromStream leaves them, but its bytes read as zeros.
  void LoadFromStreamGivingBack(TMemoryStream& Stream);
  // LoadFromStreamGivingBack for a Stream that holds a file from its first byte, whose frame
  // data a player reads from the file frame by frame: each complete fdAT chunk gets its size
  // and its sequence number, and the rest of its bytes are left in the file (not read into the
  // chunk, taking no memory) until ReadFrameDataLeftInFile reads them. Every chunk's CRC is
  // checked and the same errors are raised as by LoadFromStream. Until then, only the chunk's
  // size and its first 4 bytes may be read: such a document is for showing and playing, not
  // for saving or editing.
  void LoadFromStreamLeavingFrameData(TMemoryStream& Stream);
  // Whether a load left the data of fdAT chunks in the file, not yet read.
  bool FrameDataLeftInFile() const { return !FFrameDataInFile.empty(); }
  bool FrameDataLeftInFile(const TCustomChunk& Chunk) const;
  // Reads the data that LoadFromStreamLeavingFrameData left in the file for Chunk from File,
  // that same file: one read of the chunk's own length and CRC. Raises "CRC Error" when the
  // chunk there is not the one loaded, and the stream's error when the file is shorter now.
  // Does nothing for a chunk whose data is loaded.
  void ReadFrameDataLeftInFile(const TCustomChunk& Chunk, TStream& File);
  virtual void SaveToStream(TStream& Stream);
  virtual void LoadFromFile(const std::string& FileName);
  // Writes through SaveFileSafely: an existing file is replaced only once the whole document
  // was written, a link keeps leading to the new file, a FIFO or device is written directly.
  virtual void SaveToFile(const std::string& FileName);

  // True when the data begins with the bytes 89 50 4E 47 (the stream form reads at the
  // position and seeks back).
  static bool CanLoad(const std::string& FileName);
  static bool CanLoad(TStream& Stream);

  // Reads the file into Stream as far as loading reads it: the signature and the chunks up to
  // the end of IEND, never the bytes after IEND nor a chunk that runs past the end of the file,
  // so a small image with a huge tail costs what its chunks hold. The file is read in large
  // pieces into a buffer planned from its size (up to 64 MiB, doubling beyond); what a piece
  // held past the end of the copy is dropped. Loading Stream gives what loading the whole file
  // gives. Raises the file errors of TFileStream.
  static void ReadPngFile(const std::string& FileName, TMemoryStream& Stream);
  // The same from Source's position: Size is what Source holds from there, or -1 for a source
  // of unknown size (a pipe, standard input), which is read until it ends or the copy stops.
  // Raises what Source's reads raise.
  static void ReadPngStream(TStream& Source, int64_t Size, TMemoryStream& Stream);

  // --- Image data ----------------------------------------------------------------------------
  // The image data is the data of the image-data chunks of the data list, in list order; any
  // other chunk a program put into that list is saved with it but holds no image data.
  void CopyImageData(TStream& Stream);
  // The data of the IDAT chunks in list order, as views into the chunks: valid while the
  // chunks are neither changed nor freed. Chunks whose data follow one another in memory share
  // one view; empty chunks give none.
  std::vector<std::span<const uint8_t>> ImageDataPieces() const;
  // Replaces the IDAT chunks with the bytes from Stream's position to its end, in chunks of
  // at most GetMaxImageDataChunkSize() bytes, all of that size but the last; no chunk for an
  // empty rest. The old chunks stay when the new ones cannot be made. An iDOT or mARK chunk of
  // the additional list goes with the old chunks: it would point into image data that is gone.
  void StoreImageData(TStream& Stream);
  // The largest IDAT chunk StoreImageData makes: the PNG limit of 2^31 - 1 bytes unless set
  // lower. Values outside 1 .. 2^31 - 1 are taken as the nearest bound. Not copied by Assign.
  int64_t GetMaxImageDataChunkSize() const { return FMaxImageDataChunkSize; }
  void SetMaxImageDataChunkSize(int64_t Value);
  static constexpr int64_t MaxPngChunkSize = 0x7FFFFFFF;
  // Inflates the joined IDAT data into Stream, stopping once it holds ImageDataSize() bytes:
  // bytes the image has no row for are never stored. For a layout no decoder knows (an
  // unknown colour type or interlace method) at most MaxUnknownImageDataSize bytes are
  // inflated; more raise "Image data is too large". When inflating fails, a memory stream is
  // given back its size and position (output already written over bytes it held after its
  // position stays there); other streams keep what was written before the failure.
  void DecompressImageDataToStream(TStream& Stream);
  // The exact size of the inflated image data the header describes: every row (or every row
  // of every non-empty Adam7 pass) with its filter byte, in 64 bits; a negative height counts
  // as 0. -1 for an unknown colour type or interlace method. A row too long for a signed 32-bit
  // count raises "Image dimensions are too large".
  int64_t ImageDataSize() const;
  // Stream must be a TMemoryStream ("Not yet implemented" otherwise). With a segment count the
  // image data is stored in segments (Stream's bytes stay as they are).
  void CompressImageDataFromStream(TStream& Stream);

  // --- Segmented image data (SegmentedImageData.h) -------------------------------------------
  // The number of strips the image data is cut into, each inflated and unfiltered on its own,
  // so that a decoder may decode them on several threads; every decoder still reads the file as
  // ordinary PNG. 0, the default, leaves the image data as it is made or loaded. From 2 on
  // (below the image height, for a non-interlaced image), every image data the document makes
  // (from a bitmap, at a new compression level, de-interlaced) is stored in that many strips,
  // each in IDAT chunks of its own with its first row filtered None or Sub, and a mARK chunk
  // of the additional list says where they start; saving cuts image data stored otherwise (as
  // loaded, or by a program) first, so setting a count costs nothing until then. The count
  // survives Clear and loading and is not copied by Assign. 1 or a negative count raises
  // "Invalid segment count"; an interlaced image "Segmented image data needs a non-interlaced
  // image"; a count not below the height a message naming both: on setting (for a document
  // with image data; the count then stays as it was), on encoding and on saving alike.
  int32_t GetSegmentCount() const { return FSegmentCount; }
  void SetSegmentCount(int32_t Value);

  static uint32_t CalculateChecksum(TStream& Stream);
  static uint32_t CalculateChecksum(const void* Buffer, int64_t Count);
  static bool CheckCRC(TStream& Stream, uint32_t CRC);

  // --- Properties ----------------------------------------------------------------------------
  int32_t GetWidth() const;
  [[noreturn]] void SetWidth(int32_t Value);
  int32_t GetHeight() const;
  [[noreturn]] void SetHeight(int32_t Value);
  uint8_t GetBitDepth() const;
  [[noreturn]] void SetBitDepth(uint8_t Value);
  uint8_t GetCompressionMethod() const;
  [[noreturn]] void SetCompressionMethod(uint8_t Value);
  TFilterMethod GetFilterMethod() const;
  [[noreturn]] void SetFilterMethod(TFilterMethod Value);
  uint8_t GetCompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(uint8_t Value);
  TAvailableAdaptiveFilterMethods GetAdaptiveFilterMethods() const;
  void SetAdaptiveFilterMethods(TAvailableAdaptiveFilterMethods Value);
  TInterlaceMethod GetInterlaceMethod() const;
  // Transcodes the image data and the frames of an animation (the fdAT chunks, see
  // AnimationFrames.h) into the new layout, all or nothing: on failure the header, the IDAT
  // and the fdAT chunks stay as they were.
  void SetInterlaceMethod(TInterlaceMethod Value);
  int32_t GetPaletteEntryCount() const;
  TRGB24 GetPaletteEntry(int32_t Index) const;
  float GetGamma() const;
  [[noreturn]] void SetGamma(float Value);
  TDateTime GetModifiedTime() const;
  void SetModifiedTime(TDateTime Value);
  uint32_t GetPixelsPerUnitX() const;
  void SetPixelsPerUnitX(uint32_t Value);
  uint32_t GetPixelsPerUnitY() const;
  void SetPixelsPerUnitY(uint32_t Value);
  uint8_t GetPixelUnit() const;
  void SetPixelUnit(uint8_t Value);
  TChunkPngSignificantBits* GetSignificantBitsChunk() const { return FSignificantBits.get(); }
  void SetSignificantBitsChunk(const TChunkPngSignificantBits* Value);
  TChunkPngPrimaryChromaticities* GetPrimaryChromaticitiesChunk() const {
    return FChromaChunk.get();
  }
  void SetPrimaryChromaticitiesChunk(const TChunkPngPrimaryChromaticities* Value);

  bool HasGammaInformation() const { return FGammaChunk != nullptr; }
  bool HasModifiedTimeInformation() const { return FTimeChunk != nullptr; }
  bool HasPhysicalPixelDimensionsInformation() const { return FPhysicalDimensions != nullptr; }
  void RemoveGammaInformation();
  void RemoveModifiedTimeInformation();
  void RemovePhysicalPixelDimensionsInformation();

  // --- Read access for the viewer, the bridge and tests --------------------------------------
  TChunkPngImageHeader& ImageHeader() const { return *FImageHeader; }
  TChunkPngPalette* PaletteChunk() const { return FPaletteChunk.get(); }
  TChunkPngGamma* GammaChunk() const { return FGammaChunk.get(); }
  TChunkPngTime* TimeChunk() const { return FTimeChunk.get(); }
  TChunkPngSignificantBits* SignificantBits() const { return FSignificantBits.get(); }
  TChunkPngPhysicalPixelDimensions* PhysicalDimensions() const { return FPhysicalDimensions.get(); }
  TChunkPngPrimaryChromaticities* ChromaChunk() const { return FChromaChunk.get(); }
  TChunkList& DataChunkList() const { return *FDataChunkList; }
  TChunkList& AdditionalChunkList() const { return *FAdditionalChunkList; }

protected:
  // The data of all IDAT chunks as one range when it is in one piece: a single chunk's data,
  // or ranges lying end to end in one block (as loading from memory puts them); nullopt when
  // it has to be joined first.
  std::optional<std::span<const uint8_t>> AdjacentImageData() const;
  virtual void CompressionLevelChanged();
  virtual void AdaptiveFilterMethodsChanged();
  virtual void InterlaceMethodChanged();

  void ReadImageDataChunk(TStream& Stream, uint32_t ChunkSize);
  void ReadUnknownChunk(TStream& Stream, const TChunkName& ChunkName, uint32_t ChunkSize);

  // Stores the filtered non-interlaced image data Rows in GetSegmentCount() strips, refiltering
  // their first rows in Rows where needed; IndexRows: the rows hold palette indexes.
  void StoreSegmentedImageData(std::span<uint8_t> Rows, bool IndexRows);
  bool SegmentsApply() const { return FSegmentCount >= 2; }

  uint8_t FCompressionLevel = 9;
  int64_t FMaxImageDataChunkSize = MaxPngChunkSize;
  int32_t FSegmentCount = 0;
  std::unique_ptr<TChunkPngImageHeader> FImageHeader;
  std::unique_ptr<TChunkPngPalette> FPaletteChunk;
  std::unique_ptr<TChunkPngGamma> FGammaChunk;
  std::unique_ptr<TChunkPngTime> FTimeChunk;
  std::unique_ptr<TChunkPngSignificantBits> FSignificantBits;
  std::unique_ptr<TChunkPngPhysicalPixelDimensions> FPhysicalDimensions;
  std::unique_ptr<TChunkPngPrimaryChromaticities> FChromaChunk;
  std::unique_ptr<TChunkList> FDataChunkList;
  std::unique_ptr<TChunkList> FAdditionalChunkList;

private:
  // The stream the load in progress gives back as it goes (LoadFromStreamGivingBack).
  const TMemoryStream* FGivingBackSource = nullptr;
  // The load in progress leaves the fdAT chunks' data in the file.
  bool FLeavingFrameData = false;
  // The fdAT chunks whose data a load left in the file, each with its chunk's offset in the
  // file (its length field).
  std::vector<std::pair<TChunkPngUnknown*, int64_t>> FFrameDataInFile;
  // Whether Stream is the data of one of this document's chunks.
  bool HoldsStream(const TStream& Stream) const;

  class TImageDataBlock;
  // Reads an IDAT chunk; with a Block, its data goes into the next range of that block.
  void ReadImageDataChunk(TStream& Stream, uint32_t ChunkSize, TImageDataBlock* Block);
  // The inflation of DecompressImageDataToStream, without the clean-up after a failure.
  void InflateImageData(TStream& Stream);

  // Segments made and not yet stored: the zlib stream and where each segment begins in it.
  struct TDeflatedSegments {
    TMemoryStream Stream;
    std::vector<int64_t> Offsets;
  };
  // Raises unless the header's image can be cut into Count strips; Interlace is the layout the
  // image data will have.
  void CheckSegmentable(TInterlaceMethod Interlace, int32_t Count) const;
  void DeflateSegmented(std::span<uint8_t> Rows, bool IndexRows, TDeflatedSegments& Segments);
  void StoreSegments(const TDeflatedSegments& Segments);
  // Whether the lists still hold what the last StoreSegments made.
  bool SegmentedDataCurrent() const;
  // Cuts the image data the document holds into segments.
  void SegmentImageData();
  // What the last StoreSegments made: the IDAT chunks with their sizes, and the table chunk.
  struct TSegmentedRecord {
    int32_t Count = 0;
    std::vector<std::pair<const TCustomChunk*, uint32_t>> Data;
    const TCustomChunk* Table = nullptr;
  };
  TSegmentedRecord FSegmented;

  // Writes one chunk (length, name, payload, CRC) through the work stream.
  static void WriteChunk(TStream& Stream, TMemoryStream& Work, TCustomChunk& Chunk);
};
