// SQLite key-value store (see LocalStorage.h).
//
// Every statement is left reset after use: a stepped-but-unreset SELECT keeps
// a read lock on the file, which would stop other connections from writing.
// A failed bind ends the operation before its step, so a statement never runs
// with the parameters of an earlier call.
#include "storage/LocalStorage.h"

#include <sqlite3.h>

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
void runWrite(sqlite3_stmt* stmt, bool bound, const char* errorMessage)
{
    bool ok = stmt != nullptr && bound && sqlite3_step(stmt) == SQLITE_DONE;
    if (stmt != nullptr) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    if (!ok) {
        printLog("%s", errorMessage);
    }
}

int prepare(const char* sql, sqlite3_stmt** stmt)
{
    return sqlite3_prepare_v2(s_db, sql, -1, stmt, nullptr);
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
    int openRc = path.find('\0') == std::string::npos
        ? sqlite3_open_v2(path.c_str(), &s_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        : SQLITE_CANTOPEN;

    sqlite3_stmt* create = nullptr;
    int prepareRc = prepare("CREATE TABLE IF NOT EXISTS data(key TEXT PRIMARY KEY,value TEXT);", &create);
    int stepRc = sqlite3_step(create);
    int finalizeRc = sqlite3_finalize(create);
    if (prepareRc != SQLITE_OK || stepRc != SQLITE_DONE || finalizeRc != SQLITE_OK) {
        printLog("Error in CREATE TABLE");
    }

    int rc = openRc;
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

void kvStorePut(const std::string& key, const std::string& value)
{
    bool bound = bindText(s_stmtSet, 1, key) == SQLITE_OK && bindText(s_stmtSet, 2, value) == SQLITE_OK;
    runWrite(s_stmtSet, bound, "Error in localStorage.setItem()");
}

bool kvStoreGet(const std::string& key, std::string& outValue)
{
    if (s_stmtGet == nullptr || bindText(s_stmtGet, 1, key) != SQLITE_OK) {
        printLog("Error in localStorage.getItem()");
        return false;
    }
    bool found = false;
    int rc = sqlite3_step(s_stmtGet);
    if (rc == SQLITE_ROW) {
        found = columnText(s_stmtGet, 0, outValue);
    }
    sqlite3_reset(s_stmtGet);
    sqlite3_clear_bindings(s_stmtGet);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        printLog("Error in localStorage.getItem()");
    }
    return found;
}

void kvStoreErase(const std::string& key)
{
    runWrite(s_stmtRemove, bindText(s_stmtRemove, 1, key) == SQLITE_OK, "Error in localStorage.removeItem()");
}

void kvStoreWipe()
{
    runWrite(s_stmtClear, true, "Error in localStorage.clear()");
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
