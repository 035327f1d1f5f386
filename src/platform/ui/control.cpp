/*
 * Implements the base control: setters that repaint or relayout only as needed, position clamping,
 * visibility made of the control's own flag and the one its parent gives, search filtering, event
 * dispatch and attribute parsing. Setters that change size or placement call NeedParentUpdate so
 * the parent's layout runs again. Purely visual setters call Invalidate, which hands the current
 * rectangle to the manager for repainting. DoPaint clips to the dirty area and an optional rounded
 * outline, then draws background colour, background image, status image, text and border in that
 * order, so later layers cover earlier ones.
 */
#include "platform/ui/control.h"

#include "platform/ui/detail.h"
#include "platform/ui/paintmanager.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace DuiLib {

using namespace ulvo::ui::detail;

CControlUI::CControlUI() = default;

CControlUI::~CControlUI()
{
    // Destroy handlers run first, and only then is the manager passed this control through
    // ReapObjects; neither happens when the control never had a manager.
    OnDestroy(this);
    if (m_pManager)
        m_pManager->ReapObjects(this);
}

CDuiString CControlUI::GetName() const { return m_sName; }
void CControlUI::SetName(LPCTSTR pstrName) { m_sName = pstrName ? pstrName : L""; }
LPCTSTR CControlUI::GetClass() const { return L"ControlUI"; }

void* CControlUI::GetInterface(LPCTSTR pstrName)
{
    return pstrName && std::wcscmp(pstrName, L"Control") == 0 ? this : nullptr;
}

UINT CControlUI::GetControlFlags() const { return 0; }

bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }

CPaintManagerUI* CControlUI::GetManager() const { return m_pManager; }

void CControlUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit)
{
    m_pManager = pManager;
    m_pParent = pParent;
    // A control given a manager but no parent is not initialised here, nor when bInit is false.
    if (bInit && m_pParent)
        Init();
}

CControlUI* CControlUI::GetParent() const { return m_pParent; }

CDuiString CControlUI::GetText() const { return m_sText; }

void CControlUI::SetText(LPCTSTR pstrText)
{
    // A null text counts as empty, and setting the same text again skips the repaint.
    if (m_sText == (pstrText ? pstrText : L""))
        return;
    m_sText = pstrText ? pstrText : L"";
    Invalidate();
}

DWORD CControlUI::GetBkColor() const { return m_dwBackColor; }
void CControlUI::SetBkColor(DWORD c) { if (m_dwBackColor != c) { m_dwBackColor = c; Invalidate(); } }
DWORD CControlUI::GetBkColor2() const { return m_dwBackColor2; }
void CControlUI::SetBkColor2(DWORD c) { if (m_dwBackColor2 != c) { m_dwBackColor2 = c; Invalidate(); } }
LPCTSTR CControlUI::GetBkImage() const { return m_sBkImage.GetData(); }

void CControlUI::SetBkImage(LPCTSTR pStrImage)
{
    if (m_sBkImage == (pStrImage ? pStrImage : L""))
        return;
    m_sBkImage = pStrImage ? pStrImage : L"";
    Invalidate();
}

DWORD CControlUI::GetBorderColor() const { return m_dwBorderColor; }
void CControlUI::SetBorderColor(DWORD c) { if (m_dwBorderColor != c) { m_dwBorderColor = c; Invalidate(); } }
DWORD CControlUI::GetFocusBorderColor() const { return m_dwFocusBorderColor; }
void CControlUI::SetFocusBorderColor(DWORD c) { if (m_dwFocusBorderColor != c) { m_dwFocusBorderColor = c; Invalidate(); } }
int CControlUI::GetBorderSize() const { return m_nBorderSize; }
// The change test uses the raw value and the stored value is clamped: going from 2 to -3 stores 0
// and repaints.
void CControlUI::SetBorderSize(int n) { if (m_nBorderSize != n) { m_nBorderSize = std::max(0, n); Invalidate(); } }
SIZE CControlUI::GetBorderRound() const { return m_cxyBorderRound; }
// Unlike the other setters, this one repaints even when the value is unchanged.
void CControlUI::SetBorderRound(SIZE s) { m_cxyBorderRound = s; Invalidate(); }

bool CControlUI::DrawImage(QPainter& painter, LPCTSTR pStrImage, LPCTSTR pStrModify)
{
    // The control's rectangle is passed as both rectangles, so the description's source and dest
    // are placed against this control.
    return DrawImageString(painter, m_rcItem, m_rcItem, pStrImage, pStrModify);
}

const RECT& CControlUI::GetPos() const { return m_rcItem; }

void CControlUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    // After each coordinate is clamped, an inverted rectangle collapses to zero size: {10,10,5,20}
    // becomes {10,10,10,20}.
    rc = RECT{ClampCoordinate(rc.left), ClampCoordinate(rc.top), ClampCoordinate(rc.right), ClampCoordinate(rc.bottom)};
    if (rc.right < rc.left)
        rc.right = rc.left;
    if (rc.bottom < rc.top)
        rc.bottom = rc.top;
    const bool moved = !EqualRect(&rc, &m_rcItem);
    // The old area is invalidated before the rectangle changes and the new area after it, so both
    // the place it leaves and the place it moves to repaint.
    if (moved && bNeedInvalidate)
        Invalidate();
    m_rcItem = rc;
    // Being placed is what satisfies a pending update for this control.
    m_bUpdateNeeded = false;
    if (moved && bNeedInvalidate)
        Invalidate();
}

int CControlUI::GetWidth() const { return m_rcItem.right - m_rcItem.left; }
int CControlUI::GetHeight() const { return m_rcItem.bottom - m_rcItem.top; }
int CControlUI::GetX() const { return m_rcItem.left; }
int CControlUI::GetY() const { return m_rcItem.top; }
RECT CControlUI::GetPadding() const { return m_rcPadding; }
void CControlUI::SetPadding(RECT rc) { m_rcPadding = rc; NeedParentUpdate(); }
SIZE CControlUI::GetFixedXY() const { return m_cXY; }
void CControlUI::SetFixedXY(SIZE sz) { m_cXY = sz; NeedParentUpdate(); }
int CControlUI::GetFixedWidth() const { return m_cxyFixed.cx; }
// Negative sizes are ignored and 0 means "take the layout's size". The min and max setters below
// skip the change check and always request a relayout.
void CControlUI::SetFixedWidth(int cx) { if (cx >= 0 && cx != m_cxyFixed.cx) { m_cxyFixed.cx = cx; NeedParentUpdate(); } }
int CControlUI::GetFixedHeight() const { return m_cxyFixed.cy; }
void CControlUI::SetFixedHeight(int cy) { if (cy >= 0 && cy != m_cxyFixed.cy) { m_cxyFixed.cy = cy; NeedParentUpdate(); } }
int CControlUI::GetMinWidth() const { return m_cxyMin.cx; }
void CControlUI::SetMinWidth(int cx) { if (cx >= 0) { m_cxyMin.cx = cx; NeedParentUpdate(); } }
int CControlUI::GetMaxWidth() const { return m_cxyMax.cx; }
void CControlUI::SetMaxWidth(int cx) { if (cx >= 0) { m_cxyMax.cx = cx; NeedParentUpdate(); } }
int CControlUI::GetMinHeight() const { return m_cxyMin.cy; }
void CControlUI::SetMinHeight(int cy) { if (cy >= 0) { m_cxyMin.cy = cy; NeedParentUpdate(); } }
int CControlUI::GetMaxHeight() const { return m_cxyMax.cy; }
void CControlUI::SetMaxHeight(int cy) { if (cy >= 0) { m_cxyMax.cy = cy; NeedParentUpdate(); } }
// The available size is ignored, so a control reports only its fixed size, where {0,0} lets the
// layout decide.
SIZE CControlUI::EstimateSize(SIZE) { return m_cxyFixed; }

CDuiString CControlUI::GetToolTip() const { return m_sToolTip; }
void CControlUI::SetToolTip(LPCTSTR t) { m_sToolTip = t ? t : L""; }
const CDuiString& CControlUI::GetUserData() const { return m_sUserData; }
void CControlUI::SetUserData(LPCTSTR t) { m_sUserData = t ? t : L""; }
UINT_PTR CControlUI::GetTag() const { return m_pTag; }
void CControlUI::SetTag(UINT_PTR tag) { m_pTag = tag; }

bool CControlUI::IsVisible() const { return m_bVisible && m_bInternVisible; }

void CControlUI::SetVisible(bool bVisible)
{
    if (m_bVisible == bVisible)
        return;
    // A relayout is requested only when effective visibility flips. Hiding a control whose parent
    // already hid it changes nothing on screen, so no update is asked for.
    const bool wasVisible = IsVisible();
    m_bVisible = bVisible;
    // Hiding a focused control moves focus away so keyboard input does not go to something hidden.
    if (m_bFocused && !bVisible && m_pManager)
        m_pManager->SetFocus(nullptr);
    if (IsVisible() != wasVisible)
        NeedParentUpdate();
}

