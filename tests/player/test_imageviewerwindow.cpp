// The photo viewer in a real X session (Qt on X11 under Xvfb) with its real
// renderer: a photo of four coloured quadrants is shown flat, read back
// from the X server; the view menu's disc and turned views and the next
// button's photo show what they must; full screen redraws the picture at
// the new size. Pictures of the viewer in each view go to the test folder.

// Qt's headers before X11's macros.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include "windowdriver.h"

#include "player/imageviewerwnd.h"
#include "support/tempdir.h"

#include "playerwindow.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

namespace {

using namespace playertest;
using namespace DuiLib;
using testsupport::Panorama;

constexpr int kImageWidth = 640;
constexpr int kImageHeight = 360;
constexpr int kPanelHeight = 48;

constexpr Rgb kRed{220, 30, 30};
constexpr Rgb kGreen{30, 200, 60};
constexpr Rgb kBlue{40, 60, 220};
constexpr Rgb kYellow{230, 210, 40};
constexpr Rgb kCyan{30, 200, 210};
constexpr Rgb kBlack{0, 0, 0};

// Top left red, top right green, bottom left blue, bottom right yellow.
void writeQuadrants(const std::string& path, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb& c = y < h / 2 ? (x < w / 2 ? kRed : kGreen) : (x < w / 2 ? kBlue : kYellow);
            image.setPixelColor(x, y, QColor(c[0], c[1], c[2]));
        }
    ASSERT_TRUE(image.save(QString::fromStdString(path)));
}

void writeSolid(const std::string& path, const Rgb& c)
{
    QImage image(200, 100, QImage::Format_RGB888);
    image.fill(QColor(c[0], c[1], c[2]));
    ASSERT_TRUE(image.save(QString::fromStdString(path)));
}

Rgb at(const Panorama& p, double fx, double fy)
{
    const int x = static_cast<int>(fx * p.width), y = static_cast<int>(fy * p.height);
    const std::uint8_t* q = &p.pixels[(static_cast<size_t>(y) * p.width + x) * 4];
    return {q[0], q[1], q[2]};
}

bool near(const Rgb& a, const Rgb& b)
{
    for (size_t i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > 10)
            return false;
    return true;
}

std::string str(const Rgb& c)
{
    return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
}

class ImageViewerWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NO_FATAL_FAILURE(StartOnXWithProgramSkin());
    }

    Panorama grab(int w = kImageWidth, int h = kImageHeight)
    {
        return grabber_.Grab(viewer_.GetImageWnd().GetHWND(), w, h);
    }
    void chooseView(int row, const char* pictureOfTheMenu = nullptr)
    {
        CImagePlayPanelWnd& panel = viewer_.GetPlayPanel();
        clickControl(panel, L"btnImageViewOption");
        const HWND menu = panel.GetMenuWindow();
        ASSERT_NE(menu, nullptr);
        if (pictureOfTheMenu) {
            // A picture for people to look at: time for the X server to show the menu.
            WaitFor([] { return false; }, 300);
            EXPECT_TRUE(grabber_.GrabScreen(viewer_.GetHWND()).save(QString::fromStdString(pictureFolder() + "/" + pictureOfTheMenu)));
        }
        clickAt(menu, QPoint(50, row * 40 + 20));
        ASSERT_TRUE(WaitFor([&] { return !IsWindow(menu); }));
    }
    void savePicture(const char* name)
    {
        // Away from the buttons (no tooltip), and the parts painted.
        moveMouse(viewer_.GetTitle().GetHWND(), QPoint(600, 15));
        // A picture for people to look at, checked by nobody: time to draw.
        WaitFor([] { return false; }, 1000);
        const QImage window = grabber_.GrabScreen(viewer_.GetHWND());
        ASSERT_FALSE(window.isNull());
        EXPECT_TRUE(window.save(QString::fromStdString(pictureFolder() + "/" + name)));
    }

    testsupport::TempDir files_{"imageviewer"};
    XGrabber grabber_;
    CImageViewerWnd viewer_;
};

