#include "Deflate.h"

#include "PngError.h"
#include "ZStream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <pthread.h>
#include <thread>
#include <vector>

#ifdef PNGLUMORA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

constexpr size_t MinBlockSize = size_t(64) << 10;
// Beyond this a block no longer fits zlib's 32-bit counters comfortably, and splitting larger
// inputs more finely costs nothing measurable.
constexpr size_t MaxBlockSize = size_t(256) << 20;
// Inputs of at most half the block size go to libdeflate in up to two blocks of at least a
// sixteenth of it (128 KiB by default): the rows of a 256 x 256 RGBA icon in two blocks, those
// of a 128 x 128 one whole.
constexpr size_t SmallInputBlockDivisor = 16;
// At level 9 a small input is cut only when it is longer than a tenth of the block size.
constexpr size_t SmallInputLevel9Divisor = 10;
// More threads than this gain little: the joined blocks are written by one thread.
constexpr unsigned MaxThreads = 8;
// The window a zlib block is primed with: the 32 KiB of input before it.
constexpr size_t WindowSize = 32768;

// Read once, when first needed rather than at every program's start: the processor count
// comes from /sys, three system calls in a process that may never deflate.
unsigned DefaultThreads() {
  static const unsigned Threads = std::clamp(std::thread::hardware_concurrency(), 1u, MaxThreads);
  return Threads;
}

std::atomic<size_t> BlockSizeSetting{DefaultDeflateBlockSize};
// 0 until set: DefaultThreads().
std::atomic<unsigned> ThreadsSetting{0};

// zlib level -> libdeflate level, measured on photos, renders and palette images: libdeflate's
// level one to three steps up gives a smaller output than zlib's in less time (at levels 1
// and 2 zlib's fast matcher keeps the edge in time on flat images). zlib's level 9 maps to
// libdeflate's near-optimal level 11, within 0.3% of the size of its level 12 in 60 to 90% of
// its time.
constexpr std::array<int, 10> LibdeflateLevels = {0, 3, 4, 5, 6, 7, 7, 8, 9, 11};
// Level 9 on an input of one block, where no threads share the work: libdeflate's level 10,
// smaller than zlib's level 9 on icons and small images in half its time or less, where level
// 11 takes about zlib's time.
constexpr int SingleBlockLevel9 = 10;
// The inputs that count as one block for that: at most the length of a level-9 block of the
// default blocking, whatever the blocking is set to, so that the choice of level does not
// change with it.
constexpr size_t SingleBlockInput = DefaultDeflateBlockSize / 2;

[[noreturn]] void CompressionFailed() {
  throw EPngError("Error during compression");
}

// The pieces of block-wise deflating below are [[maybe_unused]]: a build without libdeflate
// deflates in one zlib stream and uses none of them.

// The two bytes of a zlib header: deflate with a 32 KiB window, and the level class zlib
// itself writes for Level.
[[maybe_unused]] std::array<uint8_t, 2> ZlibHeader(int Level) {
  const unsigned LevelClass = Level < 2 ? 0 : Level < 6 ? 1 : Level == 6 ? 2 : 3;
  const unsigned Cmf = 0x78;
  unsigned Flg = LevelClass << 6;
  Flg += 31 - (Cmf * 256 + Flg) % 31;
  return {static_cast<uint8_t>(Cmf), static_cast<uint8_t>(Flg)};
}

// A buffer whose bytes the compressor writes before anyone reads them.
struct TBuffer {
  std::unique_ptr<uint8_t[]> Data;
  size_t Size = 0;
  void Reserve(size_t Capacity) {
    if (Capacity > Size) {
      Data = std::make_unique_for_overwrite<uint8_t[]>(Capacity);
      Size = Capacity;
    }
  }
};

// One thread's zlib streams for raw deflate and inflate, made on first use and reset for each
// block after that: a new deflate stream allocates and clears about 256 KiB, which for many
// blocks costs time and, where freed memory is not reused at once, memory.
class TZlibStreams {
public:
  // A raw deflate stream at Level, as new.
  TZStream& Deflater(int Level) {
    if (FDeflateLevel == Level) {
      if (!FDeflater.Reset())
        CompressionFailed();
      return FDeflater;
    }
    FDeflateLevel = -1;
    if (!FDeflater.StartDeflate(Level, -15, 8, Z_DEFAULT_STRATEGY))
      CompressionFailed();
    FDeflateLevel = Level;
    return FDeflater;
  }
  // A raw inflate stream, as new.
  TZStream& Inflater() {
    if (FInflater.Started()) {
      if (!FInflater.Reset())
        CompressionFailed();
      return FInflater;
    }
    if (!FInflater.StartInflate(-15))
      CompressionFailed();
    return FInflater;
  }

private:
  TZStream FDeflater;
  int FDeflateLevel = -1; // the level FDeflater was started with
  TZStream FInflater;
};

