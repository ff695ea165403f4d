#include "Adam7.h"

#include "PixelGeometry.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace {

[[noreturn]] void RaiseTooLarge() {
  throw EPngError("Image dimensions are too large");
}

// How one pixel is moved between an image row and a pass row: whole bytes when its size is a
// multiple of 8 bits, otherwise at the bit level (sub-byte pixels packed from the most
// significant bit, each row starting on a fresh byte).
struct TPixelLayout {
  int64_t Bits = 0;
  int32_t Bytes = 0; // Bits / 8 when Bits is a multiple of 8, else 0
};

TPixelLayout PixelLayoutOf(const TChunkPngImageHeader& Header) {
  TPixelLayout L;
  L.Bits = TPixelGeometry(Header.GetColorType(), Header.GetBitDepth()).BitsPerPixel();
  L.Bytes = L.Bits % 8 == 0 ? static_cast<int32_t>(L.Bits / 8) : 0;
  return L;
}

// Whole-byte pixels: ByteCount fixed at compile time for the common sizes.
template <int ByteCount>
void GatherBytes(const uint8_t* __restrict Image, uint8_t* __restrict Dest, int32_t Pixels,
                 int64_t Column, int64_t Increment, int32_t RuntimeBytes) {
  // With a fixed ByteCount the memcpy length is a compile-time constant, which compilers can turn
  // into plain loads and stores. ByteCount 0 falls back to RuntimeBytes.
  const int64_t B = ByteCount > 0 ? ByteCount : RuntimeBytes;
  // For 3-byte pixels in pass 1 (column 4, increment 8) reading starts at byte 12 and steps 24
  // bytes, while Dest advances by 3, so the pass row is tightly packed.
  const uint8_t* Src = Image + Column * B;
  const int64_t Stride = Increment * B;
  for (int32_t K = 0; K < Pixels; ++K, Src += Stride, Dest += B)
    std::memcpy(Dest, Src, static_cast<size_t>(B));
}

// The inverse of GatherBytes: Source is packed and Image is strided. Only the pass's own columns
// are written, so pixels placed by other passes stay intact.
template <int ByteCount>
void ScatterBytes(const uint8_t* __restrict Source, uint8_t* __restrict Image, int32_t Pixels,
                  int64_t Column, int64_t Increment, int32_t RuntimeBytes) {
  const int64_t B = ByteCount > 0 ? ByteCount : RuntimeBytes;
  uint8_t* Dst = Image + Column * B;
  const int64_t Stride = Increment * B;
  for (int32_t K = 0; K < Pixels; ++K, Dst += Stride, Source += B)
    std::memcpy(Dst, Source, static_cast<size_t>(B));
}

using TByteMover = void (*)(const uint8_t*, uint8_t*, int32_t, int64_t, int64_t, int32_t);

// Pick(std::integral_constant<int, N>) for the pixel size: N is the size for 1, 2, 3, 4, 6
// and 8 bytes, 0 (the size taken at run time) for any other.
template <class TPick> TByteMover MoverFor(int32_t Bytes, TPick Pick) {
  // Turns the run-time size into a type, so the choice is made once per image and not once per row
  // or pixel.
  switch (Bytes) {
  case 1:
    return Pick(std::integral_constant<int, 1>{});
  case 2:
    return Pick(std::integral_constant<int, 2>{});
  case 3:
    return Pick(std::integral_constant<int, 3>{});
  case 4:
    return Pick(std::integral_constant<int, 4>{});
  case 6:
    return Pick(std::integral_constant<int, 6>{});
  case 8:
    return Pick(std::integral_constant<int, 8>{});
  default:
    return Pick(std::integral_constant<int, 0>{});
  }
}

TByteMover GatherFor(int32_t Bytes) {
  // N carries its value in its type, so decltype(N)::value can serve as a template argument even
  // though N is a function parameter.
  return MoverFor(Bytes, [](auto N) -> TByteMover { return &GatherBytes<decltype(N)::value>; });
}

TByteMover ScatterFor(int32_t Bytes) {
  return MoverFor(Bytes, [](auto N) -> TByteMover { return &ScatterBytes<decltype(N)::value>; });
}

