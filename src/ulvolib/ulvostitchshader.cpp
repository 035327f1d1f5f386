/*
 * Holds the GLSL bodies of the stitch program, whose FLAG_ and STITCH_PASS defines choose its
 * path, and a pass-through debug line program. The vertex stage finds each vertex's panorama
 * coordinate. When levelling per vertex, it turns all three corners of the vertex's triangle by
 * u_CMMatrix and unwraps them across the 0/1 seam. It then reads left and right lens coordinates
 * and blend weights from the LUT texture or the mesh attributes. In a split draw, a triangle that
 * stays in one lens with an affine texture-matrix step is moved outside the clip volume in pass 1,
 * and every other triangle in pass 2.
 */
#include "ulvolib/ulvostitchshader.h"

// Conventions shared by both stages:
// - a texture coordinate (s, t) of the panorama has longitude beta = 2 pi s
//   and polar angle alpha = pi (1 - t); t = 1 is the north pole;
// - its unit vector is (-sin a sin b, cos a, sin a cos b): north is +y,
//   beta = 0 looks along +z and beta grows towards -x;
// - the left lens covers the +z side of the seam plane z = 0, the right
//   lens the -z side (the middle of the panorama).

const char* ulvoStitchVertexShaderBody = R"GLSL(
precision highp float;

#if defined(FLAG_REFLATTENING_IN_PIXEL) && (defined(FLAG_STITCH_WITH_LUT_IN_SHADER) || defined(FLAG_STITCH_WITH_LUT_IN_MESH))
#define LUT_IN_FRAGMENT
#elif defined(FLAG_STITCH_WITH_LUT_IN_SHADER) || defined(FLAG_STITCH_WITH_LUT_IN_MESH)
#define LUT_IN_VERTEX
#endif

// The split draw of a levelled LUT stitch (see the renderer's draw): pass 2
// draws the triangles that lie within one lens and whose texture-matrix
// step is affine, read once per pixel; pass 1 all others, as the whole
// stitch does. Each culls the other's triangles; both run this very stage.
#if defined(STITCH_PASS) && !(defined(FLAG_REFLATTENING_IN_VERTEX) && defined(LUT_IN_VERTEX) && defined(FLAG_STITCH_WITH_LUT_IN_SHADER))
#undef STITCH_PASS
#endif
// The split passes draw flat views only, where w is 1: interpolating
// without perspective is exact there and spares llvmpipe a divide per pixel.
// The fragment stage declares the same.
#ifdef STITCH_PASS
#define STITCH_VARYING noperspective out
#else
#define STITCH_VARYING varying
#endif
#ifdef STITCH_PASS
uniform int u_stitchPass;
uniform mat4 u_textureMatrix;
// Pass 2: where the triangle's lens is read, the texture matrix applied.
STITCH_VARYING vec2 v_sourceTexcoord;
#endif

const float PI = 3.14159265358979323846;
const float TWO_PI = 2.0 * PI;

attribute vec4 a_position;
attribute vec2 a_vertexIndex;
uniform mat4 u_SPCMMatrix;

#ifdef FLAG_REFLATTENING_IN_VERTEX
attribute float a_vertexRole;
uniform vec2 u_diffTexcoord;
uniform mat4 u_CMMatrix;
#endif

#ifdef FLAG_STITCH_WITH_LUT_IN_MESH
attribute vec2 a_texcoordL;
attribute vec2 a_texcoordR;
#endif

#if defined(LUT_IN_VERTEX) && defined(FLAG_STITCH_WITH_LUT_IN_SHADER)
uniform sampler2D u_lutTexture;
uniform vec2 u_dstSize;
#endif

STITCH_VARYING vec2 v_texCoord;
#ifdef LUT_IN_VERTEX
STITCH_VARYING vec2 v_texcoordL;
STITCH_VARYING vec2 v_texcoordR;
STITCH_VARYING vec2 v_lutWeights;
#endif

vec3 sphereVector(vec2 c)
{
    float beta = TWO_PI * c.s;
    float alpha = PI * (1.0 - c.t);
    return vec3(-sin(alpha) * sin(beta), cos(alpha), sin(alpha) * cos(beta));
}

vec2 sphereTexcoord(vec3 p)
{
    float alpha = acos(clamp(p.y, -1.0, 1.0));
    float beta = atan(-p.x, p.z);
    if (beta < 0.0)
        beta += TWO_PI;
    return vec2(beta / TWO_PI, 1.0 - alpha / PI);
}

