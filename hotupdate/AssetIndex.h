// The index of a manifest's asset records and how records join it: the
// asset map's open-addressing index (AssetMap), the intake that takes one
// read's records into a map in document order, refusing the entries that
// cannot be used (AssetIntake, RefusalLog), and the thread that files a
// large list's records in the index behind the reader that appends them
// (IndexBehind).
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "hotupdate/HotUpdatePaths.h"
#include "hotupdate/Manifest.h"

namespace engine {
namespace extension {

// Whether the text holds the UTF-8 form of a surrogate code point (a lone
// surrogate escape read by the parser): no valid text does.
inline bool holdsSurrogate(std::string_view text)
{
    for (size_t at = text.find('\xED'); at != std::string_view::npos; at = text.find('\xED', at + 1)) {
        if (at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0xA0)
            return true;
    }
    return false;
}

// Refused entries are logged one by one up to this many per read, then counted.
constexpr int kMaxRefusalLines = 16;

// Logs refused entries of one read, the first few by name, and counts them
// in the manifest's record. The lines are written when the read ends, and
// not at all for a read that failed as a whole (its entries were never
// taken).
class RefusalLog {
public:
    RefusalLog(int* total, std::string* first) : _total(total), _first(first) {}

    void refuse(const char* what, std::string_view name, const char* reason);
    void discard() { _discarded = true; }
    ~RefusalLog();

private:
    int* _total;
    std::string* _first;
    int _count = 0;
    std::vector<std::string> _lines;
    bool _discarded = false;
};

// Files a map's records in its index on a thread of its own, behind the
// reader that appends them: the index's scattered writes take a third to a
// half of a large list's reading on one thread. The thread is made
// before the file's read starts (a thread asking for its stack while the
// read's helpers make fresh memory present can wait for milliseconds), and
// asks for no memory itself.
class IndexBehind {
public:
    IndexBehind()
    {
        try {
            _thread = std::thread([this] { run(); });
        } catch (const std::exception&) {
            // No thread (or no room for it): the reader files its records.
        }
    }
    ~IndexBehind()
    {
        end();
        if (!_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> guard(_lock);
            _quit = true;
        }
        _changed.notify_all();
        _thread.join();
    }
    IndexBehind(const IndexBehind&) = delete;
    IndexBehind& operator=(const IndexBehind&) = delete;

    // Whether the map's records from its present size on can be appended
    // (AssetMap::append) for the thread to file: it runs, and the index has
    // room for every entry the map's block holds.
    bool begin(AssetMap* map)
    {
        if (!_thread.joinable() || map->_slots.empty() || 2 * map->_entries.capacity() > map->_slots.size())
            return false;
        std::lock_guard<std::mutex> guard(_lock);
        _map = map;
        // The block does not move while the thread files from it.
        _entries = map->_entries.data();
        _published = _filed = map->size();
        _repeats = false;
        return true;
    }
    // The map's first count entries may be filed: they are not written again.
    void publish(size_t count)
    {
        {
            std::lock_guard<std::mutex> guard(_lock);
            _published = count;
        }
        _changed.notify_all();
    }
    // Every published entry filed and the entries of keys met again
    // dropped: the map is whole, and the thread done with it.
    void end()
    {
        if (!_map)
            return;
        catchUp();
        if (_repeats)
            _map->dropUnfiled();
        std::lock_guard<std::mutex> guard(_lock);
        _map = nullptr;
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    AssetMap* _map = nullptr;
    const AssetMap::value_type* _entries = nullptr;
    size_t _published = 0;
    size_t _filed = 0;
    bool _repeats = false;
    bool _quit = false;
    std::thread _thread;

    // Waits until every published entry is filed.
    void catchUp()
    {
        std::unique_lock<std::mutex> held(_lock);
        _changed.wait(held, [this] { return _filed == _published; });
    }

    void run()
    {
        std::unique_lock<std::mutex> held(_lock);
        for (;;) {
            _changed.wait(held, [this] { return _quit || (_map && _filed < _published); });
            if (!_map || _filed == _published)
                return;
            AssetMap* map = _map;
            const AssetMap::value_type* entries = _entries;
            const size_t from = _filed;
            const size_t to = _published;
            held.unlock();
            const bool unique = map->fileEntries(entries, from, to);
            held.lock();
            _repeats = _repeats || !unique;
            _filed = to;
            _changed.notify_all();
        }
    }
};

// Takes the asset records of one read into an asset map, in document order:
// a record whose key is reserved or whose path is not a plain relative path
// is refused (logged and counted), a key met again keeps its first record.
class AssetIntake {
public:
    // read: the file read whose helpers make the map's records block
    // present, if any; the block is not moved before they are done.
    // behind: a thread that may file the records in the index.
    AssetIntake(AssetMap* map, int* refusedTotal, std::string* firstRefusal, TextRead* read = nullptr,
                IndexBehind* behind = nullptr)
        : _map(map), _refusals(refusedTotal, firstRefusal), _read(read)
    {
        if (behind && behind->begin(map))
            _behind = behind;
    }
    ~AssetIntake() { fileAll(); }
    AssetIntake(const AssetIntake&) = delete;
    AssetIntake& operator=(const AssetIntake&) = delete;

    // Whether the records are filed behind (their slots are fetched there).
    bool filesBehind() const { return _behind != nullptr; }

    // Whether the record joined the map (of a record filed behind, whether
    // it may have). The hash is the key's (AssetMap::hashOf), when the
    // caller has it already.
    bool add(std::string_view key, const AssetEntry& asset) { return add(key, asset, AssetMap::hashOf(key)); }
    bool add(std::string_view key, const AssetEntry& asset, uint64_t hash)
    {
        const char* reason = nullptr;
        if (!key.empty() && key[0] == '@')
            reason = "keys starting with \"@\" are reserved";
        else if (holdsSurrogate(key))
            reason = "its key holds a lone surrogate";
        else if (!isSafeRelativePath(asset.path) || holdsSurrogate(asset.path))
            reason = "its path is not a plain relative path";
        if (reason) {
            // A refusal is logged unless an earlier record has the key: the
            // index answers for every record from here on.
            fileAll();
            if (_refused.insert(key).second && _map->find(key) == _map->end())
                _refusals.refuse("asset", key, reason);
            return false;
        }
        // A later member of a refused key must not stand in for it.
        if (!_refused.empty() && _refused.count(key))
            return false;
        if (_map->_entries.size() == _map->_entries.capacity()) {
            // The records' block is about to move.
            if (_read)
                settleBeforeMove();
            fileAll();
        }
        if (!_behind)
            return _map->insert(key, asset, hash);
        _map->append(key, asset);
        if (_map->size() % kPublishEvery == 0)
            _behind->publish(_map->size());
        return true;
    }

    // Every record so far in the index, and the thread behind, if any,
    // done with the map: later records are filed as they come.
    void fileAll()
    {
        if (!_behind)
            return;
        _behind->publish(_map->size());
        _behind->end();
        _behind = nullptr;
    }

    void prefetch(uint64_t hash) const { _map->prefetch(hash); }
    // The read failed as a whole: its refusals are not logged.
    void discard() { _refusals.discard(); }

private:
    // Records appended behind are handed on this many at a time.
    static constexpr size_t kPublishEvery = 1024;

    AssetMap* _map;
    RefusalLog _refusals;
    std::unordered_set<std::string_view> _refused;
    TextRead* _read;
    IndexBehind* _behind = nullptr;

    // The records' block is about to move: the helpers are done with it first.
    void settleBeforeMove();
};

} // namespace extension
} // namespace engine
