#include "hotupdate/Manifest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <vector>
#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>

// Vector scanning of strings; every x86-64 processor has SSE2.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>

#include "base/Log.h"
#include "hotupdate/HotUpdateFiles.h"
#include "hotupdate/HotUpdatePaths.h"
#include "hotupdate/LargeBlocks.h"
#include "hotupdate/ManifestShape.h"
#include "platform/FileUtils.h"

namespace engine {
namespace extension {

namespace {

constexpr const char* kKeyRemoteManifestUrl = "remoteManifestUrl";
constexpr const char* kKeyRemoteVersionUrl = "remoteVersionUrl";
constexpr const char* kKeyVersion = "version";
constexpr const char* kKeyGroupVersions = "groupVersions";
constexpr const char* kKeyEngineVersion = "engineVersion";
constexpr const char* kKeyUpdating = "updating";
constexpr const char* kKeyPackageUrl = "packageUrl";
constexpr const char* kKeyAssets = "assets";
constexpr const char* kKeySearchPaths = "searchPaths";
constexpr const char* kKeyMd5 = "md5";
constexpr const char* kKeyPath = "path";
constexpr const char* kKeyCompressed = "compressed";
constexpr const char* kKeySize = "size";
constexpr const char* kKeyDownloadState = "downloadState";

// Refused entries are logged one by one up to this many per read, then counted.
constexpr int kMaxRefusalLines = 16;

// The document's chunks and its parse stack: each block starts with its
// size, which freeing it needs.
struct LargeBlockAllocator {
    static const bool kNeedFree = true;
    static constexpr size_t kHeader = 16;

    void* Malloc(size_t size)
    {
        if (size == 0 || size > static_cast<size_t>(-1) - kHeader)
            return nullptr;
        auto* block = static_cast<char*>(allocateBlock(size + kHeader));
        if (!block)
            return nullptr;
        const size_t total = size + kHeader;
        std::memcpy(block, &total, sizeof total);
        return block + kHeader;
    }
    void* Realloc(void* original, size_t, size_t newSize)
    {
        if (!original)
            return Malloc(newSize);
        if (newSize == 0) {
            Free(original);
            return nullptr;
        }
        void* grown = Malloc(newSize);
        if (!grown)
            return nullptr;
        std::memcpy(grown, original, std::min(sizeOf(original), newSize));
        Free(original);
        return grown;
    }
    static void Free(void* block)
    {
        if (block)
            freeBlock(static_cast<char*>(block) - kHeader, sizeOf(block) + kHeader);
    }

private:
    static size_t sizeOf(void* block)
    {
        size_t total;
        std::memcpy(&total, static_cast<char*>(block) - kHeader, sizeof total);
        return total - kHeader;
    }
};

using JsonAllocator = rapidjson::MemoryPoolAllocator<LargeBlockAllocator>;
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, JsonAllocator, LargeBlockAllocator>;
using JsonValue = JsonDocument::ValueType;

std::string textOf(const JsonValue& value)
{
    return std::string(value.GetString(), value.GetStringLength());
}

std::string_view viewOf(const JsonValue& value)
{
    return std::string_view(value.GetString(), value.GetStringLength());
}

std::string keyOf(const JsonValue::Member& member)
{
    return textOf(member.name);
}

bool isHexDigest(std::string_view text)
{
    if (text.size() != 32)
        return false;
    // The same steps for every byte, with no branch: digits and letters
    // alternate at random in a digest, and a branch on which one it is
    // costs more than the tests (bit 5 set makes a letter lower case).
    unsigned digest = 1;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        digest &= static_cast<unsigned>(static_cast<unsigned char>(byte - '0') < 10) |
                  static_cast<unsigned>(static_cast<unsigned char>((byte | 0x20) - 'a') < 6);
    }
    return digest != 0;
}

const JsonValue* findMember(const JsonValue& object, const char* name)
{
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// Stores a string member into *out; leaves *out alone otherwise.
void readString(const JsonValue& object, const char* name, std::string* out)
{
    const JsonValue* value = findMember(object, name);
    if (value && value->IsString())
        *out = textOf(*value);
}

// Forwards the parser's events to the document while counting how deep the
// containers nest, and stops the parse past the limit (before the parser
// descends into the container, so the parse's own depth is bounded too).
class DepthLimit {
public:
    explicit DepthLimit(JsonDocument& target) : _target(target) {}

    bool Null() { return _target.Null(); }
    bool Bool(bool b) { return _target.Bool(b); }
    bool Int(int i) { return _target.Int(i); }
    bool Uint(unsigned u) { return _target.Uint(u); }
    bool Int64(int64_t i) { return _target.Int64(i); }
    bool Uint64(uint64_t u) { return _target.Uint64(u); }
    bool Double(double d) { return _target.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return _target.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return _target.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return _target.Key(s, n, copy); }
    bool StartObject() { return enter() && _target.StartObject(); }
    bool EndObject(rapidjson::SizeType n)
    {
        --_depth;
        return _target.EndObject(n);
    }
    bool StartArray() { return enter() && _target.StartArray(); }
    bool EndArray(rapidjson::SizeType n)
    {
        --_depth;
        return _target.EndArray(n);
    }

    bool tooDeep() const { return _tooDeep; }

private:
    bool enter()
    {
        if (++_depth > kMaxManifestDepth) {
            _tooDeep = true;
            return false;
        }
        return true;
    }

    JsonDocument& _target;
    int _depth = 0;
    bool _tooDeep = false;
};

// Watches a parse for the root's first "version" member, and keeps to the
// nesting limit; builds nothing.
class VersionPeek : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, VersionPeek> {
public:
    bool Default()
    {
        _versionNext = false;
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        if (_versionNext && !_found) {
            _found = true;
            version.assign(text, length);
        }
        _versionNext = false;
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        _versionNext = _depth == 1 && std::string_view(text, length) == kKeyVersion && !_seenVersionKey;
        _seenVersionKey = _seenVersionKey || _versionNext;
        return true;
    }
    bool StartObject() { return enter(true); }
    bool EndObject(rapidjson::SizeType)
    {
        --_depth;
        return true;
    }
    bool StartArray() { return enter(false); }
    bool EndArray(rapidjson::SizeType)
    {
        --_depth;
        return true;
    }

    bool rootIsObject = false;
    std::string version;

private:
    bool enter(bool object)
    {
        if (_depth == 0)
            rootIsObject = object;
        _versionNext = false;
        return ++_depth <= kMaxManifestDepth;
    }

    int _depth = 0;
    bool _versionNext = false;
    bool _seenVersionKey = false;
    bool _found = false;
};

// Logs refused entries of one read, the first few by name, and counts them
// in the manifest's record. The lines are written when the read ends, and
// not at all for a read that failed as a whole (its entries were never
// taken).
class RefusalLog {
public:
    RefusalLog(int* total, std::string* first) : _total(total), _first(first) {}

    void refuse(const char* what, std::string_view name, const char* reason)
    {
        const std::string entry = std::string(what) + " \"" + printableText(name) + "\"";
        ++*_total;
        if (_first->empty())
            *_first = entry + ": " + reason;
        if (++_count <= kMaxRefusalLines)
            _lines.push_back("Manifest: " + entry + " skipped: " + reason);
    }
    void discard() { _discarded = true; }
    ~RefusalLog()
    {
        if (_discarded)
            return;
        for (const std::string& line : _lines)
            printLog("%s", line.c_str());
        if (_count > kMaxRefusalLines)
            printLog("Manifest: %d more refused entries skipped", _count - kMaxRefusalLines);
    }

private:
    int* _total;
    std::string* _first;
    int _count = 0;
    std::vector<std::string> _lines;
    bool _discarded = false;
};

} // namespace

class TextRead;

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
        else if (!isSafeRelativePath(asset.path))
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

namespace {

// The members of one asset object as they are read, into its record: the
// first member of each name counts, as readAsset reads a document's (a size
// or state must be an integer that fits an int; a container counts as a
// value of another type).
class AssetFields {
public:
    struct Scalar {
        enum Kind { kNull, kBool, kInt, kString, kOther };
        explicit Scalar(Kind k, bool f = false, int n = 0) : kind(k), flag(f), number(n) {}
        Kind kind;
        bool flag;
        int number;
        std::string_view text;
    };

