// The texts of the file-layout view without a window: cells, detail rows with their bytes,
// typed fields read from a payload, and the hex pane's pages and highlights.
#include "views/LayoutView.h"

#include "PngBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

TLayoutRow RowOf(const Bytes& File, size_t Index) {
  return WalkFileLayout(File).Rows.at(Index);
}

std::span<const uint8_t> PayloadOf(const Bytes& File, const TLayoutRow& Row) {
  return std::span<const uint8_t>(File).subspan(static_cast<size_t>(Row.Offset + 8),
                                                static_cast<size_t>(Row.StoredLength));
}

} // namespace

TEST(LayoutView, CellsAndDetailRowsWithTheirBytes) {
  const Bytes File = PngBuilder()
                         .Ihdr(2, 2, 8, 0)
                         .BadCrcChunk("tEXt", Text(std::string("Title\0x", 7)))
                         .Iend()
                         .Data();
  const TLayoutRow Row = RowOf(File, 2);
  const auto Cells = LayoutCells(Row);
  ASSERT_EQ(Cells.size(), LayoutColumns().size());
  EXPECT_EQ(Cells[0], "33");
  EXPECT_EQ(Cells[1], "7");
  EXPECT_EQ(Cells[2], "tEXt");
  EXPECT_NE(Cells[3].find("!="), std::string::npos);
  EXPECT_EQ(Cells[4], "a--s");
  EXPECT_EQ(Cells[5], "Title");

  // The payload fields follow the framing, each with its bytes in the file.
  const auto Rows = LayoutDetailRows(Row, LayoutFieldRows(Row, PayloadOf(File, Row), nullptr));
  const std::vector<TLayoutDetailRow> Expected = {
      {"offset", "33"},
      {"length", "7", 33, 37},
      {"type", "tEXt (a--s)", 37, 41},
      {"data", "7 bytes", 41, 48},
      {"crc", LayoutCrcText(Row), 48, 52},
      {"summary", "Title"},
      {"Keyword", "Title", 41, 46},
      {"Text", "x", 47, 48},
  };
  EXPECT_EQ(Rows, Expected);

  TLayoutRow WithProblem = Row;
  WithProblem.Problems.push_back({33, "tEXt", psError, "CRC error"});
  EXPECT_EQ(LayoutDetailRows(WithProblem, {}).back(),
            (TLayoutDetailRow{"error", "33: tEXt: CRC error"}));

  const TFileLayout Cut = WalkFileLayout(Bytes(File.begin(), File.end() - 3));
  const auto Truncated = LayoutCells(Cut.Rows.back());
  EXPECT_EQ(Truncated[2], "(truncated)");
  EXPECT_EQ(LayoutDetailRows(Cut.Rows.back(), {}).front().Begin, Cut.Rows.back().Offset);
}

