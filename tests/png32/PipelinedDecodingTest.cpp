// Pipelined decoding inflates the image data on a thread of its own while the caller's thread
// unfilters and converts the rows. These tests hold it against the serial decode: the same
// pixels, the same message and the same rows drawn before a failure, on the PngSuite and on
// large crafted images of every format; and the serial path wherever the contract needs it.
#include "DecoderFixtures.h"
#include "png/Adam7.h"
#include "png/PngError.h"
#include "png32/PipelinedDecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace {

struct TDrawResult : TDrawOutcome {
  bool Pipelined = false;
};

// Draws Document into a bitmap of its size cleared to a marker colour; the rows are inflated
// as they are read, serially or on a thread of their own.
TDrawResult Draw(TPortableNetworkGraphic32& Document, TPipelinedDecoding Way) {
  Document.SetImageDataInflation(TImageDataInflation::Streaming);
  Document.SetPipelinedDecoding(Way);
  TDrawResult Result;
  static_cast<TDrawOutcome&>(Result) =
      DrawMarked(Document, [&](TBitmap32& Bitmap) { Document.DrawToBitmap32(Bitmap); });
  Result.Pipelined = Document.LastDrawPipelined();
  return Result;
}

// File drawn pipelined and serially, each from a document of its own: everything the draws
// leave must be the same. Returns the pipelined draw.
TDrawResult ExpectPipelinedAsSerial(const Bytes& File) {
  TPortableNetworkGraphic32 Serial, Pipelined;
  LoadDocument(Serial, File);
  LoadDocument(Pipelined, File);
  const TDrawResult Expected = Draw(Serial, TPipelinedDecoding::Never);
  const TDrawResult Got = Draw(Pipelined, TPipelinedDecoding::Always);
  EXPECT_FALSE(Expected.Pipelined);
  EXPECT_EQ(Got.Error, Expected.Error);
  EXPECT_EQ(Got.FiltersUsed, Expected.FiltersUsed);
  EXPECT_TRUE(Got.Pixels == Expected.Pixels) << "other pixels than the serial decode";
  return Got;
}

TEST(PipelinedDecoding, EveryPngSuiteFileDecodesAsSerially) {
  const auto Files = LoadablePngSuiteFiles();
  if (Files.empty())
    GTEST_SKIP() << "PngSuite not found under tests/data/pngsuite";
  for (const auto& [Path, File] : Files) {
    SCOPED_TRACE(Path);
    const TDrawResult Got = ExpectPipelinedAsSerial(File);
    TPortableNetworkGraphic32 Document;
    LoadDocument(Document, File);
    // Every image with rows to read goes through the thread.
    if (Got.Error.empty()) {
      EXPECT_TRUE(Got.Pipelined);
    }
  }
}

// Rows of the given sizes (filter byte excluded) of pseudo-random bytes behind filter types 0
// to 4 in turn: any bytes are valid filtered data, and each filter reconstructs against the
// row above. Starts receives the offset of every row's filter byte.
Bytes NoiseScanlines(const std::vector<size_t>& RowSizes, uint32_t Seed,
                     std::vector<size_t>* Starts = nullptr) {
  Bytes Scanlines;
  uint32_t State = Seed;
  for (size_t Y = 0; Y < RowSizes.size(); ++Y) {
    if (Starts)
      Starts->push_back(Scanlines.size());
    Scanlines.push_back(static_cast<uint8_t>(Y % 5));
    for (size_t X = 0; X < RowSizes[Y]; ++X) {
      State = State * 1664525u + 1013904223u;
      // Runs of repeated bytes too, so that the stream has matches as well as literals.
      Scanlines.push_back(static_cast<uint8_t>((X / 7) % 3 == 0 ? Y : State >> 24));
    }
  }
  return Scanlines;
}

