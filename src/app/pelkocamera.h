#pragma once
// The application object: one instance at a time, the crash log, the skin
// folder, and the main window's modal loop as the program's main loop.

#include "app/pelkocameradlg.h"
#include "app/singleinstance.h"
#include "platform/mfc/afxwin.h"

#include <string>

class CPelkoCameraApp : public CWinApp {
public:
    CPelkoCameraApp();
    ~CPelkoCameraApp() override;

    BOOL InitInstance() override;
    // The process's exit code: 0, or 1 when the window could not start or
    // a running instance did not answer.
    int ExitInstance() override;

    bool IsAnotherInstanceRunning();

    // Instead of running: lay the window out, write it as PNG and end.
    void SetScreenshotPath(std::string path) { m_screenshotPath = std::move(path); }

    static constexpr const char* kInstanceGuid = "4105F5F6-28AF-4011-898C-AC1D59B40B47";
    static constexpr const wchar_t* kWindowTitle = L"PelkoCamera";
    static constexpr DWORD kWindowStyle = 0x96CA0000;

private:
    void Fail(const CString& text);

    CPelkoCameraDlg m_dlg;
    ulvo::app::SingleInstance m_instance;
    int m_nExitCode = 0;
    std::string m_screenshotPath;
};
