/*
 * Tests decodePNG and writePNG by checking them against FFmpeg, which serves as a separate
 * decoder. Fixtures are made by FFmpeg from random raw pixels, or by libpng directly for the forms
 * FFmpeg cannot write. The decoded bytes are then compared with FFmpeg's raw output. Other tests
 * damage a valid file, forge headers with recomputed CRCs, check refusals against allocation
 * limits and their trace messages, and round-trip writePNG, whose buffer runs bottom-up. Each test
 * works inside its own TempDir and needs an ffmpeg executable reachable through std::system.
 */
#include "ulvolib/pngutils.h"

#include "platform/win32/trace.h"
#include "support/hostilefiles.h"
#include "support/memory.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// A fixed seed makes the pixels the same on every run, so a failing case can be reproduced; each
// draw contributes its low 8 bits.
std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(rng() & 0xFF);
    return out;
}

// -nostdin stops FFmpeg from waiting on the terminal, and -y lets it overwrite outputs when file
// names are reused; success means an exit status of zero.
bool ffmpeg(const std::string& args)
{
    return std::system(("ffmpeg -nostdin -y -hide_banner -loglevel error " + args).c_str()) == 0;
}

// The independent decoder: FFmpeg's pixels of a PNG file in pixFmt.
std::string ffmpegPixels(const fs::path& png, const std::string& pixFmt)
{
    // The raw file is named after both the PNG and the format, so two oracle formats for one PNG
    // do not overwrite each other.
    const fs::path raw = png.string() + "." + pixFmt + ".raw";
    if (!ffmpeg("-i '" + png.string() + "' -f rawvideo -pix_fmt " + pixFmt + " '" + raw.string() + "'"))
        return "ffmpeg failed";
    return readFile(raw);
}

// Rawvideo has no header, so the format and size must be given on the command line. outFmt, when
// set, forces the PNG's pixel format; the pal8 case uses it so that FFmpeg quantises RGB input.
bool ffmpegEncode(const std::string& raw, const std::string& pixFmt, int w, int h, const fs::path& png,
                  const std::string& outFmt = "")
{
    const fs::path src = png.string() + ".src";
    writeFile(src, raw);
    return ffmpeg("-f rawvideo -pix_fmt " + pixFmt + " -s " + std::to_string(w) + "x" + std::to_string(h)
                  + " -i '" + src.string() + "' -frames:v 1 " + (outFmt.empty() ? "" : "-pix_fmt " + outFmt + " ")
                  + "'" + png.string() + "'");
}

// Writes the forms FFmpeg cannot: grey below 8 bits, palette with a
// transparency chunk, interlaced files. rows holds packed rows as PNG does.
struct PngSpec {
    int width = 0;
    int height = 0;
    int colorType = PNG_COLOR_TYPE_GRAY;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
};

// rows must hold exactly height rows of equal length, because the row length is found by division.
bool writeWithLibpng(const fs::path& path, const PngSpec& layout, const std::string& rows)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // For example, 2-bit grey at width 37 gives 230 bytes over 23 rows, which is 10 bytes per row.
    const size_t rowBytes = rows.size() / static_cast<size_t>(layout.height);
    std::vector<png_bytep> pointers;
    for (int y = 0; y < layout.height; ++y)
        pointers.push_back(reinterpret_cast<png_bytep>(const_cast<char*>(rows.data())) + y * rowBytes);
    // The flag is changed between setjmp and a possible longjmp, and a non-volatile local could
    // hold an indeterminate value after the jump.
    volatile bool ok = false;
    // A libpng error longjmps back here with a nonzero value, which skips setting ok; the cleanup
    // below runs on both paths.
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colorType,
                     layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (!layout.palette.empty())
            png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
        if (!layout.alphas.empty())
            png_set_tRNS(png, info, layout.alphas.data(), static_cast<int>(layout.alphas.size()), nullptr);
        png_write_info(png, info);
        png_write_image(png, pointers.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return ok;
}

std::string imageBytes(const PNGImage& image)
{
    // The buffer is taken as tightly packed with whole-byte samples; for example, 37x23 RGB at 16
    // bits is 37*23*3*2 = 5106 bytes.
    const size_t n = static_cast<size_t>(image.width) * image.height * image.channels * (image.bit_depth / 8);
    return std::string(reinterpret_cast<const char*>(image.data), n);
}

