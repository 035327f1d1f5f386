/*
 * Holds child controls and lays them out in a rectangle, with variants that stack, line up, tab or
 * tile them. SetPos sets the container's own rectangle, then calls the virtual LayoutItems on the
 * inner area. LayoutItems returns the height the content needs. SetPos compares that height with
 * the visible height to show or hide a vertical scroll bar, set the scroll range and lay out
 * again. Children are positioned shifted by m_nScrollPos. DoEvent turns the wheel, clicks and
 * drags on the bar into scroll positions. Removing children hands them back, deletes them now or
 * deletes them later, depending on the auto-destroy flags.
 */
#include "platform/ui/container.h"

#include "platform/ui/detail.h"
#include "platform/ui/paintmanager.h"

#include <QPainter>

#include <algorithm>
#include <cstdint>

namespace DuiLib {

using namespace ulvo::ui::detail;

namespace {

// A maximum below the minimum is raised to it, so the minimum wins: v=50, min=20, max=10 gives 20.
int clampSize(int v, int minV, int maxV)
{
    return std::max(minV, std::min(v, std::max(minV, maxV)));
}

// Controls that take part in a layout flow (visible, not floating).
bool inFlow(const CControlUI* c) { return c->IsVisible() && !c->IsFloat(); }

// A vertical and a horizontal box lay out alike; only the axis the children
// follow each other on (the flow) differs from the one they fill (across).
int& alongFlow(SIZE& sz, bool vertical) { return vertical ? sz.cy : sz.cx; }
// Read-only twin of the overload above, for const sizes.
int alongFlow(const SIZE& sz, bool vertical) { return vertical ? sz.cy : sz.cx; }
int& acrossFlow(SIZE& sz, bool vertical) { return vertical ? sz.cx : sz.cy; }

// Applies the child's minimum and maximum width and height to an estimated size.
SIZE clampToLimits(SIZE sz, const CControlUI* c)
{
    return {clampSize(sz.cx, c->GetMinWidth(), c->GetMaxWidth()), clampSize(sz.cy, c->GetMinHeight(), c->GetMaxHeight())};
}

// How a box shares its length along the flow: fixed children keep their size,
// the adjustable ones (size 0) split the rest and the last one of them takes
// what the division left over.
class FlowShares {
public:
    // Measures once, up front: each child in flow adds its clamped fixed length and its padding
    // along the flow to fixedTotal, or counts as adjustable when its estimate along the flow is 0.
    FlowShares(const std::vector<CControlUI*>& items, SIZE available, int childPadding, bool vertical)
        : m_vertical(vertical)
    {
        // 64-bit sums, so that many large sizes and paddings cannot overflow before they are
        // clamped.
        std::int64_t fixedTotal = 0;
        std::int64_t count = 0;
        for (CControlUI* c : items) {
            if (!inFlow(c))
                continue;
            const SIZE sz = c->EstimateSize(available);
            if (alongFlow(sz, vertical) == 0)
                ++m_adjustables;
            else
                fixedTotal += alongFlow(clampToLimits(sz, c), vertical);
            const RECT pad = c->GetPadding();
            fixedTotal += vertical ? pad.top + pad.bottom : pad.left + pad.right;
            ++count;
        }
        // n children in flow have n-1 gaps between them.
        if (count > 1)
            fixedTotal += (count - 1) * childPadding;

        const std::int64_t length = alongFlow(available, vertical);
        // Even share per adjustable child, floored at 0 when fixed parts exceed the length.
        // Example: length 300, fixedTotal 100, 3 adjustables gives 66 each.
        m_expand = m_adjustables > 0 ? ClampCoordinate(std::max<std::int64_t>(0, (length - fixedTotal) / m_adjustables)) : 0;
        // What the last adjustable gets, so the shares fill the length exactly: 300 - 100 - 66*2 =
        // 68, taking the 2 pixels the division dropped.
        m_remainingForLast = ClampCoordinate(
            std::max<std::int64_t>(0, length - fixedTotal - std::int64_t{m_expand} * std::max(0, m_adjustables - 1)));
    }

