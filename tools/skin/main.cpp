// Draws the images of the main window's skin (icons and illustrations)
// into the given folder. Drawn rather than stored so that their look is
// kept in one readable place.
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>

#include <cstdio>
#include <functional>
#include <utility>

namespace {

// Paints every skin image from code and saves it as a PNG; `main` drives it by calling `write`
// once per file with a drawing callback. `write` supplies each callback with an antialiased
// painter on a transparent image of the requested size. Every drawing function therefore works in
// that image's own pixel coordinates, so its numbers only fit the size `main` passes for it. The
// colour constants below are shared by many drawings, with `kBlue` marking accent, selected, hot
// and pressed looks. A failed file is reported and skipped, not fatal, and the exit code reports
// whether any write failed.
const QColor kBlue(0x46, 0xA4, 0xEA);
const QColor kGrey(0x5C, 0x64, 0x61);
const QColor kLight(0xC9, 0xD3, 0xDC);
const QColor kPale(0xEA, 0xF4, 0xFC);
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kHeaderIcon(0xC8, 0xD1, 0xDA);

using Draw = std::function<void(QPainter&)>;

// Renders one image and saves it under `folder`. `name` may hold subfolders such as "FilePage/…",
// and the missing folders are created first. Returns false and prints the path on failure, leaving
// the caller to carry on with the next file.
bool write(const QString& folder, const QString& name, int w, int h, const Draw& draw)
{
    // A freshly constructed QImage holds uninitialised pixels, so the transparent fill is what
    // makes the untouched areas see-through in the PNG.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own scope, so it is destroyed, and painting has ended, before
        // the image is saved below.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        draw(p);
    }
    const QString path = folder + "/" + name;
    // mkpath also succeeds when the folder already exists; because of `||`, the save is not
    // attempted once the folder cannot be made.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
        return false;
    }
    return true;
}

// Round caps and joins let short strokes and chevron corners end softly; widths are in pixels of
// the target image.
QPen pen(const QColor& c, qreal width)
{
    QPen result(c, width);
    result.setCapStyle(Qt::RoundCap);
    result.setJoinStyle(Qt::RoundJoin);
    return result;
}

// A 30 x 30 blue rounded square with a white globe: a circle of radius 9, a narrow ellipse 4 wide
// for a meridian, and an equator from x 6 to 24, exactly the circle's width (15 ± 9). The globe
// matches the player's ViewOption icon, shifted by one pixel.
void logo(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(0, 0, 30, 30), 7, 7);
    p.setPen(pen(kWhite, 2.2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(15, 15), 9, 9);
    p.drawEllipse(QPointF(15, 15), 4, 9);
    p.drawLine(QPointF(6, 15), QPointF(24, 15));
}

// A 16 x 16 cross whose diagonals span 3.5 to 12.5, centred on (8, 8).
void cross(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 1.6));
    p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
    p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
}

void minus(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 1.6));
    p.drawLine(QPointF(3.5, 8.5), QPointF(12.5, 8.5));
}

// A 20 x 20 outline camera: a 9 x 15 body starting at x 5.5, so centred on x 10, with a lens near
// the top and a short bar near the bottom.
void camera(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 1.7));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(5.5, 2.5, 9, 15), 3, 3);
    p.drawEllipse(QPointF(10, 7.5), 2.6, 2.6);
    p.drawLine(QPointF(8, 13.5), QPointF(12, 13.5));
}

// Closing the path runs from (3.5, 4) back to the start at (2.5, 5), which bevels the top-left
// corner. The tab rises from x 3.5 to 7.8 and slopes down to the folder's top edge at y 6.5.
void folder(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 1.7));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(2.5, 5);
    path.lineTo(2.5, 16);
    path.lineTo(17.5, 16);
    path.lineTo(17.5, 6.5);
    path.lineTo(9.5, 6.5);
    path.lineTo(7.8, 4);
    path.lineTo(3.5, 4);
    path.closeSubpath();
    p.drawPath(path);
}

