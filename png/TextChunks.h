// tEXt, zTXt and iTXt.
#pragma once

#include "ChunkFramework.h"

#include <string>

class TCustomChunkPngText : public TCustomDefinedChunkWithHeader {
public:
  using TCustomDefinedChunkWithHeader::TCustomDefinedChunkWithHeader;
  void AssignTo(TPersistent& Dest) const override;

  // 8-bit strings: the file's bytes, no character-set conversion.
  const std::string& GetKeyword() const { return FKeyword; }
  void SetKeyword(const std::string& Value);
  const std::string& GetText() const { return FText; }
  void SetText(const std::string& Value);

protected:
  virtual void KeywordChanged() {}
  virtual void TextChanged() {}

  std::string FKeyword;
  std::string FText;
};

// tEXt.
class TChunkPngText : public TCustomChunkPngText {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("tEXt");
  using TCustomChunkPngText::TCustomChunkPngText;
  PNG_CHUNK_CREATE_NEW(TChunkPngText)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  uint32_t GetChunkSize() const override;
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  void WriteToStream(TStream& Stream) override;
};

// zTXt: the text is held decompressed and compressed afresh at level 9 for writing (and for
// every ChunkSize query). Reading refuses text that inflates beyond 8 MiB with "Compressed
// text is too large"; a failed read keeps keyword and method and leaves the text unchanged.
class TChunkPngCompressedText : public TCustomChunkPngText {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("zTXt");
  using TCustomChunkPngText::TCustomChunkPngText;
  PNG_CHUNK_CREATE_NEW(TChunkPngCompressedText)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  uint32_t GetChunkSize() const override;
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;

  uint8_t GetCompressionMethod() const { return FCompressionMethod; }
  void SetCompressionMethod(uint8_t V) { FCompressionMethod = V; }

private:
  uint8_t FCompressionMethod = 0;
};

// iTXt: reads keyword, flag, method and language tag; there is no writer.
class TChunkPngInternationalText : public TCustomChunkPngText {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("iTXt");
  using TCustomChunkPngText::TCustomChunkPngText;
  PNG_CHUNK_CREATE_NEW(TChunkPngInternationalText)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  uint32_t GetChunkSize() const override { return 0; }
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  // Always raises "Not yet implemented".
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;

  uint8_t GetCompressionMethod() const { return FCompressionMethod; }
  void SetCompressionMethod(uint8_t V) { FCompressionMethod = V; }
  uint8_t GetCompressionFlag() const { return FCompressionFlag; }
  void SetCompressionFlag(uint8_t V) { FCompressionFlag = V; }
  const std::string& GetLanguageString() const { return FLanguageString; }
  void SetLanguageString(const std::string& V) { FLanguageString = V; }
  // A Unicode string, held as UTF-8.
  const std::string& GetTranslatedKeyword() const { return FTranslatedKeyword; }
  void SetTranslatedKeyword(const std::string& V) { FTranslatedKeyword = V; }

private:
  uint8_t FCompressionMethod = 0;
  uint8_t FCompressionFlag = 0;
  std::string FLanguageString;
  std::string FTranslatedKeyword;
};