// Rows in reverse order (writePNG takes its buffer bottom-up).
std::string flipRows(const std::string& bytes, int height)
{
    const size_t row = bytes.size() / static_cast<size_t>(height);
    std::string out;
    for (int y = height - 1; y >= 0; --y)
        out.append(bytes, static_cast<size_t>(y) * row, row);
    return out;
}

// Computes the reflected CRC-32 that PNG chunks carry. 0u - (c & 1u) is all ones when the low bit
// is set, so the polynomial is XORed in only then.
uint32_t crc32(const unsigned char* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// PNG integers are big-endian, so the most significant byte goes to s[at].
void putBig32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// channels and bitDepth are what decodePNG must report after expanding the file's form.
struct DecodeCase {
    const char* name;
    std::string fixtureFmt; // FFmpeg pixel format the fixture is made in; empty: libpng
    PngSpec layout;           // for libpng fixtures
    std::string oracleFmt;  // FFmpeg pixel format to compare with
    int channels;
    int bitDepth;
};

constexpr int W = 37; // odd sizes: rows of packed samples end mid-byte
// At a width of 37, 2-bit samples make 74 bits, so each row takes 10 bytes with 6 padding bits.
constexpr int H = 23;

// Builds a libpng fixture description at the shared W x H size.
PngSpec layout(int colorType, int bitDepth, bool interlaced = false, std::vector<png_color> palette = {},
             std::vector<png_byte> alphas = {})
{
    PngSpec s;
    s.width = W;
    s.height = H;
    s.colorType = colorType;
    s.bitDepth = bitDepth;
    s.interlaced = interlaced;
    s.palette = std::move(palette);
    s.alphas = std::move(alphas);
    return s;
}

} // namespace

// Each test gets a fresh temporary directory for its fixtures.
class PngDecode : public testing::Test {
protected:
    testsupport::TempDir dir{"png"};
};

TEST_F(PngDecode, MatchesFfmpegForEveryForm)
{
    // Sixteen entries, so that every 4-bit index names a real colour.
    const std::vector<png_color> palette = [] {
        std::vector<png_color> p(16);
        for (int i = 0; i < 16; ++i)
            p[i] = {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 9), static_cast<png_byte>(i * i)};
        return p;
    }();
    // Only indices 0 to 4 get these alphas; every other index stays opaque, which is why the
    // oracle format is rgba.
    const std::vector<png_byte> alphas = {0, 40, 128, 255, 7};
    // Grey below 8 bits comes out as one 8-bit channel, and palettes come out as RGB, or RGBA when
    // tRNS is present; 16-bit forms keep 16 bits.
    const DecodeCase cases[] = {
        {"grey1", "monob", {}, "gray", 1, 8},
        {"grey2", "", layout(PNG_COLOR_TYPE_GRAY, 2), "gray", 1, 8},
        {"grey4", "", layout(PNG_COLOR_TYPE_GRAY, 4), "gray", 1, 8},
        {"grey8", "gray", {}, "gray", 1, 8},
        {"grey16", "gray16be", {}, "gray16be", 1, 16},
        {"pal8", "pal8", {}, "rgb24", 3, 8},
        {"pal4-trns", "", layout(PNG_COLOR_TYPE_PALETTE, 4, false, palette, alphas), "rgba", 4, 8},
        {"rgb8", "rgb24", {}, "rgb24", 3, 8},
        {"rgba8", "rgba", {}, "rgba", 4, 8},
        {"rgb16", "rgb48be", {}, "rgb48be", 3, 16},
        {"rgba16", "rgba64be", {}, "rgba64be", 4, 16},
        {"rgb8-interlaced", "", layout(PNG_COLOR_TYPE_RGB, 8, true), "rgb24", 3, 8},
    };
    // The seed advances for each case, so fixtures differ from one another yet repeat from run to
    // run.
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path png = dir.path() / (std::string(c.name) + ".png");
        if (!c.fixtureFmt.empty()) {
            // Random pixels of the fixture's own form; pal8 is quantised from RGB.
            const bool fromRgb = c.fixtureFmt == "pal8";
            const std::string srcFmt = fromRgb ? "rgb24" : c.fixtureFmt;
            const size_t bits = fromRgb ? 24 : static_cast<size_t>(c.channels) * c.bitDepth;
            // Row size is rounded up to whole bytes; for example, rgb24 gives (37*24+7)/8 = 111.
            const size_t rowBytes = (W * bits + 7) / 8;
            ASSERT_TRUE(ffmpegEncode(randomBytes(rowBytes * H, seed++), srcFmt, W, H, png, fromRgb ? "pal8" : ""));
        } else {
            // The libpng cases here are RGB, grey or palette, so every non-RGB case has one sample
            // per pixel.
            const int samples = c.layout.colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
            const size_t rowBytes = (static_cast<size_t>(W) * samples * c.layout.bitDepth + 7) / 8;
            // 4-bit palette indices always fall within the 16 entries.
            ASSERT_TRUE(writeWithLibpng(png, c.layout, randomBytes(rowBytes * H, seed++)));
        }

        PNGImage image;
        ASSERT_EQ(decodePNG(png.c_str(), &image), 0);
        EXPECT_EQ(image.width, W);
        EXPECT_EQ(image.height, H);
        EXPECT_EQ(image.channels, c.channels);
        EXPECT_EQ(image.bit_depth, c.bitDepth);
        // withAlpha is expected to be 1 exactly when there are four channels.
        EXPECT_EQ(image.withAlpha, c.channels == 4 ? 1 : 0);
        EXPECT_TRUE(imageBytes(image) == ffmpegPixels(png, c.oracleFmt)) << "pixels differ from FFmpeg's";
        // The decoded buffer is released with free.
        std::free(image.data);
    }
}

