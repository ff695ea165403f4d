// The checker on crafted broken files (one case per rule, each with the chunk names and
// severities it must report), files with several problems at once, the PngSuite (the x files
// with the problems their names say, every other file clean) and real files that must stay
// clean.
#include "png/PngValidator.h"
#include "AnimationFixtures.h"
#include "ChunkTesting.h"
#include "PngBuilder.h"
#include "platform/Limits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// One expected problem: its chunk, its severity and a part of its message.
struct TExpected {
  std::string Chunk;
  TPngProblemSeverity Severity;
  // Looked up as a substring, so a case can leave out offsets and other varying text while still
  // pinning the words and numbers that matter.
  std::string MessagePart;
};

// Gives one line per problem through FormatPngProblem. It serves as the failure text of
// ExpectProblems and as the first part of what Everything compares, so a change to the format
// affects both.
std::string Describe(const TPngValidation& Result) {
  std::ostringstream Out;
  for (const TPngProblem& Problem : Result.Problems)
    Out << "  " << FormatPngProblem(Problem) << '\n';
  return Out.str();
}

// The problems of Result, in order, are exactly Expected.
void ExpectProblems(const TPngValidation& Result, const std::vector<TExpected>& Expected) {
  // The sizes must match before the loop indexes Result.Problems by Expected's positions. A fatal
  // assertion returns from this helper alone, so a test that loops over many files still goes on
  // to its next file.
  ASSERT_EQ(Result.Problems.size(), Expected.size()) << Describe(Result);
  for (size_t I = 0; I < Expected.size(); ++I) {
    const TPngProblem& Problem = Result.Problems[I];
    EXPECT_EQ(Problem.Chunk, Expected[I].Chunk) << Describe(Result);
    EXPECT_EQ(Problem.Severity, Expected[I].Severity) << Describe(Result);
    EXPECT_NE(Problem.Message.find(Expected[I].MessagePart), std::string::npos)
        << "expected \"" << Expected[I].MessagePart << "\" in:\n"
        << Describe(Result);
  }
}

TPngValidation Check(const Bytes& File) {
  return ValidatePng(File);
}

// Rows of a W × H image of Bpr bytes per row, each with filter byte 0.
Bytes Rows(int Height, int BytesPerRow, uint8_t Filter = 0) {
  // Each row is one filter byte followed by BytesPerRow samples, so Rows(4, 4) is 4 × (1 + 4) = 20
  // bytes and its row 1 reads 0, 1, 8, 15, 22. The caller works out the packed row size: 4 pixels
  // take 12 bytes as 8-bit RGB, 2 as 4-bit grey and 1 as 2-bit indexed. Sample values wrap at 256
  // through the cast.
  Bytes Result;
  for (int Y = 0; Y < Height; ++Y) {
    Result.push_back(Filter);
    for (int X = 0; X < BytesPerRow; ++X)
      Result.push_back(static_cast<uint8_t>(X * 7 + Y));
  }
  return Result;
}

// Entries differ in their first byte, which wraps after 256. The size is three bytes per entry, so
// Palette(5) is 15 bytes, one entry more than a 2-bit image can index.
Bytes Palette(int Entries) {
  Bytes Result;
  for (int I = 0; I < Entries; ++I)
    Result.insert(Result.end(), {static_cast<uint8_t>(I), 0x40, 0x80});
  return Result;
}

// A sound 4 × 4 8-bit grey image, with Extra chunks after the header.
PngBuilder Grey(const std::function<void(PngBuilder&)>& Extra = {}) {
  // The builder is returned without image data or IEND, so a case can append broken, split or
  // missing IDAT chunks itself. The default Extra is an empty std::function, and calling that
  // would throw, hence the test before the call.
  PngBuilder B;
  B.Ihdr(4, 4, 8, 0);
  if (Extra)
    Extra(B);
  return B;
}
Bytes GreyFile(const std::function<void(PngBuilder&)>& Extra = {}) {
  // Rows(4, 4) gives the 20 bytes a 4 × 4 8-bit grey header asks for, which leaves whatever Extra
  // adds as the one possible source of problems.
  return Grey(Extra).ImageData(Rows(4, 4)).Iend().Data();
}
// A sound 4 × 4 8-bit RGB image.
Bytes RgbFile(const std::function<void(PngBuilder&)>& Extra = {}) {
  // Colour type 2 is the base for chunks that grey does not permit or would judge differently: an
  // optional PLTE, sBIT with three values, and the RGB profile that Iccp builds.
  PngBuilder B;
  B.Ihdr(4, 4, 8, 2);
  if (Extra)
    Extra(B);
  return B.ImageData(Rows(4, 12)).Iend().Data();
}
// A sound 4 × 4 2-bit indexed image with a 4-entry palette; Extra runs between IHDR and PLTE
// and AfterPalette between PLTE and IDAT.
Bytes IndexedFile(const std::function<void(PngBuilder&)>& Extra = {},
                  const std::function<void(PngBuilder&)>& AfterPalette = {}) {
  // The two hooks exist because the order rules differ: cHRM, sBIT and iCCP belong before PLTE,
  // while tRNS, bKGD and hIST belong after it. With Rows(4, 1) row Y packs the indices 0, 0, 0, Y,
  // so the highest index is 3 and stays inside the 4-entry palette.
  PngBuilder B;
  B.Ihdr(4, 4, 2, 3);
  if (Extra)
    Extra(B);
  B.Chunk("PLTE", Palette(4));
  if (AfterPalette)
    AfterPalette(B);
  return B.ImageData(Rows(4, 1)).Iend().Data();
}

Bytes Gama(uint32_t Value) {
  return Be32(Value);
}
// Seven bytes: a two-byte year and five single bytes. Nothing is range-checked, so a case can ask
// for month 13 or second 61.
Bytes Time(uint16_t Year, uint8_t Month, uint8_t Day, uint8_t Hour, uint8_t Minute,
           uint8_t Second) {
  return Concat({Be16(Year), Bytes{Month, Day, Hour, Minute, Second}});
}
// The layout is keyword, zero, compression flag, method 0, language "en", zero, an empty
// translated keyword with its zero, then the text. The helper does not compress: with Flag 1 the
// caller must pass a Body that is already a zlib stream.
Bytes ITxt(const Bytes& Keyword, uint8_t Flag, const Bytes& Body) {
  return Concat({Keyword, Bytes{0, Flag, 0}, Text("en"), Bytes{0}, Bytes{0}, Body});
}
// Eight values of four bytes, 32 in total, in units of 0.00001. Only the white point's y varies.
// The fixed primaries keep x + y at or below 1, for example red with 64000 + 33000 = 97000, so a
// case that changes WhiteY triggers no other rule.
Bytes Chrm(uint32_t WhiteY) {
  return Concat({Be32(31270), Be32(WhiteY), Be32(64000), Be32(33000), Be32(30000), Be32(60000),
                 Be32(15000), Be32(6000)});
}
// An iCCP payload of a sound RGB profile (Profile, when given, instead).
Bytes Iccp(
    const Bytes& Profile = IccProfile(Concat({Text("desc"), Be32(0), Be32(2), Text("A"), {0}}))) {
  // The name "icc" is followed by its zero byte and compression method 0, then the deflated
  // profile. Profile is passed uncompressed, so a case can damage the profile while the zlib
  // stream around it stays sound.
  return Concat({Text("icc"), Bytes{0, 0}, Deflate(Profile)});
}
// A zlib stream whose Adler-32 is off by one.
Bytes WithBadAdler(Bytes Z) {
  // A zlib stream ends with its Adler-32, high byte first, so the last byte is the checksum's
  // lowest and flipping its bit 0 changes the stored value by one. The compressed data before it
  // still inflates fully, which separates a checksum fault from a corrupt stream. Z is taken by
  // value, so the caller's stream is untouched; it must not be empty.
  Z.back() ^= 1;
  return Z;
}

