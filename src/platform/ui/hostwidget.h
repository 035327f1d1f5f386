#pragma once
// Inside the toolkit: the Qt widget of one CWindowWnd. It owns the window
// handle, turns Qt events into window messages for CWindowWnd::
// HandleMessage, queues posted messages as Qt events, runs window timers
// and modal loops, and carries out destruction in the Win32 order
// (owned windows first, WM_DESTROY, handle invalid, OnFinalMessage).

#include "platform/ui/windowwnd.h"

#include <QWidget>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class QEventLoop;
class QPainter;

namespace ulvo::ui {

struct ModalState {
    UINT code = 0;
    bool destroyed = false;
    std::vector<QEventLoop*> loops;
};

class HostWidget final : public QWidget, public win32::WindowTarget {
public:
    // Creates the window of wnd; returns null when WM_CREATE fails.
    [[nodiscard]] static HWND Create(DuiLib::CWindowWnd* wnd, HWND parent, LPCTSTR name, DWORD style, DWORD exStyle, int x, int y,
                                     int cx, int cy);
    // Runs a modal loop until the window of host is destroyed.
    static UINT RunModal(HostWidget* host);

    HWND hwnd() const { return m_hwnd; }
    HWND owner() const { return m_parent; }
    DuiLib::CWindowWnd* window() const { return m_wnd; }
    // A WS_CHILD window moves into the parent's widget; any other window
    // takes it as owner. Null: a top-level window with no owner.
    void reparent(HWND parent);

    // The painter of the paint in progress (WM_PAINT), else null.
    QPainter* currentPainter() const { return m_painter; }
    QRect currentPaintRect() const { return m_paintRect; }

    // Delivers a message to the window now.
    LRESULT deliver(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT defWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Destroys the window (deferred until the current input event ends).
    void destroyWindow();
    // Tears the window down without messages (the window object is going).
    void detachSilently();

    void setHoverTime(int ms) { m_hoverTime = ms > 0 ? ms : 400; }
    int hoverTime() const { return m_hoverTime; }
    void setRoundCorner(SIZE corner);
    void startSystemMove();
    void setMinMaxSize(SIZE minSize, SIZE maxSize);
    void showToolTip(const QString& text);
    void centerOnOwner();
    // Native-surface mode: a native window with no Qt painting (no
    // background, no WM_PAINT), left to another library that draws on it.
    // Returns the native window id.
    std::uintptr_t makeNativeSurface();
    bool isNativeSurface() const { return m_nativeSurface; }

    // WindowTarget
    bool QueueMessage(UINT message, WPARAM wParam, LPARAM lParam, std::shared_ptr<win32::SentMessage> reply) override;
    LRESULT DeliverMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool StartTimer(UINT_PTR id, UINT elapseMs) override;
    bool StopTimer(UINT_PTR id) override;
    bool Show(int command) override;
    bool IsVisible() const override;
    bool IsEnabled() const override;
    void Enable(bool enable) override;
    bool GetWindowRect(RECT& rect) const override;
    bool GetClientRect(RECT& rect) const override;
    bool SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags) override;
    HWND GetParent() const override;
    bool Destroy() override;
    bool SetForeground() override;
    bool IsForeground() const override;
    bool SetFocus() override;
    bool HasFocus() const override;
    std::wstring GetText() const override;
    bool SetText(const std::wstring& text) override;
    LONG GetStyle(int index) const override;
    LONG SetStyle(int index, LONG value) override;

    QPaintEngine* paintEngine() const override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    HostWidget(DuiLib::CWindowWnd* wnd, QWidget* parent, HWND parentHwnd, DWORD style, DWORD exStyle);
    ~HostWidget() override;
    void applyStyle();
    void keepAboveOwner();
    void reportSize();
    void endInput();
    void updateMask();
    void destroyOwnedWindows();
    void detachWnd();
    void deleteWhenIdle();
    // Passes a left or right button event on as the given message.
    void deliverButton(QMouseEvent* e, UINT leftMsg, UINT rightMsg);

    DuiLib::CWindowWnd* m_wnd;
    HWND m_hwnd = nullptr;
    // Read by GetParent from any thread.
    std::atomic<HWND> m_parent = nullptr;
    DWORD m_style;
    DWORD m_exStyle;
    QPainter* m_painter = nullptr;
    QRect m_paintRect;
    std::map<UINT_PTR, int> m_timers;
    int m_hoverTimer = 0;
    int m_hoverTime = 400;
    QPoint m_lastMouse;
    int m_busy = 0;         // events and deliveries in progress
    int m_inputDepth = 0;   // mouse and key events in progress
    bool m_destroyAfterInput = false;
    bool m_destroying = false;
    QSize m_reportedSize{-1, -1};
    SIZE m_roundCorner{0, 0};
    bool m_nativeSurface = false;
    std::shared_ptr<ModalState> m_modal = std::make_shared<ModalState>();

    friend class InputScope;
};

} // namespace ulvo::ui
