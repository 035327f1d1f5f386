/*
 * Loads a picture file with SDL_image, converts it to a padding-free RGBA buffer no larger than
 * the GL texture limit, and draws it with fixed-function OpenGL into an SDL window made on the
 * media window. Open first makes the window and context through CreateGLWindow, which also reads
 * the limit LoadPicture scales to. Render makes the context current, uploads the picture as a
 * fresh texture, draws the current view, swaps and releases the context. Resize,
 * WatchedSizeChanged, SetMode and the toolkit's paint events all end in Render, and Close, also
 * run by the destructor, tears everything down.
 */
#include "player/sdlimagerenderer.h"

#include "platform/mfc/stringutils.h"
#include "platform/sdl/sdlvideo.h"
#include "platform/ui/qthost.h"
#include "platform/win32/trace.h"
#include "platform/win32/window.h"

#include <epoxy/gl.h>

#include <SDL2/SDL_image.h>

#include <QEvent>
#include <QObject>
#include <QResizeEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace ImageDraw {
namespace {

// Radius of the hemisphere and the disc, and their turn about the view axis.
constexpr float kRadius = 10.0f;
// Both the hemisphere and the disc views turn by this angle about the z axis.
constexpr float kRotation = 180.0f;
// Quads a side of the hemisphere's and the disc's meshes.
constexpr int kSteps = 64;

// Lets SurfacePtr free SDL surfaces on every return path of ToRgbaPicture.
struct SurfaceDeleter {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// (s, t) at (x, y): the picture's first row is t = 0.
void emitQuad()
{
    glBegin(GL_POLYGON);
    glTexCoord2f(0, 1);
    glVertex2f(-1, 1);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(1, 0);
    glVertex2f(1, -1);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glEnd();
}

void DrawFlat()
{
    // Flipping y puts t = 0, the picture's first row, at the top (y = 1); emitQuad alone would
    // show the picture upside down. This goes into the projection matrix, which DrawPicture makes
    // current.
    glScalef(1, -1, 1);
    emitQuad();
}

void DrawFlatRotated()
{
    // Rotating, then flipping, sends (x, y) to (−x, y). Applied to the upside-down quad, that
    // shows the picture turned by 180° rather than mirrored.
    glScalef(1, -1, 1);
    glRotatef(180, 0, 0, 1);
    emitQuad();
}

// Half a sphere, its convex side towards the viewer: the picture's width
// spans 180° of longitude, its height the sphere's height linearly.
void DrawHemisphere(double aspect)
{
    const double zNear = 0.01;
    // A 45° vertical field of view: top = 0.01 × tan 22.5° ≈ 0.00414, widened by the picture's
    // aspect.
    const double top = zNear * std::tan(45.0 / 2 * std::numbers::pi / 180);
    glFrustum(-top * aspect, top * aspect, -top, top, zNear, 100);
    // The eye sits 20 units from the centre, twice kRadius.
    glTranslatef(0, 0, -20);
    glRotatef(kRotation, 0, 0, 1);
    glScalef(-1, 1, 1);
    // -90°: with the mirror above, +90° would show the far half from inside,
    // left and right swapped.
    glRotatef(-90, 0, 1, 0);
    // The whole view transform stays in the projection matrix, and the mesh is emitted with an
    // identity model-view.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    // The mirror makes outward faces clockwise on screen; culling the rest
    // keeps the far side of the rim from drawing over the near side.
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);
    glCullFace(GL_BACK);
    const double r = kRadius;
    auto corner = [r](int a, int b) {
        // Rows run linearly in height: j = 0 gives y = −r, j = 32 the equator, and j = 16 gives y
        // = −5 with a ring of radius √75 ≈ 8.66. max keeps sqrt's argument from going below zero.
        const double y = (b - kSteps / 2) / static_cast<double>(kSteps) * 2 * r;
        const double ring = std::sqrt(std::max(0.0, r * r - y * y));
        // Columns span longitudes 0 to π, so s = 0 and s = 1 lie on the rim and s = 0.5 lies at x
        // = ring.
        const double longitude = a / static_cast<double>(kSteps) * std::numbers::pi;
        glTexCoord2d(a / static_cast<double>(kSteps), b / static_cast<double>(kSteps));
        glVertex3d(std::sin(longitude) * ring, y, std::cos(longitude) * ring);
    };
    for (int i = 0; i < kSteps; ++i) {
        for (int j = 0; j < kSteps; ++j) {
            glBegin(GL_POLYGON);
            corner(i, j);
            corner(i + 1, j);
            corner(i + 1, j + 1);
            corner(i, j + 1);
            glEnd();
        }
    }
    // Restores the default culling and winding so that other views draw unaffected.
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
}

// The texture's disc of radius 0.5 around its centre as the unit disc, its
// texture radius linear in the ring and its screen radius the sine of the
// ring's quarter turn.
void DrawDisc()
{
    // Shrinks ring radii of up to kRadius to the unit disc.
    glScalef(1 / kRadius, 1 / kRadius, 1);
    glRotatef(kRotation, 0, 0, 1);
    // The texture's t grows downwards: without this the disc is mirrored.
    glScalef(-1, 1, 1);
    auto corner = [](double theta, int k) {
        // Example: ring k = 32 has texture radius 32 / 64 / 2 = 0.25 and screen radius sin 45° ×
        // 10 ≈ 7.07, or 0.707 after the scaling. The picture's centre is spread out and its rim
        // squeezed.
        const double rho = std::sin(k / static_cast<double>(kSteps) * std::numbers::pi / 2) * kRadius;
        const double c = std::cos(theta), s = std::sin(theta);
        glTexCoord2d(c * k / kSteps / 2 + 0.5, s * k / kSteps / 2 + 0.5);
        glVertex2d(c * rho, s * rho);
    };
    // Sixty-four sectors around a full turn.
    auto theta = [](int j) { return j / static_cast<double>(kSteps) * 2 * std::numbers::pi; };
    for (int i = 0; i < kSteps; ++i) {
        for (int j = 0; j < kSteps; ++j) {
            glBegin(GL_POLYGON);
            corner(theta(j), i);
            corner(theta(j), i + 1);
            corner(theta(j + 1), i + 1);
            corner(theta(j + 1), i);
            glEnd();
        }
    }
}

void drainGLErrors()
{
    // Clears errors left by earlier GL calls, at most 16 of them, so that the check after the
    // upload reports only this draw.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

} // namespace

bool ToRgbaPicture(SDL_Surface* surface, int maxSide, RgbaPicture& out)
{
    // An empty surface or a non-positive maxSide fails here.
    if (!surface || surface->w <= 0 || surface->h <= 0 || maxSide <= 0) {
        ULVO_TRACE("ToRgbaPicture: no picture");
        return false;
    }
    // The converted copy is a new surface owned by rgba; the caller's surface is not touched.
    SurfacePtr rgba(SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGBA32, 0));
    if (!rgba) {
        ULVO_TRACE("ToRgbaPicture: %s cannot be converted: %s", SDL_GetPixelFormatName(surface->format->format),
                   SDL_GetError());
        return false;
    }
    const int longest = std::max(rgba->w, rgba->h);
    if (longest > maxSide) {
        // Example: 4000 × 3000 with maxSide 2048 scales by 0.512 to 2048 × 1536. For a 10000 × 1
        // strip, the height would round to 0, and the clamp raises it to 1.
        const double scale = static_cast<double>(maxSide) / longest;
        const int width = std::clamp(static_cast<int>(std::lround(rgba->w * scale)), 1, maxSide);
        const int height = std::clamp(static_cast<int>(std::lround(rgba->h * scale)), 1, maxSide);
        SurfacePtr scaled(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32));
        if (!scaled || SDL_SoftStretchLinear(rgba.get(), nullptr, scaled.get(), nullptr) != 0) {
            ULVO_TRACE("ToRgbaPicture: %d x %d cannot be scaled to %d x %d: %s", rgba->w, rgba->h, width, height,
                       SDL_GetError());
            return false;
        }
        // Frees the unscaled copy.
        rgba = std::move(scaled);
    }
    // Rows are copied one at a time because the surface's pitch may exceed width × 4, while out
    // has no padding.
    const size_t row = static_cast<size_t>(rgba->w) * 4;
    out.width = rgba->w;
    out.height = rgba->h;
    out.pixels.resize(row * static_cast<size_t>(rgba->h));
    const auto* source = static_cast<const std::uint8_t*>(rgba->pixels);
    for (int y = 0; y < rgba->h; ++y)
        std::memcpy(out.pixels.data() + row * static_cast<size_t>(y), source + static_cast<size_t>(rgba->pitch) * y, row);
    return true;
}

