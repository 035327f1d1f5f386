/*
 * Moves LUT data between memory and files. writeLUTFolder stores the eight planes as 16-bit grey
 * PNGs named by kLUTPlaneFileNames. packLUTBlock builds the embedded block: a
 * kLUTBlockTableSize-byte table holding an offset and a size for each entry, followed by the
 * entries. readLUTBlock loads the files named by kLUTBlockEntryNames and packs them, and
 * writeLUTBlock saves that block to a file.
 */
#include "camgen/camgen.h"

#include "ulvolib/lutextract.h"
#include "ulvolib/pngutils.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace camgen {

// Returns 1 for a grid below 2 x 2 or a plane of the wrong size. On a PNG failure it stops there,
// and the planes already written stay in the folder.
int writeLUTFolder(const std::string& folder, const LUTPlanes& lut)
{
    const auto count = static_cast<std::size_t>(lut.width) * static_cast<std::size_t>(lut.height);
    if (lut.width < 2 || lut.height < 2)
        return 1;
    for (const auto& plane : lut.planes)
        if (plane.size() != count)
            return 1;
    // The PNG writer takes rows bottom-up and 16-bit samples high byte first.
    std::vector<std::uint8_t> bytes(count * 2);
    const auto w = static_cast<std::size_t>(lut.width);
    for (std::size_t p = 0; p < 8; ++p) {
        for (std::size_t row = 0; row < static_cast<std::size_t>(lut.height); ++row) {
            const std::size_t flipped = static_cast<std::size_t>(lut.height) - 1 - row;
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint16_t value = lut.planes[p][row * w + x];
                bytes[(flipped * w + x) * 2] = static_cast<std::uint8_t>(value >> 8);
                bytes[(flipped * w + x) * 2 + 1] = static_cast<std::uint8_t>(value & 0xFF);
            }
        }
        const std::string path = folder + "/" + kLUTPlaneFileNames[p];
        const int result = writePNG(path.c_str(), bytes.data(), lut.width, lut.height, 16, 1);
        if (result != 0)
            return result;
    }
    return 0;
}

// Each table slot i holds, at byte 8 * i, the entry's offset from the block start as 4
// little-endian bytes, then its size the same way. The offset is the block size before insertion.
// With the 64-byte table, entries of 100 and 50 bytes get offsets 64 and 164.
std::vector<std::uint8_t> packLUTBlock(const std::array<std::vector<std::uint8_t>, 8>& entries)
{
    std::vector<std::uint8_t> block(kLUTBlockTableSize);
    auto put = [&](std::size_t at, std::size_t value) {
        for (int k = 0; k < 4; ++k)
            block[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>((value >> (8 * k)) & 0xFF);
    };
    for (std::size_t i = 0; i < 8; ++i) {
        put(8 * i, block.size());
        put(8 * i + 4, entries[i].size());
        block.insert(block.end(), entries[i].begin(), entries[i].end());
    }
    return block;
}

// A missing file reads as empty and is rejected, as is any entry above kLUTBlockMaxEntrySize; this
// keeps sizes within the table's 4 bytes. *block is written only on success.
bool readLUTBlock(const std::string& lutFolder, std::vector<std::uint8_t>* block)
{
    std::array<std::vector<std::uint8_t>, 8> entries;
    for (std::size_t i = 0; i < 8; ++i) {
        std::ifstream in(lutFolder + "/" + kLUTBlockEntryNames[i], std::ios::binary);
        entries[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Any stream failure other than reaching the end counts as a read error.
        if (!in.good() && !in.eof())
            return false;
        if (entries[i].empty() || entries[i].size() > kLUTBlockMaxEntrySize)
            return false;
    }
    *block = packLUTBlock(entries);
    return true;
}

bool writeLUTBlock(const std::string& lutFolder, const std::string& blockPath)
{
    std::vector<std::uint8_t> block;
    if (!readLUTBlock(lutFolder, &block))
        return false;
    std::FILE* out = std::fopen(blockPath.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(block.data(), 1, block.size(), out) == block.size();
    const bool closed = std::fclose(out) == 0;
    // A failed write or close removes the partial file.
    if (!(written && closed)) {
        std::remove(blockPath.c_str());
        return false;
    }
    return true;
}

} // namespace camgen
