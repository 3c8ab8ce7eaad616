#include "audio/openal_device.h"

#include <cstdio>
#include <string>

namespace audio {

std::shared_ptr<OpenALDevice> OpenALDevice::sharedDevice;

OpenALDevice::OpenALDevice() {
    alDevice = alcOpenDevice(nullptr);
    if (!alDevice) throw std::string("ERROR: Could not open an OpenAL device");
}

OpenALDevice::~OpenALDevice() {
    if (!alDevice) return;
    const ALCboolean closed = alcCloseDevice(alDevice);
    alDevice = nullptr;
    if (closed == ALC_TRUE) return;
    // The shared device goes at program exit, where no one is left to catch an
    // error, so a failed close is only reported.
    const char* message = alcGetError(nullptr) == ALC_INVALID_DEVICE
                              ? "ERROR: Could not close the OpenAL device (it doesn't exist)"
                              : "ERROR: Could not close the OpenAL device";
    std::printf("%s\n", message);
}

std::shared_ptr<OpenALDevice> OpenALDevice::get() {
    if (!sharedDevice) sharedDevice = std::make_shared<OpenALDevice>();
    return sharedDevice;
}

}  // namespace audio
