// PngSuite's broken files (the x-files), each with the message loading and decoding it fails
// with. Shared by the conformance test, which checks that libpng refuses the same files, and
// the hostile-input test, which checks each message within a memory bound.
#pragma once

#include <map>
#include <string>

inline const std::map<std::string, std::string>& PngSuiteRefusedFiles() {
  static const std::map<std::string, std::string> Files = {
      {"xc1n0g08.png", "Unsupported Format"},
      {"xc9n2c08.png", "Unsupported Format"},
      {"xcrn0g04.png", "Not a valid PNG file"},
      {"xcsn0g01.png", "CRC Error"},
      {"xd0n2c08.png", "Wrong Bitdepth"},
      {"xd3n2c08.png", "Wrong Bitdepth"},
      {"xd9n2c08.png", "Wrong Bitdepth"},
      {"xdtn0g01.png", "Error during decompression"},
      {"xhdn0g08.png", "CRC Error"},
      {"xlfn0g04.png", "Not a valid PNG file"},
      {"xs1n0g01.png", "Not a valid PNG file"},
      {"xs2n0g01.png", "Not a valid PNG file"},
      {"xs4n0g01.png", "Not a valid PNG file"},
      {"xs7n0g01.png", "Not a valid PNG file"},
  };
  return Files;
}
