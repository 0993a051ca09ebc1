#include "hotupdate/ReleaseCommit.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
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
// way, holding that folder's path (followed, in a commit of an earlier
// version of the updater, by its journal's digest).
constexpr const char* kCommitList = ".hotupdate-commits";
// In the temporary folder's work folder: the release being built, and
// storage's folder between the two renames of a switch without exchange.
constexpr const char* kNextFolder = "next";
constexpr const char* kPreviousFolder = "previous";
// In a work folder: folders moved aside whole, to be deleted by a worker.
constexpr const char* kDiscardedFolder = "discarded";
// In storage's work folder: the sizes of the files commits put there.
constexpr const char* kStoredName = "stored";
constexpr const char* kStoredHeader = "hotupdate stored files 1\n";
// In the built release's work folder: the token of the commit that built it.
constexpr const char* kStagedName = "staged";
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

std::string ReleaseCommit::nextPath() const
{
    return _tempStoragePath + kWorkFolder + "/" + kNextFolder + "/";
}

std::string ReleaseCommit::storedPathOf(const std::string& storagePath)
{
    return storagePath + kWorkFolder + "/" + kStoredName;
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

bool ReleaseCommit::list()
{
    const std::string writable = writableFolder();
    const std::string listed = listedForm(_storagePath, writable);
    // Made durable with the built release, by the same syncfs (the writable
    // folder holds storage, so it is on the same file system).
    return makeDirectoriesUnder(writable, kCommitList) &&
           writeFileWhole(writable + kCommitList + "/" + listEntryName(listed), {listed});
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

namespace {

// The path without its final "/", as rename takes a folder.
std::string folderName(const std::string& path)
{
    std::string name = path;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    return name;
}

// The folder `path` (no final "/") leads to: a link at its last part
// followed, to the end of a chain of links (the folders on the way are the
// file system's to follow), whether or not the last one leads anywhere.
std::string followedFolder(const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
        if (n <= 0)
            break;
        const std::string to(target, static_cast<size_t>(n));
        current = folderName(to[0] == '/' ? to : directoryOf(current) + to);
    }
    return current;
}

// Whether `path` is `folder` or lies below it (relative paths).
bool isWithin(const std::string& path, const std::string& folder)
{
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// Whether `path` or a folder on its way is in `set`.
bool selfOrFolderIn(const std::string& path, const std::unordered_set<std::string>& set)
{
    if (set.count(path))
        return true;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (set.count(path.substr(0, slash)))
            return true;
    }
    return false;
}

// A hard link of `from` at `to`; where the file system has none (or the
// file has all the links it may have), a copy.
bool linkOrCopy(const std::string& from, const std::string& to)
{
    if (::link(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOTSUP && errno != EOPNOTSUPP)
        return false;
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool copied = out >= 0;
    char buffer[65536];
    while (copied) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            copied = n == 0;
            break;
        }
        for (ssize_t done = 0; copied && done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            copied = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    ::close(in);
    if (out >= 0 && ::close(out) != 0)
        copied = false;
    if (!copied && out >= 0)
        ::unlink(to.c_str());
    return copied;
}

bool isEmptyOrMissing(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return errno == ENOENT;
    bool empty = true;
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// A relative path as a listing gives it: without empty and "." parts
// ("./a//b" is "a/b"; the path rules refuse "..").
std::string plainRelative(std::string_view path)
{
    std::string plain;
    plain.reserve(path.size());
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!plain.empty())
                plain += '/';
            plain.append(part);
        }
        start = end + 1;
    }
    return plain;
}

uint64_t sizeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A name no other folder moved aside by this process takes.
std::string asideName()
{
    static std::atomic<unsigned> serial{0};
    return std::to_string(::getpid()) + "-" + std::to_string(serial++);
}

} // namespace