void running(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 1.7));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree. The arc starts at 12 o'clock (90°) and sweeps 270°
    // anticlockwise, leaving the top-right quarter open. The two hands below then turn it into a
    // clock.
    p.drawArc(QRectF(3, 3, 14, 14), 90 * 16, 270 * 16);
    p.drawLine(QPointF(10, 10), QPointF(10, 5.5));
    p.drawLine(QPointF(10, 10), QPointF(13, 11.5));
}

// An outline circle of radius 7 with a check mark inside, centred in the 20 x 20 image.
void done(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 1.7));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(10, 10), 7, 7);
    p.drawPolyline(QPolygonF({QPointF(6.8, 10.2), QPointF(9, 12.4), QPointF(13.4, 7.8)}));
}

void checkbox(QPainter& p, bool on)
{
    // On: a blue 15 x 15 box with a white check. Off: a white box with a grey outline, inset to
    // 1..15 so its 1.2 pixel stroke stays inside the 16 x 16 image.
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
        p.setPen(pen(kWhite, 1.8));
        p.drawPolyline(QPolygonF({QPointF(4, 8.2), QPointF(6.8, 11), QPointF(12, 5.2)}));
    } else {
        p.setPen(pen(QColor(0xA8, 0xB2, 0xBB), 1.2));
        p.setBrush(kWhite);
        p.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
    }
}

void back(QPainter& p)
{
    // A chevron pointing left, 5 pixels deep, centred on y 8.
    p.setPen(pen(kGrey, 1.8));
    p.drawPolyline(QPolygonF({QPointF(10, 3), QPointF(5, 8), QPointF(10, 13)}));
}

// The two-lens camera, unplugged.
void cameraOffline(QPainter& p)
{
    // The pale disc has radius 64 around (90, 68), the centre of the 180 x 136 image, so it spans
    // y 4..132. The body, x 72..108, is centred on the same x.
    p.setPen(Qt::NoPen);
    p.setBrush(kPale);
    p.drawEllipse(QPointF(90, 68), 64, 64);
    // body
    p.setBrush(QColor(0x3A, 0x44, 0x4E));
    p.drawRoundedRect(QRectF(72, 22, 36, 80), 12, 12);
    // lens
    p.setBrush(QColor(0x1F, 0x26, 0x2D));
    p.drawEllipse(QPointF(90, 44), 12, 12);
    p.setBrush(kBlue);
    p.drawEllipse(QPointF(90, 44), 6, 6);
    p.setBrush(kWhite);
    p.drawEllipse(QPointF(87.5, 41.5), 2, 2);
    // button
    p.setBrush(kLight);
    p.drawEllipse(QPointF(90, 78), 4, 4);
    // cable, its plug apart from the camera
    p.setPen(pen(kGrey, 3));
    p.setBrush(Qt::NoBrush);
    QPainterPath cable;
    cable.moveTo(90, 102);
    cable.lineTo(90, 110);
    p.drawPath(cable);
    QPainterPath wire;
    wire.moveTo(120, 118);
    wire.cubicTo(135, 118, 140, 100, 155, 100);
    p.drawPath(wire);
    p.setPen(Qt::NoPen);
    p.setBrush(kGrey);
    p.drawRoundedRect(QRectF(104, 112, 16, 11), 2, 2);
    p.setPen(pen(kBlue, 2.2));
    p.drawLine(QPointF(96, 112), QPointF(100, 116));
    p.drawLine(QPointF(98, 122), QPointF(102, 120));
}

