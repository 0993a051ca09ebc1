// The file service: name resolution, reads, writes and directory utilities.
#include "platform/FileUtils.h"

#include "base/Log.h"
#include "base/ZipUtils.h"
#include "platform/FolderHolds.h"
#include "platform/linux/FileUtilsApple.h"
#include "platform/linux/FreshPages.h"

#include <minizip/unzip.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <thread>
#include <utility>

namespace engine {

namespace {

// Whether a relative path, once its "." and ".." steps are taken, leads
// above the folder it is relative to.
bool climbsOut(const std::string& relative) {
    const std::string normal = std::filesystem::path(relative).lexically_normal().generic_string();
    return normal == ".." || normal.compare(0, 3, "../") == 0;
}

} // namespace

// A change the file service makes at these paths, refused (with a log line)
// while an update is replacing their folder: made then, it would be lost
// with the folder the update puts aside.
bool FileUtils::changeRefused(const FolderHolds::Change& change, const char* what, const std::string& path) {
    if (change.allowed()) {
        return false;
    }
    printLog("FileUtils: %s %s refused: %s", what, path.c_str(), change.refusal().c_str());
    return true;
}

namespace {

// Opens a file without waiting on it (opening a FIFO waits for a peer at its
// other end, deaf to signals) and keeps it only when it is a regular file:
// anything else (a FIFO, a device, a socket, a directory) is closed again,
// with a log line. Writing truncates only once the file is known regular.
FILE* openRegularFile(const std::string& path, bool forWriting) {
    const int access = forWriting ? (O_WRONLY | O_CREAT) : O_RDONLY;
    const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A FIFO nobody reads refuses a writer at once (ENXIO); a directory
        // refuses to be opened for writing.
        if (errno == ENXIO || errno == EISDIR) {
            printLog("FileUtils: %s is not a regular file", path.c_str());
        }
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        printLog("FileUtils: %s is not a regular file", path.c_str());
        close(fd);
        return nullptr;
    }
    // A regular file never makes a read or write wait: the flag goes, and
    // the stream works as with fopen.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (forWriting && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    FILE* fp = fdopen(fd, forWriting ? "wb" : "rb");
    if (fp == nullptr) {
        close(fd);
    }
    return fp;
}

// False, with a log line, for an existing path that is not a regular file:
// for callers that hand the path to a library that opens it itself.
bool regularOrAbsent(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
        return true;
    }
    printLog("FileUtils: %s is not a regular file", path.c_str());
    return false;
}

std::mutex& instanceLock() {
    static std::mutex lock;
    return lock;
}

FileUtils* s_sharedFileUtils = nullptr;
// The platform service that getInstance made: made once, and installed again
// (with a new service's search state) whenever no service is installed.
FileUtils* s_defaultFileUtils = nullptr;

// Services replaced by setDelegate. They are never freed: a worker thread
// (an image decode, say) may still be inside one of their calls.
std::vector<FileUtils*>& retiredServices() {
    static std::vector<FileUtils*>* services = new std::vector<FileUtils*>();
    return *services;
}

// Those told of changes of the files (FileUtils::addChangeListener); never
// freed, since a change may come from a thread still running at exit.
struct ChangeListeners {
    std::mutex lock;
    uint64_t lastKey = 0;
    std::vector<std::pair<uint64_t, std::function<void()>>> list;
};

ChangeListeners& changeListeners() {
    static ChangeListeners* listeners = new ChangeListeners();
    return *listeners;
}

constexpr size_t kMaxPathLength = 4096;
// Tries of a read that changes of the files keep overlapping before the
// next holds them off.
constexpr int kChangeRetries = 8;
constexpr size_t kMaxNameLength = 256;
constexpr int kMaxOpenDirectories = 64;
constexpr uLong kZipNameBufferSize = 260;
// deflate cannot expand by more than about 1032:1; a zip entry claiming more
// is corrupt and would only make us allocate for nothing.
constexpr uint64_t kMaxDeflateRatio = 1032;

std::string withTrailingSlash(std::string path) {
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    return path;
}

// Replaces every "/./" with "/" in one left-to-right pass over
// non-overlapping matches, so "a/././b" becomes "a/./b".
std::string collapseDotSegments(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    size_t i = 0;
    while (i < path.size()) {
        if (path.compare(i, 3, "/./") == 0) {
            out += '/';
            i += 3;
        } else {
            out += path[i++];
        }
    }
    return out;
}

// Position of the first ".." that is a whole path component, or npos.
// A ".." inside a name ("b..c") is part of that name, not a step up.
size_t findParentComponent(const std::string& path) {
    size_t pos = path.find("..");
    while (pos != std::string::npos) {
        bool startsComponent = pos == 0 || path[pos - 1] == '/';
        bool endsComponent = pos + 2 == path.size() || path[pos + 2] == '/';
        if (startsComponent && endsComponent) {
            return pos;
        }
        pos = path.find("..", pos + 1);
    }
    return std::string::npos;
}

