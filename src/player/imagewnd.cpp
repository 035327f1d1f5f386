/*
 * Lists a picture folder on a worker thread. Start joins the previous scan, then gives the new one
 * a fresh State and the next serial; the thread stores the sorted names under the mutex and posts
 * the serial, and Take hands them over once, only for the latest serial.
 */
#include "player/imagewnd.h"

#include "app/localmediascanner.h"
#include "platform/win32/sync.h"

#include <system_error>

CImageFolderScan::~CImageFolderScan() { Stop(); }

void CImageFolderScan::Stop()
{
    // The flag is set before join, so the scanner given it can end early.
    if (m_state)
        m_state->stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void CImageFolderScan::Start(const CString& folder, HWND notify, UINT message)
{
    Stop();
    m_state = std::make_shared<State>();
    // A replaced scan's message, e.g. serial 3 arriving after serial 4 started, finds no result in
    // Take.
    const unsigned serial = ++m_serial;
    auto scan = [state = m_state, folder, notify, message, serial] {
        ulvo::SetCurrentThreadName("ulvo-photo-scan");
        CLocalMediaScanner scanner;
        scanner.SetStopFlag(&state->stop);
        std::vector<CString> names;
        // No name is left out by the scanner, which would compare ignoring
        // case: the window places the opened picture itself.
        scanner.ListMediaFiles(folder, CString(), &names, FALSE);
        if (state->stop)
            return;
        std::sort(names.begin(), names.end());
        {
            std::lock_guard lock(state->mutex);
            state->names = std::move(names);
            state->done = true;
        }
        ::PostMessage(notify, message, static_cast<WPARAM>(serial), 0);
    };
    try {
        m_thread = std::thread(std::move(scan));
    } catch (const std::system_error& e) {
        // The list keeps the opened picture alone.
        ULVO_TRACE("CImageFolderScan: no thread for the scan: %s", e.what());
    }
}

std::optional<std::vector<CString>> CImageFolderScan::Take(WPARAM serial)
{
    if (!m_state || serial != static_cast<WPARAM>(m_serial))
        return std::nullopt;
    std::lock_guard lock(m_state->mutex);
    if (!m_state->done)
        return std::nullopt;
    // Cleared so that a second Take gets nothing.
    m_state->done = false;
    return std::move(m_state->names);
}

template class CImageWndT<SdlImageRenderer>;
