// Re-saving a file with another interlace method or compression level (what pnglumora-info's
// --interlace adam7 and --level 6 do) gives a valid file that loses nothing: pngcheck accepts
// the output whenever it accepts the input, the output decodes to the same pixels, and every
// ancillary chunk is still there with the same content (compressed texts compared by their
// texts). Inputs: every decodable PngSuite file and small files with the chunks real files
// carry that the PngSuite lacks.
#include "PngBuilder.h"
#include "PngSuiteOutcomes.h"
#include "png32/PortableNetworkGraphic32.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

// The text of a zlib stream, or a marker when it does not inflate.
std::string InflatedText(const uint8_t* Data, size_t Size) {
  std::string Out(std::max<size_t>(Size * 8, 1024), '\0');
  for (;;) {
    uLongf Length = static_cast<uLongf>(Out.size());
    const int Result =
        uncompress(reinterpret_cast<Bytef*>(Out.data()), &Length, Data, static_cast<uLong>(Size));
    if (Result == Z_OK)
      return Out.substr(0, Length);
    if (Result != Z_BUF_ERROR || Out.size() > (size_t(64) << 20))
      return "<does not inflate>";
    Out.resize(Out.size() * 4);
  }
}

// What must stay the same of an ancillary chunk: its payload, for zTXt and iTXt their fields
// with the text inflated (the writer compresses texts afresh).
std::string ComparableContent(const std::string& Name, const Bytes& Data) {
  const std::string Payload(Data.begin(), Data.end());
  if (Name == "zTXt") {
    const size_t Zero = Payload.find('\0');
    if (Zero == std::string::npos || Zero + 1 >= Payload.size() || Payload[Zero + 1] != 0)
      return Payload;
    return Payload.substr(0, Zero) + "|" +
           InflatedText(Data.data() + Zero + 2, Data.size() - Zero - 2);
  }
  if (Name == "iTXt") {
    // Keyword, then compression flag and method, language tag and translated keyword, text.
    const size_t Zero = Payload.find('\0');
    if (Zero == std::string::npos || Zero + 3 > Payload.size())
      return Payload;
    const bool Compressed = Payload[Zero + 1] == 1 && Payload[Zero + 2] == 0;
    const size_t Language = Payload.find('\0', Zero + 3);
    const size_t Translated =
        Language == std::string::npos ? Language : Payload.find('\0', Language + 1);
    if (Translated == std::string::npos)
      return Payload;
    const size_t Text = Translated + 1;
    return Payload.substr(0, Zero) + "|" + Payload.substr(Zero + 1, 2) + "|" +
           Payload.substr(Zero + 3, Translated - Zero - 3) + "|" +
           (Compressed ? InflatedText(Data.data() + Text, Data.size() - Text)
                       : Payload.substr(Text));
  }
  return Payload;
}

// The chunks of a file in file order, as name and payload.
std::vector<std::pair<std::string, Bytes>> ChunksOf(const Bytes& File) {
  std::vector<std::pair<std::string, Bytes>> Chunks;
  for (size_t P = 8; P + 12 <= File.size();) {
    const uint32_t Length = (uint32_t{File[P]} << 24) | (uint32_t{File[P + 1]} << 16) |
                            (uint32_t{File[P + 2]} << 8) | File[P + 3];
    if (Length > File.size() - P - 12)
      break;
    const auto Start = File.begin() + static_cast<long>(P);
    Chunks.emplace_back(std::string(Start + 4, Start + 8), Bytes(Start + 8, Start + 8 + Length));
    P += 12 + Length;
  }
  return Chunks;
}

std::vector<std::string> ChunkNames(const Bytes& File) {
  std::vector<std::string> Names;
  for (const auto& [Name, Payload] : ChunksOf(File))
    Names.push_back(Name);
  return Names;
}

// The ancillary chunks of a file (a lower-case first letter), as name and comparable content,
// ordered by name; chunks of one name keep their file order.
std::vector<std::pair<std::string, std::string>> AncillaryChunks(const Bytes& File) {
  std::vector<std::pair<std::string, std::string>> Chunks;
  for (const auto& [Name, Payload] : ChunksOf(File))
    if (Name[0] >= 'a' && Name[0] <= 'z')
      Chunks.emplace_back(Name, ComparableContent(Name, Payload));
  std::stable_sort(Chunks.begin(), Chunks.end(),
                   [](const auto& A, const auto& B) { return A.first < B.first; });
  return Chunks;
}

std::vector<TColor32> Pixels(const Bytes& File) {
  TPortableNetworkGraphic32 Png;
  Png.LoadFromStream(*StreamOf(File));
  TBitmap32 Bitmap;
  Bitmap.Assign(Png);
  return {Bitmap.Bits(), Bitmap.Bits() + size_t(Bitmap.GetWidth()) * Bitmap.GetHeight()};
}

