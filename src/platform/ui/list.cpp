/*
 * Implements the list control and its rows. CListUI keeps the rows in its vertical layout, gives
 * each one its owner and position, and tracks the current row, while each row keeps its own
 * selected flag. Row clicks call back into the owning list (SelectItem, SelectMultiItem,
 * UnSelectItem), which sets or clears the flags, moves m_iCurSel and sends "itemselect" through
 * MarkSelected. Adding or removing rows shifts m_iCurSel and renumbers the rows so that each index
 * matches its slot. Rows paint from the owner's TListInfoUI: selected first, then hot, then plain.
 */
#include "platform/ui/list.h"

#include "platform/ui/detail.h"
#include "platform/ui/paintmanager.h"

#include <QPainter>

namespace DuiLib {

using namespace ulvo::ui::detail;

// --------------------------------------------------------------------- row

LPCTSTR CListContainerElementUI::GetClass() const { return L"ListContainerElementUI"; }

void* CListContainerElementUI::GetInterface(LPCTSTR pstrName)
{
    if (pstrName && (std::wcscmp(pstrName, L"ListItem") == 0 || std::wcscmp(pstrName, L"ListContainerElement") == 0))
        return this;
    return CContainerUI::GetInterface(pstrName);
}

UINT CListContainerElementUI::GetControlFlags() const { return UIFLAG_TABSTOP; }
int CListContainerElementUI::GetIndex() const { return m_iIndex; }
void CListContainerElementUI::SetIndex(int iIndex) { m_iIndex = iIndex; }
CListUI* CListContainerElementUI::GetOwner() const { return m_pOwner; }
void CListContainerElementUI::SetOwner(CListUI* pOwner) { m_pOwner = pOwner; }
bool CListContainerElementUI::IsSelected() const { return m_bSelected; }

bool CListContainerElementUI::Select(bool bSelect, bool bTriggerEvent, bool bMulti)
{
    // A row with no owner list only flips its own flag and repaints; no list state changes and no
    // notification is sent.
    if (!m_pOwner) {
        m_bSelected = bSelect;
        Invalidate();
        return true;
    }
    if (!bSelect)
        return m_pOwner->UnSelectItem(m_iIndex);
    // Neither path takes focus; the owner decides whether other rows are cleared.
    return bMulti ? m_pOwner->SelectMultiItem(m_iIndex, false, bTriggerEvent)
                  : m_pOwner->SelectItem(m_iIndex, false, bTriggerEvent);
}

bool CListContainerElementUI::Activate()
{
    if (!CContainerUI::Activate())
        return false;
    if (m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMACTIVATE);
    return true;
}

void CListContainerElementUI::DoEvent(TEventUI& event)
{
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_RBUTTONDOWN:
        // Right button down selects the row in the same way as the left button.
        if (IsEnabled() && m_pOwner) {
            // Ctrl only toggles when the list allows multiple selection; otherwise a Ctrl-click
            // acts like a plain click and leaves this row selected alone.
            if ((event.wKeyState & MK_CONTROL) && m_pOwner->IsMultiSelect()) {
                if (m_bSelected)
                    m_pOwner->UnSelectItem(m_iIndex);
                else
                    m_pOwner->SelectMultiItem(m_iIndex);
            } else {
                m_pOwner->SelectItem(m_iIndex);
            }
        }
        return;
    case UIEVENT_BUTTONUP:
        // "itemclick" is sent only if the button is released inside the row, so a press that drags
        // off the row sends nothing.
        if (IsEnabled() && m_pManager && PtInRect(&m_rcItem, event.ptMouse))
            m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMCLICK);
        return;
    case UIEVENT_DBLCLICK:
        if (IsEnabled())
            Activate();
        return;
    case UIEVENT_MOUSEENTER:
    case UIEVENT_MOUSELEAVE:
    // Returning here keeps hover and move events away from CContainerUI::DoEvent.
    case UIEVENT_MOUSEMOVE:
        // Painting reads the hover state from the manager.
        return;
    default:
        break;
    }
    CContainerUI::DoEvent(event);
}