int MaxTextureSide()
{
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    return side;
}

bool DrawPicture(const RgbaPicture& picture, int mode, int viewportWidth, int viewportHeight)
{
    // Only the four Mode values draw.
    if (mode < kFlat || mode > kFlatTurned) {
        ULVO_TRACE("DrawPicture: unknown view %d", mode);
        return false;
    }
    // The buffer must hold at least width × height × 4 bytes, which is what the upload reads.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() < static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 4) {
        ULVO_TRACE("DrawPicture: no picture");
        return false;
    }
    drainGLErrors();
    glViewport(0, 0, viewportWidth, viewportHeight);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(0);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);

    // A new texture is made and deleted on every draw, so each Render uploads the whole picture
    // again.
    glEnable(GL_TEXTURE_2D);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Linear filtering must not blend the opposite edge in.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Texels replace the fragment colour, so the current vertex colour does not tint the picture.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    GLint savedAlignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &savedAlignment);
    // Rows are tightly packed; the previous alignment is restored right after the upload, so other
    // uploads on this context see it unchanged.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, picture.width, picture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 picture.pixels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, savedAlignment);
    GLenum error = glGetError();
    // Drawing is skipped when the upload failed; that error is traced below.
    if (error == GL_NO_ERROR) {
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // The view functions run with the projection matrix current and put their whole transform
        // there.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        switch (mode) {
        case kFlat: DrawFlat(); break;
        case kHemisphere: DrawHemisphere(static_cast<double>(picture.width) / picture.height); break;
        case kDisc: DrawDisc(); break;
        case kFlatTurned: DrawFlatRotated(); break;
        default: break;
        }
        // Both matrices go back to identity, and model-view is left current.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        error = glGetError();
    }
    // The texture is released on both the success path and the error path.
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
    glDisable(GL_TEXTURE_2D);
    if (error != GL_NO_ERROR) {
        ULVO_TRACE("DrawPicture: OpenGL error 0x%x drawing %d x %d in view %d", error, picture.width, picture.height,
                   mode);
        return false;
    }
    return true;
}

} // namespace ImageDraw

