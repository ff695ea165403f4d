/*
 * Turns the payloads of the colour-space chunks into rows of text, key and typed value. Each
 * reader walks its chunk from the front through the shared TPayloadReader, whose position advances
 * with every field, so the order of the calls is the byte layout. Fixed-size chunks finish with
 * ExpectEnd, which handles leftover bytes. The ICC profile takes a longer path:
 * ReadIccProfileFields inflates it up to a limit, ReadIccHeaderFields reads the result into
 * separate rows, and these are then copied to the chunk's rows with the position of the compressed
 * data.
 */
#include "ColorFields.h"

#include "platform/Streams.h"
#include "platform/Utf8.h"
#include "png/ByteOrder.h"
#include "png/PngError.h"
#include "png/ZLib.h"
#include "views/ValueFormats.h"

#include <array>

namespace {

// A value in units of 1/100000 (gamma, chromaticities) as its exact decimal and number.
void FixedField(TPayloadReader& Reader, const std::string& Name, const std::string& Key,
                int Decimals, int64_t Scale = 1) {
  // The position is kept before Take moves past the field, since the row is added afterwards and
  // must point at the field's first byte.
  const size_t At = Reader.Position();
  const auto Value = Reader.Take(4, Name);
  if (!Value)
    return;
  // Widened to 64 bits before multiplying, so a large 32-bit field cannot overflow. A gamma field
  // of 45455 with five decimals stands for 0.45455.
  const int64_t Scaled = int64_t{*Value} * Scale;
  const std::string Text = FixedDecimal(Scaled, Decimals);
  Reader.Add(Name, Text, Key, FixedNumber(Scaled, Decimals), At, 4);
}

// A 16-bit chromaticity of mDCV: units of 0.00002.
void Chromaticity16(TPayloadReader& Reader, const std::string& Name, const std::string& Key) {
  const size_t At = Reader.Position();
  const auto Value = Reader.Take(2, Name);
  if (!Value)
    return;
  // One unit of 0.00002 is two units of 0.00001, so doubling the field lets it be shown with five
  // decimals and no rounding: 15635 becomes 31270, which is 0.3127.
  const std::string Text = FixedDecimal(int64_t{*Value} * 2, 5);
  Reader.Add(Name, Text, Key, FixedNumber(int64_t{*Value} * 2, 5), At, 2);
}

// A luminance in units of 0.0001 cd/m².
void Luminance(TPayloadReader& Reader, const std::string& Name, const std::string& Key) {
  const size_t At = Reader.Position();
  const auto Value = Reader.Take(4, Name);
  if (!Value)
    return;
  // Four decimals match the unit of 0.0001, so 10000000 stands for 1000 cd/m². The unit is added
  // to the text only; the typed value stays a bare number.
  const std::string Text = FixedDecimal(int64_t{*Value}, 4);
  Reader.Add(Name, Text + " cd/m\xC2\xB2", Key, FixedNumber(int64_t{*Value}, 4), At, 4);
}

// Does no bounds check of its own: the caller must have made sure that four bytes exist from At
// on.
uint32_t Be32(std::span<const uint8_t> Bytes, size_t At) {
  return LoadBigEndian32(Bytes.data() + At);
}

// The text of a 'desc' tag (type 'desc': ASCII; type 'mluc': the first record, UTF-16BE), or
// a problem row.
void DescriptionTag(std::span<const uint8_t> Profile, uint32_t Offset, uint32_t Size,
                    TPayloadReader& Reader) {
  // Offset is compared first so that the subtraction cannot wrap below zero. The minimum of 12
  // bytes covers the type at 0 and the 32-bit number at 8, which both tag types read below.
  if (Offset > Profile.size() || Profile.size() - Offset < Size || Size < 12) {
    Reader.Problem("the description tag (offset " + FormatDecimal(Offset) + ", size " +
                       FormatDecimal(Size) + ") lies outside the profile",
                   0, 0);
    return;
  }
  const auto Tag = Profile.subspan(Offset, Size);
  const std::string Type = SignatureText(Tag.first(4));
  std::string Text;
  if (Type == "desc") {
    const uint32_t Count = Be32(Tag, 8);
    // The characters start at byte 12. Size is at least 12 here, so the subtraction cannot wrap,
    // and the loop below stays inside the tag.
    if (Count > Tag.size() - 12) {
      Reader.Problem("the description text's length " + FormatDecimal(Count) +
                     " goes past the tag");
      return;
    }
    // Stops at the first NUL even when the count goes on, because the count of an ICC description
    // includes the terminator. Masking to seven bits keeps each byte a single valid UTF-8
    // character.
    for (uint32_t K = 0; K < Count && Tag[12 + K] != 0; ++K)
      Text += static_cast<char>(Tag[12 + K] & 0x7F);
  } else if (Type == "mluc") {
    // 28 bytes are the 16 bytes before the records and one 12-byte record, whose text length sits
    // at 20 and text offset at 24.
    if (Tag.size() < 28) {
      Reader.Problem("the description tag holds no record");
      return;
    }
    const uint32_t Records = Be32(Tag, 8);
    const uint32_t Length = Be32(Tag, 20), At = Be32(Tag, 24);
    // The text offset counts from the start of the tag, not of the profile, so it is checked
    // against the tag's size. Comparing At first again keeps the subtraction from wrapping.
    if (Records == 0 || At > Tag.size() || Tag.size() - At < Length) {
      Reader.Problem("the description record lies outside the tag");
      return;
    }
    // Takes two bytes per step and drops an odd last byte: a length of 5 gives two characters, a
    // length of 0 gives none.
    for (uint32_t K = 0; K + 1 < Length; K += 2) {
      uint32_t Code = (uint32_t{Tag[At + K]} << 8) | Tag[At + K + 1];
      // A lone surrogate half has no valid UTF-8 form. The two halves of a pair are handled one by
      // one, so such a character appears as two replacement characters.
      if (Code >= 0xD800 && Code <= 0xDFFF)
        Code = 0xFFFD; // surrogate pairs are rare in profile names; shown as replacements
      AppendUtf8(Text, Code);
    }
  } else {
    Reader.Problem("the description tag has the unknown type " + Type);
    return;
  }
  Reader.Add("Description", Text, "profile_description", Text, 0, 0);
}

} // namespace

