// ISA-L's inflate of one zlib stream, in the builds that have ISA-L (PNGLUMORA_HAVE_ISAL): the
// set-up the inflate stream, the checker's quick pass and the segment inflater share.
#pragma once

#ifdef PNGLUMORA_HAVE_ISAL
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

class TIsalInflater {
public:
  // The state is about 87 KB, left uninitialised: isal_inflate_init sets every field the
  // inflate reads before writing it, and clearing the tables would cost small images more than
  // their whole inflate.
  // CrcFlag: ISAL_ZLIB parses the zlib header and checks the Adler-32; ISAL_DEFLATE inflates
  // raw deflate data (a segment of segmented image data).
  explicit TIsalInflater(uint32_t CrcFlag = ISAL_ZLIB) : FState(new inflate_state) {
    isal_inflate_init(FState.get());
    FState->crc_flag = CrcFlag;
  }

  // Hands over Input, at most 2^32 - 1 bytes. ISA-L's input pointer is to non-const bytes,
  // though it only reads through them; this is the one place they are handed over so.
  void SetInput(std::span<const uint8_t> Input) {
    FState->next_in = const_cast<uint8_t*>(Input.data());
    FState->avail_in = static_cast<uint32_t>(Input.size());
  }
  // Hands over as much of the output room as ISA-L's 32-bit counter takes; returns how much.
  uint32_t SetOutput(std::span<uint8_t> Output) {
    const auto Room = static_cast<uint32_t>(
        std::min<size_t>(Output.size(), std::numeric_limits<uint32_t>::max()));
    FState->next_out = Output.data();
    FState->avail_out = Room;
    return Room;
  }
  int Inflate() { return isal_inflate(FState.get()); }

  // ISA-L's own fields (avail_in, avail_out, block_state, read_in_length, tmp_in_size).
  const inflate_state* operator->() const { return FState.get(); }

private:
  std::unique_ptr<inflate_state> FState;
};
#endif
