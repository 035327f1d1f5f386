#pragma once
// Drives the player's windows in the X tests as a user does: real mouse
// moves and clicks on a window or a skin control; the toolkit on X with
// the program's skin; and the strings and the folder for pictures those
// tests use.

// Qt's headers before X11's macros.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include "platform/ui/qthost.h"
#include "platform/ui/uilib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace playertest {

inline std::wstring Wide(const std::string& s) { return QString::fromStdString(s).toStdWString(); }
inline std::string Narrow(const DuiLib::CDuiString& s) { return QString::fromStdWString(s.str()).toStdString(); }

inline std::string pictureFolder()
{
    const char* tmp = std::getenv("ULVO_TEST_TMP");
    return tmp ? tmp : "/tmp";
}

// Call with ASSERT_NO_FATAL_FAILURE: without X or the skin no test can run.
inline void StartOnXWithProgramSkin()
{
    ASSERT_TRUE(ulvo::ui::EnsureApplication());
    ASSERT_EQ(QApplication::platformName(), "xcb");
    const char* runtime = std::getenv("ULVO_RUNTIME_DIR");
    const std::string skin = std::string(runtime ? runtime : "build/bin") + "/gui/PelkoCameraRes_en";
    DuiLib::CPaintManagerUI::SetResourcePath(Wide(skin).c_str());
}

inline void moveMouse(HWND hwnd, QPoint p)
{
    QWidget* w = ulvo::ui::WidgetOf(hwnd);
    QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

// The mouse moves there first, so that the control under it is hot.
inline void clickAt(HWND hwnd, QPoint p)
{
    moveMouse(hwnd, p);
    QTest::mouseClick(ulvo::ui::WidgetOf(hwnd), Qt::LeftButton, Qt::NoModifier, p);
}

inline void clickControl(DuiLib::WindowImplBase& wnd, const wchar_t* name)
{
    DuiLib::CControlUI* c = wnd.GetPaintManager().FindControl(name);
    ASSERT_NE(c, nullptr);
    // A button shown a moment ago is placed by the next layout pass.
    wnd.GetPaintManager().UpdateLayout();
    const RECT& r = c->GetPos();
    clickAt(wnd.GetHWND(), QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
}

} // namespace playertest
