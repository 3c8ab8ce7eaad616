#include "engine/math.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

namespace engine {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// a[r] · x + a[4 + r] · y + a[8 + r] · z, evaluated left to right as a chain of
// fused multiply-adds, the same way multiply sums its products.
float rowDot(const Matrix4& a, int r, float x, float y, float z) {
    float sum = a[r] * x;
    sum = std::fma(a[4 + r], y, sum);
    return std::fma(a[8 + r], z, sum);
}

// t = t × r on the forward side and inverse = inverse × rᵀ: a rotation r applied
// in world space.
void applyWorldRotation(Transform& t, const Matrix4& r) {
    Matrix4 rt;
    transpose(rt, r);
    Matrix4 product;
    multiply(product, r, t.forward);
    t.forward = product;
    multiply(product, t.inverse, rt);
    t.inverse = product;
}

// forward = forward × r, inverse = rᵀ × inverse: a rotation about the object's
// own axes.
void applyLocalRotation(Transform& t, const Matrix4& r) {
    Matrix4 rt;
    transpose(rt, r);
    Matrix4 product;
    multiply(product, t.forward, r);
    t.forward = product;
    multiply(product, rt, t.inverse);
    t.inverse = product;
}

// Maps an angle e = asin(…) from [−π/2, π/2] to the other half of the circle
// when the cosine that goes with it is negative: the mirror of e about ±π/2.
float unfoldAngle(float angle, float cosine) {
    if (cosine < -kZentAngleEpsilon) {
        if (angle < -kZentAngleEpsilon) {
            return -kPi - angle;
        }
        if (angle > kZentAngleEpsilon) {
            return kPi - angle;
        }
    }
    return angle;
}

}  // namespace

void ZentVector3D::print() const { std::printf("Vector: (%f, %f, %f)\n", x, y, z); }

void multiply(Matrix4& out, const Matrix4& a, const Matrix4& b) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            float sum = a[r] * b[c * 4];
            sum = std::fma(a[4 + r], b[c * 4 + 1], sum);
            sum = std::fma(a[8 + r], b[c * 4 + 2], sum);
            out[c * 4 + r] = std::fma(a[12 + r], b[c * 4 + 3], sum);
        }
    }
}

void transpose(Matrix4& out, const Matrix4& in) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            out[c * 4 + r] = in[r * 4 + c];
        }
    }
}

void printMatrix(const Matrix4& m) {
    for (int r = 0; r < 4; ++r) {
        std::printf("%12f, %12f, %12f, %12f, \n", m[r], m[4 + r], m[8 + r], m[12 + r]);
    }
}

// The rotation part is read as Rz(az) × Ry(ay) × Rx(ax). Its first column is
// (cos az cos ay, sin az cos ay, −sin ay) and its last row
// (…, cos ay sin ax, cos ay cos ax), so ay follows from m2 and, divided by
// cos ay, ax and az from m6 and m1, unfolded by the signs of m10 and m0.
// When cos ay vanishes only ax − az (or ax + az) is defined; az is then 0 and ax
// is read from the second row.
ZentVector3D eulerAngles(const Matrix4& m) {
    const float a = m[2];
    const float ay = -std::asin(a);
    float ax;
    float az;
    if (static_cast<double>(a) >= kZentUnitLimit || static_cast<double>(a) <= -kZentUnitLimit) {
        const float e = std::asin(m[9]);
        ax = -e;
        az = 0.0f;
        if (m[5] < -kZentAngleEpsilon) {
            if (ax < -kZentAngleEpsilon) {
                ax = e - kPi;
            } else if (ax > kZentAngleEpsilon) {
                ax = e + kPi;
            }
        }
    } else {
        const float r = std::sqrt(1.0f - a * a);
        ax = unfoldAngle(std::asin(m[6] / r), m[10]);
        az = unfoldAngle(std::asin(m[1] / r), m[0]);
    }
    return {ax, ay, az};
}

ZentVector3D transformPoint(const Matrix4& m, const ZentVector3D& v) {
    return {rowDot(m, 0, v.x, v.y, v.z) + m[12], rowDot(m, 1, v.x, v.y, v.z) + m[13],
            rowDot(m, 2, v.x, v.y, v.z) + m[14]};
}

