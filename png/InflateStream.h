// A read-only stream of inflated image data that inflates as it is read: the decoders take
// their rows from it, so the whole inflated image is never held in memory.
#pragma once

#include "platform/Streams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

class TInflateStream final : public TStream {
public:
  // Inflates the zlib stream made of Pieces joined in order (the data of the IDAT chunks, which
  // must stay unchanged while the stream exists) and delivers at most Limit bytes of it.
  TInflateStream(const std::vector<std::span<const uint8_t>>& Pieces, int64_t Limit);
  ~TInflateStream() override;

  // Delivers up to Count inflated bytes; fewer only when the zlib stream ended cleanly before
  // them or the limit is reached. Corrupt or truncated data raises EPngError "Error during
  // decompression" at the read that reaches it; once raised, every later read raises it again.
  int64_t Read(void* Buffer, int64_t Count) override;
  // Raises EStreamError: the stream is read-only.
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Moves only forwards (skipping inflated bytes); a seek backwards raises EStreamError.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // The most bytes the stream can deliver: the limit, or less when the compressed data could
  // not inflate to that many.
  int64_t GetSize() override { return FSize; }
  // Raises EStreamError.
  void SetSize(int64_t NewSize) override;

  // Gives the verdict a complete inflate up to the limit would have given: inflates whatever
  // has not been read yet up to the limit, and one byte past it (so a stream that ends right
  // there still has its trailer checked), raising the error a read would have raised. Data
  // after the first byte past the limit is never looked at.
  void CheckRest();

  // Gives the pages of compressed data the inflater has used back to the system as it goes
  // (DiscardPages): they read as zero afterwards, so only for data nobody reads again. Data
  // the fast inflater refuses is then not inflated again by zlib (which needs it from its
  // start): it fails with "Error during decompression". Call before any read.
  void GiveBackUsedInput();

  // Calls Ready with each piece before the inflater first takes input from it, for pieces
  // whose bytes are brought in only as they are needed (read from a file, say). The first bytes
  // of the data are looked at when the stream is made: they must be there before. What Ready
  // raises, the read that needed the piece raises. Call before any read.
  void BeforeEachPiece(std::function<void(std::span<const uint8_t> Piece)> Ready);

  // True when the build inflates with ISA-L where it can (zlib otherwise).
  static bool UsesIsal();
  // The version of ISA-L the build was compiled with ("2.30.0"), or null without it.
  static const char* IsalVersion();
  // Inflates with zlib alone (for tests comparing the two inflaters); call before any read.
  void ForceZlib();

private:
  class TEngine;
  class TZlibEngine;
  class TIsalEngine;

  // Inflates Count bytes (fewer at a clean end) into Out, switching to zlib when the fast
  // inflater meets anything but valid data.
  size_t Produce(uint8_t* Out, size_t Count);
  [[noreturn]] void Fail();
  void Skip(int64_t Count);

  std::vector<std::span<const uint8_t>> FPieces;
  std::function<void(std::span<const uint8_t>)> FReady; // see BeforeEachPiece
  std::unique_ptr<TEngine> FEngine;
  bool FEngineIsZlib = true;
  bool FGiveBack = false;
  bool FEnded = false;  // the zlib stream ended cleanly
  bool FFailed = false; // an error was raised
  int64_t FLimit = 0;
  int64_t FSize = 0;
  int64_t FPosition = 0; // bytes delivered to readers
  int64_t FProduced = 0; // bytes inflated, buffered ones included
  // Small reads are served from this buffer, refilled in large steps; it holds at most
  // DirectRead bytes, fewer when the stream cannot deliver as many.
  std::unique_ptr<uint8_t[]> FBuffer;
  size_t FBufferSize = 0;
  size_t FBufferStart = 0, FBufferEnd = 0;
};
