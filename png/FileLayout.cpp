/*
 * Lists a PNG's framing as rows in a single forward pass. Each WalkFileLayout overload wraps its
 * source in a read callback for Walk, which adds the signature row, then one row per whole chunk,
 * and finishes either at a clean end of the data or through Stop, which adds a closing row. Most
 * summaries are made during the pass, with TSummaryState carrying the frame count along; IDAT
 * shares need the total, so SummariseImageData fills them in afterwards. AttachProblems searches
 * the finished rows by offset and relies on their ascending order, and the text functions only
 * read a row.
 */
#include "FileLayout.h"

#include "ByteOrder.h"
#include "Crc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

constexpr uint8_t PngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The walk reads a chunk's data through a buffer of this size, whatever the chunk's length.
constexpr size_t PieceSize = 64 * 1024;
// The data bytes a summary may look at: a keyword (up to 79 bytes and its terminator) and the
// fixed fields of IHDR, acTL and fcTL all fit.
constexpr size_t HeadSize = 80;

// Reads up to Count bytes into Buffer and returns how many were read (fewer only at the end).
using TReadFunction = std::function<int64_t(uint8_t* Buffer, int64_t Count)>;

// One read may deliver less than was asked for, so this asks again until Count is reached or a
// read gives zero or less. Walk can therefore take a short result to mean the data has ended.
int64_t ReadFully(const TReadFunction& Read, uint8_t* Buffer, int64_t Count) {
  int64_t Done = 0;
  while (Done < Count) {
    const int64_t Got = Read(Buffer + static_cast<size_t>(Done), Count - Done);
    if (Got <= 0)
      break;
    Done += Got;
  }
  return Done;
}

// Reads to the end and returns how many bytes there were.
int64_t CountRest(const TReadFunction& Read, std::vector<uint8_t>& Piece) {
  int64_t Count = 0;
  for (;;) {
    // Piece is only scratch space here: its earlier contents are overwritten.
    const int64_t Got = Read(Piece.data(), static_cast<int64_t>(Piece.size()));
    if (Got <= 0)
      return Count;
    Count += Got;
  }
}

std::string Printable(std::span<const uint8_t> Bytes) {
  std::string Text;
  for (uint8_t B : Bytes) {
    if (B >= 0x20 && B <= 0x7E) {
      Text += static_cast<char>(B);
    } else {
      // Four characters and the terminator: byte 0x0A becomes \x0A.
      char Escaped[5];
      std::snprintf(Escaped, sizeof Escaped, "\\x%02X", B);
      Text += Escaped;
    }
  }
  return Text;
}

std::string Percent(double Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.1f%%", Value);
  return Text;
}

// What a summary needs to know of the chunks before.
struct TSummaryState {
  int64_t Frames = 0; // fcTL chunks so far
};

// Must be called once per chunk, in file order, because an fcTL advances State. Head holds the
// start of the data only, and a chunk too short for its fixed fields falls through to an empty
// summary.
std::string Summary(const TLayoutRow& Row, std::span<const uint8_t> Head, TSummaryState& State) {
  // Checks no bounds itself; the size test in each branch has to cover the highest offset read,
  // such as 16 + 4 = 20 for fcTL.
  const auto U32 = [&](size_t At) { return LoadBigEndian32(Head.data() + At); };
  if (Row.Is("IHDR") && Head.size() >= 13) {
    std::string Text = std::to_string(U32(0)) + "x" + std::to_string(U32(4)) + ", depth " +
                       std::to_string(Head[8]) + ", colour type " + std::to_string(Head[9]);
    if (Head[12] != 0)
      Text += ", interlace " + std::to_string(Head[12]);
    return Text;
  }
  // Uses the stored length because a palette can be longer than Head: 768 bytes at three per entry
  // give 256 entries.
  if (Row.Is("PLTE"))
    return std::to_string(Row.StoredLength / 3) + " entries";
  if (Row.Is("tEXt") || Row.Is("zTXt") || Row.Is("iTXt")) {
    // Without a zero byte in Head, End is its end and all the bytes at hand are shown.
    const auto End = std::find(Head.begin(), Head.end(), uint8_t{0});
    return Printable({Head.begin(), End});
  }
  if (Row.Is("acTL") && Head.size() >= 8)
    return std::to_string(U32(0)) + " frames, " + std::to_string(U32(4)) + " plays";
  if (Row.Is("fcTL") && Head.size() >= 20) {
    // Frames are numbered from 0, and the count moves on for the fdAT chunks that follow.
    const int64_t Frame = State.Frames++;
    return "frame " + std::to_string(Frame) + ", " + std::to_string(U32(4)) + "x" +
           std::to_string(U32(8)) + " at " + std::to_string(U32(12)) + "," +
           std::to_string(U32(16)) + ", sequence " + std::to_string(U32(0));
  }
  // The data belongs to the latest fcTL: after two of them Frames is 2, so this says frame 1.
  if (Row.Is("fdAT") && Head.size() >= 4)
    return "frame " + std::to_string(State.Frames - 1) + " data, sequence " +
           std::to_string(U32(0));
  return {};
}

