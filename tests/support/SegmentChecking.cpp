/*
 * Checks that the image data of a PNG can be inflated strip by strip. The file is split into
 * chunks, the mARK table assigns the IDAT chunks to segments, each segment is inflated on its own,
 * and the joined rows are compared with the stream inflated as a whole. Findings collect as text
 * in Problems. Where a fault leaves the later steps nothing to work on, the check returns early,
 * and result fields not yet filled keep their defaults.
 */
#include "SegmentChecking.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

uint32_t LoadBe32(const uint8_t* P) {
  return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
}

struct TChunkAt {
  size_t Offset; // of the length field
  std::string Name;
  Bytes Payload;
};

std::vector<TChunkAt> ChunksOf(const Bytes& File) {
  std::vector<TChunkAt> Chunks;
  // Starts behind the 8-byte signature, which is not looked at. The 12 bytes are length, name and
  // CRC; a chunk reaching past the end stops the walk and is left out, and CRCs are not compared.
  for (size_t At = 8; At + 12 <= File.size();) {
    const uint32_t Length = LoadBe32(&File[At]);
    if (At + 12 + Length > File.size())
      break;
    Chunks.push_back({At, std::string(File.begin() + long(At) + 4, File.begin() + long(At) + 8),
                      Bytes(File.begin() + long(At) + 8, File.begin() + long(At) + 8 + Length)});
    At += 12 + Length;
  }
  return Chunks;
}

size_t BytesPerRow(uint32_t Width, uint8_t Depth, uint8_t ColorType) {
  // Greyscale (0) and palette (3) images fall through to one channel.
  const unsigned Channels = ColorType == 2 ? 3 : ColorType == 4 ? 2 : ColorType == 6 ? 4 : 1;
  // Rounds the bits up to whole bytes: 9 pixels of 1 bit need (9 + 7) / 8 = 2 bytes.
  return (size_t(Width) * Channels * Depth + 7) / 8;
}

// Inflates raw deflate data on a fresh state; Finished: whether it reached the final block.
bool InflateRaw(const Bytes& Data, Bytes& Out, size_t Expected, bool& Finished, size_t& Unused) {
  z_stream Z{};
  // Negative window bits select raw deflate without zlib header or trailer, here with the full 32
  // KB window.
  if (inflateInit2(&Z, -15) != Z_OK)
    return false;
  Out.assign(Expected + 1, 0); // one byte more shows output beyond the rows
  Z.next_in = Data.data();
  Z.avail_in = static_cast<uInt>(Data.size());
  Z.next_out = Out.data();
  Z.avail_out = static_cast<uInt>(Out.size());
  const int Status = inflate(&Z, Z_SYNC_FLUSH);
  Finished = Status == Z_STREAM_END;
  Unused = Z.avail_in;
  Out.resize(Out.size() - Z.avail_out);
  inflateEnd(&Z);
  // Z_BUF_ERROR only says that no further progress was possible; the caller judges the result by
  // output size, leftover input and Finished.
  return Status == Z_OK || Status == Z_STREAM_END || Status == Z_BUF_ERROR;
}

} // namespace

