// camgen: command-line face of the camera-file generator.

#include "camgen/camgen.h"

#include "ulvolib/pngutils.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Prints to stderr. Its 2 becomes the exit status for every malformed command line.
int usage()
{
    std::fprintf(stderr,
                 "usage:\n"
                 "  camgen lut <folder> [--grid WxH] [--frame WxH]\n"
                 "      the eight LUT planes of the lens model (default grid %dx%d, frame %dx%d)\n"
                 "  camgen scene <out.png> [--size WxH]\n"
                 "      the synthetic equirectangular test scene (default 1024x512)\n"
                 "  camgen frame <equirect.png> <out.png> [--size WxH] [--rotate X,Y,Z,DEGREES] [--yuv out.yuv]\n"
                 "      the side-by-side fisheye frame of a scene (default %dx%d), optionally from a\n"
                 "      camera turned about the axis (X,Y,Z); --yuv also writes planar YUV 4:2:0\n"
                 "  camgen block <lut folder> <out.bin>\n"
                 "      the embedded LUT block of a LUT folder\n",
                 camgen::kDefaultLUTWidth, camgen::kDefaultLUTHeight, camgen::kFrameWidth, camgen::kFrameHeight,
                 camgen::kFrameWidth, camgen::kFrameHeight);
    return 2;
}

bool parseSize(const char* text, int* width, int* height)
{
    char tail = 0;
    // The trailing %c catches extra text: "512x256" scans 2 items, while "512x256x" scans 3 and is
    // rejected. Both sides must be positive; each command checks limits later.
    return std::sscanf(text, "%dx%d%c", width, height, &tail) == 2 && *width > 0 && *height > 0;
}

// Options after the positional arguments: "--name value" pairs.
const char* option(int argc, char** argv, int first, const char* name)
{
    // Only names at even offsets from first are compared, so a value spelled like a name is never
    // taken for one. If a name repeats, the first value wins.
    for (int i = first; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return nullptr;
}

// The remaining arguments must come in pairs, and each pair's name must be in names.
bool knownOptions(int argc, char** argv, int first, std::initializer_list<const char*> names)
{
    if ((argc - first) % 2 != 0)
        return false;
    for (int i = first; i < argc; i += 2) {
        bool known = false;
        for (const char* name : names)
            known = known || std::strcmp(argv[i], name) == 0;
        if (!known)
            return false;
    }
    return true;
}

bool writeRGBA(const std::string& path, const camgen::RGBAImage& image)
{
    // The PNG writer takes rows bottom-up.
    const auto row = static_cast<std::size_t>(image.width) * 4;
    // Writes the rows into the buffer in reverse order.
    std::vector<std::uint8_t> flipped(image.pixels.size());
    for (int j = 0; j < image.height; ++j)
        std::memcpy(&flipped[static_cast<std::size_t>(image.height - 1 - j) * row],
                    &image.pixels[static_cast<std::size_t>(j) * row], row);
    const int result = writePNG(path.c_str(), flipped.data(), image.width, image.height, 8, 4);
    if (result != 0)
        std::fprintf(stderr, "camgen: cannot write %s (%d)\n", path.c_str(), result);
    return result == 0;
}

bool readRGBA(const std::string& path, camgen::RGBAImage* image)
{
    PNGImage png;
    const int result = decodePNG(path.c_str(), &png);
    if (result != 0) {
        std::fprintf(stderr, "camgen: cannot read %s (%d)\n", path.c_str(), result);
        return false;
    }
    // Only 8-bit RGB or RGBA is accepted; RGB gets alpha 255.
    const bool usable = png.bit_depth == 8 && (png.channels == 3 || png.channels == 4);
    if (usable) {
        image->width = png.width;
        image->height = png.height;
        const auto count = static_cast<std::size_t>(png.width) * static_cast<std::size_t>(png.height);
        image->pixels.resize(count * 4);
        for (std::size_t i = 0; i < count; ++i) {
            const auto channels = static_cast<std::size_t>(png.channels);
            for (std::size_t c = 0; c < 3; ++c)
                image->pixels[i * 4 + c] = png.data[i * channels + c];
            image->pixels[i * 4 + 3] = channels == 4 ? png.data[i * 4 + 3] : 255;
        }
    } else {
        std::fprintf(stderr, "camgen: %s is not an 8-bit RGB or RGBA image\n", path.c_str());
    }
    // The decoded buffer is released whether or not it was usable.
    std::free(png.data);
    return usable;
}

// Writes the Y, U and V planes back to back. It stops writing after the first short write but
// always closes the file.
bool writeYUV(const std::string& path, const camgen::YUV420Image& yuv)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    bool ok = true;
    for (const auto* plane : {&yuv.y, &yuv.u, &yuv.v})
        ok = ok && std::fwrite(plane->data(), 1, plane->size(), out) == plane->size();
    ok = std::fclose(out) == 0 && ok;
    return ok;
}

