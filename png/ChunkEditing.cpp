/*
 * Edits a PNG as a list of chunks in memory: each edit finds chunks by name or keyword, then
 * erases, replaces or inserts entries in Sequence.Chunks. RemoveChunks, KeepChunks, StripMetadata
 * and RemoveText go through RemoveWhere, which holds the animation rule. SetText and
 * SetModificationTime build the new chunk before they touch the sequence, then put it where the
 * first match stood or at InsertionPoint. DropStaleImageDataPointers belongs after the other
 * edits, because it compares the final bytes with the original, while RemoveImageDataPointers
 * works on a loaded document before re-encoding. The functions share nothing but constant name
 * tables.
 */
#include "ChunkEditing.h"

#include "ColorSpaceChunks.h"
#include "PngError.h"
#include "PortableNetworkGraphic.h"
#include "TextChunks.h"
#include "platform/DateTime.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

constexpr TChunkName Ihdr = ChunkNameOf("IHDR");
constexpr TChunkName Idat = ChunkNameOf("IDAT");
constexpr TChunkName Fdat = ChunkNameOf("fdAT");
constexpr TChunkName TimeName = ChunkNameOf("tIME");
constexpr TChunkName TextNames[] = {ChunkNameOf("tEXt"), ChunkNameOf("zTXt"), ChunkNameOf("iTXt")};
constexpr TChunkName AnimationNames[] = {ChunkNameOf("acTL"), ChunkNameOf("fcTL"),
                                         ChunkNameOf("fdAT")};
// All of AnimationNames must stay in this list. If one were missing, StripMetadata would select
// that chunk in an animated file, and RemoveWhere would then take the whole animation.
constexpr TChunkName Appearance[] = {ChunkNameOf("tRNS"), ChunkNameOf("gAMA"), ChunkNameOf("cHRM"),
                                     ChunkNameOf("sRGB"), ChunkNameOf("iCCP"), ChunkNameOf("cICP"),
                                     ChunkNameOf("mDCV"), ChunkNameOf("cLLI"), ChunkNameOf("sBIT"),
                                     ChunkNameOf("acTL"), ChunkNameOf("fcTL"), ChunkNameOf("fdAT")};

bool Contains(std::span<const TChunkName> Names, const TChunkName& Name) {
  return std::find(Names.begin(), Names.end(), Name) != Names.end();
}

bool IsCritical(const TChunkName& Name) {
  // Bit 5 of an ASCII letter is its case, and a capital first letter marks a critical chunk: 'I'
  // is 0x49, which gives 0, and 't' is 0x74, which gives 0x20.
  return (Name[0] & 0x20) == 0;
}

// Runs before anything is erased, so one critical name refuses the whole call and leaves the
// sequence as it was, even when no such chunk is present.
void RefuseCritical(std::span<const TChunkName> Names) {
  for (const TChunkName& Name : Names)
    if (IsCritical(Name))
      throw EPngError(ChunkNameToString(Name) + " is a critical chunk and cannot be removed");
}

// Removes the chunks Remove selects; when one of the animation chunks goes, all of them go.
template <class TSelect> size_t RemoveWhere(TChunkSequence& Sequence, TSelect&& Remove) {
  // The decision needs a pass of its own before erasing. If only fdAT is selected, the acTL
  // standing ahead of it must go too, and a single pass would already have kept it. Remove can
  // therefore run twice on a chunk and must give the same answer each time.
  bool Animation = false;
  for (const TSequenceChunk& Chunk : Sequence.Chunks)
    if (Contains(AnimationNames, Chunk.Name) && Remove(Chunk))
      Animation = true;
  const size_t Before = Sequence.Chunks.size();
  std::erase_if(Sequence.Chunks, [&](const TSequenceChunk& Chunk) {
    return Remove(Chunk) || (Animation && Contains(AnimationNames, Chunk.Name));
  });
  return Before - Sequence.Chunks.size();
}

bool IsTextChunk(const TSequenceChunk& Chunk) {
  return Contains(TextNames, Chunk.Name);
}

// The keyword of a text chunk: its payload up to the first zero byte (all of it without one).
std::string KeywordOf(const TSequenceChunk& Chunk) {
  const auto Payload = Chunk.Payload();
  const auto Zero = std::find(Payload.begin(), Payload.end(), uint8_t{0});
  return std::string(Payload.begin(), Zero);
}

