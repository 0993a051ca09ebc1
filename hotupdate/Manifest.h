// engine::extension::Manifest, one release of the game's downloadable
// content: version texts, where assets and newer manifests come from, every
// asset with its checksum text, and the search paths under which the engine
// finds downloaded files. Read from JSON (a file or text), compared by version,
// diffed against another release, and written back with the per-asset
// progress of an update in the document it was read from.
//
// Manifests arrive from the network, so what is read is checked: asset paths
// and search paths must be plain relative paths (HotUpdatePaths.h), asset keys
// must not start with "@" (the updater's own download identifiers); entries
// that break a rule are skipped with a log line and counted
// (refusedEntries()), the rest of the manifest loads. Whether a manifest
// with refused entries may serve is its user's decision: the updater never
// takes one as a release to install, but keeps an installed one. Documents
// nested deeper than kMaxManifestDepth, or whose "groupVersions" has more
// than kMaxManifestGroups members, are refused whole.
//
// The JSON text is read once, into one buffer parsed in place: the document
// kept for write-back and the asset records refer into it (no copy of each
// key, path and checksum). The asset records are made at their first use,
// or, for a release read to serve (parseFileAsRecords), during the parse
// itself, with no value per asset in the kept document; an asset list in
// the common shape (ManifestShape.h) is then read straight from the text by
// a quick scan, which leaves it as it was read, and the parser reads the
// rest of the text in place, moved past the list. The scan goes through
// the text as it arrives: a large file is read from its start by helper
// threads beside it (FileUtils::startReading), which then make the
// records' fresh memory present.
//
// A manifest belongs to the thread that uses it (the main thread, once the
// updater hands it over); only assetSnapshot() may be read elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Ref.h"
#include "hotupdate/LargeBlocks.h"

namespace engine {

class FileUtils;

namespace extension {

struct ManifestAsset {
    // Values stored in manifest files: the numbers are fixed.
    enum DownloadState : int {
        ASSET_NOT_STARTED = 0,
        ASSET_DOWNLOADING = 1,
        ASSET_DOWNLOADED = 2,
        ASSET_UNTRACKED = 3,
    };

    std::string md5;         // checksum text, only compared for equality
    std::string path;        // relative to the package URL and the storage directory
    bool compressed = false; // a zip archive extracted after download
    float size = 0;          // expected bytes; 0 (or below) when not given
    int downloadState = ASSET_UNTRACKED;
};

// An asset as a manifest holds it. The texts are views into the JSON text
// the asset was read from, valid while the AssetMap holding the record lives.
struct AssetEntry {
    std::string_view md5;
    std::string_view path;
    bool compressed = false;
    float size = 0;
    int downloadState = ManifestAsset::ASSET_UNTRACKED;
    // The entry's "md5" is given (not absent, null or empty) but is not 32
    // hexadecimal digits: nothing can check the file against it.
    bool md5Unusable = false;
    // setAssetState gave downloadState: written over what the document
    // holds for the asset.
    bool stateSet = false;

    // The record as callbacks and scripts receive it (copies of the texts).
    ManifestAsset toAsset() const;
};

struct AssetChange {
    enum Kind : int {
        CHANGE_ADDED = 0,    // only in the newer manifest (its record)
        CHANGE_DELETED = 1,  // only in the older manifest (its record)
        CHANGE_MODIFIED = 2, // in both with different md5 texts (the newer record)
    };

