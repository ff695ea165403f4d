#include "TextChunks.h"

#include "ByteOrder.h"
#include "ColorSpaceChunks.h"
#include "Limits.h"
#include "ZLib.h"

#include <vector>

namespace {
constexpr int TextCompressionLevel = 9;

// The rest of the stream, from its position to its end.
std::string ReadRest(TStream& Stream) {
  std::string Result(static_cast<size_t>(Stream.Remaining()), '\0');
  if (!Result.empty())
    Stream.ReadBuffer(Result.data(), static_cast<int64_t>(Result.size()));
  return Result;
}

void CompressText(const std::string& Text, TMemoryStream& Out) {
  ZCompress(Text.data(), static_cast<int64_t>(Text.size()), Out, TextCompressionLevel);
}

void WriteString(TStream& Stream, const std::string& S) {
  if (!S.empty())
    Stream.WriteBuffer(S.data(), static_cast<int64_t>(S.size()));
}
} // namespace

// --- TCustomChunkPngText ---------------------------------------------------------------------

void TCustomChunkPngText::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TCustomChunkPngText*>(&Dest)) {
    D->FKeyword = FKeyword;
    D->FText = FText;
  } else {
    TCustomDefinedChunkWithHeader::AssignTo(Dest);
  }
}

void TCustomChunkPngText::SetKeyword(const std::string& Value) {
  if (Value == FKeyword)
    return;
  FKeyword = Value;
  KeywordChanged();
}

void TCustomChunkPngText::SetText(const std::string& Value) {
  if (Value == FText)
    return;
  FText = Value;
  TextChanged();
}

// --- TChunkPngText ---------------------------------------------------------------------------

uint32_t TChunkPngText::GetChunkSize() const {
  return static_cast<uint32_t>(FKeyword.size() + 1 + FText.size());
}

void TChunkPngText::ReadFromStream(TStream& Stream, uint32_t /*ChunkSize*/) {
  FKeyword = ReadZeroTerminatedString(Stream);
  FText = ReadRest(Stream);
}

void TChunkPngText::WriteToStream(TStream& Stream) {
  WriteString(Stream, FKeyword);
  WriteByte(Stream, 0);
  WriteString(Stream, FText);
}

// --- TChunkPngCompressedText -----------------------------------------------------------------

uint32_t TChunkPngCompressedText::GetChunkSize() const {
  TMemoryStream Compressed;
  CompressText(FText, Compressed);
  return static_cast<uint32_t>(FKeyword.size() + 2 + static_cast<size_t>(Compressed.DataSize()));
}

void TChunkPngCompressedText::ReadFromStream(TStream& Stream, uint32_t /*ChunkSize*/) {
  FKeyword = ReadZeroTerminatedString(Stream);
  FCompressionMethod = ReadByte(Stream);
  if (FCompressionMethod != 0)
    return;
  const std::string Compressed = ReadRest(Stream);
  TMemoryStream Decompressed;
  if (!ZDecompressLimited(Compressed.data(), static_cast<int64_t>(Compressed.size()), Decompressed,
                          MaxInflatedTextSize))
    throw EPngError("Compressed text is too large");
  FText.assign(reinterpret_cast<const char*>(Decompressed.Memory()),
               static_cast<size_t>(Decompressed.DataSize()));
}

void TChunkPngCompressedText::WriteToStream(TStream& Stream) {
  TMemoryStream Compressed;
  CompressText(FText, Compressed);
  WriteString(Stream, FKeyword);
  const uint8_t Separator[2] = {0, FCompressionMethod};
  Stream.WriteBuffer(Separator, 2);
  Stream.WriteBuffer(Compressed.Memory(), Compressed.DataSize());
}

void TChunkPngCompressedText::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TChunkPngCompressedText*>(&Dest)) {
    D->FKeyword = FKeyword;
    D->FText = FText;
    D->FCompressionMethod = FCompressionMethod;
  } else {
    TCustomChunkPngText::AssignTo(Dest);
  }
}

// --- TChunkPngInternationalText --------------------------------------------------------------

void TChunkPngInternationalText::ReadFromStream(TStream& Stream, uint32_t /*ChunkSize*/) {
  FKeyword = ReadZeroTerminatedString(Stream);
  FCompressionFlag = ReadByte(Stream);
  FCompressionMethod = ReadByte(Stream);
  FLanguageString = ReadZeroTerminatedString(Stream, 10);
  // The translated keyword and the text are not read.
}

void TChunkPngInternationalText::WriteToStream(TStream& /*Stream*/) {
  throw EPngError("Not yet implemented");
}

void TChunkPngInternationalText::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TChunkPngInternationalText*>(&Dest)) {
    D->FKeyword = FKeyword;
    D->FText = FText;
    D->FCompressionMethod = FCompressionMethod;
    D->FCompressionFlag = FCompressionFlag;
    D->FLanguageString = FLanguageString;
    D->FTranslatedKeyword = FTranslatedKeyword;
  } else {
    TCustomChunkPngText::AssignTo(Dest);
  }
}
