/*
 * Maps window handles to WindowTarget objects and records the thread that registered each one. The
 * Win32 window calls are built on that map: each looks up the target and forwards to its virtual
 * methods. Handles are counter values, so a stale handle finds nothing. Most calls accept only
 * windows of the calling thread; PostMessageW, SendMessageW, IsWindow and GetParent accept a
 * handle from any thread. Message boxes go through a replaceable presenter, and the rectangle
 * helpers are plain arithmetic on RECT.
 */
#include "platform/win32/window.h"

#include "platform/win32/trace.h"
#include "platform/win32/utf.h"

#include <algorithm>
#include <cwchar>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ulvo::win32 {
namespace {

// thread is the thread that called RegisterWindow; calls limited to the owner compare it with the
// caller.
struct Entry {
    WindowTarget* target;
    std::thread::id thread;
};

// Leaked on purpose: windows may be posted to while static objects of the
// process are being destroyed.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, Entry> windows;
    // Advanced by 4 on each registration and never lowered, so the value of an unregistered handle
    // is not given to a later window.
    std::uintptr_t next = 0x10000;

    // Empty by default and guarded by its own presenterMutex, separate from the mutex of the
    // window map.
    MessageBoxPresenter presenter;
    std::mutex presenterMutex;
};

Registry& registry()
{
    static auto* r = new Registry;
    return *r;
}

std::uintptr_t key(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }

// The target of a window of the calling thread, or null (traced) when the
// handle is invalid or belongs to another thread.
WindowTarget* localTarget(HWND hwnd, const char* what)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(key(hwnd));
    if (it == r.windows.end())
        return nullptr;
    // An unknown handle returns null silently; only a handle that belongs to another thread is
    // traced.
    if (it->second.thread != std::this_thread::get_id()) {
        ULVO_TRACE("%s: window %p belongs to another thread", what, static_cast<void*>(hwnd));
        return nullptr;
    }
    return it->second.target;
}

// Windows of the calling thread, for the questions asked of all of them.
std::vector<std::pair<HWND, WindowTarget*>> localWindows()
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::pair<HWND, WindowTarget*>> out;
    for (const auto& [k, e] : r.windows)
        if (e.thread == std::this_thread::get_id())
            out.emplace_back(reinterpret_cast<HWND>(k), e.target);
    // Handles grow with registration, so after sorting, GetForegroundWindow and GetFocus report
    // the earliest registered window when several of them answer yes.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

void SentMessage::Complete(LRESULT result)
{
    {
        std::lock_guard lock(mutex_);
        // Only the first Complete counts, and later results are dropped. notify_all runs after the
        // lock is released, so a woken waiter can take mutex_ at once.
        if (done_)
            return;
        done_ = true;
        result_ = result;
    }
    done_cv_.notify_all();
}

LRESULT SentMessage::Wait()
{
    std::unique_lock lock(mutex_);
    // The predicate also covers a Complete that happened before Wait began.
    done_cv_.wait(lock, [this] { return done_; });
    return result_;
}

// Defaults for targets that lack an operation: actions and queries report failure or nothing,
// except that IsEnabled reports true and Enable does nothing.
bool WindowTarget::StartTimer(UINT_PTR, UINT) { return false; }
bool WindowTarget::StopTimer(UINT_PTR) { return false; }
bool WindowTarget::Show(int) { return false; }
bool WindowTarget::IsVisible() const { return false; }
bool WindowTarget::IsEnabled() const { return true; }
void WindowTarget::Enable(bool) {}
bool WindowTarget::GetWindowRect(RECT&) const { return false; }
bool WindowTarget::GetClientRect(RECT&) const { return false; }
bool WindowTarget::SetWindowPos(HWND, int, int, int, int, UINT) { return false; }
HWND WindowTarget::GetParent() const { return nullptr; }
bool WindowTarget::Destroy() { return false; }
bool WindowTarget::SetForeground() { return false; }
bool WindowTarget::IsForeground() const { return false; }
bool WindowTarget::SetFocus() { return false; }
bool WindowTarget::HasFocus() const { return false; }
std::wstring WindowTarget::GetText() const { return {}; }
bool WindowTarget::SetText(const std::wstring&) { return false; }
LONG WindowTarget::GetStyle(int) const { return 0; }
LONG WindowTarget::SetStyle(int, LONG) { return 0; }

HWND RegisterWindow(WindowTarget* target)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const std::uintptr_t value = r.next;
    // For example, the first window gets 0x10000 and the second gets 0x10004.
    r.next += 4;
    r.windows.emplace(value, Entry{target, std::this_thread::get_id()});
    return reinterpret_cast<HWND>(value);
}