// The chunks of an animation of the 4 × 4 grey image, in file order after IHDR: acTL, the
// image data's fcTL (frame 0), the image data, then frame 1 of 2 × 2 at 1,1 in an fcTL and an
// fdAT. Edit changes them before the file is written (IEND follows).
using TNamedChunks = std::vector<std::pair<std::string, Bytes>>;
// The payload is 26 bytes: the sequence number, four 32-bit values for size and position, a delay
// of 1/10 second and the two operation bytes. Positions and operations are written as given, so
// cases can place frames outside the canvas or use undefined operations.
Bytes FrameControl(uint32_t Sequence, uint32_t Width, uint32_t Height, uint32_t X, uint32_t Y,
                   uint8_t Dispose = 0, uint8_t Blend = 0) {
  return Concat({Be32(Sequence), Be32(Width), Be32(Height), Be32(X), Be32(Y), Be16(1), Be16(10),
                 Bytes{Dispose, Blend}});
}
// An fdAT is a piece of a zlib stream behind its own sequence number. A frame's stream may be cut
// at any byte over several fdAT chunks, as long as each piece takes the next number.
Bytes FrameData(uint32_t Sequence, const Bytes& Stream) {
  return Concat({Be32(Sequence), Stream});
}
Bytes AnimationFile(const std::function<void(TNamedChunks&)>& Edit = {}) {
  // Edits address these entries by index: 0 acTL, 1 the image data's fcTL, 2 IDAT, 3 frame 1's
  // fcTL, 4 its fdAT. fcTL and fdAT share one count of sequence numbers, here 0, 1, 2, and IDAT
  // has none. An edit that inserts, removes or swaps entries must renumber the later ones and keep
  // num_frames in step, or it reports more than the rule it is meant to show.
  TNamedChunks Chunks = {{"acTL", Concat({Be32(2), Be32(0)})},
                         {"fcTL", FrameControl(0, 4, 4, 0, 0)},
                         {"IDAT", Deflate(Rows(4, 4))},
                         {"fcTL", FrameControl(1, 2, 2, 1, 1)},
                         {"fdAT", FrameData(2, Deflate(Rows(2, 2)))}};
  if (Edit)
    Edit(Chunks);
  PngBuilder B;
  B.Ihdr(4, 4, 8, 0);
  for (const auto& [Name, Payload] : Chunks)
    B.Chunk(Name, Payload);
  return B.Iend().Data();
}
// An iCCP payload of the sound RGB profile with its header changed by Edit.
Bytes IccpWith(const std::function<void(Bytes&)>& Edit) {
  // Edit works on the uncompressed profile, before Iccp deflates it. The stream and its checksum
  // therefore match the changed bytes, and the header field is the one thing wrong.
  Bytes Profile = IccProfile(Concat({Text("desc"), Be32(0), Be32(2), Text("A"), {0}}));
  Edit(Profile);
  return Iccp(Profile);
}
// Eight 16-bit coordinates in units of 0.00002 and two luminances in units of 0.0001 cd/m², 24
// bytes in all. The maximum comes before the minimum. Only the red primary and the luminances
// vary; the other coordinates stay in range.
Bytes Mdcv(uint16_t RedX, uint16_t RedY, uint32_t Maximum, uint32_t Minimum) {
  return Concat({Be16(RedX), Be16(RedY), Be16(8500), Be16(39850), Be16(6550), Be16(2300),
                 Be16(15635), Be16(16450), Be32(Maximum), Be32(Minimum)});
}

// Make is a function so that a file is built when a test asks for it; one case inflates to more
// than 16 MiB. Three tests call it, so it must give the same bytes on each call.
struct TCase {
  const char* Name;
  std::function<Bytes()> Make;
  // The complete list in the order the checker gives it, so a case also proves that no follow-up
  // problem is reported. An empty list marks a file that looks broken but must pass.
  std::vector<TExpected> Problems;
};

constexpr TPngProblemSeverity E = psError;
constexpr TPngProblemSeverity W = psWarning;

