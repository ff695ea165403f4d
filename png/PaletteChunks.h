// PLTE, tRNS, bKGD, sBIT, hIST and (64-bit build) sPLT, with the format objects whose class
// follows the header's colour type.
#pragma once

#include "ChunkFramework.h"

#include <vector>

// PLTE. A length beyond what the stream holds raises "Chunk size too small!".
class TChunkPngPalette : public TCustomDefinedChunkWithHeader {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("PLTE");
  using TCustomDefinedChunkWithHeader::TCustomDefinedChunkWithHeader;
  PNG_CHUNK_CREATE_NEW(TChunkPngPalette)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  uint32_t GetChunkSize() const override {
    return static_cast<uint32_t>(FPaletteEntries.size() * 3);
  }
  // Raises "Palette is incomplete" unless ChunkSize is a multiple of 3; no 256-entry limit.
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;

  uint32_t GetCount() const { return static_cast<uint32_t>(FPaletteEntries.size()); }
  // Above 256 raises "Palette is limited to 256 entries"; new entries are black.
  void SetCount(uint32_t Value);
  // Raise "Index out of bounds (%d)" outside 0 .. Count - 1.
  TRGB24 GetPaletteEntry(int32_t Index) const;
  void SetPaletteEntry(int32_t Index, const TRGB24& Value);
  std::span<const TRGB24> Entries() const { return FPaletteEntries; }

protected:
  virtual void CountChanged() {}

private:
  std::vector<TRGB24> FPaletteEntries;
};

// --- tRNS format objects ---------------------------------------------------------------------

class TCustomPngTransparency : public TPersistent {
public:
  virtual uint32_t GetChunkSize() const = 0;
  virtual void ReadFromStream(TStream& Stream) = 0;
  virtual void WriteToStream(TStream& Stream) = 0;
  uint32_t ChunkSize() const { return GetChunkSize(); }
};

class TPngTransparencyFormat0 : public TCustomPngTransparency {
public:
  uint32_t GetChunkSize() const override { return 2; }
  void ReadFromStream(TStream& Stream) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;
  uint16_t GetGraySampleValue() const { return FGraySampleValue; }
  void SetGraySampleValue(uint16_t Value) { FGraySampleValue = Value; }

private:
  uint16_t FGraySampleValue = 0;
};

class TPngTransparencyFormat2 : public TCustomPngTransparency {
public:
  uint32_t GetChunkSize() const override { return 6; }
  void ReadFromStream(TStream& Stream) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;
  uint16_t GetRedSampleValue() const { return FRedSampleValue; }
  void SetRedSampleValue(uint16_t Value) { FRedSampleValue = Value; }
  uint16_t GetBlueSampleValue() const { return FBlueSampleValue; }
  void SetBlueSampleValue(uint16_t Value) { FBlueSampleValue = Value; }
  uint16_t GetGreenSampleValue() const { return FGreenSampleValue; }
  void SetGreenSampleValue(uint16_t Value) { FGreenSampleValue = Value; }

private:
  // Declared red, blue, green; the payload is red, green, blue.
  uint16_t FRedSampleValue = 0;
  uint16_t FBlueSampleValue = 0;
  uint16_t FGreenSampleValue = 0;
};

class TPngTransparencyFormat3 : public TCustomPngTransparency {
public:
  uint32_t GetChunkSize() const override { return static_cast<uint32_t>(FTransparency.size()); }
  // Takes every byte from the position to the end of the stream.
  void ReadFromStream(TStream& Stream) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;
  uint32_t GetCount() const { return static_cast<uint32_t>(FTransparency.size()); }
  // Raises "Index out of bounds (%d)" outside 0 .. Count - 1.
  uint8_t GetTransparency(int32_t Index) const;
  // For writers: resizes the array; new entries are opaque (255).
  void SetCount(uint32_t Value) { FTransparency.resize(Value, 255); }
  // Raises "Index out of bounds (%d)" outside 0 .. Count - 1.
  void SetTransparency(int32_t Index, uint8_t Value) {
    if (Index < 0 || static_cast<size_t>(Index) >= FTransparency.size())
      throw EPngError(Format("Index out of bounds (%d)", Index));
    FTransparency[static_cast<size_t>(Index)] = Value;
  }

private:
  std::vector<uint8_t> FTransparency;
};

// --- bKGD format objects ---------------------------------------------------------------------

class TCustomPngBackgroundColor : public TPersistent {
public:
  virtual uint32_t GetChunkSize() const = 0;
  virtual void ReadFromStream(TStream& Stream) = 0;
  virtual void WriteToStream(TStream& Stream) = 0;
  uint32_t ChunkSize() const { return GetChunkSize(); }
};

class TPngBackgroundColorFormat04 : public TCustomPngBackgroundColor {
public:
  uint32_t GetChunkSize() const override { return 2; }
  void ReadFromStream(TStream& Stream) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;
  uint16_t GetGraySampleValue() const { return FGraySampleValue; }
  void SetGraySampleValue(uint16_t Value) { FGraySampleValue = Value; }

private:
  uint16_t FGraySampleValue = 0;
};

