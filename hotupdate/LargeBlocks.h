// Memory for the large blocks a big manifest is read into: its text, its
// document, its asset records and index. Faults on fresh memory are slow on
// loaded virtual machines (tens of microseconds each), and a 100,000-asset
// manifest touches tens of megabytes of it. Blocks of kLargeBlock bytes and
// more are mapped whole on 2 MiB boundaries, in whole 2 MiB pages, and ask
// for large pages: they fault once per 2 MiB instead of once per 4 KiB.
// Smaller blocks come from the heap, and so do all blocks under the address
// sanitizer.
#pragma once

#include <cstddef>
#include <new>

namespace engine {
namespace extension {

constexpr size_t kLargeBlock = size_t(512) << 10;

// size bytes; nullptr when they cannot be had. Freed by freeBlock with the
// same size.
void* allocateBlock(size_t size);
void freeBlock(void* block, size_t size);

// For containers that may grow large.
template <class T>
struct BlockAllocator {
    using value_type = T;

    BlockAllocator() = default;
    template <class U>
    BlockAllocator(const BlockAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t n)
    {
        if (n > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        void* block = allocateBlock(n * sizeof(T));
        if (!block)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t n) noexcept { freeBlock(block, n * sizeof(T)); }

    template <class U>
    bool operator==(const BlockAllocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const BlockAllocator<U>&) const noexcept
    {
        return false;
    }
};

} // namespace extension
} // namespace engine
