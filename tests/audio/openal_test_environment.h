#pragma once

// OpenAL Soft without sound hardware. The device is process-wide and OpenAL
// reads its configuration once, on the first call, so a test program registers
// one of these before main:
//
//     const auto* const environment =
//         ::testing::AddGlobalTestEnvironment(new audio_test::NullDriverEnvironment);

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/temporary_directory.h"

namespace audio_test {

// The null driver: mixes in real time (so sources finish) and outputs nothing.
class NullDriverEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
};

// The wave driver: everything mixed goes to wavePath(), stereo 32-bit float at
// 44100 Hz, written in real time while the device is open.
class WaveDriverEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    static const std::filesystem::path& wavePath();

private:
    std::unique_ptr<test_support::TemporaryDirectory> directory;
};

}  // namespace audio_test
