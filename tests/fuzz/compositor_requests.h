#pragma once

// Batches of compositing requests as fuzz bytes: a destination and a source
// picture, then requests drawn one after another. The seed generator encodes
// scenarios it builds; the fuzz target decodes whatever bytes it is given, so
// every byte string is some scenario.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/compositor.h"

namespace fuzz {

struct Request {
    bool rectangle = false;
    std::int32_t op = 3;  // any number, not only a known operator
    std::uint32_t flags = 0;
    std::optional<std::int32_t> sourceOpacity;
    bool withoutSource = false;
    bool withoutDestination = false;
    // Triangles: the vertices, and indices (none: triangles by threes).
    std::vector<platform::CompositeVertex> vertices;
    std::vector<std::uint16_t> indices;
    bool indexed = false;
    std::uint32_t triangleCount = 0;
    // Rectangles.
    std::int32_t sourceLeft = 0, sourceTop = 0, sourceWidth = 0, sourceHeight = 0;
    std::int32_t destinationX = 0, destinationY = 0;
    std::int32_t scaleX = 65536, scaleY = 65536;
};

struct Scenario {
    int destinationWidth = 1;  // 1–64
    int destinationHeight = 1;
    int sourceWidth = 1;  // 1–32
    int sourceHeight = 1;
    std::uint32_t pixelSeed = 0;  // the pictures' starting pixels
    std::uint8_t compositorChoice = 0;
    std::vector<Request> requests;
};

inline constexpr std::size_t kMostRequests = 16;
inline constexpr std::size_t kMostVertices = 24;
inline constexpr std::uint32_t kMostTriangles = 12;

Scenario decodeScenario(const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> encodeScenario(const Scenario& scenario);

// The pixels of a picture of the scenario, from its seed: every word different.
std::uint32_t scenarioPixel(std::uint32_t seed, int picture, int x, int y);

}  // namespace fuzz