    ManifestAsset asset;
    int kind = CHANGE_ADDED;
};

// One planned download.
struct TransferUnit {
    std::string sourceUrl;  // package URL + asset path
    std::string targetPath; // where the download is written
    std::string unitId;     // the asset key, also the download identifier
    float expectedSize = 0; // the asset's size
};

struct JsonText;
class AssetMap;
class AssetIntake;
class IndexBehind;
class TextRead;

// The memory one manifest text was read into, handed on to the next read:
// a second large text then needs no fresh memory.
class ManifestTextBuffer {
public:
    ManifestTextBuffer();
    ~ManifestTextBuffer();
    ManifestTextBuffer(const ManifestTextBuffer&) = delete;
    ManifestTextBuffer& operator=(const ManifestTextBuffer&) = delete;

private:
    friend class Manifest;
    std::unique_ptr<JsonText> _text;
};

// The assets of a manifest by key, in document order; a key met again keeps
// its first record. Keys and record texts are views into the JSON texts they
// were read from, which the map keeps alive: a snapshot of it stays valid
// after its manifest is read again or freed.
class AssetMap {
public:
    using value_type = std::pair<std::string_view, AssetEntry>;
    using const_iterator = std::vector<value_type, BlockAllocator<value_type>>::const_iterator;

    AssetMap();
    ~AssetMap();
    AssetMap(const AssetMap&);
    AssetMap& operator=(const AssetMap&);

    bool empty() const { return _entries.empty(); }
    size_t size() const { return _entries.size(); }
    const_iterator begin() const { return _entries.begin(); }
    const_iterator end() const { return _entries.end(); }
    const_iterator find(std::string_view key) const;
    size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
    // The record of a key the map holds (std::out_of_range otherwise).
    const AssetEntry& at(std::string_view key) const;
    // The hash the index files a key under.
    static uint64_t hashOf(std::string_view key);

private:
    friend class Manifest;
    friend class AssetIntake;
    friend class IndexBehind;
    static constexpr size_t npos = static_cast<size_t>(-1);

    size_t indexOf(std::string_view key) const;
    // The slot of the key (of that hash), or the free slot it would take;
    // entries: the block's start.
    size_t slotOf(std::string_view key, uint64_t hash, const value_type* entries) const;
    // Adds the record unless the key is there already (false then); hash is
    // the key's hashOf.
    bool insert(std::string_view key, const AssetEntry& entry, uint64_t hash);
    // Fetches the index slot a key of that hash starts at into the cache.
    void prefetch(uint64_t hash) const;
    void reserve(size_t count);
    // Adds the record without filing it in the index (fileEntries does).
    void append(std::string_view key, const AssetEntry& entry) { _entries.emplace_back(key, entry); }
    // Files the entries from `from` to `to` in the index, in order; false
    // when a key among them was filed already (its entry stays out of the
    // index). entries: the block's start, taken where records are appended
    // (no entry at or past `to` is read: records may be appended meanwhile).
    // The index has room for every entry the block holds.
    bool fileEntries(const value_type* entries, size_t from, size_t to);
    // Drops the entries the index does not hold (keys met again), keeping
    // the order, and files the rest anew.
    void dropUnfiled();
    // No records; the memory stays for the next.
    void clear();
    void keepText(const std::shared_ptr<const JsonText>& text);

    struct Slot {
        uint32_t entry = 0; // index + 1; 0 for a free slot
        uint32_t hash = 0;  // the key's hash, compared before the key
    };
    using Slots = std::vector<Slot, ZeroedBlockAllocator<Slot>>;

    // Files every entry in free slots (no key is met twice).
    void fileAllInto(Slots& slots) const;

