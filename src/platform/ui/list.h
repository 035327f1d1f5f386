#pragma once
// CListUI: a vertically scrolling list of rows (CListContainerElementUI, any
// layout inside). A click selects a row alone; with "multiselect" a click
// with Ctrl adds or removes it. Selecting sends "itemselect" (wParam the
// row, lParam the previous current row); releasing the mouse over a row
// sends "itemclick", a double click "itemactivate". Rows paint the list's
// item colours and images ("itembkcolor", "itemhotbkcolor",
// "itemselectedbkcolor", "itemhotimage", "itemselectedimage").

#include "platform/ui/container.h"

namespace DuiLib {

class CListUI;

struct TListInfoUI {
    DWORD dwBkColor = 0;
    DWORD dwHotBkColor = 0;
    DWORD dwSelectedBkColor = 0;
    CDuiString sBkImage;
    CDuiString sHotImage;
    CDuiString sSelectedImage;
};

class CListContainerElementUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(LPCTSTR pstrName) override;
    UINT GetControlFlags() const override;

    int GetIndex() const;
    void SetIndex(int iIndex);
    CListUI* GetOwner() const;
    void SetOwner(CListUI* pOwner);
    bool IsSelected() const;
    // Selects or clears this row. With bMulti the other rows keep their
    // selection; otherwise selecting clears them.
    bool Select(bool bSelect = true, bool bTriggerEvent = true, bool bMulti = false);
    bool Activate() override;

    void DoEvent(TEventUI& event) override;
    void PaintStatusImage(QPainter& painter) override;

private:
    friend class CListUI;
    CListUI* m_pOwner = nullptr;
    int m_iIndex = -1;
    bool m_bSelected = false;
};

class CListUI : public CVerticalLayoutUI {
public:
    CListUI();
    LPCTSTR GetClass() const override;
    void* GetInterface(LPCTSTR pstrName) override;

    // Only rows (CListContainerElementUI) can be added.
    bool AddAt(CControlUI* pControl, int iIndex) override;
    bool RemoveAt(int iIndex, bool bDoNotDestroy = false) override;
    void RemoveAll() override;

    // The row selected last (-1: none).
    int GetCurSel() const;
    bool SelectItem(int iIndex, bool bTakeFocus = false, bool bTriggerEvent = true);
    bool SelectMultiItem(int iIndex, bool bTakeFocus = false, bool bTriggerEvent = true);
    bool UnSelectItem(int iIndex);
    void SelectAllItems();
    void UnSelectAllItems();
    int GetSelectItemCount() const;
    bool IsMultiSelect() const;
    void SetMultiSelect(bool bMultiSel);
    TListInfoUI* GetListInfo();

    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

private:
    CListContainerElementUI* Row(int iIndex) const;
    void Reindex();
    // Makes row iIndex selected and current; sends "itemselect" (wParam the
    // row, lParam the previous current one) when changed and bTriggerEvent.
    void MarkSelected(CListContainerElementUI* row, int iIndex, bool changed, bool bTakeFocus, bool bTriggerEvent);

    int m_iCurSel = -1;
    bool m_bMultiSel = false;
    TListInfoUI m_ListInfo;
};

} // namespace DuiLib
