// Outside libraries that the host loads the first time one of their
// functions is called, instead of at process start.
//
// Loading a shared library costs its mapping, its relocations and its
// constructors, and most of the host's outside libraries (HTTP, TLS, video,
// sound, text drawing, image codecs, SQLite, zip and property lists) serve
// features a game may use late or never. The host therefore does not link
// them: it links stubs instead (one file per library family in this folder),
// each a function of the library's own name and signature that finds the
// real function once, loading the library on the first call, and then
// calls it. The engine's code calls the libraries as usual and does not know.
//
// When a library or one of its functions cannot be found, one clear line on
// standard error names it and what will not work, and every stub of it
// answers the library's own failure value (a null pointer, an error code)
// from then on; the callers already handle those failures.
//
// Only the host links the stubs (cmake/LoadOnFirstUse.cmake); tests and
// benchmarks link the real libraries. A function the engine starts to use
// needs its line in the family's table, or the host does not link.
#pragma once

#include <mutex>

class FirstUseLibrary {
public:
    // soname: the file the dynamic loader looks up; serves: what needs it
    // (for the message when it is missing).
    constexpr FirstUseLibrary(const char* soname, const char* serves) : _soname(soname), _serves(serves) {}
    FirstUseLibrary(const FirstUseLibrary&) = delete;
    FirstUseLibrary& operator=(const FirstUseLibrary&) = delete;

    // The address of the function, loading the library first if needed;
    // null (after the line on standard error) when either is missing.
    void* find(const char* function);
    // The address of the function when the library is loaded already (by a
    // call of ours or as another library's dependency); else null, without
    // loading it.
    void* findIfLoaded(const char* function) const;

private:
    const char* _soname;
    const char* _serves;
    std::once_flag _loaded;
    void* _handle = nullptr;
};

// A stub for a function returning a value: `params` is the parameter list
// with names, `args` those names in parentheses, `failure` the answer when
// the library or the function is missing. The static local makes the lookup
// happen once, safely from any thread.
#define FIRST_USE_FUNCTION(library, Result, name, params, args, failure)                       \
    extern "C" Result name params                                                              \
    {                                                                                          \
        static const auto real = reinterpret_cast<Result(*) params>(library.find(#name));      \
        if (!real)                                                                             \
            return failure;                                                                    \
        return real args;                                                                      \
    }

// A stub for a function returning nothing.
#define FIRST_USE_PROCEDURE(library, name, params, args)                                       \
    extern "C" void name params                                                                \
    {                                                                                          \
        static const auto real = reinterpret_cast<void(*) params>(library.find(#name));        \
        if (real)                                                                              \
            real args;                                                                         \
    }
