#include "Order.h"

namespace check {

void TOrderStage::CheckStructure() {
  std::vector<const TChunk*> Chunks;
  for (const TChunk& Chunk : FState.Chunks)
    if (!Chunk.AfterIend && Chunk.NameValid)
      Chunks.push_back(&Chunk);

  // The header the other rules read: the first IHDR of the file.
  for (const TChunk* Chunk : Chunks)
    if (Chunk->Is("IHDR")) {
      ReadHeader(*Chunk);
      break;
    }

  size_t FirstPlte = Chunks.size(), FirstIdat = Chunks.size();
  for (size_t I = 0; I < Chunks.size(); ++I) {
    if (Chunks[I]->Is("PLTE") && FirstPlte == Chunks.size())
      FirstPlte = I;
    if (Chunks[I]->Is("IDAT") && FirstIdat == Chunks.size())
      FirstIdat = I;
  }
  if (FirstPlte < Chunks.size())
    FState.PaletteEntries = static_cast<int>(Chunks[FirstPlte]->Data.size() / 3);

  if (Chunks.empty() || !Chunks.front()->Is("IHDR")) {
    if (Chunks.empty())
      Add(8, "IHDR", psError, "the file has no IHDR chunk");
    else
      Add(Chunks.front()->Offset, Chunks.front()->Label, psError,
          "the first chunk is " + Chunks.front()->Label + ", not IHDR");
  }

  std::vector<const TChunk*> Seen;
  // The first chunk of each name that excludes another, and of the excluded one.
  std::vector<const TChunk*> Firsts;
  const auto FirstOf = [&](const TChunkName& Name) -> const TChunk* {
    for (const TChunk* Chunk : Firsts)
      if (Chunk->Name == Name)
        return Chunk;
    return nullptr;
  };
  for (size_t I = 0; I < Chunks.size(); ++I) {
    const TChunk& Chunk = *Chunks[I];
    const TChunkRule* Rule = FindChunkRule(Chunk.Name);
    if (!Rule)
      continue;
    if (!FirstOf(Chunk.Name))
      Firsts.push_back(&Chunk);
    if (Rule->Multiplicity == TChunkMultiplicity::Once) {
      const auto First = std::find_if(Seen.begin(), Seen.end(),
                                      [&](const TChunk* S) { return S->Name == Chunk.Name; });
      if (First != Seen.end())
        Report(Chunk, Rule->MultiplicitySeverity,
               "a second " + Chunk.Label + " chunk (the first is at offset " +
                   std::to_string((*First)->Offset) + ")");
      else
        Seen.push_back(&Chunk);
    }
    const TRuleSeverity Severity = Rule->PlacementSeverity;
    switch (Rule->Placement) {
    case TChunkPlacement::First:
      if (I > 0 && Chunk.Offset == FState.HeaderOffset)
        Report(Chunk, Severity, Chunk.Label + " is not the first chunk");
      break;
    case TChunkPlacement::BeforeIdat:
      if (I > FirstIdat)
        Report(Chunk, Severity, Chunk.Label + " after IDAT");
      break;
    case TChunkPlacement::BeforePlteAndIdat:
      if (I > FirstIdat)
        Report(Chunk, Severity, Chunk.Label + " after IDAT");
      else if (I > FirstPlte)
        Report(Chunk, Severity, Chunk.Label + " after PLTE");
      break;
    case TChunkPlacement::AfterPlteBeforeIdat:
      if (I > FirstIdat)
        Report(Chunk, Severity, Chunk.Label + " after IDAT");
      else if (FirstPlte < Chunks.size() && I < FirstPlte)
        Report(Chunk, Severity, Chunk.Label + " before PLTE");
      else if (Rule->NeedsPalette && FirstPlte == Chunks.size())
        Report(Chunk, Severity, Chunk.Label + " without PLTE");
      break;
    case TChunkPlacement::ImageDataRun:
      if (I > FirstIdat && !Chunks[I - 1]->Is(Chunk.Name))
        Report(Chunk, Severity,
               Chunk.Label + " chunks are not consecutive (" + Chunks[I - 1]->Label +
                   " at offset " + std::to_string(Chunks[I - 1]->Offset) + " comes between them)");
      break;
    case TChunkPlacement::AfterIdat:
      if (I < FirstIdat || FirstIdat == Chunks.size())
        Report(Chunk, Severity, Chunk.Label + " before IDAT");
      break;
    case TChunkPlacement::Signature:
    case TChunkPlacement::Anywhere:
    case TChunkPlacement::Last:
      break;
    }
  }
  for (const TChunkRule& Rule : ChunkRules()) {
    if (!Rule.HasExclusion())
      continue;
    const TChunk* Chunk = FirstOf(Rule.Name);
    const TChunk* Other = FirstOf(Rule.ExcludedBy);
    if (Chunk && Other)
      Report(*std::max(Chunk, Other,
                       [](const TChunk* A, const TChunk* B) { return A->Offset < B->Offset; }),
             TRuleSeverity::Error,
             Other->Label + " and " + Chunk->Label + " together (the file has both)");
  }
  CheckSignaturePairs(Chunks);

  const int64_t End = FState.Reader.Size();
  const TChunkRule* Palette = FindChunkRule(ChunkNameOf("PLTE"));
  if (FState.Header.Valid && FirstPlte == Chunks.size() && FState.Header.ColorType < 8 &&
      (Palette->NeededForColorTypes & ColorTypeBit(FState.Header.ColorType)))
    Add(FState.HeaderOffset, "IHDR", psError,
        "color type " + std::to_string(FState.Header.ColorType) +
            " needs a PLTE chunk, and there is none");
  if (FirstIdat == Chunks.size() && !FState.Truncated) {
    const auto Iend =
        std::find_if(Chunks.begin(), Chunks.end(), [](const TChunk* C) { return C->Is("IEND"); });
    Add(Iend != Chunks.end() ? (*Iend)->Offset : End, "IDAT", psError,
        "the file has no IDAT chunk");
  }
  if (!FState.Iend && !FState.Truncated)
    Add(End, "IEND", psError, "the file has no IEND chunk");
}

void TOrderStage::CheckSignaturePairs(const std::vector<const TChunk*>& Chunks) {
  for (const TChunkRule& Rule : ChunkRules()) {
    if (Rule.Placement != TChunkPlacement::Signature)
      continue;
    const auto First = std::find_if(Chunks.begin(), Chunks.end(),
                                    [&](const TChunk* C) { return C->Is(Rule.Name); });
    if (First == Chunks.end())
      continue;
    const size_t End =
        !Chunks.empty() && Chunks.back()->Is("IEND") ? Chunks.size() - 1 : Chunks.size();
    size_t Lead = 0;
    while (1 + Lead < End && Chunks[1 + Lead]->Is(Rule.Name))
      ++Lead;
    size_t Trail = 0;
    if (End < Chunks.size() && End > Lead)
      while (Trail < End - 1 - Lead && Chunks[End - 1 - Trail]->Is(Rule.Name))
        ++Trail;
    // One run from IHDR to IEND: its first half opens, its second half closes.
    if (1 + Lead == End && End < Chunks.size()) {
      Trail = Lead - Lead / 2;
      Lead /= 2;
    }
    for (size_t I = 0; I < Chunks.size(); ++I)
      if (Chunks[I]->Is(Rule.Name) && !(I >= 1 && I < 1 + Lead) && !(I >= End - Trail && I < End))
        Report(*Chunks[I], Rule.PlacementSeverity,
               Chunks[I]->Label + " is neither right after IHDR nor right before IEND");
    if (Rule.Multiplicity == TChunkMultiplicity::Pairs && Lead != Trail)
      Report(**First, Rule.MultiplicitySeverity,
             std::to_string(Lead) + " " + (*First)->Label + " right after IHDR and " +
                 std::to_string(Trail) + " right before IEND: they come in pairs");
  }
}

void TOrderStage::ReadHeader(const TChunk& Chunk) {
  FState.Header.Present = true;
  FState.HeaderOffset = Chunk.Offset;
  if (Chunk.Data.size() != 13)
    return;
  const uint8_t* P = Chunk.Data.data();
  FState.Header.Width = LoadBigEndian32(P);
  FState.Header.Height = LoadBigEndian32(P + 4);
  FState.Header.BitDepth = P[8];
  FState.Header.ColorType = P[9];
  FState.Header.Interlace = P[12];
  FState.Header.Valid = FState.Header.Width > 0 && FState.Header.Width <= 0x7FFFFFFFu &&
                        FState.Header.Height > 0 && FState.Header.Height <= 0x7FFFFFFFu &&
                        PngDepthAllowed(FState.Header.ColorType, FState.Header.BitDepth) &&
                        P[10] == 0 && P[11] == 0 && FState.Header.Interlace <= 1;
}

} // namespace check
