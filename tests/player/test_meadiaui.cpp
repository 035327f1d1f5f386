// The hosted-window control: a native part window follows the control's
// visibility and its container's, moves only with MoveHostedWindow, and
// the mouse entering and leaving the control is notified.
#include "player/meadiaui.h"
#include "ui/uitest.h"

using namespace uitest;

namespace {

// A native window with nothing but its own class name, which SetUp attaches as the hosted part
// window.
class PartWindow : public CWindowWnd {
protected:
    LPCTSTR GetWindowClassName() const override { return L"PartWindow"; }
};

// The media control fills the top 100 rows of the box, and "rest" fills the rest, so the mouse can
// move from one to the other.
const char* kSkin = R"(<Window size="400,300"><VerticalLayout name="box">
  <Media name="media" height="100"/>
  <Control name="rest"/>
</VerticalLayout></Window>)";

class MeadiaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        skins.Write("media.xml", kSkin);
        // The skin's "Media" tag becomes a CMeadiaUI; every other class name gets nullptr from
        // this factory.
        wnd.createControl = [](LPCTSTR cls) -> CControlUI* {
            return CDuiString(cls) == L"Media" ? new CMeadiaUI : nullptr;
        };
        hwnd = wnd.CreateShown(400, 300);
        ASSERT_NE(hwnd, nullptr);
        media = static_cast<CMeadiaUI*>(wnd.Find(L"media"));
        ASSERT_NE(media, nullptr);
        // The part starts at 0,260 and is 40 by 30, away from the media control's rows, so an
        // unwanted move would show in its geometry.
        ASSERT_NE(part.Create(hwnd, L"Part", WS_CHILD | WS_VISIBLE, 0, 0, 260, 40, 30), nullptr);
        ASSERT_TRUE(media->AttachWindow(part));
    }
    void TearDown() override
    {
        // A test may already have destroyed the window; the events are processed so that the
        // destruction finishes before the next test.
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
        ulvo::ui::ProcessEvents();
    }

    bool partVisible() const { return IsWindowVisible(part.GetHWND()) != FALSE; }

    SkinDir skins;
    TestWindow wnd{L"media.xml"};
    HWND hwnd = nullptr;
    CMeadiaUI* media = nullptr;
    PartWindow part;
};

TEST_F(MeadiaTest, AttachRefusesWhatIsNoWindow)
{
    EXPECT_FALSE(media->AttachWindow(nullptr));
    // A handle of no window is refused like null, and the window attached in SetUp stays hosted.
    EXPECT_FALSE(media->AttachWindow(reinterpret_cast<HWND>(0x7)));
    EXPECT_EQ(media->GetHostedWindow(), part.GetHWND());
}

TEST_F(MeadiaTest, HostedWindowFollowsTheControlAndItsContainer)
{
    ASSERT_TRUE(partVisible());
    media->SetVisible(false);
    EXPECT_FALSE(partVisible());
    media->SetVisible(true);
    EXPECT_TRUE(partVisible());

    CControlUI* box = wnd.Find(L"box");
    box->SetVisible(false);
    EXPECT_FALSE(partVisible());
    box->SetVisible(true);
    EXPECT_TRUE(partVisible());

    // A control hidden on its own keeps its window hidden when the
    // container comes back.
    media->SetVisible(false);
    // The order matters: the control is hidden before its container, so the container coming back
    // must not show it.
    box->SetVisible(false);
    box->SetVisible(true);
    EXPECT_FALSE(partVisible());
    EXPECT_FALSE(media->IsVisible());
}

TEST_F(MeadiaTest, OnlyMoveHostedWindowMovesTheWindow)
{
    QWidget* widget = Widget(part);
    const QRect before = widget->geometry();
    media->SetPos(RECT{0, 150, 400, 250});
    EXPECT_EQ(widget->geometry(), before);

    media->MoveHostedWindow(RECT{10, 20, 110, 70});
    // A RECT's right and bottom become width and height, so 10,20,110,70 gives 100 by 50.
    EXPECT_EQ(widget->geometry(), QRect(10, 20, 100, 50));
    const RECT& pos = media->GetPos();
    EXPECT_EQ((std::array<LONG, 4>{pos.left, pos.top, pos.right, pos.bottom}), (std::array<LONG, 4>{10, 20, 110, 70}));
}

TEST_F(MeadiaTest, MouseEnteringAndLeavingIsNotified)
{
    MouseMove(hwnd, Center(media));
    MouseMove(hwnd, Center(wnd.Find(L"rest")));
    EXPECT_EQ(wnd.Logged("mouseenter"), std::vector<std::string>{"mouseenter:media"});
    EXPECT_EQ(wnd.Logged("mouseleave"), std::vector<std::string>{"mouseleave:media"});
    EXPECT_EQ(wnd.GetPaintManager().GetHoverControl(), wnd.Find(L"rest"));
}

TEST(ImageViewerUI, IsAHostedWindowControl)
{
    // Used through its base with no window attached, the control is hidden and moved without a
    // window to act on.
    std::unique_ptr<CMeadiaUI> control = std::make_unique<CImageViewerUI>();
    EXPECT_EQ(control->GetHostedWindow(), nullptr);
    control->SetVisible(false);
    control->MoveHostedWindow(RECT{1, 2, 3, 4});
    EXPECT_FALSE(control->IsVisible());
}

} // namespace