const std::vector<TCase>& BrokenFiles() {
  // Built on first use and shared by reference. A new case is picked up by the in-memory check and
  // by the comparison of reading in pieces. If its problems are all warnings of acTL, fcTL, fdAT
  // or iCCP, pngcheck must accept its file too.
  static const std::vector<TCase> Cases = {
      // Framing: signature, truncation, CRC, names.
      {"signature",
       [] {
         Bytes F = GreyFile();
         // The rest of the signature and the chunks stay sound, and a single problem is expected:
         // a wrong signature must not set off reports about the chunks that follow it.
         F[0] = 0x09;
         return F;
       },
       {{"signature", E, "09 50 4E 47"}}},
      {"too short for a signature",
       [] {
         return Bytes{0x89, 'P', 'N'};
       },
       {{"signature", E, "3 bytes"}}},
      {"truncated inside the data",
       [] {
         // One problem is expected although IEND is gone and the zlib stream is incomplete. A
         // chunk that runs past the end is the root cause and stands for those consequences.
         Bytes F = GreyFile();
         F.resize(F.size() - 12 - 12); // IEND and the IDAT's last 8 data bytes and CRC go
         return F;
       },
       {{"IDAT", E, "runs past the end of the file"}}},
      {"truncated inside the CRC",
       [] {
         Bytes F = GreyFile();
         // Twelve bytes remove the empty IEND (length, name and CRC of four bytes each). Two more
         // leave half of the IDAT's CRC, the "2 of its 4 bytes" of the message.
         F.resize(F.size() - 12 - 2);
         return F;
       },
       {{"IDAT", E, "ends inside the CRC (2 of its 4 bytes"}}},
      {"truncated inside a chunk's length and name",
       [] {
         // A chunk starts with eight bytes of length and name, and five are left. As the name is
         // incomplete the problem is filed under "-". The missing IDAT and IEND are not reported
         // on top of it.
         return Concat({PngBuilder().Ihdr(4, 4, 8, 0).Data(), Bytes{0, 0, 0, 4, 'I'}});
       },
       {{"-", E, "ends inside a chunk's length and name (5 bytes left)"}}},
      {"CRC",
       [] { return GreyFile([](PngBuilder& B) { B.BadCrcChunk("gAMA", Gama(45455)); }); },
       {{"gAMA", E, "CRC error: stored"}}},
      {"name not letters",
       [] { return GreyFile([](PngBuilder& B) { B.Chunk("gA1A", Gama(45455)); }); },
       {{"gA1A", E, "not four ASCII letters"}}},
      {"unknown critical chunk",
       [] { return GreyFile([](PngBuilder& B) { B.Chunk("GAMA", Gama(45455)); }); },
       {{"GAMA", E, "unknown critical chunk"}}},
      {"reserved bit",
       [] { return GreyFile([](PngBuilder& B) { B.Chunk("prvt", Text("x")); }); },
       {{"prvt", W, "reserved bit"}}},
      {"chunk after IEND",
       [] {
         return Concat({GreyFile(), PngBuilder(false).Chunk("tEXt", Text("a\0b")).Data()});
       },
       {{"tEXt", E, "chunk after IEND"}}},
      {"data after IEND",
       [] {
         // The sixteen letters could be framed as a chunk: "trai" would be a length and "ling" a
         // name of four letters. The expected report is a plain byte count under IEND, so the
         // checker has to tell such a tail from the real chunk of the case before.
         return Concat({GreyFile(), Text("trailing garbage")});
       },
       {{"IEND", E, "16 bytes of data after IEND"}}},
      {"missing IEND",
       [] { return Grey().ImageData(Rows(4, 4)).Data(); },
       {{"IEND", E, "no IEND"}}},
      {"missing IDAT", [] { return Grey().Iend().Data(); }, {{"IDAT", E, "no IDAT"}}},

      // Order and presence.
      {"IHDR not first",
       [] {
         // Two views of one mistake are expected: the chunk found at the start and the late IHDR.
         // The gAMA value and the image data are sound, so the header must still be used once it
         // is reached.
         return PngBuilder()
             .Chunk("gAMA", Gama(45455))
             .Ihdr(4, 4, 8, 0)
             .ImageData(Rows(4, 4))
             .Iend()
             .Data();
       },
       {{"gAMA", E, "first chunk is gAMA, not IHDR"}, {"IHDR", E, "not the first chunk"}}},
      {"PLTE after IDAT",
       [] {
         // Colour type 2 may do without a palette, so the late PLTE breaks the order rule alone.
         // An indexed image would raise the question of a missing palette as well.
         return PngBuilder()
             .Ihdr(4, 4, 8, 2)
             .ImageData(Rows(4, 12))
             .Chunk("PLTE", Palette(4))
             .Iend()
             .Data();
       },
       {{"PLTE", E, "PLTE after IDAT"}}},
      {"gAMA after IDAT",
       [] { return Grey().ImageData(Rows(4, 4)).Chunk("gAMA", Gama(45455)).Iend().Data(); },
       {{"gAMA", E, "gAMA after IDAT"}}},
      {"cHRM, sBIT and iCCP after PLTE",
       [] {
         // The empty first argument leaves the place before PLTE unused. The payloads are valid
         // for an indexed image: sBIT has three values, and 8 is in range because palette entries
         // are 8 bits deep whatever the index depth is. Position is the one fault of the three
         // chunks.
         return IndexedFile({}, [](PngBuilder& B) {
           B.Chunk("cHRM", Chrm(32900));
           B.Chunk("sBIT", {8, 8, 8});
           B.Chunk("iCCP", Iccp());
         });
       },
       {{"cHRM", E, "cHRM after PLTE"},
        {"sBIT", E, "sBIT after PLTE"},
        {"iCCP", E, "iCCP after PLTE"}}},
      {"tRNS, bKGD and hIST before PLTE",
       [] {
         // No palette is known yet when these are read, so the checker reports the order alone and
         // does not compare lengths or the index with a palette of no entries. The hIST's four
         // values match the palette that follows.
         return IndexedFile([](PngBuilder& B) {
           B.Chunk("tRNS", {0, 255});
           B.Chunk("bKGD", {1});
           B.Chunk("hIST", Concat({Be16(1), Be16(2), Be16(3), Be16(4)}));
         });
       },
       {{"tRNS", E, "tRNS before PLTE"},
        {"bKGD", E, "bKGD before PLTE"},
        {"hIST", E, "hIST before PLTE"}}},
      {"pHYs, oFFs, sCAL, eXIf and tRNS after IDAT",
       [] {
         // The payloads are well formed, down to the two-byte tRNS that grey requires, so the
         // place in the file is what gets reported. The eXIf differs from its neighbours in
         // severity, not in the rule.
         return Grey()
             .ImageData(Rows(4, 4))
             .Chunk("pHYs", Concat({Be32(2835), Be32(2835), Bytes{1}}))
             .Chunk("oFFs", Concat({Be32(1), Be32(2), Bytes{0}}))
             .Chunk("sCAL", Concat({Bytes{1}, Text("2"), Bytes{0}, Text("3")}))
             .Chunk("eXIf", Concat({Text("MM"), Bytes{0, 42, 0, 0, 0, 8}}))
             .Chunk("tRNS", Be16(3))
             .Iend()
             .Data();
       },
       {{"pHYs", E, "pHYs after IDAT"},
        {"oFFs", E, "oFFs after IDAT"},
        {"sCAL", E, "sCAL after IDAT"},
        // libpng and pngcheck both read an eXIf after the image data.
        {"eXIf", W, "eXIf after IDAT"},
        {"tRNS", E, "tRNS after IDAT"}}},
      {"IDAT split by tEXt",
       [] {
         // The stream is cut after five bytes and both parts are written in order, so joined
         // together they still inflate to the full image. The interruption is therefore the sole
         // problem, and the checker must go on collecting IDAT data after the tEXt.
         const Bytes Z = Deflate(Rows(4, 4));
         const Bytes Head(Z.begin(), Z.begin() + 5), Tail(Z.begin() + 5, Z.end());
         return Grey()
             .Idat(Head)
             .Chunk("tEXt", Concat({Text("Comment"), Bytes{0}, Text("between")}))
             .Idat(Tail)
             .Iend()
             .Data();
       },
       {{"IDAT", E, "not consecutive (tEXt at offset"}}},
      {"a second gAMA and a second tIME",
       [] {
         // The first extra chunk starts at offset 33: 8 signature bytes plus 25 of IHDR (12 of
         // framing and 13 of data).
         return GreyFile([](PngBuilder& B) {
           B.Chunk("gAMA", Gama(45455)).Chunk("gAMA", Gama(45455));
           B.Chunk("tIME", Time(2024, 1, 1, 0, 0, 0)).Chunk("tIME", Time(2024, 1, 1, 0, 0, 0));
         });
       },
       {{"gAMA", E, "second gAMA chunk (the first is at offset 33)"}, {"tIME", E, "second tIME"}}},
      {"a second IHDR",
       [] { return GreyFile([](PngBuilder& B) { B.Ihdr(4, 4, 8, 0); }); },
       {{"IHDR", E, "second IHDR"}}},
      {"a second iCCP, whose profile is not inflated",
       [] {
         return RgbFile([](PngBuilder& B) {
           B.Chunk("iCCP", Iccp());
           B.Chunk("iCCP", Concat({Text("icc"), Bytes{0, 0}, Text("not a zlib stream")}));
         });
       },
       {{"iCCP", E, "second iCCP"}}},
      {"sRGB with iCCP",
       [] {
         return RgbFile([](PngBuilder& B) {
           B.Chunk("sRGB", {0});
           B.Chunk("iCCP", Iccp());
         });
       },
       {{"iCCP", E, "sRGB and iCCP together"}}},

      // Header fields.
      {"width 0",
       [] { return PngBuilder().Ihdr(0, 4, 8, 0).ImageData(Rows(4, 0)).Iend().Data(); },
       {{"IHDR", E, "width is 0"}}},
      {"height above 2^31 - 1",
       [] { return PngBuilder().Ihdr(4, 0x80000000u, 8, 0).ImageData(Rows(4, 4)).Iend().Data(); },
       {{"IHDR", E, "height 2147483648 exceeds 2^31 - 1"}}},
      {"color type 1",
       [] { return PngBuilder().Ihdr(4, 4, 8, 1).ImageData(Rows(4, 4)).Iend().Data(); },
       {{"IHDR", E, "color type 1 is not defined"}}},
      {"bit depth 4 with color type 2",
       [] { return PngBuilder().Ihdr(4, 4, 4, 2).ImageData(Rows(4, 6)).Iend().Data(); },
       {{"IHDR", E, "bit depth 4 is not allowed for color type 2"}}},
      {"compression, filter and interlace methods",
       [] { return PngBuilder().Ihdr(4, 4, 8, 0, 2, 1, 1).ImageData(Rows(4, 4)).Iend().Data(); },
       {{"IHDR", E, "compression method 1"},
        {"IHDR", E, "filter method 1"},
        {"IHDR", E, "interlace method 2"}}},
      {"IHDR of 12 bytes",
       [] {
         // The interlace byte is left out. With a header of the wrong length there is no
         // trustworthy layout, and the expected list has no further problem about the image data.
         return PngBuilder()
             .Chunk("IHDR", Concat({Be32(4), Be32(4), Bytes{8, 0, 0, 0}}))
             .ImageData(Rows(4, 4))
             .Iend()
             .Data();
       },
       {{"IHDR", E, "length 12, must be 13"}}},

      // Palette.
      {"indexed without PLTE",
       [] { return PngBuilder().Ihdr(4, 4, 2, 3).ImageData(Rows(4, 1)).Iend().Data(); },
       {{"IHDR", E, "color type 3 needs a PLTE"}}},
      {"PLTE with grey",
       [] { return GreyFile([](PngBuilder& B) { B.Chunk("PLTE", Palette(2)); }); },
       {{"PLTE", E, "not allowed for color type 0"}}},
      {"PLTE length not a multiple of 3",
       [] { return RgbFile([](PngBuilder& B) { B.Chunk("PLTE", Bytes(7, 1)); }); },
       {{"PLTE", E, "length 7 is not a multiple of 3"}}},
      {"PLTE of 257 entries",
       [] { return RgbFile([](PngBuilder& B) { B.Chunk("PLTE", Bytes(257 * 3, 1)); }); },
       {{"PLTE", E, "257 entries, more than 256"}}},
      {"PLTE larger than the bit depth",
       [] {
         return PngBuilder()
             .Ihdr(4, 4, 2, 3)
             .Chunk("PLTE", Palette(5))
             .ImageData(Rows(4, 1))
             .Iend()
             .Data();
       },
       {{"PLTE", E, "5 entries, more than bit depth 2 can index (4)"}}},

      // Transparency, background, significant bits, histogram.
      {"tRNS with alpha",
       [] {
         return PngBuilder()
             .Ihdr(4, 4, 8, 6)
             .Chunk("tRNS", Be16(0))
             .ImageData(Rows(4, 16))
             .Iend()
             .Data();
       },
       {{"tRNS", E, "not allowed for color type 6"}}},
      {"tRNS of the wrong length for grey",
       [] { return GreyFile([](PngBuilder& B) {
              // For grey the transparent value is a single 16-bit sample, hence two bytes even
              // though the image is 8 bits deep.
              B.Chunk("tRNS", {0, 0, 0});
            }); },
       {{"tRNS", E, "length 3, must be 2"}}},
      {"tRNS longer than the palette",
       [] { return IndexedFile({}, [](PngBuilder& B) { B.Chunk("tRNS", Bytes(5, 0)); }); },
       {{"tRNS", E, "5 entries, more than the palette's 4"}}},
      {"bKGD index beyond the palette",
       [] { return IndexedFile({}, [](PngBuilder& B) { B.Chunk("bKGD", {4}); }); },
       {{"bKGD", E, "palette index 4 is beyond the palette's 4 entries"}}},
      {"bKGD of the wrong length",
       [] { return RgbFile([](PngBuilder& B) { B.Chunk("bKGD", Be16(1)); }); },
       {{"bKGD", E, "length 2, must be 6"}}},
      {"bKGD grey value beyond the bit depth",
       [] {
         // Four bits hold 0 to 15, so 16 is the first value out of range. The row size is 4 pixels
         // × 4 bits = 2 bytes.
         return PngBuilder()
             .Ihdr(4, 4, 4, 0)
             .Chunk("bKGD", Be16(16))
             .ImageData(Rows(4, 2))
             .Iend()
             .Data();
       },
       {{"bKGD", W, "grey value 16 exceeds bit depth 4"}}},
      {"sBIT of 0 and beyond the depth",
       [] { return RgbFile([](PngBuilder& B) {
              // Two of the three values are out of range, but one problem is expected, for the 0
              // that comes first. The 9 gets its own case below.
              B.Chunk("sBIT", {8, 0, 9});
            }); },
       {{"sBIT", E, "significant bits 0 outside 1 to 8"}}},
      {"sBIT beyond the depth",
       [] { return GreyFile([](PngBuilder& B) { B.Chunk("sBIT", {9}); }); },
       {{"sBIT", E, "significant bits 9 outside 1 to 8"}}},
      {"hIST of the wrong length",
       [] { return IndexedFile({}, [](PngBuilder& B) { B.Chunk("hIST", Be16(1)); }); },
       {{"hIST", E, "length 2, must be 8"}}},
      {"hIST without PLTE",
       [] { return RgbFile([](PngBuilder& B) { B.Chunk("hIST", Be16(1)); }); },
       {{"hIST", E, "hIST without PLTE"}}},

      // Physical, time and colour-space values.
      {"pHYs unit 2",
       [] {
         return GreyFile([](PngBuilder& B) {
           B.Chunk("pHYs", Concat({Be32(1), Be32(1), Bytes{2}}));
         });
       },
       {{"pHYs", E, "unit 2 is not defined"}}},
      {"tIME month 13 and second 61",
       [] { return GreyFile([](PngBuilder& B) { B.Chunk("tIME", Time(2024, 13, 1, 0, 0, 61)); }); },
       {{"tIME", E, "month 13 outside 1 to 12"}, {"tIME", E, "second 61 outside 0 to 60"}}},
      {"gAMA of 0",
       [] { return GreyFile([](PngBuilder& B) { B.Chunk("gAMA", Gama(0)); }); },
       {{"gAMA", E, "gamma is 0"}}},
      {"cHRM white point y of 0",
       [] { return RgbFile([](PngBuilder& B) { B.Chunk("cHRM", Chrm(0)); }); },
       {{"cHRM", E, "white point y is 0"}}},
      {"cHRM chromaticities beyond 1: red y of 1342.5, green x + y of 1.00001",
       [] {
         return RgbFile([](PngBuilder& B) {
           // In units of 0.00001, red gives 64000 + 134250000, far above the limit of 100000, and
           // green gives 30000 + 70001 = 100001, one unit above it. White and blue are in range
           // and must not be named.
           B.Chunk("cHRM", Concat({Be32(31270), Be32(32900), Be32(64000), Be32(134250000),
                                   Be32(30000), Be32(70001), Be32(15000), Be32(6000)}));
         });
       },
       {{"cHRM", E, "red x + y exceeds 1"}, {"cHRM", E, "green x + y exceeds 1"}}},
      {"cHRM of 31 bytes",
       [] {
         return RgbFile([](PngBuilder& B) {
           Bytes C = Chrm(32900);
           C.pop_back();
           B.Chunk("cHRM", C);
         });
       },
       {{"cHRM", E, "length 31, must be 32"}}},
      {"sRGB intent 4",
       [] { return RgbFile([](PngBuilder& B) { B.Chunk("sRGB", {4}); }); },
       {{"sRGB", E, "rendering intent 4"}}},

      // Keywords of the text chunks.
      {"keywords: empty, too long, spaces, control bytes",
       [] {
         // tEXt and zTXt may repeat, so one file can hold a chunk per keyword rule. The 80-letter
         // keyword is one over the limit of 79, and the zTXt has a valid method and stream so that
         // the tab in its keyword is its single fault. The last chunk has no zero byte at all, so
         // its whole payload would be keyword.
         return GreyFile([](PngBuilder& B) {
           B.Chunk("tEXt", Concat({Bytes{0}, Text("x")}));
           B.Chunk("tEXt", Concat({Text(std::string(80, 'k')), Bytes{0}, Text("x")}));
           B.Chunk("tEXt", Concat({Text(" Title"), Bytes{0}, Text("x")}));
           B.Chunk("tEXt", Concat({Text("Title "), Bytes{0}, Text("x")}));
           B.Chunk("tEXt", Concat({Text("Two  spaces"), Bytes{0}, Text("x")}));
           B.Chunk("zTXt", Concat({Text("Tab\there"), Bytes{0, 0}, Deflate(Text("x"))}));
           B.Chunk("tEXt", Text("no separator"));
         });
       },
       {{"tEXt", E, "keyword is empty"},
        {"tEXt", E, "80 bytes long, at most 79"},
        {"tEXt", E, "starts with a space"},
        {"tEXt", E, "ends with a space"},
        {"tEXt", E, "two spaces in a row"},
        {"zTXt", E, "holds the byte 0x09"},
        {"tEXt", E, "no zero byte ends the keyword"}}},
      {"Latin-1 keyword is sound",
       [] {
         return GreyFile([](PngBuilder& B) {
           // 0xE9 is a printable letter in Latin-1 but not valid UTF-8 before 'l'. Keywords are
           // Latin-1, so a UTF-8 check applied here would wrongly reject the file.
           B.Chunk("tEXt", Concat({Bytes{'C', 0xE9, 'l', 'i', 'n', 'e'}, Bytes{0}, Text("x")}));
         });
       },
       {}},
      {"iTXt text that is not UTF-8",
       [] {
         return GreyFile([](PngBuilder& B) {
           // 0xC3 opens a two-byte sequence, and 0x28 is not a continuation byte.
           B.Chunk("iTXt", ITxt(Text("Title"), 0, Bytes{'a', 0xC3, 0x28}));
           // These bytes have the shape of a three-byte sequence but encode the surrogate U+D800,
           // which UTF-8 forbids. They are compressed, so the text must be checked after
           // inflating.
           B.Chunk("iTXt", ITxt(Text("Title"), 1, Deflate(Bytes{0xED, 0xA0, 0x80})));
           // A correct three-byte sequence, the euro sign. The case expects two problems for its
           // three chunks, which proves that this one passes.
           B.Chunk("iTXt", ITxt(Text("Title"), 0, Text("\xE2\x82\xAC fine")));
         });
       },
       {{"iTXt", E, "text is not UTF-8"}, {"iTXt", E, "text is not UTF-8"}}},

      // Every zlib stream.
      {"zTXt, iTXt and iCCP streams: corrupt, Adler-32, truncated",
       [] {
         return RgbFile([](PngBuilder& B) {
           B.Chunk("iCCP", Concat({Text("icc"), Bytes{0, 0}, Text("not a zlib stream")}));
           B.Chunk("zTXt",
                   Concat({Text("Comment"), Bytes{0, 0}, WithBadAdler(Deflate(Text("hi")))}));
           // The first 8 bytes include the two-byte zlib header, so the stream starts properly and
           // then runs out. That must be told apart from the iCCP above, whose data is no zlib
           // stream from its start.
           const Bytes Z = Deflate(Text("some longer text to cut short"));
           B.Chunk("iTXt", ITxt(Text("Comment"), 1, Bytes(Z.begin(), Z.begin() + 8)));
           // The stream is sound and the method byte is the one fault, so the problem must name
           // the method and not the data.
           B.Chunk("zTXt", Concat({Text("Comment"), Bytes{0, 1}, Deflate(Text("hi"))}));
         });
       },
       {{"iCCP", E, "profile: corrupt zlib stream"},
        {"zTXt", E, "compressed text: Adler-32 mismatch: stored"},
        {"iTXt", E, "compressed text: the zlib stream is truncated"},
        {"zTXt", E, "compression method 1"}}},
      // The loader keeps such a text compressed: the file is valid, the text not shown.
      {"zTXt and iTXt of more than the text limit",
       [] {
         return GreyFile([](PngBuilder& B) {
           // One byte more than the limit, enough to cross it. The same stream goes into both
           // chunks, since zTXt and iTXt must obey the same limit with the same warning.
           const Bytes Large = Deflate(Bytes(MaxInflatedTextSize + 1, 'a'), 1);
           B.Chunk("zTXt", Concat({Text("Comment"), Bytes{0, 0}, Large}));
           B.Chunk("iTXt", ITxt(Text("Comment"), 1, Large));
         });
       },
       {{"zTXt", W, "compressed text inflates to more than 16777216 bytes: it is kept compressed"},
        {"iTXt", W,
         "compressed text inflates to more than 16777216 bytes: it is kept compressed"}}},
      {"image data: corrupt stream",
       [] { return Grey().Idat(Text("not deflated")).Iend().Data(); },
       {{"IDAT", E, "image data: corrupt zlib stream"}}},
      {"image data: Adler-32",
       [] { return Grey().Idat(WithBadAdler(Deflate(Rows(4, 4)))).Iend().Data(); },
       {{"IDAT", E, "image data: Adler-32 mismatch"}}},
      {"image data: stream cut short",
       [] {
         // The last four bytes of a zlib stream are its Adler-32, so cutting six also removes two
         // bytes of the compressed data. The truncation is expected alone, without a second report
         // that the inflated data is too short.
         const Bytes Z = Deflate(Rows(4, 4), 0);
         return Grey().Idat(Bytes(Z.begin(), Z.end() - 6)).Iend().Data();
       },
       {{"IDAT", E, "image data: the zlib stream is truncated"}}},
      {"image data: bytes after the stream",
       [] {
         // The image is complete before the two bytes are reached, so they rate a warning and not
         // an error.
         return Grey().Idat(Concat({Deflate(Rows(4, 4)), Bytes{1, 2}})).Iend().Data();
       },
       {{"IDAT", W, "2 bytes after the end of the zlib stream"}}},

      // Image-data size and row filters.
      {"image data one row short",
       [] { return Grey().ImageData(Rows(3, 4)).Iend().Data(); },
       {{"IDAT", E, "inflates to 15 bytes, the header asks for 20"}}},
      {"image data with a row too many",
       [] { return Grey().ImageData(Rows(5, 4)).Iend().Data(); },
       {{"IDAT", W, "5 bytes of extra image data after the last row"}}},
      {"undefined row filters",
       [] {
         // Rows are five bytes long, so index 5 is the filter byte of row 1 and index 15 that of
         // row 3. The message names the first bad row and counts the others, which gives "1 more
         // rows".
         Bytes R = Rows(4, 4);
         R[5] = 5;
         R[15] = 200;
         return Grey().ImageData(R).Iend().Data();
       },
       {{"IDAT", E, "row 1 has filter type 5 (0 to 4 are defined), and 1 more rows"}}},
      {"interlaced image data: filter in a later pass, and short",
       [] {
         // 4 × 4 grey, Adam7: passes 2 and 3 are empty; pass 1 has one row of 1 + 1 bytes,
         // pass 4 one of 1 + 1, pass 5 one of 1 + 2, pass 6 two of 1 + 2 and pass 7 two of
         // 1 + 4: 2 + 2 + 3 + 6 + 10 = 23 bytes.
         Bytes R(23, 0);
         R[2] = 9; // pass 4's row
         // The last byte is a sample of pass 7's second row, not a filter byte, so the filter
         // fault in pass 4 and the short size are independent and both must be reported.
         R.pop_back();
         return PngBuilder().Ihdr(4, 4, 8, 0, 1).ImageData(R).Iend().Data();
       },
       {{"IDAT", E, "pass 4 row 0 has filter type 9"},
        {"IDAT", E, "inflates to 22 bytes, the header asks for 23"}}},

      // Animation: every rule is a warning (libpng 1.6 and pngcheck 3 show such a file's image
      // data and read it without complaint).
      {"num_frames other than the fcTL count",
       [] {
         // An acTL holds num_frames and then num_plays. The file has two fcTL chunks, counting the
         // one of the image data, so 3 is one too many.
         return AnimationFile([](TNamedChunks& C) { C[0].second = Concat({Be32(3), Be32(0)}); });
       },
       {{"acTL", W, "num_frames is 3, the file has 2 fcTL chunks"}}},
      {"num_frames 0",
       [] {
         return AnimationFile([](TNamedChunks& C) {
           // The four zero bytes are padded to the eight of an acTL, so its length is right. One
           // problem is expected: a count of 0 is not also reported as differing from the two fcTL
           // chunks.
           C[0].second = Be32(0);
           C[0].second.resize(8, 0);
         });
       },
       {{"acTL", W, "num_frames is 0"}}},
      {"frame controls without acTL",
       [] { return AnimationFile([](TNamedChunks& C) { C.erase(C.begin()); }); },
       {{"fcTL", W, "fcTL without acTL: readers show the image data alone"}}},
      {"sequence numbers: not from 0, a gap, a repeat",
       [] {
         // After a fault the expected number continues from the one found. The first fcTL has 1
         // instead of 0, so 2 is due; 3 is found, so 4 is due; the first fdAT has 4 and passes;
         // then 5 is due and the second 4 is a repeat. The two fdAT pieces join to a sound stream,
         // so nothing else is wrong.
         return AnimationFile([](TNamedChunks& C) {
           const Bytes Z = Deflate(Rows(2, 2));
           C[1].second = FrameControl(1, 4, 4, 0, 0); // from 1
           C[3].second = FrameControl(3, 2, 2, 1, 1); // 2 left out
           C[4].second = FrameData(4, Bytes(Z.begin(), Z.begin() + 4));
           C.push_back({"fdAT", FrameData(4, Bytes(Z.begin() + 4, Z.end()))}); // 4 again
         });
       },
       {{"fcTL", W, "sequence number 1, expected 0 (a gap)"},
        {"fcTL", W, "sequence number 3, expected 2 (a gap)"},
        {"fdAT", W, "sequence number 4, expected 5 (a repeat)"}}},
      {"frames outside the canvas, of no pixels, and past 2^32",
       [] {
         // Four fcTL chunks, so num_frames is 4. Frame 1 reaches x = 3 + 2 = 5 on a canvas 4 wide.
         // Frame 3 has y + height = 4294967295 + 2, which would wrap to 1 in 32 bits and appear to
         // fit, so the sum must be formed in a wider type. Frames 2 and 3 have no data, which is
         // reported in addition to their geometry.
         return AnimationFile([](TNamedChunks& C) {
           C[0].second = Concat({Be32(4), Be32(0)});
           C[3].second = FrameControl(1, 2, 2, 3, 0);
           C.push_back({"fcTL", FrameControl(3, 0, 2, 0, 0)});
           C.push_back({"fcTL", FrameControl(4, 2, 2, 0, 0xFFFFFFFFu)});
         });
       },
       {{"fcTL", W, "frame 1 (2x2 at 3,0) lies outside the 4x4 canvas"},
        {"fcTL", W, "frame 2 is 0x2: it has no pixels"},
        {"fcTL", W, "frame 2 has no fdAT chunk"},
        {"fcTL", W, "frame 3 (2x2 at 0,4294967295) lies outside the 4x4 canvas"},
        {"fcTL", W, "frame 3 has no fdAT chunk"}}},
      {"the image data's fcTL of another size, and a second one",
       [] {
         // The insertion moves later entries up by one: afterwards 3 is IDAT, 4 is frame 1's fcTL
         // and 5 its fdAT. They are renumbered 2 and 3 and num_frames is raised to 3 to keep those
         // rules satisfied. The first fcTL is at offset 53: 8 of signature, 25 of IHDR and 20 of
         // acTL.
         return AnimationFile([](TNamedChunks& C) {
           C[1].second = FrameControl(0, 2, 4, 0, 0);
           C.insert(C.begin() + 2, {"fcTL", FrameControl(1, 4, 4, 0, 0)});
           C[0].second = Concat({Be32(3), Be32(0)});
           C[4].second = FrameControl(2, 2, 2, 1, 1);
           C[5].second = FrameData(3, Deflate(Rows(2, 2)));
         });
       },
       {{"fcTL", W, "the fcTL of the image data gives 2x4 at 0,0, not the header's 4x4 at 0,0"},
        {"fcTL", W, "a second fcTL before the image data (the first is at offset 53)"}}},
      {"undefined dispose and blend operations",
       [] {
         return AnimationFile(
             [](TNamedChunks& C) { C[3].second = FrameControl(1, 2, 2, 1, 1, 3, 2); });
       },
       {{"fcTL", W, "dispose operation 3 is not defined (0 to 2)"},
        {"fcTL", W, "blend operation 2 is not defined (0 or 1)"}}},
      {"frame data without a frame control, and a frame without data",
       [] {
         return AnimationFile([](TNamedChunks& C) {
           // After the swap index 3 is the fdAT and index 4 the fcTL, and they take the numbers 1
           // and 2 in their new order. The sequence is thus sound, and the one mistake shows up
           // twice: data with no frame, then a frame with no data.
           std::swap(C[3], C[4]);
           C[3].second = FrameData(1, Deflate(Rows(2, 2)));
           C[4].second = FrameControl(2, 2, 2, 1, 1);
         });
       },
       {{"fdAT", W, "fdAT belongs to no frame: no fcTL stands between the image data and it"},
        {"fcTL", W, "frame 1 has no fdAT chunk"}}},
      {"frame data one row short",
       [] {
         // Rows(1, 2) is 3 bytes, while a 2 × 2 frame needs 2 × (1 + 2) = 6. The size comes from
         // the frame's fcTL, not from the 4 × 4 header.
         return AnimationFile(
             [](TNamedChunks& C) { C[4].second = FrameData(2, Deflate(Rows(1, 2))); });
       },
       {{"fdAT", W, "frame 1 data is short: it inflates to 3 bytes, its fcTL asks for 6"}}},
      {"frame data with a row too many, and bytes after its stream",
       [] {
         return AnimationFile([](TNamedChunks& C) {
           // Three rows inflate to 9 bytes where 6 are needed, leaving 3 extra, and the byte 7
           // lies behind the end of the stream. The checker reports the byte after the stream
           // first and the extra rows second.
           C[4].second = FrameData(2, Concat({Deflate(Rows(3, 2)), Bytes{7}}));
         });
       },
       {{"fdAT", W, "frame 1 data: 1 byte after the end of the zlib stream"},
        {"fdAT", W, "3 bytes of extra frame 1 data after the last row"}}},
      {"frame data: undefined filters, over two fdAT chunks",
       [] {
         return AnimationFile([](TNamedChunks& C) {
           // Both rows have filter byte 6, so row 0 is named and one more is counted. The cut
           // after three bytes puts nearly the whole stream into the second fdAT, so the rows can
           // be judged only after joining the pieces.
           const Bytes Z = Deflate(Rows(2, 2, 6));
           C[4].second = FrameData(2, Bytes(Z.begin(), Z.begin() + 3));
           C.push_back({"fdAT", FrameData(3, Bytes(Z.begin() + 3, Z.end()))});
         });
       },
       {{"fdAT", W,
         "frame 1 data: row 0 has filter type 6 (0 to 4 are defined), and 1 more rows"}}},
      {"frame data: corrupt, and cut short",
       [] {
         return AnimationFile([](TNamedChunks& C) {
           // The added fcTL makes three, hence the new count. Expecting a report for frame 2 shows
           // that the corrupt data of frame 1 does not end the check of later frames.
           C[0].second = Concat({Be32(3), Be32(0)});
           C[4].second = FrameData(2, Text("not deflated"));
           const Bytes Z = Deflate(Rows(2, 2), 0);
           C.push_back({"fcTL", FrameControl(3, 2, 2, 0, 0)});
           C.push_back({"fdAT", FrameData(4, Bytes(Z.begin(), Z.end() - 6))});
         });
       },
       {{"fdAT", W, "frame 1 data: corrupt zlib stream"},
        {"fdAT", W, "frame 2 data: the zlib stream is truncated"}}},

      // Colour space values: cICP's matrix and range flag are required (errors), reserved code
      // points and impossible mastering or light levels are named (warnings).
      {"cICP: reserved primaries and transfer, luma matrix, range flag 2",
       [] { return RgbFile([](PngBuilder& B) {
              // The four bytes are primaries, transfer, matrix and range flag. One chunk gives two
              // warnings and two errors, so severity is decided per field.
              B.Chunk("cICP", {3, 19, 1, 2});
            }); },
       {{"cICP", W, "color primaries 3 are reserved in ITU-T H.273"},
        {"cICP", W, "transfer characteristics 19 are reserved in ITU-T H.273"},
        {"cICP", E, "matrix coefficients 1, must be 0 (the image holds RGB samples)"},
        {"cICP", E, "video full-range flag 2 is not defined (0 or 1)"}}},
      {"mDCV: a primary beyond the spectrum, minimum above maximum",
       [] {
         // 40000 + 20000 in units of 0.00002 is 1.2. The minimum luminance is one unit of 0.0001
         // above the maximum, so the comparison and the printed value must both keep the last
         // digit.
         return RgbFile(
             [](PngBuilder& B) { B.Chunk("mDCV", Mdcv(40000, 20000, 5000000, 5000001)); });
       },
       {{"mDCV", W, "red x + y exceeds 1 (40000 + 20000 in units of 0.00002)"},
        {"mDCV", W,
         "the minimum luminance 500.0001 cd/m\xC2\xB2 exceeds the maximum 500 cd/m\xC2\xB2"}}},
      {"cLLI: frame average above the maximum",
       [] {
         return RgbFile([](PngBuilder& B) {
           // MaxCLL comes first and MaxFALL second. They differ by one unit of 0.0001 cd/m².
           B.Chunk("cLLI", Concat({Be32(1000000), Be32(1000001)}));
         });
       },
       {{"cLLI", W, "MaxFALL 100.0001 cd/m\xC2\xB2 exceeds MaxCLL 100 cd/m\xC2\xB2"}}},
      {"iCCP: size field other than the profile's size",
       [] {
         // The first four bytes of an ICC profile are its size, high byte first, so byte 3 is the
         // lowest. Changing it makes the field disagree with the real size while the profile's
         // length stays as it was.
         return RgbFile(
             [](PngBuilder& B) { B.Chunk("iCCP", IccpWith([](Bytes& P) { P[3] += 1; })); });
       },
       {{"iCCP", W, "the profile's header gives its size as"}}},
      {"iCCP: a GRAY profile for RGB, an RGB profile for grey",
       [] {
         // Bytes 16 to 19 of an ICC header hold the colour space of the profile's data. copy_n
         // takes the four letters without the literal's ending zero, which would otherwise
         // overwrite byte 20.
         return Concat({RgbFile([](PngBuilder& B) {
           B.Chunk("iCCP", IccpWith([](Bytes& P) { std::copy_n("GRAY", 4, P.begin() + 16); }));
         })});
       },
       {{"iCCP", W, "the profile's color space is \"GRAY\", color type 2 needs \"RGB \""}}},
      {"iCCP: an RGB profile for grey with alpha",
       [] {
         // A single grey-with-alpha pixel: one filter byte, one grey and one alpha sample make the
         // 3 bytes of image data.
         PngBuilder B;
         B.Ihdr(1, 1, 8, 4).Chunk("iCCP", Iccp());
         return B.ImageData({0, 0, 0}).Iend().Data();
       },
       {{"iCCP", W, "the profile's color space is \"RGB \", color type 4 needs \"GRAY\""}}},
      {"iCCP: a profile shorter than its header",
       [] { return GreyFile([](PngBuilder& B) { B.Chunk("iCCP", Iccp(Bytes(100, 0))); }); },
       {{"iCCP", W, "the profile inflates to 100 bytes, fewer than its 128-byte header"}}},
  };
  return Cases;
}

} // namespace

