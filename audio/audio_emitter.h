#pragma once

// One OpenAL source of an AudioContext's pool, from which samples are played at
// a point in space. Created by AudioContext::playSample, not by callers.

#include <AL/al.h>

#include <memory>

#include "engine/math.h"

namespace audio {

class AudioContext;
class AudioSample;

class AudioEmitter {
public:
    // A new source in context; throws "ERROR: NULL context passed to AudioEmitter"
    // or "ERROR: Could not create a sound emitter[. Insufficient memory.]".
    explicit AudioEmitter(AudioContext* context);
    // Detaches the buffer and deletes the source, within its context.
    virtual ~AudioEmitter();

    AudioEmitter(const AudioEmitter&) = delete;
    AudioEmitter& operator=(const AudioEmitter&) = delete;

    // True only while the source is in the AL_PLAYING state.
    bool isPlaying() const;
    // Stops the source and detaches its buffer.
    void stop();
    // Attaches sample's buffer and starts the source; sample must not be empty.
    void play(const std::shared_ptr<AudioSample>& sample);
    // Moves the source to position; with a velocity both change together,
    // without one the source keeps its velocity.
    void setPosition(const engine::ZentVector3D* position,
                     const engine::ZentVector3D* velocity = nullptr);

    ALuint getSource() const { return source; }

private:
    ALuint source = 0;
    AudioContext* context = nullptr;
};

}  // namespace audio
