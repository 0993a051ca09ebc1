// Blocks of memory for large buffers that are written every frame and only
// grow (the middleware manager's shared vertex and index buffers). Fresh
// memory is paid for at its first write, one page fault per page, and on a
// loaded virtual machine a 4 KiB fault costs tens of microseconds: a few
// megabytes written for the first time took longer than a whole frame. These
// blocks are backed by large pages where the system gives them (one fault
// per 2 MiB), and grow by moving or extending their pages, never by copying
// their bytes.
#pragma once

#include <cstddef>

namespace engine {

// A block of at least size bytes (contents unspecified), or null.
void* allocateLargeBlock(size_t size);

// The block grown to newSize bytes with its first size bytes kept; it may
// move. Null when the memory cannot be had: the block is then unchanged.
void* growLargeBlock(void* block, size_t size, size_t newSize);

// Gives back a block of that size (as allocated or last grown).
void freeLargeBlock(void* block, size_t size);

} // namespace engine