inline unsigned ReadBit(const uint8_t* Row, int64_t Bit) {
  // Bit 0 is the most significant bit of byte 0. Bit 10 lies in byte 1 (10 >> 3) and is shifted
  // down by 7 - 2 = 5.
  return (Row[Bit >> 3] >> (7 - (Bit & 7))) & 1u;
}

inline void WriteBit(uint8_t* Row, int64_t Bit, unsigned Value) {
  const unsigned Mask = 0x80u >> (Bit & 7);
  // Sets or clears just the one bit, so the other pixels in the byte keep their values.
  Row[Bit >> 3] = static_cast<uint8_t>(Value ? (Row[Bit >> 3] | Mask) : (Row[Bit >> 3] & ~Mask));
}

// Pixels of 1, 2 or 4 bits never straddle a byte; other odd sizes move bit by bit.
void GatherBits(const uint8_t* Image, uint8_t* Dest, int32_t PassBytes, int32_t Pixels,
                int64_t Column, int64_t Increment, int64_t Bits) {
  // The row buffers are reused and the loop below only ORs bits in, so bits left from an earlier
  // row would otherwise mix with the new pixels.
  std::memset(Dest, 0, static_cast<size_t>(PassBytes)); // padding bits are 0
  if (Bits == 1 || Bits == 2 || Bits == 4) {
    const unsigned Mask = (1u << Bits) - 1;
    for (int32_t K = 0; K < Pixels; ++K) {
      // Example with 2-bit pixels in pass 1: K = 1 is column 4 + 8 = 12, so SrcBit is 24 and the
      // pixel is the top two bits of byte 3 (shift 6). DstBit is 2, so it lands in byte 0 with
      // shift 4.
      const int64_t SrcBit = (Column + K * Increment) * Bits;
      const int64_t DstBit = static_cast<int64_t>(K) * Bits;
      const unsigned V = (Image[SrcBit >> 3] >> (8 - Bits - (SrcBit & 7))) & Mask;
      Dest[DstBit >> 3] =
          static_cast<uint8_t>(Dest[DstBit >> 3] | (V << (8 - Bits - (DstBit & 7))));
    }
    return;
  }
  // A 3-bit pixel can cross a byte boundary: K = 2 fills bits 6 to 8 of the pass row, so one shift
  // and mask cannot move it.
  for (int32_t K = 0; K < Pixels; ++K) {
    const int64_t SrcBit = (Column + K * Increment) * Bits;
    const int64_t DstBit = static_cast<int64_t>(K) * Bits;
    for (int64_t B = 0; B < Bits; ++B)
      WriteBit(Dest, DstBit + B, ReadBit(Image, SrcBit + B));
  }
}

void ScatterBits(const uint8_t* Source, uint8_t* Image, int32_t Pixels, int64_t Column,
                 int64_t Increment, int64_t Bits) {
  if (Bits == 1 || Bits == 2 || Bits == 4) {
    const unsigned Mask = (1u << Bits) - 1;
    for (int32_t K = 0; K < Pixels; ++K) {
      const int64_t SrcBit = static_cast<int64_t>(K) * Bits;
      const int64_t DstBit = (Column + K * Increment) * Bits;
      const unsigned V = (Source[SrcBit >> 3] >> (8 - Bits - (SrcBit & 7))) & Mask;
      const unsigned Shift = static_cast<unsigned>(8 - Bits - (DstBit & 7));
      uint8_t& Target = Image[DstBit >> 3];
      // Clears the pixel's own bits before the OR, because neighbours in the same byte may already
      // come from another pass. For a 4-bit pixel in column 5, DstBit is 20 and Shift is 0, so
      // only the low half of byte 2 changes.
      Target = static_cast<uint8_t>((Target & ~(Mask << Shift)) | (V << Shift));
    }
    return;
  }
  for (int32_t K = 0; K < Pixels; ++K) {
    const int64_t SrcBit = static_cast<int64_t>(K) * Bits;
    const int64_t DstBit = (Column + K * Increment) * Bits;
    for (int64_t B = 0; B < Bits; ++B)
      WriteBit(Image, DstBit + B, ReadBit(Source, SrcBit + B));
  }
}

