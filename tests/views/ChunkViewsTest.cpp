// The detail-view texts as a function of a chunk: rows, columns and status text for every view
// kind, the value formats, and the tree node order of a document.
#include "views/ChunkViews.h"

#include "HostileCases.h"
#include "png/Deflate.h"
#include "support/PngBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace {

using Rows = std::vector<TViewRow>;

// A truecolour 8-bit image of the given size with all-zero rows.
PngBuilder ImageStart(uint32_t Width = 2, uint32_t Height = 2, uint8_t ColorType = 2,
                      uint8_t BitDepth = 8) {
  // Writes the header and nothing more, so callers still append their chunks, the image data and
  // IEND. Ihdr takes the bit depth before the colour type, the reverse of this function's own
  // parameters.
  PngBuilder B;
  B.Ihdr(Width, Height, BitDepth, ColorType);
  return B;
}

// A PNG row is one filter byte, here 0 for None, followed by the pixels. A 2 × 2 image with 3
// bytes per pixel thus takes 2 * (1 + 2 * 3) = 14 bytes. Height is widened first so that the
// product is computed as size_t.
Bytes ZeroScanlines(uint32_t Width, uint32_t Height, uint32_t BytesPerPixel) {
  return Bytes(static_cast<size_t>(Height) * (1 + Width * BytesPerPixel), 0);
}

// The document is returned by pointer and owns its chunks, so a test has to hold the pointer for
// as long as it uses a chunk reference taken from Node.
std::unique_ptr<TPortableNetworkGraphic> Load(const PngBuilder& Builder) {
  auto Document = std::make_unique<TPortableNetworkGraphic>();
  auto Stream = Builder.Stream();
  Document->LoadFromStream(*Stream);
  return Document;
}

// The chunk behind the first tree node with this text.
const TCustomChunk& Node(const TPortableNetworkGraphic& Document, const std::string& Text) {
  // The node list is a temporary, but the returned reference is to the chunk its node points at.
  // It stays valid after the list is gone, until the document is destroyed.
  for (const auto& N : ChunkTreeNodes(Document))
    if (N.Text == Text)
      return *N.Chunk;
  // A missing node throws with its name, which GoogleTest reports as a failure of the calling
  // test, so callers need no check of their own.
  throw std::runtime_error("no node " + Text);
}

std::vector<std::string> NodeTexts(const TPortableNetworkGraphic& Document) {
  std::vector<std::string> Texts;
  for (const auto& N : ChunkTreeNodes(Document))
    Texts.push_back(N.Text);
  return Texts;
}

// A single-chunk document: a 2 × 2 image of ColorType with the chunk Name before IDAT.
std::unique_ptr<TPortableNetworkGraphic> WithChunk(const std::string& Name, const Bytes& Data,
                                                   uint8_t ColorType = 2) {
  // Bytes per pixel at 8 bits per sample: 3 for colour type 2, 4 for 6, 2 for 4, and 1 for
  // greyscale and indexed images. The scanlines must match the header for the image data to have
  // the right length.
  const uint32_t Bpp = ColorType == 2 ? 3 : ColorType == 6 ? 4 : ColorType == 4 ? 2 : 1;
  // An indexed image needs a palette, so one of two black entries (6 bytes) is added, unless the
  // chunk under test is itself the palette: then a second PLTE would be in the file.
  PngBuilder B = ImageStart(2, 2, ColorType);
  if (ColorType == 3 && Name != "PLTE")
    B.Chunk("PLTE", Bytes(6, 0));
  // The chunk comes after any palette and before the image data, the place PNG prescribes for
  // chunks such as hIST and bKGD.
  B.Chunk(Name, Data).ImageData(ZeroScanlines(2, 2, Bpp)).Iend();
  return Load(B);
}

// Separator and date pattern both differ from those of TViewLocale::Fixed(), so a view that
// ignored the locale passed to it would show the wrong text.
TViewLocale CommaLocale() {
  TViewLocale L;
  L.DecimalSeparator = ",";
  L.ShortDateFormat = "%d.%m.%Y";
  L.LongTimeFormat = "%H:%M:%S";
  return L;
}

} // namespace

// --- Value formats ------------------------------------------------------------------------------

