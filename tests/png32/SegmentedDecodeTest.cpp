// The parallel draw of segmented image data against the serial draw: every PngSuite image
// re-encoded into segments, tables that lie, segments that do not end where they should, an
// iDOT file whose segments look at the row above, and an ambiguous file whose segment inflated
// alone gives other bytes. Whatever the table, the image is the serial draw's.
#include "png32/SegmentedDecode.h"
#include "DecoderFixtures.h"
#include "png/ByteOrder.h"
#include "png/RowFilters.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace {

// --- The test's own segmented encoder ----------------------------------------------------------

struct TChunkBytes {
  std::string Name;
  Bytes Data;
};

std::vector<TChunkBytes> ChunksOf(const Bytes& File) {
  std::vector<TChunkBytes> Out;
  for (size_t At = 8; At + 12 <= File.size();) {
    const uint32_t Length = LoadBigEndian32(File.data() + At);
    Out.push_back({std::string(File.begin() + static_cast<ptrdiff_t>(At) + 4,
                               File.begin() + static_cast<ptrdiff_t>(At) + 8),
                   Bytes(File.begin() + static_cast<ptrdiff_t>(At) + 8,
                         File.begin() + static_cast<ptrdiff_t>(At + 8 + Length))});
    At += 12 + Length;
  }
  return Out;
}

// The unfiltered rows of a loaded non-interlaced image, each with its filter byte (0).
struct TRows {
  int32_t Height = 0;
  size_t RowSize = 0; // filter byte included
  int32_t PixelSize = 1;
  Bytes Data;
  uint8_t* Row(int32_t Y) { return Data.data() + static_cast<size_t>(Y) * RowSize; }
};

TRows UnfilteredRows(TPortableNetworkGraphic32& Document) {
  TMemoryStream Inflated;
  Document.DecompressImageDataToStream(Inflated);
  TRows Rows;
  Rows.Height = Document.GetHeight();
  Rows.RowSize = static_cast<size_t>(Document.ImageHeader().BytesPerRow()) + 1;
  Rows.PixelSize = Document.ImageHeader().PixelByteSize();
  const auto Scanlines = Inflated.Bytes();
  Rows.Data.assign(Scanlines.begin(), Scanlines.end());
  const Bytes Zero(Rows.RowSize, 0);
  const int32_t N = static_cast<int32_t>(Rows.RowSize - 1);
  for (int32_t Y = 0; Y < Rows.Height; ++Y) {
    uint8_t* Row = Rows.Row(Y);
    const uint8_t* Above = Y ? Rows.Row(Y - 1) : Zero.data();
    const TRowUnfilterProc Procs[] = {UnfilterSub, UnfilterUp, UnfilterAverage, UnfilterPaeth};
    if (Row[0] >= 1 && Row[0] <= 4)
      Procs[Row[0] - 1](Row, Above, N, Rows.PixelSize);
    Row[0] = 0;
  }
  return Rows;
}

// How the test writes a segmented file.
struct TEncoding {
  std::string Kind = "mARK"; // "mARK", "iDOT" or "" for no table
  uint8_t Type = 1;          // mARK's segmentation type
  // The first row of each segment after the first (empty: mARK's equal strips of Segments).
  std::vector<int32_t> Starts;
  uint32_t Segments = 3;
  // The filter of row Y, given whether it starts a segment after the first.
  std::function<uint8_t(int32_t Y, bool SegmentStart)> Filter = [](int32_t Y, bool Start) {
    return static_cast<uint8_t>(Start ? Y % 2 : Y % 5);
  };
  int Flush = Z_FULL_FLUSH;
  // IDAT chunks per segment (the data cut in equal parts).
  int ChunksPerSegment = 1;
  // Changes the table payload after it is made.
  std::function<void(Bytes&)> EditTable;
  // Changes the segments' compressed data (one entry per segment) before it is framed.
  std::function<void(std::vector<Bytes>&)> EditData;
};