struct TFormat {
  uint8_t ColorType;
  uint8_t BitDepth;
};
constexpr TFormat EveryFormat[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                   {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

size_t RowBytesOf(const TFormat& F, uint32_t Width) {
  const int Channels = F.ColorType == 2 ? 3 : F.ColorType == 4 ? 2 : F.ColorType == 6 ? 4 : 1;
  return (size_t(Width) * Channels * F.BitDepth + 7) / 8;
}

// The row sizes of the image data: Height image rows, or the rows of the seven Adam7 passes.
std::vector<size_t> RowSizesOf(const TFormat& F, uint32_t Width, uint32_t Height, bool Adam7) {
  if (!Adam7)
    return std::vector<size_t>(Height, RowBytesOf(F, Width));
  std::vector<size_t> Sizes;
  for (int32_t P = 0; P < Adam7PassCount; ++P) {
    const TAdam7PassGeometry G =
        Adam7PassGeometryOf(int32_t(Width), int32_t(Height), F.ColorType, F.BitDepth, P);
    if (!G.IsEmpty())
      Sizes.insert(Sizes.end(), size_t(G.RowCount), size_t(G.BytesPerRow));
  }
  return Sizes;
}

// The PNG file of a Width × Height image of format F whose image data is Z, in Parts chunks;
// palette images get a full palette.
Bytes FileOf(const TFormat& F, uint32_t Width, uint32_t Height, const Bytes& Z, size_t Parts,
             bool Adam7 = false) {
  PngBuilder B;
  B.Ihdr(Width, Height, F.BitDepth, F.ColorType, Adam7 ? 1 : 0);
  if (F.ColorType == 3) {
    Bytes Palette;
    for (int K = 0; K < 256; ++K)
      Palette.insert(Palette.end(), {uint8_t(K), uint8_t(255 - K), uint8_t(K * 7)});
    B.Chunk("PLTE", Palette);
  }
  const size_t Step = std::max<size_t>(1, (Z.size() + Parts - 1) / Parts);
  for (size_t At = 0; At < Z.size(); At += Step)
    B.Idat(Bytes(Z.begin() + At, Z.begin() + std::min(Z.size(), At + Step)));
  return B.Iend().Data();
}

// Odd sizes whose rows span many of the decoder's reads (more than the reads held ahead), for
// every colour type and bit depth, non-interlaced and Adam7, intact and damaged: a damaged
// stream must fail with the serial decode's message after the very rows the serial decode
// drew.
TEST(PipelinedDecoding, LargeImagesOfEveryFormatDecodeAsSerially) {
  const uint32_t Width = 1001, Height = 389;
  for (const bool Adam7 : {false, true}) {
    for (const TFormat& F : EveryFormat) {
      SCOPED_TRACE(testing::Message() << (Adam7 ? "Adam7" : "non-interlaced") << ", colour type "
                                      << int(F.ColorType) << ", " << int(F.BitDepth) << " bits");
      std::vector<size_t> Starts;
      const Bytes Scanlines = NoiseScanlines(RowSizesOf(F, Width, Height, Adam7),
                                             F.ColorType * 100u + F.BitDepth, &Starts);
      const Bytes Z = Deflate(Scanlines, 6);
      Bytes Damaged = Z;
      Damaged[Z.size() / 2] ^= 0x5A;
      Damaged[Z.size() / 2 + 1] ^= 0xA5;
      Bytes BadFilter = Scanlines;
      BadFilter[Starts[Starts.size() / 2]] = 5;
      const Bytes Short(Scanlines.begin(), Scanlines.begin() + Scanlines.size() * 2 / 3 + 3);
      Bytes BadAdler = Deflate(Scanlines, 0);
      BadAdler.back() ^= 0x01;
      struct TCase {
        const char* Name;
        Bytes Z;
        size_t Parts;
        const char* Error; // null: whatever the serial decode says
      };
      const TCase Cases[] = {
          {"intact, one chunk", Z, 1, ""},
          {"intact, many chunks", Z, 61, ""},
          {"stored blocks with a bad Adler-32", BadAdler, 7, "Error during decompression"},
          {"an unknown filter half-way", Deflate(BadFilter, 6), 3, "Unsupported Filter"},
          {"data cut after two thirds of the rows", Deflate(Short, 6), 5, "Data not complete"},
          {"a damaged stream half-way", Damaged, 9, nullptr},
      };
      for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TDrawResult Got =
            ExpectPipelinedAsSerial(FileOf(F, Width, Height, C.Z, C.Parts, Adam7));
        EXPECT_TRUE(Got.Pipelined);
        if (C.Error) {
          EXPECT_EQ(Got.Error, C.Error);
        } else {
          EXPECT_FALSE(Got.Error.empty());
        }
      }
    }
  }
}

// A document class that changes which bitmap row an image row goes to.
class TFlippedRowsDocument : public TPortableNetworkGraphic32 {
public:
  TColor32* GetBitmapScanLine(TPersistent* Bitmap, int32_t Y) override {
    return TPortableNetworkGraphic32::GetBitmapScanLine(Bitmap, GetHeight() - 1 - Y);
  }
};
// One that watches the progress calls.
class TWatchedProgressDocument : public TPortableNetworkGraphic32 {
public:
  TColor32* GetBitmapScanLineWithProgress(TPersistent* Bitmap, int32_t Y) override {
    return TPortableNetworkGraphic32::GetBitmapScanLineWithProgress(Bitmap, Y);
  }
};
// One that overrides nothing of the draw.
class TPlainSubclassDocument : public TPortableNetworkGraphic32 {};

// The serial path runs where the decoders' contract needs it, even when pipelining is forced:
// with a Progress handler (which then runs on the caller's thread, in row order) and for
// classes that override a scan-line operation; and for rows so long that the reads held
// ahead would hold several of them.
TEST(PipelinedDecoding, TheSerialPathRunsWhereTheContractNeedsIt) {
  const TFormat Rgb{2, 8};
  const uint32_t Width = 257, Height = 300;
  const Bytes Scanlines = NoiseScanlines(RowSizesOf(Rgb, Width, Height, false), 7);
  const Bytes File = FileOf(Rgb, Width, Height, Deflate(Scanlines, 6), 4);

  TPortableNetworkGraphic32 Reference;
  LoadDocument(Reference, File);
  const TDrawResult Serial = Draw(Reference, TPipelinedDecoding::Never);
  ASSERT_EQ(Serial.Error, "");

  {
    SCOPED_TRACE("a Progress handler");
    TPortableNetworkGraphic32 Document;
    LoadDocument(Document, File);
    std::vector<float> Percents;
    const std::thread::id Caller = std::this_thread::get_id();
    bool OtherThread = false;
    Document.SetProgress([&](TPersistent*, float Percent) {
      Percents.push_back(Percent);
      OtherThread = OtherThread || std::this_thread::get_id() != Caller;
    });
    const TDrawResult Got = Draw(Document, TPipelinedDecoding::Always);
    EXPECT_FALSE(Got.Pipelined);
    EXPECT_TRUE(Got.Pixels == Serial.Pixels);
    EXPECT_FALSE(OtherThread);
    ASSERT_EQ(Percents.size(), size_t(Height));
    EXPECT_TRUE(std::is_sorted(Percents.begin(), Percents.end()));
  }
  {
    SCOPED_TRACE("a class that flips the rows");
    TFlippedRowsDocument Document;
    LoadDocument(Document, File);
    const TDrawResult Got = Draw(Document, TPipelinedDecoding::Always);
    EXPECT_FALSE(Got.Pipelined);
    for (uint32_t Y = 0; Y < Height; ++Y)
      ASSERT_TRUE(std::equal(Got.Pixels.begin() + Y * Width, Got.Pixels.begin() + (Y + 1) * Width,
                             Serial.Pixels.begin() + (Height - 1 - Y) * Width))
          << "row " << Y;
  }
  {
    SCOPED_TRACE("a class that watches the progress calls");
    TWatchedProgressDocument Document;
    LoadDocument(Document, File);
    EXPECT_FALSE(Draw(Document, TPipelinedDecoding::Always).Pipelined);
  }
  {
    SCOPED_TRACE("rows longer than the reads held ahead may be");
    const TFormat Grey{0, 8};
    const uint32_t Wide = uint32_t(TPipelinedStream::AheadBytes) + 5;
    const Bytes Rows = NoiseScanlines(RowSizesOf(Grey, Wide, 3, false), 11);
    const TDrawResult Got = ExpectPipelinedAsSerial(FileOf(Grey, Wide, 3, Deflate(Rows, 1), 2));
    EXPECT_FALSE(Got.Pipelined);
    EXPECT_EQ(Got.Error, "");
  }
  {
    SCOPED_TRACE("a class that overrides nothing of the draw");
    TPlainSubclassDocument Document;
    LoadDocument(Document, File);
    const TDrawResult Got = Draw(Document, TPipelinedDecoding::Always);
    EXPECT_TRUE(Got.Pipelined);
    EXPECT_TRUE(Got.Pixels == Serial.Pixels);
  }
}

// A stream of Size bytes (byte K is K mod 251) that raises at its FailAt-th read, or ends
// after Size bytes.
class TScriptedStream final : public TStream {
public:
  TScriptedStream(int64_t Size, int FailAt) : FSize(Size), FFailAt(FailAt) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    if (++FReads == FFailAt)
      throw EPngError("Error during decompression");
    const int64_t Take = std::clamp<int64_t>(Count, 0, FSize - FPosition);
    auto* Out = static_cast<uint8_t*>(Buffer);
    for (int64_t K = 0; K < Take; ++K)
      Out[K] = static_cast<uint8_t>((FPosition + K) % 251);
    FPosition += Take;
    return Take;
  }
  int64_t Write(const void*, int64_t) override { throw std::logic_error("write"); }
  int64_t Seek(int64_t, TSeekOrigin) override { return FPosition; }
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t) override { throw std::logic_error("size"); }