    static Scalar integer(bool fits, int value)
    {
        return fits ? Scalar{Scalar::kInt, false, value} : Scalar{Scalar::kOther};
    }

    // A new asset object starts.
    void begin()
    {
        _asset = AssetEntry();
        _seen = 0;
        _field = kNone;
    }
    // The name of the member whose value comes next.
    void name(std::string_view name) { _field = fieldOf(name); }
    void value(const Scalar& value)
    {
        const Field field = _field;
        _field = kNone;
        if (field == kNone || (_seen & field))
            return;
        _seen |= field;
        switch (field) {
        case kMd5:
            if (value.kind == Scalar::kString)
                _asset.md5 = value.text;
            // A checksum of another type, or a text that is no digest,
            // cannot be checked; null counts as not given.
            _asset.md5Unusable = value.kind == Scalar::kString ? !value.text.empty() && !isHexDigest(value.text)
                                                               : value.kind != Scalar::kNull;
            break;
        case kPath:
            if (value.kind == Scalar::kString)
                _asset.path = value.text;
            break;
        case kCompressed:
            _asset.compressed = value.kind == Scalar::kBool && value.flag;
            break;
        case kSize:
            _asset.size = value.kind == Scalar::kInt ? static_cast<float>(value.number) : 0.0f;
            break;
        case kState:
            if (value.kind == Scalar::kInt)
                _asset.downloadState = value.number;
            break;
        default:
            break;
        }
    }
    const AssetEntry& asset() const { return _asset; }

private:
    enum Field : unsigned { kNone = 0, kMd5 = 1, kPath = 2, kCompressed = 4, kSize = 8, kState = 16 };

    static Field fieldOf(std::string_view name)
    {
        if (name == kKeyMd5)
            return kMd5;
        if (name == kKeyPath)
            return kPath;
        if (name == kKeyCompressed)
            return kCompressed;
        if (name == kKeySize)
            return kSize;
        if (name == kKeyDownloadState)
            return kState;
        return kNone;
    }

    AssetEntry _asset;
    unsigned _seen = 0;
    Field _field = kNone;
};

// Fills an asset record from its object in one pass over the members; the
// first member of each name counts, as a lookup by name would find it.
void readAsset(const JsonValue& entry, AssetEntry* asset)
{
    using Scalar = AssetFields::Scalar;
    AssetFields fields;
    fields.begin();
    for (const auto& member : entry.GetObject()) {
        const JsonValue& value = member.value;
        fields.name(viewOf(member.name));
        if (value.IsString()) {
            Scalar text{Scalar::kString};
            text.text = viewOf(value);
            fields.value(text);
        } else if (value.IsBool()) {
            fields.value(Scalar{Scalar::kBool, value.GetBool()});
        } else if (value.IsInt()) {
            fields.value(Scalar{Scalar::kInt, false, value.GetInt()});
        } else {
            fields.value(Scalar{value.IsNull() ? Scalar::kNull : Scalar::kOther});
        }
    }
    *asset = fields.asset();
}

// Builds a document as DepthLimit does, but the members of the root's
// "assets" object become asset records as the parser meets them: the
// document gets an empty "assets" object, and no value per asset is made.
// Each record is read as AssetFields reads it.
class AssetRecordReader {
public:
    AssetRecordReader(JsonDocument& target, AssetIntake& intake) : _target(target), _intake(intake) {}

    bool Null() { return scalar(Scalar{Scalar::kNull}) || _target.Null(); }
    bool Bool(bool b) { return scalar(Scalar{Scalar::kBool, b}) || _target.Bool(b); }
    bool Int(int i) { return scalar(Scalar{Scalar::kInt, false, i}) || _target.Int(i); }
    bool Uint(unsigned u) { return scalar(integer(u <= INT_MAX, static_cast<int>(u))) || _target.Uint(u); }
    bool Int64(int64_t i)
    {
        return scalar(integer(i >= INT_MIN && i <= INT_MAX, static_cast<int>(i))) || _target.Int64(i);
    }
    bool Uint64(uint64_t u) { return scalar(integer(u <= INT_MAX, static_cast<int>(u))) || _target.Uint64(u); }
    bool Double(double d) { return scalar(Scalar{Scalar::kOther}) || _target.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy)
    {
        return scalar(Scalar{Scalar::kOther}) || _target.RawNumber(s, n, copy);
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy)
    {
        Scalar text{Scalar::kString};
        text.text = std::string_view(s, n);
        return scalar(text) || _target.String(s, n, copy);
    }
    bool Key(const char* s, rapidjson::SizeType n, bool copy)
    {
        const std::string_view key(s, n);
        if (!_inAssets) {
            _assetsNext = _depth == 1 && !_assetsSeen && key == kKeyAssets;
            _assetsSeen = _assetsSeen || _assetsNext;
            return _target.Key(s, n, copy);
        }
        if (_depth == 2) {
            _key = key;
            // The index slot the record goes to is fetched into the cache
            // while the rest of the record is parsed.
            _keyHash = AssetMap::hashOf(key);
            _intake.prefetch(_keyHash);
            _fields.begin();
        } else if (_depth == 3 && _assetIsObject) {
            _fields.name(key);
        }
        return true;
    }
    bool StartObject() { return start(true); }
    bool EndObject(rapidjson::SizeType n)
    {
        bool closedAssets = false;
        return end(&closedAssets) || _target.EndObject(closedAssets ? 0 : n);
    }
    bool StartArray() { return start(false); }
    bool EndArray(rapidjson::SizeType n)
    {
        bool closedAssets = false;
        return end(&closedAssets) || _target.EndArray(n);
    }

