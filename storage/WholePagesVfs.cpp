// SQLite file system that refuses reads cut short by the database file's end
// (see WholePagesVfs.h): each database file opened through it wraps the
// default file system's, and every call but the read goes straight through.
// Memory-mapped reads are declined so that every page comes through the read.
#include "storage/WholePagesVfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace engine {
namespace {

// SQLite hands each open file a block of szOsFile bytes; `base` comes first so the sqlite3_file
// pointer SQLite passes can be cast to this struct, and the default file system's own file object
// lives in the bytes right after it (`wrapped + 1`). That is why each registration adds the
// default's szOsFile to this struct's size.
struct WholePagesFile {
    sqlite3_file base;
    sqlite3_file* real; // the default file system's file, just past this one
};

// Set once by wholePagesVfsName; every wrapper forwards to it, and foundVfsName and FoundStore's
// constructor rely on it being set first.
sqlite3_vfs* s_default = nullptr;
sqlite3_vfs s_vfs;

sqlite3_file* realOf(sqlite3_file* file)
{
    return reinterpret_cast<WholePagesFile*>(file)->real;
}

// The real file's method `method` with the same arguments.
template <typename Method>
struct Forward;
// Deduces the return and argument types from the pointer to a member of sqlite3_io_methods, so
// each forwarded entry has exactly the signature of its slot in the table.
template <typename R, typename... Args>
struct Forward<R (*sqlite3_io_methods::*)(sqlite3_file*, Args...)> {
    template <R (*sqlite3_io_methods::*method)(sqlite3_file*, Args...)>
    static R call(sqlite3_file* file, Args... args)
    {
        sqlite3_file* real = realOf(file);
        return (real->pMethods->*method)(real, args...);
    }
};
// A plain function pointer usable as a table entry, e.g. forwarded<&sqlite3_io_methods::xSync>
// calls the real file's xSync with the same arguments.
template <auto method>
constexpr auto forwarded = &Forward<decltype(method)>::template call<method>;

int fileClose(sqlite3_file* file)
{
    sqlite3_file* real = realOf(file);
    // A real file whose methods were left null has nothing to close.
    return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}

int fileRead(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset)
{
    sqlite3_file* real = realOf(file);
    const int rc = real->pMethods->xRead(real, into, amount, offset);
    // On a short read the default file system zero-fills the rest and answers
    // SQLITE_IOERR_SHORT_READ; answering SQLITE_CORRUPT instead makes SQLite treat the page as
    // damaged rather than use those zeros.
    return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_CORRUPT : rc;
}

int fileShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** at)
{
    sqlite3_file* real = realOf(file);
    // The shared-memory slots exist only from table version 2; a real file with an older table
    // gets an error here instead of a call through a missing slot.
    return real->pMethods->iVersion >= 2 ? real->pMethods->xShmMap(real, region, size, extend, at)
                                         : SQLITE_IOERR_SHMMAP;
}

int fileShmLock(sqlite3_file* file, int offset, int count, int flags)
{
    sqlite3_file* real = realOf(file);
    return real->pMethods->iVersion >= 2 ? real->pMethods->xShmLock(real, offset, count, flags)
                                         : SQLITE_IOERR_SHMLOCK;
}

void fileShmBarrier(sqlite3_file* file)
{
    sqlite3_file* real = realOf(file);
    if (real->pMethods->iVersion >= 2)
        real->pMethods->xShmBarrier(real);
}

int fileShmUnmap(sqlite3_file* file, int deleteFlag)
{
    sqlite3_file* real = realOf(file);
    return real->pMethods->iVersion >= 2 ? real->pMethods->xShmUnmap(real, deleteFlag) : SQLITE_OK;
}

// A null mapping with SQLITE_OK tells SQLite nothing is mapped, so it reads the page through
// fileRead and the short-read check still applies.
int fileFetch(sqlite3_file*, sqlite3_int64, int, void** at)
{
    *at = nullptr;
    return SQLITE_OK;
}

