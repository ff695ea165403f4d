/*
 * Holds a PNG file as a sequence of chunks and changes it with undo and redo. The reading methods
 * parse a chunk into a temporary library object and return its values; the editing methods build
 * their new chunks first and then hand Apply a range and what replaces it. Apply refuses a change
 * that breaks the chunk order, drops stale pointers into the image data and is the one place that
 * adds to FHistory. Swap carries out a step in either direction, so Undo and Redo replay the same
 * records. FApplied counts the records in effect, FSavedAt is the count at the last save, and
 * FOriginalProblems is the baseline NewProblems compares with.
 */
#include "EditSession.h"

#include "platform/Streams.h"
#include "platform/Utf8.h"
#include "png/ColorSpaceChunks.h"
#include "png/PaletteChunks.h"
#include "png/PngError.h"
#include "png/TextChunks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>

namespace {

// Bytes puts these eight bytes in front of the chunks; FSequence.Chunks does not contain them.
constexpr std::array<uint8_t, 8> Signature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr TChunkName Idat = ChunkNameOf("IDAT");
constexpr TChunkName TextKinds[] = {ChunkNameOf("tEXt"), ChunkNameOf("zTXt"), ChunkNameOf("iTXt")};
// The kinds Editable accepts. Each has a typed method below that makes a new chunk of it, so a
// kind added here needs such a method too.
constexpr TChunkName EditableKinds[] = {
    ChunkNameOf("tEXt"), ChunkNameOf("zTXt"), ChunkNameOf("iTXt"), ChunkNameOf("tIME"),
    ChunkNameOf("gAMA"), ChunkNameOf("pHYs"), ChunkNameOf("sRGB"), ChunkNameOf("bKGD")};

bool IsOneOf(std::span<const TChunkName> Names, const TChunkName& Name) {
  return std::find(Names.begin(), Names.end(), Name) != Names.end();
}

// Chunks that refer to positions in the image data and so go stale when it moves or changes. Their
// presence at opening decides whether FOriginal is kept.
bool IsImageDataPointer(const TSequenceChunk& Chunk) {
  return Chunk.Name == ChunkNameOf("iDOT") || Chunk.Name == ChunkNameOf("mARK");
}

// The UTF-8 text of Latin-1 characters as Latin-1; refused with the rule otherwise.
std::string Latin1Of(const std::string& Utf8, const std::string& What) {
  std::string Latin1;
  if (!Utf8ToLatin1(Utf8, Latin1))
    throw EPngError(What + " holds characters outside Latin-1; only an iTXt text may");
  return Latin1;
}

// Searches the whole string by its length, so a zero byte in the middle is found too.
void RefuseZeroBytes(const std::string& Text, const std::string& What) {
  if (Text.find('\0') != std::string::npos)
    throw EPngError(What + " holds a zero byte, which a PNG text chunk uses as its separator");
}

// A language tag: ASCII letters, digits and hyphens ("en-GB"), or none.
void CheckLanguage(const std::string& Tag) {
  for (const char C : Tag)
    if (!((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-'))
      throw EPngError("the language tag \"" + Tag +
                      "\" is not ASCII letters, digits and hyphens (as en-GB)");
}

// Checks the fields, fills a library object and lets MakeChunk turn it into a finished chunk. A
// bad field throws before any caller reaches Apply, so the session stays as it was.
TSequenceChunk MakeTextChunk(const TTextChunkFields& Fields) {
  if (!IsOneOf(TextKinds, Fields.Kind))
    throw EPngError(ChunkNameToString(Fields.Kind) + " is not a text chunk");
  // The keyword is converted for iTXt as well: PNG keeps it in Latin-1 in all three kinds, and
  // only the text and the translated keyword of an iTXt are UTF-8.
  std::string Keyword;
  if (!Utf8ToLatin1(Fields.Keyword, Keyword))
    throw EPngError("the keyword holds characters outside Latin-1: a keyword is 1 to 79 "
                    "printable Latin-1 characters, without leading, trailing or double spaces");
  if (const auto Problem = KeywordProblem(Keyword))
    throw EPngError(*Problem);
  RefuseZeroBytes(Fields.Text, "the text");
  TChunkPngImageHeader Header;
  if (Fields.Kind == ChunkNameOf("iTXt")) {
    if (!IsUtf8(Fields.Text) || !IsUtf8(Fields.TranslatedKeyword))
      throw EPngError("the text is not UTF-8");
    RefuseZeroBytes(Fields.TranslatedKeyword, "the translated keyword");
    CheckLanguage(Fields.Language);
    TChunkPngInternationalText Chunk(&Header);
    // TextFields reads the flag back with the same meaning: 1 is compressed.
    Chunk.SetCompressionFlag(Fields.Compressed ? 1 : 0);
    Chunk.SetLanguageString(Fields.Language);
    Chunk.SetTranslatedKeyword(Fields.TranslatedKeyword);
    Chunk.SetKeyword(Keyword);
    Chunk.SetText(Fields.Text);
    return TChunkSequence::MakeChunk(Chunk);
  }
  // Reached for tEXt and zTXt, so a euro sign (U+20AC), which an iTXt takes, is refused here.
  // Fields.Compressed plays no part from here on: the kind alone decides.
  const std::string Text =
      Latin1Of(Fields.Text, "the text of a " + ChunkNameToString(Fields.Kind) + " chunk");
  if (Fields.Kind == ChunkNameOf("zTXt")) {
    TChunkPngCompressedText Chunk(&Header);
    Chunk.SetKeyword(Keyword);
    Chunk.SetText(Text);
    return TChunkSequence::MakeChunk(Chunk);
  }
  TChunkPngText Chunk(&Header);
  Chunk.SetKeyword(Keyword);
  Chunk.SetText(Text);
  return TChunkSequence::MakeChunk(Chunk);
}

// A chunk's library object read from it; the error names the chunk.
template <class TObject> void ReadObject(const TSequenceChunk& Chunk, TObject& Object) {
  // Whatever exception the library raises leaves as an EPngError, so callers have one type to
  // handle.
  try {
    TChunkSequence::ReadChunk(Chunk, Object);
  } catch (const std::exception& E) {
    throw EPngError("the " + Chunk.NameString() + " chunk cannot be read: " + E.what());
  }
}

// A problem as it is compared between two states of a file: its chunk, severity and message,
// with the offsets a message names ("the first is at offset 51") left out, since every edit
// before a chunk moves them.
std::vector<TSequenceChunk> Single(TSequenceChunk Chunk) {
  // Filled with push_back because a braced list would copy the chunk, its bytes included, instead
  // of moving it.
  std::vector<TSequenceChunk> Chunks;
  Chunks.push_back(std::move(Chunk));
  return Chunks;
}

// Builds the key that NewProblems counts by. "the first is at offset 51" and "the first is at
// offset 75" both become "the first is at offset ", so a chunk that merely moved does not look
// like a new problem.
std::string ProblemKey(const TPngProblem& Problem) {
  std::string Message;
  const std::string Offset = "offset ";
  for (size_t I = 0; I < Problem.Message.size();) {
    if (Problem.Message.compare(I, Offset.size(), Offset) == 0) {
      Message += Offset;
      I += Offset.size();
      // Skips the digits alone; the text after the number is kept and still tells two messages
      // apart.
      while (I < Problem.Message.size() && Problem.Message[I] >= '0' && Problem.Message[I] <= '9')
        ++I;
      continue;
    }
    Message += Problem.Message[I++];
  }
  // The separator keeps the three parts apart, so that the end of one cannot run into the start of
  // the next and make different problems equal.
  return Problem.Chunk + '\x1f' + SeverityName(Problem.Severity) + '\x1f' + Message;
}

} // namespace

TEditSession::TEditSession(std::span<const uint8_t> File) : FSequence(TChunkSequence::Read(File)) {
  // Only a file with chunks that point into its image data needs the original to tell when
  // they went stale.
  if (std::any_of(FSequence.Chunks.begin(), FSequence.Chunks.end(), IsImageDataPointer))
    FOriginal = FSequence;
  // Taken once the sequence is read, since Check validates the bytes the session would write.
  FOriginalProblems = Check().Problems;
}

// Opens a repaired file. Its baseline comes from the broken bytes, so problems the file had before
// the repair do not count as new.
TEditSession::TEditSession(TRepairedFile Repaired, std::span<const uint8_t> Broken)
    : FSequence(std::move(Repaired.Sequence)) {
  if (!Repaired.Repairs.empty())
    std::erase_if(FSequence.Chunks, [this](const TSequenceChunk& Chunk) {
      // The note is written inside the predicate, which erase_if calls once for each chunk, while
      // the chunk still has its name.
      if (IsImageDataPointer(Chunk))
        FNotes.push_back(Chunk.NameString() + ": removed, the repair changed the file");
      return IsImageDataPointer(Chunk);
    });
  // Numbered after the removal and before the copy below, so that in FOriginal a chunk's Origin
  // equals its index. If chunk 2 was removed, the former chunk 3 now has Origin 2.
  for (size_t I = 0; I < FSequence.Chunks.size(); ++I)
    FSequence.Chunks[I].Origin = static_cast<int64_t>(I);
  // True only for a file that needed no repair, as the pointers were removed above otherwise.
  if (std::any_of(FSequence.Chunks.begin(), FSequence.Chunks.end(), IsImageDataPointer))
    FOriginal = FSequence;
  FOriginalProblems = ValidatePng(Broken).Problems;
  // No position in the history counts as saved until Save sets one.
  FSavedAt.reset();
}

// Adds up the sizes first, so the buffer is allocated once. The chunks' bytes are copied unchanged
// and nothing is computed here, so each must already be complete as it stands in a file.
std::vector<uint8_t> TEditSession::Bytes() const {
  size_t Size = Signature.size();
  for (const TSequenceChunk& Chunk : FSequence.Chunks)
    Size += Chunk.Bytes.size();
  std::vector<uint8_t> File(Size);
  std::memcpy(File.data(), Signature.data(), Signature.size());
  size_t At = Signature.size();
  for (const TSequenceChunk& Chunk : FSequence.Chunks) {
    std::memcpy(File.data() + At, Chunk.Bytes.data(), Chunk.Bytes.size());
    At += Chunk.Bytes.size();
  }
  return File;
}

// --- Fields --------------------------------------------------------------------------------------

const TSequenceChunk& TEditSession::ChunkOfKind(size_t Index, const char (&Name)[5]) const {
  // The replacing methods also call this for its checks alone and ignore the result. The reference
  // points into FSequence.Chunks and does not survive an Apply, which erases and inserts there.
  if (Index >= FSequence.Chunks.size())
    throw EPngError("No chunk is selected");
  const TSequenceChunk& Chunk = FSequence.Chunks[Index];
  if (Chunk.Name != ChunkNameOf(Name))
    throw EPngError("The selected chunk is " + Chunk.NameString() + ", not " + Name);
  return Chunk;
}

// The way back from MakeTextChunk: the strings come out as UTF-8 whatever the chunk's own
// encoding, so the fields can be edited and passed to ReplaceText.
TTextChunkFields TEditSession::TextFields(size_t Index) const {
  if (Index >= FSequence.Chunks.size() || !IsOneOf(TextKinds, FSequence.Chunks[Index].Name))
    throw EPngError("The selected chunk is not a text chunk");
  const TSequenceChunk& Chunk = FSequence.Chunks[Index];
  TChunkPngImageHeader Header;
  TTextChunkFields Fields;
  Fields.Kind = Chunk.Name;
  std::unique_ptr<TCustomChunkPngText> Object;
  if (Chunk.Name == ChunkNameOf("tEXt"))
    Object = std::make_unique<TChunkPngText>(&Header);
  else if (Chunk.Name == ChunkNameOf("zTXt"))
    Object = std::make_unique<TChunkPngCompressedText>(&Header);
  else
    Object = std::make_unique<TChunkPngInternationalText>(&Header);
  ReadObject(Chunk, *Object);
  if (Object->GetTextState() != tsInflated)
    throw EPngError("the text of this " + Chunk.NameString() +
                    " chunk is kept compressed (an unknown method, or too large to inflate), "
                    "so it cannot be edited");
  Fields.Keyword = Latin1ToUtf8(Object->GetKeyword());
  if (auto* International = dynamic_cast<TChunkPngInternationalText*>(Object.get())) {
    // Made valid first, because MakeTextChunk refuses an iTXt whose text or translated keyword is
    // not UTF-8.
    Fields.Text = ValidUtf8(International->GetText());
    Fields.Compressed = International->GetCompressionFlag() == 1;
    Fields.Language = International->GetLanguageString();
    Fields.TranslatedKeyword = ValidUtf8(International->GetTranslatedKeyword());
  } else {
    Fields.Text = Latin1ToUtf8(Object->GetText());
    Fields.Compressed = Chunk.Name == ChunkNameOf("zTXt");
  }
  return Fields;
}

TPngTime TEditSession::Time(size_t Index) const {
  TChunkPngImageHeader Header;
  TChunkPngTime Object(&Header);
  ReadObject(ChunkOfKind(Index, "tIME"), Object);
  return {Object.GetYear(), Object.GetMonth(),  Object.GetDay(),
          Object.GetHour(), Object.GetMinute(), Object.GetSecond()};
}

// The value as stored, a whole number of 1/100000: 45455 stands for 0.45455.
uint32_t TEditSession::Gamma(size_t Index) const {
  TChunkPngImageHeader Header;
  TChunkPngGamma Object(&Header);
  ReadObject(ChunkOfKind(Index, "gAMA"), Object);
  return Object.GetGamma();
}

TPhysicalDimensions TEditSession::Physical(size_t Index) const {
  TChunkPngImageHeader Header;
  TChunkPngPhysicalPixelDimensions Object(&Header);
  ReadObject(ChunkOfKind(Index, "pHYs"), Object);
  return {Object.GetPixelsPerUnitX(), Object.GetPixelsPerUnitY(), Object.GetPixelUnit()};
}

uint8_t TEditSession::RenderingIntent(size_t Index) const {
  TChunkPngImageHeader Header;
  TChunkPngStandardColorSpaceRGB Object(&Header);
  ReadObject(ChunkOfKind(Index, "sRGB"), Object);
  return Object.GetRenderingIntent();
}

namespace {

// The image header the file's first chunk holds.
void ReadHeader(const TChunkSequence& Sequence, TChunkPngImageHeader& Header) {
  // Only the first chunk is looked at, so an IHDR further back counts as missing.
  if (Sequence.Chunks.empty() || Sequence.Chunks.front().Name != ChunkNameOf("IHDR"))
    throw EPngError("the file does not start with IHDR");
  ReadObject(Sequence.Chunks.front(), Header);
}

} // namespace

TBackgroundValue TEditSession::Background(size_t Index) const {
  const TSequenceChunk& Chunk = ChunkOfKind(Index, "bKGD");
  TChunkPngImageHeader Header;
  // The header must be filled before the bKGD object is made: the image's colour type decides
  // which background format GetBackground returns.
  ReadHeader(FSequence, Header);
  TChunkPngBackgroundColor Object(&Header);
  ReadObject(Chunk, Object);
  TBackgroundValue Value;
  // One format applies, so only its fields of Value are set; the others keep their defaults.
  if (auto* Gray = dynamic_cast<TPngBackgroundColorFormat04*>(Object.GetBackground()))
    Value.Gray = Gray->GetGraySampleValue();
  else if (auto* Rgb = dynamic_cast<TPngBackgroundColorFormat26*>(Object.GetBackground())) {
    Value.Red = Rgb->GetRedSampleValue();
    Value.Green = Rgb->GetGreenSampleValue();
    Value.Blue = Rgb->GetBlueSampleValue();
  } else if (auto* Index3 = dynamic_cast<TPngBackgroundColorFormat3*>(Object.GetBackground()))
    Value.PaletteIndex = Index3->GetPaletteIndex();
  return Value;
}

TEditImageInfo TEditSession::ImageInfo() const {
  TChunkPngImageHeader Header;
  ReadHeader(FSequence, Header);
  TEditImageInfo Info;
  Info.ColorType = Header.GetColorType();
  Info.BitDepth = Header.GetBitDepth();
  // IndexOf gives a negative number when there is no PLTE. An entry takes three bytes (red, green,
  // blue), so a payload of 768 bytes has 256 entries.
  const int64_t Palette = FSequence.IndexOf(ChunkNameOf("PLTE"));
  if (Palette >= 0)
    Info.PaletteEntries =
        static_cast<uint32_t>(FSequence.Chunks[static_cast<size_t>(Palette)].Payload().size() / 3);
  return Info;
}

// A copy of the payload alone, without the length, name and checksum around it; ImportData takes
// data of the same form.
std::vector<uint8_t> TEditSession::ExportData(size_t Index) const {
  if (Index >= FSequence.Chunks.size())
    throw EPngError("No chunk is selected");
  const auto Payload = FSequence.Chunks[Index].Payload();
  return std::vector<uint8_t>(Payload.begin(), Payload.end());
}

// An index past the end gives false instead of an error, unlike in the methods that read or change
// a chunk.
bool TEditSession::Editable(size_t Index) const {
  return Index < FSequence.Chunks.size() && IsOneOf(EditableKinds, FSequence.Chunks[Index].Name);
}

// --- Operations ----------------------------------------------------------------------------------

void TEditSession::Swap(TStep& Step) {
  // Exchanges the Count chunks at Index with those the step holds, and leaves in the step what is
  // needed to go back. A step {3, 1, two chunks} takes out one chunk, puts in two and becomes {3,
  // 2, one chunk}; a second call restores the sequence. Index + Count must not exceed the number
  // of chunks, which is why steps must run in their recorded order or its exact reverse.
  auto& Chunks = FSequence.Chunks;
  const auto First = Chunks.begin() + static_cast<ptrdiff_t>(Step.Index);
  const auto Last = First + static_cast<ptrdiff_t>(Step.Count);
  // The old chunks are moved out before the erase, which would destroy them.
  std::vector<TSequenceChunk> Out(std::make_move_iterator(First), std::make_move_iterator(Last));
  Chunks.erase(First, Last);
  Chunks.insert(Chunks.begin() + static_cast<ptrdiff_t>(Step.Index),
                std::make_move_iterator(Step.Chunks.begin()),
                std::make_move_iterator(Step.Chunks.end()));
  // Must come before the next line: Step.Chunks still has the size of what was inserted, though
  // its elements have been moved from.
  Step.Count = Step.Chunks.size();
  Step.Chunks = std::move(Out);
}

// Replaces Count chunks at Index by Chunks as one named record; a Count of 0 inserts and empty
// Chunks delete. The caller has checked the range. SelectAfter and SelectBefore are the chunks to
// select after this edit and after its undo, and the result is the former, adjusted for dropped
// chunks.
size_t TEditSession::Apply(std::string Name, size_t Index, size_t Count,
                           std::vector<TSequenceChunk> Chunks, size_t SelectAfter,
                           size_t SelectBefore) {
  // Compared with the order after the change, so that only an edit that breaks a sound order is
  // refused. A file whose order is wrong already stays editable and can be put right in several
  // steps.
  const std::optional<std::string> Before = FSequence.OrderProblem();
  TRecord Record;
  Record.Name = std::move(Name);
  Record.SelectBefore = SelectBefore;
  Record.Steps.push_back({Index, Count, std::move(Chunks)});
  Swap(Record.Steps.front());
  if (const auto After = FSequence.OrderProblem(); After && !Before) {
    // The second Swap takes the change back. Notes and history are still untouched, so a refused
    // edit leaves no trace.
    Swap(Record.Steps.front());
    throw EPngError("Refused: the chunk order would break a rule: " + *After);
  }
  FNotes.clear();
  // FOriginal has chunks only if the file was opened with pointers into its image data.
  if (!FOriginal.Chunks.empty()) {
    // The chunks that point into the image data, as they are before the library drops the
    // stale ones, so that each one dropped becomes a step of its own.
    std::vector<std::pair<size_t, TSequenceChunk>> Pointers;
    for (size_t I = 0; I < FSequence.Chunks.size(); ++I)
      if (IsImageDataPointer(FSequence.Chunks[I]))
        Pointers.emplace_back(I, FSequence.Chunks[I]);
    // Removes chunks from FSequence directly, outside any step; the loop below works out which
    // ones went and records them.
    FNotes = DropStaleImageDataPointers(FOriginal, FSequence);
    size_t Dropped = 0;
    for (auto& [At, Chunk] : Pointers) {
      // The place the chunk would have now, with those dropped before it gone. With pointers at 2
      // and 5 both dropped, the steps get the indices 2 and 4; undone in reverse, the insertion at
      // 4 and then at 2 puts them back at 2 and 5.
      const size_t Now = At - Dropped;
      // Another chunk may have moved up into this place, perhaps with equal bytes, so the origin
      // is compared too.
      const bool Kept = Now < FSequence.Chunks.size() &&
                        FSequence.Chunks[Now].Bytes == Chunk.Bytes &&
                        FSequence.Chunks[Now].Origin == Chunk.Origin;
      if (Kept)
        continue;
      ++Dropped;
      // A chunk dropped before the selected one moves the selection up by one: 6 becomes 5 when
      // the chunk at 2 goes.
      if (Now < SelectAfter)
        --SelectAfter;
      // The chunk is gone already, so the step is recorded as Swap would leave it: nothing to take
      // out and the dropped chunk to put back.
      TStep Step{Now, 0, {}};
      Step.Chunks.push_back(std::move(Chunk));
      Record.Steps.push_back(std::move(Step));
    }
  }
  // Deleting the last chunk leaves its index one past the end; the selection then falls on the new
  // last chunk.
  Record.SelectAfter = std::min(SelectAfter, FSequence.Chunks.empty() ? 0 : ChunkCount() - 1);
  // A new edit discards the undone records: with five records and FApplied at 3, the last two go
  // and can no longer be redone.
  FHistory.resize(FApplied);
  if (FSavedAt && *FSavedAt > FApplied)
    FSavedAt.reset(); // the saved state was undone and is now out of reach
  FHistory.push_back(std::move(Record));
  ++FApplied;
  return FHistory.back().SelectAfter;
}

// Expects an index its caller has checked.
size_t TEditSession::Replace(size_t Index, TSequenceChunk Made) {
  // Built in a statement of its own, because Made is moved away among the arguments below, whose
  // order of evaluation is not fixed.
  std::string Name = "Edit " + Made.NameString();
  return Apply(std::move(Name), Index, 1, Single(std::move(Made)), Index, Index);
}

size_t TEditSession::Delete(size_t Index) {
  if (Index >= FSequence.Chunks.size())
    throw EPngError("No chunk is selected");
  // The index stays the same, so the chunk that followed the deleted one becomes selected.
  return Apply("Delete " + FSequence.Chunks[Index].NameString(), Index, 1, {}, Index, Index);
}

size_t TEditSession::Move(size_t Index, int Direction) {
  if (Index >= FSequence.Chunks.size() || (Direction != -1 && Direction != 1))
    throw EPngError("No chunk is selected");
  if ((Direction < 0 && Index == 0) || (Direction > 0 && Index + 1 == FSequence.Chunks.size()))
    throw EPngError(std::string("The chunk is the ") + (Direction < 0 ? "first" : "last") +
                    " one already");
  const auto& Chunks = FSequence.Chunks;
  // A step up from 0 wraps round to the largest size_t, which the bound in the loop below rejects,
  // so the search stops at the first chunk.
  const auto Step = [Direction](size_t I) { return Direction < 0 ? I - 1 : I + 1; };
  size_t Target = Step(Index);
  if (Chunks[Index].Name == Idat && Chunks[Target].Name == Idat)
    throw EPngError("Refused: IDAT chunks hold the image data in their order; swapping two "
                    "would change the image");
  // Another chunk passes the image data's run of IDAT chunks as a whole.
  if (Chunks[Target].Name == Idat)
    while (Step(Target) < Chunks.size() && Chunks[Step(Target)].Name == Idat)
      Target = Step(Target);
  // The move is recorded as replacing the whole range between the two places with a rotated copy;
  // FSequence itself is not touched until Apply.
  const size_t Low = std::min(Index, Target), High = std::max(Index, Target);
  std::vector<TSequenceChunk> Moved(Chunks.begin() + static_cast<ptrdiff_t>(Low),
                                    Chunks.begin() + static_cast<ptrdiff_t>(High) + 1);
  // A tEXt at 3 before IDAT chunks at 4 to 6 has Target 6; rotating the range 3 to 6 by one puts
  // the three IDAT chunks first, in their old order, and the tEXt at 6. Upwards the same is done
  // from the other end.
  if (Direction > 0)
    std::rotate(Moved.begin(), Moved.begin() + 1, Moved.end());
  else
    std::rotate(Moved.rbegin(), Moved.rbegin() + 1, Moved.rend());
  const std::string Name = "Move " + Chunks[Index].NameString() + (Direction < 0 ? " up" : " down");
  return Apply(Name, Low, High - Low + 1, std::move(Moved), Target, Index);
}

size_t TEditSession::InsertText(size_t After, const TTextChunkFields& Fields) {
  TSequenceChunk Made = MakeTextChunk(Fields);
  const size_t Count = FSequence.Chunks.size();
  // After IHDR at the earliest and before IEND at the latest, never inside the image data.
  size_t At = std::clamp<size_t>(After + 1, 1, Count == 0 ? 0 : Count - 1);
  // With IDAT chunks at 4 to 6 and After 4, At starts at 5 and goes on to 7, just behind the run.
  while (At > 0 && At < Count && FSequence.Chunks[At - 1].Name == Idat &&
         FSequence.Chunks[At].Name == Idat)
    ++At;
  std::string Name = "Insert " + Made.NameString();
  return Apply(std::move(Name), At, 0, Single(std::move(Made)), At, After);
}

// The new chunk takes its kind from Fields, so this can also turn a tEXt into an iTXt, for example
// when the text needs characters outside Latin-1.
size_t TEditSession::ReplaceText(size_t Index, const TTextChunkFields& Fields) {
  if (Index >= FSequence.Chunks.size() || !IsOneOf(TextKinds, FSequence.Chunks[Index].Name))
    throw EPngError("The selected chunk is not a text chunk");
  return Replace(Index, MakeTextChunk(Fields));
}

// Replaces the tIME chunk at Index, or else the first one in the file, and inserts one only if
// there is none, since a PNG file may have a single tIME.
size_t TEditSession::SetTime(std::optional<size_t> Index, const TPngTime& Time) {
  TSequenceChunk Made = MakeTimeChunk(Time);
  int64_t Target = -1;
  if (Index && *Index < FSequence.Chunks.size() &&
      FSequence.Chunks[*Index].Name == ChunkNameOf("tIME"))
    Target = static_cast<int64_t>(*Index);
  else
    Target = FSequence.IndexOf(ChunkNameOf("tIME"));
  if (Target >= 0) {
    const auto At = static_cast<size_t>(Target);
    return Apply("Set tIME", At, 1, Single(std::move(Made)), At, Index.value_or(At));
  }
  const int64_t FirstIdat = FSequence.IndexOf(Idat);
  // A new tIME goes directly before the first IDAT, or before the last chunk if the file has no
  // image data.
  const size_t At = FirstIdat >= 0 ? static_cast<size_t>(FirstIdat)
                                   : (FSequence.Chunks.empty() ? 0 : ChunkCount() - 1);
  return Apply("Set tIME", At, 0, Single(std::move(Made)), At, Index.value_or(0));
}

size_t TEditSession::ReplaceGamma(size_t Index, uint32_t Value) {
  ChunkOfKind(Index, "gAMA");
  // The value counts units of 1/100000, so the limit of 2147483647, the largest integer PNG allows
  // in four bytes, is the 21474.83647 of the message.
  if (Value == 0 || Value > 0x7FFFFFFF)
    throw EPngError("The gamma must lie above 0 and at most 21474.83647");
  TChunkPngImageHeader Header;
  TChunkPngGamma Object(&Header);
  Object.SetGamma(Value);
  return Replace(Index, TChunkSequence::MakeChunk(Object));
}

size_t TEditSession::ReplacePhysical(size_t Index, const TPhysicalDimensions& Value) {
  ChunkOfKind(Index, "pHYs");
  if (Value.Unit > 1)
    throw EPngError("The pHYs unit is 0 (unknown, an aspect ratio) or 1 (the metre)");
  // Zero is let through; the bound is again PNG's limit for four-byte integers.
  if (Value.PixelsPerUnitX > 0x7FFFFFFF || Value.PixelsPerUnitY > 0x7FFFFFFF)
    throw EPngError("The pixels per unit must lie in 0 .. 2147483647");
  TChunkPngImageHeader Header;
  TChunkPngPhysicalPixelDimensions Object(&Header);
  Object.SetPixelsPerUnitX(Value.PixelsPerUnitX);
  Object.SetPixelsPerUnitY(Value.PixelsPerUnitY);
  Object.SetPixelUnit(Value.Unit);
  return Replace(Index, TChunkSequence::MakeChunk(Object));
}

size_t TEditSession::ReplaceRenderingIntent(size_t Index, uint8_t Intent) {
  ChunkOfKind(Index, "sRGB");
  if (Intent > 3)
    throw EPngError("The rendering intent is 0 (perceptual), 1 (relative colorimetric), "
                    "2 (saturation) or 3 (absolute colorimetric)");
  TChunkPngImageHeader Header;
  TChunkPngStandardColorSpaceRGB Object(&Header);
  Object.SetRenderingIntent(Intent);
  return Replace(Index, TChunkSequence::MakeChunk(Object));
}

// The image's colour type, not the caller, decides which fields of Value are checked and stored;
// the rest are ignored.
size_t TEditSession::ReplaceBackground(size_t Index, const TBackgroundValue& Value) {
  ChunkOfKind(Index, "bKGD");
  TChunkPngImageHeader Header;
  ReadHeader(FSequence, Header);
  const TEditImageInfo Info = ImageInfo();
  // The largest number that fits the bit depth: 15 at 4 bits, 255 at 8 and 65535 at 16. bKGD
  // stores a sample in two bytes at any depth, so larger values would fit the chunk but not the
  // image.
  const uint32_t MaxSample =
      Info.BitDepth >= 16 ? 0xFFFF : (uint32_t{1} << std::min<uint8_t>(Info.BitDepth, 15)) - 1;
  TChunkPngBackgroundColor Object(&Header);
  auto CheckSample = [&](uint16_t Sample) {
    if (Sample > MaxSample)
      throw EPngError("A background sample of " + std::to_string(Sample) + " is beyond " +
                      std::to_string(MaxSample) + ", the largest at the image's bit depth");
  };
  if (auto* Gray = dynamic_cast<TPngBackgroundColorFormat04*>(Object.GetBackground())) {
    CheckSample(Value.Gray);
    Gray->SetGraySampleValue(Value.Gray);
  } else if (auto* Rgb = dynamic_cast<TPngBackgroundColorFormat26*>(Object.GetBackground())) {
    for (const uint16_t Sample : {Value.Red, Value.Green, Value.Blue})
      CheckSample(Sample);
    Rgb->SetRedSampleValue(Value.Red);
    Rgb->SetGreenSampleValue(Value.Green);
    Rgb->SetBlueSampleValue(Value.Blue);
  } else if (auto* Palette = dynamic_cast<TPngBackgroundColorFormat3*>(Object.GetBackground())) {
    // Indices count from 0: a palette of 16 entries takes 0 to 15.
    if (Value.PaletteIndex >= Info.PaletteEntries)
      throw EPngError("The palette has " + std::to_string(Info.PaletteEntries) +
                      " entries; index " + std::to_string(Value.PaletteIndex) + " is not one");
    Palette->SetPaletteIndex(Value.PaletteIndex);
  } else {
    throw EPngError("The image's colour type has no background colour format");
  }
  return Replace(Index, TChunkSequence::MakeChunk(Object));
}

// Keeps the chunk's name and replaces its payload. The new chunk is parsed as a trial before
// Apply, and the parsed object is thrown away; a kind the library does not know is taken as it is.
size_t TEditSession::ImportData(size_t Index, std::span<const uint8_t> Data) {
  if (Index >= FSequence.Chunks.size())
    throw EPngError("No chunk is selected");
  const TChunkName Name = FSequence.Chunks[Index].Name;
  TSequenceChunk Made = TChunkSequence::MakeChunk(Name, Data);
  // A kind the library knows must read as such, as it would in a document.
  if (const TCustomDefinedChunkWithHeaderClass* Class = FindPngChunkByChunkName(Name)) {
    TChunkPngImageHeader Header;
    // New IHDR data does not depend on the present header, so an unreadable IHDR can still be
    // replaced.
    if (Name != ChunkNameOf("IHDR"))
      ReadHeader(FSequence, Header);
    auto Object = Class->Create(&Header);
    try {
      TChunkSequence::ReadChunk(Made, *Object);
    } catch (const std::exception& E) {
      throw EPngError("The data does not read as a " + Made.NameString() + " chunk: " + E.what());
    }
  }
  std::string Label = "Import the data of " + Made.NameString();
  return Apply(std::move(Label), Index, 1, Single(std::move(Made)), Index, Index);
}

// The indices of the first and the last IDAT, both inclusive: chunks 3, 4 and 5 give {3, 5}.
std::pair<size_t, size_t> TEditSession::ImageDataRun() const {
  const int64_t First = FSequence.IndexOf(Idat);
  if (First < 0)
    throw EPngError("The file has no IDAT chunk");
  auto Last = static_cast<size_t>(First);
  while (Last + 1 < FSequence.Chunks.size() && FSequence.Chunks[Last + 1].Name == Idat)
    ++Last;
  // A second run would be left out of a split or join, or the chunks between the runs would be
  // swallowed, so such a file is refused.
  if (FSequence.IndexOf(Idat, Last + 1) >= 0)
    throw EPngError("The IDAT chunks are not consecutive; move them together first");
  return {static_cast<size_t>(First), Last};
}

size_t TEditSession::SplitImageData(int64_t MaxChunkSize) {
  const auto [First, Last] = ImageDataRun();
  // The library function works on a copy of the run, so an error in it leaves the session
  // unchanged and Apply can record the result as one replacement.
  TChunkSequence Run;
  Run.Chunks.assign(FSequence.Chunks.begin() + static_cast<ptrdiff_t>(First),
                    FSequence.Chunks.begin() + static_cast<ptrdiff_t>(Last) + 1);
  ::SplitImageData(Run, MaxChunkSize);
  return Apply("Split the image data", First, Last - First + 1, std::move(Run.Chunks), First,
               First);
}

size_t TEditSession::JoinImageData() {
  const auto [First, Last] = ImageDataRun();
  if (First == Last)
    throw EPngError("The image data is in one IDAT chunk already");
  // Summed in 64 bits, since several chunks together can exceed what one chunk may hold.
  int64_t Total = 0;
  for (size_t I = First; I <= Last; ++I)
    Total += static_cast<int64_t>(FSequence.Chunks[I].Payload().size());
  if (Total > 0x7FFFFFFF)
    throw EPngError("The image data is larger than one chunk can hold (2147483647 bytes)");
  // Joining is a split whose limit is the whole size: payloads of 8192, 8192 and 100 bytes give a
  // limit of 16484, which one chunk fills. The limit is at least 1, for a run of empty chunks.
  TChunkSequence Run;
  Run.Chunks.assign(FSequence.Chunks.begin() + static_cast<ptrdiff_t>(First),
                    FSequence.Chunks.begin() + static_cast<ptrdiff_t>(Last) + 1);
  ::SplitImageData(Run, std::max<int64_t>(Total, 1));
  return Apply("Join the image data", First, Last - First + 1, std::move(Run.Chunks), First, First);
}

// --- History -------------------------------------------------------------------------------------

std::string TEditSession::UndoName() const {
  // FApplied is a count, so the last record in effect is at FApplied - 1 and the next one to redo
  // is at FApplied.
  return CanUndo() ? FHistory[FApplied - 1].Name : std::string();
}

std::string TEditSession::RedoName() const {
  return CanRedo() ? FHistory[FApplied].Name : std::string();
}

size_t TEditSession::Undo() {
  if (!CanUndo())
    throw EPngError("Nothing to undo");
  TRecord& Record = FHistory[--FApplied];
  // Backwards, because the index of each step counts in the sequence the steps before it left.
  for (auto Step = Record.Steps.rbegin(); Step != Record.Steps.rend(); ++Step)
    Swap(*Step);
  FNotes.clear();
  // SelectBefore is what the caller of the edit passed, which Apply stores unchecked, so it is
  // limited here.
  return std::min(Record.SelectBefore, ChunkCount() - 1);
}

size_t TEditSession::Redo() {
  if (!CanRedo())
    throw EPngError("Nothing to redo");
  TRecord& Record = FHistory[FApplied++];
  // Forwards, as first applied. Dropped pointer chunks are among the steps, so they go again
  // without a new comparison with FOriginal.
  for (TStep& Step : Record.Steps)
    Swap(Step);
  FNotes.clear();
  return Record.SelectAfter;
}

// --- Saving --------------------------------------------------------------------------------------

TPngValidation TEditSession::Check(bool WithImageData) const {
  // Validates the file as it would be written now, which builds a full copy of it on each call.
  TPngValidatorOptions Options;
  Options.CheckImageData = WithImageData;
  return ValidatePng(Bytes(), Options);
}

int64_t TEditSession::InflatedImageSize() const {
  try {
    TChunkPngImageHeader Header;
    ReadHeader(FSequence, Header);
    // One byte more per row for the filter type in front of it: 300 bytes per row and 50 rows give
    // 301 * 50 = 15050. The product is taken in 64 bits, as large images exceed 32.
    return (int64_t{Header.BytesPerRow()} + 1) * Header.GetHeight();
  } catch (const std::exception&) {
    // A missing or unreadable header gives 0 instead of an error.
    return 0;
  }
}

std::vector<TPngProblem> TEditSession::NewProblems() const {
  // Counts equal problems instead of just noting them: if the original had one of a kind and the
  // file now has two, one is reported as new.
  std::map<std::string, int> Known;
  for (const TPngProblem& Problem : FOriginalProblems)
    ++Known[ProblemKey(Problem)];
  std::vector<TPngProblem> New;
  // The temporary result lives through the loop because Problems is a data member of it; a getter
  // returning a reference could leave the loop with a dangling one.
  for (TPngProblem& Problem : Check().Problems) {
    // A key the original did not have is created here with a count of 0, so its problem is
    // reported.
    int& Left = Known[ProblemKey(Problem)];
    if (Left > 0)
      --Left;
    else
      New.push_back(std::move(Problem));
  }
  return New;
}

void TEditSession::Save(const std::string& FileName) {
  SaveFileSafely(FileName, [this](TStream& Stream) { FSequence.SaveToStream(Stream); });
  // Set after the write has returned, so a save that throws leaves the earlier saved position in
  // force.
  FSavedAt = FApplied;
}
