// What the benchmarks share: reading a file whole, listing a folder's PNG files and timing a
// call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

// The bytes of the file at Path (empty when it cannot be read).
std::vector<uint8_t> ReadFile(const std::filesystem::path& Path);

// The regular .png files directly inside Folder, sorted by path, in Files. Returns false after
// printing "cannot read <folder>: <reason>" on stderr when the folder cannot be read.
bool ListPngFiles(const char* Folder, std::vector<std::filesystem::path>& Files);

// The median of Runs timed calls (after one untimed warm-up call), in seconds.
double Median(const std::function<void()>& Run, int Runs);