// The raw image of a transcoder: BytesPerRow × Height bytes, zero-filled.
class TImageBuffer {
public:
  TImageBuffer(int64_t RowBytes, int64_t Height) {
    const int64_t Size = RowBytes * Height; // both below 2^31, so no overflow
    if (Size > MaxTranscoderImageSize ||
        static_cast<uint64_t>(Size) > std::numeric_limits<size_t>::max())
      RaiseTooLarge();
    // Within the limits the size is sound: memory that cannot be had is no fault of the file.
    try {
      FData = std::make_unique<uint8_t[]>(static_cast<size_t>(Size));
    } catch (const std::bad_alloc&) {
      throw EPngError("Out of memory while allocating the raw image (" + std::to_string(RowBytes) +
                      " x " + std::to_string(Height) + " bytes)");
    }
  }
  uint8_t* Row(int64_t RowBytes, int64_t Y) { return FData.get() + RowBytes * Y; }

private:
  std::unique_ptr<uint8_t[]> FData;
};

// Every pass of Header, checked against the row buffers of BytesPerRow + 1 bytes and against
// the pixel layout; a bit depth that does not belong to the colour type can make a pass row
// longer than an image row or too short for its pixels.
void PassesOf(const TChunkPngImageHeader& Header, int64_t RowBytes, bool CheckPixels,
              TAdam7PassGeometry (&Passes)[7]) {
  // CheckPixels is for the transcoders, which move pixels by this layout. The decoder passes false
  // because it leaves pixel conversion to TransferRowToBitmap.
  const TPixelLayout Layout = PixelLayoutOf(Header);
  const int64_t Width = std::max<int32_t>(Header.GetWidth(), 0);
  // Rounds up to whole bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2 bytes. This keeps the last
  // pixel of a row inside its row in the image buffer.
  if (CheckPixels && (Width * Layout.Bits + 7) / 8 > RowBytes)
    throw EPngError("Unsupported Format");
  for (int32_t P = 0; P < Adam7PassCount; ++P) {
    Passes[P] = Adam7PassGeometryOf(Header, P);
    const TAdam7PassGeometry& G = Passes[P];
    if (G.IsEmpty())
      continue;
    // The transcoders clear and fill BytesPerRow + 1 bytes of a row buffer for each pass, so a
    // longer pass row would run past its end.
    if (G.BytesPerRow > RowBytes)
      throw EPngError("Unsupported Format");
    // Multi-channel row sizes are rounded down. One true colour pixel at depth 1 needs 3 bits but
    // gets 3 / 8 = 0 bytes, and is rejected here.
    if (CheckPixels && static_cast<int64_t>(G.BytesPerRow) * 8 < G.PixelsPerRow * Layout.Bits)
      throw EPngError("Unsupported Format");
  }
}

// Walks the rows of every non-empty pass in file order, the two row buffers taking turns:
// I is the buffer the next row goes to, before and after. Each pass first gets
// StartPass(Pass, Geometry), then the buffer its first row is unfiltered against is cleared
// (its filter byte and pass-row bytes), then each pass row gets
// Visit(Pass, Geometry, Y, Row, AboveRow), Y being its image row.
template <class TStartPass, class TVisit>
void ForEachPassRow(const TAdam7PassGeometry (&Passes)[7], std::vector<uint8_t> (&Buffers)[2],
                    int32_t& I, TStartPass&& StartPass, TVisit&& Visit) {
  for (int32_t P = 0; P < Adam7PassCount; ++P) {
    const TAdam7PassGeometry& G = Passes[P];
    if (G.IsEmpty())
      continue;
    StartPass(P, G);
    std::fill_n(Buffers[1 - I].begin(), G.BytesPerRow + 1, 0);
    for (int32_t R = 0; R < G.RowCount; ++R) {
      Visit(P, G, TAdam7PassGeometry::ImageRow(P, R), Buffers[I].data(), Buffers[1 - I].data());
      I = 1 - I;
    }
  }
}

void NoPassStart(int32_t, const TAdam7PassGeometry&) {}

