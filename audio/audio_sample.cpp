/*
 * Turns a sound file into one OpenAL buffer, which the object owns until its destructor deletes
 * it. The file is decoded to floats first, then the buffer is generated, given a format by channel
 * count and filled, with the OpenAL error state read after generating and after filling.
 */
#include "audio/audio_sample.h"

#include <cstdint>
#include <string>

#include "audio/aiff_reader.h"
#include "audio/audio_context.h"
#include "audio/openal_extensions.h"

namespace audio {

AudioSample::AudioSample(AudioContext* context, const char* path, bool forceMono)
    : context(context) {
    if (!context) throw std::string("ERROR: NULL context passed to AudioSample");
    // Asked of whichever context is current; loadSample's guard has already made this one current.
    if (!alIsExtensionPresent("AL_EXT_float32")) {
        throw std::string("ERROR: OpenAL is missing the AL_EXT_float32 extension");
    }

    // Decoded before a buffer exists, so an exception from the reader leaves nothing to delete.
    DecodedSound sound = readAiffFile(path, forceMono);

    AudioContextGuard guard(context);
    // Errors left by earlier calls would be taken for those of the calls below.
    while (alGetError() != AL_NO_ERROR) {
    }
    alGenBuffers(1, &buffer);
    const ALenum genError = alGetError();
    if (genError != AL_NO_ERROR) {
        if (genError == AL_OUT_OF_MEMORY) {
            throw std::string("ERROR: Could not load a sound. Insufficient memory.");
        }
        throw std::string("ERROR: Could not create a sound buffer.");
    }

    ALenum format = 0;
    if (sound.channels == 1) {
        format = AL_FORMAT_MONO_FLOAT32;
    } else if (sound.channels == 2) {
        format = AL_FORMAT_STEREO_FLOAT32;
    } else {
        // The destructor does not run when a constructor throws, so the failure paths from here on
        // delete the buffer themselves.
        alDeleteBuffers(1, &buffer);
        throw std::string(
            "ERROR: Cannot handle audio with more than 2 channels. So, cannot open: ") +
            path;
    }

    // The reader refuses more than kMaxSoundSamplePoints points, so the byte
    // size fits in an ALsizei.
    const auto byteSize = static_cast<ALsizei>(sound.points.size() * sizeof(float));
    // The size covers all channels: one second of 44100 Hz stereo is 88200 points, 352800 bytes. A
    // fractional rate is truncated.
    alBufferData(buffer, format, sound.points.data(), byteSize,
                 static_cast<ALsizei>(sound.sampleRate));
    sound.points = {};
    const ALenum dataError = alGetError();
    if (dataError != AL_NO_ERROR) {
        alDeleteBuffers(1, &buffer);
        if (dataError == AL_OUT_OF_MEMORY) {
            throw std::string("ERROR: Could not create audio buffer. Insufficient memory.");
        }
        throw std::string("ERROR: Could not create audio buffer (reason unknown).");
    }
}

AudioSample::~AudioSample() {
    AudioContextGuard guard(context);
    if (alIsBuffer(buffer)) alDeleteBuffers(1, &buffer);
}

}  // namespace audio
