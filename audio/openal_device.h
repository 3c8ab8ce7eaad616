#pragma once

// The one OpenAL output device of the process, opened by the first get() and
// held by a process-wide reference until exit, whatever contexts come and go.

#include <AL/alc.h>

#include <memory>

namespace audio {

class OpenALDevice {
public:
    // Opens the default output device; throws "ERROR: Could not open an OpenAL device".
    OpenALDevice();
    // Closes the device; a failed close is printed on standard output, never thrown.
    virtual ~OpenALDevice();

    OpenALDevice(const OpenALDevice&) = delete;
    OpenALDevice& operator=(const OpenALDevice&) = delete;

    // The open device handle.
    ALCdevice* getDevice() const { return alDevice; }

    // The process-wide device, opened on the first call; throws the open message.
    static std::shared_ptr<OpenALDevice> get();

private:
    ALCdevice* alDevice = nullptr;

    static std::shared_ptr<OpenALDevice> sharedDevice;
};

}  // namespace audio