// Each sample is the bytes 01 02, which is 258 read big-endian; the decoder must hand them back in
// file order, not swapped. The 3x2 image holds 6 samples, or 12 bytes.
TEST_F(PngDecode, SixteenBitSamplesKeepTheFilesByteOrder)
{
    std::string samples;
    for (int i = 0; i < 6; ++i)
        samples += std::string("\x01\x02", 2);
    const fs::path png = dir.path() / "g16.png";
    ASSERT_TRUE(ffmpegEncode(samples, "gray16be", 3, 2, png));
    PNGImage image;
    ASSERT_EQ(decodePNG(png.c_str(), &image), 0);
    EXPECT_EQ(imageBytes(image), samples);
    std::free(image.data);
}

// Bad content must return 1 and a missing file -1, leaving the result struct as it was; a width of
// -7 acts as a marker.
TEST_F(PngDecode, FailuresLeaveTheResultUntouched)
{
    // A valid file to damage.
    const fs::path good = dir.path() / "good.png";
    // rgb48be takes 6 bytes per pixel.
    ASSERT_TRUE(ffmpegEncode(randomBytes(W * H * 6, 7), "rgb48be", W, H, good));
    const std::string bytes = readFile(good);
    ASSERT_GT(bytes.size(), 100u);
    const size_t idat = bytes.find("IDAT");
    ASSERT_NE(idat, std::string::npos);

    std::vector<std::pair<std::string, std::string>> damaged;
    // The cut offsets fall inside the 8-byte signature, right after it, inside IHDR, just past
    // IHDR (8 + 25 = 33), inside IDAT, and near and at the end.
    for (size_t cut : {size_t{3}, size_t{8}, size_t{20}, size_t{33}, idat + 10, bytes.size() / 2, bytes.size() - 12,
                       bytes.size() - 1})
        damaged.emplace_back("cut at " + std::to_string(cut), bytes.substr(0, cut));
    {
        std::string s = bytes;
        // Only the data changes and the stored CRC does not, so the check must catch the mismatch.
        s[idat + 40] = static_cast<char>(s[idat + 40] ^ 0x55); // data no longer matches its CRC
        damaged.emplace_back("IDAT byte flipped", s);
    }
    // Headers with valid CRCs but impossible or oversized images.
    auto withHeader = [&](uint32_t w, uint32_t h, unsigned char depth, unsigned char colorType) {
        std::string s = bytes;
        putBig32(s, 16, w);
        putBig32(s, 20, h);
        s[24] = static_cast<char>(depth);
        s[25] = static_cast<char>(colorType);
        putBig32(s, 29, crc32(reinterpret_cast<const unsigned char*>(s.data()) + 12, 17));
        return s;
    };
    damaged.emplace_back("zero width", withHeader(0, H, 16, 2));
    // This header claims 40000*40000*4*2 bytes, about 12.8 GB.
    damaged.emplace_back("40000x40000 RGBA16", withHeader(40000, 40000, 16, 6));
    damaged.emplace_back("bad depth", withHeader(W, H, 7, 2));
    damaged.emplace_back("not a PNG", std::string("GIF89a and more bytes"));
    damaged.emplace_back("empty", std::string());
    {
        const fs::path ya = dir.path() / "ya.png";
        // Grey with alpha is listed among the damaged files, so decodePNG must refuse it with 1.
        ASSERT_TRUE(ffmpegEncode(randomBytes(W * H * 2, 9), "ya8", W, H, ya));
        damaged.emplace_back("grey with alpha", readFile(ya));
    }

    for (const auto& [name, content] : damaged) {
        SCOPED_TRACE(name);
        const fs::path path = dir.path() / "damaged.png";
        writeFile(path, content);
        PNGImage image;
        image.width = -7;
        ulvo::ScopedTraceCapture capture;
        EXPECT_EQ(decodePNG(path.c_str(), &image), 1);
        EXPECT_EQ(image.width, -7);
        // No buffer may be handed out on failure.
        EXPECT_EQ(image.data, nullptr);
    }

    PNGImage image;
    image.width = -7;
    ulvo::ScopedTraceCapture capture;
    // -1 tells an open failure apart from the content errors above.
    EXPECT_EQ(decodePNG((dir.path() / "missing.png").c_str(), &image), -1);
    EXPECT_EQ(image.width, -7);
    EXPECT_TRUE(capture.contains("decodePNG : File open failed @ "));
}

