// The transfer counters of a hot-update manager, kept apart from the manager
// so that its events can read them live and still answer safely once the
// manager is gone: the manager owns the counters, each event holds a weak
// handle that expires with them.
//
// Main thread only (as the manager and its events).
#pragma once

#include <memory>

namespace engine {
namespace extension {

class AssetsManagerEx;

struct TransferProgress {
    double totalBytes = 0;      // sum of the known unit sizes
    double downloadedBytes = 0; // sum of the bytes received per unit
    int totalFiles = 0;         // units in the current transfer
    int waitingFiles = 0;       // units not yet finished, successfully or not
    bool resuming = false;      // the transfer continues an interrupted one

    // Registers fresh counters for a manager (replacing an entry a destroyed
    // manager at the same address left) and returns them.
    static std::shared_ptr<TransferProgress> attach(const AssetsManagerEx* manager);
    // Forgets the manager's entry; the manager drops its counters after.
    static void detach(const AssetsManagerEx* manager);
    // The live counters of a manager; expired (or empty) when the manager is
    // not alive.
    static std::weak_ptr<const TransferProgress> of(const AssetsManagerEx* manager);
};

} // namespace extension
} // namespace engine
