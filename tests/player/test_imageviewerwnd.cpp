// The photo viewer's windows with the program's skin on Qt's offscreen
// platform, driven by real clicks: the parts in client coordinates at two
// window positions, the edge buttons placed over the picture, full screen
// and back, the view menu's entries and its place; a skin without the panel
// row is refused.
#include "player/imageviewerwnd.h"
#include "playerskin.h"

#include <QApplication>
#include <QImage>

using namespace uitest;
using namespace playertest;

namespace {

void ClickControl(WindowImplBase& wnd, const wchar_t* name)
{
    CControlUI* c = wnd.GetPaintManager().FindControl(name);
    ASSERT_NE(c, nullptr) << Narrow(CDuiString(name));
    ASSERT_TRUE(c->IsVisible()) << Narrow(CDuiString(name));
    // A button shown a moment ago is placed by the next layout pass.
    wnd.GetPaintManager().UpdateLayout();
    Click(wnd.GetHWND(), c);
    ulvo::ui::ProcessEvents();
}

bool Shows(WindowImplBase& wnd, const wchar_t* name)
{
    CControlUI* c = wnd.GetPaintManager().FindControl(name);
    return c && c->IsVisible();
}

class ImageViewerTest : public ::testing::TestWithParam<POINT> {
protected:
    void SetUp() override { UseProgramSkin(); }
    void TearDown() override { ulvo::ui::ProcessEvents(); }
};

// At two screen positions: the parts sit in client coordinates wherever
// the viewer is, and the edge buttons over the picture's edges on screen.
TEST_P(ImageViewerTest, PartsEdgeButtonsAndFullScreen)
{
    const POINT at = GetParam();
    constexpr int w = 1280, h = 778;
    CImageViewerWnd viewer;
    const HWND hwnd = viewer.Create(nullptr, L"Viewer", WS_POPUP, 0, at.x, at.y, w, h);
    ASSERT_NE(hwnd, nullptr);
    viewer.ShowWindow(true, true);
    const int p = viewer.GetPaintManager().FindControl(L"Imageplaypanel")->GetFixedHeight();
    ASSERT_EQ(p, 48);

    const RECT title{0, 0, w, 30}, image{0, 30, w, h - p}, panel{0, h - p, w, h};
    EXPECT_TRUE(Same(viewer.GetTitleRect(), title));
    EXPECT_TRUE(Same(viewer.GetImageRect(), image));
    EXPECT_TRUE(Same(viewer.GetPlayPanelRect(), panel));
    EXPECT_TRUE(Same(ClientRectIn(hwnd, viewer.GetTitle().GetHWND()), title));
    EXPECT_TRUE(Same(ClientRectIn(hwnd, viewer.GetImageWnd().GetHWND()), image));
    EXPECT_TRUE(Same(ClientRectIn(hwnd, viewer.GetPlayPanel().GetHWND()), panel));
    for (HWND part : {viewer.GetTitle().GetHWND(), viewer.GetImageWnd().GetHWND(), viewer.GetPlayPanel().GetHWND()}) {
        EXPECT_EQ(GetParent(part), hwnd);
        EXPECT_TRUE(IsWindowVisible(part));
    }
    const HWND pre = viewer.GetPreButton().GetHWND();
    const HWND next = viewer.GetNextButton().GetHWND();
    EXPECT_FALSE(IsWindowVisible(pre));
    EXPECT_FALSE(IsWindowVisible(next));

    // Resting at the picture's left edge: the 40-pixel previous button 10
    // pixels in, centred on the picture's height, in screen coordinates.
    CImageWnd& photo = viewer.GetImageWnd();
    const RECT zone = photo.GetPrevZone();
    MouseMove(photo.GetHWND(), QPoint(zone.left + 20, zone.top + 20));
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(pre); }));
    RECT rc{};
    GetWindowRect(pre, &rc);
    EXPECT_EQ(rc.right - rc.left, 40);
    EXPECT_EQ(rc.left, at.x + 10);
    EXPECT_EQ(rc.top, at.y + 30 + (h - p - 30 - 40) / 2);
    // Leaving the zone takes the focus back; the button hides.
    ASSERT_TRUE(WaitFor([&] { return GetFocus() == pre; }));
    MouseMove(photo.GetHWND(), QPoint(w / 2, 300));
    ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(pre); }));
    const RECT nextZone = photo.GetNextZone();
    MouseMove(photo.GetHWND(), QPoint(nextZone.left + 20, nextZone.top + 20));
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(next); }));
    GetWindowRect(next, &rc);
    EXPECT_EQ(rc.left, at.x + w - 40 - 10);
    EXPECT_EQ(rc.top, at.y + 30 + (h - p - 30 - 40) / 2);
    MouseMove(photo.GetHWND(), QPoint(w / 2, 300));
    ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(next); }));

    // Full screen by the panel's button: the viewer covers the screen and
    // lays its parts over it; the normal-size button puts all back.
    RECT screen{};
    ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &screen));
    const int sw = screen.right - screen.left, sh = screen.bottom - screen.top;
    CImagePlayPanelWnd& panelWnd = viewer.GetPlayPanel();
    ClickControl(panelWnd, L"btnImageScreenFull");
    ASSERT_TRUE(WaitFor([&] { return viewer.IsFullScreen(); }));
    GetWindowRect(hwnd, &rc);
    EXPECT_TRUE(Same(rc, screen));
    EXPECT_TRUE(Same(ClientRectIn(hwnd, viewer.GetTitle().GetHWND()), RECT{0, 0, sw, 30}));
    EXPECT_TRUE(Same(ClientRectIn(hwnd, photo.GetHWND()), RECT{0, 30, sw, sh - p}));
    EXPECT_TRUE(Same(ClientRectIn(hwnd, panelWnd.GetHWND()), RECT{0, sh - p, sw, sh}));
    EXPECT_TRUE(Shows(panelWnd, L"btnImageScreenNormal"));
    EXPECT_FALSE(Shows(panelWnd, L"btnImageScreenFull"));
    // The photo window's zones follow once the renderer is resized.
    const int fullTop = (sh - p - 30 - 47) / 2;
    ASSERT_TRUE(WaitFor([&] { return photo.GetNextZone().top == fullTop && photo.IsFullScreen(); }));
    EXPECT_EQ(photo.GetNextZone().right, sw - 10);

    ClickControl(panelWnd, L"btnImageScreenNormal");
    ASSERT_TRUE(WaitFor([&] { return !viewer.IsFullScreen(); }));
    GetWindowRect(hwnd, &rc);
    EXPECT_TRUE(Same(rc, RECT{at.x, at.y, at.x + w, at.y + h}));
    EXPECT_TRUE(Same(ClientRectIn(hwnd, viewer.GetTitle().GetHWND()), title));
    EXPECT_TRUE(Same(ClientRectIn(hwnd, photo.GetHWND()), image));
    EXPECT_TRUE(Same(ClientRectIn(hwnd, panelWnd.GetHWND()), panel));
    ASSERT_TRUE(WaitFor([&] { return !photo.IsFullScreen(); }));
    EXPECT_TRUE(Shows(panelWnd, L"btnImageScreenFull"));

    // The popups go with the viewer.
    DestroyWindow(hwnd);
    ulvo::ui::ProcessEvents();
    EXPECT_FALSE(IsWindow(pre));
    EXPECT_FALSE(IsWindow(next));
}

