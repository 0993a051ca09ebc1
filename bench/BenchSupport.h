// Helpers of the benchmarks that measure a frame: a count of the C++ heap
// allocations made in this executable (the replacement operators below, so
// include this header in exactly one source file of a benchmark), and GL
// buffer calls that do nothing, for measuring a pass without its uploads.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/GLFunctions.h"

namespace benchsupport {

inline std::atomic<long>& allocations()
{
    static std::atomic<long> count{0};
    return count;
}

// genBuffers hands out names; binding, uploading and deleting do nothing.
inline void installNoOpBufferCalls()
{
    engine::gl::Functions& gl = engine::gl::functions();
    gl.genBuffers = [](GLsizei n, GLuint* names) {
        for (GLsizei i = 0; i < n; ++i)
            names[i] = static_cast<GLuint>(i + 1);
    };
    gl.bindBuffer = [](GLenum, GLuint) {};
    gl.bufferData = [](GLenum, GLsizeiptr, const void*, GLenum) {};
    gl.getIntegerv = [](GLenum, GLint* value) { *value = 0; };
    gl.deleteBuffers = [](GLsizei, const GLuint*) {};
}

} // namespace benchsupport

// The replacements pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size)
{
    benchsupport::allocations().fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    benchsupport::allocations().fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
