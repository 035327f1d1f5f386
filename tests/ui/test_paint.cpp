// What windows look like: images with their source and destination
// rectangles, status images, progress fill, colour masks, text and edit
// fields, rendered without a display and written as PNG.
#include "uitest.h"

#include "platform/ui/detail.h"

#include <QImage>
#include <QPainter>

using namespace uitest;

namespace {

// Pure colours, so PixelIs can tell the quarters and the white background apart.
const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kYellow(255, 255, 0), kWhite(255, 255, 255),
    kBlack(0, 0, 0);

// Red, green / blue, yellow quarters (40 x 40 unless told).
void writeQuarters(const std::filesystem::path& path, int w = 40, int h = 40)
{
    // Halves are w / 2 on the left or top and w - w / 2 on the other side, so an odd size gives
    // the right or bottom quarter the extra pixel: 41 wide splits as 20 + 21.
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, kRed);
    p.fillRect(w / 2, 0, w - w / 2, h / 2, kGreen);
    p.fillRect(0, h / 2, w / 2, h - h / 2, kBlue);
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, kYellow);
    p.end();
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
}

::testing::AssertionResult PixelIs(const QImage& image, int x, int y, const QColor& expected)
{
    const QColor c = image.pixelColor(x, y);
    // The sum of the three channel differences, with alpha ignored, may reach 24, which allows for
    // smoothing at scaled edges.
    const int d = std::abs(c.red() - expected.red()) + std::abs(c.green() - expected.green()) + std::abs(c.blue() - expected.blue());
    if (d <= 24)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << c.name().toStdString() << " not "
                                         << expected.name().toStdString();
}

int countNear(const QImage& image, QRect area, const QColor& color)
{
    int n = 0;
    // QRect's bottom() and right() are inclusive, so the loops cover exactly width * height
    // pixels.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A looser bound than PixelIs (below 90), so antialiased text pixels still count.
            if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) + std::abs(c.blue() - color.blue()) < 90)
                ++n;
        }
    return n;
}

// First row (y 0..40): whole at x 0..40, part 40..80, cut 80..100 and 20 high, btn 100..140, prog
// 140..180 and 20 high. Second row (y 40..80): label 0..80, edit 80..160, masked 160..200.
const char* kSkin = R"(<Window size="200,80"><VerticalLayout bkcolor="#FFFFFFFF">
  <HorizontalLayout height="40">
    <Control name="whole" width="40" bkimage="quad.png"/>
    <Control name="part" width="40" bkimage="file='quad.png' source='20,0,40,20' dest='10,10,30,30'"/>
    <Control name="cut" width="20" height="20" bkimage="file='quad.png' dest='10,10,40,40'"/>
    <Button name="btn" width="40" normalimage="file='quad.png' source='0,20,20,40'" hotimage="file='quad.png' source='20,20,40,40'"/>
    <Progress name="prog" width="40" height="20" value="50" foreimage="quad.png"/>
  </HorizontalLayout>
  <HorizontalLayout height="40">
    <Label name="label" width="80" text="HHHH" font="1" textcolor="#FFFF0000"/>
    <Edit name="edit" width="80" text="WWW" font="1" textcolor="#FF0000FF"/>
    <Control name="masked" width="40" bkcolor="#FF000000" bkimage="file='quad.png' mask='#FFFF0000'"/>
  </HorizontalLayout>
</VerticalLayout></Window>)";

class PaintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeQuarters(skins.Path("quad.png"));
        // The Font element goes in before the layout, so font 1 exists when the controls ask for
        // it; find runs on an equal copy, so its index fits the string being changed.
        skins.Write("paint.xml", std::string(kSkin).insert(std::string(kSkin).find("<VerticalLayout"),
                                                          "<Font id=\"1\" name=\"DejaVu Sans\" size=\"20\" bold=\"true\"/>"));
    }
    void TearDown() override { ulvo::ui::ProcessEvents(); }
    SkinDir skins;
};

