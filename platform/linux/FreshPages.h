// Fresh memory that is about to be filled whole (a file read into a new
// block): its pages are made present in one call, as large pages where the
// system has them, instead of a page fault for every 4 KiB as the filling
// first touches it. Page faults on fresh memory are slow on a loaded
// machine, far slower than the same pages made present at once.
#pragma once

#include <cstddef>

namespace engine {

// Below this a block is left to fault its pages in as it is filled.
constexpr size_t kFreshPagesFrom = size_t(1) << 20;

// Asks for the whole pages inside [block, block + size) at once. Only an
// optimisation: when the system refuses, the pages come as they are touched.
void prepareFreshPages(void* block, size_t size);

} // namespace engine
