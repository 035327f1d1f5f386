/*
 * Holds five rotation matrices for the panorama camera and model, each orthonormalised as it is
 * stored, and combines them in getCameraMatrix as the inverse of the camera chain times the model
 * chain. Projection matrices come either from explicit parameters (makeProjectionMatrix) or from
 * the width, height, eyeDistance, zFar and fov fields. Each projection result that is not finite
 * is replaced by the identity through finiteOrIdentity. The static helpers test and repair
 * rotations, quaternions and vectors, and derive viewing axes from a matrix. They share
 * transformPoint, which reads the 4 x 4 float arrays in column-major order.
 */
#include "ulvolib/glcamera.h"

#include "platform/win32/trace.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

const glm::vec4 kNorthPolar(0.0f);
const glm::vec4 kSouthPolar(0.0f);
const glm::vec4 kReferencePoint(0.0f);
const glm::mat4 kReferenceMatrix(0.0f);

// An empty range (count 0) counts as finite.
bool allFinite(const float* values, int count)
{
    return std::all_of(values, values + count, [](float v) { return std::isfinite(v); });
}

void storeIdentity(float out[16])
{
    const glm::mat4 identity(1.0f);
    std::memcpy(out, glm::value_ptr(identity), sizeof(float) * 16);
}

void store(float out[16], const glm::mat4& m)
{
    std::memcpy(out, glm::value_ptr(m), sizeof(float) * 16);
}

// A projection that is not finite would turn every vertex into NaN.
float* finiteOrIdentity(float out[16], const char* what)
{
    if (!allFinite(out, 16)) {
        ULVO_TRACE("GLCamera::%s : degenerate projection, using the identity", what);
        storeIdentity(out);
    }
    return out;
}

// The point transform of kazmath: x, y, z of m * (v, 1), no division by w.
glm::dvec3 transformPoint(const float m[16], double x, double y, double z)
{
    // Column-major: m[0], m[4], m[8], m[12] form the first row, and m[12] to m[14] add the
    // translation.
    return {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
            m[2] * x + m[6] * y + m[10] * z + m[14]};
}

// The matrix of a quaternion (x, y, z, w) as the camera has always built it.
glm::mat4 quaternionMatrix(const glm::quat& q)
{
    // Each m[i] is a column, so the rows of the usual rotation end up transposed: the 90 degree
    // turn about z, (0, 0, 0.7071, 0.7071), sends x to (0, -1, 0), the opposite sense to
    // glm::mat4_cast. A zero quaternion gives the identity.
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    glm::mat4 m(1.0f);
    m[0] = glm::vec4(1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * z * w, 2 * x * z + 2 * y * w, 0);
    m[1] = glm::vec4(2 * x * y + 2 * z * w, 1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * x * w, 0);
    m[2] = glm::vec4(2 * x * z - 2 * y * w, 2 * y * z + 2 * x * w, 1 - 2 * x * x - 2 * y * y, 0);
    return m;
}

bool fitsInt(float value)
{
    // 2147483648.0f is exactly 2^31 and the largest float below it is 2147483520, so any value
    // that passes converts to int without overflow.
    return std::isfinite(value) && value > -2147483648.0f && value < 2147483648.0f;
}

} // namespace

GLCamera::GLCamera() = default;
GLCamera::~GLCamera() = default;

void GLCamera::getCameraMatrix(float out[16]) const
{
    if (!out)
        return;
    const glm::mat4 camera = cameraPostRotation * cameraRotation * cameraPreRotation;
    const glm::mat4 model = modelRotation * modelPreRotation;
    store(out, glm::inverse(camera) * model);
    // Called for its trace only; the result is ignored, and the orthonormalisation runs either
    // way, dropping rounding drift and any translation.
    checkRotationMatrix(out, false, "");
    orthonormalizeMatrix(out);
}