TEST(PngValidator, EachBrokenFileGivesItsProblems) {
  for (const TCase& Case : BrokenFiles()) {
    SCOPED_TRACE(Case.Name);
    // The file is built and checked within the trace, so a failure shows the case's name along
    // with the problems found.
    ExpectProblems(Check(Case.Make()), Case.Problems);
  }
}

TEST(PngValidator, SoundFilesOfEveryKindAreClean) {
  const std::vector<std::pair<const char*, Bytes>> Files = {
      {"grey", GreyFile()},
      {"rgb with ancillary chunks in their places", RgbFile([](PngBuilder& B) {
         B.Chunk("gAMA", Gama(45455));
         B.Chunk("cHRM", Chrm(32900));
         B.Chunk("sBIT", {5, 6, 5});
         B.Chunk("bKGD", Concat({Be16(1), Be16(2), Be16(3)}));
         B.Chunk("pHYs", Concat({Be32(2835), Be32(2835), Bytes{1}}));
         B.Chunk("tIME", Time(2016, 12, 31, 23, 59, 60)); // a leap second
         B.Chunk("iTXt", ITxt(Text("Title"), 1, Deflate(Text("\xC3\xA9t\xC3\xA9"))));
         // The third letter is upper case, which keeps the reserved bit clear. The same name with
         // a lower-case third letter, "prvt", is the case that warns about it.
         B.Chunk("prVt", Text("private, safe to copy"));
       })},
      {"indexed with tRNS, bKGD and hIST",
       IndexedFile({},
                   [](PngBuilder& B) {
                     // Two values for four palette entries: a tRNS may be shorter than the
                     // palette, and only a longer one is an error. The bKGD index 3 below is the
                     // last valid one.
                     B.Chunk("tRNS", {0, 128});
                     B.Chunk("bKGD", {3});
                     B.Chunk("hIST", Concat({Be16(1), Be16(2), Be16(3), Be16(4)}));
                   })},
      {"image data in three IDAT chunks", Grey().ImageData(Rows(4, 4), 3).Iend().Data()},
      {"zero-length IDAT among them", Grey().Idat({}).ImageData(Rows(4, 4)).Idat({}).Iend().Data()},
      {"an animation whose frame 1 comes in two fdAT chunks", AnimationFile([](TNamedChunks& C) {
         const Bytes Z = Deflate(Rows(2, 2));
         C[4].second = FrameData(2, Bytes(Z.begin(), Z.begin() + 4));
         C.push_back({"fdAT", FrameData(3, Bytes(Z.begin() + 4, Z.end()))});
       })},
      {"an animation whose image data is no frame", AnimationFile([](TNamedChunks& C) {
         // Removing the image data's fcTL shifts the list to acTL, IDAT, fcTL, fdAT. The still
         // image is then no frame, so num_frames is 1 and numbering starts at 0 with the fcTL
         // behind IDAT. Dispose 2 and blend 1 are the highest defined operations.
         C.erase(C.begin() + 1);
         C[0].second = Concat({Be32(1), Be32(0)});
         C[2].second = FrameControl(0, 4, 4, 0, 0, 2, 1);
         C[3].second = FrameData(1, Deflate(Rows(4, 4)));
       })},
      {"colour space chunks of sound values", RgbFile([](PngBuilder& B) {
         B.Chunk("cICP", {9, 16, 0, 0});
         // Boundary values that must pass: red x + y is 50000 × 0.00002, exactly 1, and the
         // minimum luminance is a single unit above zero.
         B.Chunk("mDCV", Mdcv(35400, 14600, 10000000, 1));
         B.Chunk("cLLI", Concat({Be32(10000000), Be32(2000000)}));
       })},
      {"a GRAY profile for grey", GreyFile([](PngBuilder& B) {
         B.Chunk("iCCP", IccpWith([](Bytes& P) { std::copy_n("GRAY", 4, P.begin() + 16); }));
       })},
      {"an RGB profile for an indexed image",
       IndexedFile([](PngBuilder& B) { B.Chunk("iCCP", Iccp()); })},
  };
  for (const auto& [Name, File] : Files) {
    SCOPED_TRACE(Name);
    ExpectProblems(Check(File), {});
  }
}

