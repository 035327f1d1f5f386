// The photo window with a renderer that records what it is asked: the
// folder's pictures in name order, stepping at both ends and over a picture
// that cannot be shown, the hover zones and the buttons they ask for, and
// folder scans replaced or cut short by the window going (run under
// ThreadSanitizer too).
#include "player/imagewnd.h"
#include "playerskin.h"
#include "support/tempdir.h"

#include <QApplication>

#include <set>
#include <string>

using namespace uitest;
using namespace playertest;

namespace {

std::wstring Wide(const std::string& s) { return QString::fromStdString(s).toStdWString(); }
std::string Text(const CString& s) { return QString::fromStdWString(s.str()).toStdString(); }

std::vector<std::string> Texts(const std::vector<CString>& names)
{
    std::vector<std::string> out;
    for (const CString& n : names)
        out.push_back(Text(n));
    return out;
}

// Stands in for the renderer: pictures load unless their name is marked
// undecodable; the same path again is refused, as the renderer does.
class RecordingRenderer {
public:
    bool Open(const std::wstring& path)
    {
        const std::wstring name = path.substr(path.find_last_of(L'/') + 1);
        if (path == shown || undecodable.count(name))
            return false;
        shown = path;
        opened.push_back(QString::fromStdWString(path).toStdString());
        return true;
    }
    void Render() {}
    void Resize(int width, int height, int) { sizes.push_back({width, height}); }
    void SetMode(int m) { modes.push_back(m); }
    int GetMode() const { return modes.empty() ? 0 : modes.back(); }
    void HideWindow() { ++hides; }
    RecordingRenderer* SetMediaWindow(HWND hwnd)
    {
        if (!IsWindow(hwnd))
            return nullptr;
        media = hwnd;
        return this;
    }
    HWND GetMediaWindow() const { return media; }
    bool IsOpen() const { return true; }
    void Play() {}
    void Pause() {}
    void Close()
    {
        ++closes;
        closedWhileWindowExisted = closedWhileWindowExisted || IsWindow(media);
    }

    std::set<std::wstring> undecodable;
    std::wstring shown;
    std::vector<std::string> opened;
    std::vector<std::pair<int, int>> sizes;
    std::vector<int> modes;
    int hides = 0;
    int closes = 0;
    bool closedWhileWindowExisted = false;
    HWND media = nullptr;
};

using PhotoWindow = CImageWndT<RecordingRenderer>;

// A photo window as the child of a window that records the button
// requests it gets (what the viewer would be told).
class ImageWndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseProgramSkin();
        ASSERT_TRUE(parent_.Create(nullptr, L"Viewer", WS_POPUP, 0, 50, 40, 1000, 700));
        parent_.ShowWindow(true, false);
    }
    void TearDown() override { ulvo::ui::ProcessEvents(); }

    HWND CreatePhotoWindow(PhotoWindow& wnd, int width, int height)
    {
        return wnd.Create(parent_.GetHWND(), L"ImageWnd", WS_CHILD | WS_VISIBLE, 0, 0, 30, width, height);
    }
    Recorder parent_{WM_USER + 33, WM_USER + 34};
};

