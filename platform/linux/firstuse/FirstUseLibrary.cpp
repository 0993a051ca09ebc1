// Loading outside libraries on first use (see FirstUseLibrary.h).
#include "platform/linux/firstuse/FirstUseLibrary.h"

#include <dlfcn.h>

#include <cstdio>

void* FirstUseLibrary::find(const char* function)
{
    std::call_once(_loaded, [this] {
        // Local: the library's names must not replace those of libraries
        // loaded later (nor these stubs, which the host does not export).
        _handle = dlopen(_soname, RTLD_LAZY | RTLD_LOCAL);
        if (!_handle)
            std::fprintf(stderr, "game-runtime: cannot load %s (%s); %s will not work\n", _soname, dlerror(), _serves);
    });
    if (!_handle)
        return nullptr;
    void* address = dlsym(_handle, function);
    if (!address)
        std::fprintf(stderr, "game-runtime: %s has no function %s; %s may not work\n", _soname, function, _serves);
    return address;
}

void* FirstUseLibrary::findIfLoaded(const char* function) const
{
    void* handle = dlopen(_soname, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    void* address = dlsym(handle, function);
    dlclose(handle); // only the reference NOLOAD added
    return address;
}
