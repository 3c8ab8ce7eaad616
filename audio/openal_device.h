#pragma once

// The one OpenAL output device of the process, opened by the first get() and
// held by a process-wide reference until exit, whatever contexts come and go.
//
// A run without a real output (headless) asks for the loopback device before
// anything opens one; the program then renders the mix itself, in step with
// its own clock:
//
//     OpenALDevice::useLoopback();        // before the first get()
//     ...                                 // contexts, samples, emitters as usual
//     OpenALDevice::renderLoopback(buffer, frames);   // after each frame

#include <AL/alc.h>

#include <memory>

class OpenALDevice {
public:
    // The loopback device's format: 48 kHz, stereo, 32-bit float, interleaved.
    static constexpr int kLoopbackSampleRate = 48000;
    static constexpr int kLoopbackChannels = 2;

    // Opens the default output device (the loopback device after useLoopback());
    // throws "ERROR: Could not open an OpenAL device".
    OpenALDevice();
    // Closes the device; a failed close is printed on standard output, never thrown.
    virtual ~OpenALDevice();

    OpenALDevice(const OpenALDevice&) = delete;
    OpenALDevice& operator=(const OpenALDevice&) = delete;

    // The open device handle.
    ALCdevice* getDevice() const { return alDevice; }

    // The attribute list a context on this device is created with: none for an
    // output device, the render format for the loopback device.
    const ALCint* getContextAttributes() const;
    bool isLoopback() const { return loopback; }

    // The process-wide device, opened on the first call; throws the open message.
    static std::shared_ptr<OpenALDevice> get();

    // From now on the process-wide device is OpenAL Soft's loopback device
    // (ALC_SOFT_loopback): nothing is played, the mix is rendered on demand.
    // Has no effect on a device already open.
    static void useLoopback();

    // Renders the next `frames` stereo frames of the loopback device's mix into
    // `interleaved` (2 × frames floats) and returns true. When no loopback
    // device is open, writes silence and returns false. Never throws.
    static bool renderLoopback(float* interleaved, int frames);

private:
    ALCdevice* alDevice = nullptr;
    bool loopback = false;

    static std::shared_ptr<OpenALDevice> sharedDevice;
    static bool loopbackWanted;
};