// The payload is a single four-byte number.
void ReadGammaFields(TPayloadReader& Reader, const THeaderInfo*) {
  FixedField(Reader, "Gamma", "gamma", 5);
  Reader.ExpectEnd();
}

// Eight four-byte numbers, 32 bytes in all, with the white point first. The table's order is the
// order in the payload, so reordering it would attach names to the wrong values.
void ReadChromaticitiesFields(TPayloadReader& Reader, const THeaderInfo*) {
  static const char* const Names[][2] = {
      {"White X", "white_x"}, {"White Y", "white_y"}, {"Red X", "red_x"},   {"Red Y", "red_y"},
      {"Green X", "green_x"}, {"Green Y", "green_y"}, {"Blue X", "blue_x"}, {"Blue Y", "blue_y"}};
  for (const auto& Name : Names)
    FixedField(Reader, Name[0], Name[1], 5);
  Reader.ExpectEnd();
}

void ReadStandardRgbFields(TPayloadReader& Reader, const THeaderInfo*) {
  static const char* const Intents[] = {"Perceptual", "Relative Colorimetric", "Saturation",
                                        "Absolute Colorimetric"};
  // The byte's value is the index into the names: 0 is Perceptual, 3 is Absolute Colorimetric.
  Reader.Named(1, "Rendering Intent", "rendering_intent", Intents);
  Reader.ExpectEnd();
}

