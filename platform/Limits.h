// Every limit the PNG library puts on what a file can make it do, in one place. A file is
// untrusted input: each limit below bounds the memory or the work that a few bytes of a file
// could otherwise claim. The README's robustness section lists them with what happens past each.
//
// This header holds constants only and includes nothing of the library. It sits in the lowest
// layer, platform/, so that every layer (platform, png, png32) can use it without reaching up.
#pragma once

#include <cstdint>

// --- Container ---------------------------------------------------------------------------------

// The largest chunk length field (the PNG standard's 2^31 - 1). A larger length, or a chunk whose
// name and data do not fit in what remains of the file, fails loading with "Not a valid PNG
// file" before anything is allocated for the chunk.
inline constexpr uint32_t MaxChunkLength = 0x7FFFFFFFu;

// --- Image geometry and image data -------------------------------------------------------------

// One image row (or Adam7 pass row) together with its filter byte must fit a signed 32-bit
// byte count: "Image dimensions are too large", computed in 64 bits.
inline constexpr int64_t MaxRowBytesWithFilter = 0x7FFFFFFF;

// The pixels a 32-bit bitmap may hold: 2^28, 1 GiB of pixel store. "Bitmap size is too large".
inline constexpr int64_t MaxBitmapPixelCount = int64_t(1) << 28;

// Image data whose layout no decoder knows (an unknown colour type or interlace method) is
// inflated up to 16 MiB; more gives "Image data is too large".
inline constexpr int64_t MaxUnknownImageDataSize = int64_t(1) << 24;

// Deflate expands its input at most 1032 times: an inflated size claimed beyond that cannot
// come from the input, so no buffer is sized by the header alone past this factor.
inline constexpr int64_t MaxDeflateExpansion = 1032;

// The raw image an interlace transcoder holds (BytesPerRow x Height): at most 2 GiB, else
// "Image dimensions are too large".
inline constexpr int64_t MaxTranscoderImageSize = int64_t(1) << 31;

// --- Ancillary data ----------------------------------------------------------------------------

// Inflated text of one zTXt or iTXt chunk: 16 MiB. A text that inflates to more is not an
// error: the chunk keeps the file's compressed bytes, writes them back unchanged and shows why
// its text is not shown.
inline constexpr int64_t MaxInflatedTextSize = int64_t(16) << 20;

// Inflated ancillary data of one document (the texts of all its zTXt and iTXt chunks): 32 MiB.
// A text that no longer fits what is left is kept compressed as above.
inline constexpr int64_t MaxInflatedDocumentSize = int64_t(32) << 20;

// --- Checker (PngValidator) ------------------------------------------------------------------

// An ICC profile (iCCP) is inflated by the checker up to 16 MiB; a larger one is an error, and
// only the first iCCP of a file is inflated.
inline constexpr int64_t MaxCheckedProfileSize = int64_t(16) << 20;

// Inflated image data after the last row is counted by the checker up to 1 MiB; beyond, the
// rest of the stream is left alone and the warning says so.
inline constexpr int64_t MaxCheckedExtraImageData = int64_t(1) << 20;