// Draws the picture again when the toolkit exposes or resizes the media
// window: SDL watches nothing on a window it did not make.
class SdlImageRenderer::ExposeWatcher : public QObject {
public:
    // A plain pointer: the renderer owns the watcher through m_exposeWatcher and resets it first
    // in Close.
    explicit ExposeWatcher(SdlImageRenderer* renderer) : m_renderer(renderer) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            const QSize size = static_cast<QResizeEvent*>(event)->size();
            m_renderer->WatchedSizeChanged(size.width(), size.height());
        } else if (event->type() == QEvent::Paint) {
            m_renderer->Render();
        }
        // The event still goes on to the widget; the filter only observes it.
        return QObject::eventFilter(watched, event);
    }

private:
    SdlImageRenderer* m_renderer;
};

SdlImageRenderer::SdlImageRenderer() = default;

SdlImageRenderer::~SdlImageRenderer()
{
    Close();
}

bool SdlImageRenderer::CreateGLWindow()
{
    // A second call keeps the existing window and context.
    if (m_window)
        return true;
    RECT client{};
    // The client rectangle gives the first viewport size; without it there is no media window to
    // draw on.
    if (!GetClientRect(m_mediaWnd, &client)) {
        ULVO_TRACE("SdlImageRenderer: no media window");
        return false;
    }
    // Paired with ReleaseSdlVideo in Close through m_sdlVideoHeld, so each failure path below only
    // needs to call Close.
    if (!ulvo::sdl::AcquireSdlVideo())
        return false;
    m_sdlVideoHeld = true;
    m_window = SDL_CreateWindowWithFlagsFrom(m_mediaWnd, SDL_WINDOW_OPENGL);
    if (!m_window) {
        Close();
        return false;
    }
    // A compatibility context: the views draw with the fixed-function
    // pipeline. Asked for before the context is made, as the player does.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    ulvo::sdl::RequestViewerGLAttributes();
    m_glContext = SDL_GL_CreateContext(m_window);
    if (!m_glContext) {
        ULVO_TRACE("SdlImageRenderer: no OpenGL context: %s", SDL_GetError());
        Close();
        return false;
    }
    // Refused when epoxy reports a context that is not desktop OpenGL; its version string is
    // traced.
    if (!epoxy_is_desktop_gl()) {
        ULVO_TRACE("SdlImageRenderer: the context is %s, not desktop OpenGL",
                   reinterpret_cast<const char*>(glGetString(GL_VERSION)));
        Close();
        return false;
    }
    // Read while the new context is current; LoadPicture scales pictures down to this limit.
    m_maxTextureSide = ImageDraw::MaxTextureSide();
    // An interval of 1 ties each swap to the display's vertical retrace.
    SDL_GL_SetSwapInterval(1);
    // The context is released here; Render makes it current for each draw and then releases it
    // again.
    SDL_GL_MakeCurrent(m_window, nullptr);
    m_viewWidth = client.right - client.left;
    m_viewHeight = client.bottom - client.top;
    // Without a toolkit widget for the media window, expose and resize events do not redraw; only
    // explicit Resize and Render calls do.
    if (QWidget* widget = ulvo::ui::WidgetOf(m_mediaWnd)) {
        m_exposeWatcher = std::make_unique<ExposeWatcher>(this);
        widget->installEventFilter(m_exposeWatcher.get());
    }
    return true;
}

