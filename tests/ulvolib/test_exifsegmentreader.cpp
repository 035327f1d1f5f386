// The hand-written Exif segment reader: byte-order twins written by Exiv2
// read alike and as exiftool -v3 lists them; hostile segments are refused
// or bounded, with little memory and the file untouched.

#include "ulvolib/exifparser/exifsegmentreader.h"
#include "ulvolib/exifparser/ulvotrailer.h"

#include "jpeg_test_images.h"
#include "platform/win32/trace.h"
#include "support/tempdir.h"
#include "ulvolib/jpegutils.h"

// Exiv2 0.27's headers use std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <malloc.h>
#include <new>
#include <regex>
#include <sstream>

using namespace jpegtest;
using testsupport::TempDir;

// Live and peak bytes of operator new, to show that hostile counts and
// offsets do not turn into large allocations.
namespace {
// Sums malloc_usable_size of every block handed out and not yet freed, so delete can subtract the
// same amount without knowing the requested size.
std::atomic<long long> liveBytes{0};
// Highest value liveBytes has reached. Each hostile case resets it to the live count before
// reading, so peak minus that start is the most the case added at once.
std::atomic<long long> peakBytes{0};
} // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // A zero-byte request still asks malloc for one byte, because operator new must return a
    // distinct non-null pointer even for size 0.
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr)
        return nullptr;
    const long long now = liveBytes += static_cast<long long>(malloc_usable_size(p));
    long long peak = peakBytes.load();
    // compare_exchange_weak reloads peak when it fails, so the loop ends once this thread stores
    // now or another thread has already stored a peak at least as high.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void* operator new(std::size_t size)
{
    // The throwing form goes through the nothrow one so counting happens in one place, and a null
    // result becomes bad_alloc as the standard requires.
    void* p = operator new(size, std::nothrow);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void operator delete(void* p) noexcept
{
    if (p == nullptr)
        return;
    // Subtracts the usable size that the nothrow new added, keeping liveBytes balanced; the sized
    // and nothrow deletes below forward here for the same reason.
    liveBytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    operator delete(p);
}

namespace {

// Writes a 32 by 16 RGBA pattern at quality 90, giving a JPEG without Exif that Exiv2 can then
// open and fill. EXPECT is used rather than ASSERT because the function returns a value, so a
// failed write is recorded and the path is still returned.
std::string plainJPEG(const TempDir& dir, const std::string& name)
{
    const std::string path = dir.file(name);
    const Pixels px = pattern(32, 16);
    EXPECT_TRUE(writeImageToJPEG(path.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 90, px.data(), 32, 16));
    return path;
}

// Nine floats whose 36 bytes go into UserComment; the gyro reader must hand back exactly these bit
// patterns from both twins.
const std::array<float, 9> kGyro = {0.5f, -0.25f, 1.0f, 2.0f, -3.5f, 0.125f, 7.0f, 1e-3f, -1.0f};

std::vector<std::uint8_t> gyroBytes()
{
    std::vector<std::uint8_t> bytes(36);
    for (size_t i = 0; i < 9; ++i) {
        // Each float's bit pattern is laid out least significant byte first whatever the host's
        // order, so 1.0f, 0x3F800000, becomes 00 00 80 3F.
        std::uint32_t word = 0;
        std::memcpy(&word, &kGyro[i], 4);
        for (size_t k = 0; k < 4; ++k)
            bytes[4 * i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    return bytes;
}

// One photo's Exif written by Exiv2 in the given byte order: types of one,
// two, four and eight bytes, inline and fetched, with several components.
void writeTwin(const std::string& path, Exiv2::ByteOrder order)
{
    // Opens the plain JPEG in place; ASSERT_NE in a void function returns at once if Exiv2 cannot
    // read it.
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
    ASSERT_NE(image.get(), nullptr);
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "ULVO";
    exif["Exif.Image.Model"] = "QVTR";
    exif["Exif.Image.Orientation"] = std::uint16_t(6);
    exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
    Exiv2::UShortValue bits;
    // Three shorts take six bytes, more than an entry's four-byte value field, so this value is
    // stored away from the entry and reached through its offset.
    bits.read("8 8 8");
    exif.add(Exiv2::ExifKey("Exif.Image.BitsPerSample"), &bits);
    Exiv2::UShortValue subsampling;
    // Two shorts fill the four-byte field exactly and stay inline; the test later expects the
    // value 2 | 1 << 16 from the big-endian twin.
    subsampling.read("2 1");
    exif.add(Exiv2::ExifKey("Exif.Image.YCbCrSubSampling"), &subsampling);
    exif["Exif.Photo.ISOSpeedRatings"] = std::uint16_t(200);
    exif["Exif.Photo.PixelXDimension"] = std::uint32_t(32);
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.ExposureBiasValue"] = Exiv2::Rational(-2, 3);
    const auto addUndefined = [&](const char* key, const std::vector<std::uint8_t>& bytes) {
        Exiv2::DataValue value(Exiv2::undefined);
        value.read(bytes.data(), static_cast<long>(bytes.size()), Exiv2::littleEndian);
        exif.add(Exiv2::ExifKey(key), &value);
    };
    addUndefined("Exif.Photo.SceneType", {1});
    addUndefined("Exif.Photo.FileSource", {3});
    addUndefined("Exif.Photo.ComponentsConfiguration", {1, 2, 3, 0});
    // The 36 gyro bytes are of type undefined, which is a plain byte string in Exif and is not
    // reordered by byte order, so both twins must give the same floats.
    addUndefined("Exif.Photo.UserComment", gyroBytes());
    image->setExifData(exif);
    // The byte order is set before writeMetadata, so the TIFF order mark and every multi-byte
    // value written follow it.
    image->setByteOrder(order);
    image->writeMetadata();
}

// Stored bytes with each word (a component, or each half of a rational) in
// little-endian order.
std::vector<unsigned char> littleEndianData(const IFDEntry& entry, bool bigEndian)
{
    std::vector<unsigned char> data = entry.data;
    // A rational is two four-byte words and each half is reversed on its own, so its word is 4
    // rather than the rational's full size; one-byte types are left untouched.
    const size_t word = entry.type == 5 || entry.type == 10 ? 4 : static_cast<size_t>(ifdTypeSize(entry.type));
    // A big-endian short stored as 00 06 becomes 06 00. A trailing run shorter than a word is left
    // as it is, because the loop needs i + word to fit.
    if (bigEndian && word > 1)
        for (size_t i = 0; i + word <= data.size(); i += word)
            std::reverse(data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + word));
    return data;
}

// One tag as exiftool lists it: its format name, its component count and the value bytes gathered
// from the hex rows that follow it.
struct Listed {
    std::string type;
    unsigned count = 0;
    std::vector<unsigned char> bytes;
};

// exiftool -v3's entries of one directory (IFD0, ExifIFD), by tag.
std::map<int, Listed> exiftoolDirectory(const std::string& path, const std::string& directory)
{
    // Needs exiftool on the PATH. Its -v3 output gives each directory header, each tag's format
    // and count, and a hex dump of each value.
    const std::string dump = testsupport::runCommand("exiftool -v3 " + q(path));
    std::map<int, Listed> entries;
    // Directory name per nesting depth. A header with n "| " prefixes is stored at depth n + 1,
    // and a tag line with n prefixes is looked up at depth n, so "+ [IFD0 directory" at column 0
    // owns "| - Tag 0x010f" below it.
    std::map<size_t, std::string> directoryAtDepth;
    const std::regex header(R"(^ *((?:\| )*)\+ \[(\w+) directory)");
    const std::regex tagLine(R"(^ *((?:\| )*) *- Tag 0x([0-9a-f]{4}) \((\d+) bytes, (\w+)\[(\d+)\])");
    // The group takes the run of two-digit hex bytes after the offset and stops before the rest of
    // the row.
    const std::regex hexLine(R"(^[ |]*[0-9a-f]{4}: ((?:[0-9a-f]{2} )+))");
    std::istringstream lines(dump);
    std::string line;
    Listed* current = nullptr;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, header)) {
            directoryAtDepth[m[1].length() / 2 + 1] = m[2];
            current = nullptr;
        } else if (std::regex_search(line, m, tagLine)) {
            // Cleared on every tag line, so the hex rows of a tag in another directory are never
            // added to the previous entry.
            current = nullptr;
            if (directoryAtDepth[m[1].length() / 2] == directory) {
                Listed& listed = entries[std::stoi(m[2], nullptr, 16)];
                listed.type = m[4];
                listed.count = static_cast<unsigned>(std::stoul(m[5]));
                current = &listed;
            }
        } else if (current != nullptr && std::regex_search(line, m, hexLine)) {
            std::istringstream hex(m[1].str());
            std::string byte;
            while (hex >> byte)
                current->bytes.push_back(static_cast<unsigned char>(std::stoi(byte, nullptr, 16)));
        } else {
            // Any other line ends the current hex block.
            current = nullptr;
        }
    }
    return entries;
}

