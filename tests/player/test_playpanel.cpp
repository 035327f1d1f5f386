// The player's panel, title, edge buttons and volume popup with the
// program's skin, driven by real Qt clicks; the media window and the host
// are windows that record what they are told.
#include "player/playermessages.h"
#include "player/playpanelwnd.h"
#include "player/mediatitlewnd.h"
#include "player/prenextbuttonwnd.h"
#include "playerskin.h"

#include <QApplication>

using namespace uitest;
using namespace playertest;

namespace {

// Hands back exactly what the test stored in its three public fields. Its address travels as the
// WPARAM of WM_PLAYER_POSITION_CHANGED, so it must stay alive until ProcessEvents has handled that
// posted message.
class FakeClock : public IPlayTimeSource {
public:
    // Milliseconds, as the cases below show. The panel turns them into "hh:mm:ss / hh:mm:ss" text.
    std::int64_t time = 0, length = 0;
    // Copied into the position slider's value as it is. The cases use 1000 when the time equals
    // the length.
    int position = 0;
    std::int64_t GetTime() const override { return time; }
    std::int64_t GetLength() const override { return length; }
    int GetPosition() const override { return position; }
};

// A panel inside a player window, owned by a host window at (100, 50).
class PlayPanelTest : public ::testing::Test {
protected:
    // The skin is chosen before any window exists. The player is owned by the host, so it spans
    // (150, 100)-(1050, 700). The panel is a 48-pixel strip along the player's bottom. The media
    // window is never shown; it only collects what the panel posts to it.
    void SetUp() override
    {
        UseProgramSkin();
        ASSERT_TRUE(host.Create(nullptr, L"Host", WS_POPUP, 0, 100, 50, 1000, 700));
        host.ShowWindow(true, false);
        ASSERT_TRUE(media.Create(nullptr, L"Media", WS_POPUP, 0, 0, 0, 200, 100));
        // The host is found through this owner. With no owner, the popups follow the player
        // instead, as the last panel test checks.
        ASSERT_TRUE(player.Create(host.GetHWND(), L"Player", WS_POPUP, 0, 150, 100, 900, 600));
        player.ShowWindow(true, false);
        ASSERT_TRUE(panel.Create(player.GetHWND(), L"PlayPanelWnd", 0xD6C80000, 0, RECT{0, 552, 900, 600}));
        panel.ShowWindow(true, true);
        // Set after Create, so every click in the tests is routed to this recorder.
        panel.SetMediaWindow(media.GetHWND());
    }
    // Handles messages still queued while every window exists. The members are destroyed only
    // after TearDown returns.
    void TearDown() override { ulvo::ui::ProcessEvents(); }

    // Null when the skin has no control of that name.
    CControlUI* Find(const wchar_t* name) { return panel.GetPaintManager().FindControl(name); }
    // A failed ASSERT here returns only from this helper. The calling test goes on, with the
    // failure recorded.
    void ClickControl(const wchar_t* name)
    {
        CControlUI* c = Find(name);
        ASSERT_NE(c, nullptr) << Narrow(CDuiString(name));
        ASSERT_TRUE(c->IsVisible()) << Narrow(CDuiString(name));
        // A button shown a moment ago is placed by the next layout pass.
        panel.GetPaintManager().UpdateLayout();
        Click(panel.GetHWND(), c);
        ulvo::ui::ProcessEvents();
    }
    // False for a missing control as well as a hidden one.
    bool Visible(const wchar_t* name) { return Find(name) && Find(name)->IsVisible(); }

