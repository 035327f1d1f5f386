/*
 * Hosts each Win32-style window in a QWidget. Create registers a handle, maps it to the widget,
 * and feeds WM_CREATE, WM_SIZE and a layout message to the window object before showing it. Qt
 * events become window messages passed through deliver to the window's HandleMessage, and messages
 * queued from other threads arrive as custom events. Three fields guard destruction: m_busy defers
 * the delete while deliveries are on the stack, m_inputDepth defers destroyWindow until the
 * current input event ends, and m_destroying makes destruction happen once. Modal loops share a
 * ModalState with the widget, so destroying the window ends them with the code WM_CLOSE stored.
 */
#include "platform/ui/hostwidget.h"
#include "platform/ui/windowcalls.h"

#include "platform/ui/detail.h"
#include "platform/ui/qthost.h"
#include "platform/win32/trace.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolTip>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <unordered_map>

namespace ulvo::ui {

using detail::ToQString;

namespace {

// The event type that carries a window message to the target widget's event().
constexpr QEvent::Type kPostedMessage = static_cast<QEvent::Type>(QEvent::User + 0x1D1);

// Qt hands a posted event to the UI thread under its own lock, which
// ThreadSanitizer cannot see; this counter makes that hand-over visible
// to it, so that messages posted from worker threads are checked without
// suppressions.
std::atomic<std::uint64_t> g_postedMessages{0};

// A posted or sent window message. A sent message whose event is dropped
// (its window went away) still releases its sender, with 0.
class PostedMessageEvent final : public QEvent {
public:
    // A reply is present only for a sent message whose sender waits for the result.
    PostedMessageEvent(UINT m, WPARAM w, LPARAM l, std::shared_ptr<win32::SentMessage> r)
        : QEvent(kPostedMessage), message(m), wParam(w), lParam(l), reply(std::move(r))
    {
    }
    ~PostedMessageEvent() override
    {
        if (reply)
            reply->Complete(0);
    }
    const UINT message;
    const WPARAM wParam;
    const LPARAM lParam;
    std::shared_ptr<win32::SentMessage> reply;
};

// Maps handles to widgets; readers go through HostOf, which refuses other threads.
std::unordered_map<HWND, HostWidget*>& hosts()
{
    static std::unordered_map<HWND, HostWidget*> map;
    return map;
}

// Builds the MK_ flags of a mouse message's wParam; Alt and other buttons have no flag here.
WPARAM keyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    WPARAM k = 0;
    if (buttons & Qt::LeftButton)
        k |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        k |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        k |= MK_MBUTTON;
    if (mods & Qt::ShiftModifier)
        k |= MK_SHIFT;
    if (mods & Qt::ControlModifier)
        k |= MK_CONTROL;
    return k;
}

// Returns 0 for keys without a virtual-key code, and callers then send no key message. Letters and
// digits keep their codes (Qt::Key_A gives 'A'), and F1 to F12 are consecutive (Key_F5 gives VK_F1
// + 4).
WPARAM virtualKey(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    default: break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return VK_F1 + static_cast<WPARAM>(key - Qt::Key_F1);
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return static_cast<WPARAM>(key);
    return 0;
}

// x goes in the low word and y in the high word, each cut to 16 bits.
LPARAM pointParam(const QPoint& p) { return MAKELPARAM(p.x(), p.y()); }

// Raising means nothing without a window system (and Qt warns about it).
bool canRaise()
{
    // Read once, since the platform stays the same while the application runs.
    static const bool can = QGuiApplication::platformName() != QLatin1String("offscreen") &&
                            QGuiApplication::platformName() != QLatin1String("minimal");
    return can;
}

} // namespace

// Marks a mouse or key event in progress: controls of the window are on the
// stack, so a destruction asked for now waits until the event is done.
class InputScope {
public:
    // Every input handler holds one; the last to end may run a destruction that was put off during
    // the event.
    explicit InputScope(HostWidget* host) : host_(host) { ++host_->m_inputDepth; }
    ~InputScope() { host_->endInput(); }
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;

private:
    HostWidget* host_;
};