    std::vector<value_type, BlockAllocator<value_type>> _entries;
    // Open addressing, a power of two at least twice the entries.
    Slots _slots;
    std::vector<std::shared_ptr<const JsonText>> _texts;
};

using AssetChangeMap = std::unordered_map<std::string, AssetChange>;
using TransferUnitMap = std::unordered_map<std::string, TransferUnit>;
// (this version, other version) -> negative, 0 or positive, as compareVersionText.
using VersionCompareHandle = std::function<int(const std::string&, const std::string&)>;

// Deepest nesting of arrays and objects accepted in a manifest document.
constexpr int kMaxManifestDepth = 64;

// Most members of "groupVersions" (a repeated name counted each time) in a
// manifest document that loads: as many as the assets a remote release may
// list, far beyond the few groups a release has.
constexpr size_t kMaxManifestGroups = 100000;

// The memory a quick check of a manifest file is walked through.
constexpr size_t kPeekWindow = size_t(256) << 10;

class FileWindow;

// Manifest::peekPlainVersion in two steps, for a check on a thread of its
// own: open takes the file and the memory, on the thread that asks for the
// check; walk reads and checks, on any one thread, and asks the system for
// no memory for a version of up to 255 bytes (a request can wait long
// where another thread is making fresh memory present meanwhile).
class PlainVersionPeek {
public:
    PlainVersionPeek();
    ~PlainVersionPeek();
    PlainVersionPeek(const PlainVersionPeek&) = delete;
    PlainVersionPeek& operator=(const PlainVersionPeek&) = delete;

    // False when the file cannot be opened or is empty, or the memory
    // cannot be had.
    bool open(const std::string& path, size_t window = kPeekWindow);
    // What peekPlainVersion answers, once after an open (false after).
    bool walk(std::string* version);

private:
    std::unique_ptr<FileWindow> _window;
    std::string _version;
    bool _walked = false;
};

// The changes from the older assets to the newer ones, by asset key (what
// Manifest::diffAssets answers); any thread.
AssetChangeMap diffAssetMaps(const AssetMap& older, const AssetMap& newer);

// A manifest's written form as it stands when taken (Manifest::writing):
// later changes to the manifest leave it as it is. Written out on any one
// thread, which may also be the last to let go of what it holds (the
// document, the records and their texts).
class ManifestWriting {
public:
    ~ManifestWriting();
    ManifestWriting(const ManifestWriting&) = delete;
    ManifestWriting& operator=(const ManifestWriting&) = delete;

    // As Manifest::writeToFile; path as fopen takes it.
    bool writeToFile(const std::string& path) const;
    // The bytes writeToFile writes.
    std::string text() const;
    size_t size() const;

private:
    friend class Manifest;
    struct Parts;
    explicit ManifestWriting(std::unique_ptr<Parts> parts);
    template <typename Stream>
    void write(Stream& out) const;

    std::unique_ptr<Parts> _parts;
};

class Manifest : public Ref {
public:
    explicit Manifest(const std::string& manifestUrl = "");
    Manifest(const std::string& content, const std::string& manifestRoot);
    ~Manifest() override;

    // Reads a project manifest file; success shows in isLoaded().
    void parseFile(const std::string& manifestUrl);
    // Reads a project manifest file as parseFile does, for a release that is
    // read from rather than edited (the one in force): the asset records are
    // made as the text is parsed and the kept document holds no value per
    // asset, which touches about half the memory (and a list in the common
    // shape is read about three times as fast). Members of names a manifest
    // does not read are not kept, at the root and in the records:
    // writeToFile writes the root's known members, and an object per record
    // (its known members).
    // The text is read into the spare's memory when one is given (and it is
    // large enough).
    void parseFileAsRecords(const std::string& manifestUrl, ManifestTextBuffer* spare = nullptr);
    // Parses a project manifest from text with the given root (used as is).
    // Does not clear what the manifest already holds.
    void parseJSONString(const std::string& content, const std::string& manifestRoot);
    // Reads the version keys of a version file; success shows in isVersionLoaded().
    void parseVersionOnly(const std::string& versionUrl);
    // Whether the project manifest file would load (a JSON object within the
    // nesting limit, nothing after it), and its "version" text ("" when it
    // has none), read without building anything of it: the updater compares
    // a shipped release with a cached one before reading the one that
    // serves. The file is read whole into the spare's memory (fresh memory
    // without one), which is left there for the next read.
    static bool peekVersion(const std::string& path, std::string* version, ManifestTextBuffer* spare = nullptr);
    // What peekVersion answers for a file in the common shape (the quick
    // check's, see ManifestShape.h), read through a window of about
    // `window` bytes of memory (at least 128 KiB), whatever the file's size;
    // false for any other file (peekVersion decides on those). Any thread.
    static bool peekPlainVersion(const std::string& path, std::string* version, size_t window = kPeekWindow);

