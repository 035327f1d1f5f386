// Window messages: posting from other threads, sending across threads,
// timers, modal loops and their close codes, destruction order.
#include "uitest.h"

#include "platform/win32/trace.h"

#include <QTimer>

#include <atomic>
#include <thread>

using namespace uitest;

namespace {

// A 200 by 100 window with closebtn at x 0..50, btn at 50..100 and rest filling 100..200.
const char* kSkin = R"(<Window size="200,100"><HorizontalLayout>
  <Button name="closebtn" width="50"/><Button name="btn" width="50"/><Control name="rest"/>
</HorizontalLayout></Window>)";

class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override { skins.Write("w.xml", kSkin); }
    void TearDown() override { ulvo::ui::ProcessEvents(); }
    SkinDir skins;
};

// Four workers post 200 messages each, with their index in WPARAM and a sequence number in LPARAM;
// posts of different workers may interleave, but each worker's must arrive in the order sent.
TEST_F(MessagesTest, PostsFromWorkersArriveOnTheUiThreadInOrder)
{
    TestWindow wnd(L"w.xml");
    const HWND hwnd = wnd.CreateShown();
    ASSERT_NE(hwnd, nullptr);
    const auto ui = std::this_thread::get_id();
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::vector<LPARAM>> received(kThreads);
    bool wrongThread = false;
    wnd.onMessage = [&](UINT m, WPARAM w, LPARAM l, LRESULT*) {
        if (m == WM_USER + 7) {
            // Or-ed in, so a single delivery on another thread stays recorded whatever arrives
            // later.
            wrongThread |= std::this_thread::get_id() != ui;
            // at() throws on a WPARAM outside 0..3 instead of writing past the vector.
            received.at(w).push_back(l);
            return true;
        }
        return false;
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([=] {
            for (int i = 0; i < kEach; ++i)
                PostMessage(hwnd, WM_USER + 7, static_cast<WPARAM>(t), i);
        });
    for (auto& w : workers)
        w.join();
    // Done once all 4 * 200 = 800 posts have been handled.
    ASSERT_TRUE(WaitFor([&] {
        size_t n = 0;
        for (auto& r : received)
            n += r.size();
        return n == kThreads * kEach;
    }));
    EXPECT_FALSE(wrongThread);
    for (auto& r : received)
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(r[static_cast<size_t>(i)], i);
    DestroyWindow(hwnd);
}

TEST_F(MessagesTest, SendFromAWorkerRunsOnTheUiThreadAndReturnsItsResult)
{
    TestWindow wnd(L"w.xml");
    const HWND hwnd = wnd.CreateShown();
    ASSERT_NE(hwnd, nullptr);
    const auto ui = std::this_thread::get_id();
    bool onUi = false;
    wnd.onMessage = [&](UINT m, WPARAM w, LPARAM, LRESULT* r) {
        if (m != WM_USER + 1)
            return false;
        onUi = std::this_thread::get_id() == ui;
        *r = static_cast<LRESULT>(w * 2);
        return true;
    };
    // -1 marks "not returned yet"; the handler's answer here is never -1.
    std::atomic<LRESULT> result{-1};
    // The worker stays blocked in SendMessage until the UI thread runs the handler, so the UI
    // thread waits in WaitFor and joins the worker only afterwards.
    std::thread worker([&] { result = SendMessage(hwnd, WM_USER + 1, 21, 0); });
    ASSERT_TRUE(WaitFor([&] { return result.load() != -1; }));
    worker.join();
    EXPECT_EQ(result.load(), 42);
    EXPECT_TRUE(onUi);

    // A window that goes away before it handles the message releases the
    // waiting sender with 0.
    wnd.onMessage = nullptr;
    std::atomic<bool> sent{false};
    std::atomic<LRESULT> late{-1};
    std::thread waiter([&] {
        sent = true;
        late = SendMessage(hwnd, WM_USER + 2, 1, 0);
    });
    // The flag only shows that the thread has started; the 20 ms sleep makes it likely, though not
    // certain, that SendMessage is already waiting.
    while (!sent)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DestroyWindow(hwnd);
    // Destroying the window and running events must release the blocked sender with 0.
    ulvo::ui::ProcessEvents();
    waiter.join();
    EXPECT_EQ(late.load(), 0);
}

TEST_F(MessagesTest, DestroyedHandlesStayInvalidAndDropTheirMessages)
{
    HWND old;
    {
        TestWindow wnd(L"w.xml");
        old = wnd.CreateShown();
        ASSERT_TRUE(IsWindow(old));
        int handled = 0;
        // The && makes the handler return true only for WM_USER + 3 and count each such message.
        wnd.onMessage = [&](UINT m, WPARAM, LPARAM, LRESULT*) { return m == WM_USER + 3 && ++handled; };
        // The post is queued while the window lives; destroying the window first means the queued
        // message is dropped and never counted.
        EXPECT_TRUE(PostMessage(old, WM_USER + 3, 0, 0));
        DestroyWindow(old);
        ulvo::ui::ProcessEvents();
        EXPECT_EQ(handled, 0);
        // After destruction the wrapper no longer holds the handle, and its final message came
        // exactly once.
        EXPECT_EQ(wnd.GetHWND(), nullptr);
        EXPECT_EQ(wnd.finalMessages, 1);
    }
    EXPECT_FALSE(IsWindow(old));
    // A dead handle refuses posts, and a new window does not get the old handle back.
    EXPECT_FALSE(PostMessage(old, WM_USER, 0, 0));
    TestWindow again(L"w.xml");
    const HWND fresh = again.CreateShown();
    EXPECT_NE(fresh, old);
    DestroyWindow(fresh);
}

TEST_F(MessagesTest, WindowAndControlTimersFireUntilKilled)
{
    TestWindow wnd(L"w.xml");
    const HWND hwnd = wnd.CreateShown();
    int ticks = 0;
    wnd.onMessage = [&](UINT m, WPARAM w, LPARAM, LRESULT*) { return m == WM_TIMER && w == 5 && ++ticks; };
    // With a window given, SetTimer returns the id it was passed.
    EXPECT_EQ(SetTimer(hwnd, 5, 10, nullptr), 5u);
    ASSERT_TRUE(WaitFor([&] { return ticks >= 3; }));
    EXPECT_TRUE(KillTimer(hwnd, 5));
    const int stopped = ticks;
    // 50 ms is five periods of the 10 ms timer, ample time for a tick that must not come; a second
    // KillTimer then finds no timer.
    QTest::qWait(50);
    EXPECT_EQ(ticks, stopped);
    EXPECT_FALSE(KillTimer(hwnd, 5));

    CControlUI* rest = wnd.Find(L"rest");
    // A control timer set through the paint manager reaches the control itself and is logged as
    // "timer:rest".
    EXPECT_TRUE(wnd.GetPaintManager().SetTimer(rest, 77, 10));
    ASSERT_TRUE(WaitFor([&] { return wnd.Logged("timer").size() >= 2; }));
    wnd.GetPaintManager().KillTimer(rest, 77);
    EXPECT_EQ(wnd.Logged("timer")[0], "timer:rest");
    DestroyWindow(hwnd);
}

// Each case closes a modal window a different way and names the code ShowModal must return: the
// close button gives 1, Close passes its own code, a close from the window manager gives 0, and a
// worker's post handled on the UI thread closes with 9.
TEST_F(MessagesTest, ModalLoopsReturnTheCloseCodeOfTheirWindow)
{
    struct Case {
        const char* how;
        std::function<void(TestWindow&, HWND)> close;
        UINT code;
    };
    const std::vector<Case> cases = {
        {"close button", [](TestWindow& w, HWND h) { Click(h, w.Find(L"closebtn")); }, 1},
        {"Close(7)", [](TestWindow& w, HWND) { w.Close(7); }, 7},
        {"window manager", [](TestWindow&, HWND h) { Widget(h)->close(); }, 0},
        {"worker's post", [](TestWindow& w, HWND h) {
             w.onMessage = [&w](UINT m, WPARAM, LPARAM, LRESULT*) {
                 if (m != WM_USER + 9)
                     return false;
                 w.Close(9);
                 return true;
             };
             // The post is made on another thread, which is joined at once; the message then waits
             // in the queue until the modal loop handles it.
             std::thread([h] { PostMessage(h, WM_USER + 9, 0, 0); }).join();
         }, 9},
    };
    for (const auto& c : cases) {
        TestWindow owner(L"w.xml");
        const HWND ownerHwnd = owner.CreateShown();
        TestWindow wnd(L"w.xml");
        // Owned by ownerHwnd and not yet shown; ShowModal shows it and runs the loop.
        const HWND hwnd = wnd.Create(ownerHwnd, L"Modal", WS_POPUP, 0);
        ASSERT_NE(hwnd, nullptr) << c.how;
        bool ownerDisabled = false;
        // A zero-delay timer fires only once ShowModal's loop is running, so the owner is checked
        // while disabled and the close happens from inside the loop.
        QTimer::singleShot(0, [&] {
            ownerDisabled = !IsWindowEnabled(ownerHwnd);
            c.close(wnd, hwnd);
        });
        EXPECT_EQ(wnd.ShowModal(), c.code) << c.how;
        EXPECT_TRUE(ownerDisabled) << c.how;
        // After ShowModal returns, the owner is enabled again and the modal window is gone.
        EXPECT_TRUE(IsWindowEnabled(ownerHwnd)) << c.how;
        EXPECT_FALSE(IsWindow(hwnd)) << c.how;
        EXPECT_EQ(wnd.finalMessages, 1) << c.how;
        DestroyWindow(ownerHwnd);
    }
}

TEST_F(MessagesTest, AHandledCloseKeepsTheWindowAndTheLaterCloseDecidesTheCode)
{
    TestWindow wnd(L"w.xml");
    const HWND hwnd = wnd.CreateShown();
    std::vector<WPARAM> closes;
    bool refuse = true;
    // Returning true from the WM_CLOSE handler keeps the window: the first close, from the button,
    // carries 1 and is refused; the second, from the window manager, carries 0 and goes through,
    // so ShowModal returns 0.
    wnd.onMessage = [&](UINT m, WPARAM w, LPARAM, LRESULT*) {
        if (m != WM_CLOSE)
            return false;
        closes.push_back(w);
        return refuse; // a "No" in the confirmation
    };
    QTimer::singleShot(0, [&] {
        Click(hwnd, wnd.Find(L"closebtn"));
        // Nested, so it runs only after the refused close has been handled in full.
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(IsWindow(hwnd));
            refuse = false;
            Widget(hwnd)->close();
        });
    });
    EXPECT_EQ(wnd.ShowModal(), 0u);
    EXPECT_EQ(closes, (std::vector<WPARAM>{1, 0}));
}

