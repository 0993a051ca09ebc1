// The OpenAL device, opened early (see AudioDevice.h).
#include "audio/AudioDevice.h"

#include <mutex>
#include <thread>

namespace engine {

namespace {

std::mutex gMutex;
// The early opening: its thread until joined, then its result until taken.
// Held by pointer: a process that ends before anyone joined it must not run
// a joinable thread's destructor (which would terminate it).
std::thread* gOpening = nullptr;
bool gHasResult = false;
AudioDevice::Handles gResult;

AudioDevice::Handles openNow()
{
    AudioDevice::Handles handles;
    handles.device = alcOpenDevice(nullptr);
    if (handles.device)
        handles.context = alcCreateContext(handles.device, nullptr);
    return handles;
}

// With gMutex held.
void joinOpening()
{
    if (gOpening) {
        gOpening->join();
        delete gOpening;
        gOpening = nullptr;
    }
}

} // namespace

void AudioDevice::openSoon()
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (gOpening || gHasResult)
        return;
    gHasResult = true;
    try {
        // The thread writes the result, which nobody reads before joining it.
        gOpening = new std::thread([] { gResult = openNow(); });
    } catch (...) {
        gHasResult = false; // the back end opens one itself
    }
}

AudioDevice::Handles AudioDevice::take()
{
    {
        std::lock_guard<std::mutex> lock(gMutex);
        joinOpening();
        if (gHasResult) {
            gHasResult = false;
            Handles taken = gResult;
            gResult = Handles();
            return taken;
        }
    }
    return openNow();
}

void AudioDevice::closeUntaken()
{
    std::lock_guard<std::mutex> lock(gMutex);
    joinOpening();
    if (!gHasResult)
        return;
    gHasResult = false;
    if (gResult.context)
        alcDestroyContext(gResult.context);
    if (gResult.device)
        alcCloseDevice(gResult.device);
    gResult = Handles();
}

} // namespace engine
