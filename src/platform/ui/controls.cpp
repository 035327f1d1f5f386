/*
 * Implements the label, button, option, check box, progress bar and slider controls on top of
 * CControlUI, painting them with QPainter and configuring them from skin attributes. Each
 * SetAttribute handles its own names and hands the rest to its base class, so a slider attribute
 * can fall through slider, progress, label and finally control. Buttons and sliders keep hot,
 * pushed and captured bits in m_uButtonState, and their paint methods choose images and text
 * colours from those bits. Progress bars and sliders share min, max and value, which SetValue
 * keeps clamped.
 */
#include "platform/ui/controls.h"

#include "platform/ui/container.h"
#include "platform/ui/detail.h"
#include "platform/ui/paintmanager.h"

#include <QPainter>

#include <algorithm>

namespace DuiLib {

using namespace ulvo::ui::detail;

namespace {

// A null name on either side never matches, so GetInterface(nullptr) falls through to the base
// class.
bool sameName(LPCTSTR a, LPCTSTR b) { return a && b && std::wcscmp(a, b) == 0; }

// The hot state of buttons and sliders follows the mouse (an enabled control
// only lights up). True when the event was the mouse entering or leaving.
bool TrackHot(CControlUI& control, UINT& state, const TEventUI& event)
{
    // Entering a disabled control does not light it, but the event is still reported as handled so
    // DoEvent stops here.
    if (event.Type == UIEVENT_MOUSEENTER) {
        if (control.IsEnabled()) {
            state |= UISTATE_HOT;
            control.Invalidate();
        }
        return true;
    }
    // Leaving always clears the hot bit, even when disabled, so a control disabled while hovered
    // does not stay lit.
    if (event.Type == UIEVENT_MOUSELEAVE) {
        state &= ~UISTATE_HOT;
        control.Invalidate();
        return true;
    }
    return false;
}

} // namespace

// ------------------------------------------------------------------- label

CLabelUI::CLabelUI() = default;

LPCTSTR CLabelUI::GetClass() const { return L"LabelUI"; }

void* CLabelUI::GetInterface(LPCTSTR pstrName)
{
    // Each class answers its own name and otherwise asks its base, so a check box also answers
    // "Option", "Button" and "Label".
    return sameName(pstrName, L"Label") ? this : CControlUI::GetInterface(pstrName);
}

// Every setter invalidates so the next paint uses the new value.
void CLabelUI::SetTextStyle(UINT uStyle) { m_uTextStyle = uStyle; Invalidate(); }
UINT CLabelUI::GetTextStyle() const { return m_uTextStyle; }
void CLabelUI::SetTextColor(DWORD c) { m_dwTextColor = c; Invalidate(); }
DWORD CLabelUI::GetTextColor() const { return m_dwTextColor; }
void CLabelUI::SetDisabledTextColor(DWORD c) { m_dwDisabledTextColor = c; Invalidate(); }
DWORD CLabelUI::GetDisabledTextColor() const { return m_dwDisabledTextColor; }
void CLabelUI::SetFont(int index) { m_iFont = index; Invalidate(); }
int CLabelUI::GetFont() const { return m_iFont; }
RECT CLabelUI::GetTextPadding() const { return m_rcTextPadding; }
void CLabelUI::SetTextPadding(RECT rc) { m_rcTextPadding = rc; Invalidate(); }

void CLabelUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue)
{
    const CDuiString name(pstrName ? pstrName : L"");
    const CDuiString value(pstrValue ? pstrValue : L"");
    // Keywords are found as substrings, so "center" counts as horizontal only when "vcenter" is
    // absent. For example, align="right vcenter" clears DT_CENTER, sets DT_RIGHT and then sets
    // DT_VCENTER.
    if (name == L"align" || name == L"valign") {
        if (value.Find(L"left") >= 0)
            m_uTextStyle &= ~(DT_CENTER | DT_RIGHT);
        if (value.Find(L"center") >= 0 && value.Find(L"vcenter") < 0)
            m_uTextStyle = (m_uTextStyle & ~DT_RIGHT) | DT_CENTER;
        if (value.Find(L"right") >= 0)
            m_uTextStyle = (m_uTextStyle & ~DT_CENTER) | DT_RIGHT;
        if (value.Find(L"top") >= 0)
            m_uTextStyle &= ~(DT_BOTTOM | DT_VCENTER);
        // Under "valign", a plain "center" also means vertical centring.
        if (value.Find(L"vcenter") >= 0 || (name == L"valign" && value.Find(L"center") >= 0))
            m_uTextStyle = (m_uTextStyle & ~DT_BOTTOM) | DT_VCENTER;
        if (value.Find(L"bottom") >= 0)
            m_uTextStyle = (m_uTextStyle & ~DT_VCENTER) | DT_BOTTOM;
        Invalidate();
    } else if (name == L"endellipsis") {
        // Only the ellipsis bit changes; the other style bits are kept.
        SetTextStyle(ParseBool(pstrValue) ? (m_uTextStyle | DT_END_ELLIPSIS) : (m_uTextStyle & ~DT_END_ELLIPSIS));
    } else if (name == L"multiline" || name == L"wordbreak") {
        // "multiline" and "wordbreak" are the same switch: true drops DT_SINGLELINE and adds
        // DT_WORDBREAK, and false does the reverse.
        if (ParseBool(pstrValue))
            SetTextStyle((m_uTextStyle & ~DT_SINGLELINE) | DT_WORDBREAK);
        else
            SetTextStyle((m_uTextStyle | DT_SINGLELINE) & ~DT_WORDBREAK);
    } else if (name == L"font") {
        SetFont(ParseInt(pstrValue));
    } else if (name == L"textcolor") {
        SetTextColor(ParseColor(pstrValue));
    } else if (name == L"disabledtextcolor") {
        SetDisabledTextColor(ParseColor(pstrValue));
    } else if (name == L"textpadding") {
        RECT rc;
        // A value that does not parse leaves the old padding in place.
        if (ParseRect(pstrValue, rc))
            SetTextPadding(rc);
    } else if (name == L"showhtml") {
        // Texts are drawn plain.
    } else {
        // Unknown names, including ones shared with the base such as text or position, are handled
        // by CControlUI.
        CControlUI::SetAttribute(pstrName, pstrValue);
    }
}