#ifdef FLAG_REFLATTENING_IN_VERTEX
// Turns c on the sphere by m. A point that lands on a pole has no
// longitude: only t changes and the caller supplies s.
bool transformTexcoord(inout vec2 c, mat4 m)
{
    vec4 v = m * vec4(sphereVector(c), 1.0);
    vec2 r = sphereTexcoord(v.xyz);
    if (abs(v.x) <= 0.000001 && abs(v.z) <= 0.000001) {
        c.t = r.t;
        return false;
    }
    c = r;
    return true;
}

// Moves the values of one triangle so that it never spans the seam at 0/1;
// every vertex of the triangle gets the same answer.
vec3 unwrapTriangle(vec3 a)
{
    int lo;
    int mid;
    int hi;
    if (a.x <= a.y) {
        if (a.y <= a.z) { lo = 0; mid = 1; hi = 2; }
        else if (a.x <= a.z) { lo = 0; mid = 2; hi = 1; }
        else { lo = 2; mid = 0; hi = 1; }
    } else {
        if (a.x <= a.z) { lo = 1; mid = 0; hi = 2; }
        else if (a.y <= a.z) { lo = 1; mid = 2; hi = 0; }
        else { lo = 2; mid = 1; hi = 0; }
    }
    float vlo = a[lo];
    float vmid = a[mid];
    float vhi = a[hi];
    if (vhi - vlo > vlo + 1.0 - vhi) {
        vlo += 1.0;
        if (vhi - vmid > vmid + 1.0 - vhi)
            vmid += 1.0;
        else if (vlo - vmid > vmid + 1.0 - vlo)
            vmid += 1.0;
    }
    vec3 r;
    r[lo] = vlo;
    r[mid] = vmid;
    r[hi] = vhi;
    return r;
}

// The three corners of the vertex's triangle turned by the levelling
// matrix, the vertex's own first. All three are turned so that the triangle
// is unwrapped the same way by each of its vertices.
void levelledCorners(out vec2 corners[3])
{
    float role = 5.0 * a_vertexRole;
    vec2 d = u_diffTexcoord;
    vec2 c[3];
    c[0] = a_vertexIndex;
    if (abs(role) < 0.5) {
        c[1] = c[0] - vec2(0.0, d.t);
        c[2] = c[0] + vec2(d.s, 0.0);
    } else if (abs(role - 1.0) < 0.5) {
        c[1] = c[0] + vec2(0.0, d.t);
        c[2] = c[0] + d;
    } else if (abs(role - 2.0) < 0.5) {
        c[1] = c[0] - d;
        c[2] = c[0] - vec2(d.s, 0.0);
    } else if (abs(role - 3.0) < 0.5) {
        c[1] = c[0] - d;
        c[2] = c[0] - vec2(0.0, d.t);
    } else if (abs(role - 4.0) < 0.5) {
        c[1] = c[0] + d;
        c[2] = c[0] + vec2(d.s, 0.0);
    } else {
        c[1] = c[0] - vec2(d.s, 0.0);
        c[2] = c[0] + vec2(0.0, d.t);
    }
#ifdef STITCH_PASS
    // On the grid's own points, so that the three vertices of a triangle
    // start from the very same corners and agree on how to draw it.
    for (int k = 0; k < 3; ++k)
        c[k] = floor(c[k] / d + 0.5) * d;
#endif
    for (int k = 0; k < 3; ++k) {
        // A corner that lands on a pole takes the longitude its meridian's
        // equator point lands on.
        vec2 equator = vec2(c[k].s, 0.5);
        if (!transformTexcoord(c[k], u_CMMatrix)) {
            transformTexcoord(equator, u_CMMatrix);
            c[k].s = equator.s;
        }
    }
    vec3 s = unwrapTriangle(vec3(c[0].s, c[1].s, c[2].s));
    vec3 t = unwrapTriangle(vec3(c[0].t, c[1].t, c[2].t));
    corners[0] = vec2(s.x, t.x);
    corners[1] = vec2(s.y, t.y);
    corners[2] = vec2(s.z, t.z);
}
#endif

