// The popup menu window and the window calls around it: the desktop
// window, the cursor, re-parenting and coordinate mapping.
#include "uitest.h"

#include <QApplication>

using namespace uitest;

namespace {

// The owner's skin: a 300 by 200 window whose vertical layout holds a 40-pixel button above a
// control that takes the remaining height.
const char* kOwnerSkin = R"(<Window size="300,200"><VerticalLayout><Button name="btn" height="40"/>
<Control/></VerticalLayout></Window>)";
// A 100 by 90 menu whose three 30-pixel entries fill it exactly, so the entry rows lie at y 0..30,
// 30..60 and 60..90; only "two" is checkable, and "three" has no check image.
const char* kMenuSkin = R"(<Window size="100,90"><List name="menu">
  <MenuElement name="one" height="30" checkimage="check.png"/>
  <MenuElement name="two" height="30" checkable="true" checkimage="check.png"/>
  <MenuElement name="three" height="30"/>
</List></Window>)";

// Each test gets a visible owner at screen (100, 100) that records the names of chosen entries in
// chosen; menus opened through Open share the owner's paint manager and the checks map.
class MenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        skins.Write("owner.xml", kOwnerSkin);
        skins.Write("menu.xml", kMenuSkin);
        // A chosen entry arrives as WM_MENU_ITEM_CLICK, whose WPARAM points to a heap CDuiString;
        // the handler takes it over and deletes it after copying the name, and it answers false
        // for every other message so their default handling goes on.
        owner.onMessage = [this](UINT m, WPARAM w, LPARAM, LRESULT*) {
            if (m != WM_MENU_ITEM_CLICK)
                return false;
            auto* name = reinterpret_cast<CDuiString*>(w);
            chosen.push_back(Narrow(*name));
            delete name;
            return true;
        };
        ownerWnd = owner.Create(nullptr, L"Owner", WS_POPUP, 0, 100, 100, 300, 200);
        ASSERT_NE(ownerWnd, nullptr);
        owner.ShowWindow(true, true);
    }
    void TearDown() override { ulvo::ui::ProcessEvents(); }

    // Each call builds a new menu window for the owner and points lastMenu at it; the point and
    // alignment place the menu, and the checks map is passed by address so the menu can read and
    // change check states.
    HWND Open(POINT at, DWORD alignment = eMenuAlignment_Left | eMenuAlignment_Top)
    {
        lastMenu = new CMenuWnd(ownerWnd);
        return lastMenu->Init(nullptr, L"menu.xml", L"xml", at, &owner.GetPaintManager(), &checks, alignment);
    }
    // The last menu's entry (while its window exists).
    CMenuElementUI* Element(const wchar_t* name)
    {
        // The lookup goes through the menu window's own paint manager; a missing name and a
        // control that is not a MenuElement both give nullptr.
        CControlUI* c = lastMenu->GetPaintManager().FindControl(name);
        return c ? static_cast<CMenuElementUI*>(c->GetInterface(L"MenuElement")) : nullptr;
    }

    SkinDir skins;
    TestWindow owner{L"owner.xml"};
    HWND ownerWnd = nullptr;
    // "one" starts checked, "two" starts unchecked, and "three" has no entry at all.
    MenuCheckInfo checks{{L"one", true}, {L"two", false}};
    std::vector<std::string> chosen;
    CMenuWnd* lastMenu = nullptr;
};

// The 100 by 90 menu is opened at (400, 300): Left|Top puts its top-left corner there
// (400,300,500,390), Right|Bottom its bottom-right corner (300,210,400,300), and Left|Bottom its
// left and bottom edges (400,210,500,300).
TEST_F(MenuTest, PlacesItsCornerOrEdgesOnThePoint)
{
    struct Case {
        DWORD alignment;
        RECT expected;
    };
    for (const Case& c : {Case{eMenuAlignment_Left | eMenuAlignment_Top, {400, 300, 500, 390}},
                          Case{eMenuAlignment_Right | eMenuAlignment_Bottom, {300, 210, 400, 300}},
                          Case{eMenuAlignment_Left | eMenuAlignment_Bottom, {400, 210, 500, 300}}}) {
        const HWND menu = Open(POINT{400, 300}, c.alignment);
        ASSERT_NE(menu, nullptr);
        RECT rc{};
        ASSERT_TRUE(GetWindowRect(menu, &rc));
        EXPECT_TRUE(EqualRect(&rc, &c.expected)) << rc.left << "," << rc.top << "," << rc.right << "," << rc.bottom;
        EXPECT_TRUE(IsWindowVisible(menu));
        DestroyWindow(menu);
        EXPECT_FALSE(IsWindow(menu));
    }
}

TEST_F(MenuTest, AClickPostsTheEntrysNameToTheOwnerAndCloses)
{
    const HWND menu = Open(POINT{400, 300});
    ASSERT_NE(menu, nullptr);
    // Third entry: rows of 30 pixels from the top.
    Click(menu, QPoint(50, 75));
    // The name is posted, so the test waits for both the menu's closing and the owner's handling;
    // y 75 falls in the third row, 60..90.
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(menu) && !chosen.empty(); }));
    EXPECT_EQ(chosen, std::vector<std::string>{"three"});
}

