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

#include <cstdio>
#include <cstring>
#include <ctime>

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

// Runs a statement that yields no rows, after its parameters were bound.
// Bindings are dropped afterwards so no copy of a large value stays behind.
bool runWrite(sqlite3_stmt* stmt, bool bound, const char* errorMessage)
{
    bool ok = stmt != nullptr && bound && sqlite3_step(stmt) == SQLITE_DONE;
    if (stmt != nullptr) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    if (!ok) {
        printLog("%s", errorMessage);
    }
    return ok;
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
            rc = sqlite3_errcode(s_db) == SQLITE_BUSY ? SQLITE_BUSY : SQLITE_CORRUPT;
        }
        sqlite3_finalize(check);
    }
    return rc;
}

// Results that say the file itself is not a database this store can use
// (a lock held elsewhere is not one of them).
bool fileIsUnusable(int rc)
{
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT || rc == SQLITE_CANTOPEN || rc == SQLITE_IOERR ||
           rc == SQLITE_READONLY || rc == SQLITE_PERM;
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
    if (fileIsUnusable(createRc) && !fullpath.empty() && path.find('\0') == std::string::npos &&
        lstat(path.c_str(), &info) == 0) {
        // Keep the bad file for whoever wants to look at it, and go on
        // with a new store rather than none for the whole session.
        sqlite3_close(s_db);
        s_db = nullptr;
        const std::string aside = path + ".unreadable-" + std::to_string(static_cast<long long>(time(nullptr)));
        if (rename(path.c_str(), aside.c_str()) == 0) {
            printLog("localStorage: %s is not a readable database (%s); moved to %s, starting a new store",
                     path.c_str(), sqlite3_errstr(createRc), aside.c_str());
            for (const char* suffix : {"-journal", "-wal", "-shm"})
                unlink((path + suffix).c_str());
        }
        createRc = openAndCreate(path);
    }
    if (createRc != SQLITE_OK) {
        printLog("Error in CREATE TABLE");
    }

    int rc = createRc;
    rc |= prepare("SELECT value FROM data WHERE key=?;", &s_stmtGet);
    rc |= prepare("REPLACE INTO data (key, value) VALUES (?,?);", &s_stmtSet);
    rc |= prepare("DELETE FROM data WHERE key=?;", &s_stmtRemove);
    rc |= prepare("DELETE FROM data;", &s_stmtClear);
    rc |= prepare("SELECT key FROM data ORDER BY ROWID ASC;", &s_stmtKeys);
    rc |= prepare("SELECT COUNT(*) FROM data;", &s_stmtCount);
    if (rc != SQLITE_OK) {
        printLog("Error initializing DB");
    }
    // Marked open even after a failure: every later call reports its own
    // error instead of reopening behind the caller's back.
    s_isOpen = true;
}

void kvStoreClose()
{
    if (!s_isOpen) {
        return;
    }
    for (sqlite3_stmt** stmt : {&s_stmtGet, &s_stmtSet, &s_stmtRemove, &s_stmtClear, &s_stmtKeys, &s_stmtCount}) {
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
    }
    sqlite3_close(s_db);
    s_db = nullptr;
    s_isOpen = false;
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
            return false;
        }
    }
    bool bound = bindText(s_stmtSet, 1, key) == SQLITE_OK && bindText(s_stmtSet, 2, value) == SQLITE_OK;
    return runWrite(s_stmtSet, bound, "Error in localStorage.setItem()");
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
    return runWrite(s_stmtRemove, bindText(s_stmtRemove, 1, key) == SQLITE_OK, "Error in localStorage.removeItem()");
}

bool kvStoreWipe()
{
    return runWrite(s_stmtClear, true, "Error in localStorage.clear()");
}

void kvStoreKeyAt(int32_t index, std::string& outKey)
{
    if (index < 0) {
        printLog("Error in input localStorage index Less than zero");
        return;
    }
    sqlite3_reset(s_stmtKeys);
    int rc = sqlite3_step(s_stmtKeys);
    while (rc == SQLITE_ROW && index > 0) {
        rc = sqlite3_step(s_stmtKeys);
        --index;
    }
    if (rc == SQLITE_ROW) {
        columnText(s_stmtKeys, 0, outKey);
    }
    sqlite3_reset(s_stmtKeys);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        printLog("Error in localStorage.key(n)");
    }
}

void kvStoreSetLengthLimit(int bytes)
{
    if (s_db != nullptr && bytes > 0) {
        sqlite3_limit(s_db, SQLITE_LIMIT_LENGTH, bytes);
    }
}

void kvStoreCount(int32_t& outCount)
{
    sqlite3_reset(s_stmtCount);
    int rc = sqlite3_step(s_stmtCount);
    if (rc == SQLITE_ROW) {
        outCount = sqlite3_column_int(s_stmtCount, 0);
    } else if (rc == SQLITE_DONE) {
        outCount = 0;
    } else {
        printLog("Error in localStorage.length");
        outCount = 0;
    }
    sqlite3_reset(s_stmtCount);
}

} // namespace engine
