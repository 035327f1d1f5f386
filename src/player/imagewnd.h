#pragma once
// CImageWnd: the photo viewer's picture window. Its renderer draws one
// picture into this window; the window knows the other pictures of the
// picture's folder, sorted by name (case-sensitively, as the file system
// names them), and steps to the previous or next one. A thread lists the
// folder and hands the names over with WM_IMAGE_SCAN_DONE, tagged with the
// scan's serial: the result of a scan that a later OpenFile replaced is
// dropped, and the thread is stopped and joined when the window goes. The
// mouse resting at the left or right edge asks the parent (the viewer) to
// show its previous / next button.
//
// The renderer is a template parameter so that tests can record what the
// window asks of it; the program uses CImageWnd (SdlImageRenderer). UI
// thread only, except the scan.

#include "platform/mfc/cstring.h"
#include "platform/ui/uilib.h"
#include "platform/win32/trace.h"
#include "player/partwnd.h"
#include "player/playermessages.h"
#include "player/sdlimagerenderer.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

// Lists the pictures of one folder on a thread of its own.
class CImageFolderScan {
public:
    CImageFolderScan() = default;
    ~CImageFolderScan();
    CImageFolderScan(const CImageFolderScan&) = delete;
    CImageFolderScan& operator=(const CImageFolderScan&) = delete;

    // Stops the running scan, then lists folder (which ends with '/'); when
    // done, posts message with wParam = the new scan's serial to notify.
    void Start(const CString& folder, HWND notify, UINT message);
    // Stops the running scan and waits for its thread.
    void Stop();
    unsigned GetSerial() const { return m_serial; }
    // The sorted names of the scan with this serial once it is done;
    // nothing for an earlier scan, or a second time.
    std::optional<std::vector<CString>> Take(WPARAM serial);

private:
    struct State {
        std::atomic<bool> stop{false};
        std::mutex mutex;
        bool done = false;
        std::vector<CString> names;
    };
    std::shared_ptr<State> m_state;
    std::thread m_thread;
    unsigned m_serial = 0;
};

template <class Renderer>
class CImageWndT : public DuiLib::WindowImplBase {
public:
    CImageWndT() = default;
    ~CImageWndT() override { m_scan.Stop(); }

    // Starts the list of path's folder with path as its only entry, and the
    // scan that fills it; shows nothing. The same path again does nothing.
    void OpenFile(CString path);
    // The renderer's answer: false for null, a picture that does not load,
    // or the path already shown. A listed picture that is shown becomes the
    // current one.
    bool ShowImageFile(LPCTSTR path);
    // Shows the next / previous picture of the list: true when it was
    // shown. A picture that cannot be shown leaves the list, so that the
    // next step goes past it; the index stays on the picture shown.
    bool Next() { return Step(+1); }
    bool Prev() { return Step(-1); }
    // The folder + the name at the index; "" before any OpenFile.
    CString GetCurrentFilePath() const;
    // Follows the window's size: hover zones, then the renderer.
    void Resize(bool fullScreen);
    void SetButtonWindows(HWND preButton, HWND nextButton);
    void HideWindow() { m_renderer.HideWindow(); }
    // A photo has nothing to play: kept for the viewer's play button.
    void PlayPause(bool pause);
    bool IsOpen() const { return true; }
    void UpdateHoverZones();

    Renderer& GetRenderer() { return m_renderer; }
    const std::vector<CString>& GetPictureList() const { return m_pictureList; }
    int GetIndex() const { return m_index; }
    const CString& GetFolder() const { return m_folder; }
    RECT GetPrevZone() const { return m_rcPrevZone; }
    RECT GetNextZone() const { return m_rcNextZone; }
    bool IsFullScreen() const { return m_fullScreen; }

