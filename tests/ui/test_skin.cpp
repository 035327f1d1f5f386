// Skin loading (files, kept markup, custom tags, includes, fonts, default
// attributes) and the layouts' geometry.
#include "uitest.h"

#include "app/optionuiex.h"
#include "platform/win32/trace.h"

#include <climits>
#include <cwchar>
#include <string>

using namespace uitest;

namespace {

::testing::AssertionResult RectIs(CControlUI* c, RECT expected)
{
    // A null control fails with its own message instead of being dereferenced.
    if (!c)
        return ::testing::AssertionFailure() << "no control";
    const RECT& r = c->GetPos();
    if (EqualRect(&r, &expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Narrow(c->GetName()) << " is (" << r.left << "," << r.top << "," << r.right
                                         << "," << r.bottom << ") not (" << expected.left << "," << expected.top << ","
                                         << expected.right << "," << expected.bottom << ")";
}

// The root inset of 10 leaves x 10..390 and y 10..290, with 5 between children: title 10..50, row
// 55..85, custom 90..110, included 115..140, filler the rest, 145..290. In the row, with 10
// between children, a is 10..110, b is 330..390, and spacer gets 380 - 100 - 60 - 20 = 200, at
// 120..320; b's padding of 5 above and below gives 60..80.
const char* kMainSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,300" caption="0,0,0,30">
  <Font id="0" name="DejaVu Sans" size="13" default="true"/>
  <Font id="2" name="DejaVu Sans" size="20" bold="true"/>
  <Default name="Button" value="textcolor=&quot;#FF112233&quot; hottextcolor=&quot;#FF445566&quot;"/>
  <VerticalLayout name="root" bkcolor="#FFFFFFFF" inset="10,10,10,10" childpadding="5">
    <Label name="title" text="&#26631;&#39064;" height="40" font="2" textcolor="#FF46A4EA" textpadding="4,0,4,0"/>
    <HorizontalLayout name="row" height="30" childpadding="10">
      <Button name="a" width="100" text="A"/>
      <Control name="spacer"/>
      <Button name="b" width="60" padding="0,5,0,5" text="B"/>
    </HorizontalLayout>
    <OptionEx name="custom" height="20"/>
    <Include source="parts\part.xml"/>
    <Mystery name="unknown"/>
    <Control name="hidden" height="50" visible="false"/>
    <Control name="filler"/>
  </VerticalLayout>
</Window>)";

TEST(Skin, FileBuildsTheTreeWithCustomTagsIncludesFontsAndDefaults)
{
    SkinDir skins;
    skins.Write("main.xml", kMainSkin);
    skins.Write("parts/part.xml", R"(<Label name="included" height="25" text="part"/>)");

    TestWindow wnd(L"main.xml");
    std::vector<std::wstring> asked;
    // The callback is asked once for each tag the builder does not know, here OptionEx and
    // Mystery; a case-insensitive match makes a COptionUIEx, and nullptr leaves the tag out with a
    // trace.
    wnd.createControl = [&](LPCTSTR cls) -> CControlUI* {
        asked.push_back(cls);
        return CDuiString(cls).CompareNoCase(L"OptionEx") == 0 ? new COptionUIEx : nullptr;
    };
    ulvo::ScopedTraceCapture traces;
    const HWND hwnd = wnd.CreateShown();
    ASSERT_NE(hwnd, nullptr);

    // Window init is notified once for the window.
    EXPECT_EQ(wnd.Logged("windowinit").size(), 1u);
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"OptionEx", L"Mystery"}));
    EXPECT_TRUE(traces.contains("unknown control 'Mystery'"));
    EXPECT_EQ(wnd.Find(L"unknown"), nullptr);

    RECT client;
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 400);
    EXPECT_EQ(client.bottom, 300);

    EXPECT_TRUE(RectIs(wnd.Find(L"root"), {0, 0, 400, 300}));
    EXPECT_TRUE(RectIs(wnd.Find(L"title"), {10, 10, 390, 50}));
    EXPECT_TRUE(RectIs(wnd.Find(L"row"), {10, 55, 390, 85}));
    EXPECT_TRUE(RectIs(wnd.Find(L"a"), {10, 55, 110, 85}));
    EXPECT_TRUE(RectIs(wnd.Find(L"spacer"), {120, 55, 320, 85}));
    EXPECT_TRUE(RectIs(wnd.Find(L"b"), {330, 60, 390, 80}));
    EXPECT_TRUE(RectIs(wnd.Find(L"custom"), {10, 90, 390, 110}));
    EXPECT_TRUE(RectIs(wnd.Find(L"included"), {10, 115, 390, 140}));
    EXPECT_TRUE(RectIs(wnd.Find(L"filler"), {10, 145, 390, 290})) << "a hidden control takes no space";
    EXPECT_NE(dynamic_cast<COptionUIEx*>(wnd.Find(L"custom")), nullptr);

    auto* title = wnd.FindAs<CLabelUI>(L"title", L"Label");
    ASSERT_NE(title, nullptr);
    // The character references in the skin give the same two characters as the expected string.
    EXPECT_EQ(title->GetText(), CDuiString(L"\u6807\u9898"));
    EXPECT_EQ(title->GetTextColor(), 0xFF46A4EAu);
    EXPECT_EQ(title->GetTextPadding().left, 4);
    EXPECT_EQ(title->GetFont(), 2);
    CPaintManagerUI& pm = wnd.GetPaintManager();
    EXPECT_EQ(pm.GetFontInfo(2).iSize, 20);
    EXPECT_TRUE(pm.GetFontInfo(2).bBold);
    EXPECT_EQ(pm.GetFontInfo(7).iSize, 13) << "an unknown index is the default font";
    // The caption rectangle "0,0,0,30" keeps its bottom of 30.
    EXPECT_EQ(pm.GetCaptionRect().bottom, 30);

    auto* a = wnd.FindAs<CButtonUI>(L"a", L"Button");
    ASSERT_NE(a, nullptr);
    // The Default entry for Button gives its colours to a button that sets none itself.
    EXPECT_EQ(a->GetTextColor(), 0xFF112233u);
    EXPECT_EQ(a->GetHotTextColor(), 0xFF445566u);
    DestroyWindow(hwnd);
    EXPECT_EQ(wnd.finalMessages, 1);
}

