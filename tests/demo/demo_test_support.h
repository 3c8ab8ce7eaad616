#pragma once

// Shared set-up of the demo tests: they run inside the build's data folder (the
// generated pictures and sound), with OpenAL Soft on its silent null driver
// unless a test program asks for something else before the first sound call.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace demo_test {

inline void enterDataFolder() {
    ASSERT_EQ(chdir(VELMORA_DATA_DIR), 0) << "no data folder at " << VELMORA_DATA_DIR;
}

}  // namespace demo_test
