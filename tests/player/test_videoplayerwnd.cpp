// The player window's layout, hover zones and edge buttons, on Qt's
// offscreen platform with the program's skin (no video opens there), and
// the playlist on a temporary folder.
#include "player/mediaplaylist.h"
#include "player/videoplayerwnd.h"
#include "playerskin.h"
#include "support/tempdir.h"

#include <QApplication>

#include <algorithm>
#include <set>

using namespace uitest;
using namespace playertest;

namespace {

std::string Text(const CString& s) { return QString::fromStdWString(s.str()).toStdString(); }

class VideoPlayerWndTest : public ::testing::TestWithParam<std::pair<POINT, SIZE>> {
protected:
    void SetUp() override { UseProgramSkin(); }
    void TearDown() override { ulvo::ui::ProcessEvents(); }
};

// Two window sizes at two screen positions: the parts sit in client
// coordinates wherever the window is.
TEST_P(VideoPlayerWndTest, PartsHoverZonesAndEdgeButtons)
{
    const auto [at, size] = GetParam();
    VideoPlayerWnd player;
    const HWND hwnd = player.Create(nullptr, L"Player", WS_POPUP, 0, at.x, at.y, size.cx, size.cy);
    ASSERT_NE(hwnd, nullptr);
    player.ShowWindow(true, true);
    const int w = size.cx, h = size.cy;
    const int panelHeight = player.GetPaintManager().FindControl(L"playpanel")->GetFixedHeight();
    ASSERT_GT(panelHeight, 0);

    EXPECT_TRUE(Same(player.GetTitleRect(), RECT{0, 0, w, 30}));
    EXPECT_TRUE(Same(player.GetMediaRect(), RECT{0, 30, w, h - panelHeight}));
    EXPECT_TRUE(Same(player.GetPlayPanelRect(), RECT{0, h - panelHeight, w, h}));
    EXPECT_TRUE(Same(ClientRectIn(hwnd, player.GetTitle().GetHWND()), player.GetTitleRect()));
    EXPECT_TRUE(Same(ClientRectIn(hwnd, player.GetMediaWnd().GetHWND()), player.GetMediaRect()));
    EXPECT_TRUE(Same(ClientRectIn(hwnd, player.GetPlayPanel().GetHWND()), player.GetPlayPanelRect()));
    EXPECT_EQ(GetParent(player.GetMediaWnd().GetHWND()), hwnd);
    EXPECT_EQ(GetParent(player.GetPlayPanel().GetHWND()), hwnd);
    EXPECT_FALSE(IsWindowVisible(player.GetMediaWnd().GetHWND())) << "no video yet";
    EXPECT_TRUE(IsWindowVisible(player.GetPlayPanel().GetHWND()));
    EXPECT_FALSE(IsWindowVisible(player.GetPreButton().GetHWND()));
    EXPECT_FALSE(IsWindowVisible(player.GetNextButton().GetHWND()));

    // Hover zones: squares of 47 pixels, 10 from the sides, centred.
    CMediaWnd& media = player.GetMediaWnd();
    const int mh = h - panelHeight - 30;
    const int top = (mh - 47) / 2;
    EXPECT_TRUE(Same(media.GetPrevZone(), RECT{10, top, 57, top + 47}));
    EXPECT_TRUE(Same(media.GetNextZone(), RECT{w - 57, top, w - 10, top + 47}));

    // The mouse resting in the left zone shows the previous button at the
    // media window's left edge, in screen coordinates.
    player.GetPlayPanel().ShowWindow(true, false);
    media.ShowWindow(true, true);
    MouseMove(media.GetHWND(), QPoint(30, top + 20));
    const HWND pre = player.GetPreButton().GetHWND();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(pre); }));
    RECT preRect{};
    GetWindowRect(pre, &preRect);
    const int bw = preRect.right - preRect.left;
    EXPECT_EQ(preRect.left, at.x + 10);
    EXPECT_EQ(preRect.top, at.y + 30 + (mh - bw) / 2);
    // Leaving the zone takes the focus back; the button hides.
    ASSERT_TRUE(WaitFor([&] { return GetFocus() == pre; }));
    MouseMove(media.GetHWND(), QPoint(w / 2, mh / 2));
    ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(pre); }));

    MouseMove(media.GetHWND(), QPoint(w - 30, top + 20));
    const HWND next = player.GetNextButton().GetHWND();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(next); }));
    RECT nextRect{};
    GetWindowRect(next, &nextRect);
    EXPECT_EQ(nextRect.left, at.x + w - bw - 10);
    EXPECT_EQ(nextRect.top, preRect.top);

    // Full screen: the parts fill the window as it is now; normal puts them back.
    SetWindowPos(hwnd, nullptr, 0, 0, w + 200, h + 100, SWP_NOMOVE | SWP_NOZORDER);
    player.LayoutFullScreen(true);
    EXPECT_TRUE(Same(ClientRectIn(hwnd, player.GetTitle().GetHWND()), RECT{0, 0, w + 200, 30}));
    EXPECT_TRUE(Same(ClientRectIn(hwnd, media.GetHWND()), RECT{0, 30, w + 200, h + 100 - panelHeight}));
    EXPECT_TRUE(Same(ClientRectIn(hwnd, player.GetPlayPanel().GetHWND()), RECT{0, h + 100 - panelHeight, w + 200, h + 100}));
    const int fullTop = (h + 100 - panelHeight - 30 - 47) / 2;
    EXPECT_TRUE(Same(media.GetNextZone(), RECT{w + 200 - 57, fullTop, w + 200 - 10, fullTop + 47}));
    player.LayoutFullScreen(false);
    EXPECT_TRUE(Same(ClientRectIn(hwnd, player.GetTitle().GetHWND()), player.GetTitleRect()));
    EXPECT_TRUE(Same(ClientRectIn(hwnd, media.GetHWND()), player.GetMediaRect()));
    EXPECT_TRUE(Same(ClientRectIn(hwnd, player.GetPlayPanel().GetHWND()), player.GetPlayPanelRect()));

    // No playlist: stepping changes nothing and the title stays.
    PostMessage(hwnd, WM_PLAYER_NEXT_FILE, 0, 0);
    ulvo::ui::ProcessEvents();
    EXPECT_EQ(Narrow(player.GetTitle().GetTitlePath()), "");
    EXPECT_FALSE(media.PlayPrevious());
}

