// SDL's video inside the toolkit: shared by count (the last user stops it,
// and SDL stays up for the others), never taking the process's signals, and
// SDL windows made only on a toolkit window while SDL's video runs.
#include "platform/sdl/sdlvideo.h"
#include "platform/win32/trace.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Does nothing; the test compares handler addresses with it to show that starting SDL's video left
// SIGINT and SIGTERM as they were.
void ownHandler(int) {}

TEST(SdlVideo, SharedByCountAndLeavesSignalsAlone)
{
    struct sigaction own {};
    own.sa_handler = ownHandler;
    sigemptyset(&own.sa_mask);
    struct sigaction previousInt {}, previousTerm {};
    // The previous handlers are kept so that the end of the test can put them back for the rest of
    // the process.
    ASSERT_EQ(sigaction(SIGINT, &own, &previousInt), 0);
    ASSERT_EQ(sigaction(SIGTERM, &own, &previousTerm), 0);

    ASSERT_TRUE(ulvo::sdl::AcquireSdlVideo());
    ASSERT_TRUE(ulvo::sdl::AcquireSdlVideo());
    EXPECT_EQ(ulvo::sdl::SdlVideoUsers(), 2);
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    struct sigaction now {};
    // A null new action makes sigaction only read the handler now installed.
    ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, ownHandler);
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, ownHandler);

    ulvo::sdl::ReleaseSdlVideo();
    // After one release the count is one, so SDL's video must still be running.
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "stopped while another user holds it";
    ulvo::sdl::ReleaseSdlVideo();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_EQ(ulvo::sdl::SdlVideoUsers(), 0);

    ulvo::ScopedTraceCapture traces;
    // A release with no user left keeps the count at zero and traces the imbalance.
    ulvo::sdl::ReleaseSdlVideo();
    EXPECT_EQ(ulvo::sdl::SdlVideoUsers(), 0);
    EXPECT_TRUE(traces.contains("without a matching"));
    // And again after a full stop.
    ASSERT_TRUE(ulvo::sdl::AcquireSdlVideo());
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    ulvo::sdl::ReleaseSdlVideo();

    // Restoring here leaves the signals as they were before the test.
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
}

TEST(SdlVideo, NoWindowWithoutVideoOrToolkitWindow)
{
    ulvo::ScopedTraceCapture traces;
    // Before any acquire, creation fails on the video check, before the handle is looked at.
    EXPECT_EQ(SDL_CreateWindowWithFlagsFrom(reinterpret_cast<HWND>(0x10000), SDL_WINDOW_OPENGL), nullptr);
    EXPECT_TRUE(traces.contains("not started"));
    ASSERT_TRUE(ulvo::sdl::AcquireSdlVideo());
    traces.clear();
    // With video running, the same handle now fails the window check instead.
    EXPECT_EQ(SDL_CreateWindowWithFlagsFrom(reinterpret_cast<HWND>(0x10000), SDL_WINDOW_OPENGL), nullptr);
    EXPECT_TRUE(traces.contains("no window of the UI thread"));
    ulvo::sdl::ReleaseSdlVideo();
}

TEST(SdlVideo, RenderDriversByName)
{
    ASSERT_TRUE(ulvo::sdl::AcquireSdlVideo());
    ulvo::ScopedTraceCapture traces;
    // An unknown driver name yields null, and the trace quotes the name.
    EXPECT_EQ(ulvo::sdl::CreateRendererByName(nullptr, "no-such-driver", 0), nullptr);
    EXPECT_TRUE(traces.contains("has no driver \"no-such-driver\""));
    ulvo::sdl::ReleaseSdlVideo();
}

} // namespace
