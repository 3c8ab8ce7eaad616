#pragma once

// One whole sound in an OpenAL buffer of 32-bit floats, loaded from an AIFF or
// AIFF-C file; emitters attach the buffer to their sources to play it.

#include <AL/al.h>

namespace audio {

class AudioContext;

class AudioSample {
public:
    // Loads path into a mono or stereo float buffer of context, mixing several
    // channels down to one when forceMono is set. Throws the load messages
    // ("ERROR: NULL context passed to AudioSample", "ERROR: Could not open sound
    // file: <path>", "ERROR: Cannot handle audio with more than 2 channels. So,
    // cannot open: <path>", …) leaving no file, memory or buffer behind.
    // context must outlive the sample.
    AudioSample(AudioContext* context, const char* path, bool forceMono);
    // Deletes the buffer within its context.
    virtual ~AudioSample();

    AudioSample(const AudioSample&) = delete;
    AudioSample& operator=(const AudioSample&) = delete;

    ALuint getBuffer() const { return buffer; }
    AudioContext* getContext() const { return context; }

private:
    ALuint buffer = 0;
    AudioContext* context = nullptr;
};

}  // namespace audio
