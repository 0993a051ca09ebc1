// The OpenAL device and context the audio back end plays on.
//
// Opening them takes tens of milliseconds (OpenAL Soft loads, starts its
// mixer and waits for it), most of it waiting. The host therefore starts the
// opening on a thread of its own as the process starts (openSoon), long
// before a script asks for the first sound; the back end then takes the
// result (take), waiting only for an opening still under way, or opens a
// device itself when none was started. A device opened early that no back
// end took is closed by closeUntaken (the audio engine's end).
//
// Any thread; the calls are serialised by one mutex.
#pragma once

#include <AL/alc.h>

namespace engine {

class AudioDevice {
public:
    struct Handles {
        ALCdevice* device = nullptr;
        ALCcontext* context = nullptr; // null when the device opened and the context failed
    };

    AudioDevice() = delete;

    // Starts opening the default device in the background, unless an
    // opening is under way or its result waits to be taken.
    static void openSoon();
    // The device opened early (waiting for it when needed), else a device
    // opened now. Handles with no device when none can be opened.
    static Handles take();
    // Waits for an early opening and closes what no back end took.
    static void closeUntaken();
};

} // namespace engine
