/*
 * Makes PNG files out of raw packed rows and turns PNG files back into plain pixel vectors that
 * tests can compare. On the way in, an image becomes scanlines, in row order or in Adam7 passes,
 * and these are wrapped in chunks. On the way out, a file is loaded into a document, the document
 * is assigned to a bitmap and the bitmap's pixels are copied. The gamma and drawing helpers expect
 * a document that has already been loaded.
 */
#include "DecoderFixtures.h"

#include "platform/Exceptions.h"
#include "png/Adam7.h"
#include "png/PixelGeometry.h"
#include "png32/Decoders.h"

#include <cstring>

int TRawImage::BitsPerPixel() const {
  return TPixelGeometry(ColorType, BitDepth).BitsPerPixel();
}

// Rounds up to whole bytes, as PNG rows start on a byte boundary: 10 pixels of 1 bit take (10 + 7)
// / 8 = 2 bytes.
size_t TRawImage::RowBytes() const {
  return (size_t(Width) * BitsPerPixel() + 7) / 8;
}

// The leftmost pixel sits in the high bits. For 2-bit pixels and byte 0x1B, X = 1 starts at bit 2,
// so the shift is 8 - 2 - 2 = 4 and the result is 1.
unsigned TRawImage::SubBytePixel(uint32_t X, uint32_t Y) const {
  const int Bits = BitsPerPixel();
  if (Bits >= 8)
    return 0;
  const size_t Bit = size_t(X) * Bits;
  const uint8_t Byte = Rows[Y * RowBytes() + Bit / 8];
  return (Byte >> (8 - Bits - Bit % 8)) & ((1u << Bits) - 1);
}

Bytes NonInterlacedScanlines(const TRawImage& Image) {
  Bytes Out;
  const size_t N = Image.RowBytes();
  for (uint32_t Y = 0; Y < Image.Height; ++Y) {
    Out.push_back(0);
    Out.insert(Out.end(), Image.Rows.begin() + Y * N, Image.Rows.begin() + (Y + 1) * N);
  }
  return Out;
}

Bytes Adam7Scanlines(const TRawImage& Image) {
  Bytes Out;
  const int Bits = Image.BitsPerPixel();
  const size_t N = Image.RowBytes();
  for (int Pass = 0; Pass < 7; ++Pass) {
    for (uint32_t Y = Adam7RowStart[Pass]; Y < Image.Height; Y += Adam7RowIncrement[Pass]) {
      Bytes Row;
      // K counts the pixels taken into this pass row, which are packed side by side however far
      // apart their columns are in the image.
      size_t K = 0;
      for (uint32_t X = Adam7ColumnStart[Pass]; X < Image.Width;
           X += Adam7ColumnIncrement[Pass], ++K) {
        if (Bits < 8) {
          const size_t Bit = K * Bits;
          if (Bit / 8 >= Row.size())
            Row.push_back(0);
          Row[Bit / 8] |= static_cast<uint8_t>(Image.SubBytePixel(X, Y) << (8 - Bits - Bit % 8));
        } else {
          const uint8_t* P = &Image.Rows[Y * N + X * (Bits / 8)];
          Row.insert(Row.end(), P, P + Bits / 8);
        }
      }
      // Without this test, a one-pixel-wide image would get stray filter bytes for the second
      // pass, which starts at column 4. The columns are the same for each row of a pass, so the
      // whole pass can end here.
      if (K == 0)
        break; // the pass holds no column of this image
      Out.push_back(0);
      Out.insert(Out.end(), Row.begin(), Row.end());
    }
  }
  return Out;
}

Bytes PngFileOf(const TRawImage& Image, bool Interlaced, const TExtraChunks& Extra) {
  PngBuilder B;
  B.Ihdr(Image.Width, Image.Height, Image.BitDepth, Image.ColorType, Interlaced ? 1 : 0);
  for (const auto& [Name, Data] : Extra)
    B.Chunk(Name, Data);
  B.ImageData(Interlaced ? Adam7Scanlines(Image) : NonInterlacedScanlines(Image));
  B.Iend();
  return B.Data();
}

void LoadDocument(TPortableNetworkGraphic32& Document, const Bytes& File) {
  auto Stream = StreamOf(File);
  Document.LoadFromStream(*Stream);
}

std::vector<std::pair<std::string, Bytes>> LoadablePngSuiteFiles() {
  std::vector<std::pair<std::string, Bytes>> Files;
  for (const std::string& Path : PngSuiteFiles()) {
    Bytes File = ReadFileBytes(Path);
    TPortableNetworkGraphic32 Probe;
    // Loading alone decides; a file that loads but fails later, when its pixels are decoded, stays
    // in the list.
    try {
      LoadDocument(Probe, File);
    } catch (const Exception&) {
      continue; // refused while loading
    }
    Files.emplace_back(Path, std::move(File));
  }
  return Files;
}

void DecodeFile(const Bytes& File, TBitmap32& Bitmap) {
  TPortableNetworkGraphic32 Document;
  LoadDocument(Document, File);
  Bitmap.Assign(Document);
}

std::vector<TColor32> PixelsOf(const TBitmap32& Bitmap) {
  const size_t Count = size_t(Bitmap.GetWidth()) * Bitmap.GetHeight();
  return Count ? std::vector<TColor32>(Bitmap.Bits(), Bitmap.Bits() + Count)
               : std::vector<TColor32>();
}

void ApplyGammaOf(TPortableNetworkGraphic32& Document, std::vector<uint32_t>& Pixels) {
  if (!Document.GammaChunk())
    return;
  // A local 8-bit grey header is used whatever the document's own format, since such a decoder has
  // one table entry per byte level. The stream stays empty because only the table is read.
  TChunkPngImageHeader Header;
  Header.SetColorType(ctGrayscale);
  Header.SetBitDepth(8);
  TMemoryStream Stream;
  const auto Decoder = FindPngDecoderClass(imNone, ctGrayscale, 8)
                           ->Create(Stream, &Header, Document.GammaChunk(), nullptr);
  const auto Table = Decoder->GetMappingTable();
  for (auto& P : Pixels)
    P = (P & 0xFF000000u) | uint32_t(Table[(P >> 16) & 0xFF]) << 16 |
        uint32_t(Table[(P >> 8) & 0xFF]) << 8 | Table[P & 0xFF];
}

TDrawOutcome DrawMarked(TPortableNetworkGraphic32& Document,
                        const std::function<void(TBitmap32&)>& Draw) {
  TDrawOutcome Result;
  TBitmap32 Bitmap;
  Bitmap.SetSize(Document.ImageHeader().GetWidth(), Document.ImageHeader().GetHeight());
  Bitmap.Clear(0x12345678);
  try {
    // Only PNG errors become part of the outcome; other exceptions pass through to the test.
    Draw(Bitmap);
  } catch (const EPngError& E) {
    Result.Error = E.Message();
  }
  Result.Pixels = PixelsOf(Bitmap);
  Result.FiltersUsed = Document.GetAdaptiveFilterMethods().ToByte();
  return Result;
}
