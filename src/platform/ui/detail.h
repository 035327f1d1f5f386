#pragma once
// Inside the toolkit: conversions to Qt, skin attribute parsing, image
// descriptions and text drawing. Not for the program's windows.

#include "platform/ui/paintmanager.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

#include <utility>
#include <vector>

class QPainter;

namespace ulvo::ui {
class HostWidget;
}

namespace ulvo::ui::detail {

using DuiLib::CDuiString;

// Private window messages of the toolkit (below WM_APP, far above the
// program's own WM_USER numbers).
constexpr UINT kMsgLayoutNow = 0x7FF0;   // lay the control tree out now
constexpr UINT kMsgManagerAsync = 0x7FF1; // async notifications, delayed cleanup
constexpr UINT kMsgDeferredDestroy = 0x7FF2;

QString ToQString(LPCTSTR text);
inline QString ToQString(const CString& text) { return ToQString(text.GetString()); }
CDuiString FromQString(const QString& text);

inline QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }
inline RECT FromQRect(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
QColor ToQColor(DWORD argb);

// Every number a skin gives (sizes, paddings, insets, counts) is brought
// within this bound, and every position a layout stores within
// kMaxCoordinate: sums and differences of a few of them fit an int, and the
// layouts add up their children in 64 bits.
constexpr int kMaxSkinNumber = 1 << 20;
constexpr int kMaxCoordinate = 1 << 28;
inline int ClampCoordinate(long long v)
{
    return static_cast<int>(v < -kMaxCoordinate ? -kMaxCoordinate : v > kMaxCoordinate ? kMaxCoordinate : v);
}

// "l,t,r,b"; false (result untouched) when malformed.
[[nodiscard]] bool ParseRect(LPCTSTR text, RECT& out);
// "cx,cy".
[[nodiscard]] bool ParseSize(LPCTSTR text, SIZE& out);
// "#AARRGGBB", "#RRGGBB" (opaque) or "0xAARRGGBB"; 0 when malformed.
DWORD ParseColor(LPCTSTR text);
bool ParseBool(LPCTSTR text);
int ParseInt(LPCTSTR text);
// name="value" pairs (also with single quotes), in order.
std::vector<std::pair<CDuiString, CDuiString>> ParseAttributeList(LPCTSTR text);

QFont MakeFont(const DuiLib::TFontInfo& info);

// '\' becomes '/'; a relative name is joined to the resource path.
QString ResolveSkinPath(const QString& file);

struct ImageDescription {
    QString file;
    bool hasSource = false;
    RECT source{0, 0, 0, 0};
    bool hasDest = false;
    RECT dest{0, 0, 0, 0};
    RECT corner{0, 0, 0, 0};
    DWORD mask = 0;
    int fade = 255;
};
// Parses a description and then the pairs of modify (which override).
[[nodiscard]] bool ParseImageDescription(LPCTSTR description, LPCTSTR modify, ImageDescription& out);
// A picture as cached: original is the file's size; image may be smaller
// (a large picture shown small is decoded at twice the shown size).
struct CachedImage {
    QImage image;
    QSize original;
    QDateTime modified;
    qint64 size = -1;
};
// The picture of a resolved path, mask colour transparent, decoded large
// enough to show source (in file pixels; the whole picture when null) at
// destSize; read again when its file changed. Null when it cannot be
// loaded (traced once per path).
const CachedImage* LoadImageCached(const QString& path, DWORD mask, const QSize& destSize, const QRect* source);
void ForgetImage(const QString& path);
// Draws a description into the control rectangle rcItem, clipped to
// rcPaint; false when the image cannot be loaded.
bool DrawImageString(QPainter& painter, const RECT& rcItem, const RECT& rcPaint, LPCTSTR description,
                     LPCTSTR modify = nullptr);

void FillColor(QPainter& painter, const RECT& rc, DWORD color, DWORD color2 = 0);
// Draws text with the Win32-style DT_ flags.
void DrawText(QPainter& painter, const QFont& font, const RECT& rc, const CDuiString& text, DWORD color, UINT style);

HostWidget* HostOf(HWND hwnd);
// Shows a message box now, on the UI thread (seam, Qt, or quiet answer).
int PresentMessageBox(const win32::MessageBoxRequest& request);

} // namespace ulvo::ui::detail
