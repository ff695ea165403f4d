// Test helper that assembles PNG files chunk by chunk, with correct or deliberately broken
// lengths and CRCs, so a test's fixture can be read in the test itself.
#pragma once

#include "platform/Streams.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes Be16(uint16_t Value);
Bytes Be32(uint32_t Value);
Bytes Concat(std::initializer_list<Bytes> Parts);
Bytes Text(const std::string& S); // the string's bytes, no terminator
Bytes Deflate(const Bytes& Raw, int Level = 9);
uint32_t Crc32(const Bytes& Data);
// An ICC profile (the payload an iCCP chunk deflates): the 128-byte header of a version 4.3
// display RGB profile with XYZ as connection space and relative colorimetric intent, a tag
// table of one 'desc' tag, and DescriptionTag (type, reserved bytes, contents) at offset 144;
// its declared size is its whole size.
Bytes IccProfile(const Bytes& DescriptionTag);

class PngBuilder {
public:
  // Starts with the PNG signature unless WithSignature is false.
  explicit PngBuilder(bool WithSignature = true);

  // A chunk with the given name and payload; the CRC is correct unless Crc is given.
  PngBuilder& Chunk(const std::string& Name, const Bytes& Data, std::optional<uint32_t> Crc = {});
  // A chunk whose length field says DeclaredLength whatever the payload's size.
  PngBuilder& ChunkWithLength(const std::string& Name, uint32_t DeclaredLength, const Bytes& Data);
  // A chunk with a CRC that does not match.
  PngBuilder& BadCrcChunk(const std::string& Name, const Bytes& Data);

  PngBuilder& Ihdr(uint32_t Width, uint32_t Height, uint8_t BitDepth, uint8_t ColorType,
                   uint8_t Interlace = 0, uint8_t Compression = 0, uint8_t Filter = 0);
  PngBuilder& Idat(const Bytes& Data) { return Chunk("IDAT", Data); }
  // Deflates Scanlines (filter byte + row bytes per row) into one IDAT, or into Parts IDATs.
  PngBuilder& ImageData(const Bytes& Scanlines, int Parts = 1, int Level = 9);
  PngBuilder& Iend() { return Chunk("IEND", {}); }
  PngBuilder& Raw(const Bytes& Data);

  const Bytes& Data() const { return FData; }
  std::unique_ptr<TMemoryStream> Stream() const;
  // Writes the file and returns its path (under the test's temporary folder).
  std::string WriteFile(const std::string& Name) const;

private:
  Bytes FData;
};

// A 2 × 2 RGB image (8 bits, rows filtered None and Sub) with one chunk of each kind a chunk
// editor changes, in this order: IHDR, gAMA 45455, sRGB 0, tEXt Title "Old", zTXt Comment
// "packed", iTXt Description (language "de", translated keyword "Titel", text "alt"), pHYs
// 2835 per metre, bKGD 1 2 3, tIME 2016-01-02 03:04:05, the image data in two IDAT chunks,
// tEXt Software "test", IEND.
PngBuilder RichEditFile();

// A temporary folder for the running test program.
std::string TestTempDir();
// Path of a file below tests/data.
std::string TestDataPath(const std::string& Relative);
// The paths of the PngSuite's *.png files (tests/data/pngsuite), sorted; empty without them.
std::vector<std::string> PngSuiteFiles();
// The whole file as bytes.
Bytes ReadFileBytes(const std::string& Path);
std::unique_ptr<TMemoryStream> StreamOf(const Bytes& Data);
// pngcheck's verdict on a file: 0 accepted, 1 refused; 127 when pngcheck cannot be run.
int Pngcheck(const std::string& Path);
