/*
 * Checks GLCamera against glm. The rotation setters must compose into a camera matrix equal to
 * inverse(post · rotation · pre) · (model · modelPre). Degenerate or non-finite inputs must fall
 * back to the identity and leave a trace. The static helpers that orthonormalize, check rotations
 * and build projections must match known numbers and the geometry of the sphere. Most tests read
 * the camera's 16-float arrays through toMat and compare them element by element with expectNear;
 * random rotations come from fixed seeds, so every run checks the same matrices.
 */
#include "ulvolib/glcamera.h"

#include "platform/win32/trace.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// glm::make_mat4 reads the 16 floats column by column, so element [c][r] is m[4c + r].
glm::mat4 toMat(const float m[16]) { return glm::make_mat4(m); }

void expectNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance = 1e-5f)
{
    // A tolerance of 0 demands exact equality, used where the identity must come out untouched.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << "column " << c << " row " << r;
}

glm::mat4 cameraMatrix(const GLCamera& camera)
{
    float out[16];
    camera.getCameraMatrix(out);
    return toMat(out);
}

glm::mat4 randomRotation(std::mt19937& rng)
{
    std::uniform_real_distribution<float> d(-1, 1);
    glm::vec3 axis(d(rng), d(rng), d(rng));
    // An axis shorter than 0.1 is replaced by z, so normalize never divides by a near-zero length.
    // The angle is uniform in -π to π.
    if (glm::length(axis) < 0.1f)
        axis = {0, 0, 1};
    return glm::rotate(glm::mat4(1.0f), d(rng) * glm::pi<float>(), glm::normalize(axis));
}

// A quarter turn about z, which maps x to y. Its columns are (0,1,0), (-1,0,0) and (0,0,1).
const glm::mat4 kQuarterZ = glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(0, 0, 1));

} // namespace

TEST(GLCamera, ComposesTheRotationsAsGlmDoes)
{
    GLCamera fresh;
    // A new camera gives exactly the identity and a field of view of 80 degrees.
    expectNear(cameraMatrix(fresh), glm::mat4(1.0f), 0);
    EXPECT_EQ(fresh.getFOV(), 80);

    {
        GLCamera camera;
        camera.setModelPreRotation(glm::value_ptr(kQuarterZ));
        expectNear(cameraMatrix(camera), kQuarterZ);
        GLCamera post;
        post.setCameraPostRotation(glm::value_ptr(kQuarterZ));
        // A post-rotation alone comes out inverted, while the model pre-rotation above comes out
        // as given.
        expectNear(cameraMatrix(post), glm::inverse(kQuarterZ));
    }

    std::mt19937 rng(42);
    for (int i = 0; i < 20; ++i) {
        const glm::mat4 pre = randomRotation(rng), post = randomRotation(rng), rot = randomRotation(rng);
        const glm::mat4 model = randomRotation(rng), modelPre = randomRotation(rng);
        // Odd rounds pass invert, so both ways of storing the camera rotation are covered.
        const bool invert = i % 2 == 1;
        GLCamera camera;
        camera.setCameraPreRotation(glm::value_ptr(pre));
        camera.setCameraPostRotation(glm::value_ptr(post));
        camera.setCameraRotation(glm::value_ptr(rot), invert);
        camera.setModelRotation(glm::value_ptr(model));
        camera.setModelPreRotation(glm::value_ptr(modelPre));
        const glm::mat4 stored = invert ? glm::inverse(rot) : rot;
        // With invert set, the stored rotation is the inverse. The whole camera side is then
        // inverted once more and applied after the model side.
        expectNear(cameraMatrix(camera), glm::inverse(post * stored * pre) * (model * modelPre));
    }
}

TEST(GLCamera, QuaternionFormIsTheTransposeOfGlmsRotation)
{
    const glm::quat q = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3)));
    GLCamera camera;
    camera.setModelPreRotation(q);
    // For a rotation the transpose is the inverse, so the quaternion setter applies the opposite
    // turn to glm::mat4_cast.
    expectNear(cameraMatrix(camera), glm::transpose(glm::mat4_cast(q)));
}

