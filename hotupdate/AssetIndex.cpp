// See AssetIndex.h.
#include "hotupdate/AssetIndex.h"

#include <algorithm>
#include <stdexcept>

#include "base/Log.h"
#include "hotupdate/HotUpdatePaths.h"
#include "hotupdate/ManifestText.h"

namespace engine {
namespace extension {

// ---- refusals -----------------------------------------------------------------------

void RefusalLog::refuse(const char* what, std::string_view name, const char* reason)
{
    // The total counts every refusal of the manifest and the first one keeps its reason; only the
    // first kMaxRefusalLines of this read are held as lines.
    const std::string entry = std::string(what) + " \"" + printableText(name) + "\"";
    ++*_total;
    if (_first->empty())
        *_first = entry + ": " + reason;
    if (++_count <= kMaxRefusalLines)
        _lines.push_back("Manifest: " + entry + " skipped: " + reason);
}

// Held lines are printed only now, and none when the read was discarded; with 20 refusals, 16
// lines are printed and then "4 more".
RefusalLog::~RefusalLog()
{
    if (_discarded)
        return;
    for (const std::string& line : _lines)
        printLog("%s", line.c_str());
    if (_count > kMaxRefusalLines)
        printLog("Manifest: %d more refused entries skipped", _count - kMaxRefusalLines);
}

// Waits for the read's helpers before the records' block moves, then forgets the read, so a later
// move does not wait again.
void AssetIntake::settleBeforeMove()
{
    _read->finish();
    _read = nullptr;
}

// ---- the asset map ----------------------------------------------------------------

ManifestAsset AssetEntry::toAsset() const
{
    ManifestAsset asset;
    asset.md5.assign(md5.data(), md5.size());
    asset.path.assign(path.data(), path.size());
    asset.compressed = compressed;
    asset.size = size;
    asset.downloadState = downloadState;
    return asset;
}

AssetMap::AssetMap() = default;
AssetMap::~AssetMap() = default;
AssetMap::AssetMap(const AssetMap&) = default;
AssetMap& AssetMap::operator=(const AssetMap&) = default;

// The low bits of this hash pick a key's first slot and its high 32 bits are kept in the slot as a
// tag.
uint64_t AssetMap::hashOf(std::string_view key)
{
    return std::hash<std::string_view>()(key);
}

// The slot count is a power of two (reserve starts at 16 and doubles), so the mask gives the key's
// first slot.
void AssetMap::prefetch(uint64_t hash) const
{
    if (!_slots.empty())
        __builtin_prefetch(&_slots[hash & (_slots.size() - 1)]);
}

// Linear probing: slot entries are indices plus one, so 0 marks a free slot. It stops at the
// matching key or at the free slot where the key would go, and relies on a free slot existing,
// which half-full sizing keeps.
size_t AssetMap::slotOf(std::string_view key, uint64_t hash, const value_type* entries) const
{
    const auto tag = static_cast<uint32_t>(hash >> 32);
    const size_t mask = _slots.size() - 1;
    size_t i = hash & mask;
    for (; _slots[i].entry != 0; i = (i + 1) & mask) {
        if (_slots[i].hash == tag && entries[_slots[i].entry - 1].first == key)
            break;
    }
    return i;
}

// npos also comes before any slots exist, since probing needs at least one slot.
size_t AssetMap::indexOf(std::string_view key) const
{
    if (_slots.empty())
        return npos;
    const Slot& slot = _slots[slotOf(key, hashOf(key), _entries.data())];
    return slot.entry != 0 ? slot.entry - 1 : npos;
}

AssetMap::const_iterator AssetMap::find(std::string_view key) const
{
    const size_t index = indexOf(key);
    return index == npos ? end() : begin() + static_cast<std::ptrdiff_t>(index);
}

const AssetEntry& AssetMap::at(std::string_view key) const
{
    const size_t index = indexOf(key);
    if (index == npos)
        throw std::out_of_range("AssetMap::at");
    return _entries[index].second;
}

// The index gets the smallest power of two from 16 up that is at least twice count: count 20 gives
// 16, 32, then 64. It never shrinks, and growing files every entry again.
void AssetMap::reserve(size_t count)
{
    if (count > _entries.capacity())
        _entries.reserve(count);
    size_t size = 16;
    while (size < 2 * count)
        size <<= 1;
    if (size <= _slots.size())
        return;
    // Free slots are zero: the new index's pages are first touched by the
    // inserts (or by helpers making them present).
    Slots slots(size);
    fileAllInto(slots);
    _slots.swap(slots);
}

// No keys are compared here, so every entry gets a slot of its own; the slots must start free.
void AssetMap::fileAllInto(Slots& slots) const
{
    const size_t mask = slots.size() - 1;
    for (size_t index = 0; index < _entries.size(); ++index) {
        const uint64_t hash = hashOf(_entries[index].first);
        size_t i = hash & mask;
        while (slots[i].entry != 0)
            i = (i + 1) & mask;
        slots[i] = Slot{static_cast<uint32_t>(index + 1), static_cast<uint32_t>(hash >> 32)};
    }
}

// Hashes wait in a ring of kAhead: the hash of entry i is read before entry i + 8 overwrites its
// place. A key already filed leaves its later entry unfiled and makes the result false.
bool AssetMap::fileEntries(const value_type* entries, size_t from, size_t to)
{
    // Each key's slot is fetched into the cache kAhead entries before it is
    // filed.
    constexpr size_t kAhead = 8;
    uint64_t hashes[kAhead];
    auto fetch = [&](size_t index) {
        hashes[index % kAhead] = hashOf(entries[index].first);
        prefetch(hashes[index % kAhead]);
    };
    for (size_t index = from; index < to && index < from + kAhead; ++index)
        fetch(index);
    bool unique = true;
    for (size_t index = from; index < to; ++index) {
        const uint64_t hash = hashes[index % kAhead];
        if (index + kAhead < to)
            fetch(index + kAhead);
        const size_t i = slotOf(entries[index].first, hash, entries);
        if (_slots[i].entry != 0)
            unique = false;
        else
            _slots[i] = Slot{static_cast<uint32_t>(index + 1), static_cast<uint32_t>(hash >> 32)};
    }
    return unique;
}

// An entry stays only if its key's lookup finds that entry, and order is kept. The slots are then
// rebuilt because the indices have shifted.
void AssetMap::dropUnfiled()
{
    size_t kept = 0;
    for (size_t index = 0; index < _entries.size(); ++index) {
        if (indexOf(_entries[index].first) != index)
            continue;
        if (kept != index)
            _entries[kept] = _entries[index];
        ++kept;
    }
    _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(kept), _entries.end());
    std::fill(_slots.begin(), _slots.end(), Slot{});
    fileAllInto(_slots);
}

// With 8 entries in 16 slots, a ninth would pass half, so reserve(16) makes 32 slots. An existing
// key returns false and keeps its first record.
bool AssetMap::insert(std::string_view key, const AssetEntry& entry, uint64_t hash)
{
    if (2 * (_entries.size() + 1) > _slots.size())
        reserve(std::max<size_t>(2 * _entries.size(), 8));
    const size_t i = slotOf(key, hash, _entries.data());
    if (_slots[i].entry != 0)
        return false;
    _entries.emplace_back(key, entry);
    _slots[i] = Slot{static_cast<uint32_t>(_entries.size()), static_cast<uint32_t>(hash >> 32)};
    return true;
}

// The slot array keeps its size and is only zeroed.
void AssetMap::clear()
{
    _entries.clear();
    std::fill(_slots.begin(), _slots.end(), Slot{});
    _texts.clear();
}

// Adding the text that was added last adds nothing.
void AssetMap::keepText(const std::shared_ptr<const JsonText>& text)
{
    if (text && (_texts.empty() || _texts.back() != text))
        _texts.push_back(text);
}

} // namespace extension
} // namespace engine