// Each IDAT's number and share of the image data, once the walk knows them all.
void SummariseImageData(TFileLayout& Layout) {
  // Two passes, since the first IDAT's text already needs the final count and total. Stored
  // lengths of 8192 and 2048 give "1 of 2, 80.0% of the image data" for the first. An IDAT cut off
  // by the end of the file is a Truncated row and is left out.
  int64_t Total = 0, Count = 0;
  for (const TLayoutRow& Row : Layout.Rows)
    if (Row.IsChunk() && Row.Is("IDAT")) {
      Total += Row.StoredLength;
      ++Count;
    }
  int64_t Number = 0;
  for (TLayoutRow& Row : Layout.Rows)
    if (Row.IsChunk() && Row.Is("IDAT")) {
      Row.Summary = std::to_string(++Number) + " of " + std::to_string(Count);
      // When every IDAT is empty there is no total to divide by, and only the number is shown.
      if (Total > 0)
        Row.Summary +=
            ", " +
            Percent(100.0 * static_cast<double>(Row.StoredLength) / static_cast<double>(Total)) +
            " of the image data";
    }
}

TFileLayout Walk(const TReadFunction& Read) {
  TFileLayout Layout;
  std::vector<uint8_t> Piece(PieceSize);
  int64_t Pos = 0;
  // Ends the walk with a last row. Count must include everything from Offset to the end of the
  // data, because FileSize is derived from it.
  auto Stop = [&](TLayoutRowKind Kind, int64_t Offset, int64_t Count) {
    TLayoutRow Row;
    Row.Kind = Kind;
    Row.Offset = Offset;
    Row.StoredLength = Count;
    Layout.Rows.push_back(std::move(Row));
    Layout.FileSize = Offset + Count;
    SummariseImageData(Layout);
    return Layout;
  };

  uint8_t Head[8];
  const int64_t SignatureBytes = ReadFully(Read, Head, 8);
  TLayoutRow Signature;
  Signature.Kind = TLayoutRowKind::Signature;
  // Stays 8 even for a shorter file; the Truncated row at offset 0 then carries the real count. An
  // empty file gets both rows and a FileSize of 0.
  Signature.StoredLength = 8;
  const bool SignatureOk = SignatureBytes == 8 && std::memcmp(Head, PngSignature, 8) == 0;
  Signature.Summary = SignatureOk ? "ok" : "not the PNG signature";
  Layout.Rows.push_back(Signature);
  if (SignatureBytes < 8)
    return Stop(TLayoutRowKind::Truncated, 0, SignatureBytes);
  Pos = 8;

  TSummaryState State;
  bool First = true;
  for (;;) {
    uint8_t Frame[8];
    const int64_t Framed = ReadFully(Read, Frame, 8);
    // Data that ends exactly between two chunks is a clean end, even without an IEND, and adds no
    // row.
    if (Framed == 0) {
      Layout.FileSize = Pos;
      break;
    }
    const uint32_t Length = LoadBigEndian32(Frame);
    // After a foreign signature, only an IHDR where it belongs makes the bytes a PNG file.
    if (Framed < 8 || Length > 0x7FFFFFFFu ||
        (First && !SignatureOk && (Length != 13 || std::memcmp(Frame + 4, "IHDR", 4) != 0)))
      return Stop(TLayoutRowKind::Truncated, Pos, Framed + CountRest(Read, Piece));
    First = false;

    TLayoutRow Row;
    Row.Offset = Pos;
    Row.StoredLength = Length;
    std::copy(Frame + 4, Frame + 8, Row.Type.begin());
    // The CRC covers the type and the data but not the length field, so it starts from the four
    // type bytes and is continued piece by piece.
    uint32_t Crc = CalculateCrc({Frame + 4, 4});
    std::vector<uint8_t> DataHead;
    int64_t Left = Length;
    // The length and type fields are already read, and a Truncated row has to count them too.
    int64_t Got = 8;
    while (Left > 0) {
      const int64_t Want = std::min<int64_t>(Left, static_cast<int64_t>(Piece.size()));
      const int64_t N = ReadFully(Read, Piece.data(), Want);
      if (DataHead.size() < HeadSize) {
        const auto Take = std::min(static_cast<size_t>(N), HeadSize - DataHead.size());
        DataHead.insert(DataHead.end(), Piece.begin(),
                        Piece.begin() + static_cast<std::ptrdiff_t>(Take));
      }
      Crc = ContinueCrc(Crc, {Piece.data(), static_cast<size_t>(N)});
      Got += N;
      Left -= N;
      // A short piece means the source is at its end, so nothing is left for CountRest to count.
      if (N < Want)
        return Stop(TLayoutRowKind::Truncated, Pos, Got);
    }
    uint8_t Stored[4];
    const int64_t CrcBytes = ReadFully(Read, Stored, 4);
    // With 10 data bytes and 2 of the 4 CRC bytes present, the row counts 8 + 10 + 2 = 20.
    if (CrcBytes < 4)
      return Stop(TLayoutRowKind::Truncated, Pos, Got + CrcBytes);
    Row.StoredCrc = LoadBigEndian32(Stored);
    Row.ComputedCrc = Crc;
    Row.Summary = Summary(Row, DataHead, State);
    // The 12 bytes are length, type and CRC: an IHDR at 8 with 13 data bytes puts the next chunk
    // at 33.
    Pos += int64_t{Length} + 12;
    const bool Iend = Row.Is("IEND");
    Layout.Rows.push_back(std::move(Row));
    if (Iend) {
      const int64_t Rest = CountRest(Read, Piece);
      if (Rest > 0)
        return Stop(TLayoutRowKind::AfterIend, Pos, Rest);
      Layout.FileSize = Pos;
      break;
    }
  }
  // Reached from both clean exits; Stop makes the same call for the others.
  SummariseImageData(Layout);
  return Layout;
}

} // namespace

