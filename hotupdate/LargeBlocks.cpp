#include "hotupdate/LargeBlocks.h"

#include <cstdlib>

#include "platform/LargeBlock.h"

namespace engine {
namespace extension {

namespace {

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

} // namespace

void* allocateBlock(size_t size)
{
    if (size < kLargeBlock || !kMapLargeBlocks)
        return std::calloc(size == 0 ? 1 : size, 1);
    // A fresh mapping: zero.
    return allocateLargeBlock(size);
}

void freeBlock(void* block, size_t size)
{
    if (!block)
        return;
    if (size < kLargeBlock || !kMapLargeBlocks)
        std::free(block);
    else
        freeLargeBlock(block, size);
}

} // namespace extension
} // namespace engine