// The animations of every colour type, bit depth, interlace method, dispose and blend
// operation are sound.
TEST(PngValidator, AnimationsOfEveryFormatAreClean) {
  // ExpectProblems gets an empty list, so even a warning fails the animation concerned. The
  // animation rules report warnings, which makes a check for errors alone too weak here.
  for (const animation_fixtures::TTestAnimation& Animation :
       animation_fixtures::AnimationFixtures()) {
    SCOPED_TRACE(Animation.Name);
    ExpectProblems(Check(Animation.File()), {});
  }
}

// The animation and profile rules warn where other readers accept the file: pngcheck reads
// every broken file whose problems are all warnings of those chunks. (The colour-space chunks
// cICP, mDCV and cLLI it refuses whatever their values, as chunks it does not know.)
TEST(PngValidator, PngcheckAcceptsTheAnimationsAndProfilesThatAreWarned) {
  size_t Checked = 0;
  for (const TCase& Case : BrokenFiles()) {
    // all_of is true for an empty list, so the condition below has to leave out the case that
    // expects no problems.
    const bool Warned =
        std::all_of(Case.Problems.begin(), Case.Problems.end(), [](const TExpected& P) {
          return P.Severity == W &&
                 (P.Chunk == "acTL" || P.Chunk == "fcTL" || P.Chunk == "fdAT" || P.Chunk == "iCCP");
        });
    if (!Warned || Case.Problems.empty())
      continue;
    SCOPED_TRACE(Case.Name);
    // The case is already a complete file, so it goes in raw, through a builder made with false so
    // that no second signature precedes it.
    const std::string Path = PngBuilder(false).Raw(Case.Make()).WriteFile("warned.png");
    const int Verdict = Pngcheck(Path);
    // Removed before the verdict is looked at, because the skip below returns from the test and
    // would leave the file behind.
    fs::remove(Path);
    // 127 is the status a shell gives for a command it cannot find, so the test is skipped on
    // machines without pngcheck instead of failing.
    if (Verdict == 127)
      GTEST_SKIP() << "pngcheck cannot be run";
    EXPECT_EQ(Verdict, 0);
    ++Checked;
  }
  // Without this a change to the chunk names or severities in the filter could leave nothing to
  // check and the test would still pass.
  EXPECT_GT(Checked, 0u);
}