    bool tooDeep() const { return _tooDeep; }

private:
    using Scalar = AssetFields::Scalar;

    static Scalar integer(bool fits, int value) { return AssetFields::integer(fits, value); }

    // True when the value was taken here (inside "assets"); false when it
    // goes to the document.
    bool scalar(const Scalar& value)
    {
        if (!_inAssets) {
            _assetsNext = false;
            return false;
        }
        if (_depth == 2)
            _intake.add(_key, AssetEntry(), _keyHash); // an asset that is no object
        else if (_depth == 3 && _assetIsObject)
            _fields.value(value);
        return true;
    }

    bool start(bool object)
    {
        if (++_depth > kMaxManifestDepth) {
            _tooDeep = true;
            return false;
        }
        if (!_inAssets) {
            _inAssets = _assetsNext && object && _depth == 2;
            _assetsNext = false;
            return object ? _target.StartObject() : _target.StartArray();
        }
        if (_depth == 3) {
            _assetIsObject = object;
            if (!object)
                _fields.begin();
        } else if (_depth == 4 && _assetIsObject) {
            _fields.value(Scalar{Scalar::kOther});
        }
        return true;
    }

    // True when the container closed inside "assets" (nothing for the
    // document); the closing "assets" object itself goes to the document,
    // empty.
    bool end(bool* closedAssets)
    {
        const int depth = _depth--;
        if (!_inAssets)
            return false;
        if (depth == 2) {
            _inAssets = false;
            *closedAssets = true;
            return false;
        }
        if (depth == 3)
            _intake.add(_key, _fields.asset(), _keyHash);
        return true;
    }

    JsonDocument& _target;
    AssetIntake& _intake;
    int _depth = 0;
    bool _tooDeep = false;
    bool _assetsNext = false; // the root's first "assets" key was just read
    bool _assetsSeen = false;
    bool _inAssets = false;
    bool _assetIsObject = false;
    std::string_view _key;
    uint64_t _keyHash = 0;
    AssetFields _fields;
};

// Reads the root's first "assets" object of a text in the common shape
// straight into records, as AssetRecordReader would, about three times as
// fast: each member an object of plain members (texts without escapes,
// numbers, literals). Anything else (an escape, a nested value, an asset
// that is no object...) leaves the whole text to the parser. The text is
// only read, so the parser can still take it whole after a refusal.
class AssetListScan : public RootMemberReader {
public:
    AssetListScan(AssetIntake& intake, ArrivingText& text) : _intake(intake), _text(text) {}

    // The list's braces, once it was read.
    const char* open() const { return _open; }
    const char* close() const { return _close; }

    Take member(std::string_view key, const char** value) override
    {
        if (key != kKeyAssets)
            return Take::Walk;
        if (**value != '{')
            return Take::Unsure;
        const char* open = *value;
        if (!readList(value) || !_text.mayGoOn(*value))
            return Take::Unsure;
        _open = open;
        _close = *value - 1;
        return Take::Done;
    }

private:
    using Scalar = AssetFields::Scalar;

    // *p at an object's opening brace: readMember gets each member's name
    // as written, whether it holds an escape, and the position of its value,
    // which it moves past; beforeMember is asked whether to go on at each
    // member's start. Past the closing brace on success.
    template <class BeforeMember, class ReadMember>
    static bool readObject(const char** p, BeforeMember beforeMember, ReadMember readMember)
    {
        const char* at = shape::skipBlanks(*p + 1);
        if (*at == '}') {
            *p = at + 1;
            return true;
        }
        for (;;) {
            if (!beforeMember(at))
                return false;
            std::string_view name;
            bool escaped = false;
            if (*at != '"' || !shape::readString(&at, &name, &escaped))
                return false;
            at = shape::skipBlanks(at);
            if (*at != ':')
                return false;
            at = shape::skipBlanks(at + 1);
            if (!readMember(name, escaped, &at))
                return false;
            at = shape::skipBlanks(at);
            if (*at == '}') {
                *p = at + 1;
                return true;
            }
            if (*at != ',')
                return false;
            at = shape::skipBlanks(at + 1);
        }
    }

    // *p at the list's opening brace; past its closing one on success.
    bool readList(const char** p)
    {
        // Each record is read from bytes that have arrived.
        auto arrived = [this](const char* at) { return _text.mayGoOn(at); };
        const bool read = readObject(p, arrived, [this](std::string_view key, bool escaped, const char** at) {
            // A record's key is kept as written: one with an escape is the
            // parser's to read.
            if (escaped || **at != '{' || !readRecord(at))
                return false;
            take(key);
            return true;
        });
        if (!read)
            return false;
        for (size_t i = _taken > kAhead ? _taken - kAhead : 0; i < _taken; ++i)
            add(_waiting[i % kAhead]);
        _intake.fileAll();
        return true;
    }

    // *p at an asset's opening brace; past its closing one on success.
    bool readRecord(const char** p)
    {
        _fields.begin();
        // A name with an escape is no field's (see RootMemberReader).
        auto any = [](const char*) { return true; };
        return readObject(p, any, [this](std::string_view name, bool, const char** at) {
            _fields.name(name);
            return readScalar(at);
        });
    }

    bool readScalar(const char** p)
    {
        const char c = **p;
        if (c == '"') {
            Scalar text{Scalar::kString};
            bool escaped = false;
            // A text with an escape reads otherwise than it is written.
            if (!shape::readString(p, &text.text, &escaped) || escaped)
                return false;
            _fields.value(text);
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            bool integer = false;
            long long value = 0;
            if (!shape::readNumber(p, &integer, &value))
                return false;
            _fields.value(AssetFields::integer(integer && value >= INT_MIN && value <= INT_MAX, static_cast<int>(value)));
            return true;
        }
        char literal = 0;
        if (!shape::readLiteral(p, &literal))
            return false;
        _fields.value(literal == 'n' ? Scalar{Scalar::kNull} : Scalar{Scalar::kBool, literal == 't'});
        return true;
    }

    struct Record {
        std::string_view key;
        AssetEntry asset;
        uint64_t hash = 0;
    };

    // A record joins the map kAhead records after it was read: the index
    // slot it goes to, fetched when it was read, is in the cache by then.
    // The order stays the document's.
    void take(std::string_view key)
    {
        // Hashed here in any case: a record still waiting when the filing
        // behind ends joins the index with this hash.
        const uint64_t hash = AssetMap::hashOf(key);
        if (!_intake.filesBehind())
            _intake.prefetch(hash);
        Record& record = _waiting[_taken++ % kAhead];
        if (_taken > kAhead)
            add(record);
        record = Record{key, _fields.asset(), hash};
    }
    void add(const Record& record) { _intake.add(record.key, record.asset, record.hash); }

    static constexpr size_t kAhead = 8;