// A panorama frame with an arrow into it: files to add.
void localHome(QPainter& p)
{
    // Same pale backdrop as the offline camera. The white frame is 104 x 58 at (38, 40), so its
    // centre line is x 90, where the dashed seam below is drawn.
    p.setPen(Qt::NoPen);
    p.setBrush(kPale);
    p.drawEllipse(QPointF(90, 68), 64, 64);
    p.setBrush(kWhite);
    p.setPen(pen(kBlue, 2.5));
    p.drawRoundedRect(QRectF(38, 40, 104, 58), 8, 8);
    // hills and sun of a panorama
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xB6, 0xDB, 0xF6));
    QPainterPath hills;
    // The hills' fill runs from x 40 to 140, two pixels inside the frame on each side, and is
    // closed along the bottom at y 96.
    hills.moveTo(40, 96);
    hills.cubicTo(62, 66, 78, 66, 96, 84);
    hills.cubicTo(108, 74, 124, 70, 140, 88);
    hills.lineTo(140, 96);
    hills.closeSubpath();
    p.drawPath(hills);
    p.setBrush(QColor(0xFF, 0xC8, 0x57));
    p.drawEllipse(QPointF(118, 58), 7, 7);
    // the stitch seam of an equirectangular picture
    p.setPen(QPen(kBlue, 1.2, Qt::DashLine));
    p.drawLine(QPointF(90, 43), QPointF(90, 95));
    // add badge
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    // The add badge of radius 15 at (138, 100) overlaps the frame's lower-right corner (142, 98).
    // Each arm of its plus sign reaches 7 pixels from the centre.
    p.drawEllipse(QPointF(138, 100), 15, 15);
    p.setPen(pen(kWhite, 3));
    p.drawLine(QPointF(138, 93), QPointF(138, 107));
    p.drawLine(QPointF(131, 100), QPointF(145, 100));
}

void waiting(QPainter& p)
{
    // A full light ring with a blue arc over it on the same circle (the rect 6..42 is centre 24,
    // radius 18). The negative span sweeps 110° clockwise from 12 o'clock. With the width-4 pen
    // the ring reaches 4..44, inside the 48 x 48 image.
    p.setPen(pen(kLight, 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(24, 24), 18, 18);
    p.setPen(pen(kBlue, 4));
    p.drawArc(QRectF(6, 6, 36, 36), 90 * 16, -110 * 16);
}

void emptyList(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kPale);
    p.drawEllipse(QPointF(60, 50), 46, 46);
    p.setBrush(kWhite);
    p.setPen(pen(kLight, 2));
    // Three rows at y 28, 44 and 60, each 11 high. The dots below sit at 33.5 + 16i, the vertical
    // middle of each row (28 + 5.5), and at x 38, 8 pixels into the row.
    for (int i = 0; i < 3; ++i) {
        const qreal y = 28 + i * 16;
        p.drawRoundedRect(QRectF(30, y, 60, 11), 3, 3);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(38, 33.5 + i * 16), 3, 3);
}

// The camera as the device bar shows it.
void cameraDevice(QPainter& p)
{
    // The offline camera scaled down for a 60 x 60 image: a disc of radius 29 around the centre,
    // the body, the lens and the button, without the cable.
    p.setPen(Qt::NoPen);
    p.setBrush(kPale);
    p.drawEllipse(QPointF(30, 30), 29, 29);
    p.setBrush(QColor(0x3A, 0x44, 0x4E));
    p.drawRoundedRect(QRectF(21, 10, 18, 40), 6, 6);
    p.setBrush(QColor(0x1F, 0x26, 0x2D));
    p.drawEllipse(QPointF(30, 21), 6, 6);
    p.setBrush(kBlue);
    p.drawEllipse(QPointF(30, 21), 3, 3);
    p.setBrush(kLight);
    p.drawEllipse(QPointF(30, 38), 2, 2);
}

// The camera plugged in, its storage greyed out beside it.
void cameraNoDrive(QPainter& p)
{
    // The same camera as the offline picture, moved 20 pixels left (body at x 52 instead of 72,
    // lens at x 70) to leave room for the drive on the right.
    p.setPen(Qt::NoPen);
    p.setBrush(kPale);
    p.drawEllipse(QPointF(90, 68), 64, 64);
    p.setBrush(QColor(0x3A, 0x44, 0x4E));
    p.drawRoundedRect(QRectF(52, 22, 36, 80), 12, 12);
    p.setBrush(QColor(0x1F, 0x26, 0x2D));
    p.drawEllipse(QPointF(70, 44), 12, 12);
    p.setBrush(kBlue);
    p.drawEllipse(QPointF(70, 44), 6, 6);
    p.setBrush(kLight);
    p.drawEllipse(QPointF(70, 78), 4, 4);
    // a drive, dashed: not there yet
    p.setBrush(kWhite);
    p.setPen(QPen(kGrey, 2, Qt::DashLine));
    p.drawRoundedRect(QRectF(100, 56, 40, 28), 5, 5);
    p.setPen(Qt::NoPen);
    p.setBrush(kLight);
    p.drawEllipse(QPointF(131, 76), 3, 3);
}