// What one compressing thread keeps from block to block.
struct TScratch {
  TBuffer Buffer;
  TZlibStreams Zlib;
};

// Inputs up to this size compress in the scratch a thread keeps between calls: its output
// buffer stays below about 300 KiB, and its zlib streams (about 300 KiB) are made once.
constexpr size_t KeptScratchInput = size_t(256) << 10;

// Raw deflate of Piece with zlib at Level, primed with Window (the input just before Piece,
// at most 32 KiB). It ends with a final block, or when Open with a sync flush: the last block
// is not final, and an empty stored block brings the stream to a byte boundary, so that more
// blocks may follow. Returns the size written into Out.
[[maybe_unused]] size_t ZlibRawDeflate(std::span<const uint8_t> Piece,
                                       std::span<const uint8_t> Window, int Level,
                                       TZlibStreams& Streams, TBuffer& Out, bool Open = false) {
  TZStream& Z = Streams.Deflater(Level);
  if (!Window.empty() &&
      deflateSetDictionary(Z.Get(), Window.data(), static_cast<uInt>(Window.size())) != Z_OK)
    CompressionFailed();
  // The bound covers a finished stream; a sync flush adds at most an empty stored block and
  // the bits before it.
  Out.Reserve(deflateBound(Z.Get(), static_cast<uLong>(Piece.size())) + 16);
  Z.SetInput(Piece);
  const size_t Room = Z.SetOutput({Out.Data.get(), Out.Size});
  if (Open) {
    // With room left over the flush is complete.
    if (Z.Deflate(Z_SYNC_FLUSH) != Z_OK || Z->avail_in != 0 || Z->avail_out == 0)
      CompressionFailed();
  } else if (Z.Deflate(Z_FINISH) != Z_STREAM_END) {
    CompressionFailed();
  }
  return Room - Z->avail_out;
}

// Walks the raw deflate stream in Data block by block, clears the final-block bit of its last
// block so that more blocks may follow, and returns the number of bits of the last byte that
// the stream leaves unused (0 to 7). The bit is cleared where it lies in Data; zlib's inflate
// already holds the bits of the byte it is in, so it still sees the last block as the last.
// Window is the input before the block, which its matches may reach back into.
[[maybe_unused]] int ClearFinalBlockBit(uint8_t* Data, size_t Size, std::span<const uint8_t> Window,
                                        TZlibStreams& Streams) {
  if (Size == 0)
    CompressionFailed();
  TZStream& Z = Streams.Inflater();
  if (!Window.empty() &&
      inflateSetDictionary(Z.Get(), Window.data(), static_cast<uInt>(Window.size())) != Z_OK)
    CompressionFailed();
  // zlib reads through a pointer to const: the bits are cleared through Data, at the byte
  // zlib's input has reached.
  const size_t Given = Z.SetInput({Data, Size});
  auto Reached = [&] { return Data + (Given - Z->avail_in); };
  std::array<uint8_t, 32768> Sink;
  // The first block header starts at the first bit of the stream.
  bool Last = (Data[0] & 1) != 0;
  Data[0] = static_cast<uint8_t>(Data[0] & ~1u);
  for (;;) {
    Z.SetOutput(Sink);
    const uInt InBefore = Z->avail_in;
    const int Status = Z.Inflate(Z_BLOCK);
    const int Unused = Z->data_type & 7;
    if (Status == Z_STREAM_END) // a final bit inflate had read before it was cleared
      return Z->avail_in == 0 ? Unused : (CompressionFailed(), 0);
    if (Status != Z_OK && Status != Z_BUF_ERROR)
      CompressionFailed();
    if (Z->data_type & 128) {
      // Between two blocks: the next header's first bit is the final-block bit.
      if (Last)
        return Z->avail_in == 0 ? Unused : (CompressionFailed(), 0);
      uint8_t* const Next = Reached();
      if (Unused != 0) {
        const unsigned Mask = 0x100u >> Unused;
        Last = (Next[-1] & Mask) != 0;
        Next[-1] = static_cast<uint8_t>(Next[-1] & ~Mask);
      } else {
        if (Z->avail_in == 0)
          CompressionFailed();
        Last = (Next[0] & 1) != 0;
        Next[0] = static_cast<uint8_t>(Next[0] & ~1u);
      }
    } else if (Z->avail_in == InBefore && Z->avail_out == Sink.size()) {
      CompressionFailed(); // no progress: not a deflate stream
    }
  }
}