    AssetIntake& _intake;
    ArrivingText& _text;
    AssetFields _fields;
    Record _waiting[kAhead];
    size_t _taken = 0;
    const char* _open = nullptr;
    const char* _close = nullptr;
};

// The parsed fields of "%d.%d.%d.%d" as sscanf reads them: each number after
// optional blanks and an optional sign, the dots matched exactly. Answers
// the count read, or -1 when the text ends before the first number (sscanf's
// EOF: an empty or all-blank text).
int scanVersion(const std::string& text, long long numbers[4])
{
    size_t i = 0;
    const size_t n = text.size();
    int count = 0;
    for (; count < 4; ++count) {
        if (count > 0) {
            if (i >= n || text[i] != '.')
                break;
            ++i;
        }
        while (i < n && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i >= n) {
            if (count == 0)
                return -1;
            break;
        }
        bool negative = false;
        if (text[i] == '+' || text[i] == '-') {
            negative = text[i] == '-';
            ++i;
        }
        if (i >= n || !std::isdigit(static_cast<unsigned char>(text[i])))
            break;
        long long value = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
            // Saturates like the C library's conversion of a too long number.
            value = std::min<long long>(value * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
            ++i;
        }
        numbers[count] = negative ? std::max<long long>(-value, INT_MIN) : std::min<long long>(value, INT_MAX);
    }
    return count;
}

} // namespace

struct BlockFree {
    size_t size = 0;
    void operator()(char* block) const { freeBlock(block, size); }
};

// One JSON text, parsed in place: the strings of its document and of the
// asset records read from it point into it.
struct JsonText {
    // The zero padding ends the text and covers the vector scan's last
    // 16-byte load.
    static constexpr size_t kPadding = 16;

    std::unique_ptr<char, BlockFree> bytes;
    size_t size = 0;

    // Text bytes the block holds.
    size_t capacity() const { return bytes ? bytes.get_deleter().size - kPadding : 0; }

    // size bytes and the padding; false when the memory cannot be had.
    bool allocate(size_t n)
    {
        if (n > static_cast<size_t>(-1) - kPadding)
            return false;
        // The block comes zeroed, the padding with it.
        bytes = std::unique_ptr<char, BlockFree>(static_cast<char*>(allocateBlock(n + kPadding)), BlockFree{n + kPadding});
        size = bytes ? n : 0;
        return bytes != nullptr;
    }
};

namespace {

// A file read straight into a JsonText: no other copy of the text is made.
class JsonTextSink : public ResizableBuffer {
public:
    explicit JsonTextSink(JsonText* text) : _text(text) {}
    bool resize(size_t n) override
    {
        if (_text->bytes && n <= _text->capacity()) {
            // A short read, or a block handed on from an earlier text: the
            // text ends where the bytes do.
            _text->size = n;
            std::memset(_text->bytes.get() + n, 0, JsonText::kPadding);
            return true;
        }
        JsonText grown;
        if (!grown.allocate(n))
            return false;
        if (_text->bytes)
            std::memcpy(grown.bytes.get(), _text->bytes.get(), _text->size);
        *_text = std::move(grown);
        return true;
    }
    void* bytes() const override { return _text->bytes.get(); }

private:
    JsonText* _text;
};

// Parses the text in place for the handler; an error too when anything but
// blanks follows the root value (a NUL inside the text ends the stream early,
// which counts as junk too; the parse writes only inside the strings it has
// read), and for a text with a byte from 0x1A to 0x1F anywhere
// (findStrayControlByte). The parse descends by recursion, a fifth faster than the
// iterative one: every handler refuses a container past kMaxManifestDepth
// before the parser enters it, which bounds the stack it uses (a few
// hundred bytes a level).
template <class Handler>
rapidjson::ParseResult parseInPlace(JsonText& text, Handler& handler)
{
#if defined(RAPIDJSON_SSE2)
    // Only the parser's vector scan lets these bytes through.
    const size_t stray = findStrayControlByte(text.bytes.get(), text.size);
    if (stray != text.size)
        return rapidjson::ParseResult(rapidjson::kParseErrorStringInvalidEncoding, stray);
#endif
    rapidjson::InsituStringStream stream(text.bytes.get());
    rapidjson::Reader reader;
    rapidjson::ParseResult result =
            reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseStopWhenDoneFlag>(stream, handler);
    if (!result.IsError()) {
        size_t end = stream.Tell();
        while (end < text.size && std::isspace(static_cast<unsigned char>(text.bytes.get()[end])))
            ++end;
        if (end != text.size)
            result.Set(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell());
    }
    return result;
}

} // namespace

// A manifest file being read into a JsonText, sized to the file at once (in
// the block the text holds when that is large enough); its bytes arrive
// from the start while the reader goes through them.
class TextRead : public TextArrival {
public:
    explicit TextRead(JsonText* text) : _text(text), _sink(text) {}
    // Finishes the read: the text is not freed before.
    ~TextRead() override { finish(); }

    // False when the file is missing or cannot be read.
    bool start(FileUtils* files, const std::string& path)
    {
        if (!files->isFileExist(path))
            return false;
        _text->size = 0;
        _started = files->startReading(path, &_sink, &_reading) == FileUtils::Status::OK;
        return _started;
    }
    size_t waitFor(size_t n) override { return _reading.waitFor(n); }
    // Fresh memory filled next (see FileReading::prepare).
    void prepare(void* block, size_t size) { _reading.prepare(block, size); }
    // Waits for the whole file: false when it could not all be read, or is
    // empty.
    bool finish()
    {
        if (_started && !_finished) {
            _finished = true;
            _whole = _reading.finish() == FileUtils::Status::OK && _text->size != 0;
        }
        return _whole;
    }

private:
    JsonText* _text;
    JsonTextSink _sink; // before the reading, which resizes it until it finishes
    FileReading _reading;
    bool _started = false;
    bool _finished = false;
    bool _whole = false;
};

void AssetIntake::settleBeforeMove()
{
    _read->finish();
    _read = nullptr;
}

namespace {

// Reads the file into the text, in the block it holds when that is large
// enough; false when the file is missing, empty or unreadable.
bool readTextFile(FileUtils* files, const std::string& path, JsonText* text)
{
    TextRead read(text);
    return read.start(files, path) && read.finish();
}

// A one-pass guess at the count of records in a text (about 100 bytes of
// text an asset): one index, seldom grown.
size_t recordsGuess(size_t textSize)
{
    return textSize / 96;
}

// From this size a text's records are filed in the index behind the reader
// (about 10,000 records).
constexpr size_t kIndexBehindFrom = size_t(1) << 20;

} // namespace

ManifestTextBuffer::ManifestTextBuffer() = default;
ManifestTextBuffer::~ManifestTextBuffer() = default;

struct Manifest::Document {
    // The chunks json's values live in (declared first: freed last).
    std::unique_ptr<JsonAllocator> allocator;
    JsonDocument json;
    // The text json's parsed strings point into (for a list the quick scan
    // read, the copy of the text around it).
    std::shared_ptr<const JsonText> text;
    // The texts of the records restoreAssetObjects put into json, whose
    // strings point into them too.
    std::vector<std::shared_ptr<const JsonText>> recordTexts;
    // The "assets" object whose records are still to be made (at first use).
    const JsonValue* pendingAssets = nullptr;
    // For each record of the asset map, by position, the object it was read
    // from in this document: in-place edits find their asset without a
    // search. Null for records read from an earlier text.
    std::vector<JsonValue*, BlockAllocator<JsonValue*>> assetObjects;
    // The records were made as the text was parsed: the document's "assets"
    // object is empty until restoreAssetObjects fills it from them.
    bool assetsAsRecords = false;

