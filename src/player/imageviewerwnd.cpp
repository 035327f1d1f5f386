#include "player/imageviewerwnd.h"

#include "platform/win32/trace.h"
#include "player/buttonex.h"
#include "player/meadiaui.h"

using namespace DuiLib;

namespace {

// The toolkit's dialog style, as child windows.
constexpr DWORD kChildPartStyle = 0xD6C80000;
// The edge buttons start hidden: the dialog style without WS_VISIBLE, so
// that they do not flash up and take the activation.
constexpr DWORD kPopupPartStyle = 0x96C80000 & ~WS_VISIBLE;
constexpr int kTitleHeight = 30;
constexpr int kEdgeButtonInset = 10;

void MakeToolWindow(HWND hwnd)
{
    const LONG ex = GetWindowLongW(hwnd, GWL_EXSTYLE);
    SetWindowLongW(hwnd, GWL_EXSTYLE,
                   (ex | static_cast<LONG>(WS_EX_TOOLWINDOW)) &
                       ~static_cast<LONG>(WS_EX_APPWINDOW | WS_EX_DLGMODALFRAME));
}

CImageViewerUI* HostControl(CPaintManagerUI& pm, const wchar_t* name)
{
    CControlUI* c = pm.FindControl(name);
    return c ? dynamic_cast<CImageViewerUI*>(c) : nullptr;
}

} // namespace

CImageViewerWnd::~CImageViewerWnd() { DestroyEdgeButtons(); }

void CImageViewerWnd::DestroyEdgeButtons()
{
    // The popups are no children of the viewer: they go with it.
    for (HWND popup : {m_nextButton.GetHWND(), m_preButton.GetHWND()})
        if (IsWindow(popup))
            DestroyWindow(popup);
}

CControlUI* CImageViewerWnd::CreateControl(LPCTSTR pstrClass)
{
    if (!pstrClass)
        return nullptr;
    const CDuiString tag(pstrClass);
    for (const wchar_t* name : {L"WndImageViewer", L"ImagePlayPanelUI", L"WndImageTitle"})
        if (tag.CompareNoCase(name) == 0)
            return new CImageViewerUI;
    if (tag.CompareNoCase(L"ButtonEx") == 0)
        return new CButtonEx;
    return nullptr;
}

void CImageViewerWnd::CreatePart(CWindowWnd& part, const wchar_t* windowName, const wchar_t* hostName, const RECT& rc)
{
    if (!part.Create(m_hWnd, windowName, kChildPartStyle, 0, rc)) {
        ULVO_TRACEW(L"CImageViewerWnd: the part window %ls cannot be created", windowName);
        return;
    }
    MakeToolWindow(part.GetHWND());
    ::SetParent(part.GetHWND(), m_hWnd);
    if (CImageViewerUI* host = HostControl(m_PaintManager, hostName)) {
        host->AttachWindow(part.GetHWND());
        host->MoveHostedWindow(rc);
        host->SetVisible(true);
    }
}

void CImageViewerWnd::CreateEdgeButton(CWindowWnd& button, const wchar_t* windowName)
{
    if (!button.Create(GetDesktopWindow(), windowName, kPopupPartStyle, 0)) {
        ULVO_TRACEW(L"CImageViewerWnd: the button window %ls cannot be created", windowName);
        return;
    }
    MakeToolWindow(button.GetHWND());
    button.ShowWindow(false, true);
}

void CImageViewerWnd::InitWindow()
{
    CControlUI* panelRow = m_PaintManager.FindControl(L"Imageplaypanel");
    if (!panelRow) {
        ULVO_TRACE("CImageViewerWnd: the skin has no \"Imageplaypanel\"; no viewer");
        m_refused = true;
        return;
    }
    // Child windows are placed in the client area: client coordinates.
    RECT w{0, 0, 0, 0};
    ::GetClientRect(m_hWnd, &w);
    const int panelHeight = panelRow->GetFixedHeight();
    m_rcTitle = RECT{w.left, w.top, w.right, w.top + kTitleHeight};
    m_rcPlayPanel = RECT{w.left, w.bottom - panelHeight, w.right, w.bottom};
    m_rcImage = RECT{w.left, m_rcTitle.bottom, w.right, m_rcPlayPanel.top};

    CreatePart(m_title, L"ImageTitle", L"Imagetitle", m_rcTitle);
    CreatePart(m_image, L"ImageWnd", L"ImageViewer", m_rcImage);
    CreatePart(m_playPanel, L"ImagePlayPanelWnd", L"ImageplaypanelUI", m_rcPlayPanel);
    CreateEdgeButton(m_preButton, L"CImagePreButtonWnd");
    CreateEdgeButton(m_nextButton, L"CImageNextButtonWnd");

    m_playPanel.SetTargetWindow(m_image.GetHWND());
    m_playPanel.SetViewerWindow(m_hWnd);
    m_image.SetButtonWindows(m_preButton.GetHWND(), m_nextButton.GetHWND());
    m_preButton.SetTarget(m_hWnd);
    m_nextButton.SetTarget(m_hWnd);
}

