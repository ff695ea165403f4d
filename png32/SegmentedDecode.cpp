#include "SegmentedDecode.h"

#include "Decoders.h"
#include "PortableNetworkGraphic32.h"
#include "png/RowFilters.h"
#include "png/SegmentInflate.h"
#include "png/SegmentTables.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace {

using TPieces = std::vector<std::span<const uint8_t>>;

// The parts of Pieces (the IDAT payloads in order) that hold each segment's bytes, in one walk
// over both (the segments follow one another through the data).
std::vector<TPieces> PiecesOfSegments(const TPieces& Pieces,
                                      const std::vector<TImageSegment>& Segments) {
  std::vector<TPieces> Out(Segments.size());
  size_t P = 0;
  int64_t At = 0; // where piece P starts in the data
  for (size_t K = 0; K < Segments.size(); ++K) {
    const int64_t Start = Segments[K].DataStart, End = Start + Segments[K].DataSize;
    while (P < Pieces.size() && At + static_cast<int64_t>(Pieces[P].size()) <= Start)
      At += static_cast<int64_t>(Pieces[P++].size());
    for (size_t Q = P; Q < Pieces.size() && At < End;) {
      const int64_t PieceEnd = At + static_cast<int64_t>(Pieces[Q].size());
      const int64_t From = std::max(At, Start), To = std::min(PieceEnd, End);
      if (From < To)
        Out[K].push_back(
            Pieces[Q].subspan(static_cast<size_t>(From - At), static_cast<size_t>(To - From)));
      if (PieceEnd > End)
        break;
      At = PieceEnd;
      P = ++Q;
    }
  }
  return Out;
}

enum class TJobState { Pending, Done, Failed };

// What a segment that stopped because another one failed says.
constexpr const char* AnotherFailed = "another segment failed";

struct TSegmentJob {
  TImageSegment Segment;
  TPieces Input;
  // Filled by the worker.
  uint32_t Adler = 1;      // of the segment's inflated bytes
  uint8_t UsedFilters = 0; // the adaptive set's bits of the filters its rows used
  std::vector<uint8_t> LastRow;
  TJobState State = TJobState::Pending; // guarded by the run's lock
  std::string Failure;
};

class TSegmentedRun {
public:
  TSegmentedRun(std::vector<TSegmentJob>& Jobs, std::vector<TColor32*>& Rows,
                const TChunkPngImageHeader& Header, bool FirstRowsIndependent, bool Zlib)
      : FJobs(Jobs), FRows(Rows), FBytesPerRow(Header.BytesPerRow()),
        FPixelSize(Header.PixelByteSize()), FKernels(RowFilterKernels(FPixelSize)),
        FFirstRowsIndependent(FirstRowsIndependent), FZlib(Zlib) {}

  // A worker: takes the next segment until none is left. Segments are taken in order, so a
  // segment that waits for the one before it waits for one that is being decoded. A segment
  // stops early once one before it failed, never for one after it: the first segment that
  // fails always fails for its own reason, whatever the threads' timing.
  void Work(TCustomPngNonInterlacedDecoder& Decoder) {
    for (;;) {
      const size_t K = FNext.fetch_add(1);
      if (K >= FJobs.size())
        return;
      std::string Failure;
      if (EarlierFailed(K))
        Failure = AnotherFailed;
      else {
        try {
          Failure = Decode(K, Decoder);
        } catch (const std::exception&) {
          Failure = "no memory to decode it";
        }
      }
      const std::lock_guard<std::mutex> Guard(FLock);
      if (Failure.empty()) {
        FJobs[K].State = TJobState::Done;
      } else {
        FJobs[K].State = TJobState::Failed;
        FJobs[K].Failure = std::move(Failure);
        for (size_t First = FFirstFailed.load(); K < First;)
          if (FFirstFailed.compare_exchange_weak(First, K))
            break;
      }
      FChanged.notify_all();
    }
  }

private:
  bool EarlierFailed(size_t K) const { return FFirstFailed.load() < K; }

