#pragma once

// The OpenAL extensions the audio layer uses: float32 buffers (AL_EXT_float32)
// and the loopback device (ALC_SOFT_loopback). OpenAL Soft declares them in
// <AL/alext.h>; emscripten's OpenAL has float32 buffers and no loopback device
// and ships no alext.h, so there the few names are declared here, with the
// values the extensions define. Whether an extension is present is still asked
// at run time.

#include <AL/al.h>
#include <AL/alc.h>

#if __has_include(<AL/alext.h>)
#include <AL/alext.h>
#else
#define AL_FORMAT_MONO_FLOAT32 0x10010
#define AL_FORMAT_STEREO_FLOAT32 0x10011

#define ALC_FORMAT_CHANNELS_SOFT 0x1990
#define ALC_FORMAT_TYPE_SOFT 0x1991
#define ALC_STEREO_SOFT 0x1501
#define ALC_FLOAT_SOFT 0x1406
typedef ALCdevice* (*LPALCLOOPBACKOPENDEVICESOFT)(const ALCchar* deviceName);
typedef ALCboolean (*LPALCISRENDERFORMATSUPPORTEDSOFT)(ALCdevice* device, ALCsizei frequency,
                                                       ALCenum channels, ALCenum type);
typedef void (*LPALCRENDERSAMPLESSOFT)(ALCdevice* device, ALCvoid* buffer, ALCsizei samples);
#endif