float* GLCamera::makeProjectionMatrix(float out[16], float zNear, float zFar, float fovDegrees, float aspect,
                                      float eyeZ, float sphereRadius)
{
    const float h = glm::radians(fovDegrees) / 2;
    float t = 0;
    float nearZ = 0;
    if (sphereRadius <= 0) {
        t = std::tan(h);
        nearZ = zNear;
    } else {
        const float r = sphereRadius;
        // The tangent, seen from the eye, of the sphere point at angle h from the centre: lateral
        // distance r sin h over axial distance r cos h + eyeZ.
        t = r * std::sin(h) / (r * std::cos(h) + eyeZ);
        // The corner ray (t s, t s / aspect, eyeZ - s) meets the sphere where a s^2 + b s + c = 0;
        // nearZ uses the larger root, the forward hit when the eye is inside, or eyeZ when the ray
        // misses. Example: eyeZ 0, r 128, fov 90, aspect 1 give t 1, a 3, s 73.9, nearZ -73.9.
        const float a = 1 + t * t + t * t / (aspect * aspect);
        const float b = -2 * eyeZ;
        const float c = eyeZ * eyeZ - r * r;
        const float d = b * b - 4 * a * c;
        nearZ = d < 0 ? eyeZ : eyeZ - (-b + std::sqrt(d)) / (2 * a);
    }
    // t is the tangent of the half-angle at the eye: a field of view that
    // reaches half a turn from there has no frustum.
    if (!(t > 0)) {
        ULVO_TRACE("GLCamera::makeProjectionMatrix : no frustum for %f degrees, using the identity", fovDegrees);
        storeIdentity(out);
        return out;
    }
    std::fill(out, out + 16, 0.0f);
    out[0] = 1 / t;
    out[5] = aspect / t;
    // Clip w = eyeZ - z; out[10] and out[14] put z = nearZ at depth -1 and z = zFar at +1 (clip z
    // is nearZ - eyeZ over w = eyeZ - nearZ, and eyeZ - zFar over w = eyeZ - zFar).
    out[10] = (nearZ + zFar - 2 * eyeZ) / (nearZ - zFar);
    out[11] = -1;
    out[14] = 2 * zFar * (eyeZ - nearZ) / (nearZ - zFar) + eyeZ;
    out[15] = eyeZ;
    return finiteOrIdentity(out, "makeProjectionMatrix");
}

void GLCamera::setRotation(glm::mat4& field, const float m[16])
{
    if (!m)
        return;
    // Works on a copy, so the caller's array is not changed.
    float copy[16];
    std::memcpy(copy, m, sizeof copy);
    orthonormalizeMatrix(copy);
    field = glm::make_mat4(copy);
}

void GLCamera::setCameraPostRotation(const float m[16]) { setRotation(cameraPostRotation, m); }
void GLCamera::setModelPreRotation(const float m[16]) { setRotation(modelPreRotation, m); }
void GLCamera::setCameraPreRotation(const float m[16]) { setRotation(cameraPreRotation, m); }
void GLCamera::setModelRotation(const float m[16]) { setRotation(modelRotation, m); }

void GLCamera::setCameraRotation(const float m[16], bool invert)
{
    if (!m)
        return;
    if (!invert) {
        setRotation(cameraRotation, m);
        return;
    }
    // A singular m gives a non-finite inverse, which the setter replaces.
    const glm::mat4 inverse = glm::inverse(glm::make_mat4(m));
    setRotation(cameraRotation, glm::value_ptr(inverse));
}

void GLCamera::setCameraPostRotation(const glm::quat& q)
{
    // A quaternion that is not of unit length still ends as a rotation, since the array setter
    // orthonormalises the matrix.
    const glm::mat4 m = quaternionMatrix(q);
    setCameraPostRotation(glm::value_ptr(m));
}

void GLCamera::setModelPreRotation(const glm::quat& q)
{
    const glm::mat4 m = quaternionMatrix(q);
    setModelPreRotation(glm::value_ptr(m));
}

void GLCamera::setCameraRotation(const glm::quat& q, bool invert)
{
    const glm::mat4 m = quaternionMatrix(q);
    setCameraRotation(glm::value_ptr(m), invert);
}