#ifdef PNGLUMORA_HAVE_LIBDEFLATE
struct TCompressorFree {
  void operator()(libdeflate_compressor* C) const { libdeflate_free_compressor(C); }
};

// The compressor of a libdeflate level, kept per thread: allocating one costs a few hundred
// kilobytes of tables, and the text chunks compress small texts again and again.
libdeflate_compressor& CompressorOf(int LibdeflateLevel) {
  thread_local std::array<std::unique_ptr<libdeflate_compressor, TCompressorFree>, 13> Cache;
  auto& Slot = Cache[static_cast<size_t>(LibdeflateLevel)];
  if (!Slot)
    Slot.reset(libdeflate_alloc_compressor(LibdeflateLevel));
  if (!Slot)
    CompressionFailed();
  return *Slot;
}

size_t LibdeflateRaw(std::span<const uint8_t> Piece, int LibdeflateLevel, TBuffer& Out) {
  libdeflate_compressor& C = CompressorOf(LibdeflateLevel);
  Out.Reserve(libdeflate_deflate_compress_bound(&C, Piece.size()));
  const size_t Made =
      libdeflate_deflate_compress(&C, Piece.data(), Piece.size(), Out.Data.get(), Out.Size);
  if (Made == 0)
    CompressionFailed();
  return Made;
}

// The size libdeflate's fastest level gives Piece: a quick measure of how repetitive it is.
size_t QuickDeflatedSize(std::span<const uint8_t> Piece, TBuffer& Scratch) {
  return Piece.empty() ? 0 : LibdeflateRaw(Piece, 1, Scratch);
}

// Very repetitive data (flat renders, palette images): libdeflate's fastest level shrinks it
// below an eighth. On such data libdeflate's near-optimal levels take 2 to 15 times zlib's
// level-9 time, so level 9 compresses it with zlib.
bool IsVeryRepetitive(size_t InputSize, size_t QuickSize) {
  return InputSize >= 4096 && QuickSize < InputSize / 8;
}

// Extremely repetitive data (flat palette images, mostly empty icons): below a 32nd. Only there
// does zlib's level 9 beat libdeflate's level 10 on an input of one block; on less repetitive
// small images (icons) level 10 is smaller than zlib's level 9 in less time.
bool IsExtremelyRepetitive(size_t InputSize, size_t QuickSize) {
  return InputSize >= 4096 && QuickSize < InputSize / 32;
}

// Inputs below this size are compressed by both compressors and the smaller result is kept:
// on short texts zlib's output is often a few bytes smaller, and either takes microseconds.
// On larger inputs zlib at levels 6 to 9 takes two to ten times libdeflate's time.
constexpr size_t BothCompressorsBelow = 4096;

// How the blocks of one input are compressed: by zlib at ZlibLevel (primed with the input
// before them), or by libdeflate at LibdeflateLevel.
struct TMethod {
  int ZlibLevel = 0; // 0: libdeflate
  int LibdeflateLevel = 0;
};

// Raw deflate of one piece at the zlib Level into Out; Window is the input before the piece.
size_t RawDeflate(std::span<const uint8_t> Piece, std::span<const uint8_t> Window, int Level,
                  TMethod Method, TZlibStreams& Streams, TBuffer& Out) {
  if (Method.ZlibLevel > 0)
    return ZlibRawDeflate(Piece, Window, Method.ZlibLevel, Streams, Out);
  const size_t Made = LibdeflateRaw(Piece, Method.LibdeflateLevel, Out);
  if (Piece.size() >= BothCompressorsBelow)
    return Made;
  TBuffer Zlib;
  const size_t ZlibMade = ZlibRawDeflate(Piece, Window, Level, Streams, Zlib);
  if (ZlibMade >= Made)
    return Made;
  std::swap(Out, Zlib);
  return ZlibMade;
}

