// JPEG codec without GL: header reading, row and buffer decoding, strip
// writing. FFmpeg encodes and decodes the reference files.

#include "ulvolib/jpegutils.h"

#include "jpeg_test_images.h"
#include "platform/win32/trace.h"
#include "support/memory.h"
#include "support/permissions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

using namespace jpegtest;
using testsupport::TempDir;

namespace {

// Collects what decodeJPEGWithLineCallback hands out.
struct RowRecorder {
    // Rows are appended in the order the callback delivers them, so a full decode can be compared
    // byte for byte with the output of decodeJPEGToBuffer.
    Pixels pixels;
    int rows = 0;
    int lastCalls = 0;
    // Starts at -2, a value neither outcome uses: the final call passes the row count after a full
    // decode and -1 after a failure, as the tests below expect.
    int lastIndex = -2;
    // Stays true only while each row index equals the number of rows already received, that is 0,
    // 1, 2 and so on, with no gap or repeat.
    bool inOrder = true;

    // Has the signature decodeJPEGWithLineCallback takes; userData carries the RowRecorder passed
    // alongside it.
    static void onRow(const jpeg_decompress_struct* cinfo, const unsigned char* row, int rowIndex,
                      void* userData, bool isLast)
    {
        auto* self = static_cast<RowRecorder*>(userData);
        // The final call has no row data, so it only records how often it came and with which
        // index.
        if (isLast) {
            self->lastCalls++;
            self->lastIndex = rowIndex;
            EXPECT_EQ(row, nullptr);
            return;
        }
        self->inOrder = self->inOrder && rowIndex == self->rows;
        // A row holds output_width times output_components bytes; with GL_RGBA asked for and a
        // 97-pixel-wide image that is 97 * 4 = 388 bytes.
        const size_t bytes = static_cast<size_t>(cinfo->output_width) * static_cast<size_t>(cinfo->output_components);
        self->pixels.insert(self->pixels.end(), row, row + bytes);
        self->rows++;
    }
};

} // namespace

// Each row pairs a GL format and type with the bytes per pixel and the libjpeg colour space the
// helpers must report. A byte count of 0 is what bytesPerPixelOfGLFormat must return for pairs it
// gives no layout. The colour space is looked up from the format alone, so GL_RGBA with GL_FLOAT
// still maps to JCS_EXT_RGBA.
TEST(JPEGFormats, TablesFollowTheGLFormat)
{
    struct Case {
        GLenum format, type;
        int bytes;
        J_COLOR_SPACE space;
    } cases[] = {
        {GL_ALPHA, GL_UNSIGNED_BYTE, 1, JCS_GRAYSCALE},
        {GL_LUMINANCE, GL_UNSIGNED_BYTE, 1, JCS_GRAYSCALE},
        {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 2, JCS_GRAYSCALE},
        {GL_RGB, GL_UNSIGNED_BYTE, 3, JCS_RGB},
        {GL_RGBA, GL_UNSIGNED_BYTE, 4, JCS_EXT_RGBA},
        {GL_BGRA, GL_UNSIGNED_BYTE, 0, JCS_UNKNOWN},
        {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, JCS_RGB},
        {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 2, JCS_EXT_RGBA},
        {GL_LUMINANCE_ALPHA, 0x85BA, 2, JCS_GRAYSCALE},
        {GL_RGBA, GL_FLOAT, 0, JCS_EXT_RGBA},
        {GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, 0, JCS_GRAYSCALE},
    };
    for (const Case& c : cases) {
        // Hex output in the failure message names the enum values that disagreed.
        EXPECT_EQ(bytesPerPixelOfGLFormat(c.format, c.type), c.bytes) << std::hex << c.format << " " << c.type;
        EXPECT_EQ(jpegColorSpaceOfGLFormat(c.format), c.space) << std::hex << c.format;
    }
}