  // The unfiltered last row of segment K - 1 into Above; false when that segment failed.
  bool WaitForRowAbove(size_t K, uint8_t* Above) {
    std::unique_lock<std::mutex> Guard(FLock);
    FChanged.wait(Guard, [&] { return FJobs[K - 1].State != TJobState::Pending; });
    if (FJobs[K - 1].State != TJobState::Done)
      return false;
    std::memcpy(Above, FJobs[K - 1].LastRow.data(), FJobs[K - 1].LastRow.size());
    // Only this segment waits for that row.
    std::vector<uint8_t>().swap(FJobs[K - 1].LastRow);
    return true;
  }

  // Decodes segment K into its rows; the reason when it fails, else "".
  std::string Decode(size_t K, TCustomPngNonInterlacedDecoder& Decoder) {
    TSegmentJob& Job = FJobs[K];
    const TImageSegment& S = Job.Segment;
    const bool Last = K + 1 == FJobs.size();
    const size_t RowSize = static_cast<size_t>(FBytesPerRow) + 1;
    const size_t BatchRows = std::clamp<size_t>(
        TCustomPngNonInterlacedDecoder::BatchBytes / RowSize, 1, static_cast<size_t>(S.RowCount));
    // The row above first, then the batch.
    std::unique_ptr<uint8_t[]> Buffer(new uint8_t[RowSize * (BatchRows + 1)]);
    uint8_t* Above = Buffer.get();
    uint8_t* Batch = Above + RowSize;
    std::memset(Above, 0, RowSize);
    TSegmentInflater Inflater(Job.Input, K == 0, FZlib);
    uint32_t Adler = 1;
    for (int32_t Y = 0; Y < S.RowCount;) {
      if (EarlierFailed(K))
        return AnotherFailed;
      const size_t Rows = std::min<size_t>(BatchRows, static_cast<size_t>(S.RowCount - Y));
      if (!Inflater.Fill(Batch, Rows * RowSize))
        return "its data does not inflate to its rows";
      Adler = SegmentAdler32(Adler, {Batch, Rows * RowSize});
      for (size_t R = 0; R < Rows; ++R, ++Y) {
        uint8_t* Row = Batch + R * RowSize;
        const uint8_t* Previous = R == 0 ? Above : Row - RowSize;
        uint8_t Type = Row[0];
        if constexpr (IsBuild32)
          Type = static_cast<uint8_t>(Type % 128);
        if (Type > pftPaeth)
          return "row " + std::to_string(S.FirstRow + Y) + " has an unknown filter type";
        if (Y == 0 && K > 0 && Type >= pftUp) {
          // The first row looks at the last row of the segment before.
          if (FFirstRowsIndependent)
            return "its first row is filtered with the row above";
          if (!WaitForRowAbove(K, Above))
            return "the segment before it failed";
        }
        if (Type != pftNone) {
          FKernels.Unfilter[Type - 1](Row, Previous, FBytesPerRow, FPixelSize);
          Job.UsedFilters = static_cast<uint8_t>(Job.UsedFilters | (1u << (Type - 1)));
        }
        Decoder.TransferRowToBitmap(
            Row + 1, FRows[static_cast<size_t>(S.FirstRow) + static_cast<size_t>(Y)]);
      }
      std::memcpy(Above, Batch + (Rows - 1) * RowSize, RowSize);
    }
    if (!Inflater.EndsHere(Last))
      return Last ? "its data does not end with the stream's end and trailer"
                  : "its data does not end exactly at a flush after its rows";
    Job.Adler = Adler;
    // The next segment's first row may need this one's last row (iDOT only).
    if (!FFirstRowsIndependent && !Last)
      Job.LastRow.assign(Above, Above + RowSize);
    return "";
  }

  std::vector<TSegmentJob>& FJobs;
  std::vector<TColor32*>& FRows;
  const int32_t FBytesPerRow;
  const int32_t FPixelSize;
  const TRowFilterKernels& FKernels;
  const bool FFirstRowsIndependent;
  const bool FZlib;
  std::atomic<size_t> FNext{0};
  // The lowest segment that failed so far (the largest size_t while none did).
  std::atomic<size_t> FFirstFailed{std::numeric_limits<size_t>::max()};
  std::mutex FLock;
  std::condition_variable FChanged;
};