bool ReleaseCommit::plan(const Manifest& release, const AssetMap* previous, Plan* plan,
                         std::vector<std::string>* missing) const
{
    static const AssetMap kNone;
    const AssetMap& assets = *release.assetMap();
    AssetChangeMap changes = diffAssetMaps(previous ? *previous : kNone, assets);
    std::unordered_set<std::string_view> releasePaths;
    releasePaths.reserve(assets.size());
    for (const auto& entry : assets)
        releasePaths.insert(entry.second.path);
    std::vector<Plan::Placement> plain;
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
                plan->placements.push_back({folder + file, base + file});
        } else {
            if (!isRegularFile(_tempStoragePath + asset.path)) {
                missing->push_back(change.first);
                continue;
            }
            plain.push_back({_tempStoragePath + asset.path, asset.path});
        }
    }
    // Files the manifest names win over archive contents of the same name:
    // placed after them.
    plan->placements.insert(plan->placements.end(), plain.begin(), plain.end());
    return missing->empty();
}

std::string ReleaseCommit::storedText(const StoredSizes& sizes)
{
    std::string text = kStoredHeader;
    for (const auto& entry : sizes) {
        text += std::to_string(entry.second);
        text += ' ';
        text += entry.first;
        text += '\0';
    }
    return text;
}

bool ReleaseCommit::readStored(const std::string& storagePath,
                               const std::function<void(std::string_view path, uint64_t size)>& each)
{
    const std::string text = readSmallFile(storedPathOf(storagePath), size_t(1) << 30);
    const size_t header = std::strlen(kStoredHeader);
    if (text.compare(0, header, kStoredHeader) != 0)
        return false;
    // Entries "<size> <path>\0": a path holds no NUL.
    for (size_t at = header; at < text.size();) {
        const size_t space = text.find(' ', at);
        const size_t end = space == std::string::npos ? space : text.find('\0', space);
        if (end == std::string::npos || space == at || space - at > 20)
            return false;
        uint64_t size = 0;
        for (size_t i = at; i < space; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            size = size * 10 + static_cast<uint64_t>(text[i] - '0');
        }
        each(std::string_view(text).substr(space + 1, end - space - 1), size);
        at = end + 1;
    }
    return true;
}

std::string ReleaseCommit::storageFolder() const
{
    return followedFolder(folderName(_storagePath));
}