// Draws m_sText in the item rectangle shrunk by the padding. For example, item 0,0,100,30 with
// padding 5,2,5,2 gives 5,2,95,28.
void CLabelUI::DrawLabelText(QPainter& painter, DWORD color)
{
    // With empty text nothing is drawn, so no font is built.
    if (m_sText.IsEmpty())
        return;
    RECT rc = m_rcItem;
    rc.left += m_rcTextPadding.left;
    rc.top += m_rcTextPadding.top;
    rc.right -= m_rcTextPadding.right;
    rc.bottom -= m_rcTextPadding.bottom;
    const TFontInfo fallback;
    // Without a manager, a default-constructed TFontInfo is used, so m_iFont is ignored.
    const QFont font = MakeFont(m_pManager ? m_pManager->GetFontInfo(m_iFont) : fallback);
    DrawText(painter, font, rc, m_sText, color, m_uTextStyle);
}

// Resolves the colour from most to least specific; a value of 0 means "not set" throughout.
void CLabelUI::PaintText(QPainter& painter)
{
    DWORD color = m_dwTextColor;
    // When disabled, the own disabled colour is used, then the manager's default, then a fixed
    // grey.
    if (!IsEnabled())
        color = m_dwDisabledTextColor ? m_dwDisabledTextColor : (m_pManager ? m_pManager->GetDefaultDisabledColor() : 0xFFA7A6AA);
    // This also catches a disabled colour that resolved to 0, which then uses the default font
    // colour.
    if (color == 0)
        color = m_pManager ? m_pManager->GetDefaultFontColor() : 0xFF000000;
    DrawLabelText(painter, color);
}

// ------------------------------------------------------------------ button

CButtonUI::CButtonUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER; }

LPCTSTR CButtonUI::GetClass() const { return L"ButtonUI"; }

void* CButtonUI::GetInterface(LPCTSTR pstrName)
{
    return sameName(pstrName, L"Button") ? this : CLabelUI::GetInterface(pstrName);
}

// A button is a tab stop only when keyboard input is enabled, and asks for a cursor only when
// enabled.
UINT CButtonUI::GetControlFlags() const { return (IsKeyboardEnabled() ? UIFLAG_TABSTOP : 0) | (IsEnabled() ? UIFLAG_SETCURSOR : 0); }