// The input cut into blocks, segment by segment: each segment (the whole input when there is
// one) into the fewest blocks of at most BlockSize bytes, of equal length to a byte (the first
// ones one byte longer where the segment does not divide evenly), so that the threads finish
// together. No block crosses a segment's start, and no block reaches back before it.
struct TBlockSplit {
  std::span<const uint8_t> Input;
  std::vector<size_t> Starts;   // of each block, then Input.size()
  std::vector<size_t> Origins;  // the start of each block's segment
  std::vector<size_t> Segments; // the first block of each segment
  size_t Count = 0;
  TBlockSplit(std::span<const uint8_t> In, size_t BlockSize, std::span<const size_t> Cuts = {})
      : Input(In) {
    const size_t SegmentCount = std::max<size_t>(Cuts.size(), 1);
    for (size_t S = 0; S < SegmentCount; ++S) {
      const size_t First = Cuts.empty() ? 0 : Cuts[S];
      const size_t End = S + 1 < Cuts.size() ? Cuts[S + 1] : In.size();
      const size_t Length = End - First;
      const size_t Blocks = std::max<size_t>((Length + BlockSize - 1) / BlockSize, 1);
      const size_t Base = Length / Blocks, Long = Length % Blocks;
      Segments.push_back(Starts.size());
      for (size_t I = 0; I < Blocks; ++I) {
        Starts.push_back(First + I * Base + std::min(I, Long));
        Origins.push_back(First);
      }
    }
    Count = Origins.size();
    Starts.push_back(In.size());
  }
  size_t Start(size_t I) const { return Starts[I]; }
  std::span<const uint8_t> Piece(size_t I) const {
    return Input.subspan(Start(I), Start(I + 1) - Start(I));
  }
  // The input before block I that its matches may reach back into: at most 32 KiB, and none
  // before the start of its segment.
  std::span<const uint8_t> Window(size_t I) const {
    const size_t Length = std::min(Start(I) - Origins[I], WindowSize);
    return Input.subspan(Start(I) - Length, Length);
  }
};

// The stack of a worker thread: the tasks need some 40 KiB. The default of 8 MiB per thread
// would reserve tens of megabytes of address space, which a 32-bit process or one with an
// address-space limit may not have.
constexpr size_t WorkerStackSize = size_t(512) << 10;

template <class TTask> bool RunTasksOn(size_t Count, unsigned Threads, TTask& Task) {
  std::atomic<size_t> Next{0};
  std::atomic<bool> Failed{false};
  auto Work = [&] {
    TScratch Scratch;
    for (;;) {
      const size_t I = Next++;
      if (I >= Count || Failed)
        return;
      try {
        Task(I, Scratch);
      } catch (...) {
        Failed = true;
      }
    }
  };
  auto Run = [](void* W) -> void* {
    (*static_cast<decltype(Work)*>(W))();
    return nullptr;
  };
  std::vector<pthread_t> Pool;
  const unsigned Wanted = static_cast<unsigned>(std::min<size_t>(Threads, Count));
  pthread_attr_t Attributes;
  if (Wanted > 1 && pthread_attr_init(&Attributes) == 0) {
    pthread_attr_setstacksize(&Attributes, WorkerStackSize);
    try {
      Pool.reserve(Wanted - 1);
      for (unsigned T = 1; T < Wanted; ++T) {
        pthread_t Thread;
        if (pthread_create(&Thread, &Attributes, Run, &Work) != 0)
          break; // no more threads to be had: the others share the work
        Pool.push_back(Thread);
      }
    } catch (...) {
      // No room for the thread list: the threads made so far and this one do the work.
    }
    pthread_attr_destroy(&Attributes);
  }
  Work();
  for (pthread_t Thread : Pool)
    pthread_join(Thread, nullptr);
#ifdef __GLIBC__
  // The workers' buffers and compressors were freed into their own arenas, which keep the
  // memory for threads that have ended: it goes back to the system now.
  if (!Pool.empty())
    malloc_trim(0);
#endif
  return !Failed;
}

// Runs Task(0, Scratch) to Task(Count - 1, Scratch) on up to Threads threads, the calling
// thread among them; each thread lends its tasks one TScratch. When a task raises, the tasks
// not yet started are skipped and, if several threads ran, all of them run once more on the
// calling thread alone, which needs the memory of one task at a time: a task writes the same
// result whenever it runs. Returns false when a task raised on the calling thread alone.
template <class TTask> bool RunTasks(size_t Count, unsigned Threads, TTask&& Task) {
  if (RunTasksOn(Count, Threads, Task))
    return true;
  return Threads > 1 && Count > 1 && RunTasksOn(Count, 1, Task);
}