// What both transcoders take from the header: the row size N (raising what BytesPerRow
// raises), the height, the filter distance, the passes (refusing a depth that does not belong
// to the colour type) and the pixel layout.
struct TTranscoding {
  explicit TTranscoding(const TChunkPngImageHeader& Header)
      : N(Header.BytesPerRow()), Height(std::max<int32_t>(Header.GetHeight(), 0)),
        PixelSize(Header.PixelByteSize()), Layout(PixelLayoutOf(Header)) {
    PassesOf(Header, N, true, Passes);
  }
  int32_t N;
  int32_t Height;
  int32_t PixelSize;
  TPixelLayout Layout;
  TAdam7PassGeometry Passes[7];
};

// Writes a transcoder's output rows: through the adaptive filter choice when the header
// records adaptive methods (never for a palette image), else with filter type None.
class TOutputRowWriter {
public:
  // Rows are at most MaxBytes long.
  TOutputRowWriter(TCustomPngCoder& Coder, TStream& Stream, const TChunkPngImageHeader& Header,
                   int32_t MaxBytes)
      : FCoder(Coder), FStream(Stream), FAdaptive(Header.GetColorType() != ctIndexedColor &&
                                                  !Header.GetAdaptiveFilterMethods().Empty()) {
    // Only the adaptive path needs separate output and scratch rows, each with one extra byte for
    // the filter type.
    if (FAdaptive) {
      FOutput.resize(static_cast<size_t>(MaxBytes) + 1);
      FScratch.resize(static_cast<size_t>(MaxBytes) + 1);
    }
  }

  // Row holds the raw bytes at 1..Bytes (byte 0 is overwritten), AboveRow the previous row.
  void Write(uint8_t* Row, const uint8_t* AboveRow, int32_t Bytes, int32_t PixelSize) {
    if (FAdaptive) {
      // The filtered row goes out from FOutput, not from Row, because the callers pass Row as
      // AboveRow for the next row and filters work on the raw bytes above.
      FCoder.SelectRowFilter(Row, AboveRow, FOutput.data(), FScratch.data(), Bytes, PixelSize);
      FStream.WriteBuffer(FOutput.data(), static_cast<int64_t>(Bytes) + 1);
    } else {
      // Filter type None leaves the bytes as they are, so the row buffer can be written directly,
      // behind its filter byte.
      Row[0] = pftNone;
      FStream.WriteBuffer(Row, static_cast<int64_t>(Bytes) + 1);
    }
  }

private:
  // Coder and stream are held by reference and must outlive the writer.
  TCustomPngCoder& FCoder;
  TStream& FStream;
  const bool FAdaptive;
  std::vector<uint8_t> FOutput, FScratch;
};

} // namespace

// --- Pass geometry ---------------------------------------------------------------------------

TAdam7PassGeometry Adam7PassGeometryOf(int32_t Width, int32_t Height, uint8_t ColorType,
                                       uint8_t BitDepth, int32_t Pass) {
  TAdam7PassGeometry G;
  const TPixelGeometry Pixel(ColorType, BitDepth);
  if (Pass < 0 || Pass >= Adam7PassCount || !Pixel.KnownColorType())
    return G;
  const int64_t PW = Adam7PassColumns(std::max<int32_t>(Width, 0), Pass);
  const int64_t Rows = Adam7PassRows(std::max<int32_t>(Height, 0), Pass);
  // A depth a program set that the colour type does not allow rounds a pass row of several
  // channels down, as the header's BytesPerRow counts it short; the transcoders and decoders
  // refuse such a header.
  const int64_t PB = Pixel.Channels() > 1 && !Pixel.DepthAllowed()
                         ? PW * Pixel.BitsPerPixel() / 8
                         : Pixel.RowBytes(static_cast<uint32_t>(PW));
  // A pass row and its filter byte must fit a signed 32-bit count.
  if (PB >= std::numeric_limits<int32_t>::max())
    RaiseTooLarge();
  G.PixelsPerRow = static_cast<int32_t>(PW);
  G.BytesPerRow = static_cast<int32_t>(PB);
  G.RowCount = static_cast<int32_t>(Rows);
  return G;
}

TAdam7PassGeometry Adam7PassGeometryOf(const TChunkPngImageHeader& Header, int32_t Pass) {
  return Adam7PassGeometryOf(Header.GetWidth(), Header.GetHeight(), Header.GetColorType(),
                             Header.GetBitDepth(), Pass);
}

