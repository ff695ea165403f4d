// Compares a PNG file written by pnglumora-info with the file it came from, through libpng (not
// PNG Lumora's own decoder), for bench/RoundTripCorpus.sh:
//   RoundTripCheck same IN OUT [none|adam7]
//     OUT was saved from IN with another interlace method or compression level: its image and
//     every animation frame decode to IN's pixels, its header is IN's (the interlace method the
//     one asked for), every ancillary chunk of IN is in OUT with the same bytes (compressed
//     texts by their fields and inflated text), and OUT's chunk order follows the PNG rules.
//   RoundTripCheck reencode IN PAM OUT
//     OUT was encoded from PAM, PNG Lumora's decoding of IN: OUT decodes to PAM's pixels. When
//     IN has no gAMA chunk (the decoder maps levels through gamma) the PAM is also compared
//     with libpng's decoding of IN (16-bit samples cut to their high byte, tRNS not applied,
//     as the decoder does).
//   RoundTripCheck pixels A B
//     A and B decode to the same pixels, each expanded to 16-bit RGBA (palettes and tRNS
//     resolved, 8-bit samples widened by repeating their byte): the optimizer bench's check of
//     every tool's output (scripts/bench-optimize), whatever format the tool chose.
//   RoundTripCheck depth FILE
//     prints 16 when some sample of FILE needs 16 bits (a low byte other than its high byte),
//     else 8.
// Prints one line per problem found ("pixels: ...", "chunk: ...", "order: ...", "frames: ...")
// and exits 1 when there is one, 2 when a file cannot be read.
// Build: g++ -O2 -std=c++20 bench/RoundTripCheck.cpp -lpng -lz -o RoundTripCheck
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<std::string> Problems;

void Problem(const std::string& Text) {
  if (Problems.size() < 20)
    Problems.push_back(Text);
}

std::optional<Bytes> ReadFile(const std::string& Name) {
  std::ifstream File(Name, std::ios::binary);
  if (!File)
    return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(File), {});
}

uint32_t Be32(const uint8_t* P) {
  return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3];
}

void PutBe32(Bytes& Out, uint32_t V) {
  for (int Shift = 24; Shift >= 0; Shift -= 8)
    Out.push_back(uint8_t(V >> Shift));
}

struct TChunk {
  std::string Name;
  Bytes Data;
};

// The chunks up to IEND (or up to where the file stops making sense).
std::vector<TChunk> Chunks(const Bytes& File) {
  std::vector<TChunk> Result;
  size_t Pos = 8;
  while (Pos + 12 <= File.size()) {
    const uint32_t Length = Be32(&File[Pos]);
    if (Length > File.size() - Pos - 12)
      break;
    TChunk Chunk{std::string(reinterpret_cast<const char*>(&File[Pos + 4]), 4),
                 Bytes(File.begin() + long(Pos) + 8, File.begin() + long(Pos + 8 + Length))};
    Pos += 12 + Length;
    const bool End = Chunk.Name == "IEND";
    Result.push_back(std::move(Chunk));
    if (End)
      break;
  }
  return Result;
}

bool Ancillary(const std::string& Name) {
  return (Name[0] & 0x20) != 0;
}

std::optional<Bytes> Inflate(const uint8_t* Data, size_t Size) {
  z_stream Z{};
  if (inflateInit(&Z) != Z_OK)
    return std::nullopt;
  Bytes Out;
  uint8_t Buffer[65536];
  Z.next_in = Data;
  Z.avail_in = static_cast<uInt>(Size);
  int Status = Z_OK;
  while (Status == Z_OK) {
    Z.next_out = Buffer;
    Z.avail_out = sizeof Buffer;
    Status = inflate(&Z, Z_NO_FLUSH);
    Out.insert(Out.end(), Buffer, Buffer + (sizeof Buffer - Z.avail_out));
    if (Out.size() > (size_t(256) << 20))
      Status = Z_MEM_ERROR;
  }
  inflateEnd(&Z);
  if (Status != Z_STREAM_END)
    return std::nullopt;
  return Out;
}

