#pragma once
// The rotations that place the panorama sphere and the viewer, and the
// projection of the sphere views. Plain data and math, no GL calls.
// Matrices are 4 x 4 floats in column-major order; A * B applies B first.
//
// Matrices may come from camera files: every stored rotation is made
// orthonormal, and a matrix that cannot be (not finite, or its axes
// degenerate) is replaced by the identity, so the camera matrix never
// holds NaN.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

class GLCamera {
public:
    GLCamera();
    virtual ~GLCamera();

    // inverse(cameraPost * camera * cameraPre) * (model * modelPre),
    // orthonormalised. Nothing happens when out is null.
    void getCameraMatrix(float out[16]) const;

    // Perspective for an eye at z = eyeZ on the axis of a sphere of radius
    // sphereRadius around the origin, looking towards -z. fovDegrees is the
    // horizontal field of view measured at the sphere centre; the near plane
    // lies where the frustum's corner rays meet the sphere (zNear is used
    // only when sphereRadius <= 0). Clip w = eyeZ - z. Inputs that give no
    // finite matrix give the identity. Returns out.
    static float* makeProjectionMatrix(float out[16], float zNear, float zFar, float fovDegrees, float aspect,
                                       float eyeZ, float sphereRadius);

    // Quaternions are (x, y, z, w); the matrix made of one is the transpose
    // of glm::mat4_cast's.
    void setCameraPostRotation(const float m[16]);
    void setCameraPostRotation(const glm::quat& q);
    void setModelPreRotation(const float m[16]);
    void setModelPreRotation(const glm::quat& q);
    void setCameraPreRotation(const float m[16]);
    // Stores the inverse of m when invert is true.
    void setCameraRotation(const float m[16], bool invert);
    void setCameraRotation(const glm::quat& q, bool invert);
    void setModelRotation(const float m[16]);

    void setWidth(int value) { width = value; }
    void setHeight(int value) { height = value; }
    int getFOV() const { return fov; }
    // Stored truncated to int; a value that is not finite or does not fit
    // is ignored.
    void setEyeDistance(float value);
    void setZFar(float value);
    void setSphereRadius(int value) { sphereRadius = value; }

    // Shared points and matrix, all zero; nothing sets them.
    static glm::vec4 getNorthPolar();
    static glm::vec4 getSouthPolar();
    static glm::vec4 getReferencePoint();
    static glm::mat4 getReferenceMatrix();

    // Projections from the fields (width, height, eyeDistance, zFar, fov).
    // getSurfaceProjectionMatrix takes a quarter of fov: the half-angle for
    // an eye on the sphere surface. Non-finite results give the identity.
    void getProjectionMatrix(float out[16]) const;
    void getSurfaceProjectionMatrix(float out[16]) const;
    // Standard perspective, vertical angle from fov and the aspect width /
    // height, near 0, far zFar.
    void getPerspectiveMatrix(float out[16]) const;

    // Tests that m is a rotation: determinant; with full also no
    // translation, unit axes and right angles. A non-finite m fails.
    static bool checkRotationMatrix(const float m[16], bool full, const char* name);
    // Makes m a proper rotation in place (Gram-Schmidt on its x and y axes,
    // translation dropped); the identity when m is not finite or degenerate.
    static float* orthonormalizeMatrix(float m[16]);
    static bool checkQuaternion(const glm::quat& q);
    // Non-finite or zero-length quaternions become the identity; others are
    // normalised.
    static void repairQuaternion(glm::quat& q);
    static bool checkVector(float x, float y, float z);
    // Angle between a and b in radians (0 to pi/2); a x b into axis when
    // axis is not null. 0 when either vector has no length.
    static float angleBetweenVectors(glm::vec3* axis, const glm::vec3& a, const glm::vec3& b);
    // Viewing axes derived from m; null outputs are skipped.
    static void getViewAxes(glm::vec3* forward, glm::vec3* right, glm::vec3* up, const float m[16], int unused);

private:
    void setRotation(glm::mat4& field, const float m[16]);

    glm::mat4 cameraPreRotation{1.0f};
    glm::mat4 cameraPostRotation{1.0f};
    glm::mat4 cameraRotation{1.0f};
    glm::mat4 modelPreRotation{1.0f};
    glm::mat4 modelRotation{1.0f};
    int width = 640;
    int height = 960;
    int eyeDistance = 0;
    int zFar = 65536;
    int fov = 80;
    int sphereRadius = 128;
};