// Sends "click" only when the base Activate succeeds and a manager is attached.
// COptionUI::Activate relies on the return value to decide whether to change its selection.
bool CButtonUI::Activate()
{
    if (!CControlUI::Activate())
        return false;
    if (m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
    return true;
}

void CButtonUI::SetEnabled(bool bEnable)
{
    // The state is checked after the base call rather than using bEnable directly.
    CControlUI::SetEnabled(bEnable);
    // Dropping all state bits means a button disabled mid-press or while hovered is neither
    // pushed, captured nor hot afterwards.
    if (!IsEnabled())
        m_uButtonState = 0;
}

void CButtonUI::DoEvent(TEventUI& event)
{
    // When mouse input is off, mouse events (strictly between the two markers) go to the parent,
    // so a container can handle clicks on the button's area.
    if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
        if (m_pParent)
            m_pParent->DoEvent(event);
        else
            CLabelUI::DoEvent(event);
        return;
    }
    if (TrackHot(*this, m_uButtonState, event))
        return;
    switch (event.Type) {
    case UIEVENT_SETFOCUS:
    case UIEVENT_KILLFOCUS:
        CLabelUI::DoEvent(event);
        return;
    case UIEVENT_KEYDOWN:
        // Space and Enter click the button; other keys fall through to the label handling below.
        if (IsKeyboardEnabled() && (event.chKey == VK_SPACE || event.chKey == VK_RETURN)) {
            Activate();
            return;
        }
        break;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
        // A double click counts as a second press. The press must be inside the control and the
        // control enabled; CAPTURED then lets later moves and the release be tracked.
        if (PtInRect(&m_rcItem, event.ptMouse) && IsEnabled()) {
            m_uButtonState |= UISTATE_PUSHED | UISTATE_CAPTURED;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSEMOVE:
        // While captured, PUSHED follows the pointer, so dragging out of the button shows it
        // released and dragging back in shows it pressed again.
        if (m_uButtonState & UISTATE_CAPTURED) {
            if (PtInRect(&m_rcItem, event.ptMouse))
                m_uButtonState |= UISTATE_PUSHED;
            else
                m_uButtonState &= ~UISTATE_PUSHED;
            Invalidate();
        }
        return;
    case UIEVENT_BUTTONUP:
        if (m_uButtonState & UISTATE_CAPTURED) {
            // The position is tested before the state is cleared; releasing outside the button
            // clears the press without a click.
            const bool inside = PtInRect(&m_rcItem, event.ptMouse);
            m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
            Invalidate();
            // Last: a click handler may remove this control (it is then
            // destroyed only after the current message).
            if (inside)
                Activate();
        }
        return;
    default:
        break;
    }
    CLabelUI::DoEvent(event);
}

LPCTSTR CButtonUI::GetNormalImage() const { return m_sNormalImage.GetData(); }
// A null image is stored as an empty string, which the paint code treats as "no image".
void CButtonUI::SetNormalImage(LPCTSTR s) { m_sNormalImage = s ? s : L""; Invalidate(); }
LPCTSTR CButtonUI::GetHotImage() const { return m_sHotImage.GetData(); }
void CButtonUI::SetHotImage(LPCTSTR s) { m_sHotImage = s ? s : L""; Invalidate(); }
LPCTSTR CButtonUI::GetPushedImage() const { return m_sPushedImage.GetData(); }
void CButtonUI::SetPushedImage(LPCTSTR s) { m_sPushedImage = s ? s : L""; Invalidate(); }
LPCTSTR CButtonUI::GetFocusedImage() const { return m_sFocusedImage.GetData(); }
void CButtonUI::SetFocusedImage(LPCTSTR s) { m_sFocusedImage = s ? s : L""; Invalidate(); }
LPCTSTR CButtonUI::GetDisabledImage() const { return m_sDisabledImage.GetData(); }
void CButtonUI::SetDisabledImage(LPCTSTR s) { m_sDisabledImage = s ? s : L""; Invalidate(); }
LPCTSTR CButtonUI::GetForeImage() const { return m_sForeImage.GetData(); }
void CButtonUI::SetForeImage(LPCTSTR s) { m_sForeImage = s ? s : L""; Invalidate(); }
LPCTSTR CButtonUI::GetHotForeImage() const { return m_sHotForeImage.GetData(); }
void CButtonUI::SetHotForeImage(LPCTSTR s) { m_sHotForeImage = s ? s : L""; Invalidate(); }
void CButtonUI::SetHotBkColor(DWORD c) { m_dwHotBkColor = c; Invalidate(); }
DWORD CButtonUI::GetHotBkColor() const { return m_dwHotBkColor; }
void CButtonUI::SetHotTextColor(DWORD c) { m_dwHotTextColor = c; Invalidate(); }
DWORD CButtonUI::GetHotTextColor() const { return m_dwHotTextColor; }
void CButtonUI::SetPushedTextColor(DWORD c) { m_dwPushedTextColor = c; Invalidate(); }
DWORD CButtonUI::GetPushedTextColor() const { return m_dwPushedTextColor; }
void CButtonUI::SetFocusedTextColor(DWORD c) { m_dwFocusedTextColor = c; Invalidate(); }
DWORD CButtonUI::GetFocusedTextColor() const { return m_dwFocusedTextColor; }

void CButtonUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue)
{
    const CDuiString name(pstrName ? pstrName : L"");
    // Image attributes are stored as given, while colour attributes go through ParseColor.
    if (name == L"normalimage")
        SetNormalImage(pstrValue);
    else if (name == L"hotimage")
        SetHotImage(pstrValue);
    else if (name == L"pushedimage")
        SetPushedImage(pstrValue);
    else if (name == L"focusedimage")
        SetFocusedImage(pstrValue);
    else if (name == L"disabledimage")
        SetDisabledImage(pstrValue);
    else if (name == L"foreimage")
        SetForeImage(pstrValue);
    else if (name == L"hotforeimage")
        SetHotForeImage(pstrValue);
    else if (name == L"hotbkcolor")
        SetHotBkColor(ParseColor(pstrValue));
    else if (name == L"hottextcolor")
        SetHotTextColor(ParseColor(pstrValue));
    else if (name == L"pushedtextcolor")
        SetPushedTextColor(ParseColor(pstrValue));
    else if (name == L"focusedtextcolor")
        SetFocusedTextColor(ParseColor(pstrValue));
    else
        CLabelUI::SetAttribute(pstrName, pstrValue);
}

