#pragma once

// An OpenAL context on the shared device: the listener (gain, pose, velocity),
// sample loading and the pool of emitters that play samples.
//
//     AudioContext audio(true);
//     auto bounce = audio.loadSample("Sounds/bounce.aiff", true);
//     audio.playSample(bounce, &where, &howFast);
//
// Every operation on one context's sources, buffers or listener makes that
// context current for its OpenAL calls and then hands the current context back
// to the one getCurrentAudioContext() names (see AudioContextGuard).

#include <AL/alc.h>

#include <array>
#include <list>
#include <memory>

#include "engine/math.h"

namespace audio {

class AudioEmitter;
class AudioSample;

class AudioContext {
public:
    // Creates a context on the shared device, made current when makeCurrent is
    // set; throws the device message or "ERROR: Could not create an OpenAL context…".
    explicit AudioContext(bool makeCurrent);
    // Deletes every emitter, then the context; afterwards no context is current.
    virtual ~AudioContext();

    AudioContext(const AudioContext&) = delete;
    AudioContext& operator=(const AudioContext&) = delete;

    // Makes this the current context, for OpenAL and for getCurrentAudioContext().
    void makeCurrent();

    // Listener gain of the current OpenAL context (not necessarily this one);
    // throws "ERROR: Cannot have a negative audio gain" for gain < 0.
    void setGain(float gain);

    // Listener at pose's translation, looking along its −z axis with its +y axis
    // up; velocity replaces the listener's velocity when given, else it stays.
    void setListenerPose(const engine::Matrix4& pose,
                         const engine::ZentVector3D* velocity = nullptr);

    // A fully loaded sample (see AudioSample); throws its load messages, never
    // returns an empty reference. The sample must be released before this context.
    std::shared_ptr<AudioSample> loadSample(const char* path, bool forceMono);

    // Plays sample at position on the oldest pooled emitter when it has finished,
    // else on a new one; velocity is set only when given. Throws the emitter
    // creation messages, leaving the pool unchanged.
    void playSample(const std::shared_ptr<AudioSample>& sample,
                    const engine::ZentVector3D* position,
                    const engine::ZentVector3D* velocity = nullptr);

    ALCcontext* getALContext() const { return alContext; }
    // The pool, oldest started first.
    const std::list<std::shared_ptr<AudioEmitter>>& getEmitters() const { return emitters; }

    // The context last made current by makeCurrent or construction; null when none.
    static AudioContext* getCurrentAudioContext() { return currentAudioContext; }

private:
    ALCcontext* alContext = nullptr;
    std::list<std::shared_ptr<AudioEmitter>> emitters;
    // The listener's position and orientation (at, up), and its velocity, as
    // OpenAL holds them: its defaults until handed others. The same values are
    // not handed again (in a web page each is an update of the Web Audio
    // graph, every frame).
    std::array<float, 9> listenerPose{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f};
    std::array<float, 3> listenerVelocity{};

    static AudioContext* currentAudioContext;
};

// Brackets OpenAL calls on one context: makes it current unless it is the
// current AudioContext, and on leaving makes the current AudioContext's context
// (or none) current again, also when leaving by an exception.
class AudioContextGuard {
public:
    explicit AudioContextGuard(const AudioContext* context);
    ~AudioContextGuard();

    AudioContextGuard(const AudioContextGuard&) = delete;
    AudioContextGuard& operator=(const AudioContextGuard&) = delete;

private:
    const AudioContext* context;
};

}  // namespace audio
