#pragma once
// Off-screen GL contexts for tests. Header-only so that only tests that
// draw link the rendering library.
//
//   ScopedGLContext gl(64, 32);        // current on this thread until destroyed
//   class MyTest : public GLContextFixture { ... };   // 64 x 64 per test
//
// Both make the context current with its framebuffer bound and the viewport
// set to its size, and release it at the end.

#include "ulvolib/platforms/wglcontext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace testsupport {

class ScopedGLContext {
public:
    ScopedGLContext(int width, int height)
        : context_(nullptr, width, height)
    {
        current_ = context_.isValid() && context_.makeCurrent();
        if (current_)
            glViewport(0, 0, width, height);
    }
    ~ScopedGLContext() { context_.release(); }
    ScopedGLContext(const ScopedGLContext&) = delete;
    ScopedGLContext& operator=(const ScopedGLContext&) = delete;

    // Valid and current on the calling thread.
    bool ok() const { return current_; }
    WGLContext& context() { return context_; }

private:
    WGLContext context_;
    bool current_ = false;
};

// gtest fixture: a fresh current context per test, size from contextWidth()
// and contextHeight().
class GLContextFixture : public ::testing::Test {
protected:
    virtual int contextWidth() const { return 64; }
    virtual int contextHeight() const { return 64; }

    void SetUp() override
    {
        gl_ = std::make_unique<ScopedGLContext>(contextWidth(), contextHeight());
        ASSERT_TRUE(gl_->context().isValid()) << "no off-screen GL context";
        ASSERT_TRUE(gl_->ok()) << "the GL context did not become current";
    }
    void TearDown() override { gl_.reset(); }

    WGLContext& context() { return gl_->context(); }

private:
    std::unique_ptr<ScopedGLContext> gl_;
};

// Reads a rectangle of the framebuffer bound for reading as tightly packed
// RGBA bytes, bottom row first (GL order).
inline std::vector<std::uint8_t> readPixelsRGBA(int x, int y, int width, int height)
{
    std::vector<std::uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    GLint savedAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &savedAlignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, savedAlignment);
    return pixels;
}

} // namespace testsupport
