/*
 * Turns the payloads of palette-type chunks into field rows. Each function divides the bytes left
 * by its entry size, reports a remainder as a problem row and still reads the entries that are
 * whole. That division also guarantees that the later reads succeed, which is why their results
 * are dereferenced unchecked. Rows for single entries stop at MaxPayloadListEntries, and a last
 * row without a name carries the typed list.
 */
#include "PaletteFields.h"

#include "views/ValueFormats.h"

void ReadSuggestedPaletteFields(TPayloadReader& Reader, const THeaderInfo*) {
  Reader.Latin1Terminated("Palette Name", "palette_name");
  // A name without its NUL has already failed the reader, so this read then gives nothing and the
  // function stops here.
  const auto Depth = Reader.Unsigned(1, "Sample Depth", "sample_depth");
  if (!Depth)
    return;
  if (*Depth != 8 && *Depth != 16) {
    Reader.Problem("sample depth " + FormatDecimal(*Depth) + " is neither 8 nor 16");
    return;
  }
  // The four colour samples take the depth's width and the frequency is 2 bytes: depth 8 gives
  // 6-byte entries, depth 16 gives 10-byte ones.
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
    // Declarators are evaluated from left to right, so the samples are taken in payload order; as
    // arguments of one call their order would be unspecified.
    const uint32_t R = *Reader.Take(Sample, "red"), G = *Reader.Take(Sample, "green"),
                   B = *Reader.Take(Sample, "blue"), A = *Reader.Take(Sample, "alpha"),
                   F = *Reader.Take(2, "frequency");
    // Entries past the limit are still consumed, because the offset of the "Entries" row is
    // computed back from the final position.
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

void ReadPaletteFields(TPayloadReader& Reader, const THeaderInfo*) {
  const size_t Count = Reader.Remaining() / 3;
  if (Reader.Remaining() % 3 != 0)
    Reader.Problem(FormatDecimal(uint64_t(Reader.Remaining())) +
                       " bytes are no whole number of 3-byte entries",
                   0, Reader.Remaining());
  std::vector<std::string> Entries;
  for (size_t K = 0; K < Count; ++K) {
    const size_t At = Reader.Position();
    const uint32_t Rgb = *Reader.Take(3, "an entry");
    // The first payload byte ends up in the highest bits: FF 80 00 reads as 0xFF8000 and gives red
    // 255, green 128, blue 0.
    const std::string Colour =
        FormatColor({uint8_t(Rgb >> 16), uint8_t((Rgb >> 8) & 0xFF), uint8_t(Rgb & 0xFF)});
    if (K >= MaxPayloadListEntries)
      continue;
    Reader.Add("Entry " + FormatDecimal(uint64_t(K)), Colour, {}, int64_t{0}, At, 3);
    Entries.push_back(Colour);
  }
  Reader.Add({}, {}, "entries", std::move(Entries), 0, Count * 3);
}

void ReadHistogramFields(TPayloadReader& Reader, const THeaderInfo*) {
  const size_t Count = Reader.Remaining() / 2;
  if (Reader.Remaining() % 2 != 0)
    Reader.Problem(FormatDecimal(uint64_t(Reader.Remaining())) +
                       " bytes are no whole number of 2-byte frequencies",
                   0, Reader.Remaining());
  std::vector<int64_t> Frequencies;
  for (size_t K = 0; K < Count; ++K) {
    const size_t At = Reader.Position();
    const uint32_t Frequency = *Reader.Take(2, "a frequency");
    // Only the rows are capped here; the typed list receives every frequency.
    if (K < MaxPayloadListEntries)
      Reader.Add("Frequency " + FormatDecimal(uint64_t(K)), FormatDecimal(Frequency), {},
                 int64_t{0}, At, 2);
    Frequencies.push_back(Frequency);
  }
  Reader.Add({}, {}, "frequencies", std::move(Frequencies), 0, Count * 2);
}
