// Message boxes and file dialogs behind the test seam; boxes raised on
// worker threads never make the worker wait.
#include "uitest.h"

#include "platform/mfc/afxwin.h"
#include "platform/win32/trace.h"

#include <QTimer>

#include <atomic>
#include <thread>

using namespace uitest;
using ulvo::win32::MessageBoxRequest;

namespace {

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ulvo::ui::EnsureApplication()); }
    void TearDown() override { ulvo::ui::ProcessEvents(); }
};

// The callback records each request and answers IDYES to a yes/no box and IDOK to anything else,
// so the test can check both what was asked and what each caller got back.
TEST_F(DialogsTest, BoxesOnTheUiThreadAreAnsweredThroughTheSeam)
{
    SkinDir skins;
    skins.Write("w.xml", R"(<Window size="100,100"><Control/></Window>)");
    TestWindow wnd(L"w.xml");
    const HWND hwnd = wnd.CreateShown();
    std::vector<MessageBoxRequest> asked;
    // Masking with MB_TYPEMASK drops the icon bits, so MB_YESNO | MB_ICONEXCLAMATION still counts
    // as a yes/no box here.
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const MessageBoxRequest& r) {
        asked.push_back(r);
        return (r.type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    }});
    EXPECT_EQ(MessageBoxExW(hwnd, L"Delete current task or not", L"Delete Task", MB_YESNO | MB_ICONEXCLAMATION, 1033), IDYES);
    // AfxMessageBox takes its caption from the application object, so the app must exist before
    // the call; the second request's caption is the name passed here.
    CWinApp app(L"PelkoCamera");
    EXPECT_EQ(AfxMessageBox(L"directory not exist"), IDOK);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].owner, hwnd);
    EXPECT_EQ(asked[0].text, L"Delete current task or not");
    EXPECT_EQ(asked[0].caption, L"Delete Task");
    EXPECT_EQ(asked[0].type, MB_YESNO | MB_ICONEXCLAMATION);
    EXPECT_EQ(asked[1].caption, L"PelkoCamera");
    EXPECT_EQ(asked[1].type, MB_OK);
    DestroyWindow(hwnd);
}

// A box raised on a worker does not block it: the call returns at once with a default answer, and
// the request reaches the seam later, on the UI thread.
TEST_F(DialogsTest, AWorkersBoxIsShownLaterOnTheUiThreadAndTheWorkerGoesOn)
{
    const auto ui = std::this_thread::get_id();
    std::vector<std::wstring> shown;
    bool onUi = true;
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const MessageBoxRequest& r) {
        onUi &= std::this_thread::get_id() == ui;
        shown.push_back(r.text);
        return IDYES;
    }});
    int answers[2] = {0, 0};
    // MB_ICONWARNING carries no button bits, so the first box is an OK box and gets IDOK; the
    // yes/no box gets IDNO.
    std::thread worker([&] {
        answers[0] = MessageBoxExW(nullptr, L"clip.mp4TransCoding Failed", L"", MB_ICONWARNING, 1033);
        answers[1] = MessageBoxW(nullptr, L"question from a worker", L"", MB_YESNO);
    });
    worker.join(); // returns although the UI thread has not run yet
    EXPECT_EQ(answers[0], IDOK);
    EXPECT_EQ(answers[1], IDNO) << "a worker gets the answer that changes nothing";
    // The seam has not run yet because this thread has not handled events since the worker queued
    // the boxes; both arrive while WaitFor polls on this thread.
    EXPECT_TRUE(shown.empty());
    ASSERT_TRUE(WaitFor([&] { return shown.size() == 2; }));
    EXPECT_TRUE(onUi);
    EXPECT_EQ(shown[0], L"clip.mp4TransCoding Failed");
}

// With no seam installed, the yes/no box returns IDNO and both pickers return nullopt, and each
// leaves a trace saying it was answered or cancelled without a user.
TEST_F(DialogsTest, WithoutASeamNoDialogWaitsForAnAnswerNobodyCanGive)
{
    ulvo::ScopedTraceCapture traces;
    EXPECT_EQ(MessageBoxW(nullptr, L"Transcoding in progress, do you really want to quit?", L"", MB_YESNO), IDNO);
    EXPECT_EQ(ulvo::ui::ShowOpenFileDialog({}), std::nullopt);
    EXPECT_EQ(ulvo::ui::ShowFolderDialog({}), std::nullopt);
    EXPECT_TRUE(traces.contains("answered quietly"));
    EXPECT_TRUE(traces.contains("file dialog cancelled"));
    EXPECT_TRUE(traces.contains("folder dialog cancelled"));
}

// The seam hands back whatever the captured optionals hold at call time, so the same calls first
// return the chosen paths and then act as cancellations.
TEST_F(DialogsTest, FileAndFolderDialogsAreAnsweredThroughTheSeam)
{
    std::vector<ulvo::ui::OpenFileRequest> fileRequests;
    std::vector<ulvo::ui::FolderRequest> folderRequests;
    std::optional<std::vector<std::wstring>> files = std::vector<std::wstring>{L"/data/a.mp4", L"/data/b.jpg"};
    std::optional<std::wstring> folder = L"/data/out";
    ulvo::ui::ScopedDialogSeam seam({
        .openFiles = [&](const ulvo::ui::OpenFileRequest& r) { fileRequests.push_back(r); return files; },
        .browseFolder = [&](const ulvo::ui::FolderRequest& r) { folderRequests.push_back(r); return folder; },
    });
    ulvo::ui::OpenFileRequest request;
    request.filterName = L"Files(*.mp4,*.png,*.jpg)";
    request.patterns = {L"*.mp4", L"*.png", L"*.jpg", L"*.jpeg"};
    request.multiSelect = true;
    EXPECT_EQ(ulvo::ui::ShowOpenFileDialog(request), files);
    EXPECT_EQ(ulvo::ui::ShowFolderDialog({.title = L"\u8bf7\u9009\u62e9\u6587\u4ef6\u8def\u5f84", .includeFiles = true}), folder);
    // The lambdas capture by reference, so resetting these changes the next answers without
    // building a new seam.
    files.reset();
    folder.reset();
    EXPECT_EQ(ulvo::ui::ShowOpenFileDialog(request), std::nullopt);
    EXPECT_EQ(ulvo::ui::ShowFolderDialog({}), std::nullopt);
    ASSERT_EQ(fileRequests.size(), 2u);
    EXPECT_EQ(fileRequests[0].patterns.size(), 4u);
    EXPECT_TRUE(fileRequests[0].multiSelect);
    ASSERT_EQ(folderRequests.size(), 2u);
    EXPECT_TRUE(folderRequests[0].includeFiles);

    // Dialogs belong to the UI thread.
    std::optional<std::wstring> fromWorker = L"x";
    // On a worker, the folder dialog returns nullopt without reaching the seam: the placeholder is
    // overwritten and the request count stays at two.
    std::thread([&] { fromWorker = ulvo::ui::ShowFolderDialog({}); }).join();
    EXPECT_EQ(fromWorker, std::nullopt);
    EXPECT_EQ(folderRequests.size(), 2u);
}

} // namespace
