#include "Deflate.h"

#include "PngError.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <thread>
#include <vector>
#include <zlib.h>

#ifdef PNGLUMORA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

constexpr size_t MinBlockSize = size_t(64) << 10;
// Beyond this a block no longer fits zlib's 32-bit counters comfortably, and splitting larger
// inputs more finely costs nothing measurable.
constexpr size_t MaxBlockSize = size_t(256) << 20;
// More threads than this gain little: the joined blocks are written by one thread.
constexpr unsigned MaxThreads = 8;
// The window a zlib block is primed with: the 32 KiB of input before it.
constexpr size_t WindowSize = 32768;

unsigned DefaultThreads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, MaxThreads);
}

std::atomic<size_t> BlockSizeSetting{DefaultDeflateBlockSize};
std::atomic<unsigned> ThreadsSetting{DefaultThreads()};

// zlib level -> libdeflate level, measured on photos, renders and palette images: libdeflate's
// level one to three steps up gives a smaller output than zlib's in less time (at levels 1
// and 2 zlib's fast matcher keeps the edge in time on flat images). zlib's level 9 maps to
// libdeflate's near-optimal level 11, within 0.3% of the size of its level 12 in 60 to 90% of
// its time.
constexpr std::array<int, 10> LibdeflateLevels = {0, 3, 4, 5, 6, 7, 7, 8, 9, 11};

[[noreturn]] void CompressionFailed() {
  throw EPngError("Error during compression");
}

