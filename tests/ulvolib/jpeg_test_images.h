#pragma once
// Test images for the JPEG tests: a smooth synthetic pattern, FFmpeg as the
// independent encoder/decoder, PSNR, and a CMYK file written with libjpeg.

#include "support/command.h"
#include "support/jpegwriter.h"
#include "support/tempdir.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace jpegtest {

using Pixels = std::vector<std::uint8_t>;

// Smooth RGBA pattern (JPEG keeps it well) with a dark top-left corner, so
// flips and row order show.
inline Pixels pattern(int width, int height)
{
    Pixels p(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = &p[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
            const bool corner = x < width / 4 && y < height / 4;
            px[0] = corner ? 10 : static_cast<std::uint8_t>(40 + 200 * x / std::max(1, width - 1));
            px[1] = corner ? 10 : static_cast<std::uint8_t>(40 + 200 * y / std::max(1, height - 1));
            px[2] = static_cast<std::uint8_t>(128 + 100 * std::sin((x + y) * 0.05));
            px[3] = 255;
        }
    }
    return p;
}

// PSNR over R, G and B of two RGBA buffers of the same size.
inline double psnrRGB(const Pixels& a, const Pixels& b)
{
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3)
            continue;
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
        ++n;
    }
    if (sum == 0.0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

inline std::string q(const std::string& s) { return testsupport::shellQuote(s); }

// Encodes RGBA pixels with FFmpeg's JPEG encoder (pixFmt e.g. "yuvj444p").
inline bool ffmpegEncode(const Pixels& rgba, int width, int height, const std::string& jpegPath,
                         const std::string& pixFmt = "yuvj444p")
{
    const std::string raw = jpegPath + ".rgba";
    testsupport::writeFile(raw, std::string(rgba.begin(), rgba.end()));
    const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s " + std::to_string(width) + "x" +
                            std::to_string(height) + " -i " + q(raw) + " -frames:v 1 -q:v 1 -pix_fmt " + pixFmt +
                            " " + q(jpegPath);
    const bool ok = testsupport::runShell(cmd) == 0;
    std::remove(raw.c_str());
    return ok;
}

// Decodes a JPEG with FFmpeg to RGBA; empty on failure.
inline Pixels ffmpegDecode(const std::string& jpegPath)
{
    std::string out;
    if (testsupport::runShell("ffmpeg -v error -i " + q(jpegPath) + " -f rawvideo -pix_fmt rgba -", &out) != 0)
        return {};
    return Pixels(out.begin(), out.end());
}

// "width height pix_fmt" of the first video stream, as ffprobe sees it.
inline std::string ffprobeFormat(const std::string& path)
{
    std::string out;
    testsupport::runShell("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,pix_fmt "
                            "-of default=nw=1:nk=1 " + q(path),
                            &out);
    std::string joined;
    for (const char c : out)
        joined += c == '\n' ? ' ' : c;
    while (!joined.empty() && joined.back() == ' ')
        joined.pop_back();
    return joined;
}

// A CMYK or a progressive RGB JPEG written straight with libjpeg (FFmpeg
// can make neither).
inline bool writeLibjpegJPEG(const std::string& path, int width, int height, bool progressive)
{
    const std::string bytes = testsupport::libjpegJPEG(width, height, !progressive, progressive);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return !bytes.empty() && out.good();
}

inline bool writeCMYKJPEG(const std::string& path, int width, int height)
{
    return writeLibjpegJPEG(path, width, height, false);
}

} // namespace jpegtest