int typeOfFormat(const std::string& format)
{
    // TIFF type codes 1 to 13 for exiftool's format names. An unknown name gives -1, which no
    // entry type matches, so the check fails.
    static const std::map<std::string, int> types = {
        {"int8u", 1}, {"string", 2}, {"int16u", 3}, {"int32u", 4}, {"rational64u", 5}, {"int8s", 6}, {"undef", 7},
        {"int16s", 8}, {"int32s", 9}, {"rational64s", 10}, {"float", 11}, {"double", 12}, {"ifd", 13}};
    const auto it = types.find(format);
    return it != types.end() ? it->second : -1;
}

void expectListedByExiftool(const IFDEntryList& list, const std::string& path, const std::string& directory,
                            bool bigEndian)
{
    const std::map<int, Listed> listed = exiftoolDirectory(path, directory);
    // The map keeps one entry per tag, so a tag the reader returns twice also shows up as a count
    // mismatch.
    ASSERT_EQ(list.numberOfEntries, static_cast<int>(listed.size())) << directory;
    for (const IFDEntry& entry : list.entries) {
        SCOPED_TRACE(testing::Message() << directory << " tag 0x" << std::hex << entry.tag);
        const auto it = listed.find(entry.tag);
        ASSERT_NE(it, listed.end());
        EXPECT_EQ(entry.type, typeOfFormat(it->second.type));
        EXPECT_EQ(entry.length, it->second.count);
        const std::vector<unsigned char>& bytes = it->second.bytes;
        // exiftool dumps the whole value, so its byte count must equal the component count times
        // the type size, even for inline values.
        ASSERT_EQ(bytes.size(), static_cast<size_t>(entry.length) * static_cast<size_t>(ifdTypeSize(entry.type)));
        // Values longer than four bytes must match exiftool's dump byte for byte, so the reader
        // keeps them in the file's own order, unswapped.
        if (bytes.size() > 4) {
            EXPECT_EQ(entry.data, bytes);
            continue;
        }
        // The inline value, packed as a little-endian file holds it.
        IFDEntry asListed = entry;
        asListed.data = bytes;
        const std::vector<unsigned char> little = littleEndianData(asListed, bigEndian);
        // For the big-endian YCbCrSubSampling, exiftool shows 00 02 00 01. Swapping each short
        // gives 02 00 01 00, and packing that low byte first yields 0x00010002, the number the
        // reader must put in value.
        std::uint32_t expected = 0;
        for (size_t k = 0; k < little.size(); ++k)
            expected |= static_cast<std::uint32_t>(little[k]) << (8 * k);
        EXPECT_EQ(entry.value, expected);
    }
}