// DestroyWindow called inside the click's notification is put off until the click's handling
// returns, so WM_LBUTTONUP is seen before WM_DESTROY and the window is gone once Click returns.
TEST_F(MessagesTest, DestroyingFromAClickWaitsUntilTheClickIsDone)
{
    TestWindow wnd(L"w.xml");
    const HWND hwnd = wnd.CreateShown();
    std::vector<UINT> order;
    wnd.onMessage = [&](UINT m, WPARAM, LPARAM, LRESULT*) {
        if (m == WM_DESTROY || m == WM_LBUTTONUP)
            order.push_back(m);
        return false;
    };
    wnd.onNotify = [&](TNotifyUI& msg) {
        if (msg.pSender->GetName() == L"btn") {
            DestroyWindow(hwnd);
            EXPECT_TRUE(IsWindow(hwnd)) << "controls of the click are still on the stack";
        }
    };
    Click(hwnd, wnd.Find(L"btn"));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(order, (std::vector<UINT>{WM_LBUTTONUP, WM_DESTROY}));
    EXPECT_EQ(wnd.finalMessages, 1);
}

// A window with its own notification map over the toolkit's.
class MappedWindow : public WindowImplBase {
public:
    // The handlers that ran, in the order they ran.
    std::vector<std::string> calls;
    DUI_DECLARE_MESSAGE_MAP()

protected:
    CDuiString GetSkinFolder() override { return CDuiString(); }
    CDuiString GetSkinFile() override { return L"w.xml"; }
    LPCTSTR GetWindowClassName() const override { return L"MappedWindow"; }
    void OnWindowInit(TNotifyUI&) { calls.push_back("windowinit"); }
    void OnBtn(TNotifyUI&) { calls.push_back("btn"); }
    // Records the click, then leaves it to the base class, whose handling closes the window for
    // closebtn.
    void OnClick(TNotifyUI& msg) override
    {
        calls.push_back("click " + Narrow(msg.pSender->GetName()));
        WindowImplBase::OnClick(msg);
    }
    void OnLater(TNotifyUI& msg) { calls.push_back("later " + Narrow(msg.pSender->GetName())); }
};

