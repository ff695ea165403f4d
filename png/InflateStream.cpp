#include "InflateStream.h"

#include "IsalInflate.h"
#include "PngError.h"
#include "ZStream.h"
#include "platform/Exceptions.h"
#include "platform/LargeBlocks.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(PNGLUMORA_HAVE_ISAL) && __has_include(<isa-l.h>)
#include <isa-l.h> // the version
#endif

namespace {
// Reads of this many bytes or more are inflated straight into the reader's buffer; smaller
// ones are served from the stream's own buffer, which is refilled this many bytes at a time.
constexpr size_t DirectRead = 64 * 1024;
// Deflate expands its input at most 1032 times: no more can come out of the data at hand.
constexpr int64_t MaxDeflateExpansion = 1032;
} // namespace

// One inflater working through the pieces of compressed data in order.
class TInflateStream::TEngine {
public:
  enum class TResult { More, Ended, Failed };

  using TReady = std::function<void(std::span<const uint8_t>)>;
  TEngine(const std::vector<std::span<const uint8_t>>& Pieces, const TReady& Ready)
      : FPieces(Pieces), FReady(Ready) {}
  virtual ~TEngine() = default;

  // Fills Out with Count inflated bytes and returns More; Ended when the zlib stream ended
  // cleanly after the Made bytes; Failed for corrupt data, or input that runs out before the
  // end of the stream.
  virtual TResult Inflate(uint8_t* Out, size_t Count, size_t& Made) = 0;

  // Gives the pages of input used up so far back to the system from now on.
  void GiveBackUsedInput() { FGiveBack = true; }

protected:
  // Set at the first damage found: every later request fails.
  bool FBroken = false;

  // What one call of an inflater came to.
  enum class TStep { Going, Ended, Damaged };

  // The request loop of both engines: Inflater (TZStream or TIsalInflater) is handed the
  // input piece by piece and the output room left, and Step() runs it once.
  template <class TInflater, class TRunStep>
  TResult Run(TInflater& Inflater, uint8_t* Out, size_t Count, size_t& Made, TRunStep&& Step) {
    Made = 0;
    if (FBroken)
      return TResult::Failed;
    while (Made < Count) {
      if (Inflater->avail_in == 0)
        Inflater.SetInput(NextInput(std::numeric_limits<uint32_t>::max()));
      const size_t Ask = Inflater.SetOutput({Out + Made, Count - Made});
      const auto InBefore = Inflater->avail_in;
      const TStep Outcome = Step();
      Used(Inflater->next_in);
      const size_t Got = Ask - Inflater->avail_out;
      Made += Got;
      if (Outcome == TStep::Ended)
        return TResult::Ended;
      // Damage found past the bytes asked for belongs to the next request.
      if (Outcome == TStep::Damaged) {
        FBroken = true;
        return Made == Count ? TResult::More : TResult::Failed;
      }
      if (Made == Count)
        break;
      // Output room left with all input used: the stream stops short of its end.
      if (Inflater->avail_out > 0 && Inflater->avail_in == 0 && !InputLeft())
        return TResult::Failed;
      if (Got == 0 && Inflater->avail_in == InBefore)
        return TResult::Failed; // nothing taken, nothing made
    }
    return TResult::More;
  }

  // The inflater has used the input before NextIn (within the run NextInput gave last).
  void Used(const uint8_t* NextIn) {
    if (!FGiveBack || !NextIn || NextIn <= FUsedFrom)
      return;
    // The pages of the run before NextIn: the bytes from FUsedFrom were not given back yet.
    DiscardPages(const_cast<uint8_t*>(FUsedFrom), static_cast<size_t>(NextIn - FUsedFrom));
    // The page NextIn lies in goes once the inflater has used it whole.
    const auto Page = reinterpret_cast<uintptr_t>(NextIn) & ~uintptr_t(4095);
    if (Page > reinterpret_cast<uintptr_t>(FUsedFrom))
      FUsedFrom += Page - reinterpret_cast<uintptr_t>(FUsedFrom);
  }

