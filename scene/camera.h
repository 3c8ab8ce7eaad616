#pragma once

// Camera: a pinhole camera placed by its Transform. It looks along its local −z
// axis (points in front have negative view z); its view matrix is the inverse
// matrix of the transform. The lens is an image of width × height pixels, a
// focal length, the size of one pixel on the image plane and the principal
// point's offset from the image centre in pixels. A frame starts with
//     camera.apply(context);   // setProjectionMatrix, then setViewMatrix
// The camera validates nothing: zero sizes give infinite matrix elements.

#include <cstdint>
#include <string>

#include "scene/object3d.h"

namespace engine {
class ZentContext;
}  // namespace engine

namespace scene {

// Image coordinates in pixels: pixel centres on whole numbers, y growing upwards.
struct PixelPosition {
    float x = 0.0f;
    float y = 0.0f;
};

class Camera : public Object3D {
public:
    // Named "Camera" followed by a process-wide count of unnamed cameras (from 0).
    Camera(std::uint32_t width, std::uint32_t height, float focalLength, float pixelWidth,
           float pixelHeight, float centreOffsetX, float centreOffsetY, float nearDistance,
           float farDistance);
    Camera(const char* cameraName, std::uint32_t width, std::uint32_t height, float focalLength,
           float pixelWidth, float pixelHeight, float centreOffsetX, float centreOffsetY,
           float nearDistance, float farDistance);
    // Copies the transform, the camera name, the lens and the projection; the
    // material and the base name stay at their defaults.
    Camera(const Camera& other);
    // assign, through the virtual slot.
    Camera& operator=(const Camera& other);
    ~Camera() override;

    // The context's setProjectionMatrix with the projection, then its
    // setViewMatrix with the inverse matrix of the transform.
    virtual void apply(engine::ZentContext& context);
    // Store, then rebuild the projection.
    virtual void setWidth(std::uint32_t width);
    virtual void setHeight(std::uint32_t height);
    // Copies what the copy constructor copies.
    virtual void assign(const Camera& other);

    void setCentreOffsetX(float offset);
    void setCentreOffsetY(float offset);

    std::uint32_t getWidth() const { return width; }
    std::uint32_t getHeight() const { return height; }
    float getFocalLength() const { return focalLength; }
    float getPixelWidth() const { return pixelWidth; }
    float getPixelHeight() const { return pixelHeight; }
    float getCentreOffsetX() const { return centreOffsetX; }
    float getCentreOffsetY() const { return centreOffsetY; }
    float getNearDistance() const { return nearDistance; }
    float getFarDistance() const { return farDistance; }
    const float* getProjectionMatrix() const { return projection.data(); }
    // The camera's own name (the base name stays empty).
    const char* getName() const { return cameraName.c_str(); }

    // Depth 0 … 1 to view z −near … −far, and back.
    float depthToViewZ(float depth) const;
    float viewZToDepth(float viewZ) const;
    // The view-space point at view z `viewZ` seen through the pixel; the
    // homogeneous forms divide the pixel by w first.
    engine::ZentVector3D pixelToViewPoint(float px, float py, float viewZ) const;
    engine::ZentVector3D pixelToViewPoint(float px, float py, float viewZ, float w) const;
    // Unit direction from the eye through the pixel, in view space.
    engine::ZentVector3D pixelToViewRay(float px, float py) const;
    engine::ZentVector3D pixelToViewRay(float px, float py, float w) const;
    // As above, taken to world space by the forward matrix.
    engine::ZentVector3D pixelToWorldPoint(float px, float py, float viewZ) const;
    engine::ZentVector3D pixelToWorldPoint(float px, float py, float viewZ, float w) const;
    engine::ZentVector3D pixelToWorldRay(float px, float py) const;
    engine::ZentVector3D pixelToWorldRay(float px, float py, float w) const;
    // The pixel a world point projects to, scaled by w.
    PixelPosition worldToPixel(const engine::ZentVector3D& worldPoint, float w) const;

protected:
    // A camera draws nothing.
    void draw(engine::ZentContext& context) override;

private:
    void rebuildProjection();

    std::string cameraName;
    std::uint32_t width = 0;
    float halfWidth = 0.0f;
    std::uint32_t height = 0;
    float halfHeight = 0.0f;
    float focalLength = 0.0f;
    float pixelWidth = 0.0f;
    float pixelHeight = 0.0f;
    float centreOffsetX = 0.0f;
    float centreOffsetY = 0.0f;
    float nearDistance = 0.0f;
    float farDistance = 0.0f;
    engine::Matrix4 projection = {};
};

}  // namespace scene
