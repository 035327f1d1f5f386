// Exports a 3456 x 1728, 30 fps camera video and compares, in one run and on
// the same file, with (a) ffmpeg transcoding it with the same encoder
// settings and no stitching and (b) ffmpeg stitching it with its v360
// filter. Prints frames per second and peak memory of each.
//
//   bench_video_export [frames=300] [work folder=/tmp/ulvo-bench-video] [rounds=3]
//
// Each contender runs as a child process so that its peak memory is its own.
// The three run in turn, round after round, and the median round counts: a
// shared machine's speed drifts by tens of per cent within minutes.

#include "camgen/camera_video.h"
#include "ffmpeg/exportobserver.h"
#include "ffmpeg/mp4join.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Observer handed to the join: progress is dropped, warnings go to stderr, and the
// gyro-calibration question is always answered true.
struct QuietObserver : IExportObserver {
    void PostExportProgress(int, int) override {}
    void PostExportWarning(const CString& text) override { std::fprintf(stderr, "warning: %s\n", ToUtf8(text).c_str()); }
    bool IsGyroCalibrationChecked() const override { return true; }
};

// Runs in the child started with --export. It exports in to out through CMp4Join and returns 0 on
// success, or 1 when Start refuses or the encoder reports a failure; runChild reads this exit code
// as the status.
int exportOnce(const std::string& in, const std::string& out)
{
    QuietObserver observer;
    CMp4Join join;
    // The observer is declared before join, so it is destroyed after it and outlives every use the
    // join makes of it.
    join.SetWndParam(&observer, 1);
    if (!join.Start(CString(in.c_str()), CString(out.c_str())))
        return 1;
    join.Join();
    if (!join.Succeeded()) {
        std::fprintf(stderr, "export failed: %s\n", ToUtf8(join.Encoder().GetFailureText()).c_str());
        return 1;
    }
    return 0;
}

// Result of one child run. peakKiB is ru_maxrss, which Linux gives in KiB. status stays -1 when
// the fork or wait fails or the child ends by a signal.
struct Result {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;
};

