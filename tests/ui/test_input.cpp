// Controls driven by name with real Qt mouse and key events: the order of
// notifications, options and groups, double clicks, hover, sliders, edits,
// list selection, removing a row from its own button (also while the
// button's question is open), wheel scrolling.
#include "uitest.h"

#include "app/optionuiex.h"

#include <QLineEdit>

using namespace uitest;

namespace {

// Records the events it receives.
class EventProbe : public CControlUI {
public:
    // Event types in the order received, leaving out mouse moves so the hover test can expect an
    // exact sequence.
    std::vector<int> events;
    void DoEvent(TEventUI& event) override
    {
        if (event.Type != UIEVENT_MOUSEMOVE)
            events.push_back(event.Type);
        // Forwarding to the base class keeps the control's normal handling of each event.
        CControlUI::DoEvent(event);
    }
};

// One skin holds every control the tests drive; Probe and OptionEx are resolved by the fixture's
// createControl, and the tab layout starts on its first page, so hiddenEdit begins hidden.
const char* kControls = R"(<Window size="500,400"><VerticalLayout childpadding="4">
  <HorizontalLayout height="30" childpadding="4">
    <Button name="btn" width="80" text="Go"/>
    <Button name="off" width="80" enabled="false"/>
    <Option name="opt" width="80"/>
    <Option name="g1" width="60" group="grp" selected="true"/>
    <Option name="g2" width="60" group="grp"/>
    <CheckBox name="chk" width="30"/>
    <OptionEx name="tile" width="60"/>
  </HorizontalLayout>
  <HorizontalLayout height="30">
    <Probe name="probe" width="100"/>
    <Slider name="slider" width="200" min="0" max="100" thumbsize="10,10"/>
    <Edit name="edit" width="150"/>
  </HorizontalLayout>
  <TabLayout name="tabs" height="40">
    <Control name="empty"/>
    <Edit name="hiddenEdit"/>
  </TabLayout>
  <List name="list" multiselect="true" itemselectedbkcolor="#FFCCE4FF"/>
</VerticalLayout></Window>)";

// Each row has a name label, which AddRows sets to the row's index, and a del button that the
// removal tests click.
const char* kRow = R"(<ListContainerElement height="30"><HorizontalLayout>
  <Label name="name"/><Button name="del" width="40" text="x"/></HorizontalLayout></ListContainerElement>)";

class InputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        skins.Write("controls.xml", kControls);
        skins.Write("row.xml", kRow);
        // Consulted for tag names the builder needs resolved; returning nullptr leaves the tag to
        // the default handling. Probe is matched exactly, OptionEx without regard to case.
        wnd.createControl = [](LPCTSTR cls) -> CControlUI* {
            if (CDuiString(cls) == L"Probe")
                return new EventProbe;
            if (CDuiString(cls).CompareNoCase(L"OptionEx") == 0)
                return new COptionUIEx;
            return nullptr;
        };
        hwnd = wnd.CreateShown();
        ASSERT_NE(hwnd, nullptr);
        // Clearing the log drops notifications raised while the window was created, so each test
        // sees only what its own input caused.
        wnd.log.clear();
    }
    void TearDown() override
    {
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
        // Pending events are handled after the window goes, so nothing queued by one test reaches
        // the next.
        ulvo::ui::ProcessEvents();
    }
    CListUI* AddRows(int n)
    {
        auto* list = wnd.FindAs<CListUI>(L"list", L"List");
        for (int i = 0; i < n; ++i) {
            // The first row loads row.xml and keeps its markup in the builder; later rows are
            // built from that markup without reading the file again.
            CControlUI* row = builder.GetMarkup()->IsValid()
                                  ? builder.Create(nullptr, &wnd.GetPaintManager())
                                  : builder.Create(L"row.xml", nullptr, nullptr, &wnd.GetPaintManager());
            wnd.GetPaintManager().FindSubControlByName(row, L"name")->SetText(CDuiString(std::to_wstring(i)));
            list->Add(row);
        }
        // Laying out now gives the new rows positions, which the clicks and wheel tests aim at.
        wnd.GetPaintManager().UpdateLayout();
        return list;
    }

    SkinDir skins;
    TestWindow wnd{L"controls.xml"};
    CDialogBuilder builder;
    HWND hwnd = nullptr;
};