// The map is chained to WindowImplBase's map and adds window init, a click on "btn", and any
// notification of type "later".
DUI_BEGIN_MESSAGE_MAP(MappedWindow, WindowImplBase)
    DUI_ON_MSGTYPE(DUI_MSGTYPE_WINDOWINIT, OnWindowInit)
    DUI_ON_CLICK_CTRNAME(L"btn", OnBtn)
    DUI_ON_MSGTYPE(L"later", OnLater)
DUI_END_MESSAGE_MAP()

TEST_F(MessagesTest, NotificationMapsMatchTypeThenNameAndTheFirstEntryWins)
{
    MappedWindow wnd;
    const HWND hwnd = wnd.Create(nullptr, L"Mapped", WS_POPUP | WS_VISIBLE, 0);
    ASSERT_NE(hwnd, nullptr);
    CPaintManagerUI& pm = wnd.GetPaintManager();
    Click(hwnd, pm.FindControl(L"btn"));
    Click(hwnd, pm.FindControl(L"rest"));
    // The click on "btn" reached OnBtn and not OnClick, so the map's entry was taken first.
    EXPECT_EQ(wnd.calls, (std::vector<std::string>{"windowinit", "btn"})) << "'rest' is no button: no click";

    // An asynchronous notification arrives after the current message, and
    // not at all when its sender went away meanwhile.
    pm.SendNotify(pm.FindControl(L"btn"), L"later", 0, 0, true);
    // row is the root container holding the three controls.
    auto* row = static_cast<CContainerUI*>(pm.GetRoot()->GetInterface(L"IContainer"));
    pm.SendNotify(pm.FindControl(L"rest"), L"later", 0, 0, true);
    // "rest" is removed while its "later" notification is still queued, so only the one from "btn"
    // is delivered.
    row->Remove(pm.FindControl(L"rest"));
    // Asynchronous notifications have not run before events are processed.
    EXPECT_EQ(wnd.calls.size(), 2u);
    ulvo::ui::ProcessEvents();
    EXPECT_EQ(wnd.calls, (std::vector<std::string>{"windowinit", "btn", "later btn"}));

    // The base map still closes the window for "closebtn".
    QTimer::singleShot(0, [&] { Click(hwnd, pm.FindControl(L"closebtn")); });
    // The close button's click still closes the window with 1, through the base class.
    EXPECT_EQ(wnd.ShowModal(), 1u);
    EXPECT_EQ(wnd.calls.back(), "click closebtn");
}

TEST(Trace, TheToolkitTraceTakesWindowsWideFormats)
{
    ulvo::ScopedTraceCapture traces;
    // A wide format with %d and a wide %s; the capture is compared as narrow text, so the
    // non-ASCII prefix and both arguments must come through converted.
    DUI__Trace(L"\u2605\u2605\u2605CPlayPanelWnd::_ShowMenu Enter: %d %s\r\n", 2, L"x");
    EXPECT_TRUE(traces.contains("\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85" "CPlayPanelWnd::_ShowMenu Enter: 2 x"));
}

} // namespace