// The first rows of the segments after the first: E.Starts, or N equal strips with the
// remainder of the division in the first.
std::vector<int32_t> StartsOf(int32_t Height, const TEncoding& E) {
  if (!E.Starts.empty())
    return E.Starts;
  std::vector<int32_t> Starts;
  const int32_t N = static_cast<int32_t>(E.Segments);
  for (int32_t K = 1; K < N; ++K)
    Starts.push_back(Height % N + K * (Height / N));
  return Starts;
}

Bytes Filtered(TRows& Rows, const std::vector<int32_t>& Starts, const TEncoding& E) {
  Bytes Out(Rows.Data.size());
  const Bytes Zero(Rows.RowSize, 0);
  const int32_t N = static_cast<int32_t>(Rows.RowSize - 1);
  const TRowFilterProc Procs[] = {FilterSub, FilterUp, FilterAverage, FilterPaeth};
  for (int32_t Y = 0; Y < Rows.Height; ++Y) {
    const bool Start = std::find(Starts.begin(), Starts.end(), Y) != Starts.end();
    const uint8_t Type = E.Filter(Y, Start);
    uint8_t* To = Out.data() + static_cast<size_t>(Y) * Rows.RowSize;
    const uint8_t* Row = Rows.Row(Y);
    std::copy_n(Row, Rows.RowSize, To);
    if (Type >= 1 && Type <= 4)
      Procs[Type - 1](Row, Y ? Rows.Row(Y - 1) : Zero.data(), To, N, Rows.PixelSize);
    To[0] = Type;
  }
  return Out;
}

// The zlib stream of Scanlines with a flush after each segment's rows: the compressed data of
// each segment.
std::vector<Bytes> DeflateSegments(const Bytes& Scanlines, size_t RowSize,
                                   const std::vector<int32_t>& Starts, int Flush) {
  z_stream S{};
  if (deflateInit(&S, 6) != Z_OK)
    throw std::runtime_error("deflateInit");
  std::vector<Bytes> Out;
  std::vector<size_t> Ends;
  for (const int32_t Start : Starts)
    Ends.push_back(static_cast<size_t>(Start) * RowSize);
  Ends.push_back(Scanlines.size());
  size_t From = 0;
  for (size_t K = 0; K < Ends.size(); ++K) {
    const bool Last = K + 1 == Ends.size();
    Bytes Segment;
    S.next_in = Scanlines.data() + From;
    S.avail_in = static_cast<uInt>(Ends[K] - From);
    int Status;
    do {
      uint8_t Buffer[1 << 14];
      S.next_out = Buffer;
      S.avail_out = sizeof Buffer;
      Status = deflate(&S, Last ? Z_FINISH : Flush);
      Segment.insert(Segment.end(), Buffer, Buffer + (sizeof Buffer - S.avail_out));
    } while (Last ? Status != Z_STREAM_END : S.avail_out == 0);
    Out.push_back(std::move(Segment));
    From = Ends[K];
  }
  deflateEnd(&S);
  return Out;
}

