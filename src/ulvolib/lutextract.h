#pragma once
// The LUT folder and the LUT block a camera file embeds: eight PNG planes
// behind a table of eight (offset, size) pairs, little-endian 32-bit,
// offsets counted from the block start.

#include <cstdint>

// Plane files of a LUT folder, in the order the renderer uses them.
inline constexpr const char* kLUTPlaneFileNames[8] = {
    "l_x_int.png", "l_x_min.png", "l_y_int.png", "l_y_min.png",
    "r_x_int.png", "r_x_min.png", "r_y_int.png", "r_y_min.png"};

// Entries of a LUT block in table order: the right lens first.
inline constexpr const char* kLUTBlockEntryNames[8] = {
    "r_x_int.png", "r_x_min.png", "r_y_int.png", "r_y_min.png",
    "l_x_int.png", "l_x_min.png", "l_y_int.png", "l_y_min.png"};

inline constexpr std::uint32_t kLUTBlockTableSize = 64;
// No plane of a sane calibration comes near this; a larger entry is a broken table.
inline constexpr std::uint32_t kLUTBlockMaxEntrySize = 64u << 20;

enum LUTExtractResult : int {
    kLUTExtractOK = 0,
    kLUTExtractCannotOpen = -1,  // the source file cannot be opened
    kLUTExtractBadArgument = 1,  // null path or folder
    kLUTExtractBadBlock = 2,     // the block or its table does not hold up
    kLUTExtractReadFailed = 3,   // the source could not be read as its size promised
    kLUTExtractWriteFailed = 4,  // a plane file could not be written
};

// Copies the eight entries of the LUT block that starts fileOffset bytes into
// lutBinFilePath and spans blockSize bytes into destDirectory, each under its
// entry name appended to the folder string ("/r_x_int.png" ...). Nothing is
// written unless the whole table checks out (every offset at least 64, every
// entry within the block and below the size cap, every non-empty entry a
// PNG); when writing fails half-way the eight files are removed again, so a
// failed call never leaves a mixed LUT behind. Returns a LUTExtractResult.
[[nodiscard]] int extractLUTFiles(const char* destDirectory, const char* lutBinFilePath,
                                  std::uint64_t fileOffset, std::uint64_t blockSize);