// Frames drawn over a file tile (stretched to it): normal, hover, selected.
// Video tiles also get a shade at the bottom, behind their duration.
enum class TileState { Normal, Hover, Selected };
// Draws only frame parts and no fill, so the tile's own picture shows through. In the video case
// the shade is the rounded tile intersected with the bottom band y 92..120, so it follows the
// rounded lower corners. It fades from clear to black at alpha 150.
void tileFrame(QPainter& p, TileState state, bool video)
{
    const QRectF tile(0, 0, 160, 120);
    if (video) {
        QLinearGradient shade(0, 92, 0, 120);
        shade.setColorAt(0, QColor(0, 0, 0, 0));
        shade.setColorAt(1, QColor(0, 0, 0, 150));
        QPainterPath bottom;
        bottom.addRoundedRect(tile, 10, 10);
        p.fillPath(bottom.intersected([] {
            QPainterPath band;
            band.addRect(0, 92, 160, 28);
            return band;
        }()), shade);
    }
    p.setBrush(Qt::NoBrush);
    switch (state) {
    case TileState::Normal:
        // A 1 pixel pen inset by 0.5 puts the stroke exactly on the outermost pixel ring.
        p.setPen(QPen(QColor(0, 0, 0, 40), 1));
        p.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        break;
    case TileState::Hover:
        // A 3 pixel pen inset by 1.5 covers pixels 0..3 from each edge, again flush with the
        // tile's border.
        p.setPen(QPen(QColor(0x46, 0xA4, 0xEA, 160), 3));
        p.drawRoundedRect(tile.adjusted(1.5, 1.5, -1.5, -1.5), 9, 9);
        break;
    case TileState::Selected:
        // A 4 pixel pen inset by 2 covers 0..4. A blue badge with a white check is then added at
        // (140, 20), in the top-right corner.
        p.setPen(QPen(kBlue, 4));
        p.drawRoundedRect(tile.adjusted(2, 2, -2, -2), 9, 9);
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(QPointF(140, 20), 11, 11);
        p.setPen(pen(kWhite, 2.4));
        p.drawPolyline(QPolygonF({QPointF(134.5, 20.5), QPointF(138.5, 24.5), QPointF(145.5, 16)}));
        break;
    }
}

// The play badge in the middle of a video tile.
void videoLabel(QPainter& p)
{
    // Fits a 38 x 37 image. The dark disc spans (1, 0.5) to (37, 36.5). The white ring, on a rect
    // one pixel smaller, has radius 17 plus half its 2 pixel pen, so its outside meets the disc's
    // edge at radius 18.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 120));
    p.drawEllipse(QRectF(1, 0.5, 36, 36));
    p.setPen(pen(kWhite, 2));
    p.drawEllipse(QRectF(2, 1.5, 34, 34));
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawPolygon(QPolygonF({QPointF(15, 11), QPointF(15, 26), QPointF(27, 18.5)}));
}

// The export row's round buttons: a disc whose shade tells the state
// (normal, hover, pressed) around a glyph.
enum class Shade { Normal, Hover, Pressed };

void roundButton(QPainter& p, Shade shade, const std::function<void(QPainter&, const QColor&)>& glyph)
{
    // Normal is a light grey disc with grey ink, hover a pale disc with blue ink, pressed a blue
    // disc with white ink. The glyph is drawn after the disc, in the ink colour, and sets its own
    // pen and brush.
    const QColor disc = shade == Shade::Normal ? QColor(0xEE, 0xF2, 0xF6) : shade == Shade::Hover ? kPale : kBlue;
    const QColor ink = shade == Shade::Pressed ? kWhite : shade == Shade::Hover ? kBlue : kGrey;
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QPointF(16, 16), 15, 15);
    glyph(p, ink);
}

void pauseGlyph(QPainter& p, const QColor& c)
{
    // Two filled bars 3.6 wide with a 2.8 pixel gap, centred on x 16 of the 32 x 32 button.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(11, 9.5, 3.6, 13), 1.2, 1.2);
    p.drawRoundedRect(QRectF(17.4, 9.5, 3.6, 13), 1.2, 1.2);
}

