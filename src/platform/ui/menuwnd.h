#pragma once
// CMenuWnd: a popup menu built from a skin. Its entries are MenuElement
// rows (CMenuElementUI) of a List. Clicking one posts WM_MENU_ITEM_CLICK to
// the menu's owner window with wParam = a new CDuiString holding the
// entry's name (the receiver deletes it) and closes the menu; the menu also
// closes when it loses the focus or on Escape. The window object deletes
// itself when its window is gone, so callers keep the window handle (not
// the object) to ask whether a menu is still open.
//
// The check map names entries and whether they show their check mark
// ("checkimage"); a click on an entry with checkable="true" flips its value.

#include "platform/ui/list.h"
#include "platform/ui/windowimplbase.h"

#include <map>

namespace DuiLib {

constexpr UINT WM_MENU_ITEM_CLICK = WM_USER + 121;

// Where the menu's point lies on the menu: Left/Top put the menu's top-left
// corner on it, Right its right edge, Bottom its bottom edge.
enum MenuAlignment : DWORD {
    eMenuAlignment_Left = 1,
    eMenuAlignment_Top = 2,
    eMenuAlignment_Right = 4,
    eMenuAlignment_Bottom = 8,
};

using MenuCheckInfo = std::map<CDuiString, bool>;

class CMenuElementUI : public CListContainerElementUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(LPCTSTR pstrName) override;

    bool IsChecked() const { return m_bChecked; }
    void SetChecked(bool bChecked);
    bool IsCheckable() const { return m_bCheckable; }

    void PaintStatusImage(QPainter& painter) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

private:
    bool m_bChecked = false;
    bool m_bCheckable = false;
    CDuiString m_sCheckImage;
};

class CMenuWnd : public WindowImplBase {
public:
    // hParent: the window that receives the choice and owns the menu.
    explicit CMenuWnd(HWND hParent = nullptr);

    // Creates and shows the menu at point (screen coordinates) from the
    // skin xml (a file of the resource path; pSkinType "xml"). pOwner is
    // the entry of a parent menu (not supported: pass null). The skin's
    // fonts fall back to pMainPaintManager's default font. The menu reads
    // and writes *pMenuCheckInfo while it is open. Returns the menu's
    // window, or null (the object is then deleted already).
    HWND Init(CMenuElementUI* pOwner, STRINGorID xml, LPCTSTR pSkinType, POINT point,
              CPaintManagerUI* pMainPaintManager, MenuCheckInfo* pMenuCheckInfo = nullptr,
              DWORD dwAlignment = eMenuAlignment_Left | eMenuAlignment_Top);

    void Notify(TNotifyUI& msg) override;

protected:
    CDuiString GetSkinFolder() override { return CDuiString(); }
    CDuiString GetSkinFile() override { return m_sSkin; }
    LPCTSTR GetWindowClassName() const override { return L"CMenuWnd"; }
    CControlUI* CreateControl(LPCTSTR pstrClass) override;
    void InitWindow() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    ~CMenuWnd() override = default;
    void Choose(CMenuElementUI* element);

    HWND m_hParent;
    CDuiString m_sSkin;
    MenuCheckInfo* m_pCheckInfo = nullptr;
    CPaintManagerUI* m_pMainManager = nullptr;
    bool m_bClosing = false;
    bool m_bCreating = false;
};

} // namespace DuiLib
