// The repair of files a transfer or a cut damaged: each broken fixture comes back as the file
// it was made from, byte for byte where the damage can be undone, passing the checker without
// a problem, decoding to its rows and needing no further repair; a file the rest of its bytes
// cannot mend is refused with the reason.
#include "png/ChunkRepair.h"
#include "PngBuilder.h"
#include "png/PngError.h"
#include "png/PngValidator.h"
#include "png/PortableNetworkGraphic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Two rows of 2 RGB pixels, filters None and Sub.
const Bytes Scanlines = {0, 10, 20, 30, 40, 50, 60, 1, 5, 5, 5, 5, 5, 5};
// The Adam7 passes of a 2 x 2 RGB image: passes 1 and 6 one pixel each, pass 7 a row of two.
const Bytes PassRows = {0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12};
// The same rows for a 2 x 2 palette image.
const Bytes IndexRows = {0, 0, 1, 0, 1, 0};
const Bytes Palette = {0, 0, 0, 255, 255, 255};

Bytes TextPayload(const std::string& Keyword, const std::string& Value) {
  return Concat({Text(Keyword), {0}, Text(Value)});
}

// A text with a line break, so that a transfer's line-end conversion touches the chunks too.
Bytes Plain() {
  return PngBuilder()
      .Ihdr(2, 2, 8, 2)
      .Chunk("tEXt", TextPayload("Note", "one\ntwo"))
      .ImageData(Scanlines)
      .Iend()
      .Data();
}

Bytes WithHeader(uint32_t Width, uint32_t Height, uint8_t Depth, uint8_t ColorType,
                 uint8_t Interlace = 0, uint8_t Compression = 0, uint8_t Filter = 0) {
  return PngBuilder()
      .Ihdr(Width, Height, Depth, ColorType, Interlace, Compression, Filter)
      .Chunk("tEXt", TextPayload("Note", "one\ntwo"))
      .ImageData(Scanlines)
      .Iend()
      .Data();
}

Bytes Patched(Bytes File, std::initializer_list<std::pair<size_t, uint8_t>> Changes) {
  for (const auto& [At, Value] : Changes)
    File[At] = Value;
  return File;
}

// Every byte From of the file becomes To, as a text-mode transfer does to line ends.
Bytes Converted(Bytes File, uint8_t From, uint8_t To) {
  std::replace(File.begin(), File.end(), From, To);
  return File;
}

// Every LF of the file becomes CR LF.
Bytes CrAdded(const Bytes& File) {
  Bytes Out;
  for (const uint8_t B : File) {
    if (B == 0x0A)
      Out.push_back(0x0D);
    Out.push_back(B);
  }
  return Out;
}

Bytes Erased(Bytes File, size_t At) {
  File.erase(File.begin() + static_cast<ptrdiff_t>(At));
  return File;
}

Bytes Actl(uint32_t Frames) {
  return Concat({Be32(Frames), Be32(0)});
}
Bytes Fctl(uint32_t Sequence) {
  return Concat({Be32(Sequence), Be32(2), Be32(2), Be32(0), Be32(0), Be16(1), Be16(10), {0, 0}});
}
Bytes Fdat(uint32_t Sequence, const Bytes& Rows) {
  return Concat({Be32(Sequence), Deflate(Rows)});
}
// Frame K's rows: the image's rows with another first sample.
Bytes FrameRows(uint8_t K) {
  Bytes Rows = Scanlines;
  Rows[1] = K;
  return Rows;
}

// IHDR and acTL (counting Said frames), the image as frame 0, then frames 1 .. Whole - 1.
PngBuilder Animation(uint32_t Said, uint32_t Whole) {
  PngBuilder B;
  B.Ihdr(2, 2, 8, 2).Chunk("acTL", Actl(Said)).Chunk("fcTL", Fctl(0)).ImageData(Scanlines);
  for (uint32_t K = 1; K < Whole; ++K)
    B.Chunk("fcTL", Fctl(2 * K - 1)).Chunk("fdAT", Fdat(2 * K, FrameRows(uint8_t(K))));
  return B;
}

// The image data of File as its rows, with their filter bytes.
Bytes RowsOf(const Bytes& File) {
  TPortableNetworkGraphic Document;
  TMemoryStream In;
  In.WriteBuffer(File);
  In.SetPosition(0);
  Document.LoadFromStream(In);
  TMemoryStream Rows;
  Document.DecompressImageDataToStream(Rows);
  return Bytes(Rows.Bytes().begin(), Rows.Bytes().end());
}

