#include "SegmentInflate.h"

#include "IsalInflate.h"
#include "ZStream.h"

#include <algorithm>
#include <new>

using TPieces = std::vector<std::span<const uint8_t>>;

// What both inflaters share: the input handed over piece by piece, in steps that fit their
// 32-bit counts, and the verdicts built on three questions each answers for itself.
class TSegmentInflater::TEngine {
public:
  enum class TStep { Ok, End, Error };

  TEngine(const TPieces& Pieces, bool First) : FPieces(Pieces) {
    // The zlib header of the first segment is not deflate data.
    for (size_t Skip = First ? 2 : 0; Skip > 0 && FPiece < FPieces.size();) {
      const size_t Take = std::min(Skip, FPieces[FPiece].size() - FPieceAt);
      Skip -= Take;
      Advance(Take);
    }
  }
  virtual ~TEngine() = default;
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  bool Fill(uint8_t* Out, size_t Count) {
    while (Count > 0) {
      if (FEnded || !Feed())
        return false;
      const uint32_t Before = InputLeft();
      const size_t Take = std::min(Count, MaxStep);
      size_t Made = 0;
      const TStep Result = Step(Out, Take, Made);
      Out += Made;
      Count -= Made;
      if (Result == TStep::Error)
        return false;
      if (Result == TStep::End)
        FEnded = true;
      else if (Made == 0 && InputLeft() == Before)
        return false; // no progress
    }
    return true;
  }

  bool EndsHere(bool Last) {
    uint8_t Spare = 0;
    // Whatever input is left is inflated into a byte of room: any byte out is one too many.
    // Once the input is all taken, one more step lets the inflater use the bits it holds.
    for (bool Idle = false; !FEnded;) {
      const bool Input = Feed();
      if (!Input) {
        if (AtBoundary() || Idle)
          break;
        Idle = true;
      }
      const uint32_t Before = InputLeft();
      size_t Made = 0;
      const TStep Result = Step(&Spare, 1, Made);
      if (Made != 0 || Result == TStep::Error)
        return false;
      if (Result == TStep::End)
        FEnded = true;
      else if (Input && InputLeft() == Before)
        return false;
    }
    if (Last)
      return FEnded && BytesAfterEnd() == 4;
    return !FEnded && InputLeft() == 0 && FPiece >= FPieces.size() && AtBoundary();
  }

protected:
  // One inflate call over the input set last, into Count bytes at Out.
  virtual TStep Step(uint8_t* Out, size_t Count, size_t& Made) = 0;
  virtual void SetInput(const uint8_t* Data, uint32_t Count) = 0;
  virtual uint32_t InputLeft() const = 0;
  // Between two blocks, not after the final one, with no bit taken in and left unused.
  virtual bool AtBoundary() const = 0;
  // Whole bytes the inflater took in but did not use (after the stream's end).
  virtual size_t Held() const = 0;

private:
  static constexpr size_t MaxStep = size_t(1) << 30;

  void Advance(size_t Count) {
    FPieceAt += Count;
    if (FPieceAt == FPieces[FPiece].size()) {
      ++FPiece;
      FPieceAt = 0;
    }
  }
  // Makes input available; false when the segment's bytes are all handed over.
  bool Feed() {
    while (InputLeft() == 0) {
      if (FPiece >= FPieces.size())
        return false;
      const auto& Piece = FPieces[FPiece];
      const size_t Take = std::min(Piece.size() - FPieceAt, MaxStep);
      SetInput(Piece.data() + FPieceAt, static_cast<uint32_t>(Take));
      Advance(Take);
    }
    return true;
  }
  size_t BytesAfterEnd() const {
    size_t Count = Held() + InputLeft();
    for (size_t P = FPiece; P < FPieces.size(); ++P)
      Count += FPieces[P].size() - (P == FPiece ? FPieceAt : 0);
    return Count;
  }

  const TPieces& FPieces;
  size_t FPiece = 0, FPieceAt = 0;
  bool FEnded = false;
};

