// ctest-labels: tsan
// Questions asked from the export page run the window's loop: an export may
// end, and its row go, while one is open. Clicked for real through the
// toolkit, with the end delivered while the question is open; the answer
// acts on what is true when it is given.
#include "exportpagetest.h"

using namespace exportpagetest;

namespace {

const std::wstring kDeleteQuestion = L"Delete current task or not";
const std::wstring kCloseQuestion = L"Transcoding in progress, do you really want to quit?";

} // namespace

class ExportQuestions : public ExportPage {
protected:
    // A real click on a control of an export row.
    void ClickRow(int row, const wchar_t* name)
    {
        Layout();
        Click(hwnd_, dlg_->RowControl(row, name));
    }
    // Holds the export's end at its claim: it has done its work, and the
    // window hears of it once released.
    void ExportHeld(const std::vector<fs::path>& sources)
    {
        dlg_->HoldEnds();
        for (const fs::path& source : sources)
            dlg_->AddLocalFile(source);
        dlg_->Export();
        ASSERT_TRUE(dlg_->WaitForHeldEnd());
    }
    // In the question's loop: the held end goes on and the window handles
    // it, removing the row and listing the export as finished.
    bool EndWhileAsked(size_t finished)
    {
        dlg_->ReleaseEnds();
        return WaitForExports([&] { return dlg_->Finished()->GetCount() == static_cast<int>(finished); });
    }
};

// The row's own delete button: the export ends while "Delete current task
// or not" is open. Whatever the answer, it is finished, listed whole.
TEST_F(ExportQuestions, ARowThatEndsUnderItsDeleteQuestionStaysFinished)
{
    for (const int answer : {IDYES, IDNO}) {
        SCOPED_TRACE(answer == IDYES ? "yes" : "no");
        const std::string tag = answer == IDYES ? "yes" : "no";
        const fs::path source = MakeVideo("ends-" + tag + ".mp4", 8);
        const fs::path out = out_ / tag;
        fs::create_directories(out);
        ExportDlg& dlg = Open();
        dlg.SetExportFolder(Wide(out));
        ExportHeld({source});
        ASSERT_EQ(dlg.Panel()->GetCount(), 1);

        int asked = 0;
        bool endedWhileAsked = false;
        ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const ulvo::win32::MessageBoxRequest& r) {
            if (r.text != kDeleteQuestion)
                return IDOK;
            ++asked;
            endedWhileAsked = EndWhileAsked(1) && dlg.Panel()->GetCount() == 0;
            return answer;
        }});
        ClickRow(0, L"exportCodecingItemDeleteBtn");
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(endedWhileAsked);
        ASSERT_TRUE(WaitForExports([&] { return dlg.Ended() == 1; }));
        ulvo::ui::ProcessEvents();
        EXPECT_EQ(dlg.Panel()->GetCount(), 0);
        EXPECT_EQ(dlg.FinishedNames(), std::vector<std::wstring>{Wide(source.filename())});
        EXPECT_EQ(dlg.InFlight(), 0u);
        const fs::path finished = dlg.FinishedOutput(0);
        EXPECT_EQ(FilesIn(out), std::vector<std::string>{finished.filename().string()});
        EXPECT_EQ(FrameCount(finished), 8);
        CloseDlg();
    }
}

// A waiting export's delete button: while its question is open the export
// before it ends and it starts. Yes cancels it as it is then, running:
// nothing of it stays; the one before is finished.
TEST_F(ExportQuestions, YesActsOnTheExportAsItIsWhenAnswered)
{
    const fs::path first = MakeVideo("first.mp4", 8);
    const fs::path second = MakeVideo("second.mp4", 8);
    ExportDlg& dlg = Open();
    ExportHeld({first, second});
    ASSERT_EQ(dlg.Panel()->GetCount(), 2);
    ASSERT_EQ(dlg.RowAt(1).status, L"Queuing");

    bool startedWhileAsked = false;
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const ulvo::win32::MessageBoxRequest& r) {
        if (r.text != kDeleteQuestion)
            return IDOK;
        // The first ends and is listed; the second starts and is held at
        // its own end.
        dlg.HoldEnds(ExportDlg::kJobEnd);
        if (!dlg.WaitForHeldEnd() || !WaitForExports([&] { return dlg.Finished()->GetCount() == 1; }))
            return IDNO;
        dlg.HoldEnds(ExportDlg::kClaim);
        startedWhileAsked = dlg.WaitForHeldEnd() && dlg.Begun().size() == 2 && dlg.Panel()->GetCount() == 1;
        return IDYES;
    }});
    ClickRow(1, L"exportCodecingItemDeleteBtn");
    ASSERT_TRUE(startedWhileAsked);
    EXPECT_EQ(dlg.Panel()->GetCount(), 0);
    dlg.ReleaseEnds();
    ASSERT_TRUE(WaitForExports([&] { return dlg.Ended() == 2; }));
    ulvo::ui::ProcessEvents();
    EXPECT_EQ(dlg.FinishedNames(), std::vector<std::wstring>{L"first.mp4"});
    EXPECT_EQ(dlg.Panel()->GetCount(), 0);
    EXPECT_EQ(dlg.InFlight(), 0u);
    EXPECT_EQ(FilesIn(out_), std::vector<std::string>{dlg.FinishedOutput(0).filename().string()});
}

