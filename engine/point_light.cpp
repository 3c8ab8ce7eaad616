/*
 * Sets up a light from its position and three strengths, unclamped here.
 */
#include "engine/point_light.h"

namespace engine {

ZentPointLight::ZentPointLight(const ZentVector3D& p, float ambient, float diffuse, float specular)
    : intensities(ambient, diffuse, specular), position(p) {}

}  // namespace engine