    Recorder host;
    Recorder media;
    Recorder player;
    // Declared last, so it is destroyed first, before the windows it posts to.
    CPlayPanelWnd panel;
};

// The cases run in order, and each button must be visible after the case before it. btnPlay sends
// WM_PLAYER_PAUSE and leaves btnPause shown, which the next case clicks. The screen buttons finish
// in the normal layout, which is why IsFullScreen is false at the end.
TEST_F(PlayPanelTest, EachButtonSendsItsMessage)
{
    struct Case {
        const wchar_t* button;
        Recorder* receiver;
        UINT message;
        const wchar_t* shownAfter;
        const wchar_t* hiddenAfter;
    };
    const Case cases[] = {
        {L"btnPlay", &media, WM_PLAYER_PAUSE, L"btnPause", L"btnPlay"},
        {L"btnPause", &media, WM_PLAYER_PLAY, L"btnPlay", L"btnPause"},
        {L"btnOpenMini", &host, WM_PLAYER_OPEN_MINI, nullptr, nullptr},
        {L"btnScreenFull", &host, WM_PLAYER_SCREEN_FULL, L"btnScreenNormal", L"btnScreenFull"},
        {L"btnScreenNormal", &host, WM_PLAYER_SCREEN_NORMAL, L"btnScreenFull", L"btnScreenNormal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(CDuiString(c.button)));
        host.got.clear();
        media.got.clear();
        ClickControl(c.button);
        // Messages are posted, not sent, so the test polls until one arrives.
        ASSERT_TRUE(WaitFor([&] { return !c.receiver->got.empty(); }));
        EXPECT_EQ(c.receiver->got, (std::vector<std::pair<UINT, WPARAM>>{{c.message, 0}}));
        // Each message goes to exactly one of the two windows.
        EXPECT_TRUE((c.receiver == &host ? media : host).got.empty());
        if (c.shownAfter) {
            EXPECT_TRUE(Visible(c.shownAfter));
            EXPECT_FALSE(Visible(c.hiddenAfter));
        }
    }
    EXPECT_FALSE(panel.IsFullScreen());
    // Nothing passes through the player window, even though the panel is its child.
    EXPECT_TRUE(player.got.empty());
}

TEST_F(PlayPanelTest, ThePositionSliderSeeksToItsValue)
{
    CControlUI* slider = Find(L"sliderPlay");
    ASSERT_NE(slider, nullptr);
    const RECT& r = slider->GetPos();
    // A click three quarters along the track. The test does not predict an exact value; it reads
    // the value the slider took and requires the seek to carry that same number.
    Click(panel.GetHWND(), QPoint(r.left + (r.right - r.left) * 3 / 4, (r.top + r.bottom) / 2));
    ASSERT_TRUE(WaitFor([&] { return !media.got.empty(); }));
    const int value = static_cast<CSliderUI*>(slider->GetInterface(L"Slider"))->GetValue();
    EXPECT_GT(value, 600);
    EXPECT_LT(value, 900);
    EXPECT_EQ(media.got, (std::vector<std::pair<UINT, WPARAM>>{{WM_PLAYER_SEEK, static_cast<WPARAM>(value)}}));
}

// Worked numbers: 7'384'000 ms is 7384 s, which is 2 h 3 min 4 s. 7'384'999 ms shows the same
// text, so milliseconds are dropped, not rounded. 90'061'000 ms gives 25:01:01, so hours do not
// wrap at 24.
TEST_F(PlayPanelTest, TheTimeTextShowsHoursMinutesAndSeconds)
{
    FakeClock clock;
    auto* label = Find(L"labelPlayTime");
    auto* slider = static_cast<CSliderUI*>(Find(L"sliderPlay")->GetInterface(L"Slider"));
    ASSERT_TRUE(label && slider);
    struct Case {
        std::int64_t timeMs, lengthMs;
        int position;
        const char* text;
    };
    for (const Case& c : {Case{65'000, 7'384'000, 8, "00:01:05 / 02:03:04"},
                          Case{7'384'999, 7'384'999, 1000, "02:03:04 / 02:03:04"},
                          Case{0, 90'061'000, 0, "00:00:00 / 25:01:01"}}) {
        clock.time = c.timeMs;
        clock.length = c.lengthMs;
        clock.position = c.position;
        ::PostMessage(panel.GetHWND(), WM_PLAYER_POSITION_CHANGED, reinterpret_cast<WPARAM>(&clock), 0);
        // Handles the posted message while the clock still holds this case's values.
        ulvo::ui::ProcessEvents();
        EXPECT_EQ(Narrow(label->GetText()), c.text);
        EXPECT_EQ(slider->GetValue(), c.position);
    }
    // No clock: nothing changes.
    ::PostMessage(panel.GetHWND(), WM_PLAYER_POSITION_CHANGED, 0, 0);
    ulvo::ui::ProcessEvents();
    EXPECT_EQ(Narrow(label->GetText()), "00:00:00 / 25:01:01");
    // Setting the slider from the clock must not echo back as WM_PLAYER_SEEK.
    EXPECT_TRUE(media.got.empty()) << "setting the slider must not seek";
    // With false, the time text is emptied and the slider's container is hidden.
    panel.ResetPlayTime(false);
    EXPECT_EQ(Narrow(label->GetText()), "");
    EXPECT_FALSE(Visible(L"ctnSlider"));
}

TEST_F(PlayPanelTest, MenuEntriesChooseViewModes)
{
    struct Case {
        const wchar_t* entry;
        int index;
        WPARAM viewMode;
    };
    // Menu index and view mode differ: the sphere entry is index 1 but mode 2. The order makes
    // every index differ from the one before it, starting after 0. It ends on 0, which the
    // unknown-entry check below relies on.
    const Case cases[] = {{L"menuElementSphere", 1, 2},
                          {L"menuElementOverAllView", 2, 1},
                          {L"menuElementPlanetoid", 3, 3},
                          {L"menuElementParalell", 0, 0}};
    int previousIndex = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(CDuiString(c.entry)));
        media.got.clear();
        ClickControl(L"btnVideoViewOption");
        const HWND menu = panel.GetMenuWindow();
        ASSERT_NE(menu, nullptr);
        // A predicate that is never true makes this a plain 50 ms pause. The menu must survive
        // that pause on its own.
        WaitFor([] { return false; }, 50);
        ASSERT_TRUE(IsWindow(menu)) << "the menu closed by itself";
        // Entries are 40 pixels high, in menu order.
        const int row = c.entry == std::wstring(L"menuElementParalell") ? 0
                        : c.entry == std::wstring(L"menuElementSphere")  ? 1
                        : c.entry == std::wstring(L"menuElementOverAllView") ? 2
                                                                          : 3;
        // x 50 is the middle of the 100-pixel-wide menu, and row * 40 + 20 is the middle of a row.
        // Four rows fill its 160-pixel height.
        Click(menu, QPoint(50, row * 40 + 20));
        // The menu must close and the view mode must arrive, both.
        ASSERT_TRUE(WaitFor([&] { return !IsWindow(menu) && !media.got.empty(); }));
        EXPECT_EQ(media.got, (std::vector<std::pair<UINT, WPARAM>>{{WM_PLAYER_SET_VIEW_MODE, c.viewMode}}));
        EXPECT_EQ(panel.GetViewMenuIndex(), c.index);
        EXPECT_NE(c.index, previousIndex);
        previousIndex = c.index;
    }
    // An entry the panel does not know changes nothing.
    media.got.clear();
    ::PostMessage(panel.GetHWND(), DuiLib::WM_MENU_ITEM_CLICK, reinterpret_cast<WPARAM>(new CDuiString(L"menuElementOther")), 0);
    ulvo::ui::ProcessEvents();
    EXPECT_TRUE(media.got.empty());
    // Still 0, the index the last case left.
    EXPECT_EQ(panel.GetViewMenuIndex(), 0);
    // Names are matched without regard to case.
    ::PostMessage(panel.GetHWND(), DuiLib::WM_MENU_ITEM_CLICK, reinterpret_cast<WPARAM>(new CDuiString(L"MENUELEMENTSPHERE")), 0);
    ASSERT_TRUE(WaitFor([&] { return !media.got.empty(); }));
    // Mode 2 is the sphere's mode. Only the message is checked here, not the index.
    EXPECT_EQ(media.got, (std::vector<std::pair<UINT, WPARAM>>{{WM_PLAYER_SET_VIEW_MODE, 2}}));
}

TEST_F(PlayPanelTest, OneMenuAtATimeAboveTheHostsRightEdge)
{
    ClickControl(L"btnVideoViewOption");
    const HWND menu = panel.GetMenuWindow();
    ASSERT_NE(menu, nullptr);

    // Host (100, 50)-(1100, 750): the menu's corner follows the host's right
    // and bottom edges, 40 pixels higher in the normal layout.
    RECT rc{};
    ASSERT_TRUE(GetWindowRect(menu, &rc));
    CControlUI* right = Find(L"PlayPanelRightButton");
    CControlUI* setting = Find(L"videoSetting");
    CControlUI* option = Find(L"btnVideoViewOption");
    // The menu's left edge is found from the skin's widths and paddings, so a skin change moves
    // both sides of the check together.
    const int offset = right->GetFixedWidth() - setting->GetPadding().left - option->GetPadding().left - 2 * 19;
    // (100 - 19) / 2 is 40 in integer division.
    EXPECT_EQ(rc.left, 1100 - offset - (100 - 19) / 2);
    // 750 - 29 - 160 - 18 - 40 = 503.
    EXPECT_EQ(rc.top, 750 - 29 - 160 - 18 - 40);
    EXPECT_EQ(rc.right - rc.left, 100);
    EXPECT_EQ(rc.bottom - rc.top, 160);

    // A click on the button while the menu is open opens no second one (the
    // open one may close, having lost the focus).
    ClickControl(L"btnVideoViewOption");
    WaitFor([] { return false; }, 100);
    const HWND after = panel.GetMenuWindow();
    // A second click may close the open menu through focus loss, but it must not replace it with a
    // new one.
    EXPECT_TRUE(after == menu || after == nullptr);
    int menus = 0;
    // Menus are Qt top-level widgets underneath, found by their title.
    for (QWidget* w : QApplication::topLevelWidgets())
        menus += w->isVisible() && w->windowTitle() == "CMenuWnd";
    EXPECT_LE(menus, 1);
    if (IsWindow(menu))
        DestroyWindow(menu);
    // The panel drops its handle once its menu window is destroyed, which allows a new menu to
    // open.
    EXPECT_EQ(panel.GetMenuWindow(), nullptr);

    // A menu again once the last one is gone, now in the full-screen layout.
    ClickControl(L"btnScreenFull");
    ClickControl(L"btnVideoViewOption");
    const HWND second = panel.GetMenuWindow();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(GetWindowRect(second, &rc));
    EXPECT_EQ(rc.top, 750 - 29 - 160 - 18);
}

TEST_F(PlayPanelTest, TheVolumePopupSetsTheVolumeAndComesBackAfterEscape)
{
    ClickControl(L"btnVolume");
    CVolumeDlg& popup = panel.GetVolumeDlg();
    const HWND hwnd = popup.GetHWND();
    ASSERT_TRUE(IsWindowVisible(hwnd));
    // Centred on the volume button's column above the panel's bottom.
    RECT rc{}, panelRect{};
    ASSERT_TRUE(GetWindowRect(hwnd, &rc));
    ASSERT_TRUE(GetWindowRect(panel.GetHWND(), &panelRect));
    const int w = rc.right - rc.left;
    const int b = Find(L"btnVolume")->GetFixedWidth();
    // The popup is centred on the volume button: half of the width difference (w - b) sits on each
    // side of the button.
    EXPECT_EQ(rc.left, 1100 - Find(L"PlayPanelRightButton")->GetFixedWidth() - (w - b) / 2);
    EXPECT_EQ(rc.bottom, panelRect.bottom - 29);
    // The popup keeps its own rectangle in m_rcPopup, and the window must match it.
    EXPECT_TRUE(EqualRect(&rc, &popup.m_rcPopup));

    CControlUI* slider = popup.GetPaintManager().FindControl(L"sliderVol");
    ASSERT_NE(slider, nullptr);
    const RECT& s = slider->GetPos();
    // A click two thirds of the way down the slider. As with the seek test, the value it took is
    // read back rather than predicted.
    Click(hwnd, QPoint((s.left + s.right) / 2, s.top + (s.bottom - s.top) * 2 / 3));
    ASSERT_TRUE(WaitFor([&] { return !media.got.empty(); }));
    const int value = static_cast<CSliderUI*>(slider->GetInterface(L"Slider"))->GetValue();
    EXPECT_GT(value, 10);
    EXPECT_LT(value, 60);
    // The tooltip is the value followed by a percent sign, e.g. "35%".
    EXPECT_EQ(Narrow(slider->GetToolTip()), std::to_string(value) + "%");
    EXPECT_EQ(media.got, (std::vector<std::pair<UINT, WPARAM>>{{WM_PLAYER_SET_VOLUME, static_cast<WPARAM>(value)}}));

    // Losing the focus hides the popup; the volume button shows it again.
    SetFocus(panel.GetHWND());
    // Hiding happens when focus-loss handling runs, so the test polls for it.
    ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(hwnd); }));
    ClickControl(L"btnVolume");
    EXPECT_TRUE(IsWindowVisible(hwnd));

    // Escape hides it too, and leaves the same window for the button.
    QTest::keyClick(Widget(hwnd), Qt::Key_Escape);
    ulvo::ui::ProcessEvents();
    // Escape only hides the popup; the window lives on, and the button shows that same HWND again.
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    ClickControl(L"btnVolume");
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_EQ(popup.GetHWND(), hwnd);
}