  // The next run of at most Max input bytes; empty once every piece is used.
  std::span<const uint8_t> NextInput(size_t Max) {
    if (FPiece >= FPieces.size())
      return {};
    const std::span<const uint8_t> Piece = FPieces[FPiece];
    if (FOffset == 0 && FReady)
      FReady(Piece);
    const size_t Take = std::min(Max, Piece.size() - FOffset);
    const std::span<const uint8_t> Run = Piece.subspan(FOffset, Take);
    // A page partly before the run belongs to input already used (or to other data).
    FUsedFrom = Run.data();
    FOffset += Take;
    if (FOffset == Piece.size()) {
      ++FPiece;
      FOffset = 0;
    }
    return Run;
  }
  bool InputLeft() const { return FPiece < FPieces.size(); }

private:
  const std::vector<std::span<const uint8_t>>& FPieces; // no empty piece among them
  const TReady& FReady;
  size_t FPiece = 0;
  size_t FOffset = 0;
  bool FGiveBack = false;
  const uint8_t* FUsedFrom = nullptr;
};

// zlib's streaming inflate: the reference for what counts as valid data.
class TInflateStream::TZlibEngine final : public TEngine {
public:
  TZlibEngine(const std::vector<std::span<const uint8_t>>& Pieces, const TReady& Ready)
      : TEngine(Pieces, Ready) {
    if (!FZ.StartInflate())
      throw EPngError("Error during decompression");
  }

  TResult Inflate(uint8_t* Out, size_t Count, size_t& Made) override {
    return Run(FZ, Out, Count, Made, [this] {
      const int Status = FZ.Inflate(Z_NO_FLUSH);
      if (Status == Z_STREAM_END)
        return TStep::Ended;
      return Status == Z_OK || Status == Z_BUF_ERROR ? TStep::Going : TStep::Damaged;
    });
  }

private:
  TZStream FZ;
};

#ifdef PNGLUMORA_HAVE_ISAL
// ISA-L's inflate, several times faster than zlib's. It serves valid data only: at anything
// else the stream hands over to zlib, which gives the verdict.
class TInflateStream::TIsalEngine final : public TEngine {
public:
  TIsalEngine(const std::vector<std::span<const uint8_t>>& Pieces, const TReady& Ready)
      : TEngine(Pieces, Ready) {}

  TResult Inflate(uint8_t* Out, size_t Count, size_t& Made) override {
    return Run(FInflater, Out, Count, Made, [this] {
      if (FInflater.Inflate() != ISAL_DECOMP_OK)
        return TStep::Damaged;
      return FInflater->block_state == ISAL_BLOCK_FINISH ? TStep::Ended : TStep::Going;
    });
  }

private:
  TIsalInflater FInflater;
};
#endif

#ifdef PNGLUMORA_HAVE_ISAL
namespace {
// True when the zlib header is one both inflaters read alike: deflate with a window of at
// most 32 KB, a correct check value and no preset dictionary.
bool HasPlainZlibHeader(const std::vector<std::span<const uint8_t>>& Pieces) {
  uint8_t Header[2];
  size_t Got = 0;
  for (const auto& Piece : Pieces)
    for (size_t I = 0; I < Piece.size() && Got < 2; ++I)
      Header[Got++] = Piece[I];
  if (Got < 2)
    return false;
  const unsigned Cmf = Header[0], Flg = Header[1];
  return (Cmf & 0x0F) == 8 && (Cmf >> 4) <= 7 && ((Cmf << 8) | Flg) % 31 == 0 && !(Flg & 0x20);
}
} // namespace
#endif