int removeEntryReportingFailure(const char* path, const struct stat*, int, struct FTW*) {
    if (remove(path) != 0) {
        fprintf(stderr, "%s: %s\n", path, strerror(errno));
        return -1;
    }
    return 0;
}

} // namespace

std::atomic<bool> FileUtils::s_popupNotify{false};

bool ResizableBufferAdapter<std::string>::resize(size_t n) {
    try {
        _owner->resize(n);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool ResizableBufferAdapter<Data>::resize(size_t n) {
    if (int64_t(n) == _owner->byteCount()) {
        return true;
    }
    int64_t oldSize = 0;
    unsigned char* block = _owner->releaseBuffer(&oldSize);
    unsigned char* grown = static_cast<unsigned char*>(realloc(block, n > 0 ? n : 1));
    if (grown == nullptr) {
        // Keep the old block: the buffer never claims bytes it does not hold.
        _owner->adoptBuffer(block, oldSize);
        return false;
    }
    _owner->adoptBuffer(grown, int64_t(n));
    return true;
}

// ---- instance ---------------------------------------------------------------

FileUtils* FileUtils::getInstance() {
    std::lock_guard<std::mutex> guard(instanceLock());
    if (s_sharedFileUtils == nullptr && s_defaultFileUtils != nullptr) {
        // The platform service comes back as a new one would be, with the
        // bundle and writable folders the host gave it.
        s_defaultFileUtils->resetSearchState();
        s_sharedFileUtils = s_defaultFileUtils;
    }
    if (s_sharedFileUtils == nullptr) {
        FileUtils* created = new (std::nothrow) FileUtilsApple();
        if (created == nullptr) {
            return nullptr;
        }
        if (!created->initSearchDefaults()) {
            delete created;
            return nullptr;
        }
        s_sharedFileUtils = created;
        s_defaultFileUtils = created;
    }
    return s_sharedFileUtils;
}

void FileUtils::setDelegate(FileUtils* delegate) {
    std::lock_guard<std::mutex> guard(instanceLock());
    if (s_sharedFileUtils == delegate) {
        return;
    }
    if (s_sharedFileUtils != nullptr && s_sharedFileUtils != s_defaultFileUtils) {
        retiredServices().push_back(s_sharedFileUtils);
    }
    s_sharedFileUtils = delegate;
}

void FileUtils::resetSearchState() {
    std::lock_guard<std::mutex> guard(_lock);
    _filenameLookupDict.clear();
    _originalSearchPaths.clear();
    _defaultResRootPath.clear();
    _searchPathArray.assign(1, _defaultResRootPath);
    _searchResolutionsOrderArray.assign(1, "");
    clearCacheLocked();
}

FileUtils::FileUtils() = default;
FileUtils::~FileUtils() = default;

bool FileUtils::initSearchDefaults() {
    std::lock_guard<std::mutex> guard(_lock);
    _searchPathArray.assign(1, _defaultResRootPath);
    _searchResolutionsOrderArray.assign(1, "");
    return true;
}

// ---- cache and search lists ---------------------------------------------------

void FileUtils::clearCacheLocked() const {
    _fullPathCache.clear();
    ++_cacheGeneration;
}

void FileUtils::cacheHit(const std::string& key, const std::string& fullPath, uint64_t generation) const {
    std::lock_guard<std::mutex> guard(_lock);
    if (generation == _cacheGeneration) {
        _fullPathCache[key] = fullPath;
    }
}

void FileUtils::purgeCachedEntries() {
    std::lock_guard<std::mutex> guard(_lock);
    clearCacheLocked();
}

std::string FileUtils::fullSearchPathLocked(const std::string& path) const {
    return withTrailingSlash(isAbsolutePath(path) ? path : _defaultResRootPath + path);
}

void FileUtils::rebuildSearchPathsLocked() {
    clearCacheLocked();
    _searchPathArray.clear();
    bool hasRoot = false;
    for (const std::string& original : _originalSearchPaths) {
        std::string full = fullSearchPathLocked(original);
        hasRoot = hasRoot || full == _defaultResRootPath;
        _searchPathArray.push_back(full);
    }
    if (!hasRoot) {
        _searchPathArray.push_back(_defaultResRootPath);
    }
}

void FileUtils::setSearchPaths(const std::vector<std::string>& searchPaths) {
    std::lock_guard<std::mutex> guard(_lock);
    if (&searchPaths != &_originalSearchPaths) {
        _originalSearchPaths = searchPaths;
    }
    rebuildSearchPathsLocked();
}

void FileUtils::addSearchPath(const std::string& path, bool front) {
    std::lock_guard<std::mutex> guard(_lock);
    std::string full = fullSearchPathLocked(path);
    if (front) {
        _originalSearchPaths.insert(_originalSearchPaths.begin(), path);
        _searchPathArray.insert(_searchPathArray.begin(), full);
    } else {
        _originalSearchPaths.push_back(path);
        _searchPathArray.push_back(full);
    }
}

std::vector<std::string> FileUtils::getSearchPaths() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _searchPathArray;
}

std::vector<std::string> FileUtils::getOriginalSearchPaths() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _originalSearchPaths;
}