// Nothing was ever mapped, so there is nothing to release.
int fileUnfetch(sqlite3_file*, sqlite3_int64, void*)
{
    return SQLITE_OK;
}

// Version 3 covers the fetch slots, so SQLite asks fileFetch and is always refused a mapping.
const sqlite3_io_methods kMethods = {
    3,
    fileClose,
    fileRead,
    forwarded<&sqlite3_io_methods::xWrite>,
    forwarded<&sqlite3_io_methods::xTruncate>,
    forwarded<&sqlite3_io_methods::xSync>,
    forwarded<&sqlite3_io_methods::xFileSize>,
    forwarded<&sqlite3_io_methods::xLock>,
    forwarded<&sqlite3_io_methods::xUnlock>,
    forwarded<&sqlite3_io_methods::xCheckReservedLock>,
    forwarded<&sqlite3_io_methods::xFileControl>,
    forwarded<&sqlite3_io_methods::xSectorSize>,
    forwarded<&sqlite3_io_methods::xDeviceCharacteristics>,
    fileShmMap,
    fileShmLock,
    fileShmBarrier,
    fileShmUnmap,
    fileFetch,
    fileUnfetch,
};

// Journals and WALs are the default file system's own files (their short
// reads are expected); a database file is wrapped.
int vfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    // Only the main database file is wrapped; anything else is opened straight into SQLite's block
    // and keeps the default's methods.
    if (!(flags & SQLITE_OPEN_MAIN_DB))
        return s_default->xOpen(s_default, name, file, flags, outFlags);
    auto* wrapped = reinterpret_cast<WholePagesFile*>(file);
    wrapped->real = reinterpret_cast<sqlite3_file*>(wrapped + 1);
    // Cleared before the open so a failed open leaves it null; then base.pMethods stays null too,
    // which SQLite takes as nothing to close.
    wrapped->real->pMethods = nullptr;
    const int rc = s_default->xOpen(s_default, name, wrapped->real, flags, outFlags);
    wrapped->base.pMethods = wrapped->real->pMethods ? &kMethods : nullptr;
    return rc;
}

// The found store's file system: its file and journal are served as
// FoundStore says, everything else by the default file system.
FoundStore* s_found = nullptr;
sqlite3_vfs s_foundVfs;

// No real file behind it: every call is answered from the FoundStore set at open.
struct FoundFile {
    sqlite3_file base;
    FoundStore* store;
};

FoundStore* storeOf(sqlite3_file* file)
{
    return reinterpret_cast<FoundFile*>(file)->store;
}

int foundClose(sqlite3_file*)
{
    return SQLITE_OK;
}

int foundRead(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset)
{
    auto* bytes = static_cast<uint8_t*>(into);
    const size_t read = storeOf(file)->readPrefix(static_cast<uint64_t>(offset), bytes, static_cast<size_t>(amount));
    if (read == static_cast<size_t>(amount))
        return SQLITE_OK;
    // SQLite expects the unread tail zeroed; e.g. amount 4096 with 1000 read zeroes bytes 1000 to
    // 4095 and answers SQLITE_CORRUPT, so the page counts as damaged.
    std::memset(bytes + read, 0, static_cast<size_t>(amount) - read);
    return SQLITE_CORRUPT;
}

int foundWrite(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 offset)
{
    // Goes to the FoundStore's memory; the file on disk is never written.
    storeOf(file)->write(static_cast<uint64_t>(offset), static_cast<const uint8_t*>(bytes), static_cast<size_t>(amount));
    return SQLITE_OK;
}

int foundTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    storeOf(file)->truncate(static_cast<uint64_t>(size));
    return SQLITE_OK;
}

int foundSync(sqlite3_file*, int)
{
    return SQLITE_OK;
}

int foundFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    *size = static_cast<sqlite3_int64>(storeOf(file)->size());
    return SQLITE_OK;
}

