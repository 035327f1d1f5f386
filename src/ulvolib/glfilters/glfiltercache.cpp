/*
 * Turns a filter id into a filter object, keeps the first one made for each id in a map, and sends
 * every render call to it. The two colour lookup filters also get a texture decoded from a PNG in
 * the resource folder when they are made. All of this issues GL calls, so it must run with the
 * cache's GL context current, destruction included.
 */
#include "ulvolib/glfilters/glfiltercache.h"

#include "platform/win32/trace.h"
#include "ulvolib/glfilters/glbilateralfilter.h"
#include "ulvolib/glfilters/glcolorlookupfilter.h"
#include "ulvolib/glfilters/glcolormatrixfilter.h"
#include "ulvolib/glfilters/glinversecolorfilter.h"
#include "ulvolib/glfilters/glkuwaharafilter.h"
#include "ulvolib/glfilters/glplainfilter.h"
#include "ulvolib/glfilters/glrgb2yuvfilter.h"
#include "ulvolib/glfilters/glsimplebeautyfilter.h"
#include "ulvolib/glfilters/glsobeledgedetectsketchfilter.h"
#include "ulvolib/glfilters/gltestfilter.h"
#include "ulvolib/glfilters/gltoonfilter.h"
#include "ulvolib/openglhelper.h"
#include "ulvolib/pngutils.h"

#include <cstdlib>
#include <memory>

// A null folder is stored as empty, which is the value loadLookupTexture tests for to mean no
// folder.
GLFilterCache::GLFilterCache(const char* resourceDirectory)
    : _filters(std::make_unique<std::map<int, AutoRef<GLFilter>>>()),
      _resourceDirectory(resourceDirectory ? resourceDirectory : "")
{
}

GLFilterCache::~GLFilterCache()
{
    // Releasing GL objects here means the GL context must be current when the cache is destroyed.
    releaseGLObjects();
}

GLint GLFilterCache::loadLookupTexture(const char* imageName)
{
    // No folder is not the file-system root.
    if (_resourceDirectory.empty()) {
        ULVO_TRACE("GLFilterCache: no filter folder for the lookup image %s\n", imageName);
        return -1;
    }
    const std::string path = _resourceDirectory + "/" + imageName;
    PNGImage image;
    const int result = decodePNG(path.c_str(), &image);
    if (result != 0) {
        // Without its image the filter has no lookup and leaves colours as they are.
        ULVO_TRACE("GLFilterCache: cannot read the lookup image %s (%d)\n", path.c_str(), result);
        return -1;
    }
    // Frees the decoded pixels with free on every return that follows.
    std::unique_ptr<unsigned char, decltype(&std::free)> pixels(image.data, &std::free);
    // One channel maps to luminance, three to RGB, and any other count to RGBA. The internal
    // format matches the pixel format.
    const GLenum format = image.channels == 1 ? GL_LUMINANCE : image.channels == 3 ? GL_RGB : GL_RGBA;
    const GLenum type = image.bit_depth == 16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;

    // The current 2D binding and the unpack settings are saved and then restored after the upload,
    // so the caller's GL state is left as it was.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLint previousAlignment = 4, previousSwap = GL_FALSE;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    glGetIntegerv(GL_UNPACK_SWAP_BYTES, &previousSwap);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Rows are tightly packed; 16-bit samples arrive most significant byte first.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, type == GL_UNSIGNED_SHORT ? GL_TRUE : GL_FALSE);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), image.width, image.height, 0, format, type, pixels.get());
    setLinearSampling(GL_TEXTURE_2D, GL_REPEAT, GL_REPEAT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, previousSwap);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    // A GL error is traced under createFilter's name. The texture is then deleted and -1 returned,
    // as for an unreadable file.
    if (CHECK_GL_ERROR("GLFilterCache::createFilter") != GL_NO_ERROR) {
        glDeleteTextures(1, &texture);
        return -1;
    }
    return static_cast<GLint>(texture);
}

GLFilter* GLFilterCache::createFilter(int id)
{
    // Ids 1 to 10 pick a filter and -1 picks the test filter. Every other id, 0 included, gets the
    // plain filter. Each call returns a new object.
    switch (id) {
    case 1:
        return new GLSimpleBeautyFilter();
    case 2:
        return new GLInverseColorFilter();
    case 3:
        return new GLBilateralFilter();
    case 4:
        return new GLKuwaharaFilter();
    case 5:
        return new GLColorMatrixFilter(GLColorMatrixFilter::kSepiaMatrix, 1.0f);
    case 6:
    case 7: {
        auto* filter = new GLColorLookupFilter();
        filter->setIntensity(1.0f);
        // The lookup image is read now, on the GL thread. Id 6 takes the first image and 7 the
        // second, and a failed load passes -1 as the texture.
        filter->setLookupTexture(loadLookupTexture(id == 6 ? kLookupVostrel : kLookupPondrija));
        return filter;
    }
    case 8:
        return new GLRGB2YUVFilter();
    case 9: {
        auto* filter = new GLSobelEdgeDetectSketchFilter();
        filter->setEdgeStrength(1.0f);
        return filter;
    }
    case 10: {
        auto* filter = new GLToonFilter();
        filter->setThreshold(0.25f);
        return filter;
    }
    case -1:
        return new GLTestFilter();
    default:
        return new GLPlainFilter();
    }
}

GLFilter* GLFilterCache::filterOfID(int id)
{
    auto it = _filters->find(id);
    if (it == _filters->end())
        it = _filters->emplace(id, AutoRef<GLFilter>(createFilter(id))).first;
    return it->second.get();
}

int GLFilterCache::render(int filterID, float x, float y, float width, float height, GLuint texture, GLenum target)
{
    // filterOfID makes sure the entry exists, so the subscript below finds it rather than
    // inserting a new one.
    filterOfID(filterID);
    AutoRef<GLFilter> filter = (*_filters)[filterID];
    return filter->render(x, y, width, height, texture, target);
}

int GLFilterCache::render(int filterID, float x, float y, float width, float height, GLuint texture, GLenum target,
                          int orientation, float texcoordOriginX, float texcoordOriginY, float texcoordSizeX,
                          float texcoordSizeY)
{
    filterOfID(filterID);
    AutoRef<GLFilter> filter = (*_filters)[filterID];
    return filter->render(x, y, width, height, texture, target, orientation, texcoordOriginX, texcoordOriginY,
                          texcoordSizeX, texcoordSizeY);
}

int GLFilterCache::render(int filterID, GLVAO* vertexArray, GLuint texture, GLenum target)
{
    filterOfID(filterID);
    AutoRef<GLFilter> filter = (*_filters)[filterID];
    return filter->render(vertexArray, texture, target);
}

void GLFilterCache::releaseGLObjects()
{
    // Each filter releases its GL objects before clear drops the map's references.
    for (auto& [id, filter] : *_filters)
        filter->releaseGLObjects();
    _filters->clear();
}