void FileUtils::setSearchResolutionsOrder(const std::vector<std::string>& searchResolutionsOrder) {
    std::lock_guard<std::mutex> guard(_lock);
    if (searchResolutionsOrder == _searchResolutionsOrderArray) {
        return;
    }
    clearCacheLocked();
    _searchResolutionsOrderArray.clear();
    bool hasEmpty = false;
    for (const std::string& order : searchResolutionsOrder) {
        hasEmpty = hasEmpty || order.empty();
        _searchResolutionsOrderArray.push_back(withTrailingSlash(order));
    }
    if (!hasEmpty) {
        _searchResolutionsOrderArray.emplace_back();
    }
}

void FileUtils::addSearchResolutionsOrder(const std::string& order, bool front) {
    std::lock_guard<std::mutex> guard(_lock);
    std::string entry = withTrailingSlash(order);
    if (front) {
        _searchResolutionsOrderArray.insert(_searchResolutionsOrderArray.begin(), entry);
    } else {
        _searchResolutionsOrderArray.push_back(entry);
    }
}

std::vector<std::string> FileUtils::getSearchResolutionsOrder() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _searchResolutionsOrderArray;
}

std::string FileUtils::getDefaultResourceRootPath() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _defaultResRootPath;
}

void FileUtils::setDefaultResourceRootPath(const std::string& path) {
    std::lock_guard<std::mutex> guard(_lock);
    if (path == _defaultResRootPath) {
        return;
    }
    clearCacheLocked();
    _defaultResRootPath = withTrailingSlash(path);
    rebuildSearchPathsLocked();
}

void FileUtils::setWritablePath(const std::string& writablePath) {
    std::lock_guard<std::mutex> guard(_lock);
    _writablePath = writablePath;
}

void FileUtils::setPopupNotify(bool notify) {
    s_popupNotify = notify;
}

bool FileUtils::isPopupNotify() const {
    return s_popupNotify;
}

// ---- lookup dictionary ----------------------------------------------------------

void FileUtils::replaceFilenameAliases(const ValueDict& filenameLookupDict) {
    // An alias names another resource of the bundle: a target that is not a
    // relative name staying inside it (an absolute path, "..", NUL) would let
    // a bundle's data file send a lookup anywhere on the disk.
    ValueDict accepted;
    size_t refused = 0;
    for (const auto& entry : filenameLookupDict) {
        const std::string target = entry.second.stringValue();
        if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos || climbsOut(target)) {
            ++refused;
            continue;
        }
        accepted.emplace(entry.first, entry.second);
    }
    if (refused > 0) {
        printLog("FileUtils: %zu filename alias(es) ignored: their targets are not names inside the bundle", refused);
    }
    std::lock_guard<std::mutex> guard(_lock);
    clearCacheLocked();
    _filenameLookupDict = std::move(accepted);
}

std::string FileUtils::lookupAliasedFilename(const std::string& filename) const {
    std::lock_guard<std::mutex> guard(_lock);
    auto it = _filenameLookupDict.find(filename);
    return it == _filenameLookupDict.end() ? filename : it->second.stringValue();
}

void FileUtils::loadFilenameLookupDictionaryFromFile(const std::string& filename) {
    std::string fullPath = fullPathForFilename(filename);
    if (fullPath.empty()) {
        return;
    }
    ValueDict dict = getInstance()->getValueMapFromFile(fullPath);
    if (dict.empty()) {
        return;
    }
    // A file without a dictionary "metadata" or "filenames" is ignored.
    auto metadata = dict.find("metadata");
    if (metadata == dict.end() || metadata->second.type() != Value::Type::Dict) {
        return;
    }
    const ValueDict& meta = metadata->second.dictRef();
    auto version = meta.find("version");
    if (version == meta.end() || version->second.intValue() != 1) {
        return;
    }
    auto filenames = dict.find("filenames");
    if (filenames == dict.end() || filenames->second.type() != Value::Type::Dict) {
        return;
    }
    replaceFilenameAliases(filenames->second.dictRef());
}

std::string FileUtils::fullPathFromRelativeFile(const std::string& filename, const std::string& relativeFile) {
    size_t slash = relativeFile.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : relativeFile.substr(0, slash + 1);
    return dir + lookupAliasedFilename(filename);
}

// ---- resolution -------------------------------------------------------------------

uint64_t FileUtils::settledChanges() const {
    for (;;) {
        const uint64_t changes = _changes.load();
        if ((changes & 1) == 0 || _changer.load() == std::this_thread::get_id()) {
            return changes;
        }
        std::this_thread::yield();
    }
}

template <typename Attempt>
void FileUtils::steadily(const Attempt& attempt) const {
    for (int tries = 0; tries < kChangeRetries; ++tries) {
        const uint64_t before = settledChanges();
        attempt();
        if (_changes.load() == before) {
            return;
        }
    }
    // Changes one after another without a pause: the last try holds them
    // off.
    std::lock_guard<std::mutex> hold(_changing);
    attempt();
}