TEST(GLCamera, DegenerateMatricesFallBackToTheIdentity)
{
    const float nan[16] = {kNaN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float inf[16] = {1, 0, 0, 0, 0, kInf, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float zero[16] = {};
    // The first column is zero and the last holds a translation, so there is no x axis to keep.
    const float noX[16] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    // The first two columns, (1,1,0) and (2,2,0), are parallel, so no y can be made orthogonal to
    // x.
    const float parallel[16] = {1, 1, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float* cases[] = {nan, inf, zero, noX, parallel};
    for (const float* m : cases) {
        ulvo::ScopedTraceCapture capture;
        float copy[16];
        std::copy(m, m + 16, copy);
        // Each matrix must come back exactly as the identity and leave a trace containing
        // "degenerate".
        expectNear(toMat(GLCamera::orthonormalizeMatrix(copy)), glm::mat4(1.0f), 0);
        EXPECT_TRUE(capture.contains("degenerate"));

        // Every setter ends up with the identity, never NaN.
        GLCamera camera;
        camera.setModelPreRotation(glm::value_ptr(kQuarterZ));
        // Each degenerate setter must store the identity, so the result is still just the quarter
        // turn. Replacing the model pre-rotation with the same input then leaves the identity.
        camera.setCameraPreRotation(m);
        camera.setCameraPostRotation(m);
        camera.setCameraRotation(m, true);
        camera.setModelRotation(m);
        expectNear(cameraMatrix(camera), kQuarterZ);
        camera.setModelPreRotation(m);
        expectNear(cameraMatrix(camera), glm::mat4(1.0f), 0);
    }
    GLCamera camera;
    // The quaternion setters follow the same rule for a NaN component and for the zero quaternion.
    camera.setCameraPostRotation(glm::quat(kNaN, 0, 0, 0));
    camera.setCameraRotation(glm::quat(0, 0, 0, 0), true);
    expectNear(cameraMatrix(camera), glm::mat4(1.0f), 0);
}

TEST(GLCamera, OrthonormalizeKeepsTheRotationAndDropsTheRest)
{
    // The translation is dropped and the quarter turn kept.
    glm::mat4 translated = glm::translate(glm::mat4(1.0f), glm::vec3(3, -4, 5)) * kQuarterZ;
    expectNear(toMat(GLCamera::orthonormalizeMatrix(glm::value_ptr(translated))), kQuarterZ);

    // Skewed and scaled: x keeps its direction, y moves into the plane of
    // x and y, and the result is a proper rotation.
    float skewed[16] = {2, 0, 0, 0, 1, 3, 0, 0, 0, 0, 9, 0, 0, 0, 0, 1};
    GLCamera::orthonormalizeMatrix(skewed);
    expectNear(toMat(skewed), glm::mat4(1.0f));
    EXPECT_TRUE(GLCamera::checkRotationMatrix(skewed, true, "skewed"));
}

TEST(GLCamera, CheckRotationMatrixFindsEachKindOfFlaw)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 20; ++i) {
        const glm::mat4 r = randomRotation(rng);
        EXPECT_TRUE(GLCamera::checkRotationMatrix(glm::value_ptr(r), true, "rotation"));
    }
    // Scales one column only, making that axis longer than one.
    auto scaled = [](int column, float s) {
        glm::mat4 m = kQuarterZ;
        m[column] *= s;
        return m;
    };
    const glm::mat4 translated = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 1)) * kQuarterZ;
    glm::mat4 sheared = kQuarterZ;
    // Tilts y toward x by 0.1 and renormalizes, so lengths stay 1 and only the angle between x and
    // y is off.
    sheared[1] = glm::normalize(sheared[1] + 0.1f * sheared[0]);
    glm::mat4 withNaN = kQuarterZ;
    withNaN[2][2] = kNaN;

    // A 1.005 scale is caught by the full check but passes the determinant-only one, and a 1.02
    // scale fails even that. A translation fails only the full check. trace is text the failure
    // must leave; empty means no text is checked.
    struct Case {
        const char* name;
        glm::mat4 m;
        bool full;
        bool expected;
        const char* trace;
    } cases[] = {
        {"y scaled by 1.005", scaled(1, 1.005f), true, false, "After transform"},
        {"z scaled by 1.005", scaled(2, 1.005f), true, false, "After transform"},
        {"y scaled by 1.005, determinant only", scaled(1, 1.005f), false, true, ""},
        {"y scaled by 1.02", scaled(1, 1.02f), false, false, "Determinant="},
        {"translated, determinant only", translated, false, true, ""},
        {"translated", translated, true, false, "bias="},
        {"sheared by 0.1", sheared, true, false, "SinA="},
        {"NaN", withNaN, false, false, "not finite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ulvo::ScopedTraceCapture capture;
        EXPECT_EQ(GLCamera::checkRotationMatrix(glm::value_ptr(c.m), c.full, "m"), c.expected);
        if (*c.trace) {
            EXPECT_TRUE(capture.contains(c.trace)) << capture.text();
        }
    }
}

