#include "ImageData.h"

#include "Fields.h"

#ifdef PNGLUMORA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "png/IsalInflate.h"

namespace check {

void TImageDataStage::CheckImageData() {
  std::vector<const TChunk*> Idats;
  for (const TChunk& Chunk : FState.Chunks)
    if (!Chunk.AfterIend && Chunk.Is("IDAT"))
      Idats.push_back(&Chunk);
  if (Idats.empty())
    return;
  const TChunk& First = *Idats.front();
  if (!FState.Header.Valid) {
    // No layout: the stream is still checked, up to the size the document would inflate.
    TInflater Inflater;
    const TChunk* Failed = nullptr;
    for (const TChunk* Chunk : Idats) {
      Chunk->Data.ForEachPiece([&](std::span<const uint8_t> Piece) {
        Inflater.Feed(Piece, [&](const uint8_t*, size_t) {
          return Inflater.Outcome().Inflated <= MaxUnknownImageDataSize;
        });
      });
      if (!Failed && Inflater.Outcome().State == TInflateOutcome::isFailed)
        Failed = Chunk;
    }
    ReportImageStream(Failed ? *Failed : *Idats.back(), Inflater.Outcome(), false);
    return;
  }

  // A mARK table promises that no segment's first row looks at the row above.
  for (const TChunk& Chunk : FState.Chunks)
    if (Chunk.Is("mARK") && FState.Header.Interlace == 0) {
      if (const auto Plan = SegmentPlanOf(FState, Chunk); Plan && Plan->Usable()) {
        FMark = &Chunk;
        for (size_t K = 1; K < Plan->Segments.size(); ++K)
          FSegmentRows.push_back(Plan->Segments[K].FirstRow);
      }
      break;
    }

  TRowWalker Walker = MakeWalker();
  int64_t CompressedSize = 0;
  for (const TChunk* Chunk : Idats)
    CompressedSize += static_cast<int64_t>(Chunk->Data.size());
  if (InflateInOneBuffer(Idats, CompressedSize, Walker) || InflateQuickly(Idats, Walker)) {
    ReportImageSize(First, Walker);
    ReportSegmentRows(Walker);
    return;
  }
  Walker = MakeWalker();

  TInflater Inflater;
  const TChunk* Failed = nullptr;
  for (const TChunk* Chunk : Idats) {
    Chunk->Data.ForEachPiece([&](std::span<const uint8_t> Piece) {
      Inflater.Feed(Piece,
                    [&](const uint8_t* Data, size_t Size) { return Walker.Consume(Data, Size); });
    });
    if (!Failed && Inflater.Outcome().State == TInflateOutcome::isFailed)
      Failed = Chunk;
  }
  const TInflateOutcome& Outcome = Inflater.Outcome();
  ReportImageStream(Failed ? *Failed : *Idats.back(), Outcome, true);
  if (Outcome.State == TInflateOutcome::isEnded || Outcome.State == TInflateOutcome::isStopped)
    ReportImageSize(First, Walker);
  else if (const auto Problem = Walker.FilterProblem())
    Error(First, *Problem);
  ReportSegmentRows(Walker);
}

TRowWalker TImageDataStage::MakeWalker() {
  TRowWalker Walker(ImageLayout(FState.Header));
  Walker.WatchRows(FSegmentRows);
  return Walker;
}

void TImageDataStage::ReportSegmentRows(const TRowWalker& Walker) {
  const auto Row = Walker.RowLookingUp();
  if (!FMark || !Row)
    return;
  static constexpr const char* Names[] = {"Up", "Average", "Paeth"};
  const auto K = static_cast<size_t>(
      std::find(FSegmentRows.begin(), FSegmentRows.end(), Row->first) - FSegmentRows.begin() + 1);
  // The chunk's problems keep their stage order: this one comes after the table's own.
  Warning(*FMark, "segment " + std::to_string(K) + " starts at row " + std::to_string(Row->first) +
                      ", filtered " + Names[Row->second - 2] +
                      ": it looks at the segment before it");
}

bool TImageDataStage::InflateInOneBuffer(const std::vector<const TChunk*>& Idats,
                                         int64_t CompressedSize, TRowWalker& Walker) {
#ifdef PNGLUMORA_HAVE_LIBDEFLATE
  const int64_t Expected = Walker.Expected();
  const int64_t OneBufferLimit = FState.Options.MaxOneBufferImageData;
  if (Expected <= 0 || Expected > OneBufferLimit ||
      Expected > CompressedSize * MaxDeflateExpansion + 1024)
    return false;
  std::vector<uint8_t> Joined;
  std::span<const uint8_t> Input;
  const auto Contiguous = [&] {
    for (size_t I = 1; I < Idats.size(); ++I)
      if (!Idats[I]->Data.empty())
        return false;
    return true;
  };
  const TChunkData& FirstData = Idats.front()->Data;
  const uint8_t* InPlace = FState.Reader.Stable(Idats.front()->Offset + 8, FirstData.size());
  if (Contiguous() && InPlace) {
    Input = {InPlace, FirstData.size()};
  } else {
    // Image data read from the file is held once, within the same bound as the output.
    if (!InPlace && CompressedSize > OneBufferLimit)
      return false;
    Joined.reserve(static_cast<size_t>(CompressedSize));
    for (const TChunk* Chunk : Idats)
      Chunk->Data.ForEachPiece([&](std::span<const uint8_t> Piece) {
        Joined.insert(Joined.end(), Piece.begin(), Piece.end());
      });
    Input = Joined;
  }
  struct TFree {
    void operator()(libdeflate_decompressor* D) const { libdeflate_free_decompressor(D); }
  };
  thread_local std::unique_ptr<libdeflate_decompressor, TFree> Decompressor(
      libdeflate_alloc_decompressor());
  if (!Decompressor)
    return false;
  auto Output = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(Expected));
  size_t Consumed = 0, Made = 0;
  const libdeflate_result Result =
      libdeflate_zlib_decompress_ex(Decompressor.get(), Input.data(), Input.size(), Output.get(),
                                    static_cast<size_t>(Expected), &Consumed, &Made);
  if (Result != LIBDEFLATE_SUCCESS || Consumed != Input.size() ||
      static_cast<int64_t>(Made) != Expected)
    return false;
  Walker.Consume(Output.get(), Made);
  return true;
#else
  (void)Idats;
  (void)CompressedSize;
  (void)Walker;
  return false;
#endif
}