void CControlUI::SetInternVisible(bool bVisible)
{
    // No repaint or relayout is requested here; the parent calling this runs its own layout.
    m_bInternVisible = bVisible;
    if (!bVisible && m_bFocused && m_pManager)
        m_pManager->SetFocus(nullptr);
}

bool CControlUI::IsEnabled() const { return m_bEnabled; }
void CControlUI::SetEnabled(bool b) { if (m_bEnabled != b) { m_bEnabled = b; Invalidate(); } }
bool CControlUI::IsMouseEnabled() const { return m_bMouseEnabled; }
void CControlUI::SetMouseEnabled(bool b) { m_bMouseEnabled = b; }
bool CControlUI::IsKeyboardEnabled() const { return m_bKeyboardEnabled; }
void CControlUI::SetKeyboardEnabled(bool b) { m_bKeyboardEnabled = b; }
bool CControlUI::IsFocused() const { return m_bFocused; }

void CControlUI::SetFocus()
{
    if (m_pManager)
        m_pManager->SetFocus(this);
}

bool CControlUI::IsFloat() const { return m_bFloat; }
void CControlUI::SetFloat(bool b) { if (m_bFloat != b) { m_bFloat = b; NeedParentUpdate(); } }

CControlUI* CControlUI::FindControl(FINDCONTROLPROC Proc, void* pData, UINT uFlags)
{
    // The filters apply in this order. With UIFIND_HITTEST, pData must point at a POINT, and
    // controls with the mouse disabled are skipped.
    if ((uFlags & UIFIND_VISIBLE) && !IsVisible())
        return nullptr;
    if ((uFlags & UIFIND_ENABLED) && !IsEnabled())
        return nullptr;
    if ((uFlags & UIFIND_HITTEST) && (!m_bMouseEnabled || !PtInRect(&m_rcItem, *static_cast<POINT*>(pData))))
        return nullptr;
    return Proc(this, pData);
}

void CControlUI::Invalidate()
{
    // Hidden controls never ask for a repaint, which is why SetPos invalidates before the
    // rectangle changes.
    if (m_pManager && IsVisible())
        m_pManager->Invalidate(m_rcItem);
}

bool CControlUI::IsUpdateNeeded() const { return m_bUpdateNeeded; }

void CControlUI::NeedUpdate()
{
    m_bUpdateNeeded = true;
    if (m_pManager)
        m_pManager->NeedUpdate();
}

void CControlUI::NeedParentUpdate()
{
    // A control without a parent marks itself, so a root control lays itself out again.
    if (m_pParent)
        m_pParent->NeedUpdate();
    else
        NeedUpdate();
}

void CControlUI::Init()
{
    DoInit();
    OnInit(this);
}

void CControlUI::DoInit() {}

void CControlUI::Event(TEventUI& event)
{
    // A delegate returning false consumes the event and DoEvent is not called.
    if (OnEvent(&event))
        DoEvent(event);
}

void CControlUI::DoEvent(TEventUI& event)
{
    // Focus changes and timers stop here; a timer becomes a notification carrying the same wParam
    // and lParam.
    switch (event.Type) {
    case UIEVENT_SETFOCUS:
        m_bFocused = true;
        Invalidate();
        return;
    case UIEVENT_KILLFOCUS:
        m_bFocused = false;
        Invalidate();
        return;
    case UIEVENT_TIMER:
        if (m_pManager)
            m_pManager->SendNotify(this, DUI_MSGTYPE_TIMER, event.wParam, event.lParam);
        return;
    default:
        break;
    }
    // Every other event bubbles to the parent's DoEvent directly, so the parent's OnEvent
    // delegates are not consulted.
    if (m_pParent)
        m_pParent->DoEvent(event);
}

void CControlUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue)
{
    const CDuiString name(pstrName ? pstrName : L"");
    // A pos rectangle sets both the fixed offset and the fixed size: "10,20,110,70" gives offset
    // (10,20), width 100 and height 50. A rectangle that fails to parse changes nothing, and a
    // negative extent is dropped by the size setters.
    if (name == L"pos") {
        RECT rc;
        if (ParseRect(pstrValue, rc)) {
            SetFixedXY(SIZE{rc.left, rc.top});
            SetFixedWidth(rc.right - rc.left);
            SetFixedHeight(rc.bottom - rc.top);
        }
    } else if (name == L"padding") {
        RECT rc;
        if (ParseRect(pstrValue, rc))
            SetPadding(rc);
    } else if (name == L"bkcolor" || name == L"bkcolor1") {
        // bkcolor and bkcolor1 are the same attribute.
        SetBkColor(ParseColor(pstrValue));
    } else if (name == L"bkcolor2") {
        SetBkColor2(ParseColor(pstrValue));
    } else if (name == L"bordercolor") {
        SetBorderColor(ParseColor(pstrValue));
    } else if (name == L"focusbordercolor") {
        SetFocusBorderColor(ParseColor(pstrValue));
    } else if (name == L"bordersize") {
        SetBorderSize(ParseInt(pstrValue));
    } else if (name == L"borderround") {
        SIZE sz;
        if (ParseSize(pstrValue, sz))
            SetBorderRound(sz);
    } else if (name == L"bkimage") {
        SetBkImage(pstrValue);
    } else if (name == L"width") {
        SetFixedWidth(ParseInt(pstrValue));
    } else if (name == L"height") {
        SetFixedHeight(ParseInt(pstrValue));
    } else if (name == L"minwidth") {
        SetMinWidth(ParseInt(pstrValue));
    } else if (name == L"minheight") {
        SetMinHeight(ParseInt(pstrValue));
    } else if (name == L"maxwidth") {
        SetMaxWidth(ParseInt(pstrValue));
    } else if (name == L"maxheight") {
        SetMaxHeight(ParseInt(pstrValue));
    } else if (name == L"name") {
        SetName(pstrValue);
    } else if (name == L"text") {
        SetText(pstrValue);
    } else if (name == L"tooltip") {
        SetToolTip(pstrValue);
    } else if (name == L"userdata") {
        SetUserData(pstrValue);
    } else if (name == L"enabled") {
        SetEnabled(ParseBool(pstrValue));
    } else if (name == L"mouse") {
        SetMouseEnabled(ParseBool(pstrValue));
    } else if (name == L"keyboard") {
        SetKeyboardEnabled(ParseBool(pstrValue));
    } else if (name == L"visible") {
        SetVisible(ParseBool(pstrValue));
    } else if (name == L"float") {
        // Unknown names fall through silently.
        SetFloat(ParseBool(pstrValue));
    }
    // Other attributes (cursor, shortcut, ...) have no meaning here.
}

CControlUI* CControlUI::ApplyAttributeList(LPCTSTR pstrList)
{
    // Pairs are applied in order, so a repeated name ends with its last value.
    for (const auto& [name, value] : ParseAttributeList(pstrList))
        SetAttribute(name, value);
    return this;
}

void CControlUI::DoPaint(QPainter& painter, const RECT& rcPaint)
{
    RECT rc;
    // A dirty area that misses the control draws nothing at all.
    if (!IntersectRect(&rc, &rcPaint, &m_rcItem))
        return;
    // save/restore keeps this control's clip and render hints from reaching the siblings painted
    // after it.
    painter.save();
    painter.setClipRect(ToQRect(rc), Qt::IntersectClip);
    if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0) {
        QPainterPath path;
        // The radii are half the borderround values: "10,10" rounds each corner with radius 5.
        path.addRoundedRect(QRectF(ToQRect(m_rcItem)), m_cxyBorderRound.cx / 2.0, m_cxyBorderRound.cy / 2.0);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setClipPath(path, Qt::IntersectClip);
    }
    PaintBkColor(painter);
    PaintBkImage(painter);
    PaintStatusImage(painter);
    PaintText(painter);
    PaintBorder(painter);
    painter.restore();
}

void CControlUI::PaintBkColor(QPainter& painter)
{
    FillColor(painter, m_rcItem, m_dwBackColor, m_dwBackColor2);
}

void CControlUI::PaintBkImage(QPainter& painter)
{
    if (!m_sBkImage.IsEmpty())
        DrawImage(painter, m_sBkImage);
}

void CControlUI::PaintStatusImage(QPainter&) {}
void CControlUI::PaintText(QPainter&) {}

void CControlUI::PaintBorder(QPainter& painter)
{
    // The focus colour replaces the border colour only while focused and when it is set. With 0
    // meaning "not set", a zero size or zero colour draws no border.
    const DWORD color = (m_bFocused && m_dwFocusBorderColor) ? m_dwFocusBorderColor : m_dwBorderColor;
    if (m_nBorderSize <= 0 || color == 0)
        return;
    QPen pen(ToQColor(color));
    pen.setWidth(m_nBorderSize);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.save();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the path, so insetting by half its width keeps the whole stroke inside
    // the rectangle: a size of 4 insets each side by 2.
    const qreal half = m_nBorderSize / 2.0;
    const QRectF r = QRectF(ToQRect(m_rcItem)).adjusted(half, half, -half, -half);
    if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.drawRoundedRect(r, m_cxyBorderRound.cx / 2.0, m_cxyBorderRound.cy / 2.0);
    } else {
        painter.drawRect(r);
    }
    painter.restore();
}

} // namespace DuiLib