// A chunk as compared: its bytes, or for a compressed text its fields with the text inflated.
std::string Comparable(const TChunk& Chunk) {
  std::string Raw = Chunk.Name + std::string(Chunk.Data.begin(), Chunk.Data.end());
  const Bytes& D = Chunk.Data;
  auto Zero = [&](size_t From) {
    return size_t(std::find(D.begin() + long(std::min(From, D.size())), D.end(), 0) - D.begin());
  };
  if (Chunk.Name == "zTXt") {
    const size_t K = Zero(0);
    if (K + 2 > D.size())
      return Raw;
    const auto Text = Inflate(D.data() + K + 2, D.size() - K - 2);
    if (!Text)
      return Raw;
    return "zTXt" + std::string(D.begin(), D.begin() + long(K + 2)) +
           std::string(Text->begin(), Text->end());
  }
  if (Chunk.Name == "iTXt") {
    const size_t K = Zero(0);
    if (K + 3 > D.size())
      return Raw;
    const uint8_t Flag = D[K + 1], Method = D[K + 2];
    const size_t L = Zero(K + 3);
    const size_t T = Zero(L + 1);
    if (T >= D.size())
      return Raw;
    std::string Head(D.begin(), D.begin() + long(K + 1));
    Head += std::string(D.begin() + long(K + 3), D.begin() + long(T + 1));
    if (Flag == 0)
      return "iTXt" + Head + std::string(D.begin() + long(T + 1), D.end());
    const auto Text = Inflate(D.data() + T + 1, D.size() - T - 1);
    if (!Text || Method != 0)
      return Raw;
    return "iTXt" + Head + std::string(Text->begin(), Text->end());
  }
  return Raw;
}

// --- Decoding through libpng ----------------------------------------------------------------

struct TImage {
  uint32_t Width = 0, Height = 0;
  int Channels = 4, BitDepth = 16;
  Bytes Pixels; // Channels samples of BitDepth bits per pixel, rows top to bottom
};

struct TReader {
  const Bytes* File;
  size_t Pos;
};

void ReadCallback(png_structp Png, png_bytep Out, png_size_t Count) {
  auto* Reader = static_cast<TReader*>(png_get_io_ptr(Png));
  if (Count > Reader->File->size() - Reader->Pos)
    png_error(Png, "read past the end");
  std::memcpy(Out, Reader->File->data() + Reader->Pos, Count);
  Reader->Pos += Count;
}

std::string LastError;

void ErrorCallback(png_structp Png, png_const_charp Message) {
  LastError = Message;
  png_longjmp(Png, 1);
}

void WarningCallback(png_structp, png_const_charp) {}

// How a decoding is normalised: every pixel as 16-bit RGBA (exact), as 8-bit RGBA (a file
// written from a 32-bit bitmap), or as PNG Lumora's decoder sees it (8-bit RGBA, 16-bit
// samples cut to their high byte, tRNS not applied).
enum class TForm { Rgba16, Rgba8, LumoraLike };