#ifdef LUT_IN_VERTEX
// (left, right): each lens alone more than halfBand radians on its side of
// the seam plane, linear in longitude across the band between.
vec2 lensWeightsInBand(vec2 c, float halfBand)
{
    float beta = TWO_PI * c.s;
    float alpha = PI * (1.0 - c.t);
    float rho = abs(sin(alpha));
    float z0 = cos(PI / 2.0 - halfBand);
    float z1 = cos(PI / 2.0 + halfBand);
    float b0 = abs(z0) > rho ? 0.0 : acos(z0 / rho);
    float b1 = abs(z1) > rho ? PI : acos(z1 / rho);
    float b2 = TWO_PI - b1;
    float b3 = TWO_PI - b0;
    if (beta < b0)
        return vec2(1.0, 0.0);
    if (beta < b1) {
        float right = b1 > b0 ? (beta - b0) / (b1 - b0) : 0.0;
        return vec2(1.0 - right, right);
    }
    if (beta < b2)
        return vec2(0.0, 1.0);
    if (beta < b3) {
        float left = b3 > b2 ? (beta - b2) / (b3 - b2) : 0.0;
        return vec2(left, 1.0 - left);
    }
    return vec2(1.0, 0.0);
}

// The band is 2 degrees on each side of the seam plane.
vec2 lensWeights(vec2 c)
{
    return lensWeightsInBand(c, 2.0 * PI / 180.0);
}
#endif

#if defined(LUT_IN_VERTEX) && defined(FLAG_STITCH_WITH_LUT_IN_SHADER)
// Source coordinates of a destination point in the left and right lens,
// t turned upside down.
void lutLookup(vec2 dst, out vec2 cL, out vec2 cR)
{
    // A levelled longitude past the seam is the same meridian one turn
    // earlier; the LUT's last column repeats its first.
    float s = dst.s;
    if (s > 1.0 || s < 0.0)
        s -= floor(s);
    vec2 lut = 0.5 / u_dstSize + (u_dstSize - vec2(1.0)) / u_dstSize * vec2(s, 1.0 - dst.t);
    vec4 texel = textureLod(u_lutTexture, lut, 0.0);
    cL = vec2(texel.r, 1.0 - texel.g);
    cR = vec2(texel.b, 1.0 - texel.a);
}
#endif

#ifdef STITCH_PASS
// 1: all three corners in the left lens, 2: all in the right lens, outside
// a band halfBand radians wide on each side of the seam plane; 0 otherwise.
int oneLensOfTriangle(vec2 corners[3], float halfBand)
{
    vec2 w0 = lensWeightsInBand(corners[0], halfBand);
    vec2 w1 = lensWeightsInBand(corners[1], halfBand);
    vec2 w2 = lensWeightsInBand(corners[2], halfBand);
    if (w0 == vec2(1.0, 0.0) && w1 == vec2(1.0, 0.0) && w2 == vec2(1.0, 0.0))
        return 1;
    if (w0 == vec2(0.0, 1.0) && w1 == vec2(0.0, 1.0) && w2 == vec2(0.0, 1.0))
        return 2;
    return 0;
}

// Whether the fragment stage's texture-matrix step is one affine map over
// the whole triangle with these source coordinates at its corners, and its
// shift (added to the matrix's image) if so. In each direction the corners
// lie all inside [0, 1] with their images all inside too, all below or all
// above it (moved back by one turn alike), or all on one side outside
// [0, 1] (the step leaves them); the inset keeps every corner that far from
// the edges.
bool affineTextureStep(vec2 c[3], float inset, out vec2 shift)
{
    vec2 r[3];
    for (int k = 0; k < 3; ++k)
        r[k] = (u_textureMatrix * vec4(c[k], 0.0, 1.0)).xy;
    shift = vec2(0.0);
    for (int i = 0; i < 2; ++i) {
        bool inside = true;
        bool imageInside = true;
        bool imageBelow = true;
        bool imageAbove = true;
        bool below = true;
        bool above = true;
        for (int k = 0; k < 3; ++k) {
            inside = inside && c[k][i] >= inset && c[k][i] <= 1.0 - inset;
            imageInside = imageInside && r[k][i] >= inset && r[k][i] <= 1.0 - inset;
            imageBelow = imageBelow && r[k][i] < -inset;
            imageAbove = imageAbove && r[k][i] > 1.0 + inset;
            below = below && c[k][i] < -inset;
            above = above && c[k][i] > 1.0 + inset;
        }
        if (inside && imageBelow)
            shift[i] = 1.0;
        else if (inside && imageAbove)
            shift[i] = -1.0;
        else if (!((inside && imageInside) || below || above))
            return false;
    }
    return true;
}

