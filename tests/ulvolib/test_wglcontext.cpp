/*
 * Tests WGLContext, an offscreen context observed through EGL's current-state queries and GL
 * readbacks. The tests check that construction builds a framebuffer and colour texture of the
 * requested size and leaves the caller's display, surfaces, context and bound API as they were.
 * They also check that release is harmless when repeated or when another context is current, and
 * that bad sizes are refused with a trace. The remaining tests cover the renderer threads going
 * with the last context, and two threads rendering independently.
 */
#include "ulvolib/platforms/wglcontext.h"

#include "platform/win32/trace.h"
#include "support/glcontext_fixture.h"
#include "support/threads.h"

#include <epoxy/egl.h>
#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <thread>

using testsupport::readPixelsRGBA;
using testsupport::ScopedGLContext;

namespace {

// A snapshot of the thread's current EGL display, draw and read surfaces and context; the
// defaulted operator== compares all four, so one EXPECT checks the whole binding at once.
struct Current {
    EGLDisplay display;
    EGLSurface draw, read;
    EGLContext context;
    static Current now()
    {
        return {eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW), eglGetCurrentSurface(EGL_READ), eglGetCurrentContext()};
    }
    bool operator==(const Current&) const = default;
};

// Clears whatever framebuffer is bound in the current context and reads back pixel (0,0) as RGBA
// bytes, so a channel of 1.0 reads as 255 and 0 as 0.
std::array<std::uint8_t, 4> clearAndRead(float r, float g, float b, float a)
{
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    const auto px = readPixelsRGBA(0, 0, 1, 1);
    return {px[0], px[1], px[2], px[3]};
}

} // namespace