void UnregisterWindow(HWND hwnd)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.windows.erase(key(hwnd));
}

bool IsWindowThread(HWND hwnd)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(key(hwnd));
    return it != r.windows.end() && it->second.thread == std::this_thread::get_id();
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter)
{
    auto& r = registry();
    std::lock_guard lock(r.presenterMutex);
    // The swap leaves the old presenter in the parameter, which is returned; installing an empty
    // presenter brings back the traced quiet answer.
    std::swap(r.presenter, presenter);
    return presenter;
}

int QuietMessageBoxAnswer(UINT type)
{
    // MB_OK gives IDOK, MB_YESNO gives IDNO, MB_ABORTRETRYIGNORE gives IDABORT, and every other
    // button set gives IDCANCEL.
    switch (type & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDCANCEL;
    }
}

} // namespace ulvo::win32

using namespace ulvo::win32;

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(key(hwnd));
    if (it == r.windows.end())
        return FALSE;
    // The target is called under the registry lock, so UnregisterWindow cannot run in between. A
    // null reply marks a posted message that no one waits for.
    return it->second.target->QueueMessage(message, wParam, lParam, nullptr) ? TRUE : FALSE;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& r = registry();
    WindowTarget* direct = nullptr;
    auto reply = std::make_shared<SentMessage>();
    {
        std::lock_guard lock(r.mutex);
        auto it = r.windows.find(key(hwnd));
        if (it == r.windows.end())
            return 0;
        // On the owning thread, the message is delivered after the lock is released, because the
        // handler may call functions that take the non-recursive registry mutex. A window of
        // another thread gets the message queued with the shared reply, and the sender blocks in
        // Wait. An unknown handle or a refused queue returns 0.
        if (it->second.thread == std::this_thread::get_id())
            direct = it->second.target;
        else if (!it->second.target->QueueMessage(message, wParam, lParam, reply))
            return 0;
    }
    if (direct)
        return direct->DeliverMessage(message, wParam, lParam);
    return reply->Wait();
}

BOOL IsWindow(HWND hwnd)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.windows.count(key(hwnd)) ? TRUE : FALSE;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc)
{
    // Only window timers are provided, and a zero interval is raised to 1 ms. The return value is
    // the id, or 1 when the id is 0, because 0 means failure.
    if (proc) {
        ULVO_TRACE("SetTimer: timer procedures are not supported");
        return 0;
    }
    WindowTarget* t = localTarget(hwnd, "SetTimer");
    if (!t || !t->StartTimer(id, std::max<UINT>(elapseMs, 1)))
        return 0;
    return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    WindowTarget* t = localTarget(hwnd, "KillTimer");
    return t && t->StopTimer(id) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int command)
{
    WindowTarget* t = localTarget(hwnd, "ShowWindow");
    return t && t->Show(command) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd)
{
    WindowTarget* t = localTarget(hwnd, "IsWindowVisible");
    return t && t->IsVisible() ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd)
{
    WindowTarget* t = localTarget(hwnd, "IsWindowEnabled");
    return t && t->IsEnabled() ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    WindowTarget* t = localTarget(hwnd, "EnableWindow");
    if (!t)
        return FALSE;
    // As in Win32, the return value says whether the window was disabled before the call, not
    // whether the change worked.
    const bool wasDisabled = !t->IsEnabled();
    t->Enable(enable != FALSE);
    return wasDisabled ? TRUE : FALSE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect)
{
    WindowTarget* t = localTarget(hwnd, "GetWindowRect");
    return rect && t && t->GetWindowRect(*rect) ? TRUE : FALSE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect)
{
    WindowTarget* t = localTarget(hwnd, "GetClientRect");
    return rect && t && t->GetClientRect(*rect) ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    WindowTarget* t = localTarget(hwnd, "SetWindowPos");
    return t && t->SetWindowPos(insertAfter, x, y, cx, cy, flags) ? TRUE : FALSE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL)
{
    // The repaint flag is ignored; SWP_NOZORDER and SWP_NOACTIVATE leave stacking order and
    // activation unchanged.
    return SetWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND GetParent(HWND hwnd)
{
    // Any thread: player callbacks ask it on a decoder thread. Under the
    // registry lock the window cannot go away meanwhile.
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(key(hwnd));
    return it == r.windows.end() ? nullptr : it->second.target->GetParent();
}

BOOL DestroyWindow(HWND hwnd)
{
    WindowTarget* t = localTarget(hwnd, "DestroyWindow");
    return t && t->Destroy() ? TRUE : FALSE;
}

BOOL SetForegroundWindow(HWND hwnd)
{
    WindowTarget* t = localTarget(hwnd, "SetForegroundWindow");
    return t && t->SetForeground() ? TRUE : FALSE;
}

HWND GetForegroundWindow()
{
    for (auto [hwnd, t] : localWindows())
        if (t->IsForeground())
            return hwnd;
    return nullptr;
}

HWND SetFocus(HWND hwnd)
{
    // The previous focus is read first and is returned even when hwnd is not a window of this
    // thread.
    HWND previous = GetFocus();
    if (WindowTarget* t = localTarget(hwnd, "SetFocus"))
        t->SetFocus();
    return previous;
}

HWND GetFocus()
{
    for (auto [hwnd, t] : localWindows())
        if (t->HasFocus())
            return hwnd;
    return nullptr;
}

int GetWindowTextW(HWND hwnd, wchar_t* buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    // Cleared first so that every later failure leaves an empty string. Text is cut to size - 1
    // characters: with size 4, "Hello" copies "Hel" and returns 3.
    buffer[0] = L'\0';
    WindowTarget* t = localTarget(hwnd, "GetWindowText");
    if (!t)
        return 0;
    const std::wstring text = t->GetText();
    const int n = std::min<int>(static_cast<int>(text.size()), size - 1);
    std::wmemcpy(buffer, text.data(), static_cast<size_t>(n));
    buffer[n] = L'\0';
    return n;
}

LONG GetWindowLongW(HWND hwnd, int index)
{
    WindowTarget* t = localTarget(hwnd, "GetWindowLong");
    return t ? t->GetStyle(index) : 0;
}

LONG SetWindowLongW(HWND hwnd, int index, LONG value)
{
    WindowTarget* t = localTarget(hwnd, "SetWindowLong");
    return t ? t->SetStyle(index, value) : 0;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text)
{
    WindowTarget* t = localTarget(hwnd, "SetWindowText");
    return t && t->SetText(text ? text : L"") ? TRUE : FALSE;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    MessageBoxRequest request{owner, text ? text : L"", caption ? caption : L"", type};
    MessageBoxPresenter presenter;
    {
        auto& r = registry();
        std::lock_guard lock(r.presenterMutex);
        // The presenter is copied under the lock and called after it, so a presenter may block on
        // a dialog or replace itself without presenterMutex held.
        presenter = r.presenter;
    }
    if (presenter)
        return presenter(request);
    ULVO_TRACE("message box without a window toolkit: [%s] %s",
               ulvo::WideToUtf8Strict(request.caption).value_or("?").c_str(),
               ulvo::WideToUtf8Strict(request.text).value_or("?").c_str());
    return QuietMessageBoxAnswer(type);
}

int MessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD)
{
    return MessageBoxW(owner, text, caption, type);
}

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom)
{
    if (!rect)
        return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

BOOL SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }

BOOL IsRectEmpty(const RECT* rect)
{
    // A null rectangle counts as empty, as does one whose right or bottom edge does not lie past
    // its left or top.
    return !rect || rect->right <= rect->left || rect->bottom <= rect->top ? TRUE : FALSE;
}

BOOL PtInRect(const RECT* rect, POINT p)
{
    // Right and bottom edges are exclusive: for {0, 0, 10, 10}, the point (9, 9) is inside and
    // (10, 5) is not.
    return rect && p.x >= rect->left && p.x < rect->right && p.y >= rect->top && p.y < rect->bottom ? TRUE : FALSE;
}

BOOL IntersectRect(LPRECT out, const RECT* a, const RECT* b)
{
    if (!out || !a || !b)
        return FALSE;
    // For example, {0,0,10,10} and {5,5,20,20} give {5,5,10,10}. {0,0,5,5} and {6,0,9,5} give left
    // 6 and right 5, which is empty, so out is zeroed and FALSE is returned.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        *out = RECT{0, 0, 0, 0};
        return FALSE;
    }
    *out = r;
    return TRUE;
}

BOOL UnionRect(LPRECT out, const RECT* a, const RECT* b)
{
    if (!out || !a || !b)
        return FALSE;
    // An empty operand does not stretch the union; when both operands are empty, out gets b and
    // the result is FALSE.
    if (IsRectEmpty(a)) {
        *out = *b;
    } else if (IsRectEmpty(b)) {
        *out = *a;
    } else {
        *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right), std::max(a->bottom, b->bottom)};
    }
    return IsRectEmpty(out) ? FALSE : TRUE;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy)
{
    if (!rect)
        return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL InflateRect(LPRECT rect, int dx, int dy)
{
    if (!rect)
        return FALSE;
    // Each side moves outward by dx or dy, so negative values shrink the rectangle: {0,0,10,10}
    // with dx -2 becomes {2,0,8,10}.
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL EqualRect(const RECT* a, const RECT* b)
{
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom ? TRUE : FALSE;
}