// "Delete selected" after a question during which a checked export ended:
// the ended one is finished and stays listed; the checked rows still there
// are cancelled, the unchecked one goes on.
TEST_F(ExportQuestions, DeleteSelectedAfterAQuestionTakesTheRowsThereAreThen)
{
    const fs::path ended = MakeVideo("ended.mp4", 8);
    const fs::path checked = MakeVideo("checked.mp4", 8);
    const fs::path kept = MakeVideo("kept.mp4", 8);
    ExportDlg& dlg = Open();
    ExportHeld({ended, checked, kept});
    ASSERT_EQ(dlg.Panel()->GetCount(), 3);
    ClickRow(0, L"exportCodecingItemChkBox");
    ClickRow(1, L"exportCodecingItemChkBox");
    ASSERT_TRUE(dlg.RowAt(0).checked && dlg.RowAt(1).checked && !dlg.RowAt(2).checked);

    bool endedWhileAsked = false;
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const ulvo::win32::MessageBoxRequest& r) {
        if (r.text != kDeleteQuestion)
            return IDOK;
        // Only the first may end now: the next waits at its own end.
        dlg.HoldEnds(ExportDlg::kJobEnd);
        if (!dlg.WaitForHeldEnd())
            return IDNO;
        endedWhileAsked = WaitForExports([&] { return dlg.Finished()->GetCount() == 1; });
        // The checked one starts and is held at its end: it runs when
        // "Delete selected" cancels it.
        dlg.HoldEnds(ExportDlg::kClaim);
        endedWhileAsked = endedWhileAsked && dlg.WaitForHeldEnd();
        return IDNO;
    }});
    ClickRow(2, L"exportCodecingItemDeleteBtn");
    ASSERT_TRUE(endedWhileAsked);
    ASSERT_EQ(dlg.Panel()->GetCount(), 2);
    ClickOn(L"ExportCodecingDeleteSelectedBtn");
    ASSERT_EQ(dlg.Panel()->GetCount(), 1);
    EXPECT_EQ(dlg.RowAt(0).name.rfind(L"kept", 0), 0u);
    dlg.ReleaseEnds();
    ASSERT_TRUE(WaitForExports([&] { return dlg.Ended() == 3 && dlg.Finished()->GetCount() == 2; }))
        << dlg.Ended() << " ended";
    EXPECT_EQ(dlg.FinishedNames(), (std::vector<std::wstring>{L"ended.mp4", L"kept.mp4"}));
    EXPECT_EQ(dlg.Panel()->GetCount(), 0);
    std::vector<std::string> outputs{dlg.FinishedOutput(0).filename().string(),
                                     dlg.FinishedOutput(1).filename().string()};
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(FilesIn(out_), outputs);
}

// The close question: the running export ends while it is open. Yes closes
// the window; the export is finished, its output whole, and nothing else
// is left.
TEST_F(ExportQuestions, AnExportThatEndsUnderTheCloseQuestionStaysWhole)
{
    const fs::path source = MakeVideo("closing.mp4", 8);
    ExportDlg& dlg = Open();
    ExportHeld({source});
    int asked = 0;
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const ulvo::win32::MessageBoxRequest& r) {
        if (r.text != kCloseQuestion)
            return IDOK;
        ++asked;
        return EndWhileAsked(1) ? IDYES : IDNO;
    }});
    ClickOn(L"closebtn");
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(WaitForExports([&] { return !::IsWindow(hwnd_); })) << "the window stayed";
    ASSERT_TRUE(WaitForExports([&] { return dlg.Ended() == 1; }));
    const std::vector<std::string> files = FilesIn(out_);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(FrameCount(out_ / files[0]), 8);
}