// The lens (1 left, 2 right) from which the whole triangle is read with
// one source read and its texture-matrix step done per vertex, with the
// step's shift; 0 otherwise. cL and cR: the corners' lens coordinates.
int oneReadLens(vec2 corners[3], vec2 cL[3], vec2 cR[3], float halfBand, float inset, out vec2 shift)
{
    shift = vec2(0.0);
    int lens = oneLensOfTriangle(corners, halfBand);
    if (lens == 0)
        return 0;
    vec2 c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = lens == 1 ? cL[k] : cR[k] + vec2(0.5, 0.0);
    return affineTextureStep(c, inset, shift) ? lens : 0;
}
#endif

void main()
{
    gl_Position = u_SPCMMatrix * a_position;
#ifdef FLAG_REFLATTENING_IN_VERTEX
    vec2 corners[3];
    levelledCorners(corners);
    vec2 dst = corners[0];
#else
    vec2 dst = a_vertexIndex;
#endif
#ifdef STITCH_PASS
    vec2 cornerL[3];
    vec2 cornerR[3];
    for (int k = 0; k < 3; ++k)
        lutLookup(corners[k], cornerL[k], cornerR[k]);
    v_texcoordL = cornerL[0];
    v_texcoordR = cornerR[0];
    v_lutWeights = lensWeights(dst);
#elif defined(LUT_IN_VERTEX) && defined(FLAG_STITCH_WITH_LUT_IN_SHADER)
    lutLookup(dst, v_texcoordL, v_texcoordR);
    v_lutWeights = lensWeights(dst);
#elif defined(LUT_IN_VERTEX)
    v_texcoordL = vec2(a_texcoordL.s, 1.0 - a_texcoordL.t);
    v_texcoordR = vec2(a_texcoordR.s, 1.0 - a_texcoordR.t);
    v_lutWeights = lensWeights(dst);
#endif
#ifdef STITCH_PASS
    // Pass 2 draws the triangles read from one lens with the texture-matrix
    // step done per vertex; pass 1 every other one, with a margin that can
    // only add triangles (half a degree of band, a thousandth of the
    // source), so that every triangle is drawn at least once, whatever the
    // rounding. One drawn by both comes out the same from each, up to the
    // rounding of the texture-matrix step. The three vertices of a triangle
    // decide alike (they start from the same corners); a culled triangle
    // lies wholly outside the clip volume.
    bool oneReadPass = u_stitchPass == 2;
    vec2 shift;
    int lens = oneReadLens(corners, cornerL, cornerR, oneReadPass ? 2.0 * PI / 180.0 : 2.5 * PI / 180.0,
                           oneReadPass ? 0.0 : 0.001, shift);
    if ((lens != 0) != oneReadPass)
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
    vec2 own = lens == 1 ? cornerL[0] : cornerR[0] + vec2(0.5, 0.0);
    v_sourceTexcoord = (u_textureMatrix * vec4(own, 0.0, 1.0)).xy + shift;
#endif
    v_texCoord = dst;
}
)GLSL";

// Each pixel is first levelled when levelling is per pixel. Its colour then comes from the
// side-by-side split, the LUT (read here or by the vertex stage) or the source itself, and may be
// recoloured. The LUT read puts s on texel centres: with u_dstSize.x 3456, s = 0 reads 0.5/3456
// and s = 1 reads 3455.5/3456. Near the poles rho falls below sin 1.5°, so b0 becomes 0 and the
// blend spans half a turn. In the lookup, blue 0.5 gives 31.5: tiles 31 (column 7, row 3) and 32
// (column 0, row 4), mixed half and half.
const char* ulvoStitchFragmentShaderBody = R"GLSL(
precision highp float;

#if defined(FLAG_REFLATTENING_IN_PIXEL) && (defined(FLAG_STITCH_WITH_LUT_IN_SHADER) || defined(FLAG_STITCH_WITH_LUT_IN_MESH))
#define LUT_IN_FRAGMENT
#elif defined(FLAG_STITCH_WITH_LUT_IN_SHADER) || defined(FLAG_STITCH_WITH_LUT_IN_MESH)
#define LUT_IN_VERTEX
#endif

const float PI = 3.141592653589793238463;
const float TWO_PI = 2.0 * PI;

#if (defined(STITCH_PASS) || defined(STITCH_PASS_ONE_LENS)) && defined(LUT_IN_VERTEX) && defined(FLAG_STITCH_WITH_LUT_IN_SHADER) && defined(FLAG_REFLATTENING_IN_VERTEX)
#define STITCH_VARYING noperspective in
#else
#define STITCH_VARYING varying
#endif
STITCH_VARYING vec2 v_texCoord;
#ifdef LUT_IN_VERTEX
STITCH_VARYING vec2 v_texcoordL;
STITCH_VARYING vec2 v_texcoordR;
STITCH_VARYING vec2 v_lutWeights;
#endif
#if defined(STITCH_PASS_ONE_LENS) && defined(LUT_IN_VERTEX) && defined(FLAG_STITCH_WITH_LUT_IN_SHADER) && defined(FLAG_REFLATTENING_IN_VERTEX)
#define ONE_READ
STITCH_VARYING vec2 v_sourceTexcoord;
#endif