bool ReleaseCommit::stage(const Manifest& release, const AssetMap* previous, const Plan& plan,
                          const std::string& token, std::string* reason)
{
    const std::string next = nextPath();
    const std::string work = std::string(kWorkFolder) + "/";
    bool listedNow = false;
    // Nothing of a release that cannot be built whole stays: not the
    // folders and links made, nor the listing.
    auto fail = [&](const std::string& why, int error) {
        *reason = error ? why + ": " + std::strerror(error) : why;
        printLog("AssetsManagerEx: cannot build the release beside %s: %s", _storagePath.c_str(), reason->c_str());
        removeTree(next);
        if (listedNow)
            unlist();
        errno = error;
        return false;
    };
    // A release built by an earlier commit that never went in place.
    removeTree(next);
    removeTree(_tempStoragePath + work + kPreviousFolder);
    if (!makeDirectoriesUnder(_tempStoragePath, work + kNextFolder) ||
        !makeDirectoriesUnder(next, work + kDiscardedFolder))
        return fail("cannot make " + next, errno);
    // The folder the reads find at storage's path, a link to it followed:
    // the release takes its place there, by a rename, so it must be on the
    // file system the release is built on.
    const std::string storage = storageFolder();
    struct stat storageStatus, nextStatus;
    if (::stat(storage.c_str(), &storageStatus) != 0)
        return fail("cannot read " + storage, errno);
    if (!S_ISDIR(storageStatus.st_mode))
        return fail(storage + " is not a folder", ENOTDIR);
    if (::stat(next.c_str(), &nextStatus) != 0)
        return fail("cannot read " + next, errno);
    if (storageStatus.st_dev != nextStatus.st_dev)
        return fail("the storage folder " + storage + " is not on the file system of " + _tempStoragePath +
                            ", where the release is built: it cannot take the folder's place in one step",
                    0);
    const std::string from = storage + "/";
    // What the release places, and the folders on their way: storage's
    // entries there give way.
    std::unordered_set<std::string> placed, placedFolders, removals;
    for (const auto& placement : plan.placements) {
        const std::string to = plainRelative(placement.to);
        placed.insert(to);
        for (std::string folder = parentFolder(to); !folder.empty() && placedFolders.insert(folder).second;
             folder = parentFolder(folder)) {
        }
    }
    for (const std::string& removal : plan.removals)
        removals.insert(plainRelative(removal));
    // The sizes of the files the commits put into storage: from its record,
    // or, in storage an earlier version filled, of the previous release's
    // files as they are.
    StoredSizes stored, sizes;
    const bool recorded = readStored(from, [&stored](std::string_view path, uint64_t size) {
        stored.emplace(std::string(path), size);
    });
    std::unordered_set<std::string> previousPaths;
    if (!recorded && previous) {
        for (const auto& entry : *previous)
            previousPaths.insert(plainRelative(entry.second.path));
    }

    // Storage's entries the release keeps: links (real folders and files
    // only, never what a link points at). A listing cut short would build a
    // release without the files it missed.
    std::vector<std::string> directories, files;
    std::string unreadable;
    if (!listTree(from, &directories, &files, nullptr, &unreadable))
        return fail("cannot list " + unreadable, errno);
    // A file the commits put into storage that is gone (lost since the
    // launch's check, or going now) would leave the release short of it.
    if (recorded) {
        const std::unordered_set<std::string> listed(files.begin(), files.end());
        for (const auto& entry : stored) {
            const std::string& file = entry.first;
            if (!listed.count(file) && file != kManifestFileName && !isWithin(file, kWorkFolder) &&
                !removals.count(file) && !placed.count(file) && !placedFolders.count(file) &&
                !selfOrFolderIn(file, placed))
                return fail(from + file + ", a file of the release in storage, is missing", 0);
        }
    }
    std::unordered_set<std::string> dropped;
    for (const std::string& directory : directories) {
        if (isWithin(directory, kWorkFolder) || selfOrFolderIn(directory, placed) ||
            selfOrFolderIn(directory, dropped)) {
            dropped.insert(directory);
            continue;
        }
        if (::mkdir((next + directory).c_str(), 0755) != 0 && errno != EEXIST)
            return fail("cannot make " + next + directory, errno);
    }
    for (const std::string& file : files) {
        if (file == kManifestFileName || isWithin(file, kWorkFolder) || removals.count(file) ||
            placedFolders.count(file) || selfOrFolderIn(file, placed) || selfOrFolderIn(file, dropped))
            continue;
        auto known = stored.find(file);
        const bool ofTheRelease = known != stored.end() || previousPaths.count(file);
        if (!linkOrCopy(from + file, next + file)) {
            const int error = errno;
            // A file of the game's own that went since the listing is not
            // carried; one of the release the new one keeps must be there.
            if (error == ENOENT && !ofTheRelease)
                continue;
            if (error == ENOENT)
                return fail(from + file + ", a file of the release in storage, went while the new release was built",
                            0);
            return fail("cannot link " + from + file + " into " + next, error);
        }
        if (known != stored.end())
            sizes.emplace(file, known->second);
        else if (previousPaths.count(file))
            sizes.emplace(file, sizeOf(from + file));
    }
    // What the update brings.
    FolderCache made(next);
    for (const std::string& directory : plan.directories) {
        if (!made.make(directory))
            return fail("cannot make " + next + directory, errno);
    }
    for (const auto& placement : plan.placements) {
        const std::string relative = plainRelative(placement.to);
        const std::string to = next + relative;
        const std::string folder = parentFolder(relative);
        // An archive's file the manifest names again is replaced.
        if (!made.make(folder) || !removeRegularFile(to) || !linkOrCopy(placement.from, to))
            return fail("cannot link " + placement.from + " into " + to, errno);
        sizes[relative] = sizeOf(to);
    }

    const std::string record = storedText(sizes);
    if (!writeFileWhole(next + work + kStoredName, {record}) || !writeFileWhole(next + work + kStagedName, {token}) ||
        !release.writeToFile(next + kManifestFileName))
        return fail("cannot write the release into " + next, errno);
    // Listed before the syncfs that makes it durable with the release: a
    // switch cut short is found by the host as it starts.
    if (!list())
        return fail("cannot list the commit in " + writableFolder() + kCommitList, errno);
    listedNow = true;
    // Everything the release is made of on disk before it goes in place:
    // what was linked, its folders, and the data of the fetched files
    // (written and renamed into place by the downloader, never synchronised),
    // in one flush.
    if (!syncFileSystemOf(next))
        return fail("cannot synchronise " + next, errno);
    // The listing too, where the writable folder is on another one.
    struct stat there;
    const std::string writable = writableFolder();
    if (::stat(writable.c_str(), &there) == 0 && nextStatus.st_dev != there.st_dev)
        syncFileSystemOf(writable);
    return true;
}