// The array parameter accepts only five-byte names, four letters and the terminator, and the
// terminator is not compared. Case matters, as it carries the property bits.
bool TLayoutRow::Is(const char (&Name)[5]) const {
  return std::memcmp(Type.data(), Name, 4) == 0;
}

bool TLayoutRow::HasErrors() const {
  return std::any_of(Problems.begin(), Problems.end(),
                     [](const TPngProblem& P) { return P.Severity == psError; });
}

TFileLayout WalkFileLayout(TStream& Stream) {
  return Walk([&Stream](uint8_t* Buffer, int64_t Count) { return Stream.Read(Buffer, Count); });
}

TFileLayout WalkFileLayout(std::span<const uint8_t> File) {
  size_t Pos = 0;
  return Walk([&](uint8_t* Buffer, int64_t Count) {
    // Pos never exceeds the size, so the subtraction cannot wrap; at the end N is 0, which the
    // walk reads as the end.
    const size_t N = std::min(static_cast<size_t>(Count), File.size() - Pos);
    std::copy_n(File.data() + Pos, N, Buffer);
    Pos += N;
    return static_cast<int64_t>(N);
  });
}

void AttachProblems(TFileLayout& Layout, std::span<const TPngProblem> Problems) {
  auto& Rows = Layout.Rows;
  for (const TPngProblem& Problem : Problems) {
    if (Rows.empty())
      return;
    // The last row that starts at or before the offset; of two rows at one offset (the
    // signature and a truncation at 0), the first.
    auto It =
        std::upper_bound(Rows.begin(), Rows.end(), Problem.Offset,
                         [](int64_t Offset, const TLayoutRow& Row) { return Offset < Row.Offset; });
    // With rows at 0, 8 and 33, a problem at 20 finds the row at 33 and steps back to 8. An offset
    // beyond the last row's start goes to the last row.
    if (It != Rows.begin())
      --It;
    while (It != Rows.begin() && std::prev(It)->Offset == It->Offset)
      --It;
    if (Problem.Chunk == "signature")
      It = Rows.begin();
    // Tested before the problem is added, so only the first one attached to the signature row
    // replaces its summary.
    if (It->Kind == TLayoutRowKind::Signature && It->Problems.empty())
      It->Summary = Problem.Message;
    It->Problems.push_back(Problem);
  }
}

std::string LayoutTypeText(std::span<const uint8_t, 4> Type) {
  return Printable(Type);
}

std::string LayoutPropertyText(const TLayoutRow& Row) {
  return {Row.Ancillary() ? 'a' : '-', Row.Private() ? 'p' : '-', Row.Reserved() ? 'r' : '-',
          Row.SafeToCopy() ? 's' : '-'};
}

std::string LayoutCrcText(const TLayoutRow& Row) {
  // The longer form takes 8 + 2 + 8 characters and a terminator, which fits.
  char Text[32];
  if (Row.CrcMatches())
    std::snprintf(Text, sizeof Text, "%08x", Row.StoredCrc);
  else
    std::snprintf(Text, sizeof Text, "%08x!=%08x", Row.StoredCrc, Row.ComputedCrc);
  return Text;
}

std::string LayoutRowText(const TLayoutRow& Row) {
  const std::string Head = std::to_string(Row.Offset) + "\t" + std::to_string(Row.StoredLength);
  switch (Row.Kind) {
  case TLayoutRowKind::Signature:
    return Head + "\tsignature\t" + Row.Summary;
  case TLayoutRowKind::AfterIend:
    return Head + "\t(after IEND)";
  case TLayoutRowKind::Truncated:
    return Head + "\t(truncated)";
  case TLayoutRowKind::Chunk:
    break;
  }
  // Only chunk rows get here. An empty summary still leaves its tab, so the number of columns
  // stays the same.
  return Head + "\t" + LayoutTypeText(Row.Type) + "\t" + LayoutCrcText(Row) + "\t" +
         LayoutPropertyText(Row) + "\t" + Row.Summary;
}