// The disabled button logs nothing, and clicking a selected option of a group does not clear it:
// g2's second click logs a click but no selectchanged.
TEST_F(InputTest, ClickComesBeforeTheOptionChangesThenSelectChanged)
{
    auto* g1 = wnd.FindAs<COptionUI>(L"g1", L"Option");
    auto* g2 = wnd.FindAs<COptionUI>(L"g2", L"Option");
    auto* opt = wnd.FindAs<COptionUI>(L"opt", L"Option");
    std::vector<bool> seenInClick;
    wnd.onNotify = [&](TNotifyUI& msg) {
        if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender == opt)
            seenInClick.push_back(opt->IsSelected());
    };

    Click(hwnd, wnd.Find(L"btn"));
    Click(hwnd, wnd.Find(L"off"));
    Click(hwnd, opt);
    Click(hwnd, opt);
    Click(hwnd, g2);
    Click(hwnd, g2);
    Click(hwnd, wnd.Find(L"chk"));
    EXPECT_EQ(wnd.log, (std::vector<std::string>{
                           "click:btn",
                           "click:opt(off)", "selectchanged:opt(on)",
                           "click:opt(on)", "selectchanged:opt(off)",
                           "click:g2(off)", "selectchanged:g2(on)",
                           "click:g2(on)",
                           "click:chk(off)", "selectchanged:chk(on)",
                       }));
    // The first click on opt saw it unselected and the second saw it selected, so the click
    // notification goes out before the option changes.
    EXPECT_EQ(seenInClick, (std::vector<bool>{false, true}));
    EXPECT_FALSE(g1->IsSelected()) << "the group's other option is cleared without a notification";
    EXPECT_TRUE(g2->IsSelected());

    wnd.log.clear();
    // Selecting g1 from code notifies and clears g2; the second argument of false keeps opt's
    // change out of the log.
    g1->Selected(true);
    opt->Selected(true, false);
    EXPECT_EQ(wnd.log, std::vector<std::string>{"selectchanged:g1(on)"});
    EXPECT_FALSE(g2->IsSelected());
}

TEST_F(InputTest, ReleasingOutsideTheButtonIsNoClickAndSpaceActivatesTheFocusedButton)
{
    CControlUI* btn = wnd.Find(L"btn");
    // The press is on the button but the release is below it, so no click is logged.
    Drag(hwnd, Center(btn), QPoint(Center(btn).x(), 300));
    EXPECT_TRUE(wnd.Logged("click").empty());

    // The click gives the button focus, which the Space key then activates.
    Click(hwnd, btn);
    wnd.log.clear();
    QTest::keyClick(Widget(hwnd), Qt::Key_Space);
    EXPECT_EQ(wnd.Logged("click"), std::vector<std::string>{"click:btn"});
}

TEST_F(InputTest, DoubleClickReachesDoEventAsEventSixteen)
{
    // The double click is two clicks that toggle tile on and then off, with dbclickoption logged
    // after the first selectchanged.
    DoubleClick(hwnd, Center(wnd.Find(L"tile")));
    EXPECT_EQ(wnd.log, (std::vector<std::string>{"click:tile(off)", "selectchanged:tile(on)", "dbclickoption:tile(on)",
                                                 "click:tile(on)", "selectchanged:tile(off)"}));
}