namespace detail {

// Returns null for a null handle, for an unknown handle, or for any call from another thread, so
// code off the UI thread sees no windows.
HostWidget* HostOf(HWND hwnd)
{
    if (!hwnd || !IsUiThread())
        return nullptr;
    auto it = hosts().find(hwnd);
    return it == hosts().end() ? nullptr : it->second;
}

} // namespace detail

// Mouse tracking makes WM_MOUSEMOVE arrive without a pressed button; the white filled background
// shows until the window paints.
HostWidget::HostWidget(DuiLib::CWindowWnd* wnd, QWidget* parent, HWND parentHwnd, DWORD style, DWORD exStyle)
    : QWidget(parent), m_wnd(wnd), m_parent(parentHwnd), m_style(style), m_exStyle(exStyle)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    applyStyle();
}

HostWidget::~HostWidget()
{
    // Deleted by Qt (its parent went) before the window was destroyed.
    if (m_hwnd && hosts().count(m_hwnd)) {
        win32::UnregisterWindow(m_hwnd);
        hosts().erase(m_hwnd);
    }
    detachWnd();
}

void HostWidget::applyStyle()
{
    // A child with a Qt parent becomes a plain widget inside it; everything else becomes a
    // top-level window.
    if ((m_style & WS_CHILD) && parentWidget()) {
        setWindowFlags(Qt::Widget);
        return;
    }
    Qt::WindowFlags flags = (m_exStyle & WS_EX_TOOLWINDOW) ? Qt::Tool : Qt::Window;
    // A frame needs both bits of WS_CAPTION, so a window with only WS_BORDER is frameless.
    if ((m_style & WS_CAPTION) != WS_CAPTION)
        flags |= Qt::FramelessWindowHint;
    if (m_exStyle & WS_EX_TOPMOST)
        flags |= Qt::WindowStaysOnTopHint;
    // setWindowFlags hides a visible widget, so the call is skipped when nothing changes, and
    // otherwise the widget is shown again afterwards.
    if (windowFlags() == flags)
        return;
    const bool wasVisible = isVisible();
    setWindowFlags(flags);
    if (wasVisible)
        show();
}

HWND HostWidget::Create(DuiLib::CWindowWnd* wnd, HWND parent, LPCTSTR name, DWORD style, DWORD exStyle, int x, int y,
                        int cx, int cy)
{
    if (!EnsureApplication()) {
        ULVO_TRACE("window cannot be created: no Qt widget application");
        return nullptr;
    }
    if (!IsUiThread()) {
        ULVO_TRACE("window cannot be created outside the UI thread");
        return nullptr;
    }
    // The desktop handle counts as no parent.
    if (parent == GetDesktopWindow())
        parent = nullptr;
    HostWidget* parentHost = detail::HostOf(parent);
    if (parent && !parentHost)
        ULVO_TRACE("window created with an invalid parent %p", static_cast<void*>(parent));
    // Only a child window lives inside its parent's widget; an owned window
    // is a window of its own that stays above its owner (disabling the
    // owner must not disable it).
    QWidget* qtParent = (style & WS_CHILD) ? parentHost : nullptr;
    // An unknown parent is dropped completely, so the window has no owner either.
    auto* host = new HostWidget(wnd, qtParent, parentHost ? parent : nullptr, style, exStyle);
    // The handle is registered and mapped before WM_CREATE, so the window's handlers can use it
    // and HostOf finds it during creation.
    const HWND hwnd = win32::RegisterWindow(host);
    host->m_hwnd = hwnd;
    hosts()[hwnd] = host;
    wnd->m_hWnd = hwnd;
    wnd->m_host = host;
    host->setWindowTitle(ToQString(name));
    // CW_USEDEFAULT gives 640x480 and negative sizes become 0; the position is kept only when both
    // x and y are given.
    host->resize(cx == CW_USEDEFAULT ? 640 : std::max(0, cx), cy == CW_USEDEFAULT ? 480 : std::max(0, cy));
    if (x != CW_USEDEFAULT && y != CW_USEDEFAULT)
        host->move(x, y);
    // Recording the size now keeps the first resizeEvent from repeating the WM_SIZE sent below.
    host->m_reportedSize = host->size();

    // A WM_CREATE result of -1 refuses creation: the window is destroyed unless a handler already
    // did so, and null is returned. Each later step checks IsWindow, because any handler may
    // destroy the window.
    if (host->deliver(WM_CREATE, 0, 0) == -1) {
        if (IsWindow(hwnd))
            host->destroyWindow();
        return nullptr;
    }
    if (!IsWindow(hwnd))
        return nullptr;
    host->deliver(WM_SIZE, SIZE_RESTORED, MAKELPARAM(host->width(), host->height()));
    if (IsWindow(hwnd))
        host->deliver(detail::kMsgLayoutNow, 0, 0);
    if (IsWindow(hwnd) && (style & WS_VISIBLE))
        host->Show(SW_SHOWNORMAL);
    return IsWindow(hwnd) ? hwnd : nullptr;
}