    // The size a child in flow gets, in order of the children: an adjustable
    // one its share along the flow, and when it asks for no size across, the
    // box's breadth less its padding; both clamped to its limits.
    SIZE next(CControlUI* c, SIZE available)
    {
        // Must be called once per in-flow child, in the same order the constructor saw them,
        // because m_seenAdjustables counting up to m_adjustables is what identifies the last
        // adjustable.
        const RECT pad = c->GetPadding();
        SIZE sz = c->EstimateSize(available);
        int& along = alongFlow(sz, m_vertical);
        if (along == 0) {
            ++m_seenAdjustables;
            // Only the last adjustable child gets the remainder; the others get the even share.
            along = m_seenAdjustables == m_adjustables ? m_remainingForLast : m_expand;
        }
        int& across = acrossFlow(sz, m_vertical);
        if (across == 0)
            across = acrossFlow(available, m_vertical) - (m_vertical ? pad.left + pad.right : pad.top + pad.bottom);
        return clampToLimits(sz, c);
    }

private:
    // True for a vertical box: the flow runs along cy.
    bool m_vertical;
    // Children in flow whose estimate along the flow was 0.
    int m_adjustables = 0;
    // Even share of the free length for each adjustable child.
    int m_expand = 0;
    // Share of the last adjustable child: the even share plus the rounding leftover.
    int m_remainingForLast = 0;
    // Adjustable children handed out so far by next().
    int m_seenAdjustables = 0;
};

} // namespace

CContainerUI::CContainerUI() = default;

CContainerUI::~CContainerUI()
{
    // Children first, while this container still exists for them.
    auto items = std::move(m_items);
    // A moved-from vector is valid but unspecified, so clear() makes the member surely empty while
    // children are destroyed.
    m_items.clear();
    // Without auto-destroy, the container does not delete its children.
    if (m_bAutoDestroy)
        for (CControlUI* c : items)
            delete c;
}

LPCTSTR CContainerUI::GetClass() const { return L"ContainerUI"; }

void* CContainerUI::GetInterface(LPCTSTR pstrName)
{
    // Answers to both interface names; anything else goes to the base control.
    if (pstrName && (std::wcscmp(pstrName, L"IContainer") == 0 || std::wcscmp(pstrName, L"Container") == 0))
        return this;
    return CControlUI::GetInterface(pstrName);
}

CControlUI* CContainerUI::GetItemAt(int iIndex) const
{
    // Out-of-range indices give null instead of failing.
    if (iIndex < 0 || iIndex >= static_cast<int>(m_items.size()))
        return nullptr;
    return m_items[static_cast<size_t>(iIndex)];
}

int CContainerUI::GetItemIndex(CControlUI* pControl) const
{
    auto it = std::find(m_items.begin(), m_items.end(), pControl);
    // Position of the first occurrence, or -1 when the control is not a child.
    return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

bool CContainerUI::SetItemIndex(CControlUI* pControl, int iIndex)
{
    const int from = GetItemIndex(pControl);
    // iIndex is checked against the current count, so it stays valid after the erase and reinsert.
    // Example: [a,b,c] moving a to 2 becomes [b,c] then [b,c,a].
    if (from < 0 || iIndex < 0 || iIndex >= static_cast<int>(m_items.size()))
        return false;
    m_items.erase(m_items.begin() + from);
    m_items.insert(m_items.begin() + iIndex, pControl);
    NeedUpdate();
    return true;
}

int CContainerUI::GetCount() const { return static_cast<int>(m_items.size()); }

bool CContainerUI::Add(CControlUI* pControl)
{
    return AddAt(pControl, static_cast<int>(m_items.size()));
}

bool CContainerUI::AddAt(CControlUI* pControl, int iIndex)
{
    // iIndex may equal the count, which appends.
    if (!pControl || iIndex < 0 || iIndex > static_cast<int>(m_items.size()))
        return false;
    m_items.insert(m_items.begin() + iIndex, pControl);
    // With a manager, the child is initialised through it; without one, only its parent is set.
    if (m_pManager)
        m_pManager->InitControls(pControl, this);
    else
        pControl->SetManager(nullptr, this, false);
    // A new child takes on the container's current visibility.
    pControl->SetInternVisible(IsVisible());
    NeedUpdate();
    return true;
}

void CContainerUI::ReleaseItem(CControlUI* pControl, bool bDoNotDestroy)
{
    // The manager is told first, so it drops what it holds about the control before the control is
    // detached or deleted.
    if (m_pManager)
        m_pManager->ReapObjects(pControl);
    // Kept alive: the control is detached from manager and parent, and the caller owns it.
    if (bDoNotDestroy || !m_bAutoDestroy) {
        pControl->SetManager(nullptr, nullptr, false);
        return;
    }
    // Delayed destruction goes through the manager's cleanup list when there is a manager;
    // otherwise the child is deleted at once.
    if (m_bDelayedDestroy && m_pManager)
        m_pManager->AddDelayedCleanup(pControl);
    else
        delete pControl;
}

bool CContainerUI::Remove(CControlUI* pControl, bool bDoNotDestroy)
{
    const int index = GetItemIndex(pControl);
    return index >= 0 && RemoveAt(index, bDoNotDestroy);
}

bool CContainerUI::RemoveAt(int iIndex, bool bDoNotDestroy)
{
    CControlUI* c = GetItemAt(iIndex);
    if (!c)
        return false;
    // The child is out of m_items before it is released, so the container never lists a deleted
    // control.
    m_items.erase(m_items.begin() + iIndex);
    NeedUpdate();
    ReleaseItem(c, bDoNotDestroy);
    return true;
}

void CContainerUI::RemoveAll()
{
    // Same move-out pattern as the destructor: the container is already empty while its children
    // are released.
    auto items = std::move(m_items);
    m_items.clear();
    // No content is left to scroll.
    m_nScrollPos = 0;
    NeedUpdate();
    for (CControlUI* c : items)
        ReleaseItem(c, false);
}

RECT CContainerUI::GetInset() const { return m_rcInset; }
void CContainerUI::SetInset(RECT rc) { m_rcInset = rc; NeedUpdate(); }
int CContainerUI::GetChildPadding() const { return m_iChildPadding; }
// Negative padding is stored as 0.
void CContainerUI::SetChildPadding(int p) { m_iChildPadding = std::max(0, p); NeedUpdate(); }
bool CContainerUI::IsAutoDestroy() const { return m_bAutoDestroy; }
void CContainerUI::SetAutoDestroy(bool b) { m_bAutoDestroy = b; }
bool CContainerUI::IsDelayedDestroy() const { return m_bDelayedDestroy; }
void CContainerUI::SetDelayedDestroy(bool b) { m_bDelayedDestroy = b; }
bool CContainerUI::IsMouseChildEnabled() const { return m_bMouseChildEnabled; }
void CContainerUI::SetMouseChildEnabled(bool b) { m_bMouseChildEnabled = b; }

// The horizontal flag is ignored; only vertical scrolling exists.
void CContainerUI::EnableScrollBar(bool bEnableVertical, bool)
{
    if (m_bVScrollEnabled == bEnableVertical)
        return;
    m_bVScrollEnabled = bEnableVertical;
    // Turning scrolling off also resets the position and hides the bar.
    if (!bEnableVertical) {
        m_nScrollPos = 0;
        m_bScrollBarShown = false;
    }
    NeedUpdate();
}

bool CContainerUI::IsVScrollBarEnabled() const { return m_bVScrollEnabled; }
SIZE CContainerUI::GetScrollPos() const { return SIZE{0, m_nScrollPos}; }
SIZE CContainerUI::GetScrollRange() const { return SIZE{0, m_nScrollRange}; }

void CContainerUI::SetScrollPos(SIZE szPos)
{
    // Only cy counts, clamped to [0, m_nScrollRange]; an unchanged position skips the relayout.
    const int pos = std::clamp<int>(szPos.cy, 0, std::max(0, m_nScrollRange));
    if (pos == m_nScrollPos)
        return;
    m_nScrollPos = pos;
    NeedUpdate();
}

CControlUI* CContainerUI::FindSubControl(LPCTSTR pstrSubControlName)
{
    // Name lookup goes through the manager, so a detached container finds nothing.
    return m_pManager ? m_pManager->FindSubControlByName(this, pstrSubControlName) : nullptr;
}

void CContainerUI::SetVisible(bool bVisible)
{
    // Nothing to pass on when the state does not change.
    if (m_bVisible == bVisible)
        return;
    CControlUI::SetVisible(bVisible);
    // Children get IsVisible(), the container's combined visibility, not the bVisible argument
    // alone.
    for (CControlUI* c : m_items)
        c->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool bVisible)
{
    CControlUI::SetInternVisible(bVisible);
    for (CControlUI* c : m_items)
        c->SetInternVisible(IsVisible());
}

// Children are attached first, with this container as their parent, then the container itself.
void CContainerUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit)
{
    for (CControlUI* c : m_items)
        c->SetManager(pManager, this, bInit);
    CControlUI::SetManager(pManager, pParent, bInit);
}

CControlUI* CContainerUI::FindControl(FINDCONTROLPROC Proc, void* pData, UINT uFlags)
{
    if ((uFlags & UIFIND_VISIBLE) && !IsVisible())
        return nullptr;
    if ((uFlags & UIFIND_ENABLED) && !IsEnabled())
        return nullptr;
    if (uFlags & UIFIND_HITTEST) {
        // In hit testing, pData must point to a POINT.
        const POINT pt = *static_cast<POINT*>(pData);
        if (!PtInRect(&m_rcItem, pt))
            return nullptr;
        // With mouse children disabled, children are never hit; the container itself may be.
        if (!m_bMouseChildEnabled)
            return m_bMouseEnabled ? Proc(this, pData) : nullptr;
        const RECT inner = InnerRect();
        // Later children are painted over earlier ones: they are hit first.
        for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
            CControlUI* c = *it;
            // Children in flow are hit only inside the inner area (inset and scroll bar excluded);
            // floating children can be hit anywhere.
            if (!c->IsFloat() && !PtInRect(&inner, pt))
                continue;
            if (CControlUI* found = c->FindControl(Proc, pData, uFlags))
                return found;
        }
        return m_bMouseEnabled ? Proc(this, pData) : nullptr;
    }
    // UIFIND_ME_FIRST tests the container before its children; otherwise it is tested after them,
    // last.
    if (uFlags & UIFIND_ME_FIRST)
        if (CControlUI* found = Proc(this, pData))
            return found;
    for (CControlUI* c : m_items)
        if (CControlUI* found = c->FindControl(Proc, pData, uFlags))
            return found;
    if (!(uFlags & UIFIND_ME_FIRST))
        return Proc(this, pData);
    return nullptr;
}

