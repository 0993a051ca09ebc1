// Counts the C heap's allocations of a benchmark executable: malloc, calloc
// and realloc are wrapped (glibc), and operator new goes through malloc.
// Include it in exactly one source file of the executable.
#pragma once

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

namespace benchsupport {
inline std::atomic<long> gAllocations{0};
inline long allocations() { return gAllocations.load(std::memory_order_relaxed); }
} // namespace benchsupport

extern "C" void* malloc(size_t size)
{
    benchsupport::gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size)
{
    benchsupport::gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size)
{
    benchsupport::gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