UINT HostWidget::RunModal(HostWidget* host)
{
    // The shared_ptr copy keeps the state alive after the widget is deleted while the loop runs.
    const std::shared_ptr<ModalState> state = host->m_modal;
    const HWND owner = host->m_parent;
    // A window destroyed before the loop starts returns its code at once.
    if (state->destroyed)
        return state->code;
    // For the loop, the owner is disabled if it still exists; afterwards it is enabled again and
    // brought forward.
    if (owner && IsWindow(owner))
        EnableWindow(owner, FALSE);
    host->Show(SW_SHOWNORMAL);
    QEventLoop loop;
    state->loops.push_back(&loop);
    // Checked again because Show runs handlers that may destroy the window; detachWnd quits every
    // loop in the list.
    if (!state->destroyed)
        loop.exec(QEventLoop::DialogExec);
    std::erase(state->loops, &loop);
    if (owner && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
        SetForegroundWindow(owner);
    }
    // Runs the deferred deletions pending at this point before the caller resumes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return state->code;
}

LRESULT HostWidget::deliver(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A detached widget answers 0. m_busy counts the delivery, so a destruction inside it defers
    // the delete.
    if (!m_wnd)
        return 0;
    ++m_busy;
    const LRESULT r = m_wnd->HandleMessage(message, wParam, lParam);
    --m_busy;
    return r;
}

LRESULT HostWidget::defWindowProc(UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_CLOSE:
        // WM_CLOSE's wParam becomes the code RunModal returns.
        m_modal->code = static_cast<UINT>(wParam);
        destroyWindow();
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of SC_ codes are masked off before comparing. SC_CLOSE goes through
        // the window's WM_CLOSE handling, so the window can refuse it.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE: return deliver(WM_CLOSE, 0, 0);
        case SC_MINIMIZE: showMinimized(); return 0;
        case SC_MAXIMIZE: showMaximized(); return 0;
        case SC_RESTORE: showNormal(); return 0;
        default: return 0;
        }
    default:
        return 0;
    }
}

void HostWidget::endInput()
{
    // Only the outermost input scope runs the deferred destroy; nested scopes just count down.
    if (--m_inputDepth == 0 && m_destroyAfterInput) {
        m_destroyAfterInput = false;
        destroyWindow();
    }
}

// The windows this one owns go first, as their owner is going.
void HostWidget::destroyOwnedWindows()
{
    // Handles are collected first, because destroying a window erases it from the map being
    // walked.
    std::vector<HWND> owned;
    for (auto& [h, other] : hosts())
        if (other != this && other->m_parent == m_hwnd)
            owned.push_back(h);
    for (HWND h : owned)
        if (HostWidget* other = detail::HostOf(h))
            other->destroyWindow();
}

