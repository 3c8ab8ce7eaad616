#pragma once

// The engine's small math vocabulary, all single precision:
//  - ZentVector3D: three floats;
//  - Matrix4: 16 floats, column-major (element = column × 4 + row), applied to
//    column vectors on the right, translation in elements 12, 13, 14; A × B
//    applies B first;
//  - Transform: a forward matrix (model to world) and its inverse, kept
//    mutually inverse by every operation (exactly as far as rigid motions go);
//  - Quaternion: w, x, y, z (w the scalar part).
// Angles are radians; a positive rotation turns counter-clockwise seen from the
// positive end of its axis.

#include <array>
#include <cmath>

namespace engine {

// Thresholds shared by the engine and its users.
inline constexpr float kZentEpsilon = 2.220446049250313e-13f;       // float bits 0x2A7A0000
inline constexpr float kZentSmallEpsilon = 2.220446049250313e-10f;  // float bits 0x2F742400
inline constexpr double kZentAngleEpsilon = 2.220446049250313e-15;
// One step of an 8-bit channel, 1/255 (float bits 0x3B808081): anything smaller
// does not show.
inline constexpr float kZentChannelStep = 0.003921569f;
inline constexpr double kZentUnitLimit = 0.9999999999999978;

struct ZentVector3D {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr ZentVector3D() = default;
    constexpr ZentVector3D(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    // Writes "Vector: (%f, %f, %f)\n".
    void print() const;

    constexpr ZentVector3D operator+(const ZentVector3D& o) const {
        return {x + o.x, y + o.y, z + o.z};
    }
    constexpr ZentVector3D operator-(const ZentVector3D& o) const {
        return {x - o.x, y - o.y, z - o.z};
    }
    constexpr ZentVector3D operator-() const { return {-x, -y, -z}; }
    constexpr ZentVector3D operator*(float s) const { return {x * s, y * s, z * s}; }
    constexpr ZentVector3D operator/(float s) const { return {x / s, y / s, z / s}; }
    constexpr ZentVector3D& operator+=(const ZentVector3D& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    constexpr ZentVector3D& operator-=(const ZentVector3D& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    constexpr bool operator==(const ZentVector3D&) const = default;
};

constexpr ZentVector3D operator*(float s, const ZentVector3D& v) { return v * s; }
constexpr float dot(const ZentVector3D& a, const ZentVector3D& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
constexpr ZentVector3D cross(const ZentVector3D& a, const ZentVector3D& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(const ZentVector3D& v) { return std::sqrt(dot(v, v)); }

using Matrix4 = std::array<float, 16>;

inline constexpr Matrix4 kIdentityMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// out = a × b, each sum a chain of fused multiply-adds. out must not be a or b.
void multiply(Matrix4& out, const Matrix4& a, const Matrix4& b);
// out = transpose of in; out must not be in.
void transpose(Matrix4& out, const Matrix4& in);
// Four lines, row by row, each "%12f, %12f, %12f, %12f, \n".
void printMatrix(const Matrix4& m);
// Angles (about x, y, z) of the rotation part of m.
ZentVector3D eulerAngles(const Matrix4& m);

// Rows 0–2 of m · (v, 1): v transformed as a point.
ZentVector3D transformPoint(const Matrix4& m, const ZentVector3D& v);
// Rows 0–2 of the rotation part of m applied to v (no translation).
ZentVector3D transformDirection(const Matrix4& m, const ZentVector3D& v);

// The axis rotation matrices and R(axis, angle) of rotate (a longer axis turns
// further; an axis shorter than kZentEpsilon gives the identity).
Matrix4 rotationX(float angle);
Matrix4 rotationY(float angle);
Matrix4 rotationZ(float angle);
Matrix4 rotationAbout(const ZentVector3D& axis, float angle);

struct Transform {
    Matrix4 forward = kIdentityMatrix;  // model to world
    Matrix4 inverse = kIdentityMatrix;  // world to model

    void setIdentity();
    // forward = T(v) × forward; inverse = inverse × T(−v).
    void translate(const ZentVector3D& v);
    void translate(float x, float y, float z) { translate(ZentVector3D(x, y, z)); }
    // forward = forward × T(v); inverse = T(−v) × inverse.
    void translateLocal(const ZentVector3D& v);
    void translateLocal(float x, float y, float z) { translateLocal(ZentVector3D(x, y, z)); }
    void setTranslation(const ZentVector3D& v);
    // About the world axes through the world origin: forward = R × forward.
    void rotateX(float angle);
    void rotateY(float angle);
    void rotateZ(float angle);
    // About the object's own axes: forward = forward × R.
    void rotateLocalX(float angle);
    void rotateLocalY(float angle);
    void rotateLocalZ(float angle);
    // About the world-axis-parallel line through p.
    void rotateXAbout(const ZentVector3D& p, float angle);
    void rotateYAbout(const ZentVector3D& p, float angle);
    void rotateZAbout(const ZentVector3D& p, float angle);
    // R(axis, angle) × forward.
    void rotate(const ZentVector3D& axis, float angle);
    // As rotate, about a line through the object's origin.
    void rotateInPlace(const ZentVector3D& axis, float angle);
    // forward = m's rotation, then translated by m's translation; inverse = its
    // transpose, likewise translated.
    void setRigid(const Matrix4& m);
    // Exchanges forward and inverse.
    void invert();
    // out.forward = a.forward × b.forward; out.inverse = b.inverse × a.inverse.
    // out may be a or b.
    static void compose(Transform& out, const Transform& a, const Transform& b);
};

struct Quaternion {
    float w, x, y, z;

    // Left unset, as a plain value.
    Quaternion() = default;
    constexpr Quaternion(float w_, float x_, float y_, float z_) : w(w_), x(x_), y(y_), z(z_) {}
    constexpr Quaternion(float w_, const ZentVector3D& v) : w(w_), x(v.x), y(v.y), z(v.z) {}

    static Quaternion fromRotationMatrix(const Matrix4& m);
    // v is axis × angle.
    static Quaternion fromRotationVector(const ZentVector3D& v);

    constexpr ZentVector3D vector() const { return {x, y, z}; }
    constexpr Quaternion conjugate() const { return {w, -x, -y, -z}; }
    // Each component divided by the length sqrt(w² + x² + y² + z²).
    Quaternion normalized() const;
    // The Hamilton product: (a, u)(b, v) = (ab − u·v, a v + b u + u × v).
    Quaternion operator*(const Quaternion& q) const;
    constexpr bool operator==(const Quaternion&) const = default;

    // Writes "(%f, %f, %f, %f)\n" with w, x, y, z.
    void print() const;
};

Quaternion exp(const Quaternion& q);
Quaternion log(const Quaternion& q);
// exp(t × log(q)).
Quaternion pow(const Quaternion& q, float t);
// exp(p × log(q)), Hamilton product.
Quaternion pow(const Quaternion& q, const Quaternion& p);

}  // namespace engine