TEST_F(ImageWndTest, ListsTheFoldersPicturesByNameAndStepsThroughThem)
{
    testsupport::TempDir dir("photos");
    // Every extension the picture filter takes, a name differing only in
    // case, an upper-case extension; a folder named like a photo and files
    // that are no photos stay out.
    for (const char* name : {"b.jpg", "B.jpg", "a.jpg", "c.jpeg", "d.png", "e.gif", "f.bmp", "g.exif", "h.flv", "i.JPG",
                             "notes.txt", "clip.mp4", "noext"})
        testsupport::writeFile(dir.path() / name, "x");
    std::filesystem::create_directory(dir.path() / "sub.png");
    testsupport::writeFile(dir.path() / "sub.png" / "inner.jpg", "x");
    const std::vector<std::string> expected = {"B.jpg", "a.jpg", "b.jpg", "c.jpeg", "d.png",
                                               "e.gif", "f.bmp", "g.exif", "h.flv", "i.JPG"};
    const std::string folder = dir.path().string() + "/";

    PhotoWindow wnd;
    ASSERT_NE(CreatePhotoWindow(wnd, 400, 300), nullptr);
    EXPECT_EQ(Text(wnd.GetCurrentFilePath()), "") << "nothing opened";
    EXPECT_FALSE(wnd.Next());
    EXPECT_FALSE(wnd.Prev());

    wnd.OpenFile(CString(Wide(folder + "b.jpg")));
    EXPECT_TRUE(wnd.GetRenderer().opened.empty()) << "opening lists; it shows nothing";
    EXPECT_EQ(Text(wnd.GetCurrentFilePath()), folder + "b.jpg");
    ASSERT_TRUE(WaitFor([&] { return wnd.GetPictureList().size() > 1; }));
    EXPECT_EQ(Texts(wnd.GetPictureList()), expected);
    EXPECT_EQ(wnd.GetIndex(), 2) << "the index stays on the opened picture";
    ASSERT_TRUE(wnd.ShowImageFile(Wide(folder + "b.jpg").c_str()));
    EXPECT_FALSE(wnd.ShowImageFile(Wide(folder + "b.jpg").c_str())) << "already shown";
    EXPECT_FALSE(wnd.ShowImageFile(nullptr));

    // Back to the start: "B.jpg" is another file than "b.jpg".
    EXPECT_TRUE(wnd.Prev());
    EXPECT_TRUE(wnd.Prev());
    EXPECT_EQ(Text(wnd.GetCurrentFilePath()), folder + "B.jpg");
    EXPECT_FALSE(wnd.Prev()) << "at the start";
    EXPECT_EQ(wnd.GetIndex(), 0);

    // Over a picture that cannot be shown: the step says so, the index and
    // path stay on what is shown, and the next step goes past it.
    wnd.GetRenderer().undecodable = {L"d.png"};
    EXPECT_TRUE(wnd.Next());
    EXPECT_TRUE(wnd.Next());
    EXPECT_TRUE(wnd.Next());
    EXPECT_EQ(Text(wnd.GetCurrentFilePath()), folder + "c.jpeg");
    EXPECT_FALSE(wnd.Next());
    EXPECT_EQ(Text(wnd.GetCurrentFilePath()), folder + "c.jpeg");
    EXPECT_EQ(wnd.GetRenderer().shown, Wide(folder + "c.jpeg"));
    EXPECT_TRUE(wnd.Next());
    EXPECT_EQ(Text(wnd.GetCurrentFilePath()), folder + "e.gif");
    // And backwards over one.
    wnd.GetRenderer().undecodable = {L"c.jpeg"};
    EXPECT_FALSE(wnd.Prev());
    EXPECT_EQ(Text(wnd.GetCurrentFilePath()), folder + "e.gif");
    EXPECT_TRUE(wnd.Prev());
    EXPECT_EQ(Text(wnd.GetCurrentFilePath()), folder + "b.jpg");
    while (wnd.Next()) {
    }
    EXPECT_EQ(Text(wnd.GetCurrentFilePath()), folder + "i.JPG") << "at the end";
    EXPECT_EQ(wnd.GetRenderer().opened,
              (std::vector<std::string>{folder + "b.jpg", folder + "a.jpg", folder + "B.jpg", folder + "a.jpg",
                                        folder + "b.jpg", folder + "c.jpeg", folder + "e.gif", folder + "b.jpg",
                                        folder + "e.gif", folder + "f.bmp", folder + "g.exif", folder + "h.flv",
                                        folder + "i.JPG"}));

    // The path shown is the current one: opening it again keeps the list;
    // another path, even one differing only in case, starts a new one.
    wnd.OpenFile(CString(Wide(folder + "i.JPG")));
    EXPECT_EQ(wnd.GetPictureList().size(), expected.size() - 2);
    wnd.OpenFile(CString(Wide(folder + "b.jpg")));
    ASSERT_TRUE(WaitFor([&] { return wnd.GetPictureList().size() > 1; }));
    EXPECT_EQ(Texts(wnd.GetPictureList()), expected);
    EXPECT_EQ(wnd.GetIndex(), 2);
    wnd.OpenFile(CString(Wide(folder + "b.jpg")));
    EXPECT_EQ(wnd.GetPictureList().size(), expected.size()) << "no new list for the same path";
    wnd.OpenFile(CString(Wide(folder + "B.jpg")));
    EXPECT_EQ(Texts(wnd.GetPictureList()), (std::vector<std::string>{"B.jpg"}));
    ASSERT_TRUE(WaitFor([&] { return wnd.GetPictureList().size() > 1; }));
    EXPECT_EQ(wnd.GetIndex(), 0);

    // A picture of a folder that cannot be read is the list's only entry.
    wnd.OpenFile(CString(Wide(folder + "missing/x.jpg")));
    WaitFor([] { return false; }, 100);
    EXPECT_EQ(Texts(wnd.GetPictureList()), (std::vector<std::string>{"x.jpg"}));
    EXPECT_FALSE(wnd.Next());
}