RECT CContainerUI::InnerRect() const
{
    // m_rcItem less the inset and, when shown, the scroll bar's width on the right.
    RECT rc = m_rcItem;
    rc.left += m_rcInset.left;
    rc.top += m_rcInset.top;
    rc.right -= m_rcInset.right;
    rc.bottom -= m_rcInset.bottom;
    if (m_bScrollBarShown)
        rc.right -= m_nScrollBarWidth;
    // Collapses to zero width or height instead of turning negative.
    if (rc.right < rc.left)
        rc.right = rc.left;
    if (rc.bottom < rc.top)
        rc.bottom = rc.top;
    return rc;
}

void CContainerUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    CControlUI::SetPos(rc, bNeedInvalidate);
    // needed is the content height LayoutItems reports for the current inner area.
    int needed = LayoutItems(InnerRect());
    if (m_bVScrollEnabled) {
        const RECT inner = InnerRect();
        const int view = inner.bottom - inner.top;
        const bool overflow = needed > view;
        // Showing or hiding the bar changes the inner width, so the children are laid out again
        // for the new width.
        if (overflow != m_bScrollBarShown) {
            m_bScrollBarShown = overflow;
            needed = LayoutItems(InnerRect());
        }
        const int viewNow = InnerRect().bottom - InnerRect().top;
        // Example: content 250 high in a view 200 high gives a range of 50.
        m_nScrollRange = std::max(0, needed - viewNow);
        // Content got shorter: the position is pulled back into range, and the children, placed
        // with the old offset, are laid out again.
        if (m_nScrollPos > m_nScrollRange) {
            m_nScrollPos = m_nScrollRange;
            LayoutItems(InnerRect());
        }
    } else {
        // Without vertical scrolling nothing scrolls.
        m_nScrollRange = 0;
    }
}