// Nothing else uses the file set aside: every lock is granted.
int foundLock(sqlite3_file*, int)
{
    return SQLITE_OK;
}

int foundCheckReservedLock(sqlite3_file*, int* reserved)
{
    *reserved = 0;
    return SQLITE_OK;
}

int foundFileControl(sqlite3_file*, int, void*)
{
    // SQLITE_NOTFOUND tells SQLite no file control is handled here.
    return SQLITE_NOTFOUND;
}

int foundSectorSize(sqlite3_file*)
{
    return 512;
}

int foundDeviceCharacteristics(sqlite3_file*)
{
    return 0;
}

// Version 1 offers no shared memory and no mapped reads for the found file.
const sqlite3_io_methods kFoundMethods = {
    1,
    foundClose,
    foundRead,
    foundWrite,
    foundTruncate,
    foundSync,
    foundFileSize,
    foundLock,
    foundLock,
    foundCheckReservedLock,
    foundFileControl,
    foundSectorSize,
    foundDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The journal is read from the disk as it is; what SQLite writes to it is
// dropped.
int journalWrite(sqlite3_file*, const void*, int, sqlite3_int64)
{
    return SQLITE_OK;
}

int journalTruncate(sqlite3_file*, sqlite3_int64)
{
    return SQLITE_OK;
}

// The journal wrapper reads and sizes the journal on disk through the real file; writes,
// truncation and sync do nothing, so the journal on disk stays as it was found.
const sqlite3_io_methods kJournalMethods = {
    1,
    fileClose,
    forwarded<&sqlite3_io_methods::xRead>,
    journalWrite,
    journalTruncate,
    foundSync,
    forwarded<&sqlite3_io_methods::xFileSize>,
    forwarded<&sqlite3_io_methods::xLock>,
    forwarded<&sqlite3_io_methods::xUnlock>,
    forwarded<&sqlite3_io_methods::xCheckReservedLock>,
    foundFileControl,
    forwarded<&sqlite3_io_methods::xSectorSize>,
    forwarded<&sqlite3_io_methods::xDeviceCharacteristics>,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

bool isFoundJournal(const char* name)
{
    // An exact match with the full path plus "-journal" that FoundStore built.
    return s_found != nullptr && name != nullptr && s_found->journalPath() == name;
}

int foundVfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    // Only the found store's own full path opened as the main database gets a FoundFile; the flags
    // asked for are echoed as granted.
    if (s_found != nullptr && name != nullptr && (flags & SQLITE_OPEN_MAIN_DB) && s_found->fullPath() == name) {
        auto* found = reinterpret_cast<FoundFile*>(file);
        found->store = s_found;
        found->base.pMethods = &kFoundMethods;
        if (outFlags)
            *outFlags = flags;
        return SQLITE_OK;
    }
    if (!(flags & SQLITE_OPEN_MAIN_JOURNAL) || !isFoundJournal(name))
        return s_default->xOpen(s_default, name, file, flags, outFlags);
    // Null before the early return so SQLite calls no close on a journal that was never opened.
    file->pMethods = nullptr;
    // Once SQLite has deleted the journal it must stay gone, as foundVfsAccess also answers.
    if (s_found->journalDeleted())
        return SQLITE_CANTOPEN;
    auto* wrapped = reinterpret_cast<WholePagesFile*>(file);
    wrapped->real = reinterpret_cast<sqlite3_file*>(wrapped + 1);
    wrapped->real->pMethods = nullptr;
    // Drops write, create, exclusive and delete-on-close and adds read-only, e.g.
    // READWRITE|CREATE|MAIN_JOURNAL becomes READONLY|MAIN_JOURNAL, so the journal on disk is
    // neither changed nor removed on close.
    const int readOnly = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE |
                                    SQLITE_OPEN_DELETEONCLOSE)) |
                         SQLITE_OPEN_READONLY;
    const int rc = s_default->xOpen(s_default, name, wrapped->real, readOnly, nullptr);
    wrapped->base.pMethods = wrapped->real->pMethods ? &kJournalMethods : nullptr;
    // SQLite is told it has the flags it asked for although the real file is read only.
    if (rc == SQLITE_OK && outFlags)
        *outFlags = flags;
    return rc;
}

int foundVfsDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    if (!isFoundJournal(name))
        return s_default->xDelete(s_default, name, syncDir);
    // Only marks the journal deleted; the file on disk stays.
    s_found->deleteJournal();
    return SQLITE_OK;
}

int foundVfsAccess(sqlite3_vfs*, const char* name, int flags, int* result)
{
    // Answers absent once deleted, so SQLite does not find the same hot journal again.
    if (isFoundJournal(name) && s_found->journalDeleted()) {
        *result = 0;
        return SQLITE_OK;
    }
    return s_default->xAccess(s_default, name, flags, result);
}

const char* foundVfsName()
{
    static const char* const name = [] {
        // Needs s_default, which only wholePagesVfsName sets.
        if (wholePagesVfsName() == nullptr)
            return static_cast<const char*>(nullptr);
        s_foundVfs = *s_default;
        s_foundVfs.pNext = nullptr;
        s_foundVfs.zName = "engine-found-store";
        // Room for whichever layout a file takes: a FoundFile for the store, or a WholePagesFile
        // plus the default's file for the journal or any other file.
        s_foundVfs.szOsFile = static_cast<int>(std::max(sizeof(FoundFile), sizeof(WholePagesFile))) + s_default->szOsFile;
        s_foundVfs.xOpen = foundVfsOpen;
        s_foundVfs.xDelete = foundVfsDelete;
        s_foundVfs.xAccess = foundVfsAccess;
        // Registered with 0, so it never becomes the default file system.
        return sqlite3_vfs_register(&s_foundVfs, 0) == SQLITE_OK ? s_foundVfs.zName : nullptr;
    }();
    return name;
}

} // namespace

const char* wholePagesVfsName()
{
    // The lambda runs once; the name is null when there is no default file system or registration
    // failed.
    static const char* const name = [] {
        s_default = sqlite3_vfs_find(nullptr);
        if (s_default == nullptr)
            return static_cast<const char*>(nullptr);
        // The default's own calls (names, access, time) serve as they are:
        // they read nothing of an open file.
        s_vfs = *s_default;
        s_vfs.pNext = nullptr;
        s_vfs.zName = "engine-whole-pages";
        // Wrapper plus the default's file object right after it, as vfsOpen lays them out.
        s_vfs.szOsFile = static_cast<int>(sizeof(WholePagesFile)) + s_default->szOsFile;
        s_vfs.xOpen = vfsOpen;
        return sqlite3_vfs_register(&s_vfs, 0) == SQLITE_OK ? s_vfs.zName : nullptr;
    }();
    return name;
}

} // namespace engine