// Shown while an export is paused: pressing it resumes.
void resumeGlyph(QPainter& p, const QColor& c)
{
    // The thin pen in the fill colour softens the triangle's corners.
    p.setPen(pen(c, 1.2));
    p.setBrush(c);
    p.drawPolygon(QPolygonF({QPointF(12.5, 9.5), QPointF(22.5, 16), QPointF(12.5, 22.5)}));
}

// A failed export.
void refreshGlyph(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 2));
    p.setBrush(Qt::NoBrush);
    // The arc starts at 60° and sweeps 280°, leaving a gap near the top right. The filled triangle
    // drawn next closes that gap as the arrowhead.
    p.drawArc(QRectF(9.5, 9.5, 13, 13), 60 * 16, 280 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(QPolygonF({QPointF(19.5, 7.2), QPointF(23.8, 10.6), QPointF(18.6, 12.4)}));
}

void deleteGlyph(QPainter& p, const QColor& c)
{
    // A cross centred on (16, 16), the middle of the button disc.
    p.setPen(pen(c, 2));
    p.drawLine(QPointF(11.5, 11.5), QPointF(20.5, 20.5));
    p.drawLine(QPointF(20.5, 11.5), QPointF(11.5, 20.5));
}

// Fore images of the progress bar, stretched over its filled part: plain,
// since rounded ends would stretch with it.
void progressFill(QPainter& p, const QColor& c) { p.fillRect(QRectF(0, 0, 32, 8), c); }

// File type icons of the file and export rows (29 x 29).
void videoType(QPainter& p)
{
    // A purple rounded square with a white play triangle; `imageType` below uses the same square
    // in green.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x7B, 0x61, 0xFF));
    p.drawRoundedRect(QRectF(1, 1, 27, 27), 6, 6);
    p.setBrush(kWhite);
    p.drawPolygon(QPolygonF({QPointF(11, 8.5), QPointF(21, 14.5), QPointF(11, 20.5)}));
}

void imageType(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2F, 0xB3, 0x80));
    p.drawRoundedRect(QRectF(1, 1, 27, 27), 6, 6);
    p.setBrush(kWhite);
    // Hill outline with two peaks, plus a small sun at the upper right.
    p.drawPolygon(QPolygonF({QPointF(6, 22), QPointF(12, 13), QPointF(16, 18), QPointF(19, 15), QPointF(23, 22)}));
    p.drawEllipse(QPointF(19.5, 9), 2.4, 2.4);
}

} // namespace

