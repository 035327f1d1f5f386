/*
 * Tests extractLUTFiles, which takes a destination folder, a source file and the offset and size
 * of a block inside it. The block starts with a table of eight little-endian 32-bit offset and
 * size pairs, and each entry it locates is written as a file named from kLUTBlockEntryNames.
 * packBlock builds such blocks from the eight entries of sampleEntries, each of which starts with
 * the PNG signature, and expectExtracted reads every output back. The cases cover layouts,
 * overwriting, broken tables and bounds, missing inputs, a write failure midway and a block past 4
 * GiB; every failure must leave the destination without extracted files.
 */
#include "ulvolib/lutextract.h"

#include "platform/win32/trace.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// The eight-byte PNG file signature; entries that do not start with it are rejected below.
const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// Eight distinct PNG-looking entries of different lengths.
std::array<std::string, 8> sampleEntries()
{
    // Bodies of 37 + 101 * i bytes give entries of 45 to 752 bytes with the signature, and each
    // index fills its body with different bytes.
    std::array<std::string, 8> entries;
    for (int i = 0; i < 8; ++i) {
        std::string body(static_cast<std::size_t>(37 + 101 * i), '\0');
        for (std::size_t k = 0; k < body.size(); ++k)
            body[k] = static_cast<char>((k * 7 + static_cast<std::size_t>(i) * 13) & 0xFF);
        entries[static_cast<std::size_t>(i)] = kSignature + body;
    }
    return entries;
}

// Least significant byte first, from offset at to at + 3.
void putLE32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + static_cast<std::size_t>(k)] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

// Lays the entries out in the given placement order, back to back after the
// table and an optional gap, and fills the table in entry order.
std::string packBlock(const std::array<std::string, 8>& entries, const std::array<int, 8>& placement,
                      std::size_t gap = 0)
{
    // The table and the gap start filled with 0xEE, so bytes that are never set are not zero.
    std::string block(kLUTBlockTableSize + gap, '\xEE');
    for (int index : placement) {
        const std::string& e = entries[static_cast<std::size_t>(index)];
        // The offset is the block's length before this entry is appended, so it counts from the
        // block's start, not the file's. Slot index * 8 holds the offset and index * 8 + 4 the
        // size; with no gap the first entry placed lands at kLUTBlockTableSize.
        putLE32(block, 8 * static_cast<std::size_t>(index), static_cast<std::uint32_t>(block.size()));
        putLE32(block, 8 * static_cast<std::size_t>(index) + 4, static_cast<std::uint32_t>(e.size()));
        block += e;
    }
    return block;
}

constexpr std::array<int, 8> kInOrder{0, 1, 2, 3, 4, 5, 6, 7};
constexpr std::array<int, 8> kReversed{7, 6, 5, 4, 3, 2, 1, 0};

void expectExtracted(const std::filesystem::path& dir, const std::array<std::string, 8>& entries)
{
    for (std::size_t i = 0; i < 8; ++i) {
        const auto path = dir / kLUTBlockEntryNames[i];
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_EQ(readFile(path), entries[i]) << kLUTBlockEntryNames[i];
    }
}

} // namespace

