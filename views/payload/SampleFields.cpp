/*
 * Reads payloads whose layout depends on the image's colour type. A table maps a chunk kind and
 * colour type to a list of slots, and ReadSlots turns each slot into one number row through the
 * reader. Only the tRNS of an indexed image bypasses the table, being a list of alphas as long as
 * the payload.
 */
#include "SampleFields.h"

#include "views/ValueFormats.h"

namespace {

constexpr TSampleSlot Gray16[] = {{"Grey", "gray", 2}};
constexpr TSampleSlot Rgb16[] = {{"Red", "red", 2}, {"Green", "green", 2}, {"Blue", "blue", 2}};
// An indexed image names its background by a one-byte palette index instead of by samples.
constexpr TSampleSlot Index8[] = {{"Palette Index", "palette_index", 1}};
constexpr TSampleSlot GrayBits[] = {{"Grey", "gray", 1}};
// Also serves indexed images, where sBIT describes the three channels of the palette colours.
constexpr TSampleSlot RgbBits[] = {{"Red", "red", 1}, {"Green", "green", 1}, {"Blue", "blue", 1}};
constexpr TSampleSlot GrayAlphaBits[] = {{"Grey", "gray", 1}, {"Alpha", "alpha", 1}};
constexpr TSampleSlot RgbAlphaBits[] = {
    {"Red", "red", 1}, {"Green", "green", 1}, {"Blue", "blue", 1}, {"Alpha", "alpha", 1}};

// One row of the layout table; Slots points at the constant arrays above, so spans handed out by
// SampleLayout stay valid.
struct TLayoutEntry {
  TChunkName Kind;
  uint8_t ColorType;
  std::span<const TSampleSlot> Slots;
};

// Colour types: 0 greyscale, 2 truecolour, 3 indexed, 4 greyscale with alpha, 6 truecolour
// with alpha. tRNS has no format for the types with an alpha channel; its indexed format is a
// list of alphas (no slots).
const TLayoutEntry Layouts[] = {
    {ChunkNameOf("bKGD"), 0, Gray16},        {ChunkNameOf("bKGD"), 4, Gray16},
    {ChunkNameOf("bKGD"), 2, Rgb16},         {ChunkNameOf("bKGD"), 6, Rgb16},
    {ChunkNameOf("bKGD"), 3, Index8},        {ChunkNameOf("sBIT"), 0, GrayBits},
    {ChunkNameOf("sBIT"), 2, RgbBits},       {ChunkNameOf("sBIT"), 3, RgbBits},
    {ChunkNameOf("sBIT"), 4, GrayAlphaBits}, {ChunkNameOf("sBIT"), 6, RgbAlphaBits},
    {ChunkNameOf("tRNS"), 0, Gray16},        {ChunkNameOf("tRNS"), 2, Rgb16},
};

// Reads the slots of the header's colour type; false (and a problem row) without a format.
bool ReadSlots(TPayloadReader& Reader, TChunkName Kind, const THeaderInfo* Header) {
  if (!Header) {
    // Without a header no layout can be chosen, so the whole payload is marked as the problem's
    // range.
    Reader.Problem("the layout depends on the image header's colour type, which is missing", 0,
                   Reader.Remaining());
    return false;
  }
  const auto Slots = SampleLayout(Kind, Header->ColorType);
  if (Slots.empty()) {
    Reader.Problem(ChunkNameToString(Kind) + " has no format for colour type " +
                       FormatDecimal(Header->ColorType),
                   0, Reader.Remaining());
    return false;
  }
  // Results can be ignored: once a slot doesn't fit, the remaining reads and ExpectEnd add
  // nothing. A 4-byte tRNS of colour type 2 shows red and green, then one problem row for blue.
  for (const TSampleSlot& Slot : Slots)
    Reader.Unsigned(Slot.Width, Slot.Caption, Slot.Key);
  Reader.ExpectEnd();
  return true;
}

} // namespace

std::span<const TSampleSlot> SampleLayout(TChunkName Kind, uint8_t ColorType) {
  for (const TLayoutEntry& Entry : Layouts)
    if (Entry.Kind == Kind && Entry.ColorType == ColorType)
      return Entry.Slots;
  return {};
}

void ReadBackgroundFields(TPayloadReader& Reader, const THeaderInfo* Header) {
  ReadSlots(Reader, ChunkNameOf("bKGD"), Header);
}

void ReadSignificantBitsFields(TPayloadReader& Reader, const THeaderInfo* Header) {
  ReadSlots(Reader, ChunkNameOf("sBIT"), Header);
}

void ReadTransparencyFields(TPayloadReader& Reader, const THeaderInfo* Header) {
  // A missing header goes to ReadSlots as well, which reports it; colour types 4 and 6 find no
  // tRNS entry there and get the "no format" row.
  if (!Header || Header->ColorType != 3) {
    ReadSlots(Reader, ChunkNameOf("tRNS"), Header);
    return;
  }
  std::vector<int64_t> Alpha;
  // Fixed before the loop because Remaining() shrinks with each read. One byte per alpha means the
  // reads below can't fail.
  const size_t Count = Reader.Remaining();
  for (size_t K = 0; K < Count; ++K) {
    const size_t At = Reader.Position();
    const uint32_t Value = *Reader.Take(1, "an alpha value");
    Alpha.push_back(Value);
    // The limit applies to the rows only; the typed list keeps every alpha.
    if (K < MaxPayloadListEntries)
      Reader.Add("Alpha " + FormatDecimal(uint64_t(K)), FormatDecimal(Value), {}, int64_t{0}, At,
                 1);
  }
  Reader.Add({}, {}, "alpha", std::move(Alpha), 0, Count);
  // An empty payload still gets its empty list row, followed by this problem.
  if (Count == 0)
    Reader.Problem("no alpha values");
}
