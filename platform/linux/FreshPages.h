// Fresh memory that is about to be filled whole (a file read into a new
// block): its pages are made present in one call, as large pages where the
// system has them, instead of a page fault for every 4 KiB as the filling
// first touches it. Page faults on fresh memory are slow on a loaded
// machine, far slower than the same pages made present at once.
#pragma once

#include <cstddef>
#include <memory>

namespace engine {

// Below this a block is left to fault its pages in as it is filled.
constexpr size_t kFreshPagesFrom = size_t(1) << 20;

// Asks for the whole pages inside [block, block + size) at once. Only an
// optimisation: when the system refuses, the pages come as they are touched.
void prepareFreshPages(void* block, size_t size);

// Work on fresh memory in pieces, shared by helper threads and the caller: a
// file read into a block from its start, and blocks whose pages are made
// present before the caller fills them. Where the host of a virtual machine
// takes back the memory its guest frees, fresh pages cost milliseconds a
// megabyte at first touch, and several threads pay for them faster than
// one; each piece's pages are made present by the thread that reads into
// them. The caller may go through the bytes that have arrived meanwhile
// (waitFor), and reads the pieces it waits for that no helper took yet.
// Below a few megabytes in all, no helper is started.
class PieceWork {
public:
    PieceWork();
    PieceWork(const PieceWork&) = delete;
    PieceWork& operator=(const PieceWork&) = delete;
    // Finishes every piece (the blocks may be freed after it).
    ~PieceWork();

    // Reads the first size bytes of the open file into block (the caller
    // keeps it open until finish). Once, before any prepare.
    void read(int fd, char* block, size_t size);
    // Makes the pages of the block present: a piece of it for every two of
    // the file taken (it is filled as the file arrives), then the rest.
    void prepare(void* block, size_t size);
    // The pages not yet made present are left (to whoever touches them).
    void stopPreparing();
    // Waits until the first n bytes of the read have arrived, or it stopped
    // short of them (the file ended early or failed): the bytes from the
    // start that have arrived. Acquires them: they may be read after it.
    size_t waitFor(size_t n);
    // Every piece of the file read (pages not yet made present are left):
    // the bytes from the start that arrived.
    size_t finish();

    // Tests: pieces of the given size (0: the usual), which the caller alone
    // reads, one at a time as it waits for them.
    static void setPiecesForTesting(size_t size);

private:
    struct Shared;
    void startHelpers();
    std::unique_ptr<Shared> _shared;
};

} // namespace engine
