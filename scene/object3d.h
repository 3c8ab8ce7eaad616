#pragma once

// Object3D: the abstract base of everything placed in the world. It carries a
// placement (a Transform: model-to-world forward matrix and its inverse), a
// material (ambient, diffuse, specular reflection and a shininess exponent)
// and a free-form name. Rendering is one non-virtual call:
//     object->render(context);   // setModelMatrix(forward), setMaterial, draw

#include <string>

#include "engine/math.h"

namespace engine {
class ZentContext;
}  // namespace engine

namespace scene {

class Object3D {
public:
    // Identity transform, reflectance (1, 1, 1), shininess 16, empty name.
    Object3D() = default;
    virtual ~Object3D();

    engine::Transform& getTransform() { return transform; }
    const engine::Transform& getTransform() const { return transform; }
    // Copies both matrices as they are: no check that they are inverse.
    void setTransform(const engine::Transform& t) { transform = t; }

    void setMaterial(const engine::ZentVector3D& reflectance_, float shininess_);
    void setMaterial(float ambient, float diffuse, float specular, float shininess_);
    // Writes the shininess through `shininessOut` unless it is null.
    const engine::ZentVector3D& getMaterial(float* shininessOut) const;

    const std::string& getName() const { return name; }
    void setName(const std::string& name_) { name = name_; }

    // The context's setModelMatrix (forward matrix), then its setMaterial, then
    // draw; in that order, every time, with no test of any result.
    void render(engine::ZentContext& context);

protected:
    // Submits the object's geometry; called only by render.
    virtual void draw(engine::ZentContext& context) = 0;

    engine::Transform transform;
    engine::ZentVector3D reflectance = {1.0f, 1.0f, 1.0f};  // ambient, diffuse, specular
    float shininess = 16.0f;
    std::string name;
};

}  // namespace scene