// The order is disabled, pushed, hot, focused, normal. A state colour counts only if it is
// non-zero, so a hot button with no hot colour falls through to the focused colour and then the
// normal one.
DWORD CButtonUI::StateTextColor() const
{
    if (!IsEnabled())
        return m_dwDisabledTextColor ? m_dwDisabledTextColor : (m_pManager ? m_pManager->GetDefaultDisabledColor() : 0xFFA7A6AA);
    DWORD color = 0;
    if ((m_uButtonState & UISTATE_PUSHED) && m_dwPushedTextColor)
        color = m_dwPushedTextColor;
    else if ((m_uButtonState & UISTATE_HOT) && m_dwHotTextColor)
        color = m_dwHotTextColor;
    else if (IsFocused() && m_dwFocusedTextColor)
        color = m_dwFocusedTextColor;
    else
        color = m_dwTextColor;
    // If nothing was set, the manager's default font colour is used, or opaque black when there is
    // no manager.
    if (color == 0)
        color = m_pManager ? m_pManager->GetDefaultFontColor() : 0xFF000000;
    return color;
}

void CButtonUI::PaintText(QPainter& painter) { DrawLabelText(painter, StateTextColor()); }

// The state image uses the same order as the text colour. An empty state image falls back to the
// normal image, so a disabled button with no disabled image shows its normal image.
void CButtonUI::PaintButtonImages(QPainter& painter)
{
    const CDuiString* image = nullptr;
    if (!IsEnabled())
        image = &m_sDisabledImage;
    else if (m_uButtonState & UISTATE_PUSHED)
        image = &m_sPushedImage;
    else if (m_uButtonState & UISTATE_HOT)
        image = &m_sHotImage;
    else if (IsFocused())
        image = &m_sFocusedImage;
    if (!image || image->IsEmpty())
        image = &m_sNormalImage;
    if (!image->IsEmpty())
        DrawImage(painter, *image);
    // The fore image is drawn on top of the state image; while hovering, a non-empty hot fore
    // image replaces it.
    const bool hot = (m_uButtonState & UISTATE_HOT) != 0;
    if (hot && !m_sHotForeImage.IsEmpty())
        DrawImage(painter, m_sHotForeImage);
    else if (!m_sForeImage.IsEmpty())
        DrawImage(painter, m_sForeImage);
}

void CButtonUI::PaintStatusImage(QPainter& painter)
{
    // The hot background fills the whole item before the images, so images with transparency show
    // it through.
    if ((m_uButtonState & UISTATE_HOT) && IsEnabled() && m_dwHotBkColor)
        FillColor(painter, m_rcItem, m_dwHotBkColor);
    PaintButtonImages(painter);
}

// ------------------------------------------------------------------ option

LPCTSTR COptionUI::GetClass() const { return L"OptionUI"; }

void* COptionUI::GetInterface(LPCTSTR pstrName)
{
    return sameName(pstrName, L"Option") ? this : CButtonUI::GetInterface(pstrName);
}

bool COptionUI::Activate()
{
    // "click" first: its handlers see the state before the click.
    if (!CButtonUI::Activate())
        return false;
    // A grouped option only ever selects, so clicking one that is already selected changes nothing
    // because Selected returns early. An ungrouped option toggles.
    if (!m_sGroupName.IsEmpty())
        Selected(true);
    else
        Selected(!m_bSelected);
    return true;
}