#ifdef FLAG_REFLATTENING_IN_PIXEL
uniform mat4 u_CMMatrix;
#endif
#ifdef LUT_IN_FRAGMENT
uniform sampler2D u_lutTexture;
uniform vec2 u_dstSize;
#endif

#ifdef FLAG_YUV_COLORSPACE
uniform sampler2D u_sourceYTexture;
uniform sampler2D u_sourceUTexture;
uniform sampler2D u_sourceVTexture;
#else
uniform sampler2D u_sourceTexture;
#endif
uniform vec2 u_srcSizeL;
uniform vec2 u_srcSizeR;
uniform mat4 u_textureMatrix;
#ifdef FLAG_OUTPUT_LOOKUP
// A colour lookup applied to the stitched colour, as the colour lookup
// filter would apply it to the stitched picture: 8 x 8 tiles of 64 x 64,
// blue picks the tile, red goes across and green down it.
uniform sampler2D u_outputLookup;
#endif

#ifdef FLAG_REFLATTENING_IN_PIXEL
vec3 sphereVector(vec2 c)
{
    float beta = TWO_PI * c.s;
    float alpha = PI * (1.0 - c.t);
    return vec3(-sin(alpha) * sin(beta), cos(alpha), sin(alpha) * cos(beta));
}

vec2 sphereTexcoord(vec3 p)
{
    float alpha = acos(clamp(p.y, -1.0, 1.0));
    float beta = atan(-p.x, p.z);
    if (beta < 0.0)
        beta += TWO_PI;
    return vec2(beta / TWO_PI, 1.0 - alpha / PI);
}

vec2 levelledTexcoord(vec2 c)
{
    vec4 v = u_CMMatrix * vec4(sphereVector(c), 1.0);
    vec2 r = sphereTexcoord(v.xyz);
    if (abs(v.x) <= 0.000001 && abs(v.z) <= 0.000001) {
        // A pole has no longitude: take the one the same turn gives the equator.
        vec4 e = u_CMMatrix * vec4(sphereVector(vec2(c.s, 0.5)), 1.0);
        r.s = sphereTexcoord(e.xyz).s;
    }
    return r;
}
#endif

#ifdef LUT_IN_FRAGMENT
// Per pixel the seam band is 1.5 degrees on each side of the seam plane.
vec2 lensWeights(vec2 c)
{
    float beta = TWO_PI * c.s;
    float alpha = PI * (1.0 - c.t);
    float rho = abs(sin(alpha));
    float z0 = sin(PI / 120.0);
    float b0 = z0 > rho ? 0.0 : acos(z0 / rho);
    float b1 = PI - b0;
    float b2 = TWO_PI - b1;
    float b3 = TWO_PI - b0;
    if (beta < b0)
        return vec2(1.0, 0.0);
    if (beta < b1) {
        float right = b1 > b0 ? (beta - b0) / (b1 - b0) : 0.0;
        return vec2(1.0 - right, right);
    }
    if (beta < b2)
        return vec2(0.0, 1.0);
    if (beta < b3) {
        float left = b3 > b2 ? (beta - b2) / (b3 - b2) : 0.0;
        return vec2(left, 1.0 - left);
    }
    return vec2(1.0, 0.0);
}
#endif

// Applies the texture matrix. A coordinate inside the source that the
// matrix moves out of it (a turn about an axis maps t to -t) is moved back
// by one period so that it reads the source, never black.
vec2 sourceTexcoord(vec2 c)
{
    vec2 r = (u_textureMatrix * vec4(c, 0.0, 1.0)).xy;
    if (c.s >= 0.0 && c.s <= 1.0) {
        if (r.s < 0.0)
            r.s += 1.0;
        else if (r.s > 1.0)
            r.s -= 1.0;
    }
    if (c.t >= 0.0 && c.t <= 1.0) {
        if (r.t < 0.0)
            r.t += 1.0;
        else if (r.t > 1.0)
            r.t -= 1.0;
    }
    return r;
}