TEST(ExtractLUTFiles, LayoutsExtractByteForByte)
{
    auto withEmpty = sampleEntries();
    // Entries 2 and 7 have length 0: they still get table slots and must come out as empty files.
    withEmpty[2].clear();
    withEmpty[7].clear();
    struct Case {
        const char* name;
        std::array<std::string, 8> entries;
        std::array<int, 8> placement;
        std::size_t gap;
        std::string prefix;
    };
    // The second case puts a 9-byte gap after the table, places the entries in reverse order and
    // starts the block 1234 bytes into the file.
    const Case cases[] = {
        {"back to back", sampleEntries(), kInOrder, 0, ""},
        {"reversed order behind a gap, inside a file", sampleEntries(), kReversed, 9, std::string(1234, 'J')},
        {"size-0 entries", withEmpty, {3, 2, 0, 7, 1, 4, 6, 5}, 0, "xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("lutx");
        const std::string block = packBlock(c.entries, c.placement, c.gap);
        // A trailer after the block must not matter (a photo keeps its length there).
        writeFile(dir.file("camera.bin"), c.prefix + block + "TAIL");
        // Offset is the prefix length and size the block length, so the extractor must read only
        // the block and ignore both the prefix and the trailer.
        const auto out = dir.path() / "lut";
        std::filesystem::create_directories(out);
        ASSERT_EQ(extractLUTFiles(out.c_str(), dir.file("camera.bin").c_str(), c.prefix.size(), block.size()),
                  kLUTExtractOK);
        expectExtracted(out, c.entries);
        // r_y_int.png is compared with entry 2's length, which is 0 in the size-0 case.
        EXPECT_EQ(std::filesystem::file_size(out / "r_y_int.png"), c.entries[2].size());
    }
}

TEST(ExtractLUTFiles, OverwritesAnEarlierExtractionAndAcceptsTrailingSeparator)
{
    TempDir dir("lutx");
    const auto entries = sampleEntries();
    writeFile(dir.file("a.bin"), packBlock(entries, kInOrder));
    // A longer file already in place must be replaced as a whole, since the extracted bytes have
    // to match exactly.
    writeFile(dir.path() / "l_x_int.png", std::string(100000, 'o'));
    // The destination folder is given with a trailing separator.
    const std::string folder = dir.path().string() + "/";
    ASSERT_EQ(extractLUTFiles(folder.c_str(), dir.file("a.bin").c_str(), 0, packBlock(entries, kInOrder).size()),
              kLUTExtractOK);
    expectExtracted(dir.path(), entries);
}

TEST(ExtractLUTFiles, BrokenBlocksFailWithoutWriting)
{
    const auto entries = sampleEntries();
    const std::string good = packBlock(entries, kInOrder);
    // Copies the good block and rewrites one entry's table slot.
    auto withTable = [&](int entry, std::uint32_t offset, std::uint32_t size) {
        std::string b = good;
        putLE32(b, 8 * static_cast<std::size_t>(entry), offset);
        putLE32(b, 8 * static_cast<std::size_t>(entry) + 4, size);
        return b;
    };
    std::string notPNG = good;
    // Entry 7 is placed last, so this index is the second byte of its signature, 'P', which
    // becomes 'J'.
    notPNG[good.size() - entries[7].size() + 1] = 'J';
    // Entry 5 claims 7 bytes at offset 64, one byte fewer than the signature.
    std::string shortEntry = withTable(5, 64, 7);

    struct Case {
        const char* name;
        std::string file;
        std::uint64_t offset;
        std::uint64_t blockSize;
        int expected;
    };
    // In the wrap case, 0xFFFFFF00 + 0x200 = 0x100000100, which 32-bit arithmetic would turn into
    // 0x100, an offset inside the block. A block starting at 8 and as long as the file runs 8
    // bytes past its end.
    const Case cases[] = {
        {"table cut short", good.substr(0, 40), 0, 40, kLUTExtractBadBlock},
        {"block claims more than the file holds", good.substr(0, 40), 0, 64, kLUTExtractBadBlock},
        {"block starts past the end", good, good.size() + 1, 64, kLUTExtractBadBlock},
        {"block size past the end", good, 8, good.size(), kLUTExtractBadBlock},
        {"block size huge", good, 0, ~std::uint64_t(0), kLUTExtractBadBlock},
        {"file offset huge", good, ~std::uint64_t(0) - 10, 64, kLUTExtractBadBlock},
        {"offset inside the table", withTable(3, 60, 10), 0, good.size(), kLUTExtractBadBlock},
        {"offset past the end", withTable(0, static_cast<std::uint32_t>(good.size()) + 1, 0), 0, good.size(),
         kLUTExtractBadBlock},
        {"entry runs past the end", withTable(6, 64, static_cast<std::uint32_t>(good.size())), 0, good.size(),
         kLUTExtractBadBlock},
        {"size huge", withTable(1, 64, 0xFFFFFFF0u), 0, good.size(), kLUTExtractBadBlock},
        {"offset + size wraps 32 bits", withTable(4, 0xFFFFFF00u, 0x200), 0, good.size(), kLUTExtractBadBlock},
        {"entry not a PNG", notPNG, 0, good.size(), kLUTExtractBadBlock},
        {"entry shorter than a signature", shortEntry, 0, good.size(), kLUTExtractBadBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("lutx");
        writeFile(dir.file("bad.bin"), c.file);
        const auto out = dir.path() / "lut";
        std::filesystem::create_directories(out);
        ulvo::ScopedTraceCapture trace;
        EXPECT_EQ(extractLUTFiles(out.c_str(), dir.file("bad.bin").c_str(), c.offset, c.blockSize), c.expected);
        // Every check must pass before the first file is written, so a bad block leaves the folder
        // empty.
        EXPECT_TRUE(std::filesystem::is_empty(out));
        // Each failure is also reported through the trace.
        EXPECT_FALSE(trace.messages().empty());
    }
}

TEST(ExtractLUTFiles, MissingSourceOrDestination)
{
    TempDir dir("lutx");
    const auto entries = sampleEntries();
    const std::string block = packBlock(entries, kInOrder);
    writeFile(dir.file("a.bin"), block);
    // A missing source gives kLUTExtractCannotOpen.
    EXPECT_EQ(extractLUTFiles(dir.path().c_str(), dir.file("none.bin").c_str(), 0, 64), kLUTExtractCannotOpen);
    EXPECT_EQ(extractLUTFiles(nullptr, dir.file("a.bin").c_str(), 0, block.size()), kLUTExtractBadArgument);
    EXPECT_EQ(extractLUTFiles(dir.path().c_str(), nullptr, 0, block.size()), kLUTExtractBadArgument);
    // The arguments are valid but the folder is missing, so the failure shows up only when
    // writing.
    const std::string missingFolder = dir.file("no/such/folder");
    EXPECT_EQ(extractLUTFiles(missingFolder.c_str(), dir.file("a.bin").c_str(), 0, block.size()),
              kLUTExtractWriteFailed);
}

TEST(ExtractLUTFiles, WriteFailureHalfWayLeavesNoPlanes)
{
    TempDir dir("lutx");
    const auto entries = sampleEntries();
    const std::string block = packBlock(entries, kInOrder);
    writeFile(dir.file("a.bin"), block);
    // A folder in the place of the sixth file makes its creation fail after five were written.
    std::filesystem::create_directories(dir.path() / "lut" / kLUTBlockEntryNames[5]);
    const auto out = dir.path() / "lut";
    // After the sixth write fails, the five files already written are removed; only the blocking
    // folder stays.
    EXPECT_EQ(extractLUTFiles(out.c_str(), dir.file("a.bin").c_str(), 0, block.size()), kLUTExtractWriteFailed);
    for (int i = 0; i < 8; ++i) {
        if (i == 5)
            continue;
        EXPECT_FALSE(std::filesystem::exists(out / kLUTBlockEntryNames[i])) << kLUTBlockEntryNames[i];
    }
    EXPECT_TRUE(std::filesystem::is_directory(out / kLUTBlockEntryNames[5]));
}

TEST(ExtractLUTFiles, BlockBeyondFourGiB)
{
    TempDir dir("lutx");
    const auto entries = sampleEntries();
    const std::string block = packBlock(entries, kReversed, 3);
    // 5 GiB + 17 = 5368709137, beyond any 32-bit offset; 4 GiB earlier is 1 GiB + 17, which lies
    // inside the hole that the pwrite below leaves.
    const std::uint64_t at = (std::uint64_t(5) << 30) + 17;
    const std::string path = dir.file("big.bin");
    // A sparse file: only the block's bytes take space.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Writing only at the offset leaves everything before it as a hole, which reads back as zeros;
    // a table of zeros points inside itself, so the early read below is refused.
    const bool written = ::pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)) ==
                         static_cast<ssize_t>(block.size());
    ::close(fd);
    // Skips instead of failing where the file system cannot hold the file.
    if (!written)
        GTEST_SKIP() << "the test folder's file system cannot hold a sparse 5 GiB file";
    ASSERT_EQ(extractLUTFiles(dir.path().c_str(), path.c_str(), at, block.size()), kLUTExtractOK);
    expectExtracted(dir.path(), entries);
    // The same block read 4 GiB too early (a 32-bit offset) must not pass as a LUT.
    EXPECT_EQ(extractLUTFiles(dir.path().c_str(), path.c_str(), at - (std::uint64_t(1) << 32), block.size()),
              kLUTExtractBadBlock);
}