LPCTSTR COptionUI::GetSelectedImage() const { return m_sSelectedImage.GetData(); }
void COptionUI::SetSelectedImage(LPCTSTR s) { m_sSelectedImage = s ? s : L""; Invalidate(); }
LPCTSTR COptionUI::GetSelectedHotImage() const { return m_sSelectedHotImage.GetData(); }
void COptionUI::SetSelectedHotImage(LPCTSTR s) { m_sSelectedHotImage = s ? s : L""; Invalidate(); }
void COptionUI::SetSelectedTextColor(DWORD c) { m_dwSelectedTextColor = c; Invalidate(); }
DWORD COptionUI::GetSelectedTextColor() const { return m_dwSelectedTextColor; }
void COptionUI::SetSelectedBkColor(DWORD c) { m_dwSelectedBkColor = c; Invalidate(); }
DWORD COptionUI::GetSelectBkColor() const { return m_dwSelectedBkColor; }
LPCTSTR COptionUI::GetGroup() const { return m_sGroupName.GetData(); }
void COptionUI::SetGroup(LPCTSTR s) { m_sGroupName = s ? s : L""; }
bool COptionUI::IsSelected() const { return m_bSelected; }

namespace {

// Carries the group to match, the option to skip, and the matches collected during the tree walk.
struct GroupSearch {
    CDuiString group;
    COptionUI* self;
    std::vector<COptionUI*> found;
};

CControlUI* collectGroup(CControlUI* c, void* data)
{
    auto* search = static_cast<GroupSearch*>(data);
    // GetInterface("Option") is non-null for options and for check boxes, since CheckBox chains to
    // Option. The cast restores the pointer GetInterface returned as void*.
    if (auto* option = static_cast<COptionUI*>(c->GetInterface(L"Option")))
        if (option != search->self && search->group == option->GetGroup())
            search->found.push_back(option);
    // Matches are gathered in search->found, and nullptr is returned for every control.
    return nullptr;
}

} // namespace

void COptionUI::Selected(bool bSelected, bool bTriggerEvent)
{
    // A call that does not change the state does nothing, so no event is sent.
    if (m_bSelected == bSelected)
        return;
    m_bSelected = bSelected;
    Invalidate();
    // Without a manager only the flag changes: there is no group clearing and no notification.
    if (!m_pManager)
        return;
    if (!m_sGroupName.IsEmpty()) {
        // Deselecting a grouped option ends here silently; only the option that becomes selected
        // notifies.
        if (!m_bSelected)
            return;
        // Partners are collected first and cleared after the walk, so the tree walk is never
        // interleaved with changes. Example: A, B and C are in group "g" and B is selected;
        // selecting A finds B and C, B is cleared (returning at the check above without an event),
        // C is unchanged, and only A sends "selectchanged".
        GroupSearch search{m_sGroupName, this, {}};
        if (CControlUI* root = m_pManager->GetRoot())
            root->FindControl(collectGroup, &search, UIFIND_ALL);
        for (COptionUI* other : search.found)
            other->Selected(false, bTriggerEvent);
    }
    if (bTriggerEvent)
        m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
}

void COptionUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue)
{
    const CDuiString name(pstrName ? pstrName : L"");
    if (name == L"group")
        SetGroup(pstrValue);
    else if (name == L"selected")
        Selected(ParseBool(pstrValue), false);
    else if (name == L"selectedimage")
        SetSelectedImage(pstrValue);
    else if (name == L"selectedhotimage")
        SetSelectedHotImage(pstrValue);
    else if (name == L"selectedtextcolor")
        SetSelectedTextColor(ParseColor(pstrValue));
    else if (name == L"selectedbkcolor")
        SetSelectedBkColor(ParseColor(pstrValue));
    else
        CButtonUI::SetAttribute(pstrName, pstrValue);
}

// An unselected option paints exactly like a button.
void COptionUI::PaintStatusImage(QPainter& painter)
{
    if (!m_bSelected) {
        CButtonUI::PaintStatusImage(painter);
        return;
    }
    // The selected background fills the whole item before any image.
    if (m_dwSelectedBkColor)
        FillColor(painter, m_rcItem, m_dwSelectedBkColor);
    const bool hot = (m_uButtonState & UISTATE_HOT) != 0;
    const CDuiString* image = nullptr;
    if (hot && !m_sSelectedHotImage.IsEmpty())
        image = &m_sSelectedHotImage;
    else if (!m_sSelectedImage.IsEmpty())
        image = &m_sSelectedImage;
    // A selected option with neither selected image falls back to the button's hot background and
    // state images, over the selected background.
    if (!image) {
        CButtonUI::PaintStatusImage(painter);
        return;
    }
    DrawImage(painter, *image);
    // Only the plain fore image is layered here; the hot fore image is not used while selected.
    if (!m_sForeImage.IsEmpty())
        DrawImage(painter, m_sForeImage);
}