std::string Joined(const std::vector<std::string>& Lines) {
  std::string All;
  for (const std::string& Line : Lines)
    All += Line + "\n";
  return All;
}

TEST(ChunkRepair, DamagedFilesComeBackAsTheyWereMade) {
  const Bytes Good = Plain();
  const Bytes Indexed =
      PngBuilder().Ihdr(2, 2, 8, 3).Chunk("PLTE", Palette).ImageData(IndexRows).Iend().Data();
  const Bytes ThreeFrames = Animation(3, 3).Iend().Data();
  const Bytes TwoFrames = Animation(2, 2).Iend().Data();
  const Bytes CutFdat = Concat({Bytes(ThreeFrames.begin(), ThreeFrames.end() - 12 - 10)});
  const Bytes LastFdat = Fdat(4, FrameRows(2));
  const Bytes CutStream = Animation(3, 2)
                              .Chunk("fcTL", Fctl(3))
                              .Chunk("fdAT", Bytes(LastFdat.begin(), LastFdat.end() - 6))
                              .Iend()
                              .Data();
  const Bytes LastControl = Fctl(3);
  const Bytes CutControl = Concat({Animation(3, 2).Data(), Be32(26), Text("fcTL"),
                                   Bytes(LastControl.begin(), LastControl.begin() + 10)});
  const Bytes OnlyFrameCut = Concat({PngBuilder()
                                         .Ihdr(2, 2, 8, 2)
                                         .Chunk("acTL", Actl(1))
                                         .ImageData(Scanlines)
                                         .Chunk("fcTL", Fctl(0))
                                         .Data(),
                                     Be32(40), Text("fdAT"), Be32(1), Deflate(FrameRows(1))});
  const Bytes Interlaced = PngBuilder().Ihdr(2, 2, 8, 2, 1).ImageData(PassRows).Iend().Data();
  auto InterlacedAnimation = [](uint32_t Width, uint8_t Interlace) {
    return PngBuilder()
        .Ihdr(Width, 2, 8, 2, Interlace)
        .Chunk("acTL", Actl(1))
        .Chunk("fcTL", Fctl(0))
        .ImageData(PassRows)
        .Iend()
        .Data();
  };
  const Bytes NoAnimation = PngBuilder().Ihdr(2, 2, 8, 2).ImageData(Scanlines).Iend().Data();

  const struct {
    const char* Name;
    Bytes Damaged;
    Bytes Expected;
    std::vector<const char*> Repairs;
  } Cases[] = {
      // The signature, and the rest of a file a transfer converted.
      {"HighBitStripped",
       Patched(Good, {{0, 0x09}}),
       Good,
       {"signature mended: its first byte had lost its high bit (a 7-bit transfer)"}},
      {"LfBecameCrInTheSignature",
       Patched(Good, {{5, 0x0D}, {7, 0x0D}}),
       Good,
       {"signature mended: its LF bytes had become CR"}},
      {"LfBecameCrThroughout",
       Converted(Good, 0x0A, 0x0D),
       Good,
       {"signature mended: its LF bytes had become CR",
        "tEXt: 1 byte the transfer changed restored (its CRC agrees)"}},
      {"CrBecameLfThroughout",
       Converted(Good, 0x0D, 0x0A),
       Good,
       {"signature mended: its CR byte had become LF", "IHDR: length 10 mended to 13"}},
      {"CrLfBecameLf", Erased(Good, 4), Good, {"signature mended: its CR LF had become LF"}},
      {"LfBecameCrLfThroughout",
       CrAdded(Good),
       Good,
       {"signature mended: its LF bytes had become CR LF",
        "the CR bytes that transfer added before each LF taken out of the whole file"}},
      {"OneSignatureByteDamaged",
       Patched(Good, {{2, 'M'}}),
       Good,
       {"signature mended: 1 of its 8 bytes were damaged"}},
      // A bit flipped in a chunk's data, which its CRC points at.
      {"FlippedBitInAText",
       Patched(Good, {{46, 'n'}}),
       Good,
       {"offset 33: tEXt: a flipped bit restored in the byte at offset 46 (its CRC agrees)"}},
      {"FlippedBitInTheWidth",
       Patched(Good, {{19, 0x03}}),
       Good,
       {"IHDR: a flipped bit restored in the byte at offset 19"}},
      // Header fields no PNG can have, which the image data and the other chunks determine.
      {"BitDepth", WithHeader(2, 2, 7, 2), Good, {"IHDR: bit depth 7 to 8"}},
      {"ColourType", WithHeader(2, 2, 8, 5), Good, {"IHDR: colour type 5 to 2"}},
      {"ColourTypeOfAPalette",
       PngBuilder().Ihdr(2, 2, 8, 9).Chunk("PLTE", Palette).ImageData(IndexRows).Iend().Data(),
       Indexed,
       {"IHDR: colour type 9 to 3"}},
      {"InterlaceMethod", WithHeader(2, 2, 8, 2, 2), Good, {"IHDR: interlace method 2 to 0"}},
      {"InterlaceMethodOfAnAdam7Image",
       PngBuilder().Ihdr(2, 2, 8, 2, 7).ImageData(PassRows).Iend().Data(),
       Interlaced,
       {"IHDR: interlace method 7 to 1"}},
      {"WidthOfAnAdam7ImageFromItsFrame",
       InterlacedAnimation(0, 1),
       InterlacedAnimation(2, 1),
       {"IHDR: width 0 to 2"}},
      {"CompressionMethod",
       WithHeader(2, 2, 8, 2, 0, 1),
       Good,
       {"IHDR: compression method 1 to 0 (the only method defined)"}},
      {"FilterMethod", WithHeader(2, 2, 8, 2, 0, 0, 64), Good, {"IHDR: filter method 64 to 0"}},
      {"ZeroWidth", WithHeader(0, 2, 8, 2), Good, {"IHDR: width 0 to 2"}},
      {"HeightWithItsTopBitSet",
       WithHeader(2, 0x80000002u, 8, 2),
       Good,
       {"height 2147483650 to 2"}},
      // Animations cut short: the whole frames stay and acTL counts them.
      {"CutInsideTheLastFdat",
       CutFdat,
       TwoFrames,
       {"fdAT cut short by the end of the file: dropped", "IEND added",
        "frame 2 cut short: dropped with its fcTL and 0 fdAT chunks",
        "acTL: frame count 3 mended to 2, the whole frames the file holds"}},
      {"LastFrameStreamCutShort",
       CutStream,
       TwoFrames,
       {"frame 2 cut short: dropped with its fcTL and 1 fdAT chunks",
        "acTL: frame count 3 mended to 2"}},
      {"CutInsideTheLastFctl",
       CutControl,
       TwoFrames,
       {"fcTL cut short", "frame count 3 mended to 2"}},
      {"FrameCountAboveTheFrames",
       Animation(5, 3).Iend().Data(),
       Animation(3, 3).Iend().Data(),
       {"acTL: frame count 5 mended to 3"}},
      {"NoWholeFrameLeft",
       OnlyFrameCut,
       NoAnimation,
       {"acTL, fcTL and fdAT removed: no whole frame of the animation is left"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRepairedPng Repaired;
    try {
      Repaired = RepairPng(Case.Damaged);
    } catch (const EPngError& E) {
      ADD_FAILURE() << E.what();
      continue;
    }
    const std::string All = Joined(Repaired.Repairs);
    for (const char* Repair : Case.Repairs)
      EXPECT_NE(All.find(Repair), std::string::npos) << All;
    EXPECT_EQ(Repaired.Bytes, Case.Expected) << All;
    EXPECT_TRUE(ValidatePng(Repaired.Bytes).Problems.empty());
    EXPECT_EQ(RowsOf(Repaired.Bytes), RowsOf(Case.Expected));
    EXPECT_TRUE(RepairPng(Repaired.Bytes).Repairs.empty()) << "a repaired file is sound";
  }
}

// A sound file comes back as it is, with nothing repaired: data after the last row of the
// image data (a warning, no error) and a whole animation included.
TEST(ChunkRepair, ASoundFileNeedsNoRepair) {
  Bytes Extra = Scanlines;
  Extra.insert(Extra.end(), 3000, 0);
  for (const Bytes& File :
       {Plain(), PngBuilder().Ihdr(2, 2, 8, 2).ImageData(Extra, 3).Iend().Data(),
        Animation(3, 3).Iend().Data()}) {
    const TRepairedPng Repaired = RepairPng(File);
    EXPECT_EQ(Joined(Repaired.Repairs), "");
    EXPECT_EQ(Repaired.Bytes, File);
  }
}

// An iDOT or mARK holds offsets into, or segments of, the image data: after any repair it is
// removed and the removal named; in a sound file it stays.
TEST(ChunkRepair, RepairRemovesTheImageDataPointers) {
  const Bytes Sound = PngBuilder()
                          .Ihdr(2, 2, 8, 2)
                          .Chunk("iDOT", Concat({Be32(1), Be32(0), Be32(2), Be32(40)}))
                          .ImageData(Scanlines)
                          .Iend()
                          .Data();
  EXPECT_EQ(RepairPng(Sound).Bytes, Sound);
  const TRepairedPng Repaired = RepairPng(Bytes(Sound.begin(), Sound.end() - 12));
  EXPECT_EQ(Joined(Repaired.Repairs), "IEND added\niDOT: removed, the repair changed the file\n");
  EXPECT_EQ(Repaired.Bytes, PngBuilder().Ihdr(2, 2, 8, 2).ImageData(Scanlines).Iend().Data());
}

TEST(ChunkRepair, WhatTheRestOfTheFileCannotMendIsRefused) {
  const Bytes Good = Plain();
  const Bytes Stream = Deflate(Scanlines);
  const struct {
    const char* Name;
    Bytes File;
    const char* Reason;
  } Cases[] = {
      {"NoHeaderNearTheStart", Text("GIF89a and so on, no chunks at all"),
       "the file does not start with the PNG signature, and no IHDR chunk follows in its first "
       "bytes"},
      {"OtherBytesBeforeTheHeader",
       Concat({Text("GIF89a\x01\x02"), Bytes(Good.begin() + 8, Good.end())}),
       "the 8 bytes before its IHDR chunk are not a damaged one"},
      {"StartsWithTheHeader", Bytes(Good.begin() + 8, Good.end()),
       "the file has no PNG signature: it starts with its IHDR chunk"},
      {"DepthOfSeveralFits", PngBuilder().Ihdr(1, 1, 3, 0).ImageData({0, 0x80}).Iend().Data(),
       "the IHDR chunk's colour type 0 with bit depth 3 cannot be, and the rest of the file does "
       "not tell them: 4 headers fit it"},
      {"NoHeaderFits", PngBuilder().Ihdr(2, 2, 7, 2).ImageData({0, 1, 2}).Iend().Data(),
       "no header fits its 3 bytes of image data"},
      {"ImageDataCutShort",
       Concat({PngBuilder().Ihdr(2, 2, 7, 2).Data(), Be32(40), Text("IDAT"),
               Bytes(Stream.begin(), Stream.begin() + 6)}),
       "the image data is cut short, so the rest of the file does not tell them"},
      {"ImageDataNoZlibStream", PngBuilder().Ihdr(2, 2, 8, 2, 0, 3).Idat(Text("abc")).Iend().Data(),
       "the IHDR chunk's compression method 3 cannot be, and the image data is no zlib stream"},
      {"BothSizesUnknown", WithHeader(0, 0, 8, 2), "width 0, height 0 cannot be"},
      {"StillBroken",
       PngBuilder()
           .Ihdr(2, 2, 8, 0)
           .Chunk("PLTE", Palette)
           .ImageData({0, 1, 2, 0, 3, 4})
           .Iend()
           .Data(),
       "the repaired file still breaks a PNG rule"},
      {"ImageTooLargeToRebuild", PngBuilder().Ihdr(200000, 200000, 16, 6).Iend().Data(),
       "larger than 2 GiB"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    try {
      const TRepairedPng Repaired = RepairPng(Case.File);
      ADD_FAILURE() << "repaired: " << Joined(Repaired.Repairs);
    } catch (const EPngError& E) {
      const std::string Message = E.what();
      EXPECT_EQ(Message.rfind("beyond repair: ", 0), 0u) << Message;
      EXPECT_NE(Message.find(Case.Reason), std::string::npos) << Message;
    }
  }
}

// The bound on the image data a repair rebuilds holds for the header's claim, before anything
// is allocated for it.
TEST(ChunkRepair, TheImageDataBoundIsKept) {
  const Bytes Cut = PngBuilder().Ihdr(64, 64, 8, 6).Chunk("IDAT", Deflate(Bytes(100, 0))).Data();
  EXPECT_NO_THROW(RepairPng(Cut));
  try {
    RepairPng(Cut, 1000);
    ADD_FAILURE() << "repaired";
  } catch (const EPngError& E) {
    EXPECT_STREQ(E.what(), "beyond repair: the image data to rebuild is larger than 1000 bytes");
  }
}

} // namespace
