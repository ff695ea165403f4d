#include "ZLib.h"

#include "Deflate.h"
#include "PngError.h"
#include "ZStream.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace {
constexpr int BufferSize = 32768;

// Hands at most what zlib's 32-bit counters can take; the caller tops up as input is used.
void FeedInput(TZStream& Z, const uint8_t*& Next, int64_t& Left) {
  if (Z->avail_in == 0 && Left > 0) {
    const auto Offer =
        static_cast<size_t>(std::min<int64_t>(Left, std::numeric_limits<uInt>::max()));
    const size_t Taken = Z.SetInput({Next, Offer});
    Next += Taken;
    Left -= static_cast<int64_t>(Taken);
  }
}
} // namespace

void ZCompress(const void* Data, int64_t Size, TStream& OutStream, int Level) {
  // The whole buffer at once through libdeflate where the build has it; zlib's streaming
  // deflate otherwise.
  if (DeflateBufferAvailable() && Size >= 0 &&
      static_cast<uint64_t>(Size) <= std::numeric_limits<size_t>::max()) {
    DeflateBuffer({static_cast<const uint8_t*>(Data), static_cast<size_t>(Size)}, OutStream,
                  Level == Z_DEFAULT_COMPRESSION ? 6 : Level);
    return;
  }
  TZStream Z;
  if (!Z.StartDeflate(Level))
    throw EPngError("Error during compression");
  // Freed before the stream is ended, also when an exception passes.
  auto Buffer = std::make_unique<uint8_t[]>(BufferSize);
  const std::span<uint8_t> Room(Buffer.get(), BufferSize);
  const uint8_t* Next = static_cast<const uint8_t*>(Data);
  int64_t Left = Size > 0 ? Size : 0;
  FeedInput(Z, Next, Left);
  while (Z->avail_in > 0) {
    Z.SetOutput(Room);
    Z.Deflate(Z_NO_FLUSH);
    OutStream.WriteBuffer(Buffer.get(), BufferSize - Z->avail_out);
    FeedInput(Z, Next, Left);
  }
  int Status;
  do {
    Z.SetOutput(Room);
    Status = Z.Deflate(Z_FINISH);
    OutStream.WriteBuffer(Buffer.get(), BufferSize - Z->avail_out);
    if (Status == Z_STREAM_ERROR)
      break;
  } while (!(Status == Z_STREAM_END && Z->avail_out != 0));
  Buffer.reset();
  if (Z.End() != Z_OK)
    throw EPngError("Error on stream validation");
}

void ZCompress(const TMemoryStream& Data, TStream& OutStream, int Level) {
  ZCompress(Data.Memory(), Data.DataSize(), OutStream, Level);
}

namespace {
// Inflates into OutStream; with a Limit of 0 or more, stops and returns false before the
// output would grow beyond Limit bytes.
bool Inflate(const void* Data, int64_t Size, TStream& OutStream, int64_t Limit) {
  TZStream Z;
  if (!Z.StartInflate())
    throw EPngError("Error during decompression");
  // Freed before the stream is ended, also when an exception passes.
  auto Buffer = std::make_unique<uint8_t[]>(BufferSize);
  const std::span<uint8_t> Room(Buffer.get(), BufferSize);
  const uint8_t* Next = static_cast<const uint8_t*>(Data);
  int64_t Left = Size > 0 ? Size : 0;
  bool Failed = false;
  bool TooLarge = false;
  int64_t Total = 0;
  for (;;) {
    FeedInput(Z, Next, Left);
    const uInt InBefore = Z->avail_in;
    Z.SetOutput(Room);
    const int Status = Z.Inflate(Z_NO_FLUSH);
    const uInt Produced = BufferSize - Z->avail_out;
    if (Limit >= 0 && Produced > Limit - Total) {
      // Keep what fits, so the output holds exactly Limit bytes of the stream's start.
      OutStream.WriteBuffer(Buffer.get(), Limit - Total);
      TooLarge = true;
      break;
    }
    Total += Produced;
    OutStream.WriteBuffer(Buffer.get(), Produced);
    if (Status == Z_STREAM_END)
      break;
    if (Status != Z_OK && Status != Z_BUF_ERROR) {
      Failed = true;
      break;
    }
    // No further progress possible: input used up before the end of the stream, or
    // nothing taken and nothing produced.
    const bool NoProgress = Produced == 0 && Z->avail_in == InBefore;
    if ((Z->avail_in == 0 && Left == 0 && Produced < BufferSize) || NoProgress) {
      Failed = true;
      break;
    }
  }
  Buffer.reset();
  if (TooLarge)
    return false;
  if (Failed)
    throw EPngError("Error during decompression");
  if (Z.End() != Z_OK)
    throw EPngError("Error on stream validation");
  return true;
}
} // namespace

void ZDecompress(const void* Data, int64_t Size, TStream& OutStream) {
  Inflate(Data, Size, OutStream, -1);
}

bool ZDecompressLimited(const void* Data, int64_t Size, TStream& OutStream, int64_t Limit) {
  return Inflate(Data, Size, OutStream, Limit < 0 ? 0 : Limit);
}

void ZDecompress(const TMemoryStream& Data, TStream& OutStream) {
  ZDecompress(Data.Memory(), Data.DataSize(), OutStream);
}
