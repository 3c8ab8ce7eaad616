#include "scene/object3d.h"

#include "engine/context.h"

namespace scene {

using engine::ZentContext;
using engine::ZentVector3D;

Object3D::~Object3D() = default;

void Object3D::setMaterial(const ZentVector3D& reflectance_, float shininess_) {
    reflectance = reflectance_;
    shininess = shininess_;
}

void Object3D::setMaterial(float ambient, float diffuse, float specular, float shininess_) {
    reflectance = {ambient, diffuse, specular};
    shininess = shininess_;
}

const ZentVector3D& Object3D::getMaterial(float* shininessOut) const {
    if (shininessOut != nullptr) {
        *shininessOut = shininess;
    }
    return reflectance;
}

// The context flushes on setMaterial only when the material really changes, so
// neighbours with equal materials share one batch.
void Object3D::render(ZentContext& context) {
    context.setModelMatrix(transform.forward.data());
    context.setMaterial(reflectance, shininess);
    draw(context);
}

}  // namespace scene