// The player's icons: drawn in one colour on a transparent 32 x 32 square.
enum class PlayerIcon { Play, Pause, Volume, ViewOption, Mini, FullScreen, NormalScreen, Previous, Next };
void playerIcon(QPainter& p, PlayerIcon icon, const QColor& c)
{
    // This default thin outline pen serves the outline icons. Filled cases replace it with no pen
    // and a brush in `c`.
    p.setPen(pen(c, 2.2));
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case PlayerIcon::Play: {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        QPainterPath tri;
        tri.moveTo(11, 8);
        tri.lineTo(25, 16);
        tri.lineTo(11, 24);
        tri.closeSubpath();
        p.drawPath(tri);
        break;
    }
    case PlayerIcon::Pause:
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(10, 8, 4.5, 16), 1.5, 1.5);
        p.drawRoundedRect(QRectF(17.5, 8, 4.5, 16), 1.5, 1.5);
        break;
    case PlayerIcon::Volume: {
        QPainterPath speaker;
        speaker.moveTo(7, 13);
        speaker.lineTo(11, 13);
        speaker.lineTo(16, 8.5);
        speaker.lineTo(16, 23.5);
        speaker.lineTo(11, 19);
        speaker.lineTo(7, 19);
        speaker.closeSubpath();
        p.setBrush(c);
        p.drawPath(speaker);
        p.setBrush(Qt::NoBrush);
        // Both waves are arcs from -50° sweeping 100°, centred on 3 o'clock, with the second one
        // larger.
        p.drawArc(QRectF(14, 11, 8, 10), -50 * 16, 100 * 16);
        p.drawArc(QRectF(13, 7, 13, 18), -50 * 16, 100 * 16);
        break;
    }
    case PlayerIcon::ViewOption:
        // a globe: the sphere views
        p.drawEllipse(QPointF(16, 16), 9, 9);
        p.drawEllipse(QPointF(16, 16), 4, 9);
        p.drawLine(QPointF(7, 16), QPointF(25, 16));
        break;
    case PlayerIcon::Mini:
        // A window outline with a small filled rectangle in its lower-right corner.
        p.drawRoundedRect(QRectF(6, 8, 20, 16), 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRect(QRectF(15, 16, 9, 6));
        break;
    case PlayerIcon::FullScreen:
        // Four corner brackets opening outward. NormalScreen draws the same four corners mirrored
        // inward.
        p.drawPolyline(QPolygonF({QPointF(7, 12), QPointF(7, 7), QPointF(12, 7)}));
        p.drawPolyline(QPolygonF({QPointF(20, 7), QPointF(25, 7), QPointF(25, 12)}));
        p.drawPolyline(QPolygonF({QPointF(25, 20), QPointF(25, 25), QPointF(20, 25)}));
        p.drawPolyline(QPolygonF({QPointF(12, 25), QPointF(7, 25), QPointF(7, 20)}));
        break;
    case PlayerIcon::NormalScreen:
        p.drawPolyline(QPolygonF({QPointF(7, 12), QPointF(12, 12), QPointF(12, 7)}));
        p.drawPolyline(QPolygonF({QPointF(20, 7), QPointF(20, 12), QPointF(25, 12)}));
        p.drawPolyline(QPolygonF({QPointF(25, 20), QPointF(20, 20), QPointF(20, 25)}));
        p.drawPolyline(QPolygonF({QPointF(12, 25), QPointF(12, 20), QPointF(7, 20)}));
        break;
    case PlayerIcon::Previous:
    case PlayerIcon::Next: {
        // a round button with a chevron, for the edges of the video
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 120));
        p.drawEllipse(QPointF(16, 16), 15, 15);
        p.setPen(pen(c, 3));
        p.setBrush(Qt::NoBrush);
        // With d = 1 (Previous) the points are (19, 9), (12, 16), (19, 23), a chevron pointing
        // left. With d = -1 (Next) they become (13, 9), (20, 16), (13, 23), pointing right.
        const qreal d = icon == PlayerIcon::Previous ? 1 : -1;
        p.drawPolyline(QPolygonF({QPointF(16 + 3 * d, 9), QPointF(16 - 4 * d, 16), QPointF(16 + 3 * d, 23)}));
        break;
    }
    }
}

// Slider bars: a thin rounded track across the image, horizontal or vertical.
void sliderTrack(QPainter& p, int w, int h, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The bar is 4 thick and centred across the short side. For 200 x 14 it spans y 5..9, and for
    // 14 x 100 it spans x 5..9. A square image counts as horizontal.
    if (w >= h)
        p.drawRoundedRect(QRectF(0, h / 2.0 - 2, w, 4), 2, 2);
    else
        p.drawRoundedRect(QRectF(w / 2.0 - 2, 0, 4, h), 2, 2);
}

void sliderThumb(QPainter& p, const QColor& c)
{
    p.setPen(QPen(kWhite, 2));
    p.setBrush(c);
    // Radius 5.5 plus half the 2 pixel white pen gives 6.5, which stays inside the 14 x 14 image
    // centred at 7.
    p.drawEllipse(QPointF(7, 7), 5.5, 5.5);
}

void menuCheck(QPainter& p)
{
    // A 16 x 16 blue check mark.
    p.setPen(pen(kBlue, 2));
    p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(6.5, 11.5), QPointF(13, 4.5)}));
}

// The photo viewer's previous / next buttons (40 x 40): a light disc with
// a dark chevron, to stand out on any picture.
void imageEdgeButton(QPainter& p, bool previous, const QColor& disc)
{
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QPointF(20, 20), 19, 19);
    p.setPen(pen(QColor(0x1F, 0x2A, 0x35), 3.5));
    p.setBrush(Qt::NoBrush);
    // Same mirroring as the player's chevron. Previous gives (24, 11), (15, 20), (24, 29),
    // pointing left; Next points right.
    const qreal d = previous ? 1 : -1;
    p.drawPolyline(QPolygonF({QPointF(20 + 4 * d, 11), QPointF(20 - 5 * d, 20), QPointF(20 + 4 * d, 29)}));
}