class TPngBackgroundColorFormat26 : public TCustomPngBackgroundColor {
public:
  uint32_t GetChunkSize() const override { return 6; }
  void ReadFromStream(TStream& Stream) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;
  uint16_t GetRedSampleValue() const { return FRedSampleValue; }
  void SetRedSampleValue(uint16_t Value) { FRedSampleValue = Value; }
  uint16_t GetBlueSampleValue() const { return FBlueSampleValue; }
  void SetBlueSampleValue(uint16_t Value) { FBlueSampleValue = Value; }
  uint16_t GetGreenSampleValue() const { return FGreenSampleValue; }
  void SetGreenSampleValue(uint16_t Value) { FGreenSampleValue = Value; }

private:
  uint16_t FRedSampleValue = 0;
  uint16_t FBlueSampleValue = 0;
  uint16_t FGreenSampleValue = 0;
};

class TPngBackgroundColorFormat3 : public TCustomPngBackgroundColor {
public:
  uint32_t GetChunkSize() const override { return 1; }
  void ReadFromStream(TStream& Stream) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;
  uint8_t GetPaletteIndex() const { return FIndex; }
  void SetPaletteIndex(uint8_t Value) { FIndex = Value; }

private:
  uint8_t FIndex = 0;
};

// --- sBIT format objects ---------------------------------------------------------------------

class TCustomPngSignificantBits : public TPersistent {
public:
  virtual uint32_t GetChunkSize() const = 0;
  virtual void ReadFromStream(TStream& Stream) = 0;
  virtual void WriteToStream(TStream& Stream) = 0;
  uint32_t ChunkSize() const { return GetChunkSize(); }
};

class TPngSignificantBitsFormat0 : public TCustomPngSignificantBits {
public:
  uint32_t GetChunkSize() const override { return 1; }
  void ReadFromStream(TStream& Stream) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;
  uint8_t GetGrayBits() const { return FGrayBits; }
  void SetGrayBits(uint8_t Value) { FGrayBits = Value; }

private:
  uint8_t FGrayBits = 0;
};

class TPngSignificantBitsFormat23 : public TCustomPngSignificantBits {
public:
  uint32_t GetChunkSize() const override { return 3; }
  void ReadFromStream(TStream& Stream) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;
  uint8_t GetRedBits() const { return FRedBits; }
  void SetRedBits(uint8_t Value) { FRedBits = Value; }
  uint8_t GetBlueBits() const { return FBlueBits; }
  void SetBlueBits(uint8_t Value) { FBlueBits = Value; }
  uint8_t GetGreenBits() const { return FGreenBits; }
  void SetGreenBits(uint8_t Value) { FGreenBits = Value; }

private:
  uint8_t FRedBits = 0;
  uint8_t FBlueBits = 0;
  uint8_t FGreenBits = 0;
};

class TPngSignificantBitsFormat4 : public TCustomPngSignificantBits {
public:
  uint32_t GetChunkSize() const override { return 2; }
  void ReadFromStream(TStream& Stream) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;
  uint8_t GetGrayBits() const { return FGrayBits; }
  void SetGrayBits(uint8_t Value) { FGrayBits = Value; }
  uint8_t GetAlphaBits() const { return FAlphaBits; }
  void SetAlphaBits(uint8_t Value) { FAlphaBits = Value; }

private:
  uint8_t FGrayBits = 0;
  uint8_t FAlphaBits = 0;
};

class TPngSignificantBitsFormat6 : public TCustomPngSignificantBits {
public:
  uint32_t GetChunkSize() const override { return 4; }
  void ReadFromStream(TStream& Stream) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;
  uint8_t GetRedBits() const { return FRedBits; }
  void SetRedBits(uint8_t Value) { FRedBits = Value; }
  uint8_t GetBlueBits() const { return FBlueBits; }
  void SetBlueBits(uint8_t Value) { FBlueBits = Value; }
  uint8_t GetGreenBits() const { return FGreenBits; }
  void SetGreenBits(uint8_t Value) { FGreenBits = Value; }
  uint8_t GetAlphaBits() const { return FAlphaBits; }
  void SetAlphaBits(uint8_t Value) { FAlphaBits = Value; }

private:
  uint8_t FRedBits = 0;
  uint8_t FBlueBits = 0;
  uint8_t FGreenBits = 0;
  uint8_t FAlphaBits = 0;
};