// The last 4 bytes of Pieces, big-endian (the stream's trailer once the last segment ended
// with exactly 4 bytes after its data).
uint32_t LastBytes(const TPieces& Pieces) {
  uint32_t Value = 0;
  int Shift = 0;
  for (auto P = Pieces.rbegin(); P != Pieces.rend() && Shift < 32; ++P)
    for (auto B = P->rbegin(); B != P->rend() && Shift < 32; ++B, Shift += 8)
      Value |= uint32_t{*B} << Shift;
  return Value;
}

// The document's segment table: the first mARK chunk, else the first iDOT chunk.
std::optional<std::pair<TChunkName, std::vector<uint8_t>>>
FindSegmentTable(TPortableNetworkGraphic32& Document) {
  for (const TChunkName Kind : {ChunkNameOf("mARK"), ChunkNameOf("iDOT")})
    for (const auto& Chunk : Document.AdditionalChunkList())
      if (Chunk->GetChunkName() == Kind) {
        TMemoryStream Payload;
        Chunk->WriteToStream(Payload);
        const auto Bytes = Payload.Bytes();
        return std::make_pair(Kind, std::vector<uint8_t>(Bytes.begin(), Bytes.end()));
      }
  return std::nullopt;
}

TSegmentedDraw Declined(std::string Why) {
  TSegmentedDraw Result;
  Result.Declined = std::move(Why);
  return Result;
}

} // namespace