void GLCamera::setEyeDistance(float value)
{
    // A rejected value leaves the field as it was; the cast truncates toward zero, so 12.9 is
    // stored as 12.
    if (!fitsInt(value)) {
        ULVO_TRACE("GLCamera::setEyeDistance : ignored %f", value);
        return;
    }
    eyeDistance = static_cast<int>(value);
}

void GLCamera::setZFar(float value)
{
    if (!fitsInt(value)) {
        ULVO_TRACE("GLCamera::setZFar : ignored %f", value);
        return;
    }
    zFar = static_cast<int>(value);
}

glm::vec4 GLCamera::getNorthPolar() { return kNorthPolar; }
glm::vec4 GLCamera::getSouthPolar() { return kSouthPolar; }
glm::vec4 GLCamera::getReferencePoint() { return kReferencePoint; }
glm::mat4 GLCamera::getReferenceMatrix() { return kReferenceMatrix; }

namespace {

void projectionFromFields(float out[16], float t, int width, int height, int eyeDistance, int zFar)
{
    if (width <= 0 || height <= 0) {
        std::fill(out, out + 16, std::numeric_limits<float>::quiet_NaN()); // made the identity below
        return;
    }
    // The vertical half-angle tangent; 1 / c equals aspect / t with aspect = width / height.
    const float c = t * static_cast<float>(height) / static_cast<float>(width);
    const float eye = static_cast<float>(eyeDistance);
    const float far = static_cast<float>(zFar);
    // The sphere case of makeProjectionMatrix with the radius equal to eyeDistance: the eye lies
    // on the sphere, the constant term of the quadratic vanishes, and the corner ray's other hit
    // is 2 * eye / (1 + t^2 + c^2) ahead.
    const float nearZ = eye - 2 * eye / (1 + t * t + c * c);
    std::fill(out, out + 16, 0.0f);
    out[0] = 1 / t;
    out[5] = 1 / c;
    out[10] = (nearZ + far - 2 * eye) / (nearZ - far);
    out[11] = -1;
    out[14] = 2 * far * (eye - nearZ) / (nearZ - far) + eye;
    out[15] = eye;
}

} // namespace

void GLCamera::getProjectionMatrix(float out[16]) const
{
    if (!out)
        return;
    // The default fov of 80 gives t = tan 40 degrees, about 0.839; a fov of 0 gives t = 0 and an
    // infinite out[0], which becomes the identity.
    projectionFromFields(out, std::tan(glm::radians(static_cast<float>(fov)) / 2), width, height, eyeDistance, zFar);
    finiteOrIdentity(out, "getProjectionMatrix");
}

void GLCamera::getSurfaceProjectionMatrix(float out[16]) const
{
    if (!out)
        return;
    projectionFromFields(out, std::tan(glm::radians(static_cast<float>(fov)) / 4), width, height, eyeDistance, zFar);
    finiteOrIdentity(out, "getSurfaceProjectionMatrix");
}

void GLCamera::getPerspectiveMatrix(float out[16]) const
{
    if (!out)
        return;
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    // Integer division: a fov of 81 gives 40 degrees.
    const float halfFov = glm::radians(static_cast<float>(fov / 2)); // whole degrees
    // tan(v / 2) = tan(h / 2) / aspect: the defaults 640 x 960 and fov 80 give 0.839 / 0.667 =
    // 1.259, so fovY is about 103 degrees.
    const float fovY = 2 * std::atan(std::tan(halfFov) / aspect);
    std::fill(out, out + 16, std::numeric_limits<float>::quiet_NaN());
    // With height 0 the aspect is not finite; the guard then keeps the NaN fill, which
    // finiteOrIdentity turns into the identity.
    if (width > 0 && height > 0 && std::isfinite(fovY))
        store(out, glm::perspective(fovY, aspect, 0.0f, static_cast<float>(zFar)));
    finiteOrIdentity(out, "getPerspectiveMatrix");
}