TInflateStream::TInflateStream(const std::vector<std::span<const uint8_t>>& Pieces, int64_t Limit)
    : FLimit(std::max<int64_t>(Limit, 0)) {
  int64_t Input = 0;
  for (const auto& Piece : Pieces)
    if (!Piece.empty()) {
      FPieces.push_back(Piece);
      Input += static_cast<int64_t>(Piece.size());
    }
  const int64_t MaxOutput =
      Input > (std::numeric_limits<int64_t>::max() - 1024) / MaxDeflateExpansion
          ? std::numeric_limits<int64_t>::max()
          : Input * MaxDeflateExpansion + 1024;
  FSize = std::min(FLimit, MaxOutput);
#ifdef PNGLUMORA_HAVE_ISAL
  if (HasPlainZlibHeader(FPieces)) {
    FEngine = std::make_unique<TIsalEngine>(FPieces, FReady);
    FEngineIsZlib = false;
    return;
  }
#endif
  FEngine = std::make_unique<TZlibEngine>(FPieces, FReady);
}

TInflateStream::~TInflateStream() = default;

bool TInflateStream::UsesIsal() {
#ifdef PNGLUMORA_HAVE_ISAL
  return true;
#else
  return false;
#endif
}

const char* TInflateStream::IsalVersion() {
#if defined(PNGLUMORA_HAVE_ISAL) && defined(ISAL_MAJOR_VERSION)
#define PNGLUMORA_TEXT(X) #X
#define PNGLUMORA_VERSION_TEXT(A, B, C)                                                            \
  PNGLUMORA_TEXT(A) "." PNGLUMORA_TEXT(B) "." PNGLUMORA_TEXT(C)
  return PNGLUMORA_VERSION_TEXT(ISAL_MAJOR_VERSION, ISAL_MINOR_VERSION, ISAL_PATCH_VERSION);
#undef PNGLUMORA_VERSION_TEXT
#undef PNGLUMORA_TEXT
#elif defined(PNGLUMORA_HAVE_ISAL)
  return "(version unknown)";
#else
  return nullptr;
#endif
}

void TInflateStream::ForceZlib() {
  if (!FEngineIsZlib && FProduced == 0) {
    FEngine = std::make_unique<TZlibEngine>(FPieces, FReady);
    FEngineIsZlib = true;
    if (FGiveBack)
      FEngine->GiveBackUsedInput();
  }
}

void TInflateStream::BeforeEachPiece(std::function<void(std::span<const uint8_t>)> Ready) {
  FReady = std::move(Ready);
}

void TInflateStream::GiveBackUsedInput() {
  FGiveBack = true;
  FEngine->GiveBackUsedInput();
}

void TInflateStream::Fail() {
  FFailed = true;
  throw EPngError("Error during decompression");
}

size_t TInflateStream::Produce(uint8_t* Out, size_t Count) {
  if (FFailed)
    Fail();
  if (FEnded || Count == 0)
    return 0;
  size_t Made = 0;
  TEngine::TResult Result = FEngine->Inflate(Out, Count, Made);
  if (Result == TEngine::TResult::Failed && !FEngineIsZlib && FGiveBack)
    Fail(); // the data zlib would inflate again is gone
  if (Result == TEngine::TResult::Failed && !FEngineIsZlib) {
    // zlib inflates again from the start, past the bytes already delivered, and decides.
    FEngine = std::make_unique<TZlibEngine>(FPieces, FReady);
    FEngineIsZlib = true;
    std::vector<uint8_t> Scratch(static_cast<size_t>(std::min<int64_t>(FProduced, 1 << 16)));
    for (int64_t Left = FProduced; Left > 0;) {
      size_t Skipped = 0;
      const auto Step = FEngine->Inflate(
          Scratch.data(), static_cast<size_t>(std::min<int64_t>(Left, 1 << 16)), Skipped);
      Left -= static_cast<int64_t>(Skipped);
      if (Step == TEngine::TResult::Failed || (Step == TEngine::TResult::Ended && Left > 0))
        Fail();
      if (Step == TEngine::TResult::Ended) {
        FEnded = true;
        return 0;
      }
    }
    Result = FEngine->Inflate(Out, Count, Made);
  }
  FProduced += static_cast<int64_t>(Made);
  if (Result == TEngine::TResult::Failed)
    Fail();
  if (Result == TEngine::TResult::Ended)
    FEnded = true;
  return Made;
}

