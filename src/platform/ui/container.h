#pragma once
// Containers and layouts.
//
// CContainerUI gives every child the whole inner rectangle (children
// overlap). CVerticalLayoutUI stacks its children top to bottom and
// CHorizontalLayoutUI left to right: a child with a fixed height (width)
// gets it, the others share what is left equally, the last of them taking
// the remainder; min/max sizes clamp, each child's padding is kept free
// around it and "childpadding" separates neighbours. A child without a
// fixed width (height) fills the cross direction. CTabLayoutUI shows one
// child at a time over the whole area. CTileLayoutUI places its children in
// a grid of "columns" columns with cells of "itemsize", "childpadding"
// between columns and "childvpadding" between rows.
//
// A container with "vscrollbar" scrolls its content vertically by the mouse
// wheel and by dragging the bar, which takes its width at the right edge
// only when the content overflows. "inset" keeps a margin inside the
// container. Removed children are destroyed after the current event
// (delayed destroy) unless the caller keeps them.

#include "platform/ui/control.h"

#include <vector>

namespace DuiLib {

class CContainerUI : public CControlUI {
public:
    CContainerUI();
    ~CContainerUI() override;

    LPCTSTR GetClass() const override;
    void* GetInterface(LPCTSTR pstrName) override;

    virtual CControlUI* GetItemAt(int iIndex) const;
    virtual int GetItemIndex(CControlUI* pControl) const;
    virtual bool SetItemIndex(CControlUI* pControl, int iIndex);
    virtual int GetCount() const;
    virtual bool Add(CControlUI* pControl);
    virtual bool AddAt(CControlUI* pControl, int iIndex);
    virtual bool Remove(CControlUI* pControl, bool bDoNotDestroy = false);
    virtual bool RemoveAt(int iIndex, bool bDoNotDestroy = false);
    virtual void RemoveAll();

    virtual RECT GetInset() const;
    virtual void SetInset(RECT rcInset);
    virtual int GetChildPadding() const;
    virtual void SetChildPadding(int iPadding);
    bool IsAutoDestroy() const;
    void SetAutoDestroy(bool bAuto);
    bool IsDelayedDestroy() const;
    void SetDelayedDestroy(bool bDelayed);
    // When false, the container itself takes the mouse over its children.
    bool IsMouseChildEnabled() const;
    void SetMouseChildEnabled(bool bEnable = true);

    virtual void EnableScrollBar(bool bEnableVertical = true, bool bEnableHorizontal = false);
    bool IsVScrollBarEnabled() const;
    virtual SIZE GetScrollPos() const;
    virtual SIZE GetScrollRange() const;
    virtual void SetScrollPos(SIZE szPos);

    // The first descendant with that name.
    CControlUI* FindSubControl(LPCTSTR pstrSubControlName);

    void SetVisible(bool bVisible = true) override;
    void SetInternVisible(bool bVisible = true) override;
    void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
    CControlUI* FindControl(FINDCONTROLPROC Proc, void* pData, UINT uFlags) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void DoEvent(TEventUI& event) override;
    void DoPaint(QPainter& painter, const RECT& rcPaint) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

protected:
    // Places the children inside rc (the inner rectangle, scrolled by the
    // scroll position); returns the height the content needs.
    virtual int LayoutItems(RECT rc);
    // Places a floating child relative to this container.
    void SetFloatPos(CControlUI* pControl);
    // Places a child over the whole of rc less its padding (or at its own
    // size, clamped, where it has one); returns the height it takes.
    int PlaceFilling(CControlUI* pControl, RECT rc);
    RECT InnerRect() const;
    RECT ScrollBarRect() const;
    RECT ScrollThumbRect() const;
    void PaintScrollBar(QPainter& painter);
    void ReleaseItem(CControlUI* pControl, bool bDoNotDestroy);

    std::vector<CControlUI*> m_items;
    RECT m_rcInset{0, 0, 0, 0};
    int m_iChildPadding = 0;
    bool m_bAutoDestroy = true;
    bool m_bDelayedDestroy = true;
    bool m_bMouseChildEnabled = true;

    bool m_bVScrollEnabled = false;
    bool m_bScrollBarShown = false;
    int m_nScrollPos = 0;
    int m_nScrollRange = 0;
    int m_nScrollBarWidth = 8;
    bool m_bThumbDragging = false;
    int m_nDragStartY = 0;
    int m_nDragStartPos = 0;
};

class CVerticalLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(LPCTSTR pstrName) override;

protected:
    int LayoutItems(RECT rc) override;
};

class CHorizontalLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(LPCTSTR pstrName) override;

protected:
    int LayoutItems(RECT rc) override;
};

class CTabLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(LPCTSTR pstrName) override;

    bool AddAt(CControlUI* pControl, int iIndex) override;
    bool RemoveAt(int iIndex, bool bDoNotDestroy = false) override;
    void RemoveAll() override;

    int GetCurSel() const;
    // Shows item iIndex and hides the others; sends "tabselect" (wParam the
    // new index, lParam the old one) when bTriggerEvent and it changed.
    virtual bool SelectItem(int iIndex, bool bTriggerEvent = true);
    virtual bool SelectItem(CControlUI* pControl, bool bTriggerEvent = true);

    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

protected:
    int LayoutItems(RECT rc) override;
    int m_iCurSel = -1;
};

class CTileLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(LPCTSTR pstrName) override;

    SIZE GetItemSize() const;
    void SetItemSize(SIZE szItem);
    int GetFixedColumns() const;
    void SetFixedColumns(int iColums);
    int GetChildVPadding() const;
    void SetChildVPadding(int iPadding);

    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

protected:
    int LayoutItems(RECT rc) override;
    SIZE m_szItem{0, 0};
    int m_nColumns = 0;
    int m_iChildVPadding = 0;
};

} // namespace DuiLib
