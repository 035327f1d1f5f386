/*
 * Turns a display mode into a program key, turns a key into the shader source strings of a stitch
 * program, and then links those strings and looks up the program's locations. ulvoProgramKey folds
 * the stitch bits and view of the mode, the colour space and the output lookup into key bits.
 * ulvoProgramSources lists a version line, one define per set key bit, an optional pass define and
 * the stage body, in that order. The constructor hands the strings to GLProgram and records each
 * named attribute and uniform.
 */
#include "ulvolib/ulvoglprogram.h"

#include "ulvolib/ulvostitchshader.h"

int ulvoProgramKey(int displayMode, bool isYUV, bool outputLookup)
{
    int key = outputLookup ? kProgramKeyOutputLookup : 0;
    if (isYUV)
        key |= kProgramKeyYUV;
    // When both LUT bits are set, LUT in shader wins, so the two LUT key bits never come out
    // together. Example: mode 0x54 (LUT in shader, LUT in mesh, view 4) gives key 0x01 | 0x20 =
    // 0x21.
    if (displayMode & kDisplayStitchLUTInShader)
        key |= kProgramKeyLUTInShader;
    else if (displayMode & kDisplayStitchLUTInMesh)
        key |= kProgramKeyLUTInMesh;
    if (displayMode & kDisplayStitchPlain)
        key |= kProgramKeyPlainStitch;
    // The view is compared as a whole value, not tested bit by bit: view 5 shares bit 0x04 with
    // view 4 yet maps only to LevelInPixel, and the flat and sphere views add no bit.
    const int view = displayMode & kDisplayViewMask;
    if (view == kDisplayViewLevelInVertex)
        key |= kProgramKeyLevelInVertex;
    else if (view == kDisplayViewLevelInPixel)
        key |= kProgramKeyLevelInPixel;
    return key;
}

int ulvoProgramSources(int key, const char* vertexSources[kMaxProgramSources],
                       const char* fragmentSources[kMaxProgramSources], StitchPass pass)
{
    // Define lines in key-bit order; the first matching of the last two only.
    static constexpr struct {
        int bit;
        const char* line;
    } defines[] = {
        {kProgramKeyYUV, "#define FLAG_YUV_COLORSPACE\n"},
        {kProgramKeyLUTInShader, "#define FLAG_STITCH_WITH_LUT_IN_SHADER\n"},
        {kProgramKeyLUTInMesh, "#define FLAG_STITCH_WITH_LUT_IN_MESH\n"},
        {kProgramKeyPlainStitch, "#define FLAG_PLAIN_STITCH\n"},
        {kProgramKeyLevelInVertex, "#define FLAG_REFLATTENING_IN_VERTEX\n"},
        {kProgramKeyLevelInPixel, "#define FLAG_REFLATTENING_IN_PIXEL\n"},
        {kProgramKeyOutputLookup, "#define FLAG_OUTPUT_LOOKUP\n"},
    };
    // The count stays within kMaxProgramSources: 1 version line, at most 6 defines (the two level
    // lines exclude each other), 1 pass line and the body make 9.
    int count = 0;
    vertexSources[count] = fragmentSources[count] = "#version 130\n";
    ++count;
    for (const auto& define : defines) {
        if (!(key & define.bit))
            continue;
        // ulvoProgramKey never sets both level bits, but a key built directly may; then only the
        // vertex define goes in.
        if (define.bit == kProgramKeyLevelInPixel && (key & kProgramKeyLevelInVertex))
            continue;
        vertexSources[count] = fragmentSources[count] = define.line;
        ++count;
    }
    // Both passes share one vertex stage; only the fragment stage differs.
    if (pass != StitchPass::kWhole) {
        vertexSources[count] = "#define STITCH_PASS\n";
        fragmentSources[count] =
            pass == StitchPass::kOneLens ? "#define STITCH_PASS_ONE_LENS\n" : "#define STITCH_PASS\n";
        ++count;
    }
    vertexSources[count] = ulvoStitchVertexShaderBody;
    fragmentSources[count] = ulvoStitchFragmentShaderBody;
    return count + 1;
}

UlvoGLProgram::UlvoGLProgram(const char** vertexSources, int vertexCount, const char** fragmentSources,
                             int fragmentCount)
    : GLProgram(vertexSources, vertexCount, fragmentSources, fragmentCount)
{
    // These are looked up once after linking; the draw code reads them through the getters rather
    // than querying GL on each frame.
    a_vertexRole = attribLocation("a_vertexRole");
    u_diffTexcoord = uniformLocation("u_diffTexcoord");
    a_vertexIndex = attribLocation("a_vertexIndex");
    u_rows = uniformLocation("u_rows");
    u_columns = uniformLocation("u_columns");
    a_texcoordL = attribLocation("a_texcoordL");
    a_texcoordR = attribLocation("a_texcoordR");
    u_sourceTexture = uniformLocation("u_sourceTexture");
    u_dstSize = uniformLocation("u_dstSize");
    u_srcSizeL = uniformLocation("u_srcSizeL");
    u_srcSizeR = uniformLocation("u_srcSizeR");
    u_sourceYTexture = uniformLocation("u_sourceYTexture");
    u_sourceUTexture = uniformLocation("u_sourceUTexture");
    u_sourceVTexture = uniformLocation("u_sourceVTexture");
    u_lutTextureLS = uniformLocation("u_lutTextureLS");
    u_lutTextureLT = uniformLocation("u_lutTextureLT");
    u_lutTextureRS = uniformLocation("u_lutTextureRS");
    u_lutTextureRT = uniformLocation("u_lutTextureRT");
    u_lutTexture = uniformLocation("u_lutTexture");
    u_lutSrcSize = uniformLocation("u_lutSrcSize");
    u_textureMatrix = uniformLocation("u_textureMatrix");
    u_SPCMMatrix = uniformLocation("u_SPCMMatrix");
    u_CMMatrix = uniformLocation("u_CMMatrix");
    u_outputLookup = uniformLocation("u_outputLookup");
}

UlvoGLProgram::~UlvoGLProgram() = default;