// Document's file again with its image data in segments and a table before it.
Bytes SegmentedFile(const Bytes& File, const TEncoding& E) {
  TPortableNetworkGraphic32 Document;
  LoadDocument(Document, File);
  TRows Rows = UnfilteredRows(Document);
  const std::vector<int32_t> Starts = StartsOf(Rows.Height, E);
  std::vector<Bytes> Data =
      DeflateSegments(Filtered(Rows, Starts, E), Rows.RowSize, Starts, E.Flush);
  if (E.EditData)
    E.EditData(Data);

  // The chunks of each segment and the distance from one segment's first chunk to the next.
  std::vector<std::vector<Bytes>> Parts;
  std::vector<uint32_t> Spans;
  for (const Bytes& Segment : Data) {
    std::vector<Bytes> Chunks;
    const size_t Count = std::min<size_t>(static_cast<size_t>(E.ChunksPerSegment), Segment.size());
    uint32_t Span = 0;
    for (size_t C = 0, From = 0; C < Count; ++C) {
      const size_t To = C + 1 == Count ? Segment.size() : Segment.size() * (C + 1) / Count;
      Chunks.emplace_back(Segment.begin() + static_cast<ptrdiff_t>(From),
                          Segment.begin() + static_cast<ptrdiff_t>(To));
      Span += static_cast<uint32_t>(12 + To - From);
      From = To;
    }
    Parts.push_back(std::move(Chunks));
    Spans.push_back(Span);
  }

  Bytes Table;
  if (E.Kind == "mARK") {
    Table = Concat({{0, E.Type}, Be32(static_cast<uint32_t>(Data.size()))});
    if (E.Type == 0)
      for (size_t K = 0; K + 1 < Spans.size(); ++K)
        Table = Concat({Table, Be32(Spans[K])});
  } else if (E.Kind == "iDOT") {
    Table = Be32(static_cast<uint32_t>(Data.size()));
    uint32_t Offset = 12 + 4 + 12 * static_cast<uint32_t>(Data.size());
    for (size_t K = 0; K < Data.size(); ++K) {
      const int32_t First = K ? Starts[K - 1] : 0;
      const int32_t End = K < Starts.size() ? Starts[K] : Rows.Height;
      Table = Concat({Table, Be32(static_cast<uint32_t>(First)),
                      Be32(static_cast<uint32_t>(End - First)), Be32(Offset)});
      Offset += Spans[K];
    }
  }
  if (E.EditTable)
    E.EditTable(Table);

  PngBuilder Out;
  bool Written = false;
  for (const TChunkBytes& Chunk : ChunksOf(File)) {
    if (Chunk.Name == "mARK" || Chunk.Name == "iDOT")
      continue;
    if (Chunk.Name == "IDAT") {
      if (!Written) {
        if (!E.Kind.empty())
          Out.Chunk(E.Kind, Table);
        for (const auto& Chunks : Parts)
          for (const Bytes& Part : Chunks)
            Out.Idat(Part);
      }
      Written = true;
      continue;
    }
    Out.Chunk(Chunk.Name, Chunk.Data);
  }
  return Out.Data();
}

// --- Drawing both ways ------------------------------------------------------------------------

struct TDrawn {
  std::vector<TColor32> Pixels;
  std::string Error;
  uint8_t Filters = 0;
};

TDrawn SerialDraw(const Bytes& File) {
  TPortableNetworkGraphic32 Document;
  LoadDocument(Document, File);
  Document.SetSegmentedDecoding(false);
  TDrawn Out;
  TBitmap32 Bitmap;
  Bitmap.SetSize(Document.GetWidth(), Document.GetHeight());
  try {
    Document.DrawToBitmap32(Bitmap);
  } catch (const std::exception& Error) {
    Out.Error = Error.what();
  }
  Out.Pixels = PixelsOf(Bitmap);
  Out.Filters = Document.GetAdaptiveFilterMethods().ToByte();
  return Out;
}

// The parallel draw, then, when it declines, the document's own draw into the same bitmap.
struct TParallel {
  TSegmentedDraw Draw;
  TDrawn Drawn;
};
TParallel ParallelDraw(const Bytes& File, const TSegmentedDrawOptions& Options = {.Threads = 3}) {
  TPortableNetworkGraphic32 Document;
  LoadDocument(Document, File);
  TParallel Out;
  TBitmap32 Bitmap;
  Bitmap.SetSize(Document.GetWidth(), Document.GetHeight());
  Out.Draw = DrawSegmentedImage(Document, Bitmap, Options);
  if (!Out.Draw.Drawn) {
    EXPECT_TRUE(std::all_of(Bitmap.Bits(), Bitmap.Bits() + Bitmap.GetWidth() * Bitmap.GetHeight(),
                            [](TColor32 P) { return P == 0; }))
        << "a declined draw leaves the rows as they were";
    try {
      Document.DrawToBitmap32(Bitmap);
    } catch (const std::exception& Error) {
      Out.Drawn.Error = Error.what();
    }
  }
  Out.Drawn.Pixels = PixelsOf(Bitmap);
  Out.Drawn.Filters = Document.GetAdaptiveFilterMethods().ToByte();
  return Out;
}