// Whether Input is extremely repetitive, judged by libdeflate's fastest level on eight evenly
// spread samples of 32 KiB (on the whole input when it is shorter), compressed on up to
// Threads threads: a quick look at a large input.
bool IsExtremelyRepetitive(std::span<const uint8_t> Input, unsigned Threads) {
  constexpr size_t SampleCount = 8, SampleSize = 32768;
  const bool Whole = Input.size() <= SampleCount * SampleSize;
  const size_t Count = Whole ? 1 : SampleCount;
  std::array<size_t, SampleCount> Sizes{};
  auto Sample = [&](size_t I) {
    return Whole ? Input
                 : Input.subspan(I * (Input.size() - SampleSize) / (SampleCount - 1), SampleSize);
  };
  if (!RunTasks(Count, Threads, [&](size_t I, TScratch& Scratch) {
        Sizes[I] = QuickDeflatedSize(Sample(I), Scratch.Buffer);
      }))
    CompressionFailed();
  size_t Quick = 0;
  for (size_t S : Sizes)
    Quick += S;
  return IsExtremelyRepetitive(Whole ? Input.size() : Count * SampleSize, Quick);
}

uint32_t Adler32(uint32_t Adler, std::span<const uint8_t> Data) {
  return libdeflate_adler32(Adler, Data.data(), Data.size());
}
#endif

[[maybe_unused]] void WriteBigEndian32(TStream& Out, uint32_t Value) {
  const uint8_t Bytes[4] = {static_cast<uint8_t>(Value >> 24), static_cast<uint8_t>(Value >> 16),
                            static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value)};
  Out.WriteBuffer(Bytes, 4);
}

} // namespace

bool DeflateBufferAvailable() {
#ifdef PNGLUMORA_HAVE_LIBDEFLATE
  return true;
#else
  return false;
#endif
}

int LibdeflateLevelOf(int Level) {
  return LibdeflateLevels[static_cast<size_t>(std::clamp(Level, 0, 9))];
}

TDeflateBlocking GetDeflateBlocking() {
  const unsigned Threads = ThreadsSetting.load();
  return {BlockSizeSetting.load(), Threads ? Threads : DefaultThreads()};
}

void SetDeflateBlocking(TDeflateBlocking Value) {
  BlockSizeSetting = std::clamp(Value.BlockSize, MinBlockSize, MaxBlockSize);
  ThreadsSetting = std::max(Value.Threads, 1u);
}

#ifdef PNGLUMORA_HAVE_LIBDEFLATE

