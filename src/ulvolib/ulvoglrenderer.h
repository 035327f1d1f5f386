#pragma once
// The stitching renderer's public face: a thin handle over one
// UlvoGLRendererImpl that forwards every call. Created, used and destroyed
// on the thread whose GL context is current; held through AutoRef.

#include "ulvolib/autoref.h"
#include "ulvolib/glcamera.h"
#include "ulvolib/ulvoglprogram.h" // the display mode bits

#include <epoxy/gl.h>

#include <cstdint>
#include <memory>
#include <string>

class UlvoGLRendererImpl;
struct LUTPlaneSet;

// What a render pass of the photo export did.
enum class PhotoPassResult {
    kFailed,           // nothing written
    kWritten,          // the file is done
    kWrittenLevelNext, // written stitched; a second pass must level it
};

// What the photo export tells the user when the system refused its output
// file at path (error: an errno value): the folder, and the system's reason.
[[nodiscard]] std::string ExportedPhotoCannotBeWritten(const char* path, int error);

class UlvoGLRenderer {
public:
    // Loads the LUT folder (the eight planes "l_x_int.png" ... "r_y_min.png").
    // The sizes normalise the LUT values: the whole source frame for both
    // lenses. isValid() tells whether the renderer and its LUT are ready.
    UlvoGLRenderer(const char* lutDirectory, float leftSrcWidth, float leftSrcHeight, float rightSrcWidth,
                   float rightSrcHeight);
    // The same with LUT planes decoded before (loadLUTPlaneSet): renderers
    // made from one set share it.
    UlvoGLRenderer(std::shared_ptr<const LUTPlaneSet> lut, float leftSrcWidth, float leftSrcHeight,
                   float rightSrcWidth, float rightSrcHeight);
    virtual ~UlvoGLRenderer();
    UlvoGLRenderer(const UlvoGLRenderer&) = delete;
    UlvoGLRenderer& operator=(const UlvoGLRenderer&) = delete;

    // The implementation exists and a LUT is loaded.
    bool isValid() const;

    // Each draw returns false when the frame is not good: the mode needs a
    // LUT and none is loaded, its program did not build, or GL reported an
    // error during the draw.
    [[nodiscard]] bool draw(GLint x, GLint y, GLint width, GLint height);
    [[nodiscard]] bool draw(int displayMode, GLint x, GLint y, GLint width, GLint height, GLenum sourceTarget,
                            GLuint sourceTexture, GLuint sourceTexture2);
    [[nodiscard]] bool draw(int displayMode, GLint x, GLint y, GLint width, GLint height, GLenum sourceTarget,
                            const GLuint yuvTextures[3], const GLuint yuvTextures2[3]);

    void setDisplayMode(int displayMode);
    int getDisplayMode() const;
    void setSourceTexture(GLuint texture, GLuint texture2, GLenum target, bool isYUV);
    void setSourceTextures(const GLuint textures[3], const GLuint textures2[3], GLenum target, bool isYUV);
    GLuint getSourceTexture() const;
    GLuint getSourceTexture2() const;
    GLenum getSourceTextureTarget() const;
    void setIsYUV(bool isYUV);
    bool getIsYUV() const;
    void setFlipY(bool flipY);
    // rank x rank floats, rank 0 to 4; 0 removes the matrix. False when refused.
    [[nodiscard]] bool setGyroMatrix(const float* matrix, int rank);
    void setTextureMatrix(const float matrix[16]);
    // A colour lookup image (8 x 8 tiles of 64 x 64, as the colour lookup
    // filter takes) applied to everything draw() draws; 0 for none.
    void setOutputLookup(GLuint texture);
    void setCapTexture(GLuint texture, GLenum target);
    void setDrawCap(bool drawCap);
    void setDrawPolarAxis(bool drawPolarAxis);
    AutoRef<GLCamera> getGLCamera() const;
    // Reloads the LUT folder; false when it did not load (the LUT in effect stays).
    [[nodiscard]] bool prepareLUT(const char* lutDirectory, float leftSrcWidth, float leftSrcHeight, float rightSrcWidth,
                    float rightSrcHeight);

    // Copies the eight planes of the LUT block at fileOffset (blockSize bytes)
    // of a camera file into a LUT folder; 0 on success (LUTExtractResult).
    [[nodiscard]] static int extractLUTFiles(const char* destDirectory, const char* lutBinFilePath, std::uint64_t fileOffset,
                               std::uint64_t blockSize);
    // The photo export's render pass (UlvoGLRendererImpl::renderUlvoJPEGToJPEG).
    [[nodiscard]] static PhotoPassResult renderUlvoJPEGToJPEG(const char* destPath, const char* sourcePath,
                                                              int width, int height, const char* lutPath,
                                                              int filterID, const char* glFilterResourcePath,
                                                              const float* gyroMatrix, int gyroRank,
                                                              std::string* failure = nullptr);
    static void clearCachedLUT(const char* lutDirectory);

private:
    UlvoGLRendererImpl* impl = nullptr;
};