// A JPEG made of SOI, the given segments (marker, payload), a scan and EOI.
std::string jpegOf(const std::vector<std::pair<int, std::string>>& segments)
{
    // Each segment's length field is big-endian and counts its own two bytes, so a 100-byte
    // payload gets 00 66.
    std::string out = "\xFF\xD8";
    for (const auto& [marker, payload] : segments) {
        const size_t length = payload.size() + 2;
        out += '\xFF';
        out += static_cast<char>(marker);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xFF);
        out += payload;
    }
    // A scan header whose length covers only its own two bytes, 20 filler bytes of entropy data,
    // then EOI.
    out += std::string("\xFF\xDA\x00\x02", 4) + std::string(20, '\x11') + "\xFF\xD9";
    return out;
}

// Little-endian, because exifPayload always writes the "II" mark.
std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
            static_cast<char>(v >> 24)};
}

// The twelve bytes of one IFD entry as written: tag, type, count and the four-byte value or offset
// field.
struct RawEntry {
    unsigned tag, type;
    std::uint32_t count, value;
};

// An APP1 Exif payload, little-endian, IFD0 at 8; `entryCount` may claim
// more entries than are written.
std::string exifPayload(const std::vector<RawEntry>& entries, unsigned entryCount, const std::string& tail = {},
                        std::uint32_t ifd0Offset = 8)
{
    // TIFF header: byte order mark, magic 42 and the IFD0 offset counted from the "II", then the
    // entry count, which is written as given rather than taken from entries.size().
    std::string tiff = "II" + le16(42) + le32(ifd0Offset) + le16(entryCount);
    for (const RawEntry& e : entries)
        tiff += le16(e.tag) + le16(e.type) + le32(e.count) + le32(e.value);
    // The next-IFD offset is 0. The tail starts at 14 + 12 × entries.size() from the TIFF start,
    // where entry offsets can point into it.
    tiff += le32(0) + tail;
    return std::string("Exif\0\0", 6) + tiff;
}

} // namespace

