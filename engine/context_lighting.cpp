// ZentContext: lights, the current material, the lighting texture and the
// lighting pass.
//
// Lighting is per vertex and applied after the main pass: the queued triangles
// are drawn again through a 256 × 1 ramp whose texel i is white with alpha i,
// first with "destination in" (each pixel multiplied by min(ambient + diffuse, 1))
// and then, when some vertex has a visible highlight, with "plus" (white
// weighted by min(specular, 1) and the global opacity added).

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/context.h"

namespace {

constexpr int kRampSize = 256;
// The smallest specular sum that is visible in 8 bits (1/255, float bits 0x3B808081).
constexpr float kVisibleSpecular = 0.003921569f;

// Ramp coordinate of an intensity: 255 from 1 up, else intensity × 255. A NaN
// intensity (a vertex exactly at a light or at the eye) stays NaN and is
// confined to that vertex's triangles by the compositor's clamping.
float rampCoordinate(float intensity) { return intensity >= 1.0f ? 255.0f : intensity * 255.0f; }

}  // namespace

void ZentContext::addLight(const std::shared_ptr<ZentPointLight>& light) {
    // An empty entry would be dereferenced by the next lighting pass.
    if (!light) throw std::string("ERROR: A NULL pointer was passed to ZentContext::addLight()");
    lights.push_back(light);
}

int ZentContext::removeLight(const std::shared_ptr<ZentPointLight>& light) {
    auto found = std::find(lights.begin(), lights.end(), light);
    if (found == lights.end()) return 0;
    lights.erase(found);
    return 1;
}

void ZentContext::removeAllLights() { lights.clear(); }

std::shared_ptr<ZentPointLight> ZentContext::getLight(std::int32_t index) const {
    if (index < 0 || std::size_t(index) >= lights.size()) return nullptr;
    return lights[std::size_t(index)];
}

void ZentContext::setMaterial(float ambient, float diffuse, float specular,
                              float shininessExponent) {
    if (ambient == material.x && diffuse == material.y && specular == material.z &&
        shininessExponent == shininess) {
        return;
    }
    // Queued vertices are lit at flush time with the material current then.
    flush();
    material = {ambient, diffuse, specular};
    shininess = shininessExponent;
}

void ZentContext::setMaterial(const ZentVector3D& reflectance, float shininessExponent) {
    setMaterial(reflectance.x, reflectance.y, reflectance.z, shininessExponent);
}

const ZentVector3D& ZentContext::getMaterial(float* shininessOut) const {
    if (shininessOut) *shininessOut = shininess;
    return material;
}

void ZentContext::createLightingTexture() {
    lightingTexture = std::make_unique<ZentTexture>(this, kRampSize, 1, kZentPixelFormatARGB32);
    if (!lightingTexture) throw std::string("ERROR: Could not create the lighting texture.");
    platform::Bitmap* bitmap = lightingTexture->getBitMap();
    if (!bitmap) return;  // the lighting calls then fail inside the compositor
    std::uint32_t* ramp = bitmap->lock();
    for (std::uint32_t i = 0; i < kRampSize; ++i) ramp[i] = (i << 24) | 0x00FFFFFFu;
    bitmap->unlock();
}

void ZentContext::drawLighting(platform::Bitmap* target) {
    if (lightEyePositions.size() < lights.size()) lightEyePositions.resize(lights.size());
    for (std::size_t j = 0; j < lights.size(); ++j) {
        lightEyePositions[j] = transformPoint(viewMatrix, lights[j]->getPosition());
    }

    const float ambientReflection = material.x;
    const float diffuseReflection = material.y;
    const float specularReflection = material.z;
    bool specularSeen = false;

    for (std::uint32_t k = 0; k < queuedVertexCount; ++k) {
        VertexInfo& info = vertexInfo[k];
        const ZentVector3D& p = info.eyePosition;
        const ZentVector3D& n = info.eyeNormal;
        float ambientSum = 0.0f;
        float diffuseSum = 0.0f;
        float specularSum = 0.0f;
        for (std::size_t j = 0; j < lights.size(); ++j) {
            const ZentVector3D& intensity = lights[j]->getIntensities();
            ZentVector3D toLight = lightEyePositions[j] - p;
            toLight = toLight / std::sqrt(dot(toLight, toLight));
            const float normalDotLight = dot(n, toLight);  // n as stored, not renormalised
            const float ambientTerm = intensity.x * ambientReflection;
            const float diffuseTerm = intensity.y * diffuseReflection * normalDotLight;
            // The unit vector from the vertex to the eye, and the reflection of
            // the light direction about the normal.
            const ZentVector3D toEye = p / -std::sqrt(dot(p, p));
            const ZentVector3D reflected = (2.0f * normalDotLight) * n - toLight;
            const float specularTerm = intensity.z * specularReflection *
                                       std::pow(std::max(dot(toEye, reflected), 0.0f), shininess);
            ambientSum += std::max(ambientTerm, 0.0f);
            diffuseSum += std::max(diffuseTerm, 0.0f);
            specularSum += specularTerm;  // whatever the sign of n · L
        }
        if (!lights.empty() && specularSum > kVisibleSpecular) specularSeen = true;
        info.ambient = ambientSum;
        info.diffuse = diffuseSum;
        info.specular = specularSum;
    }

    // Ramp coordinates are written half a texel on, so that coordinate u is
    // sampled at the centre of texel u and the bilinear ramp gives alpha u
    // exactly (u = 255: full intensity; u = 0: black).
    auto writeRampCoordinates = [this](auto intensityOf) {
        for (std::uint32_t k = 0; k < queuedVertexCount; ++k) {
            const float u = rampCoordinate(intensityOf(vertexInfo[k])) + 0.5f;
            QueuedVertex& queued = vertexQueue[k];
            if (perspectiveCorrection) {
                const float inverseDepth = vertexInfo[k].inverseDepth;
                queued.s = u * inverseDepth;
                queued.t = 0.0f;
                queued.w = inverseDepth;
            } else {
                queued.s = u;
                queued.t = 0.0f;
                queued.w = 1.0f;
            }
        }
    };

    const platform::Bitmap* ramp = lightingTexture ? lightingTexture->getBitMap() : nullptr;
    writeRampCoordinates([](const VertexInfo& info) { return info.ambient + info.diffuse; });
    compositeQueue(std::int32_t(platform::composite::Operator::kDestinationIn), ramp, target,
                   false);

    if (specularSeen) {
        writeRampCoordinates([](const VertexInfo& info) { return info.specular; });
        compositeQueue(std::int32_t(platform::composite::Operator::kPlus), ramp, target, true);
    }
}