TEST(Skin, KeptMarkupBuildsIndependentRowsAndRowSkinsLeaveTheWindowAlone)
{
    SkinDir skins;
    skins.Write("list.xml", R"(<Window size="300,200"><VerticalLayout>
        <List name="list" itemselectedbkcolor="#FFDDEEFF"/></VerticalLayout></Window>)");
    skins.Write("row.xml", R"(<Window size="10,10"><ListContainerElement height="30">
        <HorizontalLayout><Label name="filename"/><Label name="filesize" width="80"/></HorizontalLayout>
      </ListContainerElement></Window>)");
    TestWindow wnd(L"list.xml");
    const HWND hwnd = wnd.CreateShown();
    ASSERT_NE(hwnd, nullptr);
    auto* list = wnd.FindAs<CListUI>(L"list", L"List");
    ASSERT_NE(list, nullptr);

    CDialogBuilder builder;
    // A new builder holds no markup until a Create.
    EXPECT_FALSE(builder.GetMarkup()->IsValid());
    std::vector<CControlUI*> rows;
    rows.push_back(builder.Create(L"row.xml", nullptr, nullptr, &wnd.GetPaintManager()));
    ASSERT_TRUE(builder.GetMarkup()->IsValid());
    // The file is removed before the further rows are built, so those rows can only come from the
    // markup the builder kept.
    std::filesystem::remove(skins.Path("row.xml"));
    for (int i = 0; i < 2; ++i)
        rows.push_back(builder.Create(nullptr, &wnd.GetPaintManager()));
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_NE(rows[i], nullptr);
        auto* name = wnd.GetPaintManager().FindSubControlByName(rows[i], L"filename");
        ASSERT_NE(name, nullptr);
        name->SetText(CDuiString(std::to_wstring(i)));
        EXPECT_TRUE(list->Add(rows[i]));
    }
    EXPECT_NE(rows[0], rows[1]);
    ulvo::ui::ProcessEvents();
    // Layout runs after queued events, so the rows have positions.
    wnd.GetPaintManager().UpdateLayout();

    RECT client;
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 300) << "a row skin's window size must not resize the window";
    for (int i = 0; i < 3; ++i) {
        // Rows of 30 pixels stack from the top, row i at 30 * i; filesize, 80 wide, sits at the
        // right from 300 - 80 = 220.
        EXPECT_TRUE(RectIs(list->GetItemAt(i), {0, 30 * i, 300, 30 * i + 30}));
        auto* size = wnd.GetPaintManager().FindSubControlByName(list->GetItemAt(i), L"filesize");
        EXPECT_TRUE(RectIs(size, {220, 30 * i, 300, 30 * i + 30}));
        EXPECT_EQ(wnd.GetPaintManager().FindSubControlByName(list->GetItemAt(i), L"filename")->GetText(),
                  CDuiString(std::to_wstring(i)));
    }
    DestroyWindow(hwnd);
}

