#pragma once
// Thumbnail pictures of photos and videos, and the 24-bit BMP files the
// file pages show them from.

#include "platform/mfc/cstring.h"

#include <cstdint>
#include <optional>
#include <vector>

// Longest side of a thumbnail, in pixels.
inline constexpr int kThumbnailMaxSide = 300;

// Pictures and videos other than JPEG are decoded whole by FFmpeg, up to 8
// bytes a pixel (16-bit RGBA): 5.7K video and 16 MP pictures stay within.
// Larger ones are refused, and so is anything that needs decoding to find
// its streams beyond it.
inline constexpr std::int64_t kThumbnailMaxDecodedPixels = std::int64_t{4096} * 4096;

struct AVFormatContext;

// avformat_find_stream_info on an opened file, its decoders held to
// kThumbnailMaxDecodedPixels. False when the streams cannot be found.
[[nodiscard]] bool FindStreamInfoWithinThumbnailBudget(AVFormatContext* format);

// 24-bit pixels, blue, green, red, rows top first without padding.
struct ThumbnailBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;
};

// A small picture of the file: a JPEG photo decoded at 1/2, 1/4 or 1/8 of
// its size, other pictures and videos (their first frame) through FFmpeg;
// then brought within kThumbnailMaxSide on its long side, never enlarged.
// nullopt when the file cannot be decoded completely (a truncated JPEG, a
// broken MP4) or holds more pixels than a thumbnail is made from (JPEG
// beyond 8192 x 8192, others beyond 4096 x 4096).
std::optional<ThumbnailBitmap> GetShellThumbnail(const CString& path);

// Writes the bitmap as a 24-bit BMP file, bottom row first, rows padded to
// four bytes. False when the bitmap is empty or any write fails; a partly
// written file is deleted.
[[nodiscard]] bool SaveBitmapToFile(const ThumbnailBitmap& bitmap, const CString& path);