ZentVector3D transformDirection(const Matrix4& m, const ZentVector3D& v) {
    return {rowDot(m, 0, v.x, v.y, v.z), rowDot(m, 1, v.x, v.y, v.z), rowDot(m, 2, v.x, v.y, v.z)};
}

Matrix4 rotationX(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    Matrix4 m = kIdentityMatrix;
    m[5] = c;
    m[6] = s;
    m[9] = -s;
    m[10] = c;
    return m;
}

Matrix4 rotationY(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    Matrix4 m = kIdentityMatrix;
    m[0] = c;
    m[2] = -s;
    m[8] = s;
    m[10] = c;
    return m;
}

Matrix4 rotationZ(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    Matrix4 m = kIdentityMatrix;
    m[0] = c;
    m[1] = s;
    m[4] = -s;
    m[5] = c;
    return m;
}

// Rodrigues' formula, R = c I + s [n]× + (1 − c) n nᵀ, for the unit axis n of a;
// the axis's length multiplies the angle.
Matrix4 rotationAbout(const ZentVector3D& axis, float angle) {
    const float len = length(axis);
    if (len < kZentEpsilon) {
        return kIdentityMatrix;
    }
    const float phi = angle * len;
    const float x = axis.x / len;
    const float y = axis.y / len;
    const float z = axis.z / len;
    const float c = std::cos(phi);
    const float s = std::sin(phi);
    const float k = 1.0f - c;

    Matrix4 m = kIdentityMatrix;
    m[0] = k * x * x + c;
    m[1] = k * x * y + s * z;
    m[2] = k * x * z - s * y;
    m[4] = k * x * y - s * z;
    m[5] = k * y * y + c;
    m[6] = k * y * z + s * x;
    m[8] = k * x * z + s * y;
    m[9] = k * y * z - s * x;
    m[10] = k * z * z + c;
    return m;
}

void Transform::setIdentity() {
    forward = kIdentityMatrix;
    inverse = kIdentityMatrix;
}

// T(v) × forward only moves the translation column (the bottom row is
// 0, 0, 0, 1); inverse × T(−v) adds the inverse's rotation part applied to −v.
void Transform::translate(const ZentVector3D& v) {
    forward[12] += v.x;
    forward[13] += v.y;
    forward[14] += v.z;
    for (int r = 0; r < 3; ++r) {
        inverse[12 + r] += rowDot(inverse, r, -v.x, -v.y, -v.z);
    }
}

void Transform::translateLocal(const ZentVector3D& v) {
    Matrix4 shift = kIdentityMatrix;
    shift[12] = v.x;
    shift[13] = v.y;
    shift[14] = v.z;
    Matrix4 product;
    multiply(product, forward, shift);
    forward = product;

    shift[12] = -v.x;
    shift[13] = -v.y;
    shift[14] = -v.z;
    multiply(product, shift, inverse);
    inverse = product;
}

void Transform::setTranslation(const ZentVector3D& v) {
    forward[12] = v.x;
    forward[13] = v.y;
    forward[14] = v.z;
    for (int r = 0; r < 3; ++r) {
        inverse[12 + r] = rowDot(inverse, r, -v.x, -v.y, -v.z);
    }
}

void Transform::rotateX(float angle) { applyWorldRotation(*this, rotationX(angle)); }
void Transform::rotateY(float angle) { applyWorldRotation(*this, rotationY(angle)); }
void Transform::rotateZ(float angle) { applyWorldRotation(*this, rotationZ(angle)); }

void Transform::rotateLocalX(float angle) { applyLocalRotation(*this, rotationX(angle)); }
void Transform::rotateLocalY(float angle) { applyLocalRotation(*this, rotationY(angle)); }
void Transform::rotateLocalZ(float angle) { applyLocalRotation(*this, rotationZ(angle)); }

void Transform::rotateXAbout(const ZentVector3D& p, float angle) {
    translate(-p);
    rotateX(angle);
    translate(p);
}

void Transform::rotateYAbout(const ZentVector3D& p, float angle) {
    translate(-p);
    rotateY(angle);
    translate(p);
}

void Transform::rotateZAbout(const ZentVector3D& p, float angle) {
    translate(-p);
    rotateZ(angle);
    translate(p);
}

void Transform::rotate(const ZentVector3D& axis, float angle) {
    applyWorldRotation(*this, rotationAbout(axis, angle));
}