TEST_F(PaintTest, ImagesFollowTheirSourceAndDestinationRectangles)
{
    TestWindow wnd(L"paint.xml");
    // Never shown: rendering must not need a visible window.
    const HWND hwnd = wnd.Create(nullptr, L"Paint", WS_POPUP, 0);
    ASSERT_NE(hwnd, nullptr);
    // The rendered image is the client area, 200 by 80.
    const QImage image = ulvo::ui::RenderWindow(hwnd);
    ASSERT_EQ(image.size(), QSize(200, 80));

    // "whole": the image stretched over the control.
    EXPECT_TRUE(PixelIs(image, 10, 10, kRed));
    EXPECT_TRUE(PixelIs(image, 30, 10, kGreen));
    EXPECT_TRUE(PixelIs(image, 10, 30, kBlue));
    EXPECT_TRUE(PixelIs(image, 30, 30, kYellow));
    // "part": the green quarter only, at 10..30 inside the control at x 40.
    EXPECT_TRUE(PixelIs(image, 60, 20, kGreen));
    // (52, 12) is (12, 12) in "part", inside the 10..30 destination; (45, 5) and (75, 35) lie
    // outside it and show the white background.
    EXPECT_TRUE(PixelIs(image, 52, 12, kGreen));
    EXPECT_TRUE(PixelIs(image, 45, 5, kWhite));
    EXPECT_TRUE(PixelIs(image, 75, 35, kWhite));
    // "cut": a destination past the control is cut to the control.
    EXPECT_TRUE(PixelIs(image, 85, 5, kWhite));
    EXPECT_FALSE(PixelIs(image, 95, 15, kWhite));
    EXPECT_TRUE(PixelIs(image, 95, 30, kWhite));
    // Button: its normal image is the blue quarter.
    EXPECT_TRUE(PixelIs(image, 120, 20, kBlue));
    // Progress at 50 %: the left half holds the whole image, the rest is empty.
    EXPECT_TRUE(PixelIs(image, 144, 4, kRed));
    EXPECT_TRUE(PixelIs(image, 156, 4, kGreen));
    EXPECT_TRUE(PixelIs(image, 144, 16, kBlue));
    EXPECT_TRUE(PixelIs(image, 170, 10, kWhite));
    // The mask colour is transparent: the black background shows there.
    EXPECT_TRUE(PixelIs(image, 165, 45, kBlack));
    EXPECT_TRUE(PixelIs(image, 185, 45, kGreen));
    // Text of the label and of the edit field (a real line edit).
    EXPECT_GT(countNear(image, QRect(0, 40, 80, 40), kRed), 40);
    EXPECT_GT(countNear(image, QRect(80, 40, 80, 40), kBlue), 30);
    DestroyWindow(hwnd);
}

TEST_F(PaintTest, StatusImagesFollowHoverAndSelection)
{
    TestWindow wnd(L"paint.xml");
    const HWND hwnd = wnd.CreateShown();
    ASSERT_NE(hwnd, nullptr);
    // (120, 20) is over the button, whose hot image is the yellow quarter; moving to the label at
    // (10, 60) brings back the normal blue.
    MouseMove(hwnd, QPoint(120, 20));
    EXPECT_TRUE(PixelIs(ulvo::ui::RenderWindow(hwnd), 120, 20, kYellow));
    MouseMove(hwnd, QPoint(10, 60));
    EXPECT_TRUE(PixelIs(ulvo::ui::RenderWindow(hwnd), 120, 20, kBlue));

    auto* prog = wnd.FindAs<CProgressUI>(L"prog", L"Progress");
    // At 100 the fill spans the whole control, and the source rectangle limits it to the green
    // quarter, so both ends, 145 and 175, are green.
    prog->SetValue(100);
    prog->SetForeImage(L"file='quad.png' source='20,0,40,20'");
    const QImage full = ulvo::ui::RenderWindow(hwnd);
    EXPECT_TRUE(PixelIs(full, 175, 10, kGreen));
    EXPECT_TRUE(PixelIs(full, 145, 10, kGreen));
    DestroyWindow(hwnd);
}

TEST_F(PaintTest, AnImageFileWrittenAgainIsShownAgain)
{
    auto writeSolid = [&](const QColor& color, int side) {
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(color);
        ASSERT_TRUE(image.save(QString::fromStdString(skins.Path("thumb.bmp").string()), "BMP"));
    };
    writeSolid(kRed, 10);
    TestWindow wnd(L"paint.xml");
    const HWND hwnd = wnd.CreateShown();
    const std::wstring thumb = skins.Path("thumb.bmp").wstring();
    wnd.Find(L"whole")->SetBkImage(thumb.c_str());
    EXPECT_TRUE(PixelIs(ulvo::ui::RenderWindow(hwnd), 20, 20, kRed));
    // The second write changes both colour and size, 10 to 12 pixels, at the same path; the next
    // render must show the new file.
    writeSolid(kGreen, 12);
    EXPECT_TRUE(PixelIs(ulvo::ui::RenderWindow(hwnd), 20, 20, kGreen));
    DestroyWindow(hwnd);
}

