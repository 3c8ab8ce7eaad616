/*
 * Checks a camera's lens, conversions and copying, mostly by reaching one result along two routes.
 * The projection tests snapshot the 16 matrix elements and compare them with worked values or with
 * a snapshot from before a setter ran. The conversion tests send pixels out to view or world space
 * and back, and hold rays and the projection matrix against the same points. The last tests apply
 * a camera to a headless context, copy it by constructor and by virtual assignment, and follow the
 * shared count that names unnamed cameras.
 */
#include "scene/camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/context.h"
#include "tests/scene/headless_context.h"
#include "tests/scene/mesh_inspection.h"

using namespace engine;
using namespace scene;

namespace {

using scene_test::expectVectorNear;

// Copies the elements out of the camera, so a snapshot keeps its values when a setter later
// changes the camera.
Matrix4 projectionOf(const Camera& camera) {
    Matrix4 m;
    std::copy(camera.getProjectionMatrix(), camera.getProjectionMatrix() + 16, m.begin());
    return m;
}

// Starts from all zeros, so an exact comparison with the result also proves that the elements not
// listed are 0.
Matrix4 matrixWith(std::initializer_list<std::pair<int, float>> elements) {
    Matrix4 m = {};
    for (const auto& [index, value] : elements) {
        m[index] = value;
    }
    return m;
}

// The demo's main camera on a 1280 × 720 screen.
Camera mainCamera() {
    // s is 1.5, so a pixel is 1.5 / 120 = 0.0125 units wide and high, and the screen measures 1280
    // × 0.0125 = 16 by 720 × 0.0125 = 9 units. With twice the focal length, 25, this gives the
    // scales 25 / 16 and 25 / 9.
    const float s = 1920.0f / 1280.0f;
    return Camera(1280, 720, 12.5f, s / 120, s / 120, 0, 0, 100, 10000);
}

TEST(CameraProjection, MainCamera) {
    const Camera camera = mainCamera();
    const Matrix4 p = projectionOf(camera);
    EXPECT_FLOAT_EQ(p[0], 25.0f / 16.0f);
    EXPECT_FLOAT_EQ(p[5], 25.0f / 9.0f);
    // The two scales come from p itself because they were checked with a tolerance above; the
    // exact comparison concerns the other 14 elements. The near and far distances appear in none
    // of them, so clip z and clip w are both −z.
    const Matrix4 rest = matrixWith({{0, p[0]}, {5, p[5]}, {10, -1}, {11, -1}});
    EXPECT_EQ(p, rest);  // elements 8, 9, 12 … 15 are 0
}

TEST(CameraProjection, ShadowCameraLandsInTexturePixels) {
    const float r = 0.35f;
    // Width and height 2 make the half sizes 1, so x / w counts pixels directly and the offsets
    // 256 and 128 enter the matrix undivided.
    Camera shadow(2, 2, 4.0f, r / 110, r / 110, 256.0f, 128.0f, 0.1f,
                  std::numeric_limits<float>::max());
    const Matrix4 p = projectionOf(shadow);
    EXPECT_EQ(p[8], -256.0f);
    EXPECT_EQ(p[9], -128.0f);
    // A point on the axis goes to the texture's centre, one radius off the axis
    // at the focal distance 110 texels from it. Clip w = −z, so x / w with
    // x = e0·x + e8·z.
    auto project = [&](const ZentVector3D& v) {
        const ZentVector3D clip = transformPoint(p, v);
        const float w = -v.z;
        return std::pair<float, float>(clip.x / w, clip.y / w);
    };
    EXPECT_FLOAT_EQ(project({0, 0, -4}).first, 256.0f);
    EXPECT_FLOAT_EQ(project({0, 0, -4}).second, 128.0f);
    // Element 0 is 4 / (r / 110) = 440 / r. For x = r and z = −4, clip x is 440 + 256 × 4 = 1464,
    // and 1464 / 4 = 366 = 256 + 110.
    EXPECT_FLOAT_EQ(project({r, 0, -4}).first, 256.0f + 110.0f);
    EXPECT_FLOAT_EQ(project({0, -r, -4}).second, 128.0f - 110.0f);
}

struct SetterCase {
    const char* name;
    void (*change)(Camera&);
    std::vector<int> changedElements;
};

TEST(CameraProjection, SettersRebuildOnlyTheirElements) {
    const SetterCase cases[] = {
        {"setWidth", [](Camera& c) { c.setWidth(640); }, {0, 8}},
        {"setHeight", [](Camera& c) { c.setHeight(360); }, {5, 9}},
        {"setCentreOffsetX", [](Camera& c) { c.setCentreOffsetX(-3); }, {8}},
        {"setCentreOffsetY", [](Camera& c) { c.setCentreOffsetY(5); }, {9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The offsets must not be 0 here. Element 8 is −offset / half width, so halving the width
        // turns −7 / 640 into −7 / 320; with offset 0 it would stay 0 and the expected change
        // could not be seen.
        Camera camera(1280, 720, 12.5f, 0.0125f, 0.0125f, 7.0f, -2.0f, 100, 10000);
        const Matrix4 before = projectionOf(camera);
        c.change(camera);
        const Matrix4 after = projectionOf(camera);
        for (int i = 0; i < 16; ++i) {
            const bool expectChange = std::find(c.changedElements.begin(), c.changedElements.end(),
                                                i) != c.changedElements.end();
            // Works in both directions: a listed element that stays equal fails, and so does an
            // unlisted one that moves at all, since there is no tolerance.
            EXPECT_EQ(after[i] != before[i], expectChange) << "element " << i;
        }
    }
    Camera camera = mainCamera();
    camera.setWidth(640);
    EXPECT_EQ(camera.getWidth(), 640u);
    EXPECT_FLOAT_EQ(camera.getProjectionMatrix()[0], 2.0f * 25.0f / 16.0f);
}

TEST(CameraConversions, DepthEndsAndInverse) {
    const Camera camera = mainCamera();
    EXPECT_FLOAT_EQ(camera.depthToViewZ(0.0f), -100.0f);
    EXPECT_FLOAT_EQ(camera.depthToViewZ(1.0f), -10000.0f);
    for (const float depth : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f}) {
        SCOPED_TRACE(depth);
        EXPECT_NEAR(camera.viewZToDepth(camera.depthToViewZ(depth)), depth, 1e-5f);
    }
    // EXPECT_FLOAT_EQ allows a few units in the last place, which is almost nothing around 0, so
    // this end needs an absolute tolerance.
    EXPECT_NEAR(camera.viewZToDepth(-100.0f), 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ(camera.viewZToDepth(-10000.0f), 1.0f);
}

// The demo's placement: 6 units from (0, 1, 0), 30° above the horizontal.
Camera placedCamera() {
    Camera camera(64, 48, 12.5f, 0.25f, 0.3f, 1.5f, -2.5f, 1, 100);
    camera.getTransform().translate(0, 0, 6);
    // The turn follows the first translation and so swings the camera around the origin, from (0,
    // 0, 6) to about (0, 3, 5.2). The last translation then lifts it to (0, 4, 5.2). Another order
    // of the calls would place it elsewhere.
    camera.getTransform().rotateX(-0.5235988f);
    camera.getTransform().translate(0, 1, 0);
    return camera;
}

TEST(CameraConversions, WorldToPixelUndoesPixelToWorldPoint) {
    const Camera camera = placedCamera();
    const float pixels[][2] = {{0, 0}, {31.5f, 23.5f}, {63, 10}, {5, 47}};
    for (const auto& pixel : pixels) {
        for (const float viewZ : {-1.0f, -6.0f, -40.0f}) {
            SCOPED_TRACE(testing::Message() << pixel[0] << ", " << pixel[1] << " at " << viewZ);
            const ZentVector3D world = camera.pixelToWorldPoint(pixel[0], pixel[1], viewZ);
            const PixelPosition back = camera.worldToPixel(world, 1.0f);
            EXPECT_NEAR(back.x, pixel[0], 2e-3f);
            EXPECT_NEAR(back.y, pixel[1], 2e-3f);
            // The second argument is a w that multiplies the returned position, so w = 2 doubles
            // the pixel and its tolerance.
            const PixelPosition scaled = camera.worldToPixel(world, 2.0f);
            EXPECT_NEAR(scaled.x, 2 * pixel[0], 4e-3f);
            // The homogeneous forms divide the pixel by w first.
            expectVectorNear(camera.pixelToWorldPoint(2 * pixel[0], 2 * pixel[1], viewZ, 2.0f),
                             world, 1e-5f);
        }
    }
}

TEST(CameraConversions, RaysPointThroughTheirPixels) {
    const Camera camera = placedCamera();
    const ZentVector3D eye = transformPoint(camera.getTransform().forward, {0, 0, 0});
    const float pixels[][2] = {{0, 0}, {40, 7}, {63, 47}};
    for (const auto& pixel : pixels) {
        SCOPED_TRACE(testing::Message() << pixel[0] << ", " << pixel[1]);
        const ZentVector3D viewRay = camera.pixelToViewRay(pixel[0], pixel[1]);
        EXPECT_NEAR(length(viewRay), 1.0f, 1e-6f);
        // In view space the eye is the origin, so the point itself gives the ray's direction once
        // normalised. In world space the eye has to be subtracted first.
        const ZentVector3D viewPoint = camera.pixelToViewPoint(pixel[0], pixel[1], -3.0f);
        expectVectorNear(viewRay, viewPoint / length(viewPoint), 1e-6f);

        const ZentVector3D worldRay = camera.pixelToWorldRay(pixel[0], pixel[1]);
        const ZentVector3D toPoint = camera.pixelToWorldPoint(pixel[0], pixel[1], -3.0f) - eye;
        expectVectorNear(worldRay, toPoint / length(toPoint), 1e-5f);
        expectVectorNear(camera.pixelToWorldRay(3 * pixel[0], 3 * pixel[1], 3.0f), worldRay, 1e-6f);
        expectVectorNear(camera.pixelToViewRay(3 * pixel[0], 3 * pixel[1], 3.0f), viewRay, 1e-6f);
    }
}

// Pixel coordinates and the projection agree: px = hw (1 + x / w) − 0.5.
TEST(CameraConversions, PixelsMatchTheProjection) {
    const Camera camera = placedCamera();
    const Matrix4 p = projectionOf(camera);
    const float pixels[][2] = {{0, 0}, {10, 40}, {63, 47}};
    for (const auto& pixel : pixels) {
        SCOPED_TRACE(testing::Message() << pixel[0] << ", " << pixel[1]);
        const ZentVector3D view = camera.pixelToViewPoint(pixel[0], pixel[1], -5.0f);
        const ZentVector3D clip = transformPoint(p, view);
        const float w = -view.z;
        // 32 and 24 are half of 64 and 48. The −0.5 puts whole numbers at pixel centres: pixel 0
        // lies at x / w = 0.5 / 32 − 1 = −0.984375.
        EXPECT_NEAR(32.0f * (1 + clip.x / w) - 0.5f, pixel[0], 1e-4f);
        EXPECT_NEAR(24.0f * (1 + clip.y / w) - 0.5f, pixel[1], 1e-4f);
        EXPECT_EQ(clip.z, -view.z);
    }
}

TEST(CameraApply, ViewMatrixIsTheInverseAsStored) {
    scene_test::HeadlessContext context;
    Camera camera = placedCamera();
    Transform t = camera.getTransform();
    t.forward[12] = 99.0f;  // forward changed without the inverse
    camera.setTransform(t);
    camera.apply(*context);
    // A view matrix recomputed from forward would be affected by the 99 and fail here. Whoever
    // edits one of the two matrices directly must keep the other in step.
    EXPECT_TRUE(std::equal(t.inverse.begin(), t.inverse.end(), context->getViewMatrix()));
    EXPECT_TRUE(std::equal(camera.getProjectionMatrix(), camera.getProjectionMatrix() + 16,
                           context->getProjectionMatrix()));
}

// Counts the assignments that reach it through the virtual slot.
class CountingCamera : public Camera {
public:
    using Camera::Camera;
    int assignments = 0;
    void assign(const Camera& other) override {
        ++assignments;
        Camera::assign(other);
    }
};

TEST(CameraCopy, CopiesLensTransformAndNameButNotTheMaterial) {
    Camera original("shadow", 2, 2, 3.0f, 0.5f, 0.25f, 4.0f, 8.0f, 0.1f, 50.0f);
    original.getTransform().rotateY(0.3f);
    original.getTransform().translate(1, 2, 3);
    original.setMaterial(0.1f, 0.2f, 0.3f, 4.0f);

    auto expectCopied = [&](const Camera& copy) {
        EXPECT_STREQ(copy.getName(), "shadow");
        EXPECT_EQ(copy.getTransform().forward, original.getTransform().forward);
        EXPECT_EQ(copy.getTransform().inverse, original.getTransform().inverse);
        EXPECT_EQ(projectionOf(copy), projectionOf(original));
        EXPECT_EQ(copy.getWidth(), 2u);
        EXPECT_EQ(copy.getHeight(), 2u);
        EXPECT_EQ(copy.getFocalLength(), 3.0f);
        EXPECT_EQ(copy.getPixelWidth(), 0.5f);
        EXPECT_EQ(copy.getPixelHeight(), 0.25f);
        EXPECT_EQ(copy.getCentreOffsetX(), 4.0f);
        EXPECT_EQ(copy.getCentreOffsetY(), 8.0f);
        EXPECT_EQ(copy.getNearDistance(), 0.1f);
        EXPECT_EQ(copy.getFarDistance(), 50.0f);
        float shininess = 0.0f;
        EXPECT_EQ(copy.getMaterial(&shininess), ZentVector3D(1, 1, 1));
        EXPECT_EQ(shininess, 16.0f);
    };

    {
        SCOPED_TRACE("copy constructor");
        expectCopied(Camera(original));
    }
    {
        SCOPED_TRACE("assignment through the virtual slot");
        CountingCamera target(640, 480, 1, 1, 1, 0, 0, 1, 2);
        Camera& asCamera = target;
        // The left side has to be a Camera&, because the assignment operators CountingCamera gets
        // implicitly hide Camera's own. The count of 1 shows that Camera's operator goes through
        // assign.
        asCamera = original;
        EXPECT_EQ(target.assignments, 1);
        expectCopied(target);
        // The lens is copied with its derived half sizes: rebuilding gives the same.
        target.setCentreOffsetX(4.0f);
        // A half width left over from 640 would make element 8 equal to −4 / 320 instead of −4 /
        // 1.
        EXPECT_EQ(projectionOf(target), projectionOf(original));
    }
}

TEST(CameraName, UnnamedCamerasCountUp) {
    const Camera first(2, 2, 1, 1, 1, 0, 0, 1, 2);
    const Camera second(2, 2, 1, 1, 1, 0, 0, 1, 2);
    const std::string a = first.getName();
    const std::string b = second.getName();
    ASSERT_EQ(a.rfind("Camera", 0), 0u);
    ASSERT_EQ(b.rfind("Camera", 0), 0u);
    // Only the difference is checked, because unnamed cameras made earlier in the same process
    // have already moved the count.
    EXPECT_EQ(std::stoi(b.substr(6)), std::stoi(a.substr(6)) + 1);
    // Named cameras keep their text and leave the count alone.
    const Camera named("light", 2, 2, 1, 1, 1, 0, 0, 1, 2);
    EXPECT_STREQ(named.getName(), "light");
    const Camera third(2, 2, 1, 1, 1, 0, 0, 1, 2);
    EXPECT_EQ(std::string(third.getName()), "Camera" + std::to_string(std::stoi(b.substr(6)) + 1));
    // The base part's name stays empty.
    EXPECT_EQ(static_cast<const Object3D&>(named).getName(), "");
}

}  // namespace