INSTANTIATE_TEST_SUITE_P(Positions, ImageViewerTest, ::testing::Values(POINT{100, 100}, POINT{0, 0}));

TEST(ImageViewerMenu, EntriesChooseTheRenderersModeAndTheMenuSitsAboveTheButton)
{
    UseProgramSkin();
    constexpr int x = 60, y = 40, w = 900, h = 600;
    CImageViewerWnd viewer;
    const HWND hwnd = viewer.Create(nullptr, L"Viewer", WS_POPUP, 0, x, y, w, h);
    ASSERT_NE(hwnd, nullptr);
    viewer.ShowWindow(true, true);
    CImagePlayPanelWnd& panel = viewer.GetPlayPanel();
    EXPECT_EQ(panel.GetMenuItem(), 0);

    struct Case {
        const wchar_t* entry;
        int row;
        int item;
        int mode;
    };
    // Rows in menu order; the sphere entry is the disc, the panorama entry
    // the hemisphere.
    const Case cases[] = {{L"menuElementSphere", 1, 1, 2},
                          {L"menuElementOverAllView", 2, 2, 1},
                          {L"menuElementPlanetoid", 3, 3, 3},
                          {L"menuElementParalell", 0, 0, 0}};
    int preselected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(CDuiString(c.entry)));
        ClickControl(panel, L"btnImageViewOption");
        const HWND menu = panel.GetMenuWindow();
        ASSERT_NE(menu, nullptr);
        // The menu opens above the view button, 40 pixels higher than in
        // full screen.
        RECT rc{};
        ASSERT_TRUE(GetWindowRect(menu, &rc));
        EXPECT_EQ(rc.left, x + w - 118);
        EXPECT_EQ(rc.top, y + h - 247);
        RECT button{};
        CControlUI* option = panel.GetPaintManager().FindControl(L"btnImageViewOption");
        const RECT& o = option->GetPos();
        RECT panelRect{};
        GetWindowRect(panel.GetHWND(), &panelRect);
        button = RECT{panelRect.left + o.left, panelRect.top + o.top, panelRect.left + o.right, panelRect.top + o.bottom};
        EXPECT_LE(rc.left, button.left);
        EXPECT_GE(rc.right, button.right);
        // The last choice is selected (the list's selected colour).
        WaitFor([] { return false; }, 50);
        const QImage shown = Widget(menu)->grab().toImage();
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(shown.pixelColor(95, row * 40 + 3) == QColor(0x46, 0xA4, 0xEA), row == preselected) << row;
        Click(menu, QPoint(50, c.row * 40 + 20));
        ASSERT_TRUE(WaitFor([&] { return !IsWindow(menu); }));
        ASSERT_TRUE(WaitFor([&] { return viewer.GetImageWnd().GetRenderer().GetMode() == c.mode; }));
        EXPECT_EQ(panel.GetMenuItem(), c.item);
        preselected = c.item;
    }

    // An entry the panel does not know changes nothing.
    viewer.GetImageWnd().GetRenderer().SetMode(3);
    SendMessage(panel.GetHWND(), WM_MENU_ITEM_CLICK, reinterpret_cast<WPARAM>(new CDuiString(L"menuElementOther")), 0);
    ulvo::ui::ProcessEvents();
    EXPECT_EQ(viewer.GetImageWnd().GetRenderer().GetMode(), 3);
    EXPECT_EQ(panel.GetMenuItem(), 0);

    // Full screen: the menu opens 40 pixels lower, by the screen's edges.
    ClickControl(panel, L"btnImageScreenFull");
    ASSERT_TRUE(WaitFor([&] { return viewer.IsFullScreen(); }));
    RECT screen{};
    ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &screen));
    ClickControl(panel, L"btnImageViewOption");
    const HWND menu = panel.GetMenuWindow();
    ASSERT_NE(menu, nullptr);
    RECT rc{};
    ASSERT_TRUE(GetWindowRect(menu, &rc));
    EXPECT_EQ(rc.left, screen.right - 118);
    EXPECT_EQ(rc.top, screen.bottom - 207);
    DestroyWindow(menu);

    // The small-window button minimises the viewer.
    ClickControl(panel, L"btnOpenImageMini");
    EXPECT_TRUE(WaitFor([&] { return Widget(hwnd)->isMinimized(); }));
}