// What a file declares is refused before anything is allocated for it:
// chunks that claim nearly 2 GiB, headers that claim more pixels than the
// file could hold or than the caller takes.
TEST_F(PngDecode, DeclaredSizesAreRefusedBeforeAllocation)
{
    // Peak resident memory is compared before and after; a chunk size that was actually allocated
    // would push growth past 256 MiB.
    const long peakBefore = testsupport::peakResidentMiB();
    for (const char* type : {"zTXt", "iTXt", "tEXt", "iCCP", "sPLT", "abCd"}) {
        SCOPED_TRACE(type);
        const fs::path path = dir.path() / "chunk.png";
        writeFile(path, testsupport::pngWithOversizedChunk(type));
        PNGImage image;
        ulvo::ScopedTraceCapture capture;
        EXPECT_EQ(decodePNG(path.c_str(), &image), 1);
        EXPECT_EQ(image.data, nullptr);
    }
    EXPECT_LT(testsupport::peakResidentMiB() - peakBefore, 256) << "a declared chunk was allocated";

    // A header and a little image data: the file could never hold the image.
    const std::string junk = randomBytes(4096, 3);
    struct Case {
        const char* name;
        std::string file;
        PNGLimits limits;
        const char* refusal;
    };
    PNGLimits lutLimits;
    lutLimits.max_width = 8192;
    lutLimits.max_height = 8192;
    // The byte limit is 67,108,864, while 8192 x 8192 grey16 needs 134,217,728 bytes.
    lutLimits.max_bytes = size_t{8192} * 4096 * 2;
    // This IDAT is far larger than the 4 KB used elsewhere, for the case expected to fail on the
    // caller's byte limit, as its refusal text shows.
    const std::string bigIDAT = testsupport::pngChunk("IDAT", randomBytes(200000, 4));
    const Case cases[] = {
        {"16384 x 16384 grey16 in 4 KB", testsupport::pngHeader(16384, 16384, 16, 0) + testsupport::pngChunk("IDAT", junk),
         {}, "cannot be held by"},
        {"8193 wide past the caller's side", testsupport::pngHeader(8193, 2, 16, 0) + testsupport::pngChunk("IDAT", junk),
         lutLimits, "Image width exceeds user limit"},
        {"8192 x 8192 grey16 past the caller's bytes", testsupport::pngHeader(8192, 8192, 16, 0) + bigIDAT, lutLimits,
         "image too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / "header.png";
        writeFile(path, c.file);
        PNGImage image;
        ulvo::ScopedTraceCapture capture;
        // Each refusal must also leave its reason in the trace, printed on failure.
        EXPECT_EQ(decodePNG(path.c_str(), &image, c.limits), 1);
        EXPECT_EQ(image.data, nullptr);
        EXPECT_TRUE(capture.contains(c.refusal)) << capture.text();
    }

    // Text chunks of a sane size are skipped and the image reads as before.
    const fs::path good = dir.path() / "good.png";
    ASSERT_TRUE(ffmpegEncode(randomBytes(W * H * 2, 5), "gray16be", W, H, good));
    const std::string plain = readFile(good);
    // The chunks are spliced in right after IHDR at offset 33. The zTXt data is not valid deflate,
    // yet decoding must still succeed.
    const std::string texted = plain.substr(0, 33) + testsupport::pngChunk("tEXt", std::string("Comment\0hello", 13)) +
                               testsupport::pngChunk("zTXt", std::string("Comment\0\0", 9) + "not deflate") +
                               plain.substr(33);
    writeFile(good, texted);
    PNGImage image;
    ASSERT_EQ(decodePNG(good.c_str(), &image), 0);
    EXPECT_EQ(image.width, W);
    EXPECT_EQ(image.height, H);
    std::free(image.data);
}

TEST_F(PngDecode, WritePngRoundTrips)
{
    struct Case {
        const char* name;
        int width, height, bitDepth, channels;
        const char* ffmpegFmt;
    };
    const Case cases[] = {
        {"rgba8 2x2", 2, 2, 8, 4, "rgba"},
        {"rgba8 default depth", 5, 3, 0, 4, "rgba"},
        {"rgba16", W, H, 16, 4, "rgba64be"},
        {"grey16 LUT plane", W, H, 16, 1, "gray16be"},
        {"grey8", W, H, 8, 1, "gray"},
    };
    unsigned seed = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A bitDepth of 0 is expected to mean 8 bits.
        const int depth = c.bitDepth > 0 ? c.bitDepth : 8;
        const std::string pixels = randomBytes(static_cast<size_t>(c.width) * c.height * c.channels * depth / 8, seed++);
        const fs::path png = dir.path() / "written.png";
        ASSERT_EQ(writePNG(png.c_str(), pixels.data(), c.width, c.height, c.bitDepth, c.channels), 0);

        // The buffer's last row is the image's first.
        EXPECT_TRUE(ffmpegPixels(png, c.ffmpegFmt) == flipRows(pixels, c.height));
        PNGImage image;
        ASSERT_EQ(decodePNG(png.c_str(), &image), 0);
        EXPECT_EQ(image.bit_depth, depth);
        EXPECT_EQ(image.channels, c.channels);
        // decodePNG returns rows top-down, so it must match the flipped input just as FFmpeg does.
        EXPECT_TRUE(imageBytes(image) == flipRows(pixels, c.height));
        std::free(image.data);
    }
}

