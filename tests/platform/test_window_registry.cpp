// ctest-labels: tsan
#include "platform/mfc/afxwin.h"
#include "platform/win32/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <set>
#include <thread>
#include <vector>

namespace {

// A window whose "UI thread" is the test's thread: queued messages wait
// until the test pumps them.
class FakeWindow : public ulvo::win32::WindowTarget {
public:
    // Registers itself; the handle stays fixed for the window's life.
    FakeWindow() : hwnd(ulvo::win32::RegisterWindow(this)) {}
    ~FakeWindow() override
    {
        ulvo::win32::UnregisterWindow(hwnd);
        // Completes each queued reply with 0 so a sender still waiting gets 0 rather than
        // blocking.
        for (auto& q : queue)
            if (q.reply)
                q.reply->Complete(0);
    }

    // May be called from any thread; the mutex guards queue, and true reports the message as
    // accepted.
    bool QueueMessage(UINT m, WPARAM w, LPARAM l, std::shared_ptr<ulvo::win32::SentMessage> reply) override
    {
        std::lock_guard lock(mutex);
        queue.push_back({m, w, l, std::move(reply)});
        return true;
    }
    // Result is twice wParam, so a send with 21 returns 42.
    LRESULT DeliverMessage(UINT m, WPARAM w, LPARAM l) override
    {
        EXPECT_EQ(std::this_thread::get_id(), owner);
        handled.push_back({m, w, l});
        return static_cast<LRESULT>(w * 2);
    }
    // Handles what was queued; returns how many.
    int Pump()
    {
        std::deque<Queued> batch;
        {
            std::lock_guard lock(mutex);
            // Swapping the queue out lets delivery run without the lock, so posters are not held
            // up and anything queued meanwhile waits for the next Pump.
            batch.swap(queue);
        }
        for (auto& q : batch) {
            const LRESULT r = DeliverMessage(q.message, q.wParam, q.lParam);
            if (q.reply)
                q.reply->Complete(r);
        }
        return static_cast<int>(batch.size());
    }

    struct Handled {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    struct Queued {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        std::shared_ptr<ulvo::win32::SentMessage> reply;
    };
    // Fixed at construction: the thread that creates the window is its owner.
    const std::thread::id owner = std::this_thread::get_id();
    std::mutex mutex;
    std::deque<Queued> queue;
    // Touched only on the owner thread, so it needs no lock.
    std::vector<Handled> handled;
    const HWND hwnd;
};

TEST(WindowRegistry, HandlesAreNeverReusedAndDieWithTheirWindow)
{
    std::set<HWND> seen;
    HWND last = nullptr;
    for (int i = 0; i < 100; ++i) {
        FakeWindow w;
        EXPECT_TRUE(IsWindow(w.hwnd));
        // Each window dies at the end of its iteration, yet no handle comes back.
        EXPECT_TRUE(seen.insert(w.hwnd).second) << "handle handed out twice";
        last = w.hwnd;
    }
    EXPECT_FALSE(IsWindow(last));
    EXPECT_FALSE(PostMessage(last, WM_USER, 0, 0));
    // A send to a dead handle returns 0 at once.
    EXPECT_EQ(SendMessage(last, WM_USER, 1, 0), 0);
    EXPECT_FALSE(IsWindow(nullptr));
}

TEST(WindowRegistry, PostsFromManyThreadsArriveOnTheOwnerThreadInPerThreadOrder)
{
    FakeWindow w;
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                ASSERT_TRUE(PostMessage(w.hwnd, WM_USER + 7, static_cast<WPARAM>(t), i));
        });
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(w.handled.empty()) << "a post must not run on the posting thread";
    EXPECT_EQ(w.Pump(), kThreads * kEach);
    // Entries from different threads may interleave; next holds, for each thread index in wParam,
    // the lParam expected next.
    std::vector<LPARAM> next(kThreads, 0);
    for (const auto& h : w.handled) {
        ASSERT_EQ(h.message, WM_USER + 7u);
        EXPECT_EQ(h.lParam, next[h.wParam]++);
    }
}

TEST(WindowRegistry, SendFromAnotherThreadWaitsForTheOwnerAndReturnsItsResult)
{
    FakeWindow w;
    std::atomic<LRESULT> result{-1};
    std::thread sender([&] { result = SendMessage(w.hwnd, WM_USER + 1, 21, 0); });
    // Pumps until the sender's message has been queued and handled, which completes its reply.
    while (w.Pump() == 0)
        std::this_thread::yield();
    sender.join();
    EXPECT_EQ(result.load(), 42);
    // On the owner's thread a send runs at once.
    EXPECT_EQ(SendMessage(w.hwnd, WM_USER + 2, 5, 0), 10);
    EXPECT_EQ(w.handled.back().message, WM_USER + 2u);
}

