// The chunk class tree, the image header, image data and unknown chunks, the owning chunk
// list, the chunk-class registry and the display-name tables.
#pragma once

#include "PngError.h"
#include "PngTypes.h"
#include "platform/Persistent.h"
#include "platform/Streams.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

class TChunkPngImageHeader;

// Where a chunk stood in the file it was loaded from: before the palette, between the palette
// and the image data, or after the image data. Saving keeps a loaded chunk in its stretch, as
// the PNG standard asks of an editor for chunks it does not change; a chunk a program made
// (cpUnplaced) goes where new chunks go, after the palette and before the image data.
enum TChunkPlace : uint8_t { cpUnplaced, cpBeforePalette, cpBeforeImageData, cpAfterImageData };

// Every chunk: a name, a payload size and payload reading and writing.
class TCustomChunk : public TPersistent {
public:
  virtual std::string GetChunkNameAsString() const = 0;
  virtual TChunkName GetChunkName() const = 0;
  // The number of payload bytes WriteToStream writes.
  virtual uint32_t GetChunkSize() const = 0;
  // Parses the payload. Stream holds the four name bytes and exactly ChunkSize payload bytes
  // and is positioned at the first payload byte.
  virtual void ReadFromStream(TStream& Stream, uint32_t ChunkSize) = 0;
  // Writes the payload only (no length, name or CRC).
  virtual void WriteToStream(TStream& Stream) = 0;

  std::string ChunkNameAsString() const { return GetChunkNameAsString(); }
  TChunkName ChunkName() const { return GetChunkName(); }
  uint32_t ChunkSize() const { return GetChunkSize(); }

  // Set by the document's loader; a list's copy keeps it. Assigning one chunk to another
  // leaves the destination's place alone.
  TChunkPlace GetPlace() const { return FPlace; }
  void SetPlace(TChunkPlace Value) { FPlace = Value; }

private:
  TChunkPlace FPlace = cpUnplaced;
};

// A chunk whose class fixes its name.
class TCustomDefinedChunk : public TCustomChunk {
public:
  // The class's fixed name (each concrete class also has a static ClassChunkName).
  virtual TChunkName GetClassChunkName() const = 0;
  std::string GetChunkNameAsString() const override {
    return ChunkNameToString(GetClassChunkName());
  }
  TChunkName GetChunkName() const override { return GetClassChunkName(); }

protected:
  // Raises "Chunk size too small!" when the stream's total size is below ChunkSize or
  // ChunkSize is below Minimum.
  static void CheckChunkSize(TStream& Stream, uint32_t ChunkSize, uint32_t Minimum);
};

// IHDR.
class TChunkPngImageHeader : public TCustomDefinedChunk {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("IHDR");

  // All four adaptive filters allowed, then the defaults of ResetToDefault.
  TChunkPngImageHeader();
  // Width 0, Height 0, BitDepth 8, ColorType 2, the methods 0; the adaptive set is kept.
  virtual void ResetToDefault();

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  uint32_t GetChunkSize() const override { return 13; }
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;

  int32_t GetWidth() const { return FWidth; }
  void SetWidth(int32_t Value) { FWidth = Value; }
  int32_t GetHeight() const { return FHeight; }
  void SetHeight(int32_t Value) { FHeight = Value; }
  uint8_t GetBitDepth() const { return FBitDepth; }
  void SetBitDepth(uint8_t Value) { FBitDepth = Value; }
  TColorType GetColorType() const { return FColorType; }
  void SetColorType(TColorType Value) { FColorType = Value; }
  uint8_t GetCompressionMethod() const { return FCompressionMethod; }
  // Raises "Unsupported compression method" unless Value is 0; stores nothing.
  void SetCompressionMethod(uint8_t Value);
  TFilterMethod GetFilterMethod() const { return FFilterMethod; }
  // Raises "Unsupported filter method" unless Value is 0; stores nothing.
  void SetFilterMethod(uint8_t Value);
  TInterlaceMethod GetInterlaceMethod() const { return FInterlaceMethod; }
  void SetInterlaceMethod(TInterlaceMethod Value) { FInterlaceMethod = Value; }
  TAvailableAdaptiveFilterMethods GetAdaptiveFilterMethods() const {
    return FAdaptiveFilterMethods;
  }
  void SetAdaptiveFilterMethods(TAvailableAdaptiveFilterMethods Value) {
    FAdaptiveFilterMethods = Value;
  }