bool SdlImageRenderer::LoadPicture(const std::wstring& path, ImageDraw::RgbaPicture& out)
{
    const std::string utf8 = WideToUtf8(path);
    // An empty path, or one that converts to nothing, fails before decoding.
    if (utf8.empty())
        return false;
    SDL_Surface* surface = IMG_Load(utf8.c_str());
    if (!surface) {
        ULVO_TRACE("SdlImageRenderer: %s cannot be decoded: %s", utf8.c_str(), IMG_GetError());
        return false;
    }
    const bool converted = ImageDraw::ToRgbaPicture(surface, m_maxTextureSide, out);
    // The decoded surface is freed whether or not the conversion succeeded.
    SDL_FreeSurface(surface);
    return converted;
}

bool SdlImageRenderer::Open(const std::wstring& path)
{
    // The window and context are made even when the picture then fails to load.
    if (!CreateGLWindow())
        return false;
    // Reopening the path already shown returns false without a redraw; an empty m_path never
    // matches.
    if (!m_path.empty() && path == m_path)
        return false;
    ImageDraw::RgbaPicture picture;
    // Decoded into a local first, so a failure keeps the current picture and path.
    if (!LoadPicture(path, picture))
        return false;
    m_picture = std::move(picture);
    m_path = path;
    // A new picture gets its failures traced again.
    m_drawFailureTraced = false;
    Render();
    return true;
}