TEST(JPEGDecode, RGBFileDecodesToItsPixels)
{
    TempDir dir("jpeg");
    // 97 and 61 are not multiples of the 8- or 16-pixel JPEG block sizes, so the decode must
    // handle partial blocks at the right and bottom edges.
    const int w = 97, h = 61;
    const Pixels source = pattern(w, h);
    const std::string path = dir.file("rgb.jpg");
    ASSERT_TRUE(ffmpegEncode(source, w, h, path));
    // FFmpeg's decode of the same file is the second reference, and it must have as many bytes as
    // the source pattern.
    const Pixels reference = ffmpegDecode(path);
    ASSERT_EQ(reference.size(), source.size());

    // Only the header is read, yet width, height and component count are already available.
    const jpeg_decompress_struct info = JPEGUtils::readImageInfoFromJPEG(path.c_str());
    EXPECT_EQ(info.image_width, 97u);
    EXPECT_EQ(info.image_height, 61u);
    EXPECT_EQ(info.num_components, 3);
    EXPECT_EQ(info.mem, nullptr) << "no pointer into the released library object";

    // A buffer too small is replaced (ASan sees a leak if the old one stays).
    void* buffer = std::malloc(16);
    unsigned size = 16;
    // ok starts false so that only the call itself can make it true.
    bool ok = false;
    const jpeg_decompress_struct record = decodeJPEGToBuffer(&buffer, &size, GL_RGBA, GL_UNSIGNED_BYTE, path.c_str(), &ok);
    ASSERT_TRUE(ok);
    // 97 * 61 * 4 = 23668 bytes: size comes back as the RGBA byte count of the buffer that
    // replaced the 16-byte one.
    ASSERT_EQ(size, static_cast<unsigned>(w * h * 4));
    EXPECT_EQ(record.output_width, 97u);
    EXPECT_EQ(record.output_height, 61u);
    const Pixels decoded(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
    // The buffer now belongs to the caller, who releases it with free() like the malloc'd
    // original.
    std::free(buffer);
    // The looser bound is against the pattern, which the lossy encode changed; the tighter bound
    // is against another decoder reading the same file.
    EXPECT_GT(psnrRGB(decoded, source), 38.0);
    EXPECT_GT(psnrRGB(decoded, reference), 45.0) << "libjpeg and FFmpeg agree on the file";
    // The file has three components, so the fourth byte of each pixel is filled in as opaque 255.
    for (size_t i = 3; i < decoded.size(); i += 4)
        ASSERT_EQ(decoded[i], 255);

    // The row callback sees the same rows in order, then one last call.
    RowRecorder rec;
    ok = false;
    // Scale 0/0 decodes at full size, as the last scaled-decode case below also shows.
    decodeJPEGWithLineCallback(RowRecorder::onRow, &rec, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, path.c_str(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(rec.inOrder);
    EXPECT_EQ(rec.rows, h);
    EXPECT_EQ(rec.lastCalls, 1);
    // On success the final call carries the row count, here 61.
    EXPECT_EQ(rec.lastIndex, h);
    // Rows from the callback, joined together, must equal the buffer decode byte for byte, so both
    // paths convert colours the same way.
    EXPECT_EQ(rec.pixels, decoded);

    // Three components into the caller's buffer: the same RGB values.
    Pixels rgb(static_cast<size_t>(w * h * 3));
    // decodeJPEGIntoBuffer writes into memory the caller sized itself: w * h * 3 bytes for GL_RGB.
    decodeJPEGIntoBuffer(rgb.data(), GL_RGB, GL_UNSIGNED_BYTE, path.c_str(), &ok);
    ASSERT_TRUE(ok);
    // Pixel i has its RGB at i * 3 in this buffer and at i * 4 in the RGBA one.
    for (size_t i = 0; i < static_cast<size_t>(w * h); ++i)
        for (size_t c = 0; c < 3; ++c)
            ASSERT_EQ(rgb[i * 3 + c], decoded[i * 4 + c]);
}

TEST(JPEGDecode, GreyFileDecodesToEqualChannels)
{
    TempDir dir("jpeg");
    const int w = 40, h = 30;
    Pixels grey(static_cast<size_t>(w * h));
    for (int i = 0; i < w * h; ++i)
        grey[static_cast<size_t>(i)] = static_cast<std::uint8_t>(30 + (i % w) * 5);
    const std::string path = dir.file("grey.jpg");
    // Quality 100 keeps the round trip within the 2 levels checked at the end.
    ASSERT_TRUE(writeImageToJPEG(path.c_str(), GL_LUMINANCE, GL_UNSIGNED_BYTE, 100, grey.data(), w, h));
    // ffprobe must see a single-channel gray file, so GL_LUMINANCE is written as a one-component
    // JPEG.
    EXPECT_EQ(ffprobeFormat(path), "40 30 gray");

    // A null buffer with size 0 lets the decoder allocate from nothing.
    void* buffer = nullptr;
    unsigned size = 0;
    bool ok = false;
    decodeJPEGToBuffer(&buffer, &size, GL_RGBA, GL_UNSIGNED_BYTE, path.c_str(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(size, static_cast<unsigned>(w * h * 4));
    const auto* px = static_cast<const std::uint8_t*>(buffer);
    int maxError = 0;
    for (int i = 0; i < w * h; ++i) {
        // A grey source expands to equal red, green and blue with opaque alpha.
        ASSERT_EQ(px[i * 4], px[i * 4 + 1]);
        ASSERT_EQ(px[i * 4], px[i * 4 + 2]);
        ASSERT_EQ(px[i * 4 + 3], 255);
        // Keeps the largest absolute difference between the decoded grey and the source grey.
        maxError = std::max(maxError, std::abs(px[i * 4] - grey[static_cast<size_t>(i)]));
    }
    std::free(buffer);
    EXPECT_LE(maxError, 2);
}

TEST(JPEGDecode, BrokenSourcesFailCleanlyAndAreReported)
{
    TempDir dir("jpeg");
    const int w = 64, h = 48;
    const std::string good = dir.file("good.jpg");
    ASSERT_TRUE(ffmpegEncode(pattern(w, h), w, h, good));
    const std::string bytes = testsupport::readFile(good);
    // Half of the file has to reach past the frame header, because the half case expects its width
    // to be readable.
    ASSERT_GT(bytes.size(), 600u);

    struct Case {
        const char* name;
        std::string content; // empty name below: file not created
        bool create;
        // True where the cut leaves the frame header intact, so readImageInfoFromJPEG reports
        // width 64; otherwise it must report 0.
        bool headerReadable;
        const char* traced;
    };
    std::string garbage(3000, '\0');
    // Bytes come from a fixed arithmetic pattern, so the input is the same on every run.
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919u) >> 3);
    // Dropping the last two bytes removes the end-of-image marker, which libjpeg reports as a
    // premature end, just as it does for the half file.
    const Case cases[] = {
        {"missing", "", false, false, ""},
        {"empty", "", true, false, ""},
        {"garbage", garbage, true, false, "Not a JPEG file"},
        {"header-only", bytes.substr(0, 20), true, false, ""},
        {"half", bytes.substr(0, bytes.size() / 2), true, true, "Premature end of JPEG file"},
        {"no-end-marker", bytes.substr(0, bytes.size() - 2), true, true, "Premature end of JPEG file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".jpg");
        if (c.create)
            testsupport::writeFile(path, c.content);
        // Captures trace output for this case only, so each case checks its own messages.
        ulvo::ScopedTraceCapture trace;

        const jpeg_decompress_struct info = JPEGUtils::readImageInfoFromJPEG(path.c_str());
        // Width stands for the whole header here: w when it parsed, 0 when it did not.
        EXPECT_EQ(info.image_width, c.headerReadable ? static_cast<unsigned>(w) : 0u);

        RowRecorder rec;
        // ok starts true, so a decode that returned without setting it false would be caught.
        bool ok = true;
        decodeJPEGWithLineCallback(RowRecorder::onRow, &rec, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, path.c_str(), &ok);
        EXPECT_FALSE(ok);
        // A failed decode still makes exactly one final call, with index -1 in place of the row
        // count.
        EXPECT_EQ(rec.lastCalls, 1);
        EXPECT_EQ(rec.lastIndex, -1);

        void* buffer = nullptr;
        unsigned size = 0;
        ok = true;
        decodeJPEGToBuffer(&buffer, &size, GL_RGBA, GL_UNSIGNED_BYTE, path.c_str(), &ok);
        EXPECT_FALSE(ok);
        // free(nullptr) does nothing, so this line holds whether or not the failed call left a
        // buffer.
        std::free(buffer);
        EXPECT_TRUE(trace.contains(c.traced)) << trace.text();
    }

    // CMYK: libjpeg cannot give RGBA; the failure is reported, not a black image.
    const std::string cmyk = dir.file("cmyk.jpg");
    // A 32 x 16 CMYK file: its header is read fine and reports JCS_CMYK, and only the conversion
    // to RGBA is refused.
    ASSERT_TRUE(writeCMYKJPEG(cmyk, 32, 16));
    EXPECT_EQ(JPEGUtils::readImageInfoFromJPEG(cmyk.c_str()).jpeg_color_space, JCS_CMYK);
    ulvo::ScopedTraceCapture trace;
    RowRecorder rec;
    bool ok = true;
    decodeJPEGWithLineCallback(RowRecorder::onRow, &rec, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, cmyk.c_str(), &ok);
    EXPECT_FALSE(ok);
    // No rows reach the callback, because the conversion is refused before the first row.
    EXPECT_EQ(rec.rows, 0);
    EXPECT_EQ(rec.lastIndex, -1);
    EXPECT_TRUE(trace.contains("Unsupported color conversion request")) << trace.text();
}

// A header may declare up to 65500 x 65500 pixels; a progressive one makes
// libjpeg hold the coefficients of them all. Beyond what a photo holds the
// decode is refused from the header, before libjpeg allocates anything.
TEST(JPEGDecode, ImagesBeyondThePixelBudgetAreRefusedFromTheirHeader)
{
    TempDir dir("jpeg");
    const std::string small = dir.file("progressive.jpg");
    // A 16 x 16 progressive file made with libjpeg; its frame header starts with the SOF2 marker
    // FF C2, which is searched for below.
    ASSERT_TRUE(writeLibjpegJPEG(small, 16, 16, true));
    bool ok = false;
    void* buffer = nullptr;
    unsigned size = 0;
    decodeJPEGToBuffer(&buffer, &size, GL_RGBA, GL_UNSIGNED_BYTE, small.c_str(), &ok);
    EXPECT_TRUE(ok) << "a progressive file within the budget decodes";
    std::free(buffer);

    std::string bytes = testsupport::readFile(small);
    const size_t sof = bytes.find("\xFF\xC2");
    ASSERT_NE(sof, std::string::npos);
    // After the marker a frame header has a two-byte length and a one-byte precision, so the
    // big-endian 16-bit height starts 5 bytes in and the width 7 bytes in.
    for (size_t at : {sof + 5, sof + 7}) { // height, then width
        // The bytes 0xFF 0xDC make 0xFFDC = 65500, which the header read below reports as the
        // width.
        bytes[at] = static_cast<char>(0xFF);
        bytes[at + 1] = static_cast<char>(0xDC);
    }
    const std::string huge = dir.file("huge.jpg");
    testsupport::writeFile(huge, bytes);
    // The header alone still parses at the huge size; only decoding is refused.
    EXPECT_EQ(JPEGUtils::readImageInfoFromJPEG(huge.c_str()).image_width, 65500u);

    // 65500 * 65500 is about 4.29 billion pixels; the bound at the end shows that nothing near
    // that size was allocated.
    const long peakBefore = testsupport::peakResidentMiB();
    ulvo::ScopedTraceCapture trace;
    RowRecorder rec;
    ok = true;
    // Even at a 1/8 scale, which would give 8188 x 8188 output, the decode is refused.
    decodeJPEGWithLineCallback(RowRecorder::onRow, &rec, GL_RGBA, GL_UNSIGNED_BYTE, 1, 8, huge.c_str(), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(rec.rows, 0);
    EXPECT_EQ(rec.lastIndex, -1);
    buffer = nullptr;
    ok = true;
    decodeJPEGToBuffer(&buffer, &size, GL_RGBA, GL_UNSIGNED_BYTE, huge.c_str(), &ok);
    EXPECT_FALSE(ok);
    // On refusal the buffer pointer stays null, so the caller has nothing to free.
    EXPECT_EQ(buffer, nullptr);
    EXPECT_TRUE(trace.contains("65500 x 65500 pixels are more than a photo holds")) << trace.text();
    EXPECT_LT(testsupport::peakResidentMiB() - peakBefore, 256);
}

TEST(JPEGDecode, ReadOnlySourceIsRead)
{
    TempDir dir("jpeg");
    const std::string path = dir.file("readonly.jpg");
    ASSERT_TRUE(ffmpegEncode(pattern(32, 24), 32, 24, path));
    // 0444 removes write permission for everyone.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    {
        testsupport::ScopedPermissionChecks checks;
        // Opening for update must fail, so the decode that succeeds below shows that reading needs
        // no write access.
        std::FILE* update = std::fopen(path.c_str(), "rb+");
        EXPECT_EQ(update, nullptr) << "the file must really be read-only for this test";
        if (update != nullptr)
            std::fclose(update);

        EXPECT_EQ(JPEGUtils::readImageInfoFromJPEG(path.c_str()).image_width, 32u);
        RowRecorder rec;
        bool ok = false;
        decodeJPEGWithLineCallback(RowRecorder::onRow, &rec, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, path.c_str(), &ok);
        EXPECT_TRUE(ok);
        // All 24 rows arrive from the read-only file.
        EXPECT_EQ(rec.rows, 24);
    }
    ::chmod(path.c_str(), 0644);
}

TEST(JPEGDecode, TinyImagesDecodeEveryRow)
{
    TempDir dir("jpeg");
    // Every height lies below one 16-row block of the 4:2:0 files this writer produces (see the
    // strip test), down to a single row.
    for (const int h : {1, 2, 3, 4, 5, 7}) {
        SCOPED_TRACE(h);
        // One grey level a row, 30 apart: a lost or misplaced row shows.
        const int w = 9;
        Pixels source(static_cast<size_t>(w * h * 4));
        // Row r gets grey 20 + 30 * r, found as i / (w * 4), so 7 rows stay within 20..200; every
        // fourth byte is alpha 255.
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(20 + 30 * (static_cast<int>(i) / (w * 4)));
        const std::string path = dir.file("tiny" + std::to_string(h) + ".jpg");
        ASSERT_TRUE(writeImageToJPEG(path.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, source.data(), w, h));
        RowRecorder rec;
        bool ok = false;
        decodeJPEGWithLineCallback(RowRecorder::onRow, &rec, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, path.c_str(), &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(rec.rows, h);
        // Index h in the final call shows that the last, partly filled block was emitted in full.
        EXPECT_EQ(rec.lastIndex, h);
        ASSERT_EQ(rec.pixels.size(), source.size());
        for (size_t i = 0; i < source.size(); ++i)
            ASSERT_NEAR(rec.pixels[i], source[i], 4) << "byte " << i;
    }
}

TEST(JPEGDecode, ScaledDecodeUsesTheLibraryRatio)
{
    TempDir dir("jpeg");
    const std::string path = dir.file("big.jpg");
    // A 7680 x 3840 frame from FFmpeg's testsrc2 source, wider than a 4096 texture.
    ASSERT_EQ(testsupport::runShell("ffmpeg -v error -y -f lavfi -i testsrc2=s=7680x3840 -frames:v 1 " + q(path)), 0);

    // 4096/8192 reduces to 1/2 and gives 3840 x 1920; 1/16 is held at 1/8 and gives the same 960 x
    // 480 as 1/8; 0/0 keeps the full size.
    struct Case {
        int num, denom;
        unsigned width, height;
    } cases[] = {
        {4096, 8192, 3840, 1920}, // the texture-limit ratio of a 4096 context
        {1, 8, 960, 480},
        {1, 16, 960, 480}, // libjpeg stops at 1/8
        {0, 0, 7680, 3840},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.num << "/" << c.denom);
        RowRecorder rec;
        bool ok = false;
        const jpeg_decompress_struct r =
            decodeJPEGWithLineCallback(RowRecorder::onRow, &rec, GL_RGBA, GL_UNSIGNED_BYTE, c.num, c.denom, path.c_str(), &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(r.output_width, c.width);
        EXPECT_EQ(r.output_height, c.height);
        // One callback per output row, so the row count equals the scaled height.
        EXPECT_EQ(rec.rows, static_cast<int>(c.height));
    }
}

TEST(JPEGDecode, TextureScaleFollowsTheLimitAndStopsAtOneEighth)
{
    // By the table, when the longer side exceeds the limit, num is the limit and denom is the
    // smallest power of two not below that side (7680 to 8192, 20000 to 32768, 65500 to 65536).
    // Both are 0 when nothing exceeds it. The result is false when even 1/8 leaves a side above
    // the limit, and for a zero side.
    struct Case {
        int width, height, limit;
        bool fits;
        int num, denom;
    } cases[] = {
        {7680, 3840, 4096, true, 4096, 8192},
        {4096, 4096, 4096, true, 0, 0},
        {3840, 7680, 4096, true, 4096, 8192},
        {20000, 16, 16384, true, 16384, 32768},
        {65500, 100, 4096, false, 4096, 65536}, // 1/16 wanted, 1/8 gives 8188
        {32768, 10, 4096, true, 4096, 32768},   // exactly 1/8
        {0, 10, 4096, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " limit " << c.limit);
        // Starting from -1 shows that both outputs are written in every case, failures included.
        int num = -1, denom = -1;
        EXPECT_EQ(chooseJPEGTextureScale(c.width, c.height, c.limit, &num, &denom), c.fits);
        EXPECT_EQ(num, c.num);
        EXPECT_EQ(denom, c.denom);
    }
}

TEST(JPEGWrite, StripsDecodeBackToTheSource)
{
    TempDir dir("jpeg");
    const int w = 203, h = 157;
    const Pixels source = pattern(w, h);
    // One RGBA row: 203 * 4 = 812 bytes.
    const size_t stride = static_cast<size_t>(w) * 4;

    const std::string whole = dir.file("whole.jpg");
    // One whole-image write gives the reference bytes that every strip write must reproduce
    // exactly.
    ASSERT_TRUE(writeImageToJPEG(whole.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, source.data(), w, h));
    // RGBA input is written as 4:2:0 YCbCr at these dimensions.
    EXPECT_EQ(ffprobeFormat(whole), "203 157 yuvj420p");
    const std::string wholeBytes = testsupport::readFile(whole);
    EXPECT_GT(psnrRGB(ffmpegDecode(whole), source), 38.0);

    // Single rows; 7, which leaves a last strip of 3 (157 = 22 * 7 + 3); 50, which leaves 7; and
    // the whole image in one strip.
    for (const int strip : {1, 7, 50, 157}) {
        for (const bool bottomUp : {false, true}) {
            SCOPED_TRACE(testing::Message() << "strip " << strip << (bottomUp ? " bottom-up" : ""));
            // Every combination reuses this path and rewrites it.
            const std::string path = dir.file("strips.jpg");
            JPEGWritingContext* ctx = openJPEGForWriting(path.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, w, h);
            ASSERT_NE(ctx, nullptr);
            bool more = true;
            for (int y = 0; y < h && more; y += strip) {
                // The last strip is shorter: 157 rows in strips of 50 end with 7.
                const int rows = std::min(strip, h - y);
                Pixels block(source.begin() + static_cast<std::ptrdiff_t>(y * stride),
                             source.begin() + static_cast<std::ptrdiff_t>((y + rows) * stride));
                if (bottomUp) { // as read back from GL: last row first
                    Pixels flipped(block.size());
                    // Row r goes to row rows - 1 - r, so within each strip the rows lie last to
                    // first, and bottomUp tells the writer to undo that strip by strip.
                    for (int r = 0; r < rows; ++r)
                        std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(r * stride), stride,
                                    flipped.begin() + static_cast<std::ptrdiff_t>((rows - 1 - r) * stride));
                    block.swap(flipped);
                }
                const JPEGStrideResult result = appendImageStrideToJPEG(ctx, block.data(), rows, bottomUp);
                // kWantsMore until the last row has been given, then kWritten once the file is
                // complete.
                more = result == JPEGStrideResult::kWantsMore;
                EXPECT_EQ(result, y + rows < h ? JPEGStrideResult::kWantsMore : JPEGStrideResult::kWritten);
            }
            EXPECT_FALSE(more);
            EXPECT_EQ(testsupport::readFile(path), wholeBytes) << "strips give the same file as one write";
        }
    }
}

TEST(JPEGWrite, RowsBeyondTheImageAreNotWritten)
{
    TempDir dir("jpeg");
    const int w = 16, h = 10;
    // The pattern is 6 rows taller than the image, so the second call offers more rows than
    // remain.
    const Pixels extra = pattern(w, h + 6);
    const std::string path = dir.file("extra.jpg");
    JPEGWritingContext* ctx = openJPEGForWriting(path.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, w, h);
    ASSERT_NE(ctx, nullptr);
    // 4 of the 10 rows are given, so 6 remain.
    EXPECT_EQ(appendImageStrideToJPEG(ctx, extra.data(), 4, false), JPEGStrideResult::kWantsMore);
    // Starts at row 4 (4 rows * 16 pixels * 4 bytes) and offers 12 rows; only the first 6 are
    // used, and that finishes the file.
    EXPECT_EQ(appendImageStrideToJPEG(ctx, extra.data() + 4 * w * 4, h + 2, false), JPEGStrideResult::kWritten);
    EXPECT_EQ(ffprobeFormat(path), "16 10 yuvj420p");
    // Only the first 10 rows of the pattern are expected; the extra rows must not show up in the
    // file.
    const Pixels wanted(extra.begin(), extra.begin() + w * h * 4);
    EXPECT_GT(psnrRGB(ffmpegDecode(path), wanted), 35.0);
}

TEST(JPEGWrite, FailuresAreReportedAndLeaveNoFile)
{
    TempDir dir("jpeg");
    const Pixels px = pattern(8, 8);
    // The folder does not exist, so the output cannot be opened.
    EXPECT_EQ(openJPEGForWriting(dir.file("no/such/folder.jpg").c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, 8, 8), nullptr);
    // GL_BGRA has a byte count of 0 and JCS_UNKNOWN in the format table above, and no writer is
    // opened for it.
    EXPECT_EQ(openJPEGForWriting(dir.file("bgra.jpg").c_str(), GL_BGRA, GL_UNSIGNED_BYTE, 100, 8, 8), nullptr);
    EXPECT_EQ(openJPEGForWriting(dir.file("empty.jpg").c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, 0, 8), nullptr);
    EXPECT_EQ(openJPEGForWriting(nullptr, GL_RGBA, GL_UNSIGNED_BYTE, 100, 8, 8), nullptr);
    // libjpeg refuses it (a library error, not an exit()).
    EXPECT_EQ(openJPEGForWriting(dir.file("huge.jpg").c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, 70000, 8), nullptr);
    // GL_LUMINANCE_ALPHA is refused here, although the table gives it two bytes and a grayscale
    // space.
    EXPECT_EQ(openJPEGForWriting(dir.file("la.jpg").c_str(), GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 100, 8, 8), nullptr);
    // No refused open leaves a file behind, the one libjpeg rejected included; the missing-folder
    // case needs no check, since no file can exist there.
    for (const char* name : {"bgra.jpg", "empty.jpg", "huge.jpg", "la.jpg"})
        EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;

    // A null context gives kFailed.
    EXPECT_EQ(appendImageStrideToJPEG(nullptr, px.data(), 8, false), JPEGStrideResult::kFailed);
    EXPECT_FALSE(writeImageToJPEG(dir.file("null.jpg").c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, nullptr, 8, 8));

    // A device that takes no data: the write error comes back as a failure.
    if (std::filesystem::exists("/dev/full")) {
        // On Linux /dev/full accepts the open but fails every write for lack of space; a 512 x 512
        // image makes enough output to reach the device.
        const Pixels big = pattern(512, 512);
        ulvo::ScopedTraceCapture trace;
        EXPECT_FALSE(writeImageToJPEG("/dev/full", GL_RGBA, GL_UNSIGNED_BYTE, 100, big.data(), 512, 512));
        // Whatever cleanup follows a failed write must leave the device node in place.
        EXPECT_TRUE(std::filesystem::exists("/dev/full"));
        // libjpeg's own write-error message comes through the trace.
        EXPECT_TRUE(trace.contains("Output file write error")) << trace.text();
    }
}
