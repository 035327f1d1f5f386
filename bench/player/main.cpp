// Frames the video player shows per second against the source's 30 fps,
// for a 1920 x 960 and a 3456 x 1728 camera video in a 1280 x 720 window,
// in each view, and where the drawing time goes. Needs an X server:
//
//   xvfb-run -a -s "-screen 0 1280x800x24" bench_player [seconds=8] [work folder=/tmp/ulvo-bench-player]
//       [png folder] [rows]
//
// rows: only the rows whose "<source>:<view>" name holds this text, e.g.
// "1920x960:" or "1920x960:AllView"; all rows by default.
// The videos are made once in the work folder (camera frames of the
// generator's scene, with temporal noise so that every frame decodes like
// a real one). With a PNG folder, each view of the 1920 x 960 video is
// also written as the window shows it (read from the X server).

#include "camgen/camera_video.h"
#include "camgen/camgen.h"
#include "player/avplayer.h"

#include "platform/ui/qthost.h"
#include "platform/ui/uilib.h"
#include "ulvolib/pngutils.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;
constexpr double kSourceRate = 30.0;

class MediaWindow : public DuiLib::CWindowWnd {
protected:
    LPCTSTR GetWindowClassName() const override { return L"BenchMediaWindow"; }
};

// Runs the toolkit's events for a while, asleep between them (a busy loop
// would take a core from the decoder and llvmpipe).
void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool makeVideo(const std::string& path, int width, int height, int frames)
{
    if (std::filesystem::exists(path))
        return true;
    std::printf("making %s (%d x %d, %d frames)...\n", path.c_str(), width, height, frames);
    std::fflush(stdout);
    camgen::CameraVideoOptions options;
    options.width = width;
    options.height = height;
    options.frameCount = frames;
    options.repeatFirstFrame = true;
    options.videoCodecArguments = "-vf noise=alls=8:allf=t -c:v libx264 -preset veryfast -crf 20 -g 30 -bf 2";
    std::string error;
    const std::string partial = path + ".part.mp4";
    if (!camgen::writeCameraVideo(partial, camgen::makeTestScene(1440, 720), options, &error)) {
        std::fprintf(stderr, "cannot make the video: %s\n", error.c_str());
        return false;
    }
    std::filesystem::rename(partial, path);
    return true;
}

