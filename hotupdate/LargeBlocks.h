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
#include <type_traits>
#include <utility>

namespace engine {
namespace extension {

constexpr size_t kLargeBlock = size_t(512) << 10;

// size bytes, all zero (fresh mappings are, smaller blocks are cleared);
// nullptr when they cannot be had. Freed by freeBlock with the same size.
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

// For containers of elements whose value-initialised state is all zero
// bytes: elements made without a value are left as the zeroed block holds
// them, so a large new container's pages are not touched before its
// elements are (another thread may make them present meanwhile).
template <class T>
struct ZeroedBlockAllocator : BlockAllocator<T> {
    static_assert(std::is_trivially_copyable<T>::value, "zero bytes must be a value of T");
    template <class U>
    struct rebind {
        using other = ZeroedBlockAllocator<U>;
    };

    ZeroedBlockAllocator() = default;
    template <class U>
    ZeroedBlockAllocator(const ZeroedBlockAllocator<U>&) noexcept
    {
    }

    template <class U>
    void construct(U*) noexcept
    {
    }
    template <class U, class First, class... Rest>
    void construct(U* at, First&& first, Rest&&... rest)
    {
        ::new (static_cast<void*>(at)) U(std::forward<First>(first), std::forward<Rest>(rest)...);
    }
};

} // namespace extension
} // namespace engine