  bool HasPalette() const { return FColorType == ctIndexedColor; }
  // Bytes of one row without its filter byte. Raises "Unknown color type!" for colour types
  // outside 0, 2, 3, 4, 6, and "Image dimensions are too large" when the width is negative or
  // the row (with its filter byte) does not fit in a signed 32-bit count.
  int32_t BytesPerRow() const;
  // Whole bytes per complete pixel (at least 1 for valid sub-byte depths; 0 for an unknown
  // colour type).
  int32_t PixelByteSize() const;

private:
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  uint8_t FBitDepth = 8;
  TColorType FColorType = ctTrueColor;
  uint8_t FCompressionMethod = 0;
  TFilterMethod FFilterMethod = fmAdaptiveFilter;
  TInterlaceMethod FInterlaceMethod = imNone;
  TAvailableAdaptiveFilterMethods FAdaptiveFilterMethods;
};

// A chunk whose layout depends on the image header. The header is not owned: it is the
// document's header object and outlives the chunk.
class TCustomDefinedChunkWithHeader : public TCustomDefinedChunk {
public:
  // Raises "The provided header is not valid!" when Header is null.
  explicit TCustomDefinedChunkWithHeader(TChunkPngImageHeader* Header);

  // A new, empty chunk of this chunk's class bound to Header (the virtual constructor).
  virtual std::unique_ptr<TCustomDefinedChunkWithHeader>
  CreateNew(TChunkPngImageHeader* Header) const = 0;
  // Called when the header's colour type or depth may have changed; nothing here.
  virtual void HeaderChanged() {}

  TChunkPngImageHeader* Header() const { return FHeader; }
  // A destination of this chunk's own class takes this chunk's header values into its header
  // (the classes with fields of their own copy those instead); a chunk of any other class gets
  // the assignment error.
  void AssignTo(TPersistent& Dest) const override;

protected:
  TChunkPngImageHeader* FHeader;
};

// Implements CreateNew for a concrete chunk class T.
#define PNG_CHUNK_CREATE_NEW(T)                                                                    \
  std::unique_ptr<TCustomDefinedChunkWithHeader> CreateNew(TChunkPngImageHeader* NewHeader)        \
      const override {                                                                             \
    return std::make_unique<T>(NewHeader);                                                         \
  }

// IDAT: a slice of the compressed image data.
class TChunkPngImageData : public TCustomDefinedChunkWithHeader {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("IDAT");
  using TCustomDefinedChunkWithHeader::TCustomDefinedChunkWithHeader;
  PNG_CHUNK_CREATE_NEW(TChunkPngImageData)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  uint32_t GetChunkSize() const override { return static_cast<uint32_t>(FData.DataSize()); }
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  void WriteToStream(TStream& Stream) override;
  // An image-data destination takes a copy of this chunk's data, positioned at its start, and
  // keeps its own header; any other destination gets the assignment error.
  void AssignTo(TPersistent& Dest) const override;

  TMemoryStream& Data() { return FData; }
  const TMemoryStream& Data() const { return FData; }

private:
  TMemoryStream FData;
};

// A chunk of a name without a registered class, kept byte for byte.
class TChunkPngUnknown : public TCustomChunk {
public:
  explicit TChunkPngUnknown(const TChunkName& ChunkName) : FChunkName(ChunkName) {}

