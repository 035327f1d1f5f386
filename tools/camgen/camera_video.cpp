/*
 * Builds synthetic camera videos by piping rendered raw RGBA frames into an ffmpeg process started
 * with popen, which encodes them to path. Once ffmpeg exits successfully, uuid boxes are appended
 * to the encoded file: one holding the LUT block, one holding a gyro matrix per frame. Each box is
 * laid out as a big-endian size, the type "uuid", a 16-byte identifier and four zero bytes of
 * version and flags, followed by its body. Any failure returns false with the reason in error when
 * one is given.
 */
#include "camgen/camera_video.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace camgen {
namespace {

// The identifiers that tell the two box kinds apart.
constexpr std::uint8_t kLutUuid[16] = {0xb6, 0x1c, 0x33, 0x3c, 0x95, 0x81, 0x46, 0x18,
                                       0xb7, 0x93, 0x75, 0xa5, 0xe7, 0xa8, 0x75, 0x4c};
constexpr std::uint8_t kGyroUuid[16] = {0x32, 0x90, 0x6f, 0x94, 0x26, 0x10, 0x42, 0xaf,
                                        0x82, 0x7e, 0x0d, 0x24, 0x8b, 0xeb, 0x77, 0x84};

// Most significant byte first.
void putBe32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::vector<std::uint8_t> uuidBox(const std::uint8_t (&uuid)[16], const std::vector<std::uint8_t>& body)
{
    std::vector<std::uint8_t> box;
    // The size covers itself: 4 bytes of size, 4 of type, 16 of identifier, 4 of version and
    // flags, then the body, so an empty body gives 28.
    putBe32(box, static_cast<std::uint32_t>(8 + 16 + 4 + body.size()));
    box.insert(box.end(), {'u', 'u', 'i', 'd'});
    box.insert(box.end(), uuid, uuid + 16);
    putBe32(box, 0); // version and flags
    box.insert(box.end(), body.begin(), body.end());
    return box;
}

// Lets each failure be a single return that also records its reason.
bool fail(std::string* error, const std::string& reason)
{
    if (error)
        *error = reason;
    return false;
}

// Wraps the text in single quotes for the shell; each embedded quote closes the quoting, adds an
// escaped quote and reopens, so it's becomes 'it'\''s'.
std::string quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

std::vector<std::uint8_t> lutBox(const std::vector<std::uint8_t>& block)
{
    return uuidBox(kLutUuid, block);
}

// The body is the row size and row count, then each matrix padded with zeros to rowSize: two
// matrices at rowSize 64 give 8 + 128 body bytes and a 164-byte box.
std::vector<std::uint8_t> gyroBox(const std::vector<std::array<float, 9>>& matrices, int rowSize)
{
    std::vector<std::uint8_t> body;
    putBe32(body, static_cast<std::uint32_t>(rowSize));
    putBe32(body, static_cast<std::uint32_t>(matrices.size()));
    for (const auto& m : matrices) {
        std::vector<std::uint8_t> row(static_cast<size_t>(rowSize), 0);
        std::memcpy(row.data(), m.data(), sizeof(float) * 9); // little-endian host
        body.insert(body.end(), row.begin(), row.end());
    }
    return uuidBox(kGyroUuid, body);
}

bool writeCameraVideo(const std::string& path, const RGBAImage& scene, const CameraVideoOptions& options, std::string* error)
{
    // Frames must be exactly twice as wide as high, for example 3840x1920.
    if (options.width <= 0 || options.height <= 0 || options.width != 2 * options.height || options.frameCount <= 0)
        return fail(error, "bad frame size or count");
    // 0 means no gyro box; any other value must hold nine floats and stay a multiple of 4.
    if (options.gyroRowSize != 0 && (options.gyroRowSize < 36 || options.gyroRowSize % 4 != 0))
        return fail(error, "bad gyro row size");

    // ffmpeg reads raw RGBA frames of exactly this size from stdin at the given rate.
    std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s " + std::to_string(options.width) + "x" +
                          std::to_string(options.height) + " -r " + options.frameRate + " -i -";
    // A generated tone as a second input; -shortest ends the output with the video.
    if (options.audio)
        command += " -f lavfi -i sine=frequency=440:sample_rate=48000 -shortest -c:a aac";
    command += " -map 0:v" + std::string(options.audio ? " -map 1:a " : " ") + options.videoCodecArguments +
               " -pix_fmt yuv420p " + quote(path);
    // Closing through pclose on every early return keeps the ffmpeg process from being left
    // running.
    std::unique_ptr<FILE, int (*)(FILE*)> encoder(popen(command.c_str(), "w"), pclose);
    if (!encoder)
        return fail(error, "cannot start ffmpeg");

    RGBAImage frame;
    for (int n = 0; n < options.frameCount; ++n) {
        // With repeatFirstFrame only frame 0 is rendered and then sent again for every later
        // frame.
        if (n == 0 || !options.repeatFirstFrame) {
            const Mat3 rotation = options.cameraRotation ? options.cameraRotation(n) : Mat3{};
            frame = renderFisheyeFrame(scene, options.width, options.height, options.cameraRotation ? &rotation : nullptr);
            if (frame.empty())
                return fail(error, "cannot render a frame");
        }
        const RGBAImage* out = &frame;
        RGBAImage decorated;
        // Decorates a copy, so a repeated first frame is resent without the previous frame's
        // decoration.
        if (options.decorateFrame) {
            decorated = frame;
            options.decorateFrame(n, decorated);
            out = &decorated;
        }
        if (std::fwrite(out->pixels.data(), 1, out->pixels.size(), encoder.get()) != out->pixels.size())
            return fail(error, "ffmpeg stopped taking frames");
    }
    // Released first so the unique_ptr does not call pclose a second time; a non-zero status fails
    // with the command line.
    if (pclose(encoder.release()) != 0)
        return fail(error, "ffmpeg failed: " + command);

    std::vector<std::uint8_t> boxes;
    if (!options.lutBlock.empty()) {
        const auto box = lutBox(options.lutBlock);
        boxes.insert(boxes.end(), box.begin(), box.end());
    }
    if (options.gyroRowSize > 0) {
        std::vector<std::array<float, 9>> rows;
        for (int n = 0; n < options.frameCount; ++n) {
            // With no rotation callback every row holds the matrix of the identity rotation.
            const Mat3 rotation = options.cameraRotation ? options.cameraRotation(n)
                                                         : Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
            rows.push_back(gyroMatrixForRotation(rotation));
        }
        const auto box = gyroBox(rows, options.gyroRowSize);
        boxes.insert(boxes.end(), box.begin(), box.end());
    }
    // Appended after ffmpeg has finished, so the boxes follow the whole encoded file.
    if (!boxes.empty()) {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(boxes.data()), static_cast<std::streamsize>(boxes.size()));
        if (!out)
            return fail(error, "cannot append the camera boxes");
    }
    return true;
}

} // namespace camgen
