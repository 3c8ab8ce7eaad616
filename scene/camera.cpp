#include "scene/camera.h"

#include <atomic>
#include <string>

#include "engine/context.h"

namespace scene {

using engine::length;
using engine::transformDirection;
using engine::transformPoint;
using engine::ZentContext;
using engine::ZentVector3D;

namespace {

std::atomic<unsigned> unnamedCameraCount{0};

std::string nextDefaultCameraName() { return "Camera" + std::to_string(unnamedCameraCount++); }

}  // namespace

Camera::Camera(std::uint32_t width_, std::uint32_t height_, float focalLength_, float pixelWidth_,
               float pixelHeight_, float centreOffsetX_, float centreOffsetY_, float nearDistance_,
               float farDistance_)
    : Camera(nextDefaultCameraName().c_str(), width_, height_, focalLength_, pixelWidth_,
             pixelHeight_, centreOffsetX_, centreOffsetY_, nearDistance_, farDistance_) {}

Camera::Camera(const char* cameraName_, std::uint32_t width_, std::uint32_t height_,
               float focalLength_, float pixelWidth_, float pixelHeight_, float centreOffsetX_,
               float centreOffsetY_, float nearDistance_, float farDistance_)
    : cameraName(cameraName_),
      width(width_),
      height(height_),
      focalLength(focalLength_),
      pixelWidth(pixelWidth_),
      pixelHeight(pixelHeight_),
      centreOffsetX(centreOffsetX_),
      centreOffsetY(centreOffsetY_),
      nearDistance(nearDistance_),
      farDistance(farDistance_) {
    rebuildProjection();
}

Camera::Camera(const Camera& other) : Object3D() { Camera::assign(other); }

Camera& Camera::operator=(const Camera& other) {
    assign(other);
    return *this;
}

Camera::~Camera() = default;

void Camera::assign(const Camera& other) {
    transform = other.transform;
    cameraName = other.cameraName;
    width = other.width;
    halfWidth = other.halfWidth;
    height = other.height;
    halfHeight = other.halfHeight;
    focalLength = other.focalLength;
    pixelWidth = other.pixelWidth;
    pixelHeight = other.pixelHeight;
    centreOffsetX = other.centreOffsetX;
    centreOffsetY = other.centreOffsetY;
    nearDistance = other.nearDistance;
    farDistance = other.farDistance;
    projection = other.projection;
}

void Camera::apply(ZentContext& context) {
    context.setProjectionMatrix(projection.data());
    context.setViewMatrix(transform.inverse.data());
}

void Camera::setWidth(std::uint32_t width_) {
    width = width_;
    rebuildProjection();
}

void Camera::setHeight(std::uint32_t height_) {
    height = height_;
    rebuildProjection();
}

void Camera::setCentreOffsetX(float offset) {
    centreOffsetX = offset;
    rebuildProjection();
}

void Camera::setCentreOffsetY(float offset) {
    centreOffsetY = offset;
    rebuildProjection();
}

void Camera::draw(ZentContext&) {}

// A view point (x, y, z) goes to clip (e0 x + e8 z, e5 y + e9 z, −z, −z):
//
//     | f/(sx hw)     0       −ox/hw   0 |
//     |    0       f/(sy hh)  −oy/hh   0 |
//     |    0          0         −1     0 |
//     |    0          0         −1     0 |
//
// so after the division by w = −z, x = (f x / (−z) / sx + ox) / hw: the image
// plane at distance f, measured in pixels of size sx, shifted by the principal
// point and normalised to ±1 across the half width. Near and far do not enter:
// clip z equals w for every point; depth is left to the context's depth range.
void Camera::rebuildProjection() {
    halfWidth = float(width) * 0.5f;
    halfHeight = float(height) * 0.5f;
    projection = {};
    projection[0] = focalLength / (pixelWidth * halfWidth);
    projection[5] = focalLength / (pixelHeight * halfHeight);
    projection[8] = -centreOffsetX / halfWidth;
    projection[9] = -centreOffsetY / halfHeight;
    projection[10] = -1.0f;
    projection[11] = -1.0f;
}

// The perspective depth of the classic projection: 0 at −near, 1 at −far.
float Camera::depthToViewZ(float depth) const {
    const float n = nearDistance;
    const float fa = farDistance;
    return -n * fa / (fa - (fa - n) * depth);
}

float Camera::viewZToDepth(float viewZ) const {
    const float n = nearDistance;
    const float fa = farDistance;
    return fa * (n + viewZ) / ((fa - n) * viewZ);
}

// Pixel (px, py) is (px − hw + 0.5 − ox) pixels of size sx from the principal
// point, on the image plane at distance f; scaled to the depth −z.
ZentVector3D Camera::pixelToViewPoint(float px, float py, float viewZ) const {
    return {(px - halfWidth + 0.5f - centreOffsetX) * (-viewZ) * pixelWidth / focalLength,
            (py - halfHeight + 0.5f - centreOffsetY) * (-viewZ) * pixelHeight / focalLength, viewZ};
}

ZentVector3D Camera::pixelToViewPoint(float px, float py, float viewZ, float w) const {
    return pixelToViewPoint(px / w, py / w, viewZ);
}

ZentVector3D Camera::pixelToViewRay(float px, float py) const {
    const ZentVector3D ray(pixelWidth * (px - halfWidth + 0.5f - centreOffsetX),
                           pixelHeight * (py - halfHeight + 0.5f - centreOffsetY), -focalLength);
    const float rayLength = length(ray);
    return {ray.x / rayLength, ray.y / rayLength, ray.z / rayLength};
}

ZentVector3D Camera::pixelToViewRay(float px, float py, float w) const {
    return pixelToViewRay(px / w, py / w);
}

ZentVector3D Camera::pixelToWorldPoint(float px, float py, float viewZ) const {
    return transformPoint(transform.forward, pixelToViewPoint(px, py, viewZ));
}

ZentVector3D Camera::pixelToWorldPoint(float px, float py, float viewZ, float w) const {
    return transformPoint(transform.forward, pixelToViewPoint(px, py, viewZ, w));
}

ZentVector3D Camera::pixelToWorldRay(float px, float py) const {
    return transformDirection(transform.forward, pixelToViewRay(px, py));
}

ZentVector3D Camera::pixelToWorldRay(float px, float py, float w) const {
    return transformDirection(transform.forward, pixelToViewRay(px, py, w));
}

PixelPosition Camera::worldToPixel(const ZentVector3D& worldPoint, float w) const {
    const ZentVector3D v = transformPoint(transform.inverse, worldPoint);
    const float e = -v.z;
    return {(v.x * focalLength / (e * pixelWidth) + halfWidth - 0.5f + centreOffsetX) * w,
            (v.y * focalLength / (e * pixelHeight) + halfHeight - 0.5f + centreOffsetY) * w};
}

}  // namespace scene