void CImageViewerWnd::OpenImage(CString path) { m_image.OpenFile(std::move(path)); }

bool CImageViewerWnd::ShowImage(LPCTSTR path)
{
    if (!path || !m_image.ShowImageFile(path))
        return false;
    m_playPanel.ShowPlayButtons(true);
    m_title.SetTitlePath(CDuiString(path));
    return true;
}

void CImageViewerWnd::PlayPause(bool pause)
{
    m_image.PlayPause(pause);
    m_playPanel.ShowPlayButtons(pause);
}

void CImageViewerWnd::LayoutFullScreen(bool full)
{
    CImageViewerUI* image = HostControl(m_PaintManager, L"ImageViewer");
    CImageViewerUI* panel = HostControl(m_PaintManager, L"ImageplaypanelUI");
    CImageViewerUI* title = HostControl(m_PaintManager, L"Imagetitle");
    if (!image || !panel || !title)
        return;
    const int p = m_rcPlayPanel.bottom - m_rcPlayPanel.top;
    m_image.HideWindow();
    if (full) {
        RECT rc{0, 0, 0, 0};
        ::GetClientRect(m_hWnd, &rc);
        const int w = rc.right - rc.left;
        const int h = rc.bottom - rc.top;
        const int t = m_rcTitle.bottom - m_rcTitle.top;
        title->MoveHostedWindow(RECT{0, 0, w, t});
        image->MoveHostedWindow(RECT{0, t, w, h - p});
        panel->MoveHostedWindow(RECT{0, h - p, w, h});
    } else {
        title->MoveHostedWindow(m_rcTitle);
        image->MoveHostedWindow(m_rcImage);
        panel->MoveHostedWindow(m_rcPlayPanel);
    }
    m_fullScreen = full ? 1 : 0;
    // The renderer follows once the moves have settled.
    m_layoutPending = 1;
    ::SetTimer(m_hWnd, m_timerId, 1, nullptr);
}

void CImageViewerWnd::SetScreenMode(bool full)
{
    if (full == IsFullScreen())
        return;
    if (full) {
        RECT screen{0, 0, 0, 0};
        if (!::GetWindowRect(m_hWnd, &m_rcNormalWindow) || !::GetWindowRect(GetDesktopWindow(), &screen))
            return;
        ::SetWindowPos(m_hWnd, nullptr, screen.left, screen.top, screen.right - screen.left, screen.bottom - screen.top,
                       SWP_NOZORDER);
    } else {
        const RECT& r = m_rcNormalWindow;
        ::SetWindowPos(m_hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
    }
    LayoutFullScreen(full);
}

void CImageViewerWnd::PlaceEdgeButton(HWND button, bool left)
{
    RECT image{0, 0, 0, 0};
    RECT own{0, 0, 0, 0};
    if (!::GetWindowRect(m_image.GetHWND(), &image) || !::GetWindowRect(button, &own))
        return;
    // The button is square: its width stands for its height.
    const int bw = own.right - own.left;
    const int x = left ? image.left + kEdgeButtonInset : image.right - bw - kEdgeButtonInset;
    const int y = image.top + (image.bottom - image.top - bw) / 2;
    ::SetWindowPos(button, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(button, SW_SHOWNORMAL);
    ::SetFocus(button);
}

void CImageViewerWnd::ShowStepResult(bool shown)
{
    // The title names what is shown.
    if (!shown)
        return;
    const CString path = m_image.GetCurrentFilePath();
    if (!path.IsEmpty())
        m_title.SetTitlePath(CDuiString(path.GetString()));
}

LRESULT CImageViewerWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_CREATE: {
        const LRESULT result = WindowImplBase::HandleMessage(uMsg, wParam, lParam);
        return m_refused ? -1 : result;
    }
    case WM_DESTROY:
        DestroyEdgeButtons();
        break;
    case WM_SHOW_PREV_BUTTON:
        PlaceEdgeButton(m_preButton.GetHWND(), true);
        break;
    case WM_SHOW_NEXT_BUTTON:
        PlaceEdgeButton(m_nextButton.GetHWND(), false);
        break;
    case WM_IMAGE_PREV:
        ShowStepResult(m_image.Prev());
        break;
    case WM_IMAGE_NEXT:
        ShowStepResult(m_image.Next());
        break;
    case WM_IMAGE_SCREEN_FULL:
        SetScreenMode(true);
        break;
    case WM_IMAGE_SCREEN_NORMAL:
        SetScreenMode(false);
        break;
    case WM_IMAGE_OPEN_MINI:
        ::ShowWindow(m_hWnd, SW_MINIMIZE);
        break;
    case WM_TIMER:
        if (wParam == m_timerId) {
            ::KillTimer(m_hWnd, m_timerId);
            if (m_layoutPending) {
                m_layoutPending = 0;
                m_image.Resize(m_fullScreen != 0);
            }
        }
        break;
    default:
        break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}
