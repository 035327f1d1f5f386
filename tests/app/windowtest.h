#pragma once
// The main window with its real skin, as the window's tests open it: HOME
// in a temporary folder, a camera detector that sees no drive unless the
// test gives it one, the window's controls by name, and pictures of it.

#include "app/pelkocameradlg.h"
#include "support/tempdir.h"
#include "ui/uitest.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace windowtest {

using namespace uitest;
namespace fs = std::filesystem;

inline fs::path SkinFolder()
{
    const char* runtime = std::getenv("ULVO_RUNTIME_DIR");
    return fs::path(runtime ? runtime : "build/bin") / "gui" / "PelkoCameraRes_en";
}

inline std::wstring Wide(const fs::path& p) { return QString::fromStdString(p.string()).toStdWString(); }
inline std::string Utf8(const std::wstring& s) { return QString::fromStdWString(s).toStdString(); }

// The window as the program creates it, its controls found by name.
class TestDlg : public CPelkoCameraDlg {
public:
    explicit TestDlg(UsbCameraDetectorRoots roots) : CPelkoCameraDlg(std::move(roots)) {}

    HWND CreateMain() { return Create(nullptr, L"PelkoCamera", 0x96CA0000, 0); }
    CControlUI* Find(const wchar_t* name) { return m_PaintManager.FindControl(name); }
    void Layout() { m_PaintManager.UpdateLayout(); }
};

template <class Dlg>
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(home_.path() / "sys");
        testsupport::writeFile(home_.path() / "mountinfo", "");
        previousHome_ = std::getenv("HOME");
        setenv("HOME", home_.path().c_str(), 1);
        CPaintManagerUI::SetInstance(nullptr);
        CPaintManagerUI::SetResourcePath(Wide(SkinFolder()).c_str());
    }
    void TearDown() override
    {
        CloseDlg();
        setenv("HOME", previousHome_.c_str(), 1);
    }
    // The detector sees no drives and no camera: the data folder is HOME.
    virtual UsbCameraDetectorRoots Roots() const
    {
        UsbCameraDetectorRoots roots;
        roots.system.sysfs = home_.path() / "sys";
        roots.system.mountInfo = home_.path() / "mountinfo";
        roots.home = home_.path();
        roots.configFile = Wide(home_.path() / "no-config.ini");
        return roots;
    }
    // Creates the window, not yet shown; prepare runs before its creation.
    Dlg& CreateDlg(const std::function<void(Dlg&)>& prepare = {})
    {
        dlg_ = std::make_unique<Dlg>(Roots());
        if (prepare)
            prepare(*dlg_);
        hwnd_ = dlg_->CreateMain();
        EXPECT_NE(hwnd_, nullptr);
        return *dlg_;
    }
    // Creates the window and shows it laid out.
    Dlg& ShowDlg(const std::function<void(Dlg&)>& prepare = {})
    {
        Dlg& dlg = CreateDlg(prepare);
        EXPECT_TRUE(dlg.GetInitError().IsEmpty()) << Narrow(CDuiString(dlg.GetInitError()));
        dlg.ShowWindow(true, true);
        dlg.Layout();
        return dlg;
    }
    void CloseDlg()
    {
        if (dlg_ && ::IsWindow(dlg_->GetHWND()))
            ::DestroyWindow(dlg_->GetHWND());
        ulvo::ui::ProcessEvents();
        dlg_.reset();
    }
    void Layout() { dlg_->Layout(); }
    // A real click on a control shown in the window.
    void ClickOn(const wchar_t* name)
    {
        Layout();
        Click(hwnd_, dlg_->Find(name));
    }
    // The window as a PNG under the test area; its path.
    fs::path RenderTo(const std::string& name)
    {
        const char* base = std::getenv("ULVO_TEST_TMP");
        const fs::path out = fs::path(base ? base : "/tmp") / name;
        fs::create_directories(out.parent_path());
        Layout();
        EXPECT_TRUE(ulvo::ui::RenderWindowToPng(hwnd_, out.string()));
        return out;
    }

    testsupport::TempDir home_{"home"};
    std::string previousHome_;
    std::unique_ptr<Dlg> dlg_;
    HWND hwnd_ = nullptr;
};

} // namespace windowtest