TSegmentedDraw DrawSegmentedImage(TPortableNetworkGraphic32& Document, TCustomBitmap32& Bitmap,
                                  const TSegmentedDrawOptions& Options) {
  TChunkPngImageHeader& Header = Document.ImageHeader();
  const int32_t Width = Header.GetWidth(), Height = Header.GetHeight();
  if (Header.GetInterlaceMethod() != imNone || Width <= 0 || Height <= 0)
    return Declined("not a non-interlaced image");
  const auto Table = FindSegmentTable(Document);
  if (!Table)
    return Declined("no segment table");
  if (Document.GetProgress())
    return Declined("a Progress handler is set");
  if (Document.ScanLineOperationsOverridden())
    return Declined("the document's class draws its rows itself");
  if (Bitmap.GetWidth() < Width || Bitmap.GetHeight() < Height)
    return Declined("the bitmap is smaller than the image");
  if (!Bitmap.IsZeroFilled())
    return Declined("the bitmap is not all zero");
  const TPngDecoderClass* DecoderClass =
      FindPngDecoderClass(Header.GetInterlaceMethod(), Header.GetColorType(), Header.GetBitDepth());
  if (!DecoderClass)
    return Declined("no decoder for the format");
  // Everything that can fail is set up before the first pixel is written: a failure leaves
  // the draw to the serial way, which reports it.
  TMemoryStream NoData; // the decoders only convert rows: they read no stream
  std::vector<TSegmentJob> Jobs;
  std::vector<std::unique_ptr<TCustomPngDecoder>> Decoders;
  std::vector<TColor32*> Rows;
  bool FirstRowsIndependent = false;
  unsigned Threads = 0;
  try {
    if (Document.ImageDataSize() < Options.MinimumBytes)
      return Declined("the image data is small");
    // The IDAT chunks as a file would hold them, one after the other; a loaded document keeps
    // no offsets, so iDOT's are placed by its first entry.
    std::vector<TImageDataChunkFrame> Frames;
    TPieces Chunks;
    int64_t At = 0;
    for (const auto& Chunk : Document.DataChunkList()) {
      const auto* ImageData = dynamic_cast<const TChunkPngImageData*>(Chunk.get());
      if (!ImageData)
        continue;
      const auto Data = ImageData->Data().Bytes();
      Frames.push_back({At, static_cast<uint32_t>(Data.size())});
      At += 12 + static_cast<int64_t>(Data.size());
      if (!Data.empty())
        Chunks.push_back(Data);
    }
    TSegmentLayout Layout;
    Layout.Height = Height;
    Layout.InterlaceMethod = Header.GetInterlaceMethod();
    Layout.Chunks = Frames;
    const TSegmentPlan Plan = PlanImageSegments(Table->first, Table->second, Layout);
    if (!Plan.Usable())
      return Declined("the segment table gives no segments: " + Plan.Problem);
    FirstRowsIndependent = Plan.FirstRowsIndependent;
    // The first segment's zlib header must allow the full window the raw inflaters of the
    // others use, so that no distance one accepts is refused by the serial inflate.
    if (Chunks[0].size() < 2 || !IsPlainZlibHeader(Chunks[0][0], Chunks[0][1]))
      return Declined("the zlib header is not one of a 32 KiB window without a dictionary");

    Threads = Options.Threads ? Options.Threads : std::thread::hardware_concurrency();
    Threads =
        std::min<unsigned>(std::max(Threads, 1u), static_cast<unsigned>(Plan.Segments.size()));
    if (Threads < 2 && Options.Threads == 0)
      return Declined("one processor");

    Jobs.resize(Plan.Segments.size());
    std::vector<TPieces> Inputs = PiecesOfSegments(Chunks, Plan.Segments);
    for (size_t K = 0; K < Jobs.size(); ++K) {
      Jobs[K].Segment = Plan.Segments[K];
      Jobs[K].Input = std::move(Inputs[K]);
    }
    // Each thread converts its rows with a decoder of its own.
    for (unsigned T = 0; T < Threads; ++T) {
      Decoders.push_back(
          DecoderClass->Create(NoData, &Header, Document.GammaChunk(), Document.PaletteChunk()));
      if (!dynamic_cast<TCustomPngNonInterlacedDecoder*>(Decoders.back().get()))
        return Declined("no row decoder for the format");
    }
    Rows.resize(static_cast<size_t>(Height));
  } catch (const std::exception& Error) {
    return Declined(std::string("it cannot be set up: ") + Error.what());
  }
  TColor32* Pixels = Bitmap.Bits();
  const size_t Stride = static_cast<size_t>(Bitmap.GetWidth());
  for (int32_t Y = 0; Y < Height; ++Y)
    Rows[static_cast<size_t>(Y)] = Pixels + static_cast<size_t>(Y) * Stride;

  TSegmentedRun Run(Jobs, Rows, Header, FirstRowsIndependent, Options.Zlib);
  {
    std::vector<std::jthread> Workers;
    try {
      for (unsigned T = 1; T < Threads; ++T)
        Workers.emplace_back([&Run, &Decoders, T] {
          Run.Work(static_cast<TCustomPngNonInterlacedDecoder&>(*Decoders[T]));
        });
    } catch (const std::system_error&) {
      // Fewer threads than asked: the ones there (this one at least) take every segment.
    }
    Run.Work(static_cast<TCustomPngNonInterlacedDecoder&>(*Decoders[0]));
  }

  // Every segment must have succeeded and the trailer must check the whole image data. The
  // reason given is the first segment's that failed of its own.
  std::string Failure;
  for (size_t K = 0; K < Jobs.size(); ++K)
    if (Jobs[K].State != TJobState::Done && Jobs[K].Failure != AnotherFailed) {
      Failure = "segment " + std::to_string(K) + ": " + Jobs[K].Failure;
      break;
    }
  uint32_t Adler = 1;
  uint8_t Used = 0;
  for (size_t K = 0; K < Jobs.size() && Failure.empty(); ++K) {
    if (Jobs[K].State != TJobState::Done) {
      Failure = "segment " + std::to_string(K) + ": " + Jobs[K].Failure;
      break;
    }
    const auto Length = static_cast<uint64_t>(Jobs[K].Segment.RowCount) *
                        (static_cast<uint64_t>(Header.BytesPerRow()) + 1);
    Adler = CombineAdler32(Adler, Jobs[K].Adler, Length);
    Used = static_cast<uint8_t>(Used | Jobs[K].UsedFilters);
  }
  if (Failure.empty() && Adler != LastBytes(Jobs.back().Input))
    Failure = "the trailer does not match the image data";
  if (!Failure.empty()) {
    // The rows go back to the zeros they held, for the serial draw.
    std::memset(Pixels, 0, static_cast<size_t>(Height) * Stride * sizeof(TColor32));
    return Declined(Failure);
  }
  Header.SetAdaptiveFilterMethods(TAvailableAdaptiveFilterMethods::FromByte(Used));
  TSegmentedDraw Result;
  Result.Drawn = true;
  Result.Segments = Jobs.size();
  return Result;
}
