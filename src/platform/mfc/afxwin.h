#pragma once
// The MFC application object and message boxes.
//
// The program's application object derives from CWinApp and is a static
// object; main() hands control to AfxWinMain, which runs its InitInstance
// and then its ExitInstance, whose result is the process's exit code. The
// program runs its main window's modal loop inside InitInstance and
// returns FALSE, so no message loop of the application object is needed.

#include "platform/mfc/cstring.h"
#include "platform/win32/window.h"

class CWinApp {
public:
    // Without a name the executable's file name (without extension) is the
    // application's name, the caption of its message boxes.
    explicit CWinApp(LPCTSTR appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    // Returns the process's exit code; 0 by default.
    virtual int ExitInstance();

    LPCTSTR m_pszAppName;

private:
    std::wstring appName_;
};

// The application object, or null before it is constructed.
CWinApp* AfxGetApp();
LPCTSTR AfxGetAppName();
// A message box with the application's name as caption and no owner.
int AfxMessageBox(LPCTSTR text, UINT type = MB_OK, UINT helpId = 0);
// Runs the application object's InitInstance and ExitInstance; returns the
// exit code (1 when there is no application object).
[[nodiscard]] int AfxWinMain();