std::string FileUtils::fullPathForFilename(const std::string& filename) const {
    if (filename.empty()) {
        return "";
    }
    if (isAbsolutePath(filename)) {
        return normalizePath(filename);
    }
    std::string found;
    // The common case: a hit, no change under way or made meanwhile.
    const uint64_t before = _changes.load();
    if ((before & 1) == 0) {
        {
            std::lock_guard<std::mutex> guard(_lock);
            auto it = _fullPathCache.find(filename);
            if (it != _fullPathCache.end()) {
                found = it->second;
            }
        }
        if (!found.empty() && _changes.load() == before) {
            return found;
        }
    }
    // A change of the files under the search paths that overlapped the
    // search may have hidden a file, or shown one of the other side.
    steadily([&] {
        uint64_t generation = 0;
        {
            std::lock_guard<std::mutex> guard(_lock);
            auto it = _fullPathCache.find(filename);
            if (it != _fullPathCache.end()) {
                found = it->second;
                return;
            }
            generation = _cacheGeneration;
        }
        found = searchFullPath(filename, generation);
    });
    return found;
}

std::string FileUtils::searchFullPath(const std::string& filename, uint64_t generation) const {
    std::string aliased = lookupAliasedFilename(filename);
    // A name longer than any path the system opens names no file: no search
    // path is joined to it (each join would copy it).
    if (aliased.size() >= PATH_MAX) {
        return "";
    }
    std::vector<std::string> searchPaths;
    std::vector<std::string> resolutions;
    {
        std::lock_guard<std::mutex> guard(_lock);
        searchPaths = _searchPathArray;
        resolutions = _searchResolutionsOrderArray;
    }
    for (const std::string& searchPath : searchPaths) {
        for (const std::string& resolution : resolutions) {
            std::string fullPath = searchPathForFile(aliased, resolution, searchPath);
            if (!fullPath.empty()) {
                cacheHit(filename, fullPath, generation);
                return fullPath;
            }
        }
    }
    return "";
}

std::string FileUtils::fullPathWithSearchPaths(const std::string& filename,
                                               const std::vector<std::string>& searchPaths) const {
    if (filename.empty()) {
        return "";
    }
    if (isAbsolutePath(filename)) {
        return normalizePath(filename);
    }
    const std::string aliased = lookupAliasedFilename(filename);
    if (aliased.size() >= PATH_MAX) {
        return "";
    }
    const std::vector<std::string> resolutions = getSearchResolutionsOrder();
    std::string found;
    steadily([&] {
        found.clear();
        for (const std::string& searchPath : searchPaths) {
            for (const std::string& resolution : resolutions) {
                found = searchPathForFile(aliased, resolution, searchPath);
                if (!found.empty()) {
                    return;
                }
            }
        }
    });
    return found;
}

void FileUtils::changeUnderReaders(const std::function<void()>& change) {
    // Those listening are told once the change is over (and the next may
    // begin).
    struct Tell {
        ~Tell() {
            ChangeListeners& listeners = changeListeners();
            std::lock_guard<std::mutex> calling(listeners.lock);
            for (const auto& listener : listeners.list) {
                listener.second();
            }
        }
    } tell;
    std::lock_guard<std::mutex> one(_changing);
    struct Window {
        FileUtils* files;
        explicit Window(FileUtils* f) : files(f) {
            files->_changer.store(std::this_thread::get_id());
            files->_changes.fetch_add(1);
        }
        ~Window() {
            files->purgeCachedEntries();
            files->_changes.fetch_add(1);
            files->_changer.store(std::thread::id());
        }
    } window(this);
    change();
}

uint64_t FileUtils::addChangeListener(std::function<void()> listener) {
    ChangeListeners& listeners = changeListeners();
    std::lock_guard<std::mutex> guard(listeners.lock);
    listeners.list.emplace_back(++listeners.lastKey, std::move(listener));
    return listeners.lastKey;
}

void FileUtils::removeChangeListener(uint64_t key) {
    ChangeListeners& listeners = changeListeners();
    std::lock_guard<std::mutex> guard(listeners.lock);
    auto& list = listeners.list;
    list.erase(std::remove_if(list.begin(), list.end(), [key](const auto& entry) { return entry.first == key; }),
               list.end());
}

bool FileUtils::openResolved(const std::string& filename,
                             const std::function<bool(const std::string& fullPath)>& open) {
    FileUtils* shared = getInstance();
    bool opened = false;
    shared->steadily([&] { opened = open(shared->fullPathForFilename(filename)); });
    return opened;
}

bool FileUtils::openSteadily(const std::function<bool(uint64_t changes)>& open) {
    FileUtils* shared = getInstance();
    bool opened = false;
    shared->steadily([&] { opened = open(shared->settledChanges()); });
    return opened;
}

