// Pipelined decoding of large non-interlaced images: a thread of its own inflates the image
// data ahead of the decoder, while the caller's thread unfilters and converts the rows
// inflated before. The decoder's row loop, its row callbacks and its errors stay on the
// caller's thread, in row order, exactly as in the serial decode.
#pragma once

#include "platform/Streams.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Whether draws inflate on a thread of their own: Automatic where it pays (PipelinePays),
// Never and Always to force one way (for tests and benchmarks; Always still keeps the serial
// path wherever the draw's contract needs it).
enum class TPipelinedDecoding { Automatic, Never, Always };

// Rows of at least this many bytes (with their filter bytes) are pipelined automatically.
// In builds with ISA-L (which the thread then runs) only when they inflate at most
// PipelinedRatio times their compressed size: ISA-L is slow on more compressible data, where
// libdeflate's whole inflate and the serial decode win. In builds without it only rows that
// would stream through zlib anyway (rows that need a buffer of their own): elsewhere
// libdeflate's whole inflate into the bitmap wins (measured: bench/README.md).
inline constexpr int64_t PipelinedImageData = int64_t(16) << 20;
inline constexpr int64_t PipelinedRatio = 16;

// Whether pipelining a draw of image data of Compressed bytes inflating to Inflated bytes,
// with pixels of PixelByteSize bytes, interlaced or not, pays on this machine (which must
// have more than one core).
bool PipelinePays(int64_t Compressed, int64_t Inflated, int32_t PixelByteSize, bool Interlaced);

// A read-only stream that delivers what Source delivers, read ahead by a thread of its own.
// The thread reads Source in the reads Reads lists (the reads of a decoder's row loop, in
// order), and the reader gets each read's bytes, short count or exception as Source gave
// them: a reader that reads in the same steps sees exactly what reading Source itself would
// have shown it. The reads held ahead of the reader come to about AheadBytes.
class TPipelinedStream final : public TStream {
public:
  TPipelinedStream(TStream& Source, std::vector<int64_t> Reads);
  // Stops the thread (a read in progress ends first) and waits for it.
  ~TPipelinedStream() override;
  TPipelinedStream(const TPipelinedStream&) = delete;
  TPipelinedStream& operator=(const TPipelinedStream&) = delete;

  // Delivers up to Count bytes of the reads made ahead, waiting for them; fewer where Source
  // gave fewer (its clean end). Where Source raised, the read that reaches those bytes raises
  // the same exception, and so does every later read.
  int64_t Read(void* Buffer, int64_t Count) override;
  // Raises EStreamError: the stream is read-only.
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Tells the position only (offset 0 from the current position); anything else raises
  // EStreamError.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // Source's size when the stream was made.
  int64_t GetSize() override { return FSize; }
  // Raises EStreamError.
  void SetSize(int64_t NewSize) override;

  // Whether reads of these sizes suit the stream: none larger than AheadBytes, so that the
  // reads held ahead never come to more than MinSlots × AheadBytes (rows of a very wide
  // image stay serial, which holds two of them).
  static bool Suits(const std::vector<int64_t>& Reads);

  // Stops the thread and waits for it; Source may be used by the caller again afterwards.
  void Finish();

  // What the reads held ahead of the reader come to: at least MinSlots reads, at most
  // MaxSlots.
  static constexpr int64_t AheadBytes = int64_t(1) << 20;
  static constexpr int64_t MinSlots = 4;
  static constexpr int64_t MaxSlots = 256;

private:
  struct TSlot {
    std::unique_ptr<uint8_t[]> Data;
    int64_t Got = 0;
    std::exception_ptr Error;
  };
  void Work();

  TStream& FSource;
  const std::vector<int64_t> FReads;
  int64_t FSize;
  int64_t FPosition = 0;
  std::vector<TSlot> FSlots;
  std::mutex FLock;
  std::condition_variable FFilledOne, FFreedOne;
  int64_t FFilled = 0;   // reads made by the thread
  int64_t FConsumed = 0; // reads the reader has taken whole
  int64_t FOffset = 0;   // bytes taken of the read at FConsumed
  bool FDone = false;    // the thread made its last read
  bool FStop = false;
  std::exception_ptr FFailure; // raised again by every read once reached
  std::thread FThread;
};
