/*
 * Builds byte vectors for PNG tests: small encoders turn integers, text and pixel rows into bytes,
 * and the builder appends them as chunks to one growing buffer, FData. The appending methods
 * return the builder itself, so calls chain in file order, and nothing checks that the order or
 * the values form a valid PNG. The result leaves as bytes, as an in-memory stream, or as a file in
 * a folder that lives as long as the test process. The remaining functions locate and read test
 * files and run the external pngcheck program on one.
 */
#include "PngBuilder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

Bytes Be16(uint16_t V) {
  return {static_cast<uint8_t>(V >> 8), static_cast<uint8_t>(V)};
}

Bytes Be32(uint32_t V) {
  return {static_cast<uint8_t>(V >> 24), static_cast<uint8_t>(V >> 16),
          static_cast<uint8_t>(V >> 8), static_cast<uint8_t>(V)};
}

Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes R;
  for (const auto& P : Parts)
    R.insert(R.end(), P.begin(), P.end());
  return R;
}

Bytes Text(const std::string& S) {
  return Bytes(S.begin(), S.end());
}

Bytes Deflate(const Bytes& Raw, int Level) {
  // compressBound gives the worst-case size, so compress2 cannot run out of room. Size goes in as
  // the capacity and comes back as the length used, which the resize below needs.
  uLongf Size = compressBound(static_cast<uLong>(Raw.size()));
  Bytes Out(Size);
  if (compress2(Out.data(), &Size, Raw.data(), static_cast<uLong>(Raw.size()), Level) != Z_OK)
    throw std::runtime_error("compress2 failed");
  Out.resize(Size);
  return Out;
}

Bytes IccProfile(const Bytes& DescriptionTag) {
  // 144 is the 128-byte header, a 4-byte tag count and one 12-byte tag entry; a 20-byte tag gives
  // a profile of 164 bytes.
  const auto Size = static_cast<uint32_t>(144 + DescriptionTag.size());
  Bytes Header(128, 0);
  // Overwrites header bytes in place without a bounds check, so At plus the value's size must stay
  // within 128.
  auto Put = [&Header](size_t At, const Bytes& Value) {
    std::copy(Value.begin(), Value.end(), Header.begin() + static_cast<std::ptrdiff_t>(At));
  };
  Put(0, Be32(Size));
  Put(8, {4, 0x30, 0, 0});
  Put(12, Text("mntrRGB XYZ "));
  Put(36, Text("acsp"));
  Put(64, Be32(1));
  return Concat({Header, Be32(1), Text("desc"), Be32(144),
                 Be32(static_cast<uint32_t>(DescriptionTag.size())), DescriptionTag});
}

uint32_t Crc32(const Bytes& Data) {
  return static_cast<uint32_t>(crc32(0L, Data.data(), static_cast<uInt>(Data.size())));
}

PngBuilder::PngBuilder(bool WithSignature) {
  if (WithSignature)
    FData = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
}

PngBuilder& PngBuilder::Chunk(const std::string& Name, const Bytes& Data,
                              std::optional<uint32_t> Crc) {
  // A PNG CRC covers the name and the payload but not the length field, so both are joined before
  // it is computed.
  const Bytes NameAndData = Concat({Text(Name), Data});
  FData = Concat({FData, Be32(static_cast<uint32_t>(Data.size())), NameAndData,
                  Be32(Crc ? *Crc : Crc32(NameAndData))});
  return *this;
}

PngBuilder& PngBuilder::ChunkWithLength(const std::string& Name, uint32_t DeclaredLength,
                                        const Bytes& Data) {
  // The CRC is computed over the real payload, which leaves the length field as the only possible
  // mismatch.
  const Bytes NameAndData = Concat({Text(Name), Data});
  FData = Concat({FData, Be32(DeclaredLength), NameAndData, Be32(Crc32(NameAndData))});
  return *this;
}

PngBuilder& PngBuilder::BadCrcChunk(const std::string& Name, const Bytes& Data) {
  // Flipping all 32 bits guarantees a value different from the correct CRC.
  return Chunk(Name, Data, Crc32(Concat({Text(Name), Data})) ^ 0xFFFFFFFFu);
}

PngBuilder& PngBuilder::Ihdr(uint32_t Width, uint32_t Height, uint8_t BitDepth, uint8_t ColorType,
                             uint8_t Interlace, uint8_t Compression, uint8_t Filter) {
  // In the file, interlace comes after compression and filter, unlike in the parameter list.
  return Chunk(
      "IHDR",
      Concat({Be32(Width), Be32(Height), {BitDepth, ColorType, Compression, Filter, Interlace}}));
}

