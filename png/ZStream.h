// The library's one front end to zlib's streams. Every inflate and deflate stream is a
// TZStream: started by StartInflate or StartDeflate, ended by its destructor (or End, which
// gives zlib's verdict on the end). zlib's interface is compiled with ZLIB_CONST throughout the
// build, so input is handed over as bytes to const and never cast.
#pragma once

#ifndef ZLIB_CONST
#error "the build defines ZLIB_CONST for every source that includes zlib.h"
#endif
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>

class TZStream {
public:
  TZStream() = default;
  ~TZStream() { End(); }
  TZStream(const TZStream&) = delete;
  TZStream& operator=(const TZStream&) = delete;

  // Makes this an inflate stream of the zlib format (inflateInit_), or with WindowBits as
  // inflateInit2_ takes them (-15: raw deflate); a stream started before is ended first. False
  // when zlib refuses, which for valid arguments means it is out of memory.
  [[nodiscard]] bool StartInflate();
  [[nodiscard]] bool StartInflate(int WindowBits);
  // A deflate stream of the zlib format at Level (deflateInit_), or with WindowBits, MemLevel
  // and Strategy as deflateInit2_ takes them.
  [[nodiscard]] bool StartDeflate(int Level);
  [[nodiscard]] bool StartDeflate(int Level, int WindowBits, int MemLevel, int Strategy);
  // Back to the state right after the start, keeping zlib's memory; false when zlib refuses.
  [[nodiscard]] bool Reset();
  // Ends the stream and returns the status of inflateEnd or deflateEnd: Z_OK, or an error for
  // a stream zlib found inconsistent (a deflate stream ended before it finished). Z_OK when no
  // stream is open.
  int End();
  bool Started() const { return FKind != TKind::None; }

  // Hands over the next input, as much of it as zlib's 32-bit counter takes; returns the
  // number of bytes handed over (the caller hands the rest over once they are used).
  size_t SetInput(std::span<const uint8_t> Input);
  // The same for the room the output goes to.
  size_t SetOutput(std::span<uint8_t> Output);

  int Inflate(int Flush) { return inflate(&FZ, Flush); }
  int Deflate(int Flush) { return deflate(&FZ, Flush); }

  // zlib's own fields (avail_in, next_in, total_out, adler, msg, data_type) and the stream
  // for the calls without a method here (deflateBound, the dictionaries).
  z_stream* operator->() { return &FZ; }
  const z_stream* operator->() const { return &FZ; }
  z_stream* Get() { return &FZ; }

private:
  enum class TKind : uint8_t { None, Inflate, Deflate };
  bool Started(int Status, TKind Kind);

  z_stream FZ{};
  TKind FKind = TKind::None;
};