struct TResave {
  const char* Name;
  std::function<void(TPortableNetworkGraphic32&)> Change;
};

const TResave Adam7 = {"interlace adam7",
                       [](TPortableNetworkGraphic32& Png) { Png.SetInterlaceMethod(imAdam7); }};
const TResave Level6 = {"level 6",
                        [](TPortableNetworkGraphic32& Png) { Png.SetCompressionLevel(6); }};

// Re-saves Input each way and checks each output against it.
void ExpectLosslessResaves(const Bytes& Input, const std::string& Name,
                           std::initializer_list<const TResave*> Ways = {&Adam7, &Level6}) {
  const std::string InputPath = PngBuilder(false).Raw(Input).WriteFile("in-" + Name);
  const int InputVerdict = Pngcheck(InputPath);
  ASSERT_NE(InputVerdict, 127) << "pngcheck cannot be run (Debian package pngcheck)";
  const auto Ancillary = AncillaryChunks(Input);
  const auto InputPixels = Pixels(Input);
  for (const TResave* Resave : Ways) {
    SCOPED_TRACE(Resave->Name);
    TPortableNetworkGraphic32 Png;
    Png.LoadFromStream(*StreamOf(Input));
    Resave->Change(Png);
    const std::string OutputPath = TestTempDir() + "/out-" + Name;
    Png.SaveToFile(OutputPath);
    const Bytes Output = ReadFileBytes(OutputPath);
    if (InputVerdict == 0) {
      EXPECT_EQ(Pngcheck(OutputPath), 0) << "pngcheck refuses the output";
    }
    EXPECT_EQ(AncillaryChunks(Output), Ancillary);
    EXPECT_EQ(Pixels(Output), InputPixels);
  }
}

// --- PngSuite ------------------------------------------------------------------------------