TEST(Skin, BrokenSkinsAreReportedAndFailTheWindow)
{
    SkinDir skins;
    skins.Write("broken.xml", "<Window size=\"100,100\">\n<VerticalLayout>\n<Label name=\"x\">\n</VerticalLayout></Window>");
    ulvo::ScopedTraceCapture traces;
    CDialogBuilder builder;
    EXPECT_EQ(builder.Create(L"broken.xml"), nullptr);
    EXPECT_NE(builder.GetLastErrorMessage().Find(L"line 4"), -1) << Narrow(builder.GetLastErrorMessage());
    EXPECT_EQ(builder.Create(L"missing.xml"), nullptr);
    EXPECT_TRUE(traces.contains("cannot open skin file"));

    // A skin that cannot be built fails window creation, leaving no handle but still exactly one
    // final message.
    for (const wchar_t* skin : {L"broken.xml", L"missing.xml"}) {
        TestWindow wnd(skin);
        EXPECT_EQ(wnd.CreateShown(), nullptr);
        EXPECT_EQ(wnd.GetHWND(), nullptr);
        EXPECT_EQ(wnd.finalMessages, 1);
    }
}

TEST(Skin, MarkupTextAndRootControlsBuildWithoutAWindow)
{
    CDialogBuilder builder;
    // Markup text instead of a file name, built with no window and no paint manager.
    CControlUI* root = builder.Create(L"<HorizontalLayout name=\"h\"><Button name=\"x\" width=\"30\"/>"
                                      L"<Option name=\"o\" group=\"g\" selected=\"true\"/></HorizontalLayout>");
    ASSERT_NE(root, nullptr);
    auto* h = static_cast<CContainerUI*>(root->GetInterface(L"IContainer"));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->GetCount(), 2);
    EXPECT_EQ(h->GetItemAt(0)->GetFixedWidth(), 30);
    auto* o = static_cast<COptionUI*>(h->GetItemAt(1)->GetInterface(L"Option"));
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(o->IsSelected());
    EXPECT_EQ(CDuiString(o->GetGroup()), CDuiString(L"g"));
    // The 30-pixel button takes 0..30 and the option the rest, 30..100.
    h->SetPos(RECT{0, 0, 100, 20});
    EXPECT_TRUE(RectIs(h->GetItemAt(1), {30, 0, 100, 20}));
    delete root;
}

TEST(Layout, SizesFollowFixedAutoMinMaxPaddingAndFloat)
{
    CDialogBuilder builder;
    CControlUI* root = builder.Create(LR"(<VerticalLayout childpadding="4">
        <Control name="fixed" height="20" width="50" padding="3,2,0,1"/>
        <Control name="auto1"/>
        <Control name="capped" maxheight="10"/>
        <Control name="auto2" minheight="30"/>
        <Control name="float" float="true" pos="5,6,25,16"/>
      </VerticalLayout>)");
    ASSERT_NE(root, nullptr);
    root->SetPos(RECT{0, 0, 100, 200});
    auto* v = static_cast<CContainerUI*>(root->GetInterface(L"IContainer"));
    auto find = [&](const wchar_t* name) -> CControlUI* {
        for (int i = 0; i < v->GetCount(); ++i)
            if (v->GetItemAt(i)->GetName() == name)
                return v->GetItemAt(i);
        return nullptr;
    };
    // 200 - (20 + 3 padding) - 3 * 4 = 165 shared by three: 55 each, the
    // last takes the remainder; the capped one stays at 10.
    EXPECT_TRUE(RectIs(find(L"fixed"), {3, 2, 53, 22}));
    // fixed sits at its padding (3, 2) and ends at 22; its bottom padding 1 and the childpadding 4
    // put auto1 at 27, and each later child starts 4 after the one before: 82 + 4 = 86, 96 + 4 =
    // 100. auto2's 55 is above its minimum of 30.
    EXPECT_TRUE(RectIs(find(L"auto1"), {0, 27, 100, 82}));
    EXPECT_TRUE(RectIs(find(L"capped"), {0, 86, 100, 96}));
    EXPECT_TRUE(RectIs(find(L"auto2"), {0, 100, 100, 155}));
    // A floating child sits at its own pos, outside the flow.
    EXPECT_TRUE(RectIs(find(L"float"), {5, 6, 25, 16}));
    delete root;
}