int64_t Adam7ImageDataSize(const TChunkPngImageHeader& Header) {
  // An 8 × 8 grayscale image at depth 8 has 15 pass rows, so the total is 64 pixel bytes + 15
  // filter bytes = 79, against 72 without interlacing.
  int64_t Total = 0;
  for (int32_t P = 0; P < Adam7PassCount; ++P) {
    const TAdam7PassGeometry G = Adam7PassGeometryOf(Header, P);
    if (!G.IsEmpty())
      Total += (static_cast<int64_t>(G.BytesPerRow) + 1) * G.RowCount;
  }
  return Total;
}

// --- TCustomPngAdam7Decoder ------------------------------------------------------------------

TCustomPngAdam7Decoder::TCustomPngAdam7Decoder(TStream& Stream, TChunkPngImageHeader* Header,
                                               TChunkPngGamma* Gamma, TChunkPngPalette* Palette)
    : TCustomPngDecoder(Stream, Header, Gamma, Palette) {
  AllocateRowBuffers(ReadBufferSize(FHeader->BytesPerRow()));
}

void TCustomPngAdam7Decoder::DecodeToScanline(TPersistent* Bitmap,
                                              const TScanLineCallback& ScanLineCallback) {
  const int32_t PixelSize = FHeader->PixelByteSize();
  TAdam7PassGeometry Passes[7];
  PassesOf(*FHeader, FHeader->BytesPerRow(), false, Passes);

  int32_t I = 0;
  TAvailableAdaptiveFilterMethods Used;
  ForEachPassRow(
      Passes, FRowBuffer, I,
      [&](int32_t, const TAdam7PassGeometry& G) {
        // Buffers shorter than this pass's rows mean the stream cannot hold its first row.
        if (FRowBuffer[0].size() < static_cast<size_t>(G.BytesPerRow) + 1)
          throw EPngError("Data not complete");
      },
      [&](int32_t P, const TAdam7PassGeometry& G, int32_t Y, uint8_t* Row, uint8_t* Above) {
        ReadRow(Row, static_cast<int64_t>(G.BytesPerRow) + 1);
        ReverseRowFilter(Row[0], Row, Above, G.BytesPerRow, PixelSize);
        RecordFilterType(Used, Row[0]);
        TColor32* Destination = ScanLineCallback ? ScanLineCallback(Bitmap, Y) : nullptr;
        if (Destination)
          TransferRowToBitmap(P, Row + 1, Destination);
      });
  FHeader->SetAdaptiveFilterMethods(Used);
}

std::vector<int64_t> TCustomPngAdam7Decoder::PlannedReads(const TChunkPngImageHeader& Header) {
  TAdam7PassGeometry Passes[7];
  try {
    PassesOf(Header, Header.BytesPerRow(), false, Passes);
  } catch (const EPngError&) {
    return {};
  }
  std::vector<int64_t> Reads;
  for (const TAdam7PassGeometry& G : Passes)
    if (!G.IsEmpty())
      Reads.insert(Reads.end(), static_cast<size_t>(G.RowCount), int64_t(G.BytesPerRow) + 1);
  return Reads;
}

// --- TPngNonInterlacedToAdam7Transcoder ------------------------------------------------------

void TPngNonInterlacedToAdam7Transcoder::ConvertInterlacing() {
  const TTranscoding T(*FHeader);
  const int32_t N = T.N, Height = T.Height, PixelSize = T.PixelSize;
  const auto& Passes = T.Passes;
  const TPixelLayout& Layout = T.Layout;

  // The image buffer is never larger than the source data already at hand.
  if (FStream.Remaining() < (static_cast<int64_t>(N) + 1) * Height)
    throw EPngError("Data not complete");
  TImageBuffer Image(N, Height);

  std::fill(FRowBuffer[1].begin(), FRowBuffer[1].end(), 0);
  int32_t I = 0;
  for (int32_t Y = 0; Y < Height; ++Y) {
    uint8_t* Row = FRowBuffer[I].data();
    ReadRow(Row, static_cast<int64_t>(N) + 1);
    ReverseRowFilter(Row[0], Row, FRowBuffer[1 - I].data(), N, PixelSize);
    if (N > 0)
      std::memcpy(Image.Row(N, Y), Row + 1, static_cast<size_t>(N));
    I = 1 - I;
  }

  FStream.SetPosition(0);
  TOutputRowWriter Writer(*this, FStream, *FHeader, N);
  const TByteMover Gather = GatherFor(Layout.Bytes);
  ForEachPassRow(
      Passes, FRowBuffer, I, NoPassStart,
      [&](int32_t P, const TAdam7PassGeometry& G, int32_t Y, uint8_t* Row, uint8_t* Above) {
        if (Layout.Bytes > 0)
          Gather(Image.Row(N, Y), Row + 1, G.PixelsPerRow, Adam7ColumnStart[P],
                 Adam7ColumnIncrement[P], Layout.Bytes);
        else
          GatherBits(Image.Row(N, Y), Row + 1, G.BytesPerRow, G.PixelsPerRow, Adam7ColumnStart[P],
                     Adam7ColumnIncrement[P], Layout.Bits);
        Writer.Write(Row, Above, G.BytesPerRow, PixelSize);
      });
  FStream.SetSize(FStream.GetPosition());
}