TEST_F(PlayPanelTest, WithoutAHostThePopupsFollowThePlayerWindow)
{
    // A player window without host, at (150, 100)-(1050, 700).
    Recorder lonePlayer;
    // No owner, so the player's own rectangle (150, 100)-(1050, 700) takes the host's place.
    ASSERT_TRUE(lonePlayer.Create(nullptr, L"Player", WS_POPUP, 0, 150, 100, 900, 600));
    CPlayPanelWnd lonePanel;
    ASSERT_TRUE(lonePanel.Create(lonePlayer.GetHWND(), L"PlayPanelWnd", 0xD6C80000, 0, RECT{0, 552, 900, 600}));
    CControlUI* option = lonePanel.GetPaintManager().FindControl(L"btnVideoViewOption");
    // A direct click, since this panel is never shown and ClickControl works only on the fixture's
    // panel.
    Click(lonePanel.GetHWND(), option);
    ulvo::ui::ProcessEvents();
    const HWND menu = lonePanel.GetMenuWindow();
    ASSERT_NE(menu, nullptr);
    RECT rc{};
    ASSERT_TRUE(GetWindowRect(menu, &rc));
    // 700 - 29 - 160 - 18 - 40 = 453, the normal layout measured from the player's bottom.
    EXPECT_EQ(rc.top, 700 - 29 - 160 - 18 - 40);
    EXPECT_GT(rc.left, 150);
    EXPECT_LT(rc.right, 1050);
}