std::vector<std::string> DecodableSuiteFiles() {
  std::vector<std::string> Names;
  std::error_code Error;
  for (const auto& Entry : fs::directory_iterator(TestDataPath("pngsuite"), Error)) {
    const std::string Name = Entry.path().filename().string();
    if (Entry.path().extension() == ".png" && !PngSuiteRefusedFiles().count(Name))
      Names.push_back(Name);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

class SuiteResave : public ::testing::TestWithParam<std::string> {};

TEST_P(SuiteResave, IsValidAndLosesNothing) {
  ExpectLosslessResaves(ReadFileBytes(TestDataPath("pngsuite/" + GetParam())), GetParam());
}

INSTANTIATE_TEST_SUITE_P(PngSuite, SuiteResave, ::testing::ValuesIn(DecodableSuiteFiles()),
                         [](const ::testing::TestParamInfo<std::string>& Info) {
                           return Info.param.substr(0, Info.param.size() - 4);
                         });

// --- Chunks the PngSuite lacks ---------------------------------------------------------------

// A 4 x 4 image with Chunks between its header and its image data, and After between the
// image data and the end: true colour, or indexed with a palette of four entries after Chunks
// and PaletteChunks after the palette.
Bytes Image4x4(const std::vector<std::pair<std::string, Bytes>>& Chunks,
               const std::vector<std::pair<std::string, Bytes>>& After = {}, bool Indexed = false,
               const std::vector<std::pair<std::string, Bytes>>& PaletteChunks = {}) {
  PngBuilder B;
  B.Ihdr(4, 4, 8, Indexed ? 3 : 2);
  for (const auto& [Name, Data] : Chunks)
    B.Chunk(Name, Data);
  if (Indexed) {
    B.Chunk("PLTE", {0, 0, 0, 255, 0, 0, 0, 255, 0, 250, 250, 250});
    for (const auto& [Name, Data] : PaletteChunks)
      B.Chunk(Name, Data);
  }
  Bytes Rows;
  for (int Y = 0; Y < 4; ++Y) {
    Rows.push_back(0);
    for (int X = 0; X < (Indexed ? 4 : 12); ++X)
      Rows.push_back(static_cast<uint8_t>(Indexed ? (X + Y) % 4 : Y * 50 + X * 9));
  }
  B.ImageData(Rows);
  for (const auto& [Name, Data] : After)
    B.Chunk(Name, Data);
  return B.Iend().Data();
}

const std::string Xmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Ein Bild</dc:title>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

struct TFixture {
  const char* Name;
  std::function<Bytes()> Make;
  // Animation frames are coded with the header's interlace method: an interlace change
  // re-codes their fdAT chunks, so only the recompression keeps every ancillary chunk as it
  // is (AnimationFramesTest follows the frames through the interlace change).
  bool Animated = false;
};

void PrintTo(const TFixture& Fixture, std::ostream* Out) {
  *Out << Fixture.Name;
}

const TFixture Fixtures[] = {
    {"Iccp",
     [] {
       Bytes Profile(300);
       for (size_t I = 0; I < Profile.size(); ++I)
         Profile[I] = static_cast<uint8_t>(I * 7);
       return Image4x4({{"iCCP", Concat({Text("Display profile"), {0, 0}, Deflate(Profile)})}});
     }},
    {"Srgb",
     [] {
       // Colour space before the palette, transparency and background after it.
       return Image4x4({{"gAMA", Be32(45455)},
                        {"cHRM", Concat({Be32(31270), Be32(32900), Be32(64000), Be32(33000),
                                         Be32(30000), Be32(60000), Be32(15000), Be32(6000)})},
                        {"sRGB", {0}}},
                       {}, true, {{"tRNS", {0, 128}}, {"bKGD", {3}}});
     }},
    {"Pcal",
     [] {
       return Image4x4({{"pCAL", Concat({Text("temperature"),
                                         {0},
                                         Be32(0),
                                         Be32(65535),
                                         {0, 2},
                                         Text("K"),
                                         {0},
                                         Text("250"),
                                         {0},
                                         Text("1.5e-2")})}});
     }},
    {"Offs",
     [] {
       return Image4x4({{"oFFs", Concat({Be32(120), Be32(0xFFFFFF38u), {1}})}});
     }},
    {"Ztxt",
     [] {
       return Image4x4(
           {{"zTXt", Concat({Text("Comment"), {0, 0}, Deflate(Text("Made for a test"))})}},
           {{"zTXt", Concat({Text("Disclaimer"), {0, 0}, Deflate(Text("None"))})}});
     }},
    {"ZtxtOfAnotherMethod",
     [] {
       // Method 1 is no method the library inflates: the bytes must come back as they are.
       return Image4x4({{"zTXt", Concat({Text("Comment"), {0, 1}, Text("not zlib data")})}});
     }},
    {"Itxt",
     [] {
       return Image4x4(
           {{"iTXt", Concat({Text("XML:com.adobe.xmp"), {0, 0, 0}, {0}, {0}, Text(Xmp)})}},
           {{"iTXt", Concat({Text("Title"),
                             {0, 1, 0},
                             Text("de"),
                             {0},
                             Text("Titel"),
                             {0},
                             Deflate(Text("Ein Bild \xC3\xBC"))})}});
     }},
    {"Exif",
     [] {
       // A big-endian TIFF header and an empty directory.
       return Image4x4({{"eXIf", Concat({Text("MM"), {0, 42}, Be32(8), Be16(0), Be32(0)})}});
     }},
    {"AnimatedPng",
     [] {
       auto FrameControl = [](uint32_t Sequence) {
         return Concat(
             {Be32(Sequence), Be32(4), Be32(4), Be32(0), Be32(0), Be16(1), Be16(10), {0, 0}});
       };
       Bytes Frame;
       for (int Y = 0; Y < 4; ++Y) {
         Frame.push_back(0);
         Frame.insert(Frame.end(), 12, static_cast<uint8_t>(200 - Y));
       }
       return Image4x4({{"acTL", Concat({Be32(2), Be32(0)})}, {"fcTL", FrameControl(0)}},
                       {{"fcTL", FrameControl(1)}, {"fdAT", Concat({Be32(2), Deflate(Frame)})}});
     },
     true},
};

class FixtureResave : public ::testing::TestWithParam<TFixture> {};

TEST_P(FixtureResave, IsValidAndLosesNothing) {
  const std::string Name = std::string(GetParam().Name) + ".png";
  const Bytes Input = GetParam().Make();
  if (!GetParam().Animated) {
    ExpectLosslessResaves(Input, Name);
    return;
  }
  ExpectLosslessResaves(Input, Name, {&Level6});
  // The frames stay where they were around the image data, so the file stays animated.
  TPortableNetworkGraphic32 Png;
  Png.LoadFromStream(*StreamOf(Input));
  Level6.Change(Png);
  TMemoryStream Output;
  Png.SaveToStream(Output);
  EXPECT_EQ(ChunkNames({Output.Bytes().begin(), Output.Bytes().end()}), ChunkNames(Input));
}

INSTANTIATE_TEST_SUITE_P(Chunks, FixtureResave, ::testing::ValuesIn(Fixtures),
                         [](const ::testing::TestParamInfo<TFixture>& Info) {
                           return std::string(Info.param.Name);
                         });

} // namespace