// Several problems in one file: every one is reported in one run, in file order.
TEST(PngValidator, EveryProblemOfAFileIsReportedInOneRun) {
  const Bytes Z = Deflate(Rows(4, 4));
  // The bad gAMA must yield its CRC error and its zero value, so the payload is judged in spite of
  // the CRC. The "not consecutive" problem comes after the tEXt's keyword problem because it is
  // found at the second IDAT. The zlib stream is split but complete, so image data adds nothing to
  // the list.
  const Bytes File = PngBuilder()
                         .Ihdr(4, 4, 8, 0)
                         .BadCrcChunk("gAMA", Gama(0))
                         .Idat(Bytes(Z.begin(), Z.begin() + 4))
                         .Chunk("tEXt", Concat({Text("Bad  key"), Bytes{0}}))
                         .Idat(Bytes(Z.begin() + 4, Z.end()))
                         .Chunk("sRGB", {0})
                         .Chunk("CRIT", {})
                         .Data();
  ExpectProblems(Check(File), {{"gAMA", E, "CRC error"},
                               {"gAMA", E, "gamma is 0"},
                               {"tEXt", E, "two spaces"},
                               {"IDAT", E, "not consecutive"},
                               {"sRGB", E, "sRGB after IDAT"},
                               {"CRIT", E, "unknown critical chunk"},
                               {"IEND", E, "no IEND"}});

  // A chunk whose CRC and name are broken still frames the next one.
  const Bytes Second = Concat({GreyFile([](PngBuilder& B) {
                                 // The hex escape ends at 'X', which is no hex digit, so the name
                                 // is the four bytes 't', 0x01, 'X', 'T'. In the report the
                                 // unprintable byte is written out as \x01, hence the doubled
                                 // backslash in the expected names.
                                 B.BadCrcChunk("t\x01XT", Text("abc"));
                                 B.Chunk("pHYs", Concat({Be32(1), Be32(1), Bytes{7}}));
                               }),
                               Text("xyz")});
  ExpectProblems(Check(Second), {{"t\\x01XT", E, "CRC error"},
                                 {"t\\x01XT", E, "not four ASCII letters"},
                                 {"pHYs", E, "unit 7"},
                                 {"IEND", E, "3 bytes of data after IEND"}});
}

