#include "ExactInflate.h"

#include "InflateStream.h"

#include <limits>

#ifdef PNGLUMORA_HAVE_LIBDEFLATE
#include <libdeflate.h>

#include <memory>
#else
#include "ZStream.h"
#endif

#ifdef PNGLUMORA_HAVE_LIBDEFLATE

namespace {
struct TDecompressorFree {
  void operator()(libdeflate_decompressor* D) const { libdeflate_free_decompressor(D); }
};
} // namespace

int64_t InflateExact(std::span<const uint8_t> Input, std::span<uint8_t> Output) {
  // A decompressor per thread: it is about 10 KB of tables and costs nothing to reuse.
  thread_local std::unique_ptr<libdeflate_decompressor, TDecompressorFree> Decompressor(
      libdeflate_alloc_decompressor());
  // The allocation is tried once per thread, so after a failure each later call on that thread
  // returns -1 too.
  if (!Decompressor || Output.size() > size_t(std::numeric_limits<int64_t>::max()))
    return -1;
  size_t Consumed = 0, Made = 0;
  // With both counts asked for, input after the stream and a shorter output are accepted.
  const libdeflate_result Result =
      libdeflate_zlib_decompress_ex(Decompressor.get(), Input.data(), Input.size(), Output.data(),
                                    Output.size(), &Consumed, &Made);
  return Result == LIBDEFLATE_SUCCESS ? static_cast<int64_t>(Made) : -1;
}

bool InflateExactUsesLibdeflate() {
  return true;
}

const char* LibdeflateVersion() {
  return LIBDEFLATE_VERSION_STRING;
}

#else

int64_t InflateExact(std::span<const uint8_t> Input, std::span<uint8_t> Output) {
  constexpr size_t MaxBlock = std::numeric_limits<uInt>::max();
  if (Input.size() > MaxBlock || Output.size() > MaxBlock)
    return -1;
  TZStream Z;
  if (!Z.StartInflate())
    return -1;
  Z.SetInput(Input);
  Z.SetOutput(Output);
  const int Status = Z.Inflate(Z_FINISH);
  return Status == Z_STREAM_END ? static_cast<int64_t>(Output.size() - Z->avail_out) : -1;
}

bool InflateExactUsesLibdeflate() {
  return false;
}

const char* LibdeflateVersion() {
  return nullptr;
}

#endif

bool WholeBufferPays(int64_t Inflated) {
  return TInflateStream::UsesIsal() ? Inflated <= SmallImageData : Inflated <= WholeBufferLimit;
}

TImageDataInflation ChooseImageDataInflation(int64_t Compressed, int64_t Inflated,
                                             int32_t PixelByteSize, bool Interlaced) {
  if (!InflateExactUsesLibdeflate())
    return TImageDataInflation::Streaming;
  // Rows of more than 4 bytes a pixel do not fit the bitmap's store, and Adam7 passes are
  // never decoded from it: they need a buffer.
  if (PixelByteSize > 4 || Interlaced)
    return WholeBufferPays(Inflated) ? TImageDataInflation::Whole : TImageDataInflation::Streaming;
  if (!TInflateStream::UsesIsal() || Inflated <= SmallImageData)
    return TImageDataInflation::Whole;
  const int64_t Ratio = PixelByteSize >= 3 ? WholeRatioColour : WholeRatioGrey;
  return Compressed > 0 && Inflated / Compressed >= Ratio ? TImageDataInflation::Whole
                                                          : TImageDataInflation::Streaming;
}
