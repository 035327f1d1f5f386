/*
 * The weights 0.2125, 0.7154 and 0.0721 sum to one, so white stays white; alpha passes through.
 */
#include "ulvolib/glfilters/glrgb2yuvfilter.h"

GLRGB2YUVFilter::GLRGB2YUVFilter()
    : GLSimpleFilter(glfiltershaders::kVertexB, R"(    vec4 c = texture(u_texture, v_texcoord);
    float l = dot(c.rgb, vec3(0.2125, 0.7154, 0.0721));
    gl_FragColor = vec4(l, l, l, c.a);)", "GLRGB2YUVFilter::render")
{
}
