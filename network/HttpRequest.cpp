// The request body (see HttpRequest.h).
#include "network/HttpRequest.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/Utils.h"
#include "platform/LargeBlock.h"
#include "platform/linux/FreshPages.h"

namespace engine {
namespace network {

namespace {

// Large blocks made ready for the next large bodies, their pages present: a
// body's block when the body goes, and one a helper thread makes ready ahead
// of the next body of the size just sent. So a game that sends large bodies
// again and again copies each into present pages, as the script engine
// copies into the memory of the arrays it collected; making fresh pages
// present (the kernel zeroes them) is the helper's work. Blocks not taken
// for kIdleSeconds are given back.
class ReadyBlocks {
public:
    static ReadyBlocks& shared()
    {
        static auto* blocks = new ReadyBlocks(); // used until the process ends
        return *blocks;
    }

    // A ready block for `length` bytes (at most twice as large), or null;
    // either way one more is made ready for that size.
    char* take(size_t length, size_t* blockSize)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        startHelper();
        _wanted = length;
        _changed.notify_one();
        auto best = _blocks.end();
        for (auto it = _blocks.begin(); it != _blocks.end(); ++it) {
            if (it->size >= length && it->size / 2 <= length && (best == _blocks.end() || it->size < best->size))
                best = it;
        }
        if (best == _blocks.end())
            return nullptr;
        char* block = best->block;
        *blockSize = best->size;
        _bytes -= best->size;
        _blocks.erase(best);
        return block;
    }

    // Keeps a block let go (or made ready) for a later body; the oldest
    // kept ones go when there are too many.
    void give(char* block, size_t blockSize)
    {
        std::vector<Ready> freed;
        if (blockSize > kMostBytes) {
            freed.push_back({block, blockSize, {}});
        } else {
            std::lock_guard<std::mutex> lock(_mutex);
            _blocks.push_back({block, blockSize, std::chrono::steady_clock::now()});
            _bytes += blockSize;
            while (_blocks.size() > kMostBlocks || _bytes > kMostBytes) {
                freed.push_back(_blocks.front());
                _bytes -= _blocks.front().size;
                _blocks.erase(_blocks.begin());
            }
        }
        for (const Ready& r : freed)
            freeLargeBlock(r.block, r.size);
    }

private:
    static constexpr size_t kMostBlocks = 4;
    static constexpr size_t kMostBytes = size_t(64) << 20;
    static constexpr int kIdleSeconds = 5;

    struct Ready {
        char* block;
        size_t size;
        std::chrono::steady_clock::time_point since;
    };

    // Under _mutex.
    void startHelper()
    {
        if (_helperStarted)
            return;
        _helperStarted = true;
        try {
            std::thread([this] { helper(); }).detach();
        } catch (const std::system_error&) {
            // No helper: bodies take fresh blocks, and let-go ones are reused.
        }
    }

    void helper()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            // With nothing kept, nothing goes idle: asleep until asked.
            if (_blocks.empty() && _wanted == 0)
                _changed.wait(lock);
            else if (_wanted == 0)
                _changed.wait_for(lock, std::chrono::seconds(kIdleSeconds));
            const auto now = std::chrono::steady_clock::now();
            std::vector<Ready> idle;
            for (auto it = _blocks.begin(); it != _blocks.end();) {
                if (now - it->since < std::chrono::seconds(kIdleSeconds)) {
                    ++it;
                    continue;
                }
                idle.push_back(*it);
                _bytes -= it->size;
                it = _blocks.erase(it);
            }
            const size_t wanted = _wanted;
            _wanted = 0;
            bool ready = wanted == 0 || wanted > kMostBytes;
            for (const Ready& r : _blocks)
                ready = ready || (r.size >= wanted && r.size / 2 <= wanted);
            lock.unlock();
            for (const Ready& r : idle)
                freeLargeBlock(r.block, r.size);
            char* made = ready ? nullptr : static_cast<char*>(allocateLargeBlock(wanted));
            if (made)
                prepareFreshPages(made, wanted);
            if (made)
                give(made, wanted);
            lock.lock();
        }
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Ready> _blocks;
    size_t _bytes = 0;
    size_t _wanted = 0;
    bool _helperStarted = false;
};

} // namespace

bool isReservedHeaderField(const std::string& name)
{
    const size_t start = name.find_first_not_of(" \t");
    if (start == std::string::npos)
        return false;
    const std::string_view trimmed =
        std::string_view(name).substr(start, name.find_last_not_of(" \t") - start + 1);
    for (const char* reserved :
         {"Content-Length", "Transfer-Encoding", "Connection", "Keep-Alive", "Expect", "TE", "Trailer", "Upgrade"}) {
        if (equalsIgnoringAsciiCase(trimmed, reserved))
            return true;
    }
    return false;
}

std::shared_ptr<const RequestBody> RequestBody::copyOf(const char* bytes, size_t length)
{
    if (length == 0)
        return nullptr;
    size_t blockSize = 0;
    char* block = nullptr;
    if (length >= kLargeFrom) {
        block = ReadyBlocks::shared().take(length, &blockSize);
        if (!block) {
            block = static_cast<char*>(allocateLargeBlock(length));
            blockSize = length;
            // All its pages present in one call before the copy fills them.
            if (block)
                prepareFreshPages(block, length);
        }
    } else {
        block = static_cast<char*>(std::malloc(length));
    }
    if (!block)
        return nullptr;
    std::memcpy(block, bytes, length);
    RequestBody* body = new (std::nothrow) RequestBody(block, length, blockSize);
    if (!body) {
        if (blockSize)
            ReadyBlocks::shared().give(block, blockSize);
        else
            std::free(block);
        return nullptr;
    }
    return std::shared_ptr<const RequestBody>(body);
}

RequestBody::~RequestBody()
{
    if (_blockSize)
        ReadyBlocks::shared().give(_bytes, _blockSize);
    else
        std::free(_bytes);
}

} // namespace network
} // namespace engine