int64_t TInflateStream::Read(void* Buffer, int64_t Count) {
  if (FFailed)
    Fail();
  if (Count <= 0 || FPosition >= FLimit)
    return 0;
  Count = std::min(Count, FLimit - FPosition);
  auto* Out = static_cast<uint8_t*>(Buffer);
  int64_t Done = 0;
  auto TakeBuffered = [&] {
    const size_t Take =
        static_cast<size_t>(std::min<int64_t>(int64_t(FBufferEnd - FBufferStart), Count - Done));
    if (Take > 0) {
      std::memcpy(Out + Done, FBuffer.get() + FBufferStart, Take);
      FBufferStart += Take;
      Done += static_cast<int64_t>(Take);
    }
  };
  TakeBuffered();
  while (Done < Count && !FEnded) {
    const int64_t Want = Count - Done;
    if (Want >= static_cast<int64_t>(DirectRead)) {
      Done += static_cast<int64_t>(Produce(Out + Done, static_cast<size_t>(Want)));
    } else {
      // Nothing past the limit is inflated: data after it must not decide anything.
      // The buffer is sized to what the stream can still deliver (at most DirectRead bytes)
      // and never cleared: Produce writes every byte it reports.
      const size_t Room = static_cast<size_t>(std::min<int64_t>(DirectRead, FLimit - FProduced));
      if (!FBuffer) {
        FBufferSize = static_cast<size_t>(
            std::clamp<int64_t>(FSize - FProduced, 1, static_cast<int64_t>(DirectRead)));
        FBuffer.reset(new uint8_t[FBufferSize]);
      }
      FBufferStart = 0;
      FBufferEnd = Produce(FBuffer.get(), std::min(Room, FBufferSize));
      TakeBuffered();
    }
  }
  FPosition += Done;
  return Done;
}

int64_t TInflateStream::Write(const void*, int64_t) {
  throw EStreamError("Stream write error");
}

void TInflateStream::SetSize(int64_t) {
  throw EStreamError("Stream size cannot be changed");
}

void TInflateStream::Skip(int64_t Count) {
  std::vector<uint8_t> Scratch(static_cast<size_t>(std::min<int64_t>(Count, 1 << 16)));
  while (Count > 0) {
    const int64_t Got = Read(Scratch.data(), std::min<int64_t>(Count, int64_t(Scratch.size())));
    if (Got == 0)
      return;
    Count -= Got;
  }
}

int64_t TInflateStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t Target = Offset;
  if (Origin == TSeekOrigin::soCurrent)
    Target = FPosition + Offset;
  else if (Origin == TSeekOrigin::soEnd)
    Target = FSize + Offset;
  if (Target < FPosition)
    throw EStreamError("Seek backwards in an inflating stream");
  if (Target > FPosition)
    Skip(std::min(Target, FLimit) - FPosition);
  return FPosition;
}

void TInflateStream::CheckRest() {
  if (FFailed)
    Fail();
  std::vector<uint8_t> Scratch(static_cast<size_t>(std::min<int64_t>(FLimit - FProduced, 1 << 16)) +
                               1);
  while (!FEnded && FProduced < FLimit)
    Produce(Scratch.data(),
            static_cast<size_t>(std::min<int64_t>(FLimit - FProduced, int64_t(Scratch.size()))));
  if (!FEnded)
    Produce(Scratch.data(), 1); // the byte past the limit, or the end of the stream
  FBufferStart = FBufferEnd = 0;
  FPosition = FLimit;
}