std::string FileUtils::searchPathForFile(const std::string& filename, const std::string& resolutionDirectory,
                                         const std::string& searchPath) const {
    size_t slash = filename.rfind('/');
    std::string dirPart;
    std::string filePart = filename;
    if (slash != std::string::npos) {
        dirPart = filename.substr(0, slash + 1);
        filePart = filename.substr(slash + 1);
    }
    return joinAndCheckPath(searchPath + dirPart + resolutionDirectory, filePart);
}

std::string FileUtils::joinAndCheckPath(const std::string& directory, const std::string& filename) const {
    std::string path = directory;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path = normalizePath(path + filename);
    return checkFileAtPath(path) ? path : "";
}

std::string FileUtils::normalizePath(const std::string& path) {
    std::string ret = collapseDotSegments(path);
    if (ret.size() >= 2 && ret.compare(ret.size() - 2, 2, "/.") == 0) {
        ret.erase(ret.size() - 2);
    }
    for (;;) {
        size_t pos = findParentComponent(ret);
        if (pos == std::string::npos || pos <= 2) {
            break;
        }
        size_t slash = ret.rfind('/', pos - 2);
        if (slash == std::string::npos) {
            break;
        }
        ret.erase(slash, pos - slash + 2);
    }
    return ret;
}

bool FileUtils::isAbsolutePath(const std::string& path) const {
    return !path.empty() && path[0] == '/';
}

bool FileUtils::isFileExist(const std::string& filename) const {
    if (isAbsolutePath(filename)) {
        // A path under a folder that a change swaps by two renames names
        // nothing for a moment: a look that overlapped one is made again.
        const std::string path = normalizePath(filename);
        bool exists = false;
        steadily([&] { exists = checkFileAtPath(path); });
        return exists;
    }
    return !fullPathForFilename(filename).empty();
}

// ---- reading --------------------------------------------------------------------------

FILE* FileUtils::openForReading(const std::string& filename, size_t* size, Status* status) {
    *size = 0;
    if (filename.empty()) {
        *status = Status::NotExists;
        return nullptr;
    }
    FileUtils* shared = getInstance();
    FILE* fp = nullptr;
    // Resolved on one side of a change and opened on the other (a path of a
    // folder swapped out meanwhile names nothing, or the other side's
    // file): read again, from the state after it.
    shared->steadily([&] {
        if (fp != nullptr) {
            fclose(fp);
            fp = nullptr;
        }
        *size = 0;
        std::string fullPath = shared->fullPathForFilename(filename);
        if (fullPath.empty()) {
            *status = Status::NotExists;
            return;
        }
        fp = openRegularFile(shared->getSuitableFOpen(fullPath), false);
        if (fp == nullptr) {
            *status = Status::OpenFailed;
            return;
        }
        struct stat st;
        if (fstat(fileno(fp), &st) != 0 || st.st_size < 0) {
            fclose(fp);
            fp = nullptr;
            *status = Status::ReadFailed;
            return;
        }
        *size = size_t(st.st_size);
        *status = Status::OK;
    });
    return fp;
}

FileUtils::Status FileUtils::readIntoBuffer(const std::string& filename, ResizableBuffer* buffer) {
    FileReading reading;
    const Status status = startReading(filename, buffer, &reading);
    return status == Status::OK ? reading.finish() : status;
}

FileUtils::Status FileUtils::startReading(const std::string& filename, ResizableBuffer* buffer,
                                          FileReading* reading) {
    reading->finish();
    size_t size = 0;
    Status status;
    FILE* fp = openForReading(filename, &size, &status);
    if (fp == nullptr) {
        return status;
    }
    if (!buffer->resize(size)) {
        fclose(fp);
        return Status::ReadFailed;
    }
    reading->_file = fp;
    reading->_buffer = buffer;
    reading->_size = size;
    reading->_work = std::make_unique<PieceWork>();
    if (size > 0) {
        reading->_work->read(fileno(fp), static_cast<char*>(buffer->bytes()), size);
    }
    return Status::OK;
}

FileReading::FileReading() = default;

FileReading::~FileReading() {
    finish();
}

size_t FileReading::waitFor(size_t n) {
    return _work ? _work->waitFor(n) : 0;
}

void FileReading::prepare(void* block, size_t size) {
    if (_work) {
        _work->prepare(block, size);
    }
}

void FileReading::stopPreparing() {
    if (_work) {
        _work->stopPreparing();
    }
}

FileUtils::Status FileReading::finish() {
    if (!_file) {
        return FileUtils::Status::ReadFailed;
    }
    const size_t read = _work->finish();
    _work.reset();
    fclose(_file);
    _file = nullptr;
    if (read < _size) {
        _buffer->resize(read);
        return FileUtils::Status::ReadFailed;
    }
    return FileUtils::Status::OK;
}

FileUtils::Status FileUtils::readInParts(const std::string& filename, PartSink* sink) {
    FileParts parts;
    const Status status = openParts(filename, &parts);
    if (status != Status::OK) {
        return status;
    }
    while (!parts.whole()) {
        size_t room = 0;
        char* into = sink->room(&room);
        const size_t got = parts.read(into, room);
        if (got == 0) {
            break;
        }
        sink->wrote(got);
    }
    return parts.whole() ? Status::OK : Status::ReadFailed;
}

