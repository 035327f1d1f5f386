#pragma once
// The view menu both play panels open ("Menu_VideoOption.xml"): its
// entries, the place of each in the menu and the renderer's view mode each
// chooses, and the opening of the menu at a point. UI thread only.

#include "platform/ui/uilib.h"

#include <optional>

namespace viewmenu {

struct Entry {
    const wchar_t* name;
    // Place in the menu's list.
    int item;
    // 0 flat, 1 hemisphere, 2 disc, 3 flat turned.
    int mode;
};

// The entry of that element name (compared without regard to case), or
// null for none of the menu's.
const Entry* Find(const DuiLib::CDuiString& name);

// Every entry unchecked.
DuiLib::MenuCheckInfo UncheckedEntries();

// Opens the menu owned by owner at point, with item selected; the menu's
// window, or null when it cannot be made. The menu deletes itself when it
// closes.
HWND Open(HWND owner, DuiLib::CPaintManagerUI& pm, DuiLib::MenuCheckInfo& checks, POINT point, int item);

// The element name a WM_MENU_ITEM_CLICK carries in wParam; the message's
// string is deleted.
std::optional<DuiLib::CDuiString> TakeClickedName(WPARAM wParam);

} // namespace viewmenu
