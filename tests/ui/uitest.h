#pragma once
// Helpers of the toolkit tests: a skin folder, a window that records its
// notifications, and real Qt mouse and key events aimed at controls by name.

#include "platform/ui/uilib.h"
#include "support/tempdir.h"
#include "ui/waitfor.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace uitest {

using namespace DuiLib;

// Before the Qt application starts: no display, and Qt's and fontconfig's
// caches in the build tree rather than the user's home.
inline const bool kEnvironmentReady = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const char* base = std::getenv("ULVO_TEST_TMP");
    const std::filesystem::path home = std::filesystem::path(base ? base : "/tmp/ulvo-tests") / "ui-home";
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    return true;
}();

inline std::string Narrow(const CDuiString& s) { return QString::fromStdWString(s.str()).toStdString(); }

// A temporary skin folder that is the resource path while it lives.
class SkinDir {
public:
    SkinDir() : previous_(CPaintManagerUI::GetResourcePath())
    {
        CPaintManagerUI::SetResourcePath(QString::fromStdString(dir_.path().string()).toStdWString().c_str());
    }
    ~SkinDir() { CPaintManagerUI::SetResourcePath(previous_); }
    SkinDir(const SkinDir&) = delete;
    SkinDir& operator=(const SkinDir&) = delete;

    void Write(const std::string& name, const std::string& xml) const
    {
        std::filesystem::create_directories((dir_.path() / name).parent_path());
        testsupport::writeFile(dir_.path() / name, xml);
    }
    std::filesystem::path Path(const std::string& name) const { return dir_.path() / name; }

private:
    testsupport::TempDir dir_{"skin"};
    CDuiString previous_;
};

// A skinned window that logs "type:name" for every notification and lets a
// test hook the builder callback, the notifications and the messages.
class TestWindow : public WindowImplBase {
public:
    explicit TestWindow(std::wstring skinFile) : skinFile_(std::move(skinFile)) {}

    std::vector<std::string> log;
    std::function<CControlUI*(LPCTSTR)> createControl;
    std::function<void(TNotifyUI&)> onNotify;
    // Return true to stop the message there (its result in *result).
    std::function<bool(UINT, WPARAM, LPARAM, LRESULT*)> onMessage;
    int finalMessages = 0;

    HWND CreateShown(int width = 0, int height = 0)
    {
        const HWND hwnd = Create(nullptr, L"Test", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0,
                                 width > 0 ? width : CW_USEDEFAULT, height > 0 ? height : CW_USEDEFAULT);
        if (hwnd)
            ShowWindow(true, true);
        return hwnd;
    }
    CControlUI* Find(const wchar_t* name) { return m_PaintManager.FindControl(name); }
    template <class T>
    T* FindAs(const wchar_t* name, const wchar_t* iface)
    {
        CControlUI* c = Find(name);
        return c ? static_cast<T*>(c->GetInterface(iface)) : nullptr;
    }

    void Notify(TNotifyUI& msg) override
    {
        // Focus changes come with every click; the tests look at the rest.
        if (msg.sType == DUI_MSGTYPE_SETFOCUS || msg.sType == DUI_MSGTYPE_KILLFOCUS) {
            WindowImplBase::Notify(msg);
            return;
        }
        std::string entry = Narrow(msg.sType) + ":" + (msg.pSender ? Narrow(msg.pSender->GetName()) : std::string("-"));
        if (msg.pSender)
            if (auto* option = static_cast<COptionUI*>(msg.pSender->GetInterface(L"Option")))
                entry += option->IsSelected() ? "(on)" : "(off)";
        log.push_back(entry);
        if (onNotify)
            onNotify(msg);
        WindowImplBase::Notify(msg);
    }
    // Log entries of one type.
    std::vector<std::string> Logged(const std::string& type) const
    {
        std::vector<std::string> out;
        for (const auto& e : log)
            if (e.rfind(type + ":", 0) == 0)
                out.push_back(e);
        return out;
    }

protected:
    CDuiString GetSkinFolder() override { return CDuiString(); }
    CDuiString GetSkinFile() override { return CDuiString(skinFile_); }
    LPCTSTR GetWindowClassName() const override { return L"TestWindow"; }
    CControlUI* CreateControl(LPCTSTR cls) override { return createControl ? createControl(cls) : nullptr; }
    LRESULT HandleMessage(UINT m, WPARAM w, LPARAM l) override
    {
        LRESULT r = 0;
        if (onMessage && onMessage(m, w, l, &r))
            return r;
        return WindowImplBase::HandleMessage(m, w, l);
    }
    void OnFinalMessage(HWND hwnd) override
    {
        ++finalMessages;
        WindowImplBase::OnFinalMessage(hwnd);
    }

private:
    std::wstring skinFile_;
};

inline QWidget* Widget(HWND hwnd) { return ulvo::ui::WidgetOf(hwnd); }

// The centre of a control, in window coordinates.
inline QPoint Center(CControlUI* c)
{
    const RECT& r = c->GetPos();
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// The widget under a window point (a line edit, or the window itself), as a
// window system would pick it, and the point in its coordinates.
inline std::pair<QWidget*, QPoint> Target(HWND hwnd, QPoint p)
{
    QWidget* w = Widget(hwnd);
    QWidget* child = w->childAt(p);
    if (child)
        return {child, child->mapFrom(w, p)};
    return {w, p};
}

inline void MouseMove(HWND hwnd, QPoint p)
{
    auto [w, local] = Target(hwnd, p);
    QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(w->mapToGlobal(local)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

inline void Click(HWND hwnd, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    MouseMove(hwnd, p);
    auto [w, local] = Target(hwnd, p);
    QTest::mouseClick(w, Qt::LeftButton, mods, local);
}

inline void Click(HWND hwnd, CControlUI* c, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    ASSERT_NE(c, nullptr);
    Click(hwnd, Center(c), mods);
}

// Press, release, double click, release: the order a window system uses.
inline void DoubleClick(HWND hwnd, QPoint p)
{
    MouseMove(hwnd, p);
    auto [w, local] = Target(hwnd, p);
    const QPointF global(w->mapToGlobal(local));
    auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(local), global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
}

inline void Drag(HWND hwnd, QPoint from, QPoint to)
{
    MouseMove(hwnd, from);
    QWidget* w = Widget(hwnd);
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(w->mapToGlobal(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
}

inline void Wheel(HWND hwnd, QPoint p, int delta)
{
    QWidget* w = Widget(hwnd);
    QWheelEvent e(QPointF(p), QPointF(w->mapToGlobal(p)), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}


} // namespace uitest
