#pragma once
// The stitch program: a GLProgram built from the stitch shader bodies with
// the define lines of one program key, plus the stitch shader's own
// locations. The renderer caches one per key.

#include "ulvolib/glprogram.h"

// Display mode: the low four bits are the view, the higher bits how the two
// lenses are stitched.
enum : int {
    kDisplayViewMask = 0x0F,
    kDisplayViewFlat = 0,
    kDisplayViewSphereCentre = 1,
    kDisplayViewPlanetoid = 2,
    kDisplayViewSphereSurface = 3,
    kDisplayViewLevelInVertex = 4,
    kDisplayViewLevelInPixel = 5,
    kDisplayStitchLUTInShader = 0x10,
    kDisplayStitchPlain = 0x20,
    kDisplayStitchLUTInMesh = 0x40,
};

// Program key bits.
enum : int {
    kProgramKeyLUTInShader = 0x01,
    kProgramKeyLUTInMesh = 0x02,
    kProgramKeyYUV = 0x04,
    kProgramKeyPlainStitch = 0x10,
    kProgramKeyLevelInVertex = 0x20,
    kProgramKeyLevelInPixel = 0x40,
    // The stitched colour through a colour lookup image.
    kProgramKeyOutputLookup = 0x80,
    kProgramKeyCount = 256,
};

// The program key (0 to 255) of a display mode, source colour space and
// output lookup.
int ulvoProgramKey(int displayMode, bool isYUV, bool outputLookup = false);

// Largest number of source strings per stage: the version line, up to six
// define lines of the key, one of the pass and the body.
constexpr int kMaxProgramSources = 9;

// The programs of the split draw of a levelled LUT stitch (the renderer's
// draw): the whole stitch, the pass that draws the triangles needing both
// lenses, and the pass that draws those within one lens (one source read).
enum class StitchPass { kWhole, kBothLenses, kOneLens };

// Fills both arrays with the version line, the define lines of the key (and
// of the pass) and the stage's body; returns the number of strings (the
// same for both). The strings are constants.
int ulvoProgramSources(int key, const char* vertexSources[kMaxProgramSources],
                       const char* fragmentSources[kMaxProgramSources], StitchPass pass = StitchPass::kWhole);

class UlvoGLProgram : public GLProgram {
public:
    UlvoGLProgram(const char** vertexSources, int vertexCount, const char** fragmentSources, int fragmentCount);
    ~UlvoGLProgram() override;

    GLint uSourceTexture() const { return u_sourceTexture; }
    GLint aVertexRole() const { return a_vertexRole; }
    GLint uDiffTexcoord() const { return u_diffTexcoord; }
    GLint aVertexIndex() const { return a_vertexIndex; }
    GLint uColumns() const { return u_columns; }
    GLint uRows() const { return u_rows; }
    GLint aTexcoordL() const { return a_texcoordL; }
    GLint aTexcoordR() const { return a_texcoordR; }
    GLint uDstSize() const { return u_dstSize; }
    GLint uSrcSizeL() const { return u_srcSizeL; }
    GLint uSrcSizeR() const { return u_srcSizeR; }
    GLint uSourceYTexture() const { return u_sourceYTexture; }
    GLint uSourceUTexture() const { return u_sourceUTexture; }
    GLint uSourceVTexture() const { return u_sourceVTexture; }
    GLint uLutTextureLS() const { return u_lutTextureLS; }
    GLint uLutTextureLT() const { return u_lutTextureLT; }
    GLint uLutTextureRS() const { return u_lutTextureRS; }
    GLint uLutTextureRT() const { return u_lutTextureRT; }
    GLint uLutTexture() const { return u_lutTexture; }
    GLint uLutSrcSize() const { return u_lutSrcSize; }
    GLint uTextureMatrix() const { return u_textureMatrix; }
    GLint uSPCMMatrix() const { return u_SPCMMatrix; }
    GLint uCMMatrix() const { return u_CMMatrix; }
    GLint uOutputLookup() const { return u_outputLookup; }

private:
    GLint u_sourceTexture = -1;
    GLint a_vertexRole = -1;
    GLint u_diffTexcoord = -1;
    GLint a_vertexIndex = -1;
    GLint u_columns = -1;
    GLint u_rows = -1;
    GLint a_texcoordL = -1;
    GLint a_texcoordR = -1;
    GLint u_dstSize = -1;
    GLint u_srcSizeL = -1;
    GLint u_srcSizeR = -1;
    GLint u_sourceYTexture = -1;
    GLint u_sourceUTexture = -1;
    GLint u_sourceVTexture = -1;
    GLint u_lutTextureLS = -1;
    GLint u_lutTextureLT = -1;
    GLint u_lutTextureRS = -1;
    GLint u_lutTextureRT = -1;
    GLint u_lutTexture = -1;
    GLint u_outputLookup = -1;
    GLint u_lutSrcSize = -1;
    GLint u_textureMatrix = -1;
    GLint u_SPCMMatrix = -1;
    GLint u_CMMatrix = -1;
};
