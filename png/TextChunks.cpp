/*
 * Reads, holds, copies and writes the text chunks, plain or compressed. Each ReadFromStream takes
 * the leading fields and then the rest of the chunk as text; compressed data goes through
 * ReadCompressedText, which inflates it within the limits, or straight to KeepText when the method
 * is unknown. FTextState records the outcome, and sizes, writing, setters and assignment depend on
 * it. Each GetChunkSize counts exactly the bytes its WriteToStream produces, so the two must be
 * changed together.
 */
#include "TextChunks.h"

#include "ByteOrder.h"
#include "ColorSpaceChunks.h"
#include "ZLib.h"

#include <algorithm>
#include <limits>

namespace {
// Shared by CompressedTextSize and WriteCompressedText: the size reported matches the bytes
// written only if both compress alike.
constexpr int TextCompressionLevel = 9;

// Counts what is written and keeps nothing: measures inflated and compressed sizes without
// holding the data.
class TCountingStream final : public TStream {
public:
  int64_t Read(void* /*Buffer*/, int64_t /*Count*/) override { return 0; }
  // Reports everything as written, so the compressor or decompressor feeding it carries on to the
  // end of its data.
  int64_t Write(const void* /*Buffer*/, int64_t Count) override {
    FSize += Count;
    return Count;
  }
  int64_t Seek(int64_t /*Offset*/, TSeekOrigin /*Origin*/) override { return FSize; }
  void SetSize(int64_t NewSize) override { FSize = NewSize; }
  int64_t Size() const { return FSize; }

private:
  int64_t FSize = 0;
};

// Appends what is written to a string (whose room the caller has reserved).
class TStringWriter final : public TStream {
public:
  explicit TStringWriter(std::string& Out) : FOut(Out) {}
  int64_t Read(void* /*Buffer*/, int64_t /*Count*/) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override {
    FOut.append(static_cast<const char*>(Buffer), static_cast<size_t>(Count));
    return Count;
  }
  int64_t Seek(int64_t /*Offset*/, TSeekOrigin /*Origin*/) override {
    return static_cast<int64_t>(FOut.size());
  }
  void SetSize(int64_t NewSize) override { FOut.resize(static_cast<size_t>(NewSize)); }

private:
  std::string& FOut;
};

// Writes the bare bytes without a terminator; callers add the zero where the format needs one.
void WriteString(TStream& Stream, const std::string& S) {
  if (!S.empty())
    Stream.WriteBuffer(S.data(), static_cast<int64_t>(S.size()));
}

[[noreturn]] void RaiseTextNotLoaded() {
  throw EPngError("Compressed text is not loaded");
}
} // namespace

// --- TCustomChunkPngText ---------------------------------------------------------------------

