// ctest-labels: tsan
// Closing the window while exports run: the question, then every export
// cancelled, no thread of the window left and no output left behind. In a
// process of its own, so that no other test's threads are counted.
#include "exportpagetest.h"

using namespace exportpagetest;

TEST_F(ExportPage, ClosingWhileExportsRunLeavesNoThreadAndNoOutput)
{
    const fs::path video = MakeVideo("long.mp4", 240);
    MakePhoto("photo.jpg");
    // A first export to its end: its window's threads end with their work,
    // whatever the libraries start and keep (llvmpipe's, Qt's, glib's).
    {
        ExportDlg& first = Open();
        first.AddLocalFile(video);
        first.Export();
        ASSERT_TRUE(WaitForExports([&] { return first.Finished()->GetCount() == 1; }));
        ::DestroyWindow(hwnd_);
        ulvo::ui::ProcessEvents();
        dlg_.reset();
        fs::remove_all(out_);
        fs::create_directories(out_);
        fs::copy_file(video, sources_ / "again.mp4");
    }
    ASSERT_TRUE(WaitForExports([] { return testsupport::programThreadNames().empty(); }))
        << testsupport::describeThreads();
    int asked = 0;
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const ulvo::win32::MessageBoxRequest& r) {
        if (r.text == L"Transcoding in progress, do you really want to quit?")
            ++asked;
        return IDYES;
    }});
    ExportDlg& dlg = Open();
    dlg.AddLocalFile(sources_ / "again.mp4");
    dlg.AddLocalFile(sources_ / "photo.jpg");
    QTimer start;
    start.setSingleShot(true);
    QObject::connect(&start, &QTimer::timeout, [&] {
        dlg.Export();
        ASSERT_TRUE(WaitForExports([&] { return dlg.RowAt(0).progress > 0; }));
        Click(hwnd_, dlg.Find(L"closebtn"));
    });
    start.start(0);
    EXPECT_EQ(dlg.ShowModal(), 1u);
    EXPECT_EQ(asked, 1);
    dlg_.reset();
    EXPECT_EQ(FilesIn(out_), std::vector<std::string>{});
    // Threads leave asynchronously once their work is done.
    EXPECT_TRUE(WaitForExports([] { return testsupport::programThreadNames().empty(); }))
        << testsupport::describeThreads();
}
