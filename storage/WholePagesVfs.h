// A file system for SQLite to read a damaged store through.
//
// SQLite takes the bytes a read of the database file finds past the file's
// end as zeros: a file that lost bytes off its end (a copy or a disk that
// stopped early) serves the cells of its last page with NULs where the lost
// bytes were, as if they were whole. Through this file system such a read
// fails instead (the page is damaged), so what reads is whole. Everything
// else is the default file system's.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "storage/StorePageScan.h"

namespace engine {

// The name to open a database with (sqlite3_open_v2's last argument); the
// file system is registered at the first call. Main thread only.
const char* wholePagesVfsName();

// A store file and its hot journal as they were found, read through SQLite
// without changing either: SQLite's roll-back of the journal is written to
// memory (the journal's deletion too), and a byte past the end the file was
// found with that the roll-back did not write is missing: a read that meets
// one fails as damage, where SQLite would read zeros (the zero page SQLite
// writes to make the file its old size again writes nothing). Open `path`
// with vfsName() while this lives; one at a time. Main thread only.
class FoundStore : public StoreBytes {
public:
    explicit FoundStore(const std::string& path);
    ~FoundStore() override;
    FoundStore(const FoundStore&) = delete;
    FoundStore& operator=(const FoundStore&) = delete;

    // Null when the file could not be opened.
    const char* vfsName() const;
    // The bytes as SQLite has left them so far.
    uint64_t size() const override { return _size; }
    size_t readPrefix(uint64_t offset, uint8_t* into, size_t length) const override;

    // For the file system: SQLite's writes and truncation of the file, and
    // its journal's deletion.
    void write(uint64_t offset, const uint8_t* bytes, size_t length);
    void truncate(uint64_t size);
    const std::string& fullPath() const { return _fullPath; }
    const std::string& journalPath() const { return _journalPath; }
    bool journalDeleted() const { return _journalDeleted; }
    void deleteJournal() { _journalDeleted = true; }

private:
    int _fd = -1;
    std::string _fullPath;
    std::string _journalPath;
    uint64_t _foundBytes = 0; // of the file as found, those still in it
    uint64_t _size = 0;
    std::map<uint64_t, std::string> _written; // by offset, none overlapping
    bool _journalDeleted = false;
};

} // namespace engine