void TCustomChunkPngText::AssignTo(TPersistent& Dest) const {
  // Also reached from the derived classes when Dest is of another text class. Then only keyword
  // and text carry over, and Dest keeps its own method, flag and language. Fields are set
  // directly, so KeywordChanged and TextChanged are not called.
  if (auto* D = dynamic_cast<TCustomChunkPngText*>(&Dest)) {
    // A text kept compressed goes only to a chunk of its own class, which can write it back.
    if (FTextState != tsInflated)
      throw EConvertError("Cannot assign a " + ClassName() + " to a " + Dest.ClassName());
    D->FKeyword = FKeyword;
    AssignTextTo(*D);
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
  // Comes before the comparison, so even setting an empty text raises while the text is kept
  // compressed, although FText is empty then.
  CheckTextLoaded();
  if (Value == FText)
    return;
  FText = Value;
  // Dropped before TextChanged runs, so an override that asks for the size gets the new one.
  FCompressedSize.reset();
  TextChanged();
}

void TCustomChunkPngText::CheckTextLoaded() const {
  if (FTextState != tsInflated)
    RaiseTextNotLoaded();
}

void TCustomChunkPngText::ResetText() {
  FText.clear();
  FCompressedSize.reset();
  FTextState = tsInflated;
  FKeptText.clear();
}

void TCustomChunkPngText::KeepText(std::span<const uint8_t> Compressed, TTextState State) {
  // ResetText sets the state to tsInflated and empties the kept bytes, so it has to run before
  // both are filled.
  ResetText();
  FTextState = State;
  FKeptText.assign(Compressed.begin(), Compressed.end());
}

void TCustomChunkPngText::ReadCompressedText(std::span<const uint8_t> Compressed) {
  const auto* Data = Compressed.data();
  const auto Size = static_cast<int64_t>(Compressed.size());
  // What this chunk may inflate: its own limit, or less when the document's budget has less
  // left. The size is measured first without keeping anything, so a text beyond the limits
  // costs no memory and one within them is inflated once into a string of its exact size.
  const int64_t Allowed = std::min(
      MaxInflatedTextSize, FInflateBudget ? std::max<int64_t>(FInflateBudget->Remaining(), 0)
                                          : std::numeric_limits<int64_t>::max());
  TCountingStream Counter;
  // If the limit were 100 and the budget had 30 left, Allowed would be 30 and a text of 50 bytes
  // would be kept as tsOverBudget. With 200 left, Allowed would be 100 and a text of 150 bytes
  // would be tsOverLimit. A kept text spends nothing from the budget.
  if (!ZDecompressLimited(Data, Size, Counter, Allowed)) {
    KeepText(Compressed, Allowed < MaxInflatedTextSize ? tsOverBudget : tsOverLimit);
    return;
  }
  // Inflated into a local string, so an exception on the way leaves the chunk's previous text and
  // state as they were.
  std::string Text;
  Text.reserve(static_cast<size_t>(Counter.Size()));
  TStringWriter Out(Text);
  ZDecompress(Data, Size, Out);
  if (FInflateBudget)
    FInflateBudget->Spend(static_cast<int64_t>(Text.size()));
  // Must precede the move, because it clears FText; it also drops the old cached size and any kept
  // bytes.
  ResetText();
  FText = std::move(Text);
}

uint32_t TCustomChunkPngText::CompressedTextSize() const {
  if (FTextState != tsInflated)
    return static_cast<uint32_t>(FKeptText.size());
  // The text is compressed here only to be counted, and WriteCompressedText compresses it again.
  // The cached size depends on FText alone, so changing the method or flag leaves it valid; code
  // that sets FText directly must reset it.
  if (!FCompressedSize) {
    TCountingStream Counter;
    ZCompress(FText.data(), static_cast<int64_t>(FText.size()), Counter, TextCompressionLevel);
    FCompressedSize = static_cast<uint32_t>(Counter.Size());
  }
  return *FCompressedSize;
}

void TCustomChunkPngText::WriteCompressedText(TStream& Stream) const {
  if (FTextState != tsInflated) {
    if (!FKeptText.empty())
      Stream.WriteBuffer(FKeptText);
    return;
  }
  ZCompress(FText.data(), static_cast<int64_t>(FText.size()), Stream, TextCompressionLevel);
}

// Copies the state together with the kept bytes, since neither means anything without the other.
// The cached size goes along and saves Dest a compression; the budget pointer stays behind.
void TCustomChunkPngText::AssignTextTo(TCustomChunkPngText& Dest) const {
  Dest.FText = FText;
  Dest.FCompressedSize = FCompressedSize;
  Dest.FTextState = FTextState;
  Dest.FKeptText = FKeptText;
}

// --- TChunkPngText ---------------------------------------------------------------------------

uint32_t TChunkPngText::GetChunkSize() const {
  // The 1 is the zero after the keyword: "Title" with the text "Hi" takes 5 + 1 + 2 = 8 bytes.
  return static_cast<uint32_t>(FKeyword.size() + 1 + FText.size());
}

void TChunkPngText::ReadFromStream(TStream& Stream, uint32_t /*ChunkSize*/) {
  FKeyword = ReadZeroTerminatedString(Stream);
  // Read before ResetText, so a failure here leaves the old text in place, though the keyword is
  // already replaced.
  std::string Text = ReadRemainingString(Stream);
  ResetText();
  FText = std::move(Text);
}

void TChunkPngText::WriteToStream(TStream& Stream) {
  WriteString(Stream, FKeyword);
  WriteByte(Stream, 0);
  WriteString(Stream, FText);
}

// --- TChunkPngCompressedText -----------------------------------------------------------------

uint32_t TChunkPngCompressedText::GetChunkSize() const {
  // The 2 covers the zero after the keyword and the method byte.
  return static_cast<uint32_t>(FKeyword.size() + 2 + CompressedTextSize());
}

void TChunkPngCompressedText::ReadFromStream(TStream& Stream, uint32_t /*ChunkSize*/) {
  FKeyword = ReadZeroTerminatedString(Stream);
  FCompressionMethod = ReadByte(Stream);
  std::vector<uint8_t> Holder;
  const auto Compressed = ReadRemainingBytes(Stream, Holder);
  // The method byte is stored even when it is unknown, so writing puts it back in front of the
  // same kept bytes.
  if (FCompressionMethod != 0)
    KeepText(Compressed, tsUnknownMethod);
  else
    ReadCompressedText(Compressed);
}

void TChunkPngCompressedText::WriteToStream(TStream& Stream) {
  WriteString(Stream, FKeyword);
  const uint8_t Separator[2] = {0, FCompressionMethod};
  Stream.WriteBuffer(Separator, 2);
  WriteCompressedText(Stream);
}

void TChunkPngCompressedText::AssignTo(TPersistent& Dest) const {
  // Between two chunks of this class a kept text may be copied, which the base class refuses. The
  // method has to go with it, as it says how those bytes are compressed.
  if (auto* D = dynamic_cast<TChunkPngCompressedText*>(&Dest)) {
    D->FKeyword = FKeyword;
    AssignTextTo(*D);
    D->FCompressionMethod = FCompressionMethod;
  } else {
    TCustomChunkPngText::AssignTo(Dest);
  }
}

void TChunkPngCompressedText::SetCompressionMethod(uint8_t V) {
  // Kept bytes belong to the method they were read with; another method byte would mislabel them.
  CheckTextLoaded();
  FCompressionMethod = V;
}

// --- TChunkPngInternationalText --------------------------------------------------------------

uint32_t TChunkPngInternationalText::GetChunkSize() const {
  // The 3 is the keyword's zero, the flag and the method; each later 1 is a terminator. Keyword
  // "Title", language "en" and no translated keyword give 5 + 3 + 2 + 1 + 0 + 1 = 12 bytes before
  // the text.
  const size_t Head =
      FKeyword.size() + 3 + FLanguageString.size() + 1 + FTranslatedKeyword.size() + 1;
  return static_cast<uint32_t>(Head + (TextIsCompressed() ? CompressedTextSize() : FText.size()));
}

void TChunkPngInternationalText::ReadFromStream(TStream& Stream, uint32_t /*ChunkSize*/) {
  FKeyword = ReadZeroTerminatedString(Stream);
  FCompressionFlag = ReadByte(Stream);
  FCompressionMethod = ReadByte(Stream);
  FLanguageString = ReadZeroTerminatedString(Stream, 10);
  FTranslatedKeyword = ReadZeroTerminatedString(Stream);
  // Only flag 1 means compressed. With any other value the rest is taken as plain text, whatever
  // the method says, and the flag is written back as it was read.
  if (!TextIsCompressed()) {
    std::string Text = ReadRemainingString(Stream);
    ResetText();
    FText = std::move(Text);
    return;
  }
  std::vector<uint8_t> Holder;
  const auto Rest = ReadRemainingBytes(Stream, Holder);
  if (FCompressionMethod != 0) {
    KeepText(Rest, tsUnknownMethod);
  } else {
    ReadCompressedText(Rest);
  }
}

void TChunkPngInternationalText::WriteToStream(TStream& Stream) {
  WriteString(Stream, FKeyword);
  // The leading 0 ends the keyword. The terminators of the two strings below are written even when
  // the strings are empty, since a reader finds the fields by them.
  const uint8_t Flags[3] = {0, FCompressionFlag, FCompressionMethod};
  Stream.WriteBuffer(Flags, 3);
  WriteString(Stream, FLanguageString);
  WriteByte(Stream, 0);
  WriteString(Stream, FTranslatedKeyword);
  WriteByte(Stream, 0);
  if (TextIsCompressed())
    WriteCompressedText(Stream);
  else
    WriteString(Stream, FText);
}

void TChunkPngInternationalText::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TChunkPngInternationalText*>(&Dest)) {
    D->FKeyword = FKeyword;
    // The text state is copied along with the flag and method, so a kept text stays writable in
    // Dest.
    AssignTextTo(*D);
    D->FCompressionMethod = FCompressionMethod;
    D->FCompressionFlag = FCompressionFlag;
    D->FLanguageString = FLanguageString;
    D->FTranslatedKeyword = FTranslatedKeyword;
  } else {
    TCustomChunkPngText::AssignTo(Dest);
  }
}

void TChunkPngInternationalText::SetCompressionMethod(uint8_t V) {
  CheckTextLoaded();
  FCompressionMethod = V;
}

void TChunkPngInternationalText::SetCompressionFlag(uint8_t V) {
  // Clearing the flag on a kept text would make WriteToStream write the empty FText and lose the
  // kept bytes.
  CheckTextLoaded();
  FCompressionFlag = V;
}