void CListContainerElementUI::PaintStatusImage(QPainter& painter)
{
    if (!m_pOwner)
        return;
    const TListInfoUI* info = m_pOwner->GetListInfo();
    bool hot = false;
    // The row counts as hot when the hovered control is the row itself or any control inside it,
    // found by walking up the parent chain.
    if (m_pManager)
        for (CControlUI* c = m_pManager->GetHoverControl(); c; c = c->GetParent())
            if (c == this) {
                hot = true;
                break;
            }
    // Selection wins over hover. A zero colour or an empty image falls back to the plain one; for
    // example, a selected row with dwSelectedBkColor 0 fills with dwBkColor.
    DWORD color = info->dwBkColor;
    const CDuiString* image = &info->sBkImage;
    if (m_bSelected) {
        if (info->dwSelectedBkColor)
            color = info->dwSelectedBkColor;
        if (!info->sSelectedImage.IsEmpty())
            image = &info->sSelectedImage;
    } else if (hot) {
        if (info->dwHotBkColor)
            color = info->dwHotBkColor;
        if (!info->sHotImage.IsEmpty())
            image = &info->sHotImage;
    }
    FillColor(painter, m_rcItem, color);
    if (!image->IsEmpty())
        DrawImage(painter, *image);
}

// -------------------------------------------------------------------- list

CListUI::CListUI() { EnableScrollBar(true); }

LPCTSTR CListUI::GetClass() const { return L"ListUI"; }

void* CListUI::GetInterface(LPCTSTR pstrName)
{
    if (pstrName && std::wcscmp(pstrName, L"List") == 0)
        return this;
    return CVerticalLayoutUI::GetInterface(pstrName);
}

CListContainerElementUI* CListUI::Row(int iIndex) const
{
    return static_cast<CListContainerElementUI*>(GetItemAt(iIndex));
}

void CListUI::Reindex()
{
    for (int i = 0; i < GetCount(); ++i)
        Row(i)->SetIndex(i);
}

bool CListUI::AddAt(CControlUI* pControl, int iIndex)
{
    // Controls without the "ListItem" interface are refused, so the static_cast in Row holds for
    // every item.
    auto* row = pControl ? static_cast<CListContainerElementUI*>(pControl->GetInterface(L"ListItem")) : nullptr;
    if (!row)
        return false;
    if (!CVerticalLayoutUI::AddAt(row, iIndex))
        return false;
    row->SetOwner(this);
    // A row starts unselected whatever its state was before it was added.
    row->m_bSelected = false;
    // A current row at or after the insert point moves down one: current 2, insert at 1, current
    // becomes 3.
    if (m_iCurSel >= iIndex)
        ++m_iCurSel;
    // Every row is renumbered because the rows after the insert point have shifted.
    Reindex();
    return true;
}

bool CListUI::RemoveAt(int iIndex, bool bDoNotDestroy)
{
    CListContainerElementUI* row = Row(iIndex);
    if (!row)
        return false;
    row->SetOwner(nullptr);
    row->m_bSelected = false;
    if (!CVerticalLayoutUI::RemoveAt(iIndex, bDoNotDestroy))
        return false;
    // Removing the current row leaves no current row; a later one moves up, so current 4 with row
    // 2 removed becomes 3.
    if (m_iCurSel == iIndex)
        m_iCurSel = -1;
    else if (m_iCurSel > iIndex)
        --m_iCurSel;
    Reindex();
    return true;
}

void CListUI::RemoveAll()
{
    // Rows are detached before the base class removes them.
    for (int i = 0; i < GetCount(); ++i)
        Row(i)->SetOwner(nullptr);
    m_iCurSel = -1;
    CVerticalLayoutUI::RemoveAll();
}

int CListUI::GetCurSel() const { return m_iCurSel; }

bool CListUI::SelectItem(int iIndex, bool bTakeFocus, bool bTriggerEvent)
{
    CListContainerElementUI* row = Row(iIndex);
    if (!row || !row->IsEnabled())
        return false;
    // The other rows are cleared first so this row ends up as the only selected one.
    for (int i = 0; i < GetCount(); ++i)
        if (i != iIndex && Row(i)->m_bSelected) {
            Row(i)->m_bSelected = false;
            Row(i)->Invalidate();
        }
    // Counts as changed only if the row was unselected or was not current, so clicking the current
    // selected row again sends no "itemselect".
    MarkSelected(row, iIndex, !row->m_bSelected || m_iCurSel != iIndex, bTakeFocus, bTriggerEvent);
    return true;
}

