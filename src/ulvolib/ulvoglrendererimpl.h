#pragma once
// The stitching renderer: display mode, source textures, gyro and texture
// matrices, the meshes and vertex arrays it draws, the camera of the sphere
// views, the stitch program cache and the LUT that maps the output panorama
// onto the two fisheye halves of the source.
//
// Made, used and destroyed on the thread whose GL context is current.

#include "ulvolib/autoref.h"
#include "ulvolib/glcamera.h"
#include "ulvolib/glprogram.h"
#include "ulvolib/glvao.h"
#include "ulvolib/lutplanes.h"
#include "ulvolib/mesh3d.h"
#include "ulvolib/pngutils.h"
#include "ulvolib/ulvoglprogram.h"
#include "ulvolib/ulvoglrenderer.h"

#include <epoxy/gl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Where a LUT sample is taken: the texel at (x0, y0) and the fractions
// towards the next column and row.
struct LUTSamplePosition {
    int x0 = 0;
    int y0 = 0;
    float fx = 0;
    float fy = 0;
};

LUTSamplePosition lutSamplePosition(float s, float t, float gridWidth, float gridHeight);
// Bilinear sample of a 16-bit plane. wrapWidth and wrapHeight give the
// period (GL_REPEAT) or the clamp limit (any other wrap) of each axis.
float sampleLUTBilinear(const std::uint16_t* plane, float wrapWidth, float wrapHeight, int rowStride,
                        const LUTSamplePosition& position, GLenum wrapS, GLenum wrapT);
// Writes (Lx, Ly, Rx, Ry) of each vertex's texture coordinate into its colour.
void convertMesh3DWithLUT(AutoRef<Mesh3D> mesh, float lutWidth, float lutHeight, float leftSrcWidth,
                          float leftSrcHeight, float rightSrcWidth, float rightSrcHeight, int planeSize,
                          const std::uint16_t* const planes[8]);
// W x H texels of (Lx, Ly, Rx, Ry), row 0 first; empty when a plane is missing.
std::vector<float> createLUTTexture(float lutWidth, float lutHeight, float leftSrcWidth, float leftSrcHeight,
                                    float rightSrcWidth, float rightSrcHeight, int planeSize,
                                    const std::uint16_t* const planes[8]);

class UlvoGLRendererImpl {
public:
    // Builds the meshes, the camera and the program cache and loads the LUT
    // folder (which may be null: then only modes without a LUT draw).
    // hasLUT() tells whether a given folder loaded.
    UlvoGLRendererImpl(const char* lutDirectory, float leftSrcWidth, float leftSrcHeight, float rightSrcWidth,
                       float rightSrcHeight);
    virtual ~UlvoGLRendererImpl();
    UlvoGLRendererImpl(const UlvoGLRendererImpl&) = delete;
    UlvoGLRendererImpl& operator=(const UlvoGLRendererImpl&) = delete;

    // Chooses, builds when needed, and binds the stitch program of the
    // current display mode. False (nothing cached, nothing bound) when the
    // program does not compile or link.
    [[nodiscard]] virtual bool prepareGLProgram();

    // Loads the eight LUT planes of the folder and rebuilds the LUT meshes
    // and texture. False when the folder is null or empty, or a plane is
    // missing or unusable; the LUT in effect then stays as it was.
    [[nodiscard]] bool prepareLUT(const char* lutDirectory, float leftSrcWidth, float leftSrcHeight, float rightSrcWidth,
                    float rightSrcHeight);
    // The same with planes decoded before, which the renderer shares with
    // whoever else holds them. False for null planes.
    [[nodiscard]] bool prepareLUT(std::shared_ptr<const LUTPlaneSet> lut, float leftSrcWidth, float leftSrcHeight,
                                  float rightSrcWidth, float rightSrcHeight);
    // A LUT is loaded and the LUT modes can draw.
    bool hasLUT() const { return _lutLoaded; }
    // Makes the LUT texture and keeps the planes for the LUT meshes, which
    // the first draw that needs one makes. False when the texture could not
    // be made (nothing changed then).
    [[nodiscard]] bool buildLUTMeshesAndTexture(std::shared_ptr<const LUTPlaneSet> lut, float leftSrcWidth,
                                                float leftSrcHeight, float rightSrcWidth, float rightSrcHeight);
    // Stores the sizes and replaces the LUT texture, converted from the
    // planes a band of rows at a time; false when GL refused it (the
    // previous texture stays then).
    [[nodiscard]] bool setLUTData(const LUTPlaneSet& lut, float leftSrcWidth, float leftSrcHeight,
                                  float rightSrcWidth, float rightSrcHeight);