// The fields of a layout row are the payload fields of its chunk, read with the file's image
// header; a chunk without a reader, an IDAT and a payload above the bound give the length only.
TEST(LayoutView, FieldsAreThePayloadFieldsOfTheChunk) {
  const Bytes File = PngBuilder()
                         .Ihdr(7, 5, 8, 3)
                         .Chunk("pHYs", Concat({Be32(2835), Be32(2835), Bytes{1}}))
                         .Chunk("cICP", {1, 13, 0, 1})
                         .Chunk("tEXt", Text(std::string("Author\0Me", 9)))
                         // Frame 0: 4x3 at (5, 1), outside the 7x5 canvas; a delay of 1/10 s.
                         .Chunk("fcTL", Concat({Be32(0), Be32(4), Be32(3), Be32(5), Be32(1),
                                                Be16(1), Be16(10), Bytes{1, 1}}))
                         .Chunk("gAMA", {1, 2}) // too short
                         .Chunk("prIv", {1, 2, 3})
                         .Chunk("IDAT", {1, 2, 3, 4})
                         .Iend()
                         .Data();
  const TFileLayout Layout = WalkFileLayout(File);
  const std::optional<THeaderInfo> Header = LayoutHeaderInfo(PayloadOf(File, Layout.Rows[1]));
  ASSERT_TRUE(Header);
  EXPECT_EQ(Header->Width, 7u);
  EXPECT_EQ(Header->Height, 5u);
  EXPECT_EQ(Header->ColorType, 3);
  EXPECT_FALSE(LayoutHeaderInfo(PayloadOf(File, Layout.Rows[2])));

  auto Rows = [&](size_t I) {
    return LayoutFieldRows(Layout.Rows[I], PayloadOf(File, Layout.Rows[I]), &*Header);
  };
  auto Fields = [&](size_t I) { return LayoutChunkFields(Layout.Rows[I], Rows(I)); };
  auto Has = [](const TChunkFields& List, const TChunkField& Field) {
    return std::find(List.begin(), List.end(), Field) != List.end();
  };
  // The detail rows of a chunk by caption: value, and the field's bytes in the file.
  auto Detail = [&](size_t I, const std::string& Name) {
    for (const TLayoutDetailRow& Row : LayoutDetailRows(Layout.Rows[I], Rows(I)))
      if (Row.Name == Name)
        return Row;
    return TLayoutDetailRow{"missing " + Name, ""};
  };

  const TChunkFields Phys = Fields(2);
  ASSERT_FALSE(Phys.empty());
  EXPECT_EQ(Phys.front(), (TChunkField{"length", int64_t{9}}));
  EXPECT_TRUE(Has(Phys, {"pixels_per_unit_x", int64_t{2835}}));
  EXPECT_TRUE(Has(Phys, {"unit", int64_t{1}}));
  EXPECT_EQ(Detail(2, "Unit").Value, "1 (metre)");
  EXPECT_TRUE(Has(Phys, {"dots_per_inch_x", 72.01}));
  const int64_t PhysData = Layout.Rows[2].Offset + 8;
  EXPECT_EQ(Detail(2, "Pixels per unit Y"),
            (TLayoutDetailRow{"Pixels per unit Y", "2835", PhysData + 4, PhysData + 8}));
  EXPECT_FALSE(Detail(2, "Dots per inch X").HasBytes()); // derived: no bytes of its own
  EXPECT_EQ(Detail(2, "Dots per inch X").Value, "72.01");

  const TChunkFields Cicp = Fields(3);
  EXPECT_TRUE(Has(Cicp, {"color_primaries", int64_t{1}}));
  EXPECT_TRUE(Has(Cicp, {"video_full_range", int64_t{1}}));
  EXPECT_EQ(Detail(3, "Transfer Function").Value, "13 (IEC 61966-2-1 (sRGB))");

  const TChunkFields Text = Fields(4);
  EXPECT_TRUE(Has(Text, {"keyword", std::string("Author")}));
  EXPECT_TRUE(Has(Text, {"text", std::string("Me")}));

  const TChunkFields Frame = Fields(5);
  EXPECT_TRUE(Has(Frame, {"x_offset", int64_t{5}}));
  EXPECT_TRUE(Has(Frame, {"dispose_op", int64_t{1}}));
  EXPECT_EQ(Detail(5, "Dispose Operation").Value, "1 (background)");
  EXPECT_EQ(Detail(5, "Blend Operation").Value, "1 (over)");
  EXPECT_TRUE(Has(Frame, {"delay", 0.1}));
  ASSERT_EQ(Frame.back().Name, "problems");
  EXPECT_EQ(FieldValueText(Frame.back().Value), "the frame lies outside the 7x5 canvas");
  // Without a header the frame is not checked against a canvas.
  const TChunkFields Unchecked = LayoutChunkFields(
      Layout.Rows[5], LayoutFieldRows(Layout.Rows[5], PayloadOf(File, Layout.Rows[5]), nullptr));
  EXPECT_NE(Unchecked.back().Name, "problems");
  const int64_t FrameData = Layout.Rows[5].Offset + 8;
  EXPECT_EQ(Detail(5, "Problem").Begin, FrameData + 4);
  EXPECT_EQ(Detail(5, "Problem").End, FrameData + 20);

  const TChunkFields Gamma = Fields(6);
  ASSERT_EQ(Gamma.size(), 2u);
  EXPECT_EQ(Gamma.front(), (TChunkField{"length", int64_t{2}}));
  EXPECT_EQ(Gamma.back().Name, "problems");
  EXPECT_EQ(Fields(7), (TChunkFields{{"length", int64_t{3}}})); // no reader
  EXPECT_FALSE(LayoutFieldsNeedPayload(Layout.Rows[8]));        // IDAT: its length only
  EXPECT_EQ(Fields(8), (TChunkFields{{"length", int64_t{4}}}));
  EXPECT_TRUE(LayoutChunkFields(Layout.Rows[0], {}).empty()); // the signature
  // A payload that is not the whole of the chunk's data is not read.
  EXPECT_TRUE(
      LayoutFieldRows(Layout.Rows[2], PayloadOf(File, Layout.Rows[2]).first(4), nullptr).empty());

  TLayoutRow Huge = Layout.Rows[4];
  Huge.StoredLength = MaxLayoutFieldPayload + 1;
  EXPECT_FALSE(LayoutFieldsNeedPayload(Huge));
  EXPECT_TRUE(LayoutFieldsNeedPayload(Layout.Rows[4]));
}