// Writes Input as one zlib stream of blocks of at most BlockLength bytes, compressed by Method
// on up to Threads threads and joined in order; Level (0..9) names the stream in its header and
// picks zlib's level where a small piece is compressed by both compressors. Cuts (ascending,
// the first 0; empty for one segment) start segments whose blocks refer to nothing before
// them. Returns the offset of each segment's first byte in the stream written.
std::vector<int64_t> WriteBlocks(std::span<const uint8_t> Input, TStream& Out, int Level,
                                 TMethod Method, size_t BlockLength, unsigned Threads,
                                 std::span<const size_t> Cuts = {}) {
  const TBlockSplit Split(Input, BlockLength, Cuts);
  const size_t BlockCount = Split.Count;

  const auto Header = ZlibHeader(Level);
  if (BlockCount == 1) {
    // Small inputs (icons, texts) come one after another: the thread keeps its zlib streams
    // and a small output buffer from call to call.
    thread_local TScratch Kept;
    TScratch Fresh;
    TScratch& Scratch = Input.size() <= KeptScratchInput ? Kept : Fresh;
    const size_t Made = RawDeflate(Input, {}, Level, Method, Scratch.Zlib, Scratch.Buffer);
    Out.WriteBuffer(Header.data(), 2);
    Out.WriteBuffer(Scratch.Buffer.Data.get(), static_cast<int64_t>(Made));
    WriteBigEndian32(Out, Adler32(1, Input));
    return {0};
  }

  // Every block but the last is left open (not final) and closed on a byte boundary by an
  // empty stored block: zlib's sync flush does both; for libdeflate the final-block bit is
  // cleared and the stored block appended.
  struct TPiece {
    std::unique_ptr<uint8_t[]> Data;
    size_t Size = 0;
    uint32_t Adler = 1;
  };
  std::vector<TPiece> Pieces(BlockCount);
  const bool Done = RunTasks(BlockCount, Threads, [&](size_t I, TScratch& Scratch) {
    TBuffer& Buffer = Scratch.Buffer;
    const auto Piece = Split.Piece(I);
    const auto Window = Split.Window(I);
    const bool Open = I + 1 < BlockCount;
    // zlib leaves a block open itself; libdeflate's last block is reopened below.
    const bool ZlibOpen = Open && Method.ZlibLevel > 0;
    const size_t Made =
        ZlibOpen ? ZlibRawDeflate(Piece, Window, Method.ZlibLevel, Scratch.Zlib, Buffer, true)
                 : RawDeflate(Piece, Window, Level, Method, Scratch.Zlib, Buffer);
    std::array<uint8_t, 5> Close{};
    size_t CloseSize = 0;
    if (Open && !ZlibOpen) {
      // The stored block's three header bits (all zero) go into the unused bits of the last
      // byte when there are three of them, else into one more byte; then LEN 0 and NLEN
      // 0xFFFF. Both compressors pad the last byte with zero bits.
      const int Unused = ClearFinalBlockBit(Buffer.Data.get(), Made, Window, Scratch.Zlib);
      const uint8_t Marker[4] = {0x00, 0x00, 0xFF, 0xFF};
      if (Unused < 3)
        Close[CloseSize++] = 0;
      for (uint8_t B : Marker)
        Close[CloseSize++] = B;
    }
    TPiece& P = Pieces[I];
    P.Size = Made + CloseSize;
    P.Data = std::make_unique_for_overwrite<uint8_t[]>(P.Size);
    std::copy_n(Buffer.Data.get(), Made, P.Data.get());
    std::copy_n(Close.data(), CloseSize, P.Data.get() + Made);
    P.Adler = Adler32(1, Piece);
  });
  if (!Done)
    CompressionFailed();

  Out.WriteBuffer(Header.data(), 2);
  std::vector<int64_t> Offsets;
  int64_t Written = 2;
  uint32_t Adler = 1;
  for (size_t I = 0, Segment = 0; I < BlockCount; ++I) {
    if (Segment < Split.Segments.size() && Split.Segments[Segment] == I) {
      Offsets.push_back(Segment == 0 ? 0 : Written);
      ++Segment;
    }
    TPiece& P = Pieces[I];
    Out.WriteBuffer(P.Data.get(), static_cast<int64_t>(P.Size));
    // Each piece goes once written: the stream and the pieces are never both held whole.
    P.Data.reset();
    Written += static_cast<int64_t>(P.Size);
    Adler = static_cast<uint32_t>(
        adler32_combine(Adler, P.Adler, static_cast<z_off_t>(Split.Piece(I).size())));
  }
  WriteBigEndian32(Out, Adler);
  return Offsets;
}