// Base layout: each child in flow fills the inner area on its own and overlaps the others; the
// result is the tallest child with its padding.
int CContainerUI::LayoutItems(RECT rc)
{
    int needed = 0;
    for (CControlUI* c : m_items) {
        if (!c->IsVisible())
            continue;
        if (c->IsFloat()) {
            SetFloatPos(c);
            continue;
        }
        needed = std::max(needed, PlaceFilling(c, rc));
    }
    return needed;
}

int CContainerUI::PlaceFilling(CControlUI* c, RECT rc)
{
    const RECT pad = c->GetPadding();
    // The whole inner area less the child's padding, moved up by the scroll position.
    RECT r{rc.left + pad.left, rc.top + pad.top - m_nScrollPos, rc.right - pad.right, rc.bottom - pad.bottom - m_nScrollPos};
    const SIZE sz = c->EstimateSize(SIZE{rc.right - rc.left, rc.bottom - rc.top});
    // A positive estimate fixes that side's size, within the child's limits; 0 leaves the child
    // stretched across the area.
    if (sz.cx > 0)
        r.right = r.left + clampSize(sz.cx, c->GetMinWidth(), c->GetMaxWidth());
    if (sz.cy > 0)
        r.bottom = r.top + clampSize(sz.cy, c->GetMinHeight(), c->GetMaxHeight());
    c->SetPos(r);
    // Height used, padding included, for the caller's maximum.
    return r.bottom - r.top + pad.top + pad.bottom;
}

