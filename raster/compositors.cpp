/*
 * Turns a compositor's name into a new instance the caller owns, by exact, case-sensitive
 * comparison.
 */
#include "raster/compositors.h"

#include "raster/parallel_compositor.h"
#include "raster/reference_compositor.h"
#include "raster/tiled_compositor.h"

namespace raster {

// Kept by hand in step with the comparisons in createCompositor().
std::vector<std::string> compositorNames() { return {"soft", "parallel", "reference"}; }

std::unique_ptr<platform::Compositor> createCompositor(std::string_view name, unsigned threads) {
    if (name == "soft") return createTiledCompositor(threads);
    // Zero passes through unchanged; createParallelCompositor() replaces it with
    // usableProcessors().
    if (name == "parallel") return createParallelCompositor(threads);
    if (name == "reference") return createReferenceCompositor();
    return nullptr;
}

}  // namespace raster
