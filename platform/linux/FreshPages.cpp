// Making a fresh block's pages present at once (madvise), and work on fresh
// memory shared with helper threads.
#include "platform/linux/FreshPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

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

namespace {

// Pieces of the work; a block's large pages where it is aligned to them.
constexpr size_t kPiece = size_t(2) << 20;
// Below this in all, the caller does the work faster than starting helpers.
constexpr size_t kHelpersFrom = size_t(4) << 20;

// Reads [offset, offset + length) of the file into `into`; the bytes read.
size_t readPiece(int fd, char* into, size_t length, size_t offset)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// Set by tests: pieces of this size, no helpers.
std::atomic<size_t> testPieces{0};

// [block, block + size) cut on the block's large-page boundaries: no two
// threads fault in the same large page. Offsets from block.
std::vector<std::pair<size_t, size_t>> cutIntoPieces(const char* block, size_t size)
{
    std::vector<std::pair<size_t, size_t>> pieces;
    const size_t testSize = testPieces.load();
    const auto base = reinterpret_cast<uintptr_t>(block);
    for (size_t at = 0; at < size;) {
        const size_t cut = testSize ? std::min(size, at + testSize)
                                    : std::min(size, ((base + at + kPiece) & ~uintptr_t(kPiece - 1)) - base);
        pieces.emplace_back(at, cut - at);
        at = cut;
    }
    return pieces;
}

} // namespace

struct PieceWork::Shared {
    struct Piece {
        char* at = nullptr;
        size_t length = 0;
        size_t offset = 0; // in the file, for a piece of the read
        bool done = false;
        size_t got = 0;    // bytes read
    };

    std::mutex lock;
    std::condition_variable progress;
    // The file's pieces in order, and the pages to prepare; a block being
    // prepared is filled as the file arrives, so the two go together: a
    // piece to prepare for every two pieces of the file taken.
    std::vector<Piece> reads;
    std::vector<Piece> prepares;
    size_t nextRead = 0;
    size_t nextPrepare = 0;
    int fd = -1;
    size_t size = 0;
    size_t arrived = 0;    // bytes from the start that arrived
    bool stopped = false;  // the read came short: nothing more arrives
    size_t total = 0;      // bytes of all pieces
    std::vector<std::thread> helpers; // joined at finish
    size_t working = 0;               // helpers that have not left

    // Takes the next piece and does it (the lock held on entry and exit);
    // false when none is left. onlyReads: a piece of the file or nothing.
    bool doNext(std::unique_lock<std::mutex>& held, bool onlyReads = false)
    {
        const bool readsLeft = nextRead < reads.size();
        const bool preparesLeft = nextPrepare < prepares.size() && !onlyReads;
        if (!readsLeft && !preparesLeft)
            return false;
        const bool read = readsLeft && !(preparesLeft && 2 * nextPrepare <= nextRead);
        const size_t index = read ? nextRead++ : nextPrepare++;
        const Piece piece = read ? reads[index] : prepares[index];
        held.unlock();
        prepareFreshPages(piece.at, piece.length);
        const size_t got = read ? readPiece(fd, piece.at, piece.length, piece.offset) : 0;
        held.lock();
        if (!read)
            return true;
        reads[index].done = true;
        reads[index].got = got;
        // The arrived bytes run to the first piece not done, or end in the
        // first that came short.
        size_t bytes = 0;
        for (const Piece& done : reads) {
            if (!done.done)
                break;
            bytes += done.got;
            if (done.got < done.length) {
                stopped = true;
                break;
            }
        }
        arrived = bytes;
        progress.notify_all();
        return true;
    }
};

PieceWork::PieceWork() : _shared(std::make_unique<Shared>()) {}

PieceWork::~PieceWork()
{
    finish();
}

void PieceWork::read(int fd, char* block, size_t size)
{
    std::lock_guard<std::mutex> guard(_shared->lock);
    _shared->fd = fd;
    _shared->size = size;
    for (const auto& piece : cutIntoPieces(block, size))
        _shared->reads.push_back(Shared::Piece{block + piece.first, piece.second, piece.first});
    _shared->total += size;
    startHelpers();
}

void PieceWork::prepare(void* block, size_t size)
{
    if (!block || size == 0)
        return;
    std::lock_guard<std::mutex> guard(_shared->lock);
    auto* bytes = static_cast<char*>(block);
    for (const auto& piece : cutIntoPieces(bytes, size))
        _shared->prepares.push_back(Shared::Piece{bytes + piece.first, piece.second});
    _shared->total += size;
    startHelpers();
}

void PieceWork::stopPreparing()
{
    std::lock_guard<std::mutex> guard(_shared->lock);
    _shared->nextPrepare = _shared->prepares.size();
}

// With the lock held: helpers for the pieces left, once there is enough
// work for them; a helper leaves when none is left.
void PieceWork::startHelpers()
{
    Shared& shared = *_shared;
    const size_t piecesLeft = shared.reads.size() - shared.nextRead + shared.prepares.size() - shared.nextPrepare;
    if (shared.total < kHelpersFrom || piecesLeft == 0 || testPieces.load() != 0)
        return;
    const unsigned cores = std::thread::hardware_concurrency();
    const size_t wanted = std::min<size_t>(std::min(3u, cores > 1 ? cores - 1 : 0u), piecesLeft);
    while (shared.working < wanted) {
        try {
            Shared* work = &shared;
            shared.helpers.emplace_back([work] {
                std::unique_lock<std::mutex> held(work->lock);
                while (work->doNext(held)) {
                }
                --work->working;
            });
            ++shared.working;
        } catch (const std::exception&) {
            break; // no thread (or no room for it): the caller does the pieces
        }
    }
}

size_t PieceWork::waitFor(size_t n)
{
    Shared& shared = *_shared;
    std::unique_lock<std::mutex> held(shared.lock);
    n = std::min(n, shared.size);
    while (shared.arrived < n && !shared.stopped) {
        // A piece of the bytes waited for that nobody took yet: the caller
        // reads it. One a helper is reading is waited for: a later piece
        // taken meanwhile would keep the caller from the bytes it waits for
        // long after they arrived.
        const bool untaken = shared.nextRead < shared.reads.size() && shared.reads[shared.nextRead].offset < n;
        if (!untaken || !shared.doNext(held, true))
            shared.progress.wait(held);
    }
    return shared.arrived;
}

void PieceWork::setPiecesForTesting(size_t size)
{
    testPieces = size;
}

size_t PieceWork::finish()
{
    Shared& shared = *_shared;
    std::vector<std::thread> helpers;
    {
        std::unique_lock<std::mutex> held(shared.lock);
        // Pages still to be made present are ahead of nothing once the
        // caller is done with the bytes: it filled what it needed, and made
        // present now they would cost it (or a helper it waits for) memory
        // it never uses, such as an index guessed for a text of few records.
        shared.nextPrepare = shared.prepares.size();
        while (shared.doNext(held)) {
        }
        helpers.swap(shared.helpers);
    }
    for (auto& helper : helpers)
        helper.join();
    std::lock_guard<std::mutex> guard(shared.lock);
    return shared.arrived;
}

} // namespace engine