    // Takes the parsed document over; the replaced one goes with `parsed`
    // and `parsedAllocator`.
    void replaceWith(JsonDocument& parsed, std::unique_ptr<JsonAllocator>& parsedAllocator,
                     std::shared_ptr<const JsonText> parsedText, size_t records)
    {
        json.Swap(parsed);
        allocator.swap(parsedAllocator);
        text = std::move(parsedText);
        recordTexts.clear();
        pendingAssets = nullptr;
        assetObjects.assign(records, nullptr);
        assetsAsRecords = false;
    }

    // The first member named key of the document's "assets" object, by a
    // search (for records the index above does not cover).
    JsonValue* searchAsset(std::string_view key)
    {
        if (!json.IsObject())
            return nullptr;
        auto assets = json.FindMember(kKeyAssets);
        if (assets == json.MemberEnd() || !assets->value.IsObject())
            return nullptr;
        for (auto& member : assets->value.GetObject()) {
            if (viewOf(member.name) == key)
                return &member.value;
        }
        return nullptr;
    }
};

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

uint64_t AssetMap::hashOf(std::string_view key)
{
    return std::hash<std::string_view>()(key);
}

void AssetMap::prefetch(uint64_t hash) const
{
    if (!_slots.empty())
        __builtin_prefetch(&_slots[hash & (_slots.size() - 1)]);
}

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

void AssetMap::clear()
{
    _entries.clear();
    std::fill(_slots.begin(), _slots.end(), Slot{});
    _texts.clear();
}

void AssetMap::keepText(const std::shared_ptr<const JsonText>& text)
{
    if (text && (_texts.empty() || _texts.back() != text))
        _texts.push_back(text);
}

// ---- the manifest -------------------------------------------------------------------

Manifest::Manifest(const std::string& manifestUrl)
    : _fileUtils(FileUtils::getInstance()), _assets(std::make_shared<AssetMap>()), _document(new Document())
{
    if (!manifestUrl.empty())
        parseFile(manifestUrl);
}

Manifest::Manifest(const std::string& content, const std::string& manifestRoot)
    : _fileUtils(FileUtils::getInstance()), _assets(std::make_shared<AssetMap>()), _document(new Document())
{
    if (!content.empty())
        parseJSONString(content, manifestRoot);
}

Manifest::~Manifest() = default;

// ---- reading -----------------------------------------------------------------

Manifest::ReadResult Manifest::parseIntoDocument(std::unique_ptr<JsonText> text, std::shared_ptr<AssetMap> records,
                                                 TextRead* read, IndexBehind* behind)
{
    // The read ends before the text can be freed, whatever way this returns.
    struct FinishRead {
        TextRead* read;
        ~FinishRead()
        {
            if (read)
                read->finish();
        }
    } finishRead{read};
    // Waits for the rest of the text: false when the file could not all be read.
    auto readWhole = [read] { return !read || read->finish(); };
    bool readFailed = false;
    const bool assetsAsRecords = records != nullptr;
    // The document takes about as much room as its text: a chunk of that
    // size holds most of it, and the parse stack starts a third as large
    // (the members of the largest object wait there until it closes). With
    // the assets read as records the document is the root's few members.
    const size_t chunk = assetsAsRecords ? 64 * 1024 : std::max<size_t>(text->size, 64 * 1024);
    auto allocator = std::make_unique<JsonAllocator>(chunk);
    JsonDocument parsed(rapidjson::kNullType, allocator.get(),
                        assetsAsRecords ? 16 * 1024 : std::max<size_t>(text->size / 3, 1024));
    int refused = 0;
    std::string firstRefusal;
    bool tooDeep = false;
    rapidjson::ParseResult result;
    // The text around an asset list the quick scan read: the document's.
    std::unique_ptr<JsonText> around;
    auto parseWith = [&](JsonText& parsedText, auto& handler) {
        result = parseInPlace(parsedText, handler);
        tooDeep = handler.tooDeep();
    };
    auto generate = [&](JsonDocument&) {
        if (assetsAsRecords) {
            {
                // A list in the common shape is read by the quick scan, as
                // the text arrives, and the parser reads a copy of the rest
                // of the text, where the list is empty (the list's text
                // stays as it was read, for the records).
                AssetIntake intake(records.get(), &refused, &firstRefusal, read, behind);
                ArrivingText arriving(text->bytes.get(), text->size, read);
                AssetListScan scan(intake, arriving);
                const bool scanned = walkManifestShape(arriving, &scan) == ManifestShape::Plain && scan.open();
                if (!readWhole()) {
                    readFailed = true;
                    return false;
                }
                if (scanned) {
                    const auto head = static_cast<size_t>(scan.open() + 1 - text->bytes.get());
                    const size_t tail = text->size - static_cast<size_t>(scan.close() - text->bytes.get());
                    around = std::make_unique<JsonText>();
                    if (around->allocate(head + tail)) {
                        std::memcpy(around->bytes.get(), text->bytes.get(), head);
                        std::memcpy(around->bytes.get() + head, scan.close(), tail);
                        AssetRecordReader handler(parsed, intake);
                        parseWith(*around, handler);
                        if (result.IsError())
                            intake.discard();
                        return !result.IsError();
                    }
                    // Without memory for the copy, the parser reads the
                    // text whole, which needs none.
                    around.reset();
                }
                intake.discard();
            }
            records->clear();
            refused = 0;
            firstRefusal.clear();
            AssetIntake intake(records.get(), &refused, &firstRefusal);
            AssetRecordReader handler(parsed, intake);
            parseWith(*text, handler);
            if (result.IsError())
                intake.discard();
        } else {
            if (!readWhole()) {
                readFailed = true;
                return false;
            }
            DepthLimit handler(parsed);
            parseWith(*text, handler);
        }
        return !result.IsError();
    };
    parsed.Populate(generate);
    if (readFailed)
        return ReadResult::Empty;
    if (result.IsError()) {
        if (tooDeep)
            printLog("Manifest: refused, nested deeper than %d levels", kMaxManifestDepth);
        return ReadResult::Failed;
    }
    // Records still to be read from the document being replaced are made
    // now: they stay (a text parsed over a loaded manifest adds to it).
    readPendingAssets();
    std::shared_ptr<const JsonText> kept(std::move(text));
    if (!assetsAsRecords) {
        _document->replaceWith(parsed, allocator, std::move(kept), _assets->size());
        return ReadResult::Parsed;
    }
    // Only read over a reset manifest: the records are all it has.
    records->keepText(kept);
    if (around)
        kept = std::move(around);
    _document->replaceWith(parsed, allocator, std::move(kept), 0);
    _document->assetsAsRecords = true;
    _assets = std::move(records);
    _refusedEntries += refused;
    if (_firstRefusal.empty())
        _firstRefusal = std::move(firstRefusal);
    return ReadResult::Parsed;
}

Manifest::ReadResult Manifest::readJsonFile(const std::string& path, bool assetsAsRecords, ManifestTextBuffer* spare)
{
    resetContents();
    std::unique_ptr<JsonText> text = spare && spare->_text ? std::move(spare->_text) : std::make_unique<JsonText>();
    if (!assetsAsRecords) {
        if (!readTextFile(_fileUtils, path, text.get())) {
            if (spare)
                spare->_text = std::move(text);
            return ReadResult::Empty;
        }
        return parseIntoDocument(std::move(text), nullptr, nullptr);
    }
    // Records are made from the text as it arrives, into memory the read's
    // helpers make present once they have read the file. That memory is
    // asked for before the read starts: a request made while the helpers
    // make fresh memory present can wait for milliseconds.
    auto records = std::make_shared<AssetMap>();
    const int64_t size = _fileUtils->getFileSize(path);
    try {
        if (size > 0)
            records->reserve(recordsGuess(static_cast<size_t>(size)));
    } catch (const std::bad_alloc&) {
        // The records grow as they are read (a text too large for memory
        // fails its read first).
    }
    // So is the thread that files a large list's records behind the reader.
    std::unique_ptr<IndexBehind> behind;
    if (size >= static_cast<int64_t>(kIndexBehindFrom))
        behind = std::make_unique<IndexBehind>();
    TextRead read(text.get());
    if (!read.start(_fileUtils, path)) {
        if (spare)
            spare->_text = std::move(text);
        return ReadResult::Empty;
    }
    read.prepare(records->_slots.data(), records->_slots.size() * sizeof(AssetMap::Slot));
    read.prepare(records->_entries.data(), records->_entries.capacity() * sizeof(AssetMap::value_type));
    return parseIntoDocument(std::move(text), std::move(records), &read, behind.get());
}

void Manifest::parseFile(const std::string& manifestUrl)
{
    readProjectFile(manifestUrl, false, nullptr);
}

void Manifest::parseFileAsRecords(const std::string& manifestUrl, ManifestTextBuffer* spare)
{
    readProjectFile(manifestUrl, true, spare);
}

void Manifest::readProjectFile(const std::string& manifestUrl, bool assetsAsRecords, ManifestTextBuffer* spare)
{
    // A missing or empty file fails like unparseable text: the document kept
    // from an earlier read is not read again as if it were this file.
    if (readJsonFile(manifestUrl, assetsAsRecords, spare) != ReadResult::Parsed || !_document->json.IsObject())
        return;
    size_t cut = manifestUrl.find_last_of("/\\");
    if (cut != std::string::npos)
        _manifestRoot = manifestUrl.substr(0, cut + 1);
    readManifestKeys();
}

void Manifest::parseJSONString(const std::string& content, const std::string& manifestRoot)
{
    if (content.empty())
        return;
    auto text = std::make_unique<JsonText>();
    if (!text->allocate(content.size()))
        return;
    std::memcpy(text->bytes.get(), content.data(), content.size());
    if (parseIntoDocument(std::move(text), nullptr, nullptr) != ReadResult::Parsed || !_document->json.IsObject())
        return;
    _manifestRoot = manifestRoot;
    readManifestKeys();
}

void Manifest::parseVersionOnly(const std::string& versionUrl)
{
    // Only a version file read now counts: stale keys of an earlier document
    // would report a version the server never sent.
    if (readJsonFile(versionUrl, false, nullptr) == ReadResult::Parsed && _document->json.IsObject())
        readVersionKeys();
}

bool Manifest::peekVersion(const std::string& path, std::string* version, ManifestTextBuffer* spare)
{
    // The text is parsed in place (the fast scan of a text in memory) and
    // nothing of it is kept; its block is handed back for the next read.
    ManifestTextBuffer local;
    ManifestTextBuffer& buffer = spare ? *spare : local;
    if (!buffer._text)
        buffer._text = std::make_unique<JsonText>();
    JsonText& text = *buffer._text;
    // A text in the common shape is checked by the quick scan as it
    // arrives; the parser decides on the rest.
    TextRead read(&text);
    if (!read.start(FileUtils::getInstance(), path))
        return false;
    std::string scanned;
    const bool plain = checkManifestShape(text.bytes.get(), text.size, &scanned, &read) == ManifestShape::Plain;
    if (!read.finish())
        return false;
    if (plain) {
        *version = std::move(scanned);
        return true;
    }
    VersionPeek peek;
    if (parseInPlace(text, peek).IsError() || !peek.rootIsObject)
        return false;
    *version = std::move(peek.version);
    return true;
}

// A manifest file walked through a window of memory (TextWindow), a
// fraction of the file's size.
class FileWindow : public TextWindow {
public:
    // False when the file cannot be opened, is empty, or the memory cannot
    // be had.
    bool open(FileUtils* files, const std::string& path, size_t capacity)
    {
        if (files->openParts(path, &_parts) != FileUtils::Status::OK || _parts.size() == 0)
            return false;
        _capacity = std::min(capacity, _parts.size());
        _bytes.reset(new (std::nothrow) char[_capacity + JsonText::kPadding]);
        _held = 0;
        return _bytes != nullptr;
    }
    // Reads until the window is full or the file all read, and ends the
    // bytes with the padding; false when a read stopped short.
    bool fill()
    {
        while (_held < _capacity && !_parts.whole()) {
            const size_t got = _parts.read(_bytes.get() + _held, _capacity - _held);
            if (got == 0)
                return false;
            _held += got;
        }
        std::memset(_bytes.get() + _held, 0, JsonText::kPadding);
        return true;
    }
    const char* begin() const { return _bytes.get(); }
    const char* end() const { return _bytes.get() + _held; }
    bool last() const { return _parts.whole(); }