void CContainerUI::SetFloatPos(CControlUI* c)
{
    // Placed from the container's outer top-left, not the inner area, and not moved by scrolling.
    const SIZE xy = c->GetFixedXY();
    const SIZE sz = c->EstimateSize(SIZE{m_rcItem.right - m_rcItem.left, m_rcItem.bottom - m_rcItem.top});
    RECT r{m_rcItem.left + xy.cx, m_rcItem.top + xy.cy, 0, 0};
    // A zero estimate stretches the child to the container's right or bottom edge.
    r.right = sz.cx > 0 ? r.left + sz.cx : m_rcItem.right;
    r.bottom = sz.cy > 0 ? r.top + sz.cy : m_rcItem.bottom;
    c->SetPos(r);
}

RECT CContainerUI::ScrollBarRect() const
{
    const RECT inner = InnerRect();
    // The strip just right of the inner area, which InnerRect left free.
    return RECT{inner.right, inner.top, inner.right + m_nScrollBarWidth, inner.bottom};
}

RECT CContainerUI::ScrollThumbRect() const
{
    const RECT bar = ScrollBarRect();
    const int track = bar.bottom - bar.top;
    const int content = track + m_nScrollRange;
    if (content <= 0 || track <= 0)
        return bar;
    // Thumb length is proportional to the visible share, with 24 as a minimum. Example: track 200,
    // range 300 gives content 500 and a thumb of 200*200/500 = 80.
    const int thumb = static_cast<int>(std::max<std::int64_t>(24, std::int64_t{track} * track / content));
    // Thumb top follows the position over the free track: position 150 of 300 with 120 free gives
    // 60.
    const int top = m_nScrollRange > 0
                        ? static_cast<int>(std::int64_t{track - thumb} * m_nScrollPos / m_nScrollRange)
                        : 0;
    return RECT{bar.left + 2, bar.top + top, bar.right - 1, bar.top + top + thumb};
}

void CContainerUI::DoEvent(TEventUI& event)
{
    if (m_bScrollBarShown) {
        switch (event.Type) {
        case UIEVENT_SCROLLWHEEL: {
            const int delta = GET_WHEEL_DELTA_WPARAM(event.wParam);
            const int old = m_nScrollPos;
            // One notch (WHEEL_DELTA) moves 48 pixels; a positive delta scrolls up.
            SetScrollPos(SIZE{0, m_nScrollPos - delta * 48 / WHEEL_DELTA});
            // The event is used up when the position moved; it also ends here when there is no
            // parent to pass it to.
            if (old != m_nScrollPos || !m_pParent)
                return;
            break; // at the end: let an outer container scroll
        }
        case UIEVENT_BUTTONDOWN: {
            const RECT bar = ScrollBarRect();
            // Only clicks addressed to this container itself, inside the bar.
            if (event.pSender == this && PtInRect(&bar, event.ptMouse)) {
                const RECT thumb = ScrollThumbRect();
                // A click on the track outside the thumb pages first; a drag then starts from the
                // new position either way.
                if (!PtInRect(&thumb, event.ptMouse)) {
                    // A page towards the click.
                    const int page = InnerRect().bottom - InnerRect().top;
                    SetScrollPos(SIZE{0, m_nScrollPos + (event.ptMouse.y < thumb.top ? -page : page)});
                }
                m_bThumbDragging = true;
                m_nDragStartY = event.ptMouse.y;
                m_nDragStartPos = m_nScrollPos;
                return;
            }
            break;
        }
        case UIEVENT_MOUSEMOVE:
            if (m_bThumbDragging) {
                const RECT bar = ScrollBarRect();
                const RECT thumb = ScrollThumbRect();
                const int free = (bar.bottom - bar.top) - (thumb.bottom - thumb.top);
                // Mouse travel maps onto the range over the free track: 40 pixels with 120 free
                // and range 300 scroll by 100.
                if (free > 0)
                    SetScrollPos(SIZE{0, ClampCoordinate(m_nDragStartPos + std::int64_t{event.ptMouse.y - m_nDragStartY} *
                                                                                m_nScrollRange / free)});
                return;
            }
            break;
        case UIEVENT_BUTTONUP:
            // Releasing ends a drag and is used up; other button-ups go on to the base control.
            if (m_bThumbDragging) {
                m_bThumbDragging = false;
                return;
            }
            break;
        default:
            break;
        }
    }
    // Events the scroll bar did not use go to the base control.
    CControlUI::DoEvent(event);
}

