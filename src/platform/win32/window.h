#pragma once
// Window handles, window messages, timers and message boxes.
//
// A window handle is a number from one process-wide registry; a number is
// never handed out twice, so a handle kept after its window is gone stays
// invalid (IsWindow is false) instead of naming a newer window. The window
// toolkit registers each of its windows as a WindowTarget.
//
// PostMessage may be called from any thread: the message is queued and
// handled later on the window's UI thread. SendMessage handles the message
// before it returns: directly on the window's own thread, otherwise by
// queueing it and waiting for the window's thread (0 when the window goes
// away first). The other window functions act at once and belong on the
// window's UI thread; from another thread they fail, except IsWindow and
// GetParent, which answer on any thread.

#include "platform/win32/message.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

namespace ulvo::win32 {

// Reply of a message sent from another thread.
class SentMessage {
public:
    // The first completion wins; later ones are ignored.
    void Complete(LRESULT result);
    LRESULT Wait();

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    LRESULT result_ = 0;
};

// What a toolkit window offers the registry. Operations other than
// QueueMessage are called on the window's own thread only.
class WindowTarget {
public:
    virtual ~WindowTarget() = default;

    // Any thread, called under the registry lock: queue the message for the
    // window's thread and return at once. A queued message with a reply
    // must complete it when handled, and with 0 when it is dropped.
    virtual bool QueueMessage(UINT message, WPARAM wParam, LPARAM lParam, std::shared_ptr<SentMessage> reply) = 0;
    // Handles the message now.
    virtual LRESULT DeliverMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

    // Repeating timer delivering WM_TIMER with wParam = id; starting an id
    // again restarts it.
    virtual bool StartTimer(UINT_PTR id, UINT elapseMs);
    virtual bool StopTimer(UINT_PTR id);

    // ShowWindow's contract: true when the window was visible before.
    virtual bool Show(int command);
    virtual bool IsVisible() const;
    virtual bool IsEnabled() const;
    virtual void Enable(bool enable);
    virtual bool GetWindowRect(RECT& rect) const;
    virtual bool GetClientRect(RECT& rect) const;
    virtual bool SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
    // Any thread, called under the registry lock.
    virtual HWND GetParent() const;
    virtual bool Destroy();
    virtual bool SetForeground();
    virtual bool IsForeground() const;
    virtual bool SetFocus();
    virtual bool HasFocus() const;
    virtual std::wstring GetText() const;
    virtual bool SetText(const std::wstring& text);
    // GWL_STYLE or GWL_EXSTYLE; SetStyle returns the previous value.
    virtual LONG GetStyle(int index) const;
    virtual LONG SetStyle(int index, LONG value);
};

// Registers a window owned by the calling thread; never returns null.
[[nodiscard]] HWND RegisterWindow(WindowTarget* target);
// After this returns no thread is inside the target's QueueMessage and the
// handle is invalid for good.
void UnregisterWindow(HWND hwnd);
// True when the calling thread owns the window.
bool IsWindowThread(HWND hwnd);

// Message boxes are shown by a presenter that the window toolkit installs.
// Without one, the box is traced and answered with QuietMessageBoxAnswer.
struct MessageBoxRequest {
    HWND owner = nullptr;
    std::wstring text;
    std::wstring caption;
    UINT type = 0;
};
using MessageBoxPresenter = std::function<int(const MessageBoxRequest&)>;
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);
// The answer that changes nothing: IDOK for an OK box, IDNO for Yes/No,
// IDCANCEL where a Cancel button exists, IDABORT for Abort/Retry/Ignore.
int QuietMessageBoxAnswer(UINT type);

} // namespace ulvo::win32

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
inline BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) { return PostMessageW(hwnd, message, wParam, lParam); }
inline LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) { return SendMessageW(hwnd, message, wParam, lParam); }
BOOL IsWindow(HWND hwnd);

// Timers deliver WM_TIMER to the window; a timer procedure is not
// supported (SetTimer fails when one is given).
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsWindowEnabled(HWND hwnd);
// Returns TRUE when the window was disabled before.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL GetWindowRect(HWND hwnd, LPRECT rect);
BOOL GetClientRect(HWND hwnd, LPRECT rect);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint);
HWND GetParent(HWND hwnd);
BOOL DestroyWindow(HWND hwnd);
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
// Returns the window that had the focus before.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
int GetWindowTextW(HWND hwnd, wchar_t* buffer, int size);
// GWL_STYLE and GWL_EXSTYLE only.
LONG GetWindowLongW(HWND hwnd, int index);
LONG SetWindowLongW(HWND hwnd, int index, LONG value);
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);

// A box asked for on the presenter's thread is modal there; asked for on
// any other thread it is shown later and the call returns the quiet answer
// at once (the presenter decides; see the toolkit).
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
int MessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD languageId);
inline int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) { return MessageBoxW(owner, text, caption, type); }

// Rectangle helpers. Rectangles are half-open: right and bottom are outside.
BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);
BOOL SetRectEmpty(LPRECT rect);
BOOL IsRectEmpty(const RECT* rect);
BOOL PtInRect(const RECT* rect, POINT point);
BOOL IntersectRect(LPRECT out, const RECT* a, const RECT* b);
BOOL UnionRect(LPRECT out, const RECT* a, const RECT* b);
BOOL OffsetRect(LPRECT rect, int dx, int dy);
BOOL InflateRect(LPRECT rect, int dx, int dy);
BOOL EqualRect(const RECT* a, const RECT* b);