// The window object and this widget let go of each other; modal loops
// running for the window return, as it is gone.
void HostWidget::detachWnd()
{
    if (m_wnd) {
        m_wnd->m_hWnd = nullptr;
        m_wnd->m_host = nullptr;
        m_wnd = nullptr;
    }
    // Marked destroyed even without a window object, so a later RunModal returns at once.
    m_modal->destroyed = true;
    for (QEventLoop* loop : m_modal->loops)
        loop->quit();
}

// Ends the busy mark of a destruction; deleted now, or once the events and
// deliveries still on the stack have returned.
void HostWidget::deleteWhenIdle()
{
    // Drops the mark the destruction took; any mark left means a delivery or event of this widget
    // is still on the stack, so the delete waits for the event loop.
    --m_busy;
    if (m_busy > 0)
        deleteLater();
    else
        delete this;
}

void HostWidget::destroyWindow()
{
    // Runs once only, and not at all for a detached widget.
    if (m_destroying || !m_wnd)
        return;
    // During input, the destruction is only recorded, and endInput performs it.
    if (m_inputDepth > 0) {
        m_destroyAfterInput = true;
        return;
    }
    m_destroying = true;
    // Held until deleteWhenIdle, so deliveries made during WM_DESTROY cannot delete the widget
    // under this call.
    ++m_busy;

    destroyOwnedWindows();

    if (isVisible())
        hide();
    // WM_DESTROY is sent while the handle is still registered. Then the timers stop, the handle is
    // unregistered and the window object is detached.
    deliver(WM_DESTROY, 0, 0);
    for (auto& [id, timer] : m_timers)
        killTimer(timer);
    m_timers.clear();
    if (m_hoverTimer)
        killTimer(m_hoverTimer);
    m_hoverTimer = 0;

    const HWND hwnd = m_hwnd;
    win32::UnregisterWindow(hwnd);
    hosts().erase(hwnd);
    DuiLib::CWindowWnd* wnd = m_wnd;
    detachWnd();
    // Called after detaching with the old handle, so the window object may delete itself here.
    wnd->OnFinalMessage(hwnd);

    deleteWhenIdle();
}

// Like destroyWindow, but sends neither WM_DESTROY nor OnFinalMessage and ignores input in
// progress.
void HostWidget::detachSilently()
{
    if (m_destroying)
        return;
    m_destroying = true;
    ++m_busy;
    destroyOwnedWindows();
    for (auto& [id, timer] : m_timers)
        killTimer(timer);
    m_timers.clear();
    win32::UnregisterWindow(m_hwnd);
    hosts().erase(m_hwnd);
    detachWnd();
    hide();
    deleteWhenIdle();
}

void HostWidget::setRoundCorner(SIZE corner)
{
    m_roundCorner = corner;
    updateMask();
}