std::optional<TImage> Decode(const Bytes& File, TForm Form) {
  png_structp Png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorCallback, WarningCallback);
  png_infop Info = png_create_info_struct(Png);
  TReader Reader{&File, 0};
  TImage Image;
  std::vector<png_bytep> Rows;
  if (setjmp(png_jmpbuf(Png))) {
    png_destroy_read_struct(&Png, &Info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(Png, &Reader, ReadCallback);
  png_set_crc_action(Png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_user_limits(Png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(Png, 0);
  png_read_info(Png, Info);
  const int ColorType = png_get_color_type(Png, Info);
  const int Depth = png_get_bit_depth(Png, Info);
  if (Form == TForm::Rgba16) {
    png_set_expand(Png);
    png_set_expand_16(Png);
  } else if (Form == TForm::Rgba8) {
    png_set_expand(Png);
    png_set_strip_16(Png);
  } else {
    if (ColorType == PNG_COLOR_TYPE_PALETTE)
      png_set_palette_to_rgb(Png);
    if (ColorType == PNG_COLOR_TYPE_GRAY && Depth < 8)
      png_set_expand_gray_1_2_4_to_8(Png);
    png_set_strip_16(Png);
  }
  png_set_gray_to_rgb(Png);
  png_set_add_alpha(Png, 0xffff, PNG_FILLER_AFTER);
  png_set_interlace_handling(Png);
  png_read_update_info(Png, Info);
  Image.Width = png_get_image_width(Png, Info);
  Image.Height = png_get_image_height(Png, Info);
  Image.BitDepth = png_get_bit_depth(Png, Info);
  Image.Channels = png_get_channels(Png, Info);
  const size_t RowBytes = png_get_rowbytes(Png, Info);
  if (uint64_t(RowBytes) * Image.Height > (uint64_t(1) << 31)) {
    LastError = "image too large for the check";
    png_destroy_read_struct(&Png, &Info, nullptr);
    return std::nullopt;
  }
  Image.Pixels.resize(RowBytes * Image.Height);
  for (uint32_t Y = 0; Y < Image.Height; ++Y)
    Rows.push_back(Image.Pixels.data() + RowBytes * Y);
  png_read_image(Png, Rows.data());
  png_destroy_read_struct(&Png, &Info, nullptr);
  // PNG Lumora's decoder leaves tRNS out (libpng applies it to a palette on expansion).
  if (Form == TForm::LumoraLike && !(ColorType & PNG_COLOR_MASK_ALPHA))
    for (size_t I = 3; I < Image.Pixels.size(); I += 4)
      Image.Pixels[I] = 255;
  return Image;
}

// The first differing pixel, described; nothing when the images are equal.
std::optional<std::string> Difference(const TImage& A, const TImage& B) {
  if (A.Width != B.Width || A.Height != B.Height)
    return "size " + std::to_string(A.Width) + "x" + std::to_string(A.Height) + " against " +
           std::to_string(B.Width) + "x" + std::to_string(B.Height);
  if (A.Channels != B.Channels || A.BitDepth != B.BitDepth)
    return "pixel layouts differ";
  if (A.Pixels == B.Pixels)
    return std::nullopt;
  const size_t PixelBytes = size_t(A.Channels * A.BitDepth / 8);
  size_t Count = 0, First = SIZE_MAX;
  for (size_t I = 0; I < A.Pixels.size(); I += PixelBytes)
    if (std::memcmp(&A.Pixels[I], &B.Pixels[I], PixelBytes) != 0) {
      ++Count;
      First = std::min(First, I / PixelBytes);
    }
  return std::to_string(Count) + " pixels differ, the first at (" +
         std::to_string(First % A.Width) + ", " + std::to_string(First / A.Width) + ")";
}

// --- Animation frames ------------------------------------------------------------------------

struct TFrame {
  uint32_t Sequence;
  Bytes Control; // the fcTL payload
  Bytes Png;     // a still PNG of the frame, for libpng; empty for the IDAT image
};

Bytes Chunk(const std::string& Name, const Bytes& Data) {
  Bytes Out;
  Out.reserve(12 + Data.size()); // one allocation (and no false -Wstringop-overflow of GCC 12)
  PutBe32(Out, uint32_t(Data.size()));
  Out.insert(Out.end(), Name.begin(), Name.end());
  Out.insert(Out.end(), Data.begin(), Data.end());
  uint32_t Crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(Name.data()), 4));
  Crc = uint32_t(crc32(Crc, Data.data(), uInt(Data.size())));
  PutBe32(Out, Crc);
  return Out;
}

// The frames of an animated file: each fcTL with its image. A frame after the IDAT image is
// made into a still PNG of the frame's size with the file's palette and transparency, whose
// image data is the frame's fdAT data without the sequence numbers.
std::vector<TFrame> Frames(const std::vector<TChunk>& List) {
  std::vector<TFrame> Result;
  const TChunk* Header = nullptr;
  std::vector<const TChunk*> Keep;
  bool SeenData = false;
  for (const auto& C : List) {
    if (C.Name == "IHDR")
      Header = &C;
    else if (C.Name == "PLTE" || C.Name == "tRNS")
      Keep.push_back(&C);
  }
  if (!Header || Header->Data.size() != 13)
    return Result;
  Bytes Data;
  auto Finish = [&] {
    if (Result.empty() || Result.back().Control.size() < 26 || !Result.back().Png.empty() ||
        Data.empty())
      return;
    Bytes Ihdr = Header->Data;
    std::copy(Result.back().Control.begin() + 4, Result.back().Control.begin() + 12, Ihdr.begin());
    Bytes Png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const Bytes& Part : {Chunk("IHDR", Ihdr)})
      Png.insert(Png.end(), Part.begin(), Part.end());
    for (const TChunk* K : Keep) {
      const Bytes Part = Chunk(K->Name, K->Data);
      Png.insert(Png.end(), Part.begin(), Part.end());
    }
    for (const Bytes& Part : {Chunk("IDAT", Data), Chunk("IEND", {})})
      Png.insert(Png.end(), Part.begin(), Part.end());
    Result.back().Png = std::move(Png);
    Data.clear();
  };
  for (const auto& C : List) {
    if (C.Name == "IDAT")
      SeenData = true;
    if (C.Name == "fcTL") {
      Finish();
      Result.push_back({C.Data.size() >= 4 ? Be32(C.Data.data()) : 0, C.Data, {}});
      if (!SeenData)
        Result.back().Png = {0}; // the IDAT image: compared as the image
    } else if (C.Name == "fdAT" && C.Data.size() >= 4) {
      Data.insert(Data.end(), C.Data.begin() + 4, C.Data.end());
    }
  }
  Finish();
  return Result;
}