    bool isVersionLoaded() const { return _versionLoaded; }
    bool isLoaded() const { return _loaded; }
    bool isUpdating() const { return _updating; }
    const std::string& getVersion() const { return _version; }
    const std::string& getPackageUrl() const { return _packageUrl; }
    const std::string& getManifestFileUrl() const { return _remoteManifestUrl; }
    const std::string& getVersionFileUrl() const { return _remoteVersionUrl; }
    const std::string& getManifestRoot() const { return _manifestRoot; }
    const std::string& getEngineVersion() const { return _engineVersion; }
    // Group names of "groupVersions" in document order, each once (a name
    // met again keeps its first place), valid until the next read. A large
    // list's memory is mapped in large blocks; its texts are the parsed
    // text's own (a copy of each would cost a heap block and its faults).
    using GroupList = std::vector<std::string_view, BlockAllocator<std::string_view>>;
    const GroupList& getGroups() const { return _groups; }
    // The version of a group the manifest lists (the last member of that
    // name decides, as a JSON object reads); null for a group it does not
    // list.
    const std::string_view* getGroupVersion(std::string_view name) const;
    // Entries the reads since the last reset skipped (assets and search
    // paths), and the first of them named with the reason (for example
    // asset "a.txt": its path is not a plain relative path).
    int refusedEntries() const;
    const std::string& firstRefusal() const;
    // Why the last read did not load, when its text was refused for a
    // limit (for example its "groupVersions" has more than 100000 members);
    // empty otherwise.
    const std::string& readRefusal() const { return _readRefusal; }
    // The document has an "assets" member that is not an object (null, an
    // array, a text...): read as no assets, but not a list of assets at all.
    bool assetListMalformed() const { return _assetListMalformed; }
    // The root, then each search path under the root, last entry first.
    std::vector<std::string> getSearchPaths() const;
    // Valid while the manifest lives and is not read again.
    const AssetMap* assetMap() const;
    // The assets as they are now, for reading on another thread: later
    // changes to this manifest leave the snapshot as it is (they copy the
    // map while a snapshot is held). Take and drop snapshots on the
    // manifest's own thread.
    std::shared_ptr<const AssetMap> assetSnapshot() const;

    // Negative when a is older than b, 0 when equal, positive when newer:
    // up to four dotted integers, missing ones 0; a text whose first
    // non-blank character cannot start an integer compares byte-wise.
    static int compareVersionText(const std::string& a, const std::string& b);
    // The sign of mine against theirs: by the handle when it is set.
    static int compareVersions(const std::string& mine, const std::string& theirs, const VersionCompareHandle* handle);
    // This version against the other's, by the handle when it is set.
    bool versionAtLeast(const Manifest* other, const VersionCompareHandle* handle) const;
    bool versionAbove(const Manifest* other, const VersionCompareHandle* handle) const;
    // Same version text and the same groups with the same versions, in order.
    bool sameVersions(const Manifest* other) const;

    // The changes from this (older) manifest to the other, by asset key.
    AssetChangeMap diffAssets(const Manifest* other) const;
    // Adds a unit for every asset whose state is neither downloaded nor
    // untracked; keys already in the map keep their unit.
    void collectResumeUnits(TransferUnitMap* units) const;
    // Puts the manifest's search paths, then its root, in front of the file
    // service's search paths.
    void installSearchPaths() const;

