#pragma once
// A seam through which tests reach into the stitching renderer's draw: a
// function every draw calls after its own GL calls and before its last
// error check, so that a test can raise a GL error inside a draw.
//
// Without a seam installed (the program) draws call nothing.

struct RendererDrawSeam {
    void (*afterDraw)() = nullptr;
};

// Installs a seam for its lifetime (tests); restores the previous one. Draws
// on any thread see it.
class ScopedRendererDrawSeam {
public:
    explicit ScopedRendererDrawSeam(RendererDrawSeam seam);
    ~ScopedRendererDrawSeam();
    ScopedRendererDrawSeam(const ScopedRendererDrawSeam&) = delete;
    ScopedRendererDrawSeam& operator=(const ScopedRendererDrawSeam&) = delete;

private:
    RendererDrawSeam previous_;
};

namespace rendererseam {
// Called by the renderer's draw.
void afterDraw();
} // namespace rendererseam
