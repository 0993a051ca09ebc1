// Fills a key-value store's file for the benchmarks: `keys` keys of 16-odd
// bytes with 64-byte values, in one transaction of a connection of its own
// (each put of the store is a synced transaction, too slow to make 30,000).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace benchsupport {

inline void fillStoreFile(const std::string& path, int64_t keys)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO data VALUES (?, ?);", -1, &insert, nullptr);
    const std::string value(64, 'v');
    for (int64_t i = 0; i < keys; ++i) {
        const std::string key = "saved key " + std::to_string(i);
        sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, value.c_str(), -1, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

} // namespace benchsupport