int main(int argc, char** argv)
{
    // Exactly one argument, the output folder, is accepted; anything else prints usage and exits
    // with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <skin folder>\n", argv[0]);
        return 2;
    }
    // The platform has to be chosen before QGuiApplication is constructed. The offscreen plugin
    // lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    // `&=` does not short-circuit, so every file is still attempted after a failure, and `ok` ends
    // false if any write failed.
    bool ok = true;
    ok &= write(out, "logo.png", 30, 30, logo);
    ok &= write(out, "close.png", 16, 16, [](QPainter& p) { cross(p, kHeaderIcon); });
    ok &= write(out, "close_hot.png", 16, 16, [](QPainter& p) { cross(p, kWhite); });
    ok &= write(out, "min.png", 16, 16, [](QPainter& p) { minus(p, kHeaderIcon); });
    ok &= write(out, "min_hot.png", 16, 16, [](QPainter& p) { minus(p, kWhite); });
    ok &= write(out, "icon_camera.png", 20, 20, [](QPainter& p) { camera(p, kGrey); });
    ok &= write(out, "icon_camera_sel.png", 20, 20, [](QPainter& p) { camera(p, kBlue); });
    ok &= write(out, "icon_folder.png", 20, 20, [](QPainter& p) { folder(p, kGrey); });
    ok &= write(out, "icon_folder_sel.png", 20, 20, [](QPainter& p) { folder(p, kBlue); });
    ok &= write(out, "icon_running.png", 20, 20, [](QPainter& p) { running(p, kGrey); });
    ok &= write(out, "icon_running_sel.png", 20, 20, [](QPainter& p) { running(p, kBlue); });
    ok &= write(out, "icon_done.png", 20, 20, [](QPainter& p) { done(p, kGrey); });
    ok &= write(out, "icon_done_sel.png", 20, 20, [](QPainter& p) { done(p, kBlue); });
    ok &= write(out, "checkbox.png", 16, 16, [](QPainter& p) { checkbox(p, false); });
    ok &= write(out, "checkbox_on.png", 16, 16, [](QPainter& p) { checkbox(p, true); });
    ok &= write(out, "back.png", 16, 16, back);
    // A plain 4 x 4 swatch of the accent blue.
    ok &= write(out, "accent.png", 4, 4, [](QPainter& p) { p.fillRect(0, 0, 4, 4, kBlue); });
    ok &= write(out, "camera_offline.png", 180, 136, cameraOffline);
    ok &= write(out, "local_home.png", 180, 136, localHome);
    ok &= write(out, "waiting.png", 48, 48, waiting);
    ok &= write(out, "empty_list.png", 120, 100, emptyList);
    // The camera page: device bar, the pane of a camera without its drive,
    // the file tiles.
    ok &= write(out, "camera_device.png", 60, 60, cameraDevice);
    ok &= write(out, "camera_nodrive.png", 180, 136, cameraNoDrive);
    // Each tile state yields two 160 x 120 files: "…_image.png" without the video shade and the
    // plain name with it. That makes six files from three states.
    const std::pair<const char*, TileState> tiles[] = {
        {"initial", TileState::Normal}, {"hover", TileState::Hover}, {"click", TileState::Selected}};
    for (const auto& [name, state] : tiles) {
        const QString stem = QString("FilePage/fileOption-%1").arg(name);
        ok &= write(out, stem + "_image.png", 160, 120, [state](QPainter& p) { tileFrame(p, state, false); });
        ok &= write(out, stem + ".png", 160, 120, [state](QPainter& p) { tileFrame(p, state, true); });
    }
    const struct {
        const char* suffix;
        Shade shade;
    } shades[] = {{"initial", Shade::Normal}, {"hover", Shade::Hover}, {"click", Shade::Pressed}};
    for (const auto& [suffix, shade] : shades) {
        const QString s = QString::fromLatin1(suffix);
        // Binds the loop's shade to a glyph and returns a callback that `write` can take. Each of
        // the four glyphs gets three files, one per shade.
        const auto button = [shade](void (*glyph)(QPainter&, const QColor&)) {
            return [shade, glyph](QPainter& p) { roundButton(p, shade, glyph); };
        };
        ok &= write(out, "ExportCodecPage/pause-" + s + ".png", 32, 32, button(pauseGlyph));
        // This file holds the resume triangle, stored under the "done-…-done" name.
        ok &= write(out, "ExportCodecPage/done-" + s + "-done.png", 32, 32, button(resumeGlyph));
        ok &= write(out, "ExportCodecPage/refresh-" + s + ".png", 32, 32, button(refreshGlyph));
        ok &= write(out, "ExportCodecPage/delete-" + s + ".png", 32, 32, button(deleteGlyph));
    }
    // Progress fills, 32 x 8: blue while running, orange for the stopped one.
    ok &= write(out, "ExportCodecPage/schedule-ing.png", 32, 8, [](QPainter& p) { progressFill(p, kBlue); });
    ok &= write(out, "ExportCodecPage/schedule-stop.png", 32, 8,
                [](QPainter& p) { progressFill(p, QColor(0xF5, 0xA6, 0x23)); });
    ok &= write(out, "FilePage/VideoType.png", 29, 29, videoType);
    ok &= write(out, "FilePage/ImgType.png", 29, 29, imageType);
    ok &= write(out, "VideoPage/videoLabel.png", 38, 37, videoLabel);
    // The video player: panel icons (normal and hot), slider parts, the
    // previous / next buttons and the view menu's check mark.
    const std::pair<const char*, PlayerIcon> icons[] = {
        {"play", PlayerIcon::Play},         {"pause", PlayerIcon::Pause},
        {"volume", PlayerIcon::Volume},     {"viewoption", PlayerIcon::ViewOption},
        {"mini", PlayerIcon::Mini},         {"fullscreen", PlayerIcon::FullScreen},
        {"normalscreen", PlayerIcon::NormalScreen}, {"prev", PlayerIcon::Previous},
        {"next", PlayerIcon::Next}};
    // Every player icon gets a normal file in `kLight` and a "_hot" file in white, which makes 18
    // files.
    for (const auto& [name, icon] : icons) {
        const QString stem = QString("Player/%1").arg(name);
        ok &= write(out, stem + ".png", 32, 32, [icon](QPainter& p) { playerIcon(p, icon, kLight); });
        ok &= write(out, stem + "_hot.png", 32, 32, [icon](QPainter& p) { playerIcon(p, icon, kWhite); });
    }
    // The track colour equals `kGrey`'s values. The fore images differ only in being blue, and
    // both have the same size as their backgrounds.
    ok &= write(out, "Player/slider_bk.png", 200, 14, [](QPainter& p) { sliderTrack(p, 200, 14, QColor(0x5C, 0x64, 0x61)); });
    ok &= write(out, "Player/slider_fore.png", 200, 14, [](QPainter& p) { sliderTrack(p, 200, 14, kBlue); });
    ok &= write(out, "Player/volume_bk.png", 14, 100, [](QPainter& p) { sliderTrack(p, 14, 100, QColor(0x5C, 0x64, 0x61)); });
    ok &= write(out, "Player/volume_fore.png", 14, 100, [](QPainter& p) { sliderTrack(p, 14, 100, kBlue); });
    ok &= write(out, "Player/thumb.png", 14, 14, [](QPainter& p) { sliderThumb(p, kBlue); });
    ok &= write(out, "Player/menu_check.png", 16, 16, menuCheck);
    // The photo viewer (its panel uses the player's icons).
    for (const bool previous : {true, false}) {
        // The normal button uses the pale colour at alpha 200, so the picture shows faintly
        // through; the hot one is opaque white.
        const QString stem = previous ? "ImageViewer/prev" : "ImageViewer/next";
        ok &= write(out, stem + ".png", 40, 40,
                    [previous](QPainter& p) { imageEdgeButton(p, previous, QColor(0xEA, 0xF4, 0xFC, 200)); });
        ok &= write(out, stem + "_hot.png", 40, 40, [previous](QPainter& p) { imageEdgeButton(p, previous, kWhite); });
    }
    // 0 when every file was written, 1 if any failed.
    return ok ? 0 : 1;
}
