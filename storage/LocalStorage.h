// The persistent string-to-string store behind the scripts' localStorage.
//
// One SQLite database per process with the table "data" (key, value), opened
// once and driven through prepared statements. Keys and values are bound with
// their byte lengths, so text holding NUL bytes is kept whole, and they are
// kept as the bytes given (the script binding hands over texts with lone
// surrogates in their generalized UTF-8 form). Failures are printed to
// standard output and never thrown; a failed write also leaves its cause for
// kvStoreLastFailure. Main thread only: no locking.
//
// A write that returned true is on disk: it survives a power cut (its
// journal's deletion is synced with the folder too).
//
// Another process holding the file's lock is waited for (kBusyTimeoutMs)
// before a call fails. A damaged file (one that ends inside a page too: its
// last cells would read with zeros for the bytes lost) is moved aside with
// its journals (kept, with ".unreadable-<time>" appended) and a new store
// started in its place with every row any of its pages still holds whole,
// with one log line. A file that is intact but cannot be opened
// (permissions, read-only medium, I/O errors, a lock held past the wait, a
// full disk) is left as it is and tried again at the next call; until it
// opens every call fails alike (never a store half open that reads nothing
// and writes).
#pragma once

#include <cstdint>
#include <string>

namespace engine {

// Opens the database at `fullpath` ("" opens one that lives in memory only)
// and creates the table when missing. Does nothing when already open. The
// store counts as open until kvStoreClose even when the file could not be
// opened: each call tries again then.
void kvStoreOpen(const std::string& fullpath);
constexpr int kBusyTimeoutMs = 2000;
// Finalizes the statements and closes the database; nothing when closed.
void kvStoreClose();

// False (with a log line) when the store could not take the value; the
// key's old value, if any, is kept then.
bool kvStorePut(const std::string& key, const std::string& value);

enum class KvRead { Found, Missing, Failed };
// Found writes `outValue`; Missing and Failed leave it alone.
KvRead kvStoreRead(const std::string& key, std::string& outValue);
// True when the key has a value; `outValue` is written only then.
bool kvStoreGet(const std::string& key, std::string& outValue);
bool kvStoreErase(const std::string& key);
bool kvStoreWipe();

// Why the last write that answered false failed.
enum class KvFailure {
    Space,       // the disk, or the store's own size limits, had no room (also to make the store)
    Unavailable, // the store could not be opened (for another reason)
    Other,       // anything else (read-only file, I/O error, lock held)
};
KvFailure kvStoreLastFailure();
// The same as a short text for messages, e.g. "database or disk is full".
const std::string& kvStoreLastFailureText();

// Keys in insertion order (setting a key again moves it to the end).
// `outKey` is written only when a key exists at `index`. The keys read are
// kept until the next write (or another connection's), so walking every
// index in turn reads each key once.
void kvStoreKeyAt(int32_t index, std::string& outKey);
// `outCount` is always written (0 when the store fails).
void kvStoreCount(int32_t& outCount);

// Lowers the most bytes a key and its value may hold together (SQLite's
// length limit, about 1 GB by default) for the open store.
void kvStoreSetLengthLimit(int bytes);
// Caps the open store's file at `pages` pages (SQLite's max_page_count), so
// a store can be made full without filling a disk.
void kvStoreSetPageLimit(int pages);

} // namespace engine
