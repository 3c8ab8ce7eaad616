#pragma once

// The software compositors by name, for the application to choose from:
//
//     auto compositor = raster::createCompositor("soft", threads);   // null: unknown name

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/compositor.h"

namespace raster {

// The name of the compositor used when none is asked for.
inline constexpr std::string_view kDefaultCompositor = "soft";

// The names createCompositor() knows, the default first.
std::vector<std::string> compositorNames();

// "soft": the tiled compositor, deferred per frame and exact to the reference; "parallel":
// the reference spread over threads in bands of rows; "reference": the
// reference rasteriser itself, single-threaded. threads = 0 means one per
// processor the process may run on; the reference ignores it. Null for a name
// it does not know.
std::unique_ptr<platform::Compositor> createCompositor(std::string_view name, unsigned threads = 0);

}  // namespace raster