TEST_F(ImageViewerWindowTest, ShowsStepsAndSwitchesViews)
{
    ASSERT_TRUE(grabber_.ok());
    writeQuadrants(files_.file("a_quadrants.png"), 400, 300);
    writeSolid(files_.file("b_cyan.png"), kCyan);
    const HWND hwnd =
        viewer_.Create(nullptr, L"Viewer", WS_POPUP, 0, 60, 40, kImageWidth, 30 + kImageHeight + kPanelHeight);
    ASSERT_NE(hwnd, nullptr);
    viewer_.ShowWindow(true, true);
    const RECT imageRect = viewer_.GetImageRect();
    const RECT expectedImage{0, 30, kImageWidth, 30 + kImageHeight};
    ASSERT_TRUE(EqualRect(&imageRect, &expectedImage));

    const std::string first = files_.file("a_quadrants.png");
    viewer_.OpenImage(CString(Wide(first)));
    EXPECT_FALSE(viewer_.ShowImage(Wide(files_.file("missing.png")).c_str()));
    EXPECT_EQ(Narrow(viewer_.GetTitle().GetTitlePath()), "");
    ASSERT_TRUE(viewer_.ShowImage(Wide(first).c_str()));
    EXPECT_EQ(Narrow(viewer_.GetTitle().GetTitlePath()), first);
    ASSERT_TRUE(WaitFor([&] { return viewer_.GetImageWnd().GetPictureList().size() == 2; }));

    // Flat: the picture upright over the whole photo window.
    const auto flatShows = [&](const std::array<Rgb, 4>& q) {
        const Panorama p = grab();
        return !p.pixels.empty() && near(at(p, 0.25, 0.25), q[0]) && near(at(p, 0.75, 0.25), q[1]) &&
               near(at(p, 0.25, 0.75), q[2]) && near(at(p, 0.75, 0.75), q[3]);
    };
    ASSERT_TRUE(WaitFor([&] { return flatShows({kRed, kGreen, kBlue, kYellow}); }))
        << str(at(grab(), 0.25, 0.25)) << str(at(grab(), 0.75, 0.25));
    savePicture("imageviewer_flat.png");

    // Turned: the same picture by 180 degrees.
    chooseView(3);
    ASSERT_TRUE(WaitFor([&] { return flatShows({kYellow, kBlue, kGreen, kRed}); }));
    savePicture("imageviewer_turned.png");

    // Hemisphere: the picture on half a sphere, its corners black.
    chooseView(2);
    ASSERT_TRUE(WaitFor([&] { return viewer_.GetImageWnd().GetRenderer().GetMode() == 1; }));
    savePicture("imageviewer_hemisphere.png");

    // Disc: black outside the inscribed ellipse; inside, halfway along the
    // diagonals, the four quadrants in their turning order (a mirror would
    // reverse it: no view mirrors).
    chooseView(1, "imageviewer_menu.png");
    const auto discColours = [&] {
        const Panorama p = grab();
        return std::array<Rgb, 4>{at(p, 0.3, 0.3), at(p, 0.7, 0.3), at(p, 0.7, 0.7), at(p, 0.3, 0.7)};
    };
    const auto turnsLikeThePicture = [&](const std::array<Rgb, 4>& c) {
        const std::array<Rgb, 4> clockwise{kRed, kGreen, kYellow, kBlue};
        for (size_t shift = 0; shift < 4; ++shift) {
            bool all = true;
            for (size_t i = 0; i < 4; ++i)
                all = all && near(c[i], clockwise[(i + shift) % 4]);
            if (all)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(WaitFor([&] { return turnsLikeThePicture(discColours()); }))
        << str(discColours()[0]) << str(discColours()[1]) << str(discColours()[2]) << str(discColours()[3]);
    {
        const Panorama p = grab();
        for (const auto& [fx, fy] : {std::pair{0.01, 0.01}, {0.99, 0.01}, {0.01, 0.99}, {0.99, 0.99}})
            EXPECT_TRUE(near(at(p, fx, fy), kBlack)) << fx << "," << fy << " " << str(at(p, fx, fy));
    }
    savePicture("imageviewer_disc.png");

    // The next button, shown by resting at the right edge: the folder's
    // next photo, in the disc view still; the title names it.
    CImageWnd& photo = viewer_.GetImageWnd();
    const RECT zone = photo.GetNextZone();
    moveMouse(photo.GetHWND(), QPoint(zone.left + 20, zone.top + 20));
    const HWND next = viewer_.GetNextButton().GetHWND();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(next); }));
    clickControl(viewer_.GetNextButton(), L"nextImageBtn");
    EXPECT_EQ(Narrow(viewer_.GetTitle().GetTitlePath()), files_.file("b_cyan.png")) << "handled within the click";
    ASSERT_TRUE(WaitFor([&] {
        const auto c = discColours();
        return near(c[0], kCyan) && near(c[2], kCyan) && near(at(grab(), 0.01, 0.01), kBlack);
    }));
    savePicture("imageviewer_next_disc.png");
    // At the end of the list: nothing changes.
    SendMessage(hwnd, WM_IMAGE_NEXT, 0, 0);
    EXPECT_EQ(Narrow(viewer_.GetTitle().GetTitlePath()), files_.file("b_cyan.png"));

    // Back to the quadrants, flat, then full screen: the picture fills the
    // larger photo window.
    PostMessage(hwnd, WM_IMAGE_PREV, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return Narrow(viewer_.GetTitle().GetTitlePath()) == first; }));
    chooseView(0);
    ASSERT_TRUE(WaitFor([&] { return flatShows({kRed, kGreen, kBlue, kYellow}); }));
    clickControl(viewer_.GetPlayPanel(), L"btnImageScreenFull");
    ASSERT_TRUE(WaitFor([&] { return viewer_.IsFullScreen(); }));
    RECT full{};
    ASSERT_TRUE(GetClientRect(photo.GetHWND(), &full));
    ASSERT_GT(full.right, kImageWidth);
    const auto fullShows = [&] {
        const Panorama p = grab(full.right, full.bottom);
        return !p.pixels.empty() && near(at(p, 0.25, 0.25), kRed) && near(at(p, 0.75, 0.25), kGreen) &&
               near(at(p, 0.25, 0.75), kBlue) && near(at(p, 0.75, 0.75), kYellow) && near(at(p, 0.98, 0.98), kYellow);
    };
    ASSERT_TRUE(WaitFor(fullShows)) << str(at(grab(full.right, full.bottom), 0.98, 0.98));
    savePicture("imageviewer_fullscreen.png");
    clickControl(viewer_.GetPlayPanel(), L"btnImageScreenNormal");
    ASSERT_TRUE(WaitFor([&] { return !viewer_.IsFullScreen(); }));
    ASSERT_TRUE(WaitFor([&] { return flatShows({kRed, kGreen, kBlue, kYellow}); }));
}

} // namespace