// The two bytes of a zlib header: deflate with a 32 KiB window, and the level class zlib
// itself writes for Level.
std::array<uint8_t, 2> ZlibHeader(int Level) {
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

// Raw deflate of Piece with zlib at Level, primed with Window (the input just before Piece,
// at most 32 KiB), ending with a final block. Returns the size written into Out.
size_t ZlibRawDeflate(std::span<const uint8_t> Piece, std::span<const uint8_t> Window, int Level,
                      TBuffer& Out) {
  z_stream Z{};
  if (deflateInit2(&Z, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    CompressionFailed();
  struct TEnd {
    z_stream& Z;
    ~TEnd() { deflateEnd(&Z); }
  } End{Z};
  if (!Window.empty() &&
      deflateSetDictionary(&Z, Window.data(), static_cast<uInt>(Window.size())) != Z_OK)
    CompressionFailed();
  Out.Reserve(deflateBound(&Z, static_cast<uLong>(Piece.size())));
  Z.next_in = const_cast<Bytef*>(Piece.data());
  Z.avail_in = static_cast<uInt>(Piece.size());
  Z.next_out = Out.Data.get();
  Z.avail_out = static_cast<uInt>(Out.Size);
  if (deflate(&Z, Z_FINISH) != Z_STREAM_END)
    CompressionFailed();
  return Out.Size - Z.avail_out;
}

// Walks the raw deflate stream in Data block by block, clears the final-block bit of its last
// block so that more blocks may follow, and returns the number of bits of the last byte that
// the stream leaves unused (0 to 7). The bit is cleared where it lies in Data; zlib's inflate
// already holds the bits of the byte it is in, so it still sees the last block as the last.
// Window is the input before the block, which its matches may reach back into.
int ClearFinalBlockBit(uint8_t* Data, size_t Size, std::span<const uint8_t> Window) {
  z_stream Z{};
  if (Size == 0 || inflateInit2(&Z, -15) != Z_OK)
    CompressionFailed();
  struct TEnd {
    z_stream& Z;
    ~TEnd() { inflateEnd(&Z); }
  } End{Z};
  if (!Window.empty() &&
      inflateSetDictionary(&Z, Window.data(), static_cast<uInt>(Window.size())) != Z_OK)
    CompressionFailed();
  Z.next_in = Data;
  Z.avail_in = static_cast<uInt>(Size);
  std::array<uint8_t, 32768> Sink;
  // The first block header starts at the first bit of the stream.
  bool Last = (Data[0] & 1) != 0;
  Data[0] &= ~1u;
  for (;;) {
    Z.next_out = Sink.data();
    Z.avail_out = static_cast<uInt>(Sink.size());
    const uInt InBefore = Z.avail_in;
    const int Status = inflate(&Z, Z_BLOCK);
    const int Unused = Z.data_type & 7;
    if (Status == Z_STREAM_END) // a final bit inflate had read before it was cleared
      return Z.avail_in == 0 ? Unused : (CompressionFailed(), 0);
    if (Status != Z_OK && Status != Z_BUF_ERROR)
      CompressionFailed();
    if (Z.data_type & 128) {
      // Between two blocks: the next header's first bit is the final-block bit.
      if (Last)
        return Z.avail_in == 0 ? Unused : (CompressionFailed(), 0);
      if (Unused != 0) {
        const unsigned Mask = 0x100u >> Unused;
        Last = (Z.next_in[-1] & Mask) != 0;
        Z.next_in[-1] = static_cast<uint8_t>(Z.next_in[-1] & ~Mask);
      } else {
        if (Z.avail_in == 0)
          CompressionFailed();
        Last = (Z.next_in[0] & 1) != 0;
        Z.next_in[0] &= ~1u;
      }
    } else if (Z.avail_in == InBefore && Z.avail_out == Sink.size()) {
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

// Very repetitive data: libdeflate's fastest level already shrinks it below an eighth. On such
// data libdeflate's near-optimal levels take 2 to 15 times zlib's level-9 time.
bool IsVeryRepetitive(std::span<const uint8_t> Piece, TBuffer& Scratch) {
  if (Piece.size() < 4096)
    return false;
  return LibdeflateRaw(Piece, 1, Scratch) < Piece.size() / 8;
}

// Inputs below this size are compressed by both compressors and the smaller result is kept:
// on a few hundred bytes (short texts, icons) zlib's output is often the smaller, and either
// takes well under a millisecond.
constexpr size_t BothCompressorsBelow = size_t(64) << 10;

// Raw deflate of one piece at the zlib Level into Out; Window is the input before the piece.
size_t RawDeflate(std::span<const uint8_t> Piece, std::span<const uint8_t> Window, int Level,
                  TBuffer& Out) {
  if (Level == 9 && IsVeryRepetitive(Piece, Out))
    return ZlibRawDeflate(Piece, Window, 9, Out);
  const size_t Made = LibdeflateRaw(Piece, LibdeflateLevelOf(Level), Out);
  if (Piece.size() >= BothCompressorsBelow)
    return Made;
  TBuffer ByZlib;
  const size_t ZlibMade = ZlibRawDeflate(Piece, Window, Level, ByZlib);
  if (ZlibMade >= Made)
    return Made;
  std::swap(Out, ByZlib);
  return ZlibMade;
}

uint32_t Adler32(uint32_t Adler, std::span<const uint8_t> Data) {
  return libdeflate_adler32(Adler, Data.data(), Data.size());
}
#endif

void WriteBigEndian32(TStream& Out, uint32_t Value) {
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
  return {BlockSizeSetting.load(), ThreadsSetting.load()};
}

void SetDeflateBlocking(TDeflateBlocking Value) {
  BlockSizeSetting = std::clamp(Value.BlockSize, MinBlockSize, MaxBlockSize);
  ThreadsSetting = std::max(Value.Threads, 1u);
}

#ifdef PNGLUMORA_HAVE_LIBDEFLATE

void DeflateBuffer(std::span<const uint8_t> Input, TStream& Out, int Level) {
  if (Level < 0 || Level > 9)
    CompressionFailed();
  const TDeflateBlocking Blocking = GetDeflateBlocking();
  const size_t BlockCount = std::max<size_t>(Input.size() / Blocking.BlockSize, 1);
  const auto Header = ZlibHeader(Level);

  if (BlockCount == 1) {
    TBuffer Buffer;
    const size_t Made = RawDeflate(Input, {}, Level, Buffer);
    Out.WriteBuffer(Header.data(), 2);
    Out.WriteBuffer(Buffer.Data.get(), static_cast<int64_t>(Made));
    WriteBigEndian32(Out, Adler32(1, Input));
    return;
  }

  // Blocks of BlockSize bytes, the last one with the rest; every block but the last is left
  // open (its final-block bit cleared) and closed on a byte boundary by an empty stored
  // block, as a zlib sync flush would.
  struct TPiece {
    std::unique_ptr<uint8_t[]> Data;
    size_t Size = 0;
    uint32_t Adler = 1;
  };
  std::vector<TPiece> Pieces(BlockCount);
  std::atomic<size_t> Next{0};
  std::atomic<bool> Failed{false};
  auto Work = [&] {
    TBuffer Buffer;
    for (;;) {
      const size_t I = Next++;
      if (I >= BlockCount || Failed)
        return;
      try {
        const size_t Start = I * Blocking.BlockSize;
        const size_t End = I + 1 == BlockCount ? Input.size() : Start + Blocking.BlockSize;
        const auto Piece = Input.subspan(Start, End - Start);
        const auto Window =
            Input.subspan(Start - std::min(Start, WindowSize), std::min(Start, WindowSize));
        size_t Made = RawDeflate(Piece, Window, Level, Buffer);
        std::array<uint8_t, 5> Close{};
        size_t CloseSize = 0;
        if (I + 1 < BlockCount) {
          // The stored block's three header bits (all zero) go into the unused bits of the
          // last byte when there are three of them, else into one more byte; then LEN 0 and
          // NLEN 0xFFFF. Both compressors pad the last byte with zero bits.
          const int Unused = ClearFinalBlockBit(Buffer.Data.get(), Made, Window);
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
      } catch (...) {
        Failed = true;
      }
    }
  };
  std::vector<std::thread> Pool;
  const unsigned Threads = static_cast<unsigned>(std::min<size_t>(Blocking.Threads, BlockCount));
  for (unsigned T = 1; T < Threads; ++T) {
    try {
      Pool.emplace_back(Work);
    } catch (...) {
      break; // no more threads to be had: the others share the work
    }
  }
  Work();
  for (std::thread& T : Pool)
    T.join();
  if (Failed)
    CompressionFailed();

  Out.WriteBuffer(Header.data(), 2);
  uint32_t Adler = 1;
  for (size_t I = 0; I < BlockCount; ++I) {
    const TPiece& P = Pieces[I];
    Out.WriteBuffer(P.Data.get(), static_cast<int64_t>(P.Size));
    const size_t Length =
        I + 1 == BlockCount ? Input.size() - I * Blocking.BlockSize : Blocking.BlockSize;
    Adler = static_cast<uint32_t>(adler32_combine(Adler, P.Adler, static_cast<z_off_t>(Length)));
  }
  WriteBigEndian32(Out, Adler);
}

#else

void DeflateBuffer(std::span<const uint8_t>, TStream&, int) {
  CompressionFailed();
}

#endif
