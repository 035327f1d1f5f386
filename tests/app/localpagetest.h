#pragma once
// The main window with its real skin for the local file page's tests: HOME
// and the detector in a temporary folder, dialogs answered through the
// seam, and the page's state readable.

#include "support/process.h"
#include "windowtest.h"

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace localpagetest {

using namespace windowtest;

class PageDlg : public TestDlg {
public:
    using TestDlg::TestDlg;

    CListUI* List() { return static_cast<CListUI*>(Find(L"LocalFileList")); }
    const std::vector<_tagFileExploreItemInfo>& Records() const { return m_vecLocalFiles; }
    const std::map<CString, std::vector<_tagFileExploreItemInfo>>& Groups() const { return m_mapLocalFiles; }
    const std::vector<CString>& DateKeys() const { return m_vecLocalDateKeys; }
    int LocalTotal() const { return m_nLocalTotal; }
    int LocalSelected() const { return m_nLocalSelected; }
    const std::map<int, std::set<int>>& Selection() const { return m_mapLocalSelection; }
    static CString Id(const std::wstring& path, ULONGLONG size) { return MakeUniqueFileId(CString(path), size); }
    WPARAM ScanNumber() const { return m_nLocalScanNumber.load(); }
    bool Visible(const wchar_t* name) { return Find(name) && Find(name)->IsVisible(); }

    // Text of a row's named control.
    std::wstring RowText(int row, const wchar_t* name)
    {
        CControlUI* control = m_PaintManager.FindSubControlByName(List()->GetItemAt(row), name);
        return control ? control->GetText().str() : L"<missing>";
    }
    CControlUI* RowControl(int row, const wchar_t* name)
    {
        return m_PaintManager.FindSubControlByName(List()->GetItemAt(row), name);
    }

    // Messages handled, for the test that the UI thread keeps answering.
    std::vector<UINT> seen;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message >= WM_USER + 300 && message < WM_USER + 310)
            seen.push_back(message);
        return CPelkoCameraDlg::HandleMessage(message, wParam, lParam);
    }
    std::vector<std::pair<std::wstring, int>> statusTexts;
    void SetStatusText(const CString& text, int page) override { statusTexts.emplace_back(text.str(), page); }
};

// A folder of camera media: photos (JPEG, PNG) and videos, the one without
// "AA" in its name not taken by a scan.
inline void MakeMediaFolder(const fs::path& folder, int photos, bool videos, const std::string& size = "640x320")
{
    fs::create_directories(folder);
    const fs::path first = folder / "IMG_0001.jpg";
    ASSERT_EQ(testsupport::runShell("ffmpeg -v error -y -f lavfi -i testsrc=s=" + size + " -frames:v 1 " +
                                    testsupport::shellQuote(first)),
              0);
    for (int i = 2; i <= photos; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
        fs::copy_file(first, folder / name);
    }
    if (videos) {
        ASSERT_EQ(testsupport::runShell("ffmpeg -v error -y -f lavfi -i color=red:s=640x320:r=30 -frames:v 75 "
                                        "-c:v libx264 -pix_fmt yuv420p " +
                                        testsupport::shellQuote(folder / "VID_0001_AA.mp4")),
                  0);
        fs::copy_file(folder / "VID_0001_AA.mp4", folder / "VID_0002.mp4");
    }
}

class LocalPage : public WindowTest<PageDlg> {
protected:
    PageDlg& Open() { return ShowDlg(); }
};

} // namespace localpagetest