    bool slide(const char* p, const char** begin, const char** end, bool* last) override
    {
        _held = static_cast<size_t>(this->end() - p);
        std::memmove(_bytes.get(), p, _held);
        if (!fill())
            return false;
        *begin = this->begin();
        *end = this->end();
        *last = this->last();
        return true;
    }

private:
    FileParts _parts;
    std::unique_ptr<char[]> _bytes;
    size_t _capacity = 0;
    size_t _held = 0;
};

PlainVersionPeek::PlainVersionPeek() = default;
PlainVersionPeek::~PlainVersionPeek() = default;

bool PlainVersionPeek::open(const std::string& path, size_t window)
{
    // A slide keeps at most the walk's margin: a window of twice that
    // always brings new bytes.
    _window = std::make_unique<FileWindow>();
    if (!_window->open(FileUtils::getInstance(), path, std::max(window, 2 * ArrivingText::kMargin)))
        _window.reset();
    // Room for any usual version: the walk writes it without asking for
    // memory.
    _version.reserve(255);
    return _window != nullptr;
}

bool PlainVersionPeek::walk(std::string* version)
{
    if (!_window || _walked)
        return false;
    _walked = true;
    if (!_window->fill())
        return false;
    ArrivingText text(_window.get(), _window->begin(), _window->end(), _window->last());
    // The window is freed with the peek, on the thread that made it; the
    // version's memory goes to the caller as it is.
    if (checkManifestShape(text, &_version) != ManifestShape::Plain)
        return false;
    version->swap(_version);
    return true;
}

bool Manifest::peekPlainVersion(const std::string& path, std::string* version, size_t window)
{
    PlainVersionPeek peek;
    return peek.open(path, window) && peek.walk(version);
}

void Manifest::resetContents()
{
    if (!_versionLoaded && !_loaded)
        return;
    _groups.clear();
    _groupVersions.clear();
    _remoteManifestUrl.clear();
    _remoteVersionUrl.clear();
    _version.clear();
    _engineVersion.clear();
    _versionLoaded = false;
    if (_loaded) {
        _assets = std::make_shared<AssetMap>();
        _document->pendingAssets = nullptr;
        _document->assetObjects.clear();
        _document->assetsAsRecords = false;
        _searchPaths.clear();
        _refusedEntries = 0;
        _firstRefusal.clear();
        _firstSearchPathRefusal.clear();
        _assetListMalformed = false;
        _loaded = false;
    }
}

void Manifest::readVersionKeys()
{
    const JsonValue& root = _document->json;
    readString(root, kKeyRemoteManifestUrl, &_remoteManifestUrl);
    readString(root, kKeyRemoteVersionUrl, &_remoteVersionUrl);
    readString(root, kKeyVersion, &_version);
    if (const JsonValue* groups = findMember(root, kKeyGroupVersions)) {
        if (groups->IsObject()) {
            for (const auto& member : groups->GetObject()) {
                std::string name = keyOf(member);
                _groups.push_back(name);
                _groupVersions.emplace(name, member.value.IsString() ? textOf(member.value) : std::string("0"));
            }
        }
    }
    readString(root, kKeyEngineVersion, &_engineVersion);
    if (const JsonValue* updating = findMember(root, kKeyUpdating)) {
        if (updating->IsBool())
            _updating = updating->GetBool();
    }
    _versionLoaded = true;
}

void Manifest::readManifestKeys()
{
    readVersionKeys();
    if (const JsonValue* packageUrl = findMember(_document->json, kKeyPackageUrl)) {
        if (packageUrl->IsString())
            _packageUrl = withTrailingSlash(textOf(*packageUrl));
    }
    if (const JsonValue* assets = findMember(_document->json, kKeyAssets)) {
        if (assets->IsObject()) {
            if (!_document->assetsAsRecords)
                _document->pendingAssets = assets;
        }
        else
            _assetListMalformed = true;
    }
    readSearchPaths();
    _loaded = true;
}

void Manifest::readPendingAssets() const
{
    const JsonValue* assets = _document->pendingAssets;
    if (!assets)
        return;
    _document->pendingAssets = nullptr;
    AssetMap& assetMap = mutableAssets();
    AssetIntake intake(&assetMap, &_refusedEntries, &_firstRefusal);
    assetMap.reserve(assetMap.size() + assets->MemberCount());
    assetMap.keepText(_document->text);
    auto& objects = _document->assetObjects;
    objects.resize(assetMap.size(), nullptr);
    objects.reserve(assetMap.size() + assets->MemberCount());
    for (auto& member : const_cast<JsonValue*>(assets)->GetObject()) {
        AssetEntry asset;
        JsonValue& entry = member.value;
        if (entry.IsObject())
            readAsset(entry, &asset);
        if (intake.add(viewOf(member.name), asset))
            objects.push_back(&entry);
    }
}

const AssetMap* Manifest::assetMap() const
{
    readPendingAssets();
    return _assets.get();
}

std::shared_ptr<const AssetMap> Manifest::assetSnapshot() const
{
    readPendingAssets();
    return _assets;
}

int Manifest::refusedEntries() const
{
    readPendingAssets();
    return _refusedEntries;
}

const std::string& Manifest::firstRefusal() const
{
    // The assets' first, as they come before the search paths.
    readPendingAssets();
    return _firstRefusal.empty() ? _firstSearchPathRefusal : _firstRefusal;
}

void Manifest::readSearchPaths()
{
    const JsonValue* paths = findMember(_document->json, kKeySearchPaths);
    if (!paths || !paths->IsArray())
        return;
    RefusalLog refusals(&_refusedEntries, &_firstSearchPathRefusal);
    for (const auto& element : paths->GetArray()) {
        if (!element.IsString())
            continue;
        std::string path = textOf(element);
        if (!isSafeRelativeDirectory(path)) {
            refusals.refuse("search path", path, "not a plain relative path");
            continue;
        }
        _searchPaths.push_back(std::move(path));
    }
}

// ---- versions ------------------------------------------------------------------

int Manifest::compareVersionText(const std::string& a, const std::string& b)
{
    long long left[4] = {0, 0, 0, 0};
    long long right[4] = {0, 0, 0, 0};
    int readLeft = scanVersion(a, left);
    int readRight = scanVersion(b, right);
    if (readLeft == 0 || readRight == 0) {
        int c = a.compare(b);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    for (int i = 0; i < 4; ++i) {
        if (left[i] != right[i])
            return left[i] > right[i] ? 1 : -1;
    }
    return 0;
}

int Manifest::compareVersions(const std::string& mine, const std::string& theirs, const VersionCompareHandle* handle)
{
    if (handle && *handle)
        return (*handle)(mine, theirs);
    return compareVersionText(mine, theirs);
}

bool Manifest::versionAtLeast(const Manifest* other, const VersionCompareHandle* handle) const
{
    return compareVersions(_version, other->getVersion(), handle) >= 0;
}

bool Manifest::versionAbove(const Manifest* other, const VersionCompareHandle* handle) const
{
    return compareVersions(_version, other->getVersion(), handle) > 0;
}

bool Manifest::sameVersions(const Manifest* other) const
{
    if (_version != other->_version || _groups.size() != other->_groups.size())
        return false;
    for (size_t i = 0; i < _groups.size(); ++i) {
        const std::string& name = _groups[i];
        if (name != other->_groups[i])
            return false;
        auto mine = _groupVersions.find(name);
        auto theirs = other->_groupVersions.find(name);
        // Every listed group has a version: both finds succeed.
        if (mine->second != theirs->second)
            return false;
    }
    return true;
}

// ---- update support -----------------------------------------------------------

AssetChangeMap diffAssetMaps(const AssetMap& older, const AssetMap& theirs)
{
    AssetChangeMap changes;
    for (const auto& entry : older) {
        auto match = theirs.find(entry.first);
        if (match == theirs.end())
            changes.emplace(entry.first, AssetChange{entry.second.toAsset(), AssetChange::CHANGE_DELETED});
        else if (match->second.md5 != entry.second.md5)
            changes.emplace(entry.first, AssetChange{match->second.toAsset(), AssetChange::CHANGE_MODIFIED});
    }
    for (const auto& entry : theirs) {
        if (older.find(entry.first) == older.end())
            changes.emplace(entry.first, AssetChange{entry.second.toAsset(), AssetChange::CHANGE_ADDED});
    }
    return changes;
}

AssetChangeMap Manifest::diffAssets(const Manifest* other) const
{
    return diffAssetMaps(*assetMap(), *other->assetMap());
}

AssetMap& Manifest::mutableAssets() const
{
    if (_assets.use_count() > 1)
        _assets = std::make_shared<AssetMap>(*_assets);
    return *_assets;
}

void Manifest::collectResumeUnits(TransferUnitMap* units) const
{
    for (const auto& entry : *assetMap()) {
        const AssetEntry& asset = entry.second;
        if (asset.downloadState == ManifestAsset::ASSET_DOWNLOADED ||
            asset.downloadState == ManifestAsset::ASSET_UNTRACKED)
            continue;
        std::string key(entry.first);
        if (units->find(key) != units->end())
            continue;
        const std::string path(asset.path);
        units->emplace(key, TransferUnit{_packageUrl + path, _manifestRoot + path, key, asset.size});
    }
}

std::vector<std::string> Manifest::getSearchPaths() const
{
    std::vector<std::string> paths;
    paths.reserve(_searchPaths.size() + 1);
    paths.push_back(_manifestRoot);
    for (auto it = _searchPaths.rbegin(); it != _searchPaths.rend(); ++it)
        paths.push_back(_manifestRoot + withTrailingSlash(*it));
    return paths;
}

void Manifest::installSearchPaths() const
{
    std::vector<std::string> engineList = _fileUtils->getSearchPaths();
    std::vector<std::string> front;
    front.reserve(_searchPaths.size() + 1);
    // Entries are inserted at the front one by one, last entry first: the
    // result lists them in file order, then the root.
    for (const std::string& entry : _searchPaths)
        front.push_back(_manifestRoot + withTrailingSlash(entry));
    if (std::find(engineList.begin(), engineList.end(), _manifestRoot) == engineList.end())
        front.push_back(_manifestRoot);
    if (front.empty())
        return;
    front.insert(front.end(), engineList.begin(), engineList.end());
    _fileUtils->setSearchPaths(front);
}

void Manifest::restoreAssetObjects() const
{
    Document& document = *_document;
    if (!document.assetsAsRecords)
        return;
    document.assetsAsRecords = false;
    JsonDocument& root = document.json;
    auto assets = root.IsObject() ? root.FindMember(kKeyAssets) : root.MemberEnd();
    if (assets == root.MemberEnd() || !assets->value.IsObject())
        return;
    // Strings refer into the records' texts, which the document keeps from
    // here on (the records may go first).
    document.recordTexts = _assets->_texts;
    auto& allocator = root.GetAllocator();
    auto text = [](std::string_view view) {
        return JsonValue(rapidjson::StringRef(view.empty() ? "" : view.data(), static_cast<rapidjson::SizeType>(view.size())));
    };
    for (const auto& record : *_assets) {
        const AssetEntry& asset = record.second;
        JsonValue object(rapidjson::kObjectType);
        // A checksum of another type stays one that cannot be checked.
        if (asset.md5Unusable && asset.md5.empty())
            object.AddMember(rapidjson::StringRef(kKeyMd5), JsonValue(false), allocator);
        else
            object.AddMember(rapidjson::StringRef(kKeyMd5), text(asset.md5), allocator);
        object.AddMember(rapidjson::StringRef(kKeyPath), text(asset.path), allocator);
        if (asset.compressed)
            object.AddMember(rapidjson::StringRef(kKeyCompressed), JsonValue(true), allocator);
        // Sizes were read as ints; INT_MAX itself comes back as 2^31 in a float.
        if (asset.size != 0) {
            const int size = asset.size >= static_cast<float>(INT_MAX) ? INT_MAX : static_cast<int>(asset.size);
            object.AddMember(rapidjson::StringRef(kKeySize), JsonValue(size), allocator);
        }
        if (asset.downloadState != ManifestAsset::ASSET_UNTRACKED)
            object.AddMember(rapidjson::StringRef(kKeyDownloadState), JsonValue(asset.downloadState), allocator);
        assets->value.AddMember(text(record.first), object, allocator);
    }
    // The members are in place now (adding them moved them).
    document.assetObjects.clear();
    document.assetObjects.reserve(_assets->size());
    for (auto& member : assets->value.GetObject())
        document.assetObjects.push_back(&member.value);
}

void Manifest::setAssetState(const std::string& key, int state)
{
    readPendingAssets();
    restoreAssetObjects();
    const size_t index = _assets->indexOf(key);
    if (index == AssetMap::npos)
        return;
    mutableAssets()._entries[index].second.downloadState = state;
    auto& objects = _document->assetObjects;
    JsonValue* indexed = index < objects.size() && objects[index] ? objects[index] : _document->searchAsset(key);
    if (!indexed || !indexed->IsObject())
        return;
    JsonValue& entry = *indexed;
    // A "downloadState" of another type is replaced too: a second member of
    // the same name would be shadowed by the first when the file is read back.
    auto member = entry.FindMember(kKeyDownloadState);
    if (member != entry.MemberEnd())
        member->value.SetInt(state);
    else
        entry.AddMember(rapidjson::StringRef(kKeyDownloadState), JsonValue(state), _document->json.GetAllocator());
}

void Manifest::setUpdating(bool updating)
{
    JsonDocument& root = _document->json;
    if (!_loaded || !root.IsObject())
        return;
    // A member added to the root may move the "assets" member the pending
    // read points at.
    readPendingAssets();
    auto member = root.FindMember(kKeyUpdating);
    if (member != root.MemberEnd())
        member->value.SetBool(updating);
    else
        root.AddMember(rapidjson::StringRef(kKeyUpdating), JsonValue(updating), root.GetAllocator());
    _updating = updating;
}

bool Manifest::writeToFile(const std::string& path) const
{
    restoreAssetObjects();
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    _document->json.Accept(writer);
    // The target replaced whole: an interrupted write leaves the old file.
    return writeFileWhole(_fileUtils->getSuitableFOpen(path),
                          {std::string_view(buffer.GetString(), buffer.GetSize()), std::string_view("\n", 1)});
}

} // namespace extension
} // namespace engine
