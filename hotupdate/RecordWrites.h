// The record of an update (its temporary manifest) written on the IO
// worker: a large release takes longer to write than a frame lasts. Writes
// of one file land in the order asked, and a write asked before a newer one
// of the same file is skipped (the newer holds all it would). A file that is
// about to be removed or replaced by other means (its folder removed, a
// download into it) has its writes cancelled first, so that none lands
// after. Main thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace engine {
namespace extension {

class ManifestWriting;

namespace hotupdate {

// Records smaller than this many bytes are written at once, on the thread
// that asks (a few milliseconds at most); larger ones on the worker. A
// release of a few assets can be as large as one of thousands: its unknown
// members are written too.
extern std::atomic<size_t> gRecordsWrittenAtOnceBelow;

// Queues the write (path as fopen takes it); written at once when no
// worker can be had.
void writeRecordLater(const std::string& path, std::shared_ptr<const ManifestWriting> writing);
// No write of the file asked so far lands from here on (one landing now is
// waited for).
void cancelRecordWrites(const std::string& path);
// Waits until every write of the file asked so far has landed or been
// dropped.
void waitForRecordWrites(const std::string& path);

} // namespace hotupdate
} // namespace extension
} // namespace engine