void CContainerUI::DoPaint(QPainter& painter, const RECT& rcPaint)
{
    RECT rc;
    // Nothing is drawn when the paint area misses the container.
    if (!IntersectRect(&rc, &rcPaint, &m_rcItem))
        return;
    CControlUI::DoPaint(painter, rcPaint);
    if (m_items.empty())
        return;
    // Children are cut to the inner area (so scrolled content stays inside).
    RECT clip = m_bVScrollEnabled ? InnerRect() : m_rcItem;
    if (!IntersectRect(&clip, &clip, &rc))
        return;
    painter.save();
    // IntersectClip keeps any clip set by outer containers.
    painter.setClipRect(ToQRect(clip), Qt::IntersectClip);
    for (CControlUI* c : m_items) {
        if (!c->IsVisible())
            continue;
        RECT tmp;
        // Children wholly outside the clip are skipped.
        if (!IntersectRect(&tmp, &clip, &c->GetPos()))
            continue;
        c->DoPaint(painter, clip);
    }
    painter.restore();
    // Drawn after restore, so the clip that ends at the inner area's right edge does not hide the
    // bar.
    if (m_bScrollBarShown)
        PaintScrollBar(painter);
}

void CContainerUI::PaintScrollBar(QPainter& painter)
{
    const RECT thumb = ScrollThumbRect();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ToQColor(m_bThumbDragging ? 0xC0707880 : 0x80909aa4));
    const QRectF r = QRectF(ToQRect(thumb)).adjusted(0.5, 1, -0.5, -1);
    // A radius of half the width rounds the thumb's ends fully.
    painter.drawRoundedRect(r, r.width() / 2, r.width() / 2);
    painter.restore();
}

void CContainerUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue)
{
    const CDuiString name(pstrName ? pstrName : L"");
    if (name == L"inset") {
        RECT rc;
        if (ParseRect(pstrValue, rc))
            SetInset(rc);
    } else if (name == L"childpadding") {
        SetChildPadding(ParseInt(pstrValue));
    } else if (name == L"mousechild") {
        SetMouseChildEnabled(ParseBool(pstrValue));
    } else if (name == L"vscrollbar") {
        EnableScrollBar(ParseBool(pstrValue));
    } else if (name == L"scrollbarwidth") {
        // The bar is never narrower than 4 pixels.
        m_nScrollBarWidth = std::max(4, ParseInt(pstrValue));
    } else if (name == L"hscrollbar") {
        // Only vertical scrolling is offered.
    } else {
        CControlUI::SetAttribute(pstrName, pstrValue);
    }
}

// ---------------------------------------------------------------- vertical

LPCTSTR CVerticalLayoutUI::GetClass() const { return L"VerticalLayoutUI"; }

void* CVerticalLayoutUI::GetInterface(LPCTSTR pstrName)
{
    if (pstrName && std::wcscmp(pstrName, L"VerticalLayout") == 0)
        return this;
    return CContainerUI::GetInterface(pstrName);
}

// Stacks children top to bottom from the inner top, moved up by the scroll position, with
// FlowShares deciding each child's height; each child starts at the left edge with its estimated
// width.
int CVerticalLayoutUI::LayoutItems(RECT rc)
{
    const SIZE available{rc.right - rc.left, rc.bottom - rc.top};
    FlowShares shares(m_items, available, m_iChildPadding, true);
    std::int64_t y = rc.top - m_nScrollPos;
    std::int64_t needed = 0;
    for (CControlUI* c : m_items) {
        if (!c->IsVisible())
            continue;
        if (c->IsFloat()) {
            SetFloatPos(c);
            continue;
        }
        const RECT pad = c->GetPadding();
        const SIZE sz = shares.next(c, available);
        const RECT r{rc.left + pad.left, ClampCoordinate(y + pad.top), rc.left + pad.left + sz.cx,
                     ClampCoordinate(y + pad.top + sz.cy)};
        c->SetPos(r);
        // Each child advances y by its padding, height and the child padding.
        y += std::int64_t{pad.top} + sz.cy + pad.bottom + m_iChildPadding;
        // Measured from the first child's top to the last one's bottom, without the gap after the
        // last child.
        needed = y - m_iChildPadding - (rc.top - m_nScrollPos);
    }
    return ClampCoordinate(needed);
}

// -------------------------------------------------------------- horizontal

LPCTSTR CHorizontalLayoutUI::GetClass() const { return L"HorizontalLayoutUI"; }

void* CHorizontalLayoutUI::GetInterface(LPCTSTR pstrName)
{
    if (pstrName && std::wcscmp(pstrName, L"HorizontalLayout") == 0)
        return this;
    return CContainerUI::GetInterface(pstrName);
}

