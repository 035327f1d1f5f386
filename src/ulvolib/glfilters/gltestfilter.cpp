/*
 * Red and green follow s and t; blue and alpha are fixed at one.
 */
#include "ulvolib/glfilters/gltestfilter.h"

GLTestFilter::GLTestFilter()
    : GLSimpleFilter(glfiltershaders::kVertexA, R"(    gl_FragColor = vec4(v_texcoord, 1.0, 1.0);)", "GLTestFilter::render")
{
}