    // Copies rank x rank floats. Rank 0 (or a null matrix with rank 0)
    // removes the gyro matrix; a rank above 4 or below 0, or a null matrix,
    // is refused.
    [[nodiscard]] bool setGyroMatrix(const float* matrix, int rank);
    int getGyroMatrixRank();

    void setDisplayMode(int displayMode) { _displayMode = displayMode; }
    int getDisplayMode() const { return _displayMode; }
    void setSourceTexture(GLuint texture, GLuint texture2, GLenum target, bool isYUV);
    void setSourceTextures(const GLuint textures[3], const GLuint textures2[3], GLenum target, bool isYUV);
    GLuint getSourceTexture() const { return _sourceTexture; }
    GLuint getSourceTexture2() const { return _sourceTexture2; }
    GLenum getSourceTextureTarget() const { return _sourceTextureTarget; }
    void setIsYUV(bool isYUV) { _isYUV = isYUV; }
    bool getIsYUV() const { return _isYUV; }
    void setFlipY(bool flipY) { _flipY = flipY; }
    void setDrawCap(bool drawCap) { _drawCap = drawCap; }
    void setDrawPolarAxis(bool drawPolarAxis) { _drawPolarAxis = drawPolarAxis; }
    void setCapTexture(GLuint texture, GLenum target);
    void setTextureMatrix(const float matrix[16]);
    // A colour lookup image (the colour lookup filter's) applied to what
    // draw() draws; 0 for none.
    void setOutputLookup(GLuint texture) { _outputLookup = texture; }
    AutoRef<GLCamera> getGLCamera() const { return _glCamera; }

    // Draws one frame with the current settings into the viewport of the
    // current framebuffer. False when the frame is not good: the mode needs
    // a LUT and none is loaded, its program did not build, or GL reported an
    // error during the draw (one left pending before it included).
    [[nodiscard]] bool draw(GLint x, GLint y, GLint width, GLint height);
    [[nodiscard]] bool draw(int displayMode, GLint x, GLint y, GLint width, GLint height, GLenum sourceTarget,
                            GLuint sourceTexture, GLuint sourceTexture2);
    [[nodiscard]] bool draw(int displayMode, GLint x, GLint y, GLint width, GLint height, GLenum sourceTarget,
                            const GLuint yuvTextures[3], const GLuint yuvTextures2[3]);
    // 0, or -1 when GL reported an error.
    [[nodiscard]] int prepareGLCanvas(GLint x, GLint y, GLint width, GLint height);
    // False when GL reported an error while the variables were set.
    [[nodiscard]] bool setGLProgramVariables(GLint x, GLint y, GLint width, GLint height, bool applyGyro);
    void setDebugPrimitive(AutoRef<Mesh3D> mesh, int key);
    AutoRef<GLVAO> getDebugPrimitive(int key) const;

    // The program bound by the last prepareGLProgram (empty before).
    AutoRef<UlvoGLProgram> getCurrentGLProgram() const { return _currentGLProgram; }

    // Removes "<folder>/lut.png"; a null folder does nothing.
    static void clearCachedLUT(const char* lutDirectory);
    // Fills a 3 x 3 float matrix byte by byte from a text of two-digit hex
    // numbers (at most 72 digits); returns 3, or 0 with the identity for a
    // null or empty text.
    [[nodiscard]] static int parseMatrixHexText(float out[9], const char* text);
    // Copies the eight planes of the LUT block of a camera file into a LUT
    // folder; returns a LUTExtractResult (0 on success).
    [[nodiscard]] static int extractLUTFiles(const char* destDirectory, const char* lutBinFilePath,
                                             std::uint64_t fileOffset, std::uint64_t blockSize);
    // Renders a photo into an equirectangular JPEG of width x height at
    // destPath, in strips: stitched with the LUT folder lutPath when it is
    // given (kDisplayStitchLUTInMesh), else re-rendered flat and levelled by
    // the gyro matrix of rank gyroRank (kDisplayViewLevelInVertex); then
    // gives it the source's Exif and the GPano XMP packet and resets the
    // markers that no longer apply. kWrittenLevelNext when a LUT was used and
    // a gyro matrix was given: a second pass must still level the written
    // file. destPath is written in place (the caller stages it, and a
    // second pass reads the first's file from it); on failure it is
    // removed or left incomplete, and *failure, when given, says why to
    // the user.
    [[nodiscard]] static PhotoPassResult renderUlvoJPEGToJPEG(const char* destPath, const char* sourcePath,
                                                              int width, int height, const char* lutPath,
                                                              int filterID, const char* glFilterResourcePath,
                                                              const float* gyroMatrix, int gyroRank,
                                                              std::string* failure = nullptr);

private:
    // The model pre-rotation that levels the panorama: T x G x P from the
    // gyro matrix, or the identity when there is none or it is not a rotation.
    void levellingRotation(float out[16]);
    [[nodiscard]] bool drawCapPass(GLint x, GLint y, GLint width, GLint height);
    [[nodiscard]] bool drawDebugPrimitives();
    // Binds the program of one pass of the split stitch draw (built on
    // first use) as the current program and sets its pass.
    [[nodiscard]] bool prepareStitchPassProgram(StitchPass pass);
    // Binds the stitch program of key and pass held in slot, built into the
    // slot first when it is empty. False (nothing cached, nothing bound)
    // when it does not compile or link.
    [[nodiscard]] bool useStitchProgram(AutoRef<UlvoGLProgram>& slot, int key, StitchPass pass);
    // The 360 x 180 role grid or the sphere, with the loaded LUT's texture
    // coordinates when lut is set; null when it cannot be made.
    AutoRef<Mesh3D> makeGridMesh(bool sphere, bool lut);
    // Whether every source pixel is opaque: Y, U, V planes, or a texture
    // whose alpha is swizzled to one.
    bool sourceIsOpaque();

