/*
 * Each output pixel is one minus the source colour, with alpha copied unchanged.
 */
#include "ulvolib/glfilters/glinversecolorfilter.h"

GLInverseColorFilter::GLInverseColorFilter()
    : GLSimpleFilter(glfiltershaders::kVertexA, R"(    vec4 c = texture(u_texture, v_texcoord);
    gl_FragColor = vec4(1.0 - c.rgb, c.a);)", "GLInverseColorFilter::render")
{
}
