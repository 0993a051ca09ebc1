// The manifest itself: reading a project or version file (the text through
// ManifestText, the asset records through ManifestRecords into the index of
// AssetIndex), its keys and search paths, versions, the asset differences
// and resume units of an update, and the edits and write-back of the kept
// document.
#include "hotupdate/Manifest.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <rapidjson/prettywriter.h>

#include "base/Log.h"
#include "hotupdate/AssetIndex.h"
#include "hotupdate/HotUpdateFiles.h"
#include "hotupdate/HotUpdatePaths.h"
#include "hotupdate/LargeBlocks.h"
#include "hotupdate/ManifestRecords.h"
#include "hotupdate/ManifestShape.h"
#include "hotupdate/ManifestText.h"
#include "platform/FileUtils.h"

namespace engine {
namespace extension {

namespace {

const JsonValue* findMember(const JsonValue& object, const char* name)
{
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

JsonValue* findMember(JsonValue& object, const char* name)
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

// Forwards a parse's events to the handler that builds the document, and
// stops the parse once the root's "groupVersions" objects hold more than
// kMaxManifestGroups members between them: each member costs the document
// and the group list memory, a repeated name as much as a new one, and
// nothing near that many groups describes a release.
template <typename Handler>
class GroupLimit {
public:
    explicit GroupLimit(Handler& inner) : _inner(inner) {}

    bool Null() { return _inner.Null(); }
    bool Bool(bool b) { return _inner.Bool(b); }
    bool Int(int i) { return _inner.Int(i); }
    bool Uint(unsigned u) { return _inner.Uint(u); }
    bool Int64(int64_t i) { return _inner.Int64(i); }
    bool Uint64(uint64_t u) { return _inner.Uint64(u); }
    bool Double(double d) { return _inner.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return _inner.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return _inner.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy)
    {
        if (_depth == 1) {
            static constexpr std::string_view kGroups = kKeyGroupVersions;
            _groupsNext = std::string_view(s, n) == kGroups;
        } else if (_depth == 2 && _inGroups && ++_groupMembers > kMaxManifestGroups) {
            _tooManyGroups = true;
            return false;
        }
        return _inner.Key(s, n, copy);
    }
    bool StartObject()
    {
        enter(true);
        return _inner.StartObject();
    }
    bool EndObject(rapidjson::SizeType n)
    {
        leave();
        return _inner.EndObject(n);
    }
    bool StartArray()
    {
        enter(false);
        return _inner.StartArray();
    }
    bool EndArray(rapidjson::SizeType n)
    {
        leave();
        return _inner.EndArray(n);
    }

    bool tooDeep() const { return _inner.tooDeep(); }
    bool tooManyGroups() const { return _tooManyGroups; }

private:
    void enter(bool object)
    {
        if (++_depth == 2)
            _inGroups = _groupsNext && object;
    }
    void leave()
    {
        if (_depth-- == 2)
            _inGroups = false;
    }

    Handler& _inner;
    int _depth = 0;
    bool _groupsNext = false; // the root's last key was "groupVersions"
    bool _inGroups = false;
    size_t _groupMembers = 0;
    bool _tooManyGroups = false;
};

// Drops the members of an object whose name an earlier member has, the
// earlier member taking the later one's value: each name keeps one member,
// in its first place, with its last value (as a JSON object reads).
void keepOneMemberPerName(JsonValue& object)
{
    const size_t count = object.MemberCount();
    std::unordered_map<std::string_view, size_t> firstOf;
    firstOf.reserve(count);
    std::vector<bool> dropped(count, false);
    const auto members = object.MemberBegin();
    for (size_t k = 0; k < count; ++k) {
        const auto placed = firstOf.emplace(viewOf(members[k].name), k);
        if (!placed.second) {
            members[placed.first->second].value = members[k].value; // moves
            dropped[k] = true;
        }
    }
    // The kept members close up in place, in order; the rest is cut off.
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k) {
        if (dropped[k])
            continue;
        if (kept != k) {
            members[kept].name = members[k].name; // moves
            members[kept].value = members[k].value;
        }
        ++kept;
    }
    object.EraseMember(members + kept, object.MemberEnd());
}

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
    // The text json's parsed strings point into.
    std::shared_ptr<const JsonText> text;
    // The "assets" object whose records are still to be made (at first use).
    const JsonValue* pendingAssets = nullptr;
    // The records were made as the text was parsed: the document's "assets"
    // object is empty, and what is written takes an object per record.
    bool assetsAsRecords = false;
    // The records as they stood when the manifest let them go for a read
    // that then failed: written with the document from then on.
    std::shared_ptr<const AssetMap> assetsKept;
    // For each member of the "assets" object, by position: 1 + the index of
    // the record whose state is written in it (the first member of the
    // record's key that is an object), 0 for none. Made with the records.
    std::vector<uint32_t, BlockAllocator<uint32_t>> memberRecords;

