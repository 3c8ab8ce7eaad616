#pragma once

// OpenAL Soft without sound hardware. The device is process-wide and OpenAL
// reads its configuration once, on the first call, so a test program registers
// one of these before main:
//
//     const auto* const environment =
//         ::testing::AddGlobalTestEnvironment(new audio_test::NullDriverEnvironment);

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/support/temporary_directory.h"

namespace audio_test {

// The null driver: mixes in real time (so sources finish) and outputs nothing.
// With logWarnings, OpenAL Soft also writes its warnings to standard error (for
// example when a context is destroyed with sources left in it).
class NullDriverEnvironment : public ::testing::Environment {
public:
    explicit NullDriverEnvironment(bool logWarnings = false) : logWarnings(logWarnings) {}
    void SetUp() override;

private:
    bool logWarnings;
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
