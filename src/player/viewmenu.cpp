/*
 * Maps the view menu's element names to their list place and view mode through a fixed table, and
 * builds a check map with every entry unchecked. It opens the menu at a point with one item
 * selected, and unwraps the heap string that a clicked item hands over.
 */
#include "player/viewmenu.h"

#include "platform/win32/trace.h"

using namespace DuiLib;

namespace viewmenu {

namespace {

// The list place and the mode differ: the sphere is second in the list but mode 2, and the overall
// view is third but mode 1.
constexpr Entry kEntries[] = {
    {L"menuElementParalell", 0, 0},
    {L"menuElementSphere", 1, 2},
    {L"menuElementOverAllView", 2, 1},
    {L"menuElementPlanetoid", 3, 3},
};

} // namespace

const Entry* Find(const CDuiString& name)
{
    // A linear scan over the four entries returns the first case-insensitive match.
    for (const Entry& entry : kEntries)
        if (name.CompareNoCase(entry.name) == 0)
            return &entry;
    return nullptr;
}

MenuCheckInfo UncheckedEntries()
{
    MenuCheckInfo checks;
    for (const Entry& entry : kEntries)
        checks.emplace(CDuiString(entry.name), false);
    return checks;
}

HWND Open(HWND owner, CPaintManagerUI& pm, MenuCheckInfo& checks, POINT point, int item)
{
    auto* menu = new CMenuWnd(owner);
    const HWND hMenu = menu->Init(nullptr, L"Menu_VideoOption.xml", L"xml", point, &pm, &checks, eMenuAlignment_Left);
    if (!hMenu)
        return nullptr;
    // The object lives as long as its window, which was just made.
    if (CControlUI* c = menu->GetPaintManager().FindControl(L"videoViewOption"))
        if (auto* list = static_cast<CListUI*>(c->GetInterface(L"List"))) {
            list->SelectItem(item, false, true);
            ULVO_TRACEW(L"★★★CPlayPanelWnd::_ShowMenu Enter: %d\r\n", item);
        }
    ::PostMessage(owner, WM_NULL, 0, 0);
    return hMenu;
}

std::optional<CDuiString> TakeClickedName(WPARAM wParam)
{
    // wParam owns a heap CDuiString. It is copied and then deleted, so each click message must be
    // taken exactly once.
    auto* text = reinterpret_cast<CDuiString*>(wParam);
    if (!text)
        return std::nullopt;
    CDuiString name = *text;
    delete text;
    return name;
}

} // namespace viewmenu
