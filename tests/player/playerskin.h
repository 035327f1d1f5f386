#pragma once
// Helpers of the player's window tests: the program's skin from the build
// tree, and a window that records the messages it gets.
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

} // namespace playertest