// DeflateBuffer's choice of compressor and block length, for the segments starting at Cuts
// (empty: one segment). Returns where each segment begins in the stream written.
std::vector<int64_t> DeflateBlocks(std::span<const uint8_t> Input, TStream& Out, int Level,
                                   TDeflateInput Kind, std::span<const size_t> Cuts) {
  if (Level < 0 || Level > 9)
    CompressionFailed();
  const TDeflateBlocking Blocking = GetDeflateBlocking();
  // The method is chosen once for the whole input, so that the compressor does not change
  // from block to block. Level 9's compressors take five to ten times the time of level 6's
  // per byte, so their blocks are shorter, which spreads them over more threads: zlib's blocks
  // are primed with the data before them and cost nothing in size at a quarter of the block
  // size; libdeflate's near-optimal blocks are half the block size, which costs 0.1 to 0.3%
  // more than whole blocks.
  TMethod Method{0, LibdeflateLevelOf(Level)};
  const bool IndexRows = Kind == TDeflateInput::IndexRows && Input.size() >= BothCompressorsBelow;
  if (IndexRows && Level == 9) {
    Method.ZlibLevel = 9;
  } else if (IndexRows && Level >= 6) {
    // Flat index rows (large areas of one colour) are the exception: libdeflate is smaller.
    if (!IsExtremelyRepetitive(Input, Blocking.Threads))
      Method.ZlibLevel = Level == 6 ? 7 : Level;
  } else if (Level == 9) {
    size_t QuickSize = Input.size();
    if (Input.size() >= 4096) {
      const TBlockSplit Quick(Input, Blocking.BlockSize);
      std::vector<size_t> QuickSizes(Quick.Count);
      if (!RunTasks(Quick.Count, Blocking.Threads, [&](size_t I, TScratch& Scratch) {
            QuickSizes[I] = QuickDeflatedSize(Quick.Piece(I), Scratch.Buffer);
          }))
        CompressionFailed();
      QuickSize = 0;
      for (size_t S : QuickSizes)
        QuickSize += S;
    }
    if (Input.size() <= SingleBlockInput) {
      if (IsExtremelyRepetitive(Input.size(), QuickSize))
        Method.ZlibLevel = 9;
      else
        Method.LibdeflateLevel = SingleBlockLevel9;
    } else if (IsVeryRepetitive(Input.size(), QuickSize)) {
      Method.ZlibLevel = 9;
    }
  }
  // Index rows below level 9 are cut finer: zlib's level 7 blocks, primed, cost nothing in
  // size at an eighth of the block size, and the runs make their time uneven from block to block.
  const bool FineZlibBlocks = Kind == TDeflateInput::IndexRows && Level < 9;
  size_t BlockLength = Method.ZlibLevel > 0 ? Blocking.BlockSize / (FineZlibBlocks ? 8 : 4)
                       : Level < 9          ? Blocking.BlockSize
                                            : Blocking.BlockSize / 2;
  // Small inputs for libdeflate (icons, small images) are still cut in two, so that two threads
  // share them: the second block's fresh start costs 0.2 to 1%, less than libdeflate's lead
  // over zlib at the same level (four blocks cost up to 2%). At level 9, whose blocks lose more
  // by their fresh start, only inputs of more than a tenth of the block size (the rows of a
  // 256 x 256 RGBA icon, not those of a grey-alpha one) are cut, into halves: that keeps the
  // cost of the split within half a percent of the whole stream.
  if (Method.ZlibLevel == 0 && Input.size() <= Blocking.BlockSize / 2) {
    if (Level < 9)
      BlockLength = std::max(
          {Blocking.BlockSize / SmallInputBlockDivisor, (Input.size() + 1) / 2, MinBlockSize});
    else
      BlockLength = Input.size() > Blocking.BlockSize / SmallInputLevel9Divisor
                        ? std::max((Input.size() + 1) / 2, MinBlockSize)
                        : std::max(Input.size(), MinBlockSize);
  }
  return WriteBlocks(Input, Out, Level, Method, BlockLength, Blocking.Threads, Cuts);
}

void DeflateBuffer(std::span<const uint8_t> Input, TStream& Out, int Level, TDeflateInput Kind) {
  DeflateBlocks(Input, Out, Level, Kind, {});
}

#else

void DeflateBuffer(std::span<const uint8_t>, TStream&, int, TDeflateInput) {
  CompressionFailed();
}

#endif

namespace {

// One zlib stream of Input through zlib's streaming deflate at Level with Strategy, with a full
// flush before each of Cuts but the first: the stream reaches a byte boundary there through an
// empty stored block, and nothing after it refers to the data before it. Offsets receives where
// each segment begins in the stream.
[[maybe_unused]] std::vector<uint8_t> ZlibSegments(std::span<const uint8_t> Input,
                                                   std::span<const size_t> Cuts, int Level,
                                                   int Strategy, std::vector<int64_t>& Offsets) {
  TZStream Z;
  if (!Z.StartDeflate(Level, 15, 9, Strategy))
    CompressionFailed();
  std::vector<uint8_t> Out;
  size_t Made = 0;
  Offsets.clear();
  const size_t Count = std::max<size_t>(Cuts.size(), 1);
  for (size_t S = 0; S < Count; ++S) {
    Offsets.push_back(static_cast<int64_t>(Made));
    const size_t First = Cuts.empty() ? 0 : Cuts[S];
    const size_t Last = S + 1 < Cuts.size() ? Cuts[S + 1] : Input.size();
    const int Flush = S + 1 < Count ? Z_FULL_FLUSH : Z_FINISH;
    std::span<const uint8_t> Left = Input.subspan(First, Last - First);
    for (;;) {
      const size_t Step = Z.SetInput(Left);
      Left = Left.subspan(Step);
      const int Mode = Left.empty() ? Flush : Z_NO_FLUSH;
      for (;;) {
        if (Out.size() - Made < 4096)
          Out.resize(std::max<size_t>(Out.size() + Out.size() / 2, Out.size() + (size_t(1) << 16)));
        const size_t Room = Z.SetOutput(std::span<uint8_t>(Out).subspan(Made));
        const int Status = Z.Deflate(Mode);
        Made += Room - Z->avail_out;
        if (Status == Z_STREAM_END)
          break;
        if (Status != Z_OK && Status != Z_BUF_ERROR)
          CompressionFailed();
        // Done with this step once the input is used and, for a flush, the output had room.
        if (Z->avail_in == 0 && (Mode == Z_NO_FLUSH || (Mode == Z_FULL_FLUSH && Z->avail_out != 0)))
          break;
      }
      if (Left.empty())
        break;
    }
  }
  Out.resize(Made);
  return Out;
}

} // namespace