void ExpectSameImage(const TDrawn& Parallel, const TDrawn& Serial) {
  EXPECT_EQ(Parallel.Error, Serial.Error);
  EXPECT_TRUE(Parallel.Pixels == Serial.Pixels) << "the pixels differ";
  EXPECT_EQ(Parallel.Filters, Serial.Filters) << "the filters recorded differ";
}

// --- Every PngSuite image -----------------------------------------------------------------

TEST(SegmentedDecode, EveryPngSuiteImageDrawsInParallelAsSerially) {
  const auto Files = LoadablePngSuiteFiles();
  ASSERT_FALSE(Files.empty());
  size_t Tried = 0;
  for (const auto& [Path, File] : Files) {
    TPortableNetworkGraphic32 Document;
    LoadDocument(Document, File);
    if (Document.GetInterlaceMethod() != imNone || Document.GetHeight() < 6 ||
        !SerialDraw(File).Error.empty())
      continue;
    ++Tried;
    const TDrawn Original = SerialDraw(File);
    TEncoding Strips;
    TEncoding Offsets;
    Offsets.Type = 0;
    Offsets.Segments = 4;
    Offsets.ChunksPerSegment = 2;
    TEncoding Dot;
    Dot.Kind = "iDOT";
    Dot.Starts = {Document.GetHeight() / 2};
    Dot.Filter = [](int32_t Y, bool) { return static_cast<uint8_t>((Y + 2) % 5); };
    const std::pair<const char*, TEncoding> Encodings[] = {
        {"mARK type 1", Strips}, {"mARK type 0", Offsets}, {"iDOT", Dot}};
    for (const auto& [What, Encoding] : Encodings) {
      SCOPED_TRACE(Path + ", " + What);
      const Bytes Segmented = SegmentedFile(File, Encoding);
      const TDrawn Serial = SerialDraw(Segmented);
      EXPECT_TRUE(Serial.Pixels == Original.Pixels) << "the re-encoding changed the image";
      for (const bool Zlib : {false, true}) {
        const TParallel Parallel = ParallelDraw(Segmented, {.Threads = 3, .Zlib = Zlib});
        EXPECT_TRUE(Parallel.Draw.Drawn) << Parallel.Draw.Declined;
        ExpectSameImage(Parallel.Drawn, Serial);
      }
    }
  }
  EXPECT_GT(Tried, 50u);
}

// --- Tables and data that lie -----------------------------------------------------------------

// A 61 × 40 RGBA image with something different in every row, or with every row the same.
Bytes Fixture(uint8_t ColorType = 6, uint32_t Width = 61, uint32_t Height = 40,
              bool SameRows = false) {
  TRawImage Image{Width, Height, ColorType, 8, {}};
  Image.Rows.resize(Image.RowBytes() * Height);
  for (size_t I = 0; I < Image.Rows.size(); ++I) {
    const size_t At = SameRows ? I % Image.RowBytes() : I;
    Image.Rows[I] = static_cast<uint8_t>((At * 7 + At / 97 * 13) ^ (At >> 5));
  }
  return PngFileOf(Image, false);
}

struct TLie {
  const char* Name;
  std::function<void(TEncoding&)> Make;
  size_t Segments;    // segments drawn in parallel; 0 when the draw must decline
  const char* Reason; // part of the reason it declines
  bool SameRows = false;
};

void EditOffset(Bytes& Table, size_t At, uint32_t Value) {
  const Bytes V = Be32(Value);
  std::copy(V.begin(), V.end(), Table.begin() + static_cast<ptrdiff_t>(At));
}