bool ReleaseCommit::putInPlace(const std::string& token, const std::function<void()>& inForce,
                               std::string* discarded, std::string* reason)
{
    discarded->clear();
    const std::string next = nextPath();
    if (readSmallFile(next + kWorkFolder + "/" + kStagedName, 256) != token) {
        *reason = "the release built in " + next + " is not this update's";
        printLog("AssetsManagerEx: %s", reason->c_str());
        errno = 0;
        return false;
    }
    const std::string storage = storageFolder();
    const std::string built = folderName(next);
    bool placed = false;
    int error = 0;
    FileUtils::getInstance()->changeUnderReaders([&] {
        if (::renameat2(AT_FDCWD, storage.c_str(), AT_FDCWD, built.c_str(), RENAME_EXCHANGE) == 0) {
            placed = true;
        } else if (errno == ENOENT && !isDirectory(storage)) {
            placed = ::rename(built.c_str(), storage.c_str()) == 0;
        } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP) {
            // A file system without the exchange: storage's path names no
            // folder between these two renames (readers through the file
            // service wait; a kill between is mended at the next start, as
            // the commit is listed).
            const std::string aside = _tempStoragePath + kWorkFolder + "/" + kPreviousFolder;
            if (::rename(storage.c_str(), aside.c_str()) == 0) {
                placed = ::rename(built.c_str(), storage.c_str()) == 0;
                if (!placed) {
                    const int failed = errno;
                    ::rename(aside.c_str(), storage.c_str());
                    errno = failed;
                }
            }
        }
        if (!placed) {
            error = errno;
            *reason = "cannot put " + next + " in place of " + storage + ": " + std::strerror(error);
            printLog("AssetsManagerEx: %s", reason->c_str());
            return;
        }
        // The update's folder, the replaced release in it, goes aside whole:
        // a check begun at once makes a new one.
        const std::string aside = storage + "/" + kWorkFolder + "/" + kDiscardedFolder + "/" + asideName();
        if (::rename(folderName(_tempStoragePath).c_str(), aside.c_str()) == 0)
            *discarded = aside;
        inForce();
    });
    errno = error;
    return placed;
}

void ReleaseCommit::makeSwitchDurable(const std::string& discarded) const
{
    // The folder that holds storage (the exchange, or the two renames) and
    // the one the update's folder went into.
    syncPath(directoryOf(storageFolder()));
    if (!discarded.empty())
        syncPath(directoryOf(discarded));
}

void ReleaseCommit::tidy(const std::string& discarded)
{
    // Only once the switch is on disk (makeSwitchDurable): a power cut
    // before would find the commit unlisted and the replaced release gone.
    unlist();
    if (!discarded.empty()) {
        removeTree(discarded);
    } else {
        // The temporary folder stayed: the replaced release goes from it.
        removeTree(nextPath());
        removeTree(_tempStoragePath + kWorkFolder + "/" + kPreviousFolder);
    }
}

void ReleaseCommit::dropBuilt()
{
    removeTree(nextPath());
    unlist();
}

void ReleaseCommit::finishInterrupted(bool wait)
{
    std::string digest;
    // The common case costs three looks.
    if (!wait && isDirectory(storageFolder()) && !isRegularFile(journalPath()) && !listed(&digest))
        return;
    CommitClaim claim(_storagePath, wait);
    if (!claim.held())
        return;
    digest.clear();
    const bool isListed = listed(&digest);
    // Storage renamed aside by a switch without exchange, and the built
    // release not yet in its place (a manager makes storage's folder again,
    // empty, before it gets here).
    if (isListed && isDirectory(_tempStoragePath + kWorkFolder + "/" + kPreviousFolder) &&
        isEmptyOrMissing(storageFolder()))
        restoreStorage();
    if (isRegularFile(journalPath()) || !digest.empty()) {
        finishEarlierCommit(isListed, digest);
        return;
    }
    // Storage holds one release whole: a release built and not put in place
    // is built again by the next commit.
    if (isListed)
        unlist();
}