namespace engine {

FoundStore::FoundStore(const std::string& path)
{
    // With the found file system missing or another FoundStore live, it returns leaving _fd at -1
    // and s_found unchanged, so vfsName answers null.
    if (foundVfsName() == nullptr || s_found != nullptr)
        return;
    std::unique_ptr<char[]> full(new char[static_cast<size_t>(s_default->mxPathname) + 1]);
    struct stat info;
    if (s_default->xFullPathname(s_default, path.c_str(), s_default->mxPathname + 1, full.get()) != SQLITE_OK ||
        (_fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) < 0)
        return;
    // Only a regular file is accepted; opening with O_NOFOLLOW already refused a symbolic link.
    if (fstat(_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(_fd);
        _fd = -1;
        return;
    }
    _fullPath = full.get();
    _journalPath = _fullPath + "-journal";
    // At first every byte of the file on disk counts and the size is the disk's.
    _foundBytes = _size = static_cast<uint64_t>(info.st_size);
    s_found = this;
}

FoundStore::~FoundStore()
{
    // Only the live store clears the global, so a store that never registered leaves another's in
    // place.
    if (s_found == this)
        s_found = nullptr;
    if (_fd >= 0)
        close(_fd);
}

const char* FoundStore::vfsName() const
{
    return s_found == this ? foundVfsName() : nullptr;
}

size_t FoundStore::readPrefix(uint64_t offset, uint8_t* into, size_t length) const
{
    const uint64_t end = offset + length;
    uint64_t from = offset;
    // What the file as found still holds, then what SQLite wrote over it.
    uint64_t found = offset;
    // Reads from disk only below _foundBytes; an error or end of file stops early, leaving `found`
    // at the first byte not read.
    while (found < std::min(end, _foundBytes)) {
        const ssize_t n = pread(_fd, into + (found - offset), static_cast<size_t>(std::min(end, _foundBytes) - found),
                                static_cast<off_t>(found));
        if (n <= 0)
            break;
        found += static_cast<uint64_t>(n);
    }
    // Starts from the span beginning at or before `offset`, since it can reach into the range.
    auto it = _written.upper_bound(offset);
    if (it != _written.begin())
        --it;
    for (auto at = it; at != _written.end() && at->first < end; ++at) {
        const uint64_t start = std::max(at->first, offset);
        const uint64_t stop = std::min(at->first + at->second.size(), end);
        if (start < stop)
            std::memcpy(into + (start - offset), at->second.data() + (start - at->first), static_cast<size_t>(stop - start));
    }
    // The first byte neither holds.
    while (from < end && from < _size) {
        if (from < found) {
            from = found;
            continue;
        }
        auto span = _written.upper_bound(from);
        if (span == _written.begin())
            break;
        --span;
        const uint64_t spanEnd = span->first + span->second.size();
        if (spanEnd <= from)
            break;
        from = spanEnd;
    }
    // max(_size, offset) makes a read starting past the size answer 0 instead of wrapping around.
    return static_cast<size_t>(std::min({from, end, std::max(_size, offset)}) - offset);
}

void FoundStore::write(uint64_t offset, const uint8_t* bytes, size_t length)
{
    const uint64_t end = offset + length;
    // SQLite makes a file its old size again by writing a zero page at its
    // end: that is no byte of the store.
    if (offset >= _size && std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; })) {
        _size = std::max(_size, end);
        return;
    }
    auto it = _written.upper_bound(offset);
    // Starts at the span before `offset` only when it reaches past `offset`.
    if (it != _written.begin() && std::prev(it)->first + std::prev(it)->second.size() > offset)
        --it;
    // Each overlapped span is removed and only its parts outside [offset, end) put back. E.g. span
    // [0,100) under a write of [40,60) leaves [0,40) and [60,100); `it` then points at key 60,
    // which ends the loop, so spans never overlap.
    while (it != _written.end() && it->first < end) {
        const uint64_t start = it->first;
        std::string old = std::move(it->second);
        it = _written.erase(it);
        if (start < offset)
            _written.emplace(start, old.substr(0, static_cast<size_t>(offset - start)));
        if (start + old.size() > end)
            it = _written.emplace(end, old.substr(static_cast<size_t>(end - start))).first;
    }
    _written.emplace(offset, std::string(reinterpret_cast<const char*>(bytes), length));
    _size = std::max(_size, end);
}

void FoundStore::truncate(uint64_t size)
{
    _size = size;
    // Disk bytes past the new size stay missing even when the file grows again.
    _foundBytes = std::min(_foundBytes, size);
    auto it = _written.lower_bound(size);
    _written.erase(it, _written.end());
    // Spans starting at or past `size` are gone; only the last one left can straddle it, e.g.
    // [4096,8192) cut at 5000 keeps 904 bytes.
    if (!_written.empty()) {
        auto last = std::prev(_written.end());
        if (last->first + last->second.size() > size)
            last->second.resize(static_cast<size_t>(size - last->first));
    }
}

} // namespace engine