// Lines children up left to right from the inner left edge; the scroll position moves them
// vertically only.
int CHorizontalLayoutUI::LayoutItems(RECT rc)
{
    const SIZE available{rc.right - rc.left, rc.bottom - rc.top};
    FlowShares shares(m_items, available, m_iChildPadding, false);
    std::int64_t x = rc.left;
    int needed = 0;
    for (CControlUI* c : m_items) {
        if (!c->IsVisible())
            continue;
        if (c->IsFloat()) {
            SetFloatPos(c);
            continue;
        }
        const RECT pad = c->GetPadding();
        const SIZE sz = shares.next(c, available);
        const int top = rc.top + pad.top - m_nScrollPos;
        const RECT r{ClampCoordinate(x + pad.left), top, ClampCoordinate(x + pad.left + sz.cx), top + sz.cy};
        c->SetPos(r);
        x += std::int64_t{pad.left} + sz.cx + pad.right + m_iChildPadding;
        // Needed height is the tallest child with its vertical padding, not a sum.
        needed = std::max<int>(needed, pad.top + sz.cy + pad.bottom);
    }
    return needed;
}

// --------------------------------------------------------------------- tab

LPCTSTR CTabLayoutUI::GetClass() const { return L"TabLayoutUI"; }

void* CTabLayoutUI::GetInterface(LPCTSTR pstrName)
{
    if (pstrName && std::wcscmp(pstrName, L"TabLayout") == 0)
        return this;
    return CContainerUI::GetInterface(pstrName);
}

// The first child added becomes the selected page; later ones start hidden.
bool CTabLayoutUI::AddAt(CControlUI* pControl, int iIndex)
{
    if (!CContainerUI::AddAt(pControl, iIndex))
        return false;
    if (m_iCurSel < 0) {
        m_iCurSel = iIndex;
        pControl->SetVisible(true);
    } else {
        // An insert at or before the selection moves the selected child one place on, so the index
        // follows it: selected 1, insert at 0 gives 2.
        if (iIndex <= m_iCurSel)
            ++m_iCurSel;
        pControl->SetVisible(false);
    }
    return true;
}

bool CTabLayoutUI::RemoveAt(int iIndex, bool bDoNotDestroy)
{
    if (!GetItemAt(iIndex))
        return false;
    // Read before the removal, while the index still names the removed child.
    const bool wasCurrent = iIndex == m_iCurSel;
    if (!CContainerUI::RemoveAt(iIndex, bDoNotDestroy))
        return false;
    if (GetCount() == 0) {
        m_iCurSel = -1;
    } else if (wasCurrent) {
        // Cleared so SelectItem cannot take the new index for the current one and return early.
        m_iCurSel = -1;
        // Selects the child that moved into the removed place, or the new last one: removing the
        // selected last of 3 selects 1.
        SelectItem(std::min(iIndex, GetCount() - 1), false);
    } else if (iIndex < m_iCurSel) {
        // A removal before the selection shifts it down with its child.
        --m_iCurSel;
    }
    return true;
}

void CTabLayoutUI::RemoveAll()
{
    // Cleared first, so the selection never names a removed child.
    m_iCurSel = -1;
    CContainerUI::RemoveAll();
}

int CTabLayoutUI::GetCurSel() const { return m_iCurSel; }

bool CTabLayoutUI::SelectItem(int iIndex, bool bTriggerEvent)
{
    // Out of range gives false; an already selected index gives true with no notification.
    if (iIndex < 0 || iIndex >= GetCount())
        return false;
    if (iIndex == m_iCurSel)
        return true;
    const int old = m_iCurSel;
    m_iCurSel = iIndex;
    // Exactly one child is left visible: the selected one.
    for (int i = 0; i < GetCount(); ++i)
        GetItemAt(i)->SetVisible(i == iIndex);
    NeedUpdate();
    // The notification carries the new and the previous index; the previous one is -1 when nothing
    // was selected.
    if (bTriggerEvent && m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_TABSELECT, static_cast<WPARAM>(m_iCurSel), old);
    return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* pControl, bool bTriggerEvent)
{
    return SelectItem(GetItemIndex(pControl), bTriggerEvent);
}

void CTabLayoutUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue)
{
    // selectedid picks the page without sending a notification.
    if (pstrName && std::wcscmp(pstrName, L"selectedid") == 0)
        SelectItem(ParseInt(pstrValue), false);
    else
        CContainerUI::SetAttribute(pstrName, pstrValue);
}

