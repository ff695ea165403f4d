// tEXt, zTXt and iTXt, and the budget of inflated text a document may hold.
#pragma once

#include "ChunkFramework.h"
#include "platform/Limits.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

// What is left of a document's budget for inflated ancillary data. The loader hands one to
// every chunk that inflates data while a file is read; a chunk read outside a document has
// none and only its own limit applies.
class TInflateBudget {
public:
  explicit TInflateBudget(int64_t Total = MaxInflatedDocumentSize) : FRemaining(Total) {}
  int64_t Remaining() const { return FRemaining; }
  // Takes Size bytes from what is left; the caller has checked that they fit.
  void Spend(int64_t Size) { FRemaining -= Size; }

private:
  int64_t FRemaining;
};

// Whether a compressed text was inflated. A text that is not is kept as the file's
// compressed bytes: the chunk shows an empty Text, refuses a new one, and writes those bytes
// back unchanged.
enum TTextState : uint8_t {
  tsInflated,      // Text holds the text (always so for tEXt and uncompressed iTXt)
  tsUnknownMethod, // a compression method other than 0 (zlib)
  tsOverLimit,     // inflates to more than MaxInflatedTextSize
  tsOverBudget,    // inflates to more than what the document's budget had left
};

class TCustomChunkPngText : public TCustomDefinedChunkWithHeader {
public:
  using TCustomDefinedChunkWithHeader::TCustomDefinedChunkWithHeader;
  void AssignTo(TPersistent& Dest) const override;

  // 8-bit strings: the file's bytes, no character-set conversion.
  const std::string& GetKeyword() const { return FKeyword; }
  void SetKeyword(const std::string& Value);
  const std::string& GetText() const { return FText; }
  // Raises "Compressed text is not loaded" when the text is kept compressed (TextState).
  void SetText(const std::string& Value);

  TTextState GetTextState() const { return FTextState; }
  // The compressed text as the file has it, while TextState is not tsInflated.
  std::span<const uint8_t> GetKeptText() const { return FKeptText; }

  // The budget the next ReadFromStream spends from (not owned; null for none).
  void SetInflateBudget(TInflateBudget* Budget) { FInflateBudget = Budget; }

protected:
  virtual void KeywordChanged() {}
  virtual void TextChanged() {}

  // Reads a zlib stream into FText within the limits, or keeps it as it is (see TTextState).
  void ReadCompressedText(std::span<const uint8_t> Compressed);
  // Keeps Compressed as it is, in State.
  void KeepText(std::span<const uint8_t> Compressed, TTextState State);
  // Back to an empty, inflated text.
  void ResetText();
  // The text compressed at level 9, its size computed once per change (see FCompressedSize).
  uint32_t CompressedTextSize() const;
  // Writes the text compressed at level 9, or the kept bytes.
  void WriteCompressedText(TStream& Stream) const;
  // Raises "Compressed text is not loaded" while the text is kept compressed.
  void CheckTextLoaded() const;
  // Copies the text part (text, state, kept bytes) into Dest.
  void AssignTextTo(TCustomChunkPngText& Dest) const;

  std::string FKeyword;
  std::string FText;
  // The size of the text compressed at level 9 once computed, until the text changes.
  mutable std::optional<uint32_t> FCompressedSize;

private:
  TTextState FTextState = tsInflated;
  std::vector<uint8_t> FKeptText;
  TInflateBudget* FInflateBudget = nullptr;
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

// zTXt: the text is held inflated and compressed afresh at level 9 for writing; ChunkSize
// compresses it once per change of text, keyword or method. A text with a method other than 0,
// or one beyond the limits, is kept as the file's bytes (TTextState). Corrupt compressed data
// raises "Error during decompression"; a failed read keeps keyword and method and leaves the
// text unchanged.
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
  // Raises "Compressed text is not loaded" while the text is kept compressed.
  void SetCompressionMethod(uint8_t V);

private:
  uint8_t FCompressionMethod = 0;
};

// iTXt: keyword, compression flag and method, language tag, translated keyword and text. The
// text is inflated when the flag is 1 and the method 0, under the same limits as zTXt, and
// written back compressed at level 9 when the flag is 1; with flag 1 and another method it is
// kept as the file's bytes. The translated keyword and the text are UTF-8 in a valid file.
class TChunkPngInternationalText : public TCustomChunkPngText {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("iTXt");
  using TCustomChunkPngText::TCustomChunkPngText;
  PNG_CHUNK_CREATE_NEW(TChunkPngInternationalText)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  uint32_t GetChunkSize() const override;
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;

  uint8_t GetCompressionMethod() const { return FCompressionMethod; }
  // Raises "Compressed text is not loaded" while the text is kept compressed.
  void SetCompressionMethod(uint8_t V);
  uint8_t GetCompressionFlag() const { return FCompressionFlag; }
  // Raises "Compressed text is not loaded" while the text is kept compressed.
  void SetCompressionFlag(uint8_t V);
  const std::string& GetLanguageString() const { return FLanguageString; }
  void SetLanguageString(const std::string& V) { FLanguageString = V; }
  // A Unicode string, held as UTF-8.
  const std::string& GetTranslatedKeyword() const { return FTranslatedKeyword; }
  void SetTranslatedKeyword(const std::string& V) { FTranslatedKeyword = V; }

private:
  bool TextIsCompressed() const { return FCompressionFlag == 1; }

  uint8_t FCompressionMethod = 0;
  uint8_t FCompressionFlag = 0;
  std::string FLanguageString;
  std::string FTranslatedKeyword;
};
