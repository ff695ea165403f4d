// The checker: walks the raw bytes of a PNG file chunk by chunk, independent of document
// loading, and names every problem it finds (framing, CRCs, chunk names and order, field
// values, every zlib stream and the size and row filters of the image data) with the offset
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
};

// Checks the file held in File. Never throws for bad input; only running out of memory
// passes as std::bad_alloc.
TPngValidation ValidatePng(std::span<const uint8_t> File, const TPngValidatorOptions& Options = {});

// "error" or "warning".
const char* SeverityName(TPngProblemSeverity Severity);

// "OFFSET: error: CHUNK: MESSAGE", the form the inspector prints after "FILE:".
std::string FormatPngProblem(const TPngProblem& Problem);