TEST_F(InputTest, HoverEntersLeavesAndRestsOnControls)
{
    auto* probe = static_cast<EventProbe*>(wnd.Find(L"probe"));
    // A 30 ms hover time lets the hover event arrive well within WaitFor.
    wnd.GetPaintManager().SetHoverTime(30);
    MouseMove(hwnd, Center(probe));
    EXPECT_TRUE(WaitFor([&] { return std::count(probe->events.begin(), probe->events.end(), UIEVENT_MOUSEHOVER) > 0; }));
    MouseMove(hwnd, Center(wnd.Find(L"slider")));
    // Moving onto the slider sends the probe its leave event, and the slider becomes the hover
    // control.
    EXPECT_EQ(probe->events, (std::vector<int>{UIEVENT_MOUSEENTER, UIEVENT_MOUSEHOVER, UIEVENT_MOUSELEAVE}));
    EXPECT_EQ(wnd.GetPaintManager().GetHoverControl(), wnd.Find(L"slider"));
}

TEST_F(InputTest, SliderDragAndWheelReportValueChanged)
{
    auto* slider = wnd.FindAs<CSliderUI>(L"slider", L"Slider");
    ASSERT_NE(slider, nullptr);
    const RECT r = slider->GetPos();
    const int y = (r.top + r.bottom) / 2;
    // The thumb's centre runs from left + 5 to right - 5 over 0..100.
    Drag(hwnd, QPoint(r.left + 5, y), QPoint(r.left + 5 + 95, y));
    // With a 200-pixel slider and 10-pixel thumb the centre travels 190 pixels for 100 steps, so a
    // 95-pixel drag gives 95 / 190 * 100 = 50.
    EXPECT_EQ(slider->GetValue(), 50);
    EXPECT_EQ(wnd.log, std::vector<std::string>{"valuechanged:slider"});
    // Dragging past the right end stops the value at the maximum of 100.
    Drag(hwnd, QPoint(r.left + 100, y), QPoint(r.right + 50, y));
    EXPECT_EQ(slider->GetValue(), 100);
    // One notch down (-120) lowers the value by one step, 100 to 99; the two drags and this wheel
    // make the three valuechanged entries.
    Wheel(hwnd, QPoint(r.left + 20, y), -120);
    EXPECT_EQ(slider->GetValue(), 99);
    EXPECT_EQ(wnd.Logged("valuechanged").size(), 3u);
}

TEST_F(InputTest, EditIsARealLineEditThatReportsTyping)
{
    auto* edit = wnd.FindAs<CEditUI>(L"edit", L"Edit");
    ASSERT_NE(edit, nullptr);
    edit->SetText(L"C:\\Ulvo360\\");
    EXPECT_TRUE(wnd.Logged("textchanged").empty()) << "setting text from code is no user change";

    // Target returns the Qt widget under the control's centre and the point in that widget's
    // coordinates.
    auto [target, local] = Target(hwnd, Center(edit));
    auto* line = qobject_cast<QLineEdit*>(target);
    ASSERT_NE(line, nullptr) << "the line edit sits over the control";
    EXPECT_EQ(line->text(), QStringLiteral("C:\\Ulvo360\\"));
    // Clearing from code is not logged; the three textchanged entries come from 'a', 'b' and the
    // accented character.
    line->clear();
    QTest::mouseClick(line, Qt::LeftButton, Qt::NoModifier, local);
    QTest::keyClicks(line, QStringLiteral("ab"));
    // A key event carrying only text, with no key code, still reaches the edit as typed input.
    QKeyEvent accented(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("\u00e9"));
    QApplication::sendEvent(line, &accented);
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(edit->GetText(), CDuiString(L"ab\u00e9"));
    EXPECT_EQ(wnd.Logged("textchanged").size(), 3u);
    EXPECT_EQ(wnd.Logged("return"), std::vector<std::string>{"return:edit"});

    // An edit on a hidden page hides its line edit, and shows it with the page.
    auto* hidden = wnd.Find(L"hiddenEdit");
    const QPoint hiddenAt = Center(hidden);
    // While the first page is shown, no line edit sits where hiddenEdit would be.
    EXPECT_EQ(qobject_cast<QLineEdit*>(Widget(hwnd)->childAt(hiddenAt)), nullptr);
    wnd.FindAs<CTabLayoutUI>(L"tabs", L"TabLayout")->SelectItem(1);
    wnd.GetPaintManager().UpdateLayout();
    EXPECT_NE(qobject_cast<QLineEdit*>(Widget(hwnd)->childAt(Center(hidden))), nullptr);
}

