/*
 * Converts the toolkit's Win32-style values (wide strings, AARRGGBB colours, RECTs) to Qt types,
 * parses the attribute strings skins give, and draws images, colour fills and text with a
 * QPainter. DrawImageString ties the image parts together: ParseImageDescription reads a
 * description and its modify override, ResolveSkinPath turns the file name into a path,
 * LoadImageCached returns a decoded picture from a process-wide cache keyed by path and mask, and
 * the picture is then drawn stretched or in nine parts. The cache keeps each file's modification
 * time and size so that a changed file is read again. ForgetImage drops every entry of a path.
 */
#include "platform/ui/detail.h"

#include "platform/win32/trace.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <map>
#include <set>
#include <string>

namespace ulvo::ui::detail {

QString ToQString(LPCTSTR text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

CDuiString FromQString(const QString& text)
{
    return CDuiString(text.toStdWString());
}

QColor ToQColor(DWORD argb)
{
    // The DWORD is laid out as AARRGGBB, so 0x80FF0000 gives red at alpha 128 and any value with a
    // zero top byte is fully transparent.
    return QColor::fromRgb(qRgba((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, (argb >> 24) & 0xFF));
}

namespace {

int clampSkinNumber(long v)
{
    // An overflowing number, which wcstol returns as LONG_MAX or LONG_MIN, lands on the bound as
    // well.
    return static_cast<int>(std::clamp<long>(v, -kMaxSkinNumber, kMaxSkinNumber));
}

// Reads a comma separated list of integers; false when a part is not one.
bool parseInts(LPCTSTR text, int* values, int count)
{
    if (!text)
        return false;
    const wchar_t* p = text;
    // values is filled in order, so on a false return its first entries may already be written;
    // ParseRect and ParseSize copy into their out only on success.
    for (int i = 0; i < count; ++i) {
        while (std::iswspace(static_cast<wint_t>(*p)))
            ++p;
        wchar_t* end = nullptr;
        const long v = std::wcstol(p, &end, 10);
        // wcstol leaves end at p when no digits follow, so "10,,20" fails at the empty part.
        if (end == p)
            return false;
        values[i] = clampSkinNumber(v);
        p = end;
        while (std::iswspace(static_cast<wint_t>(*p)))
            ++p;
        // A comma is required only between numbers, with spaces allowed around it: " 1 , 2 " gives
        // 1 and 2.
        if (i + 1 < count) {
            if (*p != L',')
                return false;
            ++p;
        }
    }
    return true;
}

} // namespace

bool ParseRect(LPCTSTR text, RECT& out)
{
    int v[4];
    if (!parseInts(text, v, 4))
        return false;
    out = RECT{v[0], v[1], v[2], v[3]};
    return true;
}

bool ParseSize(LPCTSTR text, SIZE& out)
{
    int v[2];
    if (!parseInts(text, v, 2))
        return false;
    out = SIZE{v[0], v[1]};
    return true;
}

DWORD ParseColor(LPCTSTR text)
{
    if (!text)
        return 0;
    while (std::iswspace(static_cast<wint_t>(*text)))
        ++text;
    const wchar_t* digits = text;
    // A prefix is required: "FF0000" without '#' or "0x" yields 0.
    if (*digits == L'#')
        ++digits;
    else if (digits[0] == L'0' && (digits[1] == L'x' || digits[1] == L'X'))
        digits += 2;
    else
        return 0;
    wchar_t* end = nullptr;
    const unsigned long v = std::wcstoul(digits, &end, 16);
    // n counts the hex digits wcstoul consumed. "#FF0000" has 6 and becomes opaque 0xFFFF0000;
    // "#80FF0000" has 8 and is kept as it is; "#FFF" has 3 and yields 0, the same value FillColor
    // treats as no colour.
    const auto n = end - digits;
    if (n == 6)
        return 0xFF000000u | static_cast<DWORD>(v & 0xFFFFFF);
    if (n == 8)
        return static_cast<DWORD>(v);
    return 0;
}

bool ParseBool(LPCTSTR text)
{
    // Only the exact words "true" and "1" count; "TRUE" or "yes" give false.
    return text && (std::wcscmp(text, L"true") == 0 || std::wcscmp(text, L"1") == 0);
}

int ParseInt(LPCTSTR text)
{
    // No error is reported: "abc" gives 0 and "12px" gives 12.
    return text ? clampSkinNumber(std::wcstol(text, nullptr, 10)) : 0;
}

std::vector<std::pair<CDuiString, CDuiString>> ParseAttributeList(LPCTSTR text)
{
    std::vector<std::pair<CDuiString, CDuiString>> out;
    if (!text)
        return out;
    const wchar_t* p = text;
    for (;;) {
        // Whitespace and commas between pairs are skipped, so pairs may be separated by either.
        while (*p && (std::iswspace(static_cast<wint_t>(*p)) || *p == L','))
            ++p;
        if (!*p)
            break;
        const wchar_t* nameStart = p;
        while (*p && *p != L'=' && !std::iswspace(static_cast<wint_t>(*p)))
            ++p;
        CDuiString name(nameStart, static_cast<int>(p - nameStart));
        while (std::iswspace(static_cast<wint_t>(*p)))
            ++p;
        // A name with no '=' after it ends the parse; the pairs read so far are still returned.
        if (*p != L'=')
            break;
        ++p;
        while (std::iswspace(static_cast<wint_t>(*p)))
            ++p;
        const wchar_t quote = *p;
        // An unquoted value also ends the parse.
        if (quote != L'"' && quote != L'\'')
            break;
        ++p;
        // Inside a value its quote written twice stands for itself.
        std::wstring value;
        // For example file='it''s.png' yields the value it's.png.
        while (*p && (*p != quote || p[1] == quote)) {
            if (*p == quote)
                ++p;
            value += *p++;
        }
        out.emplace_back(name, CDuiString(value.c_str()));
        // A value whose closing quote is missing is still kept, and the parse ends there.
        if (!*p)
            break;
        ++p;
    }
    return out;
}

QFont MakeFont(const DuiLib::TFontInfo& info)
{
    QFont font;
    if (!info.sFontName.IsEmpty())
        font.setFamily(ToQString(info.sFontName));
    // The size is set in pixels; zero or a negative size falls back to 12.
    font.setPixelSize(info.iSize > 0 ? info.iSize : 12);
    font.setBold(info.bBold);
    font.setUnderline(info.bUnderline);
    font.setItalic(info.bItalic);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QString ResolveSkinPath(const QString& file)
{
    // An absolute path names a file as it stands (a backslash may be part of
    // a name there); skin names may use either separator.
    if (QDir::isAbsolutePath(file))
        return file;
    QString path = file;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The resource path is prepended with no separator inserted between it and the name.
    return ToQString(DuiLib::CPaintManagerUI::GetResourcePath()) + path;
}

bool ParseImageDescription(LPCTSTR description, LPCTSTR modify, ImageDescription& out)
{
    // out is reset first, so fields never carry over from an earlier call.
    out = ImageDescription{};
    if (!description || !*description)
        return false;
    auto apply = [&out](LPCTSTR text) {
        for (const auto& [name, value] : ParseAttributeList(text)) {
            if (name == L"file" || name == L"res")
                out.file = ToQString(value);
            else if (name == L"source")
                out.hasSource = ParseRect(value, out.source);
            else if (name == L"dest")
                out.hasDest = ParseRect(value, out.dest);
            else if (name == L"corner" && !ParseRect(value, out.corner))
                out.corner = RECT{}; // a malformed corner stretches the whole image
            else if (name == L"mask")
                out.mask = ParseColor(value);
            else if (name == L"fade")
                out.fade = std::clamp(ParseInt(value), 0, 255);
        }
    };
    // Text with no '=' is a bare file name such as "bk.png"; modify is still applied to it.
    if (std::wcschr(description, L'=') == nullptr)
        out.file = ToQString(description);
    else
        apply(description);
    // modify is applied second, so its pairs win: a description with fade='100' and a modify with
    // fade='50' gives 50. Within one text, the last repeated name also wins.
    if (modify)
        apply(modify);
    // The fields are filled even when this returns false for a missing file.
    return !out.file.isEmpty();
}

namespace {

// Entries are keyed by path and mask because the mask is baked into the decoded pixels. reported
// holds the paths already traced as failing, so a broken file is traced once until it loads or is
// forgotten.
struct ImageCache {
    std::map<std::pair<QString, DWORD>, CachedImage> images;
    std::set<QString> reported;
};

ImageCache& imageCache()
{
    static ImageCache cache;
    return cache;
}

} // namespace

const CachedImage* LoadImageCached(const QString& path, DWORD mask, const QSize& destSize, const QRect* source)
{
    auto& cache = imageCache();
    const auto key = std::make_pair(path, mask);
    const QFileInfo file(path);
    // A missing file gets a null time and a size of -1, and it compares as fresh against an
    // earlier failed entry.
    const QDateTime modified = file.exists() ? file.lastModified() : QDateTime();
    const qint64 size = file.exists() ? file.size() : -1;
    auto it = cache.images.find(key);
    const bool fresh = it != cache.images.end() && it->second.modified == modified && it->second.size == size;
    // A failed load is cached as a null image, so an unchanged broken file is not read again on
    // every paint.
    if (fresh && it->second.image.isNull())
        return nullptr;

    QImageReader reader(path);
    // reader.size() reads only the header. For a fresh entry the stored original size is used
    // instead.
    const QSize original = fresh ? it->second.original : reader.size();
    // The whole image's size at the scale it is drawn now.
    QSize needed;
    if (original.isValid() && destSize.isValid()) {
        // needed scales the whole file by the ratio of destSize to the part shown. With an
        // original of 2000x1000 and a dest of 100x100 showing the source 0,0,500,500, needed is
        // ceil(2000*100/500)=400 by ceil(1000*100/500)=200.
        const QRect part = source && source->isValid() ? *source : QRect(QPoint(0, 0), original);
        if (!part.isEmpty())
            needed = QSize(static_cast<int>(std::ceil(double(original.width()) * destSize.width() / part.width())),
                           static_cast<int>(std::ceil(double(original.height()) * destSize.height() / part.height())));
    }
    if (fresh) {
        const QSize have = it->second.image.size();
        // A cached picture is reused when it is full size or at least as large as needed;
        // otherwise, for example when shown larger later, it is decoded again.
        if (have == original || (needed.isValid() && have.width() >= needed.width() && have.height() >= needed.height()))
            return &it->second;
    }

    // A picture much larger than it is shown (a photo as a tile) is decoded
    // at twice its shown size: the full one would cost memory and time on
    // every paint.
    if (original.isValid() && needed.isValid() && needed.width() * 4 <= original.width() &&
        needed.height() * 4 <= original.height())
        reader.setScaledSize(original.scaled(needed * 2, Qt::KeepAspectRatioByExpanding).boundedTo(original));
    // For an original of 2000x1000 shown whole at 100x50, the four-times test passes and the
    // scaled size is 200x100. read() yields that picture, or a null image on failure.
    QImage image = reader.read();
    if (!image.isNull()) {
        // A success clears the path from reported, so a later failure is traced again.
        cache.reported.erase(path);
        // ARGB32 makes each pixel one QRgb for the mask loop below.
        image = image.convertToFormat(QImage::Format_ARGB32);
        if (mask != 0) {
            // Pixels are compared with their alpha forced to FF, so a mask of 0xFF00FF clears
            // every magenta pixel whatever its alpha. Cleared pixels become 0, fully transparent.
            const QRgb transparent = mask | 0xFF000000u;
            for (int y = 0; y < image.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    if ((row[x] | 0xFF000000u) == transparent)
                        row[x] = 0;
            }
        }
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    } else if (cache.reported.insert(path).second) {
        ULVO_TRACE("image '%s' cannot be loaded: %s", path.toUtf8().constData(), reader.errorString().toUtf8().constData());
    }
    // The entry is written even for a failed load (null image), which is what the fresh check
    // above relies on. The returned pointer points into the map; ForgetImage erases the entry and
    // a later load of the same key overwrites it.
    CachedImage& entry = cache.images[key];
    // When the header gave no size, the decoded size stands as the original.
    const QSize full = original.isValid() ? original : image.size();
    entry = CachedImage{std::move(image), full, modified, size};
    return entry.image.isNull() ? nullptr : &entry;
}

void ForgetImage(const QString& path)
{
    auto& cache = imageCache();
    // Every mask variant of the path is erased, not just one.
    for (auto it = cache.images.begin(); it != cache.images.end();)
        it = it->first.first == path ? cache.images.erase(it) : std::next(it);
    cache.reported.erase(path);
}

namespace {

// Nine-part drawing: the corners keep their size, edges and middle stretch.
// Corner sizes count file pixels; scale maps them into the cached picture.
void drawWithCorners(QPainter& painter, const QImage& image, const QRect& dest, const QRectF& source, const RECT& c,
                     double scaleX, double scaleY)
{
    // These are the four x edges of the three columns: with a dest left of 0, a width of 100 and
    // left and right corners of 10, they are 0, 10, 90 and 100.
    const double dx[4] = {double(dest.left()), double(dest.left() + c.left), double(dest.left() + dest.width() - c.right),
                          double(dest.left() + dest.width())};
    const double dy[4] = {double(dest.top()), double(dest.top() + c.top), double(dest.top() + dest.height() - c.bottom),
                          double(dest.top() + dest.height())};
    // The corner widths are scaled into cached pixels: a 10 px corner with scaleX 0.5 takes 5 px
    // of the cached image.
    const double sx[4] = {source.left(), source.left() + c.left * scaleX, source.right() - c.right * scaleX, source.right()};
    const double sy[4] = {source.top(), source.top() + c.top * scaleY, source.bottom() - c.bottom * scaleY, source.bottom()};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const QRectF d(QPointF(dx[i], dy[j]), QPointF(dx[i + 1], dy[j + 1]));
            const QRectF src(QPointF(sx[i], sy[j]), QPointF(sx[i + 1], sy[j + 1]));
            // Cells of no size are skipped, for example when a corner is 0 or the dest is narrower
            // than both corners together.
            if (d.width() > 0 && d.height() > 0 && src.width() > 0 && src.height() > 0)
                painter.drawImage(d, image, src);
        }
}

} // namespace

bool DrawImageString(QPainter& painter, const RECT& rcItem, const RECT& rcPaint, LPCTSTR description, LPCTSTR modify)
{
    ImageDescription d;
    if (!ParseImageDescription(description, modify, d))
        return false;

    const QRect item = ToQRect(rcItem);
    QRect dest = item;
    if (d.hasDest) {
        // dest in a description is relative to the control's top-left corner.
        dest = ToQRect(d.dest).translated(item.topLeft());
        // A destination reaching past the control is cut to it.
        dest = dest.intersected(item);
    }
    const QRect requestedSource = ToQRect(d.source);
    // The dest size is passed so that the cache decodes a picture large enough for how it is shown
    // now.
    const CachedImage* cached =
        LoadImageCached(ResolveSkinPath(d.file), d.mask, dest.size(), d.hasSource ? &requestedSource : nullptr);
    // false comes only from a failed parse or load; the empty cases below still return true.
    if (!cached)
        return false;

    // Descriptions count in pixels of the file; the cached picture may be
    // smaller.
    const QRect whole(QPoint(0, 0), cached->original);
    // A requested source is cut to the file's bounds.
    const QRect source = d.hasSource ? requestedSource.intersected(whole) : whole;
    const QRect clip = dest.intersected(ToQRect(rcPaint));
    if (source.isEmpty() || dest.isEmpty() || clip.isEmpty())
        return true;
    // A file of 2000 px decoded at 200 px gives a scale of 0.1, so a 500 px source becomes 50
    // cached pixels.
    const double scaleX = double(cached->image.width()) / cached->original.width();
    const double scaleY = double(cached->image.height()) / cached->original.height();
    const QRectF scaledSource(source.x() * scaleX, source.y() * scaleY, source.width() * scaleX, source.height() * scaleY);

    // save and restore keep the clip, the smoothing hint and the opacity from leaking into later
    // painting.
    painter.save();
    painter.setClipRect(clip, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // fade multiplies the painter's current opacity: fade 128 on opacity 1 gives about 0.5.
    if (d.fade < 255)
        painter.setOpacity(painter.opacity() * d.fade / 255.0);
    const RECT& c = d.corner;
    // Any non-zero corner side selects nine-part drawing.
    if (c.left || c.top || c.right || c.bottom)
        drawWithCorners(painter, cached->image, dest, scaledSource, c, scaleX, scaleY);
    else
        painter.drawImage(QRectF(dest), cached->image, scaledSource);
    painter.restore();
    return true;
}

void FillColor(QPainter& painter, const RECT& rc, DWORD color, DWORD color2)
{
    const QRect r = ToQRect(rc);
    // A colour of 0 means no fill, so fully transparent black is never painted.
    if (r.isEmpty() || color == 0)
        return;
    // A second, different colour makes a vertical gradient from the top edge to the bottom edge.
    if (color2 != 0 && color2 != color) {
        QLinearGradient gradient(r.topLeft(), r.bottomLeft());
        gradient.setColorAt(0, ToQColor(color));
        gradient.setColorAt(1, ToQColor(color2));
        painter.fillRect(r, gradient);
    } else {
        painter.fillRect(r, ToQColor(color));
    }
}

void DrawText(QPainter& painter, const QFont& font, const RECT& rc, const CDuiString& text, DWORD color, UINT style)
{
    const QRect r = ToQRect(rc);
    if (r.isEmpty() || text.IsEmpty())
        return;
    QString s = ToQString(text);
    // CRLF becomes LF so that each Windows line break counts as a single break.
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    int flags = 0;
    // DT_CENTER takes precedence over DT_RIGHT, and DT_VCENTER over DT_BOTTOM.
    if (style & DuiLib::DT_CENTER)
        flags |= Qt::AlignHCenter;
    else if (style & DuiLib::DT_RIGHT)
        flags |= Qt::AlignRight;
    else
        flags |= Qt::AlignLeft;
    if (style & DuiLib::DT_VCENTER)
        flags |= Qt::AlignVCenter;
    else if (style & DuiLib::DT_BOTTOM)
        flags |= Qt::AlignBottom;
    else
        flags |= Qt::AlignTop;
    // In single-line mode, line breaks are flattened to spaces first, and only then is the text
    // elided to the rectangle's width.
    if (style & DuiLib::DT_SINGLELINE) {
        flags |= Qt::TextSingleLine;
        s.replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (style & DuiLib::DT_END_ELLIPSIS)
            s = QFontMetrics(font).elidedText(s, Qt::ElideRight, r.width());
    } else if (style & DuiLib::DT_WORDBREAK) {
        // Without DT_SINGLELINE or DT_WORDBREAK, text breaks only at its own newlines.
        flags |= Qt::TextWordWrap;
    }
    painter.save();
    painter.setFont(font);
    painter.setPen(ToQColor(color));
    // Text that does not fit r is cut off at its edges.
    painter.setClipRect(r, Qt::IntersectClip);
    painter.drawText(r, flags, s);
    painter.restore();
}

} // namespace ulvo::ui::detail