// Where chunks an edit adds go: before the first IDAT (before IEND without image data).
size_t InsertionPoint(const TChunkSequence& Sequence) {
  // The index holds only until the sequence changes, so callers insert at once. In IHDR, PLTE,
  // IDAT, IEND it is 2; in IHDR, IEND without image data it is 1.
  const int64_t First = Sequence.IndexOf(Idat);
  if (First >= 0)
    return static_cast<size_t>(First);
  return Sequence.Chunks.empty() ? 0 : Sequence.Chunks.size() - 1;
}

// The chunks from After up to the end of the last IDAT, as the byte ranges they hold.
std::vector<std::span<const uint8_t>> RangesToImageDataEnd(const TChunkSequence& Sequence,
                                                           size_t After) {
  // The spans point into the sequence's own chunk bytes, so they must be used up before any chunk
  // is erased or replaced.
  std::vector<std::span<const uint8_t>> Ranges;
  // Stays -1 without an IDAT. The loop below then never runs and the result is empty.
  int64_t Last = -1;
  for (size_t I = 0; I < Sequence.Chunks.size(); ++I)
    if (Sequence.Chunks[I].Name == Idat)
      Last = static_cast<int64_t>(I);
  const int64_t First = Sequence.IndexOf(Idat);
  // A chunk standing after the image data still describes it: compare the IDAT chunks.
  const size_t From =
      First >= 0 && After >= static_cast<size_t>(First) ? static_cast<size_t>(First) : After + 1;
  // With IHDR, iDOT, sRGB, IDAT, IDAT and After = 1, this collects chunks 2 to 4. Were the iDOT
  // last, at 4, with the IDAT chunks at 2 and 3, it would collect 2 and 3.
  for (size_t I = From; static_cast<int64_t>(I) <= Last; ++I)
    Ranges.emplace_back(Sequence.Chunks[I].Bytes);
  return Ranges;
}

// Whether two lists of ranges hold the same bytes end to end.
bool SameBytes(std::span<const std::span<const uint8_t>> A,
               std::span<const std::span<const uint8_t>> B) {
  size_t SizeA = 0, SizeB = 0;
  for (const auto& R : A)
    SizeA += R.size();
  for (const auto& R : B)
    SizeB += R.size();
  // Equal totals let the walk below stop when either list runs out: whatever remains in the other
  // can only be empty ranges.
  if (SizeA != SizeB)
    return false;
  size_t IA = 0, OA = 0, IB = 0, OB = 0;
  while (IA < A.size() && IB < B.size()) {
    // Compares the longest stretch that lies within one range on both sides, so the cuts need not
    // agree: ranges of 3 and 5 bytes against one of 8 take steps of 3 and 5. Each turn finishes at
    // least one range, so the loop ends.
    const size_t Step = std::min(A[IA].size() - OA, B[IB].size() - OB);
    // An empty range gives a step of 0 and may have a null data pointer, which memcmp must not be
    // given.
    if (Step && std::memcmp(A[IA].data() + OA, B[IB].data() + OB, Step) != 0)
      return false;
    OA += Step;
    OB += Step;
    if (OA == A[IA].size()) {
      ++IA;
      OA = 0;
    }
    if (IB < B.size() && OB == B[IB].size()) {
      ++IB;
      OB = 0;
    }
  }
  return true;
}

} // namespace

std::span<const TChunkName> AppearanceChunks() {
  return Appearance;
}

size_t RemoveChunks(TChunkSequence& Sequence, std::span<const TChunkName> Names) {
  RefuseCritical(Names);
  return RemoveWhere(Sequence,
                     [&](const TSequenceChunk& Chunk) { return Contains(Names, Chunk.Name); });
}

// A list naming only some of the animation chunks does not keep them: with acTL and fcTL but no
// fdAT in Names, a file that holds an fdAT loses all three.
size_t KeepChunks(TChunkSequence& Sequence, std::span<const TChunkName> Names) {
  RefuseCritical(Names);
  return RemoveWhere(Sequence, [&](const TSequenceChunk& Chunk) {
    // The Ancillary test keeps critical chunks out of the selection; Names cannot list them, since
    // RefuseCritical raises for them.
    return Chunk.Ancillary() && !Contains(Names, Chunk.Name);
  });
}

