/*
 * Feeds hand-built chunk payloads to PayloadFields and checks the rows it returns: caption, value
 * text, byte range and problem flag. One table holds broken payloads, and each entry runs as its
 * own parameterized test that looks for a problem row. A pHYs payload is compared row by row, with
 * exact offsets and sizes. A second table of well-formed payloads is walked in one loop that looks
 * for a single caption and value per entry. The tests share no mutable state, so a new case needs
 * only a table entry, provided it fits the 3x2 header they use.
 */
#include "views/PayloadFields.h"
#include "PngBuilder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace std::string_literals;

namespace {

// Serves the failure messages only: it prints one line per row and marks the flagged ones, so a
// failed search for a row shows what was there instead.
std::string Joined(const TFieldRows& Rows) {
  std::string Text;
  for (const TFieldRow& Row : Rows)
    Text += Row.Name + ": " + Row.Value + (Row.Problem ? " [problem]" : "") + "\n";
  return Text;
}

// One entry of the broken-payload table. The strings are bare pointers to literals, which live as
// long as the program, so copies of an entry made by the test framework stay valid.
struct TBrokenCase {
  const char* Name;
  // Has to be a literal of exactly four letters, because the test reads it back as an array of
  // five chars, the terminating NUL included.
  const char* Chunk;
  // Built so that one rule breaks at a known place. In PaletteEntriesCut the name, its NUL and the
  // depth byte 8 are followed by 7 bytes: one 6-byte entry and one byte over. In ExifLoop the only
  // entry points back to offset 8, where its own directory starts, so a reader that kept no record
  // of visited directories would not end.
  Bytes Payload;
  std::optional<uint8_t> ColorType; // none: no header known
  // Matched as a substring, so an entry can leave out the parts of the message that do not matter
  // to it.
  const char* Problem;              // a part of the expected problem row
  // GoogleTest finds this friend by argument-dependent lookup when it prints a parameter. Without
  // it the output would be a dump of the raw bytes of the struct.
  friend void PrintTo(const TBrokenCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

// A broken payload gives a problem row that names what is wrong, and no row points outside the
// payload.
const TBrokenCase BrokenCases[] = {
    {"EmptyGamma", "gAMA", {}, 2, "ends before Gamma (0 bytes, at least 4 needed)"},
    {"ShortCodingPoints", "cICP", {1, 13}, 2, "ends before Matrix Coefficients"},
    {"LongLightLevel", "cLLI", Concat({Be32(1), Be32(2), {0}}), 2, "1 byte after the last field"},
    {"ShortMasteringDisplay", "mDCV", Bytes(20, 0), 2, "ends before Minimum Luminance"},
    {"TransparencyWithoutHeader", "tRNS", {0, 1}, std::nullopt, "image header"},
    {"TransparencyForAlphaImage", "tRNS", {0, 1}, 6, "tRNS has no format for colour type 6"},
    {"TransparencyGreyTooLong", "tRNS", {0, 1, 2}, 0, "1 byte after the last field"},
    {"TransparencyPaletteEmpty", "tRNS", {}, 3, "no alpha values"},
    {"BackgroundTooLong", "bKGD", {0, 1, 2}, 0, "1 byte after the last field"},
    {"BackgroundShort", "bKGD", {0, 1, 2}, 2, "ends before Green"},
    {"SignificantBitsWithoutHeader", "sBIT", {8}, std::nullopt, "image header"},
    {"SignificantBitsBadColourType", "sBIT", {8}, 5, "sBIT has no format for colour type 5"},
    {"EntriesCut", "PLTE", {1, 2, 3, 4}, 3, "4 bytes are no whole number of 3-byte entries"},
    {"HistogramCut", "hIST", {1, 2, 3}, 3, "3 bytes are no whole number of 2-byte frequencies"},
    {"HeaderShort", "IHDR", Concat({Be32(1), Be32(1), {8, 2}}), 2, "ends before Compression"},
    {"TimeLong", "tIME", Concat({Be16(2027), {1, 1, 0, 0, 0, 0}}), 2, "1 byte after"},
    {"TextKeywordOnly", "tEXt", Text("Title"), 2, "no terminating NUL"},
    {"CompressedTextNoMethod", "zTXt", Concat({Text("Title"), {0}}), 2,
     "ends before Compression Method"},
    {"PaletteNameWithoutNul", "sPLT", Text("name"), 2, "no terminating NUL"},
    {"PaletteDepth", "sPLT", Concat({Text("p"), {0, 4}}), 2, "sample depth 4 is neither 8 nor 16"},
    {"PaletteEntriesCut", "sPLT", Concat({Text("p"), {0, 8}, {1, 2, 3, 4, 0, 5, 9}}), 2,
     "7 bytes of entries are no whole number of 6-byte entries"},
    {"ScaleNotANumber", "sCAL", Concat({{1}, Text("wide"), {0}, Text("1")}), 2,
     "pixel width is no positive number"},
    {"ScaleWithoutHeight", "sCAL", {1}, 2, "no terminating NUL"},
    {"StereoMode", "sTER", {}, 2, "ends before Mode"},
    {"CalibrationCount", "pCAL",
     Concat({Text("t"),
             {0},
             Be32(0),
             Be32(1),
             {0, 3},
             Text("K"),
             {0},
             Text("0"),
             {0},
             Text("1"),
             {0},
             Text("2")}),
     2, "equation type 0 takes 2 parameters, not 3"},
    {"CalibrationMissingParameter", "pCAL",
     Concat({Text("t"), {0}, Be32(0), Be32(1), {0, 2}, Text("K"), {0}, Text("0")}), 2,
     "no terminating NUL"},
    {"CalibrationExtraParameter", "pCAL",
     Concat({Text("t"),
             {0},
             Be32(0),
             Be32(1),
             {0, 2},
             Text("K"),
             {0},
             Text("0"),
             {0},
             Text("1"),
             {0},
             Text("2")}),
     2, "more parameters than the count of 2"},
    {"ProfileNotDeflate", "iCCP", Concat({Text("p"), {0, 1}, Text("xyz")}), 2,
     "compression method 1 is unknown"},
    {"ProfileCorrupt", "iCCP", Concat({Text("p"), {0, 0}, Text("not zlib")}), 2,
     "the profile does not inflate"},
    {"ProfileTooLarge", "iCCP", Concat({Text("p"), {0, 0}, Deflate(Bytes((16 << 20) + 1, 0))}), 2,
     "inflates to more than 16 MiB"},
    {"ProfileDescriptionOutside", "iCCP",
     Concat({Text("p"),
             {0, 0},
             Deflate(IccProfile(Concat({Text("desc"), Be32(0), Be32(99), Text("A")})))}),
     2, "the description text's length 99 goes past the tag"},
    {"ProfileUnknownDescriptionType", "iCCP",
     Concat(
         {Text("p"), {0, 0}, Deflate(IccProfile(Concat({Text("text"), Be32(0), Text("abcd")})))}),
     2, "the description tag has the unknown type text"},
    {"ExifShort", "eXIf", Text("MM"), 2, "fewer than the 8 of a TIFF header"},
    {"ExifNoTiff", "eXIf", Text("JFIF0000"), 2, "no TIFF header"},
    {"ExifCountPastEnd", "eXIf", Concat({Text("MM"), {0, 42}, Be32(8), Be16(1000)}), 2,
     "1000 entries go past the end of the chunk"},
    {"ExifValueOutside", "eXIf",
     Concat({Text("MM"),
             {0, 42},
             Be32(8),
             Be16(1),
             Be16(0x010F),
             Be16(2),
             Be32(100),
             Be32(60),
             Be32(0)}),
     2, "the value of tag 0x010F (100 bytes at offset 60) lies outside the chunk"},
    {"ExifHugeCount", "eXIf",
     Concat({Text("MM"),
             {0, 42},
             Be32(8),
             Be16(1),
             Be16(0x0110),
             Be16(2),
             Be32(0xFFFFFFFF),
             Be32(0),
             Be32(0)}),
     2, "lies outside the chunk"},
    {"ExifLoop", "eXIf",
     Concat(
         {Text("MM"), {0, 42}, Be32(8), Be16(1), Be16(0x8769), Be16(4), Be32(1), Be32(8), Be32(0)}),
     2, "was read already (a loop)"},
    {"ExifWrongType", "eXIf",
     Concat(
         {Text("MM"), {0, 42}, Be32(8), Be16(1), Be16(0x0112), Be16(2), Be32(1), Be32(0), Be32(0)}),
     2, "tag 0x0112 (Orientation) has the unexpected type ASCII"},
    {"FrameOutsideCanvas", "fcTL",
     Concat({Be32(0), Be32(3), Be32(2), Be32(1), Be32(0), Be16(1), Be16(0), {0, 0}}), 2,
     "the frame lies outside the 3x2 canvas"},
    {"FrameDataEmpty", "fdAT", {0, 0}, 2, "ends before Sequence Number"},
    {"GifApplicationShort", "gIFx", Text("NETSCAPE"), 2, "fewer than the 11"},
    {"GifTextShort", "gIFt", Bytes(20, 0), 2, "ends before Foreground Colour"},
    {"InternationalTextCut", "iTXt", Concat({Text("Title"), {0, 0, 0}, Text("en")}), 2,
     "no terminating NUL"},
};

// Holds no state; it is there to give TEST_P its parameter type.
class PayloadFieldsBroken : public testing::TestWithParam<TBrokenCase> {};

// Three things must hold for each entry: no row reaches past the payload, a flagged row carries
// the expected text, and the typed form of the rows is not empty.
TEST_P(PayloadFieldsBroken, NamesTheProblemWithinThePayload) {
  const TBrokenCase& Case = GetParam();
  // The canvas is 3x2 because FrameOutsideCanvas depends on it: a frame 3 wide at x = 1 ends at 4,
  // past the width of 3. The colour type 0 put in for an entry without one is never seen by
  // PayloadFields, which then gets a null header.
  THeaderInfo Header{3, 2, 8, Case.ColorType.value_or(0)};
  // ChunkNameOf is given a reference to an array here, while the table keeps a plain pointer, so
  // the cast restores the array type. It is valid only for literals of four letters and a NUL; a
  // shorter one would be read past its end.
  const TFieldRows Rows =
      PayloadFields(ChunkNameOf(reinterpret_cast<const char(&)[5]>(*Case.Chunk)), Case.Payload,
                    Case.ColorType ? &Header : nullptr);
  bool Found = false;
  for (const TFieldRow& Row : Rows) {
    // Added in 64 bits, since in 32 bits an offset of 0xFFFFFFFF and a size of 2 would wrap to 1
    // and pass. A range may end exactly at the payload's end. ExifValueOutside shows the need: its
    // payload is 26 bytes, while its tag claims 100 bytes at offset 60, and no row may repeat that
    // claim as its own range.
    EXPECT_LE(uint64_t{Row.Offset} + Row.Size, Case.Payload.size()) << Row.Name;
    // Flag and text must be on the same row. Other rows, before or after it, are allowed, since
    // fields read ahead of the fault may still be listed.
    Found = Found || (Row.Problem && Row.Value.find(Case.Problem) != std::string::npos);
  }
  EXPECT_TRUE(Found) << Joined(Rows);
  // Holds even where no field could be read, as for EmptyGamma with its 0 bytes.
  EXPECT_FALSE(TypedFieldsOf(Rows).empty());
}

// The lambda makes the entry's Name the last part of the test name, so names must be unique and
// consist of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, PayloadFieldsBroken, testing::ValuesIn(BrokenCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Each field's bytes are its own: a hex view can highlight exactly them.
TEST(PayloadFields, RowsCarryTheirByteRanges) {
  const THeaderInfo Header{3, 2, 8, 2};
  const TFieldRows Rows =
      PayloadFields(ChunkNameOf("pHYs"), Concat({Be32(2835), Be32(2835), {1}}), &Header);
  // The two 4-byte densities and the unit byte cover the 9 bytes of the payload without a gap. The
  // dots per inch are computed, 2835 per metre x 0.0254 = 72.009, shown as 72.01, and so have
  // offset and size 0.
  struct {
    const char* Name;
    const char* Value;
    uint32_t Offset, Size;
  } const Expected[] = {{"Pixels per unit X", "2835", 0, 4},
                        {"Pixels per unit Y", "2835", 4, 4},
                        {"Unit", "1 (metre)", 8, 1},
                        {"Dots per inch X", "72.01", 0, 0},
                        {"Dots per inch Y", "72.01", 0, 0}};
  // Must stop the test on a mismatch: the loop runs over Rows but also indexes Expected, and would
  // read past its end if there were more rows.
  ASSERT_EQ(Rows.size(), std::size(Expected)) << Joined(Rows);
  for (size_t K = 0; K < Rows.size(); ++K) {
    EXPECT_EQ(Rows[K].Name, Expected[K].Name);
    EXPECT_EQ(Rows[K].Value, Expected[K].Value);
    EXPECT_EQ(Rows[K].Offset, Expected[K].Offset) << Rows[K].Name;
    EXPECT_EQ(Rows[K].Size, Expected[K].Size) << Rows[K].Name;
    EXPECT_FALSE(Rows[K].Problem);
  }
}

// Fixed-point values are shown as the decimal they stand for, names next to coded values.
TEST(PayloadFields, ValuesAreShownAsTheyAreMeant) {
  // The cases lean on this header: with colour type 2 the bKGD and sBIT payloads hold three
  // samples, and the 3x2 frames of the fcTL cases just fill the canvas.
  const THeaderInfo Header{3, 2, 8, 2};
  // Most values can be worked out from the bytes: gamma 45455 / 100000 = 0.45455, light level 1 /
  // 10000 = 0.0001. The fcTL delay is 3 over a denominator of 0, which PNG takes as 100, hence
  // 0.03 s.
  struct {
    const char* Chunk;
    // The tEXt case needs the s suffix on its literal; as a plain C string it would end at the NUL
    // after the keyword. In the mluc case the text offset 28 is the sum of seven 4-byte items
    // before the string, and its length 6 is three UTF-16 units.
    Bytes Payload;
    const char* Row;
    // Expected in UTF-8 whatever the chunk stores: the Latin-1 byte E8 becomes C3 A8, and the
    // UTF-16 unit 20AC becomes E2 82 AC.
    const char* Value;
  } const Cases[] = {
      {"gAMA", Be32(45455), "Gamma", "0.45455"},
      {"gAMA", Be32(100000), "Gamma", "1"},
      {"cLLI", Concat({Be32(10000000), Be32(1)}), "MaxFALL", "0.0001 cd/m\xC2\xB2"},
      {"cICP", {1, 13, 0, 1}, "Transfer Function", "13 (IEC 61966-2-1 (sRGB))"},
      {"cICP", {200, 13, 0, 1}, "Colour Primaries", "200 (unknown (200))"},
      {"fcTL", Concat({Be32(0), Be32(3), Be32(2), Be32(0), Be32(0), Be16(3), Be16(0), {2, 0}}),
       "Delay", "0.03 s"},
      {"fcTL", Concat({Be32(0), Be32(3), Be32(2), Be32(0), Be32(0), Be16(3), Be16(0), {2, 0}}),
       "Dispose Operation", "2 (previous)"},
      {"acTL", Concat({Be32(1), Be32(0)}), "Plays", "0 (without end)"},
      {"oFFs", Concat({Be32(uint32_t(-5)), Be32(7), {1}}), "Position X", "-5"},
      {"sTER", {0}, "Mode", "0 (cross-fuse layout)"},
      {"IHDR", Concat({Be32(3), Be32(2), {16, 6, 0, 0, 1}}), "Color Type",
       "6 (truecolour with alpha)"},
      {"IHDR", Concat({Be32(3), Be32(2), {16, 6, 0, 0, 1}}), "Interlace Method", "1 (Adam7)"},
      {"PLTE", {255, 0, 0, 0, 128, 255}, "Entry 1", "#0080FF"},
      {"sRGB", {3}, "Rendering Intent", "3 (Absolute Colorimetric)"},
      {"bKGD", Concat({Be16(10), Be16(20), Be16(30)}), "Blue", "30"},
      {"sBIT", {5, 6, 7}, "Green", "6"},
      {"hIST", Concat({Be16(100), Be16(200)}), "Frequency 1", "200"},
      {"tEXt", Text("Title\0Lumi\xE8re"s), "Text", "Lumi\xC3\xA8re"},
      {"zTXt", Concat({Text("Comment"), {0, 0}, Text("xyz")}), "Compressed Text", "3 bytes"},
      {"tIME", Concat({Be16(2027), {1, 2, 3, 4, 5}}), "Second", "5"},
      {"iTXt", Concat({Text("Title"), {0, 0, 0}, Text("fi"), {0}, Text("Otsikko"), {0}, Text("x")}),
       "Language Tag", "fi"},
      // A version 4 description: the first record of a multi-localised Unicode text.
      {"iCCP",
       Concat({Text("p"),
               {0, 0},
               Deflate(IccProfile(Concat({Text("mluc"),
                                          Be32(0),
                                          Be32(1),
                                          Be32(12),
                                          Text("enUS"),
                                          Be32(6),
                                          Be32(28),
                                          {0, 'L', 0x00, 0xE4, 0x20, 0xAC}})))}),
       "Description", "L\xC3\xA4\xE2\x82\xAC"},
      {"iCCP",
       Concat({Text("p"),
               {0, 0},
               Deflate(IccProfile(Concat({Text("desc"), Be32(0), Be32(2), Text("A"), {0}})))}),
       "Profile Version", "4.3.0"},
  };
  for (const auto& Case : Cases) {
    const TFieldRows Rows = PayloadFields(
        ChunkNameOf(reinterpret_cast<const char(&)[5]>(*Case.Chunk)), Case.Payload, &Header);
    bool Found = false;
    // The whole value has to match here, not a part of it as for the broken payloads. Byte ranges
    // and problem flags are not looked at.
    for (const TFieldRow& Row : Rows)
      Found = Found || (Row.Name == Case.Row && Row.Value == Case.Value);
    // An EXPECT, so the remaining cases still run; the message names chunk and caption because all
    // cases share one test.
    EXPECT_TRUE(Found) << Case.Chunk << " " << Case.Row << "\n" << Joined(Rows);
  }
}

} // namespace