const TLie Lies[] = {
    {"a good mARK", [](TEncoding&) {}, 3, ""},
    {"a good mARK of offsets",
     [](TEncoding& E) {
       E.Type = 0;
       E.ChunksPerSegment = 3;
     },
     3, ""},
    {"an offset out of the file",
     [](TEncoding& E) {
       E.Type = 0;
       E.Segments = 4;
       E.EditTable = [](Bytes& T) { EditOffset(T, 14, 0x7FFFFFF0); };
     },
     3, ""},
    {"an offset inside a chunk",
     [](TEncoding& E) {
       E.Type = 0;
       E.Segments = 4;
       E.EditTable = [](Bytes& T) { EditOffset(T, 10, LoadBigEndian32(T.data() + 10) + 1); };
     },
     2, ""},
    {"iDOT rows overlapping",
     [](TEncoding& E) {
       E.Kind = "iDOT";
       E.Starts = {10, 20, 30};
       E.EditTable = [](Bytes& T) { EditOffset(T, 4 + 24, 19); };
     },
     2, ""},
    {"iDOT rows missing",
     [](TEncoding& E) {
       E.Kind = "iDOT";
       E.Starts = {10, 20, 30};
       E.EditTable = [](Bytes& T) { EditOffset(T, 4 + 36, 31); };
     },
     3, ""},
    {"iDOT rows that are not the data's",
     [](TEncoding& E) {
       E.Kind = "iDOT";
       E.Starts = {10, 20, 30};
       E.EditTable = [](Bytes& T) {
         EditOffset(T, 4 + 4, 11);
         EditOffset(T, 4 + 12, 11);
         EditOffset(T, 4 + 16, 9);
       };
     },
     0, "segment 0: its data does not inflate to its rows"},
    {"a segment that does not end at its flush",
     [](TEncoding& E) {
       // The data is cut a row after mARK's strip boundaries.
       E.Starts = {15, 28};
     },
     0, "segment 0: its data does not end exactly at a flush after its rows"},
    {"a segment short of its rows",
     [](TEncoding& E) {
       E.Starts = {13, 26};
     },
     0, "segment 0: its data does not inflate to its rows"},
    {"segments cut without a flush",
     [](TEncoding& E) {
       E.Flush = Z_NO_FLUSH;
       E.Segments = 1;
       E.Starts = {};
       E.ChunksPerSegment = 3;
       E.EditTable = [](Bytes& T) { EditOffset(T, 2, 3); };
     },
     0, "segment 0:"},
    {"a mARK first row filtered Up",
     [](TEncoding& E) {
       E.Filter = [](int32_t Y, bool Start) { return static_cast<uint8_t>(Start ? 2 : Y % 5); };
     },
     0, "its first row is filtered with the row above"},
    {"an iDOT first row filtered Up, Average or Paeth",
     [](TEncoding& E) {
       E.Kind = "iDOT";
       E.Starts = {10, 20, 30};
       E.Filter = [](int32_t Y, bool Start) {
         return static_cast<uint8_t>(Start ? 2 + Y / 10 % 3 : Y % 5);
       };
     },
     4, ""},
    {"a segment for nearly every row", [](TEncoding& E) { E.Segments = 39; }, 39, ""},
    {"iDOT segments of one row (two in the first), each looking at the row above",
     [](TEncoding& E) {
       E.Kind = "iDOT";
       for (int32_t Y = 2; Y < 40; ++Y)
         E.Starts.push_back(Y);
       E.Filter = [](int32_t Y, bool) { return static_cast<uint8_t>(2 + Y % 3); };
       E.ChunksPerSegment = 2;
     },
     39, ""},
    {"a sync flush that keeps the dictionary",
     [](TEncoding& E) {
       E.Kind = "iDOT";
       E.Starts = {20};
       E.Flush = Z_SYNC_FLUSH;
       E.Filter = [](int32_t, bool) { return uint8_t{0}; };
     },
     0, "segment 1: its data does not inflate to its rows", true},
    {"a trailer that does not match",
     [](TEncoding& E) { E.EditData = [](std::vector<Bytes>& D) { D.back().back() ^= 1; }; }, 0,
     "the trailer does not match the image data"},
    {"bytes after the trailer",
     [](TEncoding& E) { E.EditData = [](std::vector<Bytes>& D) { D.back().push_back(0); }; }, 0,
     "segment 2: its data does not end with the stream's end and trailer"},
    {"corrupt data in the last segment",
     [](TEncoding& E) {
       E.EditData = [](std::vector<Bytes>& D) { D.back()[D.back().size() / 2] ^= 0x55; };
     },
     0, ""},
    {"an unknown filter type",
     [](TEncoding& E) {
       E.Filter = [](int32_t Y, bool) { return static_cast<uint8_t>(Y == 33 ? 7 : 0); };
     },
     0, "row 33 has an unknown filter type"},
};