TEST(PngValidator, OffsetsAndTheChunkMapFollowTheFile) {
  const Bytes File = GreyFile([](PngBuilder& B) { B.BadCrcChunk("gAMA", Gama(45455)); });
  const TPngValidation Result = Check(File);
  ASSERT_EQ(Result.Problems.size(), 1u);
  EXPECT_EQ(Result.Problems[0].Offset, 33); // 8 signature bytes + 25 of IHDR
  // A PNG chunk's CRC covers its name and data but not its length field, so those two are joined
  // here.
  const uint32_t Computed = Crc32(Concat({Text("gAMA"), Gama(45455)}));
  char Expected[64];
  std::snprintf(Expected, sizeof Expected, "computed 0x%08X", Computed);
  EXPECT_NE(Result.Problems[0].Message.find(Expected), std::string::npos)
      << Result.Problems[0].Message;
  // Eighteen characters reach to the first letter of the message: "33: " has 4, "error: " 7,
  // "gAMA: " 6 and "C" 1. That pins the order offset, severity, chunk, message.
  EXPECT_EQ(FormatPngProblem(Result.Problems[0]).substr(0, 18), "33: error: gAMA: C");

  std::vector<std::string> Names;
  for (const TPngChunkRecord& Chunk : Result.ChunkMap)
    Names.push_back(Chunk.Name + "@" + std::to_string(Chunk.Offset) + (Chunk.CrcOk ? "" : "!"));
  // The "!" marks a chunk whose CRC did not match. The gAMA takes 12 + 4 = 16 bytes, which puts
  // IDAT at 33 + 16 = 49, and the empty IEND is the last 12 bytes.
  EXPECT_EQ(Names, (std::vector<std::string>{"IHDR@8", "gAMA@33!", "IDAT@49",
                                             "IEND@" + std::to_string(File.size() - 12)}));
  EXPECT_EQ(Result.ChunkMap[1].Length, 4u);

  // A chunk cut short is in the map without a CRC.
  Bytes Cut = File;
  // Fourteen bytes are the 12 of IEND and 2 of the IDAT's CRC. IHDR, gAMA and IDAT remain in the
  // map, and the last has an empty optional because its CRC could not be read in full.
  Cut.resize(File.size() - 14);
  const TPngValidation CutResult = Check(Cut);
  ASSERT_EQ(CutResult.ChunkMap.size(), 3u);
  EXPECT_FALSE(CutResult.ChunkMap.back().Crc.has_value());
}

// Without the image-data check every other rule still runs, and the image data is not
// inflated at all.
TEST(PngValidator, ImageDataCheckCanBeLeftOut) {
  const Bytes File =
      PngBuilder().Ihdr(4, 4, 8, 0).Idat(Text("not deflated")).Chunk("gAMA", Gama(0)).Iend().Data();
  TPngValidatorOptions Options;
  Options.CheckImageData = false;
  // The late gAMA gives its order and its value problem, while the text in the IDAT goes
  // unmentioned.
  ExpectProblems(ValidatePng(File, Options),
                 {{"gAMA", E, "gAMA after IDAT"}, {"gAMA", E, "gamma is 0"}});
  // The same file under default options has the two gAMA errors and the corrupt zlib stream.
  EXPECT_EQ(ValidatePng(File).ErrorCount(), 3u);
}

// A small file whose image data inflates far beyond its image: the check counts a bounded
// amount of the extra data and stops.
TEST(PngValidator, ImageDataInflatingBeyondTheImageIsBounded) {
  // The 20 bytes of the image are followed by 4 MiB of zeros. The size limit below confirms that
  // the file itself is small, so the inflated amount is what the check has to bound: it stops
  // counting at 1 MiB, a quarter of the extra data.
  const Bytes File = Grey().ImageData(Concat({Rows(4, 4), Bytes(4 << 20, 0)})).Iend().Data();
  ASSERT_LT(File.size(), 200000u);
  ExpectProblems(Check(File), {{"IDAT", W, "more than 1048576 bytes of extra image data"}});

  // With a header that defines no layout, as much is inflated as the document would.
  const Bytes Unknown = PngBuilder().Ihdr(4, 4, 8, 5).ImageData(Bytes(17 << 20, 0)).Iend().Data();
  // Colour type 5 gives no expected size to measure against, so a fixed limit of 16 MiB applies,
  // which the 17 MiB of zeros exceed. Here it is an error, whereas extra data behind a complete
  // image is a warning.
  ExpectProblems(Check(Unknown), {{"IHDR", E, "color type 5"},
                                  {"IDAT", E, "image data inflates to more than 16777216 bytes"}});
}

// --- The PngSuite -------------------------------------------------------------------------------

TEST(PngValidator, PngSuiteBrokenFilesGiveTheProblemTheirNamesSay) {
  // x files: the chunk and the words their problem must carry.
  const std::map<std::string, TExpected> Broken = {
      {"xc1n0g08.png", {"IHDR", E, "color type 1"}},
      {"xc9n2c08.png", {"IHDR", E, "color type 9"}},
      {"xcrn0g04.png", {"signature", E, "line ends changed"}},
      {"xcsn0g01.png", {"IDAT", E, "CRC error"}},
      {"xd0n2c08.png", {"IHDR", E, "bit depth 0"}},
      {"xd3n2c08.png", {"IHDR", E, "bit depth 3"}},
      {"xd9n2c08.png", {"IHDR", E, "bit depth 99"}},
      {"xdtn0g01.png", {"IDAT", E, "no IDAT"}},
      {"xhdn0g08.png", {"IHDR", E, "CRC error"}},
      {"xlfn0g04.png", {"signature", E, "line ends changed"}},
      {"xs1n0g01.png", {"signature", E, "09 50 4E 47"}},
      {"xs2n0g01.png", {"signature", E, "89 51 4E 47"}},
      {"xs4n0g01.png", {"signature", E, "89 50 4E 67"}},
      {"xs7n0g01.png", {"signature", E, "0D 0A 20 0A"}},
  };
  size_t Seen = 0;
  // Directory order is unspecified, so the files are matched by name and not by position.
  for (const auto& Entry : fs::directory_iterator(TestDataPath("pngsuite"))) {
    const std::string Name = Entry.path().filename().string();
    if (Entry.path().extension() != ".png")
      continue;
    SCOPED_TRACE(Name);
    const TPngValidation Result = Check(ReadFileBytes(Entry.path().string()));
    const auto It = Broken.find(Name);
    if (Name[0] == 'x') {
      // Must stay fatal and ahead of the next line, which dereferences It. It also makes a newly
      // added x file fail until its expected problem is listed.
      ASSERT_NE(It, Broken.end()) << "a broken suite file without an expected problem";
      ExpectProblems(Result, {It->second});
      ++Seen;
    } else {
      ExpectProblems(Result, {});
    }
  }
  // File names are unique within the directory, so equal counts mean that the whole table was met.
  // A missing file would otherwise go unnoticed, as the loop visits what exists.
  EXPECT_EQ(Seen, Broken.size()) << "an expected broken file is missing from the suite";
}

