#pragma once

// ZentPointLight: a white point light with ambient, diffuse and specular
// intensities at a world position; no attenuation, no range.

#include "engine/math.h"

namespace engine {

class ZentPointLight {
public:
    ZentPointLight(const ZentVector3D& position, float ambient, float diffuse, float specular);
    virtual ~ZentPointLight() = default;

    const ZentVector3D& getPosition() const { return position; }
    void setPosition(const ZentVector3D& p) { position = p; }
    // (ambient, diffuse, specular).
    const ZentVector3D& getIntensities() const { return intensities; }
    void setIntensities(float ambient, float diffuse, float specular) {
        intensities = {ambient, diffuse, specular};
    }
    void setIntensities(const ZentVector3D& i) { intensities = i; }

private:
    ZentVector3D intensities;  // ambient, diffuse, specular, read together
    ZentVector3D position;
};

}  // namespace engine