// Works on the inflated profile through a reader of its own, so the offsets in Rows count from the
// start of the profile. A caller that shows them beside chunk fields has to replace them, as
// ReadIccProfileFields does.
void ReadIccHeaderFields(std::span<const uint8_t> Profile, TFieldRows& Rows) {
  TPayloadReader Reader(Profile, Rows);
  // Every fixed offset used below for the header lies within these 128 bytes, so this one check
  // covers all of the header reads.
  if (Profile.size() < 128) {
    Reader.Problem("the profile has " + FormatDecimal(uint64_t(Profile.size())) +
                   " bytes, fewer than its 128-byte header");
    return;
  }
  const uint32_t Size = Be32(Profile, 0);
  Reader.Add("Profile Size", FormatDecimal(Size), "profile_size", int64_t{Size}, 0, 4);
  // The major version fills byte 8, while the minor and bug-fix versions share byte 9 as two half
  // bytes: 04 30 in hexadecimal gives 4.3.0.
  const std::string Version = FormatDecimal(Profile[8]) + "." + FormatDecimal(Profile[9] >> 4) +
                              "." + FormatDecimal(Profile[9] & 0x0F);
  Reader.Add("Profile Version", Version, "profile_version", Version, 8, 4);
  const std::string Class = SignatureText(Profile.subspan(12, 4));
  Reader.Add("Device Class", Class, "device_class", Class, 12, 4);
  const std::string Space = SignatureText(Profile.subspan(16, 4));
  Reader.Add("Colour Space", Space, "color_space", Space, 16, 4);
  const std::string Pcs = SignatureText(Profile.subspan(20, 4));
  Reader.Add("Connection Space", Pcs, "connection_space", Pcs, 20, 4);
  static const char* const Intents[] = {"Perceptual", "Relative Colorimetric", "Saturation",
                                        "Absolute Colorimetric"};
  // The field is 32 bits wide and may hold any number, so the name is looked up only below 4; a
  // value of 7 is shown as "7 (unknown)".
  const uint32_t Intent = Be32(Profile, 64);
  Reader.Add("Profile Rendering Intent",
             FormatDecimal(Intent) + " (" +
                 (Intent < 4 ? std::string(Intents[Intent]) : "unknown") + ")",
             "profile_rendering_intent", int64_t{Intent}, 64, 4);
  // A profile that fills the inflation limit may have been cut there, so its length says nothing
  // about the declared size. The two are compared only below the limit.
  if (Size != Profile.size() && Profile.size() < size_t(MaxPayloadInflated))
    Reader.Problem("the profile declares " + FormatDecimal(Size) + " bytes and inflates to " +
                   FormatDecimal(uint64_t(Profile.size())));
  // The tag table: a count and 12-byte entries, each bounded by the profile's bytes.
  if (Profile.size() < 132)
    return;
  const uint32_t Count = Be32(Profile, 128);
  // Dividing the room left avoids a product that could overflow. The size is at least 132 here; a
  // profile of 200 bytes has room for 68 / 12 = 5 entries. A count of 0 passes and leaves no
  // description row.
  if (Count > (Profile.size() - 132) / 12) {
    Reader.Problem("the tag count " + FormatDecimal(Count) + " goes past the profile");
    return;
  }
  // An entry holds a signature, an offset and a size of four bytes each. The search ends at the
  // first 'desc' entry, so a second one adds no row.
  for (uint32_t K = 0; K < Count; ++K) {
    const size_t Entry = 132 + size_t{K} * 12;
    if (SignatureText(Profile.subspan(Entry, 4)) == "desc") {
      DescriptionTag(Profile, Be32(Profile, Entry + 4), Be32(Profile, Entry + 8), Reader);
      return;
    }
  }
}

// Reads the name and the compression method, then treats the rest of the payload as one compressed
// block. There is no ExpectEnd because that block runs to the end.
void ReadIccProfileFields(TPayloadReader& Reader, const THeaderInfo*) {
  if (!Reader.Latin1Terminated("Profile Name", "profile_name"))
    return;
  static const char* const Methods[] = {"deflate"};
  const auto Method = Reader.Named(1, "Compression Method", "compression_method", Methods);
  if (!Method)
    return;
  const size_t At = Reader.Position();
  const auto Compressed = Reader.Payload().subspan(At);
  Reader.Add("Compressed Profile", FormatDecimal(uint64_t(Compressed.size())) + " bytes", {},
             int64_t{0}, At, Compressed.size());
  // Named also hands back values beyond its table, so an unknown method gets here. The row with
  // the compressed size has been added by then and stays.
  if (*Method != 0)
    return Reader.Problem("the profile is not inflated: compression method " +
                              FormatDecimal(*Method) + " is unknown",
                          At, Compressed.size());
  TMemoryStream Profile;
  bool Whole = true;
  // Damaged data makes the inflation throw. Catching it here turns the failure into a problem row
  // and keeps the rows already read.
  try {
    Whole = ZDecompressLimited(Compressed.data(), int64_t(Compressed.size()), Profile,
                               MaxPayloadInflated);
  } catch (const std::exception& E) {
    Reader.Problem(std::string("the profile does not inflate: ") + E.what(), At, Compressed.size());
    return;
  }
  const auto Bytes = Profile.Bytes();
  // Whole is false when the limit stopped the inflation. The bytes gathered so far are still used,
  // because the header and tag table sit at the front of the profile.
  if (Whole)
    Reader.Add("Inflated Size", FormatDecimal(uint64_t(Bytes.size())), "inflated_size",
               int64_t(Bytes.size()), At, Compressed.size());
  else
    Reader.Problem("the profile inflates to more than " +
                       FormatDecimal(uint64_t(MaxPayloadInflated >> 20)) +
                       " MiB; its header is read from the first " +
                       FormatDecimal(uint64_t(MaxPayloadInflated >> 20)) + " MiB",
                   At, Compressed.size());
  // Collected apart from the chunk's own rows, so that positions inside the profile can be
  // replaced before the rows are shown.
  TFieldRows Header;
  ReadIccHeaderFields(Bytes, Header);
  // Inside the profile the fields have no bytes of the payload of their own: they are marked
  // as the compressed data they come from.
  for (TFieldRow& Row : Header) {
    Row.Offset = static_cast<uint32_t>(At);
    Row.Size = static_cast<uint32_t>(Compressed.size());
    // Add takes no problem text, so it is set on the new row afterwards. Without that step,
    // problems found inside the profile would lose their message.
    Reader
        .Add(std::move(Row.Name), std::move(Row.Value), std::move(Row.Key), std::move(Row.Typed),
             Row.Offset, Row.Size)
        .Problem = Row.Problem;
  }
}