int CTabLayoutUI::LayoutItems(RECT rc)
{
    // Only the selected page takes part in the layout; floating visible children are still placed.
    CControlUI* current = GetItemAt(m_iCurSel);
    for (CControlUI* c : m_items)
        if (c->IsFloat() && c->IsVisible())
            SetFloatPos(c);
    // No selection, or a floating selected page, needs no height.
    if (!current || current->IsFloat())
        return 0;
    return PlaceFilling(current, rc);
}

// -------------------------------------------------------------------- tile

LPCTSTR CTileLayoutUI::GetClass() const { return L"TileLayoutUI"; }

void* CTileLayoutUI::GetInterface(LPCTSTR pstrName)
{
    if (pstrName && std::wcscmp(pstrName, L"TileLayout") == 0)
        return this;
    return CContainerUI::GetInterface(pstrName);
}

SIZE CTileLayoutUI::GetItemSize() const { return m_szItem; }
// Negative sizes are stored as 0, meaning not fixed.
void CTileLayoutUI::SetItemSize(SIZE sz) { m_szItem = SIZE{std::max<LONG>(0, sz.cx), std::max<LONG>(0, sz.cy)}; NeedUpdate(); }
int CTileLayoutUI::GetFixedColumns() const { return m_nColumns; }
// Zero or negative means the column count is derived from the width.
void CTileLayoutUI::SetFixedColumns(int n) { m_nColumns = std::max(0, n); NeedUpdate(); }
int CTileLayoutUI::GetChildVPadding() const { return m_iChildVPadding; }
void CTileLayoutUI::SetChildVPadding(int p) { m_iChildVPadding = std::max(0, p); NeedUpdate(); }

void CTileLayoutUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue)
{
    const CDuiString name(pstrName ? pstrName : L"");
    if (name == L"itemsize") {
        SIZE sz;
        if (ParseSize(pstrValue, sz))
            SetItemSize(sz);
    } else if (name == L"columns") {
        SetFixedColumns(ParseInt(pstrValue));
    } else if (name == L"childvpadding") {
        SetChildVPadding(ParseInt(pstrValue));
    } else {
        CContainerUI::SetAttribute(pstrName, pstrValue);
    }
}

int CTileLayoutUI::LayoutItems(RECT rc)
{
    const int width = rc.right - rc.left;
    int columns = m_nColumns;
    if (columns <= 0)
        columns = m_szItem.cx > 0 ? std::max(1, (width + m_iChildPadding) / (m_szItem.cx + m_iChildPadding)) : 1;
    // With no fixed item width the cells share the width: 500 wide, 4 columns, padding 10 gives
    // (500-30)/4 = 117.
    const int cellW = m_szItem.cx > 0
                          ? m_szItem.cx
                          : static_cast<int>(std::max<std::int64_t>(
                                0, (width - std::int64_t{columns - 1} * m_iChildPadding) / columns));

    int index = 0;
    std::int64_t rowTop = rc.top - m_nScrollPos;
    int rowHeight = 0;
    std::int64_t needed = 0;
    for (CControlUI* c : m_items) {
        if (!c->IsVisible())
            continue;
        if (c->IsFloat()) {
            SetFloatPos(c);
            continue;
        }
        const int column = index % columns;
        // Each new row starts below the tallest cell of the previous row plus the vertical
        // padding.
        if (column == 0 && index > 0) {
            rowTop += std::int64_t{rowHeight} + m_iChildVPadding;
            rowHeight = 0;
        }
        const SIZE fixed = c->EstimateSize(SIZE{cellW, 0});
        // Cell height is the fixed item height, else the child's estimate, else the cell's width
        // for a square cell.
        const int cellH = m_szItem.cy > 0 ? m_szItem.cy : (fixed.cy > 0 ? fixed.cy : cellW);
        rowHeight = std::max(rowHeight, cellH);
        const RECT pad = c->GetPadding();
        const int left = ClampCoordinate(rc.left + std::int64_t{column} * (cellW + m_iChildPadding));
        const int top = ClampCoordinate(rowTop);
        RECT r{left + pad.left, top + pad.top, left + cellW - pad.right, top + cellH - pad.bottom};
        // A child's fixed size can shrink it inside its cell, never grow it past the cell.
        if (fixed.cx > 0 && fixed.cx < r.right - r.left)
            r.right = r.left + fixed.cx;
        if (fixed.cy > 0 && fixed.cy < r.bottom - r.top)
            r.bottom = r.top + fixed.cy;
        c->SetPos(r);
        // Height from the first row's top to the current row's bottom.
        needed = rowTop + rowHeight - (rc.top - m_nScrollPos);
        ++index;
    }
    return ClampCoordinate(needed);
}

} // namespace DuiLib
