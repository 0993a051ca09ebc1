// The record of an update (its temporary manifest) written on the IO
// worker, its bytes synchronised before it takes the record's name: a large
// release takes longer to write than a frame lasts, and a synchronisation
// (a journal commit) may too, whatever the size. Writes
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

// Queues the write (path as fopen takes it), made from the record as it
// stands now; written at once when no worker can be had.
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
