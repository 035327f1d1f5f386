/*
 * Builds the photo viewer from its skin. InitWindow lays out the title, photo and panel parts in
 * the client area and creates each as a child over its hosted control. It then creates the two
 * edge popups and wires every part to the windows it talks to. Requests from the parts arrive in
 * HandleMessage: steps move the photo window on and retitle, and screen-mode changes resize the
 * window and move the parts. A one-shot timer then resizes the photo window's renderer. A skin
 * without the panel row makes WM_CREATE return -1.
 */
#include "player/imageviewerwnd.h"

#include "platform/win32/trace.h"
#include "player/buttonex.h"
#include "player/meadiaui.h"
#include "player/partwnd.h"

using namespace DuiLib;
using namespace partwnd;

namespace {

CImageViewerUI* ViewerHost(CPaintManagerUI& pm, const wchar_t* name) { return HostControl<CImageViewerUI>(pm, name); }

} // namespace

// The popups are also destroyed on WM_DESTROY; both paths use the same routine.
CImageViewerWnd::~CImageViewerWnd() { DestroyEdgeButtons(); }

void CImageViewerWnd::DestroyEdgeButtons() { DestroyPopups({m_nextButton.GetHWND(), m_preButton.GetHWND()}); }

CControlUI* CImageViewerWnd::CreateControl(LPCTSTR pstrClass)
{
    if (!pstrClass)
        return nullptr;
    const CDuiString tag(pstrClass);
    // The three hosted-window tags all become CImageViewerUI, the control that a part window is
    // placed over; matching ignores case.
    for (const wchar_t* name : {L"WndImageViewer", L"ImagePlayPanelUI", L"WndImageTitle"})
        if (tag.CompareNoCase(name) == 0)
            return new CImageViewerUI;
    if (tag.CompareNoCase(L"ButtonEx") == 0)
        return new CButtonEx;
    return nullptr;
}

void CImageViewerWnd::CreatePart(CWindowWnd& part, const wchar_t* windowName, const wchar_t* hostName, const RECT& rc)
{
    // A part whose child window cannot be created is never placed over its host.
    if (CreateChildPart(part, m_hWnd, windowName, rc))
        HostPart(ViewerHost(m_PaintManager, hostName), part.GetHWND(), rc, true);
}

void CImageViewerWnd::InitWindow()
{
    CControlUI* panelRow = m_PaintManager.FindControl(L"Imageplaypanel");
    if (!panelRow) {
        ULVO_TRACE("CImageViewerWnd: the skin has no \"Imageplaypanel\"; no viewer");
        // WM_CREATE reads this flag and returns -1, so window creation fails.
        m_refused = true;
        return;
    }
    // Child windows are placed in the client area: client coordinates.
    RECT w{0, 0, 0, 0};
    ::GetClientRect(m_hWnd, &w);
    // The client rectangle is split using the title height and the panel row's fixed height. The
    // photo part takes the space between title and panel.
    const PartRects parts = LayOutParts(w, kTitleHeight, panelRow->GetFixedHeight());
    m_rcTitle = parts.title;
    m_rcImage = parts.middle;
    m_rcPlayPanel = parts.panel;

    CreatePart(m_title, L"ImageTitle", L"Imagetitle", m_rcTitle);
    CreatePart(m_image, L"ImageWnd", L"ImageViewer", m_rcImage);
    CreatePart(m_playPanel, L"ImagePlayPanelWnd", L"ImageplaypanelUI", m_rcPlayPanel);
    CreateEdgeButton(m_preButton, L"CImagePreButtonWnd");
    CreateEdgeButton(m_nextButton, L"CImageNextButtonWnd");

    // The panel's view-mode choices go to the photo window, while its screen-mode and small-window
    // requests come to this window.
    m_playPanel.SetTargetWindow(m_image.GetHWND());
    m_playPanel.SetViewerWindow(m_hWnd);
    // The popups are created above, so real handles are passed here.
    m_image.SetButtonWindows(m_preButton.GetHWND(), m_nextButton.GetHWND());
    // Both popups' step requests (WM_IMAGE_PREV and WM_IMAGE_NEXT) come to this window.
    m_preButton.SetTarget(m_hWnd);
    m_nextButton.SetTarget(m_hWnd);
}

