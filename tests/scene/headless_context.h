#pragma once

// A rendering context over a small in-memory double-buffered screen, for scene
// tests that draw or look at what the context received.

#include "tests/support/headless_display.h"

namespace scene_test {

class HeadlessContext : public test_support::HeadlessDisplay {
public:
    explicit HeadlessContext(int width = 64, int height = 64) : HeadlessDisplay(width, height) {}

    ZentContext& operator*() { return context(); }
    ZentContext* operator->() { return &context(); }
    ZentContext* get() { return &context(); }
};

}  // namespace scene_test