// Four single bytes, each looked up in its own table by position. The bytes 1, 13, 0, 1 read as
// BT.709, sRGB, Identity (RGB) and Full range.
void ReadCodingPointsFields(TPayloadReader& Reader, const THeaderInfo*) {
  // The position in the table is the code, so the nine empty entries for 13 to 21 have to stay:
  // they put EBU Tech. 3213-E at 22.
  static const char* const Primaries[] = {"Reserved",
                                          "BT.709",
                                          "Unspecified",
                                          "Reserved",
                                          "BT.470 System M",
                                          "BT.470 System B, G (BT.601 625)",
                                          "BT.601 525 (SMPTE 170M)",
                                          "SMPTE 240M",
                                          "Generic film",
                                          "BT.2020, BT.2100",
                                          "SMPTE ST 428-1 (CIE XYZ)",
                                          "SMPTE RP 431-2 (DCI-P3)",
                                          "SMPTE EG 432-1 (Display P3)",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "EBU Tech. 3213-E"};
  static const char* const Transfers[] = {"Reserved",
                                          "BT.709",
                                          "Unspecified",
                                          "Reserved",
                                          "BT.470 System M (gamma 2.2)",
                                          "BT.470 System B, G (gamma 2.8)",
                                          "BT.601",
                                          "SMPTE 240M",
                                          "Linear",
                                          "Logarithmic (100:1)",
                                          "Logarithmic (100 sqrt(10):1)",
                                          "IEC 61966-2-4 (xvYCC)",
                                          "BT.1361",
                                          "IEC 61966-2-1 (sRGB)",
                                          "BT.2020 (10 bits)",
                                          "BT.2020 (12 bits)",
                                          "SMPTE ST 2084 (PQ)",
                                          "SMPTE ST 428-1",
                                          "ARIB STD-B67 (HLG)"};
  static const char* const Matrices[] = {"Identity (RGB)",
                                         "BT.709",
                                         "Unspecified",
                                         "Reserved",
                                         "FCC 73.682",
                                         "BT.470 System B, G (BT.601 625)",
                                         "BT.601 525 (SMPTE 170M)",
                                         "SMPTE 240M",
                                         "YCgCo",
                                         "BT.2020 non-constant luminance",
                                         "BT.2020 constant luminance",
                                         "SMPTE ST 2085",
                                         "Chromaticity-derived non-constant luminance",
                                         "Chromaticity-derived constant luminance",
                                         "ICtCp"};
  static const char* const Ranges[] = {"Narrow range", "Full range"};
  Reader.Named(1, "Colour Primaries", "color_primaries", Primaries);
  Reader.Named(1, "Transfer Function", "transfer_function", Transfers);
  Reader.Named(1, "Matrix Coefficients", "matrix_coefficients", Matrices);
  Reader.Named(1, "Video Full Range", "video_full_range", Ranges);
  Reader.ExpectEnd();
}

// Eight two-byte coordinates and two four-byte luminances, 24 bytes in all. The primaries come
// first and the white point last, the reverse of ReadChromaticitiesFields, so the two name tables
// cannot be shared.
void ReadMasteringDisplayFields(TPayloadReader& Reader, const THeaderInfo*) {
  static const char* const Names[][2] = {
      {"Red X", "red_x"},   {"Red Y", "red_y"},   {"Green X", "green_x"}, {"Green Y", "green_y"},
      {"Blue X", "blue_x"}, {"Blue Y", "blue_y"}, {"White X", "white_x"}, {"White Y", "white_y"}};
  for (const auto& Name : Names)
    Chromaticity16(Reader, Name[0], Name[1]);
  Luminance(Reader, "Maximum Luminance", "max_luminance");
  Luminance(Reader, "Minimum Luminance", "min_luminance");
  Reader.ExpectEnd();
}

// Two four-byte luminances in the same unit as the mastering display's, 8 bytes in all.
void ReadLightLevelFields(TPayloadReader& Reader, const THeaderInfo*) {
  Luminance(Reader, "MaxCLL", "max_cll");
  Luminance(Reader, "MaxFALL", "max_fall");
  Reader.ExpectEnd();
}