TEST(Layout, TilesFillRowsOfFixedColumnsAndTabsShowOneItem)
{
    SkinDir skins;
    skins.Write("tiles.xml", R"(<Window size="800,600"><VerticalLayout>
        <TileLayout name="tiles" columns="4" itemsize="160,120" childpadding="10" childvpadding="10" height="250"/>
        <TabLayout name="tabs" height="100" selectedid="1">
          <Control name="page0"/><Control name="page1"/><Control name="page2"/>
        </TabLayout>
      </VerticalLayout></Window>)");
    TestWindow wnd(L"tiles.xml");
    const HWND hwnd = wnd.CreateShown();
    ASSERT_NE(hwnd, nullptr);
    auto* tiles = wnd.FindAs<CTileLayoutUI>(L"tiles", L"TileLayout");
    ASSERT_NE(tiles, nullptr);
    EXPECT_EQ(tiles->GetFixedColumns(), 4);
    EXPECT_EQ(tiles->GetItemSize().cx, 160);
    EXPECT_EQ(tiles->GetChildPadding(), 10);
    for (int i = 0; i < 7; ++i)
        tiles->Add(new COptionUI);
    wnd.GetPaintManager().UpdateLayout();
    // Columns step by 160 + 10, giving x 0, 170, 340 and 510; rows step by 120 + 10, so item 4
    // starts the second row at y 130.
    EXPECT_TRUE(RectIs(tiles->GetItemAt(0), {0, 0, 160, 120}));
    EXPECT_TRUE(RectIs(tiles->GetItemAt(3), {510, 0, 670, 120}));
    EXPECT_TRUE(RectIs(tiles->GetItemAt(4), {0, 130, 160, 250}));
    EXPECT_TRUE(RectIs(tiles->GetItemAt(6), {340, 130, 500, 250}));

    auto* tabs = wnd.FindAs<CTabLayoutUI>(L"tabs", L"TabLayout");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->GetCurSel(), 1);
    EXPECT_FALSE(wnd.Find(L"page0")->IsVisible());
    EXPECT_TRUE(wnd.Find(L"page1")->IsVisible());
    // The tiles take 250 pixels, so the tabs span y 250..350.
    EXPECT_TRUE(RectIs(wnd.Find(L"page1"), {0, 250, 800, 350}));
    wnd.log.clear();
    EXPECT_TRUE(tabs->SelectItem(2));
    // Selecting the selected page again succeeds without a second notification.
    EXPECT_TRUE(tabs->SelectItem(2));
    EXPECT_EQ(wnd.log, std::vector<std::string>{"tabselect:tabs"});
    EXPECT_FALSE(wnd.Find(L"page1")->IsVisible());
    EXPECT_TRUE(wnd.Find(L"page2")->IsVisible());
    // Index 3 is past the three pages and is refused.
    EXPECT_FALSE(tabs->SelectItem(3));
    DestroyWindow(hwnd);
}

} // namespace

namespace {

// Controls that count their own destruction.
int destroyedProbes = 0;
// Each destruction of a Probe or ProbeBox adds one to destroyedProbes.
struct Probe : CControlUI {
    ~Probe() override { ++destroyedProbes; }
};
struct ProbeBox : CHorizontalLayoutUI {
    ~ProbeBox() override { ++destroyedProbes; }
};
struct ProbeFactory : IDialogBuilderCallback {
    CControlUI* CreateControl(LPCTSTR name) override
    {
        // Names are compared exactly, case included; any other tag gets nullptr.
        if (std::wcscmp(name, L"Probe") == 0)
            return new Probe;
        if (std::wcscmp(name, L"ProbeBox") == 0)
            return new ProbeBox;
        return nullptr;
    }
};

} // namespace

