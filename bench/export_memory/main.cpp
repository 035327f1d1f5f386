// Resident memory of an idle process before its first export and once a run
// of exports has ended: three 6912 x 3456 camera photos and one 3456 x 1728
// camera video (each with its own LUT block), exported by the export pool
// with the main window's limits (no idle worker, one at a time), the way the
// window submits them.
//
//   bench_export_memory [rounds=2] [video seconds=6] [work folder=/tmp/ulvo-bench-memory]
//
// Prints VmRSS (and its anonymous and file-backed parts) and the thread count
// while idle before the first round and after each round, and the difference
// from the first idle. The camera files are made once and kept in the work
// folder.

#include "camgen/camera_photo.h"
#include "camgen/camera_video.h"
#include "camgen/camgen.h"
#include "exportcodec/exportcodec.h"
#include "support/exportowner.h"
#include "platform/mfc/stringutils.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <malloc.h>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Memory {
    long rssKiB = 0, anonKiB = 0, fileKiB = 0;
    long mallocKiB = 0; // in use through malloc, mapped chunks included
    int threads = 0;
};

Memory readMemory()
{
    Memory m;
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    std::string unit;
    while (status >> key) {
        if (key == "VmRSS:" && status >> value)
            m.rssKiB = value;
        else if (key == "RssAnon:" && status >> value)
            m.anonKiB = value;
        else if (key == "RssFile:" && status >> value)
            m.fileKiB = value;
        else if (key == "Threads:" && status >> value)
            m.threads = static_cast<int>(value);
        status.ignore(1 << 20, '\n');
    }
    const struct mallinfo2 info = mallinfo2();
    m.mallocKiB = static_cast<long>((info.uordblks + info.hblkhd) / 1024);
    return m;
}

// Idle as the window is between exports: nothing runs, whatever winds down
// after an export has had its moment.
Memory idleMemory(int expectedThreads)
{
    for (int i = 0; i < 100 && readMemory().threads > expectedThreads; ++i)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(2s);
    return readMemory();
}

// Resident KiB of each mapping of the process by what is mapped: a file,
// malloc's arena heaps, or other anonymous memory.
std::map<std::string, long> residentByMapping()
{
    std::map<std::string, long> resident;
    std::ifstream smaps("/proc/self/smaps");
    std::string line, current;
    while (std::getline(smaps, line)) {
        unsigned long start = 0, end = 0;
        char perms[8] = {};
        int pathAt = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms, &pathAt) >= 3 && pathAt > 0) {
            current = line.substr(static_cast<size_t>(pathAt));
            // Arena heaps are 64 MiB at most and aligned to their size.
            if (current.empty())
                current = start % (64ul << 20) == 0 && end - start <= (64ul << 20) ? "[malloc arenas]" : "[other anonymous]";
            continue;
        }
        long kib = 0;
        if (std::sscanf(line.c_str(), "Rss: %ld kB", &kib) == 1)
            resident[current] += kib;
    }
    return resident;
}

// The mappings that hold at least a MiB more (or less) than before.
void printGrowth(const std::map<std::string, long>& before, const std::map<std::string, long>& after)
{
    std::vector<std::pair<long, std::string>> growth;
    for (const auto& [name, kib] : after) {
        const auto it = before.find(name);
        growth.emplace_back(kib - (it != before.end() ? it->second : 0), name);
    }
    for (const auto& [name, kib] : before)
        if (!after.count(name))
            growth.emplace_back(-kib, name);
    std::sort(growth.begin(), growth.end(), [](const auto& a, const auto& b) { return std::abs(a.first) > std::abs(b.first); });
    std::printf("resident memory held over the first idle, by mapping:\n");
    for (const auto& [kib, name] : growth)
        if (std::abs(kib) >= 1024)
            std::printf("  %+7.1f MiB  %s\n", kib / 1024.0, name.c_str());
}

// "name xN" for each thread name of the process.
std::string threadNames()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (size_t i = 0; i < names.size();) {
        size_t j = i;
        while (j < names.size() && names[j] == names[i])
            ++j;
        text += " " + names[i] + (j - i > 1 ? " x" + std::to_string(j - i) : "");
        i = j;
    }
    return text;
}

void print(const char* when, const Memory& m, const Memory& first)
{
    std::printf("%-28s VmRSS %7.1f MiB (anon %7.1f, file %6.1f; in malloc's use %6.1f)  threads %3d   %+7.1f MiB\n",
                when, m.rssKiB / 1024.0, m.anonKiB / 1024.0, m.fileKiB / 1024.0, m.mallocKiB / 1024.0, m.threads,
                (m.rssKiB - first.rssKiB) / 1024.0);
    std::printf("%-28s threads:%s\n", "", threadNames().c_str());
    std::fflush(stdout);
}