FileUtils::Status FileUtils::openParts(const std::string& filename, FileParts* parts) {
    if (parts->_file != nullptr) {
        fclose(parts->_file);
        parts->_file = nullptr;
    }
    parts->_left = 0;
    Status status;
    FILE* fp = openForReading(filename, &parts->_size, &status);
    if (fp == nullptr) {
        return status;
    }
    // Straight into the reader's memory: no buffer of the stream's own between.
    setvbuf(fp, nullptr, _IONBF, 0);
    parts->_file = fp;
    parts->_left = parts->_size;
    return Status::OK;
}

FileParts::~FileParts() {
    if (_file != nullptr) {
        fclose(_file);
    }
}

size_t FileParts::read(char* into, size_t n) {
    if (_file == nullptr || _left == 0) {
        return 0;
    }
    const size_t got = fread(into, 1, std::min(n, _left), _file);
    _left -= got;
    return got;
}

std::string FileUtils::getStringFromFile(const std::string& filename) {
    std::string text;
    ResizableBufferAdapter<std::string> buffer(&text);
    readIntoBuffer(filename, &buffer);
    return text;
}

Data FileUtils::getDataFromFile(const std::string& filename) {
    Data data;
    ResizableBufferAdapter<Data> buffer(&data);
    readIntoBuffer(filename, &buffer);
    return data;
}

unsigned char* FileUtils::readIntoMallocBuffer(const std::string& filename, const char* mode, int64_t* size) {
    Data data;
    ResizableBufferAdapter<Data> buffer(&data);
    if (readIntoBuffer(filename, &buffer) != Status::OK) {
        if (size != nullptr) {
            *size = 0;
        }
        return nullptr;
    }
    return data.releaseBuffer(size);
}

unsigned char* FileUtils::readZipMember(const std::string& archivePath, const std::string& memberName,
                                        int64_t* size) {
    if (size != nullptr) {
        *size = 0;
    }
    if (archivePath.empty()) {
        return nullptr;
    }
    const std::string archive = getInstance()->getSuitableFOpen(archivePath);
    unsigned char* block = nullptr;
    uint64_t length = 0;
    // An archive under a folder that a change swaps (two renames leave its
    // path naming nothing for a moment) is read again after it.
    steadily([&] {
        free(block);
        block = readZipMemberOnce(archive, archivePath, memberName, &length);
    });
    if (block != nullptr && size != nullptr) {
        *size = int64_t(length);
    }
    return block;
}

unsigned char* FileUtils::readZipMemberOnce(const std::string& archive, const std::string& archivePath,
                                            const std::string& memberName, uint64_t* memberLength) const {
    // minizip opens the path itself, waiting on a FIFO as fopen would.
    if (!regularOrAbsent(archive)) {
        return nullptr;
    }
    unzFile zip = unzOpen64(archive.c_str());
    if (zip == nullptr) {
        return nullptr;
    }
    unsigned char* block = nullptr;
    uint64_t length = 0;
    bool ok = false;
    do {
        if (unzLocateFile(zip, memberName.c_str(), 1) != UNZ_OK) {
            break;
        }
        char name[kZipNameBufferSize];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) {
            break;
        }
        length = info.uncompressed_size;
        if (length > info.compressed_size * kMaxDeflateRatio + 1024 || length > uint64_t(INT64_MAX)) {
            break;
        }
        // Inflated into memory like any other packed data: within the same cap.
        if (length > Unpacker::maxInflatedBytes()) {
            printLog("FileUtils: %s in %s inflates to %llu bytes, over the limit of %zu", memberName.c_str(),
                     archivePath.c_str(), static_cast<unsigned long long>(length), Unpacker::maxInflatedBytes());
            break;
        }
        if (unzOpenCurrentFile(zip) != UNZ_OK) {
            break;
        }
        block = static_cast<unsigned char*>(malloc(length > 0 ? size_t(length) : 1));
        bool readAll = block != nullptr;
        uint64_t done = 0;
        while (readAll && done < length) {
            uint64_t left = length - done;
            unsigned chunk = left > (1u << 30) ? (1u << 30) : unsigned(left);
            int got = unzReadCurrentFile(zip, block + done, chunk);
            if (got <= 0) {
                readAll = false;
                break;
            }
            done += uint64_t(got);
        }
        // Closing checks the CRC once everything was read: a damaged member
        // is a failure, not a buffer of wrong bytes.
        int closed = unzCloseCurrentFile(zip);
        ok = readAll && done == length && closed == UNZ_OK;
    } while (false);
    unzClose(zip);
    if (!ok) {
        free(block);
        return nullptr;
    }
    *memberLength = length;
    return block;
}

// ---- writing --------------------------------------------------------------------------

