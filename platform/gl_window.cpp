/*
 * Reads the environment afresh on each call and maps it to an API choice.
 */
#include "platform/gl_window.h"

#include <cstdlib>

namespace platform {

bool requestedGlApi(GlApi& api, std::string* reason) {
    const char* value = std::getenv("VELMORA_GL");
    // Constructing a std::string from null is undefined, so unset becomes empty.
    const std::string name = value ? value : "";
    if (name.empty()) {
        api = GlApi::kAny;
    } else if (name == "core") {
        api = GlApi::kCore;
    } else if (name == "es") {
        api = GlApi::kEs;
    } else {
        // Matching is case-sensitive: "Core" ends here, with api left unchanged.
        if (reason) *reason = "VELMORA_GL names no OpenGL API: '" + name + "' (use core or es)";
        return false;
    }
    return true;
}

}  // namespace platform
