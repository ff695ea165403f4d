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

// The file the fuzz bytes are written to, one per fuzzing process.
const std::string& InputFile() {
  static const std::string Name = [] {
    const char* Folder = std::getenv("TMPDIR");
    std::string Template = std::string(Folder && *Folder ? Folder : "/tmp") + "/inspect-XXXXXX";
    const int Handle = mkstemp(Template.data());
    if (Handle < 0)
      std::abort();
    close(Handle);
    std::atexit([] { std::remove(InputFile().c_str()); });
    return Template;
  }();
  return Name;
}

void WriteInput(const uint8_t* Data, size_t Size) {
  const int Handle = open(InputFile().c_str(), O_WRONLY | O_TRUNC);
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

[[noreturn]] void Finding(const char* What, const std::string& Detail = {}) {
  std::fprintf(stderr, "%s%s%s\n", What, Detail.empty() ? "" : ": ", Detail.c_str());
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  WriteInput(Data, Size);
  const TViewLocale Locale = TViewLocale::FromEnvironment();
  TPortableNetworkGraphic32 Png;
  TBitmap32 Bitmap;
  const TInfoFile Info = InspectFile(InputFile(), Png, Bitmap, TInfoOptions{}, Locale);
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
      Finding("a loaded document does not save", E.Message());
    return 0;
  }
  if (!HasPixels)
    Finding("a document without pixels was saved");
  TPortableNetworkGraphic32 Again;
  if (!LoadFromBytes(Once.data(), Once.size(), Again))
    Finding("the saved document does not load");
  if (Saved(Again) != Once)
    Finding("saving the saved document again changes it");

  WriteInput(Once.data(), Once.size());
  const TInfoFile Reloaded = InspectFile(InputFile(), Again, Bitmap, TInfoOptions{}, Locale);
  if (!Reloaded.Loaded() || NodeNames(Reloaded) != NodeNames(Info))
    Finding("the saved document has other chunks");
  return 0;
}