TEST(PlayerSmallWindows, TitleAndEdgeButtons)
{
    UseProgramSkin();
    Recorder target;
    ASSERT_TRUE(target.Create(nullptr, L"Player", WS_POPUP, 0, 0, 0, 300, 200));
    target.ShowWindow(true, false);
    CMediaTitleWnd title;
    ASSERT_TRUE(title.Create(target.GetHWND(), L"MediaTitleWnd", 0xD6C80000, 0, RECT{0, 0, 300, 30}));
    // Non-ASCII characters must survive the round trip through CDuiString and Narrow.
    title.SetTitlePath(CDuiString(L"/videos/Ünïcode clip.mp4"));
    EXPECT_EQ(Narrow(title.GetTitlePath()), "/videos/Ünïcode clip.mp4");

    CPreButtonWnd pre;
    CNextButtonWnd next;
    // WS_VISIBLE is masked out so the button stays hidden until the loop shows it.
    ASSERT_TRUE(pre.Create(GetDesktopWindow(), L"CPreButtonWnd", 0x96C80000 & ~WS_VISIBLE, 0));
    ASSERT_TRUE(next.Create(GetDesktopWindow(), L"CNextButtonWnd", 0x96C80000 & ~WS_VISIBLE, 0));
    pre.SetTarget(target.GetHWND());
    next.SetTarget(target.GetHWND());
    // Both edge buttons go through one check each: the click reaches the target with WPARAM 0, and
    // focus loss hides the button.
    for (auto [wnd, name, message] : {std::tuple<WindowImplBase*, const wchar_t*, UINT>{&pre, L"preVideoBtn", WM_PLAYER_PREV_FILE},
                                      std::tuple<WindowImplBase*, const wchar_t*, UINT>{&next, L"nextVideoBtn", WM_PLAYER_NEXT_FILE}}) {
        target.got.clear();
        wnd->ShowWindow(true, true);
        Click(wnd->GetHWND(), wnd->GetPaintManager().FindControl(name));
        ASSERT_TRUE(WaitFor([&] { return !target.got.empty(); }));
        EXPECT_EQ(target.got, (std::vector<std::pair<UINT, WPARAM>>{{message, 0}}));
        // Losing the focus hides the button.
        SetFocus(target.GetHWND());
        ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(wnd->GetHWND()); }));
    }
}

} // namespace