TEST(EXIFSegmentReader, ByteOrderTwinsReadAlikeAndAsExiftoolListsThem)
{
    TempDir dir("exifseg");
    ulvo::ScopedTraceCapture quiet;
    // Both twins start as the same plain JPEG, so after writeTwin the byte order is their only
    // difference.
    const std::string little = plainJPEG(dir, "ii.jpg");
    const std::string big = plainJPEG(dir, "mm.jpg");
    writeTwin(little, Exiv2::littleEndian);
    writeTwin(big, Exiv2::bigEndian);

    EXIFHeader headers[2];
    IFDEntryList ifd0[2], exif[2];
    const std::string paths[2] = {little, big};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(paths[i]);
        ASSERT_TRUE(EXIFHeaderReadFromFile(&headers[i], &ifd0[i], &exif[i], paths[i].c_str()));
        EXPECT_EQ(headers[i].bigEndian, i == 1);
        EXPECT_EQ(headers[i].tiffMagic, 42);
        // The stored segment holds the Exif identifier starting two bytes in.
        EXPECT_EQ(std::memcmp(headers[i].segment + 2, "Ex", 2), 0);
        expectListedByExiftool(ifd0[i], paths[i], "IFD0", i == 1);
        expectListedByExiftool(exif[i], paths[i], "ExifIFD", i == 1);
    }
    // writeTwin put eight tags into the Exif IFD. At least that many must be read, leaving room
    // for tags Exiv2 adds itself.
    EXPECT_GE(exif[0].numberOfEntries, 8);
    for (IFDEntryList* lists : {ifd0, exif}) {
        // Both twins list the same tags in the same order, so entries can be paired by index.
        ASSERT_EQ(lists[0].numberOfEntries, lists[1].numberOfEntries);
        for (size_t k = 0; k < lists[0].entries.size(); ++k) {
            const IFDEntry& a = lists[0].entries[k];
            const IFDEntry& b = lists[1].entries[k];
            SCOPED_TRACE(testing::Message() << "tag 0x" << std::hex << a.tag);
            EXPECT_EQ(a.tag, b.tag);
            EXPECT_EQ(a.type, b.type);
            EXPECT_EQ(a.length, b.length);
            // Inline values are held as numbers and must match across byte orders. Stored bytes
            // are compared after each word is put in little-endian order.
            if (a.data.empty()) {
                EXPECT_EQ(a.value, b.value) << "inline values come out unshifted";
            }
            EXPECT_EQ(littleEndianData(a, false), littleEndianData(b, true));
        }
    }
    // Inline values of one- and two-byte types, as numbers.
    const IFDEntry* subsampling = IFDEntryListFind(&ifd0[1], 0x0212);
    ASSERT_NE(subsampling, nullptr);
    // Two shorts, 2 and 1, pack as 2 in the low half and 1 in the high half, even though the
    // big-endian file stores them the other way round.
    EXPECT_EQ(subsampling->value, 2u | (1u << 16));
    // Orientation 6 and FileSource 3, as writeTwin wrote them, come out as small numbers from the
    // big-endian twin.
    EXPECT_EQ(IFDEntryListFind(&ifd0[1], 0x0112)->value, 6u);
    EXPECT_EQ(IFDEntryListFind(&exif[1], 0xA300)->value, 3u);

    for (const std::string& path : paths) {
        testing::internal::CaptureStdout(); // both readers print the lists
        EXPECT_EQ(readSceneTypeFromJPEG(path.c_str()), 1);
        std::int32_t words[9] = {};
        // The gyro reader returns the count of bytes it copied, 36 for nine floats.
        EXPECT_EQ(readGyroMatrixFromJPEG(words, path.c_str()), 36);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::memcmp(words, kGyro.data(), 36), 0) << "the camera's floats whatever the Exif byte order";
    }

    // The printed list carries stored bytes with their length.
    testing::internal::CaptureStdout();
    IFDEntryListPrint(&exif[0]);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("numberOfEntries = "), std::string::npos);
    // SceneType was written as one undefined byte of 1, and it is printed with its length.
    EXPECT_NE(printed.find("{tag=a301, type=0007, length=1, value=1}"), std::string::npos) << printed;
    // Freeing empties the list and zeroes its count.
    IFDEntryListFree(&exif[0]);
    EXPECT_EQ(exif[0].numberOfEntries, 0);
    EXPECT_TRUE(exif[0].entries.empty());
}

