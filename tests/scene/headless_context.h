#pragma once

// A rendering context over a small in-memory double-buffered screen, for scene
// tests that draw or look at what the context received.

#include "tests/support/headless_display.h"

namespace scene_test {

class HeadlessContext : public test_support::HeadlessDisplay {
public:
    explicit HeadlessContext(int width = 64, int height = 64) : HeadlessDisplay(width, height) {}

    engine::ZentContext& operator*() { return context(); }
    engine::ZentContext* operator->() { return &context(); }
    engine::ZentContext* get() { return &context(); }
};

}  // namespace scene_test
