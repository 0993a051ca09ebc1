// A file system for SQLite to read a damaged store through.
//
// SQLite takes the bytes a read of the database file finds past the file's
// end as zeros: a file that lost bytes off its end (a copy or a disk that
// stopped early) serves the cells of its last page with NULs where the lost
// bytes were, as if they were whole. Through this file system such a read
// fails instead (the page is damaged), so what reads is whole. Everything
// else is the default file system's.
#pragma once

namespace engine {

// The name to open a database with (sqlite3_open_v2's last argument); the
// file system is registered at the first call. Main thread only.
const char* wholePagesVfsName();

} // namespace engine
