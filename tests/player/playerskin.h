#pragma once
// Helpers of the player's window tests: the program's skin from the build
// tree, a window that records the messages it gets, and where a part
// window stands in its parent.
#include "ui/uitest.h"

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

namespace playertest {

inline std::filesystem::path SkinFolder()
{
    const char* runtime = std::getenv("ULVO_RUNTIME_DIR");
    return std::filesystem::path(runtime ? runtime : "build/bin") / "gui" / "PelkoCameraRes_en";
}

inline void UseProgramSkin()
{
    DuiLib::CPaintManagerUI::SetInstance(nullptr);
    DuiLib::CPaintManagerUI::SetResourcePath(QString::fromStdString(SkinFolder().string()).toStdWString().c_str());
}

// A plain window that records the messages of a range (the player's):
// what the engine or the host would be told.
class Recorder : public uitest::TestWindow {
public:
    explicit Recorder(UINT first = WM_USER + 11, UINT last = WM_USER + 40)
        : TestWindow(L"<Window><Control/></Window>")
    {
        onMessage = [this, first, last](UINT m, WPARAM w, LPARAM, LRESULT*) {
            if (m >= first && m <= last)
                got.emplace_back(m, w);
            return false;
        };
    }
    std::vector<std::pair<UINT, WPARAM>> got;
};

// A window's rectangle in its parent's client coordinates.
inline RECT ClientRectIn(HWND parent, HWND child)
{
    RECT rc{};
    GetWindowRect(child, &rc);
    POINT tl{rc.left, rc.top};
    POINT br{rc.right, rc.bottom};
    ScreenToClient(parent, &tl);
    ScreenToClient(parent, &br);
    return RECT{tl.x, tl.y, br.x, br.y};
}

inline ::testing::AssertionResult Same(const RECT& a, const RECT& b)
{
    if (EqualRect(&a, &b))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.left << "," << a.top << "," << a.right << "," << a.bottom
                                         << ") != (" << b.left << "," << b.top << "," << b.right << "," << b.bottom << ")";
}

} // namespace playertest