// With the translation taken out of both matrices the remaining rotation turns
// about the world origin, which is where the object's origin then sits.
void Transform::rotateInPlace(const ZentVector3D& axis, float angle) {
    const ZentVector3D t(forward[12], forward[13], forward[14]);
    for (int i = 12; i < 15; ++i) {
        forward[i] = 0.0f;
        inverse[i] = 0.0f;
    }
    rotate(axis, angle);
    translate(t);
}

void Transform::setRigid(const Matrix4& m) {
    forward = m;
    forward[12] = 0.0f;
    forward[13] = 0.0f;
    forward[14] = 0.0f;
    transpose(inverse, forward);
    translate(ZentVector3D(m[12], m[13], m[14]));
}

void Transform::invert() { std::swap(forward, inverse); }

void Transform::compose(Transform& out, const Transform& a, const Transform& b) {
    Transform result;
    multiply(result.forward, a.forward, b.forward);
    multiply(result.inverse, b.inverse, a.inverse);
    out = result;
}

Quaternion Quaternion::fromRotationMatrix(const Matrix4& m) {
    const float tr = m[0] + m[5] + m[10];
    if (tr > 0.0f) {
        const float s = 2.0f * std::sqrt(tr + 1.0f);
        return {s / 4.0f, (m[6] - m[9]) / s, (m[8] - m[2]) / s, (m[1] - m[4]) / s};
    }
    if (m[0] > m[5] && m[0] > m[10]) {
        const float s = 2.0f * std::sqrt(1.0f + m[0] - m[5] - m[10]);
        return {(m[6] - m[9]) / s, s / 4.0f, (m[4] + m[1]) / s, (m[8] + m[2]) / s};
    }
    if (m[5] > m[10]) {
        const float s = 2.0f * std::sqrt(1.0f + m[5] - m[0] - m[10]);
        return {(m[8] - m[2]) / s, (m[4] + m[1]) / s, s / 4.0f, (m[9] + m[6]) / s};
    }
    const float s = 2.0f * std::sqrt(1.0f + m[10] - m[0] - m[5]);
    return {(m[1] - m[4]) / s, (m[8] + m[2]) / s, (m[9] + m[6]) / s, s / 4.0f};
}

Quaternion Quaternion::fromRotationVector(const ZentVector3D& v) {
    const float phi = length(v);
    const float half = phi * 0.5f;
    const float w = std::cos(half);
    if (phi > kZentEpsilon) {
        return {w, v * (std::sin(half) / phi)};
    }
    return {w, 0.0f, 0.0f, 0.0f};
}

Quaternion Quaternion::operator*(const Quaternion& q) const {
    const ZentVector3D u = vector();
    const ZentVector3D v = q.vector();
    return {w * q.w - dot(u, v), v * w + u * q.w + cross(u, v)};
}

Quaternion Quaternion::normalized() const {
    const float norm = std::sqrt(w * w + x * x + y * y + z * z);
    return {w / norm, x / norm, y / norm, z / norm};
}

void Quaternion::print() const { std::printf("(%f, %f, %f, %f)\n", w, x, y, z); }

Quaternion exp(const Quaternion& q) {
    const ZentVector3D v = q.vector();
    const float n = length(v);
    const float e = std::exp(q.w);
    if (n > kZentEpsilon) {
        return {e * std::cos(n), v * (e * std::sin(n) / n)};
    }
    return {e, 0.0f, 0.0f, 0.0f};
}

// For q = m (cos θ, n sin θ) with a unit axis n: log q = (ln m, θ n).
Quaternion log(const Quaternion& q) {
    const ZentVector3D v = q.vector();
    const float m = std::sqrt(q.w * q.w + dot(v, v));
    const float theta = std::acos(q.w / m);
    const ZentVector3D unitScaled = v / m;
    if (std::fabs(theta) < kZentSmallEpsilon) {
        return {std::log(m), unitScaled};
    }
    return {std::log(m), unitScaled * theta / std::sin(theta)};
}

Quaternion pow(const Quaternion& q, float t) {
    const Quaternion l = log(q);
    return exp(Quaternion(t * l.w, t * l.x, t * l.y, t * l.z));
}

Quaternion pow(const Quaternion& q, const Quaternion& p) { return exp(p * log(q)); }

}  // namespace engine