TEST_F(MenuTest, TheCheckMapMarksEntriesAndACheckableEntryFlipsIt)
{
    const HWND menu = Open(POINT{400, 300});
    ASSERT_NE(menu, nullptr);
    auto* one = Element(L"one");
    auto* two = Element(L"two");
    auto* three = Element(L"three");
    ASSERT_TRUE(one && two && three);
    // Checks come from the map, not from checkable: "one" is marked although it is not checkable,
    // and "three", absent from the map, is unchecked.
    EXPECT_TRUE(one->IsChecked());
    EXPECT_FALSE(two->IsChecked());
    EXPECT_FALSE(three->IsChecked());

    // y 45 lies in the second row (30..60); because "two" is checkable, the click flips its map
    // entry from false to true, while "one" keeps its value.
    Click(menu, QPoint(50, 45));
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(menu) && !chosen.empty(); }));
    EXPECT_EQ(chosen, std::vector<std::string>{"two"});
    EXPECT_TRUE(checks.at(L"two"));
    EXPECT_TRUE(checks.at(L"one"));
}

TEST_F(MenuTest, ClosesWithoutAChoiceOnFocusLossAndOnEscape)
{
    HWND menu = Open(POINT{400, 300});
    ASSERT_NE(menu, nullptr);
    // The menu must hold focus first, or moving focus to the owner would be no loss of focus for
    // it.
    ASSERT_TRUE(WaitFor([&] { return Widget(menu)->hasFocus(); }));
    owner.ShowWindow(true, true);
    SetFocus(ownerWnd);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(menu); }));

    menu = Open(POINT{400, 300});
    ASSERT_NE(menu, nullptr);
    // Escape closes the second menu; neither way of closing posts a choice, and the owner survives
    // both.
    QTest::keyClick(Widget(menu), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(menu); }));
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(IsWindow(ownerWnd));
}

TEST_F(MenuTest, AChoiceForAnOwnerThatIsGoneIsDropped)
{
    const HWND menu = Open(POINT{400, 300});
    ASSERT_NE(menu, nullptr);
    // The menu is owned, so it goes with its owner; no choice can arrive.
    DestroyWindow(ownerWnd);
    // The owned menu is gone as soon as DestroyWindow returns, before any event processing.
    EXPECT_FALSE(IsWindow(menu));
    // Flushes anything already queued, so a late choice would show up in chosen.
    ulvo::ui::ProcessEvents();
    EXPECT_TRUE(chosen.empty());
}

TEST(WindowCalls, DesktopCursorParentAndCoordinates)
{
    SkinDir skins;
    skins.Write("owner.xml", kOwnerSkin);
    // The desktop handle is the same on every call, and its rectangle, the screen, has a positive
    // size.
    const HWND desktop = GetDesktopWindow();
    ASSERT_TRUE(IsWindow(desktop));
    EXPECT_EQ(GetDesktopWindow(), desktop);
    RECT screen{};
    ASSERT_TRUE(GetWindowRect(desktop, &screen));
    EXPECT_GT(screen.right - screen.left, 0);
    EXPECT_GT(screen.bottom - screen.top, 0);

    ASSERT_TRUE(SetCursorPos(123, 45));
    POINT cursor{};
    ASSERT_TRUE(GetCursorPos(&cursor));
    EXPECT_EQ(cursor.x, 123);
    EXPECT_EQ(cursor.y, 45);

    TestWindow parent(L"owner.xml");
    const HWND p = parent.Create(nullptr, L"Parent", WS_POPUP, 0, 200, 150, 300, 200);
    ASSERT_NE(p, nullptr);
    parent.ShowWindow(true, false);
    // A child made on the desktop, then moved into the parent: it keeps its
    // client position and follows the parent on screen.
    TestWindow child(L"owner.xml");
    // Made with the desktop as parent, the child reports no parent; SetParent returns the previous
    // parent, which is the desktop handle.
    const HWND c = child.Create(desktop, L"Child", WS_CHILD | WS_VISIBLE, 0, 10, 20, 50, 40);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(GetParent(c), nullptr);
    EXPECT_EQ(SetParent(c, p), desktop);
    EXPECT_EQ(GetParent(c), p);
    RECT rc{};
    ASSERT_TRUE(GetWindowRect(c, &rc));
    // The child's client position (10, 20) is kept inside the parent at (200, 150), giving screen
    // (210, 170).
    EXPECT_EQ(rc.left, 210);
    EXPECT_EQ(rc.top, 170);
    POINT pt{215, 175};
    // (215, 175) minus the child's origin (210, 170) gives (5, 5).
    ASSERT_TRUE(ScreenToClient(c, &pt));
    EXPECT_EQ(pt.x, 5);
    EXPECT_EQ(pt.y, 5);
    // The same (5, 5) is mapped through the parent instead: (200 + 5, 150 + 5) is (205, 155).
    ASSERT_TRUE(ClientToScreen(p, &pt));
    EXPECT_EQ(pt.x, 205);
    EXPECT_EQ(pt.y, 155);
    // Destroying the parent takes the child along.
    DestroyWindow(p);
    EXPECT_FALSE(IsWindow(c));
    // SetParent on a destroyed handle fails and returns nullptr.
    EXPECT_EQ(SetParent(c, nullptr), nullptr);
}

} // namespace
