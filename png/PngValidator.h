// The checker: walks the raw bytes of a PNG file chunk by chunk, independent of document
// loading, and names every problem it finds (framing, CRCs, chunk names and order, field
// values, every zlib stream, the size and row filters of the image data and of animation
// frames, and the animation's frame controls and sequence numbers) with the offset
// of the chunk's length field. It goes on after a problem wherever the chunk's length still
// finds the next chunk, so one run reports everything.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum TPngProblemSeverity : uint8_t { psError, psWarning };

struct TPngProblem {
  int64_t Offset = 0; // the offset of the chunk's length field (or of the bytes concerned)
  std::string Chunk;  // the chunk name, non-letters as \xHH; "signature" for the signature
  TPngProblemSeverity Severity = psError;
  std::string Message;
};

// One chunk as the file frames it.
struct TPngChunkRecord {
  int64_t Offset = 0; // of the length field
  std::string Name;   // as in TPngProblem::Chunk
  uint32_t Length = 0;
  std::optional<uint32_t> Crc; // the stored CRC; none when the file ends before it
  bool CrcOk = false;
};

struct TPngValidation {
  std::vector<TPngProblem> Problems; // in file order
  std::vector<TPngChunkRecord> ChunkMap;

  size_t ErrorCount() const;
  size_t WarningCount() const;
  bool HasErrors() const { return ErrorCount() != 0; }
};

struct TPngValidatorOptions {
  // Inflate the image data and check its size and row filters. Without it every other rule
  // still runs (the compressed text and profiles are inflated in either case).
  bool CheckImageData = true;
  // Image data that inflates to at most this many bytes is inflated in one call into a buffer
  // of the image's size (quick); larger image data streams through a 64 KiB window. Either
  // way the problems found are the same; this bounds the memory the check takes.
  int64_t MaxOneBufferImageData = int64_t(1) << 28;
  // How many bytes of a file that is not in memory are read at once (at least 64): the
  // checker holds one such window of the file.
  size_t ReadWindowSize = size_t(1) << 20;
};

// Where the checker reads a file from. It asks for bytes at any offset, a bounded piece at a
// time, so a file need not be held in memory to be checked.
class TPngByteSource {
public:
  virtual ~TPngByteSource() = default;
  // The file's size in bytes.
  virtual int64_t Size() const = 0;
  // Reads Into.size() bytes at Offset (fewer only at the end of the file) and returns how many
  // it read. A failing read raises an exception naming its cause.
  virtual size_t ReadAt(int64_t Offset, std::span<uint8_t> Into) = 0;
  // The bytes [Offset, Offset + Count) where they stay in memory while the check runs, or
  // null; such bytes are used where they lie.
  virtual const uint8_t* InMemory(int64_t /*Offset*/, size_t /*Count*/) const { return nullptr; }
};

// Checks the file held in File. Never throws for bad input; only running out of memory
// passes as std::bad_alloc.
TPngValidation ValidatePng(std::span<const uint8_t> File, const TPngValidatorOptions& Options = {});
// Checks the file Source reads, with the same problems as the overload above gives for its
// bytes. The file is read through one window (1 MiB by default) plus what a chunk's rule needs at
// once (see TPngValidatorOptions), so a file of any size is checked in bounded memory (the list of
// problems and the chunk map aside). Raises only what Source raises and std::bad_alloc.
TPngValidation ValidatePng(TPngByteSource& Source, const TPngValidatorOptions& Options = {});

// "error" or "warning".
const char* SeverityName(TPngProblemSeverity Severity);

// "OFFSET: error: CHUNK: MESSAGE", the form the inspector prints after "FILE:".
std::string FormatPngProblem(const TPngProblem& Problem);