TEST(LayoutView, FieldValuesAsText) {
  EXPECT_EQ(FieldValueText(int64_t{-3}), "-3");
  EXPECT_EQ(FieldValueText(0.45455), "0.45455000000000001");
  EXPECT_EQ(FieldValueText(std::vector<int64_t>{1, 2, 3}), "1, 2, 3");
  EXPECT_EQ(FieldValueText(std::vector<std::string>{"#FF0000", "#00FF00"}), "#FF0000, #00FF00");
}

// The signature row's optimizer row: the saving in tenths of a percent, rounded down, so that a
// file a byte smaller never shows a saving it has not; a file the optimizer cannot shrink says so.
TEST(LayoutView, OptimizeEstimateRow) {
  const struct {
    int64_t Size, Optimized;
    bool Unchanged;
    const char* Value;
  } Cases[] = {
      {1000, 750, false, "could be 750 bytes (\u221225.0 %) with --optimize"},
      {3000, 2001, false, "could be 2001 bytes (\u221233.3 %) with --optimize"},
      {100000, 99999, false, "could be 99999 bytes (\u22120.0 %) with --optimize"},
      {5000000000, 1, false, "could be 1 bytes (\u221299.9 %) with --optimize"},
      {1000, 1000, true, "no smaller file with --optimize"},
      {1000, 1200, false, "no smaller file with --optimize"}, // e.g. interlacing asked for
  };
  for (const auto& Case : Cases) {
    const TLayoutDetailRow Row = OptimizeEstimateRow(Case.Size, Case.Optimized, Case.Unchanged);
    EXPECT_EQ(Row.Name, "optimized");
    EXPECT_EQ(Row.Value, Case.Value) << Case.Size << " -> " << Case.Optimized;
    EXPECT_FALSE(Row.HasBytes());
  }
  EXPECT_EQ(OptimizeEstimateFailedRow("CRC error").Value, "cannot optimize: CRC error");
}

TEST(LayoutView, HexPagesOfAChunk) {
  // A chunk of 10,000 bytes of data: 10,012 bytes, three pages.
  const int64_t Begin = 33, End = 33 + 10012;
  EXPECT_EQ(HexPageCount(Begin, End), 3);
  EXPECT_EQ(HexPageBytes(Begin, End, 0), std::make_pair(Begin, Begin + HexPageSize));
  EXPECT_EQ(HexPageBytes(Begin, End, 2), std::make_pair(Begin + 2 * HexPageSize, End));
  EXPECT_EQ(HexPageBytes(Begin, End, 9), HexPageBytes(Begin, End, 2)); // clamped
  EXPECT_EQ(HexPageOf(Begin, End, End - 4), 2);
  EXPECT_EQ(HexPageOf(Begin, End, Begin + HexPageSize), 1);
  EXPECT_EQ(HexPageOf(Begin, End, 0), 0);
  // An empty row still has one (empty) page.
  EXPECT_EQ(HexPageCount(100, 100), 1);
  EXPECT_EQ(HexPageBytes(100, 100, 0), std::make_pair(int64_t{100}, int64_t{100}));
  // A 2 GB run is still pages of 4 KiB.
  const int64_t Big = int64_t{0x7FFFFFFF} + 12;
  EXPECT_EQ(HexPageCount(8, 8 + Big), (Big + HexPageSize - 1) / HexPageSize);
}

