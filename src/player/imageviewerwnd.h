#pragma once
// CImageViewerWnd: the photo viewer. It holds five part windows: the photo
// window in the middle, the title bar above and the play panel below it,
// each a child window placed over a hosted-window control of the skin, and
// the previous / next buttons, popups shown over the picture's left and
// right edge when the mouse rests there. It lays itself out for full screen
// and back when its panel asks. A skin without the panel row
// ("Imageplaypanel") is refused: Create fails.

#include "platform/ui/uilib.h"
#include "player/imagetitlewnd.h"
#include "player/imageplaypanelwnd.h"
#include "player/imageprenextbuttonwnd.h"
#include "player/imagewnd.h"

class CImageViewerWnd : public DuiLib::WindowImplBase {
public:
    CImageViewerWnd() = default;
    ~CImageViewerWnd() override;

    // The photo window's list for path's folder; shows nothing.
    void OpenImage(CString path);
    // Shows path; the title names it and the panel shows its play button.
    // False for null or a picture that cannot be shown.
    bool ShowImage(LPCTSTR path);
    void PlayPause(bool pause);
    bool IsOpen() const { return m_image.IsOpen(); }
    // The parts over the whole client area (full) or at their first places;
    // the renderer follows a moment later.
    void LayoutFullScreen(bool full);

    CImageWnd& GetImageWnd() { return m_image; }
    CImagePlayPanelWnd& GetPlayPanel() { return m_playPanel; }
    CImageTitleWnd& GetTitle() { return m_title; }
    CImagePreButtonWnd& GetPreButton() { return m_preButton; }
    CImageNextButtonWnd& GetNextButton() { return m_nextButton; }
    // Client rectangles of the parts in the normal layout.
    RECT GetImageRect() const { return m_rcImage; }
    RECT GetPlayPanelRect() const { return m_rcPlayPanel; }
    RECT GetTitleRect() const { return m_rcTitle; }
    bool IsFullScreen() const { return m_fullScreen != 0; }

protected:
    DuiLib::CDuiString GetSkinFolder() override { return DuiLib::CDuiString(); }
    DuiLib::CDuiString GetSkinFile() override { return DuiLib::CDuiString(L"ImageViewer.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"CImageViewerWnd"; }
    void InitWindow() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    DuiLib::CControlUI* CreateControl(LPCTSTR pstrClass) override;

private:
    void CreatePart(DuiLib::CWindowWnd& part, const wchar_t* windowName, const wchar_t* hostName, const RECT& rc);
    void DestroyEdgeButtons();
    void ShowStepResult(bool shown);
    void SetScreenMode(bool full);

    // Destroyed in reverse: next, previous, title, panel, photo.
    CImageWnd m_image;
    CImagePlayPanelWnd m_playPanel;
    CImageTitleWnd m_title;
    CImagePreButtonWnd m_preButton;
    CImageNextButtonWnd m_nextButton;
    RECT m_rcImage{0, 0, 0, 0};
    RECT m_rcPlayPanel{0, 0, 0, 0};
    RECT m_rcTitle{0, 0, 0, 0};
    // The window's screen rectangle before full screen.
    RECT m_rcNormalWindow{0, 0, 0, 0};
    int m_layoutPending = 0;
    int m_fullScreen = 0;
    UINT_PTR m_timerId = 1000;
    bool m_refused = false;
};