    // Takes the parsed document over; the replaced one goes with `parsed`
    // and `parsedAllocator`.
    void replaceWith(JsonDocument& parsed, std::unique_ptr<JsonAllocator>& parsedAllocator,
                     std::shared_ptr<const JsonText> parsedText)
    {
        json.Swap(parsed);
        allocator.swap(parsedAllocator);
        text = std::move(parsedText);
        pendingAssets = nullptr;
        assetsAsRecords = false;
        assetsKept.reset();
        memberRecords.clear();
    }
};

// ---- the manifest -------------------------------------------------------------------

Manifest::Manifest(const std::string& manifestUrl)
    : _fileUtils(FileUtils::getInstance()), _assets(std::make_shared<AssetMap>()), _document(std::make_shared<Document>())
{
    if (!manifestUrl.empty())
        parseFile(manifestUrl);
}

Manifest::Manifest(const std::string& content, const std::string& manifestRoot)
    : _fileUtils(FileUtils::getInstance()), _assets(std::make_shared<AssetMap>()), _document(std::make_shared<Document>())
{
    if (!content.empty())
        parseJSONString(content, manifestRoot);
}

Manifest::~Manifest() = default;

// ---- reading -----------------------------------------------------------------

Manifest::ReadResult Manifest::parseIntoDocument(std::unique_ptr<JsonText> text, std::shared_ptr<AssetMap> records,
                                                 TextRead* read, IndexBehind* behind)
{
    _readRefusal.clear();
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
    bool tooManyGroups = false;
    rapidjson::InsituStringStream stream(text->bytes.get());
    auto parseWith = [&](JsonText& parsedText, auto& handler, const char* skipFrom = nullptr,
                         const char* skipTo = nullptr) {
        GroupLimit<std::remove_reference_t<decltype(handler)>> limited(handler);
        result = parseInPlace(parsedText, stream, limited, skipFrom, skipTo);
        tooDeep = limited.tooDeep();
        tooManyGroups = limited.tooManyGroups();
    };
    auto generate = [&](JsonDocument&) {
        if (assetsAsRecords) {
            {
                // A list in the common shape is read by the quick scan, as
                // the text arrives, and the parser reads the rest of the
                // text in place, moved past the list as it enters it (the
                // list's text stays as it was read, for the records: with
                // no escape in it, nothing of it would change anyway).
                AssetIntake intake(records.get(), &refused, &firstRefusal, read, behind);
                ArrivingText arriving(text->bytes.get(), text->size, read);
                AssetListScan scan(intake, arriving);
                const bool scanned = walkManifestShape(arriving, &scan) == ManifestShape::Plain && scan.open();
                // Scanned, the records are all filed: the rest of the index
                // made present would be memory a text of few assets (and
                // much else) never uses, guessed from the text's size.
                if (read && scanned)
                    read->stopPreparing();
                if (!readWhole()) {
                    readFailed = true;
                    return false;
                }
                if (scanned) {
                    AssetRecordReader handler(parsed, intake);
                    handler.skipReadList(&stream, scan.open(), scan.close());
                    parseWith(*text, handler, scan.open() + 1, scan.close());
                    if (result.IsError())
                        intake.discard();
                    return !result.IsError();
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
            _readRefusal = formatToString("it is nested deeper than %d levels", kMaxManifestDepth);
        else if (tooManyGroups)
            _readRefusal = formatToString("its \"groupVersions\" has more than %zu members", kMaxManifestGroups);
        if (!_readRefusal.empty())
            printLog("Manifest: refused, %s", _readRefusal.c_str());
        return ReadResult::Failed;
    }
    // Records still to be read from the document being replaced are made
    // now: they stay (a text parsed over a loaded manifest adds to it).
    readPendingAssets();
    std::shared_ptr<const JsonText> kept(std::move(text));
    Document& document = documentToReplace();
    _updatingMark = -1;
    if (!assetsAsRecords) {
        document.replaceWith(parsed, allocator, std::move(kept));
        return ReadResult::Parsed;
    }
    // Only read over a reset manifest: the records are all it has.
    records->keepText(kept);
    document.replaceWith(parsed, allocator, std::move(kept));
    document.assetsAsRecords = true;
    _assets = std::move(records);
    _refusedEntries += refused;
    if (_firstRefusal.empty())
        _firstRefusal = std::move(firstRefusal);
    return ReadResult::Parsed;
}

Manifest::ReadResult Manifest::readJsonFile(const std::string& path, bool assetsAsRecords, ManifestTextBuffer* spare)
{
    resetContents();
    _readRefusal.clear();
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
    // Made present by the read's helpers beside the read, no further than
    // the list goes (see parseIntoDocument).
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
    _groupTexts.clear();
    _groupIndex.clear();
    _remoteManifestUrl.clear();
    _remoteVersionUrl.clear();
    _version.clear();
    _engineVersion.clear();
    _versionLoaded = false;
    if (_loaded) {
        // The document stays until a read replaces it, written with its
        // records as they were.
        _document->assetsKept = _assets;
        _assets = std::make_shared<AssetMap>();
        _document->pendingAssets = nullptr;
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
    JsonValue& root = _document->json;
    readString(root, kKeyRemoteManifestUrl, &_remoteManifestUrl);
    readString(root, kKeyRemoteVersionUrl, &_remoteVersionUrl);
    readString(root, kKeyVersion, &_version);
    if (JsonValue* groups = findMember(root, kKeyGroupVersions)) {
        if (groups->IsObject()) {
            // The text was parsed in place: it stays as long as the groups
            // read from it.
            _groupTexts.push_back(_document->text);
            _groups.reserve(_groups.size() + groups->MemberCount());
            _groupVersions.reserve(_groups.capacity());
            reserveGroups(_groups.capacity());
            // Each name's index slot is fetched into the cache kAhead members
            // before it is filed (the index has room for them all: its size
            // stays).
            constexpr size_t kAhead = 8;
            const auto members = groups->MemberBegin();
            const size_t count = groups->MemberCount();
            const size_t mask = _groupIndex.size() - 1;
            uint64_t hashes[kAhead];
            auto fetch = [&](size_t k) {
                hashes[k % kAhead] = std::hash<std::string_view>()(viewOf(members[k].name));
                __builtin_prefetch(&_groupIndex[hashes[k % kAhead] & mask]);
            };
            for (size_t k = 0; k < count && k < kAhead; ++k)
                fetch(k);
            bool repeated = false;
            for (size_t k = 0; k < count; ++k) {
                const uint64_t hash = hashes[k % kAhead];
                if (k + kAhead < count)
                    fetch(k + kAhead);
                const JsonValue::Member& member = members[k];
                const std::string_view version = member.value.IsString() ? viewOf(member.value) : "0";
                _groups.push_back(viewOf(member.name));
                const size_t first = indexGroup(_groups.size() - 1, hash);
                if (first == _groups.size() - 1) {
                    _groupVersions.push_back(version);
                    continue;
                }
                // A name met again keeps its place and takes the later version.
                _groups.pop_back();
                _groupVersions[first] = version;
                repeated = true;
            }
            // The kept document, and the file written from it, hold each
            // name once too.
            if (repeated)
                keepOneMemberPerName(*groups);
        }
    }
    readString(root, kKeyEngineVersion, &_engineVersion);
    if (const JsonValue* updating = findMember(root, kKeyUpdating)) {
        if (updating->IsBool())
            _updating = updating->GetBool();
    }
    _versionLoaded = true;
}

size_t Manifest::groupSlot(std::string_view name, uint64_t hash) const
{
    // A slot holds 1 + the position of its group's first member, and above
    // it the high half of the name's hash: most probes end without reading
    // a name.
    const uint64_t tag = hash >> 32;
    const size_t mask = _groupIndex.size() - 1;
    size_t i = hash & mask;
    for (; _groupIndex[i] != 0; i = (i + 1) & mask) {
        if ((_groupIndex[i] >> 32) == tag && _groups[(_groupIndex[i] & 0xffffffffu) - 1] == name)
            break;
    }
    return i;
}

void Manifest::reserveGroups(size_t count)
{
    size_t size = 16;
    while (size < 2 * count)
        size <<= 1;
    if (size <= _groupIndex.size())
        return;
    _groupIndex.assign(size, 0);
    for (size_t position = 0; position < _groups.size(); ++position) {
        const uint64_t hash = std::hash<std::string_view>()(_groups[position]);
        const size_t i = groupSlot(_groups[position], hash);
        if (_groupIndex[i] == 0)
            _groupIndex[i] = (hash >> 32 << 32) | (position + 1);
    }
}

size_t Manifest::indexGroup(size_t position, uint64_t hash)
{
    if (2 * (position + 1) > _groupIndex.size())
        reserveGroups(2 * (position + 1));
    const size_t i = groupSlot(_groups[position], hash);
    if (_groupIndex[i] == 0)
        _groupIndex[i] = (hash >> 32 << 32) | (position + 1);
    return (_groupIndex[i] & 0xffffffffu) - 1;
}

const std::string_view* Manifest::getGroupVersion(std::string_view name) const
{
    if (_groupIndex.empty())
        return nullptr;
    const size_t i = groupSlot(name, std::hash<std::string_view>()(name));
    return _groupIndex[i] != 0 ? &_groupVersions[(_groupIndex[i] & 0xffffffffu) - 1] : nullptr;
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
    assetMap.reserve(assetMap.size() + assets->MemberCount());
    assetMap.keepText(_document->text);
    {
        // Files what it took as it goes out of scope.
        AssetIntake intake(&assetMap, &_refusedEntries, &_firstRefusal);
        for (const auto& member : assets->GetObject()) {
            AssetEntry asset;
            if (member.value.IsObject())
                readAsset(member.value, &asset);
            intake.add(viewOf(member.name), asset);
        }
    }
    // Records read from an earlier text have their states written in the
    // first member of their key here too.
    std::vector<bool> placed(assetMap.size(), false);
    auto& members = _document->memberRecords;
    members.assign(assets->MemberCount(), 0);
    size_t position = 0;
    for (const auto& member : assets->GetObject()) {
        const auto found = member.value.IsObject() ? assetMap.find(viewOf(member.name)) : assetMap.end();
        const size_t index = static_cast<size_t>(found - assetMap.begin());
        if (found != assetMap.end() && !placed[index]) {
            placed[index] = true;
            members[position] = static_cast<uint32_t>(index + 1);
        }
        ++position;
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
    // Each name is listed once, with the version of its last member.
    for (size_t i = 0; i < _groups.size(); ++i) {
        if (_groups[i] != other->_groups[i] || _groupVersions[i] != other->_groupVersions[i])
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

Manifest::Document& Manifest::documentToReplace()
{
    if (_document.use_count() > 1)
        _document = std::make_shared<Document>();
    return *_document;
}

void Manifest::setAssetState(const std::string& key, int state)
{
    readPendingAssets();
    const size_t index = _assets->indexOf(key);
    if (index == AssetMap::npos)
        return;
    AssetEntry& entry = mutableAssets()._entries[index].second;
    entry.downloadState = state;
    entry.stateSet = true;
}

void Manifest::setUpdating(bool updating)
{
    if (!_loaded || !_document->json.IsObject())
        return;
    _updatingMark = updating ? 1 : 0;
    _updating = updating;
}

namespace {

// Counts what a writer puts, keeping none of it.
struct CountingStream {
    using Ch = char;
    size_t size = 0;
    void Put(char) { ++size; }
    void Flush() {}
};

} // namespace

namespace {

// No state set for the record: its member is written as the document has it.
constexpr int kNoState = INT_MIN;

} // namespace

struct ManifestWriting::Parts {
    std::shared_ptr<const Manifest::Document> document;
    bool assetsAsRecords = false;
    // For a document whose records were made as it was parsed: the records.
    std::shared_ptr<const AssetMap> assets;
    // Otherwise, by record: the state setAssetState gave it, or kNoState.
    std::vector<int, BlockAllocator<int>> states;
    int updatingMark = -1;
};

ManifestWriting::ManifestWriting(std::unique_ptr<Parts> parts) : _parts(std::move(parts)) {}

ManifestWriting::~ManifestWriting() = default;

namespace {

template <typename Writer>
void writeKey(Writer& writer, std::string_view key)
{
    writer.Key(key.empty() ? "" : key.data(), static_cast<rapidjson::SizeType>(key.size()));
}

// A record as an object of its known members.
template <typename Writer>
void writeRecord(Writer& writer, const AssetEntry& asset)
{
    writer.StartObject();
    writeKey(writer, kKeyMd5);
    // A checksum of another type stays one that cannot be checked.
    if (asset.md5Unusable && asset.md5.empty())
        writer.Bool(false);
    else
        writer.String(asset.md5.empty() ? "" : asset.md5.data(), static_cast<rapidjson::SizeType>(asset.md5.size()));
    writeKey(writer, kKeyPath);
    writer.String(asset.path.empty() ? "" : asset.path.data(), static_cast<rapidjson::SizeType>(asset.path.size()));
    if (asset.compressed) {
        writeKey(writer, kKeyCompressed);
        writer.Bool(true);
    }
    // Sizes were read as ints; INT_MAX itself comes back as 2^31 in a float.
    if (asset.size != 0) {
        writeKey(writer, kKeySize);
        writer.Int(asset.size >= static_cast<float>(INT_MAX) ? INT_MAX : static_cast<int>(asset.size));
    }
    if (asset.downloadState != ManifestAsset::ASSET_UNTRACKED) {
        writeKey(writer, kKeyDownloadState);
        writer.Int(asset.downloadState);
    }
    writer.EndObject();
}

// An object of the document with one member's value given in its place (the
// first of that name), or added at its end.
template <typename Writer, typename WriteValue>
void writeObjectWith(Writer& writer, const JsonValue& object, std::string_view name, WriteValue writeValue)
{
    writer.StartObject();
    bool written = false;
    for (const auto& member : object.GetObject()) {
        const std::string_view key = viewOf(member.name);
        writeKey(writer, key);
        if (!written && key == name) {
            writeValue();
            written = true;
        } else {
            member.value.Accept(writer);
        }
    }
    if (!written) {
        writeKey(writer, name);
        writeValue();
    }
    writer.EndObject();
}

} // namespace

template <typename Stream>
void ManifestWriting::write(Stream& out) const
{
    rapidjson::PrettyWriter<Stream> writer(out);
    writer.SetIndent(' ', 4);
    const Parts& parts = *_parts;
    const JsonValue& root = parts.document->json;
    if (!root.IsObject()) {
        root.Accept(writer);
        return;
    }
    auto writeAssets = [&](const JsonValue& assets) {
        writer.StartObject();
        if (parts.assetsAsRecords) {
            for (const auto& record : *parts.assets) {
                writeKey(writer, record.first);
                writeRecord(writer, record.second);
            }
        }
        const auto& records = parts.document->memberRecords;
        size_t position = 0;
        for (const auto& member : assets.GetObject()) {
            writeKey(writer, viewOf(member.name));
            const uint32_t record = position < records.size() ? records[position] : 0;
            ++position;
            const int state = record != 0 && record <= parts.states.size() ? parts.states[record - 1] : kNoState;
            if (state == kNoState)
                member.value.Accept(writer);
            else
                writeObjectWith(writer, member.value, kKeyDownloadState, [&] { writer.Int(state); });
        }
        writer.EndObject();
    };
    const bool markUpdating = parts.updatingMark >= 0;
    bool assetsWritten = false;
    bool updatingWritten = false;
    writer.StartObject();
    for (const auto& member : root.GetObject()) {
        const std::string_view key = viewOf(member.name);
        writeKey(writer, key);
        if (!assetsWritten && key == kKeyAssets && member.value.IsObject()) {
            writeAssets(member.value);
            assetsWritten = true;
        } else if (markUpdating && !updatingWritten && key == kKeyUpdating) {
            writer.Bool(parts.updatingMark == 1);
            updatingWritten = true;
        } else {
            member.value.Accept(writer);
        }
    }
    if (markUpdating && !updatingWritten) {
        writeKey(writer, kKeyUpdating);
        writer.Bool(parts.updatingMark == 1);
    }
    writer.EndObject();
}

bool ManifestWriting::writeToFile(const std::string& path) const
{
    // The target replaced whole: an interrupted write leaves the old file.
    return writeFileWhole(path, {text()});
}

namespace {

struct TextStream {
    using Ch = char;
    std::string* text;
    void Put(char c) { text->push_back(c); }
    void Flush() {}
};

} // namespace

std::string ManifestWriting::text() const
{
    std::string text;
    TextStream out{&text};
    write(out);
    text.push_back('\n');
    return text;
}

size_t ManifestWriting::size() const
{
    CountingStream out;
    write(out);
    return out.size + 1;
}

std::shared_ptr<const ManifestWriting> Manifest::writing() const
{
    auto parts = std::make_unique<ManifestWriting::Parts>();
    readPendingAssets();
    parts->document = _document;
    parts->assetsAsRecords = _document->assetsAsRecords;
    parts->updatingMark = _updatingMark;
    if (parts->assetsAsRecords) {
        parts->assets = _document->assetsKept ? _document->assetsKept : _assets;
    } else {
        // The states alone: the records may change meanwhile, with no copy.
        const AssetMap& records = _document->assetsKept ? *_document->assetsKept : *_assets;
        parts->states.reserve(records.size());
        for (const auto& record : records)
            parts->states.push_back(record.second.stateSet ? record.second.downloadState : kNoState);
    }
    return std::shared_ptr<const ManifestWriting>(new ManifestWriting(std::move(parts)));
}

bool Manifest::writeToFile(const std::string& path) const
{
    return writing()->writeToFile(_fileUtils->getSuitableFOpen(path));
}

size_t Manifest::writtenSize() const
{
    return writing()->size();
}

} // namespace extension
} // namespace engine