PngBuilder& PngBuilder::ImageData(const Bytes& Scanlines, int Parts, int Level) {
  const Bytes Z = Deflate(Scanlines, Level);
  if (Parts < 1)
    Parts = 1;
  // Rounds up so that Parts steps cover everything: 10 bytes in 3 parts give 4, 4 and 2. Clamping
  // both ends below makes surplus parts empty, so 5 bytes in 4 parts give 2, 2, 1 and 0, and the
  // number of IDAT chunks is still Parts.
  const size_t Step = (Z.size() + Parts - 1) / Parts;
  for (int I = 0; I < Parts; ++I) {
    const size_t From = std::min(Z.size(), I * Step);
    const size_t To = std::min(Z.size(), From + Step);
    Idat(Bytes(Z.begin() + From, Z.begin() + To));
  }
  return *this;
}

PngBuilder& PngBuilder::Raw(const Bytes& Data) {
  FData.insert(FData.end(), Data.begin(), Data.end());
  return *this;
}

std::unique_ptr<TMemoryStream> PngBuilder::Stream() const {
  return StreamOf(FData);
}

std::string PngBuilder::WriteFile(const std::string& Name) const {
  const std::string Path = TestTempDir() + "/" + Name;
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(FData.data()),
            static_cast<std::streamsize>(FData.size()));
  return Path;
}

namespace {
// The folder of this test process; removed with everything in it when the process ends.
struct TTempDir {
  std::filesystem::path Path;
  // The process id in the name keeps test programs that run at the same time out of each other's
  // files.
  TTempDir()
      : Path(std::filesystem::temp_directory_path() /
             ("pnglumora-tests-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(Path);
  }
  ~TTempDir() {
    // The overload with an error code reports failure without throwing, as a destructor must not
    // throw.
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
  }
};
} // namespace

PngBuilder RichEditFile() {
  // The second row is filtered Sub, so its bytes are differences from the pixel to the left: it
  // decodes to 5 5 5 and 10 10 10.
  const Bytes Scanlines = {0, 10, 20, 30, 40, 50, 60, 1, 5, 5, 5, 5, 5, 5};
  auto TextPayload = [](const std::string& Keyword, const std::string& Value) {
    return Concat({Text(Keyword), {0}, Text(Value)});
  };
  PngBuilder Builder;
  Builder.Ihdr(2, 2, 8, 2)
      .Chunk("gAMA", Be32(45455))
      .Chunk("sRGB", {0})
      .Chunk("tEXt", TextPayload("Title", "Old"))
      .Chunk("zTXt", Concat({Text("Comment"), {0, 0}, Deflate(Text("packed"))}))
      .Chunk(
          "iTXt",
          Concat(
              {Text("Description"), {0, 0, 0}, Text("de"), {0}, Text("Titel"), {0}, Text("alt")}))
      .Chunk("pHYs", Concat({Be32(2835), Be32(2835), {1}}))
      .Chunk("bKGD", Concat({Be16(1), Be16(2), Be16(3)}))
      .Chunk("tIME", {0x07, 0xE0, 1, 2, 3, 4, 5})
      .ImageData(Scanlines, 2)
      .Chunk("tEXt", TextPayload("Software", "test"))
      .Iend();
  return Builder;
}

std::string TestTempDir() {
  // Created on the first call and destroyed at normal process exit, which deletes the folder.
  static const TTempDir Dir;
  return Dir.Path.string();
}

std::string TestDataPath(const std::string& Relative) {
  return std::string(LUMORA_TEST_DATA_DIR) + "/" + Relative;
}

std::vector<std::string> PngSuiteFiles() {
  std::vector<std::string> Files;
  std::error_code Error;
  // With the error code a missing folder yields an end iterator instead of an exception, hence an
  // empty list.
  for (const auto& Entry : std::filesystem::directory_iterator(TestDataPath("pngsuite"), Error))
    if (Entry.path().extension() == ".png")
      Files.push_back(Entry.path().string());
  std::sort(Files.begin(), Files.end());
  return Files;
}

Bytes ReadFileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In)
    throw std::runtime_error("cannot read " + Path);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

std::unique_ptr<TMemoryStream> StreamOf(const Bytes& Data) {
  auto S = std::make_unique<TMemoryStream>();
  S->WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
  // Writing leaves the position at the end; readers need it at the start.
  S->SetPosition(0);
  return S;
}

int Pngcheck(const std::string& Path) {
  const pid_t Child = fork();
  if (Child == 0) {
    const int Null = open("/dev/null", O_WRONLY);
    dup2(Null, STDOUT_FILENO);
    dup2(Null, STDERR_FILENO);
    execlp("pngcheck", "pngcheck", "-q", Path.c_str(), static_cast<char*>(nullptr));
    // Reached only when execlp fails. _exit skips static destructors, so the child does not delete
    // the temporary folder it shares with its parent.
    _exit(127);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (!WIFEXITED(Status))
    return 127;
  // Exit statuses other than 0 and 127 become 1, so a status of 2 is reported as 1; a child ended
  // by a signal has already returned 127 above.
  return WEXITSTATUS(Status) == 0 ? 0 : WEXITSTATUS(Status) == 127 ? 127 : 1;
}
