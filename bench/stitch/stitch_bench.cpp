// Stitching one full camera frame (3456 x 1728) into a panorama of the same
// size, as the exports do it:
//   mode 20: LUT looked up in the shader, levelled in the vertex stage (with
//            a gyro matrix set), from Y, U, V planes or from one RGBA frame
//            (the video export);
//   mode 64: one RGBA frame (photo export), LUT carried by the mesh.
// "cpu_ms" is the CPU time of the whole process per draw (llvmpipe's
// threads included).
// "Frame" timings include uploading the source and reading the panorama
// back (RGBA); "DrawOnly" is the draw and a glFinish.
//
// Run: build/bench/bench_stitch [--benchmark_min_time=5]

#include "camgen/camgen.h"
#include "ulvolib/platforms/wglcontext.h"
#include "ulvolib/ulvoglrenderer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = camgen::kFrameWidth;
constexpr int kHeight = camgen::kFrameHeight;
constexpr float kFlipT[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};

struct Setup {
    std::unique_ptr<WGLContext> context;
    std::unique_ptr<UlvoGLRenderer> renderer;
    camgen::RGBAImage frame;
    camgen::YUV420Image yuv;
    GLuint rgbaTexture = 0;
    std::array<GLuint, 3> planes{};
    std::vector<std::uint8_t> readBack;
    std::filesystem::path lutFolder;
};

Setup* setup = nullptr;

// CPU time of the whole process: llvmpipe shades on threads of its own.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

GLuint makeTexture(GLint internalFormat, GLenum format, int width, int height)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE, nullptr);
    return texture;
}

void upload(GLuint texture, GLenum format, int width, int height, const std::uint8_t* pixels)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
}

bool prepare()
{
    setup = new Setup;
    setup->context = std::make_unique<WGLContext>(nullptr, kWidth, kHeight);
    if (!setup->context->isValid() || !setup->context->makeCurrent()) {
        std::fprintf(stderr, "no GL context\n");
        return false;
    }
    std::fprintf(stderr, "GL: %s, %s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));

    setup->lutFolder = std::filesystem::temp_directory_path() / ("bench-stitch-lut-" + std::to_string(getpid()));
    std::filesystem::create_directories(setup->lutFolder);
    const camgen::LUTPlanes lut = camgen::makeLUT(camgen::kDefaultLUTWidth, camgen::kDefaultLUTHeight);
    if (camgen::writeLUTFolder(setup->lutFolder.string(), lut) != 0)
        return false;
    setup->renderer = std::make_unique<UlvoGLRenderer>(setup->lutFolder.c_str(), kWidth, kHeight, kWidth, kHeight);
    if (!setup->renderer->isValid())
        return false;
    setup->renderer->setTextureMatrix(kFlipT);
    // Levelling on, as a video export with the gyro option does it.
    const std::array<float, 9> gyro =
        camgen::gyroMatrixForRotation(camgen::rotationAboutAxis({0.3, 1, 0.2}, 10 * std::numbers::pi / 180));
    if (!setup->renderer->setGyroMatrix(gyro.data(), 3))
        return false;

    setup->frame = camgen::renderFisheyeFrame(camgen::makeTestScene(kWidth, kHeight), kWidth, kHeight);
    setup->yuv = camgen::toYUV420(setup->frame);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    setup->rgbaTexture = makeTexture(GL_RGBA, GL_RGBA, kWidth, kHeight);
    // Opaque, as the video export marks its frames.
    glBindTexture(GL_TEXTURE_2D, setup->rgbaTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    setup->planes[0] = makeTexture(GL_R8, GL_RED, kWidth, kHeight);
    setup->planes[1] = makeTexture(GL_R8, GL_RED, kWidth / 2, kHeight / 2);
    setup->planes[2] = makeTexture(GL_R8, GL_RED, kWidth / 2, kHeight / 2);
    setup->readBack.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    return true;
}

void finish()
{
    if (!setup)
        return;
    if (setup->context && setup->context->isValid()) {
        setup->renderer.reset();
        glDeleteTextures(1, &setup->rgbaTexture);
        glDeleteTextures(3, setup->planes.data());
        setup->context->release();
    }
    std::error_code ec;
    std::filesystem::remove_all(setup->lutFolder, ec);
    delete setup;
    setup = nullptr;
}

// Modes 20 and 4 take the Y, U, V planes or one RGBA frame; mode 64 an RGBA frame.
bool drawFrame(int mode, bool planes)
{
    UlvoGLRenderer& renderer = *setup->renderer;
    renderer.setFlipY(true);
    const bool drawn = planes ? renderer.draw(mode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, setup->planes.data(),
                                              setup->planes.data())
                              : renderer.draw(mode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, setup->rgbaTexture,
                                              setup->rgbaTexture);
    renderer.setFlipY(false);
    return drawn;
}

void uploadSource(bool planes)
{
    if (planes) {
        upload(setup->planes[0], GL_RED, kWidth, kHeight, setup->yuv.y.data());
        upload(setup->planes[1], GL_RED, kWidth / 2, kHeight / 2, setup->yuv.u.data());
        upload(setup->planes[2], GL_RED, kWidth / 2, kHeight / 2, setup->yuv.v.data());
    } else {
        upload(setup->rgbaTexture, GL_RGBA, kWidth, kHeight, setup->frame.pixels.data());
    }
}

void BM_StitchFrame(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const bool planes = state.range(1) != 0;
    uploadSource(planes);
    if (!drawFrame(mode, planes)) { // first draw builds the program and vertex arrays
        state.SkipWithError("draw failed");
        return;
    }
    glFinish();
    for (auto _ : state) {
        uploadSource(planes);
        drawFrame(mode, planes);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, setup->readBack.data());
        benchmark::DoNotOptimize(setup->readBack.data());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_StitchDrawOnly(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const bool planes = state.range(1) != 0;
    uploadSource(planes);
    drawFrame(mode, planes);
    glFinish();
    const double cpuStart = processCpuMs();
    for (auto _ : state) {
        drawFrame(mode, planes);
        glFinish();
    }
    state.counters["cpu_ms"] = (processCpuMs() - cpuStart) / static_cast<double>(state.iterations());
}

// The video export's and the photo export's display modes.
constexpr int kVideoMode = kDisplayStitchLUTInShader | kDisplayViewLevelInVertex; // 20
constexpr int kPhotoMode = kDisplayStitchLUTInMesh;                               // 64

// Arguments: display mode, source (1: Y, U, V planes, 0: one RGBA frame).
BENCHMARK(BM_StitchFrame)
    ->Args({kVideoMode, 1})
    ->Args({kVideoMode, 0})
    ->Args({kPhotoMode, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK(BM_StitchDrawOnly)
    ->Args({kVideoMode, 1})
    ->Args({kVideoMode, 0})
    ->Args({kPhotoMode, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!prepare()) {
        finish();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    finish();
    return 0;
}
