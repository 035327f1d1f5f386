/*
 * Recolours each pixel through a lookup texture bound on unit 1, blending the two blue tiles
 * nearest the pixel's blue level and mixing the result with the source by the intensity. The
 * filter owns the lookup texture name and deletes it when its GL objects are released.
 */
#include "ulvolib/glfilters/glcolorlookupfilter.h"

#include "ulvolib/openglhelper.h"

namespace {

// Example: blue 0.5 scales to 31.5, so tile 31 at (7, 3) and tile 32 at (0, 4) are mixed half and
// half; red and green pick the spot inside the tile, inset by half a texel of a 512 image.
const char* const kFragment = R"(precision highp float;
uniform sampler2D u_texture;
uniform sampler2D u_lookupTexture;
uniform float u_intensity;
in vec2 v_texcoord;
void main()
{
    vec4 colour = texture(u_texture, v_texcoord);
    float blue = colour.b * 63.0;
    vec2 tile1 = vec2(mod(floor(blue), 8.0), floor(floor(blue) / 8.0));
    vec2 tile2 = vec2(mod(ceil(blue), 8.0), floor(ceil(blue) / 8.0));
    vec2 inTile = (0.125 - 1.0 / 512.0) * colour.rg;
    vec2 p1 = tile1 * 0.125 + 0.5 / 512.0 + inTile;
    vec2 p2 = tile2 * 0.125 + 0.5 / 512.0 + inTile;
    vec4 recoloured = mix(texture(u_lookupTexture, p1), texture(u_lookupTexture, p2), fract(blue));
    gl_FragColor = mix(colour, vec4(recoloured.rgb, colour.a), u_intensity);
}
)";

const char* vertexSources[] = {glfiltershaders::kVertexB};
const char* fragmentSources[] = {kFragment};

} // namespace

GLColorLookupFilter::GLColorLookupFilter() : GLFilter(vertexSources, 1, fragmentSources, 1)
{
}

void GLColorLookupFilter::locateShaderVariables(GLuint program)
{
    _intensityLocation = glGetUniformLocation(program, "u_intensity");
    _lookupTextureLocation = glGetUniformLocation(program, "u_lookupTexture");
    _textureLocation = glGetUniformLocation(program, "u_texture");
    _positionLocation = glGetAttribLocation(program, "a_position");
    _texcoordLocation = glGetAttribLocation(program, "a_texcoord");
}

int GLColorLookupFilter::render(GLVAO* vertexArray, GLuint texture, GLenum target)
{
    bindSource(texture, target, _textureLocation);
    // Only names above 0 count as a lookup texture; -1 and 0 mean none.
    const bool hasLookup = _lookupTexture > 0;
    if (hasLookup) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(_lookupTexture));
        glUniform1i(_lookupTextureLocation, 1);
        // Callers expect unit 0 active after a filter.
        glActiveTexture(GL_TEXTURE0);
    }
    // Without a lookup image the sampler would read the source itself as
    // its lookup: the picture is drawn as it is instead.
    glUniform1f(_intensityLocation, hasLookup ? _intensity : 0.0f);
    return drawQuad(vertexArray, _positionLocation, _texcoordLocation, "GLColorLookupFilter::render") ? 0 : -1;
}

void GLColorLookupFilter::releaseGLObjects()
{
    if (_lookupTexture > 0) {
        const auto name = static_cast<GLuint>(_lookupTexture);
        glDeleteTextures(1, &name);
    }
    // Reset to -1 so that a second release does not delete the name again.
    _lookupTexture = -1;
    GLFilter::releaseGLObjects();
}