// Times fork, exec and the whole child run together. wait4 returns the rusage of that one child
// only, so the peak memory is its own and not the parent's.
Result runChild(const std::vector<std::string>& argv)
{
    Result result;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execvp searches PATH for argv[0], so "ffmpeg" needs no full path.
        execvp(args[0], args.data());
        // _exit rather than exit, so a failed exec (status 127) does not flush the parent's copied
        // stdio buffers or run its atexit handlers a second time.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.peakKiB = usage.ru_maxrss;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// Asks ffprobe for the first video stream's bit rate in bits per second. Trailing line ends are
// stripped, and no output at all gives "0".
std::string sourceBitRate(const std::string& path)
{
    std::string command = "ffprobe -v error -select_streams v:0 -show_entries stream=bit_rate -of csv=p=0 '" + path + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[128];
        while (fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out.empty() ? "0" : out;
}

} // namespace

int main(int argc, char** argv)
{
    // The program runs itself with these exact four arguments to act as the export contender (see
    // the runChild call in the loop below).
    if (argc == 4 && std::string(argv[1]) == "--export")
        return exportOnce(argv[2], argv[3]);

    // frames is used only when camera.mp4 has to be made. An existing file in the work folder is
    // reused as it is.
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    const std::filesystem::path work = argc > 2 ? argv[2] : "/tmp/ulvo-bench-video";
    std::filesystem::create_directories(work);
    const std::string in = (work / "camera.mp4").string();

    if (!std::filesystem::exists(in)) {
        std::printf("making a %d-frame 3456 x 1728 camera video...\n", frames);
        camgen::CameraVideoOptions options;
        options.width = 3456;
        options.height = 1728;
        options.frameRate = "30";
        options.frameCount = frames;
        // A slow pan, as a hand-held camera gives.
        options.cameraRotation = [](int frame) { return camgen::rotationAboutAxis({0, 1, 0}, 0.01 * frame); };
        options.gyroRowSize = 64;
        options.videoCodecArguments = "-c:v libx264 -preset veryfast -b:v 40M -g 30";
        std::string error;
        if (!camgen::writeCameraVideo(in, camgen::makeTestScene(1024, 512), options, &error)) {
            std::fprintf(stderr, "cannot make the camera video: %s\n", error.c_str());
            return 1;
        }
    }

    // Contenders (a) and (b) encode at the source's own bit rate.
    const std::string bitRate = sourceBitRate(in);
    const std::vector<std::string> encoder = {"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-g", "30",
                                              "-keyint_min", "30", "-bf", "0", "-qmin", "2", "-qmax", "31", "-b:v", bitRate,
                                              "-pix_fmt", "yuv420p", "-c:a", "copy"};
    // Builds "ffmpeg -v error -y -i in [filter] [encoder] out". -y lets each round overwrite the
    // previous round's output.
    auto ffmpeg = [&](const std::vector<std::string>& filter, const std::string& out) {
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-i", in};
        argv.insert(argv.end(), filter.begin(), filter.end());
        argv.insert(argv.end(), encoder.begin(), encoder.end());
        argv.push_back(out);
        return runChild(argv);
    };

    // At least one round, so the median index below always exists.
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
    std::printf("%d frames of 3456 x 1728 at 30 fps, video bit rate %s, %d rounds\n", frames, bitRate.c_str(), rounds);
    std::vector<Result> plain, v360, ours;
    // All three contenders run in every round, one after another, so drift in machine speed falls
    // on each of them alike.
    for (int round = 0; round < rounds; ++round) {
        plain.push_back(ffmpeg({}, (work / "a_transcode.mp4").string()));
        v360.push_back(ffmpeg({"-vf", "v360=dfisheye:e:ih_fov=190:iv_fov=190"}, (work / "b_v360.mp4").string()));
        ours.push_back(runChild({"/proc/self/exe", "--export", in, (work / "export.mp4").string()}));
        std::printf("round %d: (a) %.2f s  (b) %.2f s  export %.2f s\n", round + 1, plain.back().seconds, v360.back().seconds,
                    ours.back().seconds);
    }

    // The median time, the highest peak and any failure of the rounds.
    auto summary = [](std::vector<Result> results) {
        // The vector is taken by value, so sorting leaves plain, v360 and ours unchanged.
        std::sort(results.begin(), results.end(), [](const Result& x, const Result& y) { return x.seconds < y.seconds; });
        // With 3 rounds the median is index 1. With 4 rounds it is index 2, the upper of the two
        // middle rounds.
        Result s = results[results.size() / 2];
        for (const Result& r : results) {
            // The peak reported is the highest over all rounds, not the median round's own peak.
            s.peakKiB = std::max(s.peakKiB, r.peakKiB);
            if (r.status != 0)
                s.status = r.status;
        }
        return s;
    };
    const Result a = summary(plain), b = summary(v360), e = summary(ours);
    auto report = [frames](const char* name, const Result& r) {
        // fps is frames / median seconds, including process start-up: 300 frames in 12.5 s gives
        // 24.0 fps.
        std::printf("%-34s %7.2f s  %6.1f fps  peak %7.1f MiB  %s\n", name, r.seconds, frames / r.seconds, r.peakKiB / 1024.0,
                    r.status == 0 ? "ok" : "FAILED");
    };
    std::printf("median of the rounds:\n");
    report("(a) ffmpeg transcode, no stitching", a);
    report("(b) ffmpeg v360 stitch", b);
    report("export (stitched, levelled)", e);
    // Above 100 % means the export is faster. For example, (a) taking 10 s and the export 8 s
    // prints 125 %.
    std::printf("export / (a): %.0f %%   export / (b): %.0f %%\n", 100.0 * a.seconds / e.seconds, 100.0 * b.seconds / e.seconds);
    // Exits 1 if any contender failed in any round.
    return a.status == 0 && b.status == 0 && e.status == 0 ? 0 : 1;
}