TSegmentCheck CheckSegments(const Bytes& File, uint32_t Count) {
  TSegmentCheck Check;
  auto Problem = [&](const std::string& Text) { Check.Problems.push_back(Text); };
  const std::vector<TChunkAt> Chunks = ChunksOf(File);
  // The size test also guards the fixed indexes into the header below, up to H[12].
  if (Chunks.empty() || Chunks[0].Name != "IHDR" || Chunks[0].Payload.size() != 13) {
    Problem("no header");
    return Check;
  }
  const Bytes& H = Chunks[0].Payload;
  const uint32_t Width = LoadBe32(&H[0]), Height = LoadBe32(&H[4]);
  // The extra byte is the filter type in front of each row.
  const size_t RowSize = BytesPerRow(Width, H[8], H[9]) + 1;
  if (H[12] != 0)
    Problem("interlaced");

  std::vector<size_t> Idat; // indexes into Chunks
  const TChunkAt* Table = nullptr;
  size_t Tables = 0;
  for (size_t I = 0; I < Chunks.size(); ++I) {
    if (Chunks[I].Name == "IDAT")
      Idat.push_back(I);
    if (Chunks[I].Name == "iDOT")
      Problem("an iDOT chunk");
    if (Chunks[I].Name == "mARK") {
      ++Tables;
      Table = &Chunks[I];
      if (!Idat.empty())
        Problem("mARK after IDAT");
    }
  }
  Check.ImageDataChunks = Idat.size();
  if (Tables != 1 || Idat.empty()) {
    Problem("mARK chunks: " + std::to_string(Tables) +
            ", IDAT chunks: " + std::to_string(Idat.size()));
    return Check;
  }
  for (size_t I = 1; I < Idat.size(); ++I)
    if (Idat[I] != Idat[I - 1] + 1)
      Problem("IDAT chunks not consecutive");
  const Bytes& T = Table->Payload;
  // Six fixed bytes hold method, type and a 32-bit count; 4-byte offsets may follow, so 18 bytes
  // mean three offsets.
  if (T.size() < 6 || (T.size() - 6) % 4 != 0) {
    Problem("mARK of " + std::to_string(T.size()) + " bytes");
    return Check;
  }
  Check.TableType = T[1];
  Check.SegmentCount = LoadBe32(&T[2]);
  if (T[0] != 0)
    Problem("method " + std::to_string(T[0]));
  // Count must be below Height, so each strip has at least one row, and the divisions by Count
  // further down cannot be by zero.
  if (Check.SegmentCount != Count || Count < 2 || Count >= Height) {
    Problem("segment count " + std::to_string(Check.SegmentCount));
    return Check;
  }

  // The IDAT chunks of each segment.
  std::vector<std::vector<size_t>> Segments(Count);
  if (T[1] == 1) {
    if (T.size() != 6)
      Problem("type 1 with offsets");
    if (Idat.size() != Count) {
      Problem("type 1 with " + std::to_string(Idat.size()) + " IDAT chunks");
      return Check;
    }
    for (size_t S = 0; S < Count; ++S)
      Segments[S] = {Idat[S]};
  } else if (T[1] == 0) {
    if (T.size() != 6 + 4 * size_t(Count - 1)) {
      Problem("type 0 with " + std::to_string((T.size() - 6) / 4) + " offsets");
      return Check;
    }
    std::map<size_t, size_t> AtOffset; // file offset of an IDAT header -> index into Idat
    for (size_t I = 0; I < Idat.size(); ++I)
      AtOffset[Chunks[Idat[I]].Offset] = I;
    // The first segment starts at the first IDAT and has no entry, hence Count - 1 offsets. Each
    // distance counts from the previous segment's start: with the first IDAT at 100, distances 500
    // and 400 lead to 600 and 1000.
    std::vector<size_t> First = {0};
    size_t Offset = Chunks[Idat[0]].Offset;
    for (size_t S = 0; S + 1 < Count; ++S) {
      const uint32_t Distance = LoadBe32(&T[6 + 4 * S]);
      if (Distance == 0 || Distance > 0x7FFFFFFFu) {
        Problem("offset " + std::to_string(S) + " is " + std::to_string(Distance));
        return Check;
      }
      Offset += Distance;
      const auto Found = AtOffset.find(Offset);
      // Demanding a strictly later chunk gives each segment at least one IDAT and keeps the
      // segments in order.
      if (Found == AtOffset.end() || Found->second <= First.back()) {
        Problem("offset " + std::to_string(S) + " is not at a later IDAT header");
        return Check;
      }
      First.push_back(Found->second);
    }
    for (size_t S = 0; S < Count; ++S) {
      // A segment runs up to the next one's start and the last takes the rest, so no IDAT is left
      // out or used twice.
      const size_t End = S + 1 < Count ? First[S + 1] : Idat.size();
      for (size_t I = First[S]; I < End; ++I)
        Segments[S].push_back(Idat[I]);
    }
  } else {
    Problem("type " + std::to_string(T[1]));
    return Check;
  }

  // Each strip alone: method 0 heights, fresh inflate state, exact size, flush at the end.
  const uint32_t Base = Height / Count;
  Bytes Whole;
  for (size_t S = 0; S < Count; ++S) {
    const std::string Name = "segment " + std::to_string(S) + ": ";
    Bytes Data;
    for (size_t I : Segments[S])
      Data.insert(Data.end(), Chunks[I].Payload.begin(), Chunks[I].Payload.end());
    // Collected before the header and trailer are cut off, because the final uncompress needs
    // both.
    Whole.insert(Whole.end(), Data.begin(), Data.end());
    const bool FirstSegment = S == 0, LastSegment = S + 1 == Count;
    if (FirstSegment) {
      // A zlib header read as a big-endian number is a multiple of 31, and its low nibble 8 means
      // deflate: 0x78 0x9C is 30876 = 31 × 996.
      if (Data.size() < 2 || (Data[0] * 256 + Data[1]) % 31 != 0 || (Data[0] & 0x0F) != 8) {
        Problem(Name + "no zlib header");
        return Check;
      }
      Data.erase(Data.begin(), Data.begin() + 2);
    }
    if (LastSegment) {
      if (Data.size() < 4) {
        Problem(Name + "no Adler-32");
        return Check;
      }
      // The checksum covers all strips together, so it cannot be tested here; the uncompress at
      // the end does that.
      Data.resize(Data.size() - 4);
    } else {
      static const Bytes Flush = {0x00, 0x00, 0xFF, 0xFF};
      if (Data.size() < 4 || !std::equal(Flush.begin(), Flush.end(), Data.end() - 4))
        Problem(Name + "does not end with an empty stored block");
    }
    const uint32_t Rows = Base + (FirstSegment ? Height % Count : 0);
    const size_t Expected = RowSize * Rows;
    Bytes Out;
    bool Finished = false;
    size_t Unused = 0;
    if (!InflateRaw(Data, Out, Expected, Finished, Unused)) {
      Problem(Name + "does not inflate on its own");
      continue;
    }
    if (Out.size() != Expected)
      Problem(Name + "inflates to " + std::to_string(Out.size()) + " bytes, its rows hold " +
              std::to_string(Expected));
    if (Unused != 0)
      Problem(Name + std::to_string(Unused) + " bytes left over");
    if (Finished != LastSegment)
      Problem(Name + (LastSegment ? "the stream does not end" : "ends the stream"));
    // The higher filter types use the row above, which for a strip's first row belongs to another
    // strip.
    if (!Out.empty() && Out[0] > 1)
      Problem(Name + "first row filtered " + std::to_string(Out[0]));
    // Cuts off the surplus byte that InflateRaw makes room for, so an overlong strip does not
    // shift the rows after it.
    Check.Rows.insert(Check.Rows.end(), Out.begin(),
                      Out.begin() + long(std::min(Out.size(), Expected)));
  }

  // The same bytes as the whole stream inflated at once, Adler-32 included.
  uLongf Size = static_cast<uLongf>(RowSize * Height);
  Bytes All(Size);
  if (uncompress(All.data(), &Size, Whole.data(), static_cast<uLong>(Whole.size())) != Z_OK ||
      Size != RowSize * Height)
    Problem("the whole stream does not inflate to the image's rows");
  else if (All != Check.Rows)
    Problem("the strips differ from the whole stream");
  return Check;
}