int commandLUT(int argc, char** argv)
{
    if (argc < 3 || !knownOptions(argc, argv, 3, {"--grid", "--frame"}))
        return usage();
    int gridWidth = camgen::kDefaultLUTWidth, gridHeight = camgen::kDefaultLUTHeight;
    int frameWidth = camgen::kFrameWidth, frameHeight = camgen::kFrameHeight;
    if (const char* grid = option(argc, argv, 3, "--grid"); grid && !parseSize(grid, &gridWidth, &gridHeight))
        return usage();
    if (const char* frame = option(argc, argv, 3, "--frame"); frame && !parseSize(frame, &frameWidth, &frameHeight))
        return usage();
    const camgen::LUTPlanes lut = camgen::makeLUT(gridWidth, gridHeight, frameWidth, frameHeight);
    if (lut.empty()) {
        std::fprintf(stderr, "camgen: no LUT for grid %dx%d and frame %dx%d\n", gridWidth, gridHeight, frameWidth,
                     frameHeight);
        return 1;
    }
    std::error_code error;
    // Its error is not checked here; the result of writeLUTFolder decides success.
    std::filesystem::create_directories(argv[2], error);
    const int result = camgen::writeLUTFolder(argv[2], lut);
    if (result != 0) {
        std::fprintf(stderr, "camgen: cannot write the LUT into %s (%d)\n", argv[2], result);
        return 1;
    }
    return 0;
}

int commandScene(int argc, char** argv)
{
    if (argc < 3 || !knownOptions(argc, argv, 3, {"--size"}))
        return usage();
    int width = 1024, height = 512;
    if (const char* size = option(argc, argv, 3, "--size"); size && !parseSize(size, &width, &height))
        return usage();
    // Sizes outside 2..kMaxSide give an empty scene and the usage text.
    const camgen::RGBAImage scene = camgen::makeTestScene(width, height);
    if (scene.empty())
        return usage();
    return writeRGBA(argv[2], scene) ? 0 : 1;
}

int commandFrame(int argc, char** argv)
{
    if (argc < 4 || !knownOptions(argc, argv, 4, {"--size", "--rotate", "--yuv"}))
        return usage();
    int width = camgen::kFrameWidth, height = camgen::kFrameHeight;
    if (const char* size = option(argc, argv, 4, "--size"); size && !parseSize(size, &width, &height))
        return usage();
    camgen::Mat3 rotation{};
    const char* rotate = option(argc, argv, 4, "--rotate");
    if (rotate) {
        double x = 0, y = 0, z = 0, degrees = 0;
        char tail = 0;
        // Exactly four numbers with nothing after them; a zero axis is rejected.
        if (std::sscanf(rotate, "%lf,%lf,%lf,%lf%c", &x, &y, &z, &degrees, &tail) != 4 || (x == 0 && y == 0 && z == 0))
            return usage();
        // The degrees are converted to radians.
        rotation = camgen::rotationAboutAxis({x, y, z}, degrees * std::numbers::pi / 180.0);
    }
    camgen::RGBAImage scene;
    if (!readRGBA(argv[2], &scene))
        return 1;
    const camgen::RGBAImage frame = camgen::renderFisheyeFrame(scene, width, height, rotate ? &rotation : nullptr);
    if (frame.empty()) {
        std::fprintf(stderr, "camgen: no frame of %dx%d (the width must be twice the height)\n", width, height);
        return 1;
    }
    if (!writeRGBA(argv[3], frame))
        return 1;
    // Runs only once the PNG has been written; the conversion fails for odd sides.
    if (const char* yuvPath = option(argc, argv, 4, "--yuv")) {
        const camgen::YUV420Image yuv = camgen::toYUV420(frame);
        if (yuv.empty() || !writeYUV(yuvPath, yuv)) {
            std::fprintf(stderr, "camgen: cannot write %s\n", yuvPath);
            return 1;
        }
    }
    // Without --rotate, the identity gives the level matrix, printed as -1 0 0 0 -1 0 0 0 1.
    const auto gyro = camgen::gyroMatrixForRotation(rotate ? rotation : camgen::rotationAboutAxis({0, 1, 0}, 0));
    std::printf("gyro matrix:");
    for (float value : gyro)
        std::printf(" %.7g", value);
    std::printf("\n");
    return 0;
}

int commandBlock(int argc, char** argv)
{
    // Takes exactly the folder and the output path, with no options.
    if (argc != 4)
        return usage();
    if (!camgen::writeLUTBlock(argv[2], argv[3])) {
        std::fprintf(stderr, "camgen: cannot pack %s into %s\n", argv[2], argv[3]);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    // An unknown command falls through to the usage text.
    if (command == "lut")
        return commandLUT(argc, argv);
    if (command == "scene")
        return commandScene(argc, argv);
    if (command == "frame")
        return commandFrame(argc, argv);
    if (command == "block")
        return commandBlock(argc, argv);
    return usage();
}