void COptionUI::PaintText(QPainter& painter)
{
    // The selected colour applies only when selected, set and enabled; otherwise the button's
    // state colours decide.
    if (m_bSelected && m_dwSelectedTextColor && IsEnabled())
        DrawLabelText(painter, m_dwSelectedTextColor);
    else
        CButtonUI::PaintText(painter);
}

LPCTSTR CCheckBoxUI::GetClass() const { return L"CheckBoxUI"; }

void* CCheckBoxUI::GetInterface(LPCTSTR pstrName)
{
    return sameName(pstrName, L"CheckBox") ? this : COptionUI::GetInterface(pstrName);
}

// A check box is an option; with no group, each activation toggles it.
void CCheckBoxUI::SetCheck(bool bCheck, bool bTriggerEvent) { Selected(bCheck, bTriggerEvent); }
bool CCheckBoxUI::GetCheck() const { return IsSelected(); }

// ---------------------------------------------------------------- progress

LPCTSTR CProgressUI::GetClass() const { return L"ProgressUI"; }

void* CProgressUI::GetInterface(LPCTSTR pstrName)
{
    return sameName(pstrName, L"Progress") ? this : CLabelUI::GetInterface(pstrName);
}

bool CProgressUI::IsHorizontal() const { return m_bHorizontal; }
void CProgressUI::SetHorizontal(bool b) { m_bHorizontal = b; Invalidate(); }
int CProgressUI::GetMinValue() const { return m_nMin; }
// Re-applying the current value keeps it inside the new range. For example, with value 80,
// SetMaxValue(50) makes the value 50.
void CProgressUI::SetMinValue(int n) { m_nMin = n; SetValue(m_nValue); Invalidate(); }
int CProgressUI::GetMaxValue() const { return m_nMax; }
void CProgressUI::SetMaxValue(int n) { m_nMax = n; SetValue(m_nValue); Invalidate(); }
int CProgressUI::GetValue() const { return m_nValue; }

void CProgressUI::SetValue(int nValue)
{
    // When max is not above min, the value is pinned to min. For example, with range 0..100,
    // SetValue(150) stores 100.
    const int v = m_nMax > m_nMin ? std::clamp(nValue, m_nMin, m_nMax) : m_nMin;
    // An unchanged value skips the repaint.
    if (v == m_nValue)
        return;
    m_nValue = v;
    Invalidate();
}

LPCTSTR CProgressUI::GetForeImage() const { return m_sForeImage.GetData(); }
void CProgressUI::SetForeImage(LPCTSTR s) { m_sForeImage = s ? s : L""; Invalidate(); }

void CProgressUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue)
{
    const CDuiString name(pstrName ? pstrName : L"");
    if (name == L"foreimage")
        SetForeImage(pstrValue);
    else if (name == L"hor")
        SetHorizontal(ParseBool(pstrValue));
    else if (name == L"min")
        SetMinValue(ParseInt(pstrValue));
    else if (name == L"max")
        SetMaxValue(ParseInt(pstrValue));
    else if (name == L"value")
        SetValue(ParseInt(pstrValue));
    else if (name == L"isstretchfore")
        m_bStretchForeImage = ParseBool(pstrValue);
    else
        CLabelUI::SetAttribute(pstrName, pstrValue);
}

// Coordinates are relative to the item's top-left corner. The products use long long so that size
// times value cannot overflow int.
RECT CProgressUI::FilledRect() const
{
    const int w = m_rcItem.right - m_rcItem.left;
    const int h = m_rcItem.bottom - m_rcItem.top;
    if (m_nMax <= m_nMin)
        return RECT{0, 0, 0, 0};
    const long long span = m_nMax - m_nMin;
    const long long part = m_nValue - m_nMin;
    // Horizontal bars fill from the left. For example, width 200 with range 0..100 and value 25
    // gives right = 50.
    if (m_bHorizontal)
        return RECT{0, 0, static_cast<LONG>(w * part / span), h};
    // Vertical bars fill from the bottom. For example, height 100 with value 25 gives top 75 and
    // bottom 100.
    const LONG filled = static_cast<LONG>(h * part / span);
    return RECT{0, h - filled, w, h};
}