TEST(LayoutView, HexPageTextAndHighlights) {
  Bytes Data;
  for (int I = 0; I < 20; ++I)
    Data.push_back(static_cast<uint8_t>(0x41 + I));
  Data[3] = 0x00;
  const std::string Text = HexPageText(1000, Data);
  const std::string First = Text.substr(0, Text.find('\n'));
  EXPECT_EQ(First,
            "        1000  41 42 43 00 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABC.EFGHIJKLMNOP|");
  // The last line is short; its ASCII column stands where the full line's does.
  const std::string Second = Text.substr(Text.find('\n') + 1);
  EXPECT_EQ(Second.rfind("        1016  51 52 53 54 ", 0), 0u) << Second;
  EXPECT_EQ(Second.find('|'), First.find('|'));
  EXPECT_EQ(Second.substr(Second.find('|')), "|QRST|");

  // Bytes 1006 to 1017 (12 bytes): the rest of the first line and two of the second.
  const auto Spans = HexHighlightSpans(1000, 20, 1006, 1018);
  ASSERT_EQ(Spans.size(), 2u);
  EXPECT_EQ(Text.substr(static_cast<size_t>(Spans[0].first), static_cast<size_t>(Spans[0].second)),
            "47 48  49 4a 4b 4c 4d 4e 4f 50");
  EXPECT_EQ(Text.substr(static_cast<size_t>(Spans[1].first), static_cast<size_t>(Spans[1].second)),
            "51 52");
  // Bytes outside the page give nothing; bytes partly inside are cut to it.
  EXPECT_TRUE(HexHighlightSpans(1000, 20, 0, 1000).empty());
  EXPECT_TRUE(HexHighlightSpans(1000, 20, 1020, 1030).empty());
  const auto Cut = HexHighlightSpans(1000, 20, 990, 1002);
  ASSERT_EQ(Cut.size(), 1u);
  EXPECT_EQ(Text.substr(static_cast<size_t>(Cut[0].first), static_cast<size_t>(Cut[0].second)),
            "41 42");
}

TEST(LayoutView, FrameNumberOfAnFcTLRowIsTheOneItsSummaryShows) {
  const auto FrameControl = [](uint32_t Sequence) {
    return Concat({Be32(Sequence), Be32(1), Be32(1), Be32(0), Be32(0), Bytes{0, 1, 0, 10, 0, 0}});
  };
  const Bytes File = PngBuilder()
                         .Ihdr(1, 1, 8, 0)
                         .Chunk("acTL", Concat({Be32(3), Be32(0)}))
                         .Chunk("fcTL", FrameControl(0))
                         .Idat({})
                         .Chunk("fcTL", FrameControl(1))
                         .Chunk("fdAT", Be32(2))
                         .Chunk("fcTL", FrameControl(3))
                         .Chunk("fdAT", Be32(4))
                         .Iend()
                         .Data();
  const TFileLayout Layout = WalkFileLayout(File);
  std::vector<std::optional<int32_t>> Numbers;
  for (size_t Row = 0; Row < Layout.Rows.size(); ++Row) {
    Numbers.push_back(LayoutFrameNumber(Layout, Row));
    if (Numbers.back()) {
      EXPECT_TRUE(
          Layout.Rows[Row].Summary.starts_with("frame " + std::to_string(*Numbers.back()) + ", "));
    }
  }
  // The signature, IHDR, acTL, fcTL, IDAT, fcTL, fdAT, fcTL, fdAT, IEND.
  const std::vector<std::optional<int32_t>> Expected = {{}, {}, {}, 0, {}, 1, {}, 2, {}, {}};
  EXPECT_EQ(Numbers, Expected);
  EXPECT_FALSE(LayoutFrameNumber(Layout, Layout.Rows.size()));
}