private:
  int64_t FSize, FPosition = 0;
  int FFailAt, FReads = 0;
};

// What reading in the reads Reads shows: each read's count and bytes, and the message that
// ended the reading, if any.
struct TReads {
  std::vector<int64_t> Counts;
  std::vector<uint8_t> Bytes;
  std::string Error;
  bool operator==(const TReads&) const = default;
};
TReads ReadAll(TStream& Stream, const std::vector<int64_t>& Reads) {
  TReads Result;
  try {
    for (const int64_t Want : Reads) {
      std::vector<uint8_t> Buffer(static_cast<size_t>(Want));
      const int64_t Got = Stream.Read(Buffer.data(), Want);
      Result.Counts.push_back(Got);
      Result.Bytes.insert(Result.Bytes.end(), Buffer.begin(),
                          Buffer.begin() + static_cast<std::ptrdiff_t>(Got));
      if (Got < Want)
        break;
    }
  } catch (const EPngError& E) {
    Result.Error = E.Message();
  }
  return Result;
}

// The stream read ahead shows its reader what the source itself would: the same bytes in the
// same reads, the same short end, the same exception at the same read (and again after it).
TEST(PipelinedDecoding, TheStreamReadAheadShowsWhatItsSourceShows) {
  const std::vector<int64_t> Even(20, 1000);
  std::vector<int64_t> ShortLast = Even;
  ShortLast.back() = 17;
  std::vector<int64_t> Uneven; // as the pass rows of an Adam7 image
  for (int64_t K = 0; K < 300; ++K)
    Uneven.push_back(1 + (K * 37) % 400);
  struct TCase {
    const char* Name;
    int64_t Size;
    const std::vector<int64_t>& Reads;
    int FailAt;
  };
  const TCase Cases[] = {
      {"whole reads", 20000, Even, 0},
      {"a shorter last read", 20000, ShortLast, 0},
      {"reads of many sizes", 1 << 20, Uneven, 0},
      {"a source that ends early", 9005, Even, 0},
      {"a failure at the first read", 20000, Even, 1},
      {"a failure after more reads than are held ahead", 20000, Even, 13},
      {"a failure at the last read", 20000, Even, 20},
      {"a failure among reads of many sizes", 1 << 20, Uneven, 271},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TScriptedStream Direct(C.Size, C.FailAt), Source(C.Size, C.FailAt);
    const TReads Expected = ReadAll(Direct, C.Reads);
    TPipelinedStream Ahead(Source, C.Reads);
    EXPECT_EQ(Ahead.GetSize(), C.Size);
    const TReads Got = ReadAll(Ahead, C.Reads);
    EXPECT_TRUE(Got == Expected);
    EXPECT_EQ(Got.Error, C.FailAt ? "Error during decompression" : "");
    if (!Got.Error.empty()) {
      uint8_t Byte = 0;
      EXPECT_THROW(Ahead.Read(&Byte, 1), EPngError);
    }
  }
}

// A reader that stops early (as a decoder that fails) leaves a thread waiting for room; the
// stream stops it when it ends, and the source can be used again at once.
TEST(PipelinedDecoding, AReaderThatStopsEarlyStopsTheThread) {
  TScriptedStream Source(1 << 20, 0);
  {
    TPipelinedStream Ahead(Source, std::vector<int64_t>(1 << 10, 1 << 10));
    uint8_t Buffer[1000];
    ASSERT_EQ(Ahead.Read(Buffer, 1000), 1000);
    EXPECT_EQ(Ahead.GetPosition(), 1000);
    EXPECT_THROW(Ahead.Write(Buffer, 1), EStreamError);
    EXPECT_THROW(Ahead.Seek(1, TSeekOrigin::soCurrent), EStreamError);
    Ahead.Finish();
    EXPECT_LE(Ahead.Read(Buffer, 1000), 1000) << "only reads made ahead are delivered";
  }
  uint8_t Byte = 0;
  EXPECT_EQ(Source.Read(&Byte, 1), 1);
}

} // namespace
