/*
 * Implements the edit control by floating a QLineEdit over the control's rectangle inside the
 * window's host widget, while the control itself keeps the text, flags and colours. A setter that
 * changes the field's look or place stores the value and calls SyncNative. SyncNative creates the
 * line edit on demand, copies the state into it and fits it inside the padding and border. Typing
 * flows back through OnNativeTextEdited and OnNativeReturn, which update the text and notify
 * through the paint manager. Moving to another manager, or losing the parent, deletes the native
 * part, and PaintText draws nothing.
 */
#include "platform/ui/controls.h"

#include "platform/ui/detail.h"
#include "platform/ui/hostwidget.h"
#include "platform/ui/paintmanager.h"

#include <QLineEdit>
#include <QPointer>

namespace DuiLib {

using namespace ulvo::ui::detail;

// The line edit over the control; it lives in the window's widget and goes
// away with it.
struct CEditUI::Native {
    // QPointer turns null when Qt deletes the line edit along with its host widget, so the checks
    // here and in SyncNative see a deleted widget as absent.
    QPointer<QLineEdit> edit;
    // The paint window the line edit was made in; when the manager's window differs, SyncNative
    // builds a new line edit.
    HWND window = nullptr;

    ~Native()
    {
        if (edit)
            delete edit.data();
    }
};

CEditUI::CEditUI()
{
    m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
    m_rcTextPadding = RECT{4, 0, 4, 0};
}

CEditUI::~CEditUI() { delete m_native; }

LPCTSTR CEditUI::GetClass() const { return L"EditUI"; }

void* CEditUI::GetInterface(LPCTSTR pstrName)
{
    return pstrName && std::wcscmp(pstrName, L"Edit") == 0 ? this : CLabelUI::GetInterface(pstrName);
}

UINT CEditUI::GetControlFlags() const { return IsEnabled() ? UIFLAG_SETCURSOR | UIFLAG_TABSTOP : 0; }

CDuiString CEditUI::GetText() const { return m_sText; }

void CEditUI::SetText(LPCTSTR pstrText)
{
    // A null text clears the field. QLineEdit::setText does not emit textEdited, so setting the
    // text from code sends no text-changed notification back.
    m_sText = pstrText ? pstrText : L"";
    if (m_native && m_native->edit)
        m_native->edit->setText(ToQString(m_sText));
    Invalidate();
}

void CEditUI::SetToolTip(LPCTSTR pstrText)
{
    CLabelUI::SetToolTip(pstrText);
    if (m_native && m_native->edit)
        m_native->edit->setToolTip(ToQString(m_sToolTip));
}

void CEditUI::SetEnabled(bool bEnable)
{
    CLabelUI::SetEnabled(bEnable);
    SyncNative();
}

void CEditUI::SetVisible(bool bVisible)
{
    CLabelUI::SetVisible(bVisible);
    SyncNative();
}

void CEditUI::SetInternVisible(bool bVisible)
{
    CLabelUI::SetInternVisible(bVisible);
    SyncNative();
}

void CEditUI::SetFocus()
{
    CLabelUI::SetFocus();
    SyncNative();
    // The focus goes to the line edit only once SyncNative has placed it and it is visible.
    if (m_native && m_native->edit && m_native->edit->isVisible())
        m_native->edit->setFocus(Qt::OtherFocusReason);
}

void CEditUI::SetMaxChar(UINT uMax)
{
    m_uMaxChar = uMax;
    SyncNative();
}

UINT CEditUI::GetMaxChar() const { return m_uMaxChar; }

void CEditUI::SetReadOnly(bool bReadOnly)
{
    m_bReadOnly = bReadOnly;
    SyncNative();
}

bool CEditUI::IsReadOnly() const { return m_bReadOnly; }

void CEditUI::SetPasswordMode(bool bPasswordMode)
{
    m_bPasswordMode = bPasswordMode;
    SyncNative();
}

bool CEditUI::IsPasswordMode() const { return m_bPasswordMode; }

void CEditUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    CLabelUI::SetPos(rc, bNeedInvalidate);
    SyncNative();
}

void CEditUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit)
{
    // A new manager or a missing parent drops the line edit, which lives in the old window's
    // widget; the next SyncNative with a host builds it again.
    if (pManager != m_pManager || !pParent) {
        delete m_native;
        m_native = nullptr;
    }
    CLabelUI::SetManager(pManager, pParent, bInit);
}

void CEditUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue)
{
    const CDuiString name(pstrName ? pstrName : L"");
    if (name == L"readonly")
        SetReadOnly(ParseBool(pstrValue));
    else if (name == L"password")
        SetPasswordMode(ParseBool(pstrValue));
    else if (name == L"maxchar")
        SetMaxChar(static_cast<UINT>(std::max(0, ParseInt(pstrValue))));
    else
        CLabelUI::SetAttribute(pstrName, pstrValue);
}