    // Change the model, and what writeToFile writes over the kept document.
    void setAssetState(const std::string& key, int state);
    void setUpdating(bool updating);
    // Writes the kept document as 4-space pretty JSON, with the states and
    // the "updating" mark set since it was read. The file is replaced whole
    // (written beside and renamed), so an interrupted write leaves the
    // previous file. False when it could not be written.
    bool writeToFile(const std::string& path) const;
    // The bytes writeToFile would write now.
    size_t writtenSize() const;
    // What writeToFile would write now, to be written later or elsewhere
    // (it costs a snapshot of the assets: the next state set copies them).
    // Taken on the manifest's own thread; any one thread may then write it
    // and let it go.
    std::shared_ptr<const ManifestWriting> writing() const;

    // The manifest root becomes the given directory (the updater moves a
    // finished release into its storage directory).
    void setManifestRoot(const std::string& root) { _manifestRoot = root; }

private:
    friend class ManifestWriting;
    struct Document;

    enum class ReadResult { Parsed, Empty, Failed };

    ReadResult readJsonFile(const std::string& path, bool assetsAsRecords, ManifestTextBuffer* spare);
    void readProjectFile(const std::string& manifestUrl, bool assetsAsRecords, ManifestTextBuffer* spare);
    // Parses the text (its padding included) in place; on success it
    // becomes the kept document's. Given records (only over a reset
    // manifest), the assets become those records during the parse, and the
    // records keep the text (the document, what it parsed of it). Given the
    // read the text is still arriving from, finishes it (Empty when the file
    // could not all be read).
    // Given a thread to file records in the index behind the reader, the
    // records of a large list are filed there.
    ReadResult parseIntoDocument(std::unique_ptr<JsonText> text, std::shared_ptr<AssetMap> records,
                                 TextRead* read, IndexBehind* behind = nullptr);
    void resetContents();
    void readVersionKeys();
    // Files the group at position (its name's hash given) in the index: the
    // position of the first member of its name (position itself for a new name).
    size_t indexGroup(size_t position, uint64_t hash);
    // Room in the index for count groups.
    void reserveGroups(size_t count);
    // The slot of the name (its hash given): its own or the free one it would take.
    size_t groupSlot(std::string_view name, uint64_t hash) const;
    void readManifestKeys();
    // Makes the asset records of the document's "assets" object, when they
    // are still to be made.
    void readPendingAssets() const;
    void readSearchPaths();
    // The kept document, made this manifest's own first (fresh) when a
    // writing shares it: what a writing holds never changes.
    Document& documentToReplace();
    // The asset map, made this manifest's own first when a snapshot shares it.
    AssetMap& mutableAssets() const;

    bool _versionLoaded = false;
    bool _loaded = false;
    bool _updating = false;
    FileUtils* _fileUtils = nullptr;
    std::string _manifestRoot;
    std::string _packageUrl;
    std::string _remoteManifestUrl;
    std::string _remoteVersionUrl;
    std::string _version;
    GroupList _groups;
    // By position in _groups: the version the last member of its name gives.
    GroupList _groupVersions;
    // The texts both point into.
    std::vector<std::shared_ptr<const JsonText>> _groupTexts;
    // The groups' names by open addressing (see groupSlot), 0 for a free
    // slot. A hash map of strings took seconds for a "groupVersions" of 20 MB.
    std::vector<uint64_t, BlockAllocator<uint64_t>> _groupIndex;
    std::string _engineVersion;
    // Never null. Made at first use from the document (readPendingAssets).
    mutable std::shared_ptr<AssetMap> _assets;
    std::vector<std::string> _searchPaths;
    mutable int _refusedEntries = 0;
    mutable std::string _firstRefusal; // of the assets
    std::string _firstSearchPathRefusal;
    bool _assetListMalformed = false;
    std::string _readRefusal;
    // "updating" as setUpdating last set it over the kept document (-1:
    // never since it was read; the document's own member is written).
    int _updatingMark = -1;
    // The last parsed JSON text and its document. Never changed once it is
    // parsed, but for the records read from it: a writing may read it.
    std::shared_ptr<Document> _document;
};

} // namespace extension
} // namespace engine
