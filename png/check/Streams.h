// The zlib streams of the checker: one stream inflated piece by piece with its Adler-32
// checked, and the wording of what went wrong with it. The field stage uses it for zTXt, iTXt
// and iCCP, the image-data stage for IDAT.
#pragma once

#include "CheckState.h"
#include "platform/Utf8.h"
#include "png/ZStream.h"

#include <memory>

namespace check {

constexpr size_t InflateBufferSize = 64 * 1024;

// The outcome of inflating one zlib stream.
struct TInflateOutcome {
  enum TState { isRunning, isEnded, isFailed, isStopped } State = isRunning;
  std::string Message;         // zlib's message for a corrupt stream
  bool ChecksumFailed = false; // the stream's Adler-32 does not match its data
  uint32_t StoredAdler = 0;    // with ChecksumFailed
  uint32_t ComputedAdler = 0;  // with ChecksumFailed
  int64_t TrailingInput = 0;   // input bytes after the end of the stream
  int64_t Inflated = 0;        // bytes made
};

// A zlib stream inflated piece by piece through a small buffer; each piece of output goes to
// a sink, which can stop the inflation.
class TInflater {
public:
  TInflater() : FBuffer(std::make_unique_for_overwrite<uint8_t[]>(InflateBufferSize)) {
    if (!FZ.StartInflate())
      throw std::bad_alloc();
  }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  const TInflateOutcome& Outcome() const { return FOutcome; }

  // Sink(const uint8_t* Data, size_t Size) returns false to stop.
  template <class TSink> void Feed(std::span<const uint8_t> Input, TSink&& Sink) {
    if (FOutcome.State != TInflateOutcome::isRunning) {
      if (FOutcome.State == TInflateOutcome::isEnded)
        FOutcome.TrailingInput += static_cast<int64_t>(Input.size());
      return;
    }
    FZ.SetInput(Input);
    for (;;) {
      const Bytef* InStart = FZ->next_in;
      FZ.SetOutput({FBuffer.get(), InflateBufferSize});
      const int Status = FZ.Inflate(Z_NO_FLUSH);
      KeepTail(InStart, static_cast<size_t>(FZ->next_in - InStart));
      const size_t Made = InflateBufferSize - FZ->avail_out;
      FOutcome.Inflated += static_cast<int64_t>(Made);
      if (Made && !Sink(FBuffer.get(), Made)) {
        FOutcome.State = TInflateOutcome::isStopped;
        return;
      }
      if (Status == Z_STREAM_END) {
        FOutcome.State = TInflateOutcome::isEnded;
        FOutcome.TrailingInput += FZ->avail_in;
        return;
      }
      if (Status == Z_NEED_DICT) {
        Fail("the stream asks for a preset dictionary");
        return;
      }
      if (Status == Z_DATA_ERROR) {
        const std::string Message = FZ->msg ? FZ->msg : "corrupt data";
        if (Message == "incorrect data check") {
          FOutcome.ChecksumFailed = true;
          FOutcome.StoredAdler = LoadBigEndian32(FTail.data());
          FOutcome.ComputedAdler = static_cast<uint32_t>(FZ->adler);
        }
        Fail(Message);
        return;
      }
      if (Status == Z_MEM_ERROR)
        throw std::bad_alloc();
      // Z_OK or Z_BUF_ERROR: go on while there is input or the buffer was filled.
      if (FZ->avail_in == 0 && FZ->avail_out != 0)
        return;
      if (Status == Z_BUF_ERROR && Made == 0)
        return;
    }
  }

private:
  void Fail(const std::string& Message) {
    FOutcome.State = TInflateOutcome::isFailed;
    FOutcome.Message = Message;
  }
  // The last four input bytes consumed: after a failed check, the stored Adler-32.
  void KeepTail(const Bytef* Start, size_t Count) {
    if (Count >= 4) {
      std::copy(Start + Count - 4, Start + Count, FTail.begin());
    } else {
      std::copy(FTail.begin() + Count, FTail.end(), FTail.begin());
      std::copy(Start, Start + Count, FTail.end() - Count);
    }
  }

  TZStream FZ;
  std::unique_ptr<uint8_t[]> FBuffer;
  std::array<uint8_t, 4> FTail{};
  TInflateOutcome FOutcome;
};

// Inflates one whole stream, each piece of its output up to Limit bytes going to
// Sink(const uint8_t* Data, size_t Size). State isStopped means the output grew beyond Limit.
template <class TSink>
inline TInflateOutcome InflateWith(const TChunkData& Input, int64_t Limit, TSink&& Sink) {
  TInflater Inflater;
  Input.ForEachPiece([&](std::span<const uint8_t> Piece) {
    Inflater.Feed(Piece, [&](const uint8_t* Data, size_t Size) {
      if (Inflater.Outcome().Inflated > Limit)
        return false;
      Sink(Data, Size);
      return true;
    });
  });
  return Inflater.Outcome();
}

// Inflates one whole stream; with Utf8, its output up to Limit bytes is checked as UTF-8 as
// it is made. State isStopped means the output grew beyond Limit.
inline TInflateOutcome InflateWhole(const TChunkData& Input, int64_t Limit, TUtf8Check* Utf8) {
  return InflateWith(Input, Limit, [&](const uint8_t* Data, size_t Size) {
    if (Utf8)
      Utf8->Feed({Data, Size});
  });
}

inline bool IsUtf8(const TChunkData& Text) {
  TUtf8Check Check;
  Text.ForEachPiece([&](std::span<const uint8_t> Piece) { Check.Feed(Piece); });
  return Check.Valid();
}

// A stage that reports on zlib streams.
class TStreamStage : public TCheckStage {
public:
  using TCheckStage::TCheckStage;

protected:
  // Reports a stream that did not inflate cleanly; What names it ("compressed text"). A stream
  // that inflates beyond Limit is an error, or only a warning when the loader keeps such data
  // as it is (LimitIsWarning). A broken stream is an error, or a warning for data no reader
  // needs to read the file (Broken). Returns true for a clean stream.
  bool ReportInflate(const TChunk& Chunk, const std::string& What, const TInflateOutcome& Outcome,
                     int64_t Limit, bool LimitIsWarning = false,
                     TPngProblemSeverity Broken = psError);
};

} // namespace check