    void Notify(DuiLib::TNotifyUI&) override {}

protected:
    DuiLib::CDuiString GetSkinFolder() override { return DuiLib::CDuiString(); }
    DuiLib::CDuiString GetSkinFile() override { return DuiLib::CDuiString(L"ImageWnd.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"CImageWnd"; }
    void InitWindow() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

private:
    bool Step(int delta);
    void TakeScanResult(WPARAM serial);

    CString m_currentName;
    std::vector<CString> m_pictureList;
    CString m_folder;
    Renderer m_renderer;
    HWND m_hPreButton = nullptr;
    HWND m_hNextButton = nullptr;
    bool m_fullScreen = false;
    RECT m_rcPrevZone{0, 0, 0, 0};
    RECT m_rcNextZone{0, 0, 0, 0};
    int m_hoverZoneSize = 47;
    CString m_currentPath;
    int m_index = -1;
    // Last: stopped and joined before anything it could touch goes.
    CImageFolderScan m_scan;
};

using CImageWnd = CImageWndT<SdlImageRenderer>;

// ------------------------------------------------------------------------

template <class Renderer>
void CImageWndT<Renderer>::InitWindow()
{
    if (!m_renderer.SetMediaWindow(m_hWnd))
        ULVO_TRACE("CImageWnd: the renderer refused the window");
}

template <class Renderer>
void CImageWndT<Renderer>::OpenFile(CString path)
{
    if (path.IsEmpty() || path == m_currentPath)
        return;
    const std::wstring& text = path.str();
    const size_t slash = text.find_last_of(L'/');
    m_folder = CString(slash == std::wstring::npos ? std::wstring() : text.substr(0, slash + 1));
    m_currentName = CString(slash == std::wstring::npos ? text : text.substr(slash + 1));
    m_currentPath = std::move(path);
    m_index = 0;
    m_pictureList.assign(1, m_currentName);
    if (!m_folder.IsEmpty())
        m_scan.Start(m_folder, m_hWnd, WM_IMAGE_SCAN_DONE);
    else
        m_scan.Stop();
}

template <class Renderer>
bool CImageWndT<Renderer>::ShowImageFile(LPCTSTR path)
{
    if (!path || !m_renderer.Open(std::wstring(path)))
        return false;
    // The index and the current path follow a listed picture that is shown.
    const std::wstring_view shown(path);
    const std::wstring& folder = m_folder.str();
    if (!folder.empty() && shown.starts_with(folder)) {
        const CString name(shown.substr(folder.size()));
        const auto at = std::find(m_pictureList.begin(), m_pictureList.end(), name);
        if (at != m_pictureList.end()) {
            m_index = static_cast<int>(at - m_pictureList.begin());
            m_currentName = name;
            m_currentPath = CString(std::wstring(shown));
        }
    }
    return true;
}

template <class Renderer>
bool CImageWndT<Renderer>::Step(int delta)
{
    const int target = m_index + delta;
    if (m_index < 0 || target < 0 || target >= static_cast<int>(m_pictureList.size()))
        return false;
    const CString path = m_folder + m_pictureList[static_cast<size_t>(target)];
    if (ShowImageFile(path.GetString()))
        return true;
    ULVO_TRACEW(L"CImageWnd: %ls cannot be shown", path.GetString());
    m_pictureList.erase(m_pictureList.begin() + target);
    if (target < m_index)
        --m_index;
    return false;
}

template <class Renderer>
CString CImageWndT<Renderer>::GetCurrentFilePath() const
{
    if (m_index < 0 || m_index >= static_cast<int>(m_pictureList.size()))
        return CString();
    return m_folder + m_pictureList[static_cast<size_t>(m_index)];
}

template <class Renderer>
void CImageWndT<Renderer>::TakeScanResult(WPARAM serial)
{
    std::optional<std::vector<CString>> names = m_scan.Take(serial);
    if (!names)
        return;
    // The picture at the index stays where the user is, even if the folder
    // no longer lists it.
    const CString shown = m_index >= 0 && m_index < static_cast<int>(m_pictureList.size())
                              ? m_pictureList[static_cast<size_t>(m_index)]
                              : m_currentName;
    auto at = std::lower_bound(names->begin(), names->end(), shown);
    if (at == names->end() || *at != shown)
        at = names->insert(at, shown);
    m_index = static_cast<int>(at - names->begin());
    m_pictureList = std::move(*names);
}

template <class Renderer>
void CImageWndT<Renderer>::Resize(bool fullScreen)
{
    UpdateHoverZones();
    m_fullScreen = fullScreen;
    if (!m_renderer.SetMediaWindow(m_hWnd))
        ULVO_TRACE("CImageWnd: the renderer refused the window");
    RECT rc{0, 0, 0, 0};
    ::GetClientRect(m_hWnd, &rc);
    m_renderer.Resize(rc.right - rc.left, rc.bottom - rc.top, fullScreen ? 1 : 0);
}

template <class Renderer>
void CImageWndT<Renderer>::SetButtonWindows(HWND preButton, HWND nextButton)
{
    m_hPreButton = preButton;
    m_hNextButton = nextButton;
    UpdateHoverZones();
}

template <class Renderer>
void CImageWndT<Renderer>::PlayPause(bool pause)
{
    if (!m_renderer.IsOpen())
        return;
    if (pause)
        m_renderer.Pause();
    else
        m_renderer.Play();
}

template <class Renderer>
void CImageWndT<Renderer>::UpdateHoverZones()
{
    const partwnd::HoverZones zones = partwnd::EdgeHoverZones(m_hWnd, m_hoverZoneSize);
    m_rcPrevZone = zones.prev;
    m_rcNextZone = zones.next;
}

template <class Renderer>
LRESULT CImageWndT<Renderer>::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = WindowImplBase::HandleMessage(uMsg, wParam, lParam);
    switch (uMsg) {
    case WM_CREATE:
        m_PaintManager.SetHoverTime(100);
        break;
    case WM_SIZE:
        UpdateHoverZones();
        break;
    case WM_DESTROY:
        // The renderer's window lives on this one: both go now.
        m_scan.Stop();
        m_renderer.Close();
        break;
    case WM_MOUSEHOVER:
        partwnd::AskForEdgeButton(m_hWnd, {m_rcPrevZone, m_rcNextZone}, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)},
                                  m_hPreButton, m_hNextButton);
        break;
    case WM_MOUSEMOVE:
        partwnd::LeaveEdgeButtons(m_hWnd, {m_rcPrevZone, m_rcNextZone}, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)},
                                  m_hPreButton, m_hNextButton);
        break;
    case WM_IMAGE_PLAY:
        PlayPause(true);
        break;
    case WM_IMAGE_SET_VIEW_MODE:
        m_renderer.SetMode(static_cast<int>(wParam));
        break;
    case WM_IMAGE_SCAN_DONE:
        TakeScanResult(wParam);
        break;
    default:
        break;
    }
    return result;
}

extern template class CImageWndT<SdlImageRenderer>;
