#include "audio/audio_context.h"

#include <AL/al.h>

#include <string>
#include <type_traits>

#include "audio/audio_emitter.h"
#include "audio/audio_sample.h"
#include "audio/openal_device.h"

namespace audio {

using engine::Matrix4;
using engine::ZentVector3D;

// Vectors go to OpenAL as arrays of three floats.
static_assert(sizeof(ZentVector3D) == 3 * sizeof(ALfloat) &&
              std::is_standard_layout_v<ZentVector3D>);

AudioContext* AudioContext::currentAudioContext = nullptr;

AudioContextGuard::AudioContextGuard(const AudioContext* context) : context(context) {
    if (AudioContext::getCurrentAudioContext() != context) {
        alcMakeContextCurrent(context->getALContext());
    }
}

AudioContextGuard::~AudioContextGuard() {
    // The current AudioContext is read again here rather than remembered: the
    // calls in between may have changed it.
    AudioContext* current = AudioContext::getCurrentAudioContext();
    if (current != context) alcMakeContextCurrent(current ? current->getALContext() : nullptr);
}

AudioContext::AudioContext(bool makeCurrent) {
    // The temporary reference only lends the handle; the process-wide one keeps
    // the device open.
    std::shared_ptr<OpenALDevice> device = OpenALDevice::get();

    alContext = alcCreateContext(device->getDevice(), device->getContextAttributes());
    if (!alContext) {
        if (alcGetError(device->getDevice()) == ALC_INVALID_DEVICE) {
            throw std::string("ERROR: Could not create an OpenAL context. Invalid output device.");
        }
        throw std::string("ERROR: Could not create an OpenAL context.");
    }

    if (makeCurrent) {
        alcMakeContextCurrent(alContext);
        currentAudioContext = this;
    }
}

AudioContext::~AudioContext() {
    // Emitters delete their sources under the guard, which needs the OpenAL
    // context still alive, so the pool must go first.
    while (!emitters.empty()) emitters.pop_front();

    if (alContext) {
        alcMakeContextCurrent(nullptr);
        currentAudioContext = nullptr;
        alcDestroyContext(alContext);
        alContext = nullptr;
    }
}

void AudioContext::makeCurrent() {
    alcMakeContextCurrent(alContext);
    currentAudioContext = this;
}

void AudioContext::setGain(float gain) {
    if (gain < 0.0f) throw std::string("ERROR: Cannot have a negative audio gain");
    alListenerf(AL_GAIN, gain);
}

void AudioContext::setListenerPose(const Matrix4& pose, const ZentVector3D* velocity) {
    // Column-major: column 1 (elements 4–6) is the listener's +y axis, column 2
    // (8–10) its +z axis, which points behind it; column 3 (12–14) its position.
    // The position, then the orientation (at, up).
    const std::array<float, 9> placed = {pose[12],  pose[13], pose[14], -pose[8], -pose[9],
                                         -pose[10], pose[4],  pose[5],  pose[6]};
    const bool move = placed != listenerPose;
    const std::array<float, 3> speed =
        velocity ? std::array<float, 3>{velocity->x, velocity->y, velocity->z} : listenerVelocity;
    const bool accelerate = velocity && speed != listenerVelocity;
    if (!move && !accelerate) return;

    AudioContextGuard guard(this);
    alcSuspendContext(alContext);
    if (move) {
        alListenerfv(AL_POSITION, placed.data());
        alListenerfv(AL_ORIENTATION, placed.data() + 3);
        listenerPose = placed;
    }
    if (accelerate) {
        alListenerfv(AL_VELOCITY, speed.data());
        listenerVelocity = speed;
    }
    alcProcessContext(alContext);
}

std::shared_ptr<AudioSample> AudioContext::loadSample(const char* path, bool forceMono) {
    AudioContextGuard guard(this);
    return std::make_shared<AudioSample>(this, path, forceMono);
}

void AudioContext::playSample(const std::shared_ptr<AudioSample>& sample,
                              const ZentVector3D* position, const ZentVector3D* velocity) {
    // Only the oldest emitter is looked at: it is the one most likely finished,
    // and a newer one that finished early waits its turn.
    std::shared_ptr<AudioEmitter> emitter;
    if (!emitters.empty() && !emitters.front()->isPlaying()) {
        emitter = std::move(emitters.front());
        emitters.pop_front();
    } else {
        emitter = std::make_shared<AudioEmitter>(this);
    }
    emitter->setPosition(position, velocity);
    emitter->play(sample);
    emitters.push_back(std::move(emitter));
}

}  // namespace audio