void CEditUI::PaintText(QPainter&)
{
    // The line edit shows the text.
}

// Only user typing reaches here, because the line edit's textEdited signal is not emitted for
// programmatic changes.
void CEditUI::OnNativeTextEdited(const CDuiString& text)
{
    m_sText = text;
    if (m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_TEXTCHANGED);
}

void CEditUI::OnNativeReturn()
{
    if (m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_RETURN);
}

namespace {

// Visible when it and every ancestor are.
bool shownInTree(const CControlUI* c)
{
    for (; c; c = c->GetParent())
        if (!c->IsVisible())
            return false;
    return true;
}

} // namespace

void CEditUI::SyncNative()
{
    // The field counts as attached only when the paint window has a host widget, the control has a
    // parent and the manager has a root. Finding a host implies a manager, so GetRoot is only
    // called with one. When not attached, an existing line edit is hidden but kept.
    const HWND window = m_pManager ? m_pManager->GetPaintWindow() : nullptr;
    ulvo::ui::HostWidget* host = HostOf(window);
    const bool attached = host && m_pParent && m_pManager->GetRoot();
    if (!attached) {
        if (m_native && m_native->edit)
            m_native->edit->hide();
        return;
    }
    // A new line edit is built when there is none, when Qt has deleted it, or when the window has
    // changed.
    if (!m_native || !m_native->edit || m_native->window != window) {
        delete m_native;
        m_native = new Native;
        m_native->window = window;
        auto* edit = new QLineEdit(host);
        edit->setFrame(false);
        edit->setAttribute(Qt::WA_MacShowFocusRect, false);
        edit->setText(ToQString(m_sText));
        // The line edit is the context object of both connections, so they end when it is deleted,
        // which Native's destructor does when the control goes.
        QObject::connect(edit, &QLineEdit::textEdited, edit, [this](const QString& t) { OnNativeTextEdited(FromQString(t)); });
        QObject::connect(edit, &QLineEdit::returnPressed, edit, [this] { OnNativeReturn(); });
        m_native->edit = edit;
    }
    QLineEdit* edit = m_native->edit;
    edit->setReadOnly(m_bReadOnly);
    edit->setEchoMode(m_bPasswordMode ? QLineEdit::Password : QLineEdit::Normal);
    // A limit of 0 means none and is given as 32767, and larger limits are capped there: maxchar
    // 50000 gives 32767, maxchar 20 gives 20.
    edit->setMaxLength(m_uMaxChar > 0 ? static_cast<int>(std::min<UINT>(m_uMaxChar, 32767)) : 32767);
    edit->setEnabled(IsEnabled());
    edit->setToolTip(ToQString(m_sToolTip));
    edit->setFont(MakeFont(m_pManager->GetFontInfo(m_iFont)));
    QPalette pal = edit->palette();
    // A transparent base and window let the control's own background show through the frameless
    // field.
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Window, Qt::transparent);
    // A zero colour falls back to the manager's default, for both the normal and the disabled
    // text.
    const DWORD textColor = m_dwTextColor ? m_dwTextColor : m_pManager->GetDefaultFontColor();
    pal.setColor(QPalette::Text, ToQColor(textColor));
    pal.setColor(QPalette::Disabled, QPalette::Text,
                 ToQColor(m_dwDisabledTextColor ? m_dwDisabledTextColor : m_pManager->GetDefaultDisabledColor()));
    edit->setPalette(pal);
    Qt::Alignment align = Qt::AlignVCenter;
    // DT_CENTER takes precedence over DT_RIGHT, and the text is always centred vertically.
    align |= (m_uTextStyle & DT_CENTER) ? Qt::AlignHCenter : (m_uTextStyle & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    edit->setAlignment(align);

    // The text padding and the border are taken off every side: item (10,10,110,40) with padding
    // 4,0,4,0 and border 1 gives (15,11,105,39).
    RECT rc = m_rcItem;
    rc.left += m_rcTextPadding.left + m_nBorderSize;
    rc.top += m_rcTextPadding.top + m_nBorderSize;
    rc.right -= m_rcTextPadding.right + m_nBorderSize;
    rc.bottom -= m_rcTextPadding.bottom + m_nBorderSize;
    edit->setGeometry(ToQRect(rc));
    // The field shows only when the control and all its ancestors are visible and the inner
    // rectangle is not empty; setVisible runs only when that state changes.
    const bool show = shownInTree(this) && !IsRectEmpty(&rc);
    if (show == edit->isHidden())
        edit->setVisible(show);
}

} // namespace DuiLib
