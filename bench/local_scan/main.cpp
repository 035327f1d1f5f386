// Scans a folder of small generated camera files (photos and "AA" videos in
// a few sub-folders) with thumbnails, and prints files per second, best of
// a few rounds. Each round writes its thumbnails into a fresh folder.
//
//   bench_local_scan [files=2000] [rounds=3] [work folder=/tmp/ulvo-bench-scan]

#include "app/localmediascanner.h"
#include "camgen/camera_video.h"
#include "camgen/camgen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

CString Wide(const fs::path& path) { return CString(path.c_str()); }

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const fs::path work = argc > 3 ? fs::path(argv[3]) : fs::path("/tmp/ulvo-bench-scan");
    std::error_code ec;
    fs::remove_all(work, ec);
    const fs::path media = work / "media";
    fs::create_directories(media);

    // One photo (a camera-sized 2:1 JPEG) and one short video, copied: one
    // video in ten, spread over ten folders.
    const fs::path photo = work / "photo.jpg";
    const fs::path video = work / "video.mp4";
    if (!run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x960 -frames:v 1 -q:v 3 '" + photo.string() + "'")) {
        std::fprintf(stderr, "ffmpeg could not make the photo\n");
        return 1;
    }
    camgen::CameraVideoOptions options;
    options.width = 640;
    options.height = 320;
    options.frameCount = 30;
    options.repeatFirstFrame = true;
    options.audio = false;
    std::string error;
    if (!camgen::writeCameraVideo(video.string(), camgen::makeTestScene(128, 64), options, &error)) {
        std::fprintf(stderr, "the video could not be made: %s\n", error.c_str());
        return 1;
    }
    int videos = 0;
    for (int i = 0; i < files; ++i) {
        const fs::path folder = media / ("day" + std::to_string(i % 10));
        fs::create_directories(folder);
        const bool isVideo = i % 10 == 9;
        videos += isVideo;
        const std::string name = isVideo ? "VID_" + std::to_string(i) + "_AA.mp4" : "IMG_" + std::to_string(i) + ".jpg";
        fs::copy_file(isVideo ? video : photo, folder / name);
    }

    double best = 1e30;
    size_t found = 0;
    for (int round = 0; round < rounds; ++round) {
        const fs::path thumbnails = work / ("thumbs" + std::to_string(round));
        fs::create_directories(thumbnails);
        CLocalMediaScanner scanner(Wide(thumbnails));
        FileDateGroups groups;
        const auto start = std::chrono::steady_clock::now();
        scanner.ScanMediaFolder(Wide(media), &groups, TRUE);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        found = 0;
        for (const auto& [date, items] : groups)
            found += items.size();
        fs::remove_all(thumbnails, ec);
    }
    std::printf("scan with thumbnails: %d files (%d photos 1920x960, %d videos 640x320), %zu found\n", files,
                files - videos, videos, found);
    std::printf("best of %d: %.3f s, %.0f files/s\n", rounds, best, files / best);
    fs::remove_all(work, ec);
    return found == static_cast<size_t>(files) ? 0 : 1;
}
