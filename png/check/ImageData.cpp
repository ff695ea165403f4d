#include "ImageData.h"

#ifdef PNGLUMORA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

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
      Inflater.Feed(Chunk->Data, [&](const uint8_t*, size_t) {
        return Inflater.Outcome().Inflated <= MaxUnknownImageDataSize;
      });
      if (!Failed && Inflater.Outcome().State == TInflateOutcome::isFailed)
        Failed = Chunk;
    }
    ReportImageStream(Failed ? *Failed : *Idats.back(), Inflater.Outcome(), false);
    return;
  }

  TRowWalker Walker(ImageLayout(FState.Header));
  int64_t CompressedSize = 0;
  for (const TChunk* Chunk : Idats)
    CompressedSize += static_cast<int64_t>(Chunk->Data.size());
  if (InflateInOneBuffer(Idats, CompressedSize, Walker)) {
    ReportImageSize(First, Walker);
    return;
  }

  TInflater Inflater;
  const TChunk* Failed = nullptr;
  for (const TChunk* Chunk : Idats) {
    Inflater.Feed(Chunk->Data,
                  [&](const uint8_t* Data, size_t Size) { return Walker.Consume(Data, Size); });
    if (!Failed && Inflater.Outcome().State == TInflateOutcome::isFailed)
      Failed = Chunk;
  }
  const TInflateOutcome& Outcome = Inflater.Outcome();
  ReportImageStream(Failed ? *Failed : *Idats.back(), Outcome, true);
  if (Outcome.State == TInflateOutcome::isEnded || Outcome.State == TInflateOutcome::isStopped)
    ReportImageSize(First, Walker);
  else if (const auto Problem = Walker.FilterProblem())
    Error(First, *Problem);
}

bool TImageDataStage::InflateInOneBuffer(const std::vector<const TChunk*>& Idats,
                                         int64_t CompressedSize, TRowWalker& Walker) {
#ifdef PNGLUMORA_HAVE_LIBDEFLATE
  const int64_t Expected = Walker.Expected();
  if (Expected <= 0 || Expected > MaxOneBufferImageData ||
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
  if (Contiguous()) {
    Input = Idats.front()->Data;
  } else {
    Joined.reserve(static_cast<size_t>(CompressedSize));
    for (const TChunk* Chunk : Idats)
      Joined.insert(Joined.end(), Chunk->Data.begin(), Chunk->Data.end());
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

void TImageDataStage::ReportImageSize(const TChunk& First, const TRowWalker& Walker) {
  if (const auto Problem = Walker.FilterProblem())
    Error(First, *Problem);
  if (Walker.Total() < Walker.Expected())
    Error(First, "image data is short: it inflates to " + std::to_string(Walker.Total()) +
                     " bytes, the header asks for " + std::to_string(Walker.Expected()));
  else if (Walker.Total() - Walker.Expected() > MaxCheckedExtraImageData)
    Warning(First, "more than " + std::to_string(MaxCheckedExtraImageData) +
                       " bytes of extra image data after the last row (not inflated further)");
  else if (Walker.Total() > Walker.Expected())
    Warning(First, ByteCount(Walker.Total() - Walker.Expected()) +
                       " of extra image data after the last row");
}

} // namespace check
