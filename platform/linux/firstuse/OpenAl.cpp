// OpenAL, loaded on first use (see FirstUseLibrary.h): sound. The host
// opens the device on a thread of its own as it starts, so the library is
// loaded there, off the main thread.
#include <AL/al.h>
#include <AL/alc.h>

#include "platform/linux/firstuse/FirstUseLibrary.h"

namespace {
// One object backs both the al* and the alc* entries below, since both sets live in this one
// shared library.
FirstUseLibrary openalLibrary("libopenal.so.1", "sound");
}

// alGetError ends with AL_INVALID_OPERATION rather than AL_NO_ERROR, so an error check made after
// any call reports a failure. alcOpenDevice and alcCreateContext end with nullptr; alIsBuffer,
// alcMakeContextCurrent and the extension queries end with false, so no buffer id or extension is
// reported as present. alGetProcAddress and alcGetProcAddress return pointers into the loaded
// library itself, so extension functions found through them are called directly, not through these
// entries. OpenAL only closes a device with alcCloseDevice once its contexts have been destroyed
// with alcDestroyContext.
FIRST_USE_PROCEDURE(openalLibrary, alBufferData, (ALuint buffer, ALenum format, const ALvoid* data, ALsizei size, ALsizei freq), (buffer, format, data, size, freq))
FIRST_USE_PROCEDURE(openalLibrary, alDeleteBuffers, (ALsizei n, const ALuint* buffers), (n, buffers))
FIRST_USE_PROCEDURE(openalLibrary, alDeleteSources, (ALsizei n, const ALuint* sources), (n, sources))
FIRST_USE_PROCEDURE(openalLibrary, alGenBuffers, (ALsizei n, ALuint* buffers), (n, buffers))
FIRST_USE_PROCEDURE(openalLibrary, alGenSources, (ALsizei n, ALuint* sources), (n, sources))
FIRST_USE_FUNCTION(openalLibrary, ALenum, alGetError, (void), (), AL_INVALID_OPERATION)
FIRST_USE_FUNCTION(openalLibrary, void*, alGetProcAddress, (const ALchar* fname), (fname), nullptr)
FIRST_USE_PROCEDURE(openalLibrary, alGetSourcef, (ALuint source, ALenum param, ALfloat* value), (source, param, value))
FIRST_USE_PROCEDURE(openalLibrary, alGetSourcei, (ALuint source, ALenum param, ALint* value), (source, param, value))
FIRST_USE_FUNCTION(openalLibrary, ALboolean, alIsBuffer, (ALuint buffer), (buffer), AL_FALSE)
FIRST_USE_FUNCTION(openalLibrary, ALboolean, alIsExtensionPresent, (const ALchar* extname), (extname), AL_FALSE)
FIRST_USE_PROCEDURE(openalLibrary, alSource3f, (ALuint source, ALenum param, ALfloat v1, ALfloat v2, ALfloat v3), (source, param, v1, v2, v3))
FIRST_USE_PROCEDURE(openalLibrary, alSourcePause, (ALuint source), (source))
FIRST_USE_PROCEDURE(openalLibrary, alSourcePlay, (ALuint source), (source))
FIRST_USE_PROCEDURE(openalLibrary, alSourceRewind, (ALuint source), (source))
FIRST_USE_PROCEDURE(openalLibrary, alSourceQueueBuffers, (ALuint source, ALsizei nb, const ALuint* buffers), (source, nb, buffers))
FIRST_USE_PROCEDURE(openalLibrary, alSourceStop, (ALuint source), (source))
FIRST_USE_PROCEDURE(openalLibrary, alSourceStopv, (ALsizei n, const ALuint* sources), (n, sources))
FIRST_USE_PROCEDURE(openalLibrary, alSourceUnqueueBuffers, (ALuint source, ALsizei nb, ALuint* buffers), (source, nb, buffers))
FIRST_USE_PROCEDURE(openalLibrary, alSourcef, (ALuint source, ALenum param, ALfloat value), (source, param, value))
FIRST_USE_PROCEDURE(openalLibrary, alSourcei, (ALuint source, ALenum param, ALint value), (source, param, value))
FIRST_USE_FUNCTION(openalLibrary, ALCboolean, alcCloseDevice, (ALCdevice* device), (device), ALC_FALSE)
FIRST_USE_FUNCTION(openalLibrary, ALCcontext*, alcCreateContext, (ALCdevice* device, const ALCint* attrlist), (device, attrlist), nullptr)
FIRST_USE_PROCEDURE(openalLibrary, alcDestroyContext, (ALCcontext* context), (context))
FIRST_USE_FUNCTION(openalLibrary, ALCcontext*, alcGetCurrentContext, (void), (), nullptr)
FIRST_USE_FUNCTION(openalLibrary, void*, alcGetProcAddress, (ALCdevice* device, const ALCchar* funcname), (device, funcname), nullptr)
FIRST_USE_FUNCTION(openalLibrary, ALCboolean, alcIsExtensionPresent, (ALCdevice* device, const ALCchar* extname), (device, extname), ALC_FALSE)
FIRST_USE_FUNCTION(openalLibrary, ALCboolean, alcMakeContextCurrent, (ALCcontext* context), (context), ALC_FALSE)
FIRST_USE_FUNCTION(openalLibrary, ALCdevice*, alcOpenDevice, (const ALCchar* devicename), (devicename), nullptr)