// --- The chunks that hold a format object ------------------------------------------------------
//
// HeaderChanged keeps a format object of the right class for the header's colour type and
// otherwise replaces it (or drops it when the colour type has no format). A replacement
// carries over the samples that keep their meaning: grey to grey, colour to colour, alpha to
// alpha; a grey sample becomes three equal colour samples, and a colour becomes a grey sample
// only when its three samples are equal (for sBIT: the widest channel's bits). Palette
// indices carry nothing. Assign copies the source's format object into the destination's own,
// which must be of the same class (or both chunks hold none): otherwise it raises the
// assignment error "Cannot assign a <source format> to a <destination format>", naming a
// missing object "nil". The header is untouched.

// The part shared by the three chunks: the format object, its size, reading (with the size
// check "Chunk size too small!"), writing, Assign and the switch on a header change. TFormat
// is the format objects' base class; the chunks instantiate it for tRNS, bKGD and sBIT.
template <class TFormat> class TCustomFormatChunk : public TCustomDefinedChunkWithHeader {
public:
  uint32_t GetChunkSize() const override;
  // Raises "Chunk size too small!" when ChunkSize is below the format object's size.
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;
  void HeaderChanged() override;

protected:
  // Starts with the format object for the header's colour type.
  explicit TCustomFormatChunk(TChunkPngImageHeader* Header);
  TFormat* GetFormat() const { return FFormat.get(); }

private:
  std::unique_ptr<TFormat> FFormat;
};

extern template class TCustomFormatChunk<TCustomPngTransparency>;
extern template class TCustomFormatChunk<TCustomPngBackgroundColor>;
extern template class TCustomFormatChunk<TCustomPngSignificantBits>;

// tRNS. No size check: samples the payload does not hold read as zero.
class TChunkPngTransparency : public TCustomFormatChunk<TCustomPngTransparency> {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("tRNS");
  explicit TChunkPngTransparency(TChunkPngImageHeader* Header) : TCustomFormatChunk(Header) {}
  PNG_CHUNK_CREATE_NEW(TChunkPngTransparency)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  // Raises "Wrong transparency format" when colour type 0, 2 or 3 lacks its format object.
  void WriteToStream(TStream& Stream) override;

  TCustomPngTransparency* GetTransparency() const { return GetFormat(); }
};

// bKGD.
class TChunkPngBackgroundColor : public TCustomFormatChunk<TCustomPngBackgroundColor> {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("bKGD");
  explicit TChunkPngBackgroundColor(TChunkPngImageHeader* Header) : TCustomFormatChunk(Header) {}
  PNG_CHUNK_CREATE_NEW(TChunkPngBackgroundColor)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }

  TCustomPngBackgroundColor* GetBackground() const { return GetFormat(); }
};

// sBIT.
class TChunkPngSignificantBits : public TCustomFormatChunk<TCustomPngSignificantBits> {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("sBIT");
  explicit TChunkPngSignificantBits(TChunkPngImageHeader* Header) : TCustomFormatChunk(Header) {}
  PNG_CHUNK_CREATE_NEW(TChunkPngSignificantBits)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }

  TCustomPngSignificantBits* GetSignificantBits() const { return GetFormat(); }
};

// hIST. Assign copies the frequencies; the destination keeps its header.
class TChunkPngImageHistogram : public TCustomDefinedChunkWithHeader {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("hIST");
  using TCustomDefinedChunkWithHeader::TCustomDefinedChunkWithHeader;
  PNG_CHUNK_CREATE_NEW(TChunkPngImageHistogram)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  uint32_t GetChunkSize() const override { return static_cast<uint32_t>(FHistogram.size() * 2); }
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;

  uint32_t GetCount() const { return static_cast<uint32_t>(FHistogram.size()); }
  // Raises the general Exception (not EPngError) "Index out of bounds (%d)".
  uint16_t GetFrequency(int32_t Index) const;

private:
  std::vector<uint16_t> FHistogram;
};

#if !(defined(PNGLUMORA_BUILD32) && PNGLUMORA_BUILD32)
// sPLT (64-bit build only; never registered, so files keep sPLT as an unknown chunk). Data
// holds the entry block as the file has it (big-endian). A name that runs to the end of the
// payload leaves sample depth 0 and no entries.
class TChunkPngSuggestedPalette : public TCustomDefinedChunkWithHeader {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("sPLT");
  using TCustomDefinedChunkWithHeader::TCustomDefinedChunkWithHeader;
  PNG_CHUNK_CREATE_NEW(TChunkPngSuggestedPalette)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  uint32_t GetChunkSize() const override;
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  // Always raises "Not yet implemented".
  void WriteToStream(TStream& Stream) override;
  // Copies the name, the sample depth and the entries; the destination keeps its header.
  void AssignTo(TPersistent& Dest) const override;

  int32_t GetCount() const { return FCount; }
  const std::string& GetPaletteName() const { return FPaletteName; }
  uint8_t GetSampleDepth() const { return FSampleDepth; }
  std::span<const uint8_t> GetData() const { return FData; }

private:
  std::string FPaletteName;
  std::vector<uint8_t> FData;
  int32_t FCount = 0;
  uint8_t FSampleDepth = 0;
};
#endif