void PrintTo(const TLie& Lie, std::ostream* Out) {
  *Out << Lie.Name;
}

class SegmentedDecodeLies : public testing::TestWithParam<TLie> {};

TEST_P(SegmentedDecodeLies, DrawTheSerialImage) {
  const TLie& Lie = GetParam();
  TEncoding E;
  Lie.Make(E);
  const Bytes File = SegmentedFile(Fixture(6, 61, 40, Lie.SameRows), E);
  const TDrawn Serial = SerialDraw(File);
  for (const auto& [Threads, Zlib] : {std::pair{1u, false}, {3u, false}, {8u, false}, {3u, true}}) {
    SCOPED_TRACE(std::to_string(Threads) + " threads" + (Zlib ? ", zlib" : ""));
    const TParallel Parallel = ParallelDraw(File, {.Threads = Threads, .Zlib = Zlib});
    if (Lie.Segments >= 2) {
      EXPECT_TRUE(Parallel.Draw.Drawn) << Parallel.Draw.Declined;
      EXPECT_EQ(Parallel.Draw.Segments, Lie.Segments);
    } else {
      EXPECT_FALSE(Parallel.Draw.Drawn);
      EXPECT_NE(Parallel.Draw.Declined.find(Lie.Reason), std::string::npos)
          << Parallel.Draw.Declined;
    }
    ExpectSameImage(Parallel.Drawn, Serial);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, SegmentedDecodeLies, testing::ValuesIn(Lies),
                         [](const testing::TestParamInfo<TLie>& Info) {
                           std::string Name;
                           for (const char* P = Info.param.Name; *P; ++P)
                             Name += std::isalnum(static_cast<unsigned char>(*P)) ? *P : '_';
                           return Name;
                         });

// --- The ambiguous file -----------------------------------------------------------------------

Bytes RawDeflate(const Bytes& Data, int Flush) {
  z_stream S{};
  deflateInit2(&S, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes Out(compressBound(static_cast<uLong>(Data.size())) + 64);
  S.next_in = Data.data();
  S.avail_in = static_cast<uInt>(Data.size());
  S.next_out = Out.data();
  S.avail_out = static_cast<uInt>(Out.size());
  deflate(&S, Flush);
  Out.resize(Out.size() - S.avail_out);
  deflateEnd(&S);
  return Out;
}

Bytes Adler(const Bytes& Data) {
  return Be32(static_cast<uint32_t>(
      adler32(adler32(0, nullptr, 0), Data.data(), static_cast<uInt>(Data.size()))));
}

// The second segment's chunk is the content of a stored block that the first segment's chunk
// opens: the whole stream inflates it as bytes of the rows, while inflated alone it is a
// deflate stream of its own with other rows. Both readings give a valid image.
TEST(SegmentedDecode, AnAmbiguousFileHasTheSerialImage) {
  constexpr uint32_t Width = 16, Height = 8;
  constexpr size_t Row = Width + 1;
  Bytes First, Second; // rows 0-3 and the other reading's rows 4-7
  for (size_t I = 0; I < 4 * Row; ++I)
    First.push_back(I % Row == 0 ? 0 : static_cast<uint8_t>(I * 37));
  // Small values throughout, so that the bytes the whole stream takes as filter types from
  // them are valid too.
  for (size_t I = 0; I < 4 * Row; ++I)
    Second.push_back(I % Row == 0 ? 0 : static_cast<uint8_t>(I * 3 % 5));
  // The second reading: one final stored block of Second, and the trailer over both segments.
  const Bytes Alone =
      Concat({{0x01, static_cast<uint8_t>(Second.size()), static_cast<uint8_t>(Second.size() >> 8),
               static_cast<uint8_t>(~Second.size()), static_cast<uint8_t>(~Second.size() >> 8)},
              Second,
              Adler(Concat({First, Second}))});
  // The whole stream: First, then a stored block holding Alone, an empty final block and the
  // trailer over what it inflates to.
  const Bytes Opening =
      Concat({{0x78, 0x9C},
              RawDeflate(First, Z_FULL_FLUSH),
              {0x00, static_cast<uint8_t>(Alone.size()), static_cast<uint8_t>(Alone.size() >> 8),
               static_cast<uint8_t>(~Alone.size()), static_cast<uint8_t>(~Alone.size() >> 8)}});
  const Bytes Closing = Concat({Alone, {0x03, 0x00}, Adler(Concat({First, Alone}))});
  const Bytes File = PngBuilder()
                         .Ihdr(Width, Height, 8, 0)
                         .Chunk("mARK", Concat({{0, 1}, Be32(2)}))
                         .Idat(Opening)
                         .Idat(Closing)
                         .Iend()
                         .Data();

  // The second chunk inflated on its own is a stream of other rows.
  {
    z_stream S{};
    ASSERT_EQ(inflateInit2(&S, -15), Z_OK);
    Bytes Out(Second.size() + 16);
    S.next_in = Closing.data();
    S.avail_in = static_cast<uInt>(Closing.size());
    S.next_out = Out.data();
    S.avail_out = static_cast<uInt>(Out.size());
    EXPECT_EQ(inflate(&S, Z_FINISH), Z_STREAM_END);
    Out.resize(Out.size() - S.avail_out);
    inflateEnd(&S);
    EXPECT_EQ(Out, Second);
    EXPECT_NE(Bytes(Alone.begin(), Alone.begin() + static_cast<ptrdiff_t>(Second.size())), Second);
  }

  const TDrawn Serial = SerialDraw(File);
  ASSERT_EQ(Serial.Error, "");
  for (const bool Zlib : {false, true}) {
    const TParallel Parallel = ParallelDraw(File, {.Threads = 2, .Zlib = Zlib});
    EXPECT_FALSE(Parallel.Draw.Drawn);
    EXPECT_NE(Parallel.Draw.Declined.find("segment 0: its data does not end exactly at a flush"),
              std::string::npos)
        << Parallel.Draw.Declined;
    ExpectSameImage(Parallel.Drawn, Serial);
  }
}

// --- When the parallel draw does not apply ---------------------------------------------------

class TFlippedRows : public TPortableNetworkGraphic32 {
public:
  TColor32* GetBitmapScanLine(TPersistent* Bitmap, int32_t Y) override {
    return TPortableNetworkGraphic32::GetBitmapScanLine(Bitmap, GetHeight() - 1 - Y);
  }
};
class TPlainSubclass : public TPortableNetworkGraphic32 {};

TEST(SegmentedDecode, ProgressHandlersAndOwnRowCallbacksDrawSerially) {
  const Bytes File = SegmentedFile(Fixture(), {});
  const TDrawn Serial = SerialDraw(File);
  {
    TPortableNetworkGraphic32 Document;
    LoadDocument(Document, File);
    std::vector<float> Reported;
    Document.SetProgress([&](TPersistent*, float Percent) { Reported.push_back(Percent); });
    TBitmap32 Bitmap;
    Bitmap.SetSize(Document.GetWidth(), Document.GetHeight());
    EXPECT_EQ(DrawSegmentedImage(Document, Bitmap, {.Threads = 3}).Declined,
              "a Progress handler is set");
    Document.DrawToBitmap32(Bitmap);
    EXPECT_EQ(Reported.size(), 40u);
    EXPECT_TRUE(std::is_sorted(Reported.begin(), Reported.end()));
    EXPECT_TRUE(PixelsOf(Bitmap) == Serial.Pixels);
  }
  {
    TFlippedRows Document;
    LoadDocument(Document, File);
    TBitmap32 Bitmap;
    Bitmap.SetSize(Document.GetWidth(), Document.GetHeight());
    EXPECT_TRUE(Document.ScanLineOperationsOverridden());
    EXPECT_EQ(DrawSegmentedImage(Document, Bitmap, {.Threads = 3}).Declined,
              "the document's class draws its rows itself");
  }
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  {
    // A subclass that keeps the row callback (as the window's and the inspector's documents
    // do) is drawn in parallel.
    TPlainSubclass Document;
    LoadDocument(Document, File);
    TBitmap32 Bitmap;
    Bitmap.SetSize(Document.GetWidth(), Document.GetHeight());
    EXPECT_FALSE(Document.ScanLineOperationsOverridden());
    EXPECT_TRUE(DrawSegmentedImage(Document, Bitmap, {.Threads = 3}).Drawn);
    EXPECT_TRUE(PixelsOf(Bitmap) == Serial.Pixels);
  }
#endif
  {
    TPortableNetworkGraphic32 Document;
    LoadDocument(Document, File);
    EXPECT_FALSE(Document.ScanLineOperationsOverridden());
    TBitmap32 Small;
    Small.SetSize(Document.GetWidth(), Document.GetHeight() - 1);
    EXPECT_EQ(DrawSegmentedImage(Document, Small, {.Threads = 3}).Declined,
              "the bitmap is smaller than the image");
    TBitmap32 Used;
    Used.SetSize(Document.GetWidth(), Document.GetHeight());
    Used.Clear(0xFF000000);
    EXPECT_EQ(DrawSegmentedImage(Document, Used, {.Threads = 3}).Declined,
              "the bitmap is not all zero");
    TBitmap32 Fresh;
    Fresh.SetSize(Document.GetWidth(), Document.GetHeight());
    EXPECT_EQ(DrawSegmentedImage(Document, Fresh, {.Threads = 3, .MinimumBytes = 1 << 20}).Declined,
              "the image data is small");
  }
}

// A document drawn as a bitmap's source takes the parallel draw when the data is large enough,
// with the serial image; a wider bitmap keeps its columns past the image.
TEST(SegmentedDecode, LargeSegmentedImagesDrawThroughTheDocument) {
  TEncoding Six;
  Six.Segments = 6;
  const Bytes File = SegmentedFile(Fixture(2, 1100, 700), Six);
  const TDrawn Serial = SerialDraw(File);
  TPortableNetworkGraphic32 Document;
  LoadDocument(Document, File);
  TBitmap32 Bitmap;
  Bitmap.Assign(Document);
  EXPECT_TRUE(PixelsOf(Bitmap) == Serial.Pixels);
  EXPECT_EQ(Document.GetAdaptiveFilterMethods().ToByte(), Serial.Filters);

  TPortableNetworkGraphic32 Again;
  LoadDocument(Again, File);
  TBitmap32 Wide;
  Wide.SetSize(1103, 700);
  const TSegmentedDraw Draw = DrawSegmentedImage(Again, Wide, {.Threads = 4});
  EXPECT_TRUE(Draw.Drawn) << Draw.Declined;
  EXPECT_EQ(Draw.Segments, 6u);
  bool Same = true;
  for (int32_t Y = 0; Y < 700; ++Y) {
    Same = Same &&
           std::equal(Wide.ScanLine(Y), Wide.ScanLine(Y) + 1100, Serial.Pixels.begin() + Y * 1100);
    Same = Same && Wide.ScanLine(Y)[1100] == 0 && Wide.ScanLine(Y)[1102] == 0;
  }
  EXPECT_TRUE(Same);
}

} // namespace