// CPU seconds of the whole process so far (decoding, libVLC's conversion,
// the player's draw and llvmpipe's threads).
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string loadAverage()
{
    double load[3] = {};
    if (getloadavg(load, 3) != 3)
        return "?";
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// The window as the X server holds it, as a PNG.
void writeWindowPng(Display* display, HWND hwnd, const std::string& path)
{
    QWidget* widget = ulvo::ui::WidgetOf(hwnd);
    XImage* image = XGetImage(display, static_cast<Window>(widget->winId()), 0, 0, kWindowWidth, kWindowHeight,
                              AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "cannot read the window for %s\n", path.c_str());
        return;
    }
    // writePNG takes the bottom row first.
    std::vector<unsigned char> rgba(static_cast<size_t>(kWindowWidth) * kWindowHeight * 4);
    for (int y = 0; y < kWindowHeight; ++y)
        for (int x = 0; x < kWindowWidth; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            unsigned char* q = &rgba[(static_cast<size_t>(kWindowHeight - 1 - y) * kWindowWidth + x) * 4];
            q[0] = static_cast<unsigned char>((p >> 16) & 255);
            q[1] = static_cast<unsigned char>((p >> 8) & 255);
            q[2] = static_cast<unsigned char>(p & 255);
            q[3] = 255;
        }
    XDestroyImage(image);
    if (writePNG(path.c_str(), rgba.data(), kWindowWidth, kWindowHeight, 8, 4) != 0)
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
    const std::string work = argc > 2 ? argv[2] : "/tmp/ulvo-bench-player";
    const std::string pngFolder = argc > 3 ? argv[3] : "";
    const std::string rows = argc > 4 ? argv[4] : "";
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs an X server: run it under xvfb-run -a -s \"-screen 0 1280x800x24\"\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::filesystem::create_directories(work);
    if (!pngFolder.empty())
        std::filesystem::create_directories(pngFolder);
    // Long enough for the warm-up and the measured seconds.
    const int frames = static_cast<int>((seconds + 3) * kSourceRate);
    struct Source {
        int width, height;
        std::string path;
    };
    const std::vector<Source> sources = {{1920, 960, work + "/camera_1920x960.mp4"},
                                         {3456, 1728, work + "/camera_3456x1728.mp4"}};
    for (const Source& s : sources)
        if (!makeVideo(s.path, s.width, s.height, frames))
            return 1;

    if (!ulvo::ui::EnsureApplication())
        return 1;
    Display* display = XOpenDisplay(nullptr);
    MediaWindow window;
    if (!display || !window.Create(nullptr, L"Player", WS_POPUP | WS_VISIBLE, 0, 0, 0, kWindowWidth, kWindowHeight))
        return 1;
    pump(200);

    struct View {
        int mode;
        const char* name;
    };
    const View views[] = {{kViewParalell, "Paralell"}, {kViewAllView, "AllView"}, {kViewSphere, "Sphere"},
                          {kViewPlanetOid, "PlanetOid"}, {9, "(none: decode, upload, swap)"}};
    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf("\n%d x %d window, %.0f fps sources, %d s a row; load average %s; LP_NUM_THREADS %s\n", kWindowWidth,
                kWindowHeight, kSourceRate, seconds, loadAverage().c_str(), threads ? threads : "(llvmpipe's default)");
    std::printf("Per frame: draw ms = upload + render + swap, the player's own time on libVLC's video thread; "
                "thread CPU ms = that thread's CPU time in the draw; process CPU ms = the whole process's CPU time "
                "(decoding, llvmpipe's threads) a frame shown.\n\n");
    std::printf("| source      | view                         |   fps | x 30 fps | upload ms | render ms | swap ms | "
                "draw ms | thread CPU ms | process CPU ms |\n");
    std::printf("|-------------|------------------------------|-------|----------|-----------|-----------|---------|"
                "---------|---------------|----------------|\n");
    for (const Source& s : sources) {
        for (const View& v : views) {
            const std::string size = std::to_string(s.width) + " x " + std::to_string(s.height);
            const std::string key = std::to_string(s.width) + "x" + std::to_string(s.height) + ":" + v.name;
            if (key.find(rows) == std::string::npos)
                continue;
            AVPlayer player(AVPlayerOptions{{"--quiet", "--no-audio"}, "opengl", nullptr, nullptr});
            player.SetMediaWindow(window);
            player.SetViewMode(v.mode);
            if (!player.Open(QString::fromStdString(s.path).toStdWString())) {
                std::fprintf(stderr, "cannot play %s\n", s.path.c_str());
                return 1;
            }
            pump(1500); // warm-up: programs built, caches filled
            const std::uint64_t frames0 = player.FramesDisplayed();
            const AVPlayer::DrawTimes times0 = player.GetDrawTimes();
            const double cpu0 = processCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            pump(seconds * 1000);
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double cpu = processCpuSeconds() - cpu0;
            const std::uint64_t shown = player.FramesDisplayed() - frames0;
            const AVPlayer::DrawTimes times = player.GetDrawTimes();
            const double n = static_cast<double>(std::max<std::uint64_t>(1, times.frames - times0.frames));
            const double fps = static_cast<double>(shown) / elapsed;
            const double upload = 1000 * (times.uploadSeconds - times0.uploadSeconds) / n;
            const double render = 1000 * (times.renderSeconds - times0.renderSeconds) / n;
            const double swap = 1000 * (times.swapSeconds - times0.swapSeconds) / n;
            const double threadCpu = 1000 * (times.threadCpuSeconds - times0.threadCpuSeconds) / n;
            std::printf("| %-11s | %-28s | %5.2f | %8.2f | %9.2f | %9.2f | %7.2f | %7.2f | %13.2f | %14.1f |\n",
                        size.c_str(), v.name, fps, fps / kSourceRate, upload, render, swap, upload + render + swap,
                        threadCpu, 1000 * cpu / static_cast<double>(std::max<std::uint64_t>(1, shown)));
            std::fflush(stdout);
            if (!pngFolder.empty() && s.width == 1920 && v.mode <= kViewPlanetOid)
                writeWindowPng(display, window, pngFolder + "/view_" + std::to_string(v.mode) + "_" + v.name + ".png");
            player.Release();
        }
    }
    std::printf("\nload average at the end: %s\n", loadAverage().c_str());
    XCloseDisplay(display);
    DestroyWindow(window);
    ulvo::ui::ProcessEvents();
    return 0;
}
