/*
 * Checks what an object hands to the context when it is rendered, and how its material affects
 * batching. A probe object records the context's model matrix and material from inside draw, which
 * shows that render sets both before it calls draw. The batching tests render two real quads one
 * after the other and read the number of queued indices to see whether the first was flushed.
 */
#include "scene/object3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "engine/context.h"
#include "scene/camera.h"
#include "scene/quad.h"
#include "tests/scene/headless_context.h"
#include "tests/scene/texture_maker.h"

using namespace engine;
using namespace scene;

namespace {

// Records, at the moment draw runs, what the context has received.
class ProbeObject : public Object3D {
public:
    int drawCount = 0;
    Matrix4 modelMatrixAtDraw = {};
    ZentVector3D materialAtDraw;
    float shininessAtDraw = 0.0f;

protected:
    void draw(ZentContext& context) override {
        ++drawCount;
        std::copy(context.getModelMatrix(), context.getModelMatrix() + 16,
                  modelMatrixAtDraw.begin());
        // The return value is the colour; the shininess comes back through the pointer.
        materialAtDraw = context.getMaterial(&shininessAtDraw);
    }
};

TEST(Object3DRender, NewObjectIsAtTheOriginWithTheDefaultMaterial) {
    scene_test::HeadlessContext context;
    // Without these foreign values the test could pass on whatever state the context started with,
    // even if render set nothing.
    context->setMaterial(0.1f, 0.2f, 0.3f, 2.0f);  // something else beforehand
    Matrix4 elsewhere = kIdentityMatrix;
    elsewhere[12] = 7.0f;
    context->setModelMatrix(elsewhere.data());

    ProbeObject object;
    object.render(*context);
    EXPECT_EQ(object.drawCount, 1);
    EXPECT_EQ(object.modelMatrixAtDraw, kIdentityMatrix);
    EXPECT_EQ(object.materialAtDraw, ZentVector3D(1, 1, 1));
    EXPECT_EQ(object.shininessAtDraw, 16.0f);
}

TEST(Object3DRender, ModelMatrixIsTheForwardMatrixAsStored) {
    scene_test::HeadlessContext context;
    Transform unrelated;  // forward and inverse deliberately not inverse
    unrelated.forward[0] = 2.0f;
    unrelated.forward[13] = 3.0f;
    unrelated.inverse[5] = 9.0f;

    ProbeObject object;
    object.setTransform(unrelated);
    EXPECT_EQ(object.getTransform().forward, unrelated.forward);
    EXPECT_EQ(object.getTransform().inverse, unrelated.inverse);
    object.setMaterial({0.5f, 0.75f, 0.25f}, 8.0f);
    object.render(*context);
    EXPECT_EQ(object.modelMatrixAtDraw, unrelated.forward);
    EXPECT_EQ(object.materialAtDraw, ZentVector3D(0.5f, 0.75f, 0.25f));
    EXPECT_EQ(object.shininessAtDraw, 8.0f);
}

TEST(Object3DMaterial, BothSettersAndTheShininessPointer) {
    ProbeObject object;
    float shininess = -1.0f;
    EXPECT_EQ(object.getMaterial(nullptr), ZentVector3D(1, 1, 1));
    object.setMaterial(0.2f, 0.4f, 0.6f, 32.0f);
    EXPECT_EQ(object.getMaterial(&shininess), ZentVector3D(0.2f, 0.4f, 0.6f));
    EXPECT_EQ(shininess, 32.0f);
    object.setMaterial({1, 0, 1}, 3.0f);
    EXPECT_EQ(object.getMaterial(nullptr), ZentVector3D(1, 0, 1));
    // The object's shininess is 3 by now, but the variable still holds the 32 from the earlier
    // call.
    EXPECT_EQ(shininess, 32.0f);  // a null pointer writes nothing

    object.setName("ball");
    EXPECT_EQ(object.getName(), "ball");
}

// Two quads with one texture in front of a camera: a material equal to the
// context's adds to the batch; a different one flushes it first.
class MaterialBatching : public ::testing::Test {
protected:
    MaterialBatching()
        : camera(64, 64, 1.0f, 1.0f / 64, 1.0f / 64, 0, 0, 0.1f, 100.0f),
          texture(scene_test::makeTexture(16, 16, [](int, int) { return 0xFF808080u; })),
          first(context.get(), texture, 1.0f, 1.0f),
          second(context.get(), texture, 1.0f, 1.0f) {
        // With focal length 1 and a screen 64 / 64 = 1 unit wide, the view reaches 2.5 units to
        // each side at distance 5, so the quad centres at x = −1 and x = 1 are both inside it.
        camera.getTransform().translate(0, 0, 5);
        camera.apply(*context);
        first.getTransform().translate(-1, 0, 0);
        second.getTransform().translate(1, 0, 0);
    }

    // Members are constructed in this order and destroyed in reverse. The quads take the context
    // and the texture in their constructors, so both must be declared before them.
    scene_test::HeadlessContext context;
    Camera camera;
    std::shared_ptr<ZentTexture> texture;
    Quad first;
    Quad second;
};

TEST_F(MaterialBatching, EqualMaterialsShareOneBatch) {
    first.render(*context);
    const std::uint32_t one = context->getQueuedIndexCount();
    // Two triangles make 6 indices. Stopping here if the count differs keeps the later comparison
    // with 2 × one from passing on 0 = 0.
    ASSERT_EQ(one, 6u);
    second.render(*context);
    EXPECT_EQ(context->getQueuedIndexCount(), 2 * one);
}

TEST_F(MaterialBatching, AChangedMaterialFlushesBeforeTheNextTriangles) {
    first.render(*context);
    ASSERT_EQ(context->getQueuedIndexCount(), 6u);
    second.setMaterial({1, 1, 0}, 16.0f);
    second.render(*context);
    // Without the flush the count would be 12. The new material differs from the default (1, 1, 1)
    // with shininess 16 in its blue part alone, and that is enough.
    EXPECT_EQ(context->getQueuedIndexCount(), 6u);  // only the second quad's
    EXPECT_EQ(context->getMaterial(nullptr), ZentVector3D(1, 1, 0));
}

}  // namespace