size_t StripMetadata(TChunkSequence& Sequence) {
  return KeepChunks(Sequence, AppearanceChunks());
}

std::optional<std::string> KeywordProblem(const std::string& Keyword) {
  const std::string Rule = "a keyword is 1 to 79 printable Latin-1 characters, without leading, "
                           "trailing or double spaces";
  // Must come first, because front() and back() below are undefined on an empty string.
  if (Keyword.empty())
    return "the keyword is empty: " + Rule;
  if (Keyword.size() > 79)
    return "the keyword is " + std::to_string(Keyword.size()) + " characters long: " + Rule;
  for (const char C : Keyword) {
    // char may be signed, and 0xE9 would then compare as -23 and be refused as below 32. Bytes 127
    // to 160 are refused as well, which includes the no-break space, 160.
    const auto Byte = static_cast<uint8_t>(C);
    if (Byte < 32 || (Byte > 126 && Byte < 161))
      return "the keyword holds a control character: " + Rule;
  }
  if (Keyword.front() == ' ')
    return "the keyword starts with a space: " + Rule;
  if (Keyword.back() == ' ')
    return "the keyword ends with a space: " + Rule;
  if (Keyword.find("  ") != std::string::npos)
    return "the keyword holds two spaces in a row: " + Rule;
  return std::nullopt;
}

bool Utf8ToLatin1(const std::string& Utf8, std::string& Latin1) {
  const std::span<const uint8_t> Bytes(reinterpret_cast<const uint8_t*>(Utf8.data()), Utf8.size());
  std::string Result;
  // U+00E9 arrives as C3 A9: (0xC3 & 0x03) << 6 is 0xC0, and 0xA9 & 0x3F is 0x29, together 0xE9. A
  // lead byte of 0xC4 or more means a character beyond U+00FF and ends the conversion.
  for (size_t I = 0; I < Bytes.size();) {
    const size_t Length = Utf8SequenceLength(Bytes, I);
    // U+0000 .. U+00FF: one byte, or two with the lead byte 0xC2 or 0xC3.
    if (Length == 1)
      Result.push_back(static_cast<char>(Bytes[I]));
    else if (Length == 2 && Bytes[I] <= 0xC3)
      Result.push_back(static_cast<char>(((Bytes[I] & 0x03) << 6) | (Bytes[I + 1] & 0x3F)));
    else
      return false;
    I += Length;
  }
  // Assigned only once the whole text has converted, so on false the caller's string is unchanged.
  Latin1 = std::move(Result);
  return true;
}

bool IsUtf8(const std::string& Text) {
  return IsValidUtf8(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()));
}

size_t RemoveText(TChunkSequence& Sequence, const std::string& Keyword) {
  return RemoveWhere(Sequence, [&](const TSequenceChunk& Chunk) {
    // Keyword is not put through KeywordProblem here, so a chunk whose keyword breaks the rules
    // can still be removed by its exact bytes.
    return IsTextChunk(Chunk) && KeywordOf(Chunk) == Keyword;
  });
}

