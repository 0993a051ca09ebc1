// The persistent string-to-string store behind the scripts' localStorage.
//
// One SQLite database per process with the table "data" (key, value), opened
// once and driven through prepared statements. Keys and values are bound with
// their byte lengths, so text holding NUL bytes is kept whole. Failures are
// printed to standard output and never thrown. Main thread only: no locking.
//
// Another process holding the file's lock is waited for (kBusyTimeoutMs)
// before a call fails. A file that is not a readable database is moved
// aside (kept, with ".unreadable-<time>" appended) and a new store started
// in its place, with one log line.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

// Opens the database at `fullpath` ("" opens one that lives in memory only)
// and creates the table when missing. Does nothing when already open.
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

// Keys in insertion order (setting a key again moves it to the end).
// `outKey` is written only when a key exists at `index`.
void kvStoreKeyAt(int32_t index, std::string& outKey);
// `outCount` is always written (0 when the store fails).
void kvStoreCount(int32_t& outCount);

// Lowers the most bytes a key and its value may hold together (SQLite's
// length limit, about 1 GB by default) for the open store.
void kvStoreSetLengthLimit(int bytes);

} // namespace engine
