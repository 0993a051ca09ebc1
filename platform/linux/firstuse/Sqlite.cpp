// SQLite, loaded on first use (see FirstUseLibrary.h): the scripts' local
// storage.
#include <sqlite3.h>

#include <cstdarg>

#include "platform/linux/firstuse/FirstUseLibrary.h"

namespace {
// As for the other libraries, the runtime soname libsqlite3.so.0 is named rather than the
// development link libsqlite3.so.
FirstUseLibrary sqliteLibrary("libsqlite3.so.0", "local storage");
}

// The failure values follow SQLite's own: SQLITE_MISUSE for calls answering a result code,
// SQLITE_CANTOPEN for opening and for sqlite3_errcode, and 0 or null for column reads, which is
// what SQLite answers for a NULL column. The error text getters answer a string literal, which
// lives for the whole run, just as SQLite's own messages must not be freed by the caller.
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_bind_blob64, (sqlite3_stmt* a0, int a1, const void* a2, sqlite3_uint64 a3, void (*a4)(void*)), (a0, a1, a2, a3, a4), SQLITE_MISUSE)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_bind_int64, (sqlite3_stmt* a0, int a1, sqlite3_int64 a2), (a0, a1, a2), SQLITE_MISUSE)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_bind_text64, (sqlite3_stmt* a0, int a1, const char* a2, sqlite3_uint64 a3, void (*a4)(void*), unsigned char encoding), (a0, a1, a2, a3, a4, encoding), SQLITE_MISUSE)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_bind_null, (sqlite3_stmt* a0, int a1), (a0, a1), SQLITE_MISUSE)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_bind_value, (sqlite3_stmt* a0, int a1, const sqlite3_value* a2), (a0, a1, a2), SQLITE_MISUSE)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_busy_timeout, (sqlite3* a0, int ms), (a0, ms), SQLITE_MISUSE)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_clear_bindings, (sqlite3_stmt* a0), (a0), SQLITE_MISUSE)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_close, (sqlite3* a0), (a0), SQLITE_MISUSE)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_column_bytes, (sqlite3_stmt* a0, int iCol), (a0, iCol), 0)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_column_int, (sqlite3_stmt* a0, int iCol), (a0, iCol), 0)
FIRST_USE_FUNCTION(sqliteLibrary, sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt* a0, int iCol), (a0, iCol), 0)
FIRST_USE_FUNCTION(sqliteLibrary, const unsigned char*, sqlite3_column_text, (sqlite3_stmt* a0, int iCol), (a0, iCol), nullptr)
FIRST_USE_FUNCTION(sqliteLibrary, sqlite3_value*, sqlite3_column_value, (sqlite3_stmt* a0, int iCol), (a0, iCol), nullptr)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_errcode, (sqlite3* db), (db), SQLITE_CANTOPEN)
FIRST_USE_FUNCTION(sqliteLibrary, const char*, sqlite3_errmsg, (sqlite3* db), (db), "SQLite is not available")
FIRST_USE_FUNCTION(sqliteLibrary, const char*, sqlite3_errstr, (int a0), (a0), "SQLite is not available")
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_exec, (sqlite3* a0, const char* sql, int (*callback)(void*, int, char**, char**), void* a3, char** errmsg), (a0, sql, callback, a3, errmsg), SQLITE_MISUSE)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_extended_result_codes, (sqlite3* a0, int onoff), (a0, onoff), SQLITE_MISUSE)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_file_control, (sqlite3* a0, const char* zDbName, int op, void* a3), (a0, zDbName, op, a3), SQLITE_MISUSE)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_finalize, (sqlite3_stmt* pStmt), (pStmt), SQLITE_MISUSE)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_limit, (sqlite3* a0, int id, int newVal), (a0, id, newVal), SQLITE_MISUSE)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_open_v2, (const char* filename, sqlite3** ppDb, int flags, const char* zVfs), (filename, ppDb, flags, zVfs), SQLITE_CANTOPEN)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_prepare_v2, (sqlite3* db, const char* zSql, int nByte, sqlite3_stmt** ppStmt, const char** pzTail), (db, zSql, nByte, ppStmt, pzTail), SQLITE_MISUSE)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_reset, (sqlite3_stmt* pStmt), (pStmt), SQLITE_MISUSE)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_step, (sqlite3_stmt* a0), (a0), SQLITE_MISUSE)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_system_errno, (sqlite3* a0), (a0), 0)
FIRST_USE_FUNCTION(sqliteLibrary, sqlite3_vfs*, sqlite3_vfs_find, (const char* zVfsName), (zVfsName), nullptr)
FIRST_USE_FUNCTION(sqliteLibrary, int, sqlite3_vfs_register, (sqlite3_vfs* a0, int makeDflt), (a0, makeDflt), SQLITE_MISUSE)

// Only the switches (an int to set and an int* for the setting after the
// op) are forwarded: the engine uses no other form.
extern "C" int sqlite3_db_config(sqlite3* db, int op, ...)
{
    // Looked up once, on the first call, with thread-safe static initialisation; a failed lookup
    // leaves the pointer null for the rest of the run, with no second attempt. The pointer type is
    // variadic because that is how SQLite declares the function.
    static const auto real = reinterpret_cast<int (*)(sqlite3*, int, ...)>(sqliteLibrary.find("sqlite3_db_config"));
    // SQLITE_MISUSE, the same failure value the code-returning wrappers above use.
    if (!real)
        return SQLITE_MISUSE;
    // A variadic call cannot be passed on as it stands, so the two expected arguments are read out
    // here and handed over explicitly.
    va_list list;
    va_start(list, op);
    // The int to set comes first, then the int* for the setting after the op; for example
    // SQLITE_DBCONFIG_ENABLE_FKEY with 1 and null turns foreign keys on and reports nothing back.
    const int on = va_arg(list, int);
    int* setting = va_arg(list, int*);
    // The list is ended before the call, since both values have already been copied out of it.
    va_end(list);
    // Exactly four arguments reach the real function, the form every switch op takes.
    return real(db, op, on, setting);
}
