#include "hotupdate/LargeBlocks.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace engine {
namespace extension {

namespace {

constexpr size_t kLargePage = size_t(2) << 20;

// Under the address sanitizer every block comes from the heap, where its
// bounds are checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLargeBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif
#else
constexpr bool kMapLargeBlocks = true;
#endif

size_t wholePages(size_t size)
{
    return (size + kLargePage - 1) & ~(kLargePage - 1);
}

} // namespace

void* allocateBlock(size_t size)
{
    if (size < kLargeBlock || !kMapLargeBlocks)
        return std::malloc(size == 0 ? 1 : size);
    if (size > static_cast<size_t>(-1) - 2 * kLargePage)
        return nullptr;
    // Mapped a page longer than needed, then cut to the 2 MiB boundary.
    const size_t whole = wholePages(size);
    void* mapped = ::mmap(nullptr, whole + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto raw = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t start = (raw + kLargePage - 1) & ~(uintptr_t(kLargePage) - 1);
    if (start > raw)
        ::munmap(mapped, start - raw);
    const uintptr_t end = raw + whole + kLargePage;
    if (end > start + whole)
        ::munmap(reinterpret_cast<void*>(start + whole), end - (start + whole));
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(start), whole, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(start);
}

void freeBlock(void* block, size_t size)
{
    if (!block)
        return;
    if (size < kLargeBlock || !kMapLargeBlocks)
        std::free(block);
    else
        ::munmap(block, wholePages(size));
}

} // namespace extension
} // namespace engine
