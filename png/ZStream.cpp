/*
 * Starts, feeds, resets and ends one zlib stream, held in FZ with FKind recording which of zlib's
 * two families it belongs to. Both Reset and End pick the matching zlib call from FKind, so a
 * stream that never started reaches neither. SetInput and SetOutput only point FZ at the caller's
 * memory, which must stay alive while Inflate or Deflate uses it.
 */
#include "ZStream.h"

#include <algorithm>
#include <limits>

namespace {
// The version string every stream is started with; zlib only checks its major version.
constexpr const char* ZLibVersion = "1.2.5";
constexpr int StreamSize = static_cast<int>(sizeof(z_stream));
} // namespace

// A refused start leaves FKind at None, so a later End makes no zlib call for it.
bool TZStream::Started(int Status, TKind Kind) {
  FKind = Status == Z_OK ? Kind : TKind::None;
  return Status == Z_OK;
}

bool TZStream::StartInflate() {
  End();
  return Started(inflateInit_(&FZ, ZLibVersion, StreamSize), TKind::Inflate);
}

bool TZStream::StartInflate(int WindowBits) {
  End();
  return Started(inflateInit2_(&FZ, WindowBits, ZLibVersion, StreamSize), TKind::Inflate);
}

bool TZStream::StartDeflate(int Level) {
  End();
  return Started(deflateInit_(&FZ, Level, ZLibVersion, StreamSize), TKind::Deflate);
}

bool TZStream::StartDeflate(int Level, int WindowBits, int MemLevel, int Strategy) {
  End();
  return Started(deflateInit2_(&FZ, Level, Z_DEFLATED, WindowBits, MemLevel, Strategy, ZLibVersion,
                               StreamSize),
                 TKind::Deflate);
}

bool TZStream::Reset() {
  switch (FKind) {
  case TKind::Inflate:
    return inflateReset(&FZ) == Z_OK;
  case TKind::Deflate:
    return deflateReset(&FZ) == Z_OK;
  case TKind::None:
    break;
  }
  return false;
}

// FKind is cleared first, so a second End, such as the destructor's, returns Z_OK.
int TZStream::End() {
  const TKind Kind = FKind;
  FKind = TKind::None;
  int Status = Z_OK;
  if (Kind == TKind::Inflate)
    Status = inflateEnd(&FZ);
  else if (Kind == TKind::Deflate)
    Status = deflateEnd(&FZ);
  // zlib reads zalloc and zfree from here at the next start; null selects its own allocator.
  FZ = z_stream{};
  return Status;
}

size_t TZStream::SetInput(std::span<const uint8_t> Input) {
  const size_t Count = std::min<size_t>(Input.size(), std::numeric_limits<uInt>::max());
  FZ.next_in = Input.data();
  FZ.avail_in = static_cast<uInt>(Count);
  return Count;
}

size_t TZStream::SetOutput(std::span<uint8_t> Output) {
  const size_t Count = std::min<size_t>(Output.size(), std::numeric_limits<uInt>::max());
  FZ.next_out = Output.data();
  FZ.avail_out = static_cast<uInt>(Count);
  return Count;
}
