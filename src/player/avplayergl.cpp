#include "player/avplayergl.h"

#include "platform/win32/trace.h"
#include "ulvolib/glfilters/glcolorlookupfilter.h"
#include "ulvolib/openglhelper.h"

#include <climits>
#include <utility>

namespace {

// Every camera frame is stitched as the camera's own 3456 x 1728: the LUT's
// values are pixels of that frame and the renderer normalises them, so a
// smaller video of the same lenses stitches alike.
constexpr float kSourceWidth = 3456.0f;
constexpr float kSourceHeight = 1728.0f;

// Filters whose colour lookups AllView and Sphere apply.
constexpr int kAllViewFilter = 7;
constexpr int kSphereFilter = 6;

// Display modes: the view in the low bits, 0x40 LUT in the mesh, 0x10 LUT
// in the shader.
constexpr int kModeParalell = 65;
// The flat panorama as it stands (view 0), not re-levelled (view 4): the
// player has no gyro data, so the levelling would be the identity. The
// picture is the same; the levelling's vertex work is what llvmpipe does on
// the drawing thread itself, not on its rasterising threads (8 ms of that
// thread a frame at 1280 x 720, against 2 ms), and it holds up every frame.
constexpr int kModeAllView = 16;
constexpr int kModeSphere = 67;
constexpr int kModePlanetOid = 66;

void clearWindow()
{
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
}

int drawStitched(AVPlayerGL& gl, int displayMode)
{
    glViewport(0, 0, gl.WindowWidth(), gl.WindowHeight());
    const GLuint texture = gl.FrameTexture();
    return gl.Renderer()->draw(displayMode, 0, 0, gl.WindowWidth(), gl.WindowHeight(), GL_TEXTURE_2D, texture, texture)
               ? 0
               : -1;
}

// Stitches onto the window through a colour filter's lookup. The renderer
// applies the lookup as it stitches: the same picture as the filter drawing
// a stitched off-screen target, without that target's second pass over the
// window (which cost llvmpipe about as much as the stitch itself).
int drawFiltered(AVPlayerGL& gl, int displayMode, int filterID, const char* function)
{
    const auto* filter = dynamic_cast<GLColorLookupFilter*>(gl.FilterCache()->filterOfID(filterID));
    const GLint lookup = filter ? filter->lookupTexture() : -1;
    clearWindow();
    gl.Renderer()->setOutputLookup(lookup > 0 ? static_cast<GLuint>(lookup) : 0);
    int result = drawStitched(gl, displayMode);
    gl.Renderer()->setOutputLookup(0);
    // The filter cache has said why (the player traces the failed frame once).
    if (lookup <= 0)
        result = -1;
    if (checkGLError(function, "player/avplayer", __LINE__) != GL_NO_ERROR)
        result = -1;
    return result;
}

} // namespace

AVPlayerGL::AVPlayerGL(std::string appFolder) : m_appFolder(std::move(appFolder)) {}

AVPlayerGL::~AVPlayerGL()
{
    if (HasGLResources() || m_frameTexture)
        ULVO_TRACE("AVPlayerGL: destroyed with GL objects still held");
}

bool AVPlayerGL::InitGLResources(int windowWidth, int windowHeight)
{
    if (HasGLResources())
        return true;
    m_windowWidth = windowWidth;
    m_windowHeight = windowHeight;
    const std::string filters = m_appFolder + "/filters/";
    const std::string lut = m_appFolder + "/lut/";
    m_filterCache = AutoRef<GLFilterCache>(new GLFilterCache(filters.c_str()));
    m_filterCache->filterOfID(kSphereFilter);
    m_filterCache->filterOfID(kAllViewFilter);
    m_glRenderer = AutoRef<UlvoGLRenderer>(
        new UlvoGLRenderer(lut.c_str(), kSourceWidth, kSourceHeight, kSourceWidth, kSourceHeight));
    // A half turn about x: the frame's rows arrive top first, t becomes -t.
    constexpr float kHalfTurnX[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    m_glRenderer->setTextureMatrix(kHalfTurnX);

    if (!m_glRenderer->isValid()) {
        ULVO_TRACE("AVPlayerGL: the stitching renderer cannot be made (LUT folder %s)", lut.c_str());
        ResetGLResources();
        return false;
    }
    return true;
}

void AVPlayerGL::ResetGLResources()
{
    m_filterCache = AutoRef<GLFilterCache>();
    m_glRenderer = AutoRef<UlvoGLRenderer>();
    if (m_frameTexture)
        glDeleteTextures(1, &m_frameTexture);
    m_frameTexture = 0;
    m_frameWidth = m_frameHeight = 0;
}

bool AVPlayerGL::Resize(int windowWidth, int windowHeight)
{
    if (!HasGLResources())
        return false;
    m_windowWidth = windowWidth;
    m_windowHeight = windowHeight;
    return true;
}

bool AVPlayerGL::UploadFrame(const std::uint8_t* pixels, int width, int height)
{
    if (!pixels || width <= 0 || height <= 0 || width > INT_MAX / 4 / height)
        return false;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    const bool fresh = m_frameTexture == 0 || width != m_frameWidth || height != m_frameHeight;
    if (m_frameTexture == 0) {
        glGenTextures(1, &m_frameTexture);
        glBindTexture(GL_TEXTURE_2D, m_frameTexture);
        // Repeat: the half turn reads the frame at -t.
        setLinearSampling(GL_TEXTURE_2D, GL_REPEAT, GL_REPEAT);
    } else {
        glBindTexture(GL_TEXTURE_2D, m_frameTexture);
    }
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (fresh)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    else
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    if (CHECK_GL_ERROR("AVPlayerGL::UploadFrame") != GL_NO_ERROR) {
        m_frameWidth = m_frameHeight = 0;
        return false;
    }
    m_frameWidth = width;
    m_frameHeight = height;
    return true;
}

int AVPlayerGL::Render(int viewMode)
{
    if (!HasGLResources() || m_frameWidth == 0)
        return -1;
    switch (viewMode) {
    case kViewParalell: return OpenglRenderVideoParalell(*this);
    case kViewAllView: return OpenglRenderVideoAllView(*this);
    case kViewSphere: return OpenglRenderVideoSphere(*this);
    case kViewPlanetOid: return OpenglRenderVideoPlanetOid(*this);
    default: return 0; // any other mode draws nothing
    }
}

int OpenglRenderVideoParalell(AVPlayerGL& gl)
{
    int result = drawStitched(gl, kModeParalell);
    if (checkGLError("OpenglRenderVideoParalell", "player/avplayer", __LINE__) != GL_NO_ERROR)
        result = -1;
    return result;
}

int OpenglRenderVideoAllView(AVPlayerGL& gl)
{
    return drawFiltered(gl, kModeAllView, kAllViewFilter, "OpenglRenderVideoAllView");
}

int OpenglRenderVideoSphere(AVPlayerGL& gl)
{
    return drawFiltered(gl, kModeSphere, kSphereFilter, "OpenglRenderVideoSphere");
}

int OpenglRenderVideoPlanetOid(AVPlayerGL& gl)
{
    clearWindow();
    int result = drawStitched(gl, kModePlanetOid);
    if (checkGLError("OpenglRenderVideoPlanetOid", "player/avplayer", __LINE__) != GL_NO_ERROR)
        result = -1;
    return result;
}
