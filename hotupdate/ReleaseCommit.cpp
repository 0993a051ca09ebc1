#include "hotupdate/ReleaseCommit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cctype>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <unordered_set>

#include "base/AsyncTaskPool.h"
#include "base/Log.h"
#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/AssetsManagerExInternal.h"
#include "hotupdate/HotUpdateFiles.h"
#include "hotupdate/HotUpdatePaths.h"
#include "hotupdate/Manifest.h"
#include "platform/FileUtils.h"

namespace engine {
namespace extension {

namespace {

using namespace hotupdate;

const char* const kWorkFolder = AssetsManagerEx::WORK_FOLDER;
// In the writable folder: one file per storage folder whose commit is under
// way, holding that folder's path.
constexpr const char* kCommitList = ".hotupdate-commits";
// The longest path a list entry may hold.
constexpr size_t kMaxListedPath = 4096;

std::string directoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The folder a relative path is in, without a final "/" ("" for the root).
std::string parentFolder(const std::string& relative)
{
    size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string writableFolder()
{
    return withTrailingSlash(FileUtils::getInstance()->getWritablePath());
}

// A storage folder as the list records it: relative to the writable folder
// when inside it (that folder may move between runs of the application),
// absolute otherwise.
std::string listedForm(const std::string& storagePath, const std::string& writable)
{
    if (storagePath.size() > writable.size() && storagePath.compare(0, writable.size(), writable) == 0)
        return storagePath.substr(writable.size());
    return storagePath;
}

// The entry's name: the FNV-1a hash of the recorded path, in hex.
std::string listEntryName(const std::string& listed)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : listed) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    static const char hex[] = "0123456789abcdef";
    std::string name(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4)
        name[static_cast<size_t>(i)] = hex[hash & 15];
    return name;
}

bool isListEntryName(const std::string& name)
{
    if (name.size() != 16)
        return false;
    for (char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The text of a small regular file (links are not followed); empty when it
// cannot be read or is larger than `limit`.
std::string readSmallFile(const std::string& path, size_t limit)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string text;
    char buffer[1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || text.size() + static_cast<size_t>(n) > limit) {
            if (n != 0)
                text.clear();
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// A list entry's text: the storage folder as listedForm gives it; once the
// commit's journal is durable, followed by a line break and the journal's
// MD5 digest.
struct ListEntry {
    std::string listed;
    std::string digest;
};

ListEntry parseListEntry(const std::string& text)
{
    constexpr size_t kDigest = 32;
    if (text.size() > kDigest && text[text.size() - kDigest - 1] == '\n' &&
        isMd5Text(text.substr(text.size() - kDigest)))
        return {text.substr(0, text.size() - kDigest - 1), text.substr(text.size() - kDigest)};
    return {text, std::string()};
}

struct Claims {
    std::mutex mutex;
    std::condition_variable released;
    std::unordered_set<std::string> held;
};

Claims& claims()
{
    static Claims* shared = new Claims();
    return *shared;
}

} // namespace

// ---- claims -------------------------------------------------------------------------

CommitClaim::CommitClaim(const std::string& storagePath, bool wait) : _storagePath(storagePath)
{
    Claims& c = claims();
    std::unique_lock<std::mutex> lock(c.mutex);
    if (wait)
        c.released.wait(lock, [&] { return c.held.count(_storagePath) == 0; });
    _held = c.held.insert(_storagePath).second;
}

CommitClaim::~CommitClaim()
{
    if (!_held)
        return;
    Claims& c = claims();
    std::lock_guard<std::mutex> guard(c.mutex);
    c.held.erase(_storagePath);
    c.released.notify_all();
}

// ---- the commit ---------------------------------------------------------------------

ReleaseCommit::ReleaseCommit(std::string storagePath, std::string tempStoragePath)
    : _storagePath(std::move(storagePath)), _tempStoragePath(std::move(tempStoragePath))
{
}

std::string ReleaseCommit::journalPath() const
{
    return _tempStoragePath + kWorkFolder + "/" + kJournalName;
}

std::string ReleaseCommit::setAsidePath() const
{
    return _tempStoragePath + kWorkFolder + "/" + kSetAsideName;
}

std::string ReleaseCommit::extractionFolder(std::string_view key) const
{
    // Named by the key's digest: any key gives one plain folder name.
    return _tempStoragePath + kWorkFolder + "/" + kExtractFolder + md5OfText(std::string(key)) + "/";
}

std::string ReleaseCommit::listEntryPath() const
{
    const std::string writable = writableFolder();
    return writable + kCommitList + "/" + listEntryName(listedForm(_storagePath, writable));
}

bool ReleaseCommit::list(const std::string& digest)
{
    const std::string writable = writableFolder();
    const std::string listed = listedForm(_storagePath, writable);
    // Durable, the list's folder in the writable folder included: the host
    // must find the entry after a power cut as surely as the journal.
    if (digest.empty())
        return makeDirectoriesUnder(writable, kCommitList) && syncPath(writable) &&
               writeFileWhole(writable + kCommitList + "/" + listEntryName(listed), {listed}, true);
    return writeFileWhole(writable + kCommitList + "/" + listEntryName(listed), {listed, "\n", digest}, true);
}

bool ReleaseCommit::listed(std::string* digest) const
{
    const std::string entry = listEntryPath();
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0)
        return false;
    // Only an entry this storage's commit wrote tells its journal.
    const ListEntry parsed = parseListEntry(readSmallFile(entry, kMaxListedPath + 64));
    if (parsed.listed == listedForm(_storagePath, writableFolder()))
        *digest = parsed.digest;
    return true;
}

void ReleaseCommit::unlist()
{
    const std::string writable = writableFolder();
    const std::string entry = writable + kCommitList + "/" + listEntryName(listedForm(_storagePath, writable));
    // A link under the entry's name is the entry too (the host leaves one it
    // cannot read): the link goes, not what it points at.
    struct stat st;
    if (::lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        ::unlink(entry.c_str());
    else
        removeRegularFile(entry);
}

bool ReleaseCommit::plan(const Manifest& release, const AssetMap* previous, Plan* plan,
                         std::vector<std::string>* missing, std::vector<std::string>* waiting) const
{
    static const AssetMap kNone;
    const AssetMap& assets = *release.assetMap();
    // What the temporary folder holds, read once.
    std::vector<std::string> tempDirectories, tempFiles, tempOthers;
    listTree(_tempStoragePath, &tempDirectories, &tempFiles, &tempOthers);
    const std::unordered_set<std::string> present(tempFiles.begin(), tempFiles.end());
    AssetChangeMap changes = diffAssetMaps(previous ? *previous : kNone, assets);
    std::vector<Plan::Move> plain;
    std::unordered_set<std::string_view> releasePaths;
    releasePaths.reserve(assets.size());
    for (const auto& entry : assets)
        releasePaths.insert(entry.second.path);
    for (const auto& change : changes) {
        const ManifestAsset& asset = change.second.asset;
        if (change.second.kind == AssetChange::CHANGE_DELETED) {
            // Only a file the new release does not use under another key.
            if (!releasePaths.count(asset.path))
                plan->removals.push_back(asset.path);
            continue;
        }
        if (asset.compressed) {
            // The archive's contents, extracted into its own folder, land
            // next to where the archive itself was.
            const std::string folder = extractionFolder(change.first);
            std::vector<std::string> directories, files;
            if (!isDirectory(folder) || !listTree(folder, &directories, &files)) {
                missing->push_back(change.first);
                continue;
            }
            const std::string base = directoryOf(asset.path);
            for (const std::string& directory : directories)
                plan->directories.push_back(base + directory);
            for (const std::string& file : files)
                plan->moves.push_back({folder + file, base + file});
        } else {
            if (!present.count(asset.path)) {
                missing->push_back(change.first);
                continue;
            }
            if (waiting)
                waiting->push_back(change.first);
            plain.push_back({_tempStoragePath + asset.path, asset.path});
        }
    }
    // A folder new to storage whose every file (at any depth) moves, and
    // that holds nothing else, moves whole: a first update of thousands of
    // files in a few folders costs a rename per folder, not per file.
    std::unordered_set<std::string> moving;
    moving.reserve(plain.size());
    for (const auto& move : plain)
        moving.insert(move.to);
    std::unordered_set<std::string> tainted{kWorkFolder};
    auto taint = [&tainted](std::string path) {
        for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/')) {
            path.resize(slash);
            if (!tainted.insert(path).second)
                break;
        }
    };
    for (const std::string& file : tempFiles)
        if (!moving.count(file))
            taint(file);
    for (const std::string& other : tempOthers)
        taint(other);
    std::vector<std::string> whole;
    const size_t workLength = std::strlen(kWorkFolder);
    for (const std::string& directory : tempDirectories) {
        const bool inWhole = !whole.empty() && directory.compare(0, whole.back().size() + 1, whole.back() + "/") == 0;
        if (inWhole || tainted.count(directory) || directory.compare(0, workLength, kWorkFolder) == 0)
            continue;
        struct stat st;
        if (::lstat((_storagePath + directory).c_str(), &st) == 0 || errno != ENOENT)
            continue;
        whole.push_back(directory);
        plan->folders.push_back({_tempStoragePath + directory, directory});
    }
    const std::unordered_set<std::string> wholeSet(whole.begin(), whole.end());
    auto underWhole = [&wholeSet](const std::string& path) {
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            if (wholeSet.count(path.substr(0, slash)))
                return true;
        }
        return false;
    };
    // Files the manifest names win over archive contents of the same name.
    for (const auto& move : plain)
        if (!underWhole(move.to))
            plan->moves.push_back(move);
    return missing->empty();
}

bool ReleaseCommit::carryOut(const Manifest& release, const Plan& plan, bool precheck)
{
    const std::string journal = journalPath();
    FolderCache storage(_storagePath);
    if (precheck) {
        for (const std::string& directory : plan.directories) {
            if (!storage.canHoldDirectory(directory)) {
                printLog("AssetsManagerEx: %s%s is in the way", _storagePath.c_str(), directory.c_str());
                return false;
            }
        }
        for (const auto& folder : plan.folders) {
            if (!storage.canHoldNew(folder.to)) {
                printLog("AssetsManagerEx: %s%s is in the way", _storagePath.c_str(), folder.to.c_str());
                return false;
            }
        }
        for (const auto& move : plan.moves) {
            if (!storage.canHoldFile(move.to)) {
                printLog("AssetsManagerEx: %s%s is in the way", _storagePath.c_str(), move.to.c_str());
                return false;
            }
        }
        if (!storage.canHoldFile(kManifestFileName)) {
            printLog("AssetsManagerEx: %s%s is in the way", _storagePath.c_str(), kManifestFileName);
            return false;
        }
    }
    // What moves is on disk before anything depends on it: the data of the
    // downloaded files (written and renamed into place by the downloader,
    // never synchronised) and the temporary folder's entries, in one flush.
    // Once the journal has become storage's manifest nothing checks these
    // files again; until then a power cut leaves them as they are now.
    if (!syncFileSystemOf(_tempStoragePath)) {
        printLog("AssetsManagerEx: cannot synchronise %s", _tempStoragePath.c_str());
        return false;
    }
    if (precheck) {
        // The point of no return: listed first (the host finishes what the
        // list names as it starts), then the release as storage will hold
        // it, durable (the file and its folder), then listed again with the
        // journal's digest. A commit listed with a digest whose journal is
        // then missing, or not that journal, had begun: its storage cannot
        // be trusted.
        std::string digest;
        if (!list(std::string()) || !makeDirectoriesUnder(_tempStoragePath, kWorkFolder) ||
            !release.writeToFile(journal) || !syncPath(journal) || !syncPath(_tempStoragePath + kWorkFolder) ||
            (digest = md5OfFile(journal)).empty() || !list(digest)) {
            printLog("AssetsManagerEx: cannot write %s", journal.c_str());
            removeRegularFile(journal);
            unlist();
            return false;
        }
    }

    bool whole = true;
    // Whole folders first: nothing else may have made them yet.
    for (const auto& folder : plan.folders) {
        if (!storage.canHoldNew(folder.to) || !storage.moveInto(folder.from, folder.to)) {
            printLog("AssetsManagerEx: cannot move %s into %s", folder.to.c_str(), _storagePath.c_str());
            whole = false;
        }
    }
    for (const std::string& directory : plan.directories) {
        if (!storage.make(directory)) {
            printLog("AssetsManagerEx: cannot create %s%s", _storagePath.c_str(), directory.c_str());
            whole = false;
        }
    }
    for (const auto& move : plan.moves) {
        // Checked above; a commit finished later checks each destination
        // as it goes (only a regular file is ever replaced).
        if (!precheck && !storage.canHoldFile(move.to)) {
            printLog("AssetsManagerEx: %s%s is in the way", _storagePath.c_str(), move.to.c_str());
            whole = false;
            continue;
        }
        if (!storage.moveInto(move.from, move.to)) {
            // Gone already when a cut-short commit had moved it.
            if (!precheck && errno == ENOENT && !isRegularFile(move.from))
                continue;
            printLog("AssetsManagerEx: cannot move %s into %s", move.to.c_str(), _storagePath.c_str());
            whole = false;
        }
    }
    if (!whole)
        return false;
    for (const std::string& removal : plan.removals)
        removeRegularFile(_storagePath + removal);
    // The moves durable before the journal goes: each folder that gained an
    // entry, and the folders on its way (any may be new).
    std::set<std::string> folders{std::string()};
    auto addFolder = [&folders](std::string relative) {
        while (!relative.empty() && folders.insert(relative).second) {
            const size_t slash = relative.rfind('/');
            relative.resize(slash == std::string::npos ? 0 : slash);
        }
    };
    for (const auto& move : plan.moves)
        addFolder(parentFolder(move.to));
    for (const auto& folder : plan.folders)
        addFolder(parentFolder(folder.to));
    for (const std::string& directory : plan.directories)
        addFolder(parentFolder(directory));
    for (const std::string& folder : folders) {
        if (!syncPath(_storagePath + folder)) {
            printLog("AssetsManagerEx: cannot synchronise %s%s", _storagePath.c_str(), folder.c_str());
            return false;
        }
    }
    if (!moveFileUnder(journal, _storagePath, kManifestFileName)) {
        printLog("AssetsManagerEx: cannot move the manifest into %s", _storagePath.c_str());
        return false;
    }
    // The switch durable before the temporary folder and the listing go.
    // Should it not be, both stay: the next start sees storage's manifest
    // is the listed journal and tidies up then.
    if (!syncPath(_storagePath)) {
        printLog("AssetsManagerEx: cannot synchronise %s", _storagePath.c_str());
        return true;
    }
    removeTree(_tempStoragePath);
    unlist();
    return true;
}

void ReleaseCommit::finishInterrupted(bool wait)
{
    std::string digest;
    // The common case costs two looks.
    if (!wait && !isRegularFile(journalPath()) && !listed(&digest))
        return;
    CommitClaim claim(_storagePath, wait);
    if (!claim.held())
        return;
    digest.clear();
    const bool isListed = listed(&digest);
    if (!isRegularFile(journalPath())) {
        // Listed before its journal was written (an entry without the
        // journal's digest: never decided), or by a commit that ended: its
        // journal became storage's manifest and only the tidying up was cut
        // short.
        if (!isListed)
            return;
        if (digest.empty()) {
            unlist();
            return;
        }
        if (md5OfFile(_storagePath + kManifestFileName) == digest) {
            removeTree(_tempStoragePath);
            unlist();
            return;
        }
        // The digest is listed once the journal is durable: the commit had
        // begun, and what it had moved is unknown.
        abandon("its journal is lost");
        return;
    }
    auto* release = new (std::nothrow) Manifest();
    if (!release)
        return;
    release->parseFile(journalPath());
    const bool damaged = !digest.empty() && md5OfFile(journalPath()) != digest;
    if (!release->isLoaded() || damaged) {
        release->dropRef();
        if (!digest.empty()) {
            abandon("its journal is damaged");
            return;
        }
        // Never listed with its digest: nothing had moved.
        printLog("AssetsManagerEx: unreadable commit journal %s removed", journalPath().c_str());
        unlist();
        removeRegularFile(journalPath());
        return;
    }
    // The release being replaced: in storage, or set aside by an earlier
    // attempt that could not finish.
    Manifest* previous = nullptr;
    const Manifest* setAside = nullptr;
    for (const std::string& path : {_storagePath + kManifestFileName, setAsidePath()}) {
        if (previous || !isRegularFile(path))
            continue;
        previous = new (std::nothrow) Manifest();
        if (previous)
            previous->parseFile(path);
        if (previous && !previous->isLoaded()) {
            previous->dropRef();
            previous = nullptr;
        }
        if (previous && path == setAsidePath())
            setAside = previous;
    }
    // A journal older than the release storage holds is not of this storage's
    // last commit: rolled forward, it would put an older release over it.
    const bool storageNewer = previous && previous != setAside &&
                              Manifest::compareVersionText(previous->getVersion(), release->getVersion()) > 0;
    if (storageNewer) {
        printLog("AssetsManagerEx: commit journal %s (release %s) is older than storage's release %s; removed",
                 journalPath().c_str(), release->getVersion().c_str(), previous->getVersion().c_str());
        // Unlisted first: a listing left without its journal would count
        // as a commit under way that lost it.
        unlist();
        removeRegularFile(journalPath());
        previous->dropRef();
        release->dropRef();
        return;
    }
    printLog("AssetsManagerEx: finishing the interrupted commit of release %s", release->getVersion().c_str());
    // What it had moved already is missing from the temporary folder, and in
    // storage as the release gives it; what is still waiting there must be
    // as the release gives it too (a power cut can leave it empty, anything
    // else can change it). Anything else was lost.
    Plan steps;
    std::vector<std::string> moved, waiting;
    plan(*release, previous ? previous->assetMap() : nullptr, &steps, &moved, &waiting);
    std::string unsound;
    for (const std::string& key : moved) {
        if (!asGiven(*release, key, _storagePath)) {
            unsound = "asset \"" + printableText(key) + "\" is neither in " + _tempStoragePath + " nor in storage";
            break;
        }
    }
    for (const std::string& key : waiting) {
        if (!unsound.empty())
            break;
        if (!asGiven(*release, key, _tempStoragePath))
            unsound = "the file of asset \"" + printableText(key) + "\" in " + _tempStoragePath +
                      " is not the release's";
    }
    if (!unsound.empty()) {
        abandon(unsound);
    } else if (!carryOut(*release, steps, false)) {
        // Neither release is whole in storage: the shipped one serves until
        // a later run finishes the commit. The old manifest is kept aside:
        // it says what that commit is to delete.
        printLog("AssetsManagerEx: cannot finish the commit; storage is set aside until it can be");
        const std::string cached = _storagePath + kManifestFileName;
        if (isRegularFile(cached) &&
            !moveFileUnder(cached, _tempStoragePath, std::string(kWorkFolder) + "/" + kSetAsideName))
            removeRegularFile(cached);
    }
    // What storage holds changed under paths a reader may have resolved
    // (a game reads storage first before it makes its manager).
    FileUtils::getInstance()->purgeCachedEntries();
    if (previous)
        previous->dropRef();
    release->dropRef();
}

void ReleaseCommit::abandon(const std::string& why)
{
    printLog("AssetsManagerEx: cannot finish the commit into %s: %s; storage is set aside", _storagePath.c_str(),
             why.c_str());
    removeRegularFile(journalPath());
    removeRegularFile(setAsidePath());
    // The record of the update goes too: resumed, it would take the files
    // still in the temporary folder as fetched. The release is fetched again.
    removeRegularFile(_tempStoragePath + kTempManifestFileName);
    setStorageAside();
    unlist();
}

bool ReleaseCommit::asGiven(const Manifest& release, const std::string& key, const std::string& root) const
{
    const AssetMap& assets = *release.assetMap();
    auto found = assets.find(key);
    // An archive's contents are moved out of its folder, which stays until
    // the commit ends: a folder gone was lost.
    if (found == assets.end() || found->second.compressed)
        return false;
    const AssetEntry& asset = found->second;
    const std::string path = root + std::string(asset.path);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (asset.size > 0 && static_cast<float>(st.st_size) != asset.size)
        return false;
    const std::string md5(asset.md5);
    if (!isMd5Text(md5))
        return true;
    std::string digest = md5OfFile(path);
    std::string expected = md5;
    for (char& c : expected)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return digest == expected;
}

void ReleaseCommit::setStorageAside()
{
    static std::atomic<unsigned> serial{0};
    const std::string folder = std::string(kWorkFolder) + "/discarded";
    const std::string aside =
            _tempStoragePath + folder + "/" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    std::string storage = _storagePath;
    storage.pop_back();
    AsyncTaskPool* pool = AsyncTaskPool::shared();
    // Tens of thousands of files take seconds to delete: the folder is
    // emptied by one rename, and a worker deletes what it held.
    if (makeDirectoriesUnder(_tempStoragePath, folder) && ::rename(storage.c_str(), aside.c_str()) == 0) {
        if (pool)
            pool->submit(AsyncTaskPool::TaskType::TASK_IO, [](void*) {}, nullptr, [aside] { removeTree(aside); });
        else
            removeTree(aside);
    } else {
        removeTree(_storagePath);
    }
    FileUtils::getInstance()->createDirectory(_storagePath);
    // Paths resolved into the folder are of files it no longer holds.
    FileUtils::getInstance()->purgeCachedEntries();
}

void ReleaseCommit::finishInterruptedCommits()
{
    const std::string writable = writableFolder();
    const std::string folder = writable + kCommitList + "/";
    std::vector<std::string> directories, entries;
    if (!listTree(folder, &directories, &entries))
        return;
    for (const std::string& name : entries) {
        if (name.find('/') != std::string::npos)
            continue;
        if (!isListEntryName(name)) {
            // An entry cut short while it was written.
            if (name[0] == '.' && name.size() > 8 && name.compare(name.size() - 8, 8, ".writing") == 0)
                removeRegularFile(folder + name);
            continue;
        }
        const std::string listed = parseListEntry(readSmallFile(folder + name, kMaxListedPath + 64)).listed;
        std::string storage = listed.empty() || listed[0] == '/' ? listed : writable + listed;
        while (storage.size() > 1 && storage.back() == '/')
            storage.pop_back();
        // Only what this list could have recorded: a storage folder with a
        // last component, under the name its path hashes to. Any other entry
        // may still stand for a commit cut short whose folder it no longer
        // names: the manager of that folder finishes the commit, and takes the
        // entry out (its name is the hash of the folder's path).
        if (storage.size() < 2 || storage.find('\0') != std::string::npos || storage[0] != '/' ||
            listEntryName(listedForm(storage + "/", writable)) != name) {
            printLog("AssetsManagerEx: commit list entry %s%s cannot be read; left for the manager of its storage",
                     folder.c_str(), name.c_str());
            continue;
        }
        ReleaseCommit(storage + "/", storage + "_temp/").finishInterrupted(true);
    }
}

} // namespace extension
} // namespace engine