bool TImageDataStage::InflateQuickly(const std::vector<const TChunk*>& Idats, TRowWalker& Walker) {
#ifdef PNGLUMORA_HAVE_ISAL
  TIsalInflater S;
  auto Buffer = std::make_unique_for_overwrite<uint8_t[]>(InflateBufferSize);
  bool Ended = false, Clean = true;
  auto Feed = [&](std::span<const uint8_t> Piece) {
    if (!Clean || Piece.empty())
      return;
    if (Ended || Piece.size() > std::numeric_limits<uint32_t>::max()) {
      Clean = false; // data after the stream's end: zlib counts it
      return;
    }
    S.SetInput(Piece);
    for (;;) {
      const uint32_t InBefore = S->avail_in;
      S.SetOutput({Buffer.get(), InflateBufferSize});
      const int Status = S.Inflate();
      const size_t Made = InflateBufferSize - S->avail_out;
      if (Status != ISAL_DECOMP_OK || (Made && !Walker.Consume(Buffer.get(), Made))) {
        Clean = false;
        return;
      }
      if (S->block_state == ISAL_BLOCK_FINISH) {
        // Bytes after the stream may sit in the inflater's buffers, read ahead.
        Ended = true;
        Clean = S->avail_in == 0 && S->read_in_length == 0 && S->tmp_in_size == 0;
        return;
      }
      if (S->avail_out != 0 && S->avail_in == 0)
        return; // wants the next piece
      if (Made == 0 && S->avail_in == InBefore) {
        Clean = false; // no progress
        return;
      }
    }
  };
  for (const TChunk* Chunk : Idats) {
    Chunk->Data.ForEachPiece(Feed);
    if (!Clean)
      return false;
  }
  return Ended;
#else
  (void)Idats;
  (void)Walker;
  return false;
#endif
}

void TImageDataStage::ReportImageStream(const TChunk& Chunk, const TInflateOutcome& Outcome,
                                        bool LayoutKnown) {
  if (Outcome.State == TInflateOutcome::isStopped) {
    if (!LayoutKnown)
      Error(Chunk, "image data inflates to more than " + std::to_string(MaxUnknownImageDataSize) +
                       " bytes");
    return; // with a layout, the extra data is reported with the size
  }
  ReportInflate(Chunk, "image data", Outcome, 0);
}

void TImageDataStage::ReportImageSize(const TChunk& First, const TRowWalker& Walker,
                                      const TRowsNaming& Naming) {
  if (const auto Problem = Walker.FilterProblem())
    Add(First.Offset, First.Label, Naming.Severity, Naming.FilterPrefix + *Problem);
  if (Walker.Total() < Walker.Expected())
    Add(First.Offset, First.Label, Naming.Severity,
        Naming.What + " is short: it inflates to " + std::to_string(Walker.Total()) + " bytes, " +
            Naming.Asker + " asks for " + std::to_string(Walker.Expected()));
  else if (Walker.Total() - Walker.Expected() > MaxCheckedExtraImageData)
    Warning(First, "more than " + std::to_string(MaxCheckedExtraImageData) + " bytes of extra " +
                       Naming.What + " after the last row (not inflated further)");
  else if (Walker.Total() > Walker.Expected())
    Warning(First, ByteCount(Walker.Total() - Walker.Expected()) + " of extra " + Naming.What +
                       " after the last row");
}

} // namespace check