bool GLCamera::checkRotationMatrix(const float m[16], bool full, const char* name)
{
    if (!name)
        name = "";
    if (!m)
        return false;
    if (!allFinite(m, 16)) {
        ULVO_TRACE("GLCamera::checkRotationMatrix'%s' : matrix is not finite", name);
        return false;
    }
    // Taken in double; |det| within 0.01 of 1 passes, so a reflection with determinant -1 passes
    // as well.
    const double det = glm::determinant(glm::dmat4(glm::make_mat4(m)));
    const double diff = std::abs(std::abs(det) - 1);
    if (diff >= 0.01) {
        ULVO_TRACE("GLCamera::checkRotationMatrix'%s' : Determinant=%.5f, diff = %f", name, det, diff);
        return false;
    }
    if (!full)
        return true;

    const glm::dvec3 bias = transformPoint(m, 0, 0, 0);
    if (glm::length(bias) >= 0.001) {
        ULVO_TRACE("GLCamera::checkRotationMatrix'%s' : bias={%.5f, %.5f, %.5f}", name, bias.x, bias.y, bias.z);
        return false;
    }
    const glm::dvec3 x = transformPoint(m, 1, 0, 0) - bias;
    const glm::dvec3 y = transformPoint(m, 0, 1, 0) - bias;
    const glm::dvec3 z = transformPoint(m, 0, 0, 1) - bias;
    const double lx = glm::length(x), ly = glm::length(y), lz = glm::length(z);
    if (std::abs(lx - 1) >= 0.001 || std::abs(ly - 1) >= 0.001 || std::abs(lz - 1) >= 0.001) {
        ULVO_TRACE("GLCamera::checkRotationMatrix'%s' : After transform and translate to origin: "
                   "x' = (%.5f){%.5f, %.5f, %.5f}, y' = (%.5f){%.5f, %.5f, %.5f}, z' = (%.5f){%.5f, %.5f, %.5f}\n",
                   name, lx, x.x, x.y, x.z, ly, y.x, y.y, y.z, lz, z.x, z.y, z.z);
        return false;
    }
    // Rounding can put a sine a hair above 1.
    auto sine = [](const glm::dvec3& a, const glm::dvec3& b) {
        return std::min(1.0, glm::length(glm::cross(a, b)) / glm::length(a) / glm::length(b));
    };
    const double sinA = sine(x, y), sinB = sine(x, z), sinC = sine(z, y);
    // asin gives 0 to 90 degrees, so each pair passes when its angle is within half a degree of a
    // right angle.
    const double a = std::abs(glm::degrees(std::asin(sinA)));
    const double b = std::abs(glm::degrees(std::asin(sinB)));
    const double c = std::abs(glm::degrees(std::asin(sinC)));
    if (std::abs(a - 90) >= 0.5 || std::abs(b - 90) >= 0.5 || std::abs(c - 90) >= 0.5) {
        ULVO_TRACE("GLCamera::checkRotationMatrix'%s' : SinA=%.5f, A=%.5f\nGLCamera::checkRotationMatrix'%s' : "
                   "SinB=%.5f, B=%.5f\nGLCamera::checkRotationMatrix'%s' : SinC=%.5f, C=%.5f\n",
                   name, sinA, a, name, sinB, b, name, sinC, c);
        return false;
    }
    return true;
}