// The sequence numbers and kinds of the animation chunks, in file order.
std::vector<std::string> AnimationSequence(const std::vector<TChunk>& List) {
  std::vector<std::string> Result;
  for (const auto& C : List)
    if ((C.Name == "fcTL" || C.Name == "fdAT") && C.Data.size() >= 4)
      Result.push_back(C.Name + std::to_string(Be32(C.Data.data())));
  return Result;
}

void CompareFrames(const std::vector<TChunk>& In, const std::vector<TChunk>& Out) {
  if (AnimationSequence(In) != AnimationSequence(Out))
    Problem("frames: the fcTL/fdAT sequence differs");
  const auto A = Frames(In), B = Frames(Out);
  if (A.size() != B.size()) {
    Problem("frames: " + std::to_string(A.size()) + " frames against " + std::to_string(B.size()));
    return;
  }
  for (size_t I = 0; I < A.size(); ++I) {
    if (A[I].Control != B[I].Control)
      Problem("frames: fcTL of frame " + std::to_string(I) + " differs");
    if (A[I].Png.size() <= 1 && B[I].Png.size() <= 1)
      continue;
    const auto Ia = Decode(A[I].Png, TForm::Rgba16);
    if (!Ia)
      continue; // a frame libpng cannot decode in the input is not compared
    const auto Ib = Decode(B[I].Png, TForm::Rgba16);
    if (!Ib) {
      Problem("frames: frame " + std::to_string(I) +
              " of the output does not decode: " + LastError);
      continue;
    }
    if (const auto D = Difference(*Ia, *Ib))
      Problem("frames: frame " + std::to_string(I) + ": " + *D);
  }
}

// --- Chunks and their order ------------------------------------------------------------------