INSTANTIATE_TEST_SUITE_P(SizesAndPositions, VideoPlayerWndTest,
                         ::testing::Values(std::pair{POINT{100, 80}, SIZE{800, 500}},
                                           std::pair{POINT{300, 200}, SIZE{640, 420}}));

TEST(MediaPlaylist, TheOpenedFileFirstThenTheFoldersOtherVideos)
{
    testsupport::TempDir dir("playlist");
    for (const char* name : {"a.mp4", "b.mp4", "B.mp4", "c.MOV", "photo.jpg", "notes.txt"})
        testsupport::writeFile(dir.path() / name, "x");
    const CString folder = CString(QString::fromStdString(dir.path().string() + "/").toStdWString());

    CMediaPlaylist list;
    EXPECT_EQ(Text(list.GetCurrentFilePath()), "");
    EXPECT_FALSE(list.Next());
    EXPECT_FALSE(list.Previous());

    list.SetPlaylist(folder + L"b.mp4");
    ASSERT_EQ(list.GetNames().size(), 4u);
    EXPECT_EQ(Text(list.GetNames()[0]), "b.mp4");
    std::set<std::string> rest;
    for (size_t i = 1; i < list.GetNames().size(); ++i)
        rest.insert(Text(list.GetNames()[i]));
    // Names differing only in case are different files here.
    EXPECT_EQ(rest, (std::set<std::string>{"B.mp4", "a.mp4", "c.MOV"}));
    EXPECT_EQ(list.GetIndex(), 0);
    EXPECT_EQ(list.GetCurrentFilePath(), folder + L"b.mp4");

    EXPECT_FALSE(list.Previous());
    ASSERT_TRUE(list.Next());
    ASSERT_TRUE(list.Next());
    ASSERT_TRUE(list.Next());
    EXPECT_FALSE(list.Next()) << "past the last entry";
    EXPECT_EQ(list.GetIndex(), 3);
    EXPECT_EQ(list.GetCurrentFilePath(), folder + list.GetNames()[3]);

    // The same path again changes nothing, not even the position.
    list.SetPlaylist(folder + L"b.mp4");
    EXPECT_EQ(list.GetIndex(), 3);
    // Another file of the listed folder only moves to its entry.
    const std::vector<CString> before = list.GetNames();
    list.SetPlaylist(folder + L"B.mp4");
    EXPECT_EQ(list.GetNames(), before);
    EXPECT_EQ(Text(list.GetNames()[static_cast<size_t>(list.GetIndex())]), "B.mp4");
    // Another folder starts a new list.
    testsupport::TempDir other("playlist2");
    testsupport::writeFile(other.path() / "only.mp4", "x");
    list.SetPlaylist(CString(QString::fromStdString((other.path() / "only.mp4").string()).toStdWString()));
    ASSERT_EQ(list.GetNames().size(), 1u);
    EXPECT_EQ(list.GetIndex(), 0);
    EXPECT_FALSE(list.Next());
}

} // namespace
