/*
 * Keeps one application object per process in an atomic pointer. AfxWinMain calls its InitInstance
 * and then ExitInstance, and message boxes use its name as caption.
 */
#include "platform/mfc/afxwin.h"

#include "platform/win32/trace.h"
#include "platform/win32/utf.h"

#include <atomic>
#include <filesystem>
#include <system_error>

namespace {

std::atomic<CWinApp*> g_app{nullptr};

std::wstring executableStem()
{
    std::error_code ec;
    // When the link cannot be read or its stem is not UTF-8, the name is "Application".
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return L"Application";
    return ulvo::Utf8ToWideStrict(exe.stem().string()).value_or(L"Application");
}

} // namespace

CWinApp::CWinApp(LPCTSTR appName)
    : m_pszAppName(nullptr), appName_(appName ? appName : executableStem())
{
    // Points into appName_, so it stays valid for the object's lifetime.
    m_pszAppName = appName_.c_str();
    CWinApp* expected = nullptr;
    // Only the first object registers, and a later one stays unregistered.
    if (!g_app.compare_exchange_strong(expected, this))
        ULVO_TRACE("CWinApp: a second application object is ignored");
}

CWinApp::~CWinApp()
{
    CWinApp* expected = this;
    // Clears the pointer only when this object is the one registered.
    g_app.compare_exchange_strong(expected, nullptr);
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

CWinApp* AfxGetApp() { return g_app.load(); }

LPCTSTR AfxGetAppName()
{
    CWinApp* app = AfxGetApp();
    return app ? app->m_pszAppName : L"";
}

int AfxMessageBox(LPCTSTR text, UINT type, UINT)
{
    return MessageBoxW(nullptr, text, AfxGetAppName(), type);
}

int AfxWinMain()
{
    CWinApp* app = AfxGetApp();
    if (!app) {
        ULVO_TRACE("AfxWinMain: no application object");
        return 1;
    }
    // The InitInstance result is ignored, and the exit code comes from ExitInstance.
    app->InitInstance();
    return app->ExitInstance();
}
