#include "ExactInflate.h"

#include <limits>

#ifdef PNGLUMORA_HAVE_LIBDEFLATE
#include <libdeflate.h>

#include <memory>
#else
#include <zlib.h>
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
  z_stream Z{};
  if (inflateInit(&Z) != Z_OK)
    return -1;
  Z.next_in = const_cast<Bytef*>(Input.data());
  Z.avail_in = static_cast<uInt>(Input.size());
  Z.next_out = Output.data();
  Z.avail_out = static_cast<uInt>(Output.size());
  const int Status = inflate(&Z, Z_FINISH);
  const int64_t Made = static_cast<int64_t>(Output.size() - Z.avail_out);
  inflateEnd(&Z);
  return Status == Z_STREAM_END ? Made : -1;
}

bool InflateExactUsesLibdeflate() {
  return false;
}

const char* LibdeflateVersion() {
  return nullptr;
}

#endif