class TSegmentInflater::TZlibEngine final : public TEngine {
public:
  TZlibEngine(const TPieces& Pieces, bool First) : TEngine(Pieces, First) {
    if (!FStream.StartInflate(-MAX_WBITS))
      throw std::bad_alloc();
  }

protected:
  TStep Step(uint8_t* Out, size_t Count, size_t& Made) override {
    const size_t Room = FStream.SetOutput({Out, Count});
    const int Status = FStream.Inflate(Z_NO_FLUSH);
    Made = Room - FStream->avail_out;
    if (Status == Z_STREAM_END)
      return TStep::End;
    return Status == Z_OK || Status == Z_BUF_ERROR ? TStep::Ok : TStep::Error;
  }
  void SetInput(const uint8_t* Data, uint32_t Count) override { FStream.SetInput({Data, Count}); }
  uint32_t InputLeft() const override { return FStream->avail_in; }
  bool AtBoundary() const override {
    // zlib's report of its last call: 128 waiting for a block header, 64 in the final block,
    // the low bits the bits left unused.
    const int Type = FStream->data_type;
    return (Type & 128) != 0 && (Type & 64) == 0 && (Type & 63) == 0;
  }
  size_t Held() const override { return 0; }

private:
  TZStream FStream;
};

#ifdef PNGLUMORA_HAVE_ISAL
class TSegmentInflater::TIsalEngine final : public TEngine {
public:
  TIsalEngine(const TPieces& Pieces, bool First)
      : TEngine(Pieces, First), FInflater(ISAL_DEFLATE) {}

protected:
  TStep Step(uint8_t* Out, size_t Count, size_t& Made) override {
    const uint32_t Room = FInflater.SetOutput({Out, Count});
    const int Status = FInflater.Inflate();
    Made = Room - FInflater->avail_out;
    if (Status < 0)
      return TStep::Error;
    return FInflater->block_state == ISAL_BLOCK_FINISH ? TStep::End : TStep::Ok;
  }
  void SetInput(const uint8_t* Data, uint32_t Count) override { FInflater.SetInput({Data, Count}); }
  uint32_t InputLeft() const override { return FInflater->avail_in; }
  bool AtBoundary() const override {
    // A new block next (its header not begun, or begun with nothing read of it) and no bit
    // kept back, neither loaded nor saved for a header, and no output held back.
    const bool BetweenBlocks =
        FInflater->block_state == ISAL_BLOCK_NEW_HDR || FInflater->block_state == ISAL_BLOCK_HDR;
    return BetweenBlocks && FInflater->read_in_length == 0 && FInflater->tmp_in_size == 0 &&
           FInflater->bfinal == 0 && FInflater->tmp_out_valid == FInflater->tmp_out_processed;
  }
  size_t Held() const override { return static_cast<size_t>(FInflater->read_in_length / 8); }

private:
  TIsalInflater FInflater;
};
#endif

TSegmentInflater::TSegmentInflater(const TPieces& Pieces, bool First, bool Zlib) {
#ifdef PNGLUMORA_HAVE_ISAL
  if (!Zlib) {
    FEngine = std::make_unique<TIsalEngine>(Pieces, First);
    return;
  }
#endif
  (void)Zlib;
  FEngine = std::make_unique<TZlibEngine>(Pieces, First);
}

TSegmentInflater::~TSegmentInflater() = default;

bool TSegmentInflater::Fill(uint8_t* Out, size_t Count) {
  return FEngine->Fill(Out, Count);
}

bool TSegmentInflater::EndsHere(bool Last) {
  return FEngine->EndsHere(Last);
}

bool TSegmentInflater::UsesIsal() {
#ifdef PNGLUMORA_HAVE_ISAL
  return true;
#else
  return false;
#endif
}

bool IsPlainZlibHeader(uint8_t Cmf, uint8_t Flg) {
  return Cmf == 0x78 && (Flg & 0x20) == 0 && (uint32_t{Cmf} * 256 + Flg) % 31 == 0;
}

uint32_t SegmentAdler32(uint32_t Adler, std::span<const uint8_t> Data) {
#ifdef PNGLUMORA_HAVE_ISAL
  return isal_adler32(Adler, Data.data(), Data.size());
#else
  for (size_t Done = 0; Done < Data.size();) {
    const size_t Step = std::min<size_t>(Data.size() - Done, size_t(1) << 30);
    Adler = static_cast<uint32_t>(adler32(Adler, Data.data() + Done, static_cast<uInt>(Step)));
    Done += Step;
  }
  return Adler;
#endif
}

uint32_t CombineAdler32(uint32_t First, uint32_t Second, uint64_t SecondLength) {
  // The combination depends on the length modulo the Adler-32 base only.
  return static_cast<uint32_t>(
      adler32_combine(First, Second, static_cast<z_off_t>(SecondLength % 65521)));
}