void SetText(TChunkSequence& Sequence, const std::string& Keyword, const std::string& Text) {
  if (const auto Problem = KeywordProblem(Keyword))
    throw EPngError(*Problem);
  if (!IsUtf8(Text))
    throw EPngError("the text is not UTF-8");
  std::string Latin1;
  const bool IsLatin1 = Utf8ToLatin1(Text, Latin1);
  // The chunk objects take a pointer to a header, so a default one serves them. It is declared
  // ahead of them and so outlives them.
  TChunkPngImageHeader Header;

  auto Matches = [&](const TSequenceChunk& Chunk) {
    return IsTextChunk(Chunk) && KeywordOf(Chunk) == Keyword;
  };
  const auto First = std::find_if(Sequence.Chunks.begin(), Sequence.Chunks.end(), Matches);
  // The first match decides the kind, even if later chunks with the same keyword are of another
  // kind. Without a match the kind is tEXt, which the next test turns into iTXt when the text is
  // not Latin-1.
  const TChunkName Kind = First != Sequence.Chunks.end() ? First->Name : ChunkNameOf("tEXt");

  TSequenceChunk Made;
  if (Kind == ChunkNameOf("iTXt") || !IsLatin1) {
    TChunkPngInternationalText Chunk(&Header);
    if (Kind == ChunkNameOf("iTXt")) {
      TChunkPngInternationalText Old(&Header);
      try {
        // Reads from the chunk still in the sequence, which is replaced only further down. The
        // setters run after the read has succeeded, so a failed read leaves the new chunk's fields
        // at their defaults.
        TChunkSequence::ReadChunk(*First, Old);
        Chunk.SetLanguageString(Old.GetLanguageString());
        Chunk.SetTranslatedKeyword(Old.GetTranslatedKeyword());
        // Any flag other than 1 becomes 0, so an odd value in the old chunk is not carried over.
        Chunk.SetCompressionFlag(Old.GetCompressionFlag() == 1 ? 1 : 0);
      } catch (const EPngError&) {
        // A chunk that does not read gives no fields to keep: the new text stands alone.
      }
    } else if (Kind == ChunkNameOf("zTXt")) {
      Chunk.SetCompressionFlag(1);
    }
    Chunk.SetKeyword(Keyword);
    // An iTXt takes the UTF-8 text as given, while zTXt and tEXt below take the Latin-1
    // conversion.
    Chunk.SetText(Text);
    Made = TChunkSequence::MakeChunk(Chunk);
  } else if (Kind == ChunkNameOf("zTXt")) {
    TChunkPngCompressedText Chunk(&Header);
    Chunk.SetKeyword(Keyword);
    Chunk.SetText(Latin1);
    Made = TChunkSequence::MakeChunk(Chunk);
  } else {
    TChunkPngText Chunk(&Header);
    Chunk.SetKeyword(Keyword);
    Chunk.SetText(Latin1);
    Made = TChunkSequence::MakeChunk(Chunk);
  }

  // Made is complete by now, so an error while building it has left the sequence untouched. The
  // insertion invalidates First, hence the return.
  if (First == Sequence.Chunks.end()) {
    Sequence.Chunks.insert(Sequence.Chunks.begin() +
                               static_cast<ptrdiff_t>(InsertionPoint(Sequence)),
                           std::move(Made));
    return;
  }
  *First = std::move(Made);
  // Starts after First, because the new chunk carries the same keyword and would match too.
  const auto Rest = std::remove_if(First + 1, Sequence.Chunks.end(), Matches);
  Sequence.Chunks.erase(Rest, Sequence.Chunks.end());
}

std::optional<TPngTime> ParsePngTime(const std::string& Text) {
  // YYYY-MM-DDTHH:MM:SS: digits everywhere but at the separators.
  static constexpr char Pattern[] = "dddd-dd-ddTdd:dd:dd";
  // sizeof counts the closing zero, so the length must be exactly 19. This also keeps Text and
  // Pattern in step in the loop below.
  if (Text.size() != sizeof Pattern - 1)
    return std::nullopt;
  for (size_t I = 0; I < Text.size(); ++I)
    if (Pattern[I] == 'd' ? (Text[I] < '0' || Text[I] > '9') : Text[I] != Pattern[I])
      return std::nullopt;
  // std::stoi cannot throw here: the pattern check has left only digits at these positions, four
  // at most.
  auto Number = [&](size_t At, size_t Digits) { return std::stoi(Text.substr(At, Digits)); };
  TPngTime Time{Number(0, 4),  Number(5, 2),  Number(8, 2),
                Number(11, 2), Number(14, 2), Number(17, 2)};
  // Receives results nobody needs; only the success of the two calls counts. They turn down what
  // the pattern lets through, such as 2023-02-30.
  TDateTime Unused;
  if (Time.Year < 1 || !TryEncodeDate(Time.Year, Time.Month, Time.Day, Unused) ||
      !TryEncodeTime(Time.Hour, Time.Minute, Time.Second, 0, Unused))
    return std::nullopt;
  return Time;
}

TPngTime CurrentPngTime() {
  const std::time_t Now = std::time(nullptr);
  std::tm Utc{};
  gmtime_r(&Now, &Utc);
  // tm_year counts from 1900 and tm_mon from 0. tm_sec can be 60 in a leap second, which is
  // lowered to 59.
  return {Utc.tm_year + 1900, Utc.tm_mon + 1, Utc.tm_mday,
          Utc.tm_hour,        Utc.tm_min,     std::min(Utc.tm_sec, 59)};
}