// llvmpipe's rasterizer, compute and shader-cache threads belong to the
// display: they stay while a context lives and go with the last one, which
// an export's ending must not leave behind.
TEST(WGLContext, TheLastContextToGoTakesTheRenderersThreadsWithIt)
{
    // ThreadSanitizer starts a thread of its own with the first thread.
    std::thread([] {}).join();
    // Counted after the throwaway thread above, so a sanitizer's own helper thread is not mistaken
    // for one the renderer started.
    const size_t before = testsupport::threadNames().size();
    // Saved because making contexts current on this thread may rebind the API; it is put back at
    // the end.
    const EGLenum api = eglQueryAPI();
    {
        WGLContext first(nullptr, 16, 16), second(nullptr, 16, 16);
        ASSERT_TRUE(first.isValid());
        ASSERT_TRUE(second.isValid());
        ASSERT_TRUE(first.makeCurrent());
        EXPECT_EQ(clearAndRead(0, 1, 0, 1), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
        // Only logged into the test report, not asserted: how many threads the renderer added
        // while the contexts live.
        RecordProperty("renderer_threads", static_cast<int>(testsupport::threadNames().size() - before));
        first.release();
        // One context left: the display still serves it.
        ASSERT_TRUE(second.makeCurrent());
        EXPECT_EQ(clearAndRead(0, 0, 1, 1), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
        second.release();
    }
    // Both contexts were destroyed at the closing brace, so every thread the renderer started must
    // be gone.
    EXPECT_EQ(testsupport::threadNames().size(), before) << testsupport::describeThreads();

    // The display comes back for the next context.
    WGLContext again(nullptr, 16, 16);
    // A context made after the last one went must still work, so the display is set up again on
    // demand.
    ASSERT_TRUE(again.makeCurrent());
    EXPECT_EQ(clearAndRead(1, 0, 0, 1), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    again.release();
    EXPECT_EQ(testsupport::threadNames().size(), before) << testsupport::describeThreads();
    // The contexts were made current here: leave the thread's API as it was.
    eglBindAPI(api);
}

TEST(WGLContext, ConstructionLeavesNothingCurrentWhenNothingWas)
{
    // Precondition for this test: it relies on the thread starting with nothing current.
    ASSERT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    WGLContext context(nullptr, 3456, 1728);
    ASSERT_TRUE(context.isValid());
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    // EGL_OPENGL_ES_API is EGL's initial API for a thread, so this checks that construction put
    // back what it changed.
    EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API)) << "the thread's bound API is restored";

    ASSERT_TRUE(context.makeCurrent());
    // epoxy reports major*10+minor, so 30 means GL 3.0 or newer.
    EXPECT_GE(epoxy_gl_version(), 30);
    GLint bound = 0, w = 0, h = 0, viewport[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // makeCurrent binds the context's own framebuffer, not the default one.
    EXPECT_EQ(static_cast<GLuint>(bound), context.getFramebuffer());
    glBindTexture(GL_TEXTURE_2D, context.getColorTexture());
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(w, 3456);
    EXPECT_EQ(h, 1728);
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The viewport covers the whole requested size, so drawing reaches every texel without the
    // caller setting it.
    EXPECT_EQ(viewport[2], 3456);
    EXPECT_EQ(viewport[3], 1728);
    // A compatibility context keeps the fixed-function entry points.
    if (epoxy_gl_version() >= 32) {
        GLint mask = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        EXPECT_TRUE(mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) << mask;
    }
    // None of the queries above may have raised a GL error.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Drawing lands in the colour texture.
    const auto px = clearAndRead(1, 0, 0, 1);
    EXPECT_EQ(px, (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    context.release();
    // Releasing the current context clears the binding entirely.
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

TEST(WGLContext, ConstructionRestoresAnotherCurrentContextAndItsSurfaces)
{
    ScopedGLContext outer(16, 16);
    ASSERT_TRUE(outer.ok());
    // Zero bindings in the outer context give the check after construction a known value to
    // compare against.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);

    // Make the outer context current with a pbuffer surface, so the restore
    // must bring back display, both surfaces and the context.
    const EGLDisplay display = eglGetCurrentDisplay();
    const EGLContext outerContext = eglGetCurrentContext();
    EGLConfig config = nullptr;
    EGLint count = 0;
    // Desktop GL renderable plus pbuffer support, so the outer context can be made current on a
    // real surface.
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    EGLSurface pbuffer = EGL_NO_SURFACE;
    if (eglChooseConfig(display, configAttribs, &config, 1, &count) && count == 1) {
        const EGLint pbufferAttribs[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
        pbuffer = eglCreatePbufferSurface(display, config, pbufferAttribs);
    }
    if (pbuffer != EGL_NO_SURFACE) {
        // A configless context may not match the pbuffer's config; then stay surfaceless.
        if (!eglMakeCurrent(display, pbuffer, pbuffer, outerContext)) {
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, outerContext);
            eglDestroySurface(display, pbuffer);
            pbuffer = EGL_NO_SURFACE;
        }
    }
    const Current before = Current::now();
    ASSERT_EQ(before.context, outerContext);
    // Records which path ran, since the surface restore is only fully exercised with a pbuffer.
    RecordProperty("pbuffer", pbuffer != EGL_NO_SURFACE ? 1 : 0);
    {
        WGLContext inner(nullptr, 32, 32);
        ASSERT_TRUE(inner.isValid());
        // Constructing the inner context must restore display, both surfaces and context exactly.
        EXPECT_EQ(Current::now(), before);
        // The outer context's own bindings were not touched.
        GLint fb = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
        EXPECT_EQ(fb, 0);

        // Releasing a context that is not current leaves the current one alone...
        inner.release();
        EXPECT_EQ(Current::now(), before);
        // ...and a second release (the destructor's) touches nothing at all.
        inner.release();
        EXPECT_EQ(Current::now(), before);
        // After release the object is unusable: it reports invalid and refuses to become current.
        EXPECT_FALSE(inner.isValid());
        EXPECT_FALSE(inner.makeCurrent());
    }
    EXPECT_EQ(Current::now(), before);
    if (pbuffer != EGL_NO_SURFACE) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, outerContext);
        eglDestroySurface(display, pbuffer);
    }
}

TEST(WGLContext, ReleaseOfTheCurrentContextLeavesNothingCurrentAndTwiceIsSafe)
{
    WGLContext context(nullptr, 8, 8);
    ASSERT_TRUE(context.makeCurrent());
    context.release();
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    context.release();
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    // The getters drop to 0 once released, so stale GL names are never handed out.
    EXPECT_EQ(context.getFramebuffer(), 0u);
    EXPECT_EQ(context.getColorTexture(), 0u);
}

TEST(WGLContext, BadSizesAreRejectedAndReported)
{
    ScopedGLContext outer(4, 4);
    ASSERT_TRUE(outer.ok());
    const Current before = Current::now();
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // Zero and negative in each dimension, and one past the outer context's GL_MAX_TEXTURE_SIZE in
    // each dimension.
    const std::pair<int, int> sizes[] = {{0, 16}, {16, 0}, {-4, 16}, {16, -1}, {maxSize + 1, 4}, {4, maxSize + 1}};
    for (auto [w, h] : sizes) {
        // A fresh capture per size, so each rejection must produce its own trace.
        ulvo::ScopedTraceCapture trace;
        WGLContext context(nullptr, w, h);
        EXPECT_FALSE(context.isValid()) << w << "x" << h;
        EXPECT_FALSE(context.makeCurrent());
        EXPECT_FALSE(trace.text().empty()) << "a failure is traced";
        // A failed construction must not disturb the outer context's binding.
        EXPECT_EQ(Current::now(), before) << w << "x" << h;
        context.release();
        EXPECT_EQ(Current::now(), before);
    }
}

TEST(WGLContext, TwoThreadsRenderTheirOwnColoursAtTheSameTime)
{
    constexpr int rounds = 20;
    // Two participants; it is crossed once after setup and twice per round.
    std::barrier sync(2);
    std::array<int, 2> wrong{0, 0};
    // Each thread writes only its own slot before the first barrier, and the barrier makes both
    // slots visible to both, so one failed context makes both workers stop.
    std::array<bool, 2> ready{false, false};
    auto worker = [&](int id) {
        ScopedGLContext gl(32, 16);
        ready[id] = gl.ok();
        sync.arrive_and_wait();
        if (!ready[0] || !ready[1])
            return;
        // Thread 0 clears red, thread 1 blue; any pixel of the other colour shows the contexts
        // sharing storage.
        const float colour[2][4] = {{1, 0, 0, 1}, {0, 0, 1, 1}};
        for (int round = 0; round < rounds; ++round) {
            glClearColor(colour[id][0], colour[id][1], colour[id][2], colour[id][3]);
            glClear(GL_COLOR_BUFFER_BIT);
            glFinish();
            sync.arrive_and_wait(); // both have drawn before either reads
            const auto px = readPixelsRGBA(0, 0, 32, 16);
            // Scans every pixel but stops at the first wrong one, so wrong counts bad rounds, at
            // most rounds per thread.
            for (size_t i = 0; i < px.size(); i += 4) {
                const bool mine = id == 0 ? (px[i] == 255 && px[i + 2] == 0) : (px[i] == 0 && px[i + 2] == 255);
                if (!mine) {
                    ++wrong[id];
                    break;
                }
            }
            // Keeps the threads in step, so neither clears for the next round while the other is
            // still reading.
            sync.arrive_and_wait();
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    // Without both contexts the loop never ran, so zero wrong rounds would prove nothing.
    ASSERT_TRUE(ready[0] && ready[1]);
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}
