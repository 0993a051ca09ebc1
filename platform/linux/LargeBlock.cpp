// Large blocks on Linux: anonymous mappings aligned to 2 MiB with
// madvise(MADV_HUGEPAGE), so that transparent large pages back them where
// the system allows it (its "madvise" and "always" modes); grown with mremap,
// in place when the address space after the block is free, else moved to a
// new aligned range (the pages move, the bytes are not copied). Without large
// pages they behave as any anonymous memory.
#include "platform/LargeBlock.h"

#include <sys/mman.h>

#include <cstdint>

namespace engine {

namespace {

constexpr size_t kLargePage = size_t(2) << 20;

size_t reservedSize(size_t size) { return (size + kLargePage - 1) / kLargePage * kLargePage; }

// An aligned, unbacked range of `reserved` bytes, or null.
void* mapAligned(size_t reserved)
{
    if (reserved == 0 || reserved > SIZE_MAX - kLargePage)
        return nullptr;
    const size_t span = reserved + kLargePage;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kLargePage - 1) & ~uintptr_t(kLargePage - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    const uintptr_t end = start + span;
    if (end > aligned + reserved)
        munmap(reinterpret_cast<void*>(aligned + reserved), end - (aligned + reserved));
    return reinterpret_cast<void*>(aligned);
}

} // namespace

void* allocateLargeBlock(size_t size)
{
    if (size > SIZE_MAX - 2 * kLargePage)
        return nullptr;
    const size_t reserved = reservedSize(size);
    void* block = mapAligned(reserved);
    if (block)
        madvise(block, reserved, MADV_HUGEPAGE);
    return block;
}

void* growLargeBlock(void* block, size_t size, size_t newSize)
{
    if (!block)
        return allocateLargeBlock(newSize);
    if (newSize > SIZE_MAX - 2 * kLargePage)
        return nullptr;
    const size_t reserved = reservedSize(size);
    const size_t wanted = reservedSize(newSize);
    if (wanted <= reserved)
        return block;
    // In place when the addresses after the block are free.
    void* grown = mremap(block, reserved, wanted, 0);
    if (grown == MAP_FAILED) {
        // Else the pages move to a fresh aligned range, which mremap
        // replaces (MREMAP_FIXED).
        void* target = mapAligned(wanted);
        if (!target)
            return nullptr;
        grown = mremap(block, reserved, wanted, MREMAP_MAYMOVE | MREMAP_FIXED, target);
        if (grown == MAP_FAILED) {
            munmap(target, wanted);
            return nullptr;
        }
    }
    madvise(grown, wanted, MADV_HUGEPAGE);
    return grown;
}

void freeLargeBlock(void* block, size_t size)
{
    if (block)
        munmap(block, reservedSize(size));
}

} // namespace engine