TEST_F(PngDecode, WritePngReportsFailures)
{
    // 512*512*4 bytes covers the largest in-range call below.
    const std::string pixels = randomBytes(512 * 512 * 4, 3);
    const fs::path ok = dir.path() / "x.png";
    ulvo::ScopedTraceCapture capture;

    // -6 covers every invalid argument: null path, null pixels, non-positive size, unsupported
    // depth or channel count, and a size too large to compute.
    EXPECT_EQ(writePNG(nullptr, pixels.data(), 2, 2, 8), -6);
    EXPECT_EQ(writePNG(ok.c_str(), nullptr, 2, 2, 8), -6);
    EXPECT_EQ(writePNG(ok.c_str(), pixels.data(), 0, 2, 8), -6);
    EXPECT_EQ(writePNG(ok.c_str(), pixels.data(), 2, -1, 8), -6);
    EXPECT_EQ(writePNG(ok.c_str(), pixels.data(), 2, 2, 4), -6);
    EXPECT_EQ(writePNG(ok.c_str(), pixels.data(), 2, 2, 8, 3), -6);
    EXPECT_EQ(writePNG(ok.c_str(), pixels.data(), 0x7FFFFFFF, 0x7FFFFFFF, 16), -6);
    // None of the refused calls may create the file.
    EXPECT_FALSE(fs::exists(ok));

    // -3 is returned when the output file cannot be opened.
    EXPECT_EQ(writePNG((dir.path() / "no-such-folder" / "x.png").c_str(), pixels.data(), 2, 2, 8), -3);

    // The device fills up mid-image: libpng's error comes back as a result,
    // and the device itself is left alone.
    if (fs::exists("/dev/full")) {
        // Writes to /dev/full fail for lack of space, so libpng's failure must come back as -5.
        EXPECT_EQ(writePNG("/dev/full", pixels.data(), 512, 512, 8), -5);
        // writePNG must not remove or replace the device node after the failed write.
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
        EXPECT_TRUE(capture.contains("libpng error"));
    }
}