TEST_F(ImageWndTest, HoverZonesAskForTheEdgeButtonsAtTwoSizes)
{
    Recorder pre, next;
    ASSERT_TRUE(pre.Create(nullptr, L"Pre", WS_POPUP, 0, 0, 0, 40, 40));
    ASSERT_TRUE(next.Create(nullptr, L"Next", WS_POPUP, 0, 0, 0, 40, 40));
    PhotoWindow wnd;
    const HWND hwnd = CreatePhotoWindow(wnd, 800, 600);
    ASSERT_NE(hwnd, nullptr);
    wnd.SetButtonWindows(pre.GetHWND(), next.GetHWND());
    EXPECT_EQ(wnd.GetRenderer().media, hwnd);

    struct Size {
        int w, h;
        RECT prevZone, nextZone;
    };
    for (const Size& s : {Size{800, 600, {10, 276, 57, 323}, {743, 276, 790, 323}},
                          Size{641, 359, {10, 156, 57, 203}, {584, 156, 631, 203}}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        SetWindowPos(hwnd, nullptr, 0, 30, s.w, s.h, SWP_NOZORDER);
        ulvo::ui::ProcessEvents();
        const RECT prevZone = wnd.GetPrevZone(), nextZone = wnd.GetNextZone();
        EXPECT_TRUE(EqualRect(&prevZone, &s.prevZone));
        EXPECT_TRUE(EqualRect(&nextZone, &s.nextZone));

        // Resting in a zone asks for its button while that button is hidden.
        const std::pair<RECT, UINT> zones[] = {{s.prevZone, WM_SHOW_PREV_BUTTON}, {s.nextZone, WM_SHOW_NEXT_BUTTON}};
        for (const auto& [zone, message] : zones) {
            parent_.got.clear();
            MouseMove(hwnd, QPoint(zone.left + 20, zone.top + 20));
            ASSERT_TRUE(WaitFor([&] { return !parent_.got.empty(); }));
            EXPECT_EQ(parent_.got, (std::vector<std::pair<UINT, WPARAM>>{{message, 0}}));
            MouseMove(hwnd, QPoint(s.w / 2, s.h / 2));
        }
        parent_.got.clear();
        pre.ShowWindow(true, false);
        MouseMove(hwnd, QPoint(s.prevZone.left + 5, s.prevZone.top + 5));
        WaitFor([] { return false; }, 300);
        EXPECT_TRUE(parent_.got.empty()) << "the previous button is already shown";
        pre.ShowWindow(false, false);
        MouseMove(hwnd, QPoint(s.w / 2, s.h / 2));
        WaitFor([] { return false; }, 300);
        EXPECT_TRUE(parent_.got.empty()) << "the middle asks for nothing";

        wnd.Resize(true);
        EXPECT_EQ(wnd.GetRenderer().sizes.back(), std::make_pair(s.w, s.h));
        EXPECT_TRUE(wnd.IsFullScreen());
    }

    // The view mode goes to the renderer; the renderer goes with the window,
    // while its window still exists.
    PostMessage(hwnd, WM_IMAGE_SET_VIEW_MODE, 2, 0);
    ulvo::ui::ProcessEvents();
    EXPECT_EQ(wnd.GetRenderer().modes, (std::vector<int>{2}));
    DestroyWindow(hwnd);
    ulvo::ui::ProcessEvents();
    EXPECT_GE(wnd.GetRenderer().closes, 1);
    EXPECT_TRUE(wnd.GetRenderer().closedWhileWindowExisted);
}

TEST_F(ImageWndTest, AReplacedScanIsDroppedAndAClosedWindowJoinsItsScan)
{
    testsupport::TempDir dir("manyphotos");
    constexpr int kPhotos = 5000;
    for (int i = 0; i < kPhotos; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%04d.jpg", i);
        testsupport::writeFile(dir.path() / name, "x");
    }
    const std::string folder = dir.path().string() + "/";

    {
        PhotoWindow wnd;
        ASSERT_NE(CreatePhotoWindow(wnd, 400, 300), nullptr);
        // Two quick opens: the list is the second one's, whole and once.
        wnd.OpenFile(CString(Wide(folder + "p0001.jpg")));
        wnd.OpenFile(CString(Wide(folder + "p4321.jpg")));
        ASSERT_TRUE(WaitFor([&] { return wnd.GetPictureList().size() > 1; }));
        WaitFor([] { return false; }, 200);
        ASSERT_EQ(wnd.GetPictureList().size(), static_cast<size_t>(kPhotos));
        EXPECT_EQ(wnd.GetIndex(), 4321);
        EXPECT_EQ(Text(wnd.GetCurrentFilePath()), folder + "p4321.jpg");
        EXPECT_TRUE(std::is_sorted(wnd.GetPictureList().begin(), wnd.GetPictureList().end()));

        // Closed while scanning: the scan stops and is joined.
        wnd.OpenFile(CString(Wide(folder + "p0002.jpg")));
        DestroyWindow(wnd.GetHWND());
        ulvo::ui::ProcessEvents();
        EXPECT_EQ(wnd.GetPictureList().size(), 1u);
    }
    {
        // The object going with its window still up.
        PhotoWindow wnd;
        ASSERT_NE(CreatePhotoWindow(wnd, 400, 300), nullptr);
        wnd.OpenFile(CString(Wide(folder + "p0003.jpg")));
    }
    WaitFor([] { return false; }, 100);
}

} // namespace