void HostWidget::updateMask()
{
    // Only top-level windows with a corner size get a mask, with radii of half the corner size:
    // corner (8,8) gives radius 4. reportSize calls this on each resize, because the mask does not
    // follow the size.
    if (!isWindow() || (m_roundCorner.cx <= 0 && m_roundCorner.cy <= 0)) {
        clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_roundCorner.cx / 2.0, m_roundCorner.cy / 2.0);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void HostWidget::startSystemMove()
{
    if (QWindow* w = windowHandle())
        w->startSystemMove();
}

void HostWidget::setMinMaxSize(SIZE minSize, SIZE maxSize)
{
    // A positive minimum in either dimension sets both, clamping the other to 0; a maximum applies
    // only when both dimensions are positive.
    if (minSize.cx > 0 || minSize.cy > 0)
        setMinimumSize(std::max<int>(0, minSize.cx), std::max<int>(0, minSize.cy));
    if (maxSize.cx > 0 && maxSize.cy > 0)
        setMaximumSize(maxSize.cx, maxSize.cy);
}

void HostWidget::showToolTip(const QString& text)
{
    // The tip appears at the last mouse position this widget saw; empty text hides it.
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(mapToGlobal(m_lastMouse), text, this);
}

void HostWidget::centerOnOwner()
{
    if (!isWindow())
        return;
    QRect area;
    // Centres on a visible owner's frame, else on the screen's available area, and does nothing if
    // neither gives an area. Example: an owner frame of 800x600 at (0,0) has centre (399,299), so
    // a 400x300 window moves to (199,149).
    if (HostWidget* owner = detail::HostOf(m_parent); owner && owner->isVisible())
        area = owner->frameGeometry();
    else if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    if (area.isEmpty())
        return;
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void HostWidget::reportSize()
{
    // WM_SIZE goes out only when the size changed since the last report, whether Qt or
    // SetWindowPos changed it.
    if (size() == m_reportedSize)
        return;
    m_reportedSize = size();
    WPARAM kind = SIZE_RESTORED;
    if (windowState() & Qt::WindowMinimized)
        kind = SIZE_MINIMIZED;
    else if (windowState() & Qt::WindowMaximized)
        kind = SIZE_MAXIMIZED;
    updateMask();
    deliver(WM_SIZE, kind, MAKELPARAM(width(), height()));
}

// ------------------------------------------------------------ WindowTarget

bool HostWidget::QueueMessage(UINT message, WPARAM wParam, LPARAM lParam, std::shared_ptr<win32::SentMessage> reply)
{
    // Always returns true. If the widget is deleted first, Qt deletes the pending event, and its
    // destructor releases a waiting sender.
    auto* event = new PostedMessageEvent(message, wParam, lParam, std::move(reply));
    g_postedMessages.fetch_add(1, std::memory_order_acq_rel);
    QCoreApplication::postEvent(this, event);
    return true;
}

LRESULT HostWidget::DeliverMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return deliver(message, wParam, lParam);
}

bool HostWidget::StartTimer(UINT_PTR id, UINT elapseMs)
{
    // Starting an id again replaces its timer, and a Qt timer id of 0 means failure. The interval
    // is capped at the int range, so 0xFFFFFFFF becomes 0x7FFFFFFF.
    StopTimer(id);
    const int timer = startTimer(static_cast<int>(std::min<UINT>(elapseMs, 0x7FFFFFFF)));
    if (timer == 0)
        return false;
    m_timers[id] = timer;
    return true;
}

bool HostWidget::StopTimer(UINT_PTR id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return false;
    killTimer(it->second);
    m_timers.erase(it);
    return true;
}

void HostWidget::keepAboveOwner()
{
    HostWidget* owner = detail::HostOf(m_parent);
    if (!owner || !isWindow())
        return;
    // winId creates the native windows that setTransientParent needs to keep an owned window above
    // its owner.
    if (!windowHandle())
        winId();
    if (!owner->windowHandle())
        owner->winId();
    if (windowHandle() && owner->windowHandle())
        windowHandle()->setTransientParent(owner->windowHandle());
}

bool HostWidget::Show(int command)
{
    // Returns the visibility before the call.
    const bool was = isVisible();
    if (command != SW_HIDE)
        keepAboveOwner();
    switch (command) {
    case SW_HIDE:
        hide();
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
        showMinimized();
        break;
    case SW_SHOWMAXIMIZED:
        showMaximized();
        break;
    case SW_RESTORE:
        showNormal();
        break;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
        // The attribute is set only for this one show, so later shows activate again.
        setAttribute(Qt::WA_ShowWithoutActivating, true);
        show();
        setAttribute(Qt::WA_ShowWithoutActivating, false);
        break;
    default:
        show();
        if (isWindow()) {
            if (canRaise())
                raise();
            // Activation (and so the keyboard focus) works without a
            // window system too; the window itself takes the focus unless
            // one of its fields has it.
            activateWindow();
            if (!focusWidget())
                setFocus(Qt::ActiveWindowFocusReason);
        }
        break;
    }
    return was;
}

bool HostWidget::IsVisible() const { return isVisible(); }
bool HostWidget::IsEnabled() const { return isEnabled(); }
void HostWidget::Enable(bool enable) { setEnabled(enable); }

bool HostWidget::GetWindowRect(RECT& rect) const
{
    // A top-level window reports its frame in screen coordinates; a child reports its client area
    // mapped to the screen.
    const QRect r = isWindow() ? frameGeometry() : QRect(mapToGlobal(QPoint(0, 0)), size());
    rect = detail::FromQRect(r);
    return true;
}

bool HostWidget::GetClientRect(RECT& rect) const
{
    rect = RECT{0, 0, width(), height()};
    return true;
}

bool HostWidget::SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    const HWND self = m_hwnd;
    if (!(flags & SWP_NOMOVE))
        move(x, y);
    if (!(flags & SWP_NOSIZE)) {
        resize(std::max(0, cx), std::max(0, cy));
        // A resize reports WM_SIZE at once, and its handler may destroy the window; in that case
        // nothing more is touched.
        reportSize();
        if (!IsWindow(self))
            return true;
    }
    if (!(flags & SWP_NOZORDER) && isWindow()) {
        // Only HWND_TOPMOST is told apart from the rest: a change in topmost state rebuilds the
        // window flags, and every other value just raises.
        const bool topmost = insertAfter == HWND_TOPMOST;
        if (topmost != ((m_exStyle & WS_EX_TOPMOST) != 0)) {
            m_exStyle = topmost ? (m_exStyle | WS_EX_TOPMOST) : (m_exStyle & ~WS_EX_TOPMOST);
            applyStyle();
        }
        if (canRaise())
            raise();
    }
    if (flags & SWP_SHOWWINDOW)
        Show((flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW)
        hide();
    return true;
}

HWND HostWidget::GetParent() const { return m_parent; }

void HostWidget::reparent(HWND parent)
{
    HostWidget* parentHost = detail::HostOf(parent);
    const bool wasVisible = isVisible();
    const QPoint position = pos();
    // An unknown parent clears the owner.
    m_parent = parentHost ? parent : nullptr;
    QWidget* qtParent = (m_style & WS_CHILD) ? parentHost : nullptr;
    if (parentWidget() != qtParent) {
        // setParent hides the widget and resets its window flags.
        setParent(qtParent);
        applyStyle();
        move(position);
        if (wasVisible)
            show();
    }
    if (wasVisible && isWindow())
        keepAboveOwner();
}

bool HostWidget::Destroy()
{
    destroyWindow();
    return true;
}

bool HostWidget::SetForeground()
{
    if (!isWindow())
        return false;
    if (isMinimized())
        showNormal();
    if (canRaise()) {
        raise();
        activateWindow();
    }
    return true;
}

bool HostWidget::IsForeground() const { return isWindow() && isActiveWindow(); }

bool HostWidget::SetFocus()
{
    // The focus goes with the activation of the window that holds it.
    if (QWidget* top = QWidget::window(); top && !top->isActiveWindow() && top->isVisible())
        top->activateWindow();
    setFocus(Qt::OtherFocusReason);
    return true;
}

bool HostWidget::HasFocus() const { return hasFocus(); }
std::wstring HostWidget::GetText() const { return windowTitle().toStdWString(); }

bool HostWidget::SetText(const std::wstring& text)
{
    setWindowTitle(QString::fromStdWString(text));
    return true;
}

LONG HostWidget::GetStyle(int index) const
{
    // WS_VISIBLE comes from the widget's current state, never from the stored style; SetStyle
    // strips it.
    if (index == GWL_STYLE)
        return static_cast<LONG>(m_style | (isVisible() ? WS_VISIBLE : 0));
    if (index == GWL_EXSTYLE)
        return static_cast<LONG>(m_exStyle);
    return 0;
}

LONG HostWidget::SetStyle(int index, LONG value)
{
    // An unknown index changes nothing and returns 0.
    const LONG previous = GetStyle(index);
    if (index == GWL_STYLE)
        m_style = static_cast<DWORD>(value) & ~WS_VISIBLE;
    else if (index == GWL_EXSTYLE)
        m_exStyle = static_cast<DWORD>(value);
    else
        return 0;
    applyStyle();
    return previous;
}

// -------------------------------------------------------------- Qt events

bool HostWidget::event(QEvent* e)
{
    // The acquire load pairs with the increment in QueueMessage (see g_postedMessages).
    g_postedMessages.load(std::memory_order_acquire);
    // The widget is gone after this one.
    if (e->type() == QEvent::DeferredDelete)
        return QWidget::event(e);
    // Marked busy for the whole event, so a destruction inside it only defers the delete.
    ++m_busy;
    bool handled;
    if (e->type() == kPostedMessage) {
        auto* pm = static_cast<PostedMessageEvent*>(e);
        LRESULT result = 0;
        // kMsgDeferredDestroy destroys the window instead of reaching it, and its reply gets 0.
        if (pm->message == detail::kMsgDeferredDestroy)
            destroyWindow();
        else
            result = deliver(pm->message, pm->wParam, pm->lParam);
        if (pm->reply)
            pm->reply->Complete(result);
        handled = true;
    } else {
        handled = QWidget::event(e);
    }
    --m_busy;
    return handled;
}

QPaintEngine* HostWidget::paintEngine() const
{
    // Qt must not paint a surface another library draws on.
    return m_nativeSurface ? nullptr : QWidget::paintEngine();
}

// There is no way back: once made a native surface, the widget gets no Qt painting and no
// WM_PAINT. The native handle is returned as an integer.
std::uintptr_t HostWidget::makeNativeSurface()
{
    if (!m_nativeSurface) {
        m_nativeSurface = true;
        setAutoFillBackground(false);
        setAttribute(Qt::WA_NoSystemBackground, true);
        setAttribute(Qt::WA_OpaquePaintEvent, true);
        setAttribute(Qt::WA_PaintOnScreen, true);
        setAttribute(Qt::WA_NativeWindow, true);
    }
    return static_cast<std::uintptr_t>(winId());
}

void HostWidget::paintEvent(QPaintEvent* e)
{
    if (m_nativeSurface)
        return;
    QPainter painter(this);
    // The painter and the paint rectangle are valid only while WM_PAINT is being delivered.
    m_painter = &painter;
    m_paintRect = e->rect();
    deliver(WM_PAINT, 0, 0);
    m_painter = nullptr;
}

void HostWidget::resizeEvent(QResizeEvent*) { reportSize(); }

void HostWidget::moveEvent(QMoveEvent*) { deliver(WM_MOVE, 0, pointParam(pos())); }

void HostWidget::deliverButton(QMouseEvent* e, UINT leftMsg, UINT rightMsg)
{
    InputScope input(this);
    const QPoint p = e->position().toPoint();
    m_lastMouse = p;
    // Only the left and right buttons produce messages; other buttons still update the last mouse
    // position.
    if (e->button() == Qt::LeftButton)
        deliver(leftMsg, keyState(e->buttons(), e->modifiers()), pointParam(p));
    else if (e->button() == Qt::RightButton)
        deliver(rightMsg, keyState(e->buttons(), e->modifiers()), pointParam(p));
}

void HostWidget::mousePressEvent(QMouseEvent* e) { deliverButton(e, WM_LBUTTONDOWN, WM_RBUTTONDOWN); }

void HostWidget::mouseReleaseEvent(QMouseEvent* e) { deliverButton(e, WM_LBUTTONUP, WM_RBUTTONUP); }

void HostWidget::mouseDoubleClickEvent(QMouseEvent* e) { deliverButton(e, WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK); }

void HostWidget::mouseMoveEvent(QMouseEvent* e)
{
    InputScope input(this);
    m_lastMouse = e->position().toPoint();
    // Each move restarts the hover timer, so WM_MOUSEHOVER arrives after m_hoverTime milliseconds
    // without movement.
    if (m_hoverTimer)
        killTimer(m_hoverTimer);
    m_hoverTimer = startTimer(m_hoverTime);
    deliver(WM_MOUSEMOVE, keyState(e->buttons(), e->modifiers()), pointParam(m_lastMouse));
}

void HostWidget::leaveEvent(QEvent*)
{
    InputScope input(this);
    if (m_hoverTimer)
        killTimer(m_hoverTimer);
    m_hoverTimer = 0;
    deliver(WM_MOUSELEAVE, 0, 0);
}

void HostWidget::wheelEvent(QWheelEvent* e)
{
    InputScope input(this);
    const QPoint p = e->position().toPoint();
    // The vertical wheel delta (in eighths of a degree, 120 per usual notch) goes in the high word
    // of wParam and the key state in the low word.
    const int delta = e->angleDelta().y();
    deliver(WM_MOUSEWHEEL, MAKEWPARAM(static_cast<int>(keyState(e->buttons(), e->modifiers())), delta), pointParam(p));
    e->accept();
}

void HostWidget::keyPressEvent(QKeyEvent* e)
{
    InputScope input(this);
    const HWND self = m_hwnd;
    // One key can give a WM_KEYDOWN and then one WM_CHAR per character of its text. Each character
    // first checks that the window still exists, since a handler may destroy it.
    if (const WPARAM vk = virtualKey(e->key()))
        deliver(WM_KEYDOWN, vk, 0);
    for (char32_t ch : e->text().toUcs4()) {
        if (!IsWindow(self))
            break;
        deliver(WM_CHAR, static_cast<WPARAM>(ch), 0);
    }
    e->accept();
}

void HostWidget::keyReleaseEvent(QKeyEvent* e)
{
    InputScope input(this);
    if (const WPARAM vk = virtualKey(e->key()))
        deliver(WM_KEYUP, vk, 0);
    e->accept();
}

void HostWidget::focusInEvent(QFocusEvent*) { deliver(WM_SETFOCUS, 0, 0); }
void HostWidget::focusOutEvent(QFocusEvent*) { deliver(WM_KILLFOCUS, 0, 0); }

void HostWidget::closeEvent(QCloseEvent* e)
{
    // The window manager's close goes through the window's own handling.
    e->ignore();
    deliver(WM_SYSCOMMAND, SC_CLOSE, 0);
}

void HostWidget::showEvent(QShowEvent* e)
{
    // Only shows and hides made by the program send WM_SHOWWINDOW; window-system ones do not.
    if (!e->spontaneous())
        deliver(WM_SHOWWINDOW, TRUE, 0);
}

void HostWidget::hideEvent(QHideEvent* e)
{
    if (!e->spontaneous())
        deliver(WM_SHOWWINDOW, FALSE, 0);
}

void HostWidget::timerEvent(QTimerEvent* e)
{
    // The hover timer fires once: it is killed before WM_MOUSEHOVER goes out.
    if (e->timerId() == m_hoverTimer) {
        killTimer(m_hoverTimer);
        m_hoverTimer = 0;
        InputScope input(this);
        deliver(WM_MOUSEHOVER, 0, pointParam(m_lastMouse));
        return;
    }
    // Timers are found by their Qt id, while WM_TIMER carries the window's own id. The id is
    // copied before delivery, because the handler may stop timers and change the map.
    for (const auto& [id, timer] : m_timers) {
        if (timer == e->timerId()) {
            const UINT_PTR timerId = id;
            InputScope input(this);
            deliver(WM_TIMER, timerId, 0);
            return;
        }
    }
}

} // namespace ulvo::ui
