/*
 * Reads the TIFF structure inside an Exif payload. ReadExifFields checks the header, finds the
 * byte order and the first directory's offset, and hands both to a TExifWalk. The walk goes depth
 * first: Directory checks a directory and passes its entries to Entry, which calls Directory again
 * for the Exif and GPS pointers. The entry count and the visited offsets are shared by the whole
 * walk, which bounds the work on looping or oversized input. Tags without a name here also gather
 * in a list, added as one last row.
 */
#include "ExifFields.h"

#include "platform/Utf8.h"
#include "views/ValueFormats.h"

#include <cstdio>
#include <set>

namespace {

// Text picks how Entry decodes the value and which types it accepts; a tag of another type gives a
// problem row.
struct TExifTag {
  uint16_t Number;
  const char* Name;
  const char* Key;
  bool Text; // ASCII; the others are SHORT or LONG numbers
};

// The tags shown by name; every other tag is shown by number and type.
constexpr TExifTag CommonTags[] = {
    {0x010F, "Make", "make", true},
    {0x0110, "Model", "model", true},
    {0x0112, "Orientation", "orientation", false},
    {0x0131, "Software", "software", true},
    {0x0132, "Date and Time", "date_time", true},
    {0x9003, "Date and Time Original", "date_time_original", true},
    {0xA002, "Pixel X Dimension", "pixel_x_dimension", false},
    {0xA003, "Pixel Y Dimension", "pixel_y_dimension", false},
};

// The values of these two tags are offsets of further directories, so Entry follows them and adds
// no row for the tag itself.
constexpr uint16_t ExifDirectoryTag = 0x8769;
constexpr uint16_t GpsDirectoryTag = 0x8825;

// Size is the number of bytes of one value. The table below is indexed by the TIFF type number,
// with an empty entry at 0 because the types start at 1.
struct TExifType {
  const char* Name;
  uint32_t Size;
};

// TIFF field types 1..12.
constexpr TExifType Types[] = {{"", 0},       {"BYTE", 1},     {"ASCII", 1},     {"SHORT", 2},
                               {"LONG", 4},   {"RATIONAL", 8}, {"SBYTE", 1},     {"UNDEFINED", 1},
                               {"SSHORT", 2}, {"SLONG", 4},    {"SRATIONAL", 8}, {"FLOAT", 4},
                               {"DOUBLE", 8}};

// The mask limits the number to four digits, so "0x", the digits and the NUL take 7 of the 8
// bytes.
std::string Hex16(uint32_t Value) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "0x%04X", Value & 0xFFFF);
  return Text;
}

// Keeps a reference to the reader and a view of its payload, so it must not outlive either. All
// offsets count from the start of the payload, where the TIFF header begins.
class TExifWalk {
public:
  TExifWalk(TPayloadReader& Reader, bool LittleEndian)
      : FReader(Reader), FBytes(Reader.Payload()), FLittle(LittleEndian) {}

  void Directory(uint32_t Offset, int Depth, const std::string& Where) {
    // The first directory has depth 0, so with a limit of 3 the depths 0, 1 and 2 are read.
    if (Depth >= MaxExifDepth) {
      FReader.Problem("the " + Where + " is nested deeper than " + FormatDecimal(MaxExifDepth) +
                      " directories; not read");
      return;
    }
    // The offset is recorded before its entries are read, so a directory that points back to
    // itself or to a parent is caught. A second pointer to the same directory is refused as well.
    if (!FVisited.insert(Offset).second) {
      FReader.Problem("the " + Where + " at offset " + FormatDecimal(Offset) +
                      " was read already (a loop)");
      return;
    }
    // The size is checked before subtracting, which would otherwise wrap. Two bytes must be left
    // for the entry count.
    if (Offset > FBytes.size() || FBytes.size() - Offset < 2) {
      FReader.Problem(
          "the " + Where + " offset " + FormatDecimal(Offset) + " lies outside the chunk", 0, 0);
      return;
    }
    const uint32_t Count = U16(Offset);
    // The product is taken in 64 bits, and the two count bytes are left out of the room. Once this
    // passes, Entry can read all 12 bytes of each entry unchecked.
    if (uint64_t{Count} * 12 > FBytes.size() - Offset - 2) {
      FReader.Problem("the " + Where + "'s " + FormatDecimal(Count) +
                          " entries go past the end of the chunk",
                      Offset, 2);
      return;
    }
    for (uint32_t K = 0; K < Count; ++K) {
      // Counts over all directories together, so nesting cannot raise the limit.
      if (FEntries++ >= MaxExifEntries) {
        FReader.Problem("more than " + FormatDecimal(MaxExifEntries) +
                        " entries; the rest are not read");
        return;
      }
      // Entries of 12 bytes follow the two-byte count: for a directory at 8 they start at 10, 22,
      // 34.
      Entry(Offset + 2 + K * 12, Depth);
    }
  }

private:
  // Neither this nor U32 checks bounds; the callers do so before reading.
  uint32_t U16(size_t At) const {
    return FLittle ? FBytes[At] | (uint32_t{FBytes[At + 1]} << 8)
                   : (uint32_t{FBytes[At]} << 8) | FBytes[At + 1];
  }
  uint32_t U32(size_t At) const {
    return FLittle ? U16(At) | (U16(At + 2) << 16) : (U16(At) << 16) | U16(At + 2);
  }

