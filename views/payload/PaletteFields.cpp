#include "PaletteFields.h"

#include "views/ValueFormats.h"

void ReadTransparencyFields(TPayloadReader& Reader, const THeaderInfo* Header) {
  if (!Header) {
    Reader.Problem("the layout depends on the image header's colour type, which is missing", 0,
                   Reader.Remaining());
    return;
  }
  switch (Header->ColorType) {
  case 0:
    Reader.Unsigned(2, "Grey", "gray");
    break;
  case 2:
    Reader.Unsigned(2, "Red", "red");
    Reader.Unsigned(2, "Green", "green");
    Reader.Unsigned(2, "Blue", "blue");
    break;
  case 3: {
    std::vector<int64_t> Alpha;
    const size_t Count = Reader.Remaining();
    for (size_t K = 0; K < Count; ++K) {
      const size_t At = Reader.Position();
      const uint32_t Value = *Reader.Take(1, "an alpha value");
      Alpha.push_back(Value);
      if (K < MaxPayloadListEntries)
        Reader.Add("Alpha " + FormatDecimal(uint64_t(K)), FormatDecimal(Value), {}, int64_t{0}, At,
                   1);
    }
    Reader.Add({}, {}, "alpha", std::move(Alpha), 0, Count);
    if (Count == 0)
      Reader.Problem("no alpha values");
    break;
  }
  default:
    Reader.Problem("colour type " + FormatDecimal(Header->ColorType) +
                       " has an alpha channel and no tRNS chunk",
                   0, Reader.Remaining());
    return;
  }
  Reader.ExpectEnd();
}

void ReadSuggestedPaletteFields(TPayloadReader& Reader, const THeaderInfo*) {
  Reader.Latin1Terminated("Palette Name", "palette_name");
  const auto Depth = Reader.Unsigned(1, "Sample Depth", "sample_depth");
  if (!Depth)
    return;
  if (*Depth != 8 && *Depth != 16) {
    Reader.Problem("sample depth " + FormatDecimal(*Depth) + " is neither 8 nor 16");
    return;
  }
  const size_t Sample = *Depth / 8;
  const size_t EntrySize = 4 * Sample + 2;
  const size_t Count = Reader.Remaining() / EntrySize;
  if (Reader.Remaining() % EntrySize != 0)
    Reader.Problem(FormatDecimal(uint64_t(Reader.Remaining())) +
                       " bytes of entries are no whole number of " +
                       FormatDecimal(uint64_t(EntrySize)) + "-byte entries",
                   Reader.Position(), Reader.Remaining());
  std::vector<std::string> Entries;
  const size_t Listed = std::min<size_t>(Count, MaxPayloadListEntries);
  for (size_t K = 0; K < Count; ++K) {
    const size_t At = Reader.Position();
    const uint32_t R = *Reader.Take(Sample, "red"), G = *Reader.Take(Sample, "green"),
                   B = *Reader.Take(Sample, "blue"), A = *Reader.Take(Sample, "alpha"),
                   F = *Reader.Take(2, "frequency");
    if (K >= Listed)
      continue;
    std::string Text = FormatDecimal(R) + " " + FormatDecimal(G) + " " + FormatDecimal(B) + " " +
                       FormatDecimal(A) + ", frequency " + FormatDecimal(F);
    Reader.Add("Entry " + FormatDecimal(uint64_t(K)), Text, {}, int64_t{0}, At, EntrySize);
    Entries.push_back(std::move(Text));
  }
  Reader.Add("Entries", FormatDecimal(uint64_t(Count)), "entry_count", int64_t(Count),
             Reader.Position() - Count * EntrySize, Count * EntrySize);
  if (Count > Listed)
    Reader.Add("Not Listed", FormatDecimal(uint64_t(Count - Listed)) + " more entries", {},
               int64_t{0}, Reader.Position(), 0);
  Reader.Add({}, {}, "entries", std::move(Entries), 0, 0);
}