TSequenceChunk MakeTimeChunk(const TPngTime& Time) {
  // The ranges are checked before the casts below, which would otherwise wrap: month 257 would
  // become 1 and look valid to CheckFields.
  const auto Byte = [](int Value) { return Value >= 0 && Value <= 255; };
  if (Time.Year < 0 || Time.Year > 65535 || !Byte(Time.Month) || !Byte(Time.Day) ||
      !Byte(Time.Hour) || !Byte(Time.Minute) || !Byte(Time.Second))
    throw EPngError("A tIME field is out of its range");
  TChunkPngImageHeader Header;
  TChunkPngTime Chunk(&Header);
  Chunk.SetYear(static_cast<uint16_t>(Time.Year));
  Chunk.SetMonth(static_cast<uint8_t>(Time.Month));
  Chunk.SetDay(static_cast<uint8_t>(Time.Day));
  Chunk.SetHour(static_cast<uint8_t>(Time.Hour));
  Chunk.SetMinute(static_cast<uint8_t>(Time.Minute));
  Chunk.SetSecond(static_cast<uint8_t>(Time.Second));
  Chunk.CheckFields();
  return TChunkSequence::MakeChunk(Chunk);
}

void SetModificationTime(TChunkSequence& Sequence, const TPngTime& Time) {
  // Made first, so a time that is refused raises before the sequence changes.
  TSequenceChunk Made = MakeTimeChunk(Time);
  const int64_t First = Sequence.IndexOf(TimeName);
  if (First < 0) {
    Sequence.Chunks.insert(Sequence.Chunks.begin() +
                               static_cast<ptrdiff_t>(InsertionPoint(Sequence)),
                           std::move(Made));
    return;
  }
  Sequence.Chunks[static_cast<size_t>(First)] = std::move(Made);
  const auto Rest = std::remove_if(Sequence.Chunks.begin() + static_cast<ptrdiff_t>(First) + 1,
                                   Sequence.Chunks.end(),
                                   [](const TSequenceChunk& C) { return C.Name == TimeName; });
  Sequence.Chunks.erase(Rest, Sequence.Chunks.end());
}

void SplitImageData(TChunkSequence& Sequence, int64_t MaxChunkSize) {
  if (MaxChunkSize < 1 || MaxChunkSize > 0x7FFFFFFF)
    throw EPngError("The IDAT chunk size must lie in 1 .. 2147483647");
  const int64_t First = Sequence.IndexOf(Idat);
  if (First < 0)
    throw EPngError("The file has no IDAT chunk");
  // All IDAT payloads are joined, even when other chunks stand between them, since the compressed
  // stream runs on from one IDAT to the next.
  std::vector<uint8_t> Data;
  for (const TSequenceChunk& Chunk : Sequence.Chunks)
    if (Chunk.Name == Idat)
      Data.insert(Data.end(), Chunk.Payload().begin(), Chunk.Payload().end());
  std::vector<TSequenceChunk> Pieces;
  const auto Size = static_cast<size_t>(MaxChunkSize);
  // 10 bytes with a size of 4 give pieces of 4, 4 and 2. The second condition lets empty data
  // through once, so that one empty IDAT remains instead of none.
  for (size_t At = 0; At < Data.size() || (At == 0 && Data.empty()); At += Size) {
    const size_t Piece = std::min(Size, Data.size() - At);
    Pieces.push_back(
        TChunkSequence::MakeChunk(Idat, std::span<const uint8_t>(Data).subspan(At, Piece)));
    if (Data.empty())
      break;
  }
  // First stays a valid position after this, because no IDAT stood before it.
  std::erase_if(Sequence.Chunks, [](const TSequenceChunk& C) { return C.Name == Idat; });
  Sequence.Chunks.insert(Sequence.Chunks.begin() + static_cast<ptrdiff_t>(First),
                         std::make_move_iterator(Pieces.begin()),
                         std::make_move_iterator(Pieces.end()));
}

