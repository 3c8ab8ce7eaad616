/*
 * Wraps one OpenAL source: it is created, given a sample's buffer, placed in space and asked
 * whether it still plays. The methods work under an AudioContextGuard, because a source name is
 * valid only in the context that made it. AudioContext::playSample calls setPosition before play,
 * so the sound starts at the right place.
 */
#include "audio/audio_emitter.h"

#include <string>
#include <type_traits>

#include "audio/audio_context.h"
#include "audio/audio_sample.h"

namespace audio {

using engine::ZentVector3D;

// Vectors go to OpenAL as arrays of three floats.
static_assert(sizeof(ZentVector3D) == 3 * sizeof(ALfloat) &&
              std::is_standard_layout_v<ZentVector3D>);

AudioEmitter::AudioEmitter(AudioContext* context) : context(context) {
    if (!context) throw std::string("ERROR: NULL context passed to AudioEmitter");

    ALenum error = AL_NO_ERROR;
    {
        AudioContextGuard guard(context);
        // Errors left by earlier calls would be taken for that of alGenSources.
        while (alGetError() != AL_NO_ERROR) {
        }
        alGenSources(1, &source);
        // Read while the guard still holds, since alGetError reports the current context's error.
        error = alGetError();
    }
    if (error != AL_NO_ERROR) {
        if (error == AL_OUT_OF_MEMORY) {
            throw std::string("ERROR: Could not create a sound emitter. Insufficient memory.");
        }
        throw std::string("ERROR: Could not create a sound emitter.");
    }
}

AudioEmitter::~AudioEmitter() {
    AudioContextGuard guard(context);
    alSourcei(source, AL_BUFFER, 0);
    alDeleteSources(1, &source);
}

bool AudioEmitter::isPlaying() const {
    // A query that fails leaves this value untouched, so the source then counts as not playing.
    ALint state = AL_STOPPED;
    {
        AudioContextGuard guard(context);
        alGetSourcei(source, AL_SOURCE_STATE, &state);
    }
    return state == AL_PLAYING;
}

void AudioEmitter::stop() {
    AudioContextGuard guard(context);
    // Stopping comes first: OpenAL refuses to change the buffer of a playing source.
    alSourceStop(source);
    alSourcei(source, AL_BUFFER, 0);
}

void AudioEmitter::play(const std::shared_ptr<AudioSample>& sample) {
    AudioContextGuard guard(context);
    // The source must not be playing here, which playSample ensures by reusing only finished
    // emitters. Just the buffer name is taken, no share of the sample.
    alSourcei(source, AL_BUFFER, static_cast<ALint>(sample->getBuffer()));
    alSourcePlay(source);
}

void AudioEmitter::setPosition(const ZentVector3D* position, const ZentVector3D* velocity) {
    AudioContextGuard guard(context);
    if (velocity) {
        alcSuspendContext(context->getALContext());
        alSourcefv(source, AL_POSITION, &position->x);
        alSourcefv(source, AL_VELOCITY, &velocity->x);
        alcProcessContext(context->getALContext());
    } else {
        alSourcefv(source, AL_POSITION, &position->x);
    }
}

}  // namespace audio