std::string FileUtils::pathForWriting(const std::string& path) const {
    if (path.empty() || path.find('\0') != std::string::npos) {
        return "";
    }
    if (isAbsolutePath(path)) {
        return path;
    }
    if (climbsOut(path)) {
        return "";
    }
    return getWritablePath() + normalizePath(path);
}

FILE* FileUtils::openForWriting(const std::string& fullPath) {
    const std::string target = pathForWriting(fullPath);
    if (target.empty()) {
        return nullptr;
    }
    return openRegularFile(getInstance()->getSuitableFOpen(target), true);
}

bool FileUtils::writeDataToFile(const Data& data, const std::string& fullPath) {
    FolderHolds::Change change({pathForWriting(fullPath)});
    if (changeRefused(change, "writing", fullPath)) {
        return false;
    }
    FILE* fp = openForWriting(fullPath);
    if (fp == nullptr) {
        return false;
    }
    size_t size = size_t(data.byteCount());
    bool written = size == 0 || fwrite(data.bytes(), 1, size, fp) == size;
    bool closed = fclose(fp) == 0;
    return written && closed;
}

bool FileUtils::writePartsToFile(PartSource* source, const std::string& fullPath) {
    FolderHolds::Change change({pathForWriting(fullPath)});
    if (changeRefused(change, "writing", fullPath)) {
        return false;
    }
    FILE* fp = openForWriting(fullPath);
    if (fp == nullptr) {
        return false;
    }
    // The parts are large: each goes out in one write, not through the
    // stream's own small buffer.
    setvbuf(fp, nullptr, _IONBF, 0);
    bool written = true;
    size_t length = 0;
    while (const char* part = source->next(&length)) {
        if (length > 0 && fwrite(part, 1, length, fp) != length) {
            written = false;
            break;
        }
    }
    bool closed = fclose(fp) == 0;
    return written && closed && source->complete();
}

bool FileUtils::writeStringToFile(const std::string& text, const std::string& fullPath) {
    // Lend the string's own characters to the buffer instead of copying them.
    Data borrowed;
    borrowed.adoptBuffer(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), int64_t(text.size()));
    bool ok = writeDataToFile(borrowed, fullPath);
    borrowed.releaseBuffer();
    return ok;
}

std::string FileUtils::getSuitableFOpen(const std::string& path) const {
    return path;
}

// ---- property lists: the base has none ---------------------------------------------------

ValueDict FileUtils::getValueMapFromFile(const std::string& filename) {
    return ValueDict();
}

ValueDict FileUtils::getValueMapFromData(const char* bytes, int size) {
    return ValueDict();
}

bool FileUtils::writeToFile(ValueDict& dict, const std::string& fullPath) {
    return false;
}

ValueList FileUtils::getValueVectorFromFile(const std::string& filename) {
    return ValueList();
}

void FileUtils::pruneEmptyInDict(ValueDict& dict) {}

void FileUtils::pruneEmptyInList(ValueList& list) {}

// ---- directories and paths ---------------------------------------------------------------

bool FileUtils::checkDirectoryAtPath(const std::string& path) const {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileUtils::isDirectoryExist(const std::string& dirPath) const {
    // Looked at again when a change of the files overlapped the look (see
    // listFiles).
    bool exists = false;
    steadily([&] { exists = directoryExists(dirPath); });
    return exists;
}

bool FileUtils::directoryExists(const std::string& dirPath) const {
    if (isAbsolutePath(dirPath)) {
        return checkDirectoryAtPath(normalizePath(dirPath));
    }
    uint64_t generation;
    std::vector<std::string> searchPaths;
    std::vector<std::string> resolutions;
    std::string cached;
    bool hit = false;
    {
        std::lock_guard<std::mutex> guard(_lock);
        auto it = _fullPathCache.find(dirPath);
        if (it != _fullPathCache.end()) {
            cached = it->second;
            hit = true;
        } else {
            generation = _cacheGeneration;
            searchPaths = _searchPathArray;
            resolutions = _searchResolutionsOrderArray;
        }
    }
    if (hit) {
        return checkDirectoryAtPath(cached);
    }
    for (const std::string& searchPath : searchPaths) {
        for (const std::string& resolution : resolutions) {
            std::string fullPath = fullPathForFilename(searchPath + dirPath + resolution);
            if (!fullPath.empty() && checkDirectoryAtPath(fullPath)) {
                cacheHit(dirPath, fullPath, generation);
                return true;
            }
        }
    }
    return false;
}

void FileUtils::listDirectory(const std::string& fullDir, std::vector<std::string>* files, bool recursive,
                              std::vector<std::pair<uint64_t, uint64_t>>* ancestors) const {
    if (fullDir.empty() || fullDir.size() >= kMaxPathLength) {
        return;
    }
    DIR* dir = opendir(fullDir.c_str());
    if (dir == nullptr) {
        return;
    }
    std::string prefix = fullDir;
    while (prefix.size() > 1 && (prefix.back() == '/' || prefix.back() == '\\')) {
        prefix.pop_back();
    }
    struct stat self;
    bool tracked = false;
    if (recursive && fstat(dirfd(dir), &self) == 0) {
        ancestors->emplace_back(uint64_t(self.st_dev), uint64_t(self.st_ino));
        tracked = true;
    }
    while (struct dirent* entry = readdir(dir)) {
        size_t nameLength = strlen(entry->d_name);
        if (prefix.size() + nameLength + 1 >= kMaxPathLength || nameLength >= kMaxNameLength) {
            break;
        }
        if (recursive && entry->d_name[0] == '.') {
            continue;
        }
        std::string path = prefix + "/" + entry->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            files->push_back(path);
            continue;
        }
        path += '/';
        files->push_back(path);
        if (recursive) {
            // A symbolic link back to a directory being listed would make the
            // walk endless; such a directory is listed but not entered again.
            auto id = std::make_pair(uint64_t(st.st_dev), uint64_t(st.st_ino));
            if (std::find(ancestors->begin(), ancestors->end(), id) == ancestors->end()) {
                listDirectory(path, files, true, ancestors);
            }
        }
    }
    if (tracked) {
        ancestors->pop_back();
    }
    closedir(dir);
}

