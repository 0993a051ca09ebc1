// The script engine's collector scans the native stack conservatively: a
// pointer to a dropped object left in a dead slot by an earlier call, which
// a later frame does not overwrite, keeps the object. Clearing the stack's
// dead region before each collection makes "collected" depend on the
// program alone.
#pragma once

#include <cstring>

namespace testsupport {

__attribute__((noinline)) inline void scrubStack()
{
    char buffer[256 * 1024];
    std::memset(buffer, 0, sizeof buffer);
    asm volatile("" : : "r"(buffer) : "memory");
}

} // namespace testsupport