void CProgressUI::PaintStatusImage(QPainter& painter)
{
    if (m_sForeImage.IsEmpty())
        return;
    const RECT rc = FilledRect();
    // At the minimum value the filled part is empty and nothing is drawn.
    if (IsRectEmpty(&rc))
        return;
    CDuiString modify;
    // Stretched draws the whole image into the filled part. Otherwise the source rectangle equals
    // the destination, so the filled part reveals the matching part of the image.
    if (m_bStretchForeImage)
        modify.Format(L"dest='%d,%d,%d,%d'", rc.left, rc.top, rc.right, rc.bottom);
    else
        modify.Format(L"dest='%d,%d,%d,%d' source='%d,%d,%d,%d'", rc.left, rc.top, rc.right, rc.bottom, rc.left, rc.top,
                      rc.right, rc.bottom);
    DrawImage(painter, m_sForeImage, modify);
}

// ------------------------------------------------------------------ slider

LPCTSTR CSliderUI::GetClass() const { return L"SliderUI"; }

void* CSliderUI::GetInterface(LPCTSTR pstrName)
{
    return sameName(pstrName, L"Slider") ? this : CProgressUI::GetInterface(pstrName);
}

// A slider is never a tab stop and asks for a cursor only when enabled.
UINT CSliderUI::GetControlFlags() const { return IsEnabled() ? UIFLAG_SETCURSOR : 0; }

void CSliderUI::SetEnabled(bool bEnable)
{
    CControlUI::SetEnabled(bEnable);
    // Clears the slider's own state bits so a disabled slider is neither hot nor captured.
    if (!IsEnabled())
        m_uButtonState = 0;
}

int CSliderUI::GetChangeStep() const { return m_nStep; }
// Steps below 1, including 0 and negatives, become 1, so the wheel always moves the value.
void CSliderUI::SetChangeStep(int step) { m_nStep = std::max(1, step); }
void CSliderUI::SetThumbSize(SIZE sz) { m_szThumb = sz; Invalidate(); }

RECT CSliderUI::GetThumbRect() const
{
    const int w = m_rcItem.right - m_rcItem.left;
    const int h = m_rcItem.bottom - m_rcItem.top;
    // The thumb travels over the item size minus the thumb size. span is at least 1, so an empty
    // range cannot divide by zero.
    const long long span = std::max(1, m_nMax - m_nMin);
    const long long part = m_nValue - m_nMin;
    if (m_bHorizontal) {
        // Example: item left 0, width 110, thumb 10, range 0..100, value 50 gives left = 0 +
        // 100*50/100 = 50.
        const LONG left = m_rcItem.left + static_cast<LONG>((w - m_szThumb.cx) * part / span);
        const LONG top = m_rcItem.top + (h - m_szThumb.cy) / 2;
        return RECT{left, top, left + m_szThumb.cx, top + m_szThumb.cy};
    }
    // Vertically the value is measured up from the bottom, so min puts the thumb at the bottom
    // edge.
    const LONG top = m_rcItem.bottom - m_szThumb.cy - static_cast<LONG>((h - m_szThumb.cy) * part / span);
    const LONG left = m_rcItem.left + (w - m_szThumb.cx) / 2;
    return RECT{left, top, left + m_szThumb.cx, top + m_szThumb.cy};
}

LPCTSTR CSliderUI::GetThumbImage() const { return m_sThumbImage.GetData(); }
void CSliderUI::SetThumbImage(LPCTSTR s) { m_sThumbImage = s ? s : L""; Invalidate(); }
LPCTSTR CSliderUI::GetThumbHotImage() const { return m_sThumbHotImage.GetData(); }
void CSliderUI::SetThumbHotImage(LPCTSTR s) { m_sThumbHotImage = s ? s : L""; Invalidate(); }
LPCTSTR CSliderUI::GetThumbPushedImage() const { return m_sThumbPushedImage.GetData(); }
void CSliderUI::SetThumbPushedImage(LPCTSTR s) { m_sThumbPushedImage = s ? s : L""; Invalidate(); }

// Inverts GetThumbRect, treating the pointer as the thumb's centre. For example, item left 0,
// width 110, thumb 10, range 0..100: pt.x = 55 gives (55-0-5)*100/100 = 50.
int CSliderUI::ValueAt(POINT pt) const
{
    const long long span = m_nMax - m_nMin;
    if (span <= 0)
        return m_nMin;
    long long v;
    if (m_bHorizontal) {
        const int track = (m_rcItem.right - m_rcItem.left) - m_szThumb.cx;
        // A track of zero or less maps every point to min.
        v = track > 0 ? (pt.x - m_rcItem.left - m_szThumb.cx / 2) * span / track : 0;
    } else {
        const int track = (m_rcItem.bottom - m_rcItem.top) - m_szThumb.cy;
        v = track > 0 ? (m_rcItem.bottom - pt.y - m_szThumb.cy / 2) * span / track : 0;
    }
    // Points beyond the track ends clamp to min or max.
    return static_cast<int>(std::clamp<long long>(m_nMin + v, m_nMin, m_nMax));
}