// A list holds list elements only: a child it refuses is deleted with its
// subtree, not left behind.
TEST(Skin, AChildTheParentRefusesGoesWithItsSubtree)
{
    ProbeFactory factory;
    CDialogBuilder builder;
    // The counter is global, so it is reset before the build.
    destroyedProbes = 0;
    ulvo::ScopedTraceCapture traces;
    CControlUI* root = builder.Create(L"<List><ListContainerElement name=\"row\"/>"
                                      L"<ProbeBox><Probe/><Probe/></ProbeBox><Probe/></List>",
                                      nullptr, &factory);
    ASSERT_NE(root, nullptr);
    // The refused ProbeBox with its two probes, plus the trailing Probe, make 4 destructions, all
    // within Create.
    EXPECT_EQ(destroyedProbes, 4);
    auto* list = static_cast<CContainerUI*>(root->GetInterface(L"IContainer"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 1);
    EXPECT_EQ(list->GetItemAt(0)->GetName(), L"row");
    EXPECT_TRUE(traces.contains("cannot hold 'ProbeBox'")) << traces.text();
    delete root;
}

// However large or many the numbers of a skin, the layouts' sums stay within
// an int (UBSan checks the arithmetic; a wrapped sum would also move a later
// child above an earlier one).
TEST(Layout, HugeNumbersOfASkinStayWithinBounds)
{
    std::wstring tall, wide;
    // Each pass adds two children to tall and one to wide: 1200 and 600 in all.
    for (int i = 0; i < 600; ++i) {
        tall += L"<Control height=\"2147483647\" padding=\"2147483647,2147483647,2147483647,2147483647\"/><Control/>";
        wide += L"<Control width=\"2147483647\" padding=\"-2147483648,0,2147483647,0\"/>";
    }
    // The largest int in insets, paddings, heights, widths, columns and item sizes; the wide
    // children also carry INT_MIN as a left padding.
    const std::wstring skins[] = {
        L"<VerticalLayout inset=\"2147483647,2147483647,2147483647,2147483647\" childpadding=\"2147483647\" "
        L"vscrollbar=\"true\">" + tall + L"</VerticalLayout>",
        L"<HorizontalLayout childpadding=\"2147483647\">" + wide + tall + L"</HorizontalLayout>",
        L"<TileLayout columns=\"2147483647\" childpadding=\"2147483647\" childvpadding=\"2147483647\">" + tall +
            L"</TileLayout>",
        L"<TileLayout itemsize=\"2147483647,2147483647\" childpadding=\"2147483647\">" + tall + L"</TileLayout>",
    };
    for (const std::wstring& skin : skins) {
        // Failures are labelled with the first 40 characters of the skin.
        SCOPED_TRACE(Narrow(CDuiString(skin.substr(0, 40).c_str())));
        CDialogBuilder builder;
        CControlUI* root = builder.Create(skin.c_str());
        ASSERT_NE(root, nullptr);
        auto* box = static_cast<CContainerUI*>(root->GetInterface(L"IContainer"));
        ASSERT_NE(box, nullptr);
        // A childpadding of the largest int is held to at most 1 << 20.
        EXPECT_LE(box->GetChildPadding(), 1 << 20);
        // One ordinary area and one empty area at a negative origin.
        for (const RECT& area : {RECT{0, 0, 800, 600}, RECT{-5, -5, 0, 0}}) {
            root->SetPos(area);
            LONG previousTop = INT_MIN, previousLeft = INT_MIN;
            for (int i = 0; i < box->GetCount(); ++i) {
                const RECT& r = box->GetItemAt(i)->GetPos();
                // Each child's rectangle must keep left <= right and top <= bottom.
                ASSERT_LE(r.left, r.right) << i;
                ASSERT_LE(r.top, r.bottom) << i;
                // Children follow each other along the flow, rows after rows
                // (those without padding, which the clamp of a sum may move).
                const RECT pad = box->GetItemAt(i)->GetPadding();
                if (pad.left != 0 || pad.top != 0)
                    continue;
                // In a horizontal layout lefts must not decrease; in the other layouts tops must
                // not.
                if (skin.starts_with(L"<Horizontal")) {
                    ASSERT_GE(r.left, previousLeft) << "child " << i << " left of the one before";
                    previousLeft = r.left;
                } else {
                    ASSERT_GE(r.top, previousTop) << "child " << i << " above the one before";
                }
                previousTop = r.top;
            }
        }
        delete root;
    }
}