TEST(GLCamera, ProjectionMatchesTheKnownValues)
{
    // At 80 degrees p[0] is 1/tan 40° = 1.191754, and p[5] is that times the aspect, 2.383507 for
    // aspect 2. With the eye at 128 on the sphere's surface, the 160° span measured at the centre
    // is seen under 80°, so p[0] is unchanged. p[15] equals the eye's z.
    struct Case {
        float fov, aspect, eyeZ;
        float e0, e5, e10, e14, e15;
    } cases[] = {
        {80, 1, 0, 1.191754f, 1.191754f, -4.624305f, -463.9110f, 0},
        {80, 2, 0, 1.191754f, 2.383507f, -6.388350f, -689.7088f, 0},
        {160, 1, 128, 1.191754f, 1.191754f, -2.420277f, -53.7954f, 128},
    };
    for (const auto& c : cases) {
        float p[16];
        // The builder returns the array it filled.
        EXPECT_EQ(GLCamera::makeProjectionMatrix(p, 128, -128, c.fov, c.aspect, c.eyeZ, 128), p);
        EXPECT_NEAR(p[0], c.e0, 1e-4);
        EXPECT_NEAR(p[5], c.e5, 1e-4);
        EXPECT_NEAR(p[10], c.e10, 1e-4);
        EXPECT_NEAR(p[11], -1, 0);
        // p[14] runs into the hundreds, so a looser tolerance of 2e-3 is used there.
        EXPECT_NEAR(p[14], c.e14, 2e-3);
        EXPECT_NEAR(p[15], c.e15, 0);
    }
}