void CSliderUI::DoEvent(TEventUI& event)
{
    // Unlike the button, mouse events with the mouse disabled go to the progress base, not to the
    // parent.
    if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
        CProgressUI::DoEvent(event);
        return;
    }
    if (TrackHot(*this, m_uButtonState, event))
        return;
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
        if (IsEnabled() && PtInRect(&m_rcItem, event.ptMouse)) {
            const RECT thumb = GetThumbRect();
            // Pressing off the thumb jumps the value to the pointer. Pressing on the thumb keeps
            // the value, so grabbing it does not make it jump.
            if (!PtInRect(&thumb, event.ptMouse))
                SetValue(ValueAt(event.ptMouse));
            // Only CAPTURED is set; it alone selects the pushed thumb image and enables dragging.
            m_uButtonState |= UISTATE_CAPTURED;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSEMOVE:
        if (m_uButtonState & UISTATE_CAPTURED) {
            // Dragging updates the value continuously without notifying; listeners hear once, on
            // release.
            SetValue(ValueAt(event.ptMouse));
            Invalidate();
        }
        return;
    case UIEVENT_BUTTONUP:
        if (m_uButtonState & UISTATE_CAPTURED) {
            m_uButtonState &= ~UISTATE_CAPTURED;
            // The final value comes from the release point, and "valuechanged" is sent even if the
            // value did not change.
            SetValue(ValueAt(event.ptMouse));
            Invalidate();
            if (m_pManager)
                m_pManager->SendNotify(this, DUI_MSGTYPE_VALUECHANGED);
        }
        return;
    case UIEVENT_SCROLLWHEEL:
        if (IsEnabled()) {
            // Only the wheel's direction matters: each event moves one step, clamped by SetValue,
            // and notifies even at a limit.
            const int delta = GET_WHEEL_DELTA_WPARAM(event.wParam);
            SetValue(m_nValue + (delta > 0 ? m_nStep : -m_nStep));
            if (m_pManager)
                m_pManager->SendNotify(this, DUI_MSGTYPE_VALUECHANGED);
        }
        return;
    default:
        break;
    }
    CProgressUI::DoEvent(event);
}

void CSliderUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue)
{
    const CDuiString name(pstrName ? pstrName : L"");
    if (name == L"thumbimage") {
        SetThumbImage(pstrValue);
    } else if (name == L"thumbhotimage") {
        SetThumbHotImage(pstrValue);
    } else if (name == L"thumbpushedimage") {
        SetThumbPushedImage(pstrValue);
    } else if (name == L"thumbsize") {
        SIZE sz;
        // A value that does not parse leaves the thumb size unchanged.
        if (ParseSize(pstrValue, sz))
            SetThumbSize(sz);
    } else if (name == L"step") {
        SetChangeStep(ParseInt(pstrValue));
    } else {
        CProgressUI::SetAttribute(pstrName, pstrValue);
    }
}

void CSliderUI::PaintStatusImage(QPainter& painter)
{
    // The filled track is drawn first so the thumb is drawn on top of it.
    CProgressUI::PaintStatusImage(painter);
    RECT thumb = GetThumbRect();
    // GetThumbRect is in window client coordinates, while the dest in the modify string is
    // relative to the control, so the rectangle is shifted back.
    OffsetRect(&thumb, -m_rcItem.left, -m_rcItem.top);
    CDuiString modify;
    modify.Format(L"dest='%d,%d,%d,%d'", thumb.left, thumb.top, thumb.right, thumb.bottom);
    const CDuiString* image = &m_sThumbImage;
    // The pushed image shows while dragging and the hot image while hovering, each only when set.
    // If the chosen image is empty, no thumb is drawn.
    if ((m_uButtonState & UISTATE_CAPTURED) && !m_sThumbPushedImage.IsEmpty())
        image = &m_sThumbPushedImage;
    else if ((m_uButtonState & UISTATE_HOT) && !m_sThumbHotImage.IsEmpty())
        image = &m_sThumbHotImage;
    if (!image->IsEmpty())
        DrawImage(painter, *image, modify);
}

} // namespace DuiLib
