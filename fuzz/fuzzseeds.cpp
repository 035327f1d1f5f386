// fuzzseeds <out folder> <skin folder>: the seed corpus of every fuzz target,
// made by the camera-file generator, and the hostile files found so far
// (each also a test of its own) so that the fuzzing starts from them.
#include "camgen/camera_photo.h"
#include "camgen/camera_video.h"
#include "camgen/camgen.h"
#include "support/hostilefiles.h"
#include "support/jpegwriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Set by check on the first seed that cannot be made; main still makes the rest and then exits
// with 1.
bool failed = false;
// The identity rotation, used for every gyro matrix of the seeds.
const camgen::Mat3 kLevel = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// Reports a seed that could not be made and goes on, so one failure does not stop the others.
void check(bool ok, const std::string& what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzzseeds: cannot make %s\n", what.c_str());
        failed = true;
    }
}

// The whole file as bytes; a file that cannot be opened reads as empty.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file; a file that cannot be opened or written counts as a failure through check,
// named by its path.
void write(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check(out.good(), path.string());
}

std::string bytesOf(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Big-endian 32 bits, as MP4 boxes store their sizes and counts: be32(36) gives the bytes 00 00 00
// 24.
std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

} // namespace

int main(int argc, char** argv)
{
    // A wrong argument count exits with 2, apart from the 1 of a seed that failed.
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzzseeds <out folder> <skin folder>\n");
        return 2;
    }
    const fs::path out = argv[1];
    // One folder per fuzz target; a seed belongs to the target whose folder it is written to.
    for (const char* target : {"cameramp4reader", "lutextract", "cameraphoto", "png", "jpeg", "thumbnail", "skin"})
        fs::create_directories(out / target);
    // Intermediate files such as the LUT folder, removed before exit.
    const fs::path work = out / "work";
    fs::create_directories(work);

    // A LUT of 8 x 4 points: planes of a few hundred bytes.
    const fs::path lutFolder = work / "lut";
    fs::create_directories(lutFolder);
    // writeLUTFolder reports success as 0; readLUTBlock then reads the folder just written back as
    // one block, which the photo and video seeds below embed.
    check(camgen::writeLUTFolder(lutFolder.string(), camgen::makeLUT(8, 4)) == 0, "the LUT folder");
    std::vector<std::uint8_t> block;
    check(camgen::readLUTBlock(lutFolder.string(), &block), "the LUT block");
    // Eight planes, each the PNG with an oversized zTXt chunk, packed into a block the same way as
    // the real one.
    std::array<std::vector<std::uint8_t>, 8> oversized;
    const std::string chunkPNG = testsupport::pngWithOversizedChunk("zTXt");
    oversized.fill(std::vector<std::uint8_t>(chunkPNG.begin(), chunkPNG.end()));
    const std::vector<std::uint8_t> oversizedBlock = camgen::packLUTBlock(oversized);

    write(out / "lutextract" / "block.bin", bytesOf(block));
    write(out / "lutextract" / "oversized-chunk-planes.bin", bytesOf(oversizedBlock));

    // Two single planes of the LUT, taken from the folder as PNG seeds.
    write(out / "png" / "l_x_int.png", readAll(lutFolder / "l_x_int.png"));
    write(out / "png" / "r_y_min.png", readAll(lutFolder / "r_y_min.png"));
    write(out / "png" / "oversized-ztxt.png", chunkPNG);
    write(out / "png" / "oversized-itxt.png", testsupport::pngWithOversizedChunk("iTXt"));
    // A header declaring 16384 x 16384 pixels, followed by only 64 bytes of image data.
    write(out / "png" / "huge-header.png",
          testsupport::pngHeader(16384, 16384, 16, 0) + testsupport::pngChunk("IDAT", std::string(64, 'x')));

    // Frames of 64 x 32: photos and videos of a few kilobytes.
    const camgen::RGBAImage scene = camgen::makeTestScene(128, 64);
    // The 128 x 64 test scene rendered into a 64 x 32 fisheye frame, shared by every photo seed.
    const camgen::RGBAImage frame = camgen::renderFisheyeFrame(scene, 64, 32);
    camgen::CameraPhotoMarkers markers;
    markers.fileSource = 1;
    markers.userComment = camgen::gyroUserComment(camgen::gyroMatrixForRotation(kLevel), 36);
    // The two camera photos have the same markers: one carries the real LUT block, the other the
    // block of oversized-chunk planes.
    check(camgen::writeCameraPhoto((out / "cameraphoto" / "with-block.jpg").string(), frame, markers, block, 80),
          "a camera photo");
    check(camgen::writeCameraPhoto((out / "cameraphoto" / "oversized-chunk-planes.jpg").string(), frame, markers,
                                   oversizedBlock, 80),
          "a camera photo");
    // A finished panorama with its matrix: the levelling pass alone.
    camgen::CameraPhotoMarkers panorama;
    // No scene type, unlike the camera photos, and an empty LUT block.
    panorama.sceneType = std::nullopt;
    panorama.userComment = camgen::gyroUserComment(camgen::gyroMatrixForRotation(kLevel), 64);
    check(camgen::writeCameraPhoto((out / "cameraphoto" / "panorama.jpg").string(), frame, panorama, {}, 80),
          "a panorama");
    camgen::CameraPhotoMarkers plain;
    plain.userComment = camgen::gyroUserComment(camgen::gyroMatrixForRotation(kLevel), 64);
    check(camgen::writeCameraPhoto((out / "jpeg" / "photo.jpg").string(), frame, plain, {}, 80), "a photo");
    // The generator writes baseline JPEGs only.
    const std::string progressive = testsupport::libjpegJPEG(24, 16, false, true);
    check(!progressive.empty(), "a progressive JPEG");
    write(out / "jpeg" / "progressive.jpg", progressive);
    write(out / "jpeg" / "huge-progressive.jpg", testsupport::hugeProgressiveJPEG());

    camgen::CameraVideoOptions video;
    video.width = 64;
    video.height = 32;
    video.frameCount = 2;
    video.audio = false;
    // A copy of the real block; the narrow video clears its own copy.
    video.lutBlock = block;
    // 40 matches the row size given to gyroBox for boxes.bin.
    video.gyroRowSize = 40;
    video.videoCodecArguments = "-c:v libx264 -preset ultrafast -crf 30";
    std::string error;
    check(camgen::writeCameraVideo((out / "cameramp4reader" / "camera.mp4").string(), scene, video, &error),
          "a camera video: " + error);
    // The LUT box and a gyro box of one level matrix, back to back, without the rest of an MP4.
    write(out / "cameramp4reader" / "boxes.bin",
          bytesOf(camgen::lutBox(block)) +
              bytesOf(camgen::gyroBox({camgen::gyroMatrixForRotation(kLevel)}, 40)));
    // 36 bytes: a gyro box whose table size overflows a signed 64-bit product.
    write(out / "cameramp4reader" / "gyro-overflow.bin",
          be32(36) + "uuid" + "\x32\x90\x6f\x94\x26\x10\x42\xaf\x82\x7e\x0d\x24\x8b\xeb\x77\x84" + be32(0) +
              be32(0xFFFFFFFC) + be32(0xFFFFFFFF));

    // What a folder scan finds: photos, other pictures, videos.
    for (const fs::path& seed : {out / "jpeg" / "photo.jpg", out / "jpeg" / "progressive.jpg",
                                 out / "png" / "l_x_int.png", out / "cameramp4reader" / "camera.mp4"})
        write(out / "thumbnail" / seed.filename(), readAll(seed));
    // A video narrower than a thumbnail, 8 past a multiple of 16: swscale
    // converts it unscaled, in whole SIMD blocks.
    camgen::CameraVideoOptions narrow = video;
    // 40 x 20 from the same scene: 40 is 2 x 16 + 8.
    narrow.width = 40;
    narrow.height = 20;
    // This video has no LUT box.
    narrow.lutBlock.clear();
    const fs::path narrowVideo = out / "thumbnail" / "narrow-40.mp4";
    check(camgen::writeCameraVideo(narrowVideo.string(), scene, narrow, &error), "a narrow video: " + error);
    // The same whose key frame table claims 144 M entries.
    std::string hugeTable = readAll(narrowVideo);
    // The first "stss" in the file, taken as the type of the sync sample box; the check fails when
    // there is none or the box is cut short.
    const size_t stss = hugeTable.find("stss");
    check(stss != std::string::npos && stss + 12 <= hugeTable.size(), "a key frame table");
    if (stss != std::string::npos && stss + 12 <= hugeTable.size()) {
        // After the type come the version and flags (4 bytes), then the entry count, which is set
        // to 144 000 000 while the entries stay as they were.
        hugeTable.replace(stss + 8, 4, be32(144'000'000));
        write(out / "thumbnail" / "huge-stss.mp4", hugeTable);
    }
    // Pictures declaring far more pixels than they hold.
    write(out / "thumbnail" / "declared-16000.png", testsupport::pngDeclaring(16000, 16000, 8, 6));
    // The same size at 16 bits per sample.
    write(out / "thumbnail" / "declared-16000-16bit.png", testsupport::pngDeclaring(16000, 16000, 16, 6));
    write(out / "thumbnail" / "huge-progressive.jpg", testsupport::hugeProgressiveJPEG());
    // A progressive JPEG declaring 16384 x 8192 pixels.
    write(out / "thumbnail" / "declared-16384x8192.jpg", testsupport::progressiveJPEGDeclaring(16384, 8192));

    // Every .xml file of the skin folder given as the second argument becomes a seed; a folder
    // that cannot be read throws and ends the program.
    for (const auto& entry : fs::directory_iterator(argv[2]))
        if (entry.path().extension() == ".xml")
            write(out / "skin" / entry.path().filename(), readAll(entry.path()));
    // Insets, paddings, sizes and item sizes at the limits of a 32-bit int, 2147483647 and
    // -2147483648, inside vertical, horizontal and tile layouts.
    write(out / "skin" / "huge-paddings.xml",
          "<VerticalLayout inset=\"2147483647,0,0,2147483647\" childpadding=\"2147483647\">"
          "<Control padding=\"2147483647,2147483647,2147483647,2147483647\" height=\"2147483647\"/>"
          "<Control height=\"2147483647\"/><HorizontalLayout childpadding=\"2147483647\"><Control width=\"-2147483648\"/>"
          "<Control/></HorizontalLayout><TileLayout itemsize=\"2147483647,2147483647\" childpadding=\"2147483647\">"
          "<Control/><Control/></TileLayout></VerticalLayout>");
    // A List holding a list container element next to a HorizontalLayout.
    write(out / "skin" / "refused-list-child.xml",
          "<List><ListContainerElement><Label text=\"row\"/></ListContainerElement>"
          "<HorizontalLayout><Control/><Button/></HorizontalLayout></List>");

    // The work folder goes even when a seed failed.
    fs::remove_all(work);
    return failed ? 1 : 0;
}
