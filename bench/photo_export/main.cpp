// Exports a 6912 x 3456 camera photo (appended LUT block, gyro matrix) and
// compares, in one run and on the same file, with ffmpeg stitching it:
//   ffmpeg -i in.jpg -vf v360=dfisheye:e:ih_fov=190:iv_fov=190 -q:v 1 out.jpg
// Prints the wall time and peak memory of each, best of a few rounds.
//
//   bench_photo_export [rounds=3] [work folder=/tmp/ulvo-bench-photo]
//
// Each contender runs as a child process so that its peak memory is its own.

#include "camgen/camera_photo.h"
#include "camgen/camgen.h"
#include "ulvolib/platforms/ulvoglrenderer_linux.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <numbers>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 6912;
constexpr int kHeight = 3456;

struct Result {
    double seconds = 1e30;
    long peakKiB = 0;
    bool ok = true;
};

void runChild(const std::vector<std::string>& argv, Result* best)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Keep the table readable: the children's traces go nowhere.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    const bool waited = pid > 0 && wait4(pid, &status, 0, &usage) == pid;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best->ok = best->ok && waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    best->seconds = std::min(best->seconds, seconds);
    best->peakKiB = std::max(best->peakKiB, static_cast<long>(usage.ru_maxrss));
}

bool makePhoto(const std::string& path, const std::string& lutFolder)
{
    std::vector<std::uint8_t> block;
    if (!camgen::readLUTBlock(lutFolder, &block)) {
        std::fprintf(stderr, "cannot read the LUT folder %s\n", lutFolder.c_str());
        return false;
    }
    // A camera held a little askew.
    const camgen::Mat3 tilt = camgen::multiply(camgen::rotationAboutAxis({0, 1, 0}, 0.3),
                                               camgen::rotationAboutAxis({1, 0, 0}, 0.1));
    const camgen::RGBAImage frame =
        camgen::renderFisheyeFrame(camgen::makeTestScene(4096, 2048), kWidth, kHeight, &tilt);
    camgen::CameraPhotoMarkers markers;
    markers.sceneType = 1;
    markers.fileSource = 1;
    markers.userComment = camgen::gyroUserComment(camgen::gyroMatrixForRotation(tilt), 36);
    return camgen::writeCameraPhoto(path, frame, markers, block, 95);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc == 5 && (mode == "--export" || mode == "--export-levelled")) {
        // The LUT scratch folders go under HOME: keep them in the work folder.
        setenv("HOME", argv[4], 1);
        return exportJPEGFromUlvoJPEG(argv[3], argv[2], mode == "--export-levelled", 0, nullptr) ? 0 : 1;
    }

    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 3);
    const std::filesystem::path work = argc > 2 ? argv[2] : "/tmp/ulvo-bench-photo";
    std::filesystem::create_directories(work);
    const std::string in = (work / "camera.jpg").string();
    if (!std::filesystem::exists(in)) {
        std::printf("making a %d x %d camera photo...\n", kWidth, kHeight);
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
        const std::string lut = (exe.parent_path().parent_path() / "bin" / "lut").string();
        if (!makePhoto(in, lut))
            return 1;
    }
    const std::string home = work.string();

    Result v360, stitched, levelled;
    for (int round = 0; round < rounds; ++round) {
        runChild({"ffmpeg", "-v", "error", "-y", "-i", in, "-vf", "v360=dfisheye:e:ih_fov=190:iv_fov=190", "-q:v", "1",
                  (work / "ffmpeg.jpg").string()},
                 &v360);
        runChild({"/proc/self/exe", "--export", in, (work / "export.jpg").string(), home}, &stitched);
        runChild({"/proc/self/exe", "--export-levelled", in, (work / "export_levelled.jpg").string(), home}, &levelled);
    }

    auto report = [](const char* name, const Result& r) {
        std::printf("%-40s %6.2f s  peak %7.1f MiB  %s\n", name, r.seconds, r.peakKiB / 1024.0, r.ok ? "ok" : "FAILED");
    };
    std::printf("%d x %d camera photo, best of %d rounds (peak: the largest)\n", kWidth, kHeight, rounds);
    report("ffmpeg v360 (-q:v 1)", v360);
    report("export, stitched (one pass)", stitched);
    report("export, stitched and levelled (two)", levelled);
    std::printf("ffmpeg time / export time: %.2f (one pass), %.2f (two passes)\n", v360.seconds / stitched.seconds,
                v360.seconds / levelled.seconds);
    return v360.ok && stitched.ok && levelled.ok ? 0 : 1;
}