TEST(ChunkViewFormats, GeneralFormatWithFifteenDigits) {
  struct Case {
    double Value;
    const char* Expected;
  };
  // The cases sit on both sides of the switch to exponent form. 0.0001 is still written out,
  // 0.00001234 is not. 123456789012345 has just 15 digits and stays whole, while 1234567890123456
  // has 16 and is rounded to 1.23456789012346E15. Exponents carry neither a plus sign nor leading
  // zeros.
  const Case Cases[] = {
      {0.0, "0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {static_cast<double>(0.45455f), "0.454549998044968"},
      {0.0001, "0.0001"},
      {0.00001234, "1.234E-5"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e20, "1E20"},
      {-1.5e-7, "-1.5E-7"},
      {100.0, "100"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(FormatGeneral(C.Value, 15, 0, "."), C.Expected) << C.Value;
}

TEST(ChunkViewFormats, FractionWidensTheSingle) {
  const TViewLocale Dot = TViewLocale::Fixed();
  // The nearest single to 0.3127 lies slightly above it, and 15 digits of the widened double make
  // that difference visible. Formatting the single with fewer digits would give 0.3127 and fail
  // here.
  EXPECT_EQ(FormatFraction(0.3127f, Dot), "0.312700003385544");
  EXPECT_EQ(FormatFraction(1.0f, Dot), "1");
  EXPECT_EQ(FormatFraction(0.5f, CommaLocale()), "0,5");
}

TEST(ChunkViewFormats, TimingWithFourDigits) {
  struct Case {
    double Ms;
    const char* Expected;
  };
  // Rounding to four digits comes before the choice of form: 9999.4 becomes 9999, but 9999.6
  // becomes 10000, which needs five digits and so turns into 1E0004. In the same way 9.99995
  // rounds to 10.00 and loses its trailing zeros. The exponent is padded to four digits, unlike in
  // the general format above.
  const Case Cases[] = {
      {12.3456, "12.35 ms"},   {250.0, "250 ms"},       {0.0, "0 ms"},
      {9999.4, "9999 ms"},     {9999.6, "1E0004 ms"},   {12346.0, "1.235E0004 ms"},
      {0.01234, "0.01234 ms"}, {0.00001, "1E-0005 ms"}, {9.99995, "10 ms"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(FormatTiming(C.Ms, TViewLocale::Fixed()), C.Expected) << C.Ms;
  EXPECT_EQ(FormatTiming(12.3456, CommaLocale()), "12,35 ms");
}

TEST(ChunkViewFormats, DecimalAndColour) {
  EXPECT_EQ(FormatDecimal(int32_t(-5)), "-5");
  // The largest unsigned value would print as -1 if it passed through the signed 32-bit overload.
  EXPECT_EQ(FormatDecimal(uint32_t(4294967295u)), "4294967295");
  // Red comes first, and each component takes two upper-case hexadecimal digits: 128 is 80, and 1,
  // 2, 3 need their leading zeros to keep the text seven characters long.
  EXPECT_EQ(FormatColor({255, 0, 0}), "#FF0000");
  EXPECT_EQ(FormatColor({0, 128, 255}), "#0080FF");
  EXPECT_EQ(FormatColor({1, 2, 3}), "#010203");
}

TEST(ChunkViewFormats, DateAndTimeWithMidnightAlone) {
  const TViewLocale L = CommaLocale();
  // A date alone has a time of day of zero, so the time and the space before it are left out. With
  // 13:05:09 added, both patterns are used, joined by one space.
  EXPECT_EQ(FormatDateTime(EncodeDate(2004, 2, 29), L), "29.02.2004");
  EXPECT_EQ(FormatDateTime(EncodeDate(2004, 2, 29) + EncodeTime(13, 5, 9, 0), L),
            "29.02.2004 13:05:09");
  // The C locale's patterns.
  EXPECT_EQ(
      FormatDateTime(EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 59, 0), TViewLocale::Fixed()),
      "12/31/99 23:59:59");
}

TEST(ChunkViewFormats, PatternConversions) {
  const TDateTime T = EncodeDate(2026, 1, 4) + EncodeTime(15, 7, 3, 0); // a Sunday
  const TViewLocale L = TViewLocale::Fixed();
  // %e pads the day with a space, which together with the pattern's own space gives two before the
  // 4. %j pads the day of the year with zeros to three digits.
  EXPECT_EQ(FormatDateTimePattern("%A %a %B %b %e|%j", T, L), "Sunday Sun January Jan  4|004");
  EXPECT_EQ(FormatDateTimePattern("%I:%M %p %%", T, L), "03:07 PM %");
  EXPECT_EQ(FormatDateTimePattern("%F %T", T, L), "2026-01-04 15:07:03");
  // The modifiers E and O are skipped, so %Ey gives the same as %y and %Od the same as %d. An
  // unknown conversion such as %q is copied to the result unchanged.
  EXPECT_EQ(FormatDateTimePattern("%Ey %Od %q", T, L), "26 04 %q");
  // A pattern that names itself ends instead of recursing.
  TViewLocale Loop = L;
  // %x stands for the locale's ShortDateFormat, so with this setting the expansion meets %x again,
  // and that inner one yields no text.
  Loop.ShortDateFormat = "%x";
  EXPECT_EQ(FormatDateTimePattern("%x", T, Loop), "");
}

TEST(ChunkViewFormats, EnvironmentLocaleUnderC) {
  // LC_ALL outranks LANG and the other LC_ variables, so the outcome does not depend on the
  // settings of the machine that runs the test.
  setenv("LC_ALL", "C", 1);
  const TViewLocale L = TViewLocale::FromEnvironment();
  EXPECT_EQ(L.DecimalSeparator, ".");
  EXPECT_EQ(L.ShortDateFormat, "%m/%d/%y");
  EXPECT_EQ(L.LongTimeFormat, "%H:%M:%S");
  // An unknown locale name falls back to the fixed settings.
  setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  EXPECT_EQ(TViewLocale::FromEnvironment().DecimalSeparator, ".");
  // The environment belongs to the whole process, so the unknown name must not stay behind for
  // tests that run later.
  setenv("LC_ALL", "C", 1);
}

TEST(ChunkViewFormats, Latin1BecomesUtf8) {
  // A byte from 0x80 up becomes two: 0xFC gives 0xC0 + 3 = 0xC3 from its top two bits and 0x80 +
  // 0x3C = 0xBC from its lower six. ASCII bytes pass unchanged.
  EXPECT_EQ(Latin1ToUtf8("Gr\xFC\xDF"), "Gr\xC3\xBC\xC3\x9F");
  EXPECT_EQ(Latin1ToUtf8("plain"), "plain");
}

// --- Tree ---------------------------------------------------------------------------------------

TEST(ChunkViewTree, NamedSlotsInFixedOrderThenAdditionalChunksInFileOrder) {
  // The file order of the slot chunks is the reverse of the tree order.
  PngBuilder B = ImageStart(2, 2, 3);
  B.Chunk("pHYs", Concat({Be32(2835), Be32(2835), Bytes{1}}))
      .Chunk("cHRM", Bytes(32, 0))
      .Chunk("sBIT", Bytes{5, 5, 5})
      .Chunk("tIME", Concat({Be16(2020), Bytes{1, 2, 3, 4, 5}}))
      .Chunk("gAMA", Be32(45455))
      .Chunk("tEXt", Concat({Text("Title"), Bytes{0}, Text("x")}))
      .Chunk("PLTE", Bytes(6, 0))
      .Chunk("zTXt", Concat({Text("Comment"), Bytes{0, 0}, Deflate(Text("y"))}))
      .Chunk("prVt", Bytes{1, 2, 3})
      .ImageData(ZeroScanlines(2, 2, 1), 2)
      .Iend();
  auto Document = Load(B);
  // The seven slot chunks come first, in the tree's own order, although PLTE stood after tEXt in
  // the file. The texts and the private chunk follow as they were read.
  EXPECT_EQ(NodeTexts(*Document),
            (std::vector<std::string>{"IHDR", "PLTE", "gAMA", "tIME", "sBIT", "cHRM", "pHYs",
                                      "tEXt", "zTXt", "prVt"}));
  // Comparing addresses shows that a node refers to the document's own chunk object and not to an
  // equal copy.
  EXPECT_EQ(&Node(*Document, "IHDR"), &Document->ImageHeader());
  EXPECT_EQ(&Node(*Document, "pHYs"), Document->PhysicalDimensions());
}

TEST(ChunkViewTree, PlainImageHasTheHeaderAlone) {
  // The file also holds image data and IEND, but neither gets a node.
  auto Document = Load(ImageStart().ImageData(ZeroScanlines(2, 2, 3)).Iend());
  EXPECT_EQ(NodeTexts(*Document), std::vector<std::string>{"IHDR"});
}

// --- Views --------------------------------------------------------------------------------------

TEST(ChunkViewRowsTest, HeaderOfTrueColourImage) {
  auto Document = Load(ImageStart(100, 50).ImageData(ZeroScanlines(100, 50, 3)).Iend());
  const TChunkView View = BuildChunkView(Node(*Document, "IHDR"), TViewLocale::Fixed());
  EXPECT_EQ(View.Kind, TChunkViewKind::Header);
  EXPECT_EQ(View.Columns, (std::vector<std::string>{"Name", "Value"}));
  EXPECT_EQ(View.Rows, (Rows{{"Width", "100"},
                             {"Height", "50"},
                             {"Bit Depth", "8"},
                             {"Color Type", "True Color"},
                             {"Compression Method", "0"},
                             {"Filter Method", "Adaptive"},
                             {"Interlace Method", "None"}}));
  // The IHDR payload is two 4-byte sizes and five single bytes, 13 in all.
  EXPECT_EQ(View.StatusText, "Chunk Size: 13");
}

TEST(ChunkViewRowsTest, HeaderColourTypesAndNegativeWidth) {
  // The header is built directly and not loaded from a file, so it can hold values that no valid
  // PNG has, such as a width of -1 or colour type 5.
  TChunkPngImageHeader Header;
  Header.SetWidth(-1);
  Header.SetInterlaceMethod(imAdam7);
  // PNG defines colour types 0, 2, 3, 4 and 6. The others must show as undefined instead of
  // raising an error or showing a neighbour's name.
  const std::pair<uint8_t, const char*> Types[] = {{0, "Grayscale"},
                                                   {3, "Indexed Color"},
                                                   {4, "Transparent Grayscale"},
                                                   {6, "Transparent True Color"},
                                                   {5, "undefined"},
                                                   {7, "undefined"},
                                                   {255, "undefined"}};
  for (auto [Type, Text] : Types) {
    Header.SetColorType(static_cast<TColorType>(Type));
    const Rows R = ChunkViewRows(Header, TViewLocale::Fixed());
    // The failure message casts the type to int because a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(R[3], (TViewRow{"Color Type", Text})) << int(Type);
    EXPECT_EQ(R[0], (TViewRow{"Width", "-1"}));
    EXPECT_EQ(R[6], (TViewRow{"Interlace Method", "Adam7"}));
  }
}

TEST(ChunkViewRowsTest, Palette) {
  // Six bytes are two RGB entries. Their position in the palette is the index shown, starting at
  // 0.
  auto Document = WithChunk("PLTE", Bytes{255, 0, 0, 0, 128, 255}, 3);
  const TChunkView View = BuildChunkView(Node(*Document, "PLTE"), TViewLocale::Fixed());
  EXPECT_EQ(View.Columns, (std::vector<std::string>{"Index", "Color"}));
  EXPECT_EQ(View.Rows, (Rows{{"0", "#FF0000"}, {"1", "#0080FF"}}));
  EXPECT_EQ(View.StatusText, "Chunk Size: 6");
}

TEST(ChunkViewRowsTest, GammaUnderBothSeparators) {
  // gAMA stores the gamma times 100000, so 45455 is 0.45455. It is held as a single, which is why
  // the row shows 0.454549998044968.
  auto Document = WithChunk("gAMA", Be32(45455));
  const TCustomChunk& Gamma = Node(*Document, "gAMA");
  EXPECT_EQ(ChunkViewRows(Gamma, TViewLocale::Fixed()), (Rows{{"Gamma", "0.454549998044968"}}));
  EXPECT_EQ(ChunkViewRows(Gamma, CommaLocale()), (Rows{{"Gamma", "0,454549998044968"}}));
  // The document made here is a temporary that lives until the end of the full expression, long
  // enough for ChunkViewRows to read its chunk.
  EXPECT_EQ(ChunkViewRows(*WithChunk("gAMA", Be32(100000))->GammaChunk(), TViewLocale::Fixed()),
            (Rows{{"Gamma", "1"}}));
}

TEST(ChunkViewRowsTest, TimeWithAndWithoutTimeOfDay) {
  const TViewLocale L = CommaLocale();
  // The seven bytes are the year in big-endian order, then month, day, hour, minute and second.
  // Three zeros at the end mean midnight, so just the date is shown.
  auto Midnight = WithChunk("tIME", Concat({Be16(2001), Bytes{9, 11, 0, 0, 0}}));
  EXPECT_EQ(ChunkViewRows(Node(*Midnight, "tIME"), L), (Rows{{"Time", "11.09.2001"}}));
  auto Afternoon = WithChunk("tIME", Concat({Be16(2001), Bytes{9, 11, 14, 46, 30}}));
  EXPECT_EQ(ChunkViewRows(Node(*Afternoon, "tIME"), L), (Rows{{"Time", "11.09.2001 14:46:30"}}));
}

// The time row shows the chunk's own fields: a leap second, and years the date-time type
// cannot hold, are shown as they are written.
TEST(ChunkViewRowsTest, TimeShowsLeapSecondsAndLateYears) {
  const TViewLocale L = CommaLocale();
  auto Leap = WithChunk("tIME", Concat({Be16(2016), Bytes{12, 31, 23, 59, 60}}));
  EXPECT_EQ(ChunkViewRows(Node(*Leap, "tIME"), L), (Rows{{"Time", "31.12.2016 23:59:60"}}));
  // 12000 is divisible by 400 and so a leap year, which makes 29 February a valid date. The year
  // is shown with all five digits.
  auto Late = WithChunk("tIME", Concat({Be16(12000), Bytes{2, 29, 0, 0, 0}}));
  EXPECT_EQ(ChunkViewRows(Node(*Late, "tIME"), L), (Rows{{"Time", "29.02.12000"}}));
  // The weekday and the day of the year are not stored in the chunk and must be worked out from
  // its date. The second 60 must not carry that date over into 1 January 2017.
  TViewLocale Names = TViewLocale::Fixed();
  Names.ShortDateFormat = "%a %d %b %Y (%j)";
  // 31 December 2016 was a Saturday, the 366th day of a leap year.
  EXPECT_EQ(ChunkViewRows(Node(*Leap, "tIME"), Names),
            (Rows{{"Time", "Sat 31 Dec 2016 (366) 23:59:60"}}));
}

TEST(ChunkViewRowsTest, TimeOutOfRangeRaisesConversionErrorButKeepsColumnsAndStatus) {
  // Month 13, day 40 and hour 25 are all out of range, yet the file loads: the error arises when
  // the rows are made.
  auto Document = WithChunk("tIME", Concat({Be16(2001), Bytes{13, 40, 25, 0, 0}}));
  const TCustomChunk& Time = Node(*Document, "tIME");
  // Columns and status text come from functions of their own that do not read the time, so a
  // caller can still show them when ChunkViewRows throws.
  EXPECT_EQ(ChunkViewColumns(ChunkViewKind(Time)), (std::vector<std::string>{"Name", "Value"}));
  EXPECT_EQ(ChunkStatusText(Time), "Chunk Size: 7");
  EXPECT_THROW(ChunkViewRows(Time, TViewLocale::Fixed()), EConvertError);
}

TEST(ChunkViewRowsTest, TextKinds) {
  auto Plain = WithChunk("tEXt", Concat({Text("Author"), Bytes{0}, Text("Caf\xE9")}));
  EXPECT_EQ(ChunkViewRows(Node(*Plain, "tEXt"), TViewLocale::Fixed()),
            (Rows{{"Author", "Caf\xC3\xA9"}}));
  // After the keyword come its terminating zero, the compression method 0 and the zlib stream.
  auto Compressed =
      WithChunk("zTXt", Concat({Text("Comment"), Bytes{0, 0}, Deflate(Text("deflated words"))}));
  EXPECT_EQ(ChunkViewRows(Node(*Compressed, "zTXt"), TViewLocale::Fixed()),
            (Rows{{"Comment", "deflated words"}}));
}

// iTXt shows its text as UTF-8 and its translated keyword after the keyword; its keyword is
// ISO 8859-1 like every other. Bytes that are no UTF-8 show as U+FFFD.
TEST(ChunkViewRowsTest, InternationalTextIsUtf8WithItsTranslatedKeyword) {
  // The text holds characters of two and three bytes. Were it treated as ISO 8859-1, the 0xC3 0xA9
  // of the é would be encoded a second time and the row would differ.
  const std::string Xmp = "<?xpacket begin=\"\xEF\xBB\xBF\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
                          "<dc:title>Caf\xC3\xA9 \xE2\x82\xAC</dc:title></x:xmpmeta>";
  // An iTXt payload is the keyword, a zero, the compression flag, the method, the language tag, a
  // zero, the translated keyword, a zero and the text. So {0, 0, 0} ends the keyword and announces
  // plain text, while {0, 1, 0} announces a compressed one. An empty translated keyword adds no
  // parentheses to the caption.
  struct Case {
    const char* What;
    Bytes Payload;
    TViewRow Row;
  };
  // In the invalid case each bad byte gives its own U+FFFD: one for 0xFF, then six for C3, E2, 82,
  // ED, A0 and 80, although E2 82 starts a valid sequence and ED A0 80 has the shape of one. Some
  // literals are split because a following e or b is a hexadecimal digit and would be read as part
  // of the \x escape.
  const Case Cases[] = {
      {"translated keyword",
       Concat({Text("Title"), {0, 0, 0}, Text("de"), {0}, Text("Titel"), {0}, Text("Text")}),
       {"Title (Titel)", "Text"}},
      {"XMP",
       Concat({Text("XML:com.adobe.xmp"), {0, 0, 0}, {0}, {0}, Text(Xmp)}),
       {"XML:com.adobe.xmp", Xmp}},
      {"compressed XMP",
       Concat({Text("XML:com.adobe.xmp"), {0, 1, 0}, {0}, {0}, Deflate(Text(Xmp))}),
       {"XML:com.adobe.xmp", Xmp}},
      {"Latin-1 keyword, UTF-8 translation",
       Concat({Text("Gr\xF6\xDF"
                    "e"),
               {0, 0, 0},
               Text("en"),
               {0},
               Text("Size \xE2\x9C\x93"),
               {0}}),
       {"Gr\xC3\xB6\xC3\x9F"
        "e (Size \xE2\x9C\x93)",
        ""}},
      {"invalid UTF-8",
       Concat(
           {Text("k"), {0, 0, 0}, {0}, {0}, {'a', 0xFF, 'b', 0xC3, 0xE2, 0x82, 0xED, 0xA0, 0x80}}),
       {"k", "a\xEF\xBF\xBD"
             "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    auto Document = WithChunk("iTXt", C.Payload);
    const TChunkView View = BuildChunkView(Node(*Document, "iTXt"), TViewLocale::Fixed());
    EXPECT_EQ(View.Kind, TChunkViewKind::Text);
    EXPECT_EQ(View.Rows, Rows{C.Row});
    // The size counts the whole payload with keywords and separators, and for a compressed text
    // its compressed stream, not the length of the text shown.
    EXPECT_EQ(View.StatusText,
              "Chunk Size: " + FormatDecimal(static_cast<uint32_t>(C.Payload.size())));
  }
}

// A text kept compressed says why it is not shown.
TEST(ChunkViewRowsTest, TextsThatAreNotShownSayWhy) {
  // One byte over the limit is the smallest text to be refused, so a check that is off by one
  // would show it. A run of equal bytes compresses well, which keeps the test file small.
  const Bytes Large = Deflate(Bytes(MaxInflatedTextSize + 1, ' '), 1);
  struct Case {
    const char* Name;
    Bytes Payload;
    std::string Value;
  };
  // PNG defines compression method 0 alone. The question marks are no zlib stream, so the unknown
  // method must be noticed before anything tries to inflate them. The last two cases use method 0
  // and fail on size instead.
  const Case Cases[] = {
      {"zTXt", Concat({Text("Comment"), {0, 3}, Text("????")}),
       "(text not shown: compression method 3 is unknown)"},
      {"iTXt", Concat({Text("Comment"), {0, 1, 9}, {0}, {0}, Text("????")}),
       "(text not shown: compression method 9 is unknown)"},
      {"zTXt", Concat({Text("Comment"), {0, 0}, Large}),
       "(text not shown: more than 16 MiB inflated, over the limit per chunk)"},
      {"iTXt", Concat({Text("Comment"), {0, 1, 0}, {0}, {0}, Large}),
       "(text not shown: more than 16 MiB inflated, over the limit per chunk)"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Value);
    auto Document = WithChunk(C.Name, C.Payload);
    const TChunkView View = BuildChunkView(Node(*Document, C.Name), TViewLocale::Fixed());
    EXPECT_EQ(View.Rows, (Rows{{"Comment", C.Value}}));
    // The size still matches the payload as written, although the text was not decoded.
    EXPECT_EQ(View.StatusText,
              "Chunk Size: " + FormatDecimal(static_cast<uint32_t>(C.Payload.size())));
  }
}

TEST(ChunkViewRowsTest, RenderingIntents) {
  // The four intents PNG defines show by name, and a value beyond them shows as its number.
  const std::pair<uint8_t, const char*> Intents[] = {
      {0, "Perceptual"}, {1, "Relative Colorimetric"},
      {2, "Saturation"}, {3, "Absolute Colorimetric"},
      {4, "4"},          {7, "7"},
      {255, "255"}};
  for (auto [Intent, Text] : Intents) {
    auto Document = WithChunk("sRGB", Bytes{Intent});
    EXPECT_EQ(ChunkViewRows(Node(*Document, "sRGB"), TViewLocale::Fixed()),
              (Rows{{"Rendering Indent", Text}}))
        << int(Intent);
  }
}

TEST(ChunkViewRowsTest, Histogram) {
  // The histogram has one 16-bit count per palette entry, two here to match the palette WithChunk
  // adds. 65535 would be negative in a signed 16-bit type.
  auto Document = WithChunk("hIST", Concat({Be16(7), Be16(65535)}), 3);
  const TChunkView View = BuildChunkView(Node(*Document, "hIST"), TViewLocale::Fixed());
  EXPECT_EQ(View.Columns, (std::vector<std::string>{"Index", "Frequency"}));
  EXPECT_EQ(View.Rows, (Rows{{"0", "7"}, {"1", "65535"}}));
  EXPECT_EQ(View.StatusText, "Chunk Size: 4");
}

TEST(ChunkViewRowsTest, BackgroundByColourType) {
  const TViewLocale L = TViewLocale::Fixed();
  // The chunk stores red, green, blue, but the rows list blue before green. Each value must stay
  // with its own caption: the 2 is green and the 3 is blue.
  EXPECT_EQ(
      ChunkViewRows(Node(*WithChunk("bKGD", Concat({Be16(1), Be16(2), Be16(3)}), 2), "bKGD"), L),
      (Rows{{"Red", "1"}, {"Blue", "3"}, {"Green", "2"}}));
  // 40000 is above 32767 and must be read as unsigned. It is shown as stored, even though the
  // image has 8-bit samples.
  EXPECT_EQ(ChunkViewRows(Node(*WithChunk("bKGD", Be16(40000), 0), "bKGD"), L),
            (Rows{{"Grey", "40000"}}));
  EXPECT_EQ(ChunkViewRows(Node(*WithChunk("bKGD", Be16(9), 4), "bKGD"), L), (Rows{{"Grey", "9"}}));
  EXPECT_EQ(ChunkViewRows(Node(*WithChunk("bKGD", Bytes{1}, 3), "bKGD"), L),
            (Rows{{"Palette Index", "1"}}));
  // A header of an undefined colour type gives the chunk no format object.
  TChunkPngImageHeader Header;
  // The colour type is set before the background chunk is constructed with a pointer to this
  // header. The result is an empty list of rows and no exception.
  Header.SetColorType(static_cast<TColorType>(5));
  TChunkPngBackgroundColor Empty(&Header);
  EXPECT_EQ(ChunkViewRows(Empty, L), Rows{});
}

TEST(ChunkViewRowsTest, SignificantBitsByColourType) {
  const TViewLocale L = TViewLocale::Fixed();
  struct Case {
    uint8_t ColorType;
    Bytes Data;
    Rows Expected;
  };
  // The colour type decides how many bytes there are and what they mean. An indexed image has
  // three, as for true colour, because its palette entries are RGB.
  const Case Cases[] = {
      {0, {5}, {{"Greyscale Bits", "5"}}},
      {2, {1, 2, 3}, {{"Red Bits", "1"}, {"Green Bits", "2"}, {"Blue Bits", "3"}}},
      {3, {4, 5, 6}, {{"Red Bits", "4"}, {"Green Bits", "5"}, {"Blue Bits", "6"}}},
      {4, {7, 8}, {{"Greyscale Bits", "7"}, {"Alpha Bits", "8"}}},
      {6,
       {1, 2, 3, 4},
       {{"Red Bits", "1"}, {"Green Bits", "2"}, {"Blue Bits", "3"}, {"Alpha Bits", "4"}}},
  };
  for (const Case& C : Cases) {
    auto Document = WithChunk("sBIT", C.Data, C.ColorType);
    EXPECT_EQ(ChunkViewRows(Node(*Document, "sBIT"), L), C.Expected) << int(C.ColorType);
  }
}

TEST(ChunkViewRowsTest, Chromaticities) {
  // Each coordinate is stored times 100000, as an x and y pair for white, red, green and blue in
  // that order.
  auto Document = WithChunk("cHRM", Concat({Be32(31270), Be32(32900), Be32(64000), Be32(33000),
                                            Be32(30000), Be32(60000), Be32(15000), Be32(6000)}));
  const Rows R = ChunkViewRows(Node(*Document, "cHRM"), TViewLocale::Fixed());
  // An assertion, not an expectation: the test must stop here if rows are missing, since the lines
  // below index up to R[7].
  ASSERT_EQ(R.size(), 8u);
  const char* Captions[] = {"White X", "White Y", "Red X",  "Red Y",
                            "Green X", "Green Y", "Blue X", "Blue Y"};
  for (size_t I = 0; I < 8; ++I)
    EXPECT_EQ(R[I][0], Captions[I]);
  EXPECT_EQ(R[0][1], "0.312700003385544");
  EXPECT_EQ(R[2][1], "0.639999985694885");
  // Fifteen significant digits do not count the zero after the decimal point, so this value has
  // sixteen decimals.
  EXPECT_EQ(R[7][1], "0.0599999986588955");
}

TEST(ChunkViewRowsTest, PhysicalDimensionsFullUnsignedRange) {
  auto Document = WithChunk("pHYs", Concat({Be32(4294967295u), Be32(2835), Bytes{1}}));
  const TChunkView View = BuildChunkView(Node(*Document, "pHYs"), TViewLocale::Fixed());
  EXPECT_EQ(View.Kind, TChunkViewKind::PhysicalDimensions);
  // The unit byte has no row of its own, though it counts in the nine bytes of the chunk size.
  EXPECT_EQ(View.Rows, (Rows{{"Pixels per unit X", "4294967295"}, {"Pixels per unit Y", "2835"}}));
  EXPECT_EQ(View.StatusText, "Chunk Size: 9");
}

TEST(ChunkViewRowsTest, GenericChunksAndTheUnknownOne) {
  struct Case {
    const char* Name;
    Bytes Data;
    uint8_t ColorType;
    const char* Size;
  };
  const Case Cases[] = {
      {"tRNS", Concat({Be16(1), Be16(2), Be16(3)}), 2, "6"},
      {"oFFs", Concat({Be32(1), Be32(2), Bytes{0}}), 2, "9"},
      // The name, a zero byte, the method and the 15 bytes of the compressed profile.
      {"iCCP", Concat({Text("sRGB"), Bytes{0, 0}, Deflate(Text("profile"))}), 2, "21"},
  };
  for (const Case& C : Cases) {
    auto Document = WithChunk(C.Name, C.Data, C.ColorType);
    const TChunkView View = BuildChunkView(Node(*Document, C.Name), TViewLocale::Fixed());
    EXPECT_EQ(View.Kind, TChunkViewKind::Generic) << C.Name;
    EXPECT_EQ(View.Rows, (Rows{{"Chunk Name", C.Name}, {"Chunk Size", C.Size}})) << C.Name;
    EXPECT_EQ(View.StatusText, std::string("Chunk Size: ") + C.Size) << C.Name;
  }
  auto Document = WithChunk("prVt", Bytes{1, 2, 3, 4, 5});
  const TChunkView View = BuildChunkView(Node(*Document, "prVt"), TViewLocale::Fixed());
  EXPECT_EQ(View.Rows, (Rows{{"Chunk Name", "prVt"}, {"Chunk Size", "5"}}));
  // An unknown chunk shares the generic rows but has no status text at all, which sets it apart
  // from the generic kinds above.
  EXPECT_FALSE(View.StatusText.has_value());
}

// Every class the registry creates has its entry in the table of chunk kinds (view and
// fields), so a chunk kind added to the registry alone fails here instead of silently getting
// the unknown chunk's generic view and no fields.
TEST(ChunkViewKinds, EveryRegisteredClassHasAnEntry) {
  TChunkPngImageHeader Header;
  EXPECT_TRUE(HasChunkKind(Header));
  for (const TCustomDefinedChunkWithHeaderClass& Class : RegisteredPngChunks()) {
    if (Class.ChunkName == TChunkPngImageData::ClassChunkName)
      continue; // image data has no tree node
    // The chunk is created with a pointer to Header, so Header is declared outside the loop and
    // outlives it.
    const auto Chunk = Class.Create(&Header);
    EXPECT_TRUE(HasChunkKind(*Chunk)) << Class.ClassName;
  }
  TChunkPngUnknown Unknown(ChunkNameOf("prVt"));
  EXPECT_FALSE(HasChunkKind(Unknown));
  // Without an entry in the table the fields come down to the length, which is 0 for a chunk that
  // has no data yet.
  EXPECT_EQ(ChunkFields(Unknown), (TChunkFields{{"length", int64_t{0}}}));
}

// What each kind's entry says of its fields (the reports' schema is made from it) holds for the
// fields its class gives: each field is described once, with the type its value has, and every
// field described as required is there. Each kind describes at least one field of its own.
TEST(ChunkViewKinds, FieldTypesDescribeTheFieldsGiven) {
  const std::vector<TChunkKindFields> Kinds = ChunkKindFields();
  std::set<TChunkName> Names;
  for (const TChunkKindFields& Kind : Kinds) {
    SCOPED_TRACE(ChunkNameToString(Kind.Name));
    EXPECT_TRUE(Names.insert(Kind.Name).second) << "described twice";
    std::set<std::string> Keys;
    for (const TFieldSchema& Field : Kind.Fields)
      EXPECT_TRUE(Keys.insert(Field.Key).second) << Field.Key << " described twice";
    // The problems field is not counted as a field of the kind's own, so a kind that describes
    // nothing else fails the check below.
    Keys.erase("problems");
    EXPECT_FALSE(Keys.empty()) << "no fields described";
  }
  for (const TChunkName& Name : PayloadFieldKinds())
    EXPECT_TRUE(Names.count(Name)) << ChunkNameToString(Name) << " has a reader but no fields";

  // The JSON type each field type stands for.
  auto Holds = [](TFieldType Type, const TFieldValue& Value) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new field type. One that is still missing reaches the return of false and fails the
    // test.
    switch (Type) {
    case TFieldType::Byte:
    case TFieldType::Uint16:
    case TFieldType::Uint32:
    case TFieldType::Int32:
    case TFieldType::Count:
      return std::holds_alternative<int64_t>(Value);
    case TFieldType::Number:
    case TFieldType::Fixed:
      return std::holds_alternative<double>(Value);
    case TFieldType::Text:
    case TFieldType::Choice:
    case TFieldType::TextState:
    case TFieldType::Color:
      return std::holds_alternative<std::string>(Value);
    case TFieldType::Uint16List:
    case TFieldType::ByteList:
      return std::holds_alternative<std::vector<int64_t>>(Value);
    case TFieldType::ColorList:
    case TFieldType::TextList:
    case TFieldType::Problems:
      return std::holds_alternative<std::vector<std::string>>(Value);
    }
    return false;
  };
  TChunkPngImageHeader Header;
  // Registered owns the created chunks, while Chunks lists them beside the header, which lives on
  // the stack. The raw pointers stay good when the vector grows, because that moves the
  // unique_ptrs and not the chunks.
  std::vector<std::unique_ptr<TCustomChunk>> Registered;
  std::vector<const TCustomChunk*> Chunks = {&Header};
  for (const TCustomDefinedChunkWithHeaderClass& Class : RegisteredPngChunks())
    if (Class.ChunkName != TChunkPngImageData::ClassChunkName)
      Chunks.push_back(Registered.emplace_back(Class.Create(&Header)).get());
  for (const TCustomChunk* Chunk : Chunks) {
    SCOPED_TRACE(Chunk->ChunkNameAsString());
    const auto Kind = std::find_if(Kinds.begin(), Kinds.end(), [&](const TChunkKindFields& K) {
      return K.Name == Chunk->ChunkName();
    });
    // Kind is dereferenced from here on, so a chunk without a description has to end the test.
    ASSERT_NE(Kind, Kinds.end());
    EXPECT_TRUE(Kind->HasClass);
    const TChunkFields Fields = ChunkFields(*Chunk);
    ASSERT_FALSE(Fields.empty());
    EXPECT_EQ(Fields[0].Name, "length");
    if (Kind->FixedLength) {
      EXPECT_EQ(Fields[0].Value, TFieldValue(int64_t{*Kind->FixedLength}));
    }
    // Starts at 1 because the length, checked above, comes first and is not looked up among the
    // kind's described fields.
    for (size_t I = 1; I < Fields.size(); ++I) {
      const auto Described =
          std::find_if(Kind->Fields.begin(), Kind->Fields.end(),
                       [&](const TFieldSchema& Field) { return Fields[I].Name == Field.Key; });
      ASSERT_NE(Described, Kind->Fields.end()) << Fields[I].Name << " is not described";
      EXPECT_TRUE(Holds(Described->Type, Fields[I].Value)) << Fields[I].Name;
    }
    for (const TFieldSchema& Field : Kind->Fields) {
      // The opposite direction to the loop above: every required field must be given, while an
      // optional one may be absent from a freshly created chunk.
      const bool Given = std::any_of(Fields.begin(), Fields.end(),
                                     [&](const TChunkField& F) { return F.Name == Field.Key; });
      if (Field.Required) {
        EXPECT_TRUE(Given) << Field.Key << " is required but not given";
      }
    }
  }
}

// --- Hostile texts ------------------------------------------------------------------------------

// A file of 100 texts of 8 MiB each loads and lists every view within a fixed memory bound: the
// texts past the document's budget are kept compressed and say so. The texts' recompression
// (their Chunk Size) runs on one thread: with several, how many of them hold their working
// buffers at once depends on the scheduling, and a loaded machine measured 6 MiB more.
TEST(ChunkViewHostileTest, ManyLargeTextsListWithinTheBoundAndSayWhyTheyAreNotShown) {
  constexpr int64_t Bound = 96 * HostileMiB;
  const Bytes File = ManyLargeCompressedTexts();
  const TOutcome Outcome = RunIsolated(
      [&] {
        // Keeps the current block size and changes the thread count alone. It runs inside the
        // isolated function, ahead of any loading.
        SetDeflateBlocking({GetDeflateBlocking().BlockSize, 1});
        TPortableNetworkGraphic Png;
        Png.LoadFromStream(*StreamOf(File));
        const std::string NotShown =
            "(text not shown: past the budget of 32 MiB of inflated text per file)";
        int Shown = 0, Kept = 0;
        for (const auto& Node : ChunkTreeNodes(Png)) {
          const TChunkView View = BuildChunkView(*Node.Chunk, TViewLocale::Fixed());
          if (View.Kind != TChunkViewKind::Text)
            continue;
          const std::string& Value = View.Rows.at(0).at(1);
          // A text that is neither the notice nor 8 MiB of zero bytes is counted on neither side,
          // so a truncated or altered text also upsets the totals below.
          if (Value == NotShown)
            ++Kept;
          else if (Value.size() == size_t(8) << 20 && Value.find_first_not_of('\0') == Value.npos)
            ++Shown;
        }
        // Four texts of 8 MiB use up the budget of 32 MiB exactly, which leaves 100 - 4 = 96 that
        // are not shown. The wrong counts are thrown so that they reach the test through the
        // outcome's Result.
        if (Shown != 4 || Kept != 96)
          throw Exception(std::to_string(Shown) + " texts shown, " + std::to_string(Kept) +
                          " not shown");
      },
      Bound);
  EXPECT_EQ(Outcome.Result, "OK");
  // A negative growth is not held against the bound; the check of the counts above applies either
  // way.
  if (Outcome.PeakGrowth >= 0) {
    EXPECT_LE(Outcome.PeakGrowth, Bound) << "peak resident growth in bytes";
  }
}
