#include "hotupdate/Manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <unordered_set>
#include <vector>
#include <climits>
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
#include "hotupdate/HotUpdatePaths.h"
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

using JsonValue = rapidjson::Value;

std::string textOf(const JsonValue& value)
{
    return std::string(value.GetString(), value.GetStringLength());
}

std::string keyOf(const JsonValue::Member& member)
{
    return textOf(member.name);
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

// Fills an asset record from its object in one pass over the members; the
// first member of each name counts, as a lookup by name would find it.
void readAsset(const JsonValue& entry, ManifestAsset* asset)
{
    enum : unsigned { kMd5 = 1, kPath = 2, kCompressed = 4, kSize = 8, kState = 16 };
    unsigned seen = 0;
    auto first = [&seen](unsigned bit) {
        bool isFirst = !(seen & bit);
        seen |= bit;
        return isFirst;
    };
    auto named = [](const JsonValue& name, const char* text, rapidjson::SizeType length) {
        return name.GetStringLength() == length && std::memcmp(name.GetString(), text, length) == 0;
    };
    for (const auto& member : entry.GetObject()) {
        const JsonValue& value = member.value;
        if (named(member.name, kKeyMd5, 3)) {
            if (first(kMd5) && value.IsString())
                asset->md5 = textOf(value);
        } else if (named(member.name, kKeyPath, 4)) {
            if (first(kPath) && value.IsString())
                asset->path = textOf(value);
        } else if (named(member.name, kKeyCompressed, 10)) {
            if (first(kCompressed))
                asset->compressed = value.IsBool() && value.GetBool();
        } else if (named(member.name, kKeySize, 4)) {
            if (first(kSize))
                asset->size = value.IsInt() ? static_cast<float>(value.GetInt()) : 0.0f;
        } else if (named(member.name, kKeyDownloadState, 13)) {
            if (first(kState) && value.IsInt())
                asset->downloadState = value.GetInt();
        }
    }
}

// Forwards the parser's events to the document while counting how deep the
// containers nest, and stops the parse past the limit. The parse itself is
// iterative, so neither reading nor the limit depends on the stack.
class DepthLimit {
public:
    explicit DepthLimit(rapidjson::Document& target) : _target(target) {}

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

    rapidjson::Document& _target;
    int _depth = 0;
    bool _tooDeep = false;
};

// Logs refused entries of one read, the first few by name, and counts them
// in the manifest's record.
class RefusalLog {
public:
    RefusalLog(int* total, std::string* first) : _total(total), _first(first) {}

    void refuse(const char* what, const std::string& name, const char* reason)
    {
        const std::string entry = std::string(what) + " \"" + printable(name) + "\"";
        if (++*_total == 1)
            *_first = entry + ": " + reason;
        if (++_count <= kMaxRefusalLines)
            printLog("Manifest: %s skipped: %s", entry.c_str(), reason);
    }
    ~RefusalLog()
    {
        if (_count > kMaxRefusalLines)
            printLog("Manifest: %d more refused entries skipped", _count - kMaxRefusalLines);
    }

private:
    // Control bytes (a NUL among them) shown as '?', long names cut.
    static std::string printable(const std::string& text)
    {
        std::string out = text.substr(0, 120);
        for (char& c : out) {
            if (static_cast<unsigned char>(c) < 0x20)
                c = '?';
        }
        if (text.size() > out.size())
            out += "...";
        return out;
    }

    int* _total;
    std::string* _first;
    int _count = 0;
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

struct Manifest::Document {
    rapidjson::Document json;
    // First member of the root "assets" object for each key, whatever its
    // type, built on the first in-place edit after a parse: edits find their
    // asset without a linear search. The pointers stay valid while the
    // "assets" object itself is not changed (members are only ever added to
    // the root and to asset objects).
    std::unordered_map<std::string, JsonValue*> assetIndex;
    bool indexed = false;

    // Strings of `json` point into it (a heap block: its address never
    // moves with the document).
    std::vector<char> text;

    void replaceWith(rapidjson::Document& parsed, std::vector<char> parsedText)
    {
        json.Swap(parsed);
        text.swap(parsedText);
        assetIndex.clear();
        indexed = false;
    }

    JsonValue* findAsset(const std::string& key)
    {
        if (!indexed) {
            indexed = true;
            if (const JsonValue* assets = json.IsObject() ? findMember(json, kKeyAssets) : nullptr) {
                if (assets->IsObject()) {
                    assetIndex.reserve(assets->MemberCount());
                    for (auto& member : const_cast<JsonValue*>(assets)->GetObject())
                        assetIndex.emplace(keyOf(member), &member.value);
                }
            }
        }
        auto it = assetIndex.find(key);
        return it == assetIndex.end() ? nullptr : it->second;
    }
};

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

void Manifest::swapContents(Manifest& other)
{
    std::swap(_versionLoaded, other._versionLoaded);
    std::swap(_loaded, other._loaded);
    std::swap(_updating, other._updating);
    std::swap(_fileUtils, other._fileUtils);
    _manifestRoot.swap(other._manifestRoot);
    _packageUrl.swap(other._packageUrl);
    _remoteManifestUrl.swap(other._remoteManifestUrl);
    _remoteVersionUrl.swap(other._remoteVersionUrl);
    _version.swap(other._version);
    _groups.swap(other._groups);
    _groupVersions.swap(other._groupVersions);
    _engineVersion.swap(other._engineVersion);
    _assets.swap(other._assets);
    _searchPaths.swap(other._searchPaths);
    std::swap(_refusedEntries, other._refusedEntries);
    _firstRefusal.swap(other._firstRefusal);
    _document.swap(other._document);
}

// ---- reading -----------------------------------------------------------------

Manifest::ReadResult Manifest::parseIntoDocument(const std::string& source)
{
    // Parsed in place: the document's strings point into its own copy of
    // the text, kept with it. The zero padding ends the text and covers the
    // vector scan's last 16-byte load.
    std::vector<char> text(source.size() + 16);
    std::memcpy(text.data(), source.data(), source.size());
    rapidjson::Document parsed;
    DepthLimit limit(parsed);
    rapidjson::ParseResult result;
    auto generate = [&](rapidjson::Document&) {
        rapidjson::InsituStringStream stream(text.data());
        rapidjson::Reader reader;
        result = reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                              rapidjson::kParseStopWhenDoneFlag>(stream, limit);
        // Text after the root value is junk unless it is blank; a NUL inside
        // the text ends the stream early, which counts as junk too.
        if (!result.IsError()) {
            size_t end = stream.Tell();
            while (end < source.size() && std::isspace(static_cast<unsigned char>(source[end])))
                ++end;
            if (end != source.size())
                result.Set(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell());
        }
        return !result.IsError();
    };
    parsed.Populate(generate);
    if (result.IsError()) {
        if (limit.tooDeep())
            printLog("Manifest: refused, nested deeper than %d levels", kMaxManifestDepth);
        return ReadResult::Failed;
    }
    _document->replaceWith(parsed, std::move(text));
    return ReadResult::Parsed;
}

Manifest::ReadResult Manifest::readJsonFile(const std::string& path)
{
    resetContents();
    if (!_fileUtils->isFileExist(path))
        return ReadResult::Empty;
    std::string text = _fileUtils->getStringFromFile(path);
    if (text.empty())
        return ReadResult::Empty;
    return parseIntoDocument(text);
}

void Manifest::parseFile(const std::string& manifestUrl)
{
    // A missing or empty file fails like unparseable text: the document kept
    // from an earlier read is not read again as if it were this file.
    if (readJsonFile(manifestUrl) != ReadResult::Parsed || !_document->json.IsObject())
        return;
    size_t cut = manifestUrl.find_last_of("/\\");
    if (cut != std::string::npos)
        _manifestRoot = manifestUrl.substr(0, cut + 1);
    readManifestKeys();
}

void Manifest::parseJSONString(const std::string& content, const std::string& manifestRoot)
{
    if (content.empty() || parseIntoDocument(content) != ReadResult::Parsed || !_document->json.IsObject())
        return;
    _manifestRoot = manifestRoot;
    readManifestKeys();
}

void Manifest::parseVersionOnly(const std::string& versionUrl)
{
    // Only a version file read now counts: stale keys of an earlier document
    // would report a version the server never sent.
    if (readJsonFile(versionUrl) == ReadResult::Parsed && _document->json.IsObject())
        readVersionKeys();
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
        _searchPaths.clear();
        _refusedEntries = 0;
        _firstRefusal.clear();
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
    readAssets();
    readSearchPaths();
    _loaded = true;
}

void Manifest::readAssets()
{
    const JsonValue* assets = findMember(_document->json, kKeyAssets);
    if (!assets || !assets->IsObject())
        return;
    RefusalLog refusals(&_refusedEntries, &_firstRefusal);
    // Keys refused in this read: a later member of the same key must not
    // stand in for the refused first one.
    std::unordered_set<std::string> refused;
    AssetMap& assetMap = mutableAssets();
    assetMap.reserve(assetMap.size() + assets->MemberCount());
    for (const auto& member : assets->GetObject()) {
        std::string key = keyOf(member);
        ManifestAsset asset;
        const JsonValue& entry = member.value;
        if (entry.IsObject())
            readAsset(entry, &asset);
        const char* reason = nullptr;
        if (!key.empty() && key[0] == '@')
            reason = "keys starting with \"@\" are reserved";
        else if (!isSafeRelativePath(asset.path))
            reason = "its path is not a plain relative path";
        if (reason) {
            if (refused.insert(key).second && assetMap.find(key) == assetMap.end())
                refusals.refuse("asset", key, reason);
            continue;
        }
        if (!refused.empty() && refused.count(key))
            continue;
        // A key met again keeps its first record.
        assetMap.emplace(std::move(key), std::move(asset));
    }
}

void Manifest::readSearchPaths()
{
    const JsonValue* paths = findMember(_document->json, kKeySearchPaths);
    if (!paths || !paths->IsArray())
        return;
    RefusalLog refusals(&_refusedEntries, &_firstRefusal);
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

namespace {

int compareWith(const VersionCompareHandle* handle, const std::string& mine, const std::string& theirs)
{
    if (handle && *handle)
        return (*handle)(mine, theirs);
    return Manifest::compareVersionText(mine, theirs);
}

} // namespace

bool Manifest::versionAtLeast(const Manifest* other, const VersionCompareHandle* handle) const
{
    return compareWith(handle, _version, other->getVersion()) >= 0;
}

bool Manifest::versionAbove(const Manifest* other, const VersionCompareHandle* handle) const
{
    return compareWith(handle, _version, other->getVersion()) > 0;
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
            changes.emplace(entry.first, AssetChange{entry.second, AssetChange::CHANGE_DELETED});
        else if (match->second.md5 != entry.second.md5)
            changes.emplace(entry.first, AssetChange{match->second, AssetChange::CHANGE_MODIFIED});
    }
    for (const auto& entry : theirs) {
        if (older.find(entry.first) == older.end())
            changes.emplace(entry.first, AssetChange{entry.second, AssetChange::CHANGE_ADDED});
    }
    return changes;
}

AssetChangeMap Manifest::diffAssets(const Manifest* other) const
{
    return diffAssetMaps(*_assets, *other->_assets);
}

AssetMap& Manifest::mutableAssets()
{
    if (_assets.use_count() > 1)
        _assets = std::make_shared<AssetMap>(*_assets);
    return *_assets;
}

void Manifest::collectResumeUnits(TransferUnitMap* units) const
{
    for (const auto& entry : *_assets) {
        const ManifestAsset& asset = entry.second;
        if (asset.downloadState == ManifestAsset::ASSET_DOWNLOADED ||
            asset.downloadState == ManifestAsset::ASSET_UNTRACKED)
            continue;
        if (units->find(entry.first) != units->end())
            continue;
        units->emplace(entry.first,
                       TransferUnit{_packageUrl + asset.path, _manifestRoot + asset.path, entry.first, asset.size});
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

void Manifest::setAssetState(const std::string& key, int state)
{
    auto asset = _assets->find(key);
    if (asset == _assets->end())
        return;
    if (_assets.use_count() > 1)
        asset = mutableAssets().find(key);
    asset->second.downloadState = state;
    JsonValue* indexed = _document->findAsset(key);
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
    rapidjson::Document& root = _document->json;
    if (!_loaded || !root.IsObject())
        return;
    auto member = root.FindMember(kKeyUpdating);
    if (member != root.MemberEnd())
        member->value.SetBool(updating);
    else
        root.AddMember(rapidjson::StringRef(kKeyUpdating), JsonValue(updating), root.GetAllocator());
    _updating = updating;
}

bool Manifest::writeToFile(const std::string& path) const
{
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    _document->json.Accept(writer);
    std::string text(buffer.GetString(), buffer.GetSize());
    text += '\n';

    // Written beside under a hidden name (directory listings skip it) and
    // renamed over the target.
    const std::string target = _fileUtils->getSuitableFOpen(path);
    size_t slash = target.rfind('/');
    std::string scratch = slash == std::string::npos ? "." + target + ".writing"
                                                     : target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".writing";
    int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const char* bytes = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(scratch.c_str());
            return false;
        }
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(scratch.c_str(), target.c_str()) != 0) {
        ::unlink(scratch.c_str());
        return false;
    }
    return true;
}

} // namespace extension
} // namespace engine