TEST(ImageViewerButtons, NextIsHandledBeforeTheClickReturnsPreviousAfterIt)
{
    UseProgramSkin();
    Recorder target(WM_USER + 66, WM_USER + 67);
    ASSERT_TRUE(target.Create(nullptr, L"Viewer", WS_POPUP, 0, 0, 0, 300, 200));
    target.ShowWindow(true, false);
    CImagePreButtonWnd pre;
    CImageNextButtonWnd next;
    ASSERT_TRUE(pre.Create(GetDesktopWindow(), L"CImagePreButtonWnd", 0x96C80000 & ~WS_VISIBLE, 0));
    ASSERT_TRUE(next.Create(GetDesktopWindow(), L"CImageNextButtonWnd", 0x96C80000 & ~WS_VISIBLE, 0));
    pre.SetTarget(target.GetHWND());
    next.SetTarget(target.GetHWND());

    next.ShowWindow(true, true);
    Click(next.GetHWND(), next.GetPaintManager().FindControl(L"nextImageBtn"));
    EXPECT_EQ(target.got, (std::vector<std::pair<UINT, WPARAM>>{{WM_IMAGE_NEXT, 0}}));
    target.got.clear();
    pre.ShowWindow(true, true);
    Click(pre.GetHWND(), pre.GetPaintManager().FindControl(L"preImageBtn"));
    EXPECT_TRUE(target.got.empty());
    ASSERT_TRUE(WaitFor([&] { return !target.got.empty(); }));
    EXPECT_EQ(target.got, (std::vector<std::pair<UINT, WPARAM>>{{WM_IMAGE_PREV, 0}}));
    // Losing the focus hides a button.
    SetFocus(target.GetHWND());
    ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(pre.GetHWND()); }));
}

TEST(ImageViewerSkin, AViewerSkinWithoutThePanelRowIsRefused)
{
    SkinDir skin;
    skin.Write("ImageViewer.xml", "<Window><VerticalLayout><Control name=\"Imagetitle\" height=\"30\"/>"
                                  "<Control name=\"ImageViewer\"/></VerticalLayout></Window>");
    const size_t windowsBefore = QApplication::topLevelWidgets().size();
    {
        CImageViewerWnd viewer;
        EXPECT_EQ(viewer.Create(nullptr, L"Viewer", WS_POPUP, 0, 0, 0, 640, 480), nullptr);
        EXPECT_EQ(viewer.GetPreButton().GetHWND(), nullptr);
        EXPECT_EQ(viewer.GetImageWnd().GetHWND(), nullptr);
    }
    ulvo::ui::ProcessEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_LE(QApplication::topLevelWidgets().size(), windowsBefore);
}

} // namespace