void SdlImageRenderer::Render()
{
    // Recursive because Resize and WatchedSizeChanged call Render while holding the same mutex.
    std::lock_guard lock(m_mutex);
    // Nothing is drawn before a picture is loaded or after Close.
    if (m_picture.pixels.empty() || !m_window || !m_glContext)
        return;
    if (SDL_GL_MakeCurrent(m_window, m_glContext) != 0) {
        // The make-current failure is traced once per picture. A failed DrawPicture also sets the
        // flag, which silences this trace too; DrawPicture still traces each of its own failures.
        if (!m_drawFailureTraced)
            ULVO_TRACE("SdlImageRenderer: the GL context cannot be made current: %s", SDL_GetError());
        m_drawFailureTraced = true;
        return;
    }
    if (!ImageDraw::DrawPicture(m_picture, m_mode, m_viewWidth, m_viewHeight))
        m_drawFailureTraced = true;
    // The buffers are swapped even after a failed draw.
    SDL_GL_SwapWindow(m_window);
    SDL_GL_MakeCurrent(m_window, nullptr);
}

// Non-positive sizes are ignored; a valid size is stored even before the window exists.
void SdlImageRenderer::Resize(int width, int height, int)
{
    std::lock_guard lock(m_mutex);
    if (width <= 0 || height <= 0)
        return;
    m_viewWidth = width;
    m_viewHeight = height;
    if (!m_window)
        return;
    SDL_SetWindowSize(m_window, width, height);
    // Showing the window undoes an earlier HideWindow.
    SDL_ShowWindow(m_window);
    Render();
}

void SdlImageRenderer::WatchedSizeChanged(int width, int height)
{
    std::lock_guard lock(m_mutex);
    // An unchanged size, such as one Resize has already stored, causes no second redraw.
    if (width <= 0 || height <= 0 || (width == m_viewWidth && height == m_viewHeight))
        return;
    m_viewWidth = width;
    m_viewHeight = height;
    Render();
}

void SdlImageRenderer::SetMode(int mode)
{
    // The same mode, or one outside 0 to 3, changes nothing and skips the redraw.
    if (mode == m_mode || mode < ImageDraw::kFlat || mode > ImageDraw::kFlatTurned)
        return;
    m_mode = mode;
    Render();
}

void SdlImageRenderer::HideWindow()
{
    if (m_window)
        SDL_HideWindow(m_window);
}

SdlImageRenderer* SdlImageRenderer::SetMediaWindow(HWND hwnd)
{
    if (!IsWindow(hwnd))
        return nullptr;
    m_mediaWnd = hwnd;
    return this;
}

SdlImageRenderer* SdlImageRenderer::SetPlayPanelWindow(HWND hwnd)
{
    if (!IsWindow(hwnd))
        return nullptr;
    m_playPanelWnd = hwnd;
    return this;
}

void SdlImageRenderer::OnPlayerEvent(const void* event, void* userData)
{
    auto* renderer = static_cast<SdlImageRenderer*>(userData);
    if (!renderer || !event)
        return;
    int type = 0;
    // memcpy reads the leading int without depending on the event's type or alignment.
    std::memcpy(&type, event, sizeof type);
    EventCallback callback = nullptr;
    // The codes follow the header's list. Any other code, or an unset callback, does nothing.
    switch (type) {
    case 260: callback = renderer->m_onPlaying; break;
    case 268: callback = renderer->m_onPositionChanged; break;
    case 265: callback = renderer->m_onEndReached; break;
    default: break;
    }
    if (callback)
        callback(renderer);
}

void SdlImageRenderer::Close()
{
    std::lock_guard lock(m_mutex);
    // The watcher goes first, so no toolkit event calls Render during teardown.
    m_exposeWatcher.reset();
    m_picture = {};
    m_path.clear();
    // The context is released and deleted before its window is destroyed.
    if (m_glContext) {
        SDL_GL_MakeCurrent(m_window, nullptr);
        SDL_GL_DeleteContext(m_glContext);
        m_glContext = nullptr;
    }
    if (m_window) {
        // The media window itself stays: SDL did not make it.
        SDL_DestroyWindow(m_window);
        m_window = nullptr;
    }
    if (m_sdlVideoHeld) {
        ulvo::sdl::ReleaseSdlVideo();
        m_sdlVideoHeld = false;
    }
    m_drawFailureTraced = false;
}