// Unprojecting the frustum corners: the near corners lie on the sphere, the
// edge rays meet the sphere at half the field of view measured at the
// centre, and the far plane is zFar.
TEST(GLCamera, ProjectionCornerRaysFitTheSphere)
{
    constexpr float R = 128;
    struct Case {
        float fov, aspect, eyeZ;
    } cases[] = {{80, 1, 0}, {80, 2, 0}, {80, 0.5f, 0}, {160, 1, R}, {160, 2, R}, {100, 1.5f, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE("fov " + std::to_string(c.fov) + " aspect " + std::to_string(c.aspect) + " eye "
                     + std::to_string(c.eyeZ));
        float p[16];
        GLCamera::makeProjectionMatrix(p, R, -R, c.fov, c.aspect, c.eyeZ, R);
        // Inverted in double precision, so the 1e-6 checks are not swamped by float error.
        const glm::dmat4 inverse = glm::inverse(glm::dmat4(toMat(p)));
        auto unproject = [&](double x, double y, double z) {
            const glm::dvec4 v = inverse * glm::dvec4(x, y, z, 1);
            return glm::dvec3(v) / v.w;
        };
        const glm::dvec3 eye(0, 0, c.eyeZ);

        for (const double sx : {-1.0, 1.0})
            for (const double sy : {-1.0, 1.0}) {
                const glm::dvec3 corner = unproject(sx, sy, -1);
                // Unprojected near corners, at depth -1, lie on the sphere of radius R.
                EXPECT_NEAR(glm::length(corner), R, 1e-2);
                // The far corner lies on the same ray from the eye.
                const glm::dvec3 a = glm::normalize(corner - eye);
                const glm::dvec3 b = glm::normalize(unproject(sx, sy, 1) - eye);
                EXPECT_NEAR(glm::dot(a, b), 1, 1e-6);
                // Vertical extent is the horizontal one over the aspect.
                EXPECT_NEAR(std::abs(a.y / a.x), 1 / c.aspect, 1e-4);
            }

        // Horizontal edge ray from the eye, met with the sphere beyond it.
        for (const double sx : {-1.0, 1.0}) {
            const glm::dvec3 d = glm::normalize(unproject(sx, 0, 1) - eye);
            const double b = glm::dot(eye, d);
            // Solves |eye + t d|² = R² for unit d: t² + 2bt + (|eye|² - R²) = 0, whose + root is
            // the hit ahead of the eye. With the eye on the sphere the last term is 0, so t is
            // -2b.
            const double t = -b + std::sqrt(b * b - (glm::dot(eye, eye) - R * R));
            const glm::dvec3 hit = eye + t * d;
            // The hit's angle from -z, seen from the centre, must be half the field of view.
            EXPECT_NEAR(std::abs(glm::degrees(std::atan2(hit.x, -hit.z))), c.fov / 2, 1e-3);
        }
        // The far plane, at depth 1 on the axis, sits at z = -R.
        EXPECT_NEAR(unproject(0, 0, 1).z, -R, 1e-2);
    }
}

TEST(GLCamera, ProjectionsFromTheFields)
{
    GLCamera camera;
    float p[16];
    // Defaults: 640 x 960, eye at the centre, far 65536, 80 degrees.
    camera.getProjectionMatrix(p);
    // With 640 by 960 the aspect is 2/3, so p[5] is 1/(t × 1.5); p[15] is 0 because the eye is at
    // the centre.
    const float t = std::tan(glm::radians(40.0f));
    EXPECT_NEAR(p[0], 1 / t, 1e-5);
    EXPECT_NEAR(p[5], 1 / (t * 1.5f), 1e-5);
    EXPECT_NEAR(p[10], -1, 1e-6);
    EXPECT_EQ(p[15], 0);

    // Eye on the surface: the quarter-angle twin equals the static builder.
    camera.setWidth(1000);
    camera.setHeight(1000);
    camera.setEyeDistance(128.9f);
    camera.setZFar(-128);
    // The test expects a NaN eye distance to change nothing.
    camera.setEyeDistance(kNaN); // ignored
    camera.getSurfaceProjectionMatrix(p);
    float q[16];
    // The static builder with the eye at 128, a field of view of 80 and aspect 1 must match the
    // surface projection of the 1000 by 1000 camera.
    GLCamera::makeProjectionMatrix(q, 0, -128, 80, 1, 128, 128);
    expectNear(toMat(p), toMat(q), 1e-3f);

    camera.setZFar(65536);
    camera.getPerspectiveMatrix(p);
    // With aspect 1 the vertical field equals the horizontal 80 degrees; glm::perspective takes
    // the vertical angle in radians.
    const float fovY = 2 * std::atan(std::tan(glm::radians(40.0f)) / 1.0f);
    expectNear(toMat(p), glm::perspective(fovY, 1.0f, 0.0f, 65536.0f));

    // Degenerate fields and inputs give the identity instead of NaN.
    camera.setWidth(0);
    for (auto get : {&GLCamera::getProjectionMatrix, &GLCamera::getSurfaceProjectionMatrix,
                     &GLCamera::getPerspectiveMatrix}) {
        ulvo::ScopedTraceCapture capture;
        (camera.*get)(p);
        expectNear(toMat(p), glm::mat4(1.0f), 0);
    }
    const float bad[][6] = {
        {128, -128, 0, 1, 0, 128},      // no field of view
        {128, -128, 80, 0, 0, 128},     // no aspect
        {128, -128, 80, 1, kNaN, 128},  // eye not a number
        {-128, -128, 80, 1, 0, 0},      // near on far
        {128, -128, 180, 1, 0, 128},    // half a turn seen from the centre
    };
    for (const auto& b : bad) {
        ulvo::ScopedTraceCapture capture;
        GLCamera::makeProjectionMatrix(p, b[0], b[1], b[2], b[3], b[4], b[5]);
        expectNear(toMat(p), glm::mat4(1.0f), 0);
    }
}

TEST(GLCamera, QuaternionsAndVectorHelpers)
{
    ulvo::ScopedTraceCapture capture;
    glm::quat q(1, kNaN, 0, 0); // (x, y, z, w) = (NaN, 0, 0, 1)
    EXPECT_FALSE(GLCamera::checkQuaternion(q));
    EXPECT_TRUE(capture.contains("checkQuaternion failed"));
    // Repair turns the NaN quaternion into the identity, with w = 1.
    GLCamera::repairQuaternion(q);
    EXPECT_EQ(q, glm::quat(1, 0, 0, 0));

    glm::quat twice(0, 0, 2, 0);
    // A quaternion of length 2 still passes the check, and repair scales it to unit length.
    EXPECT_TRUE(GLCamera::checkQuaternion(twice));
    GLCamera::repairQuaternion(twice);
    EXPECT_EQ(twice, glm::quat(0, 0, 1, 0));

    EXPECT_FALSE(GLCamera::checkVector(0, kNaN, 0));
    EXPECT_TRUE(GLCamera::checkVector(0, 1, 2));

    glm::vec3 axis;
    // The angle between (2,0,0) and (1,1,0) is 45 degrees, and axis gets their cross product
    // (0,0,2) without normalizing. A zero vector yields 0, and a null axis pointer is accepted.
    EXPECT_NEAR(GLCamera::angleBetweenVectors(&axis, {2, 0, 0}, {1, 1, 0}), glm::quarter_pi<float>(), 1e-6);
    EXPECT_EQ(axis, glm::vec3(0, 0, 2));
    EXPECT_EQ(GLCamera::angleBetweenVectors(nullptr, {0, 0, 0}, {1, 0, 0}), 0);

    // Rolled a quarter turn: up is the rotated axis nearest the world's up.
    glm::vec3 forward, right, up;
    // Forward is +z here. After the quarter turn about z, up must still be (0,1,0) and right
    // (1,0,0).
    GLCamera::getViewAxes(&forward, &right, &up, glm::value_ptr(kQuarterZ), 0);
    EXPECT_NEAR(glm::distance(forward, glm::vec3(0, 0, 1)), 0, 1e-6);
    EXPECT_NEAR(glm::distance(up, glm::vec3(0, 1, 0)), 0, 1e-6);
    EXPECT_NEAR(glm::distance(right, glm::vec3(1, 0, 0)), 0, 1e-6);

    // Both polar getters return the zero vector.
    EXPECT_EQ(GLCamera::getNorthPolar(), glm::vec4(0));
    EXPECT_EQ(GLCamera::getSouthPolar(), glm::vec4(0));
}
