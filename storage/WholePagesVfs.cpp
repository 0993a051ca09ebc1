// SQLite file system that refuses reads cut short by the database file's end
// (see WholePagesVfs.h): each database file opened through it wraps the
// default file system's, and every call but the read goes straight through.
// Memory-mapped reads are declined so that every page comes through the read.
#include "storage/WholePagesVfs.h"

#include <sqlite3.h>

namespace engine {
namespace {

struct WholePagesFile {
    sqlite3_file base;
    sqlite3_file* real; // the default file system's file, just past this one
};

sqlite3_vfs* s_default = nullptr;
sqlite3_vfs s_vfs;

sqlite3_file* realOf(sqlite3_file* file)
{
    return reinterpret_cast<WholePagesFile*>(file)->real;
}

// The real file's method `method` with the same arguments.
template <typename Method>
struct Forward;
template <typename R, typename... Args>
struct Forward<R (*sqlite3_io_methods::*)(sqlite3_file*, Args...)> {
    template <R (*sqlite3_io_methods::*method)(sqlite3_file*, Args...)>
    static R call(sqlite3_file* file, Args... args)
    {
        sqlite3_file* real = realOf(file);
        return (real->pMethods->*method)(real, args...);
    }
};
template <auto method>
constexpr auto forwarded = &Forward<decltype(method)>::template call<method>;

int fileClose(sqlite3_file* file)
{
    sqlite3_file* real = realOf(file);
    return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}

int fileRead(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset)
{
    sqlite3_file* real = realOf(file);
    const int rc = real->pMethods->xRead(real, into, amount, offset);
    return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_CORRUPT : rc;
}

int fileShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** at)
{
    sqlite3_file* real = realOf(file);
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

int fileFetch(sqlite3_file*, sqlite3_int64, int, void** at)
{
    *at = nullptr;
    return SQLITE_OK;
}

int fileUnfetch(sqlite3_file*, sqlite3_int64, void*)
{
    return SQLITE_OK;
}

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
    if (!(flags & SQLITE_OPEN_MAIN_DB))
        return s_default->xOpen(s_default, name, file, flags, outFlags);
    auto* wrapped = reinterpret_cast<WholePagesFile*>(file);
    wrapped->real = reinterpret_cast<sqlite3_file*>(wrapped + 1);
    wrapped->real->pMethods = nullptr;
    const int rc = s_default->xOpen(s_default, name, wrapped->real, flags, outFlags);
    wrapped->base.pMethods = wrapped->real->pMethods ? &kMethods : nullptr;
    return rc;
}

} // namespace

const char* wholePagesVfsName()
{
    static const char* const name = [] {
        s_default = sqlite3_vfs_find(nullptr);
        if (s_default == nullptr)
            return static_cast<const char*>(nullptr);
        // The default's own calls (names, access, time) serve as they are:
        // they read nothing of an open file.
        s_vfs = *s_default;
        s_vfs.pNext = nullptr;
        s_vfs.zName = "engine-whole-pages";
        s_vfs.szOsFile = static_cast<int>(sizeof(WholePagesFile)) + s_default->szOsFile;
        s_vfs.xOpen = vfsOpen;
        return sqlite3_vfs_register(&s_vfs, 0) == SQLITE_OK ? s_vfs.zName : nullptr;
    }();
    return name;
}

} // namespace engine
