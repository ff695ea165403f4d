/*
 * Feeds the PNG checker from a stream whose leading bytes may already be in memory, and decides
 * how much of a file each check covers. The window check compares the size on disk with the loaded
 * bytes: a longer file is validated through a source joining both, otherwise the loaded bytes are
 * validated alone. A source keeps only a reference to its stream and a view of the loaded bytes,
 * so both must outlive it.
 */
#include "CheckPolicies.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

// Loaded is cut to Size, a negative Size counting as 0, so memory never supplies bytes past the
// stated end.
TPngStreamSource::TPngStreamSource(TStream& Stream, int64_t Size, std::span<const uint8_t> Loaded)
    : FStream(Stream), FSize(Size),
      FLoaded(
          Loaded.first(std::min(Loaded.size(), static_cast<size_t>(std::max<int64_t>(Size, 0))))) {}

size_t TPngStreamSource::ReadAt(int64_t Offset, std::span<uint8_t> Into) {
  const size_t Count = static_cast<size_t>(
      std::clamp<int64_t>(FSize - Offset, 0, static_cast<int64_t>(Into.size())));
  size_t Done = 0;
  // The part in memory is copied, the rest read from the stream.
  if (Offset < static_cast<int64_t>(FLoaded.size())) {
    // With 60 bytes loaded, 20 bytes at offset 50 take 10 from here and 10 from the stream at
    // offset 60.
    Done = std::min(Count, FLoaded.size() - static_cast<size_t>(Offset));
    std::copy_n(FLoaded.data() + Offset, Done, Into.data());
  }
  if (Done == Count)
    return Done;
  const int64_t At = Offset + static_cast<int64_t>(Done);
  if (FStream.Seek(At, TSeekOrigin::soBeginning) != At)
    throw EReadError("Stream read error");
  while (Done < Count) {
    const int64_t Got = FStream.Read(Into.data() + Done, static_cast<int64_t>(Count - Done));
    // A file that has shrunk ends the loop with a short count, not an error.
    if (Got <= 0)
      break;
    Done += static_cast<size_t>(Got);
  }
  return Done;
}

const uint8_t* TPngStreamSource::InMemory(int64_t Offset, size_t Count) const {
  // Offset is tested first so that the subtraction cannot wrap. A range only partly loaded gives
  // null; ReadAt can still join its two parts.
  if (Offset < 0 || Offset > static_cast<int64_t>(FLoaded.size()) ||
      Count > FLoaded.size() - static_cast<size_t>(Offset))
    return nullptr;
  return FLoaded.data() + Offset;
}

TPngValidatorOptions InspectorCheckPolicy() {
  TPngValidatorOptions Options;
  Options.CheckImageData = true;
  Options.MaxOneBufferImageData = int64_t(8) << 20;
  return Options;
}

TPngValidation CheckWithInspectorPolicy(TStream& File, int64_t Size) {
  TPngStreamSource Source(File, Size);
  return ValidatePng(Source, InspectorCheckPolicy());
}

TPngValidatorOptions WindowCheckPolicy(const TPortableNetworkGraphic& Document) {
  // Stays -1 when the size computation raises, which fails the range test below.
  int64_t ImageSize = -1;
  try {
    ImageSize = Document.ImageDataSize();
  } catch (const EPngError&) {
    // dimensions too large for any decoder: the image data is left out
  }
  TPngValidatorOptions Options;
  Options.CheckImageData = ImageSize >= 0 && ImageSize <= WindowMaxCheckedImageData;
  return Options;
}

TWindowCheck CheckWithWindowPolicy(const std::string& FileName, std::span<const uint8_t> Loaded,
                                   const TPortableNetworkGraphic* Document) {
  const TPngValidatorOptions Options =
      Document ? WindowCheckPolicy(*Document) : TPngValidatorOptions{};
  std::error_code Error;
  const std::uintmax_t FileSize = std::filesystem::file_size(FileName, Error);
  const int64_t LoadedSize = static_cast<int64_t>(Loaded.size());
  TWindowCheck Check;
  // A failed file_size returns the largest value, so Error must be tested before the sizes are
  // compared.
  if (!Error && FileSize > static_cast<std::uintmax_t>(LoadedSize)) {
    const int64_t Size = static_cast<int64_t>(FileSize);
    if (Document || Size <= WindowMaxFailedFileChecked) {
      try {
        TFileStream File(FileName, TFileMode::fmOpenRead);
        TPngStreamSource Source(File, Size, Loaded);
        Check.Validation = ValidatePng(Source, Options);
        return Check;
      } catch (const std::bad_alloc&) {
        // bad_alloc is also a std::exception: without this handler, running out of memory would
        // pass for an unreadable file.
        throw;
      } catch (const std::exception&) {
        // the file went away or cannot be read any more: what the loader read is checked
        Check = {};
      }
    }
    Check.Unchecked = Size - LoadedSize;
  }
  Check.Validation = ValidatePng(Loaded, Options);
  return Check;
}