void CImageViewerWnd::OpenImage(CString path) { m_image.OpenFile(std::move(path)); }

bool CImageViewerWnd::ShowImage(LPCTSTR path)
{
    if (!path || !m_image.ShowImageFile(path))
        return false;
    // True shows btnImagePlay, so a newly shown picture starts with the play button.
    m_playPanel.ShowPlayButtons(true);
    m_title.SetTitlePath(CDuiString(path));
    return true;
}

void CImageViewerWnd::PlayPause(bool pause)
{
    m_image.PlayPause(pause);
    // Pause true shows the play button; false shows the pause button.
    m_playPanel.ShowPlayButtons(pause);
}

void CImageViewerWnd::LayoutFullScreen(bool full)
{
    CImageViewerUI* image = ViewerHost(m_PaintManager, L"ImageViewer");
    CImageViewerUI* panel = ViewerHost(m_PaintManager, L"ImageplaypanelUI");
    CImageViewerUI* title = ViewerHost(m_PaintManager, L"Imagetitle");
    if (!image || !panel || !title)
        return;
    const PartRects normal{m_rcTitle, m_rcImage, m_rcPlayPanel};
    m_image.HideWindow();
    MoveParts(*title, *image, *panel, full ? FullScreenParts(m_hWnd, normal) : normal);
    // A SetTimer call with an id already running replaces that timer, so several layouts in quick
    // succession lead to one resize.
    m_fullScreen = full ? 1 : 0;
    // The renderer follows once the moves have settled.
    m_layoutPending = 1;
    ::SetTimer(m_hWnd, m_timerId, 1, nullptr);
}

void CImageViewerWnd::SetScreenMode(bool full)
{
    // A repeated request for the current mode does nothing, so m_rcNormalWindow keeps the
    // rectangle saved before full screen.
    if (full == IsFullScreen())
        return;
    if (full) {
        RECT screen{0, 0, 0, 0};
        // If either rectangle cannot be read, the window and the layout both stay as they were.
        if (!::GetWindowRect(m_hWnd, &m_rcNormalWindow) || !::GetWindowRect(GetDesktopWindow(), &screen))
            return;
        ::SetWindowPos(m_hWnd, nullptr, screen.left, screen.top, screen.right - screen.left, screen.bottom - screen.top,
                       SWP_NOZORDER);
    } else {
        // Restores the screen rectangle saved on entering full screen.
        const RECT& r = m_rcNormalWindow;
        ::SetWindowPos(m_hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
    }
    LayoutFullScreen(full);
}

void CImageViewerWnd::ShowStepResult(bool shown)
{
    // The title names what is shown.
    if (!shown)
        return;
    // An empty path leaves the title as it was.
    const CString path = m_image.GetCurrentFilePath();
    if (!path.IsEmpty())
        m_title.SetTitlePath(CDuiString(path.GetString()));
}

LRESULT CImageViewerWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_CREATE: {
        // m_refused is read only after the base handler has run. Returning -1 from WM_CREATE makes
        // window creation fail.
        const LRESULT result = WindowImplBase::HandleMessage(uMsg, wParam, lParam);
        return m_refused ? -1 : result;
    }
    case WM_DESTROY:
        // The popups are destroyed along with the viewer's window instead of waiting for the
        // destructor.
        DestroyEdgeButtons();
        break;
    case WM_SHOW_PREV_BUTTON:
        PlaceEdgeButton(m_image.GetHWND(), m_preButton.GetHWND(), true);
        break;
    case WM_SHOW_NEXT_BUTTON:
        PlaceEdgeButton(m_image.GetHWND(), m_nextButton.GetHWND(), false);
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
        // Other timer ids go to the base handler untouched. This one is killed at once, so it
        // fires once per layout.
        if (wParam == m_timerId) {
            ::KillTimer(m_hWnd, m_timerId);
            if (m_layoutPending) {
                m_layoutPending = 0;
                // The renderer is resized only now, after the part moves made by LayoutFullScreen.
                m_image.Resize(m_fullScreen != 0);
            }
        }
        break;
    default:
        break;
    }
    // Every message, handled above or not, also reaches the base handler.
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}