// --- TPngAdam7ToNonInterlacedTranscoder ------------------------------------------------------

void TPngAdam7ToNonInterlacedTranscoder::ConvertInterlacing() {
  const TTranscoding T(*FHeader);
  const int32_t N = T.N, Height = T.Height, PixelSize = T.PixelSize;
  const auto& Passes = T.Passes;
  const TPixelLayout& Layout = T.Layout;

  if (FStream.Remaining() < Adam7ImageDataSize(*FHeader))
    throw EPngError("Data not complete");
  TImageBuffer Image(N, Height);

  int32_t I = 0;
  const TByteMover Scatter = ScatterFor(Layout.Bytes);
  ForEachPassRow(
      Passes, FRowBuffer, I, NoPassStart,
      [&](int32_t P, const TAdam7PassGeometry& G, int32_t Y, uint8_t* Row, uint8_t* Above) {
        ReadRow(Row, static_cast<int64_t>(G.BytesPerRow) + 1);
        ReverseRowFilter(Row[0], Row, Above, G.BytesPerRow, PixelSize);
        if (Layout.Bytes > 0)
          Scatter(Row + 1, Image.Row(N, Y), G.PixelsPerRow, Adam7ColumnStart[P],
                  Adam7ColumnIncrement[P], Layout.Bytes);
        else
          ScatterBits(Row + 1, Image.Row(N, Y), G.PixelsPerRow, Adam7ColumnStart[P],
                      Adam7ColumnIncrement[P], Layout.Bits);
      });

  FStream.SetPosition(0);
  std::fill(FRowBuffer[1 - I].begin(), FRowBuffer[1 - I].end(), 0);
  TOutputRowWriter Writer(*this, FStream, *FHeader, N);
  for (int32_t Y = 0; Y < Height; ++Y) {
    uint8_t* Row = FRowBuffer[I].data();
    if (N > 0)
      std::memcpy(Row + 1, Image.Row(N, Y), static_cast<size_t>(N));
    Writer.Write(Row, FRowBuffer[1 - I].data(), N, PixelSize);
    I = 1 - I;
  }
  FStream.SetSize(FStream.GetPosition());
}

// --- The transcoder table --------------------------------------------------------------------

namespace {
// The table has static storage, so the span and the class pointers handed out below stay valid
// without the caller owning them.
const TPngTranscoderTableEntry TranscoderTable[] = {
    {imNone, imAdam7,
     CoderClassOf<TPngNonInterlacedToAdam7Transcoder, TCustomPngTranscoder>(
         "TPngNonInterlacedToAdam7Transcoder")},
    {imAdam7, imNone,
     CoderClassOf<TPngAdam7ToNonInterlacedTranscoder, TCustomPngTranscoder>(
         "TPngAdam7ToNonInterlacedTranscoder")},
};
} // namespace

std::span<const TPngTranscoderTableEntry> PngTranscoderTable() {
  return TranscoderTable;
}

const TPngTranscoderClass* FindPngTranscoderClass(uint8_t SourceMethod) {
  // The source method alone identifies the entry, since each one appears once. The class found
  // writes the opposite layout.
  for (const auto& Entry : TranscoderTable)
    if (Entry.SourceMethod == SourceMethod)
      return &Entry.TranscoderClass;
  return nullptr;
}
