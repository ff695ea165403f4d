// The two ways the program runs the checker on a file, each a named policy: which bytes it
// reads and what it leaves out. pnglumora-info --check checks every byte in bounded memory;
// the window checks a file it opened in the bytes the loader read plus the rest of the file,
// leaving out the image data of large images (decoding the preview inflates it anyway).
#pragma once

#include "PngValidator.h"
#include "PortableNetworkGraphic.h"
#include "platform/Streams.h"

#include <cstdint>
#include <span>
#include <string>

// The bytes of a file read from a stream at any offset. The first bytes may be in memory
// already (what the loader read: Loaded, from offset 0), and are then used where they lie.
class TPngStreamSource final : public TPngByteSource {
public:
  TPngStreamSource(TStream& Stream, int64_t Size, std::span<const uint8_t> Loaded = {});

  int64_t Size() const override { return FSize; }
  size_t ReadAt(int64_t Offset, std::span<uint8_t> Into) override;
  const uint8_t* InMemory(int64_t Offset, size_t Count) const override;

private:
  TStream& FStream;
  int64_t FSize;
  std::span<const uint8_t> FLoaded;
};

// --- pnglumora-info --check ------------------------------------------------------------------

// Every rule and all image data. Image data of up to 8 MiB inflated (and compressed) is
// inflated in one call; larger image data through the checker's 64 KiB window, so with the
// checker's read window of 1 MiB the check holds at most about 20 MiB of the file's data.
TPngValidatorOptions InspectorCheckPolicy();

// Checks the Size bytes of File (read from offset 0, in pieces) under InspectorCheckPolicy.
TPngValidation CheckWithInspectorPolicy(TStream& File, int64_t Size);

// --- The window --------------------------------------------------------------------------------

// Image data up to this inflated size is checked by the window in a file that opened; for
// larger images the check leaves the image data out (decoding the preview inflates it anyway
// and fails on corrupt data), so that the check costs little over the open.
inline constexpr int64_t WindowMaxCheckedImageData = int64_t(4) << 20;

// Of a file that failed to load, the window checks the bytes after those the loader read only
// up to this file size: past it the rest of such a file is mostly not PNG data, whose problems
// would be a list too long to show.
inline constexpr int64_t WindowMaxFailedFileChecked = int64_t(256) << 20;

// The window's options for a file that opened into Document: every rule, and the image data
// for images of up to WindowMaxCheckedImageData of inflated image data (none for an image
// whose layout no decoder knows or whose dimensions are too large).
TPngValidatorOptions WindowCheckPolicy(const TPortableNetworkGraphic& Document);

struct TWindowCheck {
  TPngValidation Validation;
  int64_t Unchecked = 0; // bytes at the end of the file the check left out
};

// The window's check of FileName, of which Loaded holds what the loader read (its first
// bytes). For a file that opened into Document the whole file is checked under
// WindowCheckPolicy: the rest is read in bounded pieces, so a tail after IEND costs its length
// only. For a file that failed (Document null) every rule and the image data are checked, and
// the rest of a file larger than WindowMaxFailedFileChecked is left out. A file that can no
// longer be opened is checked in Loaded. Raises std::bad_alloc only.
TWindowCheck CheckWithWindowPolicy(const std::string& FileName, std::span<const uint8_t> Loaded,
                                   const TPortableNetworkGraphic* Document);