TEST(EXIFSegmentReader, HostileSegmentsAreRefusedOrBounded)
{
    TempDir dir("exifseg");
    // Traces dropped rather than kept, so that they do not count as the reader's memory.
    const ulvo::TraceSink previousSink = ulvo::SetTraceSink([](const char*, int, std::string_view) {});
    // A SceneType entry of type undefined with one component, whose value 5 is held inline.
    const RawEntry sceneType{0xA301, 7, 1, 5};
    // An APP1 segment that carries XMP rather than Exif, so the reader must check the identifier
    // and move on to the next segment.
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta/>";
    const std::string goodExif = exifPayload({{0x010F, 2, 4, 0x4F564C55}, sceneType}, 2);
    // A COM segment whose data holds FF E1 and what looks like an Exif header.
    const std::string fakeInComment = std::string("\xFF\xE1\x00\x40", 4) + "Exif" + std::string(2, '\0') +
                                      "MM" + std::string("\x00\x2A\x00\x00\x00\x08", 6);
    // Claims 65535 entries, which would need 786420 bytes; none are written, and no segment has
    // room for them.
    std::string maxEntries = exifPayload({}, 0xFFFF);
    std::vector<RawEntry> overlapping;
    // 2000 entries, each claiming 4000 bytes at offset 8, so every value overlaps the entries and
    // the other values. Copying them all would take 8,000,000 bytes, far beyond the 1 MiB the loop
    // allows.
    for (unsigned i = 0; i < 2000; ++i)
        overlapping.push_back({0x9000 + i, 7, 4000, 8});

    // Cases that must read still have to stay bounded: counts of 0x7FFFFFFF bytes, or 0xFFFFFFFF
    // eight-byte rationals whose size exceeds 32 bits, and offsets beyond the segment. "segment
    // length 1" is below the two bytes the field itself takes. "header cut" stops right after the
    // six-byte identifier, and "IFD cut" stops eight bytes into the first twelve-byte entry. In
    // "Exif IFD is IFD0", 0x8769 points back to offset 8, so the scene type 5 is found there.
    struct Case {
        const char* name;
        std::string bytes;
        bool read;     // EXIFHeaderReadFromFile succeeds
        int sceneType; // from readSceneTypeFromJPEG (IFD0 here is read as the Exif IFD through 0x8769)
    } cases[] = {
        {"XMP segment first", jpegOf({{0xE1, xmp}, {0xE1, goodExif}}), true, 0},
        {"FF E1 inside a comment", jpegOf({{0xFE, fakeInComment}, {0xE1, goodExif}}), true, 0},
        {"XMP only", jpegOf({{0xE1, xmp}}), false, 0},
        {"0xFFFF entries", jpegOf({{0xE1, maxEntries}}), false, 0},
        {"count 0x7FFFFFFF", jpegOf({{0xE1, exifPayload({{0x9286, 7, 0x7FFFFFFF, 8}}, 1)}}), true, 0},
        {"count 0xFFFFFFFF of rationals", jpegOf({{0xE1, exifPayload({{0x829A, 5, 0xFFFFFFFF, 8}}, 1)}}), true, 0},
        {"overlapping values", jpegOf({{0xE1, exifPayload(overlapping, 2000, std::string(4100, 'v'))}}), true, 0},
        {"value past the end", jpegOf({{0xE1, exifPayload({{0x9286, 7, 36, 0xFFFFFF00}}, 1)}}), true, 0},
        {"IFD0 past the end", jpegOf({{0xE1, exifPayload({sceneType}, 1, {}, 0x7FFFFFF0)}}), false, 0},
        {"IFD0 inside the header", jpegOf({{0xE1, exifPayload({sceneType}, 1, {}, 2)}}), false, 0},
        {"Exif IFD past the end", jpegOf({{0xE1, exifPayload({{0x8769, 4, 1, 0xFFFFFFF0}}, 1)}}), false, 0},
        {"Exif IFD is IFD0", jpegOf({{0xE1, exifPayload({{0x8769, 4, 1, 8}, sceneType}, 2)}}), true, 5},
        {"bad byte order mark", jpegOf({{0xE1, std::string("Exif\0\0IM", 8) + goodExif.substr(8)}}), false, 0},
        {"magic 43", jpegOf({{0xE1, std::string("Exif\0\0II\x2B\x00", 10) + goodExif.substr(10)}}), false, 0},
        {"segment length 1", std::string("\xFF\xD8\xFF\xE1\x00\x01", 6) + goodExif, false, 0},
        {"segment past the end", jpegOf({{0xE1, goodExif}}).substr(0, 20), false, 0},
        {"header cut", jpegOf({{0xE1, goodExif}}).substr(0, 12), false, 0},
        {"IFD cut", jpegOf({{0xE1, goodExif}}).substr(0, 30), false, 0},
        {"no SOI", goodExif, false, 0},
        {"empty", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same file.
        const std::string path = dir.file("hostile.jpg");
        testsupport::writeFile(path, c.bytes);
        const long long before = liveBytes.load();
        // The peak is reset to the live count, so the peak minus before measures only this case.
        peakBytes = before;
        EXIFHeader header;
        IFDEntryList ifd0, exifIFD;
        EXPECT_EQ(EXIFHeaderReadFromFile(&header, &ifd0, &exifIFD, path.c_str()), c.read);
        // A refused segment must leave no entries behind in ifd0.
        if (!c.read) {
            EXPECT_EQ(ifd0.numberOfEntries, 0);
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(readSceneTypeFromJPEG(path.c_str()), c.sceneType);
        // No case holds 36 readable gyro bytes. Even in "value past the end", tag 0x9286 (the
        // UserComment that carried them in the twin test) points outside the segment, so 0 is
        // expected, with a null output buffer.
        EXPECT_EQ(readGyroMatrixFromJPEG(nullptr, path.c_str()), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_LT(peakBytes.load() - before, 1 << 20) << "memory stays bounded by the segment";
        for (const IFDEntry& entry : ifd0.entries)
            EXPECT_LE(entry.data.size(), 0x10000u);
        EXPECT_EQ(testsupport::readFile(path), c.bytes) << "the file is only read";
    }

    // The real Exif behind an XMP segment or a stray FF E1 is the one read.
    testsupport::writeFile(dir.file("x.jpg"), jpegOf({{0xFE, fakeInComment}, {0xE1, xmp}, {0xE1, goodExif}}));
    IFDEntryList ifd0;
    // Null header and Exif IFD outputs are accepted when only IFD0 is wanted.
    ASSERT_TRUE(EXIFHeaderReadFromFile(nullptr, &ifd0, nullptr, dir.file("x.jpg").c_str()));
    ASSERT_EQ(ifd0.numberOfEntries, 2);
    EXPECT_EQ(ifd0.entries[0].tag, 0x010F);
    // The second entry is the scene type, with its inline value 5.
    EXPECT_EQ(ifd0.entries[1].value, 5u);

    // A missing file, a null path and a null segment must each give failure.
    EXPECT_FALSE(EXIFHeaderReadFromFile(nullptr, nullptr, nullptr, dir.file("missing.jpg").c_str()));
    EXPECT_FALSE(EXIFHeaderReadFromFile(nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(readIFDEntryList(nullptr, nullptr, 0, nullptr));
    ulvo::SetTraceSink(previousSink);
}
