/*
 * Samples the source at v_texcoord. Coordinates outside 0..1 on either axis, such as (1.2, 0.5),
 * become opaque red.
 */
#include "ulvolib/glfilters/glplainfilter.h"

GLPlainFilter::GLPlainFilter()
    : GLSimpleFilter(glfiltershaders::kVertexA, R"(    vec2 c = v_texcoord;
    if (c.x < 0.0 || c.x > 1.0 || c.y < 0.0 || c.y > 1.0)
        gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);
    else
        gl_FragColor = texture(u_texture, c);)", "GLPlainFilter::render")
{
}
