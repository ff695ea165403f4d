// What the file-based benchmarks share: reading a file whole and listing a folder's PNG files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

// The bytes of the file at Path (empty when it cannot be read).
std::vector<uint8_t> ReadFile(const std::filesystem::path& Path);

// The regular .png files directly inside Folder, sorted by path, in Files. Returns false after
// printing "cannot read <folder>: <reason>" on stderr when the folder cannot be read.
bool ListPngFiles(const char* Folder, std::vector<std::filesystem::path>& Files);