bool makeCameraFiles(const fs::path& work, int videoSeconds, std::vector<fs::path>* photos, fs::path* video)
{
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    std::vector<std::uint8_t> block;
    if (!camgen::readLUTBlock((exe.parent_path() / "lut").string(), &block)) {
        std::fprintf(stderr, "cannot read the default LUT folder beside %s\n", exe.c_str());
        return false;
    }
    const camgen::Mat3 tilt = camgen::multiply(camgen::rotationAboutAxis({0, 1, 0}, 0.3),
                                               camgen::rotationAboutAxis({1, 0, 0}, 0.1));
    for (int i = 1; i <= 3; ++i) {
        const fs::path photo = work / ("PIC_000" + std::to_string(i) + ".JPG");
        photos->push_back(photo);
        if (fs::exists(photo))
            continue;
        if (i == 1)
            std::printf("making three 6912 x 3456 camera photos...\n");
        const camgen::RGBAImage frame = camgen::renderFisheyeFrame(camgen::makeTestScene(4096, 2048), 6912, 3456, &tilt);
        camgen::CameraPhotoMarkers markers;
        markers.fileSource = 1;
        markers.userComment = camgen::gyroUserComment(camgen::gyroMatrixForRotation(tilt), 36);
        if (!camgen::writeCameraPhoto(photo.string(), frame, markers, block, 95))
            return false;
    }
    *video = work / ("VID_" + std::to_string(videoSeconds) + "s.MP4");
    if (!fs::exists(*video)) {
        std::printf("making a %d-second 3456 x 1728 camera video...\n", videoSeconds);
        camgen::CameraVideoOptions options;
        options.width = 3456;
        options.height = 1728;
        options.frameRate = "30";
        options.frameCount = videoSeconds * 30;
        options.cameraRotation = [](int frame) { return camgen::rotationAboutAxis({0, 1, 0}, 0.01 * frame); };
        options.gyroRowSize = 64;
        options.lutBlock = block;
        options.videoCodecArguments = "-c:v libx264 -preset veryfast -b:v 40M -g 30";
        std::string error;
        if (!camgen::writeCameraVideo(video->string(), camgen::makeTestScene(1024, 512), options, &error)) {
            std::fprintf(stderr, "cannot make the camera video: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // As the program does at its start, before any thread.
    ConfigureMallocForExports();
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 2);
    const int videoSeconds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 6);
    const fs::path work = argc > 3 ? argv[3] : "/tmp/ulvo-bench-memory";
    // Outputs of this run only: another run may share the work folder.
    const fs::path out = work / ("out-" + std::to_string(getpid())), home = work / "home";
    std::error_code ec;
    fs::create_directories(out, ec);
    fs::create_directories(home, ec);
    // The LUT scratch folders go under HOME: keep them in the work folder.
    setenv("HOME", home.c_str(), 1);

    // The camera files are made in a child, so that the generator's memory
    // is not this process's.
    std::vector<fs::path> photos;
    fs::path video;
    {
        std::vector<fs::path> unused;
        fs::path unusedVideo;
        const bool made = [&] {
            const pid_t pid = fork();
            if (pid == 0)
                _exit(makeCameraFiles(work, videoSeconds, &unused, &unusedVideo) ? 0 : 1);
            int status = 0;
            return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }();
        if (!made)
            return 1;
        for (int i = 1; i <= 3; ++i)
            photos.push_back(work / ("PIC_000" + std::to_string(i) + ".JPG"));
        video = work / ("VID_" + std::to_string(videoSeconds) + "s.MP4");
    }

    testsupport::ExportOwner owner;
    // The main window's pool: up to 100 waiting, no idle worker, one at a time.
    CExportThreadPool pool(&owner, 100);
    if (!pool.Start(0, 1)) {
        std::fprintf(stderr, "the export pool did not start\n");
        return 1;
    }
    const int idleThreads = readMemory().threads;
    const Memory first = idleMemory(idleThreads);
    const auto firstMappings = residentByMapping();
    std::printf("3 photos (6912 x 3456) and a %d-second 3456 x 1728 video a round, %d round(s)\n", videoSeconds, rounds);
    print("idle before the first export", first, first);

    int submitted = 0;
    for (int round = 1; round <= rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<fs::path> sources = photos;
        sources.insert(sources.begin() + 1, video);
        for (const fs::path& source : sources) {
            const std::string name = source.stem().string() + "_" + std::to_string(round) + source.extension().string();
            auto* job = new CExportCodecPoolJob(testsupport::recordFor(source, out, name), &owner, FALSE);
            LONG index = 0;
            if (!pool.SubmitJob(job, &index)) {
                std::fprintf(stderr, "the pool refused a job\n");
                delete job;
                return 1;
            }
            ++submitted;
        }
        if (!owner.waitForEnded(submitted, 30min)) {
            std::fprintf(stderr, "the exports did not end\n");
            return 1;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Memory idle = idleMemory(idleThreads);
        char when[64];
        std::snprintf(when, sizeof when, "idle after round %d (%.0f s)", round, seconds);
        print(when, idle, first);
    }
    printGrowth(firstMappings, residentByMapping());
    // What malloc still holds of freed memory: an export that gave its
    // memory back leaves nothing here.
    malloc_trim(0);
    print("after malloc_trim(0)", readMemory(), first);
    fs::remove_all(out, ec);
    if (owner.failed() > 0) {
        std::fprintf(stderr, "%d export(s) failed\n", owner.failed());
        return 1;
    }
    return 0;
}