  std::string GetChunkNameAsString() const override { return ChunkNameToString(FChunkName); }
  TChunkName GetChunkName() const override { return FChunkName; }
  uint32_t GetChunkSize() const override { return static_cast<uint32_t>(FDataStream.DataSize()); }
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  void WriteToStream(TStream& Stream) override;

  // Raises "Index out of bounds (%d)" outside 0 .. size - 1.
  uint8_t GetData(int32_t Index) const;
  void SetData(int32_t Index, uint8_t Value);
  TMemoryStream& DataStream() { return FDataStream; }
  const TMemoryStream& DataStream() const { return FDataStream; }

private:
  TChunkName FChunkName;
  TMemoryStream FDataStream;
};

// An ordered list that owns its chunks.
class TChunkList : public TPersistent {
public:
  // OwnerHeader: the header of the document that holds the list, or null for a free list.
  explicit TChunkList(TChunkPngImageHeader* OwnerHeader = nullptr) : FOwnerHeader(OwnerHeader) {}
  ~TChunkList() override { Clear(); }

  void Add(std::unique_ptr<TCustomChunk> Item);
  virtual void Clear();
  // Raises "Chunk list is empty" for any index outside 0 .. Count - 1.
  void Delete(int32_t Index);
  // Raises "Index out of bounds (%d)" for any index outside 0 .. Count - 1.
  TCustomChunk* GetChunk(int32_t Index) const;
  TCustomChunk* Chunks(int32_t Index) const { return GetChunk(Index); }
  int32_t IndexOf(const TCustomChunk* Item) const;
  // Delete at IndexOf(Item): a chunk not in the list raises "Chunk list is empty".
  void Remove(const TCustomChunk* Item);
  uint32_t Count() const { return static_cast<uint32_t>(FChunks.size()); }
  // Exchanges the chunks of the two lists; each list keeps its owner header.
  void Swap(TChunkList& Other) noexcept;
  // All or nothing: the destination list takes copies of every chunk, or, when a chunk cannot
  // be copied (an unknown chunk), raises and keeps its chunks and its owner header as they were.
  void AssignTo(TPersistent& Dest) const override;

  auto begin() const { return FChunks.begin(); }
  auto end() const { return FChunks.end(); }

private:
  TChunkPngImageHeader* FOwnerHeader;
  std::vector<std::unique_ptr<TCustomChunk>> FChunks;
};

// A class reference of the chunk registry: the class's fixed name, its class name and its
// virtual constructor.
struct TCustomDefinedChunkWithHeaderClass {
  TChunkName ChunkName;
  const char* ClassName;
  std::unique_ptr<TCustomDefinedChunkWithHeader> (*Create)(TChunkPngImageHeader* Header);
  TChunkName GetClassChunkName() const { return ChunkName; }
};

template <class T> TCustomDefinedChunkWithHeaderClass ChunkClassOf(const char* ClassName) {
  return {T::ClassChunkName, ClassName,
          [](TChunkPngImageHeader* Header) -> std::unique_ptr<TCustomDefinedChunkWithHeader> {
            return std::make_unique<T>(Header);
          }};
}

// Appends a class (no duplicate check).
void RegisterPngChunk(const TCustomDefinedChunkWithHeaderClass& ChunkClass);
void RegisterPngChunks(std::span<const TCustomDefinedChunkWithHeaderClass> Classes);
// The first registered class whose name equals ChunkName, or null.
const TCustomDefinedChunkWithHeaderClass* FindPngChunkByChunkName(const TChunkName& ChunkName);
// The registered classes in registration order.
std::span<const TCustomDefinedChunkWithHeaderClass> RegisteredPngChunks();

// "Grayscale", "True Color", ... ; "undefined" for 1, 5 and every value above 6.
std::string ColorTypeToString(uint8_t Value);
// "None", "Adam7"; "undefined" for other values.
std::string InterlaceMethodToString(uint8_t Value);
