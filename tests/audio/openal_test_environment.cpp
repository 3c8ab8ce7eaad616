/*
 * Points OpenAL Soft at a driver through environment variables, which have to be set before the
 * first OpenAL call of the process. The wave variant also writes a configuration file, and keeps
 * it and the output in a temporary directory that lives from SetUp to TearDown.
 */
#include "tests/audio/openal_test_environment.h"

#include <cstdlib>
#include <fstream>

namespace audio_test {

namespace {

std::filesystem::path waveOutput;

}  // namespace

void NullDriverEnvironment::SetUp() {
    setenv("ALSOFT_DRIVERS", "null", 1);
    if (logWarnings) setenv("ALSOFT_LOGLEVEL", "2", 1);
}

void WaveDriverEnvironment::SetUp() {
    directory = std::make_unique<test_support::TemporaryDirectory>();
    waveOutput = *directory / "out.wav";
    const std::filesystem::path config = *directory / "alsoft.conf";
    // The stream is a temporary, so the file is complete and closed before ALSOFT_CONF names it.
    std::ofstream(config) << "[general]\n"
                             "drivers=wave\n"
                             "channels=stereo\n"
                             "sample-type=float32\n"
                             "frequency=44100\n"
                             "[wave]\n"
                             "file="
                          << waveOutput.string() << "\n";
    setenv("ALSOFT_CONF", config.c_str(), 1);
    // Overrides any driver list from the environment the tests run in.
    setenv("ALSOFT_DRIVERS", "wave", 1);
}

void WaveDriverEnvironment::TearDown() { directory.reset(); }

const std::filesystem::path& WaveDriverEnvironment::wavePath() { return waveOutput; }

}  // namespace audio_test