void CompareChunks(const std::vector<TChunk>& In, const std::vector<TChunk>& Out) {
  // Every ancillary chunk of the input is in the output, and the chunks of one kind keep
  // their order. fdAT is image data and is compared by its frames.
  std::map<std::string, std::vector<std::string>> Want, Have;
  for (const auto& C : In)
    if (Ancillary(C.Name) && C.Name != "fdAT")
      Want[C.Name].push_back(Comparable(C));
  for (const auto& C : Out)
    if (Ancillary(C.Name) && C.Name != "fdAT")
      Have[C.Name].push_back(Comparable(C));
  for (const auto& [Name, List] : Want) {
    const auto& Got = Have[Name];
    if (Got != List) {
      size_t Missing = 0;
      for (const auto& Item : List)
        if (std::find(Got.begin(), Got.end(), Item) == Got.end())
          ++Missing;
      Problem("chunk: " + Name + ": " + std::to_string(List.size()) + " in the input, " +
              std::to_string(Got.size()) + " in the output, " + std::to_string(Missing) +
              (Missing ? " missing or changed" : " missing (order changed)"));
    }
  }
  for (const auto& [Name, List] : Have)
    if (!Want.count(Name))
      Problem("chunk: " + Name + " added");

  // The order rules of the PNG standard for the chunks present.
  auto Index = [&](const std::vector<TChunk>& List, const std::string& Name, bool Last) {
    long Found = -1;
    for (size_t I = 0; I < List.size(); ++I)
      if (List[I].Name == Name) {
        Found = long(I);
        if (!Last)
          break;
      }
    return Found;
  };
  const long Palette = Index(Out, "PLTE", false), FirstData = Index(Out, "IDAT", false),
             LastData = Index(Out, "IDAT", true);
  static const std::set<std::string> BeforePalette = {"cHRM", "gAMA", "iCCP", "sBIT",
                                                      "sRGB", "cICP", "mDCv", "cLLi"};
  static const std::set<std::string> AfterPalette = {"tRNS", "bKGD", "hIST"};
  static const std::set<std::string> BeforeData = {"pHYs", "sPLT", "oFFs", "pCAL",
                                                   "sCAL", "acTL", "PLTE"};
  for (long I = 0; I < long(Out.size()); ++I) {
    const std::string& Name = Out[size_t(I)].Name;
    const bool Before =
        BeforePalette.count(Name) || AfterPalette.count(Name) || BeforeData.count(Name);
    if (Before && FirstData >= 0 && I > FirstData)
      Problem("order: " + Name + " after IDAT");
    if (BeforePalette.count(Name) && Palette >= 0 && I > Palette)
      Problem("order: " + Name + " after PLTE");
    if (AfterPalette.count(Name) && Palette >= 0 && I < Palette)
      Problem("order: " + Name + " before PLTE");
    if (Name != "IDAT" && FirstData >= 0 && I > FirstData && I < LastData)
      Problem("order: " + Name + " between IDAT chunks");
  }
  if (Out.empty() || Out.front().Name != "IHDR")
    Problem("order: IHDR is not first");
  if (Out.empty() || Out.back().Name != "IEND")
    Problem("order: IEND is not last");

  // A chunk the input has before its image data stays before it (its meaning may depend on
  // that); a frame's chunks after the image data stay after it.
  const long InFirstData = Index(In, "IDAT", false);
  std::map<std::string, std::pair<int, int>> InBefore, OutBefore; // before, after the data
  for (long I = 0; I < long(In.size()); ++I)
    if (Ancillary(In[size_t(I)].Name) && InFirstData >= 0)
      (I < InFirstData ? InBefore[In[size_t(I)].Name].first
                       : InBefore[In[size_t(I)].Name].second)++;
  for (long I = 0; I < long(Out.size()); ++I)
    if (Ancillary(Out[size_t(I)].Name) && FirstData >= 0)
      (I < FirstData ? OutBefore[Out[size_t(I)].Name].first
                     : OutBefore[Out[size_t(I)].Name].second)++;
  for (const auto& [Name, Counts] : InBefore) {
    if (OutBefore[Name].first < Counts.first)
      Problem("order: a " + Name + " moved behind the image data");
    if ((Name == "fcTL" || Name == "fdAT") && OutBefore[Name].second != Counts.second)
      Problem("order: a " + Name + " moved ahead of the image data");
  }
}

int Same(const std::string& InName, const std::string& OutName, const std::string& Interlace) {
  const auto In = ReadFile(InName), Out = ReadFile(OutName);
  if (!In || !Out) {
    std::printf("read: cannot read %s\n", !In ? InName.c_str() : OutName.c_str());
    return 2;
  }
  const auto InChunks = Chunks(*In), OutChunks = Chunks(*Out);
  if (InChunks.empty() || OutChunks.empty() || InChunks[0].Name != "IHDR" ||
      OutChunks[0].Name != "IHDR" || InChunks[0].Data.size() != 13 ||
      OutChunks[0].Data.size() != 13) {
    Problem("header: no IHDR of 13 bytes");
  } else {
    Bytes Want = InChunks[0].Data;
    if (!Interlace.empty())
      Want[12] = Interlace == "adam7" ? 1 : 0;
    if (OutChunks[0].Data != Want)
      Problem("header: IHDR differs");
  }
  const auto A = Decode(*In, TForm::Rgba16);
  if (A) {
    const auto B = Decode(*Out, TForm::Rgba16);
    if (!B)
      Problem("pixels: the output does not decode: " + LastError);
    else if (const auto D = Difference(*A, *B))
      Problem("pixels: " + *D);
  } else {
    Problem("pixels: libpng cannot decode the input (" + LastError + "); not compared");
  }
  CompareChunks(InChunks, OutChunks);
  CompareFrames(InChunks, OutChunks);
  return 0;
}

// A PAM file of RGB_ALPHA, 8 bits, as pnglumora-info --pam writes it.
std::optional<TImage> ReadPam(const std::string& Name) {
  const auto File = ReadFile(Name);
  if (!File)
    return std::nullopt;
  const std::string Text(File->begin(), File->begin() + long(std::min<size_t>(File->size(), 256)));
  const size_t End = Text.find("ENDHDR\n");
  unsigned Width = 0, Height = 0;
  const size_t W = Text.find("WIDTH "), H = Text.find("HEIGHT ");
  if (End == std::string::npos || W == std::string::npos || H == std::string::npos ||
      std::sscanf(Text.c_str() + W, "WIDTH %u", &Width) != 1 ||
      std::sscanf(Text.c_str() + H, "HEIGHT %u", &Height) != 1)
    return std::nullopt;
  TImage Image;
  Image.Width = Width;
  Image.Height = Height;
  Image.BitDepth = 8;
  Image.Pixels.assign(File->begin() + long(End + 7), File->end());
  if (Image.Pixels.size() != size_t(Width) * Height * 4)
    return std::nullopt;
  return Image;
}