void ReplaceImageData(TChunkSequence& Sequence, const TChunkSequence& Encoded) {
  auto Count = [](const TChunkSequence& S, const TChunkName& Name) {
    return std::count_if(S.Chunks.begin(), S.Chunks.end(),
                         [&](const TSequenceChunk& C) { return C.Name == Name; });
  };
  // Checked before any change, because the loop below pairs the fdAT chunks one to one and would
  // leave old frame data in place if Encoded had fewer.
  if (Count(Sequence, Fdat) != Count(Encoded, Fdat))
    throw EPngError("The re-encoded animation has another number of fdAT chunks");
  const int64_t First = Sequence.IndexOf(Idat);
  if (First < 0)
    throw EPngError("The file has no IDAT chunk");
  std::vector<TSequenceChunk> ImageData;
  size_t NextFdat = 0;
  // IDAT chunks are gathered apart rather than swapped in place, since the two sequences may hold
  // different numbers of them.
  for (const TSequenceChunk& Chunk : Encoded.Chunks)
    if (Chunk.Name == Idat)
      ImageData.push_back(Chunk);
  for (TSequenceChunk& Chunk : Sequence.Chunks) {
    int64_t From = -1;
    if (Chunk.Name == Ihdr)
      From = Encoded.IndexOf(Ihdr);
    else if (Chunk.Name == Fdat)
      From = Encoded.IndexOf(Fdat, NextFdat);
    if (From < 0)
      continue;
    Chunk = Encoded.Chunks[static_cast<size_t>(From)];
    // An Origin copied from Encoded would be an index into the wrong sequence.
    // DropStaleImageDataPointers reads Origin as an index into the original and treats a negative
    // one as having no source.
    Chunk.Origin = -1;
    if (Chunk.Name == Fdat)
      NextFdat = static_cast<size_t>(From) + 1;
  }
  for (TSequenceChunk& Chunk : ImageData)
    Chunk.Origin = -1;
  std::erase_if(Sequence.Chunks, [](const TSequenceChunk& C) { return C.Name == Idat; });
  Sequence.Chunks.insert(Sequence.Chunks.begin() + static_cast<ptrdiff_t>(First),
                         std::make_move_iterator(ImageData.begin()),
                         std::make_move_iterator(ImageData.end()));
}

std::vector<std::string> DropStaleImageDataPointers(const TChunkSequence& Original,
                                                    TChunkSequence& Edited) {
  std::vector<std::string> Notes;
  for (size_t I = 0; I < Edited.Chunks.size();) {
    const TSequenceChunk& Chunk = Edited.Chunks[I];
    const bool Pointer = Chunk.Name == ChunkNameOf("iDOT") || Chunk.Name == ChunkNameOf("mARK");
    // A pointer chunk without a usable index into Original has nothing to be compared with, so it
    // stays.
    if (Pointer && Chunk.Origin >= 0 &&
        static_cast<size_t>(Chunk.Origin) < Original.Chunks.size()) {
      // The two sides start from different indexes, since edits may have shifted the chunk. An
      // insertion or removal ahead of it does not count; one between it and the last IDAT does.
      const auto Now = RangesToImageDataEnd(Edited, I);
      const auto Then = RangesToImageDataEnd(Original, static_cast<size_t>(Chunk.Origin));
      if (!SameBytes(Now, Then)) {
        Notes.push_back(Chunk.NameString() +
                        ": removed, the image data or the chunks before it changed");
        Edited.Chunks.erase(Edited.Chunks.begin() + static_cast<ptrdiff_t>(I));
        continue;
      }
    }
    ++I;
  }
  return Notes;
}

std::vector<std::string> RemoveImageDataPointers(TPortableNetworkGraphic& Document) {
  std::vector<std::string> Notes;
  for (TChunkList* List : {&Document.AdditionalChunkList(), &Document.DataChunkList()})
    for (int32_t I = 0; I < static_cast<int32_t>(List->Count());) {
      // The name is copied because Delete destroys the chunk, and only a chunk that stays advances
      // I. Count is read again on each turn, since the list shrinks.
      const TChunkName Name = List->GetChunk(I)->GetChunkName();
      if (Name != ChunkNameOf("iDOT") && Name != ChunkNameOf("mARK")) {
        ++I;
        continue;
      }
      Notes.push_back(ChunkNameToString(Name) + ": removed, the image data was re-encoded");
      List->Delete(I);
    }
  return Notes;
}
