// ctest-labels: tsan
// Folder scans on their own threads: two quick folder changes show the
// last folder's result, a window closed during a scan stops and joins it,
// and a scan leaves out the program's own folders.
#include "localpagetest.h"

#include <optional>

using namespace localpagetest;

TEST_F(LocalPage, TwoQuickFolderChangesShowTheLastFolder)
{
    const fs::path first = home_.path() / "first";
    const fs::path second = home_.path() / "second";
    MakeMediaFolder(first, 40, false, "96x48");
    MakeMediaFolder(second, 3, false, "96x48");
    fs::rename(second / "IMG_0002.jpg", second / "LAST_0002.jpg");

    std::optional<std::wstring> answer;
    ulvo::ui::ScopedDialogSeam seam({.browseFolder = [&](const ulvo::ui::FolderRequest&) { return answer; }});
    PageDlg& dlg = Open();
    answer = Wide(first);
    ClickOn(L"navChangeFolder");
    answer = Wide(second);
    ClickOn(L"navChangeFolder");
    EXPECT_EQ(dlg.ScanNumber(), 2u);
    ASSERT_TRUE(WaitFor([&] { return dlg.Visible(L"localFileDetail"); }));
    // Let a late message of the first scan arrive, if it was going to.
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(dlg.LocalTotal(), 3);
    ASSERT_EQ(dlg.Groups().size(), 1u);
    for (const auto& item : dlg.Groups().begin()->second)
        EXPECT_EQ(item.strFolder.str(), Wide(second) + L"/");
    EXPECT_EQ(dlg.Find(L"LocalFileExplorePanelBtn0_1")->GetToolTip().str(), L"LAST_0002.jpg");
    EXPECT_EQ(dlg.Find(L"LocalFileExplorePanelBtn0_3"), nullptr);
}

TEST_F(LocalPage, AScanLeavesOutTheThumbnailAndLUTScratchFolders)
{
    // The home folder is the data folder too: its scan meets them all.
    MakeMediaFolder(home_.path() / "media", 2, false, "96x48");
    for (const char* own : {"Ulvo360/tmplut", "Ulvo360/tmplut_pic", "PelkoDownLoad/videoThumbnail"})
        MakeMediaFolder(home_.path() / own, 1, false, "96x48");
    ulvo::ui::ScopedDialogSeam seam({.browseFolder = [&](const ulvo::ui::FolderRequest&) {
        return std::optional<std::wstring>(Wide(home_.path()));
    }});
    PageDlg& dlg = Open();
    ClickOn(L"navChangeFolder");
    ASSERT_TRUE(WaitFor([&] { return dlg.Visible(L"localFileDetail"); }));
    EXPECT_EQ(dlg.LocalTotal(), 2);
}

TEST_F(LocalPage, ClosingDuringAScanStopsAndJoinsIt)
{
    const fs::path media = home_.path() / "media";
    MakeMediaFolder(media, 300, false, "96x48");
    ulvo::ui::ScopedDialogSeam seam({.browseFolder = [&](const ulvo::ui::FolderRequest&) {
        return std::optional<std::wstring>(Wide(media));
    }});
    PageDlg& dlg = Open();
    ClickOn(L"navChangeFolder");
    EXPECT_TRUE(dlg.Visible(L"LocalFileWaiting"));
    ::DestroyWindow(hwnd_);
    dlg_.reset();
    // Every thumbnail the stopped scan wrote went with the window.
    const fs::path thumbnails = home_.path() / "PelkoDownLoad" / "videoThumbnail";
    EXPECT_TRUE(fs::is_empty(thumbnails));
}