int Reencode(const std::string& InName, const std::string& PamName, const std::string& OutName) {
  const auto In = ReadFile(InName), Out = ReadFile(OutName);
  const auto Pam = ReadPam(PamName);
  if (!In || !Out || !Pam) {
    std::printf("read: cannot read the input, the PAM or the output\n");
    return 2;
  }
  const auto B = Decode(*Out, TForm::Rgba8);
  if (!B)
    Problem("pixels: the output does not decode: " + LastError);
  else if (const auto D = Difference(*Pam, *B))
    Problem("pixels: the output against the encoded bitmap: " + *D);

  bool Gamma = false;
  for (const auto& C : Chunks(*In))
    Gamma = Gamma || C.Name == "gAMA";
  if (!Gamma) {
    if (const auto A = Decode(*In, TForm::LumoraLike))
      if (const auto D = Difference(*A, *Pam))
        Problem("decode: PNG Lumora's decoding against libpng's: " + *D);
  }
  return 0;
}

// The check of an optimizer's output: the same pixels, whatever the format.
int Pixels(const std::string& AName, const std::string& BName) {
  const auto A = ReadFile(AName), B = ReadFile(BName);
  if (!A || !B) {
    std::fprintf(stderr, "%s: cannot read it\n", (!A ? AName : BName).c_str());
    return 2;
  }
  const auto Ia = Decode(*A, TForm::Rgba16);
  if (!Ia) {
    std::fprintf(stderr, "%s: libpng: %s\n", AName.c_str(), LastError.c_str());
    return 2;
  }
  const auto Ib = Decode(*B, TForm::Rgba16);
  if (!Ib) {
    std::fprintf(stderr, "%s: libpng: %s\n", BName.c_str(), LastError.c_str());
    return 2;
  }
  if (const auto Text = Difference(*Ia, *Ib))
    Problem("pixels: " + *Text);
  return 0;
}

// Whether FILE's samples need 16 bits. Decoded as 16-bit RGBA, an 8-bit file's samples and
// every added alpha repeat their byte, so only a 16-bit sample with a differing low byte counts.
int Depth(const std::string& Name) {
  const auto File = ReadFile(Name);
  const auto Image = File ? Decode(*File, TForm::Rgba16) : std::nullopt;
  if (!Image) {
    std::fprintf(stderr, "%s: %s\n", Name.c_str(), File ? LastError.c_str() : "cannot read it");
    return 2;
  }
  bool Deep = false;
  for (size_t I = 0; I + 1 < Image->Pixels.size() && !Deep; I += 2)
    Deep = Image->Pixels[I] != Image->Pixels[I + 1];
  std::printf("%d\n", Deep ? 16 : 8);
  return 0;
}

} // namespace

int main(int Argc, char** Argv) {
  int Status = 2;
  const std::string Mode = Argc > 1 ? Argv[1] : "";
  if (Mode == "same" && (Argc == 4 || Argc == 5))
    Status = Same(Argv[2], Argv[3], Argc == 5 ? Argv[4] : "");
  else if (Mode == "reencode" && Argc == 5)
    Status = Reencode(Argv[2], Argv[3], Argv[4]);
  else if (Mode == "pixels" && Argc == 4)
    Status = Pixels(Argv[2], Argv[3]);
  else if (Mode == "depth" && Argc == 3)
    Status = Depth(Argv[2]);
  else {
    std::fprintf(stderr, "usage: RoundTripCheck same IN OUT [none|adam7]\n"
                         "       RoundTripCheck reencode IN PAM OUT\n"
                         "       RoundTripCheck pixels A B\n"
                         "       RoundTripCheck depth FILE\n");
    return 2;
  }
  for (const auto& Text : Problems)
    std::printf("%s\n", Text.c_str());
  return Status != 0 ? Status : Problems.empty() ? 0 : 1;
}