vec4 sourceSample(vec2 c)
{
#ifdef FLAG_YUV_COLORSPACE
    float y = texture2D(u_sourceYTexture, c).r;
    float u = texture2D(u_sourceUTexture, c).r - 0.5;
    float v = texture2D(u_sourceVTexture, c).r - 0.5;
    return vec4(y + 1.402 * v, y - 0.344 * u - 0.714 * v, y + 1.772 * u, 1.0);
#else
    return texture2D(u_sourceTexture, c);
#endif
}

vec4 colourOf(vec2 dst)
{
#if defined(FLAG_PLAIN_STITCH)
    float h = max(u_srcSizeL.y, u_srcSizeR.y);
    float total = u_srcSizeL.x + u_srcSizeR.x;
    float split = u_srcSizeL.x / total;
    vec2 c;
    if (dst.s <= split)
        c = vec2(dst.s * total / u_srcSizeL.x, dst.t * h / u_srcSizeL.y);
    else
        c = vec2((dst.s - split) * total / u_srcSizeR.x, dst.t * h / u_srcSizeR.y);
    return sourceSample(sourceTexcoord(c));
#elif defined(LUT_IN_VERTEX) || defined(LUT_IN_FRAGMENT)
#ifdef LUT_IN_FRAGMENT
    float s = dst.s;
    if (s > 1.0 || s < 0.0)
        s -= floor(s);
    vec2 lut = 0.5 / u_dstSize + (u_dstSize - vec2(1.0)) / u_dstSize * vec2(s, 1.0 - dst.t);
    vec4 texel = texture2D(u_lutTexture, lut);
    vec2 cL = vec2(texel.r, 1.0 - texel.g);
    vec2 cR = vec2(texel.b, 1.0 - texel.a);
    vec2 weights = lensWeights(dst);
#else
    vec2 cL = v_texcoordL;
    vec2 cR = v_texcoordR;
    vec2 weights = v_lutWeights;
#endif
#ifdef ONE_READ
    // The triangle lies within one lens (weights 1 and 0 throughout), whose
    // source coordinate the vertex stage has put through the texture
    // matrix: one read gives what the blend of both would.
    return sourceSample(v_sourceTexcoord);
#else
    vec4 left = sourceSample(sourceTexcoord(cL));
    // The right lens is the right half of the source frame.
    vec4 right = sourceSample(sourceTexcoord(cR + vec2(0.5, 0.0)));
    return left * weights.s + right * weights.t;
#endif
#else
    return sourceSample(sourceTexcoord(dst));
#endif
}

#ifdef FLAG_OUTPUT_LOOKUP
vec4 lookedUp(vec4 colour)
{
    // The filter reads an 8-bit picture.
    colour = floor(colour * 255.0 + 0.5) / 255.0;
    float blue = colour.b * 63.0;
    vec2 tile1 = vec2(mod(floor(blue), 8.0), floor(floor(blue) / 8.0));
    vec2 tile2 = vec2(mod(ceil(blue), 8.0), floor(ceil(blue) / 8.0));
    vec2 inTile = (0.125 - 1.0 / 512.0) * colour.rg;
    vec2 p1 = tile1 * 0.125 + 0.5 / 512.0 + inTile;
    vec2 p2 = tile2 * 0.125 + 0.5 / 512.0 + inTile;
    vec4 recoloured = mix(texture2D(u_outputLookup, p1), texture2D(u_outputLookup, p2), fract(blue));
    return vec4(recoloured.rgb, colour.a);
}
#endif

void main()
{
#ifdef FLAG_REFLATTENING_IN_PIXEL
    vec2 dst = levelledTexcoord(v_texCoord);
#else
    vec2 dst = v_texCoord;
#endif
#ifdef FLAG_OUTPUT_LOOKUP
    gl_FragColor = lookedUp(colourOf(dst));
#else
    gl_FragColor = colourOf(dst);
#endif
}
)GLSL";

// The debug line program: positions are clip coordinates, no version line.
const char* const ulvoDebugVertexShader =
    "attribute vec4 a_position;\n"
    "attribute vec4 a_color;\n"
    "attribute vec2 a_texCoord;\n"
    "varying vec4 v_color;\n"
    "varying vec2 v_texCoord;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = a_position;\n"
    "    v_color = a_color;\n"
    "    v_texCoord = a_texCoord;\n"
    "}\n";

// Colours each debug line fragment with its vertex colour, interpolated across the primitive.
const char* const ulvoDebugFragmentShader =
    "varying vec4 v_color;\n"
    "varying vec2 v_texCoord;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = v_color;\n"
    "}\n";
