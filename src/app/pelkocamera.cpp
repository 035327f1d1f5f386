#include "app/pelkocamera.h"

#include "app/crashlog.h"
#include "app/leftovers.h"
#include "app/terminationsignals.h"
#include "ffmpeg/ffmpeglog.h"
#include "platform/win32/trace.h"
#include "platform/win32/utf.h"

#include <cstdio>

using namespace DuiLib;

CPelkoCameraApp::CPelkoCameraApp()
    : CWinApp(L"PelkoCamera")
    , m_instance(kInstanceGuid, "PelkoCamera")
{
}

CPelkoCameraApp::~CPelkoCameraApp() { m_instance.Release(); }

bool CPelkoCameraApp::IsAnotherInstanceRunning() { return m_instance.IsAnotherInstanceRunning(); }

void CPelkoCameraApp::Fail(const CString& text)
{
    m_nExitCode = 1;
    std::fprintf(stderr, "PelkoCamera: %s\n", ulvo::WideToUtf8Strict(text.str()).value_or("?").c_str());
    AfxMessageBox(text, MB_OK | MB_ICONERROR);
}

BOOL CPelkoCameraApp::InitInstance()
{
    // The thumbnails' and the exports' decoders trace like the rest, and
    // no file makes them allocate on its word.
    routeFFmpegLogToTrace();
    limitFFmpegAllocations();
    const bool screenshot = !m_screenshotPath.empty();
    if (!screenshot && IsAnotherInstanceRunning()) {
        // The first instance may still be starting: it answers once its
        // window runs.
        if (!m_instance.AskFirstToRaise(5000)) {
            m_nExitCode = 1;
            std::fprintf(stderr, "PelkoCamera is already running but did not answer; try again.\n");
        }
        return FALSE;
    }
    if (!screenshot) {
        // Before any scan or export of this run starts. With the lock no
        // other instance that took it runs; one without it may, and the
        // staged files it writes are held, so the clean-up leaves them.
        if (m_instance.HoldsLock()) {
            m_dlg.DeriveFolders();
            ulvo::app::RemoveLeftoversOfKilledRuns(m_dlg.GetDefaultExportFolder(), m_dlg.GetThumbnailFolder());
        } else {
            ULVO_TRACE("Leftovers: not looked for: without the single-instance lock, another instance may be running");
        }
    }

    InstallCrashExceptionFilter();
    CWinApp::InitInstance();

    CPaintManagerUI::SetInstance(nullptr);
    CPaintManagerUI::SetResourcePath(CPaintManagerUI::GetInstancePath() + L"gui/PelkoCameraRes_en/");

    if (!m_dlg.Create(nullptr, kWindowTitle, kWindowStyle, 0)) {
        Fail(L"The main window could not be created: its skin \"File.xml\" was not found or not readable in " +
             CString(CPaintManagerUI::GetResourcePath()) + L".");
        return FALSE;
    }
    if (!m_dlg.GetInitError().IsEmpty()) {
        Fail(m_dlg.GetInitError());
        ::DestroyWindow(m_dlg.GetHWND());
        return FALSE;
    }
    m_dlg.CenterWindow();

    if (screenshot) {
        if (!ulvo::ui::RenderWindowToPng(m_dlg.GetHWND(), m_screenshotPath))
            Fail(L"The window could not be written to " + CString(ulvo::Utf8ToWideStrict(m_screenshotPath).value_or(L"?")) + L".");
        ::DestroyWindow(m_dlg.GetHWND());
        return FALSE;
    }

    const HWND hwnd = m_dlg.GetHWND();
    // A termination signal closes the window as its close button's "Yes"
    // does: exports cancelled, their partial files removed, threads joined.
    ulvo::app::TerminationSignals signals;
    if (!signals.Install([hwnd](int signal) {
            ULVO_TRACE("PelkoCamera: signal %d, ending", signal);
            ulvo::app::DismissOpenDialogs();
            if (::IsWindow(hwnd))
                ::PostMessage(hwnd, WM_END_REQUESTED, 0, 0);
        }))
        ULVO_TRACE("PelkoCamera: termination signals end the program at once");
    m_instance.Listen([hwnd] {
        if (::IsWindow(hwnd) && ::GetForegroundWindow() != hwnd)
            ::SetForegroundWindow(hwnd);
    });
    const UINT code = m_dlg.ShowModal();
    ULVO_TRACE("PelkoCamera: main window closed with code %u", code);
    // Every thread ends here, while the libraries they use are whole.
    m_dlg.EndBackgroundWork();
    // A later start may take over at once.
    m_instance.Release();
    return FALSE;
}

int CPelkoCameraApp::ExitInstance() { return m_nExitCode; }
