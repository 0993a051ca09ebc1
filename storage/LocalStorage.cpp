// SQLite key-value store (see LocalStorage.h).
//
// Every statement is left reset after use: a stepped-but-unreset SELECT keeps
// a read lock on the file, which would stop other connections from writing.
// A failed bind ends the operation before its step, so a statement never runs
// with the parameters of an earlier call.
#include "storage/LocalStorage.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "base/Log.h"

namespace engine {
namespace {

bool s_isOpen = false;
sqlite3* s_db = nullptr;
sqlite3_stmt* s_stmtGet = nullptr;
sqlite3_stmt* s_stmtSet = nullptr;
sqlite3_stmt* s_stmtRemove = nullptr;
sqlite3_stmt* s_stmtClear = nullptr;
sqlite3_stmt* s_stmtKeys = nullptr;
sqlite3_stmt* s_stmtCount = nullptr;
sqlite3_stmt* s_stmtVersion = nullptr;

// Why the open failed (SQLITE_OK when it did not).
int s_openRc = SQLITE_OK;
KvFailure s_lastFailure = KvFailure::Other;
std::string s_lastFailureText;

// The keys in order from the first row on, as far as they were read, and
// the row count when known. Both hold until a write of ours or a commit of
// another connection (PRAGMA data_version tells of those).
struct KeyRecord {
    std::string text;
    bool isNull;
};
std::vector<KeyRecord> s_keys;
sqlite3_int64 s_lastKeyRowid = 0;
bool s_keysComplete = false;
int32_t s_count = 0;
bool s_countKnown = false;
sqlite3_int64 s_dataVersion = -1;
// The index after the last one asked for: a walk over the indexes in turn
// does not look for other connections' commits (what it kept stays, what it
// reads later is read as it is then); the count looks every time.
int64_t s_nextKeyIndex = -1;

void forgetKeys()
{
    std::vector<KeyRecord>().swap(s_keys);
    s_keysComplete = false;
    s_countKnown = false;
    s_nextKeyIndex = -1;
}

// Binds the whole string, NUL bytes included; SQLite copies it.
int bindText(sqlite3_stmt* stmt, int index, const std::string& text)
{
    return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Copies a text column with its byte length. False for SQL NULL.
bool columnText(sqlite3_stmt* stmt, int column, std::string& out)
{
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (text == nullptr) {
        return false;
    }
    out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
    return true;
}

void recordFailure(int rc)
{
    if (!s_isOpen) {
        s_lastFailure = KvFailure::Unavailable;
        s_lastFailureText = "the store is closed";
        return;
    }
    if (s_stmtSet == nullptr) {
        s_lastFailure = KvFailure::Unavailable;
        s_lastFailureText = std::string("the store could not be opened: ") + sqlite3_errstr(s_openRc);
        return;
    }
    s_lastFailure = rc == SQLITE_FULL || rc == SQLITE_TOOBIG ? KvFailure::Space : KvFailure::Other;
    s_lastFailureText = sqlite3_errstr(rc);
}

// Runs a statement that yields no rows, after its parameters were bound.
// Bindings are dropped afterwards so no copy of a large value stays behind.
bool runWrite(sqlite3_stmt* stmt, int bindRc, const char* errorMessage)
{
    int rc = stmt == nullptr ? SQLITE_MISUSE : bindRc != SQLITE_OK ? bindRc : sqlite3_step(stmt);
    if (stmt != nullptr) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    // The keys kept are read again after any write.
    forgetKeys();
    if (rc != SQLITE_DONE) {
        recordFailure(rc);
        printLog("%s", errorMessage);
        return false;
    }
    return true;
}

int prepare(const char* sql, sqlite3_stmt** stmt)
{
    return sqlite3_prepare_v2(s_db, sql, -1, stmt, nullptr);
}

// Opens the file and makes sure the table is there: SQLITE_OK, or the first
// failing result (the database handle is left open either way).
int openAndCreate(const std::string& path)
{
    int rc = path.find('\0') == std::string::npos
        ? sqlite3_open_v2(path.c_str(), &s_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        : SQLITE_CANTOPEN;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(s_db, kBusyTimeoutMs);
        sqlite3_extended_result_codes(s_db, 0);
    }
    sqlite3_stmt* create = nullptr;
    int prepareRc = prepare("CREATE TABLE IF NOT EXISTS data(key TEXT PRIMARY KEY,value TEXT);", &create);
    int stepRc = sqlite3_step(create);
    int finalizeRc = sqlite3_finalize(create);
    if (rc == SQLITE_OK)
        rc = prepareRc != SQLITE_OK ? prepareRc : stepRc != SQLITE_DONE ? stepRc : finalizeRc;
    // A damaged file can open and still fail on its first pages.
    if (rc == SQLITE_OK) {
        sqlite3_stmt* check = nullptr;
        if (prepare("PRAGMA quick_check(1);", &check) == SQLITE_OK && sqlite3_step(check) == SQLITE_ROW) {
            const unsigned char* verdict = sqlite3_column_text(check, 0);
            if (!verdict || std::strcmp(reinterpret_cast<const char*>(verdict), "ok") != 0)
                rc = SQLITE_CORRUPT;
        } else {
            rc = sqlite3_errcode(s_db);
            if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE)
                rc = SQLITE_ERROR;
        }
        sqlite3_finalize(check);
    }
    return rc;
}

// Results that say the file's own bytes are damaged. Anything else (no
// permission, a read-only medium, I/O errors, a lock held elsewhere) leaves
// an intact file that this run merely cannot use.
bool fileIsDamaged(int rc)
{
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

constexpr const char* kJournalSuffixes[] = {"-journal", "-wal", "-shm"};

// A name beside `path` that nothing holds yet.
std::string asideName(const std::string& path)
{
    const std::string base = path + ".unreadable-" + std::to_string(static_cast<long long>(time(nullptr)));
    std::string name = base;
    struct stat info;
    for (int n = 2; lstat(name.c_str(), &info) == 0; ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

// One step of `read` from the first row whose rowid is at least `from`:
// whether that much of the file can be read.
bool readsFrom(sqlite3_stmt* read, sqlite3_int64 from)
{
    sqlite3_bind_int64(read, 1, from);
    int rc = sqlite3_step(read);
    sqlite3_reset(read);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// Past a point `bad` where reading fails: the first rowid from which it
// succeeds again (a damaged page loses its own rows, not the ones after it;
// looking rows up by rowid goes round it). False when none is found.
bool readableAfter(sqlite3_stmt* read, sqlite3_int64 bad, sqlite3_int64& good)
{
    constexpr sqlite3_int64 kMax = std::numeric_limits<sqlite3_int64>::max();
    sqlite3_int64 step = 1;
    for (;;) {
        if (bad == kMax)
            return false;
        good = bad > kMax - step ? kMax : bad + step;
        if (readsFrom(read, good))
            break;
        bad = good;
        if (step < kMax / 2)
            step *= 2;
    }
    while (good - bad > 1) {
        sqlite3_int64 middle = bad + (good - bad) / 2;
        if (readsFrom(read, middle))
            good = middle;
        else
            bad = middle;
    }
    return true;
}

// Copies every row of the damaged file at `aside` that still reads into the
// new (open, empty) store, in their order; answers how many were copied.
// Reading may roll back the file's journal or read its WAL, as any reader
// would; the WAL itself is left in place.
long long copyReadableRows(const std::string& aside)
{
    sqlite3* old = nullptr;
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    long long copied = 0;
    if (sqlite3_open_v2(aside.c_str(), &old, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_db_config(old, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        // A file cut short (a copy or a disk that stopped early) claims
        // more pages than it holds, and SQLite refuses to read any of it;
        // with the schema writable it reads the pages that are there.
        sqlite3_db_config(old, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 1, nullptr);
        sqlite3_busy_timeout(old, kBusyTimeoutMs);
    }
    if (old != nullptr &&
        sqlite3_prepare_v2(old, "SELECT rowid, key, value FROM data WHERE rowid >= ? ORDER BY rowid;", -1, &read,
                           nullptr) == SQLITE_OK &&
        prepare("REPLACE INTO data (key, value) VALUES (?,?);", &write) == SQLITE_OK &&
        sqlite3_exec(s_db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK) {
        bool writing = true;
        sqlite3_int64 from = std::numeric_limits<sqlite3_int64>::min();
        while (writing) {
            sqlite3_bind_int64(read, 1, from);
            bool any = false;
            sqlite3_int64 last = from;
            int rc = SQLITE_DONE;
            while (writing && (rc = sqlite3_step(read)) == SQLITE_ROW) {
                const sqlite3_int64 rowid = sqlite3_column_int64(read, 0);
                if (any && rowid <= last)
                    continue;
                any = true;
                last = rowid;
                sqlite3_bind_value(write, 1, sqlite3_column_value(read, 1));
                sqlite3_bind_value(write, 2, sqlite3_column_value(read, 2));
                writing = sqlite3_step(write) == SQLITE_DONE;
                sqlite3_reset(write);
                if (writing)
                    ++copied;
            }
            sqlite3_reset(read);
            if (!writing || rc == SQLITE_DONE)
                break;
            if (any) {
                if (last == std::numeric_limits<sqlite3_int64>::max())
                    break;
                if (readsFrom(read, last + 1)) {
                    from = last + 1;
                    continue;
                }
                last = last + 1;
            }
            if (!readableAfter(read, last, from))
                break;
        }
        if (!writing || sqlite3_exec(s_db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_exec(s_db, "ROLLBACK;", nullptr, nullptr, nullptr);
            copied = 0;
        }
    }
    sqlite3_finalize(write);
    sqlite3_finalize(read);
    sqlite3_close(old);
    return copied;
}

// The file at `path` is damaged: moves it aside with its journals, starts a
// new store in its place and copies what still reads. Answers the new
// store's open result.
int setAsideAndStartAgain(const std::string& path, int damageRc)
{
    // Leave a WAL as it is: it goes aside with the file it belongs to.
    sqlite3_db_config(s_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(s_db);
    s_db = nullptr;
    const std::string aside = asideName(path);
    if (rename(path.c_str(), aside.c_str()) != 0) {
        printLog("localStorage: %s is damaged (%s) and cannot be moved aside (%s); the store is unavailable",
                 path.c_str(), sqlite3_errstr(damageRc), std::strerror(errno));
        return damageRc;
    }
    for (const char* suffix : kJournalSuffixes)
        rename((path + suffix).c_str(), (aside + suffix).c_str());
    int rc = openAndCreate(path);
    const long long copied = rc == SQLITE_OK ? copyReadableRows(aside) : 0;
    printLog("localStorage: %s is damaged (%s); moved to %s, %lld items read back into a new store", path.c_str(),
             sqlite3_errstr(damageRc), aside.c_str(), copied);
    return rc;
}

// Drops what is kept of the keys when another connection committed since
// they were read. False when the store cannot be read.
bool keysStillHold()
{
    if (sqlite3_step(s_stmtVersion) != SQLITE_ROW) {
        sqlite3_reset(s_stmtVersion);
        return false;
    }
    const sqlite3_int64 version = sqlite3_column_int64(s_stmtVersion, 0);
    sqlite3_reset(s_stmtVersion);
    if (version != s_dataVersion) {
        forgetKeys();
        s_dataVersion = version;
    }
    return true;
}

// Reads keys on from the last one kept until `index` is kept or the rows
// run out; past the first, as many more as were kept (at least 64), so a
// walk over every index takes a few statements in all, and key(0) after each
// write reads one row. SQLITE_DONE or SQLITE_ROW, or the failing result.
int readKeysUpTo(size_t index)
{
    if (s_keysComplete || index < s_keys.size())
        return SQLITE_DONE;
    if (s_keys.empty()) {
        sqlite3_bind_int64(s_stmtKeys, 1, std::numeric_limits<sqlite3_int64>::min());
    } else if (s_lastKeyRowid == std::numeric_limits<sqlite3_int64>::max()) {
        s_keysComplete = true;
        return SQLITE_DONE;
    } else {
        sqlite3_bind_int64(s_stmtKeys, 1, s_lastKeyRowid + 1);
    }
    const size_t until = s_keys.empty() ? index : index + std::max<size_t>(64, s_keys.size());
    int rc;
    while ((rc = sqlite3_step(s_stmtKeys)) == SQLITE_ROW) {
        KeyRecord record;
        record.isNull = !columnText(s_stmtKeys, 1, record.text);
        s_keys.push_back(std::move(record));
        s_lastKeyRowid = sqlite3_column_int64(s_stmtKeys, 0);
        if (until < s_keys.size())
            break;
    }
    sqlite3_reset(s_stmtKeys);
    if (rc == SQLITE_DONE) {
        s_keysComplete = true;
        s_count = static_cast<int32_t>(s_keys.size());
        s_countKnown = true;
    } else if (rc != SQLITE_ROW) {
        forgetKeys();
    }
    return rc;
}

} // namespace

void kvStoreOpen(const std::string& fullpath)
{
    if (s_isOpen) {
        return;
    }
    std::string path = fullpath.empty() ? std::string(":memory:") : fullpath;
    // SQLite is built to read names that start with "file:" as URIs (with
    // options such as another VFS); a plain relative path must stay a path.
    if (path.compare(0, 5, "file:") == 0) {
        path.insert(0, "./");
    }
    int createRc = openAndCreate(path);
    struct stat info;
    if (fileIsDamaged(createRc) && !fullpath.empty() && path.find('\0') == std::string::npos &&
        lstat(path.c_str(), &info) == 0) {
        // Keep the bad file for whoever wants to look at it, and go on
        // with a new store holding what could be read of it.
        createRc = setAsideAndStartAgain(path, createRc);
    } else if (createRc != SQLITE_OK && createRc != SQLITE_BUSY && !fullpath.empty()) {
        printLog("localStorage: %s cannot be opened (%s); it is left as it is and the store is unavailable",
                 path.c_str(), sqlite3_errstr(createRc));
    }
    if (createRc != SQLITE_OK) {
        printLog("Error in CREATE TABLE");
    }

    // Why the store cannot serve: the open's result, else the first
    // statement that could not be made (a table "data" of another shape).
    int openRc = createRc;
    auto prepareStatement = [&openRc](const char* sql, sqlite3_stmt** stmt) {
        const int prepared = prepare(sql, stmt);
        if (openRc == SQLITE_OK)
            openRc = prepared;
    };
    if (createRc == SQLITE_OK || createRc == SQLITE_BUSY) {
        prepareStatement("SELECT value FROM data WHERE key=?;", &s_stmtGet);
        prepareStatement("REPLACE INTO data (key, value) VALUES (?,?);", &s_stmtSet);
        prepareStatement("DELETE FROM data WHERE key=?;", &s_stmtRemove);
        prepareStatement("DELETE FROM data;", &s_stmtClear);
        prepareStatement("SELECT rowid, key FROM data WHERE rowid >= ? ORDER BY ROWID ASC;", &s_stmtKeys);
        prepareStatement("SELECT COUNT(*) FROM data;", &s_stmtCount);
        prepareStatement("PRAGMA data_version;", &s_stmtVersion);
    } else {
        // Unusable (a lock held elsewhere is only waited for): no handle is
        // kept on the file and every call fails alike.
        sqlite3_close(s_db);
        s_db = nullptr;
    }
    if (openRc != SQLITE_OK) {
        printLog("Error initializing DB");
    }
    s_openRc = openRc;
    forgetKeys();
    s_dataVersion = -1;
    // Marked open even after a failure: every later call reports its own
    // error instead of reopening behind the caller's back.
    s_isOpen = true;
}

void kvStoreClose()
{
    if (!s_isOpen) {
        return;
    }
    for (sqlite3_stmt** stmt : {&s_stmtGet, &s_stmtSet, &s_stmtRemove, &s_stmtClear, &s_stmtKeys, &s_stmtCount,
                                &s_stmtVersion}) {
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
    }
    sqlite3_close(s_db);
    s_db = nullptr;
    s_isOpen = false;
    forgetKeys();
}

bool kvStorePut(const std::string& key, const std::string& value)
{
    // SQLite refuses a row over its length limit; say so plainly (the old
    // value stays, as with every failed write).
    if (s_db != nullptr && s_stmtSet != nullptr) {
        const uint64_t limit = static_cast<uint64_t>(sqlite3_limit(s_db, SQLITE_LIMIT_LENGTH, -1));
        const uint64_t size = static_cast<uint64_t>(key.size()) + value.size();
        if (size > limit) {
            printLog("localStorage.setItem: %llu bytes are more than the store takes (%llu)",
                     static_cast<unsigned long long>(size), static_cast<unsigned long long>(limit));
            recordFailure(SQLITE_TOOBIG);
            return false;
        }
    }
    int bindRc = bindText(s_stmtSet, 1, key);
    if (bindRc == SQLITE_OK)
        bindRc = bindText(s_stmtSet, 2, value);
    return runWrite(s_stmtSet, bindRc, "Error in localStorage.setItem()");
}

KvRead kvStoreRead(const std::string& key, std::string& outValue)
{
    if (s_stmtGet == nullptr || bindText(s_stmtGet, 1, key) != SQLITE_OK) {
        printLog("Error in localStorage.getItem()");
        return KvRead::Failed;
    }
    KvRead result = KvRead::Missing;
    int rc = sqlite3_step(s_stmtGet);
    if (rc == SQLITE_ROW && columnText(s_stmtGet, 0, outValue)) {
        result = KvRead::Found;
    }
    sqlite3_reset(s_stmtGet);
    sqlite3_clear_bindings(s_stmtGet);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        printLog("Error in localStorage.getItem()");
        result = KvRead::Failed;
    }
    return result;
}

bool kvStoreGet(const std::string& key, std::string& outValue)
{
    return kvStoreRead(key, outValue) == KvRead::Found;
}

bool kvStoreErase(const std::string& key)
{
    return runWrite(s_stmtRemove, bindText(s_stmtRemove, 1, key), "Error in localStorage.removeItem()");
}

bool kvStoreWipe()
{
    return runWrite(s_stmtClear, SQLITE_OK, "Error in localStorage.clear()");
}

KvFailure kvStoreLastFailure()
{
    return s_lastFailure;
}

const std::string& kvStoreLastFailureText()
{
    return s_lastFailureText;
}

void kvStoreKeyAt(int32_t index, std::string& outKey)
{
    if (index < 0) {
        printLog("Error in input localStorage index Less than zero");
        return;
    }
    if (s_stmtKeys == nullptr || (index != s_nextKeyIndex && !keysStillHold())) {
        printLog("Error in localStorage.key(n)");
        return;
    }
    s_nextKeyIndex = static_cast<int64_t>(index) + 1;
    const size_t at = static_cast<size_t>(index);
    int rc = readKeysUpTo(at);
    if (at < s_keys.size()) {
        if (!s_keys[at].isNull)
            outKey = s_keys[at].text;
    } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        printLog("Error in localStorage.key(n)");
    }
}

void kvStoreSetLengthLimit(int bytes)
{
    if (s_db != nullptr && bytes > 0) {
        sqlite3_limit(s_db, SQLITE_LIMIT_LENGTH, bytes);
    }
}

void kvStoreSetPageLimit(int pages)
{
    if (s_db != nullptr && pages > 0) {
        const std::string pragma = "PRAGMA max_page_count=" + std::to_string(pages) + ";";
        sqlite3_exec(s_db, pragma.c_str(), nullptr, nullptr, nullptr);
    }
}

void kvStoreCount(int32_t& outCount)
{
    const bool fresh = s_stmtCount != nullptr && keysStillHold();
    if (fresh && s_countKnown) {
        outCount = s_count;
        return;
    }
    sqlite3_reset(s_stmtCount);
    int rc = sqlite3_step(s_stmtCount);
    if (rc == SQLITE_ROW) {
        outCount = sqlite3_column_int(s_stmtCount, 0);
        s_count = outCount;
        s_countKnown = fresh;
    } else if (rc == SQLITE_DONE) {
        outCount = 0;
    } else {
        printLog("Error in localStorage.length");
        outCount = 0;
    }
    sqlite3_reset(s_stmtCount);
}

} // namespace engine