TEST_F(PaintTest, AFileIsNamedExactlyWhateverItsNameHolds)
{
    // A quote written twice inside a value stands for itself; an absolute
    // path keeps its backslashes.
    const std::vector<std::pair<std::string, std::wstring>> cases = {
        {"it's a=b.png", L"file='%s'"},
        {"say \"cheese\" 'now'.png", L"file='%s'"},
        {"back\\slash=1.png", L"file=\"%s\" dest='0,0,40,40'"},
    };
    TestWindow wnd(L"paint.xml");
    const HWND hwnd = wnd.CreateShown();
    for (const auto& [name, format] : cases) {
        SCOPED_TRACE(name);
        writeQuarters(skins.Path(name));
        std::wstring path = skins.Path(name).wstring();
        // Index 5 is the character right after "file=", the quote that delimits this format's
        // value.
        const wchar_t quote = format[5];
        // Each such quote in the path is doubled; the search resumes two past the insertion point,
        // beyond both copies, so "it's" becomes "it''s".
        for (size_t at = path.find(quote); at != std::wstring::npos; at = path.find(quote, at + 2))
            path.insert(at, 1, quote);
        std::wstring description = format;
        description.replace(description.find(L"%s"), 2, path);
        wnd.Find(L"whole")->SetBkImage(description.c_str());
        const QImage image = ulvo::ui::RenderWindow(hwnd);
        EXPECT_TRUE(PixelIs(image, 10, 10, kRed));
        EXPECT_TRUE(PixelIs(image, 30, 30, kYellow));
    }
    DestroyWindow(hwnd);
}

TEST_F(PaintTest, ALargePictureShownSmallIsKeptSmall)
{
    // A 2000 by 1600 picture is shown in 40-pixel controls.
    writeQuarters(skins.Path("photo.png"), 2000, 1600);
    const std::wstring photo = skins.Path("photo.png").wstring();
    TestWindow wnd(L"paint.xml");
    const HWND hwnd = wnd.CreateShown();
    CControlUI* whole = wnd.Find(L"whole");
    CControlUI* part = wnd.Find(L"part");
    whole->SetBkImage(photo.c_str());
    part->SetBkImage((L"file='" + photo + L"' source='1000,800,2000,1600' dest='5,5,35,35'").c_str());
    QImage image = ulvo::ui::RenderWindow(hwnd);
    EXPECT_TRUE(PixelIs(image, 10, 10, kRed));
    EXPECT_TRUE(PixelIs(image, 30, 30, kYellow));
    // "part" shows the source's bottom-right quarter, yellow, at 5..35 inside x 40..80, so (60,
    // 20) is yellow and (42, 2) is background.
    EXPECT_TRUE(PixelIs(image, 60, 20, kYellow));
    EXPECT_TRUE(PixelIs(image, 42, 2, kWhite));
    const QString path = QString::fromStdWString(photo);
    // Asked for at 40 by 40, the cache records the original size but holds a much smaller image,
    // at most 200 wide.
    const auto* cached = ulvo::ui::detail::LoadImageCached(path, 0, QSize(40, 40), nullptr);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->original, QSize(2000, 1600));
    EXPECT_LE(cached->image.width(), 200);

    // Shown larger, it is read again at a size that suits.
    cached = ulvo::ui::detail::LoadImageCached(path, 0, QSize(400, 320), nullptr);
    ASSERT_NE(cached, nullptr);
    // At 400 by 320 the image is read again at least that large, yet still below the full 2000
    // width.
    EXPECT_GE(cached->image.width(), 400);
    EXPECT_GE(cached->image.height(), 320);
    EXPECT_LT(cached->image.width(), 2000);
    DestroyWindow(hwnd);
}

TEST_F(PaintTest, AWindowIsWrittenAsPng)
{
    TestWindow wnd(L"paint.xml");
    const HWND hwnd = wnd.CreateShown();
    ASSERT_NE(hwnd, nullptr);
    const auto png = skins.Path("window.png");
    // The PNG file, read back, has the window's size and content.
    ASSERT_TRUE(ulvo::ui::RenderWindowToPng(hwnd, png.string()));
    QImage back(QString::fromStdString(png.string()));
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), QSize(200, 80));
    EXPECT_TRUE(PixelIs(back, 10, 10, kRed));
    // A path in a folder that does not exist makes the write fail.
    EXPECT_FALSE(ulvo::ui::RenderWindowToPng(hwnd, (skins.Path("no/such/folder") / "x.png").string()));
    DestroyWindow(hwnd);
    // A destroyed handle renders as a null image.
    EXPECT_TRUE(ulvo::ui::RenderWindow(hwnd).isNull());
}

} // namespace
