// Making a fresh block's pages present at once (madvise).
#include "platform/linux/FreshPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels answer EINVAL
#endif

namespace engine {

void prepareFreshPages(void* block, size_t size)
{
    if (block == nullptr || size < kFreshPagesFrom)
        return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(page - 1);
    if (end <= start)
        return;
    auto* first = reinterpret_cast<void*>(start);
    madvise(first, end - start, MADV_POPULATE_WRITE);
}

} // namespace engine
