// The record scan of manifests: the members of each asset object become
// one asset record (AssetFields), whether they are read from a parsed
// document (readAsset), from the parser's events as it meets them
// (AssetRecordReader, which leaves the rest to the document), or straight
// from a text in the common shape as it arrives, about three times as fast
// (AssetListScan). The records go to an AssetIntake. The readers are defined
// here, in the header: the parser's template and the scan call them for
// every token, and they are inlined there.
#pragma once

#include <climits>
#include <string_view>

#include "hotupdate/AssetIndex.h"
#include "hotupdate/ManifestShape.h"
#include "hotupdate/ManifestText.h"

namespace engine {
namespace extension {

// Names of the root's members that a manifest reads.
constexpr const char* kKeyRemoteManifestUrl = "remoteManifestUrl";
constexpr const char* kKeyRemoteVersionUrl = "remoteVersionUrl";
constexpr const char* kKeyVersion = "version";
constexpr const char* kKeyGroupVersions = "groupVersions";
constexpr const char* kKeyEngineVersion = "engineVersion";
constexpr const char* kKeyUpdating = "updating";
constexpr const char* kKeyPackageUrl = "packageUrl";
constexpr const char* kKeySearchPaths = "searchPaths";
constexpr const char* kKeyAssets = "assets";

// Asked for each root member of a manifest read to serve, which may have a
// million: the names' lengths are known here.
inline bool isReadRootKey(std::string_view name)
{
    static constexpr std::string_view kRead[] = {kKeyRemoteManifestUrl, kKeyRemoteVersionUrl, kKeyVersion,
                                                 kKeyGroupVersions,     kKeyEngineVersion,    kKeyUpdating,
                                                 kKeyPackageUrl,        kKeySearchPaths,      kKeyAssets};
    for (std::string_view known : kRead) {
        // The first byte before the call that compares the rest.
        if (name.size() == known.size() && name[0] == known[0] && name == known)
            return true;
    }
    return false;
}

// Names of an asset object's members.
constexpr const char* kKeyMd5 = "md5";
constexpr const char* kKeyPath = "path";
constexpr const char* kKeyCompressed = "compressed";
constexpr const char* kKeySize = "size";
constexpr const char* kKeyDownloadState = "downloadState";

// Whether the text is 32 hexadecimal digits (either case).
bool isHexDigest(std::string_view text);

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
void readAsset(const JsonValue& entry, AssetEntry* asset);

// Builds a document as DepthLimit does, but the members of the root's
// "assets" object become asset records as the parser meets them: the
// document gets an empty "assets" object, and no value per asset is made.
// Each record is read as AssetFields reads it. Root members of names a
// manifest does not read are left out of the document (a release read to
// serve is never written back whole: 1,000,000 of them would cost 60 MB).
// Given the stream the parser reads and where the root's "assets" object
// was already read from the text (its braces), the parser is moved past it
// when it enters it: it reads an empty object.
class AssetRecordReader {
public:
    AssetRecordReader(JsonDocument& target, AssetIntake& intake) : _target(target), _intake(intake) {}

    void skipReadList(rapidjson::InsituStringStream* stream, const char* open, const char* close)
    {
        _stream = stream;
        _listOpen = open;
        _listClose = close;
    }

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
        if (_skipFrom != 0)
            return true;
        if (!_inAssets) {
            if (_depth == 1 && !isReadRootKey(key)) {
                _skipNext = true;
                ++_skippedMembers;
                return true;
            }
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
        if (end(&closedAssets))
            return true;
        // The root holds the members that were kept.
        return _target.EndObject(closedAssets ? 0 : _depth == 0 ? n - _skippedMembers : n);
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
        if (_skipFrom != 0)
            return true;
        if (_skipNext) {
            _skipNext = false;
            return true;
        }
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
        if (_skipFrom != 0)
            return true;
        if (_skipNext) {
            _skipNext = false;
            _skipFrom = _depth;
            return true;
        }
        if (!_inAssets) {
            _inAssets = _assetsNext && object && _depth == 2;
            _assetsNext = false;
            if (_inAssets && _stream && _stream->src_ == _listOpen + 1)
                _stream->src_ = const_cast<char*>(_listClose);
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
        if (_skipFrom != 0) {
            if (depth == _skipFrom)
                _skipFrom = 0;
            return true;
        }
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
    // A root member left out: its value comes next, or is the container
    // opened at this depth (0: none).
    bool _skipNext = false;
    int _skipFrom = 0;
    rapidjson::SizeType _skippedMembers = 0;
    rapidjson::InsituStringStream* _stream = nullptr;
    const char* _listOpen = nullptr;
    const char* _listClose = nullptr;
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


} // namespace extension
} // namespace engine