TEST(WindowRegistry, SendToAWindowThatGoesAwayReturnsZero)
{
    auto w = std::make_unique<FakeWindow>();
    std::atomic<LRESULT> result{-1};
    std::thread sender([&, hwnd = w->hwnd] { result = SendMessage(hwnd, WM_USER + 1, 21, 0); });
    // Spins under the lock until the send is queued, so the window is destroyed with the message
    // still pending.
    for (;;) {
        std::lock_guard lock(w->mutex);
        if (!w->queue.empty())
            break;
    }
    w.reset(); // drops the queued message
    sender.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(WindowRegistry, WindowFunctionsRefuseOtherThreadsWindows)
{
    FakeWindow w;
    std::thread other([&] {
        // From a thread that does not own the window, each call fails.
        EXPECT_EQ(SetTimer(w.hwnd, 1, 10, nullptr), 0u);
        EXPECT_FALSE(ShowWindow(w.hwnd, SW_SHOW));
        RECT rc;
        EXPECT_FALSE(GetWindowRect(w.hwnd, &rc));
        EXPECT_FALSE(ulvo::win32::IsWindowThread(w.hwnd));
    });
    other.join();
    EXPECT_TRUE(ulvo::win32::IsWindowThread(w.hwnd));
}

TEST(MessageBoxes, WithoutAToolkitTheQuietAnswerIsGiven)
{
    // With no presenter set, each box type maps to one fixed answer: OK alone gives IDOK, yes/no
    // gives IDNO, any box with Cancel gives IDCANCEL, and abort/retry/ignore gives IDABORT.
    const struct {
        UINT type;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONWARNING, IDOK},
        {MB_YESNO | MB_ICONEXCLAMATION, IDNO},
        {MB_OKCANCEL, IDCANCEL},
        {MB_YESNOCANCEL, IDCANCEL},
        {MB_RETRYCANCEL, IDCANCEL},
        {MB_ABORTRETRYIGNORE, IDABORT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MessageBoxW(nullptr, L"text", L"caption", c.type), c.answer) << c.type;
        // The extended form with a language argument gives the same answers.
        EXPECT_EQ(MessageBoxExW(nullptr, L"text", L"caption", c.type, 1033), c.answer) << c.type;
    }
}

class TestApp : public CWinApp {
public:
    // The name passed here becomes the caption of message boxes the application shows.
    TestApp() : CWinApp(L"PelkoCamera") {}
    BOOL InitInstance() override
    {
        ++inits;
        answer = AfxMessageBox(L"Access deny, please select another directory", MB_YESNO);
        // FALSE ends start-up without a message loop; AfxWinMain then returns the ExitInstance
        // value.
        return FALSE;
    }
    int ExitInstance() override { return 3; }
    int inits = 0;
    int answer = 0;
};

TEST(MfcApplication, RunsInitAndExitAndCaptionsBoxesWithItsName)
{
    std::vector<ulvo::win32::MessageBoxRequest> shown;
    // The presenter records each request and answers IDYES in place of a real box; the previous
    // one is kept for restoring.
    auto previous = ulvo::win32::SetMessageBoxPresenter([&](const ulvo::win32::MessageBoxRequest& r) {
        shown.push_back(r);
        return IDYES;
    });
    {
        TestApp app;
        // While it is alive, the application is what AfxGetApp returns.
        EXPECT_EQ(AfxGetApp(), &app);
        EXPECT_EQ(AfxWinMain(), 3);
        EXPECT_EQ(app.inits, 1);
        EXPECT_EQ(app.answer, IDYES);
    }
    EXPECT_EQ(AfxGetApp(), nullptr);
    // With no application object AfxWinMain returns 1.
    EXPECT_EQ(AfxWinMain(), 1);
    // Restored before the ASSERT below, so a fatal failure cannot leave the recording presenter,
    // which refers to shown, still installed.
    ulvo::win32::SetMessageBoxPresenter(std::move(previous));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, L"PelkoCamera");
    EXPECT_EQ(shown[0].text, L"Access deny, please select another directory");
    EXPECT_EQ(shown[0].type, MB_YESNO);
    EXPECT_EQ(shown[0].owner, nullptr);
}

} // namespace