TEST_F(InputTest, ListRowsSelectAloneWithCtrlOrAllFromCode)
{
    CListUI* list = AddRows(4);
    ASSERT_EQ(list->GetCount(), 4);
    auto row = [&](int i) { return static_cast<CListContainerElementUI*>(list->GetItemAt(i)); };
    // Clicking the row's label selects the row, so a click on a child reaches its row.
    Click(hwnd, wnd.GetPaintManager().FindSubControlByName(row(1), L"name"));
    EXPECT_EQ(list->GetCurSel(), 1);
    // Ctrl adds row 3 to the selection; the plain click on row 2 then leaves it selected alone.
    Click(hwnd, row(3), Qt::ControlModifier);
    EXPECT_TRUE(row(1)->IsSelected());
    EXPECT_TRUE(row(3)->IsSelected());
    Click(hwnd, row(2));
    EXPECT_EQ(list->GetSelectItemCount(), 1);
    EXPECT_EQ(wnd.Logged("itemselect"), (std::vector<std::string>{"itemselect:list", "itemselect:list", "itemselect:list"}));

    for (int i = 0; i < list->GetCount(); ++i)
        row(i)->Select(true, true, true);
    EXPECT_EQ(list->GetSelectItemCount(), 4);
    // Removing from the back keeps the indexes of rows not yet visited unchanged; rows 3 and 1 go,
    // leaving the rows labelled 0 and 2.
    for (int i = list->GetCount() - 1; i >= 0; --i)
        if (row(i)->IsSelected() && i % 2 == 1)
            list->RemoveAt(i);
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(wnd.GetPaintManager().FindSubControlByName(row(1), L"name")->GetText(), CDuiString(L"2"));
    // The row labelled 2 now sits at index 1 and reports that index.
    EXPECT_EQ(row(1)->GetIndex(), 1);
}

TEST_F(InputTest, ARowRemovedByItsOwnButtonGoesAfterTheClick)
{
    CListUI* list = AddRows(3);
    // The handler finds which row's del button sent the click and removes that row while the click
    // notification is still being handled.
    wnd.onNotify = [&](TNotifyUI& msg) {
        if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender->GetName() == L"del") {
            for (int i = 0; i < list->GetCount(); ++i)
                if (wnd.GetPaintManager().FindSubControlByName(list->GetItemAt(i), L"del") == msg.pSender)
                    list->RemoveAt(i);
        }
    };
    // The row goes from the list at once, while its button's click is still being handled.
    Click(hwnd, wnd.GetPaintManager().FindSubControlByName(list->GetItemAt(1), L"del"));
    ASSERT_EQ(list->GetCount(), 2);
    // Handling events and laying out again lets the delayed clean-up run and gives the remaining
    // rows their new positions before the next click.
    ulvo::ui::ProcessEvents();
    wnd.GetPaintManager().UpdateLayout();
    // Index 1 now holds the row labelled 2, so this leaves only the row labelled 0.
    Click(hwnd, wnd.GetPaintManager().FindSubControlByName(list->GetItemAt(1), L"del"));
    ASSERT_EQ(list->GetCount(), 1);
    EXPECT_EQ(wnd.GetPaintManager().FindSubControlByName(list->GetItemAt(0), L"name")->GetText(), CDuiString(L"0"));
}

