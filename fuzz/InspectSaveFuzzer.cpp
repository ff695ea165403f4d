// Opens the fuzz bytes as pnglumora-info does (from a file, up to IEND), builds every view and
// both report forms, then saves the document to memory and loads the result again. A document
// that loaded must save (unless its header has no pixels, which saving refuses); the saved file
// must load, and saving it again must give the same bytes, so no chunk is lost, added or changed on
// the way. Library exceptions while loading are the expected way to fail; anything else is a
// finding.
#include "FuzzSupport.h"
#include "InfoReport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The file the fuzz bytes are written to: made afresh for each input (an exclusive new name in
// the temporary folder) and removed when the input is done, on every return. libFuzzer ends
// the process without running atexit handlers, so nothing is left for the end.
class TInputFile {
public:
  TInputFile() {
    const char* Folder = std::getenv("TMPDIR");
    FName = std::string(Folder && *Folder ? Folder : "/tmp") + "/inspect-XXXXXX";
    const int Handle = mkstemp(FName.data());
    if (Handle < 0)
      std::abort();
    close(Handle);
  }
  ~TInputFile() { std::remove(FName.c_str()); }
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;

  const std::string& Name() const { return FName; }

  void Write(const uint8_t* Data, size_t Size) const {
    const int Handle = open(FName.c_str(), O_WRONLY | O_TRUNC);
    if (Handle < 0)
      std::abort();
    while (Size > 0) {
      const ssize_t N = write(Handle, Data, Size);
      if (N <= 0)
        std::abort();
      Data += N;
      Size -= static_cast<size_t>(N);
    }
    close(Handle);
  }

private:
  std::string FName;
};

std::vector<uint8_t> Saved(TPortableNetworkGraphic& Png) {
  TMemoryStream Out;
  Png.SaveToStream(Out);
  return {Out.Bytes().begin(), Out.Bytes().end()};
}

// The names of the tree nodes, sorted: saving may move chunks, never drop or add one.
std::vector<std::string> NodeNames(const TInfoFile& Info) {
  std::vector<std::string> Names;
  for (const TInfoNode& Node : Info.Nodes)
    Names.push_back(Node.Text);
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Reports a finding and ends the process, which keeps the input as its artifact; the input's
// file goes first, since abort runs no destructor.
[[noreturn]] void Finding(const TInputFile& Input, const char* What,
                          const std::string& Detail = {}) {
  std::remove(Input.Name().c_str());
  std::fprintf(stderr, "%s%s%s\n", What, Detail.empty() ? "" : ": ", Detail.c_str());
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const TInputFile Input;
  Input.Write(Data, Size);
  const TViewLocale Locale = TViewLocale::FromEnvironment();
  TPortableNetworkGraphic32 Png;
  TBitmap32 Bitmap;
  const TInfoFile Info = InspectFile(Input.Name(), Png, Bitmap, TInfoOptions{}, Locale);
  std::ostringstream Text;
  WriteInfoText(Text, Info);
  const std::string Json =
      InfoToJson(Info).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (!Info.Loaded())
    return 0;

  std::vector<uint8_t> Once;
  // A header of zero width or height (the loader takes it) is the one reason not to save.
  const bool HasPixels = Png.GetWidth() > 0 && Png.GetHeight() > 0;
  try {
    Once = Saved(Png);
  } catch (const Exception& E) {
    if (HasPixels || E.Message() != "Image width and height must be at least 1")
      Finding(Input, "a loaded document does not save", E.Message());
    return 0;
  }
  if (!HasPixels)
    Finding(Input, "a document without pixels was saved");
  TPortableNetworkGraphic32 Again;
  if (!LoadFromBytes(Once.data(), Once.size(), Again))
    Finding(Input, "the saved document does not load");
  if (Saved(Again) != Once)
    Finding(Input, "saving the saved document again changes it");

  Input.Write(Once.data(), Once.size());
  const TInfoFile Reloaded = InspectFile(Input.Name(), Again, Bitmap, TInfoOptions{}, Locale);
  if (!Reloaded.Loaded() || NodeNames(Reloaded) != NodeNames(Info))
    Finding(Input, "the saved document has other chunks");
  return 0;
}