void ReleaseCommit::restoreStorage()
{
    const std::string next = nextPath();
    const std::string storage = storageFolder();
    const std::string aside = _tempStoragePath + kWorkFolder + "/" + kPreviousFolder;
    // The built release was durable before the first rename.
    const bool built = isRegularFile(next + kManifestFileName) && isRegularFile(next + kWorkFolder + "/" + kStagedName);
    FileUtils::getInstance()->changeUnderReaders([&] {
        if (built && ::rename(folderName(next).c_str(), storage.c_str()) == 0) {
            printLog("AssetsManagerEx: the release built in %s took the place of %s", next.c_str(),
                     _storagePath.c_str());
        } else if (isDirectory(aside) && ::rename(aside.c_str(), storage.c_str()) == 0) {
            printLog("AssetsManagerEx: %s is back in place of %s", aside.c_str(), _storagePath.c_str());
        }
    });
    syncPath(directoryOf(storage));
}

void ReleaseCommit::finishEarlierCommit(bool isListed, const std::string& digest)
{
    const bool journal = isRegularFile(journalPath());
    if (journal && isListed && digest.empty()) {
        // Listed, but not yet with its journal's digest: nothing had moved.
        printLog("AssetsManagerEx: commit journal %s of an earlier version removed; nothing had moved",
                 journalPath().c_str());
        unlist();
        removeRegularFile(journalPath());
        removeRegularFile(_tempStoragePath + kWorkFolder + "/" + kSetAsideName);
        return;
    }
    if (!journal && !digest.empty() && md5OfFile(_storagePath + kManifestFileName) == digest) {
        // Its journal became storage's manifest: only the tidying up was cut
        // short.
        removeTree(_tempStoragePath);
        unlist();
        return;
    }
    // Files may have moved one by one: storage holds neither release whole.
    abandon("a commit an earlier version of the updater began was cut short");
}

void ReleaseCommit::abandon(const std::string& why)
{
    printLog("AssetsManagerEx: cannot finish the commit into %s: %s; storage is set aside", _storagePath.c_str(),
             why.c_str());
    removeRegularFile(journalPath());
    removeRegularFile(_tempStoragePath + kWorkFolder + "/" + kSetAsideName);
    // The record of the update goes too: resumed, it would take the files
    // still in the temporary folder as fetched. The release is fetched again.
    removeRegularFile(_tempStoragePath + kTempManifestFileName);
    setStorageAside();
    unlist();
}

void ReleaseCommit::deleteLeftovers() const
{
    const std::string folder = _storagePath + kWorkFolder + "/" + kDiscardedFolder + "/";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> left;
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            left.push_back(folder + entry->d_name);
    }
    ::closedir(dir);
    if (left.empty())
        return;
    AsyncTaskPool* pool = AsyncTaskPool::shared();
    for (const std::string& path : left) {
        if (pool)
            pool->submit(AsyncTaskPool::TaskType::TASK_IO, [](void*) {}, nullptr, [path] { removeTree(path); });
        else
            removeTree(path);
    }
}

void ReleaseCommit::setStorageAside()
{
    const std::string folder = std::string(kWorkFolder) + "/" + kDiscardedFolder;
    const std::string aside = _tempStoragePath + folder + "/" + asideName();
    const std::string storage = storageFolder();
    bool moved = false;
    // Tens of thousands of files take seconds to delete: the folder is
    // emptied by one rename, and a worker deletes what it held.
    if (makeDirectoriesUnder(_tempStoragePath, folder)) {
        FileUtils::getInstance()->changeUnderReaders([&] {
            moved = ::rename(storage.c_str(), aside.c_str()) == 0;
            if (moved)
                ::mkdir(storage.c_str(), 0777);
        });
    }
    AsyncTaskPool* pool = AsyncTaskPool::shared();
    if (moved && pool) {
        pool->submit(AsyncTaskPool::TaskType::TASK_IO, [](void*) {}, nullptr, [aside] { removeTree(aside); });
    } else if (moved) {
        removeTree(aside);
    } else {
        removeTree(storage);
        FileUtils::getInstance()->changeUnderReaders([&] { ::mkdir(storage.c_str(), 0777); });
    }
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