std::vector<int64_t> DeflateSegments(std::span<const uint8_t> Input, std::span<const size_t> Starts,
                                     TStream& Out, int Level, TDeflateInput Kind) {
  if (Level < 0 || Level > 9 || Starts.empty() || Starts.front() != 0 ||
      !std::is_sorted(Starts.begin(), Starts.end()) || Starts.back() > Input.size())
    CompressionFailed();
#ifdef PNGLUMORA_HAVE_LIBDEFLATE
  return DeflateBlocks(Input, Out, Level, Kind, Starts);
#else
  (void)Kind;
  std::vector<int64_t> Offsets;
  const std::vector<uint8_t> Stream =
      ZlibSegments(Input, Starts, Level, Z_DEFAULT_STRATEGY, Offsets);
  Out.WriteBuffer(Stream.data(), static_cast<int64_t>(Stream.size()));
  return Offsets;
#endif
}

size_t DeflatedSize(std::span<const uint8_t> Input, int LibdeflateLevel) {
  const int Level = std::clamp(LibdeflateLevel, 1, 12);
  constexpr size_t ZlibFraming = 6; // the two header bytes and the Adler-32
#ifdef PNGLUMORA_HAVE_LIBDEFLATE
  // The thread's buffer is kept from call to call (up to 16 MiB): the optimizer sizes many
  // trials of one image in a row.
  constexpr size_t KeptSizingBuffer = size_t(16) << 20;
  thread_local TBuffer Scratch;
  const size_t Made = LibdeflateRaw(Input, Level, Scratch);
  if (Scratch.Size > KeptSizingBuffer)
    Scratch = TBuffer();
  return Made + ZlibFraming;
#else
  thread_local TZlibStreams Streams;
  TBuffer Out;
  return ZlibRawDeflate(Input, {}, std::min(Level, 9), Streams, Out) + ZlibFraming;
#endif
}

std::vector<uint8_t> DeflateStrong(std::span<const uint8_t> Input, int LibdeflateLevel,
                                   size_t BlockLength, std::span<const size_t> Starts,
                                   std::vector<int64_t>* SegmentOffsets) {
  const int Level = std::clamp(LibdeflateLevel, 1, 12);
  if (!Starts.empty() && (Starts.front() != 0 || !std::is_sorted(Starts.begin(), Starts.end()) ||
                          Starts.back() > Input.size()))
    CompressionFailed();
  std::vector<int64_t> Offsets;
#ifdef PNGLUMORA_HAVE_LIBDEFLATE
  TMemoryStream Out;
  Offsets = WriteBlocks(Input, Out, 9, TMethod{0, Level}, std::max(BlockLength, MinBlockSize),
                        GetDeflateBlocking().Threads, Starts);
  if (SegmentOffsets)
    *SegmentOffsets = std::move(Offsets);
  return std::vector<uint8_t>(Out.Bytes().begin(), Out.Bytes().end());
#else
  (void)BlockLength; // one zlib stream: no blocks
  std::vector<uint8_t> Best;
  for (const int Strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED}) {
    if (Level < 9 && Strategy != Z_DEFAULT_STRATEGY)
      break;
    std::vector<int64_t> Trial;
    std::vector<uint8_t> Out;
    if (!Starts.empty()) {
      Out = ZlibSegments(Input, Starts, std::min(Level, 9), Strategy, Trial);
    } else {
      TZStream Z;
      if (!Z.StartDeflate(std::min(Level, 9), 15, 9, Strategy))
        CompressionFailed();
      Out.resize(deflateBound(Z.Get(), static_cast<uLong>(Input.size())));
      Z.SetInput(Input);
      Z.SetOutput(Out);
      const int Status = Z.Deflate(Z_FINISH);
      Out.resize(Z->total_out);
      Z.End();
      if (Status != Z_STREAM_END)
        CompressionFailed();
      Trial = {0};
    }
    if (Best.empty() || Out.size() < Best.size()) {
      Best = std::move(Out);
      Offsets = std::move(Trial);
    }
  }
  if (SegmentOffsets)
    *SegmentOffsets = std::move(Offsets);
  return Best;
#endif
}