    float _gyroMatrix[16] = {};
    int _gyroMatrixRank = 0;
    GLuint _sourceTexture = static_cast<GLuint>(-1);
    GLuint _sourceTexture2 = static_cast<GLuint>(-1);
    GLenum _sourceTextureTarget = GL_TEXTURE_2D;
    GLuint _capTexture = static_cast<GLuint>(-1);
    GLenum _capTextureTarget = GL_TEXTURE_2D;
    float _lutDstSize[2] = {0, 0};
    float _leftSrcSize[2] = {0, 0};
    float _rightSrcSize[2] = {0, 0};
    GLuint _yuvTextures[3] = {static_cast<GLuint>(-1), static_cast<GLuint>(-1), static_cast<GLuint>(-1)};
    GLuint _yuvTextures2[3] = {static_cast<GLuint>(-1), static_cast<GLuint>(-1), static_cast<GLuint>(-1)};
    bool _drawCap = false;
    AutoRef<UlvoGLProgram> _currentGLProgram;
    AutoRef<UlvoGLProgram>* _glPrograms = nullptr;
    // Programs of the split stitch draw by key and pass, with the location
    // of their pass uniform.
    struct StitchPassProgram {
        AutoRef<UlvoGLProgram> program;
        GLint passLocation = -1;
    };
    std::map<int, StitchPassProgram> _stitchPassPrograms;
    bool _drawPolarAxis = false;
    AutoRef<GLProgram> _debugGLProgram;
    std::map<int, AutoRef<GLVAO>> _debugPrimitives;
    bool _flipY = false;
    AutoRef<GLCamera> _glCamera;
    AutoRef<Mesh3D> _roleGridMesh;
    // The coarser role grid of the flat LUT-in-shader modes.
    AutoRef<Mesh3D> _stitchGridMesh;
    int _stitchGridColumns = 0; // of _stitchGridMesh, rows half as many
    AutoRef<Mesh3D> _sphereMesh;
    AutoRef<Mesh3D> _lutRoleGridMesh;
    AutoRef<Mesh3D> _lutSphereMesh;
    AutoRef<Mesh3D> _capMesh;
    AutoRef<GLVAO> _roleGridVAO;
    AutoRef<GLVAO> _stitchGridVAO;
    // Columns and rows of the grid the last draw chose.
    int _gridColumns = 360;
    int _gridRows = 180;
    AutoRef<GLVAO> _sphereVAO;
    AutoRef<GLVAO> _lutRoleGridVAO;
    AutoRef<GLVAO> _lutSphereVAO;
    AutoRef<GLVAO> _currentVAO;
    AutoRef<GLVAO> _capVAO;
    GLuint _lutTexture = static_cast<GLuint>(-1);
    bool _lutLoaded = false;
    // What the LUT meshes are made from, kept from the LUT load (the sizes
    // are those above).
    std::shared_ptr<const LUTPlaneSet> _lutPlanes;
    bool _isYUV = false;
    float _textureMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GLuint _outputLookup = 0;
    int _displayMode = 0;
    bool _planetoidRotationApplied = false;
    std::mutex _mutex;
};