float* GLCamera::orthonormalizeMatrix(float m[16])
{
    if (!m)
        return m;
    // The translation cancels: x and y are the first two columns.
    glm::dvec3 x = transformPoint(m, 1, 0, 0) - transformPoint(m, 0, 0, 0);
    glm::dvec3 y = transformPoint(m, 0, 1, 0) - transformPoint(m, 0, 0, 0);
    constexpr double kTiny = 1e-6;
    const double lx = glm::length(x);
    const double ly = glm::length(y);
    // Only the first two columns count; the third is rebuilt. NaN lengths fail the > tests and
    // count as degenerate.
    bool degenerate = !allFinite(m, 16) || !(lx > kTiny) || !(ly > kTiny);
    if (!degenerate) {
        x /= lx;
        // Example: x = (2, 0, 0) and y = (1, 1, 0) become (1, 0, 0) and (0, 1, 0).
        y -= glm::dot(x, y) * x;
        // y along x: no plane to build the rotation from.
        degenerate = !(glm::length(y) > kTiny * ly);
    }
    if (degenerate) {
        ULVO_TRACE("GLCamera::orthonormalizeMatrix : degenerate matrix, using the identity");
        storeIdentity(m);
        return m;
    }
    y = glm::normalize(y);
    // x cross y keeps the basis right-handed, so the result has determinant +1.
    const glm::dvec3 z = glm::cross(x, y);
    const glm::mat4 result(glm::vec4(glm::vec3(x), 0), glm::vec4(glm::vec3(y), 0), glm::vec4(glm::vec3(z), 0),
                           glm::vec4(0, 0, 0, 1));
    store(m, result);
    return m;
}

bool GLCamera::checkQuaternion(const glm::quat& q)
{
    if (checkVector(q.x, q.y, q.z) && std::isfinite(q.w))
        return true;
    ULVO_TRACE("checkQuaternion failed : {%f, %f, %f, %f}", q.x, q.y, q.z, q.w);
    return false;
}

void GLCamera::repairQuaternion(glm::quat& q)
{
    // Finite components can still overflow the length to infinity, which also gives the identity.
    // (0, 0, 3, 4) has length 5 and becomes (0, 0, 0.6, 0.8).
    const float length = checkVector(q.x, q.y, q.z) && std::isfinite(q.w) ? glm::length(q) : 0.0f;
    if (!(length > 0) || !std::isfinite(length)) {
        q = glm::quat(1, 0, 0, 0); // (x, y, z, w) = (0, 0, 0, 1)
        return;
    }
    q = q / length;
}

bool GLCamera::checkVector(float x, float y, float z)
{
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

float GLCamera::angleBetweenVectors(glm::vec3* axis, const glm::vec3& a, const glm::vec3& b)
{
    // Written before the length test, so axis receives (0, 0, 0) when a vector has no length.
    const glm::vec3 cross = glm::cross(a, b);
    if (axis)
        *axis = cross;
    const float la = glm::length(a), lb = glm::length(b);
    if (!(la > 0) || !(lb > 0))
        return 0;
    // Obtuse angles fold: vectors 150 degrees apart give pi/6, and opposite vectors give 0.
    return std::asin(std::min(1.0f, glm::length(cross) / la / lb));
}

void GLCamera::getViewAxes(glm::vec3* forward, glm::vec3* right, glm::vec3* up, const float m[16], int)
{
    if (!m)
        return;
    // transformPoint adds the translation, so these images are directions only when m has none.
    auto apply = [m](float x, float y, float z) { return glm::vec3(transformPoint(m, x, y, z)); };
    const glm::vec3 worldUp(0, 1, 0);
    const glm::vec3 f = glm::normalize(apply(0, 0, 1));
    glm::vec3 u = apply(0, 1, 0);
    glm::vec3 r = apply(1, 0, 0);
    constexpr float kLimit = glm::pi<float>() / 6;
    // When forward lies more than 30 degrees off the vertical (the folded angles cover up and down
    // alike), the first image of +y, +x, -y, -x within 30 degrees of it becomes the normalised up.
    // If none qualifies, u keeps the image of +y, and right is rebuilt as u x f in both cases.
    // Otherwise u and r remain the unnormalised images of +y and +x.
    if (angleBetweenVectors(nullptr, worldUp, f) > kLimit) {
        const glm::vec3 candidates[] = {{0, 1, 0}, {1, 0, 0}, {0, -1, 0}, {-1, 0, 0}};
        for (const auto& c : candidates) {
            const glm::vec3 v = apply(c.x, c.y, c.z);
            if (angleBetweenVectors(nullptr, worldUp, v) < kLimit) {
                u = glm::normalize(v);
                break;
            }
        }
        r = glm::cross(u, f);
    }
    if (forward)
        *forward = f;
    if (right)
        *right = r;
    if (up)
        *up = u;
}