  // An entry is the tag (2 bytes), the type (2), the number of values (4), and the value or its
  // offset (4).
  void Entry(size_t At, int Depth) {
    const uint32_t Tag = U16(At), Type = U16(At + 2), Count = U32(At + 4);
    if (Tag == ExifDirectoryTag || Tag == GpsDirectoryTag) {
      Directory(U32(At + 8), Depth + 1,
                Tag == ExifDirectoryTag ? "Exif directory" : "GPS directory");
      return;
    }
    const TExifTag* Common = nullptr;
    for (const TExifTag& T : CommonTags)
      if (T.Number == Tag)
        Common = &T;
    const std::string TypeName =
        Type >= 1 && Type <= 12 ? Types[Type].Name : "type " + FormatDecimal(Type);
    // An unknown type gets size 0, so its value counts as stored in the entry and passes the
    // bounds check; the tag is then listed by number. The 64-bit product holds even the largest
    // count of 8-byte values.
    const uint64_t Size = Type >= 1 && Type <= 12 ? uint64_t{Types[Type].Size} * Count : 0;
    // Values of up to four bytes sit in the entry; longer ones at an offset in the chunk.
    const uint64_t ValueAt = Size <= 4 ? At + 8 : U32(At + 8);
    if (ValueAt + Size > FBytes.size()) {
      FReader.Problem("the value of tag " + Hex16(Tag) + " (" + FormatDecimal(Size) +
                          " bytes at offset " + FormatDecimal(ValueAt) + ") lies outside the chunk",
                      At, 12);
      return;
    }
    // Comes after the bounds check, so a tag without a name is listed only if its value lies
    // inside the payload. The list entry reads like "0x829A RATIONAL 1".
    if (!Common) {
      FReader.Add("Tag " + Hex16(Tag), TypeName + ", " + FormatDecimal(Count) + " values", {},
                  int64_t{0}, At, 12);
      FOther.push_back(Hex16(Tag) + " " + TypeName + " " + FormatDecimal(Count));
      return;
    }
    const auto Value = FBytes.subspan(size_t(ValueAt), size_t(Size));
    if (Common->Text && Type == 2) {
      std::string Text(reinterpret_cast<const char*>(Value.data()), Value.size());
      // The count of an ASCII value includes its closing NUL, so the text is cut at the first one.
      // The row still covers all of the value's bytes.
      if (const size_t Nul = Text.find('\0'); Nul != std::string::npos)
        Text.resize(Nul);
      Text = ValidUtf8(Text);
      FReader.Add(Common->Name, Text, Common->Key, Text, size_t(ValueAt), size_t(Size));
    } else if (!Common->Text && (Type == 3 || Type == 4) && Count >= 1) {
      // Only the first value is read, even if the count is higher. A SHORT fills the first two
      // bytes of its place, so reading it as four bytes would give a wrong number in big-endian
      // data.
      const uint32_t Number = Type == 3 ? U16(size_t(ValueAt)) : U32(size_t(ValueAt));
      FReader.Add(Common->Name, FormatDecimal(Number), Common->Key, int64_t{Number},
                  size_t(ValueAt), Type == 3 ? 2 : 4);
    } else {
      FReader.Problem("tag " + Hex16(Tag) + " (" + Common->Name + ") has the unexpected type " +
                          TypeName,
                      At, 12);
    }
  }

public:
  // Filled by Entry and moved out by ReadExifFields once the walk is over.
  std::vector<std::string> FOther;

private:
  TPayloadReader& FReader;
  std::span<const uint8_t> FBytes;
  bool FLittle;
  uint32_t FEntries = 0;
  std::set<uint32_t> FVisited;
};

} // namespace

void ReadExifFields(TPayloadReader& Reader, const THeaderInfo*) {
  const auto Bytes = Reader.Payload();
  if (Bytes.size() < 8) {
    Reader.Problem("the payload has " + FormatDecimal(uint64_t(Bytes.size())) +
                       " bytes, fewer than the 8 of a TIFF header",
                   0, Bytes.size());
    return;
  }
  // The number 42 is stored in the file's own byte order, so the letters and the number have to
  // agree; "II" with a big-endian 42 is refused.
  const bool Little = Bytes[0] == 'I' && Bytes[1] == 'I' && Bytes[2] == 42 && Bytes[3] == 0;
  const bool Big = Bytes[0] == 'M' && Bytes[1] == 'M' && Bytes[2] == 0 && Bytes[3] == 42;
  if (!Little && !Big) {
    Reader.Problem("the payload starts with no TIFF header (II*\\0 or MM\\0*)", 0, 4);
    return;
  }
  const std::string Order = Little ? "little-endian (II)" : "big-endian (MM)";
  Reader.Add("Byte Order", Order, "byte_order", std::string(Little ? "II" : "MM"), 0, 4);
  // Decoded in the order just found: 08 00 00 00 is 8 in little-endian data, which is the byte
  // right after this header. Directory checks the range.
  const uint32_t First = Little ? Bytes[4] | (uint32_t{Bytes[5]} << 8) |
                                      (uint32_t{Bytes[6]} << 16) | (uint32_t{Bytes[7]} << 24)
                                : (uint32_t{Bytes[4]} << 24) | (uint32_t{Bytes[5]} << 16) |
                                      (uint32_t{Bytes[6]} << 8) | Bytes[7];
  Reader.Add("First Directory", FormatDecimal(First), {}, int64_t{0}, 4, 4);
  TExifWalk Walk(Reader, Little);
  Walk.Directory(First, 0, "first directory");
  if (!Walk.FOther.empty())
    Reader.Add({}, {}, "other_tags", std::move(Walk.FOther), 0, 0);
}