std::vector<std::string> FileUtils::listFiles(const std::string& dirPath) const {
    std::vector<std::string> files;
    // Resolved, opened and each entry looked at by its path: a change of the
    // folders under them meanwhile (an exchange, or two renames that leave
    // the path naming nothing for a moment) would cut the listing short or
    // mix the two sides. A listing that overlapped one is made again.
    steadily([&] {
        files.clear();
        const std::string fullPath = fullPathForFilename(dirPath);
        if (!fullPath.empty() && directoryExists(fullPath)) {
            listDirectory(fullPath, &files, false, nullptr);
        }
    });
    return files;
}

void FileUtils::listFilesRecursively(const std::string& dirPath, std::vector<std::string>* files) const {
    if (files == nullptr) {
        return;
    }
    const size_t before = files->size();
    steadily([&] {
        files->resize(before);
        const std::string fullPath = fullPathForFilename(dirPath);
        if (!fullPath.empty() && directoryExists(fullPath)) {
            std::vector<std::pair<uint64_t, uint64_t>> ancestors;
            listDirectory(fullPath, files, true, &ancestors);
        }
    });
}

bool FileUtils::createDirectory(const std::string& requested) {
    const std::string path = pathForWriting(requested);
    if (path.empty()) {
        return false;
    }
    if (isDirectoryExist(path)) {
        return true;
    }
    FolderHolds::Change change({path});
    if (changeRefused(change, "creating", path)) {
        return false;
    }
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' || path[i] == '\\') {
            pieces.push_back(path.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < path.size() && !pieces.empty()) {
        pieces.push_back(path.substr(start));
    }
    std::string prefix;
    for (const std::string& piece : pieces) {
        prefix += piece;
        DIR* dir = opendir(prefix.c_str());
        if (dir != nullptr) {
            closedir(dir);
            continue;
        }
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

bool FileUtils::removeDirectory(const std::string& requested) {
    const std::string path = pathForWriting(requested);
    FolderHolds::Change change({path});
    return !path.empty() && !changeRefused(change, "removing", path) &&
           nftw(path.c_str(), removeEntryReportingFailure, kMaxOpenDirectories, FTW_DEPTH | FTW_PHYS) == 0;
}

bool FileUtils::removeFile(const std::string& requested) {
    const std::string path = pathForWriting(requested);
    FolderHolds::Change change({path});
    return !path.empty() && !changeRefused(change, "removing", path) && remove(path.c_str()) == 0;
}

bool FileUtils::renameFile(const std::string& oldfullpath, const std::string& newfullpath) {
    const std::string from = pathForWriting(oldfullpath);
    const std::string to = pathForWriting(newfullpath);
    FolderHolds::Change change({from, to});
    return !from.empty() && !to.empty() && !changeRefused(change, "renaming", from) &&
           rename(from.c_str(), to.c_str()) == 0;
}

bool FileUtils::renameFile(const std::string& path, const std::string& oldname, const std::string& name) {
    return renameFile(path + oldname, path + name);
}

int64_t FileUtils::getFileSize(const std::string& filepath) {
    int64_t size = 0;
    // Resolved and looked at again when a change of the files overlapped.
    steadily([&] {
        std::string path = filepath;
        if (!isAbsolutePath(filepath)) {
            path = fullPathForFilename(filepath);
            if (path.empty()) {
                size = 0;
                return;
            }
        }
        struct stat st;
        size = stat(path.c_str(), &st) != 0 ? -1 : int64_t(st.st_size);
    });
    return size;
}

std::string FileUtils::getFileExtension(const std::string& filePath) const {
    size_t dot = filePath.rfind('.');
    if (dot == std::string::npos) {
        return "";
    }
    std::string ext = filePath.substr(dot);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return ext;
}

std::string FileUtils::getFileDir(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return "";
    }
    return normalizePath(path.substr(0, slash));
}

} // namespace engine
