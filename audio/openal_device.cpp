#include "audio/openal_device.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "audio/openal_extensions.h"

namespace audio {

std::shared_ptr<OpenALDevice> OpenALDevice::sharedDevice;
bool OpenALDevice::loopbackWanted = false;

namespace {

// The loopback entry points are an extension: looked up, not linked.
struct LoopbackFunctions {
    // These stay null when the extension is absent, which openLoopbackDevice takes as a failure to
    // open.
    LPALCLOOPBACKOPENDEVICESOFT openDevice = nullptr;
    LPALCISRENDERFORMATSUPPORTEDSOFT isRenderFormatSupported = nullptr;
    LPALCRENDERSAMPLESSOFT renderSamples = nullptr;
};

const LoopbackFunctions& loopbackFunctions() {
    // The lookup runs once, on the first call, and later calls reuse the result. It passes a null
    // device because the functions are needed before any device is open.
    static const LoopbackFunctions functions = [] {
        LoopbackFunctions f;
        if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return f;
        f.openDevice = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
            alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        f.isRenderFormatSupported = reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(
            alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
        f.renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
            alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        return f;
    }();
    return functions;
}

// alcCreateContext's attribute list for the loopback device: the render format.
const ALCint kLoopbackAttributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                      ALC_STEREO_SOFT,
                                      ALC_FORMAT_TYPE_SOFT,
                                      ALC_FLOAT_SOFT,
                                      ALC_FREQUENCY,
                                      OpenALDevice::kLoopbackSampleRate,
                                      0};

ALCdevice* openLoopbackDevice() {
    const LoopbackFunctions& f = loopbackFunctions();
    // All three are checked here, so renderLoopback can call renderSamples unchecked once a
    // loopback device exists.
    if (!f.openDevice || !f.isRenderFormatSupported || !f.renderSamples) return nullptr;
    ALCdevice* device = f.openDevice(nullptr);
    if (device && !f.isRenderFormatSupported(device, OpenALDevice::kLoopbackSampleRate,
                                             ALC_STEREO_SOFT, ALC_FLOAT_SOFT)) {
        // No OpenALDevice owns the handle yet, so it has to be closed here or it would leak.
        alcCloseDevice(device);
        return nullptr;
    }
    return device;
}

}  // namespace

// The flag is copied, so a later useLoopback() cannot change how this device is treated.
OpenALDevice::OpenALDevice() : loopback(loopbackWanted) {
    alDevice = loopback ? openLoopbackDevice() : alcOpenDevice(nullptr);
    if (!alDevice) throw std::string("ERROR: Could not open an OpenAL device");
}

OpenALDevice::~OpenALDevice() {
    if (!alDevice) return;
    // OpenAL refuses to close a device that still has contexts, so those must be destroyed before
    // the last reference goes.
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

const ALCint* OpenALDevice::getContextAttributes() const {
    // With null, OpenAL picks the output format itself.
    return loopback ? kLoopbackAttributes : nullptr;
}

std::shared_ptr<OpenALDevice> OpenALDevice::get() {
    if (!sharedDevice) sharedDevice = std::make_shared<OpenALDevice>();
    return sharedDevice;
}

void OpenALDevice::useLoopback() { loopbackWanted = true; }

bool OpenALDevice::renderLoopback(float* interleaved, int frames) {
    // With no frames to write, the buffer is left alone and the result only tells whether a
    // loopback device is open.
    if (frames <= 0) return sharedDevice && sharedDevice->loopback;
    if (!sharedDevice || !sharedDevice->loopback) {
        // The count is in floats, not frames: 800 frames clear 1600 floats.
        std::fill(interleaved, interleaved + std::size_t(frames) * kLoopbackChannels, 0.0f);
        return false;
    }
    // OpenAL Soft mixes here, on the calling thread, everything the program
    // has started up to now: the same calls give the same samples.
    loopbackFunctions().renderSamples(sharedDevice->alDevice, interleaved, frames);
    return true;
}

}  // namespace audio