// What the library saves is sound, and the real files the project ships are sound.
TEST(PngValidator, SavedAndShippedFilesAreClean) {
  for (const auto& Entry : fs::directory_iterator(TestDataPath("pngsuite"))) {
    const std::string Name = Entry.path().filename().string();
    if (Entry.path().extension() != ".png" || Name[0] == 'x')
      continue;
    SCOPED_TRACE(Name);
    TPortableNetworkGraphic Doc;
    ASSERT_TRUE(LoadSuiteFile(Doc, Name));
    // The bytes checked are those written by saving the loaded document, not the suite's file, so
    // this tests the writer against the checker.
    ExpectProblems(Check(Save(Doc)), {});
  }
  const fs::path Root =
      fs::weakly_canonical(TestDataPath("pngsuite")).parent_path().parent_path().parent_path();
  // Root is three directories above the pngsuite folder, so moving the test data to another depth
  // breaks these paths. The icon directory has to exist as well, because the recursive iterator
  // throws when it cannot be opened.
  std::vector<fs::path> Shipped = {Root / "viewer/sample/lumora-sample.png"};
  for (const auto& Entry : fs::recursive_directory_iterator(Root / "desktop/icons"))
    if (Entry.path().extension() == ".png")
      Shipped.push_back(Entry.path());
  for (const fs::path& Path : Shipped) {
    SCOPED_TRACE(Path.string());
    const Bytes File = ReadFileBytes(Path.string());
    ASSERT_FALSE(File.empty());
    ExpectProblems(Check(File), {});
  }
}

namespace {
// A file the checker reads in pieces, as it reads a file on disk: none of its bytes is in
// memory for the checker to use in place.
class TPieceSource final : public TPngByteSource {
public:
  // Keeps a reference, not a copy: the file's bytes must outlive the source, so it must not be
  // built from a temporary.
  explicit TPieceSource(const Bytes& File) : FFile(File) {}
  int64_t Size() const override { return static_cast<int64_t>(FFile.size()); }
  // Gives fewer bytes than asked for at the end of the file: with 100 bytes, a read of 64 at
  // offset 64 returns 36. Offset must lie between 0 and the size, since the subtraction is
  // unsigned and a larger offset would wrap to a huge count.
  size_t ReadAt(int64_t Offset, std::span<uint8_t> Into) override {
    const size_t Count = std::min(Into.size(), FFile.size() - static_cast<size_t>(Offset));
    std::copy_n(FFile.data() + Offset, Count, Into.data());
    ++Reads;
    BytesRead += Count;
    return Count;
  }
  // Counts calls, including those that return nothing. BytesRead counts a byte again when it is
  // read again, so a limit close to the file's size also rules out repeated reading.
  int Reads = 0;
  size_t BytesRead = 0;

private:
  const Bytes& FFile;
};

// Turns the problems and the chunk map into one text, so two results can be compared with a single
// EXPECT_EQ and a failure shows the differing line. A chunk without a readable CRC prints "-",
// which keeps it distinct from a stored CRC of 0.
std::string Everything(const TPngValidation& Result) {
  std::ostringstream Out;
  Out << Describe(Result);
  for (const TPngChunkRecord& Chunk : Result.ChunkMap)
    Out << Chunk.Offset << ' ' << Chunk.Name << ' ' << Chunk.Length << ' '
        << (Chunk.Crc ? std::to_string(*Chunk.Crc) : "-") << ' ' << Chunk.CrcOk << '\n';
  return Out.str();
}
} // namespace

// Read through the default window, a file gives what its bytes in memory give, and reads
// little more than its chunks: the first reads are small and grow, and bytes after IEND are
// counted without being read.
TEST(PngValidator, AFileIsReadInGrowingPiecesAndItsTailIsNotRead) {
  // Noise in rows of 1,200 bytes: about 600 KB of image data in chunks of 100 KB.
  Bytes Rows;
  // A fixed seed makes the noise the same on each run. Noise hardly compresses, so the file stays
  // large enough to need many reads.
  uint32_t State = 12345;
  for (int Y = 0; Y < 500; ++Y) {
    Rows.push_back(0);
    for (int X = 0; X < 1200; ++X) {
      // Unsigned arithmetic wraps at 2^32 by definition. The top byte is used because the low bits
      // of such a generator repeat after short periods.
      State = State * 1103515245u + 12345u;
      Rows.push_back(static_cast<uint8_t>(State >> 24));
    }
  }
  // 400 RGB pixels make the 1,200 bytes of a row, and 500 rows of 1,201 bytes give 600,500 bytes,
  // divided over six IDAT chunks.
  const Bytes Large = PngBuilder().Ihdr(400, 500, 8, 2).ImageData(Rows, 6).Iend().Data();
  const Bytes Small = PngBuilder().Ihdr(2, 1, 8, 0).ImageData({0, 1, 2}).Iend().Data();
  struct TCase {
    const char* Name;
    Bytes File;
    // The most bytes the source may deliver in total, not the size of a single read.
    size_t MostRead;
  };
  // The first limit is the file's own size, so nothing may be read twice on balance. The small
  // image must be finished within 4,096 bytes, which a large first read would exceed. The last
  // case tolerates 1 MiB beyond the image, well below the 3 MiB tail, so reading the tail in full
  // would fail.
  const TCase Cases[] = {
      {"large image data", Large, Large.size()},
      {"small image, 3 MiB tail", Concat({Small, Bytes(3 << 20, 0x55)}), 4096},
      {"large image data, 3 MiB tail", Concat({Large, Bytes(3 << 20, 0xAA)}),
       Large.size() + (1 << 20)},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TPieceSource Source(Case.File);
    // The file in memory is the reference. Equal texts also prove that the count of bytes after
    // IEND agrees although the source did not deliver the whole tail.
    EXPECT_EQ(Everything(ValidatePng(Source, {})), Everything(ValidatePng(Case.File)));
    EXPECT_LE(Source.BytesRead, Case.MostRead);
  }
}

// A file read in pieces gives the problems, in order, and the chunk map the file in memory
// gives: with windows smaller than a chunk (keywords, zero-ended fields, UTF-8 sequences and
// zlib streams cut between two reads) and with the image data inflated through the streaming
// path or in one buffer.
TEST(PngValidator, AFileReadInPiecesGivesWhatItsBytesInMemoryGive) {
  std::vector<std::pair<std::string, Bytes>> Files;
  for (const TCase& Case : BrokenFiles())
    Files.emplace_back(Case.Name, Case.Make());
  // Takes regular files of whatever kind below the test data, not just PNG files. Input that is no
  // PNG is useful too, since both ways of reading must describe it alike.
  for (const auto& Entry : fs::recursive_directory_iterator(TestDataPath("")))
    if (Entry.is_regular_file())
      Files.emplace_back(Entry.path().string(), ReadFileBytes(Entry.path().string()));
  struct TReading {
    size_t Window;
    // The largest image data that may be inflated in one buffer; 0 sends it through the streaming
    // path.
    int64_t OneBuffer;
  };
  // A 64-byte window cuts through most chunk contents, 1,000 bytes falls at uneven places, and 1
  // MiB holds small files whole. The buffer limits rise alongside, so both ways of inflating are
  // covered.
  const TReading Readings[] = {{64, 0}, {1000, int64_t(1) << 20}, {size_t(1) << 20, 8 << 20}};
  for (const auto& [Name, File] : Files) {
    SCOPED_TRACE(Name);
    // Computed once per file, then compared with the three readings.
    const std::string InMemory = Everything(ValidatePng(File));
    for (const TReading& Reading : Readings) {
      SCOPED_TRACE(Reading.Window);
      TPngValidatorOptions Options;
      Options.ReadWindowSize = Reading.Window;
      Options.MaxOneBufferImageData = Reading.OneBuffer;
      TPieceSource Source(File);
      EXPECT_EQ(Everything(ValidatePng(Source, Options)), InMemory);
      // A file longer than two windows should need more than one read, which shows that the window
      // setting takes effect. Files with problems are left out because a check may rightly end
      // early on them, for example before a long tail after IEND.
      if (File.size() > 2 * Reading.Window && ValidatePng(File).Problems.empty()) {
        EXPECT_GT(Source.Reads, 1);
      }
    }
  }
}
