/*
 * A process-wide atomic hook that scoped seams swap in and afterDraw calls when set.
 */
#include "ulvolib/ulvoglrendererseam.h"

#include <atomic>

namespace {

std::atomic<void (*)()>& afterDrawHook()
{
    static std::atomic<void (*)()> hook{nullptr};
    return hook;
}

} // namespace

ScopedRendererDrawSeam::ScopedRendererDrawSeam(RendererDrawSeam seam)
    : previous_{afterDrawHook().exchange(seam.afterDraw)}
{
}

ScopedRendererDrawSeam::~ScopedRendererDrawSeam()
{
    // Puts back the hook seen at construction; nested seams must end in reverse order.
    afterDrawHook().store(previous_.afterDraw);
}

namespace rendererseam {

void afterDraw()
{
    if (const auto hook = afterDrawHook().load())
        hook();
}

} // namespace rendererseam
