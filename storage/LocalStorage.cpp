// SQLite key-value store (see LocalStorage.h).
//
// Every statement is left reset after use: a stepped-but-unreset SELECT keeps
// a read lock on the file, which would stop other connections from writing.
// A failed bind ends the operation before its step, so a statement never runs
// with the parameters of an earlier call.
#include "storage/LocalStorage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/Log.h"
#include "storage/StorePageScan.h"
#include "storage/WholePagesVfs.h"

namespace engine {
namespace {

// Open from kvStoreOpen to kvStoreClose, whether or not the file could be
// opened: a store that could not be is tried again at each call (the lock
// another process held is gone, room was made), and until then every call
// fails alike.
bool s_isOpen = false;
std::string s_path;
sqlite3* s_db = nullptr;
sqlite3_stmt* s_stmtGet = nullptr;
sqlite3_stmt* s_stmtSet = nullptr;
sqlite3_stmt* s_stmtRemove = nullptr;
sqlite3_stmt* s_stmtClear = nullptr;
sqlite3_stmt* s_stmtKeys = nullptr;
sqlite3_stmt* s_stmtCount = nullptr;
sqlite3_stmt* s_stmtVersion = nullptr;

// Why the last try to open failed (SQLITE_OK when it did not), with the
// system's error number then (a file that could not be made for want of
// room), and what that try printed: a try that fails the same way again
// prints nothing new.
int s_openRc = SQLITE_OK;
int s_openErrno = 0;
// How the file the last try opened is damaged when SQLite itself did not
// say (it ends inside a page); "" when it is not.
std::string s_openDamage;
std::string s_openReport;
// A damaged file moved aside whose rows could not be read back yet.
std::string s_pendingAside;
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

// Whether the last try to open failed for want of room: SQLite's "full", or
// a file that could not even be made on a full disk.
bool openFailedForRoom()
{
    return s_openRc == SQLITE_FULL ||
           (s_openRc == SQLITE_CANTOPEN && (s_openErrno == ENOSPC || s_openErrno == EDQUOT));
}

void recordFailure(int rc)
{
    if (!s_isOpen) {
        s_lastFailure = KvFailure::Unavailable;
        s_lastFailureText = "the store is closed";
        return;
    }
    if (s_stmtSet == nullptr) {
        // More room is what a store that could not be made needs; anything
        // else about the file is no matter of room.
        s_lastFailure = openFailedForRoom() ? KvFailure::Space : KvFailure::Unavailable;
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

// Whether the open store's file ends inside a page, while a statement holds
// its read lock (no other connection writes it then): SQLite reads the
// missing bytes of the last page as zeros and would serve the cells there
// with NULs in place of what was lost. Answers how it is damaged, or "".
std::string partPageAtEnd()
{
    sqlite3_file* file = nullptr;
    sqlite3_int64 size = 0;
    sqlite3_stmt* pageSize = nullptr;
    std::string damage;
    if (sqlite3_file_control(s_db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file != nullptr &&
        file->pMethods != nullptr && file->pMethods->xFileSize(file, &size) == SQLITE_OK &&
        prepare("PRAGMA page_size;", &pageSize) == SQLITE_OK && sqlite3_step(pageSize) == SQLITE_ROW) {
        const sqlite3_int64 page = sqlite3_column_int64(pageSize, 0);
        if (page > 0 && size % page != 0)
            damage = formatToString("the file ends %lld bytes into a page of %lld", static_cast<long long>(size % page),
                                    static_cast<long long>(page));
    }
    sqlite3_finalize(pageSize);
    return damage;
}

// Opens the file and makes sure the table is there: SQLITE_OK, or the first
// failing result (the database handle is left open either way, and
// s_openErrno holds the system's error number of a failure).
int openAndCreate(const std::string& path)
{
    s_openDamage.clear();
    int rc = path.find('\0') == std::string::npos
        ? sqlite3_open_v2(path.c_str(), &s_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        : SQLITE_CANTOPEN;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(s_db, kBusyTimeoutMs);
        sqlite3_extended_result_codes(s_db, 0);
        // A write commits by deleting its journal; only a sync of the folder
        // makes that deletion durable. Without it a power cut seconds after
        // setItem returned left the journal, and the next open rolled the
        // save back. The file's format is unchanged.
        sqlite3_exec(s_db, "PRAGMA synchronous=EXTRA;", nullptr, nullptr, nullptr);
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
            else if (!(s_openDamage = partPageAtEnd()).empty())
                rc = SQLITE_CORRUPT;
        } else {
            rc = sqlite3_errcode(s_db);
            if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE)
                rc = SQLITE_ERROR;
        }
        sqlite3_finalize(check);
    }
    s_openErrno = rc != SQLITE_OK && s_db != nullptr ? sqlite3_system_errno(s_db) : 0;
    return rc;
}

// What is wrong with the file's own bytes when `rc` (SQLite's answer while
// opening it on s_db) says they are damaged; "" for anything else (no
// permission, a read-only medium, I/O errors, a lock held elsewhere, a full
// disk), which leaves an intact file that this run merely cannot use yet. A
// schema format number no SQLite ever wrote is damage to the header, however
// SQLite words it.
std::string damageOf(int rc)
{
    if (!s_openDamage.empty())
        return s_openDamage;
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT)
        return sqlite3_errstr(rc);
    const char* message = s_db != nullptr ? sqlite3_errmsg(s_db) : nullptr;
    if (rc == SQLITE_ERROR && message != nullptr &&
        (std::strstr(message, "unsupported file format") != nullptr || std::strstr(message, "malformed") != nullptr))
        return message;
    return std::string();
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

// Whether the file at `path` was cut short under a hot journal: the journal
// beside it has the header SQLite writes before it writes the file, and
// says the file was larger when its unfinished write began than it is now;
// and no other connection is writing it. Answers how, or "".
std::string cutUnderHotJournal(const std::string& path)
{
    // Not waiting on a FIFO, nor following a link SQLite would not write.
    const int fd = open((path + "-journal").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    static const unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    unsigned char header[28];
    struct stat info;
    const bool read = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    close(fd);
    auto be32 = [&header](int at) {
        return static_cast<uint32_t>(header[at]) << 24 | static_cast<uint32_t>(header[at + 1]) << 16 |
               static_cast<uint32_t>(header[at + 2]) << 8 | header[at + 3];
    };
    if (!read || std::memcmp(header, kMagic, sizeof kMagic) != 0 || stat(path.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode))
        return std::string();
    const uint64_t pages = be32(16);
    const uint64_t pageSize = be32(24);
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0 || pages * pageSize <= size)
        return std::string();
    // A connection writing the file now holds its reserved lock: its
    // journal is no power cut's.
    sqlite3* db = nullptr;
    sqlite3_file* file = nullptr;
    int reserved = 1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file != nullptr &&
        file->pMethods != nullptr)
        file->pMethods->xCheckReservedLock(file, &reserved);
    sqlite3_close(db);
    if (reserved)
        return std::string();
    return formatToString("the file ends at byte %llu, short of the %llu pages of %llu bytes its journal's unfinished "
                          "write began with",
                          static_cast<unsigned long long>(size), static_cast<unsigned long long>(pages),
                          static_cast<unsigned long long>(pageSize));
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

// Rowids, first to last, that reading the damaged file's table could not
// reach; in ascending order.
using RowidRanges = std::vector<std::pair<sqlite3_int64, sqlite3_int64>>;

bool inRanges(const RowidRanges& ranges, sqlite3_int64 rowid)
{
    auto after = std::upper_bound(ranges.begin(), ranges.end(), rowid,
                                  [](sqlite3_int64 r, const std::pair<sqlite3_int64, sqlite3_int64>& range) {
                                      return r < range.first;
                                  });
    return after != ranges.begin() && rowid <= std::prev(after)->second;
}

// Copies every row of the damaged file at `aside` that still reads through
// its table, with its rowid, into the new store (open, empty, inside a
// transaction); answers false when the new store fails a write, and leaves in
// `unread` the rowids the table could not be read at. Reading may roll back
// the file's journal or read its WAL, as any reader would; the WAL itself is
// left in place. A file found cut short under its journal is read through
// `found` instead, which leaves it and the journal as they are.
bool copyRowsThatRead(const std::string& aside, const FoundStore* found, RowidRanges* unread)
{
    constexpr sqlite3_int64 kMin = std::numeric_limits<sqlite3_int64>::min();
    constexpr sqlite3_int64 kMax = std::numeric_limits<sqlite3_int64>::max();
    sqlite3* old = nullptr;
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    bool writing = true;
    // A page the file's end cuts short fails to read rather than reading
    // as zeros; its rows are left to the page scan, which takes only cells
    // that lie whole in what the file holds.
    const char* vfs = found ? found->vfsName() : wholePagesVfsName();
    if (vfs != nullptr && sqlite3_open_v2(aside.c_str(), &old, SQLITE_OPEN_READWRITE, vfs) == SQLITE_OK) {
        sqlite3_db_config(old, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        // A file cut short (a copy or a disk that stopped early) claims
        // more pages than it holds, and SQLite refuses to read any of it;
        // with the schema writable it reads the pages that are there.
        sqlite3_db_config(old, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 1, nullptr);
        sqlite3_busy_timeout(old, kBusyTimeoutMs);
    }
    if (old == nullptr ||
        sqlite3_prepare_v2(old, "SELECT rowid, key, value FROM data WHERE rowid >= ? ORDER BY rowid;", -1, &read,
                           nullptr) != SQLITE_OK ||
        prepare("INSERT OR REPLACE INTO data (rowid, key, value) VALUES (?,?,?);", &write) != SQLITE_OK) {
        unread->emplace_back(kMin, kMax);
    } else {
        sqlite3_int64 from = kMin;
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
                sqlite3_bind_int64(write, 1, rowid);
                sqlite3_bind_value(write, 2, sqlite3_column_value(read, 1));
                sqlite3_bind_value(write, 3, sqlite3_column_value(read, 2));
                writing = sqlite3_step(write) == SQLITE_DONE;
                sqlite3_reset(write);
            }
            sqlite3_reset(read);
            if (!writing || rc == SQLITE_DONE)
                break;
            // Reading stopped past `last` (or at `from` itself).
            sqlite3_int64 bad = from;
            if (any) {
                if (last == kMax)
                    break;
                if (readsFrom(read, last + 1)) {
                    from = last + 1;
                    continue;
                }
                bad = last + 1;
            }
            if (!readableAfter(read, bad, from)) {
                unread->emplace_back(bad, kMax);
                break;
            }
            unread->emplace_back(bad, from - 1);
        }
    }
    sqlite3_finalize(write);
    sqlite3_finalize(read);
    sqlite3_close(old);
    return writing;
}

int bindScanned(sqlite3_stmt* stmt, int index, const ScannedColumn& column, ScannedEncoding encoding)
{
    switch (column.type) {
    case ScannedColumn::Null:
        return sqlite3_bind_null(stmt, index);
    case ScannedColumn::Blob:
        return sqlite3_bind_blob64(stmt, index, column.bytes.data(), column.bytes.size(), SQLITE_TRANSIENT);
    case ScannedColumn::Text:
        break;
    }
    const unsigned char textEncoding = encoding == ScannedEncoding::Utf16le   ? SQLITE_UTF16LE
                                       : encoding == ScannedEncoding::Utf16be ? SQLITE_UTF16BE
                                                                              : SQLITE_UTF8;
    return sqlite3_bind_text64(stmt, index, column.bytes.data(), column.bytes.size(), SQLITE_TRANSIENT, textEncoding);
}

// Adds the rows that the damaged file's leaf pages still hold at rowids its
// table could not be read at (a damaged root or interior page, a damaged
// header). A page cannot say whether it is still in the tree, so what the
// table read stays as read, and where pages disagree nothing is guessed:
// - a key the table read keeps the value read;
// - two rows with one key: the later rowid is the later write (a key set
//   again takes a rowid past every row there is);
// - two different rows at one rowid: one of them is stale and which cannot
//   be told, so neither comes back.
// False when the new store fails a write.
bool addRowsFromLeafPages(const std::string& aside, const FoundStore* found, const RowidRanges& unread)
{
    if (unread.empty())
        return true;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* sameAt = nullptr;
    sqlite3_stmt* byKey = nullptr;
    sqlite3_stmt* remove = nullptr;
    bool writing = prepare("INSERT INTO data (rowid, key, value) VALUES (?1,?2,?3);", &insert) == SQLITE_OK &&
                   prepare("SELECT key IS ?2 AND value IS ?3 FROM data WHERE rowid=?1;", &sameAt) == SQLITE_OK &&
                   prepare("SELECT rowid FROM data WHERE key=?1;", &byKey) == SQLITE_OK &&
                   prepare("DELETE FROM data WHERE rowid=?1;", &remove) == SQLITE_OK;
    std::unordered_set<sqlite3_int64> disputed;
    PageScanReport report;
    auto step = [&writing](sqlite3_stmt* stmt) {
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            writing = false;
        return rc;
    };
    auto removeRow = [&](sqlite3_int64 rowid) {
        sqlite3_bind_int64(remove, 1, rowid);
        step(remove);
        sqlite3_reset(remove);
    };
    auto onRow = [&](const ScannedRow& row) {
        if (!writing || disputed.count(row.rowid))
            return;
        for (sqlite3_stmt* stmt : {insert, sameAt}) {
            sqlite3_bind_int64(stmt, 1, row.rowid);
            bindScanned(stmt, 2, row.key, report.encoding);
            bindScanned(stmt, 3, row.value, report.encoding);
        }
        bindScanned(byKey, 1, row.key, report.encoding);
        bool add = true;
        if (step(sameAt) == SQLITE_ROW) {
            if (sqlite3_column_int(sameAt, 0) == 0) {
                disputed.insert(row.rowid);
                removeRow(row.rowid);
            }
            add = false;
        }
        sqlite3_reset(sameAt);
        if (add && step(byKey) == SQLITE_ROW) {
            const sqlite3_int64 held = sqlite3_column_int64(byKey, 0);
            if (!inRanges(unread, held) || held > row.rowid)
                add = false;
            else
                removeRow(held);
        }
        sqlite3_reset(byKey);
        if (add)
            step(insert);
        sqlite3_reset(insert);
        for (sqlite3_stmt* stmt : {insert, sameAt, byKey})
            sqlite3_clear_bindings(stmt);
    };
    if (writing) {
        const auto wanted = [&unread](int64_t rowid) { return inRanges(unread, rowid); };
        if (found)
            scanStoreLeafPages(*found, wanted, onRow, &report);
        else
            scanStoreLeafPages(aside, wanted, onRow, &report);
    }
    for (sqlite3_stmt* stmt : {insert, sameAt, byKey, remove})
        sqlite3_finalize(stmt);
    return writing;
}

// Copies into the new (open, empty) store every row of the damaged file at
// `aside` that its table still reads, then the rows its leaf pages hold
// where the table could not be read; answers how many rows the new store
// holds (0 when it could not take them).
long long copyReadableRows(const std::string& aside)
{
    // A file cut short under its journal is read rolled back in memory,
    // with the pages the cut took and the journal does not hold missing.
    std::unique_ptr<FoundStore> found;
    if (!cutUnderHotJournal(aside).empty()) {
        found = std::make_unique<FoundStore>(aside);
        if (found->vfsName() == nullptr)
            return 0;
    }
    if (sqlite3_exec(s_db, "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return 0;
    RowidRanges unread;
    bool written =
        copyRowsThatRead(aside, found.get(), &unread) && addRowsFromLeafPages(aside, found.get(), unread);
    long long copied = 0;
    sqlite3_stmt* count = nullptr;
    if (written && prepare("SELECT COUNT(*) FROM data;", &count) == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW)
        copied = sqlite3_column_int64(count, 0);
    else
        written = false;
    sqlite3_finalize(count);
    if (!written || sqlite3_exec(s_db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(s_db, "ROLLBACK;", nullptr, nullptr, nullptr);
        copied = 0;
    }
    return copied;
}

// The file at `path` is damaged (`damage` says how): moves it aside with its
// journals, starts a new store in its place and copies what still reads.
// Answers the new store's open result, or `damageRc` when the file could not
// be moved; the lines to print go to `report`.
int setAsideAndStartAgain(const std::string& path, int damageRc, const std::string& damage, std::string* report)
{
    // Leave a WAL as it is: it goes aside with the file it belongs to.
    if (s_db != nullptr)
        sqlite3_db_config(s_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(s_db);
    s_db = nullptr;
    const std::string aside = asideName(path);
    if (rename(path.c_str(), aside.c_str()) != 0) {
        *report += formatToString(
            "localStorage: %s is damaged (%s) and cannot be moved aside (%s); the store is unavailable\n",
            path.c_str(), damage.c_str(), std::strerror(errno));
        return damageRc;
    }
    for (const char* suffix : kJournalSuffixes)
        rename((path + suffix).c_str(), (aside + suffix).c_str());
    int rc = openAndCreate(path);
    if (rc != SQLITE_OK) {
        // No new store yet (a full disk): its rows come back at the try
        // that makes one.
        s_pendingAside = aside;
        printLog("localStorage: %s is damaged (%s); moved to %s, its items are read back once a new store can be "
                 "made",
                 path.c_str(), damage.c_str(), aside.c_str());
        return rc;
    }
    printLog("localStorage: %s is damaged (%s); moved to %s, %lld items read back into a new store", path.c_str(),
             damage.c_str(), aside.c_str(), copyReadableRows(aside));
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

// Finalizes the statements and closes the connection, leaving the store as
// one that could not be opened.
void closeConnection()
{
    for (sqlite3_stmt** stmt : {&s_stmtGet, &s_stmtSet, &s_stmtRemove, &s_stmtClear, &s_stmtKeys, &s_stmtCount,
                                &s_stmtVersion}) {
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
    }
    sqlite3_close(s_db);
    s_db = nullptr;
    forgetKeys();
}

// One try to open the store at s_path: either every statement is ready, or
// nothing is kept on the file and every call fails alike until the next try.
void tryOpen()
{
    const bool inMemory = s_path.empty();
    std::string path = inMemory ? std::string(":memory:") : s_path;
    // SQLite is built to read names that start with "file:" as URIs (with
    // options such as another VFS); a plain relative path must stay a path.
    if (path.compare(0, 5, "file:") == 0) {
        path.insert(0, "./");
    }
    std::string report;
    // A file cut short under its journal is not opened: SQLite would roll
    // it back first, making it its old size with zeros where pages are lost.
    std::string damage = inMemory || path.find('\0') != std::string::npos ? std::string() : cutUnderHotJournal(path);
    int createRc = damage.empty() ? openAndCreate(path) : SQLITE_CORRUPT;
    if (damage.empty() && createRc != SQLITE_OK)
        damage = damageOf(createRc);
    struct stat info;
    if (!damage.empty() && !inMemory && path.find('\0') == std::string::npos && lstat(path.c_str(), &info) == 0) {
        // Keep the bad file for whoever wants to look at it, and go on
        // with a new store holding what could be read of it.
        createRc = setAsideAndStartAgain(path, createRc, damage, &report);
    } else if (createRc != SQLITE_OK && !inMemory) {
        report += formatToString("localStorage: %s cannot be opened (%s); it is left as it is and tried again at "
                                 "the next call\n",
                                 path.c_str(), sqlite3_errstr(createRc));
    }
    if (createRc != SQLITE_OK) {
        report += "Error in CREATE TABLE\n";
    } else if (!s_pendingAside.empty() && damage.empty()) {
        printLog("localStorage: %lld items of %s read back into a new store", copyReadableRows(s_pendingAside),
                 s_pendingAside.c_str());
        s_pendingAside.clear();
    }

    // Why the store cannot serve: the open's result, else the first
    // statement that could not be made (a table "data" of another shape).
    int openRc = createRc;
    if (createRc == SQLITE_OK) {
        const std::pair<const char*, sqlite3_stmt**> statements[] = {
            {"SELECT value FROM data WHERE key=?;", &s_stmtGet},
            {"REPLACE INTO data (key, value) VALUES (?,?);", &s_stmtSet},
            {"DELETE FROM data WHERE key=?;", &s_stmtRemove},
            {"DELETE FROM data;", &s_stmtClear},
            {"SELECT rowid, key FROM data WHERE rowid >= ? ORDER BY ROWID ASC;", &s_stmtKeys},
            {"SELECT COUNT(*) FROM data;", &s_stmtCount},
            {"PRAGMA data_version;", &s_stmtVersion},
        };
        for (const auto& statement : statements) {
            openRc = prepare(statement.first, statement.second);
            if (openRc != SQLITE_OK)
                break;
        }
        if (openRc != SQLITE_OK)
            s_openErrno = sqlite3_system_errno(s_db);
    }
    if (openRc != SQLITE_OK) {
        report += "Error initializing DB\n";
        // Half a store would answer some calls and fail others.
        closeConnection();
    }
    forgetKeys();
    s_dataVersion = -1;
    // A failure is told once; trying again the same way says nothing new.
    const bool failedBefore = s_openRc != SQLITE_OK;
    if (openRc != SQLITE_OK && report != s_openReport) {
        for (size_t start = 0, end; (end = report.find('\n', start)) != std::string::npos; start = end + 1)
            printLog("%s", report.substr(start, end - start).c_str());
    } else if (openRc == SQLITE_OK && failedBefore && !inMemory) {
        printLog("localStorage: %s is open now", path.c_str());
    }
    s_openRc = openRc;
    s_openReport = openRc == SQLITE_OK ? std::string() : report;
}

// Whether the store can serve a call: a store that could not be opened is
// tried again first.
bool storeUsable()
{
    if (s_isOpen && s_stmtSet == nullptr)
        tryOpen();
    return s_stmtSet != nullptr;
}

} // namespace

void kvStoreOpen(const std::string& fullpath)
{
    if (s_isOpen) {
        return;
    }
    s_path = fullpath;
    s_openRc = SQLITE_OK;
    s_openReport.clear();
    s_isOpen = true;
    tryOpen();
}

void kvStoreClose()
{
    if (!s_isOpen) {
        return;
    }
    closeConnection();
    s_isOpen = false;
    s_openRc = SQLITE_OK;
    s_openReport.clear();
    s_pendingAside.clear();
}

bool kvStorePut(const std::string& key, const std::string& value)
{
    // SQLite refuses a row over its length limit; say so plainly (the old
    // value stays, as with every failed write).
    if (storeUsable()) {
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
    if (!storeUsable() || bindText(s_stmtGet, 1, key) != SQLITE_OK) {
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
    storeUsable();
    return runWrite(s_stmtRemove, bindText(s_stmtRemove, 1, key), "Error in localStorage.removeItem()");
}

bool kvStoreWipe()
{
    storeUsable();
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
    if (!storeUsable() || (index != s_nextKeyIndex && !keysStillHold())) {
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
    const bool fresh = storeUsable() && keysStillHold();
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