// A question runs the window's loop, in which the row whose button asked it
// may be removed (an export ends): the button stays readable until its click
// has been handled, and goes after it.
TEST_F(InputTest, ARowRemovedWhileItsButtonsQuestionIsOpenGoesAfterTheClick)
{
    CListUI* list = AddRows(3);
    // A private message lets the removal arrive through the window's loop while the question is
    // open.
    constexpr UINT kRemoveRow = WM_USER + 50;
    wnd.onMessage = [&](UINT m, WPARAM w, LPARAM, LRESULT*) {
        if (m != kRemoveRow)
            return false;
        list->RemoveAt(static_cast<int>(w));
        return true;
    };
    // The delegate is a captureless lambda turned into a function pointer with +, so the count it
    // bumps cannot be a local variable.
    static int deleted;
    deleted = 0;
    CControlUI* del = wnd.GetPaintManager().FindSubControlByName(list->GetItemAt(1), L"del");
    // Counting OnDestroy shows when the button is actually destroyed.
    del->OnDestroy += MakeDelegate(+[](void*) {
        ++deleted;
        return true;
    });
    bool goneWhileAsked = false;
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const ulvo::win32::MessageBoxRequest&) {
        // Row 1 is the row that owns the clicked button; the wait succeeds only if the window's
        // loop keeps running while the question is open.
        PostMessage(hwnd, kRemoveRow, 1, 0);
        goneWhileAsked = WaitFor([&] { return list->GetCount() == 2; });
        // The delayed clean-up's own message comes and goes too.
        ulvo::ui::ProcessEvents();
        EXPECT_EQ(deleted, 0) << "deleted while its click was being handled";
        return IDYES;
    }});
    std::string senderAfter;
    wnd.onNotify = [&](TNotifyUI& msg) {
        if (msg.sType != DUI_MSGTYPE_CLICK || msg.pSender->GetName() != L"del")
            return;
        ::MessageBoxW(hwnd, L"Remove the row?", L"", MB_YESNO);
        // Reading the sender after the box returns would touch a destroyed button if removing its
        // row had deleted it at once.
        senderAfter = Narrow(msg.pSender->GetName());
    };
    Click(hwnd, del);
    EXPECT_TRUE(goneWhileAsked);
    EXPECT_EQ(senderAfter, "del");
    // The button is destroyed only after its click has been handled.
    ASSERT_TRUE(WaitFor([&] { return deleted == 1; })) << "never deleted";
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(wnd.GetPaintManager().FindSubControlByName(list->GetItemAt(1), L"name")->GetText(), CDuiString(L"2"));
}

TEST_F(InputTest, TheWheelScrollsAListThatOverflows)
{
    // Twenty 30-pixel rows need 600 pixels, more than the list's height, so it can scroll.
    CListUI* list = AddRows(20);
    const RECT box = list->GetPos();
    ASSERT_GT(20 * 30, box.bottom - box.top);
    const int first = list->GetItemAt(0)->GetPos().top;
    EXPECT_EQ(first, box.top);
    // The rows end before the list's right edge, leaving room for the scroll bar.
    EXPECT_LT(list->GetItemAt(0)->GetPos().right, box.right) << "room is made for the bar";
    Wheel(hwnd, QPoint(box.left + 20, box.top + 20), -120);
    wnd.GetPaintManager().UpdateLayout();
    // One notch of -120 scrolls 48 pixels, and the first row moves up by the same amount.
    EXPECT_EQ(list->GetScrollPos().cy, 48);
    EXPECT_EQ(list->GetItemAt(0)->GetPos().top, box.top - 48);
    // Forty more notches ask for far more than the scroll range, so the position stops at the end
    // and the last row's bottom meets the list's bottom.
    for (int i = 0; i < 40; ++i)
        Wheel(hwnd, QPoint(box.left + 20, box.top + 20), -120);
    wnd.GetPaintManager().UpdateLayout();
    EXPECT_EQ(list->GetScrollPos().cy, list->GetScrollRange().cy);
    EXPECT_EQ(list->GetItemAt(19)->GetPos().bottom, box.bottom);
}

} // namespace
