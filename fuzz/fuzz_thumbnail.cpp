// Thumbnails as the folder scans make them: any file, a JPEG photo through
// libjpeg, anything else through FFmpeg, then the bitmap file the file
// pages show.
#include "app/thumbnail.h"
#include "ffmpeg/ffmpeglog.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    routeFFmpegLogToTrace();
    limitFFmpegAllocations();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<ThumbnailBitmap> thumbnail = GetShellThumbnail(CString(fuzz::inputPath(data, size)));
    if (!thumbnail)
        return 0;
    if (thumbnail->width < 1 || thumbnail->height < 1 || thumbnail->width > kThumbnailMaxSide ||
        thumbnail->height > kThumbnailMaxSide ||
        thumbnail->bgr.size() != static_cast<std::size_t>(thumbnail->width) * thumbnail->height * 3)
        fuzz::fail("thumbnail size");
    const std::string bitmap = fuzz::scratchFolder() + "/thumbnail.bmp";
    if (!SaveBitmapToFile(*thumbnail, CString(bitmap.c_str())))
        fuzz::fail("the thumbnail cannot be saved");
    std::remove(bitmap.c_str());
    return 0;
}
