#pragma once

// The reference rasteriser behind platform::createSoftwareCompositor(): exact
// integer coverage with the top-left fill rule, single-threaded, the same bytes
// on every run. Private to the platform layer; users see only Compositor.

#include "platform/compositor.h"

namespace platform {

class SoftwareCompositor final : public Compositor {
public:
    // Checks the operator first (kUnsupported), then the pointers (kInvalidRequest);
    // a request that passes both draws what lies inside the destination and
    // returns kSuccess.
    int drawTriangles(const TriangleBatch& batch) override;
    int drawRectangle(const PictureRectangle& rectangle) override;
};

}  // namespace platform