bool CListUI::SelectMultiItem(int iIndex, bool bTakeFocus, bool bTriggerEvent)
{
    CListContainerElementUI* row = Row(iIndex);
    if (!row || !row->IsEnabled())
        return false;
    // Selecting an already selected row makes it current without a notification.
    MarkSelected(row, iIndex, !row->m_bSelected, bTakeFocus, bTriggerEvent);
    return true;
}

void CListUI::MarkSelected(CListContainerElementUI* row, int iIndex, bool changed, bool bTakeFocus, bool bTriggerEvent)
{
    row->m_bSelected = true;
    // The previous current row is kept for the notification's lParam; -1 when there was none.
    const int old = m_iCurSel;
    m_iCurSel = iIndex;
    row->Invalidate();
    if (bTakeFocus)
        row->SetFocus();
    if (changed && bTriggerEvent && m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(iIndex), old);
}

bool CListUI::UnSelectItem(int iIndex)
{
    CListContainerElementUI* row = Row(iIndex);
    if (!row)
        return false;
    row->m_bSelected = false;
    row->Invalidate();
    // If the current row is cleared, the selected row with the highest index becomes current, or
    // -1; for example, with rows 1 and 3 selected, clearing current row 3 makes 1 current.
    if (m_iCurSel == iIndex) {
        m_iCurSel = -1;
        for (int i = GetCount() - 1; i >= 0; --i)
            if (Row(i)->m_bSelected) {
                m_iCurSel = i;
                break;
            }
    }
    return true;
}

void CListUI::SelectAllItems()
{
    // No notifications are sent, disabled rows stay unselected because SelectMultiItem refuses
    // them, and the last enabled row ends up current.
    for (int i = 0; i < GetCount(); ++i)
        SelectMultiItem(i, false, false);
}

void CListUI::UnSelectAllItems()
{
    // Clears every row without sending any notification.
    for (int i = 0; i < GetCount(); ++i) {
        Row(i)->m_bSelected = false;
        Row(i)->Invalidate();
    }
    m_iCurSel = -1;
}

int CListUI::GetSelectItemCount() const
{
    int n = 0;
    for (int i = 0; i < GetCount(); ++i)
        if (Row(i)->m_bSelected)
            ++n;
    return n;
}

bool CListUI::IsMultiSelect() const { return m_bMultiSel; }

void CListUI::SetMultiSelect(bool bMultiSel)
{
    m_bMultiSel = bMultiSel;
    // Turning multiple selection off keeps only the current row selected, with no notification.
    if (!bMultiSel && m_iCurSel >= 0)
        SelectItem(m_iCurSel, false, false);
}

TListInfoUI* CListUI::GetListInfo() { return &m_ListInfo; }

void CListUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue)
{
    // A null name becomes empty and falls through to the base class.
    const CDuiString name(pstrName ? pstrName : L"");
    if (name == L"multiselect")
        SetMultiSelect(ParseBool(pstrValue));
    else if (name == L"itembkcolor")
        m_ListInfo.dwBkColor = ParseColor(pstrValue);
    else if (name == L"itemhotbkcolor")
        m_ListInfo.dwHotBkColor = ParseColor(pstrValue);
    else if (name == L"itemselectedbkcolor")
        m_ListInfo.dwSelectedBkColor = ParseColor(pstrValue);
    else if (name == L"itembkimage")
        m_ListInfo.sBkImage = pstrValue ? pstrValue : L"";
    else if (name == L"itemhotimage")
        m_ListInfo.sHotImage = pstrValue ? pstrValue : L"";
    else if (name == L"itemselectedimage")
        m_ListInfo.sSelectedImage = pstrValue ? pstrValue : L"";
    else
        CVerticalLayoutUI::SetAttribute(pstrName, pstrValue);
}

} // namespace DuiLib
