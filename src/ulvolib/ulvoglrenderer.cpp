/*
 * Forwards each call of the public renderer to the single UlvoGLRendererImpl it owns. The
 * implementation comes from nothrow new, so impl may be null; every method then does nothing and
 * returns false, 0 or an empty reference. Both constructors end with a LUT loaded or not, and
 * isValid() tells which. The two static LUT-file helpers forward straight to the implementation's
 * statics.
 */
#include "ulvolib/ulvoglrenderer.h"

#include "ulvolib/ulvoglrendererimpl.h"

#include <new>

UlvoGLRenderer::UlvoGLRenderer(const char* lutDirectory, float leftSrcWidth, float leftSrcHeight,
                               float rightSrcWidth, float rightSrcHeight)
    : impl(new (std::nothrow)
               UlvoGLRendererImpl(lutDirectory, leftSrcWidth, leftSrcHeight, rightSrcWidth, rightSrcHeight))
{
}

// The implementation is built with no folder, for which its prepareLUT returns false at once, and
// the shared planes are loaded next; the impl keeps the set for building LUT meshes later.
UlvoGLRenderer::UlvoGLRenderer(std::shared_ptr<const LUTPlaneSet> lut, float leftSrcWidth, float leftSrcHeight,
                               float rightSrcWidth, float rightSrcHeight)
    : impl(new (std::nothrow) UlvoGLRendererImpl(nullptr, leftSrcWidth, leftSrcHeight, rightSrcWidth, rightSrcHeight))
{
    // isValid() tells whether the planes made a LUT.
    if (impl)
        static_cast<void>(impl->prepareLUT(std::move(lut), leftSrcWidth, leftSrcHeight, rightSrcWidth, rightSrcHeight));
}

// The impl's destructor deletes its LUT texture with glDeleteTextures, so this needs its GL
// context current; deleting a null impl does nothing.
UlvoGLRenderer::~UlvoGLRenderer()
{
    delete impl;
}

bool UlvoGLRenderer::isValid() const
{
    // A renderer without a LUT still draws modes that carry no LUT bit; only those with a LUT bit
    // fail.
    return impl && impl->hasLUT();
}

bool UlvoGLRenderer::draw(GLint x, GLint y, GLint width, GLint height)
{
    return impl && impl->draw(x, y, width, height);
}

// The mode and textures are kept as lasting state, so a later draw(x, y, width, height) reuses
// them; isYUV is set to false.
bool UlvoGLRenderer::draw(int displayMode, GLint x, GLint y, GLint width, GLint height, GLenum sourceTarget,
                          GLuint sourceTexture, GLuint sourceTexture2)
{
    return impl && impl->draw(displayMode, x, y, width, height, sourceTarget, sourceTexture, sourceTexture2);
}

// The same with three planes and isYUV true; a null array leaves those planes as they were.
bool UlvoGLRenderer::draw(int displayMode, GLint x, GLint y, GLint width, GLint height, GLenum sourceTarget,
                          const GLuint yuvTextures[3], const GLuint yuvTextures2[3])
{
    return impl && impl->draw(displayMode, x, y, width, height, sourceTarget, yuvTextures, yuvTextures2);
}

void UlvoGLRenderer::setDisplayMode(int displayMode)
{
    if (impl)
        impl->setDisplayMode(displayMode);
}

int UlvoGLRenderer::getDisplayMode() const
{
    return impl ? impl->getDisplayMode() : 0;
}

void UlvoGLRenderer::setSourceTexture(GLuint texture, GLuint texture2, GLenum target, bool isYUV)
{
    if (impl)
        impl->setSourceTexture(texture, texture2, target, isYUV);
}

void UlvoGLRenderer::setSourceTextures(const GLuint textures[3], const GLuint textures2[3], GLenum target,
                                       bool isYUV)
{
    if (impl)
        impl->setSourceTextures(textures, textures2, target, isYUV);
}

GLuint UlvoGLRenderer::getSourceTexture() const
{
    return impl ? impl->getSourceTexture() : 0;
}

GLuint UlvoGLRenderer::getSourceTexture2() const
{
    return impl ? impl->getSourceTexture2() : 0;
}

GLenum UlvoGLRenderer::getSourceTextureTarget() const
{
    return impl ? impl->getSourceTextureTarget() : 0;
}

void UlvoGLRenderer::setIsYUV(bool isYUV)
{
    if (impl)
        impl->setIsYUV(isYUV);
}

bool UlvoGLRenderer::getIsYUV() const
{
    return impl && impl->getIsYUV();
}

void UlvoGLRenderer::setFlipY(bool flipY)
{
    if (impl)
        impl->setFlipY(flipY);
}

void UlvoGLRenderer::setOutputLookup(GLuint texture)
{
    if (impl)
        impl->setOutputLookup(texture);
}

// On success the floats are copied under the impl's mutex, so the caller's buffer may be freed
// right after.
bool UlvoGLRenderer::setGyroMatrix(const float* matrix, int rank)
{
    return impl && impl->setGyroMatrix(matrix, rank);
}

void UlvoGLRenderer::setTextureMatrix(const float matrix[16])
{
    if (impl)
        impl->setTextureMatrix(matrix);
}

void UlvoGLRenderer::setCapTexture(GLuint texture, GLenum target)
{
    if (impl)
        impl->setCapTexture(texture, target);
}

void UlvoGLRenderer::setDrawCap(bool drawCap)
{
    if (impl)
        impl->setDrawCap(drawCap);
}

void UlvoGLRenderer::setDrawPolarAxis(bool drawPolarAxis)
{
    if (impl)
        impl->setDrawPolarAxis(drawPolarAxis);
}

AutoRef<GLCamera> UlvoGLRenderer::getGLCamera() const
{
    return impl ? impl->getGLCamera() : AutoRef<GLCamera>();
}

bool UlvoGLRenderer::prepareLUT(const char* lutDirectory, float leftSrcWidth, float leftSrcHeight,
                                float rightSrcWidth, float rightSrcHeight)
{
    return impl && impl->prepareLUT(lutDirectory, leftSrcWidth, leftSrcHeight, rightSrcWidth, rightSrcHeight);
}

int UlvoGLRenderer::extractLUTFiles(const char* destDirectory, const char* lutBinFilePath, std::uint64_t fileOffset,
                                    std::uint64_t blockSize)
{
    return UlvoGLRendererImpl::extractLUTFiles(destDirectory, lutBinFilePath, fileOffset, blockSize);
}

void UlvoGLRenderer::clearCachedLUT(const char* lutDirectory)
{
    // Removes only "lut.png" inside the folder; a null folder does nothing and the result of the
    // removal is not reported.
    UlvoGLRendererImpl::clearCachedLUT(lutDirectory);
}
